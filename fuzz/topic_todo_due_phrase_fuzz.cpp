// Due phrases of to-dos (written by a model or typed by the user) read against a meeting day in two
// locales whose date orders differ: any text gives a valid date or none, never a crash; the same
// bytes as a stored to-do list go through the whole projection.
#include "support/fuzz_input.h"

#include "core/session/topic_todo_projection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::FuzzInput in(data, size);
    const QDate meeting = QDate(2000, 1, 1).addDays(in.u16());
    const char *locale = (in.byte() & 1) ? "en_US" : "de_DE";
    const std::string_view rest = in.rest();
    const QString phrase = QString::fromUtf8(rest.data(), qsizetype(rest.size()));
    const std::optional<QDateTime> due = TopicTodoProjection::resolveDueDate(phrase, meeting, QString::fromLatin1(locale));
    if (due && (!due->isValid() || due->date().year() > 9999)) __builtin_trap();
    // The whole projection over the same text as a stored list and as a phrase.
    const TopicTodoSession session{QStringLiteral("s"), {}, nlohmann::ordered_json("2026-03-02"), phrase, {}};
    const TopicTodoProjection projection(QString::fromLatin1(locale), {session}, QDateTime(meeting, QTime(12, 0)));
    (void)projection.sections(TopicTodoOrganization::DueDate, true);
    (void)projection.sections(TopicTodoOrganization::Session, true);
    return 0;
}

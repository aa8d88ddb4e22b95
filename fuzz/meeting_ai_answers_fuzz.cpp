// What the model answers to the recap and the detailed-notes requests: the JSON object read
// tolerantly into a recap result, the recap Markdown clean-up and the minutes clean-up. Nothing
// throws except the minutes' own format error; a result always has a non-empty recap and to-dos
// that are maps with fresh ids.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "features/meeting_ai/meeting_minutes_service.h"
#include "features/meeting_ai/meeting_summary_service.h"
#include "core/text/json_handler.h"

#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const std::string_view rest = in.rest();
    const QString text = QString::fromUtf8(rest.data(), qsizetype(rest.size()));

    const JsonExtractionResult extracted = JsonHandler::extractJsonDetailed(text);
    const auto result = MeetingSummaryService::buildSummaryResultFromParsedJson(extracted.data, QStringLiteral("Action Items"),
                                                                                QStringLiteral("Key Points"), QStringLiteral("Session Summary"));
    if (result) {
        if (!(*result)["recap"].is_string() || (*result)["recap"].get<std::string>().empty()) __builtin_trap();
        for (const auto &todo : (*result)["user_todos"])
            if (!todo.is_object() || !todo["id"].is_string() || todo["id"].get<std::string>().empty()) __builtin_trap();
    }
    const auto recap = MeetingSummaryService::sanitizeGeneratedRecapMarkdown(text);
    if (recap && recap->isEmpty()) __builtin_trap();
    (void)MeetingSummaryService::cleanSummaryRecapText(text);
    try {
        const QString minutes = MeetingMinutesSanitizer::sanitize(text, QStringLiteral("en"));
        if (minutes.isEmpty()) __builtin_trap();
        // With a catalogue the template headings are rewritten line by line: the lines stay as many.
        const QString localized = MeetingMinutesSanitizer::sanitize(text, QStringLiteral("de_DE"), [](const QString &) {
            return std::optional(MeetingMinutesSanitizer::headingMap(QStringLiteral("Tagesordnung"), QStringLiteral("Diskussion"),
                                                                     QStringLiteral("Aufgaben"), QStringLiteral("Beschlüsse"),
                                                                     QStringLiteral("Nächste Schritte"), QStringLiteral("Personen")));
        });
        if (localized.count(QLatin1Char('\n')) != minutes.count(QLatin1Char('\n'))) __builtin_trap();
    } catch (const MinutesFormatError &) {
    }
    return 0;
}

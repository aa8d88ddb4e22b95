// What the model answers to the recap and the detailed-notes requests: the attempt parsing (the
// first JSON object read tolerantly, usable only when not lossy, into a recap result), the recap
// Markdown clean-up and its four derived forms, and the minutes clean-up. Nothing throws except the
// minutes' own format error; a result always has a non-empty recap and to-dos that are maps with
// fresh ids; the display form opens no raw HTML block outside a fence. A recap answer is at most
// 4096 output tokens, well inside the default input bound.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "core/text/json_handler.h"
#include "features/meeting_ai/meeting_minutes_service.h"
#include "features/meeting_ai/meeting_summary_service.h"
#include "core/text/recap_markdown.h"
#include "features/meeting_ai/summary_recap_cleaner.h"

#include <QRegularExpression>
#include <QString>

namespace {

// The CommonMark HTML block starts (types 1 to 7) after up to three spaces.
bool opensHtmlBlock(const QString &line) {
    static const QRegularExpression start(
        QStringLiteral("^ {0,3}(?:<(?:pre|script|style|textarea)(?:\\s|>|\\z)|<!--|<\\?|<![A-Za-z]|<!\\[CDATA\\[|"
                       "</?(?:div|p|table|ul|ol|li|h[1-6]|iframe|html|body|section|form|details|summary)(?:\\s|>|/>|\\z)|"
                       "<[A-Za-z][A-Za-z0-9-]*(?:\\s+[A-Za-z_:][A-Za-z0-9_.:-]*(?:\\s*=\\s*(?:[^\\s\"'=<>`]+|'[^']*'|\"[^\"]*\"))?)*"
                       "\\s*/?>\\s*\\z|</[A-Za-z][A-Za-z0-9-]*\\s*>\\s*\\z)"),
        QRegularExpression::CaseInsensitiveOption);
    return start.match(line).hasMatch();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const int offset = int(size % 9) - 2;
    const std::string_view rest = in.rest();
    const QString text = QString::fromUtf8(rest.data(), qsizetype(rest.size()));

    const JsonExtractionResult extracted = JsonHandler::extractJsonDetailed(text);
    if (!extracted.data.empty() && !extracted.wasLossy) {
        const nlohmann::ordered_json candidates = nlohmann::ordered_json::array();
        const auto result = MeetingSummaryService::buildSummaryResultFromParsedJson(
            extracted.data, QStringLiteral("Action Items"), QStringLiteral("Key Points"), QStringLiteral("Session Summary"),
            [](const nlohmann::ordered_json &) { return std::optional<QString>(); },
            QMap<QString, QString>{{QStringLiteral("## overview"), QStringLiteral("Überblick")}});
        if (result) {
            if (!(*result)["recap"].is_string() || (*result)["recap"].get<std::string>().empty()) __builtin_trap();
            for (const auto &todo : (*result)["user_todos"])
                if (!todo.is_object() || !todo["id"].is_string() || todo["id"].get<std::string>().empty()) __builtin_trap();
        }
    }
    const auto recap = sanitizeGeneratedRecapMarkdown(text);
    if (recap && recap->isEmpty()) __builtin_trap();
    (void)cleanSummaryRecapText(text);

    const QString display = recapMarkdownForDisplay(recap.value_or(text));
    RecapFenceTracker fence;
    for (const QString &line : display.split(QLatin1Char('\n')))
        if (!fence.feed(line) && opensHtmlBlock(line)) __builtin_trap();
    const nlohmann::ordered_json email = formatRecapMarkdownForEmail(text);
    if (!email.is_array()) __builtin_trap();
    for (const auto &block : email)
        if (!block.is_object() || !block["type"].is_string()) __builtin_trap();
    (void)recapMarkdownToPlainText(text);
    (void)rebaseRecapMarkdownHeadings(text, offset);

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

/*
 * Turns the raw model answer into the Markdown that is kept as detailed notes. The steps run in a
 * fixed order, each on the result of the one before: the outer fence goes first, so that the title
 * search sees the real first line, then LaTeX symbols, text above the title and doubled markers.
 * Headings are translated last, and only for languages other than English that have a catalogue.
 * No state is kept between calls. An answer that is blank before or after cleaning ends in
 * MinutesFormatError, which generateMinutesOnce logs and passes on.
 */
#include "features/meeting_ai/meeting_minutes_sanitizer.h"

#include "core/text/model_output_sanitizer.h"
#include "l10n/localization_manager.h"

#include <QRegularExpression>

namespace {

// The text between a first line opening a fence and a last line closing it; the input unchanged
// when it is not wrapped in one fence.
QString stripOuterCodeFence(const QString &text) {
    const QString trimmed = text.trimmed();
    if (!trimmed.startsWith(QLatin1String("```"))) return text;
    const qsizetype firstBreak = trimmed.indexOf(QLatin1Char('\n'));
    if (firstBreak < 0) return text;
    // Leaves lineEnd on the first character of the line break, "\r" or "\n". The closing pattern
    // needs a whole break in front of its fence, and in an answer of just two fence lines that
    // break is this one.
    const qsizetype lineEnd = firstBreak > 0 && trimmed.at(firstBreak - 1) == QLatin1Char('\r') ? firstBreak - 1 : firstBreak;
    static const QRegularExpression closing(QStringLiteral("\\r?\\n```\\s*\\z"));
    const QRegularExpressionMatch m = closing.match(trimmed, lineEnd);
    if (!m.hasMatch()) return text;
    // Only the two fence lines: nothing between them.
    if (m.capturedStart() <= lineEnd) return QString();
    // For "```md\n# T\n```" the first break is at 5 and the closing match starts at 9, so 3
    // characters from position 6 remain: "# T".
    return trimmed.mid(firstBreak + 1, m.capturedStart() - firstBreak - 1);
}

// Everything before the first line that begins with "# " goes; without such a line the text is trimmed.
QString trimToH1(const QString &text) {
    if (text.startsWith(QLatin1String("# "))) return text;
    // The space in the pattern keeps "## " headings from counting as the title. In "Sure, here:\n#
    // Sync" the match is at 11, and the text from 12 on is kept.
    const qsizetype at = text.indexOf(QLatin1String("\n# "));
    return at < 0 ? text.trimmed() : text.mid(at + 1);
}

// "- - " at the start of a line (after its indentation) becomes "- ".
QString repairDoubledMarkers(const QString &text) {
    static const QRegularExpression doubled(QStringLiteral("^([ \\t]*)- - "), QRegularExpression::MultilineOption);
    QString out = text;
    out.replace(doubled, QStringLiteral("\\1- "));
    return out;
}

}  // namespace

MeetingMinutesSanitizer::HeadingMap MeetingMinutesSanitizer::headingMap(const QString &agenda, const QString &discussionPoints,
                                                                        const QString &actionItems, const QString &decisionsMade,
                                                                        const QString &nextSteps, const QString &peopleAndContext) {
    // The keys must be lowercase and without a colon, as rewriteTemplateHeadings looks them up in
    // that form. The values are bare heading texts; the "## " is put back there.
    return {{QStringLiteral("## agenda"), agenda},
            {QStringLiteral("## discussion points"), discussionPoints},
            {QStringLiteral("## action items"), actionItems},
            {QStringLiteral("## decisions made"), decisionsMade},
            {QStringLiteral("## next steps"), nextSteps},
            {QStringLiteral("## people & context"), peopleAndContext}};
}

std::optional<MeetingMinutesSanitizer::HeadingMap> MeetingMinutesSanitizer::catalogueHeadings(const QString &languageCode) {
    const std::optional<AppLocalizations> l10n = LocalizationManager::localizationsFor(languageCode);
    if (!l10n) return std::nullopt;
    return headingMap(l10n->detailedNotesHeadingAgenda(), l10n->detailedNotesHeadingDiscussionPoints(),
                      l10n->detailedNotesHeadingActionItems(), l10n->detailedNotesHeadingDecisionsMade(),
                      l10n->detailedNotesHeadingNextSteps(), l10n->detailedNotesHeadingPeopleAndContext());
}

QString MeetingMinutesSanitizer::rewriteTemplateHeadings(const QString &markdown, const HeadingMap &headingMap) {
    QString out;
    out.reserve(markdown.size());
    bool inFence = false;
    qsizetype start = 0;
    while (start < markdown.size()) {
        const qsizetype end = markdown.indexOf(QLatin1Char('\n'), start);
        QString line = end < 0 ? markdown.mid(start) : markdown.mid(start, end - start);
        QString lineBreak = end < 0 ? QString() : QStringLiteral("\n");
        if (end >= 0 && line.endsWith(QLatin1Char('\r'))) {
            line.chop(1);
            lineBreak = QStringLiteral("\r\n");
        }
        if (!inFence && line.startsWith(QLatin1String("## "))) {
            // "## Action Items: " becomes "## action items" and is found. A heading without an
            // entry keeps its original spelling, because only the key was changed.
            QString key = line.trimmed().toLower();
            if (key.endsWith(QLatin1Char(':'))) key.chop(1);
            const auto it = headingMap.constFind(key);
            if (it != headingMap.constEnd()) line = QStringLiteral("## ") + *it;
        }
        if (line.startsWith(QLatin1String("```"))) inFence = !inFence;
        out += line + lineBreak;
        start = end < 0 ? markdown.size() : end + 1;
    }
    return out;
}

QString MeetingMinutesSanitizer::sanitize(const QString &text, const QString &languageCode) {
    return sanitize(text, languageCode, &MeetingMinutesSanitizer::catalogueHeadings);
}

QString MeetingMinutesSanitizer::sanitize(const QString &text, const QString &languageCode, const HeadingCatalogue &catalogue) {
    if (text.trimmed().isEmpty()) throw MinutesFormatError(QStringLiteral("Meeting minutes response was empty."));
    QString out = stripOuterCodeFence(text);
    out = normalizeLatexSymbols(out);
    out = trimToH1(out);
    out = repairDoubledMarkers(out).trimmed();
    if (out.isEmpty()) throw MinutesFormatError(QStringLiteral("Meeting minutes response was empty after sanitization."));
    // Accepts both spellings of a locale: "pt_BR" is looked up as "pt-BR", while "en_GB" has the
    // language part "en" and returns with its English headings.
    const QString code = QString(languageCode).replace(QLatin1Char('_'), QLatin1Char('-'));
    if (code.section(QLatin1Char('-'), 0, 0) == QLatin1String("en") || !catalogue) return out;
    const std::optional<HeadingMap> headings = catalogue(code);
    if (!headings) return out;
    return rewriteTemplateHeadings(out, *headings);
}

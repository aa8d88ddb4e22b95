/*
 * Turns a model's recap answer into Markdown that can be shown or stored. An envelope with
 * "recap_markdown" goes through a fixed chain of text passes, while one with the older "summary",
 * "key_points" and "action_items" keys is rebuilt into headed sections. Both routes share the same
 * prompt-tag, reasoning and LaTeX cleaning, and an answer that leaves no text yields no value. A
 * separate entry point cleans plain recap text and trims JSON punctuation left dangling at its
 * end. Everything works on its arguments alone, with no state kept between calls.
 */
#include "features/meeting_ai/summary_recap_cleaner.h"

#include "core/text/model_output_sanitizer.h"
#include "core/text/recap_markdown.h"

#include <QRegularExpression>
#include <QStringList>

#include <map>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

// A string gives its bare content without JSON quotes; other non-null values give their JSON text,
// so 3 becomes "3" and [1,2] becomes "[1,2]".
QString textOf(const Json &value) {
    if (value.is_null()) return QString();
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

bool containsReasoningMarker(const QString &text) {
    return text.contains(QLatin1String("<think>")) || text.contains(QLatin1String("</think>")) ||
           text.contains(QLatin1String("<|channel>thought")) || text.contains(QLatin1String("<channel|>"));
}

QString cleanModelText(QString text) {
    text = stripPromptTags(text);
    // Reasoning removal runs only when one of the known markers is present; other text skips that
    // pass.
    if (containsReasoningMarker(text)) text = stripReasoningBlocks(text);
    return normalizeLatexSymbols(text);
}

QString normalizedLineBreaks(QString text) {
    // The pair has to be replaced first: turning "\r" into "\n" beforehand would make two line
    // breaks out of each "\r\n".
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
}

QString withoutTrailingSpace(QString text) {
    while (!text.isEmpty() && text.back().isSpace()) text.chop(1);
    return text;
}

bool containsUnpairedSurrogate(const QString &text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate()) return true;
            // Steps over the low half of a valid pair, which the next round would otherwise report
            // as unpaired.
            ++i;
        } else if (c.isLowSurrogate()) {
            return true;
        }
    }
    return false;
}

QString removeSingleOuterFence(const QString &text) {
    QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.size() < 2) return text;
    static const QRegularExpression opening(QStringLiteral("^(`{3,})(?:markdown|md)? *\\z"), QRegularExpression::CaseInsensitiveOption);
    const auto m = opening.match(lines.first().trimmed());
    // The last line must repeat exactly the backticks of the first, so a text opened with four and
    // closed with three is returned untouched.
    if (!m.hasMatch() || lines.last().trimmed() != m.captured(1)) return text;
    lines.removeFirst();
    lines.removeLast();
    return lines.join(QLatin1Char('\n')).trimmed();
}

// Outside fences: "* text" becomes "- text"; a thematic rule ("* * *", "---", "___") stays.
QString normalizeSafeGeneratedMarkdown(const QString &text) {
    static const QRegularExpression rule(QStringLiteral("^ {0,3}(?:(?:\\* *){3,}|(?:- *){3,}|(?:_ *){3,})\\z"));
    // Whitespace is required after the star, so "**bold**" is not taken for a bullet; the
    // indentation is captured to keep nested lists nested, as in "  * a" to "  - a".
    static const QRegularExpression star(QStringLiteral("^(\\s*)\\*\\s+(\\S.*)\\z"));
    QStringList lines = text.split(QLatin1Char('\n'));
    RecapFenceTracker fence;
    for (QString &line : lines) {
        // The tracker comes first so that it sees every line and its state stays right. The rule
        // test must precede the bullet test, since "* * *" also fits the bullet pattern and would
        // turn into "- * *".
        if (fence.feed(line) || rule.match(line).hasMatch()) continue;
        const auto m = star.match(line);
        if (m.hasMatch()) line = m.captured(1) + QStringLiteral("- ") + m.captured(2);
    }
    return lines.join(QLatin1Char('\n'));
}

// A "## " section whose heading (case aside) and body both repeat an earlier one is dropped.
QString cutAtRepeatedSection(const QString &text) {
    // A space must follow the two hashes, so "### " headings belong to the body of the section
    // around them.
    static const QRegularExpression heading(QStringLiteral("^## +(.+)\\z"));
    const QStringList lines = text.split(QLatin1Char('\n'));
    std::vector<qsizetype> headings;
    RecapFenceTracker fence;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (fence.feed(lines[i])) continue;
        if (heading.match(lines[i]).hasMatch()) headings.push_back(i);
    }
    if (headings.size() < 2) return text;
    // Text ahead of the first heading belongs to no section and is always kept.
    QStringList kept = lines.mid(0, headings.front());
    std::map<QString, QStringList> bodies;
    bool dropped = false;
    for (std::size_t h = 0; h < headings.size(); ++h) {
        const qsizetype from = headings[h];
        const qsizetype to = h + 1 < headings.size() ? headings[h + 1] : lines.size();
        const QStringList section = lines.mid(from, to - from);
        const QString key = heading.match(lines[from]).captured(1).trimmed().toLower();
        const QString body = section.mid(1).join(QLatin1Char('\n')).trimmed();
        // Keeps every distinct body seen under a heading. With "## Plan" / "A", "## plan" / "B"
        // and "## PLAN" / "A", the first two stay and the third goes.
        QStringList &seen = bodies[key];
        if (seen.contains(body)) {
            dropped = true;
            continue;
        }
        seen << body;
        kept << section;
    }
    // Without a repeat the input is returned as it came, trailing space included; only a shortened
    // text is rejoined and trimmed.
    if (!dropped) return text;
    return withoutTrailingSpace(kept.join(QLatin1Char('\n')));
}

QString flattenLegacyItem(const Json &item) {
    if (!item.is_object()) return textOf(item);
    QStringList parts;
    // Values are joined in the order the model wrote them and the keys are lost: {"task": "Send
    // notes", "owner": null, "due": "Friday"} becomes "Send notes. Friday".
    for (const auto &[key, value] : item.items()) {
        if (value.is_null()) continue;
        const QString part = textOf(value).trimmed();
        if (!part.isEmpty()) parts << part;
    }
    return parts.join(QStringLiteral(". "));
}

QString cleanLegacyText(const QString &text) { return normalizedLineBreaks(cleanModelText(text)).trimmed(); }

QString cleanLegacyValue(const Json &value) { return value.is_null() ? QString() : cleanLegacyText(textOf(value)); }

QString legacyListSection(const Json &answer, const char *key, const QString &heading) {
    // The key is checked before it is read because indexing a const JSON object with an absent key
    // is undefined. A blank heading drops the whole section, items included.
    if (!answer.contains(key) || !answer[key].is_array() || heading.trimmed().isEmpty()) return QString();
    QStringList items;
    for (const Json &element : answer[key]) {
        const QString text = cleanLegacyText(flattenLegacyItem(element));
        if (!text.isEmpty()) items << QStringLiteral("- ") + text;
    }
    if (items.isEmpty()) return QString();
    return QStringLiteral("## ") + heading.trimmed() + QStringLiteral("\n\n") + items.join(QLatin1Char('\n'));
}

}  // namespace

std::optional<QString> sanitizeGeneratedRecapMarkdown(const QString &text) {
    QString out = stripPromptTags(text);
    if (containsReasoningMarker(out)) out = stripReasoningBlocks(out);
    out = normalizedLineBreaks(out).trimmed();
    out = normalizeLatexSymbols(out);
    // Needs the trimmed text with plain "\n" breaks from the steps above. It must also run before
    // the next two passes, which skip fenced lines and would leave a fully fenced recap
    // unprocessed.
    out = removeSingleOuterFence(out);
    out = normalizeSafeGeneratedMarkdown(out);
    out = cutAtRepeatedSection(out);
    if (out.isEmpty() || containsUnpairedSurrogate(out)) return std::nullopt;
    return out;
}

QString convertLegacyRecapEnvelopeToMarkdown(const Json &answer, const QString &actionItemsHeading, const QString &keyPointsHeading) {
    // The output order is fixed as summary, key points, action items, whatever the order of keys
    // in the answer; empty parts leave no heading or gap.
    if (!answer.is_object()) return QString();
    QStringList parts;
    const QString summary = answer.contains("summary") ? cleanLegacyValue(answer["summary"]) : QString();
    if (!summary.isEmpty()) parts << summary;
    const QString keyPoints = legacyListSection(answer, "key_points", keyPointsHeading);
    if (!keyPoints.isEmpty()) parts << keyPoints;
    const QString actions = legacyListSection(answer, "action_items", actionItemsHeading);
    if (!actions.isEmpty()) parts << actions;
    return parts.join(QStringLiteral("\n\n"));
}

std::optional<QString> recapMarkdownFromGeneratedEnvelope(const Json &answer, const QString &actionItemsHeading,
                                                          const QString &keyPointsHeading) {
    if (!answer.is_object()) return std::nullopt;
    if (answer.contains("recap_markdown")) {
        const Json &value = answer["recap_markdown"];
        // Once "recap_markdown" is present it decides the result: a null or non-string value gives
        // none, even if the older keys are there too.
        if (!value.is_string()) return std::nullopt;
        return sanitizeGeneratedRecapMarkdown(QString::fromStdString(value.get<std::string>()));
    }
    if (answer.contains("summary") || answer.contains("key_points") || answer.contains("action_items")) {
        const QString legacy = convertLegacyRecapEnvelopeToMarkdown(answer, actionItemsHeading, keyPointsHeading);
        if (legacy.isEmpty()) return std::nullopt;
        return legacy;
    }
    return std::nullopt;
}

QString cleanSummaryRecapText(const QString &text) {
    if (text.isEmpty()) return text;
    QString out = withoutTrailingSpace(cleanModelText(text));
    // Removes the start of a JSON structure trailing the prose: "Done. [{" loses "{", then "[",
    // and the final trim leaves "Done."
    while (!out.isEmpty() && (out.back() == QLatin1Char('{') || out.back() == QLatin1Char('[') || out.back() == QLatin1Char(',')))
        out.chop(1);
    return withoutTrailingSpace(out);
}

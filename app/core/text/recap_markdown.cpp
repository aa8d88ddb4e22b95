/*
 * Rewrites recap text line by line into display Markdown, a JSON list of blocks or plain text. The
 * display form comes first: it turns older "Title:" and "• " lines into headings and list items
 * and escapes lines that would start raw HTML. The e-mail and plain-text functions both start from
 * that result, so they need not know the older forms but must take the escape out again. The
 * heading shift works directly on the Markdown it is given. RecapFenceTracker carries state from
 * line to line, so it must be fed every line in order.
 */
#include "core/text/recap_markdown.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <optional>

namespace {

using Json = nlohmann::ordered_json;

QStringList linesOf(QString text) {
    // The pair is replaced before the lone carriage return; the other way round, each Windows line
    // end would become two line breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text.split(QLatin1Char('\n'));
}

QString rightTrimmed(const QString &text) {
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace()) --end;
    return text.left(end);
}

// ---- display form

bool isBulletLine(const QString &line) { return line.startsWith(QStringLiteral("• ")); }

// Accepts an unindented line that ends in a colon and is not already a heading, list item or
// numbered line: "Key points:" passes, "2. Next:" does not. The caller still has to find a bullet
// below it.
bool isPlainLegacyHeader(const QString &line) {
    static const QRegularExpression numbered(QStringLiteral("^\\s*\\d+\\.\\s"));
    const QString trimmed = rightTrimmed(line);
    if (trimmed.size() < 2 || !trimmed.endsWith(QLatin1Char(':'))) return false;
    if (line.startsWith(QLatin1Char(' ')) || line.startsWith(QLatin1Char('\t')) || line.startsWith(QLatin1Char('#')) ||
        line.startsWith(QStringLiteral("- ")) || isBulletLine(line))
        return false;
    return !numbered.match(line).hasMatch();
}

// A line that would open an HTML block by the CommonMark rules.
bool opensHtmlBlock(const QString &line) {
    // Known block elements count whatever follows them on the line, so "<div>x" matches. Any other
    // tag counts only when it is complete and alone: "<b>" matches, "<b>x</b>" does not. The \z
    // anchors demand the real end of the text, where $ would also accept a final newline.
    static const QRegularExpression opener(
        QStringLiteral("^ {0,3}(?:"
                       "<(?:pre|script|style|textarea)(?:\\s|>|\\z)"
                       "|<!--|<\\?|<![A-Za-z]|<!\\[CDATA\\["
                       "|</?(?:address|article|aside|base|basefont|blockquote|body|caption|center|col|colgroup|dd|details|dialog|dir|"
                       "div|dl|dt|fieldset|figcaption|figure|footer|form|frame|frameset|h[1-6]|head|header|hr|html|iframe|legend|li|"
                       "link|main|menu|menuitem|nav|noframes|ol|optgroup|option|p|param|section|source|summary|table|tbody|td|tfoot|"
                       "th|thead|title|tr|track|ul)(?:\\s|>|/>|\\z)"
                       "|<[A-Za-z][A-Za-z0-9-]*(?:\\s+[A-Za-z_:][A-Za-z0-9_.:-]*(?:\\s*=\\s*(?:[^\\s\"'=<>`]+|'[^']*'|\"[^\"]*\"))?)*"
                       "\\s*/?>\\s*\\z"
                       "|</[A-Za-z][A-Za-z0-9-]*\\s*>\\s*\\z)"),
        QRegularExpression::CaseInsensitiveOption);
    // Every opener starts with at most three spaces and "<": most lines are told apart without the pattern.
    qsizetype i = 0;
    while (i < 3 && i < line.size() && line.at(i) == QLatin1Char(' ')) ++i;
    if (i >= line.size() || line.at(i) != QLatin1Char('<')) return false;
    return opener.match(line).hasMatch();
}

// A backslash before the "<" makes Markdown show the tag as text. A second pass changes nothing,
// because an escaped line no longer starts with "<".
QString neutralizeRawHtmlBlockOpeners(const QString &text) {
    QStringList lines = text.split(QLatin1Char('\n'));
    RecapFenceTracker fence;
    for (QString &line : lines) {
        // Inside a code fence a backslash would be shown literally, so the fence lines and
        // everything between them stay as they are.
        if (fence.feed(line)) continue;
        if (opensHtmlBlock(line)) line.insert(line.indexOf(QLatin1Char('<')), QLatin1Char('\\'));
    }
    return lines.join(QLatin1Char('\n'));
}

// ---- inline forms shared by the e-mail and the plain text

QString undoNeutralizedOpener(const QString &line) {
    // Reverses neutralizeRawHtmlBlockOpeners() for outputs that are not rendered as Markdown; only
    // a backslash at the start of the line is taken off.
    static const QRegularExpression escaped(QStringLiteral("^(\\s{0,3})\\\\<"));
    QString out = line;
    return out.replace(escaped, QStringLiteral("\\1<"));
}

struct EmphasisPattern {
    QRegularExpression pattern;
    QString open;
    QString close;
};

// Applied in this order, three marks before two before one, so "***a***" is taken whole. The text
// between the marks may contain neither the mark itself nor a newline. Single underscores must not
// touch letters or digits on their outer side, which leaves a name like max_line_size unchanged.
const std::vector<EmphasisPattern> &emphasisPatterns() {
    static const QRegularExpression::PatternOptions unicode = QRegularExpression::UseUnicodePropertiesOption;
    static const std::vector<EmphasisPattern> patterns = {
        {QRegularExpression(QStringLiteral("\\*\\*\\*([^*\\n]+)\\*\\*\\*")), QStringLiteral("<strong><em>"), QStringLiteral("</em></strong>")},
        {QRegularExpression(QStringLiteral("___([^_\\n]+)___")), QStringLiteral("<strong><em>"), QStringLiteral("</em></strong>")},
        {QRegularExpression(QStringLiteral("\\*\\*([^*\\n]+)\\*\\*")), QStringLiteral("<strong>"), QStringLiteral("</strong>")},
        {QRegularExpression(QStringLiteral("__([^_\\n]+)__")), QStringLiteral("<strong>"), QStringLiteral("</strong>")},
        {QRegularExpression(QStringLiteral("(?<!\\*)\\*([^*\\n]+)\\*(?!\\*)")), QStringLiteral("<em>"), QStringLiteral("</em>")},
        {QRegularExpression(QStringLiteral("(?<![\\p{L}\\p{N}_])_([^_\\n]+)_(?![\\p{L}\\p{N}_])"), unicode), QStringLiteral("<em>"),
         QStringLiteral("</em>")},
    };
    return patterns;
}

// Each pattern works on the result of the one before; the inserted tags contain no "*" or "_", so
// later patterns cannot match inside them. "**a**" becomes "<strong>a</strong>", or plain "a" with
// unwrapOnly.
QString applyEmphasis(QString text, bool unwrapOnly) {
    for (const EmphasisPattern &p : emphasisPatterns())
        text.replace(p.pattern, unwrapOnly ? QStringLiteral("\\1") : p.open + QStringLiteral("\\1") + p.close);
    return text;
}

QString escapeHtml(const QString &text) {
    QString out;
    out.reserve(text.size());
    // Going character by character means the "&" of an entity just written is not escaped again.
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QStringLiteral("&amp;"); break;
        case '<': out += QStringLiteral("&lt;"); break;
        case '>': out += QStringLiteral("&gt;"); break;
        case '"': out += QStringLiteral("&quot;"); break;
        case '\'': out += QStringLiteral("&#39;"); break;
        case '/': out += QStringLiteral("&#47;"); break;
        default: out += c;
        }
    }
    return out;
}

QString formatEmailInline(const QString &text) {
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines) line = undoNeutralizedOpener(line);
    // Escaping has to come before emphasis: the other way round, the inserted strong and em tags
    // would be escaped too.
    return applyEmphasis(escapeHtml(lines.join(QLatin1Char('\n'))), false);
}

// A run of n backticks goes together with the next run of exactly n; a run without a partner stays.
QString stripPairedCodeSpanDelimiters(const QString &line) {
    struct Run {
        qsizetype start;
        qsizetype length;
    };
    // Runs are maximal, so three backticks in a row are one run of length 3 and never a pair plus
    // a single one.
    std::vector<Run> runs;
    for (qsizetype i = 0; i < line.size();) {
        if (line.at(i) != QLatin1Char('`')) {
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j < line.size() && line.at(j) == QLatin1Char('`')) ++j;
        runs.push_back({i, j - i});
        i = j;
    }
    std::vector<bool> removed(runs.size(), false);
    for (std::size_t a = 0; a < runs.size(); ++a) {
        if (removed[a]) continue;
        for (std::size_t b = a + 1; b < runs.size(); ++b) {
            if (removed[b] || runs[b].length != runs[a].length) continue;
            removed[a] = removed[b] = true;
            // Continues after the partner, so runs between the two are left as content: in
            // "``a`b``" the outer runs go and the result is "a`b".
            a = b;
            break;
        }
    }
    QString out;
    qsizetype at = 0;
    // Runs that stay are not cut points; they are copied along with the text around them.
    for (std::size_t r = 0; r < runs.size(); ++r) {
        if (!removed[r]) continue;
        out += line.mid(at, runs[r].start - at);
        at = runs[r].start + runs[r].length;
    }
    out += line.mid(at);
    return out;
}

QString plainTextLine(const QString &input) {
    static const QRegularExpression heading(QStringLiteral("^\\s*#{1,6}\\s+(.*)\\z"));
    static const QRegularExpression item(QStringLiteral("^(\\s*)-\\s+(.*)\\z"));
    static const QRegularExpression link(QStringLiteral("!?\\[([^\\]\\n]*)\\]\\(([^)\\n]*)\\)"));
    static const QRegularExpression autolink(QStringLiteral("<((?:https?://|mailto:)[^<>\\s]*)>"));
    static const QRegularExpression comment(QStringLiteral("<!--.*?-->"));
    static const QRegularExpression instruction(QStringLiteral("<\\?.*?\\?>"));
    static const QRegularExpression cdata(QStringLiteral("<!\\[CDATA\\[.*?\\]\\]>"));
    static const QRegularExpression declaration(QStringLiteral("<![A-Z][^>]*>"));
    static const QRegularExpression closingTag(QStringLiteral("</[A-Za-z][A-Za-z0-9-]*\\s*>"));
    static const QRegularExpression selfClosingTag(QStringLiteral("<[A-Za-z][A-Za-z0-9-]*(?:\\s[^<>]*)?/>"));
    static const QRegularExpression attributedTag(QStringLiteral("<[A-Za-z][A-Za-z0-9-]*\\s+[^<>]*>"));
    static const QRegularExpression bareTag(QStringLiteral("(?<![\\p{L}\\p{N}_])<[A-Za-z][A-Za-z0-9-]*>"),
                                            QRegularExpression::UseUnicodePropertiesOption);

    // The escape goes first, so that a tag at the start of the line can be recognised and removed
    // below.
    QString line = undoNeutralizedOpener(input);
    bool isHeading = false;
    if (const auto m = heading.match(line); m.hasMatch()) {
        line = m.captured(1);
        isHeading = true;
    } else if (const auto m2 = item.match(line); m2.hasMatch()) {
        line = m2.captured(1) + QStringLiteral("• ") + m2.captured(2);
    }
    QString linked;
    qsizetype at = 0;
    // Links and images are written out as text: "[a](b)" becomes "a (b)", while an empty label
    // leaves the target and an empty target leaves the label.
    for (auto it = link.globalMatch(line); it.hasNext();) {
        const auto m = it.next();
        linked += line.mid(at, m.capturedStart() - at);
        const QString label = m.captured(1);
        const QString target = m.captured(2);
        if (target.isEmpty()) linked += label;
        else if (label.isEmpty()) linked += target;
        else linked += label + QStringLiteral(" (") + target + QLatin1Char(')');
        at = m.capturedEnd();
    }
    line = linked + line.mid(at);
    line.replace(autolink, QStringLiteral("\\1"));
    // Only the markup goes; the text between tags stays. A bare tag directly after a letter, digit
    // or underscore is kept, so "List<int>" survives, and "5 < 6" is untouched because a tag needs
    // a letter right after "<".
    for (const QRegularExpression *markup : {&comment, &instruction, &cdata, &declaration, &closingTag, &selfClosingTag, &attributedTag, &bareTag})
        line.remove(*markup);
    line = stripPairedCodeSpanDelimiters(applyEmphasis(line, true));
    // Without its "#" marks a heading would look like any other line, so it gets a closing colon
    // unless it already ends in punctuation: "## Plan" becomes "Plan:", "## Why?" becomes "Why?".
    if (isHeading) {
        line = rightTrimmed(line);
        if (!line.endsWith(QLatin1Char(':')) && !line.endsWith(QLatin1Char('?')) && !line.endsWith(QLatin1Char('!')) &&
            !line.endsWith(QLatin1Char('.')))
            line += QLatin1Char(':');
    }
    return line;
}

}  // namespace

// Returns true for the opening line, the lines inside and the closing line. The info text after a
// backtick fence may not contain a backtick, so a line like "```a```" is inline code and opens
// nothing; a tilde fence has no such limit.
bool RecapFenceTracker::feed(const QString &line) {
    static const QRegularExpression fence(QStringLiteral("^ {0,3}(?:(`{3,})([^`]*)|(~{3,})(.*))\\z"));
    const auto m = fence.match(line);
    // A length of 0 means that no fence is open.
    if (fenceLength_ == 0) {
        if (!m.hasMatch()) return false;
        const QString run = m.captured(1).isEmpty() ? m.captured(3) : m.captured(1);
        fenceChar_ = run.at(0);
        fenceLength_ = run.size();
        return true;
    }
    if (m.hasMatch()) {
        const bool backticks = !m.captured(1).isEmpty();
        const QString run = backticks ? m.captured(1) : m.captured(3);
        const QString info = backticks ? m.captured(2) : m.captured(4);
        // A fence closes only on the same character, at least as many of them and nothing after
        // them. After "````" a line of "```" is still content. Without such a line the fence runs
        // to the end of the text.
        if (run.at(0) == fenceChar_ && run.size() >= fenceLength_ && info.trimmed().isEmpty()) fenceLength_ = 0;
    }
    return true;
}

// "Topics:", an empty line, "• a", "• b", "Text" becomes "## Topics", an empty line, "- a", "- b",
// an empty line, "Text". Header lines are found in a first pass over the input, so the second pass
// can write them without looking ahead.
QString recapMarkdownForDisplay(const QString &markdown) {
    const QStringList lines = linesOf(markdown);
    // Legacy headers count only over a "• " bullet: header line → the bullet line.
    std::vector<qsizetype> headerTarget(lines.size(), -1);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!isPlainLegacyHeader(lines[i])) continue;
        // Only truly empty lines are passed over; a line of spaces ends the search and the
        // candidate stays an ordinary line.
        qsizetype next = i + 1;
        while (next < lines.size() && lines[next].isEmpty()) ++next;
        if (next < lines.size() && isBulletLine(lines[next])) headerTarget[i] = next;
    }
    QStringList out;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines[i];
        if (headerTarget[i] >= 0) {
            // Adds a separating blank line only if the output does not already end in one, so
            // blank lines are not doubled.
            if (!out.isEmpty() && !out.last().isEmpty()) out << QString();
            QString header = rightTrimmed(line);
            // The header test guarantees that the trimmed line ends in a colon, so exactly that
            // colon is cut.
            header.chop(1);
            out << QStringLiteral("## ") + header << QString();
            // The blank lines between header and bullet are dropped here, since one was already
            // written after the heading.
            i = headerTarget[i] - 1;  // the loop continues with the bullet line
            continue;
        }
        if (isBulletLine(line)) {
            const bool startsRun = i == 0 || !isBulletLine(lines[i - 1]);
            if (startsRun && !out.isEmpty() && !out.last().isEmpty()) out << QString();
            out << QStringLiteral("- ") + line.mid(2);
            // Without a blank line Markdown would read the following text as a continuation of the
            // last list item.
            if (i + 1 < lines.size() && !lines[i + 1].isEmpty() && !isBulletLine(lines[i + 1])) out << QString();
            continue;
        }
        out << line;
    }
    return neutralizeRawHtmlBlockOpeners(out.join(QLatin1Char('\n')));
}

// The result is an array of "header", "paragraph" and "list" objects whose text is already escaped
// HTML; empty input gives an empty array. Only headings of level 2 and 3 are recognised, so a line
// with one "#" or with four is treated as paragraph text.
Json formatRecapMarkdownForEmail(const QString &markdown) {
    static const QRegularExpression heading(QStringLiteral("^(#{2,3})\\s+(.*)\\z"));
    static const QRegularExpression listLine(QStringLiteral("^(\\s*)(-|\\d+\\.)\\s+(.*)\\z"));
    Json blocks = Json::array();
    const QString display = recapMarkdownForDisplay(markdown).trimmed();
    if (display.isEmpty()) return blocks;

    QStringList paragraph;
    Json items = Json::array();
    // The last heading, waiting for what follows it: before a paragraph it becomes a header block
    // of its own, before a list it becomes the list's title. "## Plan" over "- a" gives a single
    // list block titled "Plan".
    std::optional<std::pair<QString, int>> pending;
    auto flushParagraph = [&] {
        const QString text = paragraph.join(QLatin1Char('\n')).trimmed();
        paragraph.clear();
        // Returning before the heading is looked at lets it wait across blank lines.
        if (text.isEmpty()) return;
        if (pending) {
            Json header = Json::object();
            header["type"] = "header";
            header["level"] = pending->second;
            header["content"] = formatEmailInline(pending->first).toStdString();
            blocks.push_back(std::move(header));
            pending.reset();
        }
        Json block = Json::object();
        block["type"] = "paragraph";
        // The line breaks are replaced after escaping, so the br tags stay real markup.
        block["content"] = formatEmailInline(text).replace(QLatin1Char('\n'), QStringLiteral("<br>")).toStdString();
        blocks.push_back(std::move(block));
    };
    auto flushList = [&] {
        if (items.empty()) return;
        Json block = Json::object();
        block["type"] = "list";
        block["items"] = std::move(items);
        // The array was moved into the block, so it is set up again for the next list.
        items = Json::array();
        if (pending) {
            block["title"] = formatEmailInline(pending->first).toStdString();
            pending.reset();
        }
        blocks.push_back(std::move(block));
    };
    for (const QString &line : display.split(QLatin1Char('\n'))) {
        if (const auto h = heading.match(line); h.hasMatch()) {
            // Both flushes must run before pending is overwritten, or the text above would be put
            // under the new heading.
            flushParagraph();
            flushList();
            pending = std::make_pair(h.captured(2).trimmed(), int(h.captured(1).size()));
            continue;
        }
        if (const auto l = listLine.match(line); l.hasMatch()) {
            flushParagraph();
            QString text = l.captured(3).trimmed();
            if (text.isEmpty()) continue;
            // The list block has no numbered variant, so the number is kept as part of the text:
            // "2. Call" stays "2. Call".
            if (l.captured(2) != QLatin1String("-")) text = l.captured(2) + QLatin1Char(' ') + text;
            const std::string formatted = formatEmailInline(text).toStdString();
            // Any indentation makes a subitem of the latest item, whatever its depth, so there is
            // one level of nesting. An indented line with no item before it becomes an item
            // itself.
            if (!l.captured(1).isEmpty() && !items.empty()) {
                items.back()["subitems"].push_back(formatted);
            } else {
                Json entry = Json::object();
                entry["text"] = formatted;
                entry["subitems"] = Json::array();
                items.push_back(std::move(entry));
            }
            continue;
        }
        // A blank line ends a paragraph but not a list, so items separated by blank lines stay in
        // one block.
        if (line.trimmed().isEmpty()) {
            flushParagraph();
            continue;
        }
        // List lines flush the paragraph and text lines flush the list, so at most one of the two
        // holds content at a time and the blocks keep the order of the text.
        flushList();
        paragraph << line;
    }
    flushParagraph();
    flushList();
    return blocks;
}

// Older recaps come out close to how they went in: "Plan:" over "• a" becomes "## Plan" and "- a"
// in the display form, then "Plan:" and "• a" again, now with a blank line between them.
QString recapMarkdownToPlainText(const QString &markdown) {
    QStringList lines = recapMarkdownForDisplay(markdown).split(QLatin1Char('\n'));
    for (QString &line : lines) line = plainTextLine(line);
    return lines.join(QLatin1Char('\n')).trimmed();
}

// A "#" line without text after it is left as it is; on changed lines the indentation and extra
// spaces before the text are dropped.
QString rebaseRecapMarkdownHeadings(const QString &markdown, int offset) {
    static const QRegularExpression heading(QStringLiteral("^\\s{0,3}(#{1,6})\\s+(\\S.*)\\z"));
    QStringList lines = markdown.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        const auto m = heading.match(line);
        if (!m.hasMatch()) continue;
        // The level is first lowered by one and kept within 1 to 5, then shifted and kept within 1
        // to 6. With offset 1, "###" gives 2 + 1 = 3, and both "#" and "##" give 1 + 1 = 2.
        const int level = std::clamp(std::clamp(int(m.captured(1).size()) - 1, 1, 5) + offset, 1, 6);
        line = QString(level, QLatin1Char('#')) + QLatin1Char(' ') + m.captured(2);
    }
    return lines.join(QLatin1Char('\n'));
}

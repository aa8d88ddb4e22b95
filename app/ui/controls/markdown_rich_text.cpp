#include "ui/controls/markdown_rich_text.h"

#include <QDesktopServices>
#include <QRegularExpression>
#include <QFont>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextList>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace {

// Qt's Markdown reader takes time quadratic in the inline spans of one block (5,000 emphasised
// words in one paragraph take seconds), so a block with more marks than this is shown as text.
constexpr int kMaxInlineMarksPerBlock = 1000;

// A line that starts a block of its own: a list item or a heading.
bool startsBlock(QStringView line) {
    line = line.trimmed();
    qsizetype hashes = 0;
    while (hashes < line.size() && line[hashes] == u'#') ++hashes;
    if (hashes >= 1 && hashes <= 6 && (hashes == line.size() || line[hashes] == u' ')) return true;
    if (line.size() >= 2 && (line[0] == u'-' || line[0] == u'*' || line[0] == u'+') && line[1] == u' ') return true;
    qsizetype digits = 0;
    while (digits < line.size() && digits < 9 && line[digits].isDigit()) ++digits;
    return digits > 0 && digits + 1 < line.size() && (line[digits] == u'.' || line[digits] == u')') && line[digits + 1] == u' ';
}

bool tooDenseForMarkdown(const QString &markdown) {
    int marks = 0;
    for (const QStringView line : QStringView(markdown).split(u'\n')) {
        if (line.trimmed().isEmpty() || startsBlock(line)) marks = 0;
        for (const QChar c : line) {
            switch (c.unicode()) {
            case '*': case '_': case '`': case '~': case '[': case '!': case '<':
                if (++marks > kMaxInlineMarksPerBlock) return true;
                break;
            default: break;
            }
        }
    }
    return false;
}

// The end of the quote or list item marker at `at` in `line` (a '>', a bullet or a number of at most
// nine digits with its '.' or ')', the last two followed by a space or the line's end); -1 for none.
qsizetype containerMarkerEnd(QStringView line, qsizetype at) {
    if (at >= line.size()) return -1;
    const QChar c = line[at];
    const auto spaceOrEnd = [&](qsizetype i) { return i == line.size() || line[i] == u' ' || line[i] == u'\t'; };
    if (c == u'>') return at + 1;
    if ((c == u'-' || c == u'*' || c == u'+') && spaceOrEnd(at + 1)) return at + 1;
    qsizetype digits = 0;
    while (at + digits < line.size() && digits < 10 && line[at + digits].isDigit()) ++digits;
    if (digits == 0 || digits > 9 || at + digits >= line.size()) return -1;
    const QChar delimiter = line[at + digits];
    return (delimiter == u'.' || delimiter == u')') && spaceOrEnd(at + digits + 1) ? at + digits + 1 : -1;
}

qsizetype skipSpaces(QStringView line, qsizetype at) {
    while (at < line.size() && (line[at] == u' ' || line[at] == u'\t')) ++at;
    return at;
}

// A line opening more quotes and list items than the nesting bound ("- - - - text", ">>>> text")
// keeps only the first ones: Qt's reader would build a list or quote for every marker, however
// deep, and no layout shows them past the bound anyway. No text is lost, only markers. Lines of a
// fenced code block are kept as they are.
QString boundLineNesting(const QString &markdown) {
    QString out;
    QChar fence;
    qsizetype fenceLength = 0;
    qsizetype copied = 0;  // markdown up to here is in `out` unchanged
    qsizetype lineStart = 0;
    while (lineStart <= markdown.size()) {
        qsizetype lineEnd = markdown.indexOf(u'\n', lineStart);
        if (lineEnd < 0) lineEnd = markdown.size();
        const QStringView line = QStringView(markdown).mid(lineStart, lineEnd - lineStart);
        qsizetype at = skipSpaces(line, 0);
        qsizetype markers = 0;
        qsizetype cutFrom = -1;
        for (qsizetype end = containerMarkerEnd(line, at); end >= 0; end = containerMarkerEnd(line, at)) {
            if (++markers == kMaxMarkdownNesting) cutFrom = end;
            at = skipSpaces(line, end);
        }
        // A fence's opening or closing line: three or more backticks or tildes after the markers.
        qsizetype run = 0;
        const QChar first = at < line.size() ? line[at] : QChar();
        while (at + run < line.size() && line[at + run] == first) ++run;
        if (fence.isNull()) {
            if ((first == u'`' || first == u'~') && run >= 3) {
                fence = first;
                fenceLength = run;
            }
            if (markers > kMaxMarkdownNesting) {
                out += QStringView(markdown).mid(copied, lineStart + cutFrom - copied);
                out += u' ';
                copied = lineStart + at;
            }
        } else if (first == fence && run >= fenceLength) {
            fence = QChar();
        }
        lineStart = lineEnd + 1;
    }
    if (copied == 0) return markdown;
    out += QStringView(markdown).mid(copied);
    return out;
}

// Qt's reader gives a block inside quotes and lists its quote level (and a margin for it) and its
// list's level (or, in an item's later paragraphs, an indent of that level). A block deeper than
// the nesting bound in all is brought up to it: its quotes and lists share the levels (half each
// when both are deep), and an item past the bound joins the list last laid at the bound's level.
void boundDocumentNesting(QTextDocument &document) {
    constexpr int kQuoteIndent = 40;  // Qt's reader's margin per quote level
    std::array<QTextList *, kMaxMarkdownNesting + 1> lastList{};  // the list last seen at each level
    const auto forgetDeeper = [&](int level) { std::fill(lastList.begin() + level + 1, lastList.end(), nullptr); };
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat format = block.blockFormat();
        QTextList *list = block.textList();
        const int quotes = format.hasProperty(QTextFormat::BlockQuoteLevel) ? format.intProperty(QTextFormat::BlockQuoteLevel) : 0;
        const int lists = list ? list->format().indent() : format.indent();
        if (quotes + lists <= kMaxMarkdownNesting) {
            if (list) lastList[size_t(lists)] = list;
            forgetDeeper(lists);
            continue;
        }
        const int keptQuotes = std::min(quotes, kMaxMarkdownNesting - std::min(lists, kMaxMarkdownNesting / 2));
        const int keptLists = std::min(lists, kMaxMarkdownNesting - keptQuotes);
        if (keptQuotes != quotes) {
            format.setProperty(QTextFormat::BlockQuoteLevel, keptQuotes);
            format.setLeftMargin(kQuoteIndent * keptQuotes);
        }
        if (!list) format.setIndent(keptLists);
        QTextCursor(block).setBlockFormat(format);  // keeps the block in its list
        if (list && keptLists != lists) {
            if (QTextList *into = lastList[size_t(keptLists)]; into && into != list) {
                into->add(block);
            } else {
                QTextListFormat listFormat = list->format();
                listFormat.setIndent(keptLists);
                list->setFormat(listFormat);
                lastList[size_t(keptLists)] = list;
            }
        }
        forgetDeeper(keptLists);
    }
}

// Fills `document` with the safe rich text of non-blank `markdown`; a shown document is filled
// inside one edit block, or every edit is laid out at once.
void fillDocument(QTextDocument &document, const QString &markdown, MarkdownLinks links, MarkdownImages imageForm) {
    if (tooDenseForMarkdown(markdown)) {
        document.setPlainText(markdown);
        return;
    }
    const QString bounded = boundLineNesting(markdown);
    // Qt's reader drops an image without alternative text altogether, so where the address stands
    // in for it every inline image is its text before the reader sees it (reference-style ones are
    // handled below).
    document.setMarkdown(imageForm == MarkdownImages::AltTextOrAddress ? replaceMarkdownImages(bounded) : bounded,
                         QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                                                   QTextDocument::MarkdownNoHTML));
    boundDocumentNesting(document);
    // Collected first: an edit invalidates the fragment iterators.
    struct Image {
        int position;
        int length;
        QString alt;
    };
    std::vector<Image> images;
    std::vector<std::pair<int, int>> plainLinks;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid()) continue;
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat()) {
                QString alt = format.stringProperty(QTextFormat::ImageAltText);
                if (alt.isEmpty()) alt = format.toImageFormat().name();
                images.push_back({fragment.position(), fragment.length(), alt});
            } else if (format.isAnchor() || format.hasProperty(QTextFormat::AnchorHref) ||
                       format.hasProperty(QTextFormat::AnchorName)) {
                const bool keep = links == MarkdownLinks::Openable &&
                                  isOpenableMarkdownLink(QUrl(format.anchorHref(), QUrl::StrictMode));
                if (!keep) plainLinks.emplace_back(fragment.position(), fragment.length());
            }
        }
    }
    for (const auto &[position, length] : plainLinks) {
        QTextCursor cursor(&document);
        cursor.setPosition(position);
        cursor.setPosition(position + length, QTextCursor::KeepAnchor);
        QTextCharFormat format = cursor.charFormat();
        format.setAnchor(false);
        format.clearProperty(QTextFormat::AnchorHref);
        format.clearProperty(QTextFormat::AnchorName);
        format.clearForeground();
        format.setFontUnderline(false);
        cursor.setCharFormat(format);
    }
    for (auto it = images.rbegin(); it != images.rend(); ++it) {
        QTextCursor cursor(&document);
        cursor.setPosition(it->position);
        cursor.setPosition(it->position + it->length, QTextCursor::KeepAnchor);
        QTextCharFormat format = cursor.charFormat();
        cursor.removeSelectedText();
        if (imageForm != MarkdownImages::Dropped && !it->alt.isEmpty()) {
            // Plain text in the surrounding format: no image, no anchor.
            QTextCharFormat plain;
            plain.setFont(format.font());
            cursor.insertText(it->alt, plain);
        }
    }
}

}  // namespace

QString replaceMarkdownImages(const QString &markdown) {
    static const QRegularExpression image(QStringLiteral("!\\[([^\\]]*)\\]\\(([^)\\s]*)(?:\\s+\"[^\"]*\")?\\)"));
    QString out;
    qsizetype last = 0;
    auto it = image.globalMatch(markdown);
    while (it.hasNext()) {
        const auto m = it.next();
        out += QStringView(markdown).mid(last, m.capturedStart() - last);
        out += m.captured(1).isEmpty() ? m.captured(2) : m.captured(1);
        last = m.capturedEnd();
    }
    out += QStringView(markdown).mid(last);
    return out;
}

QString markdownRichText(const QString &markdown, MarkdownLinks links, MarkdownImages imageForm) {
    if (markdown.trimmed().isEmpty()) return QString();
    QTextDocument document;
    QFont font = document.defaultFont();
    font.setPixelSize(14);
    document.setDefaultFont(font);
    fillDocument(document, markdown, links, imageForm);
    return document.toHtml();
}

void setMarkdownRichText(QTextDocument &document, const QString &markdown, MarkdownLinks links, MarkdownImages imageForm) {
    if (markdown.trimmed().isEmpty()) {
        document.clear();
        return;
    }
    // Filled in place as one edit: the shown document is laid out once (Qt's Markdown reader alone
    // lays it out again after every block it adds), with no copy through a scratch document. The
    // layout waits for the edit's end, so it never sees (and asks the edit to load) an image before
    // the images are dropped.
    // No undo step keeps the text it replaces.
    const bool undo = document.isUndoRedoEnabled();
    document.setUndoRedoEnabled(false);
    QTextCursor edit(&document);
    edit.beginEditBlock();
    fillDocument(document, markdown, links, imageForm);
    edit.endEditBlock();
    document.setUndoRedoEnabled(undo);
}

bool isOpenableMarkdownLink(const QUrl &url) {
    if (!url.isValid() || url.isRelative()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"http" || scheme == u"https") return !url.host().isEmpty();
    if (scheme == u"mailto") return !url.path().trimmed().isEmpty();
    return false;
}

bool openMarkdownLink(const QString &link, const std::function<bool(const QUrl &)> &open) {
    const QUrl url(link, QUrl::StrictMode);
    if (!isOpenableMarkdownLink(url)) return false;
    return open ? open(url) : QDesktopServices::openUrl(url);
}

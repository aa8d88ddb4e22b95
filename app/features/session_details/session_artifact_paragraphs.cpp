/*
 * Flattens the blocks of a session document, in order, into one list of paragraphs. Plain blocks
 * fill a paragraph's `text`; Markdown blocks are parsed into a tree, walked recursively, and fill
 * `inlines` with styled runs instead, so readers should go through resolvedInlines(). One builder
 * serves the whole document, because new list ids are worked out from the paragraphs it already
 * holds.
 */
#include "features/session_details/session_artifact_paragraphs.h"

#include "core/text/markdown_tree.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

using Runs = std::vector<ArtifactInline>;

// Paragraphs are only ever appended to `out`, so their order is the reading order. nextListId()
// relies on earlier paragraphs staying there.
class ParagraphBuilder {
public:
    std::vector<ArtifactParagraph> out;

    void plain(const QString &text) {
        ArtifactParagraph p;
        p.text = text;
        out.push_back(std::move(p));
    }

    // Each non-blank line, trimmed, as one plain paragraph.
    void textLines(const QString &text) {
        for (const QString &line : text.split(u'\n')) {
            // Trimming also removes the carriage return that a \r\n line end leaves behind after
            // the split.
            const QString trimmed = line.trimmed();
            if (!trimmed.isEmpty()) plain(trimmed);
        }
    }

    void runsParagraph(Runs runs, bool quote, std::optional<int> headingLevel = std::nullopt) {
        ArtifactParagraph p;
        p.inlines = std::move(runs);
        p.quote = quote;
        p.headingLevel = headingLevel;
        out.push_back(std::move(p));
    }

    // Walks block-level nodes. `quote` is passed down, so lists, tables and paragraphs inside a
    // blockquote are all marked as quoted. An element with no case of its own is treated as a
    // container and its children are walked; without children it adds nothing.
    void nodes(const std::vector<MarkdownNode> &nodes, bool quote) {
        static const QRegularExpression headingTag(QStringLiteral("^h([1-6])$"));
        for (const MarkdownNode &node : nodes) {
            if (node.isText()) {
                Runs runs;
                addArtifactInline(runs, node.text, false, false);
                runs = trimArtifactInlines(std::move(runs));
                if (!runs.empty()) runsParagraph(std::move(runs), quote);
                continue;
            }
            const QString &tag = node.tag;
            if (const QRegularExpressionMatch heading = headingTag.match(tag); heading.hasMatch()) {
                Runs runs = trimArtifactInlines(inlineRuns(node.children, false, false));
                if (!runs.empty()) runsParagraph(std::move(runs), quote, heading.captured(1).toInt());
            } else if (tag == u"p") {
                Runs runs = trimArtifactInlines(inlineRuns(node.children, false, false));
                if (!runs.empty()) runsParagraph(std::move(runs), quote);
            } else if (tag == u"ul" || tag == u"ol") {
                list(node, 0, nextListId(), tag == u"ol", quote);
            } else if (tag == u"blockquote") {
                // The parameter hides the method of the same name, hence `this->`.
                this->nodes(node.children, true);
            } else if (tag == u"hr") {
                ArtifactParagraph divider;
                divider.isDivider = true;
                out.push_back(std::move(divider));
            } else if (tag == u"pre") {
                QString code;
                // Code stays one paragraph with its line breaks inside the run. The trim below
                // takes the closing newline and also the first line's indentation: "  a\n  b\n"
                // becomes "a\n  b".
                for (const MarkdownNode &child : node.children) code += child.isText() ? child.text : child.textContent();
                Runs runs;
                addArtifactInline(runs, code, false, false);
                runs = trimArtifactInlines(std::move(runs));
                if (!runs.empty()) runsParagraph(std::move(runs), quote);
            } else if (tag == u"table") {
                table(node, quote);
            } else if (!node.children.empty()) {
                this->nodes(node.children, quote);
            }
        }
    }

private:
    // One above the highest id in `out`, or 1 when no list has been written. An id counts as taken
    // only once a paragraph carrying it has been appended, so a list must write an item before it
    // asks for a nested list's id.
    int nextListId() const {
        int highest = 0;
        for (const ArtifactParagraph &p : out)
            if (p.listId) highest = std::max(highest, *p.listId);
        return highest + 1;
    }

    // Rows are looked for one level down, inside sections such as thead and tbody. Each row
    // becomes one unstyled paragraph, and blank cells are left out: cells "a", "" and "c" give "a
    // |  c".
    void table(const MarkdownNode &table, bool quote) {
        for (const MarkdownNode &section : table.children) {
            if (section.isText()) continue;
            for (const MarkdownNode &row : section.children) {
                if (row.isText() || row.tag != u"tr") continue;
                QStringList cells;
                for (const MarkdownNode &cell : row.children) {
                    if (cell.isText()) continue;
                    const QString text = cell.textContent().trimmed();
                    if (!text.isEmpty()) cells << text;
                }
                if (cells.isEmpty()) continue;
                runsParagraph({ArtifactInline{cells.join(QStringLiteral("  |  ")).trimmed()}}, quote);
            }
        }
    }

    // Writes each item's own paragraphs first and its nested lists after them. With start="3", an
    // item of two paragraphs gives both the number 3, the second as a continuation, and the next
    // item gets 4.
    void list(const MarkdownNode &list, int depth, int listId, bool ordered, bool quote) {
        bool numbered = false;
        int number = list.attribute(QStringLiteral("start")).toInt(&numbered);
        // A start value that is empty or not an integer counts as 1, while 0 is kept.
        if (!numbered) number = 1;
        for (const MarkdownNode &item : list.children) {
            if (item.isText() || item.tag != u"li") continue;
            std::vector<const MarkdownNode *> nested;
            std::vector<MarkdownNode> content;
            for (const MarkdownNode &child : item.children) {
                if (!child.isText() && (child.tag == u"ul" || child.tag == u"ol")) nested.push_back(&child);
                else content.push_back(child);
            }
            std::vector<Runs> paragraphs = itemParagraphs(content);
            // An item without text of its own still gets an empty paragraph. Otherwise a first
            // item holding only a nested list would leave this list's id unused in `out`, and the
            // nested list would be given the same id.
            if (paragraphs.empty()) paragraphs.emplace_back();
            for (std::size_t i = 0; i < paragraphs.size(); ++i) {
                ArtifactParagraph p;
                p.inlines = trimArtifactInlines(std::move(paragraphs[i]));
                p.quote = quote;
                p.listLevel = depth;
                p.listId = listId;
                p.ordered = ordered;
                p.listNumber = number;
                p.continuation = i > 0;
                out.push_back(std::move(p));
            }
            // The id is asked for afresh for each nested list: under list 1, the first item's
            // nested list gets 2 and the second item's gets 3.
            for (const MarkdownNode *inner : nested) this->list(*inner, depth + 1, nextListId(), inner->tag == u"ol", quote);
            ++number;
        }
    }

    // Runs of neighbouring non-"p" nodes form one paragraph; every "p" is one of its own.
    static std::vector<Runs> itemParagraphs(const std::vector<MarkdownNode> &content) {
        std::vector<Runs> out;
        std::vector<MarkdownNode> group;
        const auto flush = [&] {
            if (group.empty()) return;
            out.push_back(inlineRuns(group, false, false));
            group.clear();
        };
        for (const MarkdownNode &node : content) {
            if (!node.isText() && node.tag == u"p") {
                // Closes the loose nodes gathered so far, so they stay ahead of this paragraph:
                // text "a", strong "b", then p "c" gives "ab" and "c".
                flush();
                out.push_back(inlineRuns(node.children, false, false));
            } else {
                group.push_back(node);
            }
        }
        flush();
        return out;
    }

    // Styles are inherited downwards and never switched off: strong "b" containing em "c" gives a
    // bold run and then a bold italic one. Other elements, such as links, contribute only their
    // text.
    static Runs inlineRuns(const std::vector<MarkdownNode> &nodes, bool bold, bool italic) {
        Runs runs;
        for (const MarkdownNode &node : nodes) {
            if (node.isText()) {
                addArtifactInline(runs, node.text, bold, italic);
                continue;
            }
            if (node.tag == u"br") {
                addArtifactInline(runs, QStringLiteral("\n"), bold, italic);
                continue;
            }
            const bool childBold = bold || node.tag == u"strong" || node.tag == u"b";
            const bool childItalic = italic || node.tag == u"em" || node.tag == u"i";
            const Runs children = inlineRuns(node.children, childBold, childItalic);
            if (node.tag == u"img" && children.empty()) {
                // Images are never loaded: their alternative text, else their address.
                const QString alt = node.attribute(QStringLiteral("alt"));
                // When both attributes are empty, the empty text is dropped and the image leaves
                // no run.
                addArtifactInline(runs, alt.isEmpty() ? node.attribute(QStringLiteral("src")) : alt, childBold, childItalic);
                continue;
            }
            // Added one by one, not appended as a block, so that a run merges with its left
            // neighbour when the styles match: "see " and a link "here" become one run.
            for (const ArtifactInline &run : children) addArtifactInline(runs, run.text, run.bold, run.italic);
        }
        return runs;
    }
};

// Completed label "Done", text "Send notes" and note "Friday" give "[DONE] Send notes (Friday)".
QString statusLine(const SessionArtifactChecklistItem &item) {
    QString line = u'[' + (item.completed ? item.completedLabel : item.pendingLabel).toUpper() + QStringLiteral("] ") + item.text;
    if (item.note) line += QStringLiteral(" (") + *item.note + u')';
    return line;
}

}  // namespace

std::vector<ArtifactInline> ArtifactParagraph::resolvedInlines() const {
    // Present but empty `inlines`, as in an empty list item, gives no runs at all; `text` is used
    // only when `inlines` is absent.
    if (inlines) return *inlines;
    return {ArtifactInline{text}};
}

void addArtifactInline(std::vector<ArtifactInline> &runs, const QString &text, bool bold, bool italic) {
    if (text.isEmpty()) return;
    if (!runs.empty() && runs.back().bold == bold && runs.back().italic == italic) {
        runs.back().text += text;
        return;
    }
    runs.push_back({text, bold, italic});
}

std::vector<ArtifactInline> trimArtifactInlines(std::vector<ArtifactInline> runs) {
    const auto isSpace = [](QChar c) { return c.isSpace(); };
    if (runs.empty()) return runs;
    QString &first = runs.front().text;
    first.remove(0, std::find_if_not(first.begin(), first.end(), isSpace) - first.begin());
    if (first.isEmpty()) runs.erase(runs.begin());
    // A lone blank run has just been erased, and back() on an empty vector would be undefined.
    // Callers take the empty result as a sign that there is nothing to write.
    if (runs.empty()) return runs;
    QString &last = runs.back().text;
    // base() points just past the last non-space character, so the difference is the length to
    // keep: 2 for "ab  ".
    last.truncate(std::find_if_not(last.rbegin(), last.rend(), isSpace).base() - last.begin());
    if (last.isEmpty()) runs.pop_back();
    return runs;
}

std::vector<ArtifactParagraph> artifactParagraphs(const SessionArtifactDocument &document) {
    ParagraphBuilder b;
    for (const SessionArtifactBlock &block : document.blocks) {
        switch (block.kind) {
        case SessionArtifactBlock::Kind::Divider: {
            ArtifactParagraph divider;
            divider.isDivider = true;
            b.out.push_back(std::move(divider));
            break;
        }
        case SessionArtifactBlock::Kind::Heading: {
            ArtifactParagraph p;
            p.text = block.text;
            p.headingLevel = block.level;
            b.out.push_back(std::move(p));
            break;
        }
        case SessionArtifactBlock::Kind::Text: b.textLines(block.text); break;
        // The label joins the text before the split, so only the first line carries it: "Owner"
        // with "A\nB" gives "Owner: A" and "B".
        case SessionArtifactBlock::Kind::LabeledText: b.textLines(block.label + QStringLiteral(": ") + block.text); break;
        case SessionArtifactBlock::Kind::Quote: {
            ArtifactParagraph label;
            label.text = block.label + u':';
            // The label becomes an unquoted level 3 heading, written even when the text below it
            // is blank.
            label.headingLevel = 3;
            b.out.push_back(std::move(label));
            for (const QString &line : block.text.split(u'\n')) {
                const QString trimmed = line.trimmed();
                if (trimmed.isEmpty()) continue;
                ArtifactParagraph p;
                p.text = trimmed;
                p.quote = true;
                b.out.push_back(std::move(p));
            }
            break;
        }
        case SessionArtifactBlock::Kind::Checklist:
            // Checklist items are plain paragraphs without list properties; their state shows only
            // in the bracketed label.
            for (const SessionArtifactChecklistItem &item : block.items) b.plain(statusLine(item));
            break;
        case SessionArtifactBlock::Kind::Markdown: b.nodes(parseMarkdownTree(block.text), false); break;
        }
    }
    // A member of a local object is not moved implicitly on return, so without std::move the whole
    // vector would be copied.
    return std::move(b.out);
}

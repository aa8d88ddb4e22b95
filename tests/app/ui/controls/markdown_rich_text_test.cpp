// Model-written Markdown as the screens show it: HTML in it never becomes markup, images never load,
// and only http, https and mailto links keep a target or are opened.
#include "ui/controls/markdown_rich_text.h"

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>
#include <QUrl>
#include <QVariant>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

struct LinkCase {
    const char *name;
    const char *markdown;
    const char *visible;   // text that stays on screen
    const char *kept;      // the href kept in the openable form, or nullptr
};

constexpr LinkCase kLinkCases[] = {
    {"https_link", "See [the plan](https://example.com/plan) now", "the plan", "href=\"https://example.com/plan\""},
    {"http_autolink", "Go to <http://example.com/x> soon", "soon", "href=\"http://example.com/x\""},
    {"mailto_link", "Write to [Anna](mailto:anna@example.com)", "Anna", "href=\"mailto:anna@example.com\""},
    {"javascript_link", "Click [here](javascript:alert(1))", "here", nullptr},
    {"file_link", "Open [passwords](file:///etc/passwd)", "passwords", nullptr},
    {"custom_scheme", "Join [call](zoommtg://join?id=1)", "call", nullptr},
    {"http_without_host", "Odd [link](http:///path)", "link", nullptr},
    {"relative_link", "Read [more](notes.html)", "more", nullptr},
};

class MarkdownLinksTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(MarkdownLinksTest, OnlyWebAndMailLinksKeepTheirTarget) {
    const LinkCase &c = GetParam();
    const QString openable = markdownRichText(QString::fromUtf8(c.markdown), MarkdownLinks::Openable);
    const QString removed = markdownRichText(QString::fromUtf8(c.markdown), MarkdownLinks::Removed);
    EXPECT_TRUE(openable.contains(QString::fromUtf8(c.visible))) << openable.toStdString();
    EXPECT_TRUE(removed.contains(QString::fromUtf8(c.visible))) << removed.toStdString();
    EXPECT_FALSE(removed.contains("href")) << removed.toStdString();
    if (c.kept) {
        EXPECT_TRUE(openable.contains(QString::fromUtf8(c.kept))) << openable.toStdString();
        EXPECT_EQ(openable.count("href="), 1);
    } else {
        EXPECT_FALSE(openable.contains("href")) << openable.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Components, MarkdownLinksTest, ::testing::ValuesIn(kLinkCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(MarkdownRichText, HtmlStaysTextAndImagesAreDropped) {
    const QString html = markdownRichText(
        "## Recap\n<b>bold</b> <script>alert(1)</script>\n\n<img src=\"https://tracker.example/p.gif\">\n\n"
        "![chart](https://example.com/chart.png) after\n\n<a href=\"https://example.com\">raw</a>");
    for (const char *banned : {"<b>", "<script", "<img", "src=\"", "chart.png", "<a href"})
        EXPECT_FALSE(html.contains(banned, Qt::CaseInsensitive)) << banned << "\n" << html.toStdString();
    for (const char *shown : {"Recap", "&lt;b&gt;bold&lt;/b&gt;", "&lt;script&gt;", "&lt;img src=&quot;", "after"})
        EXPECT_TRUE(html.contains(shown)) << shown << "\n" << html.toStdString();
    EXPECT_TRUE(markdownRichText("  \n ").isEmpty());
}

// Chat answers show an image as its words, never loaded; one without words leaves nothing.
TEST(MarkdownRichText, ImagesCanBecomeTheirAltText) {
    const QString html = markdownRichText("Before ![sales chart](https://example.com/c.png) and ![](https://example.com/d.png)",
                                          MarkdownLinks::Openable, MarkdownImages::AltText);
    for (const char *banned : {"<img", "src=\""})
        EXPECT_FALSE(html.contains(banned, Qt::CaseInsensitive)) << banned << "\n" << html.toStdString();
    for (const char *shown : {"Before", "sales chart", " and "})
        EXPECT_TRUE(html.contains(shown)) << shown << "\n" << html.toStdString();
    EXPECT_FALSE(html.contains("d.png")) << html.toStdString();
    // A stored recap's body shows the address of an image without words, still never loaded.
    const QString withAddress = markdownRichText("Before ![sales chart](https://example.com/c.png) and ![](https://example.com/d.png)",
                                                 MarkdownLinks::Removed, MarkdownImages::AltTextOrAddress);
    for (const char *banned : {"<img", "src=\"", "href="})
        EXPECT_FALSE(withAddress.contains(banned, Qt::CaseInsensitive)) << banned << "\n" << withAddress.toStdString();
    for (const char *shown : {"sales chart", "https://example.com/d.png"})
        EXPECT_TRUE(withAddress.contains(shown)) << shown << "\n" << withAddress.toStdString();
}

// The Markdown reader slows quadratically with the spans of one paragraph: a paragraph packed with
// them is shown as its text, while the same spans spread over paragraphs still render.
TEST(MarkdownRichText, AParagraphPackedWithSpansIsShownAsText) {
    const QString packed = markdownRichText(QString("*a* ![i](https://example.com/i.png) ").repeated(400));
    EXPECT_TRUE(packed.contains("*a* ![i](https://example.com/i.png)")) << packed.left(2000).toStdString();
    for (const char *banned : {"<img", "src=\"", "font-style:italic"}) EXPECT_FALSE(packed.contains(banned)) << banned;

    // Paragraphs, list items and headings are blocks of their own, however long the whole text.
    for (const QString &spread : {QString("*a* ![i](https://example.com/i.png)\n\n").repeated(400),
                                  QString("- *a* ![i](https://example.com/i.png)\n").repeated(400),
                                  QString("12. *a* ![i](https://example.com/i.png)\n").repeated(400),
                                  QString("## *a* ![i](https://example.com/i.png)\n").repeated(400)}) {
        const QString html = markdownRichText(spread);
        EXPECT_FALSE(html.contains("*a*")) << spread.left(40).toStdString();
        EXPECT_TRUE(html.contains("font-style:italic")) << spread.left(40).toStdString();
        EXPECT_FALSE(html.contains("<img")) << spread.left(40).toStdString();
    }
    // Lines that only look like headings stay in their paragraph.
    EXPECT_TRUE(markdownRichText(QString("#tag *a* ![i](https://example.com/i.png)\n").repeated(400)).contains("*a*"));
}

namespace {

// A document that records every resource its layout asks for (a shown text edit loads those,
// remote ones included).
class ResourceRecordingDocument : public QTextDocument {
public:
    std::vector<QUrl> asked;

protected:
    QVariant loadResource(int type, const QUrl &name) override {
        asked.push_back(name);
        return QTextDocument::loadResource(type, name);
    }
};

}  // namespace

// A shown text edit's document gets the same rich text laid straight into it as the HTML form
// gives: the first block's heading or list, the kept and dropped links, the dropped images, the text
// of a packed paragraph; a new text replaces the old one with nothing left to undo, and a blank
// text empties it. Its layout never sees an image on the way, so none is asked for.
TEST(MarkdownRichText, LaidIntoAShownDocumentItIsTheSameRichText) {
    const std::vector<QString> texts = {
        "## Overview\n- Budget **approved** by [Anna](https://example.com/a)\n- [run](javascript:alert(1)) it\n\nDone.",
        "- first *item*\n- second\n\n## Later\nText ![chart](https://example.com/c.png) after",
        "Plain paragraph <b>not bold</b>\n\n1. one\n2. two",
        QString("*a* ![i](https://example.com/i.png) ").repeated(400),
    };
    ResourceRecordingDocument shown;
    QFont font = shown.defaultFont();
    font.setPixelSize(14);
    shown.setDefaultFont(font);
    shown.setTextWidth(400);
    ASSERT_NE(shown.documentLayout(), nullptr);
    for (const QString &markdown : texts) {
        setMarkdownRichText(shown, markdown);
        EXPECT_EQ(shown.toHtml(), markdownRichText(markdown)) << markdown.left(60).toStdString();
        EXPECT_FALSE(shown.isUndoAvailable());
        EXPECT_TRUE(shown.isUndoRedoEnabled());
    }
    EXPECT_FALSE(shown.toPlainText().contains("Overview"));
    (void)shown.size();
    EXPECT_TRUE(shown.asked.empty()) << shown.asked.front().toString().toStdString();
    setMarkdownRichText(shown, " \n ");
    EXPECT_TRUE(shown.isEmpty());
}

TEST(MarkdownRichText, AnActivatedLinkIsOpenedOnlyForWebAndMail) {
    std::vector<QUrl> opened;
    const auto open = [&](const QUrl &url) {
        opened.push_back(url);
        return true;
    };
    for (const char *link : {"https://example.com/a", "http://example.com", "MAILTO:anna@example.com"})
        EXPECT_TRUE(openMarkdownLink(link, open)) << link;
    for (const char *link : {"javascript:alert(1)", "file:///etc/passwd", "ftp://example.com/x", "notes.html", "",
                             "mailto:", "https://", "data:text/html,<b>x</b>"})
        EXPECT_FALSE(openMarkdownLink(link, open)) << link;
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0], QUrl("https://example.com/a"));
}

}  // namespace

namespace {

// The deepest list, block or quote level of a laid document.
int nestingDepth(const QTextDocument &document) {
    int depth = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (const QTextList *list = block.textList()) depth = std::max(depth, list->format().indent());
        depth = std::max({depth, block.blockFormat().indent(), block.blockFormat().intProperty(QTextFormat::BlockQuoteLevel)});
    }
    return depth;
}

QString staircase(int levels, const QString &marker = QStringLiteral("- ")) {
    QString out;
    for (int i = 0; i < levels; ++i) out += QString(2 * i, u' ') + marker + QStringLiteral("item %1\n").arg(i);
    return out;
}

struct NestingCase {
    const char *name;
    std::function<QString()> markdown;
    std::vector<QString> texts;  // shown in this order
    int depth;                   // the document's deepest level
};

std::vector<QString> staircaseTexts(int levels) {
    std::vector<QString> texts;
    for (int i = 0; i < levels; ++i) texts.push_back(QStringLiteral("item %1").arg(i));
    return texts;
}

const std::vector<NestingCase> &nestingCases() {
    static const std::vector<NestingCase> cases = {
        {"list_at_the_bound", [] { return staircase(kMaxMarkdownNesting); }, staircaseTexts(kMaxMarkdownNesting), kMaxMarkdownNesting},
        {"list_one_past", [] { return staircase(kMaxMarkdownNesting + 1); }, staircaseTexts(kMaxMarkdownNesting + 1), kMaxMarkdownNesting},
        {"list_300_levels", [] { return staircase(300); }, staircaseTexts(300), kMaxMarkdownNesting},
        {"ordered_300_levels", [] { return staircase(300, QStringLiteral("1. ")); }, staircaseTexts(300), kMaxMarkdownNesting},
        // 10,000 levels opened on one line, an item at the deepest level and a paragraph of it, and
        // the text after them back at the top.
        {"list_10000_levels",
         [] {
             return QString("- ").repeated(10000) + "deepest\n" + QString(20000, u' ') + "- beside it\n\n" +
                    QString(20002, u' ') + "its paragraph\n\n- top again\n";
         },
         {"deepest", "beside it", "its paragraph", "top again"}, kMaxMarkdownNesting},
        {"quote_10000_levels", [] { return QString(">").repeated(10000) + " quoted\n" + QString("> ").repeated(10000) + "- listed\n\nafter\n"; },
         {"quoted", "listed", "after"}, kMaxMarkdownNesting},
        // Quotes and lists count together: half of the levels each.
        {"quotes_and_lists_5000_levels", [] { return QString("> - ").repeated(5000) + "inside\n"; }, {"inside"}, kMaxMarkdownNesting / 2},
        // A fenced block deep inside keeps its lines, list-like ones too.
        {"code_deep_inside",
         [] { return QString("- ").repeated(40) + "code:\n" + QString(80, u' ') + "```\n" + QString(80, u' ') + "- not an item\n" + QString(80, u' ') + "```\n"; },
         {"code:", "- not an item"}, kMaxMarkdownNesting},
        {"emphasis_400_levels", [] { return QString("*_").repeated(200) + "core" + QString("_*").repeated(200); }, {"core"}, 0},
        {"long_line_with_override", [] { return "- " + QString("ab\u202Ecd ").repeated(20000); }, {"ab\u202Ecd ab\u202Ecd"}, 1},
    };
    return cases;
}

class MarkdownNesting : public ::testing::TestWithParam<size_t> {};

// However deep the Markdown, the laid document stops at the bound and keeps every item's text.
TEST_P(MarkdownNesting, StopsAtTheBoundAndKeepsEveryText) {
    const NestingCase &c = nestingCases()[GetParam()];
    QTextDocument shown;
    shown.setTextWidth(600);
    setMarkdownRichText(shown, c.markdown());
    (void)shown.size();
    EXPECT_EQ(nestingDepth(shown), c.depth);
    const QString text = shown.toPlainText();
    qsizetype from = 0;
    for (const QString &expected : c.texts) {
        const qsizetype at = text.indexOf(expected, from);
        EXPECT_GE(at, 0) << expected.left(40).toStdString() << " in " << text.left(400).toStdString();
        if (at >= 0) from = at + expected.size();
    }
    // The HTML form is bounded the same way.
    QTextDocument html;
    html.setHtml(markdownRichText(c.markdown()));
    EXPECT_LE(nestingDepth(html), kMaxMarkdownNesting);
}

INSTANTIATE_TEST_SUITE_P(Components, MarkdownNesting, ::testing::Range(size_t(0), nestingCases().size()),
                         [](const auto &info) { return std::string(nestingCases()[info.param].name); });

// An item past the bound sits beside the last level's items, in the same list.
TEST(MarkdownRichText, AnItemPastTheBoundJoinsTheLastLevelsList) {
    QTextDocument shown;
    setMarkdownRichText(shown, staircase(kMaxMarkdownNesting + 3));
    const QTextBlock last = shown.lastBlock();
    ASSERT_TRUE(last.textList());
    EXPECT_EQ(last.text(), QStringLiteral("item %1").arg(kMaxMarkdownNesting + 2));
    EXPECT_EQ(last.textList()->count(), 4);
    EXPECT_EQ(last.textList()->format().indent(), kMaxMarkdownNesting);
}

}  // namespace

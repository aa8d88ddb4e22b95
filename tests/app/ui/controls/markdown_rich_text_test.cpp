// Model-written Markdown as the screens show it: HTML in it never becomes markup, images never load,
// and only http, https and mailto links keep a target or are opened.
#include "ui/controls/markdown_rich_text.h"

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QTextDocument>
#include <QUrl>
#include <QVariant>

#include <gtest/gtest.h>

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

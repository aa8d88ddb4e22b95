// Chat answers as plain text for the clipboard and read-aloud, over the Markdown element tree:
// lists with their numbering and indentation, loose lists, tables, quotes, links and images, code,
// line endings, the blank fallback and the nesting bound.
#include <gtest/gtest.h>

#include "core/text/chat_share_text.h"
#include "core/text/markdown_tree.h"

namespace {

// Both texts are UTF-8, as the bullets need, and the plain one is compared in full, including
// spaces at line ends.
struct PlainCase {
    const char *name;
    const char *markdown;
    const char *plain;
};

// Nested lines are indented by the width of the parent's marker: three spaces under "3. ", two
// under a bullet. A loose list keeps blank lines between its items and a tight one does not. A
// link whose text equals its address is written once, otherwise the address follows in brackets,
// and an image without alt text leaves just its address. "  ***  " is a rule in Markdown, so it
// gives "---" and does not count as blank input.
const PlainCase kPlain[] = {
    {"ordered_from_three_with_nested_list", "3. first\n   - a\n   - b\n4. second\n",
     "3. first\n   • a\n   • b\n4. second"},
    {"loose_list_items_apart", "- one\n\n  more\n- two\n", "• one\n\n  more\n\n• two"},
    {"tight_list", "* x\n* y\n", "• x\n• y"},
    {"start_is_kept_for_a_later_number", "7. seven\n8. eight", "7. seven\n8. eight"},
    {"table_without_separator_row", "| A | B |\n|---|---|\n| 1 | 2 |\n| *3* | 4 |\n", "A | B\n1 | 2\n3 | 4"},
    {"quote_of_two_paragraphs", "> first\n>\n> second\n", "> first\n> \n> second"},
    {"link_equal_to_its_address_once", "see <https://x.example/a>", "see https://x.example/a"},
    {"link_with_other_text", "[docs](https://x.example/d)", "docs (https://x.example/d)"},
    {"image_alt_and_src", "![chart](https://x.example/c.png)", "chart (https://x.example/c.png)"},
    {"image_without_alt", "![](https://x.example/c.png)", "https://x.example/c.png"},
    {"image_alt_with_nested_marks", "![a **b _c_** d](p.png)", "a b c d (p.png)"},
    {"emphasis_and_code_marks_dropped", "**bold** and `code` ~~old~~", "bold and code old"},
    {"heading_marks_dropped", "## Title\n\ntext", "Title\n\ntext"},
    {"code_block_keeps_lines", "```\nline 1\nline 2\n```\n", "line 1\nline 2"},
    {"rule", "a\n\n---\n\nb", "a\n\n---\n\nb"},
    {"html_stays_text", "<b>x</b> & y", "<b>x</b> & y"},
    {"crlf_and_cr", "a\r\nb\rc", "a\nb\nc"},
    {"hard_break", "a  \nb", "a\nb"},
    {"blank_returns_input_trimmed", "   \n\t ", ""},
    {"only_a_rule_of_marks_is_kept", "  ***  ", "---"},
};

class ChatMarkdownPlainText : public ::testing::TestWithParam<PlainCase> {};

TEST_P(ChatMarkdownPlainText, MatchesTheSharedForm) {
    // Converted to std::string so that both sides compare by content as UTF-8 bytes.
    EXPECT_EQ(chatMarkdownToPlainText(QString::fromUtf8(GetParam().markdown)).toStdString(),
              std::string(GetParam().plain));
}

INSTANTIATE_TEST_SUITE_P(ChatShareText, ChatMarkdownPlainText, ::testing::ValuesIn(kPlain),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ChatShareText, QuestionTrimmedThenABlankLineThenThePlainAnswer) {
    // The question is trimmed but not read as Markdown here, while the answer loses its marks.
    EXPECT_EQ(chatShareText(QStringLiteral("It is **big** and `fast`."), QStringLiteral("  How?  ")),
              QStringLiteral("How?\n\nIt is big and fast."));
    // Without a question the result starts with the answer, with no blank line before it.
    EXPECT_EQ(chatShareText(QStringLiteral("_a_"), std::nullopt), QStringLiteral("a"));
    // A missing answer still leaves the separator, so the result ends in two line breaks.
    EXPECT_EQ(chatShareText(std::nullopt, QStringLiteral("q")), QStringLiteral("q\n\n"));
}

TEST(ChatShareText, DeepNestingIsBoundedAndKeepsTheText) {
    // 5000 quote marks on one line ask for 5000 nested quotes, far more than a tree walked by
    // recursion should be given.
    const QString deep = QString(QStringLiteral("> ")).repeated(5000) + QStringLiteral("deep words");
    const std::vector<MarkdownNode> tree = parseMarkdownTree(deep);
    int depth = 0;
    const MarkdownNode *node = tree.empty() ? nullptr : &tree.front();
    // Follows the first child at each level with a loop, so measuring the depth needs no recursion
    // of its own. The pointer leads into the tree, which has to stay alive and unchanged
    // meanwhile.
    while (node && !node->children.empty()) {
        ++depth;
        node = &node->children.front();
    }
    EXPECT_LE(depth, kMaxMarkdownTreeDepth);
    // The bound may drop levels of nesting but not the words inside them.
    EXPECT_TRUE(chatMarkdownToPlainText(deep).contains(QStringLiteral("deep words")));

    // Lists nest by another route than quotes, so they are tried as well. Here it is enough that
    // some text comes out.
    const QString lists = QString(QStringLiteral("- ")).repeated(3000) + QStringLiteral("x");
    EXPECT_FALSE(chatMarkdownToPlainText(lists).isEmpty());
}

TEST(ChatShareText, TreeKeepsListStartLinkAndImageAttributes) {
    const std::vector<MarkdownNode> tree =
        parseMarkdownTree(QStringLiteral("5. [a](http://h/x) ![pic *b*](p.png)\n\n<i>raw</i>"));
    // Two blocks are expected: the list and the paragraph after the blank line. Stopping here
    // keeps the indexes below valid.
    ASSERT_EQ(tree.size(), 2u);
    ASSERT_EQ(tree[0].tag, QStringLiteral("ol"));
    EXPECT_EQ(tree[0].attribute(QStringLiteral("start")), QStringLiteral("5"));
    const MarkdownNode &item = tree[0].children.at(0);
    // The link is a direct child of the item, with no paragraph between them, because the list is
    // tight.
    ASSERT_EQ(item.children.at(0).tag, QStringLiteral("a"));
    EXPECT_EQ(item.children.at(0).attribute(QStringLiteral("href")), QStringLiteral("http://h/x"));
    // Index 2, because the space between the link and the image is a child of its own.
    const MarkdownNode &image = item.children.at(2);
    ASSERT_EQ(image.tag, QStringLiteral("img"));
    EXPECT_EQ(image.attribute(QStringLiteral("src")), QStringLiteral("p.png"));
    // The alt text is flattened: the emphasis in "pic *b*" leaves just its letters.
    EXPECT_EQ(image.attribute(QStringLiteral("alt")), QStringLiteral("pic b"));
    // Raw HTML is not turned into elements, so its tags come back as text.
    EXPECT_EQ(tree[1].textContent(), QStringLiteral("<i>raw</i>"));
}

}  // namespace

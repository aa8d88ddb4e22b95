// The recap e-mail's text blocks: minutes Markdown as header, paragraph and list blocks, the chat
// as conversation entries with answer parts, and the meeting's own words escaped so they cannot
// add markup or links to the e-mail.
#include "features/notifications/mailer_send_service.h"

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

// One input text and the blocks it has to give. The wanted JSON is parsed and written out again
// before comparing, so its spacing does not matter but the order of its keys does.
struct MinutesCase {
    const char *name;
    const char *text;
    const char *want;  // the blocks as JSON text
};

// Line by line, one and two hashes give headers here, while four stay paragraph text. A marker
// with nothing after it is no item: it ends the list and becomes a paragraph. Neighbouring
// paragraph lines are joined with <br> and keep their leading blanks. The text is escaped before
// the emphasis is turned into tags, so the <strong> made from ** survives and a written <a> does
// not.
const MinutesCase kMinutesCases[] = {
    {"empty", "  \n ", R"([])"},
    {"level_two_header", "## Decisions", R"([{"type":"header","level":2,"content":"Decisions"}])"},
    {"four_hashes_are_text", "#### Deep", R"([{"type":"paragraph","content":"#### Deep"}])"},
    {"bold_in_a_list_item", "- **Budget** approved",
     R"([{"type":"list","items":[{"text":"<strong>Budget</strong> approved"}]}])"},
    {"emphasis", "an *open* point", R"([{"type":"paragraph","content":"an <em>open</em> point"}])"},
    {"lone_marker_closes_the_list", "- one\n-\n", R"([{"type":"list","items":[{"text":"one"}]},{"type":"paragraph","content":"-"}])"},
    {"paragraph_lines_keep_their_blanks", "first\n  second\n\n",
     R"([{"type":"paragraph","content":"first<br>  second"}])"},
    {"list_after_a_paragraph_line", "intro\n* a\nafter",
     R"([{"type":"paragraph","content":"intro"},{"type":"list","items":[{"text":"a"}]},{"type":"paragraph","content":"after"}])"},
    {"markup_is_escaped", "<script>alert(1)</script> & **<a href=x>**",
     R"([{"type":"paragraph","content":"&lt;script&gt;alert(1)&lt;/script&gt; &amp; <strong>&lt;a href=x&gt;</strong>"}])"},
    {"escaped_header", "# Q&A <b>", R"([{"type":"header","level":1,"content":"Q&amp;A &lt;b&gt;"}])"},
};

class RecapMinutesBlocks : public ::testing::TestWithParam<MinutesCase> {};

TEST_P(RecapMinutesBlocks, FollowTheMarkdownLines) {
    const MinutesCase &c = GetParam();
    // Both sides are compared as text, so a failure prints the two block lists in full.
    EXPECT_EQ(MailerSendService::formatDetailedMinutes(QString::fromUtf8(c.text)).dump(), Json::parse(c.want).dump());
}

// GoogleTest takes these names into the test names and accepts only letters, digits and
// underscores, each name once. The case names in the table have to keep to that.
INSTANTIATE_TEST_SUITE_P(App, RecapMinutesBlocks, ::testing::ValuesIn(kMinutesCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Missing minutes give the same empty list as the blank text in the table, not a null.
TEST(RecapMinutesBlocksWithoutText, AreEmpty) { EXPECT_TRUE(MailerSendService::formatDetailedMinutes(std::nullopt).empty()); }

struct AnswerCase {
    const char *name;
    const char *answer;
    const char *want;
};

// In the numbered case "1. Ship the beta" opens a bullet, the indented "owner: Ana" becomes its
// sub-point, and the unindented "by Friday" is joined to the main point with a space. An indented
// line with no bullet open is plain text. An empty line, here with Windows line ends, separates
// two text parts. Unlike empty minutes, an empty answer still gives one part with empty content.
const AnswerCase kAnswerCases[] = {
    {"empty", "", R"([{"type":"text","content":""}])"},
    {"two_blocks_without_bullets", "First thought.\r\n\r\nSecond thought.",
     R"([{"type":"text","content":"First thought."},{"type":"text","content":"Second thought."}])"},
    {"numbered_with_sub_point_and_continuation", "1. Ship the beta\n  owner: Ana\nby Friday",
     R"([{"type":"bullet","main_point":"Ship the beta by Friday","sub_points":["owner: Ana"]}])"},
    {"text_before_the_first_bullet", "Plan:\n- one\n- two",
     R"([{"type":"text","content":"Plan:"},{"type":"bullet","main_point":"one","sub_points":[]},{"type":"bullet","main_point":"two","sub_points":[]}])"},
    {"indented_line_before_any_bullet", "\tnote\n• point",
     R"([{"type":"text","content":"note"},{"type":"bullet","main_point":"point","sub_points":[]}])"},
    {"markup_is_escaped", "- <img src=x> & more", R"([{"type":"bullet","main_point":"&lt;img src=x&gt; &amp; more","sub_points":[]}])"},
};

class RecapAnswerParts : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(RecapAnswerParts, SplitBlocksAndBullets) {
    const AnswerCase &c = GetParam();
    // sub_points has to be present even when it is empty, since the comparison covers every key of
    // a part.
    EXPECT_EQ(MailerSendService::processAnswerBullets(QString::fromUtf8(c.answer)).dump(), Json::parse(c.want).dump());
}

INSTANTIATE_TEST_SUITE_P(App, RecapAnswerParts, ::testing::ValuesIn(kAnswerCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Covers the three ways an entry can be incomplete or special: a suggestion that carries a
// question, an entry without a type, and a question without an answer.
TEST(RecapConversations, ASuggestionHasNoQuestionAndAMissingTypeIsAQuestion) {
    const Json chat = Json::parse(R"([
        {"type":"suggestion","question":"ignored","answer":"Ask about the budget.","timestamp":"t"},
        {"question":"Who owns <it>?","answer":"Ana."},
        {"type":"qa","question":"Next?"}
    ])");
    // The suggestion's own question is dropped for null, and its timestamp is not carried over.
    // The entry without a type is treated like qa, with its question escaped. The missing answer
    // turns into one empty text part, so each entry has at least one part to show.
    const Json want = Json::parse(R"([
        {"question":null,"suggestion":true,"answer_parts":[{"type":"text","content":"Ask about the budget."}]},
        {"question":"Who owns &lt;it&gt;?","suggestion":false,"answer_parts":[{"type":"text","content":"Ana."}]},
        {"question":"Next?","suggestion":false,"answer_parts":[{"type":"text","content":""}]}
    ])");
    EXPECT_EQ(MailerSendService::formatStructuredConversations(chat).dump(), want.dump());
}

}  // namespace

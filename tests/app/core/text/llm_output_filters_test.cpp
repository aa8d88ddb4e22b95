// Reasoning blocks out of whole and streamed answers, echoed prompt tags, LaTeX symbols, user
// text made safe for prompts, and the streamed decoding of one JSON string field.
#include <gtest/gtest.h>

#include <vector>

#include "core/text/incremental_json_string_field_decoder.h"
#include "core/text/model_output_sanitizer.h"

namespace {

struct StreamCase {
    const char *name;
    std::vector<QString> chunks;
    std::vector<QString> expected;  // one per chunk, then close()
};

const StreamCase kStreamCases[] = {
    {"markers_split_over_three_chunks", {"<thi", "nk>x</th", "ink>Hello"}, {"", "", "Hello", ""}},
    {"words_around_a_block", {"One <think>hidden</think> two"}, {"One  two", ""}},
    {"block_then_blank_lines", {"<think>r</think>\n\nAnswer"}, {"Answer", ""}},
    {"stray_end_marker", {"left</think>right"}, {"leftright", ""}},
    {"unclosed_block_dropped_at_close", {"shown <think>never closed"}, {"shown ", ""}},
    {"trailing_angle_held_until_close", {"a <"}, {"a ", "<"}},
    {"channel_block", {"<|channel>thought plan<channel|>Visible"}, {"Visible", ""}},
    // Chunks without '<': the leading blanks still go, the inside of a block and a held '<' still count.
    {"plain_chunks_lose_leading_blanks_only", {"  ", " Hi", " there"}, {"", "Hi", " there", ""}},
    {"plain_chunk_inside_a_block", {"<think>", "plan", "</think>ok"}, {"", "", "ok", ""}},
    {"plain_chunk_after_a_held_angle", {"a <", "b"}, {"a ", "<b", ""}},
};

class ReasoningStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ReasoningStream, NeverShowsAMarkerOrTheInsideOfABlock) {
    ReasoningStreamSanitizer sanitizer;
    const StreamCase &c = GetParam();
    std::vector<QString> got;
    for (const QString &chunk : c.chunks) got.push_back(sanitizer.addChunk(chunk));
    got.push_back(sanitizer.close());
    EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Llm, ReasoningStream, ::testing::ValuesIn(kStreamCases), [](const auto &i) { return std::string(i.param.name); });

TEST(ModelOutputFilters, WholeAnswersAndTags) {
    EXPECT_EQ(stripReasoningBlocks("<think>plan</think>\n\n  The answer"), QStringLiteral("The answer"));
    EXPECT_EQ(stripPromptTags("<task>a</task ><task id=\"1\">"), QStringLiteral("a<task id=\"1\">"));
    EXPECT_EQ(stripPromptTags("<|im_start|>assistant"), QStringLiteral("assistant"));
    EXPECT_EQ(stripPromptTags("<sample_response_format_a>x<sample_response_format_ab>"), QStringLiteral("x<sample_response_format_ab>"));
}

struct LatexCase {
    const char *name;
    const char *in;
    QString out;
};

const LatexCase kLatexCases[] = {
    {"delimited_dollars", "a $\\rightarrow$ b", QStringLiteral("a \u2192 b")},
    {"delimited_parens", "a \\(\\to\\) b", QStringLiteral("a \u2192 b")},
    {"bare_between_words", "x \\le y", QStringLiteral("x \u2264 y")},
    {"longest_name_wins", "\\infty", QStringLiteral("\u221E")},
    {"after_a_letter_stays", "a\\le", QStringLiteral("a\\le")},
    {"after_a_colon_stays", "x:\\to", QStringLiteral("x:\\to")},
    {"followed_by_letter_stays", "\\tox", QStringLiteral("\\tox")},
};

TEST(ModelOutputFilters, LatexSymbols) {
    for (const LatexCase &c : kLatexCases) EXPECT_EQ(normalizeLatexSymbols(QString::fromUtf8(c.in)), c.out) << c.name;
}

TEST(ModelOutputFilters, PromptSanitizerCutsNeverInsideASurrogatePair) {
    EXPECT_EQ(PromptSanitizer::sanitize("  <b>word</b>  ", 100), QStringLiteral("\uFE64b\uFE65word\uFE64/b\uFE65"));
    EXPECT_EQ(PromptSanitizer::sanitize(QString(QChar(0xFEFF)) + "  \t", 100), QString());
    const QString text = QString(49, 'a') + QString::fromUcs4(U"\U0001F600") + "tail";
    EXPECT_EQ(PromptSanitizer::sanitize(text, 50), QString(49, 'a'));
    EXPECT_EQ(PromptSanitizer::sanitize("```x", 10), QString(3, QChar(0x02CB)) + "x");
}

struct FieldCase {
    const char *name;
    std::vector<QString> chunks;
    QString value;
    bool started;
};

const FieldCase kFieldCases[] = {
    {"split_inside_value", {"{\"answer\": \"Hel", "lo\"}"}, "Hello", true},
    {"nested_key_never_matches", {R"({"meta":{"answer":"no"},"answer":"yes","answer":"later"})"}, "yes", true},
    {"number_value_never_starts", {R"({"answer": 12})"}, "", false},
    {"empty_string_starts", {R"({"answer": ""})"}, "", true},
    {"escaped_key_matches", {R"({"\u0061nswer":"ok"})"}, "ok", true},
    {"escaped_surrogates_split", {R"({"answer":"\ud83d\ude)", R"(00!"})"}, QString::fromUcs4(U"\U0001F600!"), true},
    {"lone_low_surrogate_keeps_prefix", {R"({"answer":"ab\udc00cd"})"}, "ab", true},
    {"raw_surrogate_split", {QStringLiteral("{\"answer\":\"") + QChar(0xD83D), QString(QChar(0xDE00)) + "\"}"},
     QString::fromUcs4(U"\U0001F600"), true},
    {"prose_before_object", {"Sure! {\"answer\":\"x\"}"}, "x", true},
    {"unquoted_key", {"{answer: \"x\"}"}, "", false},
    {"mismatched_closer_ignored", {R"({"a":1]"answer":"z"})"}, "", false},
};

TEST(IncrementalJsonStringField, DecodesTheTopLevelFieldAsItArrives) {
    for (const FieldCase &c : kFieldCases) {
        IncrementalJsonStringFieldDecoder decoder(QStringLiteral("answer"));
        for (const QString &chunk : c.chunks) decoder.addChunk(chunk);
        EXPECT_EQ(decoder.value(), c.value) << c.name;
        EXPECT_EQ(decoder.hasStarted(), c.started) << c.name;
    }
    IncrementalJsonStringFieldDecoder growing(QStringLiteral("answer"));
    EXPECT_EQ(growing.addChunk("{\"answer\":\"abc"), QStringLiteral("abc"));
    EXPECT_EQ(growing.addChunk("def\"}"), QStringLiteral("abcdef"));
    growing.reset();
    EXPECT_FALSE(growing.hasStarted());
    EXPECT_THROW(IncrementalJsonStringFieldDecoder{QString()}, std::invalid_argument);
}

}  // namespace

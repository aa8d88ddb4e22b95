// Coalescing, labelled text, sentence breaks, joining live parts, renumbering, normalising and
// formatting of transcripts.
#include "core/transcript/transcript_normalizer.h"
#include "core/transcript/transcript_turn_coalescer.h"

#include "transcript_test_support.h"

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;
using C = TranscriptTurnCoalescer;

namespace {

struct CoalesceCase {
    const char *name;
    TranscriptTurnList input;
    TranscriptTurnList want;
};

const CoalesceCase kCoalesceCases[] = {
    {"same_speaker_merges_and_spans_times",
     {turn(0, "Hello", 1, 2), turn(0, "world", 2, 3), turn(1, "Hi", 3, 4)},
     {turn(0, "Hello world", 1, 3), turn(1, "Hi", 3, 4)}},
    {"unlabelled_joins_previous_timed", {turn(0, "Hello", 1, 2), turn(-1, "there", 2, 3)}, {turn(0, "Hello there", 1, 3)}},
    {"unlabelled_joins_previous_untimed", {turn(0, "Hello"), turn(-1, "there")}, {turn(0, "Hello there")}},
    {"no_space_before_leading_punctuation", {turn(0, "Hello"), turn(0, ", you")}, {turn(0, "Hello, you")}},
    {"cjk_joined_without_space", {turn(0, "你好"), turn(0, "世界")}, {turn(0, "你好世界")}},
    {"latin_then_cjk_gets_space", {turn(0, "Hello"), turn(0, "世界")}, {turn(0, "Hello 世界")}},
    {"hangul_gets_space", {turn(0, "안녕"), turn(0, "하세요")}, {turn(0, "안녕 하세요")}},
    {"cjk_extension_b_surrogates", {turn(0, "\U00020000"), turn(0, "\U00020001")}, {turn(0, "\U00020000\U00020001")}},
    {"kana_then_fullwidth", {turn(0, "です"), turn(0, "！")}, {turn(0, "です！")}},
    {"leading_noise_dropped", {turn(0, "…"), turn(0, "Hi", 1, 2)}, {turn(0, "Hi", 1, 2)}},
    {"leading_cyrillic_is_speech", {turn(0, "Привет", 1, 2)}, {turn(0, "Привет", 1, 2)}},
    {"leading_kanji_is_speech", {turn(0, "東京", 1, 2)}, {turn(0, "東京", 1, 2)}},
    {"leading_gap_noise_kept", {gapTurn("…"), turn(0, "Hi", 1, 2)}, {gapTurn("…"), turn(0, "Hi", 1, 2)}},
    {"blank_turns_dropped", {turn(0, "  "), turn(1, "\t\n"), turn(1, " A ")}, {turn(1, "A")}},
    {"timed_and_untimed_stay_apart", {turn(0, "a", 1, 2), turn(0, "b")}, {turn(0, "a", 1, 2), turn(0, "b")}},
    {"gap_between_speakers_stays_apart",
     {turn(0, "a", 1, 2), gapTurn("b"), turn(0, "c", 3, 4)},
     {turn(0, "a", 1, 2), gapTurn("b"), turn(0, "c", 3, 4)}},
    {"gaps_merge_and_keep_zero_times", {gapTurn("a"), gapTurn("b")}, {gapTurn("a b")}},
    {"text_trimmed_and_broken_into_sentences", {turn(0, " Hello. ", 1, 2), turn(0, "World", 2, 3)},
     {turn(0, "Hello.\n\nWorld", 1, 3)}},
};

class AppUtilsTranscriptCoalesce : public ::testing::TestWithParam<CoalesceCase> {};

TEST_P(AppUtilsTranscriptCoalesce, MergesRunsOfOneSpeaker) {
    EXPECT_EQ(C::coalesce(GetParam().input), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Cases, AppUtilsTranscriptCoalesce, ::testing::ValuesIn(kCoalesceCases),
                         [](const auto &info) { return caseName(info.param.name); });

TEST(AppUtilsTranscriptCoalesceGap, TimingGapWithStrayTimesIsZeroed) {
    TranscriptTurn g = gapTurn("late");
    g.startTime = 5;
    g.endTime = 6;
    const auto out = C::coalesce({turn(0, "a", 1, 2), g});
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(out[1].startTime, 0.0);
    EXPECT_EQ(out[1].endTime, 0.0);
}

TEST(AppUtilsTranscriptLabeledText, RendersNamesAndBareUnlabelledText) {
    EXPECT_EQ(C::toLabeledText({turn(0, "Hi", 0, 0, "Speaker 1"), gapTurn("note")}), "Speaker 1:\nHi\n\nnote");
    EXPECT_EQ(C::toLabeledText({turn(-1, "intro"), turn(0, "Hi", 1, 2, "Ana")}), "intro\n\nAna:\nHi");
    EXPECT_EQ(C::toLabeledText({}), "");
    EXPECT_EQ(C::toLabeledTextOr({}, "Hello. World"), "Hello.\n\nWorld");
    EXPECT_EQ(C::toLabeledTextOr({turn(0, " ")}, "fallback"), "fallback");
    EXPECT_EQ(C::toLabeledTextOr({turn(0, "x", 0, 0, "A")}, "fallback"), "A:\nx");
}

struct BreakCase {
    const char *name;
    const char *input;
    const char *want;
};

const BreakCase kSentenceBreakCases[] = {
    {"plain_sentence", "Hello. World", "Hello.\n\nWorld"},
    {"whitespace_between_dropped", "Hello.   \n World", "Hello.\n\nWorld"},
    {"title_abbreviation", "Dr. Smith", "Dr. Smith"},
    {"abbreviation_any_case", "MRS. Brown", "MRS. Brown"},
    {"lowercase_next", "e.g. this", "e.g. this"},
    {"lowercase_umlaut_next", "Er kam. über alles", "Er kam. über alles"},
    {"lowercase_cyrillic_next", "Он ушёл. потом", "Он ушёл. потом"},
    {"capital_cyrillic_next", "Он ушёл. Потом", "Он ушёл.\n\nПотом"},
    {"accented_initial", "É. Dupont", "É. Dupont"},
    {"accented_capitals_before_a_capital", "L'ÉCOLE. Demain", "L'ÉCOLE.\n\nDemain"},
    {"initial", "J. Smith", "J. Smith"},
    {"numbered_abbreviation_before_digit", "No. 5", "No. 5"},
    {"numbered_abbreviation_before_letter", "Fig. A", "Fig.\n\nA"},
    {"decimal_number", "3.5 apples", "3.5 apples"},
    {"number_before_period", "Room 5. Next", "Room 5.\n\nNext"},
    {"marks_break_before_lowercase", "Really?! yes", "Really?!\n\nyes"},
    {"ellipsis_character", "Wait… Then", "Wait…\n\nThen"},
    {"cjk_full_stop", "你好。我们", "你好。\n\n我们"},
    {"cjk_stop_before_closing_quote", "他说：“好。”然后", "他说：“好。”然后"},
    {"space_before_period_removed", "Done .", "Done."},
    {"tab_before_comma_removed", "a\t, b ) c", "a, b) c"},
    {"last_sentence_has_no_break", "End.", "End."},
    {"trailing_space_only", "End.  ", "End.  "},
    {"period_inside_word", "example.com is up", "example.com is up"},
    {"no_break_space_is_whitespace", "He left.\u00a0Then", "He left.\n\nThen"},
    {"next_line_char_is_not_pattern_space", "He left.\u0085Then", "He left.\u0085Then"},
    {"empty", "", ""},
};

class AppUtilsTranscriptSentenceBreaks : public ::testing::TestWithParam<BreakCase> {};

TEST_P(AppUtilsTranscriptSentenceBreaks, BreakAfterSentenceEnds) {
    EXPECT_EQ(C::formatSentenceBreaks(QString::fromUtf8(GetParam().input)), QString::fromUtf8(GetParam().want));
}

INSTANTIATE_TEST_SUITE_P(Cases, AppUtilsTranscriptSentenceBreaks, ::testing::ValuesIn(kSentenceBreakCases),
                         [](const auto &info) { return caseName(info.param.name); });

struct JoinCase {
    const char *name;
    const char *a;
    const char *b;
    const char *want;
};

const JoinCase kJoinCases[] = {
    {"sentence_end_breaks", "Hello.", "World", "Hello.\n\nWorld"},
    {"running_speech_gets_space", "Hello", "world", "Hello world"},
    {"comma_attaches", "Hello", ", world", "Hello, world"},
    {"closing_quote_alone_attaches", "He said \"hi", "\" and left", "He said \"hi\" and left"},
    {"quote_then_punctuation_attaches", "He said \"hi", "\".", "He said \"hi\"."},
    {"opening_quote_word_gets_space", "She said", "\"Yes\"", "She said \"Yes\""},
    {"wide_closer_attaches", "他说", "」", "他说」"},
    {"abbreviation_keeps_line", "Dr.", "Smith", "Dr. Smith"},
    {"lowercase_after_period_keeps_line", "etc.", "and more", "etc. and more"},
    {"lowercase_umlaut_keeps_line", "usw.", "über alles", "usw. über alles"},
    {"lowercase_cyrillic_keeps_line", "и т.д.", "потом", "и т.д. потом"},
    {"closer_after_period_skipped", "Done.”", "Next", "Done.”\n\nNext"},
    {"cjk_stop_breaks", "好。", "我们", "好。\n\n我们"},
    {"question_breaks", "Why?", "because", "Why?\n\nbecause"},
    {"empty_left", "", "x", "x"},
    {"empty_right", "x", "", "x"},
    {"whitespace_only_right_adds_nothing", "x", "  ", "x  "},
};

class AppUtilsTranscriptJoinParts : public ::testing::TestWithParam<JoinCase> {};

TEST_P(AppUtilsTranscriptJoinParts, ChoosesTheSeparator) {
    const auto &c = GetParam();
    EXPECT_EQ(C::joinPreformattedTranscriptParts(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), QString::fromUtf8(c.want));
}

INSTANTIATE_TEST_SUITE_P(Cases, AppUtilsTranscriptJoinParts, ::testing::ValuesIn(kJoinCases),
                         [](const auto &info) { return caseName(info.param.name); });

TEST(AppUtilsTranscriptFlatParts, FormatsBothPartsAndJoinsThem) {
    const auto parts = C::formatFlatTranscriptParts("  Hello. World  ", " next one. ");
    EXPECT_EQ(parts.permanent, "Hello.\n\nWorld");
    EXPECT_EQ(parts.temporary, "next one.");
    EXPECT_EQ(parts.joined, "Hello.\n\nWorld next one.");
    const auto onlyTemp = C::formatFlatTranscriptParts("", "Hi. There");
    EXPECT_EQ(onlyTemp.joined, "Hi.\n\nThere");
}

TEST(AppUtilsTranscriptRenumber, NumbersSpeakersByFirstAppearance) {
    const TranscriptTurnList turns{turn(5, "a", 1, 2, "X"), turn(2, "b", 2, 3, "Y"), turn(5, "c", 3, 4, "X"),
                                   turn(-1, "d", 4, 5, "")};
    const auto out = C::renumberByAppearance(turns);
    ASSERT_EQ(out.size(), 4);
    EXPECT_EQ(out[0], turn(0, "a", 1, 2, "Speaker 1"));
    EXPECT_EQ(out[1], turn(1, "b", 2, 3, "Speaker 2"));
    EXPECT_EQ(out[2], turn(0, "c", 3, 4, "Speaker 1"));
    EXPECT_EQ(out[3], turns[3]);

    QList<SpeakerSegment> segments{{2, "Y", 2, 3, 0.8, true}, {7, "Z", 5, 6, 0.5, false}, {-1, "", 0, 1, 0, false}};
    const auto live = C::renumberLiveByAppearance(turns, segments);
    EXPECT_EQ(live.turns, out);
    ASSERT_EQ(live.segments.size(), 3);
    EXPECT_EQ(live.segments[0], (SpeakerSegment{1, "Speaker 2", 2, 3, 0.8, true}));
    EXPECT_EQ(live.segments[1], (SpeakerSegment{-1, "", 5, 6, 0.5, false}));
    EXPECT_EQ(live.segments[2], (SpeakerSegment{-1, "", 0, 1, 0, false}));
}

// ---- normalising ----

struct NormalizeCase {
    const char *name;
    Json value;
    const char *want;
};

const QString kSnap1 = QStringLiteral("The quarterly review started with a look");
const QString kSnap2 = kSnap1 + QStringLiteral(" at the sales numbers");
const QString kSnap3 = kSnap2 + QStringLiteral(" for the northern region.");

const NormalizeCase kNormalizeCases[] = {
    {"null", Json(), ""},
    {"number", Json(5), ""},
    {"map", Json::object({{"transcript", "x"}}), ""},
    {"text_trimmed", Json("  hello \n"), "hello"},
    {"short_text_not_collapsed", Json("aaa aaa aaa"), "aaa aaa aaa"},
    {"chunk_staircase", Json::array({"A", "A B", "A B C"}), "A B C"},
    {"two_chunks_are_no_staircase", Json::array({"A", "A B"}), "A A B"},
    {"staircase_needs_whitespace_after_prefix", Json::array({"A", "AB", "ABC"}), "A AB ABC"},
    {"staircase_with_trimmed_chunks", Json::array({" A", "A B ", "A B C"}), "A B C"},
    {"unrelated_chunks_joined", Json::array({"one", "two", "three"}), "one two three"},
    {"null_and_blank_chunks_skipped", Json::array({nullptr, "  ", "a", "", "b"}), "a b"},
    {"number_chunks_as_text", Json::array({1, 2.5, 3.0, true}), "1 2.5 3.0 true"},
    {"empty_list", Json::array(), ""},
};

class AppUtilsTranscriptNormalize : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(AppUtilsTranscriptNormalize, GivesOneFlatText) {
    EXPECT_EQ(normalizeTranscript(GetParam().value), QString::fromUtf8(GetParam().want));
}

INSTANTIATE_TEST_SUITE_P(Cases, AppUtilsTranscriptNormalize, ::testing::ValuesIn(kNormalizeCases),
                         [](const auto &info) { return caseName(info.param.name); });

TEST(AppUtilsTranscriptNormalizeStaircase, CollapsesSnapshotsRunTogether) {
    const QString flattened = kSnap1 + " " + kSnap2 + " " + kSnap3;
    ASSERT_GE(flattened.size(), 96);
    EXPECT_EQ(normalizeTranscript(Json(flattened.toStdString())), kSnap3);
    EXPECT_EQ(normalizeTranscript(Json(("  " + flattened + "\n").toStdString())), kSnap3);
    // Repeated probe but not cumulative: kept whole.
    const QString notCumulative = kSnap2 + " " + kSnap1 + " " + kSnap3;
    EXPECT_EQ(normalizeTranscript(Json(notCumulative.toStdString())), notCumulative);
    // A text under 96 characters is only trimmed.
    const QString shortText = "abcdefghijklmnopqrstuvwxyz012345 abcdefghijklmnopqrstuvwxyz012345 x";
    ASSERT_LT(shortText.size(), 96);
    EXPECT_EQ(normalizeTranscript(Json(shortText.toStdString())), shortText);
}

TEST(AppUtilsTranscriptNormalizeWithTemp, JoinsNonEmptyParts) {
    EXPECT_EQ(normalizeTranscriptWithTemp(Json(), "  hi "), "hi");
    EXPECT_EQ(normalizeTranscriptWithTemp(Json(" done "), ""), "done");
    EXPECT_EQ(normalizeTranscriptWithTemp(Json(" done "), " \n"), "done");
    EXPECT_EQ(normalizeTranscriptWithTemp(Json::array({"a", "b"}), "c"), "a b c");
    EXPECT_EQ(normalizeTranscriptWithTemp(Json(), ""), "");
}

const BreakCase kFormatCases[] = {
    {"sentence_then_rest", "Hello. World", "Hello.\n\nWorld "},
    {"ends_on_sentence_end", "Hello. ", "Hello.\n\n"},
    {"several_marks", "Hi! How are you? Fine.", "Hi!\n\nHow are you?\n\nFine.\n\n"},
    {"decimal_is_no_end", "3.5 is fine", "3.5 is fine "},
    {"three_dots", "Wait... what", "Wait...\n\nwhat "},
    {"four_dots_split_after_last_three", "Hmm.... ok", "Hmm....\n\nok "},
    {"mark_after_cjk_is_no_end", "你好!再见", "你好!再见 "},
    {"cjk_stop_with_closer", "你好。」再见", "你好。」\n\n再见 "},
    {"cjk_stop_at_end", "好。", "好。\n\n"},
    {"whitespace_only_unchanged", "   ", "   "},
    {"empty_unchanged", "", ""},
    {"mark_before_next_line_char_is_no_end", "Go.\u0085Now", "Go.\u0085Now "},
};

class AppUtilsTranscriptFormatter : public ::testing::TestWithParam<BreakCase> {};

TEST_P(AppUtilsTranscriptFormatter, OneSentencePerParagraph) {
    EXPECT_EQ(TranscriptFormatter::format(QString::fromUtf8(GetParam().input)), QString::fromUtf8(GetParam().want));
}

INSTANTIATE_TEST_SUITE_P(Cases, AppUtilsTranscriptFormatter, ::testing::ValuesIn(kFormatCases),
                         [](const auto &info) { return caseName(info.param.name); });

}  // namespace

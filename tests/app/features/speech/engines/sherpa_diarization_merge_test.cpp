#include "features/speech/engines/sherpa_diarization_merge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

CommittedToken tok(const char *text, double start, double end) { return {QString::fromUtf8(text), start, end}; }
CommittedSegment seg(const char *text, double start, double end, QList<CommittedToken> tokens = {}) {
    return {QString::fromUtf8(text), start, end, std::move(tokens)};
}

struct WantTurn {
    qint64 speaker;
    const char *text;
    double start;
    double end;
};

struct MergeCase {
    const char *name;
    QList<CommittedSegment> segments;
    DiarSegmentList diarization;
    bool bracketed;
    bool snap;
    std::vector<WantTurn> want;
};

class DiarizationMerge : public ::testing::TestWithParam<MergeCase> {};

TEST_P(DiarizationMerge, GivesEachTokenOrSegmentItsSpeaker) {
    const MergeCase &c = GetParam();
    const std::optional<DiarizationGapPolicy> policy =
        c.bracketed ? std::optional(DiarizationGapPolicy::bracketed()) : std::nullopt;
    const TranscriptTurnList turns = mergeCommittedSegmentsWithDiarization(c.segments, c.diarization, policy, c.snap);
    ASSERT_EQ(size_t(turns.size()), c.want.size());
    for (size_t i = 0; i < c.want.size(); ++i) {
        const TranscriptTurn &t = turns[qsizetype(i)];
        const WantTurn &w = c.want[i];
        EXPECT_EQ(t.speakerId, w.speaker) << i;
        EXPECT_EQ(t.speakerName, w.speaker >= 0 ? QStringLiteral("Speaker %1").arg(w.speaker + 1) : QString()) << i;
        EXPECT_EQ(t.text, QString::fromUtf8(w.text)) << i;
        EXPECT_DOUBLE_EQ(t.startTime, w.start) << i;
        EXPECT_DOUBLE_EQ(t.endTime, w.end) << i;
        EXPECT_FALSE(t.isTimingGap) << i;
    }
}

const QList<CommittedToken> kHelloWorld{tok(" Hello", 0, 1), tok(" world.", 1, 2)};
const DiarSegmentList kSplitAtOne{{0, 1, 0}, {1, 2, 1}};

const MergeCase kMergeCases[] = {
    // Timed: the tokens rebuild the text; each token gets its own speaker.
    {"tokens_rebuilding_the_text_are_merged_one_by_one", {seg("Hello world.", 0, 2, kHelloWorld)}, kSplitAtOne, false, false,
     {{0, "Hello", 0, 1}, {1, "world.", 1, 2}}},
    // The segment's text is not trimmed: a trailing space makes it whole; equal overlaps keep the first.
    {"a_text_the_tokens_do_not_rebuild_is_one_whole_turn", {seg("Hello world. ", 0, 2, kHelloWorld)}, kSplitAtOne, false, false,
     {{0, "Hello world.", 0, 2}}},
    {"no_tokens_and_no_overlap_give_no_speaker", {seg("Hi", 0, 1)}, {{5, 6, 0}}, false, false, {{-1, "Hi", 0, 1}}},
    {"only_empty_tokens_make_the_segment_whole", {seg("Hi", 0, 2, {tok("", 0, 1), tok("", 1, 2)})}, {{0, 0.5, 0}, {0.5, 2, 1}}, false,
     false, {{1, "Hi", 0, 2}}},
    // Empty tokens are dropped before the text check.
    {"empty_tokens_are_ignored_when_rebuilding", {seg("Hi", 0, 2, {tok("", 0, 1), tok(" Hi", 1, 2)})}, {{0, 2, 1}}, false, false,
     {{1, "Hi", 1, 2}}},
    // A token of no length belongs to the segment that starts at its instant.
    {"a_zero_length_token_takes_the_segment_holding_its_point", {seg("x", 4, 6, {tok(" x", 5, 5)})}, {{0, 5, 0}, {5, 9, 1}}, false,
     false, {{1, "x", 5, 5}}},
    // Equal overlaps: a token goes to the segment holding its start, a whole segment to the first.
    {"equal_overlap_goes_to_the_segment_holding_the_token_start", {seg("x", 1, 3, {tok(" x", 1, 3)})}, {{2, 4, 0}, {0.5, 2, 1}}, false,
     false, {{1, "x", 1, 3}}},
    {"equal_overlap_of_a_whole_segment_keeps_the_first", {seg("x", 1, 3)}, {{2, 4, 0}, {0.5, 2, 1}}, false, false, {{0, "x", 1, 3}}},
    // The comparison is per diarization segment, not summed per speaker.
    {"overlap_is_compared_per_segment", {seg("x", 0, 4, {tok(" x", 0, 4)})}, {{0, 1, 0}, {1.5, 2.5, 0}, {2.5, 4, 1}}, false, false,
     {{1, "x", 0, 4}}},
    {"one_speaker_in_two_segments_gives_two_turns", {seg("a", 0, 1, {tok(" a", 0, 1)}), seg("b", 1, 2, {tok(" b", 1, 2)})},
     {{0, 2, 0}}, false, false, {{0, "a", 0, 1}, {0, "b", 1, 2}}},
    {"a_token_outside_every_segment_has_no_speaker", {seg("a b", 0, 4, {tok(" a", 0, 1), tok(" b", 3, 4)})}, {{0, 1, 0}}, false, false,
     {{0, "a", 0, 1}, {-1, "b", 3, 4}}},
    // Token times are held inside their segment; a missing end runs to the segment's end.
    {"token_times_are_clamped_to_the_segment", {seg("a", 0, 1, {tok(" a", -1, 0.5)})}, {{-2, 0, 0}, {0, 1, 1}}, false, false,
     {{1, "a", 0, 0.5}}},
    {"a_token_without_an_end_runs_to_the_segment_end", {seg("a b", 0, 3, {tok(" a", 0, 1), tok(" b", 1, kNaN)})}, {{0, 1, 0}, {1, 3, 1}},
     false, false, {{0, "a", 0, 1}, {1, "b", 1, 3}}},
    {"whitespace_only_turns_are_dropped", {seg(" ", 0, 1), seg("a", 1, 2, {tok(" a", 1, 2)})}, {{0, 2, 0}}, false, false,
     {{0, "a", 1, 2}}},
    // A segment without a speaker still wins its overlap in the current mode, but is no candidate
    // for the bracketed one.
    {"current_mode_keeps_an_unlabelled_segment_best", {seg("a", 0, 2, {tok(" a", 0, 2)})}, {{0, 2, -1}, {0, 1, 1}}, false, false,
     {{-1, "a", 0, 2}}},
    {"bracketed_mode_looks_only_at_labelled_segments", {seg("a", 0, 2, {tok(" a", 0, 2)})}, {{0, 2, -1}, {0, 1, 1}}, true, false,
     {{1, "a", 0, 2}}},

    // Bracketed gaps. Speaker 0 ends 0.2 s before the run, speaker 1 starts 0.1 s after it: the
    // split costs 1.6, 0.3 and 1.8, so the first gap token goes to 0 and the second to 1.
    {"bracketed_run_is_split_at_the_least_distance",
     {seg("one two three", 9, 12, {tok(" one", 9, 9.5), tok(" two", 10.2, 10.5), tok(" three", 11.6, 11.9)})},
     {{8, 10, 0}, {12, 14, 1}}, true, false, {{0, "one two", 9, 10.5}, {1, "three", 11.6, 11.9}}},
    // Both splits of a zero-length token between touching speakers cost 0: the larger one wins.
    {"bracketed_zero_length_token_ties_to_the_preceding_speaker", {seg("a x", 0, 9, {tok(" a", 1, 2), tok(" x", 5, 5)})},
     {{0, 5, 0}, {5, 9, 1}}, true, false, {{0, "a x", 1, 5}}},
    {"bracketed_run_beyond_the_window_stays_unlabelled", {seg("a b", 0, 13, {tok(" a", 0.2, 0.8), tok(" b", 11.5, 12)})}, {{0, 1, 0}},
     true, false, {{0, "a", 0.2, 0.8}, {-1, "b", 11.5, 12}}},
    {"bracketed_gap_fills_across_a_segment_border", {seg("a", 0, 1, {tok(" a", 0, 1)}), seg("b", 3, 4, {tok(" b", 3, 4)})},
     {{0, 1, 0}, {20, 21, 1}}, true, false, {{0, "a", 0, 1}, {0, "b", 3, 4}}},
    {"bracketed_same_speaker_on_both_sides_labels_the_run", {seg("a b c", 0, 9, {tok(" a", 0, 1), tok(" b", 7, 7.5), tok(" c", 7.5, 8)})},
     {{0, 1, 0}, {8.5, 9, 0}}, true, false, {{0, "a b c", 0, 8}}},
    // With no token labelled by overlap, nothing is filled.
    {"bracketed_with_no_labelled_token_fills_nothing", {seg("a", 6, 7, {tok(" a", 6.5, 7)})}, {{5, 6, 0}}, true, false,
     {{-1, "a", 6.5, 7}}},
    // A whole segment ends the pending run: the timed segments before it are resolved on their own.
    {"bracketed_whole_segment_uses_the_full_list", {seg("a", 0, 1, {tok(" a", 0, 1)}), seg("w", 1, 3), seg("b", 3, 4, {tok(" b", 3, 4)})},
     {{0, 1, 0}, {1, 3, -1}, {4.5, 5, 1}}, true, false, {{0, "a", 0, 1}, {-1, "w", 1, 3}, {-1, "b", 3, 4}}},

    // Snapping moves the change to the sentence end before "How"; without it "How" stays with 0.
    {"without_snapping_the_change_stays_inside_the_sentence",
     {seg("Hello there. How are you", 0, 2,
          {tok(" Hello", 0, 0.5), tok(" there.", 0.5, 1.0), tok(" How", 1.0, 1.3), tok(" are", 1.3, 1.6), tok(" you", 1.6, 2.0)})},
     {{0, 1.3, 0}, {1.3, 3, 1}}, false, false, {{0, "Hello there. How", 0, 1.3}, {1, "are you", 1.3, 2.0}}},
    {"snapping_moves_the_change_to_the_sentence_end",
     {seg("Hello there. How are you", 0, 2,
          {tok(" Hello", 0, 0.5), tok(" there.", 0.5, 1.0), tok(" How", 1.0, 1.3), tok(" are", 1.3, 1.6), tok(" you", 1.6, 2.0)})},
     {{0, 1.3, 0}, {1.3, 3, 1}}, true, true, {{0, "Hello there.", 0, 1.0}, {1, "How are you", 1.0, 2.0}}},
};
INSTANTIATE_TEST_SUITE_P(App, DiarizationMerge, ::testing::ValuesIn(kMergeCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(DiarizationGapPolicyValues, AreFiniteAndBracketedReachesTenSeconds) {
    EXPECT_EQ(DiarizationGapPolicy::bracketed().mode(), DiarizationGapMode::bracketed);
    EXPECT_DOUBLE_EQ(DiarizationGapPolicy::bracketed().bracketWindowSeconds(), 10.0);
    EXPECT_EQ(DiarizationGapPolicy().mode(), DiarizationGapMode::current);
    EXPECT_DOUBLE_EQ(DiarizationGapPolicy().bracketWindowSeconds(), 0.0);
    for (double bad : {kNaN, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        try {
            DiarizationGapPolicy(DiarizationGapMode::bracketed, bad);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const std::invalid_argument &e) {
            EXPECT_STREQ(e.what(), "policy value: must be finite");
        }
    }
}

TEST(DiarizationBestSpeaker, StrictlyLargerOverlapWinsAndNothingBelowZero) {
    const DiarSegmentList list{{0, 2, 3}, {1, 3, 4}, {2, 5, 5}};
    EXPECT_EQ(bestSpeakerForInterval(list, 1.5, 2.0), 3);  // 0.5 each: the first stays
    EXPECT_EQ(bestSpeakerForInterval(list, 2.0, 5.0), 5);
    EXPECT_EQ(bestSpeakerForInterval(list, 5.0, 6.0), std::nullopt);  // touching is no overlap
    EXPECT_EQ(bestSpeakerForInterval({}, 0, 1), std::nullopt);
}

}  // namespace

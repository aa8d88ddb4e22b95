// Sentence-end snapping of speaker changes: the change moves to the nearest sentence end within five
// word-bearing turns and two seconds, texts and times never change.
#include "core/whisper_timing/sentence_end_snapping.h"

#include <gtest/gtest.h>

namespace {

TranscriptTurn t(qint64 speaker, const char *text, double start, double end) {
    return {speaker, speaker < 0 ? QString() : QStringLiteral("Speaker %1").arg(speaker + 1), QString::fromUtf8(text), start, end, false};
}

QList<qint64> speakersOf(const TranscriptTurnList &turns) {
    QList<qint64> out;
    for (const auto &turn : turns) out << turn.speakerId;
    return out;
}

struct SnapCase {
    const char *name;
    TranscriptTurnList turns;
    QList<qint64> want;
};

class AppSentenceEndSnapping : public ::testing::TestWithParam<SnapCase> {};

TEST_P(AppSentenceEndSnapping, MovesOnlySpeakers) {
    const auto out = snapWhisperSentenceEnds(GetParam().turns);
    EXPECT_EQ(speakersOf(out), GetParam().want);
    ASSERT_EQ(out.size(), GetParam().turns.size());
    for (qsizetype i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].text, GetParam().turns[i].text);
        EXPECT_EQ(out[i].startTime, GetParam().turns[i].startTime);
        EXPECT_FALSE(out[i].isTimingGap);
    }
}

const SnapCase kSnaps[] = {
    {"forward_behind_first_sentence", {t(0, "so I was", 0, 1), t(1, "saying.", 1, 1.5), t(1, "Next", 1.6, 2)}, {0, 0, 1}},
    {"back_before_one_word", {t(0, "Done.", 0, 1), t(0, "Right", 1.1, 1.4), t(1, "yes", 1.5, 2)}, {0, 1, 1}},
    {"question_with_quote_stays", {t(0, "He said \"why?\"", 0, 1), t(1, "ok", 1.1, 1.5), t(1, "sure.", 1.6, 2)}, {0, 1, 1}},
    {"too_far_in_time", {t(0, "so I was", 0, 1), t(1, "saying many things.", 1, 3.5), t(1, "Next", 3.6, 4)}, {0, 1, 1}},
    {"too_far_in_words",
     {t(0, "a", 0, 0.1), t(1, "b", 0.1, 0.2), t(1, "c", 0.2, 0.3), t(1, "d", 0.3, 0.4), t(1, "e", 0.4, 0.5), t(1, "f", 0.5, 0.6),
      t(1, "g.", 0.6, 0.7), t(1, "h", 0.7, 0.8)},
     {0, 1, 1, 1, 1, 1, 1, 1}},
    {"five_words_away_moves",
     {t(0, "a", 0, 0.1), t(1, "b", 0.1, 0.2), t(1, "c", 0.2, 0.3), t(1, "d", 0.3, 0.4), t(1, "e", 0.4, 0.5), t(1, "f.", 0.5, 0.6),
      t(1, "g", 0.6, 0.7)},
     {0, 0, 0, 0, 0, 0, 1}},
    {"equal_words_closer_time_wins",
     {t(0, "One.", 0, 0.5), t(0, "two", 0.6, 0.9), t(1, "three.", 1.0, 1.1), t(1, "four", 1.2, 1.3)},
     {0, 0, 0, 1}},
    {"unlabelled_turn_inside_run", {t(1, "a", 0, 1), t(-1, "b", 1, 2), t(1, "c.", 2, 3)}, {1, 1, 1}},
};
INSTANTIATE_TEST_SUITE_P(App, AppSentenceEndSnapping, ::testing::ValuesIn(kSnaps),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AppSentenceEndSnapping, RelabelledTurnsGetTheRunSpeakerName) {
    const auto out = snapWhisperSentenceEnds({t(1, "a", 0, 1), t(-1, "b", 1, 2), t(1, "c.", 2, 3)});
    EXPECT_EQ(out[1].speakerName, QStringLiteral("Speaker 2"));
    EXPECT_TRUE(snapWhisperSentenceEnds({}).isEmpty());
}

TEST(AppSentenceEndSnappingNemotron, PiecesFormWordsAndIslands) {
    // " Hel" + "lo" is one word, " world" another; each piece is a word when asked.
    QList<TranscriptTurnList> segments{{t(0, " Hel", 0, 0.2), t(0, "lo", 0.2, 0.4), t(1, " world.", 0.5, 0.9)}};
    auto copy = segments;
    snapNemotronSentenceEnds(copy, false);
    EXPECT_EQ(copy, segments);  // "world." ends a sentence: the change stays

    // Speaker 1 starts inside the first island; an island 2.5 s later is snapped on its own.
    QList<TranscriptTurnList> islands{{t(0, " so", 0, 0.3), t(1, " yes.", 0.4, 0.8), t(1, " next", 0.9, 1.0)},
                                      {t(1, " later", 3.5, 3.8), t(0, " still", 3.9, 4.1)}};
    snapNemotronSentenceEnds(islands, false);
    EXPECT_EQ(islands[0][1].speakerId, 0);  // moved behind "yes."
    EXPECT_EQ(islands[0][2].speakerId, 1);
    EXPECT_EQ(islands[1][0].speakerId, 1);  // the second island is unchanged: no sentence end near
    EXPECT_EQ(islands[1][1].speakerId, 0);

    // An island whose only labelled word is its last is left alone.
    QList<TranscriptTurnList> lonely{{t(-1, " a", 0, 0.1), t(-1, " b", 0.2, 0.3), t(2, " c", 0.4, 0.5)}};
    auto before = lonely;
    snapNemotronSentenceEnds(lonely, true);
    EXPECT_EQ(lonely, before);
}

}  // namespace

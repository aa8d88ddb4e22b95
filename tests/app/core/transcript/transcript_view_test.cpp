// Display text and spans, recovery seeds and finalize mode, the recent-text window and the
// session transcript choice.
#include "runtime/clock.h"
#include "core/transcript/reference_transcript_window.h"
#include "core/transcript/session_transcript_service.h"
#include "core/transcript/transcript_display.h"
#include "core/transcript/transcript_recovery.h"

#include "transcript_test_support.h"

#include <cmath>
#include <limits>

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TranscriptSpeakerLabels labels(std::map<qint64, TranscriptSpeakerLabelEntry> entries) {
    return TranscriptSpeakerLabels(std::move(entries));
}

struct StampCase {
    const char *name;
    double seconds;
    const char *text;
    qint64 seekMs;
};

const StampCase kStampCases[] = {
    {"zero", 0, "0:00", 0},
    {"negative", -5, "0:00", 0},
    {"infinity", kInf, "0:00", 0},
    {"nan", kNaN, "0:00", 0},
    {"under_two_seconds", 1.5, "0:01", 0},
    {"ten_seconds", 10.0, "0:10", 8000},
    {"sub_millisecond_rounds", 10.0004, "0:10", 8000},
    {"quarter_seconds", 12.25, "0:12", 10250},
    {"floors_seconds", 65.9, "1:05", 63900},
    {"just_under_a_minute", 59.999, "0:59", 57999},
    {"ten_minutes", 600, "10:00", 598000},
    {"with_hours", 3725, "1:02:05", 3723000},
    {"ten_hours", 36000, "10:00:00", 35998000},
};

class AppUtilsTranscriptTimestamp : public ::testing::TestWithParam<StampCase> {};

TEST_P(AppUtilsTranscriptTimestamp, FormatsAndSeeksTwoSecondsEarlier) {
    EXPECT_EQ(formatTranscriptTimestamp(GetParam().seconds), GetParam().text);
    EXPECT_EQ(transcriptTimestampSeekTarget(GetParam().seconds).count(), GetParam().seekMs);
}

INSTANTIATE_TEST_SUITE_P(Cases, AppUtilsTranscriptTimestamp, ::testing::ValuesIn(kStampCases),
                         [](const auto &info) { return caseName(info.param.name); });

TEST(AppUtilsTranscriptDisplay, TimedTurnsNeedASpeakerAndAPositiveFiniteTime) {
    EXPECT_TRUE(hasTimedTranscriptTurn(turn(0, "a", 0, 12)));
    EXPECT_TRUE(hasTimedTranscriptTurn(turn(0, "a", 3, 0)));
    EXPECT_FALSE(hasTimedTranscriptTurn(turn(0, "a", 0, 0)));
    EXPECT_FALSE(hasTimedTranscriptTurn(turn(-1, "a", 3, 4)));
    EXPECT_FALSE(hasTimedTranscriptTurn(turn(0, "a", kNaN, kInf)));
    EXPECT_FALSE(hasTimedTranscriptTurns({turn(0, "a"), gapTurn("b")}));
    EXPECT_TRUE(hasTimedTranscriptTurns({turn(0, "a"), turn(1, "b", 1, 2)}));
}

TEST(AppUtilsTranscriptDisplay, ResolvedTextUsesMapNamesAndOptionalTimestamps) {
    const auto map = labels({{1, {QString("Ana"), std::nullopt, false}},
                             {2, {std::nullopt, 1, false}},
                             {3, {QString("Hidden"), std::nullopt, true}}});
    const TranscriptTurnList turns{turn(0, "Hello", 0, 12, "Speaker 1"), turn(1, "Hi", 65, 70, "Speaker 2"),
                                   gapTurn("unheard"), turn(2, "", 3725, 3730, "Bob"), turn(5, "Yo", 0, 0, "Eve")};
    EXPECT_EQ(buildResolvedTranscriptTurnText(turns, map, true),
              "Ana · 0:00\nHello\n\nAna · 1:05\nHi\n\nunheard\n\nBob · 1:02:05\n\n\nEve:\nYo");
    EXPECT_EQ(buildResolvedTranscriptTurnText(turns, map),
              "Ana:\nHello\n\nAna:\nHi\n\nunheard\n\nBob:\n\n\nEve:\nYo");
    // Turns are used as given, not coalesced.
    EXPECT_EQ(buildResolvedTranscriptTurnText({turn(0, "a", 0, 0, "A"), turn(0, "b", 0, 0, "A")}, {}), "A:\na\n\nA:\nb");
    EXPECT_EQ(resolveTranscriptTurnLabel(turn(2, "x", 0, 0, "Own"), map), "Own");  // quarantined entry
}

TEST(AppUtilsTranscriptDisplay, SpeakerColoursFollowAliasesButNotQuarantine) {
    const auto map = labels({{5, {std::nullopt, 2, false}}, {6, {std::nullopt, 2, true}}});
    EXPECT_EQ(transcriptSpeakerColor(0, map), kTranscriptSpeakerPalette[0]);
    EXPECT_EQ(transcriptSpeakerColor(6, map), kTranscriptSpeakerPalette[0]);  // seventh speaker wraps
    EXPECT_EQ(transcriptSpeakerColor(4, map), kTranscriptSpeakerPalette[1]);  // alias of label 2
    EXPECT_EQ(transcriptSpeakerColor(5, map), kTranscriptSpeakerPalette[5]);  // quarantined keeps its own
}

TEST(AppUtilsTranscriptDisplay, SpansCarryStyleHighlightAndTimestampTaps) {
    const TranscriptTurnList turns{turn(0, "Hello", 0, 12, "A"), turn(1, "Hi", 0, 0, "B"), gapTurn("note")};
    TranscriptSpanStyle style;
    style.highlightColor = 0xFFFFFF00;
    style.highlightedIndex = 0;
    style.showTimestamps = true;
    style.bodyColor = 0xFF102030;
    style.textSize = 15;
    style.labelSize = 13;
    int tapped = -1;
    const auto spans = buildTranscriptTurnSpans(turns, style, {}, [&](int i, const TranscriptTurn &) {
        return std::function<void()>([&tapped, i] { tapped = i; });
    });
    QStringList texts;
    for (const auto &s : spans) texts << s.text;
    EXPECT_EQ(texts, (QStringList{"A · ", "0:00\n", "Hello", "\n\n", "B:\n", "Hi", "\n\n", "note"}));
    EXPECT_EQ(spans[0].color, kTranscriptSpeakerPalette[0]);
    EXPECT_EQ(spans[0].fontWeight, 600);
    EXPECT_EQ(spans[0].fontSize, 13);
    EXPECT_EQ(spans[0].background, 0xFFFFFF00u);
    EXPECT_EQ(spans[1].fontWeight, 400);
    EXPECT_EQ(qAlpha(*spans[1].color), 166);
    EXPECT_EQ(qRgb(qRed(*spans[1].color), qGreen(*spans[1].color), qBlue(*spans[1].color)), qRgb(0x10, 0x20, 0x30));
    ASSERT_TRUE(bool(spans[1].onTap));
    EXPECT_TRUE(spans[1].clickCursor);
    spans[1].onTap();
    EXPECT_EQ(tapped, 0);
    EXPECT_EQ(spans[2].fontSize, 15);
    EXPECT_EQ(spans[2].lineHeight, 1.5);
    EXPECT_EQ(spans[3].fontSize, 10);
    EXPECT_FALSE(spans[4].background.has_value());  // only the highlighted turn
    EXPECT_EQ(spans[4].color, kTranscriptSpeakerPalette[1]);
    EXPECT_FALSE(spans[7].background.has_value());
}

// ---- recovery ----

TEST(AppUtilsTranscriptRecovery, SeedComesFromLiveTurnsElseTheWholeStoredList) {
    const TranscriptTurnList live{turn(0, "live", 1, 2)};
    const QString stored = R"([{"speakerId":0,"speakerName":"A","text":"a","startTime":1,"endTime":2},)"
                           R"({"speakerId":0,"speakerName":"A","text":"b","startTime":2,"endTime":3}])";
    EXPECT_EQ(resolveRecoverySeedTurns(live, stored), live);
    const auto seed = resolveRecoverySeedTurns({}, stored);
    ASSERT_EQ(seed.size(), 2);  // not coalesced
    EXPECT_EQ(seed[1].text, "b");
    EXPECT_TRUE(resolveRecoverySeedTurns({}, std::nullopt).isEmpty());
    EXPECT_TRUE(resolveRecoverySeedTurns({}, QString()).isEmpty());
    EXPECT_TRUE(resolveRecoverySeedTurns({}, QString("{}")).isEmpty());
    EXPECT_TRUE(resolveRecoverySeedTurns({}, QString("[{]")).isEmpty());
    EXPECT_TRUE(resolveRecoverySeedTurns({}, QString(R"([{"text":"a"},{"speakerId":3,"text":"x","isTimingGap":true}])"))
                    .isEmpty());
}

struct ModeCase {
    const char *name;
    void (*change)(SherpaFinalizeInputs &);
    SherpaFinalizeMode want;
};

SherpaFinalizeInputs healthyInputs() {
    SherpaFinalizeInputs in;
    in.recordingDurationSeconds = 400;
    in.snapshotPresent = in.segmentsPresent = in.coverageTrusted = in.sessionHealthy = true;
    in.liveFedAudioSeconds = 396;
    return in;
}

const ModeCase kModeCases[] = {
    {"covered_within_five_seconds", [](SherpaFinalizeInputs &) {}, SherpaFinalizeMode::TokenMerge},
    {"six_seconds_short", [](SherpaFinalizeInputs &i) { i.liveFedAudioSeconds = 394; }, SherpaFinalizeMode::FullFile},
    {"long_recording_one_percent", [](SherpaFinalizeInputs &i) { i.recordingDurationSeconds = 1000; i.liveFedAudioSeconds = 990; },
     SherpaFinalizeMode::TokenMerge},
    {"long_recording_short", [](SherpaFinalizeInputs &i) { i.recordingDurationSeconds = 1000; i.liveFedAudioSeconds = 989.9; },
     SherpaFinalizeMode::FullFile},
    {"zero_duration", [](SherpaFinalizeInputs &i) { i.recordingDurationSeconds = 0; }, SherpaFinalizeMode::FullFile},
    {"nan_duration", [](SherpaFinalizeInputs &i) { i.recordingDurationSeconds = kNaN; }, SherpaFinalizeMode::FullFile},
    {"infinite_duration", [](SherpaFinalizeInputs &i) { i.recordingDurationSeconds = kInf; }, SherpaFinalizeMode::FullFile},
    {"unknown_duration", [](SherpaFinalizeInputs &i) { i.recordingDurationSeconds.reset(); }, SherpaFinalizeMode::FullFile},
    {"unknown_fed", [](SherpaFinalizeInputs &i) { i.liveFedAudioSeconds.reset(); }, SherpaFinalizeMode::FullFile},
    {"nan_fed", [](SherpaFinalizeInputs &i) { i.liveFedAudioSeconds = kNaN; }, SherpaFinalizeMode::FullFile},
    {"untrusted", [](SherpaFinalizeInputs &i) { i.coverageTrusted = false; }, SherpaFinalizeMode::FullFile},
    {"unhealthy", [](SherpaFinalizeInputs &i) { i.sessionHealthy = false; }, SherpaFinalizeMode::FullFile},
    {"fragmented", [](SherpaFinalizeInputs &i) { i.fragmentedByRecovery = true; }, SherpaFinalizeMode::FullFile},
    {"recording_only_floor", [](SherpaFinalizeInputs &i) { i.recordingOnlyFloorEntered = true; }, SherpaFinalizeMode::FullFile},
    {"no_snapshot", [](SherpaFinalizeInputs &i) { i.snapshotPresent = false; }, SherpaFinalizeMode::FullFile},
    {"no_segments", [](SherpaFinalizeInputs &i) { i.segmentsPresent = false; }, SherpaFinalizeMode::FullFile},
};

class AppUtilsTranscriptFinalizeMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(AppUtilsTranscriptFinalizeMode, MergesTokensOnlyWhenCoverageIsTrusted) {
    SherpaFinalizeInputs in = healthyInputs();
    GetParam().change(in);
    EXPECT_EQ(resolveSherpaFinalizeMode(in), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Cases, AppUtilsTranscriptFinalizeMode, ::testing::ValuesIn(kModeCases),
                         [](const auto &info) { return caseName(info.param.name); });

TEST(AppUtilsTranscriptRecovery, SeedTimeBaseShiftsTurnsAndSegments) {
    EXPECT_EQ(transcriptSeedTimeOffset({turn(0, "a", 0, 12.5), turn(0, "b", 0, kNaN), turn(0, "c", 0, kInf),
                                        turn(0, "d", 20, 30)}),
              30.0);
    EXPECT_EQ(transcriptSeedTimeOffset({turn(0, "a"), turn(1, "b")}), 0.0);
    EXPECT_EQ(transcriptSeedTimeOffset({turn(0, "a", 0, -3)}), 0.0);
    EXPECT_EQ(transcriptSeedTimeOffset({}), 0.0);

    const TranscriptTurnList turns{turn(1, "x", 1, 2), gapTurn("g")};
    EXPECT_EQ(offsetTranscriptTurnTimes(turns, 0.0), turns);
    const auto shifted = offsetTranscriptTurnTimes(turns, 30);
    EXPECT_EQ(shifted[0], turn(1, "x", 31, 32));
    EXPECT_FALSE(shifted[1].isTimingGap);
    EXPECT_EQ(shifted[1].startTime, 30.0);
    EXPECT_EQ(shifted[1].text, "g");

    const QList<SpeakerSegment> segments{{2, "S", 1, 2, 0.7, true}};
    EXPECT_EQ(offsetSpeakerSegmentTimes(segments, 0), segments);
    EXPECT_EQ(offsetSpeakerSegmentTimes(segments, 10).front(), (SpeakerSegment{2, "S", 11, 12, 0.7, true}));
}

// ---- recent-text window ----

class AppUtilsTranscriptReferenceWindow : public ::testing::Test {
protected:
    ScopedVirtualClock clock;
    ReferenceTranscriptWindow window;

    void plain(const QString &text, bool paused = false, const QString &session = "s1") {
        ReferenceTranscriptWindow::Observation o;
        o.sessionId = session;
        o.engineId = "e1";
        window.observe(text, paused, o);
    }
    void timed(const QString &text, double seconds, TranscriptTurnList turns, const QString &temporary = {},
               bool paused = false) {
        ReferenceTranscriptWindow::Observation o;
        o.sessionId = "s1";
        o.engineId = "e1";
        o.sessionSeconds = seconds;
        o.temporaryText = temporary;
        o.turns = std::move(turns);
        window.observe(text, paused, o);
    }
};

TEST_F(AppUtilsTranscriptReferenceWindow, ArrivalsAgeOutAfterNinetySeconds) {
    const QString early(5000, u'x');
    plain(early);
    EXPECT_EQ(window.text(), "");  // already on screen: not recent
    clock->advance(10s);
    plain(early + " one two three four five six seven eight nine ten");
    EXPECT_EQ(window.text(), "one two three four five six seven eight nine ten");
    clock->advance(89s);
    EXPECT_EQ(window.text(), "one two three four five six seven eight nine ten");
    clock->advance(1s);
    EXPECT_EQ(window.text(), "");
}

TEST_F(AppUtilsTranscriptReferenceWindow, ARevisedTailIsCutAndRestampedWithoutDuplicates) {
    plain("a b c");
    clock->advance(10s);
    plain("a b c d e f");
    clock->advance(10s);
    plain("a b c d x y");  // the engine rewrote its last words
    EXPECT_EQ(window.text(), "d x y");
    clock->advance(80s);  // the cut piece keeps its first time
    EXPECT_EQ(window.text(), "x y");
    clock->advance(10s);
    EXPECT_EQ(window.text(), "");
}

TEST_F(AppUtilsTranscriptReferenceWindow, ARevisionBeforeTheRecentPartKeepsAnUnchangedTail) {
    plain("one two three");
    plain("one two three four");
    plain("ONE two three four");
    EXPECT_EQ(window.text(), "four");
    plain("one two THREE fork");
    EXPECT_EQ(window.text(), "");
}

TEST_F(AppUtilsTranscriptReferenceWindow, ASurrogatePairIsNeverSplit) {
    plain("hi");
    plain(QString("hi ") + QString::fromUtf8("😀") + " ok");
    plain(QString("hi ") + QString::fromUtf8("😁") + " ok");  // shares the high surrogate
    EXPECT_EQ(window.text(), QString::fromUtf8("😁 ok"));
}

TEST_F(AppUtilsTranscriptReferenceWindow, AnExpiredFirstHalfOfASurrogatePairComesBackWithItsSecondHalf) {
    const QString high(QChar(0xD83D)), low(QChar(0xDE00));
    const QString emoji = high + low;
    // The engine's text broke inside the emoji; its second half arrived 40 s after the first.
    const TranscriptTurnList turns{turn(0, "said", 150, 160)};
    timed("said", 160, turns);
    clock->advance(60s);
    timed("said " + high, 200, turns, " " + high);
    clock->advance(40s);
    timed("said " + emoji + " on", 200, turns, " " + emoji + " on");
    clock->advance(50s);  // the first half's arrival is 90 s old now
    EXPECT_EQ(window.text(), emoji + " on");

    window.clear();
    plain("hi");
    clock->advance(60s);
    plain("hi " + high);
    clock->advance(40s);
    plain("hi " + emoji + " ok");
    clock->advance(50s);
    EXPECT_EQ(window.text(), emoji + " ok");
}

TEST_F(AppUtilsTranscriptReferenceWindow, TimedTurnsOfTheLastNinetySecondsAndTheNewTemporaryTail) {
    const TranscriptTurnList turns{turn(0, "old", 50, 60), turn(1, "recent", 110, 120), turn(0, "newest", 150, 160)};
    timed("old recent newest and then", 200, turns, "and then");
    EXPECT_EQ(window.text(), "recent newest and then");  // with a turn view the temporary tail is recent
    timed("old recent newest and then we", 200, turns, "and then we");
    EXPECT_EQ(window.text(), "recent newest and then we");
    clock->advance(5s);  // the cut-off moves with wall time since the observation
    EXPECT_EQ(window.text(), "newest and then we");
    clock->advance(40s);
    EXPECT_EQ(window.text(), "and then we");
    clock->advance(46s);  // the temporary text's arrivals are gone too
    EXPECT_EQ(window.text(), "");
}

TEST_F(AppUtilsTranscriptReferenceWindow, OnlyTheRecentPartOfALongTemporaryTextCounts) {
    const TranscriptTurnList turns{turn(0, "said", 150, 160)};
    timed("said it goes on", 160, turns, "it goes on");
    clock->advance(60s);
    timed("said it goes on and on", 200, turns, "it goes on and on");
    clock->advance(40s);  // "it goes on" arrived 100 s ago, " and on" 40 s ago
    EXPECT_EQ(window.text(), "said and on");
}

TEST_F(AppUtilsTranscriptReferenceWindow, AStraddlingOrUnusableTurnFallsBackToArrivals) {
    timed("base", 200, {turn(0, "x", 150, 160)});
    clock->advance(1s);
    timed("base more", 200, {turn(0, "straddle", 100, 115), turn(1, "more", 150, 160)});
    EXPECT_EQ(window.text(), "more");
    timed("base more later", 200, {turn(0, "running", 150, 260)});  // may end after the session time
    EXPECT_EQ(window.text(), "running");
    timed("base more later yet", 200, {turn(0, "ahead", 210, 220)});  // starts after the session time
    EXPECT_EQ(window.text(), "more later yet");
    timed("base more later yet gap", 200, {gapTurn("gap")});
    EXPECT_EQ(window.text(), "more later yet gap");
}

TEST_F(AppUtilsTranscriptReferenceWindow, PauseAndResumeKeepEarlierTurnsOut) {
    timed("a", 250, {turn(0, "before", 240, 250)});
    timed("a", 290, {turn(0, "before", 240, 250)}, {}, /*paused=*/true);
    EXPECT_EQ(window.text(), "");
    timed("a", 300, {turn(0, "before", 240, 250)});  // resume: resets with this text as base
    EXPECT_EQ(window.text(), "");
    timed("a b", 306, {turn(0, "before", 240, 250), turn(1, "after", 301, 305)});
    EXPECT_EQ(window.text(), "after");
}

TEST_F(AppUtilsTranscriptReferenceWindow, ASessionChangeOrClearStartsOver) {
    plain("abc");
    plain("abc def");
    EXPECT_EQ(window.text(), "def");
    plain("hello world", false, "s2");
    EXPECT_EQ(window.text(), "");
    plain("hello world again", false, "s2");
    EXPECT_EQ(window.text(), "again");
    window.clear();
    plain("hello world again and more", false, "s2");
    EXPECT_EQ(window.text(), "");
    window.clear();
    window.observe("", true);
    EXPECT_EQ(window.text(), "");
}

// ---- session transcript choice ----

TEST(AppUtilsTranscriptSessionChoice, PicksLiveStoredFollowedOrLastCompleted) {
    SessionTranscriptRequest stored;
    stored.liveTranscript = "live elsewhere";
    stored.activeSessionId = "other";
    stored.session = Json::object({{"transcript", " stored "}});
    EXPECT_EQ(SessionTranscriptService::resolveTranscript(stored), "stored");

    SessionTranscriptRequest recording = stored;
    recording.isActive = true;
    recording.isRecordingHere = true;
    EXPECT_EQ(SessionTranscriptService::resolveTranscript(recording), "live elsewhere");

    SessionTranscriptRequest following;
    following.isActive = true;
    following.isFollowingRemote = true;
    following.followedSession = Json::object({{"transcript", Json::array({"A", "A B", "A B C"})}, {"tempTranscript", " D "}});
    EXPECT_EQ(SessionTranscriptService::resolveTranscript(following), "A B C D");
    following.followedSession.reset();
    following.liveTranscript = "mirror";
    EXPECT_EQ(SessionTranscriptService::resolveTranscript(following), "mirror");

    SessionTranscriptRequest paused;
    paused.isActive = true;
    paused.isPausedHere = true;
    paused.activeSessionId = "s";
    paused.session = Json::object({{"title", "no transcript key"}});
    paused.currentSession = Json::object({{"transcript", "held"}, {"tempTranscript", "tail"}});
    EXPECT_EQ(SessionTranscriptService::resolveTranscript(paused), "held tail");

    SessionTranscriptRequest finished;
    finished.isActive = true;
    finished.lastCompletedSession = Json::object({{"transcript", "done"}});
    EXPECT_EQ(SessionTranscriptService::resolveTranscript(finished), "done");
    EXPECT_EQ(SessionTranscriptService::resolveTranscript(SessionTranscriptRequest{}), "");
    EXPECT_EQ(SessionTranscriptService::resolveRemoteSessionTranscript(std::nullopt), "");
    EXPECT_EQ(SessionTranscriptService::resolveRemoteSessionTranscript(Json::object({{"tempTranscript", 5}})), "");
}

}  // namespace

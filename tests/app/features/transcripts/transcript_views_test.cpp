// The stored transcript view's C++: find state, the copied and downloaded text and its file name,
// and the timestamp seek on the shared player.
#include "core/transcript/transcript_display.h"
#include "core/transcript/transcript_normalizer.h"
#include "features/recordings/audio_playback_service.h"
#include "features/transcripts/transcript_find_state.h"
#include "features/transcripts/transcript_text_export.h"
#include "features/transcripts/transcript_timestamp_seek.h"
#include "runtime/clock.h"
#include "support/audio_players_twin.h"
#include "support/audio_player_twin.h"
#include "support/run_task.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <string>

using namespace rozi::test;
using namespace std::chrono_literals;

namespace {

TranscriptTurn turn(qint64 speakerId, const QString &name, const QString &text, double start, double end) {
    TranscriptTurn t;
    t.speakerId = speakerId;
    t.speakerName = name;
    t.text = text;
    t.startTime = start;
    t.endTime = end;
    return t;
}

// The seeded "Weekly sync": two timed turns, the second speaker renamed "Ann".
QString weeklySyncSegments() {
    // The stored name stays "Speaker 2". "Ann" comes from the labels of annAsSpeaker2(), so a text
    // showing "Ann" proves that the map was applied.
    const TranscriptTurnList turns{turn(0, QStringLiteral("Speaker 1"), QStringLiteral("one two"), 0.0, 2.0),
                                   turn(1, QStringLiteral("Speaker 2"), QStringLiteral("three four five"), 2.0, 5.0)};
    return QString::fromStdString(transcriptTurnsToJson(turns).dump());
}

// The map is keyed by label number, which counts from 1, while speakerId counts from 0. Key 2
// therefore names the turn with speakerId 1.
TranscriptSpeakerLabels annAsSpeaker2() {
    return TranscriptSpeakerLabels({{2, TranscriptSpeakerLabelEntry{QStringLiteral("Ann"), std::nullopt, false}}});
}

// ---- find state

class TranscriptFindStateTest : public ::testing::Test {
protected:
    // Leaves each test with the bar open on the first of seven matches. The query is in capitals
    // and the text isn't, so the count also depends on case being ignored.
    void SetUp() override {
        find.setSearchedText(QStringLiteral("ab ab ab ab ab ab ab"));
        find.toggle();
        find.setQuery(QStringLiteral("AB"));
    }
    TranscriptFindState find;
};

TEST_F(TranscriptFindStateTest, StepsThroughSevenMatchesWithWrapAround) {
    ASSERT_EQ(find.matchCount(), 7);
    EXPECT_EQ(find.statusText(), QStringLiteral("1 of 7"));
    // Starts at 2 because the first match is current already; six steps end on the last one.
    for (int i = 2; i <= 7; ++i) {
        find.next();
        EXPECT_EQ(find.statusText(), QStringLiteral("%1 of 7").arg(i));
    }
    find.next();
    EXPECT_EQ(find.statusText(), QStringLiteral("1 of 7"));
    find.previous();
    EXPECT_EQ(find.statusText(), QStringLiteral("7 of 7"));
}

TEST_F(TranscriptFindStateTest, EveryQueryEditRevealsTheFirstMatchAndNoMatchSaysSo) {
    // Moves to the third match, so that going back to index 0 after the new query can be seen.
    find.next();
    find.next();
    // Created after the steps, so it counts just the reveal caused by the query edit.
    QSignalSpy reveals(&find, &TranscriptFindState::revealRequested);
    find.setQuery(QStringLiteral("b a"));
    EXPECT_EQ(find.currentMatch(), 0);
    ASSERT_EQ(reveals.size(), 1);
    // The signal carries a position in the text, not a match number: "b a" is first found at
    // offset 1, while the current match is index 0.
    EXPECT_EQ(reveals[0][0].toInt(), 1);
    find.setQuery(QStringLiteral("zz"));
    EXPECT_EQ(find.statusText(), QStringLiteral("No matches"));
    EXPECT_FALSE(find.canStep());
    find.submit();  // Enter without a match does nothing
    // The index stays 0 when nothing matches, so it doesn't tell whether there is a match;
    // canStep() does.
    EXPECT_EQ(find.currentMatch(), 0);
    find.setQuery(QString());
    // An empty query shows no status at all, unlike a query that finds nothing.
    EXPECT_EQ(find.statusText(), QString());
}

TEST_F(TranscriptFindStateTest, AShorterShownTextPutsTheFirstMatchBackAndClosingForgetsTheQuery) {
    // Reaches index 5, the sixth match. The shorter text has two, so keeping the index would point
    // past the end of the list.
    for (int i = 0; i < 5; ++i) find.next();
    find.setSearchedText(QStringLiteral("ab ab"));  // the cleaned version, shorter
    EXPECT_EQ(find.matchCount(), 2);
    EXPECT_EQ(find.currentMatch(), 0);
    find.toggle();
    EXPECT_FALSE(find.isOpen());
    EXPECT_EQ(find.query(), QString());
    EXPECT_TRUE(find.matches().isEmpty());
    // Opening again starts without a query, so the status is empty and no old search comes back.
    find.toggle();
    EXPECT_EQ(find.statusText(), QString());
}

// ---- copy and download text

TEST(TranscriptTextExport, TimestampsFollowThePreferenceAndNamesFollowTheMap) {
    DisplayedTranscriptSource source;
    source.segmentsJson = weeklySyncSegments();
    source.speakers = annAsSpeaker2();
    // The preference changes the heading as a whole: "Ann · 0:02" with it, "Ann:" without it. A
    // blank line parts the turns in both forms.
    source.timestampPreference = true;
    EXPECT_EQ(displayedTranscriptText(source),
              QStringLiteral("Speaker 1 \u00b7 0:00\none two\n\nAnn \u00b7 0:02\nthree four five"));
    source.timestampPreference = false;
    EXPECT_EQ(displayedTranscriptText(source), QStringLiteral("Speaker 1:\none two\n\nAnn:\nthree four five"));
}

TEST(TranscriptTextExport, CopyPutsTheShownTextOnTheClipboardAndAnEmptyTextNothing) {
    DisplayedTranscriptSource source;
    source.segmentsJson = weeklySyncSegments();
    source.speakers = annAsSpeaker2();
    source.timestampPreference = true;
    // A known value first, so the copy can't pass on text that was on the clipboard before.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    ASSERT_TRUE(copyTranscriptText(displayedTranscriptText(source)));
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("Speaker 1 \u00b7 0:00\none two\n\nAnn \u00b7 0:02\nthree four five"));
    // An empty text is refused and the clipboard keeps the last copy; its first nine characters
    // are "Speaker 1".
    EXPECT_FALSE(copyTranscriptText(QString()));
    EXPECT_EQ(QGuiApplication::clipboard()->text().left(9), QStringLiteral("Speaker 1"));
}

TEST(TranscriptTextExport, TheShownVersionDecidesTheText) {
    DisplayedTranscriptSource source;
    source.segmentsJson = weeklySyncSegments();
    source.showCleaned = true;
    source.cleanedText = QStringLiteral("One, two. Three four five.");
    EXPECT_EQ(displayedTranscriptText(source), source.cleanedText);  // stale cleaned turns: as stored
    // Once fresh cleaned turns exist, the text is built from them and the stored cleaned text is
    // passed over. The timestamp preference isn't set here, and the heading comes out without a
    // time.
    source.freshCleanedTurns = TranscriptTurnList{turn(0, QStringLiteral("Speaker 1"), QStringLiteral("One."), 0, 1)};
    EXPECT_EQ(displayedTranscriptText(source), QStringLiteral("Speaker 1:\nOne."));

    DisplayedTranscriptSource flat;
    flat.segmentsJson = QStringLiteral("{\"not\":\"a list\"}");
    flat.transcript = "  stored text  ";
    // Without a list of turns, the stored transcript is used after normalizing, so the expected
    // value is made with the same function.
    EXPECT_EQ(displayedTranscriptText(flat), normalizeTranscript(nlohmann::ordered_json("  stored text  ")));
    // A text given by the host wins over the stored transcript, which is still set.
    flat.transcriptText = QStringLiteral("host text");
    EXPECT_EQ(displayedTranscriptText(flat), QStringLiteral("host text"));
}

// One row of the file name table. An absent title becomes "Untitled Session"; an absent or
// unreadable date becomes the day passed in as now.
struct FileNameCase {
    const char *name;
    std::optional<QString> title;
    std::optional<QString> date;
    QString want;
};

class TranscriptFileName : public ::testing::TestWithParam<FileNameCase> {};

TEST_P(TranscriptFileName, IsTitleDashDateDotTxt) {
    // A fixed now keeps the result independent of the day the test runs. The dates in the table
    // are from another year, so a fallback to today can't be mistaken for the session's date.
    const QDateTime now(QDate(2026, 12, 29), QTime(9, 0), QTimeZone::utc());
    // The day is taken as written: 23:30 at +05:00 stays on 2025-03-07 and isn't moved to another
    // zone. Characters unfit for a file name are replaced one by one, so "Q1/Q2: plan" gives
    // "Q1_Q2_ plan".
    EXPECT_EQ(transcriptDownloadFileName(GetParam().title, GetParam().date, now), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Transcript, TranscriptFileName,
    ::testing::Values(
        FileNameCase{"untitled", std::nullopt, QStringLiteral("2025-03-07T10:00:00.000"),
                     QStringLiteral("Untitled Session - 2025-03-07.txt")},
        FileNameCase{"unsafe_characters", QStringLiteral("Q1/Q2: plan"), QStringLiteral("2025-03-07T23:30:00.000Z"),
                     QStringLiteral("Q1_Q2_ plan - 2025-03-07.txt")},
        FileNameCase{"date_with_offset_kept_as_written", QStringLiteral("Sync"),
                     QStringLiteral("2025-03-07T23:30:00+05:00"), QStringLiteral("Sync - 2025-03-07.txt")},
        FileNameCase{"missing_date_is_today", QStringLiteral("Sync"), std::nullopt,
                     QStringLiteral("Sync - 2026-12-29.txt")},
        FileNameCase{"unreadable_date_is_today", QStringLiteral("Sync"), QStringLiteral("yesterday"),
                     QStringLiteral("Sync - 2026-12-29.txt")}),
    [](const auto &info) { return std::string(info.param.name); });

// Runs downloads with a scripted save step in place of a dialog. The delivery's lambda captures
// this object, so a run has to stay where it was built and can't be copied around.
struct DownloadRun {
    ScopedVirtualClock clock;
    QList<SaveRequest> requests;
    // The path the user chose. Without a value it plays a dialog that was closed without choosing.
    std::optional<QString> answer = QStringLiteral("/home/u/t.txt");
    bool fail = false;
    FileDeliveryService delivery{[this](SaveRequest request) -> QCoro::Task<std::optional<QString>> {
        // Recorded before the failure is thrown, so a failed download is counted as a request too.
        requests << request;
        if (fail) throw SaveFailure(SaveFailure::Kind::DiskFull, "disk full");
        co_return answer;
    }};
    QObject view;

    TranscriptDownloadOutcome download(const QString &text) {
        return runTask(downloadTranscriptText(delivery, text, QStringLiteral("Sync - 2025-03-07.txt"), &view));
    }
};

TEST(TranscriptDownload, SavesTheUtf8TextUnderItsNameAndOnlyFailuresShowAToast) {
    DownloadRun run;
    EXPECT_EQ(run.download(QStringLiteral("Ann \u00b7 0:02\nthree")), TranscriptDownloadOutcome::Saved);
    ASSERT_EQ(run.requests.size(), 1);
    // Compared as bytes, because the middle dot takes two bytes in UTF-8 and would show a wrong
    // encoding.
    EXPECT_EQ(run.requests[0].bytes, QStringLiteral("Ann \u00b7 0:02\nthree").toUtf8());
    EXPECT_EQ(run.requests[0].fileName, QStringLiteral("Sync - 2025-03-07.txt"));
    EXPECT_EQ(run.requests[0].extension, QStringLiteral("txt"));
    EXPECT_EQ(run.requests[0].dialogTitle, QStringLiteral("Save Transcript As"));

    run.answer.reset();
    EXPECT_EQ(run.download(QStringLiteral("x")), TranscriptDownloadOutcome::Cancelled);
    // Cancelling was the user's own choice, so it has no error text, unlike the two outcomes
    // below.
    EXPECT_FALSE(transcriptDownloadErrorText(TranscriptDownloadOutcome::Cancelled).has_value());

    // The answer is still empty from the step above, but the throw comes before it is looked at,
    // so this is a failure and not a cancel.
    run.fail = true;
    EXPECT_EQ(run.download(QStringLiteral("x")), TranscriptDownloadOutcome::Failed);
    EXPECT_EQ(transcriptDownloadErrorText(TranscriptDownloadOutcome::Failed),
              QStringLiteral("Download failed. Please check permissions and try again."));

    const qsizetype before = run.requests.size();
    EXPECT_EQ(run.download(QString()), TranscriptDownloadOutcome::Empty);
    // An empty transcript is turned away before the save step is asked, so the user never sees a
    // dialog for it.
    EXPECT_EQ(run.requests.size(), before);
    EXPECT_EQ(transcriptDownloadErrorText(TranscriptDownloadOutcome::Empty),
              QStringLiteral("There is no transcript content to download."));
}

// ---- timestamps and seek

struct TimestampCase {
    double seconds;
    const char *shown;
};

TEST(TranscriptTimestamps, ShowMinutesBelowAnHourAndHoursFromOneHourOn) {
    // 3903 seconds is 3600 + 300 + 3, so 1:05:03 with the minutes padded, while 65 gives 1:05
    // without padding. 59.9 is cut down to 0:59, not rounded up to a minute.
    const TimestampCase cases[] = {{65, "1:05"}, {3599, "59:59"}, {3903, "1:05:03"}, {0, "0:00"}, {59.9, "0:59"}};
    for (const auto &c : cases) EXPECT_EQ(formatTranscriptTimestamp(c.seconds), QString::fromLatin1(c.shown)) << c.seconds;
}

// A playback service on scripted players. The callbacks capture the rig, so it must not be moved
// and has to outlive each seek started on it.
struct SeekRig {
    ScopedVirtualClock clock;
    // QPointer turns null when its player is deleted, so the rig can look at players without
    // keeping them alive.
    std::vector<QPointer<AudioPlayerTwin>> made;
    AudioPlaybackService service{rozi::test::AudioPlayersTwin::Script{
        .makePlayer =
            [this] {
                auto *player = new AudioPlayerTwin();
                made.emplace_back(player);
                return static_cast<AudioPlayer *>(player);
            },
        .fileExists = [](const QString &path) { return path == QStringLiteral("/rec/weekly.m4a"); },
    }};
    std::shared_ptr<AudioPlaybackOwner> owner = service.createOwner();
    QStringList order;

    // An empty path plays a session without a recording. The last callback writes to order, which
    // shows whether a seek got as far as stopping the other playback.
    TranscriptSeekRequest request(const QString &path = QStringLiteral("/rec/weekly.m4a")) {
        return {path, [this] { return owner; },
                [this]() -> QCoro::Task<void> {
                    order << QStringLiteral("speaker playback stopped");
                    co_return;
                }};
    }
};

TEST(TranscriptTimestampSeek, PlaysFromTwoSecondsBeforeTheTurnOnTheSharedPlayerUntilPaused) {
    struct Case {
        double start;
        const char *seek;
    };
    // Playback starts two seconds early, in milliseconds: 12.5 - 2 = 10.5 gives 10500. For 1.5 the
    // result would be -0.5, so it is held at 0.
    for (const Case c : {Case{1.5, "seek 0"}, Case{12.5, "seek 10500"}}) {
        SeekRig rig;
        auto seek = seekToTranscriptTurn(rig.service, rig.request(), turn(0, "Speaker 1", "x", c.start, c.start + 1));
        bool done = false;
        // The seek ends only after playback does, so it can't simply be awaited here. This
        // coroutine notes its end in a flag; the lambda has no captures, since the temporary
        // closure is gone before the coroutine finishes, and takes the task by value.
        auto watcher = [](QCoro::Task<void> task, bool &flag) -> QCoro::Task<void> {
            co_await std::move(task);
            flag = true;
        }(std::move(seek), done);
        // Waits for the player to be made, then lets the steps after it run. The loops are
        // bounded, so a seek that makes no player ends in the assertion below and not in a hang.
        for (int i = 0; i < 20 && rig.made.empty(); ++i) QCoreApplication::processEvents();
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        ASSERT_EQ(rig.made.size(), 1u);
        AudioPlayerTwin *player = rig.made[0];
        EXPECT_TRUE(rig.made[0]->calls.contains(QString::fromLatin1(c.seek))) << rig.made[0]->calls.join(", ").toStdString();
        // Being last means the seek came before it, so nothing is heard from the wrong place.
        EXPECT_EQ(rig.made[0]->calls.last(), QStringLiteral("play"));
        EXPECT_EQ(rig.order, QStringList{QStringLiteral("speaker playback stopped")});
        EXPECT_FALSE(done);  // waits for the playback to end
        // The audio bar leases the same player meanwhile.
        auto bar = runTask(rig.service.acquire(QStringLiteral("/rec/weekly.m4a"), rig.owner));
        // The same owner and path give the same player, so the bar and the running seek share it.
        EXPECT_EQ(bar->player(), player);
        // Pausing is what ends the seek's wait, even though the bar still holds its lease.
        runTask(player->pause());
        for (int i = 0; i < 20 && !done; ++i) QCoreApplication::processEvents();
        EXPECT_TRUE(done);
        // Finishes the watcher before the rig and the flag it refers to go out of scope.
        runTask(std::move(watcher));
        bar->release();
    }
}

TEST(TranscriptTimestampSeek, AMissingRecordingOrNoPathPlaysNothingAndEnds) {
    SeekRig rig;
    // The callback moves the virtual clock on in steps of 100 ms while the task runs, so waits on
    // that clock can end.
    runTaskAdvancing(seekToTranscriptTurn(rig.service, rig.request(QStringLiteral("/rec/gone.m4a")),
                                          turn(0, "Speaker 1", "x", 12.5, 13)),
                     [&rig] { rig.clock->advance(100ms); });
    // Either no player was made or it was never told to play; both are accepted.
    EXPECT_TRUE(rig.made.empty() || rig.made[0]->calls.filter(QStringLiteral("play")).isEmpty());
    runTask(seekToTranscriptTurn(rig.service, rig.request(QString()), turn(0, "Speaker 1", "x", 12.5, 13)));
    EXPECT_EQ(rig.order.size(), 1);  // only the first call got as far as stopping the speaker playback
}

}  // namespace

// "Hear this speaker": seeking each turn 0.5 s early, moving on at each turn's end, the pause after
// the last one, the compact player's controls, and errors that stop the playback. Scripted player.
#include "features/recordings/speaker_turn_playback_controller.h"

#include "support/audio_player_twin.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <limits>

using namespace rozi::test;

namespace {

TranscriptTurn turn(double start, double end) {
    TranscriptTurn t;
    t.speakerId = 1;
    t.startTime = start;
    t.endTime = end;
    return t;
}

struct Speaker {
    AudioPlayerTwin player;
    SpeakerTurnPlaybackController controller;
    QSignalSpy changes{&controller, &SpeakerTurnPlaybackController::changed};

    void start(TranscriptTurnList turns) { runTask(controller.start(2, "Ada", 1, &player, std::move(turns))); }
    QStringList seeks() const { return player.calls.filter("seek"); }
};

TEST(SpeakerTurnPlayback, TurnsAreSoughtHalfASecondEarlyAndPlayMovesOnAtEachEnd) {
    struct Case {
        double start;
        qint64 soughtMs;
    };
    for (const Case &c : {Case{0.3, 0}, Case{12.3456, 11846}, Case{std::numeric_limits<double>::quiet_NaN(), 0}, Case{90.0, 89500}}) {
        Speaker f;
        f.start({turn(c.start, c.start + 5)});
        EXPECT_EQ(f.seeks(), QStringList{QStringLiteral("seek %1").arg(c.soughtMs)}) << c.start;
    }

    Speaker f;
    f.start({turn(10, 14), turn(30, 0), turn(50, 55)});
    EXPECT_EQ(f.player.calls, (QStringList{"seek 9500", "play"}));
    EXPECT_TRUE(f.player.isPlaying());
    EXPECT_EQ(f.controller.currentTurn()->startTime, 10);
    EXPECT_EQ(f.controller.colorIndex(), 2);
    EXPECT_EQ(f.controller.displayName(), "Ada");

    f.player.reachPosition(13'900);
    EXPECT_EQ(f.controller.currentIndex(), 0);
    f.player.reachPosition(14'000);
    EXPECT_EQ(f.controller.currentIndex(), 1);
    // Still playing: the seek alone moves the position, no second play.
    EXPECT_EQ(f.player.calls.mid(2), (QStringList{"seek 29500"}));
    // A turn without an end ends at its start, right after the lead-in.
    f.player.reachPosition(30'000);
    EXPECT_EQ(f.controller.currentIndex(), 2);
    EXPECT_FALSE(f.controller.hasNext());

    // The end of the file ends the last turn: the player pauses and the controller stays attached.
    f.player.reportState(AudioPlayer::ProcessingState::completed);
    f.player.reportState(AudioPlayer::ProcessingState::completed);
    EXPECT_TRUE(f.controller.isFinished());
    EXPECT_TRUE(f.controller.isActive());
    EXPECT_EQ(f.player.calls.filter("pause").size(), 1);
    EXPECT_FALSE(f.player.isPlaying());

    // Resume replays the last turn from its lead-in.
    runTask(f.controller.resume());
    EXPECT_EQ(f.player.calls.mid(f.player.calls.size() - 2), (QStringList{"seek 49500", "play"}));
    EXPECT_FALSE(f.controller.isFinished());
}

TEST(SpeakerTurnPlayback, ThePausedScrubbedOrSeekingPlayerNeverAdvances) {
    Speaker f;
    f.start({turn(10, 14), turn(30, 35)});
    runTask(f.player.pause());
    f.player.reachPosition(20'000);
    EXPECT_EQ(f.controller.currentIndex(), 0) << "a paused player does not advance";

    runTask(f.player.play());
    f.controller.beginScrub();
    f.player.reachPosition(20'000);
    f.player.reportState(AudioPlayer::ProcessingState::completed);
    EXPECT_EQ(f.controller.currentIndex(), 0) << "dragging the slider does not advance";
    f.controller.detach();
    EXPECT_FALSE(f.controller.isActive());
    EXPECT_FALSE(f.controller.currentTurn().has_value());
    f.player.reachPosition(40'000);
    EXPECT_EQ(f.controller.turnCount(), 0);

    // A quick second turn change wins over a seek still under way.
    Speaker g;
    g.player.script().holdSeek = std::make_shared<AsyncEvent>();
    QCoro::Task<void> starting = g.controller.start(0, "Bo", 3, &g.player, {turn(1, 2), turn(5, 6), turn(9, 10)});
    EXPECT_TRUE(g.controller.isSeeking());
    g.player.reachPosition(60'000);
    QCoro::Task<void> skipping = g.controller.next();
    QCoro::Task<void> skippingAgain = g.controller.next();
    EXPECT_EQ(g.controller.currentIndex(), 2);
    g.player.script().holdSeek->set();
    runTask(std::move(starting));
    runTask(std::move(skipping));
    runTask(std::move(skippingAgain));
    EXPECT_EQ(g.player.calls.filter("play").size(), 1) << "only the newest turn change starts the player";
    EXPECT_EQ(g.controller.currentIndex(), 2);
    EXPECT_FALSE(g.controller.isSeeking());
}

TEST(SpeakerTurnPlayback, PreviousNextStopAndRenaming) {
    Speaker f;
    f.start({turn(10, 14), turn(30, 35)});
    runTask(f.controller.previous());
    EXPECT_EQ(f.controller.currentIndex(), 0);
    EXPECT_EQ(f.seeks().size(), 2) << "previous on the first turn restarts it";
    runTask(f.controller.next());
    runTask(f.controller.next());
    EXPECT_EQ(f.controller.currentIndex(), 1) << "next on the last turn does nothing";
    EXPECT_EQ(f.seeks().size(), 3);

    const int before = f.changes.size();
    f.controller.updateDisplayName("Ada");
    EXPECT_EQ(f.changes.size(), before);
    f.controller.updateDisplayName("Ada Lovelace");
    EXPECT_EQ(f.changes.size(), before + 1);
    EXPECT_EQ(f.controller.displayName(), "Ada Lovelace");

    // An empty list leaves the running playback alone.
    runTask(f.controller.start(4, "Other", 9, &f.player, {}));
    EXPECT_EQ(f.controller.displayName(), "Ada Lovelace");
    EXPECT_EQ(f.controller.speakerLabel(), 1);

    runTask(f.controller.stop());
    EXPECT_FALSE(f.controller.isActive());
    EXPECT_FALSE(f.player.isPlaying());
    const int afterStop = f.changes.size();
    f.controller.updateDisplayName("Nobody");
    runTask(f.controller.resume());
    runTask(f.controller.previous());
    EXPECT_EQ(f.changes.size(), afterStop) << "without playback nothing happens";
    EXPECT_EQ(f.controller.displayName(), "");
}

TEST(SpeakerTurnPlayback, PlayerErrorsStopThePlaybackAndPauseErrorsAreOnlyLogged) {
    struct Case {
        const char *name;
        void (*script)(AudioPlayerTwin::Script &);
        const char *log;
        bool staysActive;
    };
    const Case cases[] = {
        {"seek", [](AudioPlayerTwin::Script &s) { s.seekFailure = "bad seek"; }, "Error seeking to speaker turn", false},
        {"play", [](AudioPlayerTwin::Script &s) { s.playFailure = "no output"; }, "Error playing speaker turn", false},
    };
    for (const Case &c : cases) {
        ScopedLogCapture logs;
        Speaker f;
        c.script(f.player.script());
        f.start({turn(10, 14)});
        EXPECT_TRUE(logs->contains(c.log)) << c.name;
        EXPECT_EQ(f.controller.isActive(), c.staysActive) << c.name;
    }

    ScopedLogCapture logs;
    Speaker f;
    f.player.script().pauseFailure = "pause refused";
    f.start({turn(10, 14)});
    f.player.reachPosition(14'000);
    EXPECT_TRUE(logs->contains("Error pausing speaker playback"));
    EXPECT_TRUE(f.controller.isFinished());
    EXPECT_TRUE(f.controller.isActive());

    emit f.player.playbackError("output lost");
    EXPECT_TRUE(logs->contains("Error tracking speaker playback"));
    EXPECT_FALSE(f.controller.isActive());

    // A player thrown away under the controller ends the playback.
    auto *doomed = new AudioPlayerTwin();
    Speaker g;
    runTask(g.controller.start(0, "Cy", 2, doomed, {turn(1, 2)}));
    delete doomed;
    EXPECT_FALSE(g.controller.isActive());
    EXPECT_EQ(g.controller.turnCount(), 0);
}

}  // namespace

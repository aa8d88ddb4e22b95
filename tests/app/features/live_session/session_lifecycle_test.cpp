/*
 * Runs the live-session state machine through two tables, one of transitions and one of state
 * queries, with a parameterized test per row. A row names its start state as a list of moves, and
 * reach() replays that list on a fresh SessionLifecycle, so start states are built through the
 * machine's own transitions. A transition row then applies one more move and checks the returned
 * Step and the describe() text; if no move was expected, the object must also equal a copy taken
 * before. A query row reads the boolean questions and changes nothing. The last test covers
 * assume(), which takes flags directly instead of moves.
 */
#include "features/live_session/session_lifecycle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using live_session::SessionLifecycle;
using Step = SessionLifecycle::Step;
using Move = Step (*)(SessionLifecycle &);

namespace {

// The states a case starts from, each reached through the transitions the controller makes.
const std::vector<Move> kIdle{};
// The lambdas capture nothing, so they convert to the plain function pointers of Move. The lists
// below copy pointers out of earlier lists while they are being initialised, so a list has to stay
// below the ones it indexes.
const std::vector<Move> kStarting{[](SessionLifecycle &l) { return l.beginStart(); }};
const std::vector<Move> kLiveStarting{kStarting[0], [](SessionLifecycle &l) { return l.goLive(); }};
// Live with no operation left running: describe() goes from "idle+starting" over "live+starting"
// to plain "live" once endStart() has cleared the start.
const std::vector<Move> kLive{kLiveStarting[0], kLiveStarting[1], [](SessionLifecycle &l) { return l.endStart(); }};
const std::vector<Move> kPaused{kLive[0], kLive[1], kLive[2], [](SessionLifecycle &l) { return l.enterPaused(); }};
const std::vector<Move> kPausedResuming{kPaused[0], kPaused[1], kPaused[2], kPaused[3],
                                        [](SessionLifecycle &l) { return l.beginResume(); }};
const std::vector<Move> kLiveStopping{kLive[0], kLive[1], kLive[2], [](SessionLifecycle &l) { return l.beginStop(); }};
// Not the same state as kLiveStopping: the busy note shows as "live+pausing or stopping", a begun
// stop as "live+stopping". Entering the pause clears the note by itself, as the
// busy_dropped_when_paused row expects.
const std::vector<Move> kLiveBusy{kLive[0], kLive[1], kLive[2], [](SessionLifecycle &l) { return l.notePauseOrStopBegun(); }};

// Replays the moves in order; a move that is refused or changes nothing is reported with the state
// it left. It uses EXPECT because the fatal ASSERT macros need a function returning void, so after
// a failure the replay goes on.
SessionLifecycle reach(const std::vector<Move> &moves) {
    SessionLifecycle lifecycle;
    for (Move move : moves) EXPECT_EQ(move(lifecycle), Step::moved) << "while reaching " << lifecycle.describe().toStdString();
    return lifecycle;
}

// The row points at its move list, which must outlive the tests, hence the namespace-scope lists.
// `after` is the exact describe() text: the phase, then each running operation joined by "+", such
// as "idle+starting+stopping".
struct TransitionCase {
    const char *name;
    const std::vector<Move> *from;
    Move transition;
    Step want;
    const char *after;
};

// Refused and stayed differ although neither changes the state: goLive() from idle is refused
// because no start is running, while goLive() on a live session is stayed because the goal is
// already reached.
const TransitionCase kTransitionCases[] = {
    // start
    {"start_from_idle", &kIdle, [](SessionLifecycle &l) { return l.beginStart(); }, Step::moved, "idle+starting"},
    {"second_start_refused", &kStarting, [](SessionLifecycle &l) { return l.beginStart(); }, Step::refused, "idle+starting"},
    {"start_over_live_refused", &kLive, [](SessionLifecycle &l) { return l.beginStart(); }, Step::refused, "live"},
    {"start_over_pause_refused", &kPaused, [](SessionLifecycle &l) { return l.beginStart(); }, Step::refused, "paused"},
    {"start_goes_live", &kStarting, [](SessionLifecycle &l) { return l.goLive(); }, Step::moved, "live+starting"},
    {"live_without_start_refused", &kIdle, [](SessionLifecycle &l) { return l.goLive(); }, Step::refused, "idle"},
    {"live_over_pause_refused", &kPaused, [](SessionLifecycle &l) { return l.goLive(); }, Step::refused, "paused"},
    {"live_again_stays", &kLive, [](SessionLifecycle &l) { return l.goLive(); }, Step::stayed, "live"},
    {"start_ends_live", &kLiveStarting, [](SessionLifecycle &l) { return l.endStart(); }, Step::moved, "live"},
    {"start_end_without_start_stays", &kIdle, [](SessionLifecycle &l) { return l.endStart(); }, Step::stayed, "idle"},
    // pause
    {"pause_from_live", &kLive, [](SessionLifecycle &l) { return l.enterPaused(); }, Step::moved, "paused"},
    {"pause_after_stop_refused", &kIdle, [](SessionLifecycle &l) { return l.enterPaused(); }, Step::refused, "idle"},
    {"pause_again_stays", &kPaused, [](SessionLifecycle &l) { return l.enterPaused(); }, Step::stayed, "paused"},
    {"stored_pause_restored", &kIdle, [](SessionLifecycle &l) { return l.restorePaused(); }, Step::moved, "paused"},
    {"stored_pause_handed_to_start", &kStarting, [](SessionLifecycle &l) { return l.restorePaused(); }, Step::moved,
     "paused+starting"},
    {"stored_pause_over_live_refused", &kLive, [](SessionLifecycle &l) { return l.restorePaused(); }, Step::refused, "live"},
    // resume
    {"resume_from_pause", &kPaused, [](SessionLifecycle &l) { return l.beginResume(); }, Step::moved, "paused+resuming"},
    {"resume_without_session_refused", &kIdle, [](SessionLifecycle &l) { return l.beginResume(); }, Step::refused, "idle"},
    {"second_resume_refused", &kPausedResuming, [](SessionLifecycle &l) { return l.beginResume(); }, Step::refused,
     "paused+resuming"},
    {"resume_brings_live", &kPausedResuming, [](SessionLifecycle &l) { return l.resumed(); }, Step::moved, "live+resuming"},
    {"resume_after_stop_refused", &kIdle, [](SessionLifecycle &l) { return l.resumed(); }, Step::refused, "idle"},
    {"resume_ends_paused", &kPausedResuming, [](SessionLifecycle &l) { return l.endResume(); }, Step::moved, "paused"},
    // stop
    {"stop_live", &kLive, [](SessionLifecycle &l) { return l.beginStop(); }, Step::moved, "live+stopping"},
    {"stop_cancels_start", &kStarting, [](SessionLifecycle &l) { return l.beginStop(); }, Step::moved, "idle+starting+stopping"},
    {"stop_paused", &kPaused, [](SessionLifecycle &l) { return l.beginStop(); }, Step::moved, "paused+stopping"},
    {"stop_without_session_refused", &kIdle, [](SessionLifecycle &l) { return l.beginStop(); }, Step::refused, "idle"},
    {"second_stop_refused", &kLiveStopping, [](SessionLifecycle &l) { return l.beginStop(); }, Step::refused, "live+stopping"},
    {"reset_keeps_running_stop", &kLiveStopping, [](SessionLifecycle &l) { return l.settleIdle(); }, Step::moved, "idle+stopping"},
    {"reset_drops_start_and_resume", &kPausedResuming, [](SessionLifecycle &l) { return l.settleIdle(); }, Step::moved, "idle"},
    {"stop_ends", &kLiveStopping, [](SessionLifecycle &l) { return l.endStop(); }, Step::moved, "live"},
    // the busy fact of a pause or stop
    {"busy_while_live", &kLive, [](SessionLifecycle &l) { return l.notePauseOrStopBegun(); }, Step::moved,
     "live+pausing or stopping"},
    {"busy_dropped_when_paused", &kLiveBusy, [](SessionLifecycle &l) { return l.enterPaused(); }, Step::moved, "paused"},
    {"busy_dropped_when_idle", &kLiveBusy, [](SessionLifecycle &l) { return l.settleIdle(); }, Step::moved, "idle"},
    {"busy_kept_while_others_run", &kLiveBusy, [](SessionLifecycle &l) { return l.settlePauseOrStop(true); }, Step::stayed,
     "live+pausing or stopping"},
    {"busy_ends_with_last", &kLiveBusy, [](SessionLifecycle &l) { return l.settlePauseOrStop(false); }, Step::moved, "live"},
    {"stop_of_idle_shows_busy", &kIdle, [](SessionLifecycle &l) { return l.notePauseOrStopBegun(); }, Step::moved,
     "idle+pausing or stopping"},
};

class SessionLifecycleTransition : public ::testing::TestWithParam<TransitionCase> {};

TEST_P(SessionLifecycleTransition, MovesOnlyFromItsSourceState) {
    const TransitionCase &c = GetParam();
    SessionLifecycle lifecycle = reach(*c.from);
    // The transition changes the object in place, so the copy has to be taken first.
    const SessionLifecycle before = lifecycle;
    EXPECT_EQ(c.transition(lifecycle), c.want);
    EXPECT_EQ(lifecycle.describe().toStdString(), c.after);
    // The equality check goes beyond the text: it also catches a changed field that operator==
    // compares and describe() doesn't print.
    if (c.want != Step::moved) EXPECT_EQ(lifecycle, before);
}

// The row's name becomes the test's suffix, so names must be unique within a table and hold just
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(LiveSession, SessionLifecycleTransition, ::testing::ValuesIn(kTransitionCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The questions the controller's properties answer, in the states a session passes through.
struct QuestionCase {
    const char *name;
    const std::vector<Move> *from;
    bool active, paused, ownsEngines, ongoing, busy, recording;
};

// The flags are positional, in the order of the struct. They separate close notions: while
// starting, the engines are owned and the machine is busy, yet no session is active or ongoing. A
// pause and a running stop keep the session active but end recording.
const QuestionCase kQuestionCases[] = {
    {"idle", &kIdle, false, false, false, false, false, false},
    {"starting", &kStarting, false, false, true, false, true, false},
    {"live", &kLive, true, false, true, true, true, true},
    {"paused", &kPaused, true, true, true, true, true, false},
    {"stopping_live", &kLiveStopping, true, false, true, true, true, false},
};

class SessionLifecycleQuestion : public ::testing::TestWithParam<QuestionCase> {};

TEST_P(SessionLifecycleQuestion, FollowsThePhaseAndOperations) {
    const QuestionCase &c = GetParam();
    const SessionLifecycle lifecycle = reach(*c.from);
    EXPECT_EQ(lifecycle.isActive(), c.active);
    EXPECT_EQ(lifecycle.isPaused(), c.paused);
    EXPECT_EQ(lifecycle.ownsCaptureEngines(), c.ownsEngines);
    EXPECT_EQ(lifecycle.hasOngoingSession(), c.ongoing);
    EXPECT_EQ(lifecycle.isBusy(), c.busy);
    EXPECT_EQ(lifecycle.isRecording(), c.recording);
}

INSTANTIATE_TEST_SUITE_P(LiveSession, SessionLifecycleQuestion, ::testing::ValuesIn(kQuestionCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SessionLifecycleAssume, APauseWithoutASessionIsIdle) {
    SessionLifecycle lifecycle;
    // The paused flag counts only together with active, so this pair collapses to idle. The second
    // call reuses the same object and shows that assume() can also leave idle for a pause without
    // any start having run.
    lifecycle.assume({.active = false, .paused = true});
    EXPECT_FALSE(lifecycle.isPaused());
    EXPECT_FALSE(lifecycle.isActive());
    EXPECT_FALSE(lifecycle.ownsCaptureEngines());
    lifecycle.assume({.active = true, .paused = true});
    EXPECT_EQ(lifecycle.describe().toStdString(), "paused");
}

}  // namespace

#pragma once

#include <QString>

namespace live_session {

// Where the live session rests: none, recording, or paused with its recording kept open.
enum class SessionPhase { idle, live, paused };

// The life cycle of the one live session: its phase and the operations running on it. Operations
// overlap the phase, and sometimes each other: a start runs from idle and may still be finishing
// once the session is live (or once it handed over a stored pause it found); a resume runs on a
// paused session until it is live; a stop may cancel a start or a resume that still runs. A pause
// or a stop in flight on the live session is shown as one busy fact.
//
// A transition checks where it comes from: one that cannot happen from the current state is logged
// and refused, the state left as it was. Main thread only.
class SessionLifecycle {
public:
    // What a transition did.
    enum class Step { moved, stayed, refused };

    SessionPhase phase() const { return phase_; }
    // A session exists here: live or paused.
    bool isActive() const { return phase_ != SessionPhase::idle; }
    bool isLive() const { return phase_ == SessionPhase::live; }
    bool isPaused() const { return phase_ == SessionPhase::paused; }
    bool isStarting() const { return starting_; }
    bool isResuming() const { return resuming_; }
    bool isStopping() const { return stopping_; }
    bool isPauseOrStopInProgress() const { return pauseOrStopInProgress_; }
    // Active, or being stopped.
    bool hasOngoingSession() const { return isActive() || stopping_; }
    // Active or starting: the speech engines and capture belong to the session.
    bool ownsCaptureEngines() const { return isActive() || starting_; }
    // A session, a start or a stop is in hand: nothing else may take the engines or the account.
    bool isBusy() const { return ownsCaptureEngines() || stopping_; }
    // The live session records and no stop runs.
    bool isRecording() const { return isLive() && !stopping_; }

    // ---- start: idle -> (starting) -> live
    Step beginStart();
    Step goLive();
    // The start is over, whatever became of it; nothing when none runs.
    Step endStart();

    // ---- pause and resume
    // The pause's capture is down (or its wait ran out): live -> paused.
    Step enterPaused();
    // A pause stored by an earlier run, or found by a start: idle -> paused.
    Step restorePaused();
    Step beginResume();
    // The resume's capture is up: paused -> live.
    Step resumed();
    // The resume is over, whatever became of it; nothing when none runs.
    Step endResume();

    // ---- stop
    Step beginStop();
    Step endStop();
    // Every phase and operation but a running stop ends: the session is gone.
    Step settleIdle();

    // ---- the busy fact of a pause or a stop
    Step notePauseOrStopBegun();
    // A pause or stop ended: the fact stays while others run and the session is live.
    Step settlePauseOrStop(bool othersRunning);
    Step clearPauseOrStop();

    // Test hooks and screens set the flags by hand. A pause needs a session: `paused` without
    // `active` is logged and taken as idle.
    struct Flags {
        bool active = false;
        bool paused = false;
        bool starting = false;
        bool resuming = false;
        bool stopping = false;
    };
    void assume(const Flags &flags);

    // "paused", "live+starting", "idle+stopping" ... for logs.
    QString describe() const;
    bool operator==(const SessionLifecycle &) const = default;

private:
    // Moves phase, start and resume; a change that leaves the session not live drops the busy fact.
    Step apply(SessionPhase phase, bool starting, bool resuming);
    Step refuse(const char *transition) const;

    SessionPhase phase_ = SessionPhase::idle;
    bool starting_ = false;
    bool resuming_ = false;
    bool stopping_ = false;
    bool pauseOrStopInProgress_ = false;
};

}  // namespace live_session

#include "features/live_session/session_lifecycle.h"

#include "runtime/logger.h"

#include <QStringList>

namespace live_session {

using Step = SessionLifecycle::Step;

Step SessionLifecycle::apply(SessionPhase phase, bool starting, bool resuming) {
    if (phase_ == phase && starting_ == starting && resuming_ == resuming) return Step::stayed;
    phase_ = phase;
    starting_ = starting;
    resuming_ = resuming;
    if (phase_ != SessionPhase::live) pauseOrStopInProgress_ = false;
    return Step::moved;
}

Step SessionLifecycle::refuse(const char *transition) const {
    logger().w(QStringLiteral("[SessionLifecycle] Refused %1 while %2").arg(QString::fromLatin1(transition), describe()));
    return Step::refused;
}

Step SessionLifecycle::beginStart() {
    if (phase_ != SessionPhase::idle || starting_) return refuse("start");
    return apply(phase_, true, resuming_);
}

Step SessionLifecycle::goLive() {
    if (phase_ == SessionPhase::live) return Step::stayed;
    if (phase_ != SessionPhase::idle || !starting_) return refuse("going live");
    return apply(SessionPhase::live, starting_, resuming_);
}

Step SessionLifecycle::endStart() { return apply(phase_, false, resuming_); }

Step SessionLifecycle::enterPaused() {
    if (phase_ == SessionPhase::paused) return Step::stayed;
    if (phase_ != SessionPhase::live) return refuse("pause");
    return apply(SessionPhase::paused, starting_, resuming_);
}

Step SessionLifecycle::restorePaused() {
    if (phase_ == SessionPhase::paused) return Step::stayed;
    if (phase_ != SessionPhase::idle) return refuse("restoring a pause");
    return apply(SessionPhase::paused, starting_, resuming_);
}

Step SessionLifecycle::beginResume() {
    if (phase_ == SessionPhase::idle || resuming_) return refuse("resume");
    return apply(phase_, starting_, true);
}

Step SessionLifecycle::resumed() {
    if (phase_ == SessionPhase::live) return Step::stayed;
    if (phase_ != SessionPhase::paused) return refuse("resumed");
    return apply(SessionPhase::live, starting_, resuming_);
}

Step SessionLifecycle::endResume() { return apply(phase_, starting_, false); }

Step SessionLifecycle::beginStop() {
    if (stopping_ || (phase_ == SessionPhase::idle && !starting_)) return refuse("stop");
    stopping_ = true;
    return Step::moved;
}

Step SessionLifecycle::endStop() {
    if (!stopping_) return Step::stayed;
    stopping_ = false;
    return Step::moved;
}

Step SessionLifecycle::settleIdle() { return apply(SessionPhase::idle, false, false); }

Step SessionLifecycle::notePauseOrStopBegun() {
    if (pauseOrStopInProgress_) return Step::stayed;
    pauseOrStopInProgress_ = true;
    return Step::moved;
}

Step SessionLifecycle::settlePauseOrStop(bool othersRunning) {
    const bool inProgress = othersRunning && isLive();
    if (pauseOrStopInProgress_ == inProgress) return Step::stayed;
    pauseOrStopInProgress_ = inProgress;
    return Step::moved;
}

Step SessionLifecycle::clearPauseOrStop() {
    if (!pauseOrStopInProgress_) return Step::stayed;
    pauseOrStopInProgress_ = false;
    return Step::moved;
}

void SessionLifecycle::assume(const Flags &flags) {
    if (flags.paused && !flags.active)
        logger().w(QStringLiteral("[SessionLifecycle] A pause without a session is taken as idle"));
    phase_ = !flags.active ? SessionPhase::idle : flags.paused ? SessionPhase::paused : SessionPhase::live;
    starting_ = flags.starting;
    resuming_ = flags.resuming;
    stopping_ = flags.stopping;
}

QString SessionLifecycle::describe() const {
    QStringList parts{phase_ == SessionPhase::idle   ? QStringLiteral("idle")
                      : phase_ == SessionPhase::live ? QStringLiteral("live")
                                                     : QStringLiteral("paused")};
    if (starting_) parts << QStringLiteral("starting");
    if (resuming_) parts << QStringLiteral("resuming");
    if (stopping_) parts << QStringLiteral("stopping");
    if (pauseOrStopInProgress_) parts << QStringLiteral("pausing or stopping");
    return parts.join(QLatin1Char('+'));
}

}  // namespace live_session

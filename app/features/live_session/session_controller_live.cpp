// The controller's members for the live session services: requests from outside the session's own
// controls go through the session action router, and the inactivity monitor's pause.
#include "features/live_session/session_controller.h"

#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "features/live_session/session_action_router.h"

#include <QPointer>

// Connects the session to callers outside its own controls and keeps its live activity informed.
// Pause, resume and stop requests are packed with this controller and handed to
// SessionActionRouter, which is awaited to the end, whereas the inactivity pause calls
// pauseSession() directly. The live activity methods share one meeting id, fixed at the start and
// looked up through currentSessionMeetingId(), and send their calls off without waiting, so a
// failing activity cannot hold up the session.
QCoro::Task<void> SessionController::requestPauseSession() {
    SessionActionRouter::Request request;
    request.controller = this;
    QCoro::Task<void> handled = SessionActionRouter::handle(SessionExternalAction::pause, std::move(request));
    co_await std::move(handled);
}

QCoro::Task<void> SessionController::requestResumeSession(QString sessionId) {
    SessionActionRouter::Request request;
    request.controller = this;
    request.sessionId = std::move(sessionId);
    QCoro::Task<void> handled = SessionActionRouter::handle(SessionExternalAction::resume, std::move(request));
    co_await std::move(handled);
}

QCoro::Task<void> SessionController::requestStopSession() {
    SessionActionRouter::Request request;
    request.controller = this;
    QCoro::Task<void> handled = SessionActionRouter::handle(SessionExternalAction::stop, std::move(request));
    co_await std::move(handled);
}

// Returns whether the session is paused afterwards. A session that is not live, or whose
// transcript comes from omi, is left untouched and gives false.
QCoro::Task<bool> SessionController::pauseSessionForInactivity(bool triggeredAutomatically) {
    Q_UNUSED(triggeredAutomatically);
    QPointer self(this);
    if (!lifecycle_.isLive()) co_return false;
    if (transcriptSource_ == TranscriptSource::omi) co_return false;
    // The user's pause: its 120 s limit marks the session paused and finishes in the background.
    QCoro::Task<bool> pausing = pauseSession();
    const bool paused = co_await std::move(pausing);
    if (!self) co_return paused;
    // The state is read again because pauseSession() can return while its work finishes in the
    // background; the lifecycle, not its result, tells whether the pause took hold.
    const bool now = lifecycle_.isPaused();
    co_return now;
}

// ---- the live activity of the session

std::optional<QString> SessionController::currentSessionMeetingId() const {
    // The id stored at the start comes first, so one session keeps one id throughout. Next comes
    // the id the handler tracks, then the local id of the active record. Empty ids are passed
    // over.
    if (liveActivityMeetingId_ && !liveActivityMeetingId_->isEmpty()) return liveActivityMeetingId_;
    if (auto *handler = services_.neighbours->liveActivityHandler()) {
        const std::optional<QString> tracked = handler->meetingId();
        if (tracked && !tracked->isEmpty()) return tracked;
    }
    if (const auto row = activeSessionMap())
        if (const std::optional<qint64> id = session_record::localIdOf(*row)) return QString::number(*id);
    return std::nullopt;
}

// Failures are logged as warnings under the label, since the session runs on without its live
// activity.
void SessionController::guardLiveActivityCall(QCoro::Task<void> call, const QString &label) {
    fireAndForget(std::move(call), QStringLiteral("Live activity %1 failed").arg(label), FailureLogLevel::Warning);
}

void SessionController::liveActivitySessionStarted() {
    if (!services_.settings->liveActivitiesEnabled()) return;
    const std::optional<QString> meetingId = currentSessionMeetingId();
    if (!meetingId || !sessionStartTime_) return;
    // Pins the id before the handler is called, so pause, resume and end address the same activity
    // even if the active record changes later.
    liveActivityMeetingId_ = meetingId;
    // No live chat suggestions exist on this build, so the activity starts without a tip.
    if (auto *handler = services_.neighbours->liveActivityHandler())
        guardLiveActivityCall(handler->onSessionStarted(std::nullopt, *meetingId, sessionStartTime_->toMSecsSinceEpoch()),
                              QStringLiteral("onSessionStarted"));
}

void SessionController::liveActivitySessionPaused() {
    auto *handler = services_.neighbours->liveActivityHandler();
    const std::optional<QString> meetingId = currentSessionMeetingId();
    if (!handler || !meetingId) return;
    guardLiveActivityCall(handler->onSessionPaused(*meetingId, Clock::instance().now().toMSecsSinceEpoch(),
                                                   totalPausedDuration_.count()),
                          QStringLiteral("onSessionPaused"));
}

void SessionController::liveActivitySessionResumed() {
    auto *handler = services_.neighbours->liveActivityHandler();
    const std::optional<QString> meetingId = currentSessionMeetingId();
    if (!handler || !meetingId) return;
    guardLiveActivityCall(handler->onSessionResumed(*meetingId, Clock::instance().now().toMSecsSinceEpoch(),
                                                    totalPausedDuration_.count()),
                          QStringLiteral("onSessionResumed"));
}

// Ids passed by the caller win over a lookup, so the right activity can be ended when the
// session's record is no longer the active one. The local id comes before the cloud id: 42 with
// "abc" gives "42". An empty cloud id counts as missing.
void SessionController::liveActivitySessionEnded(std::optional<qint64> localId, std::optional<QString> cloudId) {
    std::optional<QString> meetingId;
    if (localId) meetingId = QString::number(*localId);
    else if (cloudId && !cloudId->isEmpty()) meetingId = cloudId;
    else meetingId = currentSessionMeetingId();
    if (!meetingId) return;
    if (auto *handler = services_.neighbours->liveActivityHandler())
        guardLiveActivityCall(handler->onSessionEnded(*meetingId), QStringLiteral("onSessionEnded"));
}

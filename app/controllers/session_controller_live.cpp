// The controller's members for the live session services: requests from outside the session's own
// controls go through the session action router, and the inactivity monitor's pause.
#include "controllers/session_controller.h"

#include "services/session_action_router.h"

#include <QPointer>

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

QCoro::Task<bool> SessionController::pauseSessionForInactivity(bool triggeredAutomatically) {
    Q_UNUSED(triggeredAutomatically);
    QPointer self(this);
    if (!active_ || paused_) co_return false;
    if (transcriptSource_ == TranscriptSource::omi) co_return false;
    // The user's pause: its 120 s limit marks the session paused and finishes in the background.
    QCoro::Task<bool> pausing = pauseSession();
    const bool paused = co_await std::move(pausing);
    if (!self) co_return paused;
    const bool now = paused_;
    co_return now;
}

// SessionHistoryController: the cloud listeners cost reads, so the recent-sessions listener is off
// while this device records a session, and both listeners are off while the App is hidden.
#include "controllers/session_history_controller.h"

#include "utils/llama_engine_native.h"
#include "utils/logger.h"

// A missing live session or a flag that can't be read counts as not recording. Asking also
// installs the state watcher if it isn't there yet; a failure of that set-up is caught inside it,
// so the flag is still read here.
bool SessionHistoryController::isDeviceCurrentlyRecording() {
    if (!liveSession_) return false;
    try {
        setupSessionActiveWorker();
        return liveSession_->isSessionActiveFlag();
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Could not read the session-active flag"), e);
        return false;
    }
}

// Installs at most one watcher. If reading the flag or starting the watch throws,
// sessionActiveWorker_ stays unset and a later call tries again.
void SessionHistoryController::setupSessionActiveWorker() {
    if (!liveSession_ || sessionActiveWorker_) return;
    try {
        // Read before the watch starts, so the first report has a value to compare with. When only
        // the paused flag moves during a session, the callback finds true against a stored true
        // and returns; at the session's end it finds false against true and goes on to resume.
        lastSessionActive_ = liveSession_->isSessionActiveFlag();
        // The QPointer turns null when the controller is destroyed, so a late report returns
        // before it touches a member.
        QPointer self(this);
        // The port reports every change of the active or paused flag: only the active flag counts here.
        sessionActiveWorker_ = liveSession_->watchSessionState(this, [self] {
            if (!self || !self->liveSession_) return;
            const bool active = self->liveSession_->isSessionActiveFlag();
            if (active == self->lastSessionActive_) return;
            self->lastSessionActive_ = active;
            const QString uid = self->currentUid();
            if (uid.isEmpty()) return;
            if (active) {
                self->pauseListenersForRecording();
            } else {
                self->resumeListenersAfterRecording(uid);
            }
        });
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error setting up session active worker"), e);
    }
}

// Removes the recent-sessions subscription only; the active-session one keeps running. The flag
// makes a second call do nothing.
void SessionHistoryController::pauseListenersForRecording() {
    if (listenersPausedForRecording_) return;
    logger().i(QStringLiteral("Recording started - pausing session doc listeners to reduce egress"));
    listenersPausedForRecording_ = true;
    // A late snapshot of the cancelled listener is dropped by its generation.
    ++recentSessionsListenerGeneration_;
    recentSessionsSubscription_.remove();
}

void SessionHistoryController::resumeListenersAfterRecording(const QString &uid) {
    if (!listenersPausedForRecording_) return;
    logger().i(QStringLiteral("Recording ended - resuming session doc listeners"));
    // Cleared before the lifecycle check, so a recording that ends while the App is hidden leaves
    // only the lifecycle flag set. The return to the foreground then subscribes through
    // resumeFirestoreListeners().
    listenersPausedForRecording_ = false;
    if (listenersPausedForLifecycle_) {
        logger().i(QStringLiteral("Skipping listener resume - app is backgrounded"));
        return;
    }
    const auto &cloudSync = options_.cloud.cloudSync;
    if (cloudSync->isRegistered() && cloudSync->isEnabled()) {
        subscribeToRecentSessions(uid);
    } else {
        logger().i(QStringLiteral("Skipping listener resume - cloud sync disabled"));
    }
}

void SessionHistoryController::didChangeAppLifecycleState(bool foreground) {
    if (closed_) return;
    if (foreground) {
        LlamaEngine::recheckProcessHealth();
        // A foreground report with no earlier background one subscribes nothing here.
        if (listenersPausedForLifecycle_) resumeFirestoreListeners();
    } else {
        pauseFirestoreListeners();
    }
}

void SessionHistoryController::pauseFirestoreListeners() {
    if (listenersPausedForLifecycle_) return;
    logger().i(QStringLiteral("App backgrounded - pausing Firestore listeners to save battery"));
    // Kept apart from the recording flag, because resumeListenersAfterRecording() reads it to
    // learn that it must not subscribe yet.
    listenersPausedForLifecycle_ = true;
    ++recentSessionsListenerGeneration_;
    recentSessionsSubscription_.remove();
    activeSessionSubscription_.remove();
}

void SessionHistoryController::resumeFirestoreListeners() {
    if (!listenersPausedForLifecycle_) return;
    // The flag goes on every resume attempt, also when the resume is skipped or deferred.
    listenersPausedForLifecycle_ = false;
    const QString uid = currentUid();
    if (uid.isEmpty()) {
        logger().i(QStringLiteral("App resumed but no user logged in - skipping listener resume"));
        return;
    }
    const auto &cloudSync = options_.cloud.cloudSync;
    if (!(cloudSync->isRegistered() && cloudSync->isEnabled())) {
        logger().i(QStringLiteral("App resumed but cloud sync disabled - skipping listener resume"));
        return;
    }
    // The account's regional database must be ready for this very user before either subscription
    // is made.
    if (!options_.cloud.account->regionalDatabaseReadyFor(uid)) {
        // The next session load brings them back.
        logger().i(QStringLiteral("App resumed before regional service ready - deferring listener resume"));
        return;
    }
    logger().i(QStringLiteral("App resumed - resuming Firestore listeners"));
    subscribeToRecentSessions(uid);
    subscribeToActiveSession(uid);
}

#include "features/live_session/inactivity_ui_coordinator.h"

#include "features/live_session/local_session_settings_controller.h"
#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "features/live_session/inactivity_monitor.h"
#include "l10n/localization_manager.h"
#include "runtime/logger.h"

namespace {

// The notification texts of the screen's catalogue, English without one.
AppLocalizations notificationTexts() {
    LocalizationManager *manager = LocalizationManager::current();
    return manager ? manager->localizations() : lookupAppLocalizations(LocaleId{QStringLiteral("en"), {}});
}

}  // namespace

InactivityUiCoordinator::InactivityUiCoordinator(Environment environment, QObject *parent)
    : QObject(parent), env_(std::move(environment)) {}

InactivityUiCoordinator::~InactivityUiCoordinator() { onClose(); }

QString InactivityUiCoordinator::formatRemainingTime(int seconds) {
    if (seconds < 1) return QStringLiteral("0:00");
    return QString::number(seconds / 60) + ":" + QString::number(seconds % 60).rightJustified(2, QLatin1Char('0'));
}

bool InactivityUiCoordinator::activeAndUnpausedWithAutoPause() const {
    return env_.session && env_.session->isSessionActiveFlag() && !env_.session->isSessionPausedFlag() && env_.settings &&
           env_.settings->autoPauseOnInactivityEnabled();
}

void InactivityUiCoordinator::onInit() {
    const auto sync = [this] { fireAndForget(syncMonitorWithSessionState(), QStringLiteral("Inactivity synchronisation failed")); };
    if (env_.session)
        workers_.push_back(env_.session->watchSessionState(this, [this, sync] {
            withdrawAutoPausedDialogIfSessionChanged();
            sync();
        }));
    if (env_.settings) {
        workers_.push_back(connect(env_.settings, &LocalSessionSettingsController::autoPauseOnInactivityEnabledChanged, this, sync));
        workers_.push_back(connect(env_.settings, &LocalSessionSettingsController::autoPauseOnInactivityMinutesChanged, this, sync));
    }
    if (env_.monitor) {
        workers_.push_back(connect(env_.monitor, &InactivityMonitor::isWarningVisibleChanged, this,
                                   &InactivityUiCoordinator::handleWarningVisibilityChanged));
        workers_.push_back(connect(env_.monitor, &InactivityMonitor::pauseNowRequested, this, [this] {
            fireAndForget(handlePauseRequest(false), QStringLiteral("Failed to handle inactivity pause request"));
        }));
        workers_.push_back(connect(env_.monitor, &InactivityMonitor::autoPauseRequested, this, [this] {
            fireAndForget(handlePauseRequest(true), QStringLiteral("Failed to handle inactivity pause request"));
        }));
    }
    if (env_.session)
        workers_.push_back(env_.session->watchTranscriptBinding(this, [this] {
            if (env_.monitor && env_.monitor->isUnderWay()) bindTranscriptActivityWatch();
        }));
    sync();
}

void InactivityUiCoordinator::onClose() {
    for (const auto &c : workers_) disconnect(c);
    workers_.clear();
    disconnect(transcriptWorker_);
}

bool InactivityUiCoordinator::stillPausedAsAsked() const {
    return autoPausedDialogSession_ && env_.session && env_.session->isSessionActiveFlag() && env_.session->isSessionPausedFlag() &&
           env_.session->currentSessionRowId() == *autoPausedDialogSession_;
}

// A resume, an end or another session makes the dialog's question moot: it closes as dismissed.
void InactivityUiCoordinator::withdrawAutoPausedDialogIfSessionChanged() {
    if (!autoPausedDialogSession_ || stillPausedAsAsked()) return;
    logger().i("[Inactivity] Session changed while the auto-paused dialog was open; withdrawing it");
    if (env_.dialogs) env_.dialogs->withdrawAutoPausedDialog();
}

void InactivityUiCoordinator::bindTranscriptActivityWatch() {
    disconnect(transcriptWorker_);
    if (!env_.session) return;
    transcriptWorker_ = env_.session->watchTranscript(this, [this] {
        if (env_.monitor) env_.monitor->onTranscriptUpdated();
    });
}

QCoro::Task<bool> InactivityUiCoordinator::requiresWhisperVadForCurrentSession() {
    if (!env_.speech) co_return false;
    co_return !env_.speech->useCloudProvider() && env_.speech->selectedProviderId() == QLatin1String("whisper") &&
        !env_.speech->whisperVadEnabled();
}

QCoro::Task<bool> InactivityUiCoordinator::promptToEnableWhisperVad() {
    std::shared_ptr<InactivityDialogs> dialogs = env_.dialogs;
    std::shared_ptr<InactivitySpeechSettings> speech = env_.speech;
    if (!dialogs || !dialogs->hasNavigationContext()) co_return false;
    QCoro::Task<bool> ask = dialogs->askToEnableWhisperVad();
    const bool enable = co_await std::move(ask);
    if (!enable || !speech) co_return false;
    try {
        QCoro::Task<void> update = speech->enableWhisperVad();
        co_await std::move(update);
        co_return true;
    } catch (const std::exception &e) {
        logger().e("Failed to enable Whisper VAD for auto-pause", e);
        co_return false;
    }
}

QCoro::Task<void> InactivityUiCoordinator::cancelNotifications() {
    std::shared_ptr<InactivityNotifications> notifications = env_.notifications;
    if (!notifications) co_return;
    try {
        QCoro::Task<void> cancel = notifications->cancelInactivityNotifications();
        co_await std::move(cancel);
    } catch (const std::exception &) {
        logger().w("NotificationService call failed: cancelInactivityNotifications");
    }
}

QCoro::Task<void> InactivityUiCoordinator::syncMonitorWithSessionState() {
    // A change that arrives while a synchronisation runs gets one more pass right after it, so a
    // resume during an awaited step is never lost.
    if (syncing_) {
        syncAgain_ = true;
        co_return;
    }
    QPointer<InactivityUiCoordinator> self(this);
    syncing_ = true;
    do {
        syncAgain_ = false;
        try {
            QCoro::Task<void> pass = syncOnce();
            co_await std::move(pass);
        } catch (const std::exception &e) {
            logger().e("Inactivity synchronisation failed", e);
        }
        if (!self) co_return;
    } while (syncAgain_);
    syncing_ = false;
}

QCoro::Task<void> InactivityUiCoordinator::syncOnce() {
    QPointer<InactivityUiCoordinator> self(this);
    QPointer<InactivityMonitor> monitor = env_.monitor;
    if (!monitor) co_return;
    if (activeAndUnpausedWithAutoPause()) {
        const std::optional<qint64> id = env_.session->currentSessionRowId();
        if (id && vadDeclinedSessionId_ == id) {
            monitor->stopMonitoring();
            co_return;
        }
        bool start = true;
        if (id && !vadPromptShown_) {
            QCoro::Task<bool> needsVad = requiresWhisperVadForCurrentSession();
            if (co_await std::move(needsVad)) {
                if (!self) co_return;
                vadPromptShown_ = true;
                QCoro::Task<bool> prompt = promptToEnableWhisperVad();
                start = co_await std::move(prompt);
            }
        }
        if (!self || !monitor) co_return;
        if (!start) {
            vadDeclinedSessionId_ = id;
            monitor->stopMonitoring();
            co_return;
        }
        if (activeAndUnpausedWithAutoPause()) {
            const int minutes = LocalSessionSettingsController::clampMinutes(env_.settings->autoPauseOnInactivityMinutes());
            monitor->setMonitoringEnabled(true);
            monitor->startMonitoring(std::chrono::minutes(minutes));
            bindTranscriptActivityWatch();
        } else {
            monitor->stopMonitoring();
        }
        co_return;
    }
    monitor->stopMonitoring();
    warningNotificationSent_ = false;
    vadDeclinedSessionId_.reset();
    vadPromptShown_ = false;
    QCoro::Task<void> cancel = cancelNotifications();
    co_await std::move(cancel);
}

void InactivityUiCoordinator::handleWarningVisibilityChanged(bool visible) {
    if (!visible) {
        warningNotificationSent_ = false;
        fireAndForget(cancelNotifications(), QStringLiteral("NotificationService call failed: cancelInactivityNotifications"),
                      FailureLogLevel::Warning);
        return;
    }
    if (warningNotificationSent_) return;
    warningNotificationSent_ = true;
    const QString time = formatRemainingTime(env_.monitor ? env_.monitor->remainingSeconds() : 0);
    if (std::shared_ptr<InactivityNotifications> notifications = env_.notifications)
        fireAndForget(notifications->sendInactivityWarningNotification(notificationTexts().inactivityWarningMessage(time),
                                                                        notificationTexts().inactivityWarningTitle()),
                      QStringLiteral("NotificationService call failed: sendInactivityWarningNotification"),
                      FailureLogLevel::Warning);
}

QCoro::Task<void> InactivityUiCoordinator::handlePauseRequest(bool automatic) {
    if (handlingPauseRequest_) co_return;
    QPointer<InactivityUiCoordinator> self(this);
    handlingPauseRequest_ = true;
    std::shared_ptr<LiveSessionPort> session = env_.session;
    try {
        if (session && session->isSessionActiveFlag() && !session->isSessionPausedFlag()) {
            if (env_.monitor) env_.monitor->stopMonitoring();
            warningNotificationSent_ = false;
            QCoro::Task<void> cancel = cancelNotifications();
            co_await std::move(cancel);
            if (!self) co_return;
            QCoro::Task<bool> pause = session->pauseSessionForInactivity(automatic);
            const bool paused = co_await std::move(pause);
            if (!self) co_return;
            if (paused) {
                const QDateTime pausedAt = Clock::instance().now();
                const int minutes = env_.settings ? env_.settings->autoPauseOnInactivityMinutes()
                                                  : LocalSessionSettingsController::kDefaultAutoPauseMinutes;
                if (std::shared_ptr<InactivityNotifications> notifications = env_.notifications)
                    fireAndForget(notifications->sendSessionAutoPausedNotification(notificationTexts().sessionAutoPausedNotificationBody(),
                                                                                        notificationTexts().sessionAutoPausedTitle()),
                                  QStringLiteral("NotificationService call failed: sendSessionAutoPausedNotification"),
                                  FailureLogLevel::Warning);
                std::shared_ptr<InactivityDialogs> dialogs = env_.dialogs;
                if (dialogs && dialogs->hasNavigationContext()) {
                    const std::optional<qint64> askedAbout = session->currentSessionRowId();
                    autoPausedDialogSession_ = askedAbout;
                    QCoro::Task<InactivityDialogs::AutoPausedChoice> dialog = dialogs->showAutoPausedDialog(pausedAt, minutes);
                    auto choice = co_await std::move(dialog);
                    if (!self) co_return;
                    // An answer given after the session changed is about a session that is gone.
                    if (choice != InactivityDialogs::AutoPausedChoice::dismissed && !stillPausedAsAsked()) {
                        logger().i("[Inactivity] Auto-paused dialog answered for a session that changed; ignored");
                        choice = InactivityDialogs::AutoPausedChoice::dismissed;
                    }
                    autoPausedDialogSession_.reset();
                    if (choice == InactivityDialogs::AutoPausedChoice::resume) {
                        if (askedAbout) {
                            QCoro::Task<void> resume = session->resumeSession(QString::number(*askedAbout));
                            co_await std::move(resume);
                        }
                    } else if (choice == InactivityDialogs::AutoPausedChoice::end) {
                        QCoro::Task<void> stop = session->stopSession(automatic ? QStringLiteral("Auto-paused due to inactivity")
                                                                               : QStringLiteral("Paused due to inactivity"));
                        co_await std::move(stop);
                    }
                }
            }
        }
    } catch (const std::exception &e) {
        logger().e("Failed to handle inactivity pause request", e);
    }
    if (self) handlingPauseRequest_ = false;
}

#pragma once

// Binds the inactivity monitor to the live session: starts and stops it as the session and the
// auto-pause preferences change, feeds it the live transcript's activity, sends and withdraws the
// inactivity notifications, asks the session controller to pause and offers resume or end.
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "runtime/registered_service.h"
#include "features/live_session/live_session_port.h"

class InactivityMonitor;
class LocalSessionSettingsController;

// Local notifications 91001 (warning) and 91002 (auto-paused).
class InactivityNotifications {
public:
    virtual ~InactivityNotifications() = default;
    virtual QCoro::Task<void> cancelInactivityNotifications() = 0;
    virtual QCoro::Task<void> sendInactivityWarningNotification(QString body, QString title) = 0;
    virtual QCoro::Task<void> sendSessionAutoPausedNotification(QString body, QString title) = 0;
};

// The dialogs of auto-pause; without a navigation context none can be shown.
class InactivityDialogs {
public:
    enum class AutoPausedChoice { resume, end, dismissed };
    virtual ~InactivityDialogs() = default;
    virtual bool hasNavigationContext() const = 0;
    // Asks to turn on voice-activity detection; true for the enable answer.
    virtual QCoro::Task<bool> askToEnableWhisperVad() = 0;
    virtual QCoro::Task<AutoPausedChoice> showAutoPausedDialog(QDateTime pausedAt, int minutes) = 0;
    // Closes an open auto-paused dialog as dismissed; nothing when none is open.
    virtual void withdrawAutoPausedDialog() = 0;
};

// What auto-pause needs of the speech settings.
class InactivitySpeechSettings {
public:
    virtual ~InactivitySpeechSettings() = default;
    virtual bool useCloudProvider() const = 0;
    virtual QString selectedProviderId() const = 0;
    virtual bool whisperVadEnabled() const = 0;
    // Turns Whisper's voice-activity detection on; fails when the configuration is refused.
    virtual QCoro::Task<void> enableWhisperVad() = 0;
};

class InactivityUiCoordinator : public QObject, public RegisteredService {
    Q_OBJECT
public:
    struct Environment {
        QPointer<InactivityMonitor> monitor;
        QPointer<LocalSessionSettingsController> settings;
        std::shared_ptr<LiveSessionPort> session;
        std::shared_ptr<InactivitySpeechSettings> speech;
        std::shared_ptr<InactivityNotifications> notifications;  // none: not registered
        std::shared_ptr<InactivityDialogs> dialogs;
    };

    explicit InactivityUiCoordinator(Environment environment, QObject *parent = nullptr);
    ~InactivityUiCoordinator() override;

    void onInit() override;
    void onClose() override;

    void bindTranscriptActivityWatch();
    QCoro::Task<bool> requiresWhisperVadForCurrentSession();
    QCoro::Task<void> syncMonitorWithSessionState();
    QCoro::Task<void> handlePauseRequest(bool automatic);

    static QString formatRemainingTime(int seconds);

private:
    QCoro::Task<void> syncOnce();
    QCoro::Task<bool> promptToEnableWhisperVad();
    void handleWarningVisibilityChanged(bool visible);
    QCoro::Task<void> cancelNotifications();
    bool activeAndUnpausedWithAutoPause() const;
    // The auto-paused dialog belongs to the paused session it was asked about.
    bool stillPausedAsAsked() const;
    void withdrawAutoPausedDialogIfSessionChanged();

    Environment env_;
    std::vector<QMetaObject::Connection> workers_;
    QMetaObject::Connection transcriptWorker_;
    bool warningNotificationSent_ = false;
    bool handlingPauseRequest_ = false;
    bool syncing_ = false;
    bool syncAgain_ = false;
    std::optional<qint64> vadDeclinedSessionId_;
    bool vadPromptShown_ = false;
    // While the auto-paused dialog is open: the row id of the session it asks about.
    std::optional<std::optional<qint64>> autoPausedDialogSession_;
};

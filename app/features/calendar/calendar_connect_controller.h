#pragma once

#include "core/models/calendar_connection_state.h"
#include "features/calendar/calendar_auth_result.h"
#include "features/calendar/google_calendar_auth.h"
#include "features/calendar/microsoft_calendar_connect.h"
#include "runtime/user_data_resettable.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

enum class CalendarConnectSource { card, settings };
enum class CalendarConnectProvider { google, microsoft };

// The one place where the user connects, adds, reconnects, cancels and disconnects cloud calendars
// (Google and Outlook) and turns on meeting reminders after a first connect. Only one connect or
// disconnect runs at a time; calls made meanwhile are ignored. Every outcome is told through the
// observable fields and a toast. A sign-out (resetUserData) makes a running operation end silently.
class CalendarConnectController : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    enum class ToastKind { success, error, info, warning };

    // The cloud side of a connect: the user document's connection state, the Google and Outlook
    // flows made per run, and the callable functions a disconnect calls.
    class Cloud {
    public:
        virtual ~Cloud() = default;
        virtual CalendarConnectionState state() const = 0;
        virtual GoogleCalendarAuthConfig googleConfig(bool extraAccount) const = 0;
        virtual std::unique_ptr<GoogleCalendarAuth> makeGoogleAuth(GoogleCalendarAuthConfig config) = 0;
        virtual std::unique_ptr<MicrosoftCalendarConnect> makeMicrosoftConnect() = 0;
        virtual QCoro::Task<firebase::Map> call(QString name, firebase::Map data) = 0;
    };
    // How outcomes are told.
    class Notices {
    public:
        virtual ~Notices() = default;
        // False when no screen shows toasts (the state is still cleaned up).
        virtual bool canToast() const = 0;
        virtual void toast(ToastKind kind, QString title, QString description) = 0;
    };
    // What follows a connect or a disconnect: meeting detection, notification permission and push
    // token, and the analytics events.
    class FollowUps {
    public:
        virtual ~FollowUps() = default;
        virtual QCoro::Task<bool> setAutoDetectMeetings(bool enabled) = 0;
        // "granted", "provisional", "denied" or "notApplicable".
        virtual QCoro::Task<QString> requestNotificationPermission() = 0;
        virtual QCoro::Task<void> registerPushToken() = 0;
        virtual QCoro::Task<void> logConnected(QString provider, QString source) = 0;
        virtual QCoro::Task<void> logRemindersEnabled(QString source) = 0;
    };
    // Each port is required (a null one is refused at construction).
    struct Environment {
        std::shared_ptr<Cloud> cloud;
        std::shared_ptr<Notices> notices;
        std::shared_ptr<FollowUps> followUps;
    };
    explicit CalendarConnectController(Environment environment, QObject *parent = nullptr);
    ~CalendarConnectController() override;

    QCoro::Task<void> resetUserData() override;

    // Observable fields (stateChanged tells every change).
    bool busy() const { return busy_; }
    bool disconnecting() const { return disconnecting_; }
    const std::optional<QString> &disconnectingConnectionId() const { return disconnectingConnectionId_; }
    bool googleWaitingInBrowser() const { return googleWaitingInBrowser_; }
    bool googleRetryRecommended() const { return googleRetryRecommended_; }
    bool outlookWaiting() const { return outlookWaiting_; }
    bool outlookFinished() const { return outlookFinished_; }
    const std::optional<CalendarAuthFailureReason> &outlookFailureReason() const { return outlookFailureReason_; }
    const std::optional<QString> &knownOutlookAttemptId() const { return knownOutlookAttemptId_; }
    const std::optional<QDateTime> &outlookStartedAt() const { return outlookStartedAt_; }
    const std::optional<CalendarConnectSource> &connectSource() const { return connectSource_; }
    const std::optional<CalendarConnectProvider> &connectProvider() const { return connectProvider_; }
    const std::optional<QString> &outlookTargetConnectionId() const { return outlookTargetConnectionId_; }
    const MicrosoftCalendarConnect *outlookConnect() const { return outlookConnect_.get(); }
    std::optional<QString> outlookAttemptId() const;
    std::optional<QString> outlookAdminConsentUrl() const;
    bool ownsFailedOutlookAttempt(const CalendarConnectAttempt &attempt) const;
    int generation() const { return generation_; }

    QCoro::Task<void> connectGoogle(CalendarConnectSource source, QString connectionId = QStringLiteral("primary"));
    QCoro::Task<void> addGoogle();
    QCoro::Task<void> connectMicrosoft(CalendarConnectSource source, QString connectionId = QStringLiteral("primary"));
    QCoro::Task<void> addMicrosoft(bool retryExtra);
    void cancelGoogle();
    void cancelMicrosoft();
    QCoro::Task<void> disconnect(QString connectionId);
    QCoro::Task<void> enableMeetingReminders();
    QCoro::Task<void> ensureNotificationPermissionAndRegister();
    void clearFinishedOutlookState();

signals:
    void stateChanged();

private:
    QCoro::Task<void> runGoogle(std::optional<QString> connectionId, CalendarConnectSource source);
    QCoro::Task<void> runMicrosoft(std::optional<QString> connectionId, CalendarConnectSource source);
    QCoro::Task<void> enableReminders();
    // A new connection: logged, and for the primary account the meeting reminders turned on.
    QCoro::Task<void> afterNewConnection(QString provider, CalendarConnectSource source, bool extra);
    void showManagementResult(const CalendarAuthResult &result, bool microsoft, const std::optional<QString> &reconnectEmail);
    void toast(ToastKind kind, const QString &title, const QString &description = {});
    std::optional<CalendarAccount> accountFor(const std::optional<QString> &connectionId) const;
    std::optional<QString> addTarget() const;
    CalendarConnectionState currentState() const;
    void logAnalytics(QCoro::Task<void> call);
    void googleCleanUp();
    void outlookCleanUp();
    void changed() { emit stateChanged(); }

    Environment env_;
    bool busy_ = false;
    bool disconnecting_ = false;
    std::optional<QString> disconnectingConnectionId_;
    bool googleWaitingInBrowser_ = false;
    bool googleRetryRecommended_ = false;
    bool outlookWaiting_ = false;
    bool outlookFinished_ = false;
    std::optional<CalendarAuthFailureReason> outlookFailureReason_;
    std::optional<QString> knownOutlookAttemptId_;
    std::optional<QDateTime> outlookStartedAt_;
    std::optional<CalendarConnectSource> connectSource_;
    std::optional<CalendarConnectProvider> connectProvider_;
    std::optional<QString> outlookTargetConnectionId_ = QStringLiteral("primary");
    std::unique_ptr<MicrosoftCalendarConnect> outlookConnect_;
    std::function<void()> googleCancel_;
    int generation_ = 0;
};

QString calendarConnectSourceName(CalendarConnectSource source);
QString calendarConnectProviderName(CalendarConnectProvider provider);

#pragma once

// The calendar section of the automation settings: the connected accounts with their state, the
// Google and Outlook rows (or the limit text at five accounts), a connect attempt that waits in
// the browser or for an administrator's consent, and the two switches that need a calendar. The
// section shows what the connection services hold and hands every action back to them; it only
// works out what to show, and rebuilds by itself when a pending attempt's consent hint becomes due
// and when the attempt expires.

#include "core/models/calendar_connection_state.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

class CalendarConnectController;
class CalendarConnectionService;
#include <vector>

#include <qcoro/qcorotask.h>

class ClockTimer;

// The connect controller's state as the section reads it.
struct CalendarConnectState {
    bool busy = false;
    QString disconnectingConnectionId;
    bool googleWaitingInBrowser = false;
    bool outlookConnecting = false;
    bool outlookCancelled = false;
    std::optional<QString> outlookFailureReason;
    QString dismissedAttemptId;
    bool retryRecommended = false;
    QString connectingProvider;
    QString activeConnectionId = QStringLiteral("primary");
    QString outlookAttemptId;        // the Outlook connect in progress; empty when none
    QString outlookAdminConsentUrl;  // its administrator-consent address
};

class CalendarSectionModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // {id, key, provider, email, primary, disconnecting, warning, showReconnect, reconnectOutlook,
    //  reconnectKey, disconnectKey, announce}
    Q_PROPERTY(QVariantList accounts READ accounts NOTIFY changed)
    Q_PROPERTY(bool hasAccounts READ hasAccounts NOTIFY changed)
    Q_PROPERTY(bool limitReached READ limitReached NOTIFY changed)
    Q_PROPERTY(bool showChooser READ showChooser NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool googleWaiting READ googleWaiting NOTIFY changed)
    Q_PROPERTY(bool outlookWaiting READ outlookWaiting NOTIFY changed)
    Q_PROPERTY(bool googleSpinner READ googleSpinner NOTIFY changed)
    Q_PROPERTY(bool consentHint READ consentHint NOTIFY changed)
    Q_PROPERTY(QString consentHintUrl READ consentHintUrl NOTIFY changed)
    // One of the administrator reasons, or empty.
    Q_PROPERTY(QString adminReason READ adminReason NOTIFY changed)
    Q_PROPERTY(QString adminConsentUrl READ adminConsentUrl NOTIFY changed)
    Q_PROPERTY(bool otherProviderConnected READ otherProviderConnected NOTIFY changed)
    Q_PROPERTY(bool retryRecommended READ retryRecommended NOTIFY changed)
    Q_PROPERTY(bool outlookOnly READ outlookOnly NOTIFY changed)
    Q_PROPERTY(bool useCalendarContext READ useCalendarContext NOTIFY changed)
    Q_PROPERTY(bool autoDetectMeetings READ autoDetectMeetings NOTIFY changed)
public:
    static constexpr int kAccountLimit = 5;
    static constexpr int kConsentHintDelaySeconds = 20;

    // What the section reads and drives of the App: the calendar connections, the connect flows
    // and the two calendar settings. The App's is over its connection service and connect
    // controller; tests script their own.
    class Sources {
    public:
        virtual ~Sources() = default;
        virtual std::vector<CalendarAccount> accounts() = 0;
        virtual std::optional<CalendarConnectAttempt> attempt() = 0;
        virtual CalendarConnectState connectState() = 0;
        virtual bool ownsFailedOutlookAttempt(const CalendarConnectAttempt &attempt) = 0;
        // The failure reason of a server reason text.
        virtual QString resultForReason(QString reason) = 0;
        virtual void addGoogle() = 0;
        virtual void addMicrosoft(bool retryExtra) = 0;
        virtual void connectGoogle(QString connectionId) = 0;
        virtual void connectMicrosoft(QString connectionId) = 0;
        virtual void cancelGoogle() = 0;
        virtual void cancelMicrosoft() = 0;
        virtual void clearFinishedOutlookState() = 0;
        virtual QCoro::Task<void> disconnect(QString connectionId) = 0;
        virtual QCoro::Task<void> ensureNotificationPermissionAndRegister() = 0;
        virtual bool useCalendarContextInAi() = 0;
        virtual void updateUseCalendarContextInAi(bool value) = 0;
        virtual bool autoDetectMeetingsEnabled() = 0;
        virtual QCoro::Task<bool> updateAutoDetectMeetingsEnabled(bool value) = 0;
        // Calls `onChange` whenever an observed value changes, for as long as `receiver` lives.
        virtual void observe(QObject *receiver, std::function<void()> onChange) = 0;
    };
    // The App's sources over its connection service and connect controller (either may be null).
    static std::shared_ptr<Sources> appSources(CalendarConnectionService *connections, CalendarConnectController *controller);
    // The services the models QML makes read; start-up installs them once it has made them.
    static void setAppServices(CalendarConnectionService *connections, CalendarConnectController *controller);

    // Over the installed services (the screen's QML makes the model).
    explicit CalendarSectionModel(QObject *parent = nullptr);
    explicit CalendarSectionModel(std::shared_ptr<Sources> sources, QObject *parent = nullptr);
    ~CalendarSectionModel() override;

    QVariantList accounts() const { return view_.accounts; }
    bool hasAccounts() const { return !view_.accounts.isEmpty(); }
    bool limitReached() const { return view_.accounts.size() >= kAccountLimit; }
    bool showChooser() const { return hasAccounts(); }
    bool busy() const { return view_.busy; }
    bool googleWaiting() const { return view_.googleWaiting; }
    bool outlookWaiting() const { return view_.outlookWaiting; }
    bool googleSpinner() const { return view_.googleSpinner; }
    bool consentHint() const { return view_.consentHint; }
    QString consentHintUrl() const { return view_.consentHintUrl; }
    QString adminReason() const { return view_.adminReason; }
    QString adminConsentUrl() const { return view_.adminConsentUrl; }
    bool otherProviderConnected() const { return view_.otherProviderConnected; }
    bool retryRecommended() const { return view_.retryRecommended; }
    bool outlookOnly() const { return view_.outlookOnly; }
    bool useCalendarContext() const;
    bool autoDetectMeetings() const;
    // When the section will rebuild by itself next; none when nothing is pending.
    std::optional<QDateTime> nextRebuild() const { return view_.nextRebuild; }
    bool retryAsNewAccount() const { return view_.retryAsNew; }
    QString retryTarget() const { return view_.retryTarget; }

    // Works out the section again from the services' state at the clock's current time.
    Q_INVOKABLE void rebuild();
    Q_INVOKABLE void addGoogle();
    Q_INVOKABLE void addMicrosoft();
    Q_INVOKABLE void cancelGoogle();
    Q_INVOKABLE void cancelMicrosoft();
    Q_INVOKABLE void reconnect(const QString &connectionId);
    // The consent panel's Try again.
    Q_INVOKABLE void retryOutlook();
    // The admin-consent panel's copy-link and help actions (the same as on the connect card).
    Q_INVOKABLE void copyAdminLink(const QString &url);
    Q_INVOKABLE void openAdminHelp();
    Q_INVOKABLE void disconnectAccount(const QString &connectionId);
    QCoro::Task<void> runDisconnect(QString connectionId);
    Q_INVOKABLE void setUseCalendarContext(bool value);
    Q_INVOKABLE void setAutoDetectMeetings(bool value);
    QCoro::Task<void> turnAutoDetectMeetings(bool value);
    // The view's answer to disconnectConfirmationRequested.
    Q_INVOKABLE void answerDisconnect(bool disconnect);

signals:
    void changed();
    // The view asks "Disconnect this calendar?" about `account` and answers through answerDisconnect().
    void disconnectConfirmationRequested(const QString &account);
    void disconnectAnswered(bool disconnect);

private:
    struct View {
        QVariantList accounts;
        bool busy = false;
        bool googleWaiting = false;
        bool outlookWaiting = false;
        bool googleSpinner = false;
        bool consentHint = false;
        QString consentHintUrl;
        QString adminReason;
        QString adminConsentUrl;
        bool otherProviderConnected = false;
        bool retryRecommended = false;
        bool outlookOnly = false;
        bool retryAsNew = false;
        QString retryTarget;
        std::optional<QDateTime> nextRebuild;
    };
    View compute(const QDateTime &now) const;
    void schedule();

    std::shared_ptr<Sources> sources_;
    View view_;
    ClockTimer *timer_ = nullptr;
};

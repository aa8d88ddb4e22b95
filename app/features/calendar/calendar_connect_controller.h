#pragma once

#include <QObject>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>
#include "runtime/user_data_resettable.h"
#include "features/calendar/calendar_connection_service.h"
#include "ui/theme/toast_service.h"

// The failure reason of a server reason text: the known reasons pass through, anything else is
// "unknown".
inline QString calendarFailureReasonFor(const QString &reason) {
    static const QStringList known{"adminConsentRequired", "adminApprovalRequested", "assignmentRequired",
                                   "blockedByPolicy", "otherProviderConnected", "cancelled", "expired",
                                   "alreadyConnected", "tokenExchangeFailed"};
    return known.contains(reason) ? reason : QStringLiteral("unknown");
}

// startup placeholder: the calendar connect flow, standing in until its own subsystem is built. It
// offers what start-up and sign-out call and the connect state the settings read, which stays idle;
// a connect request answers that calendars cannot be connected in this build yet.
class CalendarConnectController : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    explicit CalendarConnectController(QObject *parent = nullptr) : QObject(parent) { }
    QCoro::Task<void> resetUserData() override { co_return; }

    bool busy() const { return false; }
    QString disconnectingConnectionId() const { return {}; }
    bool googleWaitingInBrowser() const { return false; }
    bool outlookConnecting() const { return false; }
    bool outlookCancelled() const { return false; }
    std::optional<QString> outlookFailureReason() const { return std::nullopt; }
    QString dismissedAttemptId() const { return {}; }
    bool retryRecommended() const { return false; }
    QString connectingProvider() const { return {}; }
    QString activeConnectionId() const { return QStringLiteral("primary"); }
    // The Outlook connect in progress: its attempt id and administrator-consent address.
    QString outlookAttemptId() const { return {}; }
    QString outlookAdminConsentUrl() const { return {}; }
    bool ownsFailedOutlookAttempt(const CalendarConnectAttempt &) const { return false; }

    void addGoogle() { notAvailable(); }
    void addMicrosoft(bool retryExtra) { Q_UNUSED(retryExtra); notAvailable(); }
    void connectGoogle(const QString &connectionId) { Q_UNUSED(connectionId); notAvailable(); }
    void connectMicrosoft(const QString &connectionId) { Q_UNUSED(connectionId); notAvailable(); }
    void cancelGoogle() { }
    void cancelMicrosoft() { }
    QCoro::Task<void> disconnect(QString connectionId) { Q_UNUSED(connectionId); co_return; }
    void clearFinishedOutlookState() { }
    QCoro::Task<void> ensureNotificationPermissionAndRegister() { co_return; }

signals:
    void stateChanged();

private:
    static void notAvailable() {
        ToastService::showInfo(QStringLiteral("Calendar"),
                               ToastService::described(QStringLiteral("Calendars cannot be connected in this build yet.")));
    }
};

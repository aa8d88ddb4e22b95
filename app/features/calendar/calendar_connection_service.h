#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>
#include "runtime/user_data_resettable.h"

// One connected calendar account: the primary one has the id "primary".
struct CalendarAccount {
    QString id;
    QString provider;  // "google" or "microsoft"
    QString email;     // empty when unknown
    bool reconnectRequired = false;
};

// The server-side Outlook connect attempt of the user document.
struct CalendarConnectAttempt {
    QString id;
    QString status;  // "pending", "succeeded" or "failed"
    QString reason;
    QString adminConsentUrl;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> expiresAt;
    QString targetConnectionId;
    bool alreadyConnected = false;
    bool reconnect = false;
};

// startup placeholder: the calendar connections, standing in until its own subsystem is built. It
// offers what start-up and sign-out call and the connection state the settings read, which stays
// empty (no calendar can be connected in this build yet).
class CalendarConnectionService : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    explicit CalendarConnectionService(QObject *parent = nullptr) : QObject(parent) { }
    QCoro::Task<void> resetUserData() override { co_return; }

    // The connected accounts, the primary one first.
    const std::vector<CalendarAccount> &accounts() const { return accounts_; }
    const std::optional<CalendarConnectAttempt> &calendarConnectAttempt() const { return attempt_; }

signals:
    void stateChanged();

private:
    std::vector<CalendarAccount> accounts_;
    std::optional<CalendarConnectAttempt> attempt_;
};

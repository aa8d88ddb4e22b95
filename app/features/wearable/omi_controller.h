#pragma once

// Links and unlinks the user's Omi wearable account through three callable cloud functions and
// keeps the link state the settings panel and the session screens read. Answers of superseded
// link requests are dropped.
#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "runtime/registered_service.h"
#include "runtime/user_data_resettable.h"

class ClockTimer;

class OmiController : public QObject, public UserDataResettable, public RegisteredService {
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(bool linked READ linked NOTIFY stateChanged)
    Q_PROPERTY(QString omiUid READ omiUidText NOTIFY stateChanged)
    Q_PROPERTY(QString errorText READ errorTextValue NOTIFY stateChanged)
    Q_PROPERTY(bool waitingForLink READ waitingForLink NOTIFY stateChanged)
    Q_PROPERTY(QDateTime linkExpiresAt READ linkExpiresAtValue NOTIFY stateChanged)
    Q_PROPERTY(bool linkExpired READ linkExpired NOTIFY stateChanged)
public:
    // What the controller needs of its surroundings; each has a working default.
    struct Hooks {
        // Calls a callable cloud function by name with an empty argument map.
        std::function<QCoro::Task<QVariantMap>(QString name)> call;
        std::function<bool()> isSignedIn;
    };

    explicit OmiController(QObject *parent = nullptr);
    OmiController(Hooks hooks, QObject *parent = nullptr);
    ~OmiController() override;

    bool busy() const { return busy_; }
    bool linked() const { return linked_; }
    const std::optional<QString> &omiUid() const { return omiUid_; }
    QString omiUidText() const { return omiUid_.value_or(QString()); }
    const std::optional<QString> &errorText() const { return errorText_; }
    QString errorTextValue() const { return errorText_.value_or(QString()); }
    bool waitingForLink() const { return waitingForLink_; }
    const std::optional<QDateTime> &linkExpiresAt() const { return linkExpiresAt_; }
    QDateTime linkExpiresAtValue() const { return linkExpiresAt_.value_or(QDateTime()); }
    bool linkExpired() const { return linkExpired_; }

    void onReady() override;
    void onClose() override;
    // The signed-in account's regional database is ready: its link state is read again (a sign-in
    // after start-up would otherwise keep the signed-out answer).
    Q_INVOKABLE void onRegionalServiceReady();

    QCoro::Task<void> refreshStatus();
    QCoro::Task<void> startWaitingForLink();
    Q_INVOKABLE void cancelWaiting();
    QCoro::Task<void> unlinkAccount();
    QCoro::Task<void> resetUserData() override;

signals:
    void stateChanged();

private:
    void startPolling();
    void stopPolling();
    QCoro::Task<void> poll();

    Hooks hooks_;
    bool busy_ = false;
    bool linked_ = false;
    std::optional<QString> omiUid_;
    std::optional<QString> errorText_;
    bool waitingForLink_ = false;
    std::optional<QDateTime> linkExpiresAt_;
    bool linkExpired_ = false;
    ClockTimer *pollTimer_ = nullptr;
    quint64 generation_ = 0;
};

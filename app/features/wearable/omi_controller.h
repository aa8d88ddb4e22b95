#pragma once

// Links and unlinks the user's Omi wearable account through three callable cloud functions and
// keeps the link state the settings panel and the session screens read. Answers of superseded
// link requests are dropped.
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "features/wearable/ports.h"
#include "runtime/registered_service.h"
#include "runtime/user_data_resettable.h"

class ClockTimer;
class OmiController;

namespace wearable {
// The App's link controller, for the settings panels the QML engine creates and the ports' answers;
// null until start-up names it, and once it is gone.
OmiController *appOmiController();
// Start-up names the controller it made.
void nameAppOmiController(OmiController *controller);
}  // namespace wearable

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
    // `cloudSync`, the switch the settings panel gates linking on, may be null (no cloud sync).
    OmiController(std::unique_ptr<wearable::OmiCloudFunctions> cloud, wearable::CloudSyncSwitch *cloudSync,
                  QObject *parent = nullptr);
    ~OmiController() override;

    wearable::CloudSyncSwitch *cloudSyncSwitch() const { return cloudSync_.data(); }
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

    std::unique_ptr<wearable::OmiCloudFunctions> cloud_;
    QPointer<wearable::CloudSyncSwitch> cloudSync_;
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

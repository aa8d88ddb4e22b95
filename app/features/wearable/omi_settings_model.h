#pragma once

// The Omi settings panel's state over OmiController and the cloud sync switch: which action runs,
// which buttons are enabled, the countdown of a pending link request, and the toasts of the link
// and unlink actions. The QML panel only binds to it.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "features/wearable/ports.h"

class ClockTimer;
class OmiController;

class OmiSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool linked READ linked NOTIFY changed)
    Q_PROPERTY(QString omiUid READ omiUid NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool waitingForLink READ waitingForLink NOTIFY changed)
    Q_PROPERTY(bool linkExpired READ linkExpired NOTIFY changed)
    Q_PROPERTY(bool cloudSyncEnabled READ cloudSyncEnabled NOTIFY changed)
    // a PendingAction: NoAction, ConnectAction, ReconnectAction or DisconnectAction
    Q_PROPERTY(int pendingAction READ pendingAction NOTIFY changed)
    Q_PROPERTY(QString remainingTime READ remainingTime NOTIFY countdownChanged)
    Q_PROPERTY(bool countdownRunning READ countdownRunning NOTIFY changed)
public:
    // Capitalised: QML reads an enum's keys through the type only when they begin with a capital.
    enum PendingAction { NoAction = 0, ConnectAction = 1, ReconnectAction = 2, DisconnectAction = 3 };
    Q_ENUM(PendingAction)

    // The panel the QML engine creates, which passes no arguments: over the App's link.
    explicit OmiSettingsModel(QObject *parent = nullptr);
    // Over `omi` and the cloud sync switch it was given.
    explicit OmiSettingsModel(OmiController *omi, QObject *parent = nullptr);
    ~OmiSettingsModel() override;

    bool linked() const;
    QString omiUid() const;
    QString errorText() const;
    bool waitingForLink() const;
    bool linkExpired() const;
    bool cloudSyncEnabled() const;
    int pendingAction() const { return pendingAction_; }
    // "9:05": whole minutes, then two-digit seconds, until the link request expires; "0:00" once
    // it has passed or when no expiry is known.
    QString remainingTime() const;
    bool countdownRunning() const;

    Q_INVOKABLE void connectAccount();
    Q_INVOKABLE void reconnectAccount();
    Q_INVOKABLE void disconnectAccount();
    Q_INVOKABLE void cancelWaiting();
    Q_INVOKABLE void openHelp();

signals:
    void changed();
    void countdownChanged();

private:
    void runConnect(PendingAction action);
    void setPending(PendingAction action);
    void syncTicker();

    QPointer<OmiController> omi_;
    QPointer<wearable::CloudSyncSwitch> cloudSync_;
    PendingAction pendingAction_ = NoAction;
    ClockTimer *ticker_ = nullptr;
};

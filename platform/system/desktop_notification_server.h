#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

#include <qcoro/qcorotask.h>

// The desktop notification server (org.freedesktop.Notifications) as the host and the App use
// it. One wrapper talks D-Bus; tests put a scripted server in its place. Main thread only.
class NotificationBackend : public QObject {
    Q_OBJECT
public:
    struct Request {
        QString summary;
        QString body;
        QStringList actions;  // action key, label, action key, label, …
        int timeoutMs = -1;   // -1: the server's default, 0: never expires
        uint replacesId = 0;  // the server's id of a notification to replace, 0 for a new one
    };

    using QObject::QObject;
    virtual bool isAvailable() const = 0;
    // Whether the server reads a body as markup (the protocol's "body-markup" capability).
    virtual QCoro::Task<bool> readsBodyMarkup() = 0;
    // The server's capabilities; none when no server answers.
    virtual QCoro::Task<std::optional<QStringList>> capabilities() { co_return std::nullopt; }
    // Shows a notification; answers the server's id. Throws std::runtime_error on failure.
    virtual QCoro::Task<uint> notify(Request request) = 0;
    virtual QCoro::Task<void> close(uint id) = 0;

signals:
    // The user chose an action of notification `id` (its key as sent in Request::actions).
    void actionInvoked(uint id, const QString &actionKey);
    // Notification `id` went away; `reason` as the D-Bus notification protocol numbers it
    // (1 expired, 2 dismissed by the user, 3 closed by a CloseNotification call, 4 other).
    void notificationClosed(uint id, uint reason);
};

// The session bus's notification server.
class DBusNotificationBackend final : public NotificationBackend {
    Q_OBJECT
public:
    explicit DBusNotificationBackend(QObject *parent = nullptr);
    bool isAvailable() const override;
    QCoro::Task<bool> readsBodyMarkup() override;
    QCoro::Task<std::optional<QStringList>> capabilities() override;
    QCoro::Task<uint> notify(Request request) override;
    QCoro::Task<void> close(uint id) override;

private slots:
    void onActionInvoked(uint id, const QString &actionKey);
    void onNotificationClosed(uint id, uint reason);
};

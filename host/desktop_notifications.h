#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

#include <qcoro/qcorotask.h>
#include "system/desktop_notification_server.h"

// How a "showNotification" map becomes a desktop notification: summary, body and timeout in ms
// (-1: the server's default, 0: never expires).
struct DesktopNotification {
    QString summary;
    QString body;
    int timeoutMs = -1;
    QString clientId;  // the App's notification id, if any
    QStringList actions;  // the buttons: action key, label, … (a meeting prompt's action and menu entry)

    // nullopt for an unknown template.
    static std::optional<DesktopNotification> fromMap(const QVariantMap &map);
};

// The notification side of the channel "rozi/global_notifications": shows and dismisses what the
// App asks for through a backend, and tells the App how the notifications it named ended, with
// the method "onNotificationAction" {notificationId, reason, actionId} on the same channel.
// Only notifications this host showed under an App id are reported; others are ignored.
class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    // `backend` is not owned and must outlive this object.
    explicit DesktopNotifications(NotificationBackend *backend, QObject *parent = nullptr);

    // "showNotification": throws PlatformException "unavailable" without a server, "bad_args" for
    // an unknown template.
    QCoro::Task<QVariant> show(QVariantMap map);
    // "dismissNotification" {"id", "reason"}: closes the notification of that App id, if shown.
    QCoro::Task<QVariant> dismiss(QVariantMap map);

    // The wire reason for a D-Bus close reason; nullopt for an undefined one.
    static std::optional<QString> reasonForClose(uint dbusReason);

private:
    void onActionInvoked(uint id, const QString &actionKey);
    void onClosed(uint id, uint reason);
    void report(const QString &notificationId, const std::optional<QString> &reason, const std::optional<QString> &actionId);
    void forget(const QString &notificationId);
    // A positive limit ran out: closes the notification and reports "autoDismissed".
    void expire(uint id, const QString &notificationId, quint64 shown);

    NotificationBackend *backend_;
    QHash<QString, uint> desktopIdOf_;     // App id → server id
    QHash<uint, QString> notificationOf_;  // server id → App id
    QHash<QString, quint64> shownAs_;      // App id → the showing whose limit runs
    QHash<QString, quint64> latestShowing_;  // App id → its showing waiting for the server, unless dismissed
    quint64 showCount_ = 0;
};

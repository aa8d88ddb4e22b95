/*
 * Talks to the desktop's notification server over the session bus. Each request builds a message
 * and awaits its reply through one helper, and each treats an error reply in its own way: no
 * capabilities, an exception, or nothing at all for a close. In the other direction, the
 * constructor subscribes to the server's two signals, and the slots pass them on as signals of the
 * object.
 */
#include "system/desktop_notification_server.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <qcoro/qcorosignal.h>

#include <stdexcept>

namespace {

// Serves as both the bus name and the interface name in the calls below.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// The watcher lives in the coroutine's frame, so it outlasts the wait. A server silent for 5000 ms
// yields an error message as the reply, not an endless wait.
QCoro::Task<QDBusMessage> callBus(QDBusMessage message) {
    QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(message, 5000));
    if (!watcher.isFinished()) co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    co_return watcher.reply();
}

}  // namespace

DBusNotificationBackend::DBusNotificationBackend(QObject *parent) : NotificationBackend(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    bus.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), this,
                SLOT(onActionInvoked(uint, QString)));
    bus.connect(kService, kPath, kService, QStringLiteral("NotificationClosed"), this,
                SLOT(onNotificationClosed(uint, uint)));
}

// Tells only that the session bus is connected, not that a notification server answers on it.
bool DBusNotificationBackend::isAvailable() const { return QDBusConnection::sessionBus().isConnected(); }

QCoro::Task<std::optional<QStringList>> DBusNotificationBackend::capabilities() {
    const QDBusMessage reply =
        co_await callBus(QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("GetCapabilities")));
    if (reply.type() == QDBusMessage::ErrorMessage || reply.arguments().isEmpty()) co_return std::nullopt;
    co_return reply.arguments().first().toStringList();
}

QCoro::Task<bool> DBusNotificationBackend::readsBodyMarkup() {
    QCoro::Task<std::optional<QStringList>> asking = capabilities();
    const std::optional<QStringList> caps = co_await std::move(asking);
    // A server that does not answer is taken to read markup: the escaped body then shows as sent
    // on a server that does, and at worst with its entities on one that does not.
    if (!caps) co_return true;
    co_return caps->contains(QStringLiteral("body-markup"));
}

QCoro::Task<uint> DBusNotificationBackend::notify(Request request) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    // The protocol reads these by position and type (susssasa{sv}i), so the unused icon and hints
    // keep their places, and the id must stay unsigned and the timeout signed.
    call << QStringLiteral("Rozi") << request.replacesId << QString() << request.summary << request.body
         << request.actions << QVariantMap() << request.timeoutMs;
    const QDBusMessage reply = co_await callBus(call);
    if (reply.type() == QDBusMessage::ErrorMessage || reply.arguments().isEmpty())
        throw std::runtime_error("Desktop notifications are not available");
    co_return reply.arguments().first().toUInt();
}

QCoro::Task<void> DBusNotificationBackend::close(uint id) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("CloseNotification"));
    call << id;
    // The reply is dropped, so closing a notification that is already gone is no error to the
    // caller.
    co_await callBus(call);
}

// Ids are not filtered: a signal may concern another program's notification, so a receiver has to
// compare the id with the one `notify` returned.
void DBusNotificationBackend::onActionInvoked(uint id, const QString &actionKey) { emit actionInvoked(id, actionKey); }
void DBusNotificationBackend::onNotificationClosed(uint id, uint reason) { emit notificationClosed(id, reason); }

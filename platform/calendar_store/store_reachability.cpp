#include "calendar_store/calendar_store.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <atomic>

namespace calendar_store {

namespace {

// The bus names of libedataserver 1.2's source registry and libecal 2.0's calendar factory.
const QString kRegistryName = QStringLiteral("org.gnome.evolution.dataserver.Sources5");
const QString kCalendarFactoryName = QStringLiteral("org.gnome.evolution.dataserver.Calendar8");

}  // namespace

bool storeReachable(int timeoutMs) {
    // A connection of its own to the bus the environment names now: the process's shared session
    // connection stays on the first bus it met.
    static std::atomic<int> serial{0};
    const QString name = QStringLiteral("rozi-calendar-store-probe-%1").arg(++serial);
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    QDBusConnection bus = address.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)
                                            : QDBusConnection::connectToBus(address, name);
    struct Disconnect {
        QString name;
        ~Disconnect() { QDBusConnection::disconnectFromBus(name); }
    } disconnect{name};
    if (!bus.isConnected()) return false;
    // One limit across every question asked.
    const QDeadlineTimer deadline(std::max(timeoutMs, 1));
    bool late = false;
    const auto ask = [&](const QString &method, const QVariantList &arguments) -> QVariant {
        const qint64 left = deadline.remainingTime();
        if (left <= 0) {
            late = true;
            return {};
        }
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                           QStringLiteral("org.freedesktop.DBus"), method);
        call.setArguments(arguments);
        const QDBusMessage reply = bus.call(call, QDBus::Block, int(left));
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() ? reply.arguments().constFirst() : QVariant();
    };
    const QStringList startable = ask(QStringLiteral("ListActivatableNames"), {}).toStringList();
    for (const QString &name : {kRegistryName, kCalendarFactoryName})
        if (!startable.contains(name) && !ask(QStringLiteral("NameHasOwner"), {name}).toBool()) return false;
    return !late;
}

}  // namespace calendar_store

#include "host_channels.h"

#include "host_window.h"

#include "utils/channel_registry.h"
#include "utils/logger.h"
#include "utils/method_channel.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusMessage>
#include <QHash>
#include <QPointer>
#include <QSettings>

#include <qcoro/qcorosignal.h>

namespace {

const QString kDeviceRegion = QStringLiteral("com.rozi.device_region");
const QString kNotifications = QStringLiteral("rozi/global_notifications");
const QString kSparkle = QStringLiteral("com.rozi.app/sparkle");
const QString kDefaultAppcast = QStringLiteral("https://rozi.app/appcast.xml");

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// Desktop notification ids by the App's notification id, for dismissals.
QHash<QString, uint> &shownIds() {
    static QHash<QString, uint> ids;
    return ids;
}

bool sessionBusAvailable() { return QDBusConnection::sessionBus().isConnected(); }

PlatformException unavailable() {
    return PlatformException(QStringLiteral("unavailable"), QStringLiteral("Desktop notifications are not available"));
}

QCoro::Task<QDBusMessage> callBus(QDBusMessage message) {
    QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(message, 5000));
    if (!watcher.isFinished()) co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    co_return watcher.reply();
}

QCoro::Task<QVariant> showNotification(QVariantMap map) {
    if (!sessionBusAvailable()) throw unavailable();
    const auto notification = HostChannels::notificationFromMap(map);
    if (!notification) throw PlatformException(QStringLiteral("bad_args"), QStringLiteral("Unknown notification template"));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    const uint replaces = shownIds().value(notification->clientId, 0);
    call << QStringLiteral("Rozi") << replaces << QString() << notification->summary << notification->body
         << QStringList() << QVariantMap() << notification->timeoutMs;
    const QDBusMessage reply = co_await callBus(call);
    if (reply.type() == QDBusMessage::ErrorMessage) throw unavailable();
    if (!notification->clientId.isEmpty() && !reply.arguments().isEmpty())
        shownIds().insert(notification->clientId, reply.arguments().first().toUInt());
    co_return QVariant();
}

QCoro::Task<QVariant> dismissNotification(QVariantMap map) {
    if (!sessionBusAvailable()) throw unavailable();
    const QString id = map.value(QStringLiteral("id")).toString();
    const auto found = shownIds().constFind(id);
    if (found == shownIds().constEnd()) co_return QVariant();
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("CloseNotification"));
    call << found.value();
    shownIds().remove(id);
    co_await callBus(call);
    co_return QVariant();
}

}  // namespace

std::optional<QString> HostChannels::regionCodeOf(const QLocale &locale) {
    if (locale.territory() == QLocale::AnyTerritory) return std::nullopt;
    const QString code = QLocale::territoryToCode(locale.territory());
    if (code.isEmpty()) return std::nullopt;
    return code;
}

QString HostChannels::appcastUrl() {
    QSettings settings(QStringLiteral("Rozi"), QStringLiteral("host"));
    const QString configured = settings.value(QStringLiteral("updates/appcastUrl")).toString().trimmed();
    return configured.isEmpty() ? kDefaultAppcast : configured;
}

std::optional<HostChannels::DesktopNotification> HostChannels::notificationFromMap(const QVariantMap &map) {
    const QString templ = map.value(QStringLiteral("template")).toString();
    DesktopNotification n;
    n.summary = map.value(QStringLiteral("title")).toString();
    n.clientId = map.value(QStringLiteral("notificationId")).toString();
    const int autoDismiss = map.value(QStringLiteral("autoDismissMs")).toInt();
    if (templ == QLatin1String("content")) {
        n.body = map.value(QStringLiteral("body")).toString();
        n.timeoutMs = map.value(QStringLiteral("sticky")).toBool() ? 0 : (autoDismiss > 0 ? autoDismiss : -1);
    } else if (templ == QLatin1String("toast") || templ == QLatin1String("meetingPrompt")) {
        n.body = map.value(QStringLiteral("subtitle")).toString();
        n.timeoutMs = autoDismiss > 0 ? autoDismiss : -1;
    } else {
        return std::nullopt;
    }
    return n;
}

void HostChannels::registerAll(HostWindow *window) {
    auto &channels = ChannelRegistry::instance();

    channels.setSyncMethodHandler(kDeviceRegion, [](const QString &method, const QVariant &) -> QVariant {
        if (method != QLatin1String("getRegionCode")) throw MissingPluginException(method);
        const auto code = regionCodeOf(QLocale::system());
        return code ? QVariant(*code) : QVariant();
    });

    QPointer<HostWindow> windowGuard(window);
    channels.setMethodHandler(kNotifications, [windowGuard](QString method, QVariant argument) -> QCoro::Task<QVariant> {
        if (method == QLatin1String("bringRoziToFront")) {
            if (windowGuard) windowGuard->bringToFront();
            return [](QVariant v) -> QCoro::Task<QVariant> { co_return v; }(QVariant());
        }
        if (method == QLatin1String("showNotification")) return showNotification(argument.toMap());
        if (method == QLatin1String("dismissNotification")) return dismissNotification(argument.toMap());
        throw MissingPluginException(method);
    });

    channels.setSyncMethodHandler(kSparkle, [](const QString &method, const QVariant &) -> QVariant {
        if (method == QLatin1String("getAppcastUrl")) return appcastUrl();
        if (method == QLatin1String("checkForUpdates")) {
            // No interactive updater on this platform; the App's own feed check shows updates.
            logger().i("[Host] Update check requested");
            return QVariant();
        }
        throw MissingPluginException(method);
    });
}

#include "embedding_device_channel.h"

#include "runtime/channel_registry.h"
#include "runtime/dbus_call.h"
#include "runtime/method_channel.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QNetworkInformation>
#include <QRegularExpression>

namespace embedding_device {

namespace {

constexpr double kStallPercent = 10.0;
constexpr qint64 kMaxPressureBytes = 4096;

std::optional<double> avg10(const QByteArray &text, const char *kind) {
    const QRegularExpression line(QStringLiteral("^%1 avg10=([0-9]+(?:\\.[0-9]+)?) ").arg(QLatin1String(kind)),
                                  QRegularExpression::MultilineOption);
    const auto match = line.match(QString::fromLatin1(text));
    if (!match.hasMatch()) return std::nullopt;
    bool ok = false;
    const double value = match.captured(1).toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

constexpr int kBusTimeoutMs = 250;

// One property of a system-bus object, read without holding the event loop; an invalid value
// when the bus, the service or the property does not answer in time.
QCoro::Task<QVariant> systemProperty(QString service, QString path, QString interface, QString name) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << interface << name;
    QCoro::Task<QDBusMessage> asking = callDBus(QDBusConnection::systemBus(), call, kBusTimeoutMs);
    const QDBusMessage reply = co_await std::move(asking);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) co_return QVariant();
    co_return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

// The three readings are asked at once, so a daemon that does not answer costs one timeout.
QCoro::Task<QVariantMap> powerSnapshot() {
    QCoro::Task<QVariant> battery = systemProperty(QStringLiteral("org.freedesktop.UPower"), QStringLiteral("/org/freedesktop/UPower"),
                                                   QStringLiteral("org.freedesktop.UPower"), QStringLiteral("OnBattery"));
    QCoro::Task<QVariant> level =
        systemProperty(QStringLiteral("org.freedesktop.UPower"), QStringLiteral("/org/freedesktop/UPower/devices/DisplayDevice"),
                       QStringLiteral("org.freedesktop.UPower.Device"), QStringLiteral("WarningLevel"));
    QCoro::Task<QVariant> profiles = systemProperty(QStringLiteral("net.hadess.PowerProfiles"), QStringLiteral("/net/hadess/PowerProfiles"),
                                                    QStringLiteral("net.hadess.PowerProfiles"), QStringLiteral("ActiveProfile"));
    const QVariant onBattery = co_await std::move(battery);
    const QVariant warning = co_await std::move(level);
    const QVariant profile = co_await std::move(profiles);
    co_return powerFromSystem(onBattery.typeId() == QMetaType::Bool ? std::optional<bool>(onBattery.toBool()) : std::nullopt,
                              warning.typeId() == QMetaType::UInt ? std::optional<uint>(warning.toUInt()) : std::nullopt,
                              profile.typeId() == QMetaType::QString ? std::optional<QString>(profile.toString()) : std::nullopt);
}

}  // namespace

QVariantMap powerFromSystem(std::optional<bool> onBattery, std::optional<uint> warningLevel, std::optional<QString> activeProfile) {
    QVariantMap map;
    if (onBattery) map.insert(QStringLiteral("externalPower"), !*onBattery);
    // UPower's levels: 0 unknown, 1 none, 2 discharging (a UPS), 3 low, 4 critical, 5 action.
    if (warningLevel && *warningLevel != 0) map.insert(QStringLiteral("lowBattery"), *warningLevel >= 3);
    if (activeProfile && !activeProfile->isEmpty()) map.insert(QStringLiteral("lowPower"), *activeProfile == QLatin1String("power-saver"));
    map.insert(QStringLiteral("thermalAvailable"), false);
    return map;
}

QVariantMap memoryFromPressure(const QByteArray &text) {
    const auto some = avg10(text, "some");
    if (!some) return {};
    const auto full = avg10(text, "full");
    return {{QStringLiteral("memoryPressure"), *some >= kStallPercent},
            {QStringLiteral("memoryCritical"), full.value_or(0.0) >= kStallPercent}};
}

void registerHandlers() {
    auto &channels = ChannelRegistry::instance();
    channels.setSyncMethodHandler(QStringLiteral("com.rozi.embedding_device"), [](const QString &method, const QVariant &) -> QVariant {
        if (method == QLatin1String("approve")) return true;
        if (method != QLatin1String("snapshot")) throw MissingPluginException(method);
        QVariantMap map;
        QFile pressure(QStringLiteral("/proc/pressure/memory"));
        if (pressure.open(QIODevice::ReadOnly)) map = memoryFromPressure(pressure.read(kMaxPressureBytes));
        static const bool loaded = QNetworkInformation::loadDefaultBackend();
        QNetworkInformation *network = loaded ? QNetworkInformation::instance() : nullptr;
        if (network && network->supports(QNetworkInformation::Feature::Metered))
            map.insert(QStringLiteral("unmetered"), !network->isMetered());
        return map;
    });
    channels.setMethodHandler(QStringLiteral("com.rozi.embedding_power"), [](QString method, QVariant) -> QCoro::Task<QVariant> {
        if (method != QLatin1String("snapshot")) throw MissingPluginException(method);
        QCoro::Task<QVariantMap> reading = powerSnapshot();
        const QVariantMap power = co_await std::move(reading);
        co_return QVariant(power);
    });
}

}  // namespace embedding_device

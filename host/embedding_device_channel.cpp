#include "embedding_device_channel.h"

#include "core/config/development_network.h"
#include "runtime/channel_registry.h"
#include "runtime/dbus_call.h"
#include "runtime/event_channel.h"
#include "runtime/method_channel.h"
#include "runtime/task_helpers.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QPointer>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QNetworkInformation>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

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

// The network backend when it can report changes of metering; null otherwise (no
// NetworkManager, for one). Only a trigger: it reads NetworkManager's unknown as not metered.
QNetworkInformation *meteringBackend() {
    static const bool loaded = QNetworkInformation::loadDefaultBackend();
    QNetworkInformation *network = loaded ? QNetworkInformation::instance() : nullptr;
    return network && network->supports(QNetworkInformation::Feature::Metered) ? network : nullptr;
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

// Whether the primary connection is unmetered, from NetworkManager's "Metered" (0 unknown, 1 yes,
// 2 no, 3 guessed yes, 4 guessed no); none when it is unknown, of another value or not answered.
QCoro::Task<std::optional<bool>> unmeteredFromSystem() {
    QCoro::Task<QVariant> asking =
        systemProperty(QStringLiteral("org.freedesktop.NetworkManager"), QStringLiteral("/org/freedesktop/NetworkManager"),
                       QStringLiteral("org.freedesktop.NetworkManager"), QStringLiteral("Metered"));
    const QVariant metered = co_await std::move(asking);
    if (metered.typeId() != QMetaType::UInt) co_return std::nullopt;
    switch (metered.toUInt()) {
    case 1:
    case 3: co_return false;
    case 2:
    case 4: co_return true;
    default: co_return std::nullopt;
    }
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
                              profile.typeId() == QMetaType::QString ? std::optional<QString>(profile.toString()) : std::nullopt,
                              thermalFromSysfs(QStringLiteral("/sys/class/thermal")));
}

constexpr int kMaxZones = 64;
constexpr int kMaxTrips = 32;
constexpr qint64 kMaxSysfsBytes = 64;
constexpr qint64 kFairMarginMilli = 10'000;

// One integer of a sysfs file (millidegrees), or none.
std::optional<qint64> sysfsInteger(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    bool ok = false;
    const qint64 value = file.read(kMaxSysfsBytes).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

QByteArray sysfsWord(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.read(kMaxSysfsBytes).trimmed();
}

enum class Heat { nominal, fair, serious, critical };

// One zone's state, or none without a temperature.
std::optional<Heat> zoneHeat(const QDir &zone) {
    const std::optional<qint64> temp = sysfsInteger(zone.filePath(QStringLiteral("temp")));
    if (!temp) return std::nullopt;
    std::optional<qint64> passive, hot;
    for (int i = 0; i < kMaxTrips; ++i) {
        const QString prefix = QStringLiteral("trip_point_%1_").arg(i);
        const QByteArray type = sysfsWord(zone.filePath(prefix + QStringLiteral("type")));
        if (type.isEmpty()) break;
        const std::optional<qint64> at = sysfsInteger(zone.filePath(prefix + QStringLiteral("temp")));
        // Disabled trip points read as zero or below; "active" ones only start fans.
        if (!at || *at <= 0) continue;
        std::optional<qint64> *slot = type == "passive" ? &passive : (type == "hot" || type == "critical") ? &hot : nullptr;
        if (slot && (!*slot || *at < **slot)) *slot = *at;
    }
    if (!passive && !hot) {
        passive = 90'000;
        hot = 100'000;
    }
    if (hot && *temp >= *hot) return Heat::critical;
    if (passive && *temp >= *passive) return Heat::serious;
    const qint64 lowest = passive && hot ? std::min(*passive, *hot) : passive ? *passive : *hot;
    return *temp >= lowest - kFairMarginMilli ? Heat::fair : Heat::nominal;
}

// The power event stream: while anyone listens, the power map is read every 20 seconds and sent
// whenever it differs from the last one sent, so a machine that grows hot or goes on battery
// pauses the embedding work it runs.
class PowerWatch : public QObject {
public:
    explicit PowerWatch(QObject *parent) : QObject(parent) {
        timer_.setInterval(std::chrono::seconds(20));
        connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    }
    void add(std::shared_ptr<EventSink> sink) {
        prune();
        sinks_.push_back(std::move(sink));
        if (!timer_.isActive()) timer_.start();
    }

private:
    void prune() {
        std::erase_if(sinks_, [](const std::shared_ptr<EventSink> &sink) { return !sink->isActive(); });
    }
    void tick() {
        prune();
        if (sinks_.empty()) {
            timer_.stop();
            last_.clear();
            return;
        }
        if (reading_) return;
        reading_ = true;
        fireAndForget(readAndSend(QPointer<PowerWatch>(this)), QStringLiteral("[EmbeddingPower] reading the power state failed"),
                      FailureLogLevel::Warning);
    }
    static QCoro::Task<void> readAndSend(QPointer<PowerWatch> self) {
        QCoro::Task<QVariantMap> reading = powerSnapshot();
        const QVariantMap map = co_await std::move(reading);
        if (!self) co_return;
        self->reading_ = false;
        if (map == self->last_) co_return;
        self->last_ = map;
        self->prune();
        for (const auto &sink : self->sinks_) sink->success(map);
    }

    QTimer timer_;
    std::vector<std::shared_ptr<EventSink>> sinks_;
    QVariantMap last_;
    bool reading_ = false;
};

// The device event stream: while anyone listens, a change of the network's metering that the
// network backend reports is sent as a "network" event. It stays open when there is nothing to
// report (no backend, or a scripted network): an ended or failed stream would count as "unknown"
// and drop the snapshot asked for beside it.
class DeviceWatch : public QObject {
public:
    explicit DeviceWatch(QObject *parent) : QObject(parent) {}
    void add(std::shared_ptr<EventSink> sink) {
        prune();
        sinks_.push_back(std::move(sink));
        if (watching_ || DevelopmentNetwork::fromEnvironment()) return;
        watching_ = true;
        QNetworkInformation *network = meteringBackend();
        if (!network) return;
        connect(network, &QNetworkInformation::isMeteredChanged, this, [this](bool) {
            fireAndForget(readAndSend(QPointer<DeviceWatch>(this)), QStringLiteral("[EmbeddingDevice] reading the network failed"),
                          FailureLogLevel::Warning);
        });
    }

private:
    // The event carries NetworkManager's own answer, "unmetered" absent while it is unknown.
    static QCoro::Task<void> readAndSend(QPointer<DeviceWatch> self) {
        QCoro::Task<std::optional<bool>> reading = unmeteredFromSystem();
        const std::optional<bool> unmetered = co_await std::move(reading);
        if (!self) co_return;
        QVariantMap event{{QStringLiteral("type"), QStringLiteral("network")}};
        if (unmetered) event.insert(QStringLiteral("unmetered"), *unmetered);
        self->prune();
        for (const auto &sink : self->sinks_) sink->success(event);
    }
    void prune() {
        std::erase_if(sinks_, [](const std::shared_ptr<EventSink> &sink) { return !sink->isActive(); });
    }
    std::vector<std::shared_ptr<EventSink>> sinks_;
    bool watching_ = false;
};

}  // namespace

QVariantMap powerFromSystem(std::optional<bool> onBattery, std::optional<uint> warningLevel, std::optional<QString> activeProfile,
                            std::optional<QString> thermal) {
    QVariantMap map;
    if (onBattery) map.insert(QStringLiteral("externalPower"), !*onBattery);
    // UPower's levels: 0 unknown, 1 none, 2 discharging (a UPS), 3 low, 4 critical, 5 action.
    if (warningLevel && *warningLevel != 0) map.insert(QStringLiteral("lowBattery"), *warningLevel >= 3);
    if (activeProfile && !activeProfile->isEmpty()) map.insert(QStringLiteral("lowPower"), *activeProfile == QLatin1String("power-saver"));
    map.insert(QStringLiteral("thermalAvailable"), thermal.has_value());
    if (thermal) map.insert(QStringLiteral("thermal"), *thermal);
    return map;
}

std::optional<QString> thermalFromSysfs(const QString &root) {
    QStringList zones = QDir(root).entryList({QStringLiteral("thermal_zone*")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    if (zones.size() > kMaxZones) zones.resize(kMaxZones);
    std::optional<Heat> hottest;
    for (const QString &name : zones) {
        const std::optional<Heat> heat = zoneHeat(QDir(QDir(root).filePath(name)));
        if (heat && (!hottest || *heat > *hottest)) hottest = heat;
    }
    if (!hottest) return std::nullopt;
    switch (*hottest) {
    case Heat::nominal: return QStringLiteral("nominal");
    case Heat::fair: return QStringLiteral("fair");
    case Heat::serious: return QStringLiteral("serious");
    case Heat::critical: return QStringLiteral("critical");
    }
    return std::nullopt;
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
    channels.setMethodHandler(QStringLiteral("com.rozi.embedding_device"), [](QString method, QVariant) -> QCoro::Task<QVariant> {
        if (method == QLatin1String("approve")) co_return true;
        if (method != QLatin1String("snapshot")) throw MissingPluginException(method);
        QVariantMap map;
        QFile pressure(QStringLiteral("/proc/pressure/memory"));
        if (pressure.open(QIODevice::ReadOnly)) map = memoryFromPressure(pressure.read(kMaxPressureBytes));
        // A development run beside the loopback cloud may script the answer; where NetworkManager
        // does not know (or is not there), "unmetered" stays absent (unknown).
        std::optional<bool> unmetered;
        if (const std::optional<DevelopmentNetwork> scripted = DevelopmentNetwork::fromEnvironment()) {
            unmetered = scripted->unmetered;
        } else {
            QCoro::Task<std::optional<bool>> reading = unmeteredFromSystem();
            unmetered = co_await std::move(reading);
        }
        if (unmetered) map.insert(QStringLiteral("unmetered"), *unmetered);
        co_return QVariant(map);
    });
    channels.setMethodHandler(QStringLiteral("com.rozi.embedding_power"), [](QString method, QVariant) -> QCoro::Task<QVariant> {
        if (method != QLatin1String("snapshot")) throw MissingPluginException(method);
        QCoro::Task<QVariantMap> reading = powerSnapshot();
        const QVariantMap power = co_await std::move(reading);
        co_return QVariant(power);
    });
    static QPointer<DeviceWatch> device;
    if (!device) device = new DeviceWatch(QCoreApplication::instance());
    ChannelRegistry::StreamHandler deviceStream;
    deviceStream.onListen = [](const QVariant &, std::shared_ptr<EventSink> sink) {
        if (device) device->add(std::move(sink));
    };
    channels.setStreamHandler(QStringLiteral("com.rozi.embedding_device/events"), std::move(deviceStream));
    static QPointer<PowerWatch> watch;
    if (!watch) watch = new PowerWatch(QCoreApplication::instance());
    ChannelRegistry::StreamHandler stream;
    stream.onListen = [](const QVariant &, std::shared_ptr<EventSink> sink) {
        if (watch) watch->add(std::move(sink));
    };
    channels.setStreamHandler(QStringLiteral("com.rozi.embedding_power/events"), std::move(stream));
}

}  // namespace embedding_device

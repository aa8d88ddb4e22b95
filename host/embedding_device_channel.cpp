#include "embedding_device_channel.h"

#include "runtime/channel_registry.h"
#include "runtime/method_channel.h"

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

}  // namespace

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
    channels.setSyncMethodHandler(QStringLiteral("com.rozi.embedding_power"), [](const QString &method, const QVariant &) -> QVariant {
        if (method != QLatin1String("snapshot")) throw MissingPluginException(method);
        return QVariantMap();
    });
}

}  // namespace embedding_device

#include "features/periphery/device_region.h"

#include "runtime/logger.h"
#include "runtime/method_channel.h"
#include "runtime/task_helpers.h"

#include <QVariant>

const QString DeviceRegion::kChannel = QStringLiteral("com.rozi.device_region");

namespace {

std::optional<QString> g_region;
bool g_loaded = false;

QCoro::Task<void> ask() {
    const MethodChannel channel(DeviceRegion::kChannel);
    QCoro::Task<QVariant> call = channel.invokeMethod(QStringLiteral("getRegionCode"));
    const QVariant answer = co_await std::move(call);
    if (answer.isValid() && !answer.toString().isEmpty()) g_region = answer.toString();
}

}  // namespace

QCoro::Task<void> DeviceRegion::load() {
    if (g_loaded) co_return;
    g_loaded = true;
    try {
        QCoro::Task<void> lookup = withTimeout(ask(), std::chrono::milliseconds(kLimitMs));
        co_await std::move(lookup);
    } catch (const MissingPluginException &) {
        logger().d("[DeviceRegion] Device Region bridge unavailable");
    } catch (const PlatformException &e) {
        logger().w("[DeviceRegion] Unable to read device Region", QString::fromUtf8(e.what()));
    } catch (const TimeoutError &) {
        logger().w("[DeviceRegion] Device Region lookup timed out");
    }
}

std::optional<QString> DeviceRegion::regionCode() { return g_region; }

void DeviceRegion::resetForTest() {
    g_region.reset();
    g_loaded = false;
}

/*
 * Asks the platform for the device's region code over a method channel and keeps the answer in
 * memory. load() runs ask() under a time limit and logs a missing bridge, a platform error or a
 * timeout instead of throwing it; regionCode() reads the stored value without waiting, nullopt
 * while there is none.
 */
#include "services/device_region.h"

#include "main/bounded_wait.h"
#include "utils/logger.h"
#include "runtime/method_channel.h"

#include <QVariant>

const QString DeviceRegion::kChannel = QStringLiteral("com.rozi.device_region");

namespace {

std::optional<QString> g_region;
bool g_loaded = false;

class RegionLookupTimeout : public std::runtime_error {
public:
    RegionLookupTimeout() : std::runtime_error("Device Region lookup timed out") {}
};

QCoro::Task<void> ask() {
    const MethodChannel channel(DeviceRegion::kChannel);
    QCoro::Task<QVariant> call = channel.invokeMethod(QStringLiteral("getRegionCode"));
    const QVariant answer = co_await std::move(call);
    // An invalid or empty answer leaves g_region unset, so callers never get an empty code.
    if (answer.isValid() && !answer.toString().isEmpty()) g_region = answer.toString();
}

}  // namespace

QCoro::Task<void> DeviceRegion::load() {
    if (g_loaded) co_return;
    // Set before the wait, so an overlapping load() returns at once, and a failed lookup is not
    // repeated.
    g_loaded = true;
    try {
        std::function<QCoro::Task<void>()> work = ask;
        std::function<std::exception_ptr()> onTimeout = [] { return std::make_exception_ptr(RegionLookupTimeout()); };
        co_await waitBounded(std::move(work), std::chrono::milliseconds(kLimitMs), std::move(onTimeout));
    } catch (const MissingPluginException &) {
        logger().d("[DeviceRegion] Device Region bridge unavailable");
    } catch (const PlatformException &e) {
        logger().w("[DeviceRegion] Unable to read device Region", QString::fromUtf8(e.what()));
    } catch (const RegionLookupTimeout &) {
        logger().w("[DeviceRegion] Device Region lookup timed out");
    }
}

std::optional<QString> DeviceRegion::regionCode() { return g_region; }

void DeviceRegion::resetForTest() {
    g_region.reset();
    g_loaded = false;
}

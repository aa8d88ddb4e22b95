/*
 * Supplies the device info service with its surroundings by forwarding the name lookup, the reset
 * confirmation and the clock reading to that service's own static functions.
 */
#include "shell/device_info_wiring.h"

#include <QString>

namespace device_info_wiring {
namespace {

class AppSurroundings final : public DeviceInfoService::Surroundings {
public:
    bool hasComputerName() const override { return false; }
    QString computerName() override { return {}; }  // looked up instead
    QCoro::Task<QString> lookUpComputerName() override { return DeviceInfoService::lookUpSystemComputerName(); }
    QCoro::Task<bool> confirmReset(DeviceIdResetTexts texts) override {
        return DeviceInfoService::confirmThroughPromptHost(std::move(texts));
    }
    int microsecondComponent() override { return DeviceInfoService::microsecondsNow(); }
};

}  // namespace

// The object holds no state, so separate calls can each return a new one.
std::shared_ptr<DeviceInfoService::Surroundings> appSurroundings() { return std::make_shared<AppSurroundings>(); }

}  // namespace device_info_wiring

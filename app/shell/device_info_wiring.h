#pragma once

#include "features/periphery/device_info_service.h"

#include <memory>

namespace device_info_wiring {

// The App's: the machine's name looked up once from systemd-hostnamed, the reset confirmed
// through the window's prompt host, the system clock's microseconds.
std::shared_ptr<DeviceInfoService::Surroundings> appSurroundings();

}  // namespace device_info_wiring

#pragma once

#include "features/periphery/app_update_controller.h"

#include <memory>

namespace app_update_wiring {

// The App's: the application's own version, the desktop platform's gate and the host updater.
std::shared_ptr<AppUpdateController::Host> appHost();

}  // namespace app_update_wiring

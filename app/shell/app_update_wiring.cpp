/*
 * Answers the update controller from the running application: its own version string, a gate that
 * passes on macOS alone, and an update check handed to MacOSUpdateService.
 */
#include "shell/app_update_wiring.h"

#include "core/config/platform_init.h"
#include "features/periphery/app_update_service.h"

#include <QCoreApplication>

namespace app_update_wiring {
namespace {

// Awaits nothing itself, so the version is ready without any round trip.
QCoro::Task<QString> applicationVersion() { co_return QCoreApplication::applicationVersion(); }

class AppHost final : public AppUpdateController::Host {
public:
    QCoro::Task<QString> currentVersion() override { return applicationVersion(); }
    bool isSupportedPlatform() override { return PlatformInit::isMacOS(); }
    QCoro::Task<void> openHostUpdater() override { return MacOSUpdateService::checkForUpdates(); }
};

}  // namespace

std::shared_ptr<AppUpdateController::Host> appHost() { return std::make_shared<AppHost>(); }

}  // namespace app_update_wiring

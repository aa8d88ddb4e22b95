#pragma once

#include "features/periphery/tray_service.h"

#include <functional>
#include <memory>

class DashboardController;
class LayoutService;
class LocalizationManager;
class SessionController;

// What the tray reaches in the App.
namespace tray_wiring {

// The live session controller (not owned; null: none) as the tray reads and drives it: its flags
// and their changes, the menu's commands through the session action router, the stop before a quit.
std::unique_ptr<TrayService::Session> appSession(SessionController *controller);

// The App's: the menu's texts from `localization`; the application's version; launch at login
// through `setLaunchAtLogin` (none: the setting only is stored); the host updater's check; the
// reference answers' stop; and for Settings from the application menu the navigator's state with
// `layout`'s screen size, the menu's settings dialog and `dashboard`'s settings tab (none of them
// owned; each may go before the tray).
TrayService::Dependencies appDependencies(LocalizationManager *localization, LayoutService *layout,
                                          DashboardController *dashboard,
                                          std::function<QCoro::Task<void>(bool enable)> setLaunchAtLogin);

}  // namespace tray_wiring

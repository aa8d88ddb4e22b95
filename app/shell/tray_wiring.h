#pragma once

#include "features/periphery/tray_service.h"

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

// `base` with what it leaves unset of the App's: the menu's texts from `localization`, and for
// Settings from the application menu the navigator's state with `layout`'s screen size and
// `dashboard`'s settings tab (none of them owned; each may go before the tray).
TrayService::Dependencies appDependencies(TrayService::Dependencies base, LocalizationManager *localization,
                                          LayoutService *layout, DashboardController *dashboard);

}  // namespace tray_wiring

#include "features/periphery/application_menu.h"

#include "runtime/task_helpers.h"
#include "features/periphery/app_update_service.h"
#include "runtime/logger.h"
#include "core/config/platform_init.h"

ApplicationMenu &ApplicationMenu::instance() {
    static ApplicationMenu menu;
    return menu;
}

void ApplicationMenu::install() {
    if (installed_) return;
    installed_ = true;
    emit installedChanged();
}

void ApplicationMenu::openSettings() {
    if (settingsOpener_) settingsOpener_->openSettings();
}

void ApplicationMenu::checkForUpdates() {
    fireAndForget(MacOSUpdateService::checkForUpdates(), QStringLiteral("[AppMenu] Update check failed"),
                  FailureLogLevel::Warning);
}

void ApplicationMenu::quit() {
    if (DesktopWindow *window = PlatformInit::desktopWindow()) window->requestQuit();
}

void ApplicationMenu::resetForTesting() {
    installed_ = false;
    navigation_.reset();
}

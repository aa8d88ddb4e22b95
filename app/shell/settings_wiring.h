#pragma once

#include "features/settings/picker_visibility_dialog.h"
#include "features/settings/ports.h"

#include <QPointer>

class AccountSettingsController;
class DashboardController;
class DeviceInfoService;
class FeedbackController;
class LocalSessionSettingsController;
class TrayService;
class UserRepository;

namespace settings_ports {
class DataProtectionStore;
}

// The App's services behind the settings screens' interfaces: the one stand-in of each service,
// owned by the service and gone with it (none without a service).
namespace settings_wiring {

settings_ports::DeviceIdentity *deviceIdentity(DeviceInfoService *device);
settings_ports::TrayControl *trayControl(TrayService *tray);
settings_ports::SuggestionSettings *suggestionSettings(FeedbackController *feedback);
settings_ports::DashboardChoice *dashboardChoice(DashboardController *dashboard);
settings_ports::SessionPreferences *sessionPreferences(LocalSessionSettingsController *settings);
settings_ports::UserProfile *userProfile(UserRepository *users);
settings_ports::DataProtectionStore *dataProtectionStore(UserRepository *users);
settings_ports::AccountSettings *accountSettings(AccountSettingsController *account);

// The picker dialogs over the dashboard the shell follows in `followed`, which outlives the dialogs.
PickerVisibilityDialogs::Environment pickerDialogsEnvironment(const QPointer<DashboardController> &followed);

}  // namespace settings_wiring

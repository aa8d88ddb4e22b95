#pragma once

#include "features/settings/picker_visibility_dialog.h"
#include "features/settings/ports.h"

#include <QPointer>

#include <memory>

class AccountSettingsController;
class CloudSyncController;
class CustomVocabularyController;
class DashboardController;
class DeviceInfoService;
class FeedbackController;
class LocalSessionSettingsController;
class STTProviderManager;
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
settings_ports::VoiceDetection *voiceDetection(STTProviderManager *providers);
settings_ports::CloudSyncSwitch *cloudSyncSwitch(CloudSyncController *cloudSync);
settings_ports::Vocabulary *vocabulary(CustomVocabularyController *vocabulary);
// The App's HTTPS client for its public API.
std::shared_ptr<settings_ports::ApiHttps> apiHttps();

// The picker dialogs over the dashboard the shell follows in `followed`, which outlives the dialogs.
std::shared_ptr<PickerVisibilityDialogs::Neighbours> pickerDialogNeighbours(const QPointer<DashboardController> &followed);

}  // namespace settings_wiring

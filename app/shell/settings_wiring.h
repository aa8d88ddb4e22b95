#pragma once

#include "features/settings/ports.h"

class DeviceInfoService;
class FeedbackController;
class TrayService;

// The App's services behind the settings screens' interfaces: each call makes a stand-in owned by
// the service it stands for, which goes with it (none without a service).
namespace settings_wiring {

settings_ports::DeviceIdentity *deviceIdentity(DeviceInfoService *device);
settings_ports::TrayControl *trayControl(TrayService *tray);
settings_ports::SuggestionSettings *suggestionSettings(FeedbackController *feedback);

}  // namespace settings_wiring

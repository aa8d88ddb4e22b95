#pragma once

// The App's side of the wearable link: its callable cloud functions and sign-in, and the cloud sync
// switch the Omi settings panel gates linking on.
#include "features/wearable/ports.h"

#include <memory>

class CallableService;
class CloudSyncController;

namespace wearable_wiring {

// The App's callable functions (`callable`, when it still exists), as the Firebase account signed in.
std::unique_ptr<wearable::OmiCloudFunctions> omiCloudFunctions(CallableService *callable);

// The App's cloud sync switch over `sync` (a child of it, so it goes with it).
wearable::CloudSyncSwitch *cloudSyncSwitch(CloudSyncController &sync);

}  // namespace wearable_wiring

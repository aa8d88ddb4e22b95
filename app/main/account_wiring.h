#pragma once

#include "utils/authentication_repository.h"

// The authentication repository's neighbours in the App: the cloud-sync switch's preference and
// choice, the dashboard's paused-session check and meeting-language refresh, and the deep-link
// service's session opening and wearable link. Each is looked up in the service registry when it
// is used, so the order of registration does not matter.
AuthenticationRepository::Environment authenticationEnvironment();


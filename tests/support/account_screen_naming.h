#pragma once

// The account screens' services as start-up gives them: the App's keeper installed, and each service
// put into the registry named as start-up names it.
#include "features/accounts/account_screen_services.h"
#include "shell/account_wiring.h"

inline void installAppAccountScreenServices() { account_screen_services::installAppServices(accountScreenAppServices()); }

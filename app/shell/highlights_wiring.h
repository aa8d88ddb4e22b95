#pragma once

#include "features/highlights/highlight_controller.h"

// The highlights' reach into the App: the signed-in account, the session store's database, the
// cloud-sync switch and the regional database, each found when used.
HighlightController::Environment highlightsEnvironment();

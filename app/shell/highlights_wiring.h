#pragma once

#include "features/highlights/highlight_controller.h"

#include <memory>

class CloudSyncController;
class SessionHistoryController;

// The highlights' reach into the App: the signed-in account, the database of the session store
// start-up made, its cloud-sync switch and the regional database. Either service absent or gone
// reads as no database and sync off.
std::shared_ptr<HighlightController::Sources> highlightsSources(SessionHistoryController *history, CloudSyncController *cloudSync);

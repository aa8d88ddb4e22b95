#pragma once

#include "features/history/session_history_controller.h"
#include "features/live_session/active_session_controller.h"
#include "runtime/service_registry.h"
#include "shell/account_wiring.h"

#include <memory>

// The App's session neighbours of the authentication repository, over the session list and the
// active session a test registered before it made the repository (none: their parts are skipped).
inline std::unique_ptr<AccountSessionNeighbours> appSessionNeighbours() {
    auto &registry = ServiceRegistry::instance();
    return authenticationSessionNeighbours(registry.find<SessionHistoryController>(), registry.find<ActiveSessionController>());
}

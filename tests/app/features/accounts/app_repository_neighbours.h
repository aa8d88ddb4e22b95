#pragma once

#include "features/cloud/account_cloud.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/cloud/personalization_sync.h"
#include "features/history/session_history_controller.h"
#include "features/live_session/active_session_controller.h"
#include "features/live_session/session_controller.h"
#include "runtime/service_registry.h"
#include "shell/account_wiring.h"

#include <memory>

// The App's neighbours of the authentication repository, over the session list, the active
// session, the live session controller, the cloud-sync switch and the personalization sync a test
// registered before it made the repository (none: their parts are skipped).
inline std::unique_ptr<AccountSessionNeighbours> appSessionNeighbours() {
    auto &registry = ServiceRegistry::instance();
    auto later = std::make_shared<AccountLaterServices>();
    later->session = registry.find<SessionController>();
    return authenticationSessionNeighbours(registry.find<SessionHistoryController>(), registry.find<ActiveSessionController>(),
                                           std::move(later));
}

inline AuthenticationRepository::Cloud appCloud() {
    auto &registry = ServiceRegistry::instance();
    return authenticationCloud(std::make_shared<AppAccountDatabase>(), registry.find<CloudSyncController>(),
                               registry.find<PersonalizationSync>());
}

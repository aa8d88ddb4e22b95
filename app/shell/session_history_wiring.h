#pragma once

// What the session history store and its sync services reach in the running App: the registered
// live session, topic, highlight and cloud services, looked up when used (several are built after
// the store).
#include "features/history/earlier_sessions_upload_service.h"
#include "features/history/realtime_sync_service.h"
#include "features/history/session_history_controller.h"

namespace session_history_wiring {

// The store's neighbours: the live session's tracker, active-session controller and live-activity
// handler, the topic list, the attachments and the callable cloud functions.
SessionHistoryNeighbours storeNeighbours();
// The store's topic list, highlight list, speaker identification (the registered services) and the
// local model engine.
SessionHistoryPorts storePorts();
// The App's store: its cloud seams, the shared stores' tables and its neighbours.
SessionHistoryController::Options storeOptions();
// The realtime follower's neighbours: the registered store, highlights and active-session controller.
RealtimeSyncService::Environment realtimeSyncEnvironment();
// The upload's neighbours: the registered cloud-sync switch, store, live session, chat store,
// highlights, topics and attachment sync.
EarlierSessionsUploadService::Environment earlierSessionsUploadEnvironment();

}  // namespace session_history_wiring

#pragma once

// What the session history store and its sync services reach in the running App: the live session,
// highlight and cloud services built before them are passed in; the topic, highlight, speaker
// naming, live-activity and attachment services built after the store are those start-up names in
// SessionHistoryServices::app().
#include "features/history/earlier_sessions_upload_service.h"
#include "features/history/realtime_sync_service.h"
#include "features/history/session_history_controller.h"
#include "shell/session_history_cloud_wiring.h"

#include <memory>

class ActiveSessionController;
class CallableService;
class DeviceInfoService;
class HighlightController;
class SessionController;
class SessionTracker;

namespace session_history_wiring {

// The store's neighbours in the App. The live session controller is built after the store and
// attached once it exists (its paused-session deletion and its live-activity cache).
class StoreNeighbours : public SessionHistoryNeighbours {
public:
    virtual void attachSessionController(SessionController *controller) = 0;
};
// The store's neighbours over the live session's tracker, the active-session controller, the
// callable cloud functions and this device's information; the live-activity handler, the topic
// list, the attachments, the window's question and the uploads are the App's. A null service
// counts as missing, as in a test without it.
std::shared_ptr<StoreNeighbours> storeNeighbours(SessionTracker *tracker, ActiveSessionController *activeSessions, CallableService *callables,
                                                 DeviceInfoService *deviceInfo);
// The store's topic list, highlight list, speaker identification (the services start-up named) and the
// local model engine.
SessionHistoryPorts storePorts();
// The App's store: its cloud seams, the shared stores' tables and its neighbours.
SessionHistoryController::Options storeOptions(std::shared_ptr<SessionHistoryNeighbours> neighbours);
// The realtime follower's neighbours: the store, the highlights and the active-session controller
// (null when missing).
RealtimeSyncService::Environment realtimeSyncEnvironment(SessionHistoryController *sessionStore, HighlightController *highlightList,
                                                         ActiveSessionController *activeSessions);
// The upload's neighbours: the named cloud-sync switch, store, live session, the chat store,
// highlights, topics and attachment sync.
EarlierSessionsUploadService::Environment earlierSessionsUploadEnvironment();

}  // namespace session_history_wiring

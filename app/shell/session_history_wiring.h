#pragma once

// What the session history store and its sync services reach in the running App: the live session,
// highlight and cloud services built before them are passed in; the topic, highlight, speaker
// naming, live-activity and attachment services built after the store are found when used.
#include "features/history/earlier_sessions_upload_service.h"
#include "features/history/realtime_sync_service.h"
#include "features/history/session_history_controller.h"

class ActiveSessionController;
class CallableService;
class HighlightController;
class SessionTracker;

namespace session_history_wiring {

// The store's neighbours: the live session's tracker, active-session controller and live-activity
// handler, the topic list, the attachments and the callable cloud functions. A null service
// counts as missing, as in a test without it.
SessionHistoryNeighbours storeNeighbours(SessionTracker *tracker, ActiveSessionController *activeSessions, CallableService *callables);
// The store's topic list, highlight list, speaker identification (the registered services) and the
// local model engine.
SessionHistoryPorts storePorts();
// The App's store: its cloud seams, the shared stores' tables and its neighbours.
SessionHistoryController::Options storeOptions(SessionTracker *tracker, ActiveSessionController *activeSessions,
                                               CallableService *callables);
// The realtime follower's neighbours: the store, the highlights and the active-session controller
// (null when missing).
RealtimeSyncService::Environment realtimeSyncEnvironment(SessionHistoryController *sessionStore, HighlightController *highlightList,
                                                         ActiveSessionController *activeSessions);
// The upload's neighbours: the registered cloud-sync switch, store, live session, chat store,
// highlights, topics and attachment sync.
EarlierSessionsUploadService::Environment earlierSessionsUploadEnvironment();

}  // namespace session_history_wiring

#pragma once

// What sibling features may use of the session history store's search: the hit type and the merge
// of the database's hits with the loaded session list (SessionHistoryController::searchSessions
// returns that merge).
#include "features/history/session_list_data.h"

// What sibling features may use of the store's cloud access: the signed-in account, the cloud-sync
// switch and the kept-back edits, as narrow interfaces.
#include "features/history/session_history_cloud_ports.h"

// How a cloud session document reads as the store's JSON.
#include "features/history/session_list_projection_mapper.h"

#pragma once

// What sibling features may use of the session history store's search: the hit type and the merge
// of the database's hits with the loaded session list (SessionHistoryController::searchSessions
// returns that merge).
#include "features/history/session_list_data.h"

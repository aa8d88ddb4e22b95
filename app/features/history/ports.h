#pragma once

// What sibling features may use of the store's cloud access: the signed-in account, the cloud-sync
// switch and the kept-back edits, as narrow interfaces. The search's hits, the list form of a
// session and the cloud value conversion the store shares with its siblings live in core/session.
// A saved session's changes are the typed patch every writer hands the store.
#include "features/history/session_history_cloud_ports.h"
#include "features/history/session_record_builders_ports.h"
#include "features/history/session_record_list_form_ports.h"
#include "features/history/session_record_ports.h"
#include "features/history/session_record_rules_ports.h"

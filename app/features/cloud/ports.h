#pragma once

// What sibling features may use of cloud sync: the signed-in account's regional database, its
// routing, cloud-sync switch, personalization sync and data-protection records and detection
// (interfaces and plain records), the account's identity, the session fields whose edits stay on the
// device while sync is off and how a session document reads under the switch (plain values and
// functions), and the personalization records' tables in the shared sessions database.
#include "features/cloud/account_cloud_ports.h"
#include "features/cloud/account_identity_ports.h"
#include "features/cloud/sync_off_session_ports.h"

namespace SQLite {
class Database;
}

namespace personalization {
// Creates the personalization records' tables when they are missing.
void createTables(SQLite::Database &database);
}  // namespace personalization

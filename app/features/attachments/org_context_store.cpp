#include "features/attachments/org_context_store.h"

#include <SQLiteCpp/SQLiteCpp.h>

void OrgContextStore::createTables(SQLite::Database &db) {
    db.exec(
        "CREATE TABLE IF NOT EXISTS org_context_records ("
        "user_id TEXT NOT NULL, org_id TEXT NOT NULL, context_id TEXT NOT NULL, name TEXT NOT NULL, body TEXT NOT NULL, "
        "revision INTEGER NOT NULL, updated_at INTEGER NOT NULL, PRIMARY KEY (user_id, context_id))");
}

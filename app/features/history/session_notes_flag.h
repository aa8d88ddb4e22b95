#pragma once

namespace SQLite {
class Database;
}

namespace session_schema {

// The sessions' `has_notes` flag (1 when the recap or minutes holds more than white space), kept by
// triggers on every insert and on every change of either text, with the index that answers a
// topic's members with notes without reading any text; idempotent, run by the open step of every
// open. A sessions table without the columns it reads is left as it is.
void ensureNotesFlag(SQLite::Database &db);

}  // namespace session_schema

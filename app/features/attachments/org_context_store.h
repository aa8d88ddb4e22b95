#pragma once

namespace SQLite {
class Database;
}

// The company contexts of an organisation held for a user. Only the table is built so far: the
// attachment store's org-context parents are alive while a row of the user names them.
class OrgContextStore {
public:
    static void createTables(SQLite::Database &db);
};

#pragma once

#include "features/attachments/company_context.h"

#include <QString>

#include <memory>
#include <vector>

namespace SQLite {
class Database;
}

// The open session database the member rows are kept in; throws while it is not open.
class OrgContextDatabase {
public:
    virtual ~OrgContextDatabase() = default;
    virtual SQLite::Database &database() = 0;
};

// The company contexts of an organisation held for each member, one row per (user, context): the
// attachment store's org-context parents are alive while a row of the user names them. Every call
// runs on the open session database and passes its failures on.
class OrgContextStore {
public:
    // `database` is required (std::invalid_argument otherwise).
    explicit OrgContextStore(std::shared_ptr<OrgContextDatabase> database);

    static void createTables(SQLite::Database &db);

    // The member's rows of the organisation by name, then context id.
    std::vector<OrgContextRecord> forUser(const QString &userId, const QString &orgId) const;
    // Replaces the row of the same user and context id, whatever its organisation.
    void upsert(const OrgContextRecord &record) const;
    void remove(const QString &userId, const QString &contextId) const;
    void deleteAllForUser(const QString &userId) const;
    void deleteAll() const;

private:
    std::shared_ptr<OrgContextDatabase> database_;
};

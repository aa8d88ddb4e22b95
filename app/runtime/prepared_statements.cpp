#include "prepared_statements.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace prepared_statements {

struct ReusedStatement::Entry {
    std::unique_ptr<SQLite::Statement> statement;
    bool inUse = false;
    std::uint64_t lastUse = 0;
};

// The statements one connection keeps, by their SQL text. `closed` once the connection is going:
// a statement still in use then is dropped when its use ends.
struct ReusedStatement::Connection {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<Entry>> kept;
    std::uint64_t uses = 0;
    bool closed = false;
};

namespace {

using Connection = ReusedStatement::Connection;

// The connections that keep statements; connections may be opened and closed on any thread. Never
// destroyed: a connection may still close while the program's statics go away.
struct Registry {
    std::mutex mutex;
    std::unordered_map<const SQLite::Database *, std::shared_ptr<Connection>> connections;
};
Registry &registry() {
    static Registry *const r = new Registry;
    return *r;
}

std::shared_ptr<Connection> connectionOf(const SQLite::Database &db) {
    Registry &r = registry();
    const std::lock_guard lock(r.mutex);
    const auto found = r.connections.find(&db);
    return found == r.connections.end() ? nullptr : found->second;
}

// Drops `db`'s statements (those in use go when their use ends), then closes it.
void closeKeeping(SQLite::Database *db) {
    std::shared_ptr<Connection> connection;
    {
        Registry &r = registry();
        const std::lock_guard lock(r.mutex);
        const auto found = r.connections.find(db);
        if (found != r.connections.end()) {
            connection = std::move(found->second);
            r.connections.erase(found);
        }
    }
    if (connection) {
        std::unordered_map<std::string, std::shared_ptr<ReusedStatement::Entry>> dropped;
        {
            const std::lock_guard lock(connection->mutex);
            connection->closed = true;
            for (auto it = connection->kept.begin(); it != connection->kept.end();) {
                if (it->second->inUse) {
                    ++it;
                } else {
                    dropped.insert(connection->kept.extract(it++));
                }
            }
        }
    }
    delete db;
}

// Makes room for one more statement: drops the idle one used longest ago. False when every kept
// statement is in use.
bool makeRoom(Connection &c) {
    auto oldest = c.kept.end();
    for (auto it = c.kept.begin(); it != c.kept.end(); ++it)
        if (!it->second->inUse && (oldest == c.kept.end() || it->second->lastUse < oldest->second->lastUse)) oldest = it;
    if (oldest == c.kept.end()) return false;
    c.kept.erase(oldest);
    return true;
}

}  // namespace

std::shared_ptr<SQLite::Database> keepingStatements(std::unique_ptr<SQLite::Database> db) {
    if (!db) return nullptr;
    SQLite::Database *raw = db.get();
    auto connection = std::make_shared<Connection>();
    Registry &r = registry();
    {
        const std::lock_guard lock(r.mutex);
        r.connections[raw] = std::move(connection);
    }
    return std::shared_ptr<SQLite::Database>(db.release(), &closeKeeping);
}

std::size_t keptCount(const SQLite::Database &db) {
    const std::shared_ptr<Connection> connection = connectionOf(db);
    if (!connection) return 0;
    const std::lock_guard lock(connection->mutex);
    return connection->kept.size();
}

ReusedStatement::ReusedStatement(SQLite::Database &db, const std::string &sql) : connection_(connectionOf(db)) {
    if (connection_) {
        const std::lock_guard lock(connection_->mutex);
        if (!connection_->closed) {
            const auto found = connection_->kept.find(sql);
            if (found != connection_->kept.end() && !found->second->inUse) {
                entry_ = found->second;
            } else if (found == connection_->kept.end() && (connection_->kept.size() < kKeptPerConnection || makeRoom(*connection_))) {
                auto entry = std::make_shared<Entry>();
                entry->statement = std::make_unique<SQLite::Statement>(db, sql);
                entry_ = connection_->kept.emplace(sql, std::move(entry)).first->second;
            }
            if (entry_) {
                entry_->inUse = true;
                entry_->lastUse = ++connection_->uses;
                statement_ = entry_->statement.get();
                return;
            }
        }
    }
    // The same text already in use (a nested read), a full set in use, or a connection that keeps none.
    fresh_ = std::make_unique<SQLite::Statement>(db, sql);
    statement_ = fresh_.get();
}

ReusedStatement::~ReusedStatement() {
    if (!entry_) return;
    // The statement's own error, if its last step failed, was reported by that step.
    statement_->tryReset();
    try {
        statement_->clearBindings();
    } catch (...) {
        // sqlite3_clear_bindings never fails.
    }
    const std::lock_guard lock(connection_->mutex);
    entry_->inUse = false;
    if (connection_->closed) {
        // The connection is closing: this statement must not outlive it.
        for (auto it = connection_->kept.begin(); it != connection_->kept.end(); ++it)
            if (it->second == entry_) {
                connection_->kept.erase(it);
                break;
            }
    }
}

}  // namespace prepared_statements

#pragma once

// Prepared statements kept with their SQLite connection, for reads that run again and again (the
// prompt ranking prepares the same few dozen statements on every request).
//
// SQLite cannot close a connection while one of its statements lives: SQLiteCpp's close then
// fails and the connection leaks. So only a connection made by `keepingStatements` keeps any; its
// holder drops them just before the connection closes. On any other connection a `ReusedStatement`
// is a fresh statement, exactly as `SQLite::Statement` would be.

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstddef>
#include <memory>
#include <string>

namespace prepared_statements {

// The most statements one connection keeps; past it, the one used longest ago is dropped.
inline constexpr std::size_t kKeptPerConnection = 64;

// Takes `db` over. Its statements made through `ReusedStatement` are kept until the last holder
// lets go, and dropped before the connection closes. Null in, null out.
std::shared_ptr<SQLite::Database> keepingStatements(std::unique_ptr<SQLite::Database> db);

// How many statements `db` keeps now (0 for a connection that keeps none).
std::size_t keptCount(const SQLite::Database &db);

// One use of the statement for `sql` on `db`: the connection's kept one when it keeps statements
// and that one is not in use already, else a fresh one. A prepare error throws as SQLite::Statement
// does. When the use ends the statement is reset, so no read lock outlives it, and its bindings
// are cleared. Use it within one synchronous stretch: never across a co_await.
class ReusedStatement {
public:
    ReusedStatement(SQLite::Database &db, const std::string &sql);
    ~ReusedStatement();
    ReusedStatement(const ReusedStatement &) = delete;
    ReusedStatement &operator=(const ReusedStatement &) = delete;

    SQLite::Statement &operator*() const { return *statement_; }
    SQLite::Statement *operator->() const { return statement_; }

    struct Connection;
    struct Entry;

private:
    std::shared_ptr<Connection> connection_;  // none: a fresh statement of a connection that keeps none
    std::shared_ptr<Entry> entry_;            // the kept statement in use, if any
    std::unique_ptr<SQLite::Statement> fresh_;
    SQLite::Statement *statement_ = nullptr;
};

}  // namespace prepared_statements

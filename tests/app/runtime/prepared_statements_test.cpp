// Statements kept with their connection: reused, left reset and unbound after each use, bounded in
// number, and dropped before the connection closes, so that closing it really closes the file.
#include "runtime/prepared_statements.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <memory>
#include <string>

using prepared_statements::ReusedStatement;

namespace {

// How many of this process's open files are `path`.
int openHandlesOf(const QString &path) {
    int n = 0;
    const QString wanted = QFileInfo(path).canonicalFilePath();
    for (const QFileInfo &fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
        if (fd.symLinkTarget() == wanted) ++n;
    return n;
}

std::unique_ptr<SQLite::Database> openFile(const QString &path) {
    auto db = std::make_unique<SQLite::Database>(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db->exec("CREATE TABLE IF NOT EXISTS t (x INTEGER)");
    db->exec("INSERT INTO t VALUES (1), (2), (3)");
    return db;
}

}  // namespace

TEST(PreparedStatements, AKeptStatementIsReusedAndEachUseEndsResetAndUnbound) {
    QTemporaryDir dir;
    std::shared_ptr<SQLite::Database> db = prepared_statements::keepingStatements(openFile(dir.filePath("k.db")));
    const std::string sql = "SELECT x FROM t WHERE x > ? ORDER BY x";
    const SQLite::Statement *first = nullptr;
    {
        ReusedStatement q(*db, sql);
        q->bind(1, 0);
        ASSERT_TRUE(q->executeStep());  // left mid-way, holding the read
        first = &*q;
        // The same text while it is in use: a statement of its own, not kept.
        ReusedStatement nested(*db, sql);
        EXPECT_NE(&*nested, first);
    }
    EXPECT_EQ(prepared_statements::keptCount(*db), 1u);
    // Reset: nothing holds the table, so it can be changed and dropped.
    db->exec("DELETE FROM t WHERE x = 3");
    {
        ReusedStatement q(*db, sql);
        EXPECT_EQ(&*q, first);
        EXPECT_FALSE(q->executeStep());  // unbound: x > NULL holds for no row
    }
    {
        ReusedStatement q(*db, sql);
        q->bind(1, 1);
        ASSERT_TRUE(q->executeStep());
        EXPECT_EQ(q->getColumn(0).getInt(), 2);
    }
    db->exec("DROP TABLE t");
    EXPECT_THROW(ReusedStatement(*db, "SELECT nothing FROM nowhere"), SQLite::Exception);
    EXPECT_EQ(prepared_statements::keptCount(*db), 1u);
}

TEST(PreparedStatements, AConnectionKeepsABoundedNumberDroppingTheOneUsedLongestAgo) {
    QTemporaryDir dir;
    std::shared_ptr<SQLite::Database> db = prepared_statements::keepingStatements(openFile(dir.filePath("k.db")));
    const auto select = [](std::size_t i) { return "SELECT x + " + std::to_string(i) + " FROM t"; };
    const SQLite::Statement *recent = nullptr;
    for (std::size_t i = 0; i < prepared_statements::kKeptPerConnection + 10; ++i) {
        ReusedStatement q(*db, select(i));
        if (i == 0) {
            recent = &*q;
            continue;
        }
        // Statement 0 is used again each time, so it is never the one used longest ago.
        ReusedStatement again(*db, select(0));
        EXPECT_EQ(&*again, recent);
        EXPECT_LE(prepared_statements::keptCount(*db), prepared_statements::kKeptPerConnection);
    }
    EXPECT_EQ(prepared_statements::keptCount(*db), prepared_statements::kKeptPerConnection);
}

TEST(PreparedStatements, ClosingAConnectionThatKeepsStatementsClosesItsFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("k.db");
    struct Case {
        const char *name;
        bool keeping;
    };
    for (const Case c : {Case{"keeping statements", true}, Case{"keeping none", false}}) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<SQLite::Database> db;
        if (c.keeping) db = prepared_statements::keepingStatements(openFile(path));
        else db = openFile(path);
        for (const char *sql : {"SELECT COUNT(*) FROM t", "SELECT MAX(x) FROM t"}) {
            ReusedStatement q(*db, sql);
            ASSERT_TRUE(q->executeStep());
        }
        EXPECT_EQ(prepared_statements::keptCount(*db), c.keeping ? 2u : 0u);
        ASSERT_GE(openHandlesOf(path), 1);
        db.reset();
        EXPECT_EQ(openHandlesOf(path), 0);  // a statement left alive would make the close fail and leak the file
    }
}

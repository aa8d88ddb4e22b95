// Local and cloud identities of saved sessions against a small `sessions` table: the identity row
// order, classification of an integer identifier, the zero-row recovery with its log, eviction
// after a confirmed cloud deletion, and the ids of repeated imports.
#include "features/history/session_identity_recovery.h"

#include "support/log_capture.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

#include <string>

using namespace session_identity;

namespace {

// Checks how a saved session's local row ids and its cloud id lead to one another, mostly against
// a real SQLite table held in memory. The fixture creates the table before a test body runs, row()
// fills it, and title() reads back what an update left behind. One group feeds a table of cases
// through the classifier; another drives the recovery and compares both the row contents and the
// captured log text. The eviction and generation checks at the end use plain values and need no
// database.
class SessionIdentity : public ::testing::Test {
protected:
    void SetUp() override {
        db_.exec("CREATE TABLE sessions(id INTEGER PRIMARY KEY, user_id TEXT, firestore_id TEXT, title TEXT)");
    }
    // A null user or cloud pointer is stored as SQL NULL through the one-argument bind, which
    // keeps a missing id apart from an empty text.
    void row(qint64 id, const char *user, const char *cloud, const char *title = "t") {
        SQLite::Statement q(db_, "INSERT INTO sessions(id, user_id, firestore_id, title) VALUES (?, ?, ?, ?)");
        q.bind(1, static_cast<int64_t>(id));
        if (user) q.bind(2, user); else q.bind(2);
        if (cloud) q.bind(3, cloud); else q.bind(3);
        q.bind(4, title);
        q.exec();
    }
    // The row has to exist: execAndGet throws when the query yields no row, so a wrong id ends the
    // test instead of comparing an empty title.
    std::string title(qint64 id) {
        return db_.execAndGet("SELECT title FROM sessions WHERE id = " + std::to_string(id)).getString();
    }
    SQLite::Database db_{":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE};
};

TEST_F(SessionIdentity, ThePreferredIdentityRowComesFirstTheOthersKeepTheirOrder) {
    row(5, "u1", "c1");
    row(9, "u1", "c1");
    row(12, "u1", "c1");
    row(13, "u2", "c1");
    // 12 is among the three rows of c1 and u1, so it moves to the front. The 7 asked for next
    // matches no row and leaves the order 5, 9, 12.
    EXPECT_EQ(queryLocalIdsByCloudIdentity(db_, "c1", "u1", 12), (std::vector<qint64>{12, 5, 9}));
    EXPECT_EQ(queryLocalIdsByCloudIdentity(db_, "c1", "u1", 7), (std::vector<qint64>{5, 9, 12}));
    EXPECT_EQ(queryLocalIdsByCloudIdentity(db_, "c1", "u2", std::nullopt), (std::vector<qint64>{13}));
    EXPECT_TRUE(queryLocalIdsByCloudIdentity(db_, "c9", "u1", 5).empty());
}

struct ClassifyCase {
    const char *name;
    std::optional<QString> uid;
    Json memory;  // null: no in-memory candidate
    std::optional<qint64> wantLocal;
    std::optional<QString> wantCloud;
    bool wantMemory;
};

// Takes WithParamInterface instead of TestWithParam because the fixture already derives from
// ::testing::Test, and a second Test base would be ambiguous.
class SessionIdentityClassify : public SessionIdentity, public ::testing::WithParamInterface<ClassifyCase> {};

TEST_P(SessionIdentityClassify, IntegerIdentifiers) {
    const ClassifyCase &c = GetParam();
    row(4, "u1", "  c4  ");  // own row with a padded cloud id
    row(6, "u2", nullptr);   // another user's row
    row(8, "u1", "c-mem");   // the cloud identity the memory entry points at
    std::vector<std::optional<Json>> candidates{std::nullopt};
    if (!c.memory.is_null()) candidates.push_back(c.memory);
    // A case without a memory entry falls back to its expected local id, or to 6, the row owned by
    // u2.
    const qint64 id = c.memory.is_null() ? (c.wantLocal ? *c.wantLocal : 6) : c.memory["id"].get<qint64>();
    const auto r = classifyIntSessionIdentifier(c.uid, db_, candidates, id);
    EXPECT_EQ(r.localId, c.wantLocal);
    EXPECT_EQ(r.firestoreId, c.wantCloud);
    EXPECT_EQ(r.memorySession.has_value(), c.wantMemory);
}

// Id 6 belongs to u2, so for u1 the trimmed c-mem of the memory entry leads on to row 8. Without a
// user id the same cloud id finds no row, and just the cloud half of the answer is filled.
INSTANTIATE_TEST_SUITE_P(
    Identity, SessionIdentityClassify,
    ::testing::Values(
        ClassifyCase{"own_row_trims_cloud_id", QString("u1"), Json{{"id", 4}, {"user_id", "u1"}}, 4, QString("c4"), true},
        ClassifyCase{"other_users_row_without_memory_cloud_id", QString("u1"), Json(), std::nullopt, std::nullopt, false},
        ClassifyCase{"other_users_row_found_by_memory_cloud_id", QString("u1"),
                     Json{{"id", 6}, {"firestore_id", " c-mem "}}, 8, QString("c-mem"), true},
        ClassifyCase{"memory_of_another_user_is_no_match", QString("u1"), Json{{"id", 6}, {"user_id", "u2"}},
                     std::nullopt, std::nullopt, false},
        ClassifyCase{"no_row_no_cloud_id_keeps_the_id", QString("u1"), Json{{"id", 99}}, 99, std::nullopt, true},
        ClassifyCase{"memory_cloud_id_without_uid_finds_no_row", std::nullopt,
                     Json{{"id", 50}, {"firestore_id", "c-mem"}}, std::nullopt, QString("c-mem"), true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SessionIdentity, AZeroRowUpdateIsRecoveredThroughTheCloudIdentityAndAlwaysLogged) {
    row(5, "u1", "c1", "old");
    row(9, "u1", "c1", "old");
    rozi::test::ScopedLogCapture logs;
    const Json values{{"title", "new"}};
    const auto r = recoverZeroRowUpdate(3, QString("u1"), db_, 0, QString(" c1 "), Json{{"id", 3}, {"firestore_id", "c1"}},
                                        9, values);
    // No row has id 3 and the first update touched 0 rows, so the retry goes through c1. Rows 5
    // and 9 both match; the preferred 9 is written and 5 keeps its title.
    EXPECT_EQ(r.localId, 9);
    EXPECT_EQ(title(9), "new");
    EXPECT_EQ(title(5), "old");
    EXPECT_TRUE(logs->contains(
        R"(TOPIC_BUG: Database update affected unexpected row count {"attempted_local_id":3,"memory_local_id":3,)"
        R"("memory_firestore_id":"c1","identity_row_local_id":9,"identity_row_under_different_local_id":true,)"
        R"("rows_affected":0,"retry_rows_affected":1,"update_keys":["title"]})"));

    // Two rows affected: logged, not retried.
    const auto twice = recoverZeroRowUpdate(5, QString("u1"), db_, 2, QString("c1"), std::nullopt, std::nullopt, values);
    EXPECT_FALSE(twice.localId.has_value());
    EXPECT_TRUE(logs->contains(R"("rows_affected":2,"retry_rows_affected":null)"));
    // No cloud identity row: nothing recovered.
    EXPECT_FALSE(retryUpdateByCloudIdentity(db_, values, std::nullopt, "c-none", "u1").has_value());
    EXPECT_EQ(retryUpdateByCloudIdentity(db_, Json{{"title", "again"}}, 5, "c1", "u1"), 5);
    EXPECT_EQ(title(5), "again");
}

TEST_F(SessionIdentity, ColumnNamesThatAreNotPlainIdentifiersAreRefused) {
    row(5, "u1", "c1", "old");
    // SQL cannot bind a column name as a parameter, and this key would read as two assignments
    // inside a SET list. It has to be refused before the row is touched, which the unchanged title
    // shows.
    EXPECT_THROW(retryUpdateByCloudIdentity(db_, Json{{"title = 'x', user_id", "y"}}, 5, "c1", "u1"), std::invalid_argument);
    EXPECT_EQ(title(5), "old");
}

TEST(SessionIdentityEviction, WhichEntriesAConfirmedDeletionMayDrop) {
    const std::vector<qint64> identity{5, 9};
    EXPECT_FALSE(isConfirmedRemovalEvictable(std::nullopt, 5, identity, "c1"));
    EXPECT_TRUE(isConfirmedRemovalEvictable(Json{{"id", 5}, {"firestore_id", "other"}}, 5, identity, "c1"));
    EXPECT_FALSE(isConfirmedRemovalEvictable(Json{{"id", 7}, {"firestore_id", "other"}}, 5, identity, "c1"));
    // Id 9 is another row of the same cloud identity, so it stays although the cloud id matches.
    // Id 12 and the text id are outside that list and go by the cloud id.
    EXPECT_FALSE(isConfirmedRemovalEvictable(Json{{"id", 9}, {"firestore_id", "c1"}}, 5, identity, "c1"));
    EXPECT_TRUE(isConfirmedRemovalEvictable(Json{{"id", 12}, {"firestore_id", "c1"}}, 5, identity, "c1"));
    EXPECT_TRUE(isConfirmedRemovalEvictable(Json{{"id", "draft"}, {"firestore_id", "c1"}}, 5, identity, "c1"));
    EXPECT_EQ(sessionIdForGeneration("abc", 0), "abc");
    EXPECT_EQ(sessionIdForGeneration("abc", 3), "abc-3");
}

}  // namespace

// The local chat rows: cloud messages become rows, the upsert keeps the longer text and the first
// timestamp, rows exist only for the user's own live session rows, the sweep mark, and the deletes
// inside the session store's transactions.
#include "features/chat/chat_history_repository.h"
#include "features/chat/session_chat_store.h"

#include "runtime/clock.h"
#include "support/run_task.h"

#include <QTemporaryDir>

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

#include <limits>

using namespace rozi::test;
using Json = nlohmann::ordered_json;

namespace {

// The database handle as the store's source hands it over.
QCoro::Task<SQLite::Database *> handOver(SQLite::Database *db) { co_return db; }

// One cloud message as JSON and the row it must become. `id` is the expected row id, which is
// built from the metadata and differs from the "id" inside the document.
struct CloudRowCase {
    const char *name;
    const char *document;
    const char *id;
    const char *role;
    const char *text;
    qint64 order;
    std::optional<qint64> timestamp;
    std::optional<QString> requestId;
    // True when the document's metadata is a JSON object, even one whose request id is empty. The
    // test then expects it stored.
    bool hasMetadata;
};

// The row id is the request id plus the role: R1 with isUser false gives "R1:assistant", with
// isUser true "R1:user". A system message uses its messageId instead, so 42 gives "42:system" and
// the requestId beside it is ignored. Without a usable request id the id falls back to "doc:" plus
// the document id. Only a boolean true makes a user row; a missing isUser or the string "true"
// gives the assistant. Order 12.7 becomes 12, while the timestamp 17.5 is dropped altogether.
const CloudRowCase kCloudRowCases[] = {
    {"answer_with_request_id",
     R"({"id":"m2","text":"  The plan.  ","isUser":false,"timestamp":1700000000123,"order":5,
         "metadata":{"requestId":"R1","messageType":"llm_response"}})",
     "R1:assistant", "assistant", "The plan.", 5, 1700000000123, "R1", true},
    {"question_with_request_id", R"({"id":"m1","text":"Why?","isUser":true,"order":4,"metadata":{"requestId":"R1"}})",
     "R1:user", "user", "Why?", 4, std::nullopt, "R1", true},
    {"system_message_keyed_by_message_id",
     R"({"id":"m3","text":"Tip","isUser":true,"metadata":{"isSystemMessage":true,"messageId":42,"requestId":"ignored"}})",
     "42:system", "system", "Tip", 0, std::nullopt, "42", true},
    {"no_metadata_uses_the_document_id", R"({"id":"m4","text":"hello","isUser":true})", "doc:m4", "user", "hello", 0,
     std::nullopt, std::nullopt, false},
    {"empty_request_id_uses_the_document_id", R"({"id":"m5","text":"x","metadata":{"requestId":""}})", "doc:m5", "assistant",
     "x", 0, std::nullopt, std::nullopt, true},
    {"fraction_of_order_is_cut_off", R"({"id":"m6","order":12.7,"timestamp":17.5})", "doc:m6", "assistant", "", 12,
     std::nullopt, std::nullopt, false},
    {"huge_order_ends_at_the_limit", R"({"id":"m7","order":1e300,"text":7})", "doc:m7", "assistant", "",
     std::numeric_limits<qint64>::max(), std::nullopt, std::nullopt, false},
    {"metadata_that_is_not_a_map_counts_as_none", R"({"id":"m8","metadata":"R9","isUser":"true"})", "doc:m8", "assistant", "",
     0, std::nullopt, std::nullopt, false},
};

// GoogleTest finds this by argument type and uses it to name the parameter in its output;
// otherwise it would dump the bytes of the struct.
void PrintTo(const CloudRowCase &c, std::ostream *os) { *os << c.name; }

class SessionChatCloudRow : public ::testing::TestWithParam<CloudRowCase> {};

TEST_P(SessionChatCloudRow, MapsOneCloudMessage) {
    const CloudRowCase &c = GetParam();
    const Json document = Json::parse(c.document);
    const SessionChatRow row = SessionChatRow::fromCloudDocument(document);
    EXPECT_EQ(row.id, QString::fromUtf8(c.id));
    EXPECT_EQ(row.role, QString::fromUtf8(c.role));
    EXPECT_EQ(row.text, QString::fromUtf8(c.text));
    EXPECT_EQ(row.orderValue, c.order);
    // Both sides are optionals, so a time that is expected to be absent fails against 0 as well as
    // against any other number.
    EXPECT_EQ(row.timestampMs, c.timestamp);
    EXPECT_EQ(row.requestId, c.requestId);
    if (c.hasMetadata) {
        // ASSERT rather than EXPECT, because the next line dereferences the optional.
        ASSERT_TRUE(row.metadataJson);
        // Parsed values are compared, so spacing does not matter, but ordered_json also compares
        // the order of the keys. `document` is const and its operator[] needs an existing key, so
        // hasMetadata may be set only for documents that have one.
        EXPECT_EQ(Json::parse(row.metadataJson->toStdString()), document["metadata"]) << "the metadata is kept whole";
    } else {
        // Also covers m8, whose metadata is the string "R9": it is neither stored nor read as a
        // request id.
        EXPECT_FALSE(row.metadataJson);
    }
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Chat, SessionChatCloudRow, ::testing::ValuesIn(kCloudRowCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SessionChatRawMessage, CarriesTheDocumentIdAndMillisecondTimes) {
    using firebase::Map;
    using firebase::Value;
    // The timestamp is given in microseconds and ends in 123'456. The document carries
    // milliseconds, so the last three digits fall away and 1'700'000'000'123 is left.
    const Json stamped = rawChatMessageDocument(
        "m1", Map{{"text", Value("hi")},
                  {"timestamp", Value(firebase::Timestamp::fromMicroseconds(1'700'000'000'123'456))},
                  {"metadata", Value(Map{{"requestId", Value("R")}, {"generatedAt", Value(qint64(5))}})}});
    EXPECT_EQ(stamped["id"], "m1");
    EXPECT_EQ(stamped["timestamp"], 1'700'000'000'123LL);
    EXPECT_EQ(stamped["metadata"], Json::parse(R"({"requestId":"R","generatedAt":5})"));
    // A time that is already an integer passes through unchanged.
    EXPECT_EQ(rawChatMessageDocument("m2", Map{{"timestamp", Value(qint64(42))}})["timestamp"], 42);
    // A time that is neither a timestamp nor a number leaves the key out, so a reader sees a
    // missing time and not a wrong one.
    const Json unknown = rawChatMessageDocument("m3", Map{{"timestamp", Value("later")}, {"id", Value("spoofed")}});
    EXPECT_FALSE(unknown.contains("timestamp"));
    EXPECT_EQ(unknown["id"], "m3") << "the document id wins over a field of the same name";
}

// A database with the sessions rows the chat rows hang on.
struct ChatDatabase {
    // Declared first so that it is destroyed last: the store goes before the database it uses, and
    // the database closes before its directory is removed.
    QTemporaryDir dir;
    std::unique_ptr<SQLite::Database> db;
    // The store's clock in milliseconds. A test moves it by assigning a new value.
    qint64 now = 1'700'000'000'000;
    std::unique_ptr<SessionChatStore> store;

    ChatDatabase() {
        db = std::make_unique<SQLite::Database>(dir.filePath("chat.db").toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db->exec("CREATE TABLE sessions (id INTEGER PRIMARY KEY, user_id TEXT, firestore_id TEXT)");
        // Sessions 7 and 8 belong to u1 and session 9 to u2, which gives the tests a second
        // session of the same user and one of another user.
        db->exec("INSERT INTO sessions (id, user_id) VALUES (7, 'u1'), (8, 'u1'), (9, 'u2')");
        SessionChatStore::createTables(*db);
        SessionChatStore::createTables(*db);  // may run again
        SQLite::Database *raw = db.get();
        // The first function supplies the database, the second the time. `now` is read through
        // `this` at each call, so a later change is seen, and the struct must stay at its address
        // while the store lives.
        store = std::make_unique<SessionChatStore>([raw] { return handOver(raw); },
                                                   [this] { return now; });
    }
    // Builds a row in the JSON form that insertRows takes. Role, request id and metadata are
    // fixed, so a test can tell whether a later upsert replaced them.
    Json row(const char *id, const char *text, std::optional<qint64> timestamp = std::nullopt, qint64 order = 1) {
        SessionChatRow r{id, "assistant", text, order, timestamp, QStringLiteral("R"), QStringLiteral("{\"a\":1}")};
        return r.toJson();
    }
    // insertRows works inside a transaction owned by its caller, here this one. If it throws, the
    // commit is skipped and the destructor of the transaction rolls back.
    void insert(const SessionChatScope &scope, std::vector<Json> rows, SessionChatStore::StillCurrent current = {}) {
        SQLite::Transaction t(*db);
        SessionChatStore::insertRows(*db, scope, rows, current);
        t.commit();
    }
    // "id|text|timestamp|order|metadata" of each row of the scope, by id.
    std::vector<std::string> rows(const QString &user, qint64 local) {
        // A missing time reads as -1 and missing metadata as an empty string. The role comes
        // fifth, between the order and the metadata.
        SQLite::Statement q(*db, "SELECT id, text, COALESCE(timestamp_ms, -1), order_value, role, COALESCE(metadata_json, '') "
                                 "FROM session_chat_messages WHERE user_id = ? AND session_local_id = ? ORDER BY id");
        q.bind(1, user.toStdString());
        // qint64 and int64_t can be different types of the same width; the cast settles which bind
        // overload is meant.
        q.bind(2, static_cast<int64_t>(local));
        std::vector<std::string> out;
        while (q.executeStep()) {
            out.push_back(q.getColumn(0).getString() + "|" + q.getColumn(1).getString() + "|" + q.getColumn(2).getString() + "|" +
                          q.getColumn(3).getString() + "|" + q.getColumn(4).getString() + "|" + q.getColumn(5).getString());
        }
        return out;
    }
    int count(const char *sql) { return db->execAndGet(sql).getInt(); }
    // Every change the store announces from now on.
    std::shared_ptr<std::vector<SessionChatChange>> watchChanges() {
        // Shared between the caller and the connected lambda, because the connection outlives this
        // call and keeps writing to the list until the store is destroyed.
        auto seen = std::make_shared<std::vector<SessionChatChange>>();
        QObject::connect(store.get(), &SessionChatStore::changed, [seen](const SessionChatChange &c) { seen->push_back(c); });
        return seen;
    }
};

const SessionChatScope kScope{QStringLiteral("u1"), 7};

TEST(SessionChatUpsert, LongerTextWinsFirstTimestampStaysAndTheRestIsNeverReplaced) {
    ChatDatabase f;
    f.insert(kScope, {f.row("a", "short")});
    // A longer copy, with another order, role and metadata: only the text and the missing time change.
    SessionChatRow longer{"a", "user", "  a longer text  ", 99, 500, QStringLiteral("X"), QStringLiteral("{}")};
    Json longerRow = longer.toJson();
    f.insert(kScope, {longerRow});
    // The comparison trims, 13 units against the 5 of "short", but the winning text is stored with
    // its outer spaces. The time was missing and is filled with 500; order, role and metadata stay
    // those of the first insert.
    EXPECT_EQ(f.rows("u1", 7), (std::vector<std::string>{"a|  a longer text  |500|1|assistant|{\"a\":1}"}));
    // Shorter text and another time: nothing changes.
    f.insert(kScope, {f.row("a", "tiny", 900)});
    EXPECT_EQ(f.rows("u1", 7), (std::vector<std::string>{"a|  a longer text  |500|1|assistant|{\"a\":1}"}));
    // Equal trimmed length: the new text wins.
    f.insert(kScope, {f.row("a", "a longer TEXT")});
    // Both texts trim to 13 units and the tie goes to the newcomer, so the spaces of the old text
    // vanish with it.
    EXPECT_EQ(f.rows("u1", 7), (std::vector<std::string>{"a|a longer TEXT|500|1|assistant|{\"a\":1}"}));
    // A longer text with another time: the text is taken, the first known time stays.
    f.insert(kScope, {f.row("a", "the longest text of all", 900)});
    EXPECT_EQ(f.rows("u1", 7), (std::vector<std::string>{"a|the longest text of all|500|1|assistant|{\"a\":1}"}));
}

TEST(SessionChatUpsert, LengthsCountUtf16UnitsOfTheTrimmedText) {
    ChatDatabase f;
    f.insert(kScope, {f.row("a", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80")});  // two emoji: four UTF-16 units
    f.insert(kScope, {f.row("a", "abc")});
    // Counted in code points the emoji would be 2 against 3 and "abc" would win, so this result
    // pins the unit of length.
    EXPECT_EQ(f.rows("u1", 7), (std::vector<std::string>{"a|\xF0\x9F\x98\x80\xF0\x9F\x98\x80|-1|1|assistant|{\"a\":1}"}))
        << "three units lose to four";
}

TEST(SessionChatUpsert, RowsOfAMissingOrForeignSessionAreDropped) {
    ChatDatabase f;
    // The scope must match a sessions row in both id and user. Otherwise the rows are skipped
    // without an exception, and the commit in insert() still goes through.
    f.insert({QStringLiteral("u1"), 9}, {f.row("a", "not yours")});  // session 9 is u2's
    f.insert({QStringLiteral("u1"), 404}, {f.row("a", "gone")});
    EXPECT_EQ(f.count("SELECT count(*) FROM session_chat_messages"), 0);
}

TEST(SessionChatUpsert, StopsWhenTheCallerIsNoLongerCurrentAndRefusesMalformedRows) {
    ChatDatabase f;
    int asked = 0;
    // The check is asked before each row: the first two answers are true and let a and b in, the
    // third is false and stops the run before c.
    f.insert(kScope, {f.row("a", "1"), f.row("b", "2"), f.row("c", "3")}, [&] { return ++asked <= 2; });
    EXPECT_EQ(f.rows("u1", 7).size(), 2u) << "the rows before the check failed stay";

    Json bad = f.row("d", "x");
    bad["order_value"] = "first";
    // Never committed, so whatever the refused call wrote is rolled back at the end of the test.
    SQLite::Transaction t(*f.db);
    EXPECT_THROW(SessionChatStore::insertRows(*f.db, kScope, {f.row("e", "kept?"), bad}), std::invalid_argument);
}

// Rows read back: empty optional columns come back absent; an optional column of another type is
// refused by name, and the plain listing then shows nothing rather than a half-read row.
TEST(SessionChatRead, EmptyOptionalColumnsAreAbsentAndWrongTypesAreRefused) {
    ChatDatabase f;
    f.insert(kScope, {f.row("a", "kept", 500)});
    // Written past the store with plain SQL, to get NULL into columns that row() fills.
    f.db->exec("UPDATE session_chat_messages SET timestamp_ms = NULL, request_id = NULL, metadata_json = NULL");
    const std::vector<SessionChatRow> read = runTask(f.store->list(kScope));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].text, QStringLiteral("kept"));
    EXPECT_EQ(read[0].timestampMs, std::nullopt);
    EXPECT_EQ(read[0].requestId, std::nullopt);
    EXPECT_EQ(read[0].metadataJson, std::nullopt);

    struct Case {
        const char *update, *column;
    };
    // SQLite does not enforce declared column types: the word 'later' stays text and a blob stays
    // a blob, so each update really leaves a value of the wrong type behind.
    for (const Case &c : {Case{"UPDATE session_chat_messages SET timestamp_ms = 'later'", "timestamp_ms"},
                          Case{"UPDATE session_chat_messages SET request_id = X'00'", "request_id"},
                          Case{"UPDATE session_chat_messages SET metadata_json = X'7B7D'", "metadata_json"}}) {
        SCOPED_TRACE(c.column);
        // Clears the bad value of the previous round, so that the error can only name the column
        // under test.
        f.db->exec("UPDATE session_chat_messages SET timestamp_ms = NULL, request_id = NULL, metadata_json = NULL");
        f.db->exec(c.update);
        try {
            runTask(f.store->listForCopyOrThrow(kScope));
            // ADD_FAILURE records the failure and carries on, so the remaining columns are still
            // tried.
            ADD_FAILURE() << "a wrongly typed column was read";
        } catch (const std::runtime_error &e) {
            EXPECT_NE(std::string(e.what()).find(c.column), std::string::npos) << e.what();
        }
        // The same broken row makes listForCopyOrThrow throw, while list answers with an empty
        // vector. A caller that must tell "no rows" from "unreadable" needs the throwing one.
        EXPECT_TRUE(runTask(f.store->list(kScope)).empty());
    }
}

TEST(SessionChatIngest, CopiesMessagesMarksTheSessionAndAnnouncesAfterCommit) {
    ChatDatabase f;
    auto changes = f.watchChanges();
    std::vector<Json> docs{Json::parse(R"({"id":"m1","text":"Q","isUser":true,"metadata":{"requestId":"R"}})"),
                           Json::parse(R"({"id":"m2","text":"A","isUser":false,"metadata":{"requestId":"R"}})")};
    runTask(f.store->ingestCloud(kScope, docs));
    EXPECT_EQ(f.rows("u1", 7).size(), 2u);
    EXPECT_EQ(f.count("SELECT count(*) FROM session_chat_cloud_sweep"), 0) << "no mark without a complete server read";
    // Two documents in one call give a single change, not one for each row.
    ASSERT_EQ(changes->size(), 1u);
    EXPECT_EQ(changes->at(0).sessionLocalId, 7);
    EXPECT_EQ(changes->at(0).userId, "u1");

    // A complete read with no documents still marks; a later one moves the mark on.
    runTask(f.store->ingestCloud({QStringLiteral("u1"), 8}, {}, true));
    f.now += 1000;
    runTask(f.store->ingestCloud({QStringLiteral("u1"), 8}, {}, true));
    SQLite::Statement mark(*f.db, "SELECT swept_at_ms FROM session_chat_cloud_sweep WHERE user_id = 'u1' AND session_local_id = 8");
    ASSERT_TRUE(mark.executeStep());
    // f.now was moved by 1000 between the two calls, so a mark that kept its first time would fail
    // here.
    EXPECT_EQ(mark.getColumn(0).getInt64(), f.now);
    // A foreign session gets no mark.
    runTask(f.store->ingestCloud({QStringLiteral("u1"), 9}, {}, true));
    // The count is still one: the second read of session 8 updated its mark in place, and session
    // 9 belongs to u2.
    EXPECT_EQ(f.count("SELECT count(*) FROM session_chat_cloud_sweep"), 1);
}

TEST(SessionChatIngest, WritesNoMarkOnceTheCallerTurnedStale) {
    ChatDatabase f;
    std::vector<Json> docs{Json::parse(R"({"id":"m1","text":"a"})"), Json::parse(R"({"id":"m2","text":"b"})")};
    // Stale before the transaction: nothing at all, no notification.
    auto changes = f.watchChanges();
    runTask(f.store->ingestCloud(kScope, docs, true, [] { return false; }));
    EXPECT_EQ(f.count("SELECT count(*) FROM session_chat_messages"), 0);
    EXPECT_TRUE(changes->empty());
    // Stale after the first row: that row stays, the mark does not come.
    int asked = 0;
    // The same condition let two rows through insertRows alone. ingestCloud asks once more, before
    // its transaction: answer one opens it, answer two admits m1, answer three stops before m2.
    runTask(f.store->ingestCloud(kScope, docs, true, [&] { return ++asked <= 2; }));
    EXPECT_EQ(f.rows("u1", 7).size(), 1u);
    EXPECT_EQ(f.count("SELECT count(*) FROM session_chat_cloud_sweep"), 0);
}

TEST(SessionChatDelete, RemovesRowsAndMarksOfTheScopeInsideTheCallersTransaction) {
    ChatDatabase f;
    for (const SessionChatScope &scope : {kScope, SessionChatScope{"u1", 8}, SessionChatScope{"u2", 9}}) {
        f.insert(scope, {f.row("a", "x")});
        // No documents but a complete read: this adds only the mark, so each of the three sessions
        // starts with one row and one mark.
        runTask(f.store->ingestCloud(scope, {}, true));
    }
    // Connected after the setup, so the list holds nothing but the changes from the deletes.
    auto changes = f.watchChanges();
    {
        // Left without a commit, so its destructor rolls the delete back.
        SQLite::Transaction rolledBack(*f.db);
        f.store->deleteSession(*f.db, kScope);
    }
    EXPECT_EQ(f.count("SELECT count(*) FROM session_chat_messages"), 3) << "a rolled-back delete keeps the rows";
    {
        SQLite::Transaction t(*f.db);
        f.store->deleteSession(*f.db, kScope);
        t.commit();
    }
    EXPECT_TRUE(f.rows("u1", 7).empty());
    EXPECT_EQ(f.rows("u1", 8).size(), 1u);
    EXPECT_EQ(f.count("SELECT count(*) FROM session_chat_cloud_sweep WHERE session_local_id = 7"), 0);
    {
        // Session 7 is already empty, so what deleteUser still finds for u1 is the row and the
        // mark of session 8.
        SQLite::Transaction t(*f.db);
        f.store->deleteUser(*f.db, "u1");
        t.commit();
    }
    EXPECT_EQ(f.count("SELECT count(*) FROM session_chat_messages WHERE user_id = 'u1'"), 0);
    EXPECT_EQ(f.count("SELECT count(*) FROM session_chat_cloud_sweep WHERE user_id = 'u1'"), 0);
    EXPECT_EQ(f.rows("u2", 9).size(), 1u);
    EXPECT_EQ(f.count("SELECT count(*) FROM session_chat_cloud_sweep WHERE user_id = 'u2'"), 1);
    // Three delete calls gave three changes, the rolled-back one included. A change therefore
    // tells a listener to read again and does not prove that rows are gone.
    ASSERT_EQ(changes->size(), 3u);
    EXPECT_EQ(changes->at(1).sessionLocalId, 7);
    // A change without a session id concerns the whole user.
    EXPECT_EQ(changes->at(2).sessionLocalId, std::nullopt);
    EXPECT_EQ(changes->at(2).userId, "u1");
}

}  // namespace

// The local chat rows as the live chat and the senders write them: the scopes that may be written,
// finished exchanges and system messages as rows with their metadata and order, the skipped items,
// the row order of the readers, failures that are logged and swallowed, and the watch of one scope.
#include "features/chat/ports.h"
#include "features/chat/session_chat_store.h"

#include "runtime/clock.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <QTemporaryDir>

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

using namespace rozi::test;
using Json = nlohmann::ordered_json;

namespace {

// Exercises the local chat store against a real SQLite file in a temporary directory. Scope
// capture decides which session may be written, the two record calls turn a chat item into rows,
// and the list calls and the watch read them back. The store asks for its database through a
// coroutine, so tests can hand over a working one or one that throws. Each test builds its own
// database, but the live session source is static and has to be cleared by the test that sets it.
QCoro::Task<SQLite::Database *> handOver(SQLite::Database *db) { co_return db; }
// The co_return is never reached, but it makes this function a coroutine. The exception is
// therefore kept in the task and surfaces when the task is awaited, instead of escaping from the
// call itself.
QCoro::Task<SQLite::Database *> noDatabase() {
    throw std::runtime_error("closed");
    co_return nullptr;
}

// Matches session 7 of user u1, which ChatDatabase inserts.
const SessionChatScope kScope{QStringLiteral("u1"), 7};

// Member order matters because destruction runs backwards: the store goes first, then the database
// it reaches through a raw pointer, and the directory last, once the file is closed.
struct ChatDatabase {
    QTemporaryDir dir;
    std::unique_ptr<SQLite::Database> db;
    // Milliseconds, one second later than the timestamp in exchange(), so expected orders show
    // whether they came from the clock or from the item.
    qint64 now = 1'700'000'000'000;
    std::unique_ptr<SessionChatStore> store;

    ChatDatabase() {
        db = std::make_unique<SQLite::Database>(dir.filePath("chat.db").toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db->exec("CREATE TABLE sessions (id INTEGER PRIMARY KEY, user_id TEXT, firestore_id TEXT)");
        // Recording needs the session to exist here: without its row, recordExchange writes
        // nothing.
        db->exec("INSERT INTO sessions (id, user_id) VALUES (7, 'u1'), (8, 'u1'), (9, 'u2')");
        SessionChatStore::createTables(*db);
        SQLite::Database *raw = db.get();
        // The clock lambda captures this and reads now at each call, so the fixture must stay
        // where it was constructed.
        store = std::make_unique<SessionChatStore>([raw] { return handOver(raw); }, [this] { return now; });
    }
    // "id|role|text|order|timestamp|request|metadata" of each row of the scope, by id.
    std::vector<std::string> rows(const SessionChatScope &scope = kScope) {
        // COALESCE makes NULL visible as -1 or "-", since a null column would otherwise read as
        // empty text. Sorting by id puts "R:assistant" before "R:user", so this is not the chat
        // order.
        SQLite::Statement q(*db, "SELECT id, role, text, order_value, COALESCE(timestamp_ms, -1), COALESCE(request_id, '-'), "
                                 "COALESCE(metadata_json, '-') FROM session_chat_messages "
                                 "WHERE user_id = ? AND session_local_id = ? ORDER BY id");
        q.bind(1, scope.userId.toStdString());
        q.bind(2, static_cast<int64_t>(scope.sessionLocalId));
        std::vector<std::string> out;
        while (q.executeStep()) {
            std::string line;
            for (int i = 0; i < 7; ++i) line += (i ? "|" : "") + q.getColumn(i).getString();
            out.push_back(line);
        }
        return out;
    }
    // Bypasses the store, so a test can create rows that recording would not produce.
    void insertRaw(const std::string &values) {
        db->exec("INSERT INTO session_chat_messages (user_id, session_local_id, id, role, text, order_value, timestamp_ms, "
                 "request_id, metadata_json) VALUES " + values);
    }
};

// The padding around both texts shows that rows are stored trimmed. No order is set, so the
// question row takes its order from the timestamp.
QuestionAnswerModel exchange() {
    QuestionAnswerModel qa;
    qa.question = QStringLiteral("  What was decided?  ");
    qa.answer = QStringLiteral(" The budget. ");
    qa.requestId = QStringLiteral("R");
    qa.timestamp = 1'699'999'999'000;
    return qa;
}

// Carries its text in the answer and has no question, which is the shape recordSystemMessage
// expects.
QuestionAnswerModel suggestion() {
    QuestionAnswerModel qa;
    qa.answer = QStringLiteral("Ask about the owner.");
    qa.requestId = QStringLiteral("S1");
    qa.isSystemMessage = true;
    qa.timestamp = 1'699'999'999'500;
    return qa;
}

// ---- scopes

TEST(SessionChatScopeCapture, OnlyTheUsersOwnUnsharedSessionRows) {
    struct Case {
        const char *name;
        const char *session;
        const char *uid;
        bool captured;
    };
    // A scope needs a map with an integer id, a user_id equal to a non-empty signed-in user, and
    // no share data. The signed-out row has two equal but empty ids, so equality alone is not
    // enough, and neither "7" nor 7.5 is converted to a number.
    const Case cases[] = {
        {"own row", R"({"id":7,"user_id":"u1"})", "u1", true},
        {"null share meta counts as absent", R"({"id":7,"user_id":"u1","share_meta":null})", "u1", true},
        {"shared with the user", R"({"id":7,"user_id":"u1","share_meta":{"owner":"u2"}})", "u1", false},
        {"another user's row", R"({"id":7,"user_id":"u2"})", "u1", false},
        {"signed out", R"({"id":7,"user_id":""})", "", false},
        {"text id", R"({"id":"7","user_id":"u1"})", "u1", false},
        {"fractional id", R"({"id":7.5,"user_id":"u1"})", "u1", false},
        {"no map", R"([7])", "u1", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto scope = SessionChatScope::capture(Json::parse(c.session), QString::fromUtf8(c.uid));
        EXPECT_EQ(scope.has_value(), c.captured);
        // EXPECT_EQ does not stop the test, so the scope is checked again before it is
        // dereferenced.
        if (scope) {
            EXPECT_EQ(*scope, kScope);
        }
    }
}

TEST(SessionChatScopeCapture, TheLiveSessionOnlyWhenRecordedHere) {
    struct Case {
        const char *name;
        LiveChatSessionState state;
        bool throws;
        bool captured;
    };
    const Json own = Json::parse(R"({"id":7,"user_id":"u1"})");
    // Each refused case differs from the first in one respect, so it isolates one reason for
    // refusal. The first flag is false only for unregistered services, the second true only for a
    // session followed from elsewhere.
    const Case cases[] = {
        {"recorded here", {true, false, own, "u1"}, false, true},
        {"followed from another device", {true, true, own, "u1"}, false, false},
        {"services not registered", {false, false, own, "u1"}, false, false},
        {"no current session", {true, false, Json(), "u1"}, false, false},
        {"user id not text", {true, false, Json::parse(R"({"id":7,"user_id":1})"), "u1"}, false, false},
        {"another account signed in", {true, false, own, "u2"}, false, false},
        {"the source fails", {true, false, own, "u1"}, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLogCapture logs;
        const LiveChatSessionState state = c.state;
        const bool throws = c.throws;
        // Replaces the source for the whole process. State and flag are captured by value, so the
        // stored function does not refer to loop variables that are gone.
        SessionChatStore::setLiveSessionSource([state, throws]() -> LiveChatSessionState {
            if (throws) throw std::runtime_error("registry reset");
            return state;
        });
        EXPECT_EQ(SessionChatStore::captureCurrentSession().has_value(), c.captured);
        // Only a throwing source is logged. The other refusals are ordinary states and stay
        // silent.
        EXPECT_EQ(logs->contains("Local chat scope unavailable session_local_id="), c.throws);
    }
    // The source would otherwise outlive this test and answer later captures with the last case.
    // With an empty source nothing is captured.
    SessionChatStore::setLiveSessionSource({});
    EXPECT_FALSE(SessionChatStore::captureCurrentSession());
}

// ---- recording

TEST(SessionChatRecording, AFinishedExchangeBecomesItsQuestionAndAnswerRows) {
    ChatDatabase d;
    std::vector<SessionChatChange> changes;
    // Connected before the first write, so its notification is not missed.
    QObject::connect(d.store.get(), &SessionChatStore::changed, [&](const SessionChatChange &c) { changes.push_back(c); });
    QuestionAnswerModel qa = exchange();
    qa.smartCompose = QStringLiteral("sc");
    runTask(d.store->recordExchange(kScope, qa));
    // Row ids are the request id plus the role, which is why recording the same exchange again
    // finds the same two rows. The question's order is its timestamp, 1699999999000, while the
    // answer's is one past the clock: 1700000000000 + 1.
    const std::vector<std::string> expected = {
        "R:assistant|assistant|The budget.|1700000000001|1699999999000|R|{\"requestId\":\"R\",\"smartCompose\":\"sc\",\"messageType\":\"llm_response\"}",
        "R:user|user|What was decided?|1699999999000|1699999999000|R|{\"requestId\":\"R\",\"smartCompose\":\"sc\",\"messageType\":\"user_question\"}",
    };
    EXPECT_EQ(d.rows(), expected);
    // Both rows together cause a single notification.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].sessionLocalId, 7);

    // Again, with a shorter answer and an order of its own beyond the clock: still the two rows,
    // the longer text kept and the stored orders untouched.
    qa.answer = QStringLiteral("Budget");
    qa.order = 1'800'000'000'000;
    runTask(d.store->recordExchange(kScope, qa));
    EXPECT_EQ(d.rows(), expected);
}

TEST(SessionChatRecording, AnAnswerRowSortsAfterItsQuestionWhenTheOrderIsAhead) {
    ChatDatabase d;
    QuestionAnswerModel qa = exchange();
    qa.order = 1'800'000'000'000;  // beyond the clock
    runTask(d.store->recordExchange(kScope, qa));
    const auto rows = runTask(d.store->list(kScope));
    ASSERT_EQ(rows.size(), 2u);
    // One past the clock would be 1'700'000'000'001, which sorts before this question. The answer
    // instead gets the question's order plus one.
    EXPECT_EQ(rows[0].orderValue, 1'800'000'000'000);
    EXPECT_EQ(rows[1].orderValue, 1'800'000'000'001);
    EXPECT_EQ(rows[1].role, "assistant");
}

TEST(SessionChatRecording, ItemsThatAreNotFinishedExchangesWriteNothing) {
    // Each change spoils one thing in an exchange that would otherwise be written, so a failing
    // case points to a single rule.
    struct Case {
        const char *name;
        std::function<void(QuestionAnswerModel &)> change;
        bool noScope = false;
    };
    const std::vector<Case> cases = {
        {"no scope", [](QuestionAnswerModel &) {}, true},
        {"welcome message", [](QuestionAnswerModel &q) { q.isWelcomeMessage = true; }},
        {"still loading", [](QuestionAnswerModel &q) { q.isLoading = true; }},
        {"being retried", [](QuestionAnswerModel &q) { q.retryState = RetryState{1, 5, true}; }},
        {"failed", [](QuestionAnswerModel &q) { q.failureState = ChatAnswerFailureState::terminalPartial; }},
        {"system message", [](QuestionAnswerModel &q) { q.isSystemMessage = true; }},
        {"no request id", [](QuestionAnswerModel &q) { q.requestId.reset(); }},
        {"empty request id", [](QuestionAnswerModel &q) { q.requestId = QString(); }},
        {"no question", [](QuestionAnswerModel &q) { q.question.reset(); }},
        {"blank question", [](QuestionAnswerModel &q) { q.question = QStringLiteral(" \n "); }},
        {"blank answer", [](QuestionAnswerModel &q) { q.answer = QStringLiteral("  "); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh database per case keeps a row written by mistake from affecting the cases after
        // it.
        ChatDatabase d;
        QuestionAnswerModel qa = exchange();
        c.change(qa);
        // An absent scope is what capture returns for a session that may not be written, so
        // callers can pass it straight on and nothing happens.
        runTask(d.store->recordExchange(c.noScope ? std::nullopt : std::optional<SessionChatScope>(kScope), qa));
        EXPECT_TRUE(d.rows().empty());
    }
    ChatDatabase d;
    QuestionAnswerModel loaded = exchange();
    loaded.isLoading = false;  // a loading flag that is set to false counts as finished
    runTask(d.store->recordExchange(kScope, loaded));
    EXPECT_EQ(d.rows().size(), 2u);
}

TEST(SessionChatRecording, SystemMessagesAndSuggestionsMidRevealKeepTheirFullText) {
    struct Case {
        const char *name;
        std::function<void(QuestionAnswerModel &)> change;
        const char *row;  // nullptr: nothing written
    };
    // The first case takes both order and generatedAt from the timestamp, 1699999999500. The
    // second has its own order, 12, and no timestamp, so the column is NULL (shown as -1) and
    // generatedAt is left out of the metadata. The message type tells the two apart.
    const std::vector<Case> cases = {
        {"system message", [](QuestionAnswerModel &) {},
         "S1:system|system|Ask about the owner.|1699999999500|1699999999500|S1|{\"isSystemMessage\":true,\"messageId\":\"S1\","
         "\"messageType\":\"system_message\",\"source\":\"vidi_darovude\",\"generatedAt\":1699999999500}"},
        {"suggestion whose reveal started",
         [](QuestionAnswerModel &q) {
             // A loading item is normally skipped. It is written here because loading, streaming
             // and revealed text occur together, and the row holds the whole answer, not just
             // "Ask". Two later cases leave out part of this combination and write nothing.
             q.isLoading = true;
             q.isStreaming = true;
             q.revealedText = QStringLiteral("Ask");
             q.order = 12;
             q.timestamp.reset();
         },
         "S1:system|system|Ask about the owner.|12|-1|S1|{\"isSystemMessage\":true,\"messageId\":\"S1\","
         "\"messageType\":\"automatic_suggestion\",\"source\":\"vidi_darovude\"}"},
        {"loading without a reveal", [](QuestionAnswerModel &q) { q.isLoading = true; }, nullptr},
        {"streaming without revealed text", [](QuestionAnswerModel &q) { q.isLoading = true; q.isStreaming = true; }, nullptr},
        {"not a system message", [](QuestionAnswerModel &q) { q.isSystemMessage = false; }, nullptr},
        {"welcome message", [](QuestionAnswerModel &q) { q.isWelcomeMessage = true; }, nullptr},
        {"failed", [](QuestionAnswerModel &q) { q.failureState = ChatAnswerFailureState::cancelled; }, nullptr},
        {"blank text", [](QuestionAnswerModel &q) { q.answer = QStringLiteral(" "); }, nullptr},
        {"no id", [](QuestionAnswerModel &q) { q.requestId.reset(); }, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChatDatabase d;
        QuestionAnswerModel qa = suggestion();
        c.change(qa);
        runTask(d.store->recordSystemMessage(kScope, qa));
        if (c.row) {
            EXPECT_EQ(d.rows(), std::vector<std::string>{c.row});
        } else {
            EXPECT_TRUE(d.rows().empty());
        }
    }
}

TEST(SessionChatRecording, FailuresAreLoggedWithIdsAndSwallowed) {
    ScopedLogCapture logs;
    SessionChatStore broken([] { return noDatabase(); });
    // Returning normally is part of the check: an exception that escaped the store would end the
    // test here.
    runTask(broken.recordExchange(kScope, exchange()));
    runTask(broken.recordSystemMessage(kScope, suggestion()));
    EXPECT_TRUE(logs->contains("Local chat write failed user_id=u1 session_local_id=7 request_id=R"));
    EXPECT_TRUE(logs->contains("Local chat write failed user_id=u1 session_local_id=7 request_id=S1"));
    // Ids may appear in the log, chat text may not. "budget" is a word from the answer in
    // exchange().
    for (const auto &b : logs->breadcrumbs) EXPECT_FALSE(b.message.contains("budget")) << "chat text in the log";

    // A deleted session's rows are not written, and that is no failure.
    ChatDatabase d;
    d.db->exec("DELETE FROM sessions WHERE id = 7");
    // A second capture starts empty, so the failures logged above do not count against this part.
    ScopedLogCapture quiet;
    runTask(d.store->recordExchange(kScope, exchange()));
    EXPECT_TRUE(d.rows().empty());
    EXPECT_FALSE(quiet->contains("Local chat write failed"));
}

// ---- reading

TEST(SessionChatReading, RowsSortByOrderTimeRequestRoleAndId) {
    ChatDatabase d;
    // Inserted out of order, with ties on each key in turn. The row of session 8 has order 0 and
    // would come first if the scope filter let it through.
    d.insertRaw("('u1', 7, 'b:system', 'system', 'c', 5, 10, 'b', NULL), "
                "('u1', 7, 'b:assistant', 'assistant', 'b', 5, 10, 'b', NULL), "
                "('u1', 7, 'b:user', 'user', 'a', 5, 10, 'b', NULL), "
                "('u1', 7, 'a:other', 'note', 'n', 5, 10, 'a', NULL), "
                "('u1', 7, 'z', 'user', 'late', 5, NULL, NULL, NULL), "
                "('u1', 7, 'y', 'user', 'late', 5, NULL, NULL, NULL), "
                "('u1', 7, 'first', 'assistant', 'x', 1, 99, 'q', NULL), "
                "('u1', 8, 'other session', 'user', 'x', 0, 0, NULL, NULL)");
    // "first" leads with order 1. Among the rows of order 5, "y" and "z" have no timestamp, count
    // as 0 and are ordered by id. At time 10, request "a" precedes "b", and within "b" the roles
    // run user, assistant, system.
    const QStringList expected{"first", "y", "z", "a:other", "b:user", "b:assistant", "b:system"};
    QStringList listed, copied;
    for (const SessionChatRow &r : runTask(d.store->list(kScope))) listed << r.id;
    for (const SessionChatRow &r : runTask(d.store->listForCopyOrThrow(kScope))) copied << r.id;
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(copied, expected);

    SessionChatRow a{"a", "user", "", 1, std::nullopt, std::nullopt, std::nullopt};
    SessionChatRow b = a;
    b.timestampMs = 0;  // an absent timestamp counts as 0
    EXPECT_EQ(SessionChatRow::compare(a, b), 0);
    b.requestId = QString();  // absent request id counts as empty
    EXPECT_EQ(SessionChatRow::compare(a, b), 0);
    b.role = "assistant";
    // The role order is not alphabetical: a question sorts before its answer although "assistant"
    // precedes "user" in the alphabet.
    EXPECT_LT(SessionChatRow::compare(a, b), 0);
    EXPECT_GT(SessionChatRow::compare(b, a), 0);
}

TEST(SessionChatReading, ABrokenDatabaseGivesAnEmptyListOrAnErrorForCopies) {
    ScopedLogCapture logs;
    SessionChatStore broken([] { return noDatabase(); });
    // An empty list here can mean either no rows or a failed read, and only the log tells them
    // apart. The variant for copies throws instead, so a failed read is not taken for an empty
    // chat.
    EXPECT_TRUE(runTask(broken.list(kScope)).empty());
    EXPECT_TRUE(logs->contains("Local chat read failed user_id=u1 session_local_id=7"));
    EXPECT_THROW(runTask(broken.listForCopyOrThrow(kScope)), std::runtime_error);

    // A row of the wrong types (a text stored as bytes) fails the read as a whole.
    ChatDatabase d;
    // The valid row has the lower order and is still not returned: one unreadable row gives no
    // partial list.
    d.insertRaw("('u1', 7, 'ok', 'user', 'fine', 1, NULL, NULL, NULL), ('u1', 7, 'bad', 'user', X'00', 2, NULL, NULL, NULL)");
    EXPECT_TRUE(runTask(d.store->list(kScope)).empty());
    EXPECT_THROW(runTask(d.store->listForCopyOrThrow(kScope)), std::runtime_error);
}

// ---- watching

TEST(SessionChatWatching, RefreshesForItsSessionOrTheWholeUserAndStopsWhenDropped) {
    ChatDatabase d;
    // Holds the row count of each listing, so its length also tells how many refreshes have
    // happened.
    std::vector<std::size_t> lists;
    auto watch = d.store->watch(kScope);
    QObject::connect(watch.get(), &SessionChatWatch::listed, [&](const std::vector<SessionChatRow> &rows) { lists.push_back(rows.size()); });
    // Connecting comes before start() so that the first listing, which arrives even for an empty
    // chat, is seen.
    watch->start();
    // ASSERT rather than EXPECT, because the next line indexes the vector.
    ASSERT_TRUE(spinUntil([&] { return lists.size() == 1; }));
    EXPECT_EQ(lists[0], 0u);

    runTask(d.store->recordExchange(kScope, exchange()));
    ASSERT_TRUE(spinUntil([&] { return lists.size() == 2; }));
    EXPECT_EQ(lists[1], 2u);

    // Three near misses: another session of the same user, the same session id under another user,
    // and a change covering the whole of another user. None may cause a refresh.
    emit d.store->changed(SessionChatChange{8, QStringLiteral("u1")});
    emit d.store->changed(SessionChatChange{7, QStringLiteral("u2")});
    emit d.store->changed(SessionChatChange{std::nullopt, QStringLiteral("u2")});
    // That nothing happens can only be shown by waiting, so events run for 30 ms before the count
    // is compared.
    processEventsFor(std::chrono::milliseconds(30));
    EXPECT_EQ(lists.size(), 2u);

    {
        SQLite::Transaction t(*d.db);
        // Works inside the caller's transaction. The refresh is awaited only after the commit and
        // has to list no rows. No session is singled out, yet the watch of session 7 reacts.
        d.store->deleteUser(*d.db, QStringLiteral("u1"));
        t.commit();
    }
    ASSERT_TRUE(spinUntil([&] { return lists.size() == 3; }));
    EXPECT_EQ(lists[2], 0u);

    // The watch is owned by this pointer, and releasing it ends the listings: the write that
    // follows must leave the count at three.
    watch.reset();
    runTask(d.store->recordExchange(kScope, exchange()));
    processEventsFor(std::chrono::milliseconds(30));
    EXPECT_EQ(lists.size(), 3u);
}

TEST(SessionChatWatching, NotificationsDuringAReadQueueOneReadEachInOrder) {
    ChatDatabase d;
    std::vector<std::size_t> lists;
    auto watch = d.store->watch(kScope);
    QObject::connect(watch.get(), &SessionChatWatch::listed, [&](const std::vector<SessionChatRow> &rows) { lists.push_back(rows.size()); });
    watch->start();
    // No events are processed between start() and these two notifications. They are not merged:
    // one listing for the start and one for each change makes three.
    emit d.store->changed(SessionChatChange{7, QStringLiteral("u1")});
    emit d.store->changed(SessionChatChange{std::nullopt, QStringLiteral("u1")});
    ASSERT_TRUE(spinUntil([&] { return lists.size() == 3; }));
    // Leaves time for a surplus fourth listing to arrive before the count is checked again.
    processEventsFor(std::chrono::milliseconds(30));
    EXPECT_EQ(lists.size(), 3u);
}

}  // namespace

// The display reads of a session's chat over a real chat database: when the live chat list is the
// truth, the owned session's rows merged with its legacy text, sessions the user does not own, a
// sign-out while reading, and the text and structured forms.
#include "features/chat/chat_history_repository.h"
#include "support/chat_history_sources_twin.h"

#include "features/history/session_history_cloud_ports.h"
#include "runtime/clock.h"
#include "support/run_task.h"

#include <QTemporaryDir>

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

using namespace rozi::test;
using Json = nlohmann::ordered_json;

namespace {

// Has no regional database to offer, so the chats in these tests come from the live list, the
// local rows or the texts stored in the session.
class Account final : public SessionHistoryAccount {
public:
    // Public and changeable so that a test can sign out or switch users in the middle of a read.
    // The initial value matches the user_id of the session and of the inserted rows.
    QString uid = QStringLiteral("u1");
    QString currentUid() const override { return uid; }
    firebase::Firestore *regionalDatabase() override { return nullptr; }
    bool regionalDatabaseReadyFor(const QString &) const override { return false; }
};

QuestionAnswerModel live(std::optional<QString> question, const QString &answer) {
    QuestionAnswerModel qa(std::move(question), answer);
    // Looks at the model's question, because the parameter has already been moved from.
    qa.isSystemMessage = !qa.question;
    // Streaming state and order are set so that the detached copy can be seen to lose them.
    qa.isStreaming = true;
    qa.order = 3;
    return qa;
}

// "question|answer" of each exchange.
std::vector<std::string> pairs(const std::vector<QuestionAnswerModel> &list) {
    std::vector<std::string> out;
    for (const QuestionAnswerModel &e : list) out.push_back((e.question ? e.question->toStdString() : "-") + "|" + e.answer.toStdString());
    return out;
}

// Member order matters: C++ destroys in reverse, so the repository goes before the store, the
// store before the database, and the database closes before the temporary directory is removed.
struct Reader {
    ScopedVirtualClock clock;
    QTemporaryDir dir;
    std::unique_ptr<SQLite::Database> db;
    std::unique_ptr<SessionChatStore> store;
    std::shared_ptr<Account> account = std::make_shared<Account>();
    // The ids agree with the row in the sessions table and with the arguments history() passes.
    // The legacy text means that "old|answer" shows up whenever a read falls back to the stored
    // forms.
    Json session = Json{{"id", 7}, {"user_id", "u1"}, {"firestore_id", "c7"}, {"date", "2024-05-01T10:00:00.000Z"},
                        {"conversations", "Q: old\nA: answer"}};
    ChatHistoryLiveState liveState;
    // Counts how often the store asks for its database. The fixture's own statements go straight
    // to db and leave it unchanged.
    int databaseOpens = 0;
    // Hooks that run inside a read, here at the stored row and below at the session map, so that a
    // test can change the account between two steps of the repository.
    std::function<void()> duringRowRead;
    std::function<void()> duringSessionRead;
    std::unique_ptr<ChatHistoryRepository> repository;

    // The callbacks capture this, so the fixture must stay where it was built; the tests keep it
    // as a local and pass it by reference.
    Reader() {
        db = std::make_unique<SQLite::Database>(dir.filePath("chat.db").toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db->exec("CREATE TABLE sessions (id INTEGER PRIMARY KEY, user_id TEXT, firestore_id TEXT)");
        db->exec("INSERT INTO sessions (id, user_id, firestore_id) VALUES (7, 'u1', 'c7')");
        // Creates the message table that insertRows fills, so it has to run before any rows go in.
        SessionChatStore::createTables(*db);
        store = std::make_unique<SessionChatStore>([this]() { return open(); });
        ChatHistorySourcesTwin::Script env;
        env.account = account;
        env.fullSessionData = [this](std::optional<qint64>, std::optional<QString>) { return sessionMap(); };
        env.session = [this](qint64) { return storedRow(); };
        // Reads the member at the time of the call, so a state arranged after construction still
        // reaches the repository.
        env.liveState = [this] { return liveState; };
        repository = std::make_unique<ChatHistoryRepository>(std::move(env), *store);
    }
    // Hands out a plain pointer; the fixture keeps ownership of the connection.
    QCoro::Task<SQLite::Database *> open() {
        ++databaseOpens;
        co_return db.get();
    }
    QCoro::Task<std::optional<Json>> sessionMap() {
        // The hook runs before the session is copied, so a sign-out takes effect while the read is
        // under way, and changes the hook makes to the session would be in the copy.
        if (duringSessionRead) duringSessionRead();
        std::optional<Json> copy = session;  // co_return of a member would move it out
        co_return copy;
    }
    QCoro::Task<Json> storedRow() {
        if (duringRowRead) duringRowRead();
        Json copy = session;
        co_return copy;
    }
    // The values go into the statement as written: each row is a parenthesised tuple with eight
    // entries in the column order below. SQLiteCpp throws if the statement is malformed.
    void insertRows(const std::string &values) {
        db->exec("INSERT INTO session_chat_messages (user_id, session_local_id, id, role, text, order_value, timestamp_ms, "
                 "request_id, metadata_json) VALUES " + values);
    }
    // Runs the read to its end and returns the list. The defaults are the automatic policy and no
    // welcome messages.
    std::vector<QuestionAnswerModel> history(ChatHistoryLoadPolicy policy = ChatHistoryLoadPolicy::automatic, bool welcome = false) {
        return runTask(repository->getHistory(QStringLiteral("c7"), welcome, 7, policy));
    }
    // The session ended `secondsAgo` ago on this device, with cloud sync off.
    void endedOnThisDevice(int secondsAgo) {
        liveState.liveList = std::vector<QuestionAnswerModel>{live(QStringLiteral("live q"), QStringLiteral("live a"))};
        liveState.activeSessionKnown = true;
        liveState.activeSessionId = QStringLiteral("c7");
        liveState.sessionControllerRegistered = true;
        liveState.sessionActive = false;
        liveState.cloudSyncEnabled = false;
        Json last = session;
        // Taken from the virtual clock, so the age of the ended session is exactly secondsAgo and
        // does not depend on how long the test takes.
        last["ended_at"] = Clock::instance().now().addSecs(-secondsAgo).toUTC().toString(Qt::ISODateWithMs).toStdString();
        liveState.lastCompletedSession = last;
    }
};

}  // namespace

// With sync off, a session that ended 3 s ago still shows the live list and one that ended 6 s ago
// does not, so the limit lies between the two.
TEST(ChatHistoryReader, TheLiveListIsUsedOnlyWhileItIsTheTruth) {
    struct Case {
        const char *name;
        std::function<void(Reader &)> arrange;
        std::vector<std::string> expected;
    } cases[] = {
        {"sync off, ended 3 s ago: the live copy", [](Reader &r) { r.endedOnThisDevice(3); }, {"live q|live a"}},
        {"sync off, ended 6 s ago: the stored forms", [](Reader &r) { r.endedOnThisDevice(6); }, {"old|answer"}},
        {"sync off, running here: the live copy",
         [](Reader &r) {
             // An end 60 s back lies well outside the time in which a finished session still
             // counts. The live copy can therefore come only from the running session, matched by
             // its id 7, as the active id is marked unknown.
             r.endedOnThisDevice(60);
             r.liveState.activeSessionKnown = false;
             r.liveState.sessionActive = true;
             r.liveState.currentSession = Json{{"id", 7}};
         },
         {"live q|live a"}},
        {"sync on, running on another device: never the live list",
         [](Reader &r) {
             // One second would be recent enough with sync off, so the stored result shows that
             // the remote session rules the live list out.
             r.endedOnThisDevice(1);
             r.liveState.cloudSyncEnabled = true;
             r.liveState.isRemoteSession = true;
             r.liveState.sessionActive = true;
             r.liveState.currentSession = Json{{"id", 7}};
         },
         {"old|answer"}},
        {"sync on, the active session here: the live copy",
         [](Reader &r) {
             // Again too old for the recent-end rule; here the known active id "c7" is what
             // selects the live list.
             r.endedOnThisDevice(60);
             r.liveState.cloudSyncEnabled = true;
         },
         {"live q|live a"}},
    };
    for (const Case &c : cases) {
        // A new fixture for each case, because arrange changes the live state and leftovers would
        // decide the next one.
        Reader r;
        c.arrange(r);
        EXPECT_EQ(pairs(r.history()), c.expected) << c.name;
    }
}

TEST(ChatHistoryReader, TheLiveCopyIsDetached) {
    Reader r;
    r.endedOnThisDevice(0);
    const std::vector<QuestionAnswerModel> copy = r.history();
    ASSERT_EQ(copy.size(), 1u);
    EXPECT_FALSE(copy[0].isStreaming);
    // The live entry had order 3; in the copy the optional is empty.
    EXPECT_FALSE(copy[0].order);
    // persistenceOnly never takes the live list.
    EXPECT_EQ(pairs(r.history(ChatHistoryLoadPolicy::persistenceOnly)), (std::vector<std::string>{"old|answer"}));
}

TEST(ChatHistoryReader, InMemoryOnlyReadsNoStorage) {
    Reader r;
    // The session does have a legacy text, and still nothing comes back: with no live list set,
    // this policy does not fall back to stored forms.
    EXPECT_TRUE(r.history(ChatHistoryLoadPolicy::inMemoryOnly).empty());
    EXPECT_EQ(r.databaseOpens, 0);
}

TEST(ChatHistoryReader, AnOwnedSessionShowsItsRowsAndTheLegacyExchangesTheyLack) {
    Reader r;
    // The exchange a|b is both here and in the rows and must appear once; only "old" is missing
    // from the rows and gets added.
    r.session["conversations"] = "Q: old\nA: answer\n\nQ: a\nA: b";
    r.insertRows("('u1', 7, 'R:user', 'user', 'a', 10, 1714557700000, 'R', '{\"requestId\":\"R\"}'),"
                 "('u1', 7, 'R:assistant', 'assistant', 'b', 11, 1714557701000, 'R', '{\"requestId\":\"R\"}'),"
                 "('u1', 7, 'W:system', 'system', 'Welcome', 1, 1714557600000, 'W', '{\"isWelcomeMessage\":true}')");
    // The session date is 1714557600000 in milliseconds, 100 s before the question's row, and
    // "old" comes ahead of it. The welcome row has exactly the session's time, and when it is
    // included "old" still stands first.
    EXPECT_EQ(pairs(r.history()), (std::vector<std::string>{"old|answer", "a|b"}));
    EXPECT_EQ(pairs(r.history(ChatHistoryLoadPolicy::automatic, true)), (std::vector<std::string>{"old|answer", "-|Welcome", "a|b"}));
}

TEST(ChatHistoryReader, ASharedSessionIsNeverWrittenLocally) {
    Reader r;
    // The share data and the foreign owner_id make the session a shared one, even though user_id
    // is still "u1" and a matching row exists in the sessions table.
    r.session["share_meta"] = Json{{"owner", "u2"}};
    r.session["owner_id"] = "u2";
    // The legacy text is still in the session as well, yet only the web exchange is expected, so
    // the web list takes precedence over it.
    r.session["webConversations"] = Json::array({{{"text", "web q"}, {"isUser", true}, {"timestamp", 5}},
                                                 {{"text", "web a"}, {"isUser", false}, {"timestamp", 6}}});
    // The owner's messages cannot be read here: the web list is the fallback.
    EXPECT_EQ(pairs(r.history()), (std::vector<std::string>{"web q|web a"}));
    EXPECT_EQ(r.databaseOpens, 0);
    // Queries the connection directly, without open(), so the check does not itself count as an
    // open by the store.
    SQLite::Statement count(*r.db, "SELECT COUNT(*) FROM session_chat_messages");
    ASSERT_TRUE(count.executeStep());
    EXPECT_EQ(count.getColumn(0).getInt(), 0);
}

TEST(ChatHistoryReader, ASignOutWhileReadingGivesAnEmptyList) {
    Reader r;
    r.insertRows("('u1', 7, 'R:user', 'user', 'a', 10, 1, 'R', NULL), ('u1', 7, 'R:assistant', 'assistant', 'b', 11, 2, 'R', NULL)");
    // Fires when the stored row is read, after the read has begun as "u1". Both the rows and the
    // legacy text would give exchanges, so an empty list can only come from the sign-out.
    r.duringRowRead = [&r] { r.account->uid.clear(); };
    EXPECT_TRUE(r.history().empty());
}

// A sign-out while the session itself is read: neither the stored fallbacks of a session that is no
// longer anyone's here nor those of a shared one may reach whoever is signed in next.
TEST(ChatHistoryReader, ASignOutWhileTheSessionIsReadGivesAnEmptyList) {
    struct Case {
        const char *name;
        std::function<void(Reader &)> arrange;
    } cases[] = {
        {"owned session with a legacy text", [](Reader &) {}},
        {"shared session with a web list",
         [](Reader &r) {
             r.session["share_meta"] = Json{{"owner", "u2"}};
             r.session["owner_id"] = "u2";
             r.session["webConversations"] = Json::array({{{"text", "web q"}, {"isUser", true}, {"timestamp", 5}},
                                                          {{"text", "web a"}, {"isUser", false}, {"timestamp", 6}}});
         }},
    };
    for (const Case &c : cases) {
        Reader r;
        c.arrange(r);
        // Fires one step earlier than in the test above, at the session map, and covers the
        // fallbacks that need no local rows.
        r.duringSessionRead = [&r] { r.account->uid.clear(); };
        EXPECT_TRUE(r.history().empty()) << c.name;
        // Another account signed in meanwhile sees nothing either.
        r.duringSessionRead = [&r] { r.account->uid = QStringLiteral("u3"); };
        // The first read left the account signed out. Without this reset the second would start
        // with no user and would not test a switch from "u1" to "u3".
        r.account->uid = QStringLiteral("u1");
        EXPECT_TRUE(r.history().empty()) << c.name;
    }
}

TEST(ChatHistoryReader, AMissingSessionOrStoreGivesAnEmptyList) {
    Reader r;
    // The callback still returns a value, but it holds a JSON null in place of an object.
    r.session = Json();
    EXPECT_TRUE(r.history().empty());
    // Built without sources or a store; reading from it must end in an empty list too.
    ChatHistoryRepository bare;
    EXPECT_TRUE(runTask(bare.getHistory(QStringLiteral("c7"), false, 7)).empty());
}

TEST(ChatHistoryReader, TextForms) {
    Reader r;
    // Emptied so that the texts below come from the inserted rows alone.
    r.session["conversations"] = "";
    r.insertRows("('u1', 7, 'R1:user', 'user', 'a', 10, 100, 'R1', NULL), ('u1', 7, 'R1:assistant', 'assistant', 'b', 11, 101, 'R1', NULL),"
                 "('u1', 7, 'S:system', 'system', 'tip', 12, 200, 'S', NULL),"
                 "('u1', 7, 'R2:user', 'user', 'c', 13, 300, 'R2', NULL), ('u1', 7, 'R2:assistant', 'assistant', 'd', 14, 301, 'R2', NULL)");
    const std::optional<QString> all = runTask(r.repository->getHistoryAsQaString(QStringLiteral("c7"), 7));
    // Blocks are joined by three newlines, and a system message keeps an empty question line, the
    // form the legacy parsers read as an absent question.
    EXPECT_EQ(all, QStringLiteral("Q: a\nA: b\n\n\nQ: \nA: tip\n\n\nQ: c\nA: d"));
    EXPECT_EQ(runTask(r.repository->getHistoryAsQaString(QStringLiteral("c7"), 7, false)), QStringLiteral("Q: a\nA: b\n\n\nQ: c\nA: d"));
    // Stripping joins what remains with two newlines, so the result differs from the read without
    // system messages one line above, although the exchanges are the same.
    EXPECT_EQ(ChatHistoryRepository::stripSystemMessagesFromQaString(*all), QStringLiteral("Q: a\nA: b\n\nQ: c\nA: d"));
    // When nothing is left the result is no value, not an empty string; blank input gives the
    // same.
    EXPECT_EQ(ChatHistoryRepository::stripSystemMessagesFromQaString(QStringLiteral("Q: \nA: tip")), std::nullopt);
    EXPECT_EQ(ChatHistoryRepository::stripSystemMessagesFromQaString(QStringLiteral("  ")), std::nullopt);

    const std::vector<Json> structured = runTask(r.repository->getStructuredHistory(QStringLiteral("c7"), 7));
    ASSERT_EQ(structured.size(), 3u);
    // The dump also fixes the order of the keys, which ordered_json keeps as inserted. The time is
    // the answer's 101, not the question's 100.
    EXPECT_EQ(structured[0].dump(), R"({"type":"qa","question":"a","answer":"b","timestamp":101})");
    EXPECT_EQ(structured[1].dump(), R"({"type":"suggestion","question":null,"answer":"tip","timestamp":200})");
    // The tip has no question and adds nothing here, so three exchanges give two questions.
    EXPECT_EQ(runTask(r.repository->getCompletedUserQuestions(QStringLiteral("c7"), 7)), (QStringList{"a", "c"}));
}

TEST(ChatHistoryReader, NoCompletedQuestionsFromAnEmptyQuestion) {
    Reader r;
    // The block parses to a system message, so there is an exchange but no question to return, and
    // the text without system messages has nothing to show.
    r.session["conversations"] = "Q: \nA: only a tip";
    EXPECT_TRUE(runTask(r.repository->getCompletedUserQuestions(QStringLiteral("c7"), 7)).isEmpty());
    EXPECT_EQ(runTask(r.repository->getHistoryAsQaString(QStringLiteral("c7"), 7, false)), std::nullopt);
}

TEST(ChatHistoryReader, PolicyNames) {
    // The name ends in "auto" while the enumerator is spelled automatic, since auto is a C++
    // keyword. The text is therefore not simply the enumerator's own name.
    EXPECT_EQ(chatHistoryLoadPolicyName(ChatHistoryLoadPolicy::automatic), QStringLiteral("ChatHistoryLoadPolicy.auto"));
    EXPECT_EQ(chatHistoryLoadPolicyName(ChatHistoryLoadPolicy::persistenceOnly), QStringLiteral("ChatHistoryLoadPolicy.persistenceOnly"));
}

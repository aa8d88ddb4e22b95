// The complete chat of a saved session against the loopback cloud: cloud messages paired and proved
// to hold every legacy exchange, modern sessions that cannot be addressed, sessions without cloud
// chat, and reads that only reach the local cache.
#include "features/chat/chat_history_repository.h"
#include "support/chat_history_sources_twin.h"

#include "features/history/session_history_cloud_ports.h"
#include "runtime/clock.h"
#include "runtime/secure_storage.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include "fake_cloud.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace rozi::test;
using namespace std::chrono_literals;
using firebase::Map;
using firebase::Value;
using Json = nlohmann::ordered_json;

namespace {

class TestAccount final : public SessionHistoryAccount {
public:
    QString uid;
    firebase::Firestore *database = nullptr;
    QString currentUid() const override { return uid; }
    firebase::Firestore *regionalDatabase() override { return database; }
    bool regionalDatabaseReadyFor(const QString &u) const override { return database && u == uid; }
};

struct History {
    ScopedVirtualClock clock;
    QTemporaryDir dir;
    firebase::fake::FakeCloud cloud;
    InMemorySecureStorage storage;
    std::unique_ptr<firebase::FirebaseApp> app;
    std::shared_ptr<TestAccount> account = std::make_shared<TestAccount>();
    std::unique_ptr<ChatHistoryRepository> repository;
    int next = 0;

    History() {
        EXPECT_NE(cloud.start(), 0);
        app = std::make_unique<firebase::FirebaseApp>(cloud.clientOptions(dir.filePath("cloud-cache")));
        app->auth().setSecureStorage(&storage);
        cloud.createUser("ada@example.com", "secret-pw");
        runTask(app->auth().signInWithEmailAndPassword("ada@example.com", "secret-pw"));
        account->uid = app->auth().currentUid();
        account->database = &app->firestore();
        repository = std::make_unique<ChatHistoryRepository>(account);
    }
    void add(const QString &session, bool isUser, const char *text, const char *requestId, bool welcome = false) {
        Map metadata{{"requestId", Value(requestId)}};
        if (welcome) metadata = Map{{"isSystemMessage", Value(true)}, {"isWelcomeMessage", Value(true)}, {"messageId", Value("w")}};
        ++next;
        cloud.putDocument("(default)", "users/" + account->uid + "/sessions/" + session + QStringLiteral("/messages/m%1").arg(next),
                          Map{{"text", Value(text)},
                              {"isUser", Value(isUser)},
                              {"timestamp", Value(firebase::Timestamp::fromMilliseconds(1'700'000'000'000LL + next))},
                              {"order", Value(qint64(next))},
                              {"metadata", Value(metadata)}});
    }
    std::vector<QuestionAnswerModel> load(const Json &session) {
        return runTaskAdvancing(repository->loadCompleteHistoryOrThrow(session), [this] {
            processEventsFor(5ms);
            clock->advance(10ms);
        });
    }
    QString failure(const Json &session) {
        try {
            load(session);
        } catch (const ChatHistoryUnavailableException &e) {
            return e.reason;
        }
        return QStringLiteral("(no failure)");
    }
};

QStringList pairs(const std::vector<QuestionAnswerModel> &list) {
    QStringList out;
    for (const auto &qa : list) out << qa.question.value_or("-") + "=" + qa.answer;
    return out;
}

Json session(const char *json) { return Json::parse(json); }

TEST(CompleteChatHistory, CloudMessagesMustHoldEveryLegacyExchange) {
    History h;
    h.add("s1", false, "welcome", "", true);
    h.add("s1", true, "a", "R1");
    h.add("s1", false, "b", "R1");
    h.add("s1", true, "c", "R2");
    h.add("s1", false, "d", "R2");

    EXPECT_EQ(pairs(h.load(session(R"({"firestore_id":"s1","hasModernChat":true})"))), (QStringList{"a=b", "c=d"}));
    EXPECT_EQ(pairs(h.load(session(R"({"firestore_id":"s1","conversations":"Q: a\nA: b\n\nQ: c\nA: d"})"))), (QStringList{"a=b", "c=d"}));
    EXPECT_EQ(h.failure(session(R"({"firestore_id":"s1","conversations":"Q: a\nA: b\n\nQ: c\nA: d\n\nQ: e\nA: f"})")),
              "the legacy conversations field holds 1 exchange(s) absent from the modern messages subcollection, so a complete history "
              "cannot be chosen safely");
    EXPECT_EQ(h.failure(session(R"({"firestore_id":"s1","conversations":" Q: a\nA: b"})")),
              "the legacy conversations field cannot be read back without losing content, so a complete history cannot be confirmed");
}

TEST(CompleteChatHistory, SessionsWithoutCloudChat) {
    History h;
    struct Case {
        const char *name;
        const char *session;
        QStringList expected;
        const char *failure;
    };
    const Case cases[] = {
        {"modern without an address", R"({"hasModernChat":true,"conversations":"Q: a\nA: b"})", {},
         "session is marked as modern chat but its message store cannot be addressed, so its history cannot be confirmed"},
        {"modern with nothing at all", R"({"firestore_id":"empty","has_modern_chat":"1"})", {}, nullptr},
        {"modern with only a web list",
         R"({"firestore_id":"empty","hasModernChat":1,"webConversations":[{"text":"q","isUser":true,"timestamp":1},{"text":"r","timestamp":2}]})",
         {"q=r"}, nullptr},
        {"no cloud id: the legacy text", R"({"conversations":"Q: a\nA: b"})", {"a=b"}, nullptr},
        {"the web list wins over the legacy text",
         R"({"firestore_id":"empty","conversations":"Q: a\nA: b","webConversations":[{"text":"q","isUser":true,"timestamp":1}]})", {"q="}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.failure) {
            EXPECT_EQ(h.failure(session(c.session)), c.failure);
        } else {
            EXPECT_EQ(pairs(h.load(session(c.session))), c.expected);
        }
    }
}

TEST(CompleteChatHistory, AReadThatOnlyReachesTheCacheProvesNothing) {
    ScopedLogCapture logs;
    History h;
    h.cloud.setUnavailable(true);
    const QString modern = h.failure(session(R"({"firestore_id":"s9","hasModernChat":true})"));
    EXPECT_TRUE(modern.startsWith("chat history is only available from the local cache, which cannot prove it is complete") ||
                modern.startsWith("chat history could not be read from the server or the local cache"))
        << modern.toStdString();
    // The default read falls back to the cache offline; either way nothing proves completeness.
    // A session with legacy text and no modern flag falls back to that text.
    EXPECT_EQ(pairs(h.load(session(R"({"firestore_id":"s9","conversations":"Q: a\nA: b"})"))), QStringList{"a=b"});
    EXPECT_TRUE(logs->contains("ChatHistoryRepository: hybrid chat check"));
}

TEST(ChatHistoryFromMessages, ReadsTheServerWhenTheCacheHoldsNothingAndPassesFailuresOn) {
    History h;
    h.add("s1", true, "a", "R1");
    h.add("s1", false, "b", "R1");
    h.add("s1", false, "tip", "", true);
    auto load = [&](const char *session) {
        return runTaskAdvancing(h.repository->loadHistoryFromMessages(h.account->uid, QString::fromUtf8(session)), [&h] {
            processEventsFor(5ms);
            h.clock->advance(10ms);
        });
    };
    const auto history = load("s1");
    EXPECT_EQ(pairs(history), (QStringList{"a=b", "-=tip"}));
    EXPECT_TRUE(history[1].isWelcomeMessage);  // the display reader decides about welcome messages
    EXPECT_TRUE(load("none").empty());
    EXPECT_THROW(load("a/b"), std::invalid_argument);
}

}  // namespace

#include <SQLiteCpp/SQLiteCpp.h>

namespace {

// A session shared with this user is read from its owner's cloud messages; nothing of it lands in
// this device's chat rows, even though a session row of that local id belongs to the user here.
TEST(SharedSessionChat, IsReadFromTheOwnersMessagesAndNeverWrittenLocally) {
    History h;
    const QString owner = QStringLiteral("owner-uid");
    int n = 0;
    for (const auto &[isUser, text, requestId] : {std::tuple{true, "a", "R1"}, std::tuple{false, "b", "R1"}}) {
        ++n;
        h.cloud.putDocument("(default)", "users/" + owner + QStringLiteral("/sessions/s9/messages/m%1").arg(n),
                            Map{{"text", Value(text)},
                                {"isUser", Value(isUser)},
                                {"timestamp", Value(firebase::Timestamp::fromMilliseconds(1'700'000'000'000LL + n))},
                                {"order", Value(qint64(n))},
                                {"metadata", Value(Map{{"requestId", Value(requestId)}})}});
    }
    h.cloud.grantAccess(h.account->uid, "users/" + owner + "/sessions/s9", false);  // the share's read right
    SQLite::Database db(h.dir.filePath("chat.db").toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE sessions (id INTEGER PRIMARY KEY, user_id TEXT, firestore_id TEXT)");
    SQLite::Statement own(db, "INSERT INTO sessions (id, user_id, firestore_id) VALUES (7, ?, 's9')");
    own.bind(1, h.account->uid.toStdString());
    own.exec();
    SessionChatStore::createTables(db);
    SessionChatStore store([&db]() -> QCoro::Task<SQLite::Database *> { co_return &db; });

    const Json shared{{"id", 7},           {"user_id", owner.toStdString()},        {"owner_id", owner.toStdString()},
                      {"firestore_id", "s9"}, {"share_meta", Json{{"owner", owner.toStdString()}}}, {"date", "2024-05-01T10:00:00.000Z"}};
    ChatHistorySourcesTwin::Script env;
    env.account = h.account;
    env.fullSessionData = [shared](std::optional<qint64>, std::optional<QString>) -> QCoro::Task<std::optional<Json>> {
        std::optional<Json> copy = shared;
        co_return copy;
    };
    env.session = [shared](qint64) -> QCoro::Task<Json> {
        Json copy = shared;
        co_return copy;
    };
    ChatHistoryRepository reader(std::move(env), store);
    const std::vector<QuestionAnswerModel> history =
        runTaskAdvancing(reader.getHistory(QStringLiteral("s9"), false, 7, ChatHistoryLoadPolicy::automatic), [&h] {
            processEventsFor(5ms);
            h.clock->advance(10ms);
        });
    EXPECT_EQ(pairs(history), QStringList{QStringLiteral("a=b")});
    SQLite::Statement rows(db, "SELECT COUNT(*) FROM session_chat_messages");
    ASSERT_TRUE(rows.executeStep());
    EXPECT_EQ(rows.getColumn(0).getInt(), 0) << "the owner's chat is never copied into this user's rows";
}

}  // namespace

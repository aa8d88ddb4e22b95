// The chat history's watches against the loopback cloud: another device's messages reach an owned
// session's watch through its local rows, a session-list notice that changed nothing emits
// nothing, another account signing in ends the watch, and a session the user does not own shows
// its stored fallback once when its owner's messages are empty.
#include "features/chat/chat_history_repository.h"
#include "support/chat_history_sources_twin.h"

#include "features/history/session_history_cloud_ports.h"
#include "runtime/clock.h"
#include "runtime/secure_storage.h"
#include "support/run_task.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include "fake_cloud.h"

#include <QTemporaryDir>

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

using namespace rozi::test;
using namespace std::chrono_literals;
using firebase::Map;
using firebase::Value;
using Json = nlohmann::ordered_json;

namespace {

// A named coroutine copies its argument into its own frame, so the task stays valid after the
// lambda that called it has returned.
QCoro::Task<SQLite::Database *> handOver(SQLite::Database *db) { co_return db; }

// Stands in for the signed-in account. Its uid is a plain field apart from Firebase's own sign-in,
// so a test can switch the account the watch sees while the cloud client stays signed in as
// before.
class TestAccount final : public SessionHistoryAccount {
public:
    QString uid;
    firebase::Firestore *database = nullptr;
    QString currentUid() const override { return uid; }
    firebase::Firestore *regionalDatabase() override { return database; }
    // Ready needs a database, a non-empty uid and a match with the current one. Once uid changes
    // to bob's, a question about ada's uid gets false.
    bool regionalDatabaseReadyFor(const QString &u) const override { return database && !u.isEmpty() && u == uid; }
};

// The App's notices the watch listens to: the session list and the signed-in user.
class Notices : public QObject {
    Q_OBJECT
signals:
    void sessionsChanged();
    void userChanged();
};

// Flattens each exchange to "question|answer" so that whole lists compare with ==. A missing
// question becomes "-", while an empty one leaves nothing before the bar.
std::vector<std::string> pairs(const std::vector<QuestionAnswerModel> &list) {
    std::vector<std::string> out;
    for (const QuestionAnswerModel &e : list) out.push_back((e.question ? e.question->toStdString() : "-") + "|" + e.answer.toStdString());
    return out;
}

// The world of one test. Members are destroyed in reverse order, so the repository goes before the
// notices, the store, the database and the app it was built on, and the virtual clock goes last. A
// watch is kept in a local declared after this object and so is gone before any of it.
struct Watched {
    ScopedVirtualClock clock;
    QTemporaryDir dir;
    firebase::fake::FakeCloud cloud;
    InMemorySecureStorage storage;
    std::unique_ptr<firebase::FirebaseApp> app;
    std::shared_ptr<TestAccount> account = std::make_shared<TestAccount>();
    std::unique_ptr<SQLite::Database> db;
    std::unique_ptr<SessionChatStore> store;
    Notices notices;
    QString ada, bob;
    // What a session lookup answers. Tests replace it before starting the watch to change who owns
    // the session or which fallback text it carries.
    Json session;
    Json rowInputs = Json::object();
    std::unique_ptr<ChatHistoryRepository> repository;
    std::vector<std::vector<std::string>> lists;
    bool ended = false;
    std::function<void()> duringRead;  // runs while the session is read

    Watched() {
        EXPECT_NE(cloud.start(), 0);
        app = std::make_unique<firebase::FirebaseApp>(cloud.clientOptions(dir.filePath("cloud-cache")));
        app->auth().setSecureStorage(&storage);
        ada = cloud.createUser("ada@example.com", "secret-pw");
        bob = cloud.createUser("bob@example.com", "secret-pw");
        signIn("ada@example.com");
        db = std::make_unique<SQLite::Database>(dir.filePath("s.db").toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db->exec("CREATE TABLE sessions (id INTEGER PRIMARY KEY, user_id TEXT, firestore_id TEXT)");
        // Ties local session 7 to cloud session c7 under ada's uid, which the fake cloud gave out
        // above. The JSON session below repeats the same three values, so both lookups describe
        // one session.
        db->exec("INSERT INTO sessions (id, user_id, firestore_id) VALUES (7, '" + ada.toStdString() + "', 'c7')");
        SessionChatStore::createTables(*db);
        // The lambda takes the bare pointer because a unique_ptr cannot be copied into a
        // std::function. db is declared before store and therefore outlives it.
        SQLite::Database *raw = db.get();
        store = std::make_unique<SessionChatStore>([raw] { return handOver(raw); });
        session = Json{{"id", 7}, {"user_id", ada.toStdString()}, {"firestore_id", "c7"}, {"date", "2024-05-01T10:00:00.000Z"}};
        ChatHistorySourcesTwin::Script env;
        env.account = account;
        // Both lookup arguments are ignored: whatever id is asked for, the answer is the current
        // session field.
        env.fullSessionData = [this](std::optional<qint64>, std::optional<QString>) { return sessionMap(); };
        env.sessionChatInputs = [this](qint64) { return inputs(); };
        // The receiver is the connection's context object, so Qt drops the connection when the
        // receiver is destroyed, and the returned handle allows an earlier disconnect.
        env.onSessionListChanged = [this](QObject *receiver, std::function<void()> changed) {
            return QObject::connect(&notices, &Notices::sessionsChanged, receiver, std::move(changed));
        };
        env.onSignInChanged = [this](QObject *receiver, std::function<void()> changed) {
            return QObject::connect(&notices, &Notices::userChanged, receiver, std::move(changed));
        };
        repository = std::make_unique<ChatHistoryRepository>(std::move(env), *store);
    }
    // Moves Firebase's sign-in and the test account together. It does not emit userChanged, so a
    // test that wants the watch to hear of the switch emits the notice itself.
    void signIn(const char *email) {
        runTask(app->auth().signInWithEmailAndPassword(email, "secret-pw"));
        account->uid = app->auth().currentUid();
        account->database = &app->firestore();
    }
    QCoro::Task<std::optional<Json>> sessionMap() {
        // The hook runs inside the read, after the watch has asked and before it has its answer.
        // That is the moment at which an account switch would be easiest to miss.
        if (duringRead) duringRead();
        std::optional<Json> copy = session;
        co_return copy;
    }
    QCoro::Task<Json> inputs() {
        Json copy = rowInputs;
        co_return copy;
    }
    // Both signals are connected before start() so that a list or an end emitted during that call
    // is recorded too. Ownership passes through and back to the caller, who must keep the result
    // for as long as the watch should live.
    std::unique_ptr<ChatHistoryWatch> start(std::unique_ptr<ChatHistoryWatch> watch) {
        QObject::connect(watch.get(), &ChatHistoryWatch::listed, &notices,
                         [this](const std::vector<QuestionAnswerModel> &list) { lists.push_back(pairs(list)); });
        QObject::connect(watch.get(), &ChatHistoryWatch::ended, &notices, [this] { ended = true; });
        watch->start();
        return watch;
    }
    // Writes one question and its answer straight into the fake cloud, past the client, which is
    // how another device's messages look from here. The shared requestId pairs the two documents.
    // With order 0 the question has order 0 and the answer 500, and their timestamps are also 500
    // ms apart.
    void putExchange(const QString &uid, const QString &cloudId, const QString &request, const QString &question, const QString &answer,
                     qint64 order) {
        const QString base = "users/" + uid + "/sessions/" + cloudId + "/messages/" + request;
        cloud.putDocument("(default)", base + "-q",
                          Map{{"text", Value(question)}, {"isUser", Value(true)}, {"timestamp", Value(firebase::Timestamp::fromMilliseconds(1'700'000'000'000LL + order))},
                              {"order", Value(order)}, {"metadata", Value(Map{{"requestId", Value(request)}})}});
        cloud.putDocument("(default)", base + "-a",
                          Map{{"text", Value(answer)}, {"isUser", Value(false)}, {"timestamp", Value(firebase::Timestamp::fromMilliseconds(1'700'000'000'500LL + order))},
                              {"order", Value(order + 500)}, {"metadata", Value(Map{{"requestId", Value(request)}})}});
    }
    // Reads the table directly instead of through the store, so the count shows what was really
    // saved for session 7.
    int rows() {
        SQLite::Statement q(*db, "SELECT count(*) FROM session_chat_messages WHERE session_local_id = 7");
        q.executeStep();
        return q.getColumn(0).getInt();
    }
    bool settle(const std::function<bool()> &done) { return spinUntil(done, 10s); }
};

}  // namespace

TEST(ChatHistoryWatch, AnotherDevicesExchangeReachesTheOwnedWatchThroughTheLocalRows) {
    Watched w;
    auto watch = w.start(w.repository->watchHistory(QStringLiteral("c7"), 7));
    // The first list, empty because nothing is stored yet, shows that the watch is running before
    // the other device writes.
    ASSERT_TRUE(w.settle([&] { return !w.lists.empty(); }));
    EXPECT_TRUE(w.lists.back().empty());

    w.putExchange(w.ada, QStringLiteral("c7"), QStringLiteral("r1"), QStringLiteral("What was decided?"), QStringLiteral("The budget."), 0);
    ASSERT_TRUE(w.settle([&] { return !w.lists.empty() && w.lists.back() == std::vector<std::string>{"What was decided?|The budget."}; }));
    // One row for the question and one for the answer.
    EXPECT_EQ(w.rows(), 2) << "the other device's messages are kept as local rows";
    EXPECT_FALSE(w.ended);

    // A session-list notice that changed nothing of this chat emits nothing; a changed legacy text does.
    const size_t before = w.lists.size();
    emit w.notices.sessionsChanged();
    // Silence cannot be waited for, so the event loop runs for a while and the number of lists is
    // compared afterwards.
    processEventsFor(50ms);
    EXPECT_EQ(w.lists.size(), before);
    // The legacy text holds one exchange in its "Q:" and "A:" form. Together with the exchange
    // from the cloud, the next list therefore has two entries.
    w.rowInputs = Json{{"conversations", "Q: earlier\nA: kept"}, {"date", "2024-05-01T10:00:00.000Z"}};
    emit w.notices.sessionsChanged();
    ASSERT_TRUE(w.settle([&] { return w.lists.size() > before; }));
    EXPECT_EQ(w.lists.back().size(), 2u);
}

TEST(ChatHistoryWatch, AnotherAccountSigningInEndsTheWatch) {
    Watched w;
    auto watch = w.start(w.repository->watchHistory(QStringLiteral("c7"), 7));
    ASSERT_TRUE(w.settle([&] { return !w.lists.empty(); }));
    w.signIn("bob@example.com");
    emit w.notices.userChanged();
    // Checked without waiting: the watch must end while the notice is being emitted, not at some
    // later turn of the event loop.
    EXPECT_TRUE(w.ended);
    EXPECT_FALSE(watch->isActive());
    const size_t before = w.lists.size();
    // The message goes to ada's path after bob has signed in. The row count below also shows that
    // it was not stored locally.
    w.putExchange(w.ada, QStringLiteral("c7"), QStringLiteral("r2"), QStringLiteral("Late?"), QStringLiteral("Never shown."), 0);
    processEventsFor(200ms);
    EXPECT_EQ(w.lists.size(), before) << "nothing of the earlier account's chat reaches the newer one";
    EXPECT_EQ(w.rows(), 0);
}

// Another account signing in while the session is read, or while the owner's messages of a session
// without a local chat are followed: nothing of the earlier account's chat reaches the newer one.
// (Only the account's uid changes here, so the cloud would still answer the earlier account.)
TEST(ChatHistoryWatch, AnotherAccountSigningInShowsNothingOfTheEarlierAccountsChat) {
    struct Case {
        const char *name;
        bool switchDuringRead;
    };
    // The two cases differ in when the switch happens: before the first list could be built, or
    // after ada's list has been shown to ada.
    for (const Case &c : {Case{"while the session is read", true}, Case{"while the owner's messages are followed", false}}) {
        SCOPED_TRACE(c.name);
        Watched w;
        // No local id: the watch follows the owner's (here the signed-in user's) cloud messages.
        w.session = Json{{"user_id", w.ada.toStdString()}, {"firestore_id", "c7"},
                         {"conversations", "Q: private question\nA: private answer"}, {"date", "2024-05-01T10:00:00.000Z"}};
        w.putExchange(w.ada, QStringLiteral("c7"), QStringLiteral("r1"), QStringLiteral("Ada's question?"), QStringLiteral("Ada's answer."), 0);
        // No userChanged is emitted in this case, so the watch has to find out by itself, after
        // the read, that the account is no longer the one it started with.
        if (c.switchDuringRead) w.duringRead = [&w] { w.account->uid = w.bob; };
        auto watch = w.start(w.repository->watchHistory(QStringLiteral("c7"), std::nullopt));
        if (c.switchDuringRead) {
            // Waiting for either outcome lets a wrongly shown list fail at the checks below rather
            // than run into the time limit.
            ASSERT_TRUE(w.settle([&] { return w.ended || !w.lists.empty(); }));
            EXPECT_TRUE(w.ended);
        } else {
            ASSERT_TRUE(w.settle([&] { return !w.lists.empty(); }));
            // The cloud exchange is shown and the stored "private question" text is not, so the
            // fallback gives way when the owner has messages.
            EXPECT_EQ(w.lists.back(), std::vector<std::string>{"Ada's question?|Ada's answer."});
            w.account->uid = w.bob;
            emit w.notices.userChanged();
            EXPECT_TRUE(w.ended);
        }
        const size_t before = w.lists.size();
        w.putExchange(w.ada, QStringLiteral("c7"), QStringLiteral("r2"), QStringLiteral("Later?"), QStringLiteral("Never shown."), 10);
        processEventsFor(200ms);
        EXPECT_EQ(w.lists.size(), before);
        if (c.switchDuringRead) {
            // An empty list reveals nothing and is allowed here; a list with any entry fails.
            for (const std::vector<std::string> &list : w.lists)
                EXPECT_TRUE(list.empty()) << "shown to the newer account: " << (list.empty() ? "" : list.front());
        }
        EXPECT_FALSE(watch->isActive());
    }
}

TEST(ChatHistoryWatch, ASessionNotOwnedShowsItsStoredFallbackOnceWhenTheOwnersMessagesAreEmpty) {
    Watched w;
    // bob owns this session while ada is signed in, and no messages were put under bob's c9, which
    // leaves the conversations text as the one thing to show.
    w.session = Json{{"id", 7}, {"user_id", w.bob.toStdString()}, {"firestore_id", "c9"},
                     {"conversations", "Q: shared question\nA: shared answer"}, {"date", "2024-05-01T10:00:00.000Z"}};
    auto watch = w.start(w.repository->watchHistory(QStringLiteral("c9"), 7));
    ASSERT_TRUE(w.settle([&] { return w.ended; }));
    // Asserted rather than expected because the next line indexes the first list.
    ASSERT_EQ(w.lists.size(), 1u);
    EXPECT_EQ(w.lists[0], std::vector<std::string>{"shared question|shared answer"});
}

#include "chat_history_watch_test.moc"

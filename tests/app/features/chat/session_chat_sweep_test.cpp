// The chat sweep against the loopback cloud, in virtual time: complete server reads of each synced
// session in pages of 500 after a 250 ms pause each, the sweep marks, and the sweep giving way to a
// sign-out, an account switch and a live session.
#include "features/chat/session_chat_sweep_service.h"
#include "support/session_chat_sweep_twin.h"

#include "runtime/clock.h"
#include "runtime/secure_storage.h"
#include "features/history/session_history_cloud_ports.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/scripted_live_session.h"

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

namespace {

// The database handle as the store's source hands it over.
QCoro::Task<SQLite::Database *> handOver(SQLite::Database *db) { co_return db; }

// The account as the sweep sees it. It does not follow the sign-in by itself: a test sets `uid`
// and `database`, and the sweep sees the new values at its next call.
class TestAccount final : public SessionHistoryAccount {
public:
    QString uid;
    firebase::Firestore *database = nullptr;
    QString currentUid() const override { return uid; }
    firebase::Firestore *regionalDatabase() override { return database; }
    // Ready only for the user who is current at this moment. Once `uid` changes, the answer for
    // the former user turns false even though the database pointer is still set.
    bool regionalDatabaseReadyFor(const QString &u) const override { return database && !u.isEmpty() && u == uid; }
};

// The order of the members matters. The virtual clock comes first and so outlives everything that
// may wait on it, and `storage` stands before `app`, whose auth object is given a pointer to it.
struct Sweep {
    ScopedVirtualClock clock;
    QTemporaryDir dir;
    firebase::fake::FakeCloud cloud;
    InMemorySecureStorage storage;
    std::unique_ptr<firebase::FirebaseApp> app;
    std::shared_ptr<TestAccount> account = std::make_shared<TestAccount>();
    std::shared_ptr<ScriptedLiveSession> live = std::make_shared<ScriptedLiveSession>();
    std::unique_ptr<SQLite::Database> db;
    QString ada, bob;
    // Not owned: the unique_ptr goes to install(), so this pointer is good only until the
    // destructor uninstalls the service.
    SessionChatSweepService *sweep = nullptr;

    Sweep() {
        EXPECT_NE(cloud.start(), 0);
        app = std::make_unique<firebase::FirebaseApp>(cloud.clientOptions(dir.filePath("cloud-cache")));
        app->auth().setSecureStorage(&storage);
        ada = cloud.createUser("ada@example.com", "secret-pw");
        bob = cloud.createUser("bob@example.com", "secret-pw");
        signIn("ada@example.com");
        db = std::make_unique<SQLite::Database>(dir.filePath("s.db").toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db->exec("CREATE TABLE sessions (id INTEGER PRIMARY KEY, user_id TEXT, firestore_id TEXT)");
        SessionChatStore::createTables(*db);

        SessionChatSweepTwin::Script env;
        // The lambda holds its own reference to the same account object, so a change a test makes
        // to `account` reaches the service.
        std::shared_ptr<TestAccount> seam = account;
        env.account = [seam]() -> std::shared_ptr<SessionHistoryAccount> { return seam; };
        // The service borrows this handle while `db` keeps owning it, so the service has to be
        // gone before the database closes.
        SQLite::Database *raw = db.get();
        env.database = [raw] { return handOver(raw); };
        env.liveSession = live;
        auto owned = std::make_unique<SessionChatSweepService>(env, env.liveSession);
        sweep = owned.get();
        SessionChatSweepService::install(std::move(owned));
    }
    // Runs before any member is destroyed, so the installed service is replaced while the
    // database, the app and the clock still exist.
    ~Sweep() { SessionChatSweepService::install(nullptr); }

    // Signs in at the fake cloud and then copies the result into the account object. Without the
    // copy the sweep would go on seeing the former user.
    void signIn(const char *email) {
        runTask(app->auth().signInWithEmailAndPassword(email, "secret-pw"));
        account->uid = app->auth().currentUid();
        account->database = &app->firestore();
    }
    void addSession(qint64 id, const QString &uid, const QString &cloudId) {
        SQLite::Statement q(*db, "INSERT INTO sessions (id, user_id, firestore_id) VALUES (?, ?, ?)");
        q.bind(1, static_cast<int64_t>(id));
        q.bind(2, uid.toStdString());
        // A null QString is stored as SQL NULL and an empty one as empty text. Both stand for a
        // session without a cloud id, and the first test uses one of each.
        if (cloudId.isNull()) {
            q.bind(3);
        } else {
            q.bind(3, cloudId.toStdString());
        }
        q.exec();
    }
    // `count` messages, questions and answers of one exchange each, in document id order.
    void addMessages(const QString &uid, const QString &cloudId, int count) {
        for (int i = 0; i < count; ++i) {
            // Messages 0 and 1 share r0000, 2 and 3 share r0001. Row ids are made of request id
            // and role, so a question and its answer stay two rows; a request id shared more
            // widely would merge messages and spoil the row counts.
            const QString request = QStringLiteral("r%1").arg(i / 2, 4, 10, QLatin1Char('0'));
            Map fields{{"text", Value(QStringLiteral("message %1").arg(i))},
                       {"isUser", Value(i % 2 == 0)},
                       {"timestamp", Value(firebase::Timestamp::fromMilliseconds(1'700'000'000'000LL + i))},
                       {"order", Value(qint64(i))},
                       {"metadata", Value(Map{{"requestId", Value(request)}})}};
            // The number is padded to four digits so that the order of the ids as text matches the
            // order of the messages: m0499 comes before m0500.
            cloud.putDocument("(default)", "users/" + uid + "/sessions/" + cloudId + "/messages/" +
                                               QStringLiteral("m%1").arg(i, 4, 10, QLatin1Char('0')), fields);
        }
    }
    // Real time for the loopback, then a little virtual time: a page's 5 s limit spans at least
    // 2.5 s of real time, however slowly the machine answers.
    void step() {
        // A limit of 5 s takes 500 steps of 10 ms, and each step spends 5 ms of real time here.
        // Were the clock moved without this, requests would time out before the fake cloud could
        // answer.
        processEventsFor(5ms);
        clock->advance(10ms);
    }
    // Drives a task that waits on virtual time; plain runTask does not move the clock, so it suits
    // only tasks that end without such a wait.
    void run(QCoro::Task<void> task) { runTaskAdvancing(std::move(task), [this] { step(); }); }
    int rows(const QString &uid, qint64 local) {
        SQLite::Statement q(*db, "SELECT count(*) FROM session_chat_messages WHERE user_id = ? AND session_local_id = ?");
        q.bind(1, uid.toStdString());
        q.bind(2, static_cast<int64_t>(local));
        q.executeStep();
        return q.getColumn(0).getInt();
    }
    std::vector<qint64> marked(const QString &uid) {
        SQLite::Statement q(*db, "SELECT session_local_id FROM session_chat_cloud_sweep WHERE user_id = ? ORDER BY session_local_id");
        q.bind(1, uid.toStdString());
        std::vector<qint64> ids;
        while (q.executeStep()) ids.push_back(q.getColumn(0).getInt64());
        return ids;
    }
    // Counts the recorded queries, so a test calls recordRequests() before the part it wants to
    // measure.
    std::size_t pageReads() { return cloud.requestsTo(":runQuery").size(); }
    static firebase::fake::Fault denyReads(const QString &pathContains) {
        firebase::fake::Fault f;
        f.method = "POST";
        f.pathContains = pathContains;
        f.status = 403;
        f.body = R"({"error":{"code":403,"message":"denied","status":"PERMISSION_DENIED"}})";
        f.times = -1;
        return f;
    }
};

TEST(SessionChatSweep, CopiesEverySyncedSessionInPagesThenMarksItAndASecondStartReadsNothing) {
    ScopedLogCapture logs;
    Sweep f;
    f.addSession(1, f.ada, "s1");
    f.addSession(2, f.ada, "s2");
    f.addSession(3, f.ada, QString());  // never synced
    f.addSession(4, f.ada, "");
    f.addSession(5, f.bob, "s5");       // another user's
    f.addMessages(f.ada, "s1", 501);
    f.addMessages(f.ada, "s2", 3);
    f.addMessages(f.bob, "s5", 2);
    f.cloud.recordRequests();

    auto &sweep = SessionChatSweepService::instance();
    // The task runs up to its first wait as soon as it is called, which is why isRunning() is
    // already true on the next line.
    QCoro::Task<void> running = sweep.start();
    EXPECT_TRUE(sweep.isRunning());
    // The first page waits its 250 ms.
    processEventsFor(20ms);
    // One millisecond short of the pause. The real time given afterwards would let a request sent
    // too early reach the fake cloud and be counted.
    f.clock->advance(249ms);
    processEventsFor(20ms);
    EXPECT_EQ(f.pageReads(), 0u);
    f.run(std::move(running));

    EXPECT_FALSE(sweep.isRunning());
    EXPECT_EQ(f.rows(f.ada, 1), 501);
    EXPECT_EQ(f.rows(f.ada, 2), 3);
    // Sessions 3 and 4 have no cloud id and get no mark. Session 5 is synced but belongs to bob,
    // and ada's sweep leaves it alone.
    EXPECT_EQ(f.marked(f.ada), (std::vector<qint64>{1, 2}));
    EXPECT_TRUE(f.marked(f.bob).empty());
    EXPECT_EQ(f.rows(f.bob, 5), 0);
    const auto reads = f.cloud.requestsTo(":runQuery");
    // 501 messages make a full page of 500 and a second page of 1. A page that is not full ends
    // the read, so the 3 messages of session 2 need no further request.
    ASSERT_EQ(reads.size(), 3u) << "two pages of session 1 and one of session 2";
    for (const auto &read : reads) EXPECT_TRUE(read.body.contains("\"limit\":500")) << read.body.toStdString();
    // Ids start at m0000, so the 500th document is m0499.
    EXPECT_TRUE(reads[1].body.contains("m0499")) << "the second page starts after the first page's last document";
    EXPECT_FALSE(logs->contains("Chat sweep unavailable"));

    // Marked sessions are not selected again.
    f.cloud.clearRequests();
    f.run(SessionChatSweepService::instance().start());
    EXPECT_EQ(f.pageReads(), 0u);
}

TEST(SessionChatSweep, ThreeFailedSessionsInARowEndThePassAndUntriedSessionsComeFirstNextTime) {
    ScopedLogCapture logs;
    Sweep f;
    for (int i = 1; i <= 6; ++i) {
        f.addSession(i, f.ada, QStringLiteral("s%1").arg(i));
        f.addMessages(f.ada, QStringLiteral("s%1").arg(i), 2);
    }
    // The colon ends the session id in the request path, so the fault for s2 could not also hit a
    // longer id such as s20.
    for (const char *bad : {"/sessions/s2:", "/sessions/s3:", "/sessions/s4:"}) f.cloud.addFault(Sweep::denyReads(bad));
    auto &sweep = SessionChatSweepService::instance();
    f.run(sweep.start());
    // Session 1 succeeds, then 2, 3 and 4 fail one after another and the pass stops before 5 and
    // 6.
    EXPECT_EQ(f.marked(f.ada), (std::vector<qint64>{1}));
    EXPECT_EQ(f.rows(f.ada, 5), 0) << "the pass ended after three failures in a row";
    EXPECT_TRUE(logs->contains("Chat sweep unavailable user_id=" + f.ada + " session_local_id=2"));

    f.cloud.recordRequests();
    f.run(sweep.start());
    EXPECT_EQ(f.marked(f.ada), (std::vector<qint64>{1, 5, 6}));
    // Sessions 5 and 6 have one short page each. The failed ones have no mark either, but the
    // service remembers having tried them and leaves them for a later pass.
    EXPECT_EQ(f.pageReads(), 2u) << "only the sessions not tried yet";

    // Everything left has been tried: all of it again.
    f.cloud.clearFaults();
    f.run(sweep.start());
    EXPECT_EQ(f.marked(f.ada), (std::vector<qint64>{1, 2, 3, 4, 5, 6}));
}

TEST(SessionChatSweep, ACloudIdThatIsNotOneSegmentIsNeverReadAndTheOthersGoOn) {
    ScopedLogCapture logs;
    Sweep f;
    f.addSession(1, f.ada, "s2/messages/m0000");  // would name another collection of the account
    f.addSession(2, f.ada, "s2");
    f.addMessages(f.ada, "s2", 1);
    f.cloud.recordRequests();
    f.run(SessionChatSweepService::instance().start());
    // The single read belongs to s2. The unusable id is turned down before any request goes out,
    // then logged as a failure of that session alone.
    EXPECT_EQ(f.pageReads(), 1u);
    EXPECT_EQ(f.marked(f.ada), (std::vector<qint64>{2}));
    EXPECT_EQ(f.rows(f.ada, 1), 0);
    EXPECT_TRUE(logs->contains("Chat sweep unavailable user_id=" + f.ada + " session_local_id=1"));
}

TEST(SessionChatSweep, SignOutBetweenPagesStopsTheReadAndTheNextUserGetsNothingOfIt) {
    ScopedLogCapture logs;
    Sweep f;
    f.addSession(1, f.ada, "s1");
    f.addMessages(f.ada, "s1", 501);
    f.addSession(2, f.bob, "s2");
    f.addMessages(f.bob, "s2", 1);
    f.cloud.recordRequests();

    auto &sweep = SessionChatSweepService::instance();
    QCoro::Task<void> running = sweep.start();
    // Wait for the first page, then switch the account during the pause before the second.
    ASSERT_TRUE(spinUntil([&] {
        f.step();
        return f.pageReads() == 1u;
    }));
    // Real time only: the reply to the first page can arrive, but the 250 ms pause cannot run out
    // because the virtual clock stands still. The switch therefore falls between the two pages.
    processEventsFor(50ms);
    // The uid stays empty while bob's sign-in runs, so the account passes through a signed-out
    // state before it becomes his.
    f.account->uid.clear();
    f.signIn("bob@example.com");
    f.run(std::move(running));

    EXPECT_EQ(f.pageReads(), 1u) << "no second page for the old account";
    EXPECT_EQ(f.rows(f.ada, 1), 0) << "a partial read is not stored once the account changed";
    EXPECT_TRUE(f.marked(f.ada).empty());
    // Counts over all users, which would also catch ada's messages stored under bob.
    SQLite::Statement any(*f.db, "SELECT count(*) FROM session_chat_messages");
    any.executeStep();
    EXPECT_EQ(any.getColumn(0).getInt(), 0);
    EXPECT_FALSE(logs->contains("Chat sweep unavailable")) << "a stop is not a failure";

    // The new account's own sweep.
    f.run(sweep.start());
    EXPECT_EQ(f.rows(f.bob, 2), 1);
    EXPECT_EQ(f.marked(f.bob), (std::vector<qint64>{2}));
    EXPECT_TRUE(f.marked(f.ada).empty());
}

TEST(SessionChatSweep, ALiveSessionKeepsItIdleAndPausesItUntilTheSessionEnds) {
    Sweep f;
    f.addSession(1, f.ada, "s1");
    f.addMessages(f.ada, "s1", 501);
    f.cloud.recordRequests();
    // Set before the start, so that start() itself finds a live session; the later setState calls
    // test the reaction to a change.
    f.live->active = true;
    auto &sweep = SessionChatSweepService::instance();
    runTask(sweep.start());  // completes at once, without virtual time
    EXPECT_FALSE(sweep.isRunning());
    EXPECT_EQ(f.pageReads(), 0u);

    // The session ends: the sweep starts by itself; a new session stops it between pages.
    f.live->setState(false, false);
    // No start() is called here. The sweep is already running when setState returns.
    EXPECT_TRUE(sweep.isRunning());
    ASSERT_TRUE(spinUntil([&] {
        f.step();
        return f.pageReads() == 1u;
    }));
    processEventsFor(50ms);
    f.live->setState(true, false);
    ASSERT_TRUE(spinUntil([&] {
        f.step();
        return !sweep.isRunning();
    }));
    // 50 steps are 500 ms of virtual time, twice the pause before a page, so a second page still
    // scheduled would have been requested by now.
    for (int i = 0; i < 50; ++i) f.step();
    EXPECT_EQ(f.pageReads(), 1u);
    EXPECT_TRUE(f.marked(f.ada).empty());

    // It ends again: this time the sweep runs to its end.
    f.live->setState(false, false);
    // The sweep started itself, so there is no task to await. The mark serves as the signal
    // instead, since it is set only once the whole session has been read.
    ASSERT_TRUE(spinUntil([&] {
        f.step();
        return !f.marked(f.ada).empty();
    }));
    EXPECT_EQ(f.rows(f.ada, 1), 501);
}

TEST(SessionChatSweep, AStartAfterAPauseWhileTheOldRunEndsSchedulesOneMorePass) {
    Sweep f;
    f.addSession(1, f.ada, "s1");
    f.addMessages(f.ada, "s1", 2);
    auto &sweep = SessionChatSweepService::instance();
    QCoro::Task<void> first = sweep.start();
    // The first run is still held in `first` and has not finished, so the next start() meets a run
    // that is paused but not yet over.
    sweep.pause();  // the run has not ended yet: its pass stops at its next wait
    QCoro::Task<void> second = sweep.start();
    f.run(std::move(first));
    f.run(std::move(second));
    // Without the extra pass the session would stay unmarked, because the first one was stopped
    // before it could finish.
    EXPECT_EQ(f.marked(f.ada), (std::vector<qint64>{1})) << "the pass after the pause swept the session";

    // Signed out: nothing starts.
    f.account->uid.clear();
    // Plain runTask is enough: with no user the task ends without waiting on the virtual clock.
    runTask(sweep.start());
    EXPECT_FALSE(sweep.isRunning());
}

}  // namespace

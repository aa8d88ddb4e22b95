// The one-time walk of a user's cloud sessions: it inserts what this device lacks, fills sparse
// rows without overwriting anything, marks the user done only after the last page, and stops
// cleanly when the account, the recording state or the generation changes under it.
#include "session_history_fixture.h"

#include "runtime/secure_storage.h"
#include "runtime/service_registry.h"
#include "runtime/async_event.h"
#include "features/accounts/authentication_repository.h"
#include "features/cloud/account_cloud.h"
#include "features/history/session_history_backfill_service.h"
#include "features/history/session_removal_ledger.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include "fake_cloud.h"
#include "support/scripted_live_session.h"
#include "support/startup_health_recorder.h"
#include "support/account_screen_naming.h"

using namespace rozi::test;
using Json = nlohmann::ordered_json;
using firebase::Map;
using firebase::Value;
using Status = SessionHistoryBackfillStatus;

namespace {

struct Backfill : StoreFixture {
    ScopedVirtualClock clock;
    firebase::fake::FakeCloud cloud;
    InMemorySecureStorage storage;
    std::unique_ptr<firebase::FirebaseApp> app;
    std::shared_ptr<ScriptedLiveSession> live = std::make_shared<ScriptedLiveSession>();
    QString uid;

    Backfill() {
        EXPECT_NE(cloud.start(), 0);
        app = std::make_unique<firebase::FirebaseApp>(cloud.clientOptions(dir.filePath("cloud-cache")));
        app->auth().setSecureStorage(&storage);
        uid = cloud.createUser("lin@example.com", "secret-pw");
        runTask(app->auth().signInWithEmailAndPassword("lin@example.com", "secret-pw"));
        account->uid = uid;
        account->database = &app->firestore();
        cloudSync->enabled = true;
    }
    void putSession(const QString &id, Map extra = {}, bool timed = true) {
        Map fields{{"title", Value("Cloud " + id)}, {"transcript", Value("words of " + id)}, {"recap", Value("recap of " + id)}};
        if (timed) fields.set("startTime", Value(firebase::Timestamp::fromMilliseconds(1'700'000'000'000LL)));
        for (const auto &[k, v] : extra) fields.set(k, v);
        cloud.putDocument("(default)", "users/" + uid + "/sessions/" + id, fields);
    }
    void putSessions(int count) {
        for (int i = 0; i < count; ++i) putSession(QString("s%1").arg(i, 3, 10, QLatin1Char('0')));
    }
    void insertRow(const QString &cloudId, const char *transcript, const char *recap) {
        SQLite::Statement q(store->database(), "INSERT INTO sessions(user_id, firestore_id, date, title, transcript, recap) "
                                               "VALUES (?, ?, '2024-01-01T10:00:00', 'Local', ?, ?)");
        q.bind(1, uid.toStdString());
        q.bind(2, cloudId.toStdString());
        if (transcript) q.bind(3, transcript);
        if (recap) q.bind(4, recap);
        q.exec();
    }
    SessionHistoryController &loaded() {
        auto &s = open();
        s.setLiveSession(live);
        return s;
    }
    SessionHistoryBackfillResult runBackfill(SessionHistoryController &s) { return runTask(s.historyBackfillService().run()); }
    int rows() { return store->database().execAndGet("SELECT count(*) FROM sessions").getInt(); }
    std::string column(const QString &cloudId, const char *name) {
        SQLite::Statement q(store->database(), std::string("SELECT ifnull(") + name + ", '<null>') FROM sessions WHERE firestore_id = ?");
        q.bind(1, cloudId.toStdString());
        return q.executeStep() ? q.getColumn(0).getString() : "<no row>";
    }
    bool marked() { return preferences->getBool(SessionHistoryBackfillService::completionKey(uid)).value_or(false); }
};

}  // namespace

TEST(SessionHistoryBackfill, SparseRowsTakeOnlyMeaningfulCloudValuesAndNothingIsOverwritten) {
    struct Case {
        const char *name;
        Json existing;
        Json prepared;
        Json expected;
    };
    const std::vector<Case> cases{
        {"a row with a transcript is not sparse", Json{{"transcript", "mine"}, {"recap", nullptr}},
         Json{{"transcript", "cloud"}, {"recap", "cloud recap"}}, Json::object()},
        {"NULL and empty columns are filled", Json{{"transcript", nullptr}, {"recap", ""}, {"session_notes", nullptr}},
         Json{{"transcript", "cloud"}, {"recap", "cloud recap"}, {"session_notes", "notes"}},
         Json{{"transcript", "cloud"}, {"recap", "cloud recap"}, {"session_notes", "notes"}}},
        {"a local value stays", Json{{"transcript", nullptr}, {"recap", "my recap"}},
         Json{{"transcript", "cloud"}, {"recap", "cloud recap"}}, Json{{"transcript", "cloud"}}},
        {"empty cloud shapes never fill", Json{{"transcript", nullptr}, {"transcript_segments", nullptr}, {"speaker_map", nullptr}},
         Json{{"transcript", ""}, {"transcript_segments", "[]"}, {"speaker_map", "{}"}}, Json::object()},
        {"columns outside the bodies are left alone", Json{{"transcript", nullptr}, {"title", nullptr}},
         Json{{"title", "Cloud title"}, {"cloud_upload_allowed", 1}}, Json::object()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SessionHistoryBackfillService::bodyUpdatesForSparseRow(c.existing, c.prepared), c.expected);
    }
}

TEST(SessionHistoryBackfill, WalksEveryPageInsertsWhatIsMissingFillsSparseRowsAndMarksTheUserDone) {
    ScopedLogCapture logs;
    Backfill f;
    f.putSessions(98);  // with the two below, exactly one full page: a second, empty page ends the walk
    f.putSession("untimed", {}, false);
    f.putSession("kept-off", Map{{"cloudSyncEnabled", Value(false)}});
    auto &store = f.loaded();
    f.insertRow("s005", nullptr, "my own recap");  // sparse
    f.insertRow("s006", "local words", nullptr);   // complete

    const SessionHistoryBackfillResult result = f.runBackfill(store);
    EXPECT_EQ(result.status, Status::completed);
    EXPECT_EQ(f.rows(), 98) << "one row per timed, synced cloud session";
    EXPECT_EQ(f.column("untimed", "title"), "<no row>");
    EXPECT_EQ(f.column("kept-off", "title"), "<no row>");
    EXPECT_EQ(f.column("s042", "transcript"), "words of s042");
    EXPECT_EQ(f.column("s042", "cloud_upload_allowed"), "1");
    EXPECT_EQ(f.column("s005", "transcript"), "words of s005") << "the sparse row takes the cloud body";
    EXPECT_EQ(f.column("s005", "recap"), "my own recap") << "what the device has is never overwritten";
    EXPECT_EQ(f.column("s005", "title"), "Local");
    EXPECT_EQ(f.column("s006", "transcript"), "local words");
    EXPECT_EQ(f.column("s006", "recap"), "<null>") << "a row with a transcript is not sparse";
    EXPECT_TRUE(f.marked());
    EXPECT_TRUE(logs->contains("Session history backfill v2 completed: 97 missing Sessions added across 2 pages"));

    // Done once per user: a later start reads nothing.
    f.cloud.recordRequests();
    EXPECT_EQ(f.runBackfill(store).status, Status::alreadyCompleted);
    EXPECT_TRUE(f.cloud.requestsTo("/sessions").empty());
}

TEST(SessionHistoryBackfill, NothingIsWalkedWhenTheDeviceAlreadyHoldsAsManyOrWhenItMayNotRun) {
    struct Case {
        const char *name;
        std::function<void(Backfill &)> arrange;
        Status expected;
    };
    const std::vector<Case> cases{
        {"device holds as many", [](Backfill &f) { f.insertRow("s000", "t", nullptr), f.insertRow("s001", "t", nullptr); },
         Status::countSatisfied},
        {"recording", [](Backfill &f) { f.live->active = true; }, Status::recording},
        {"region not ready", [](Backfill &f) { f.account->database = nullptr; }, Status::regionNotReady},
        {"signed out", [](Backfill &f) { f.account->uid.clear(); }, Status::cancelled},
        {"closed", [](Backfill &f) { f.store->historyBackfillService().dispose(); }, Status::disabled},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Backfill f;
        f.putSessions(2);
        auto &store = f.loaded();
        c.arrange(f);
        EXPECT_EQ(f.runBackfill(store).status, c.expected);
        EXPECT_FALSE(f.marked());
    }
}

TEST(SessionHistoryBackfill, TwoStartsShareOnePassAndAResetMakesTheRunningPassStale) {
    Backfill f;
    f.putSessions(3);
    auto &store = f.loaded();
    auto &service = store.historyBackfillService();
    f.cloud.recordRequests();
    auto first = SharedTask<SessionHistoryBackfillResult>(service.run());
    auto second = SharedTask<SessionHistoryBackfillResult>(service.run());
    EXPECT_EQ(runTask(first.get()).status, Status::completed);
    EXPECT_EQ(runTask(second.get()).status, Status::completed);
    EXPECT_EQ(f.cloud.requestsTo("runAggregationQuery").size(), 1u) << "one pass counted once";

    // A reset while a pass runs: that pass ends cancelled, and the start after it runs afresh.
    f.preferences->remove(SessionHistoryBackfillService::completionKey(f.uid));
    f.store->database().exec("DELETE FROM sessions");
    auto stale = SharedTask<SessionHistoryBackfillResult>(service.run());
    service.invalidate();
    auto fresh = SharedTask<SessionHistoryBackfillResult>(service.run());
    EXPECT_EQ(runTask(stale.get()).status, Status::cancelled);
    EXPECT_EQ(runTask(fresh.get()).status, Status::completed);
    EXPECT_EQ(f.rows(), 3);
}

TEST(SessionHistoryBackfill, ARecordingThatStartsMidWalkEndsThePassWithoutAMarker) {
    Backfill f;
    f.putSessions(150);
    auto &store = f.loaded();
    // The recording starts as soon as the first page has been written.
    int inserted = 0;
    auto pass = SharedTask<SessionHistoryBackfillResult>(store.historyBackfillService().run());
    EXPECT_TRUE(spinUntil([&] {
        inserted = f.rows();
        if (inserted >= 100 && !f.live->active) f.live->setState(true, false);
        return pass.isReady();
    }));
    EXPECT_EQ(runTask(pass.get()).status, Status::cancelled);
    EXPECT_FALSE(f.marked());
    EXPECT_LT(f.rows(), 150);
}

TEST(SessionHistoryBackfill, ASessionDeletedAfterItsPageWasFetchedIsNotBroughtBack) {
    ScopedLogCapture logs;
    Backfill f;
    f.putSessions(3);
    auto &store = f.loaded();
    f.insertRow("s001", "local words", nullptr);
    const qint64 doomed = store.database().getLastInsertRowid();
    // Every database step waits behind this gate until the page holding s001 has been answered.
    auto release = std::make_shared<AsyncEvent>();
    auto gate = SharedTask<bool>(store.serializeSessionDatabaseMutation([release]() -> QCoro::Task<bool> {
        co_await *release;
        co_return true;
    }));
    bool pageAnswered = false;
    f.cloud.setRequestObserver([&](const firebase::fake::RecordedRequest &r) {
        if (r.path.endsWith(":runQuery")) pageAnswered = true;  // the answer is made right after this
    });
    auto deletion = SharedTask<SessionHistoryController::DeletionOutcome>(store.deleteSession(doomed, false));
    // The deletion has begun: its row removal waits behind the gate.
    ASSERT_TRUE(spinUntil([&] { return store.isCloudDeletionPending(QStringLiteral("s001")); }));
    auto pass = SharedTask<SessionHistoryBackfillResult>(store.historyBackfillService().run());
    ASSERT_TRUE(spinUntil([&] { return pageAnswered; }));
    release->set();

    runTask(deletion.get());
    EXPECT_EQ(runTask(pass.get()).status, Status::completed);
    f.cloud.setRequestObserver({});
    EXPECT_TRUE(logs->contains("Session deleted successfully"));
    EXPECT_FALSE(f.cloud.document("(default)", "users/" + f.uid + "/sessions/s001").has_value());
    EXPECT_EQ(f.column("s001", "title"), "<no row>") << "the stale page must not bring the deleted session back";
    EXPECT_EQ(f.column("s002", "title"), "Cloud s002");
    EXPECT_EQ(f.rows(), 2);
}

TEST(SessionHistoryBackfill, TheRemovalLedgerTellsWhatWasRemovedSinceAMark) {
    SessionRemovalLedger ledger;
    ledger.noteRemoved(QStringLiteral("before"));
    const quint64 mark = ledger.mark();
    ledger.insert(QStringLiteral("pending"));
    ledger.insert(QStringLiteral("settled"));
    ledger.erase(QStringLiteral("settled"));
    ledger.noteRemoved(QStringLiteral("after"));
    ledger.erase(QStringLiteral("never-pending"));  // nothing was in flight: no removal
    struct Case {
        const char *id;
        bool removedSince;
    };
    for (const Case &c : std::vector<Case>{{"before", false}, {"pending", true}, {"settled", true}, {"after", true},
                                           {"never-pending", false}, {"unknown", false}}) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(ledger.removedSince(QString::fromLatin1(c.id), mark), c.removedSince);
    }
    EXPECT_EQ(ledger.count(QStringLiteral("pending")), 1u);
    EXPECT_EQ(ledger.count(QStringLiteral("settled")), 0u);
    ledger.forgetRemovals();
    EXPECT_FALSE(ledger.removedSince(QStringLiteral("after"), mark));
    EXPECT_TRUE(ledger.removedSince(QStringLiteral("pending"), mark)) << "a deletion in flight is not forgotten";
}

// The authentication repository's list of services waiting for the regional database reaches the
// registered store, which starts a pass once its list has loaded.
TEST(SessionHistoryBackfill, TheRegionalDatabaseBecomingReadyStartsAPass) {
    Backfill f;
    f.putSessions(2);
    f.make();
    installAppAccountScreenServices();  // the fan-out reaches the registered store by name, as in the App
    SessionHistoryController *store = ServiceRegistry::instance().put(std::move(f.store));  // its start opens the database
    struct Unregister {
        ~Unregister() { ServiceRegistry::instance().removeAll(); }
    } unregister;
    ASSERT_TRUE(spinUntil([&] { return store->isDatabaseReady(); }));
    const auto rows = [&] { return store->database().execAndGet("SELECT count(*) FROM sessions").getInt(); };
    // The fan-out reaches the store by its name; the live session's part has nothing to do here.
    struct NoSessions final : AccountSessionNeighbours {
        QCoro::Task<void> loadSessionList() override { co_return; }
        QCoro::Task<void> reloadSessionList() override { co_return; }
        void meetingReminderRegionalReady() override {}
        void activeSessionRegionalReady() override {}
        QCoro::Task<void> endWearableBinding() override { co_return; }
        void forgetWaitingMeetingReminder() override {}
        QCoro::Task<void> deleteMeetingToolCredentials() override { co_return; }
    };
    AuthenticationRepository repository{AuthenticationRepository::Environment{}, std::make_unique<NoSessions>(),
                                        {std::make_shared<AppAccountDatabase>(), appCloudSyncState(nullptr), appPersonalizationRecords(nullptr)},
                                        StartupHealthTelemetry(std::make_shared<rozi::test::StartupHealthRecorder>())};

    f.cloudSync->enabled = false;
    runTask(store->loadSessions());  // the list has loaded once, without a pass (sync off)
    repository.notifyDeferredListeners();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(rows(), 0) << "sync off: the ready call starts nothing";

    f.cloudSync->enabled = true;
    repository.notifyDeferredListeners();
    ASSERT_TRUE(spinUntil([&] { return f.marked(); }));
    EXPECT_EQ(rows(), 2);
}

// Undecided rows that reached the cloud take their decision from the cloud's session list, read
// from the server: listed gives 1, listed as kept on its device asks the session's own document;
// unlisted and already decided rows keep their value. The regional database becoming ready starts it.
TEST(SessionUploadEligibilityLegacy, UndecidedRowsAreDecidedFromTheCloudsSessionList) {
    Backfill f;
    auto &store = f.loaded();
    f.preferences->setBool(SessionHistoryBackfillService::completionKey(f.uid), true);  // no history pass meanwhile
    const auto row = [&](const char *cloudId, const char *allowed) {
        store.database().exec(std::string("INSERT INTO sessions(user_id, firestore_id, date, title, cloud_upload_allowed) VALUES ('") +
                              f.uid.toStdString() + "', '" + cloudId + "', '2024-01-01T10:00:00', 't', " + allowed + ")");
        return store.database().getLastInsertRowid();
    };
    const auto list = [&](const QString &id, std::optional<bool> syncEnabled) {
        Map fields{{"title", Value(QStringLiteral("t"))}};
        if (syncEnabled) fields.set("cloudSyncEnabled", Value(*syncEnabled));
        f.cloud.putDocument("(default)", "users/" + f.uid + "/sessionList/" + id, fields);
    };
    const qint64 listed = row("listed", "NULL"), twin = row("listed", "NULL");
    const qint64 kept = row("kept", "NULL"), keptButOpen = row("kept-open", "NULL"), unlisted = row("unlisted", "NULL");
    const qint64 decided = row("decided", "0"), local = row("", "NULL");
    list("listed", std::nullopt);
    list("kept", false);
    f.cloud.putDocument("(default)", "users/" + f.uid + "/sessions/kept", Map{{"cloudSyncEnabled", Value(false)}});
    list("kept-open", false);
    f.cloud.putDocument("(default)", "users/" + f.uid + "/sessions/kept-open", Map{{"title", Value(QStringLiteral("t"))}});
    list("decided", true);
    // Exactly one full page: a second, empty page ends the walk.
    for (int i = 0; i < 96; ++i) list(QString("filler-%1").arg(i, 2, 10, QLatin1Char('0')), true);
    f.cloud.recordRequests();

    store.onRegionalServiceReady();
    const auto value = [&](qint64 id) {
        SQLite::Statement q(store.database(), "SELECT ifnull(cloud_upload_allowed, -1) FROM sessions WHERE id = ?");
        q.bind(1, static_cast<int64_t>(id));
        return q.executeStep() ? q.getColumn(0).getInt() : -2;
    };
    ASSERT_TRUE(spinUntil([&] { return value(listed) != -1; }));
    struct Expected {
        qint64 id;
        int value;
    };
    for (const Expected &e : std::vector<Expected>{{listed, 1}, {twin, 1}, {kept, 0}, {keptButOpen, 1}, {unlisted, -1}, {decided, 0}, {local, -1}}) {
        SCOPED_TRACE(e.id);
        EXPECT_EQ(value(e.id), e.value);
    }
    int pages = 0;
    for (const auto &r : f.cloud.requestsTo(":runQuery"))
        if (r.body.contains("sessionList")) ++pages;
    EXPECT_EQ(pages, 2);
}

// A page the server did not answer, a refusal, a switch turned off or a region for another user:
// nothing is written and the rows stay undecided; two calls while one runs share it.
TEST(SessionUploadEligibilityLegacy, NothingIsWrittenUnlessTheWholeListCameFromTheServer) {
    struct Case {
        const char *name;
        int status;          // answer of the list read (0: the read succeeds)
        bool syncOff;
        const char *log;     // warning expected
    };
    const std::vector<Case> cases{
        {"refused", 403, false, nullptr},
        {"server error", 503, false, "Session legacy decision unavailable user_id="},
        {"sync off", 0, true, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLogCapture logs;
        Backfill f;
        auto &store = f.loaded();
        store.database().exec("INSERT INTO sessions(user_id, firestore_id, date, title) VALUES ('" + f.uid.toStdString() +
                              "', 'listed', '2024-01-01T10:00:00', 't')");
        f.cloud.putDocument("(default)", "users/" + f.uid + "/sessionList/listed", Map{{"title", Value(QStringLiteral("t"))}});
        if (c.status) {
            firebase::fake::Fault fault;
            fault.kind = firebase::fake::Fault::Kind::Status;
            fault.method = "POST";
            fault.pathContains = ":runQuery";
            fault.status = c.status;
            fault.body = c.status == 403 ? "{\"error\":{\"code\":403,\"message\":\"no\",\"status\":\"PERMISSION_DENIED\"}}"
                                         : "{\"error\":{\"code\":503,\"message\":\"down\",\"status\":\"UNAVAILABLE\"}}";
            fault.times = -1;
            f.cloud.addFault(fault);
        }
        f.cloudSync->enabled = !c.syncOff;
        f.cloud.recordRequests();
        auto first = SharedTask<void>(store.uploadEligibility().resolveLegacy(f.uid));
        auto second = SharedTask<void>(store.uploadEligibility().resolveLegacy(f.uid));
        runTask(first.get());  // virtual time stands still: no read here may pass its limit
        runTask(second.get());
        EXPECT_TRUE(store.database().execAndGet("SELECT cloud_upload_allowed IS NULL FROM sessions").getInt());
        if (c.log) EXPECT_TRUE(logs->contains(c.log));
        EXPECT_FALSE(logs->contains("Session legacy decision unavailable") && !c.log);
        if (c.syncOff) EXPECT_TRUE(f.cloud.requestsTo(":runQuery").empty());
        if (c.status == 403) EXPECT_EQ(f.cloud.requestsTo(":runQuery").size(), 1u) << "the second call joins the first";
    }
}

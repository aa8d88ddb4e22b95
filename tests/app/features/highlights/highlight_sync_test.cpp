// The highlights list over a real local table and the loopback cloud: paging, the merge of both
// stores, changes made while a load waits, the listener's window, deletions that the cloud refuses,
// and the store seam the capture uses.
#include "features/highlights/highlight_controller.h"
#include "support/highlight_sources_twin.h"
#include "features/highlights/highlight_load_data.h"

#include "features/cloud/regional_firestore_service.h"
#include "features/history/session_history_schema.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "runtime/secure_storage.h"
#include "runtime/service_registry.h"
#include "fake_cloud.h"
#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

namespace {

using firebase::Map;
using firebase::Value;
using rozi::test::runTask;
using rozi::test::spinUntil;

// A capture store the tests can call directly.
class StoringHighlights : public HighlightController {
public:
    using HighlightController::HighlightController;
    using HighlightController::storeNewHighlight;
};

// Seeded times go through the app's own text format, so the rows and documents of these tests read
// back like those the app writes.
QString iso(const QDateTime &t) { return Highlight::dateTimeText(t); }

// A fixed UTC origin; tests add seconds to it to control the order of highlights.
const QDateTime kBase = QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);

// Joins a temporary SQLite file, a fake cloud and a signed-in client around one controller. Tests
// seed rows and documents, drive the controller, then check three places: its list, the table and
// the cloud. The account known to the cloud and the user reported to the controller are separate
// members, so a test can switch users without touching authentication.
class HighlightSyncFixture : public ::testing::Test {
protected:
    // The order matters: the cloud must run before client options are taken from it, the app must
    // exist before the sign-in, and the regional service is initialized with the uid that the
    // account creation returned.
    void SetUp() override {
        // The registry is shared by the whole process, so entries left by an earlier test are
        // dropped first.
        registry().removeAll();
        prefs_ = std::make_unique<PreferencesStore>(dir_.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs_.get());
        clock_->advance(std::chrono::hours(24 * 365 * 3));
        // Zero means that the cloud did not start. A fatal failure in SetUp also keeps the test
        // body from running.
        ASSERT_NE(cloud_.start(), 0);
        app_ = std::make_unique<firebase::FirebaseApp>(cloud_.clientOptions(dir_.filePath("cache")));
        app_->auth().setSecureStorage(&storage_);
        firebase::FirebaseApp::setInstance(app_.get());
        uid_ = cloud_.createUser("a@rozi.dev", "secret-pw");
        runTask(app_->auth().signInWithEmailAndPassword("a@rozi.dev", "secret-pw"));
        RegionalFirestoreService::setApp(app_.get());
        runTask(RegionalFirestoreService::initialize(DataProtectionRegion::Us, uid_));
        signedIn_ = uid_;
        db_ = std::make_unique<SQLite::Database>(dir_.filePath("sessions.db").toStdString(),
                                                 SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // Both tables have to exist before the startup checks run on the database.
        session_schema::createSessionsTable(*db_);
        session_schema::createHighlightsTable(*db_);
        session_schema::runStartupChecks(*db_);
    }
    // The controller goes first because its sources reach into the database, the regional service
    // and this fixture. Each global pointer is cleared before the object behind it is destroyed.
    void TearDown() override {
        controller_.reset();
        RegionalFirestoreService::reset();
        RegionalFirestoreService::setApp(nullptr);
        firebase::FirebaseApp::setInstance(nullptr);
        app_.reset();
        PreferencesStore::setInstance(nullptr);
        registry().removeAll();
    }

    // Built on first use and then kept, so a test can seed data and set flags beforehand. The
    // callbacks read the fixture's members when called, so changing signedIn_, sync_ or
    // regionReady_ later also affects the existing controller.
    StoringHighlights &controller() {
        if (!controller_) {
            HighlightSourcesTwin::Script e;
            e.currentUid = [this] { return signedIn_; };
            e.database = [this] { return db_.get(); };
            e.isCloudSyncEnabled = [this] { return sync_; };
            // Null stands for a region that is not ready, and is also returned for a uid other
            // than the test account's.
            e.regionalDatabaseFor = [this](QString uid) -> firebase::Firestore * {
                return regionReady_ && uid == uid_ ? RegionalFirestoreService::instance().firestore : nullptr;
            };
            controller_ = std::make_unique<StoringHighlights>(std::move(e));
        }
        return *controller_;
    }
    firebase::Firestore &firestore() { return *RegionalFirestoreService::instance().firestore; }

    // One local row; returns its id.
    qint64 insertRow(const QString &uid, const QString &createdAt, const QString &timestamp, const QString &firestoreId = {},
                     const QString &rawQuote = QStringLiteral("quote"), const QString &title = QStringLiteral("local"),
                     qint64 sessionId = 1, const QString &sessionFirestoreId = {}) {
        // Eight placeholders are bound in column order; the time index is fixed at 0 and the
        // cleaned quote, main idea and insight are empty. A changed column list must keep the bind
        // numbers in step.
        SQLite::Statement q(*db_,
                            "INSERT INTO highlights (user_id, session_id, session_firestore_id, firestore_id, timestamp, time_index, "
                            "raw_quote, cleaned_quote, title, main_idea, ai_insight, created_at) VALUES (?, ?, ?, ?, ?, 0, ?, '', ?, '', '', ?)");
        q.bind(1, uid.toStdString());
        q.bind(2, static_cast<int64_t>(sessionId));
        // Binding without a value stores NULL, so a missing cloud id is NULL and not an empty
        // string, which is how some checks tell the two apart.
        if (sessionFirestoreId.isEmpty()) q.bind(3);
        else q.bind(3, sessionFirestoreId.toStdString());
        if (firestoreId.isEmpty()) q.bind(4);
        else q.bind(4, firestoreId.toStdString());
        q.bind(5, timestamp.toStdString());
        q.bind(6, rawQuote.toStdString());
        q.bind(7, title.toStdString());
        q.bind(8, createdAt.toStdString());
        q.exec();
        return db_->getLastInsertRowid();
    }
    // Built from uid_, not signedIn_, so it keeps pointing at the test account after a switch or
    // sign-out.
    QString docPath(const QString &id) const { return "users/" + uid_ + "/highlights/" + id; }
    // Writes the document straight into the fake cloud, past the controller. The default title
    // differs from the one insertRow uses, which lets a test see which copy an entry shows.
    void putCloud(const QString &id, const QDateTime &timestamp, const QString &title = QStringLiteral("cloud")) {
        cloud_.putDocument("(default)", docPath(id),
                           Map{{"sessionId", Value("1")}, {"sessionFirestoreId", Value(nullptr)},
                               {"timestamp", Value(iso(timestamp.toUTC()))}, {"timeIndex", Value(1000)},
                               {"rawQuote", Value("cloud quote")}, {"cleanedQuote", Value("")}, {"title", Value(title)},
                               {"mainIdea", Value("")}, {"aiInsight", Value("")}, {"createdAt", Value(iso(timestamp))}});
    }
    // The condition is pasted into the SQL, so callers quote their own text values; passing 1
    // counts the whole table.
    int rowsWhere(const std::string &condition) {
        SQLite::Statement q(*db_, "SELECT COUNT(*) FROM highlights WHERE " + condition);
        q.executeStep();
        return q.getColumn(0).getInt();
    }
    // Being a set, this folds entries without a cloud id into one empty string and hides
    // duplicates, so tests that care about counts check the list size as well.
    std::set<QString> listedCloudIds() {
        std::set<QString> ids;
        for (const Highlight &h : controller().highlights()) ids.insert(h.firestoreId);
        return ids;
    }
    // Returns once the load task has finished; what the listener or a deletion retry does
    // afterwards has to be waited for separately.
    void load() { runTask(controller().startHighlightLoad()); }
    // Polls the listener until `condition` holds.
    bool pollUntil(const std::function<bool()> &condition) {
        // The condition is checked before each refresh, so no further poll is requested once it
        // holds.
        return spinUntil([&] {
            if (condition()) return true;
            firestore().refreshNow();
            return false;
        });
    }
    // Answers the next commits with a 403 permission error, after which they work again. It
    // matches on the path alone, so deletes and writes both use it up; call it right before the
    // action that should fail.
    void refuseNextCommits(int times) {
        firebase::fake::Fault fault;
        fault.method = "POST";
        fault.pathContains = ":commit";
        fault.status = 403;
        fault.body = R"({"error":{"code":403,"message":"Missing or insufficient permissions.","status":"PERMISSION_DENIED"}})";
        fault.times = times;
        cloud_.addFault(fault);
    }

    // Members are destroyed in reverse order: the database closes before its directory is removed,
    // and the app goes before the storage it was given.
    ScopedVirtualClock clock_;
    QTemporaryDir dir_;
    std::unique_ptr<PreferencesStore> prefs_;
    firebase::fake::FakeCloud cloud_;
    InMemorySecureStorage storage_;
    std::unique_ptr<firebase::FirebaseApp> app_;
    std::unique_ptr<SQLite::Database> db_;
    std::unique_ptr<StoringHighlights> controller_;
    QString uid_;
    // The uid the controller sees. It starts equal to uid_, and clearing or replacing it plays a
    // sign-out or an account switch.
    QString signedIn_;
    bool sync_ = true;
    bool regionReady_ = true;
};

using HighlightsSync = HighlightSyncFixture;

}  // namespace

TEST_F(HighlightsSync, LocalPagesKeepTiesAcrossPageEndsAndSkipRowsThatCannotBeShown) {
    sync_ = false;
    // 450 rows made oldest first; in the newest-first walk, rows 199/200 and 399/400 share their
    // created time, so each pair straddles a page end.
    std::vector<qint64> ids;
    for (int i = 0; i < 450; ++i) {
        // Row i sits at position 449 - i in the newest-first walk. Giving row 249 the second of
        // row 250 ties positions 200 and 199, and row 49 does the same for 400 and 399. Paging on
        // the created time alone would lose or repeat a row there.
        int second = i;
        if (i == 249) second = 250;
        if (i == 49) second = 50;
        // 7 and 450 share no factor, so the products give each minute from 0 to 449 once. The
        // display times are thus distinct and out of step with creation order, which makes the
        // later sort check meaningful.
        const QString timestamp = i == 20 ? QStringLiteral("garbage") : iso(kBase.addSecs(60 * ((i * 7) % 450)));
        ids.push_back(insertRow(uid_, iso(kBase.addSecs(second)), timestamp, {}, i == 10 ? QString() : QStringLiteral("quote")));
    }
    // Must not show up in any count below.
    insertRow(QStringLiteral("someone-else"), iso(kBase), iso(kBase));

    const HighlightLoadData::LocalResult local = HighlightLoadData::loadLocal(*db_, uid_);
    // 450 rows in pages of 200 make 200 + 200 + 50. The row with the unreadable timestamp is the
    // one counted as skipped; the row with the empty quote is still among the 449.
    EXPECT_EQ(local.pages, 3);
    EXPECT_EQ(local.skippedRows, 1);
    EXPECT_EQ(local.highlights.size(), 449u);

    rozi::test::ScopedLogCapture logs;
    // Recording starts before the load; otherwise the checks for absent requests would prove
    // nothing.
    cloud_.recordRequests();
    load();
    const auto &list = controller().highlights();
    // One fewer than the loader returned, because the controller also leaves out the row without a
    // quote.
    ASSERT_EQ(list.size(), 448u);
    std::set<QString> seen;
    for (std::size_t i = 0; i < list.size(); ++i) {
        seen.insert(*list[i].localId);
        if (i > 0) EXPECT_GE(list[i - 1].timestamp, list[i].timestamp) << i;
    }
    EXPECT_EQ(seen.size(), 448u);
    // Both rows of each tied pair, and the row after them, must have survived the page change.
    for (const int i : {48, 49, 50, 248, 249, 250}) EXPECT_TRUE(seen.count(QString::number(ids[std::size_t(i)]))) << i;
    EXPECT_FALSE(seen.count(QString::number(ids[10])));
    EXPECT_FALSE(seen.count(QString::number(ids[20])));
    EXPECT_FALSE(controller().isLoading());
    // Sync off: the cloud is neither read nor listened to.
    EXPECT_TRUE(cloud_.requestsTo("highlights").empty());
    EXPECT_TRUE(cloud_.requestsTo(":runQuery").empty());
    // With sync off the cloud is left out by choice, which must not be reported as waiting for a
    // region.
    EXPECT_FALSE(logs->contains("deferring"));
}

TEST_F(HighlightsSync, ACloudCopyIsListedOnceAsTheLocalRowAndTheListenerFilesNewDocumentsLocally) {
    // This row and the cloud document c1 are the same highlight, while c2 exists only in the
    // cloud.
    const qint64 local = insertRow(uid_, iso(kBase), iso(kBase), "c1");
    putCloud("c1", kBase, "cloud title");
    putCloud("c2", kBase.addSecs(60));
    rozi::test::ScopedLogCapture logs;
    load();
    EXPECT_TRUE(logs->contains("Loaded 2 highlights from server"));
    // The server returned two and the table one, yet two are listed, because the shared cloud id
    // merges them. c2 is a minute newer and comes first, and the merged entry keeps its row id.
    ASSERT_EQ(controller().highlights().size(), 2u);
    EXPECT_EQ(controller().highlights()[0].firestoreId, "c2");
    EXPECT_EQ(controller().highlights()[1].localId, QString::number(local));
    // The listener's first snapshot writes the newest documents into the table.
    ASSERT_TRUE(pollUntil([&] { return rowsWhere("firestore_id = 'c2' AND user_id = '" + uid_.toStdString() + "'") == 1; }));
    // c1 was in the same snapshot and must not gain a second row.
    EXPECT_EQ(rowsWhere("firestore_id = 'c1'"), 1);
    ASSERT_EQ(controller().highlights().size(), 2u);
    // An entry's local id has to be a table row id; a cloud id standing in for it would break
    // later lookups of the row.
    for (const Highlight &h : controller().highlights()) EXPECT_NE(h.localId, std::optional<QString>(h.firestoreId));
}

// Chooses what interrupts the server read: a sign-out, or else the deletion of a highlight.
struct MidReadCase {
    const char *name;
    bool signOut;
};

class HighlightsMidRead : public HighlightSyncFixture, public ::testing::WithParamInterface<MidReadCase> {};

// The observer acts when the load's query reaches the cloud, so local state changes while the load
// is still waiting for its answer. The load must then respect that change instead of restoring
// what it read earlier.
TEST_P(HighlightsMidRead, WhatHappensDuringTheServerReadWinsOverItsResult) {
    const qint64 doomed = insertRow(uid_, iso(kBase), iso(kBase), "c1");
    insertRow(uid_, iso(kBase.addSecs(1)), iso(kBase.addSecs(1)));
    putCloud("c1", kBase);
    putCloud("c3", kBase.addSecs(120));
    // The local result is newest first, so the older of the two rows is at the back; the assertion
    // below confirms it.
    const Highlight doomedHighlight = HighlightLoadData::loadLocal(*db_, uid_).highlights.back();
    ASSERT_EQ(doomedHighlight.localId, QString::number(doomed));

    // Declared outside the observer because the deletion is only started there and must live on
    // until it is awaited after the load.
    std::unique_ptr<rozi::test::Started<void>> deleting;
    bool acted = false;
    cloud_.setRequestObserver([&](const firebase::fake::RecordedRequest &r) {
        // Only the first query triggers the action; without the flag, later queries would repeat
        // it.
        if (acted || !r.path.contains(":runQuery")) return;
        acted = true;
        if (GetParam().signOut) {
            // The user is cleared before the reset, so the controller already finds nobody signed
            // in while it runs.
            signedIn_.clear();
            runTask(controller().resetUserData());
        } else {
            deleting = rozi::test::startTask(controller().deleteHighlight(doomedHighlight));
        }
    });
    rozi::test::ScopedLogCapture logs;
    load();
    ASSERT_TRUE(acted);
    if (GetParam().signOut) {
        EXPECT_TRUE(controller().highlights().empty());
        EXPECT_TRUE(logs->contains("Highlight load superseded"));
        return;
    }
    // The empty id is the row that exists only locally. c1 stays out although the document was
    // still in the cloud when the query arrived.
    EXPECT_EQ(listedCloudIds(), (std::set<QString>{QString(), "c3"}));
    // The load can finish before the deletion does, so the row and the document are checked only
    // after this wait.
    ASSERT_TRUE(spinUntil([&] { return deleting->done(); }));
    EXPECT_EQ(rowsWhere("id = " + std::to_string(doomed)), 0);
    EXPECT_FALSE(cloud_.document("(default)", docPath("c1")));
}

// Each case name becomes the suffix of its test name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(HighlightsSync, HighlightsMidRead,
                         ::testing::Values(MidReadCase{"delete", false}, MidReadCase{"sign_out", true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(HighlightsSync, ANewerDocumentPushingTheOldestOutOfTheListenerWindowChangesNothing) {
    // Fifty documents a minute apart fill the listener's window exactly. The number is padded to
    // two digits, so the oldest is h00.
    for (int i = 0; i < 50; ++i) putCloud(QStringLiteral("h%1").arg(i, 2, 10, QLatin1Char('0')), kBase.addSecs(60 * i));
    load();
    ASSERT_EQ(controller().highlights().size(), 50u);
    // The listener must have seen all fifty first; otherwise h00 could not be reported as leaving
    // its window.
    ASSERT_TRUE(pollUntil([&] { return rowsWhere("user_id = '" + uid_.toStdString() + "'") == 50; }));

    rozi::test::ScopedLogCapture logs;
    putCloud(QStringLiteral("h50"), kBase.addSecs(60 * 50));
    // For a limited query, a document pushed out by a newer one is reported as removed, just like
    // a deleted one. The controller has to tell them apart, and this message shows that it did.
    ASSERT_TRUE(pollUntil([&] { return logs->contains("Highlight left the listener window and stays: h00"); }));
    // The list may outgrow the window: 50 loaded entries plus h50 make 51, with h00 still last and
    // its row still in the table.
    ASSERT_TRUE(pollUntil([&] { return controller().highlights().size() == 51u; }));
    EXPECT_EQ(controller().highlights().front().firestoreId, "h50");
    EXPECT_EQ(controller().highlights().back().firestoreId, "h00");
    EXPECT_EQ(rowsWhere("firestore_id = 'h00'"), 1);
}

TEST_F(HighlightsSync, ADocumentDeletedElsewhereRemovesOnlyTheSignedInUsersRow) {
    // Two users' rows carry the same cloud id, so a removal that matched on that id alone would
    // delete both.
    insertRow(uid_, iso(kBase), iso(kBase), "c9");
    insertRow(QStringLiteral("someone-else"), iso(kBase), iso(kBase), "c9");
    putCloud("c9", kBase);
    load();
    ASSERT_EQ(controller().highlights().size(), 1u);
    // Let the first snapshot settle before the document goes.
    ASSERT_TRUE(pollUntil([&] { return controller().highlights()[0].title == "cloud"; }));
    // The title has changed from the row's to the document's by now, which proves that the
    // listener knew c9 and can report its removal.
    cloud_.removeDocument("(default)", docPath("c9"));
    ASSERT_TRUE(pollUntil([&] { return controller().highlights().empty(); }));
    EXPECT_EQ(rowsWhere("user_id = '" + uid_.toStdString() + "'"), 0);
    EXPECT_EQ(rowsWhere("user_id = 'someone-else' AND firestore_id = 'c9'"), 1);
}

TEST_F(HighlightsSync, ARefusedCloudDeleteStaysDeletedThroughListenerAndLoadsUntilARetryGetsThrough) {
    const qint64 id = insertRow(uid_, iso(kBase), iso(kBase), "c1");
    putCloud("c1", kBase);
    // A second highlight without a cloud copy; it must outlast each step and is the single entry
    // left after the deletion.
    insertRow(uid_, iso(kBase.addSecs(5)), iso(kBase.addSecs(5)));
    load();
    ASSERT_EQ(controller().highlights().size(), 2u);
    // Copied out of the list, because the deletion changes the list while the task still needs the
    // highlight.
    const Highlight target = *std::find_if(controller().highlights().begin(), controller().highlights().end(),
                                           [](const Highlight &h) { return h.firestoreId == "c1"; });
    ASSERT_EQ(target.localId, QString::number(id));

    // The delete and the first retry are refused.
    refuseNextCommits(2);
    rozi::test::ScopedLogCapture logs;
    // The refusal does not surface as an exception. The entry leaves the list, and the cloud id is
    // remembered as pending so that a later load can try again.
    runTask(controller().deleteHighlight(target));
    EXPECT_TRUE(logs->contains("Failed to delete highlight from Firestore: c1"));
    EXPECT_EQ(HighlightController::pendingCloudDeletions(uid_), QStringList{"c1"});
    ASSERT_TRUE(cloud_.document("(default)", docPath("c1")));
    ASSERT_EQ(controller().highlights().size(), 1u);

    // The listener sees the document again and leaves it out.
    ASSERT_TRUE(pollUntil([&] { return logs->contains("Highlight with a pending cloud deletion skipped: c1"); }));
    EXPECT_EQ(controller().highlights().size(), 1u);
    // The skipped document must not return to the table either, or the next load would list it as
    // a local row.
    EXPECT_EQ(rowsWhere("firestore_id = 'c1'"), 0);

    // A load retries (refused again) and leaves the cloud copy out.
    load();
    // One empty id means that only the local highlight is listed, although the server still holds
    // c1.
    EXPECT_EQ(listedCloudIds(), (std::set<QString>{QString()}));
    // The retry may end after the load has returned, hence the wait before its outcome is checked.
    ASSERT_TRUE(spinUntil([&] { return logs->contains("Pending cloud deletion of highlight still failing: c1"); }));
    EXPECT_EQ(HighlightController::pendingCloudDeletions(uid_), QStringList{"c1"});
    ASSERT_TRUE(cloud_.document("(default)", docPath("c1")));

    // The next retry gets through and the entry is forgotten.
    load();
    EXPECT_EQ(listedCloudIds(), (std::set<QString>{QString()}));
    ASSERT_TRUE(spinUntil([&] { return HighlightController::pendingCloudDeletions(uid_).isEmpty(); }));
    EXPECT_FALSE(cloud_.document("(default)", docPath("c1")));
    // With the pending entry gone, nothing filters c1 any more; it stays away because the document
    // itself no longer exists.
    load();
    EXPECT_EQ(controller().highlights().size(), 1u);
    // Another user's pending entries are theirs alone.
    EXPECT_TRUE(HighlightController::pendingCloudDeletions(QStringLiteral("someone-else")).isEmpty());
}

TEST_F(HighlightsSync, DeletingAHighlightThatIsNotTheUsersRowFailsAndChangesNothing) {
    insertRow(QStringLiteral("someone-else"), iso(kBase), iso(kBase), "c1");
    sync_ = false;
    load();
    // Read directly through the loader for the other user, since the controller would not list
    // this row.
    Highlight foreign = HighlightLoadData::loadLocal(*db_, QStringLiteral("someone-else")).highlights.front();
    // The row's owner differs from the signed-in user, so the deletion must fail loudly and leave
    // the row in place.
    EXPECT_THROW(runTask(controller().deleteHighlight(foreign)), std::runtime_error);
    EXPECT_EQ(rowsWhere("1"), 1);
}

// The first three flags set up the situation and the last two state the outcome: whether storing
// throws, and whether a cloud document exists afterwards.
struct StoreCase {
    const char *name;
    bool upload;
    bool refuseWrite;
    bool otherUserSignedIn;
    bool fails;
    bool cloudCopy;
};

class HighlightsStore : public HighlightSyncFixture, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(HighlightsStore, ANewHighlightGetsItsRowListHeadAndCloudDocumentOnlyAsItsCaseAllows) {
    const StoreCase &c = GetParam();
    // The setting follows the upload flag, so the load and the store agree on whether the cloud is
    // used.
    sync_ = c.upload;
    // The session the new highlight names.
    SQLite::Statement session(*db_, "INSERT INTO sessions(id, user_id, firestore_id) VALUES (4, ?, 's-cloud')");
    session.bind(1, uid_.toStdString());
    session.exec();
    // One older entry gives the list a known size of one and lets the test see that the new
    // highlight goes to the head.
    insertRow(uid_, iso(kBase), iso(kBase));
    load();
    ASSERT_EQ(controller().highlights().size(), 1u);
    // Set after the load, so the commit that meets the refusal is the one for the new highlight.
    if (c.refuseWrite) refuseNextCommits(1);
    // The highlight is still stored under uid_, so this is an account switch between capturing and
    // storing.
    if (c.otherUserSignedIn) signedIn_ = QStringLiteral("someone-else");

    Highlight fresh;
    fresh.localSessionId = QStringLiteral("4");
    fresh.sessionFirestoreId = QStringLiteral("s-cloud");
    // Given in local time on purpose: the document must hold UTC. An hour after 09:00 UTC is
    // expected as 10:00:00.000Z in any time zone.
    fresh.timestamp = kBase.addSecs(3600).toLocalTime();
    fresh.timeIndex = 5'700'000;
    fresh.rawQuote = QStringLiteral("raw");
    fresh.cleanedQuote = QStringLiteral("clean");
    fresh.title = QStringLiteral("New");
    fresh.createdAt = kBase.addSecs(3610).toLocalTime();
    cloud_.recordRequests();
    // Stays empty when storing throws. The exception is swallowed here because the comparison with
    // the expected failure below judges it.
    std::optional<Highlight> stored;
    try {
        stored = runTask(controller().storeNewHighlight(fresh, uid_, c.upload));
    } catch (const std::exception &) {
    }
    EXPECT_EQ(!stored, c.fails);
    const std::string mine = "user_id = '" + uid_.toStdString() + "'";
    if (c.otherUserSignedIn) {
        // Only the seeded row is left in the whole table, so nothing was written for either user.
        EXPECT_EQ(rowsWhere("1"), 1);
        return;
    }
    // Holds for a refused upload too: the row is written and kept even though storing reports a
    // failure.
    EXPECT_EQ(rowsWhere(mine + " AND title = 'New' AND session_id = 4 AND time_index = 5700000"), 1);
    const QStringList docs = cloud_.documentPaths("(default)", "users/" + uid_ + "/highlights/");
    if (!c.cloudCopy) {
        EXPECT_TRUE(docs.isEmpty());
        EXPECT_EQ(rowsWhere(mine + " AND title = 'New' AND firestore_id IS NULL"), 1);
        // After a refused write the row exists but is not yet in the list, so the list stays at
        // one; with sync off, storing succeeds and the list grows to two.
        EXPECT_EQ(controller().highlights().size(), c.fails ? 1u : 2u);
        // The refused case does send a commit, so the absence of one is expected only without
        // upload.
        if (!c.upload) EXPECT_TRUE(cloud_.requestsTo(":commit").empty());
        if (stored) EXPECT_EQ(controller().highlights().front().localId, stored->localId);
        return;
    }
    ASSERT_EQ(docs.size(), 1);
    const Map doc = *cloud_.document("(default)", docs.front());
    // Ten fields and no id among them; the document is identified by its path alone.
    EXPECT_EQ(doc.size(), 10);
    EXPECT_TRUE(doc.value(u"timestamp").toString().endsWith('Z'));
    EXPECT_EQ(doc.value(u"timestamp").toString(), "2026-03-01T10:00:00.000Z");
    EXPECT_EQ(doc.value(u"sessionId").toString(), "4");
    EXPECT_FALSE(doc.contains(u"id"));
    ASSERT_TRUE(stored);
    // The cloud id handed back, the document's name and the id written to the row have to agree,
    // because later merges and deletions rely on it.
    EXPECT_EQ(docs.front(), docPath(stored->firestoreId));
    EXPECT_EQ(rowsWhere(mine + " AND firestore_id = '" + stored->firestoreId.toStdString() + "'"), 1);
    ASSERT_EQ(controller().highlights().size(), 2u);
    EXPECT_EQ(controller().highlights().front().firestoreId, stored->firestoreId);
}

INSTANTIATE_TEST_SUITE_P(HighlightsSync, HighlightsStore,
                         ::testing::Values(StoreCase{"sync_off", false, false, false, false, false},
                                           StoreCase{"uploaded", true, false, false, false, true},
                                           StoreCase{"refused_write", true, true, false, true, false},
                                           StoreCase{"account_switched", true, false, true, true, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(HighlightsSync, AFollowedSessionsHighlightsReplaceItsEntriesAndSessionQueriesKeepTheirRules) {
    sync_ = false;
    // A row of local session 12 without a cloud session id.
    insertRow(uid_, iso(kBase), iso(kBase), {}, QStringLiteral("quote"), QStringLiteral("mine"), 12);
    load();
    Highlight remote;
    // The remote highlight names local session 12 as well as cloud session X, so the two queries
    // below can show which id each one goes by.
    remote.localSessionId = QStringLiteral("12");
    remote.sessionFirestoreId = QStringLiteral("X");
    remote.firestoreId = QStringLiteral("r1");
    remote.timestamp = kBase.addSecs(60);
    remote.rawQuote = QStringLiteral("remote");
    controller().updateRemoteHighlights("X", {remote});
    ASSERT_EQ(controller().highlights().size(), 2u);
    EXPECT_EQ(controller().highlights().front().firestoreId, "r1");
    EXPECT_EQ(rowsWhere("1"), 1);  // the table is not touched

    // Only the table row is returned, although the remote entry also carries local session 12.
    const auto byLocal = controller().getHighlightsForSession(QStringLiteral("12"), std::nullopt);
    ASSERT_EQ(byLocal.size(), 1u);
    EXPECT_EQ(byLocal[0].title, "mine");
    const auto byCloud = controller().getHighlightsForSession(std::nullopt, QStringLiteral("X"));
    ASSERT_EQ(byCloud.size(), 1u);
    EXPECT_EQ(byCloud[0].firestoreId, "r1");
    // Without either id the answer is empty, not the whole list.
    EXPECT_TRUE(controller().getHighlightsForSession(std::nullopt, std::nullopt).empty());

    // An empty update replaces the entries of session X with nothing and leaves the local
    // highlight alone.
    controller().updateRemoteHighlights("X", {});
    EXPECT_EQ(controller().highlights().size(), 1u);
}

TEST_F(HighlightsSync, DeletingACloudSessionRemovesItsDocumentsRowsAndEntries) {
    // Three rows: one in session S, one in another session that must stay, and one in S that
    // belongs to another user.
    insertRow(uid_, iso(kBase), iso(kBase), "c1", QStringLiteral("quote"), QStringLiteral("t"), 1, QStringLiteral("S"));
    insertRow(uid_, iso(kBase.addSecs(1)), iso(kBase.addSecs(1)), {}, QStringLiteral("quote"), QStringLiteral("kept"), 2);
    insertRow(QStringLiteral("someone-else"), iso(kBase), iso(kBase), {}, QStringLiteral("quote"), QStringLiteral("t"), 1,
              QStringLiteral("S"));
    cloud_.putDocument("(default)", docPath("c1"), Map{{"sessionFirestoreId", Value("S")}, {"rawQuote", Value("q")}});
    // c2 has no local row, so its deletion has to come from a cloud query on the session id rather
    // than from the table.
    cloud_.putDocument("(default)", docPath("c2"), Map{{"sessionFirestoreId", Value("S")}, {"rawQuote", Value("q")}});
    // Keeps the load local, so c2 is not listed. The session's deletion below still reaches the
    // cloud.
    sync_ = false;
    load();
    ASSERT_EQ(controller().highlights().size(), 2u);

    rozi::test::ScopedLogCapture logs;
    // An empty id could match highlights that have no cloud session, so it is only logged; the two
    // documents are still there for the next call.
    runTask(controller().deleteHighlightsForFirestoreSession(QString()));
    EXPECT_TRUE(logs->contains("Attempted to delete highlights with empty sessionFirestoreId"));
    runTask(controller().deleteHighlightsForFirestoreSession("S"));
    EXPECT_TRUE(logs->contains("Deleted 2 highlights from Firestore for session: S"));
    EXPECT_TRUE(cloud_.documentPaths("(default)", "users/" + uid_ + "/highlights/").isEmpty());
    EXPECT_EQ(rowsWhere("session_firestore_id = 'S'"), 1);  // someone else's
    ASSERT_EQ(controller().highlights().size(), 1u);
    EXPECT_EQ(controller().highlights()[0].title, "kept");
}

TEST_F(HighlightsSync, ALoadBeforeTheRegionIsReadyShowsLocalRowsAndTheReadyRegionReloadsWithTheCloud) {
    // The sources now return no regional database, while sync is on and a user is signed in.
    regionReady_ = false;
    insertRow(uid_, iso(kBase), iso(kBase));
    putCloud("c1", kBase.addSecs(60));
    rozi::test::ScopedLogCapture logs;
    cloud_.recordRequests();
    load();
    EXPECT_TRUE(logs->contains("HighlightController: deferring cloud load — regional service not ready for " + uid_));
    EXPECT_EQ(controller().highlights().size(), 1u);
    // The load finished with the local row alone instead of waiting for the region or failing.
    EXPECT_TRUE(cloud_.requestsTo(":runQuery").empty());

    // Signed out, readiness does nothing; signed in, it reloads with the cloud and listens.
    signedIn_.clear();
    controller().onRegionalServiceReady();
    EXPECT_FALSE(logs->contains("regional service ready"));
    signedIn_ = uid_;
    // Both the user and the region must be in place before the notification, because the reload
    // asks for them again.
    regionReady_ = true;
    controller().onRegionalServiceReady();
    EXPECT_TRUE(logs->contains("HighlightController: regional service ready, reloading highlights"));
    // The notification returns before its reload is finished. Waiting for the size and the loading
    // flag together avoids looking at a half-finished load.
    ASSERT_TRUE(spinUntil([&] { return controller().highlights().size() == 2u && !controller().isLoading(); }));
    EXPECT_EQ(controller().highlights().front().firestoreId, "c1");
    // c1 reaching the table shows that the listener was started too, not just a single read.
    ASSERT_TRUE(pollUntil([&] { return rowsWhere("firestore_id = 'c1'") == 1; }));
}

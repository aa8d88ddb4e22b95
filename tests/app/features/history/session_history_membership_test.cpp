// Local sessions whose cloud session is gone: found once per user against the cloud's list of the
// user's sessions, hidden from the list and from search while sync is on, kept in the database,
// and shown again when their cloud document returns.
#include "session_history_fixture.h"

#include "runtime/secure_storage.h"
#include "features/history/session_list_membership_reconciler.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include "fake_cloud.h"
#include "support/scripted_live_session.h"

using namespace rozi::test;
using Json = nlohmann::ordered_json;
using firebase::Map;
using firebase::Value;
using Reconciler = SessionListMembershipReconciler;

namespace {

struct Membership : StoreFixture {
    ScopedVirtualClock clock;
    firebase::fake::FakeCloud cloud;
    InMemorySecureStorage storage;
    std::unique_ptr<firebase::FirebaseApp> app;
    QString uid;
    std::shared_ptr<ScriptedLiveSession> live = std::make_shared<ScriptedLiveSession>();

    Membership() {
        EXPECT_NE(cloud.start(), 0);
        app = std::make_unique<firebase::FirebaseApp>(cloud.clientOptions(dir.filePath("cloud-cache")));
        app->auth().setSecureStorage(&storage);
        uid = cloud.createUser("lin@example.com", "secret-pw");
        runTask(app->auth().signInWithEmailAndPassword("lin@example.com", "secret-pw"));
        account->uid = uid;
        account->database = &app->firestore();
        cloudSync->enabled = true;
    }
    QString path(const QString &rest) const { return "users/" + uid + "/" + rest; }
    // The session's cloud document and, when `listed`, its entry in the cloud's session list.
    void putCloudSession(const QString &id, const QString &title, bool listed, int minute) {
        const Value start(firebase::Timestamp::fromMilliseconds(1'700'000'000'000LL + minute * 60'000LL));
        cloud.putDocument("(default)", path("sessions/" + id), Map{{"title", Value(title)}, {"startTime", start}});
        if (listed) {
            cloud.putDocument("(default)", path("sessionList/" + id),
                              Map{{"title", Value(title)}, {"startTime", start}, {"duration", Value(30)}});
        }
    }
    // Rows hold their upload decision, so the cloud's list is read only by the membership pass.
    qint64 insertRow(const std::optional<QString> &cloudId, const QString &title, bool restored = false, int uploadAllowed = 1) {
        SQLite::Statement q(store->database(),
                            "INSERT INTO sessions(user_id, firestore_id, date, duration, title, transcript, recap, "
                            "restored_without_deletion_check, cloud_upload_allowed) VALUES (?, ?, '2024-05-01T10:00:00', 20, ?, 'words', ?, ?, ?)");
        q.bind(1, uid.toStdString());
        if (cloudId) q.bind(2, cloudId->toStdString());
        q.bind(3, title.toStdString());
        q.bind(4, ("recap about " + title).toStdString());
        if (restored) q.bind(5, 1);
        q.bind(6, uploadAllowed);
        q.exec();
        return store->database().getLastInsertRowid();
    }
    bool listed(const QString &title) const {
        for (const Json &s : toJsonList(store->sessions()))
            if (s.value("title", Json()) == title.toStdString()) return true;
        return false;
    }
    std::set<std::string> titles() const {
        std::set<std::string> out;
        for (const Json &s : toJsonList(store->sessions())) out.insert(s.value("title", std::string()));
        return out;
    }
    QStringList storedAbsent() const { return preferences->getStringList(Reconciler::absentIdsKeyFor(uid)).value_or(QStringList()); }
    bool marked() const { return preferences->getBool(Reconciler::completeKeyFor(uid)).value_or(false); }
    int rows() { return store->database().execAndGet("SELECT count(*) FROM sessions").getInt(); }
    int documentReads(const QString &id) {
        int n = 0;
        for (const auto &r : cloud.requestsTo("/sessions/" + id))
            if (r.method == "GET") ++n;
        return n;
    }
    int listReads() {
        int n = 0;
        for (const auto &r : cloud.requestsTo(":runQuery"))
            if (r.body.contains("sessionList") && r.body.contains("__name__")) ++n;
        return n;
    }
};

}  // namespace

TEST(SessionListMembership, TheOnePassHidesOnlyLocalSessionsThatNeitherListNorDocumentKnows) {
    ScopedLogCapture logs;
    Membership f;
    f.putCloudSession("listed", "Listed", true, 1);
    f.putCloudSession("document-only", "Document only", false, 2);  // missing from the list but still a session
    auto &store = f.open();
    f.insertRow(QStringLiteral("listed"), "Listed");
    f.insertRow(QStringLiteral("document-only"), "Document only");
    const qint64 gone = f.insertRow(QStringLiteral("gone"), "Gone");
    f.insertRow(QStringLiteral("gone"), "Gone twin");
    f.insertRow(QStringLiteral("restored-gone"), "Restored", true);
    f.insertRow(std::nullopt, "Never uploaded");
    f.insertRow(QStringLiteral("  "), "Blank id");
    f.insertRow(QStringLiteral("a/b"), "Slash id");
    // Stored state from an earlier run: blanks trimmed, empty entries dropped, a listed id released.
    f.preferences->setStringList(Reconciler::absentIdsKeyFor(f.uid), {QStringLiteral(" listed "), QString(), QStringLiteral("elsewhere")});
    store.setSelectedSession(SessionMap{{"id", gone}, {"firestore_id", "gone"}, {"title", "Gone"}});
    f.cloud.recordRequests();

    runTask(store.loadSessions());

    EXPECT_EQ(f.titles(), (std::set<std::string>{"Listed", "Document only", "Restored", "Never uploaded", "Blank id", "Slash id"}));
    EXPECT_FALSE(store.selectedSession().has_value()) << "a selected session hidden as gone is cleared";
    EXPECT_EQ(f.store->database().execAndGet("SELECT count(*) FROM sessions WHERE firestore_id = 'gone'").getInt(), 2)
        << "hidden sessions stay in the database, both twins";
    EXPECT_EQ(f.storedAbsent(), (QStringList{QStringLiteral("elsewhere"), QStringLiteral("gone")}));
    EXPECT_TRUE(f.marked());
    EXPECT_TRUE(logs->contains("Completed Session-list membership reconciliation (cloud=1, hidden=2)"));
    EXPECT_EQ(f.documentReads("gone"), 1) << "twins share one look-up";
    EXPECT_EQ(f.documentReads("document-only"), 1);
    EXPECT_EQ(f.documentReads("listed"), 0);
    EXPECT_EQ(f.documentReads("restored-gone"), 0) << "restored rows are never examined";
    EXPECT_TRUE(f.cloud.requestsTo("/sessions/a/b").empty()) << "an id that is a path reads nothing";

    // Search leaves hidden sessions out, even with more hidden hits than the result limit. The
    // needle is in the recaps only: title hits come from the loaded list, which the rows inserted
    // here have not reached yet, so only the database's body hits can show.
    for (int i = 0; i < 4; ++i) f.insertRow(QStringLiteral("gone"), QStringLiteral("Gone extra %1").arg(i));
    f.insertRow(std::nullopt, "Gone but not hidden");
    auto hits = runTask(store.searchSessions(QStringLiteral("about Gone")));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].session.value("title", std::string()), "Gone but not hidden");
    EXPECT_EQ(hits[0].matchedField, "recap");
    // Loaded, the visible row is a title hit; the hidden ones are not in the list to match.
    runTask(store.loadSessions());
    hits = runTask(store.searchSessions(QStringLiteral("Gone")));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].session.value("title", std::string()), "Gone but not hidden");
    EXPECT_EQ(hits[0].matchedField, "title");

    // Once per user: the next load asks the cloud's list nothing.
    f.cloud.clearRequests();
    runTask(store.loadSessions());
    EXPECT_EQ(f.listReads(), 0);
    EXPECT_FALSE(f.listed("Gone"));

    // Sync off: nothing is hidden, nothing stored changes; on again: hidden again.
    f.cloudSync->enabled = false;
    runTask(store.loadSessions());
    EXPECT_TRUE(std::any_of(store.sessions().begin(), store.sessions().end(),
                            [](const SessionListRow &s) { return s.value("firestore_id", Json()) == Json("gone"); }))
        << "sync off shows the hidden session again (its twins listed as one)";
    EXPECT_EQ(runTask(store.searchSessions(QStringLiteral("Gone extra 3"))).size(), 1u);
    EXPECT_EQ(f.storedAbsent(), (QStringList{QStringLiteral("elsewhere"), QStringLiteral("gone")}));
    f.cloudSync->enabled = true;
    runTask(store.loadSessions());
    EXPECT_FALSE(f.listed("Gone"));

    // A reset forgets what is in memory; the stored ids stay for the next load.
    runTask(store.resetUserData());
    EXPECT_EQ(store.sessionListMembership().absentIdCount(), 0);
    EXPECT_FALSE(store.sessionListMembership().isSuppressed(QStringLiteral("gone")));
    runTask(store.loadSessions());
    EXPECT_FALSE(f.listed("Gone"));
}

// A session imported while sync was off stays on this device: it has a cloud id but no cloud
// copy. Signing out and back in with sync on lists it beside the synced one and keeps it local,
// also where an earlier pass had already hidden it.
TEST(SessionListMembership, ASessionKeptOnThisDeviceIsListedAfterSigningInAgainWithSync) {
    struct Case {
        const char *name;
        bool hiddenByAnEarlierPass;
    };
    for (const Case &c : {Case{"first pass", false}, Case{"hidden by an earlier pass", true}}) {
        SCOPED_TRACE(c.name);
        ScopedLogCapture logs;
        Membership f;
        f.cloudSync->enabled = false;
        f.putCloudSession("synced", "Synced", true, 1);
        auto &store = f.open();
        f.insertRow(QStringLiteral("synced"), "Synced");
        const qint64 local = f.insertRow(QStringLiteral("on-device"), "mic.wav", false, 0);
        f.insertRow(QStringLiteral("gone"), "Gone");
        if (c.hiddenByAnEarlierPass) {
            f.preferences->setStringList(Reconciler::absentIdsKeyFor(f.uid), {QStringLiteral("on-device")});
            f.preferences->setBool(Reconciler::completeKeyFor(f.uid), true);
        }
        runTask(store.loadSessions());
        EXPECT_TRUE(f.listed("mic.wav"));

        runTask(store.resetUserData());  // signed out
        f.account->uid.clear();
        f.account->uid = f.uid;  // signed in again, choosing sync across devices
        f.cloudSync->enabled = true;
        f.cloud.recordRequests();
        runTask(store.loadSessions());

        EXPECT_TRUE(f.listed("mic.wav"));
        EXPECT_TRUE(f.listed("Synced"));
        EXPECT_FALSE(store.sessionListMembership().isSuppressed(QStringLiteral("on-device")));
        EXPECT_EQ(f.documentReads("on-device"), 0) << "a session kept on this device is never looked for in the cloud";
        EXPECT_FALSE(f.cloud.document("(default)", f.path("sessions/on-device"))) << "kept, not uploaded";
        SQLite::Statement q(store.database(), "SELECT cloud_upload_allowed FROM sessions WHERE id = ?");
        q.bind(1, static_cast<int64_t>(local));
        ASSERT_TRUE(q.executeStep());
        EXPECT_EQ(q.getColumn(0).getInt(), 0);
        if (!c.hiddenByAnEarlierPass) {
            // The pass itself still hides a synced session that is gone from the cloud.
            EXPECT_FALSE(f.listed("Gone"));
            EXPECT_EQ(f.storedAbsent(), QStringList{QStringLiteral("gone")});
        }
    }
}

TEST(SessionListMembership, APassThatCannotConfirmChangesNothingAndRunsAgainOnTheNextLoad) {
    ScopedLogCapture logs;
    Membership f;
    f.putCloudSession("listed", "Listed", true, 1);
    auto &store = f.open();
    f.insertRow(QStringLiteral("listed"), "Listed");
    f.insertRow(QStringLiteral("gone"), "Gone");
    f.insertRow(QStringLiteral("gone-too"), "Gone too");
    firebase::fake::Fault refused;
    refused.kind = firebase::fake::Fault::Kind::Status;
    refused.method = "GET";
    refused.pathContains = "/sessions/gone-too";
    refused.status = 403;
    refused.body = "{\"error\":{\"code\":403,\"message\":\"refused\",\"status\":\"PERMISSION_DENIED\"}}";
    refused.times = -1;
    f.cloud.addFault(refused);

    runTask(store.loadSessions());
    EXPECT_TRUE(f.listed("Gone")) << "one unanswered look-up keeps the whole display as it was";
    EXPECT_TRUE(f.listed("Gone too"));
    EXPECT_FALSE(f.marked());
    EXPECT_TRUE(f.storedAbsent().isEmpty());
    EXPECT_TRUE(logs->contains("Could not confirm Session-list membership for gone-too; keeping current display state"));

    f.cloud.clearFaults();
    runTask(store.loadSessions());
    EXPECT_FALSE(f.listed("Gone"));
    EXPECT_FALSE(f.listed("Gone too"));
    EXPECT_TRUE(f.listed("Listed"));
    EXPECT_TRUE(f.marked());
}

TEST(SessionListMembership, NoPassRunsWhileRecordingOrForAUserWhoLeftAndTheMarkerEndsItAtOnce) {
    struct Case {
        const char *name;
        std::function<void(Membership &)> arrange;
    };
    const std::vector<Case> cases{
        {"marker present", [](Membership &f) { f.preferences->setBool(Reconciler::completeKeyFor(f.uid), true); }},
        {"sync off", [](Membership &f) { f.cloudSync->enabled = false; }},
        {"region not ready", [](Membership &f) { f.account->database = nullptr; }},
        {"another user", [](Membership &f) { f.account->uid = QStringLiteral("someone-else"); }},
        {"recording", [](Membership &f) { f.live->active = true; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Membership f;
        auto &store = f.open();
        store.setLiveSession(f.live);
        f.insertRow(QStringLiteral("gone"), "Gone");
        c.arrange(f);
        f.cloud.recordRequests();
        EXPECT_FALSE(runTask(store.sessionListMembership().reconcileOnce(f.uid)));
        EXPECT_EQ(f.listReads(), 0);
        EXPECT_EQ(f.documentReads("gone"), 0);
        EXPECT_EQ(store.sessionListMembership().absentIdCount(), 0);
    }
}

TEST(SessionListMembership, AHiddenSessionWhoseCloudDocumentReturnsIsListedAgain) {
    ScopedLogCapture logs;
    Membership f;
    f.putCloudSession("listed", "Listed", true, 1);
    auto &store = f.open();
    f.insertRow(QStringLiteral("listed"), "Listed");
    f.insertRow(QStringLiteral("back"), "Back again");
    runTask(store.loadSessions());
    ASSERT_FALSE(f.listed("Back again"));
    ASSERT_EQ(f.storedAbsent(), QStringList{QStringLiteral("back")});
    ASSERT_TRUE(spinUntil([&] { return logs->contains("[SessionsListener] snapshot:"); }));

    // Another device restores it: the listener's next poll brings the document, which releases it.
    f.putCloudSession("back", "Back again", true, 2);
    ASSERT_TRUE(spinUntil([&] {
        if (f.listed("Back again")) return true;
        f.clock->advance(std::chrono::seconds(1));
        return false;
    }));
    EXPECT_TRUE(f.storedAbsent().isEmpty());
    EXPECT_FALSE(store.sessionListMembership().isSuppressed(QStringLiteral("back")));
    runTask(store.loadSessions());
    EXPECT_TRUE(f.listed("Back again"));
}

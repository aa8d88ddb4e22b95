// Starting a session on the user's second device against a loopback cloud: the App's guard sees
// the first device's live session, the window's conflict dialog asks, and only "End & Start Here"
// clears that session's markers from the user document before this device's session starts. The
// Omi start follows the account's link state from the wearable controller.
#include "shell/shell_services.h"
#include "features/cloud/firestore_service.h"
#include "features/cloud/regional_firestore_service.h"
#include "features/live_session/session_controller.h"
#include "features/live_session/session_controller_app_services.h"
#include "features/wearable/omi_controller.h"
#include "runtime/async_event.h"
#include "runtime/preferences_store.h"
#include "runtime/service_registry.h"
#include "shell/session_controller_wiring.h"

#include "live_session_fixture.h"
#include "support/qml_loader.h"
#include "support/session_store_twin.h"
#include "support/speech_engine_twin.h"
#include "support/toast_capture.h"
#include "support/session_services_twin.h"

#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

using namespace rozi::test;
using namespace std::chrono_literals;
using Source = SessionController::TranscriptSource;

namespace {

QQuickItem *findItem(QQuickItem *item, const QString &name) {
    if (!item) return nullptr;
    if (item->objectName() == name) return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findItem(child, name)) return found;
    return nullptr;
}

QString textField(const std::optional<firebase::Map> &doc, const char *key) {
    if (!doc) return {};
    const firebase::Value *v = doc->find(QString::fromLatin1(key));
    return v && v->isString() ? v->toString() : QString();
}

class StartOnSecondDevice : public LiveSessionCloud {
protected:
    void SetUp() override {
        LiveSessionCloud::SetUp();
        registry().removeAll();
        prefs_ = std::make_unique<PreferencesStore>(dir.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs_.get());
        first_ = device("a", "Ada's MacBook Pro");
        second_ = device("b", "Ada's iMac");
        runTask(second_->device->getDeviceId());
        // The second device is the App under test: its account, regional database and services.
        firebase::FirebaseApp::setInstance(second_->app.get());
        RegionalFirestoreService::setApp(second_->app.get());
        RegionalFirestoreService::reset();
        FirestoreService::resetInstance();
        runTask(RegionalFirestoreService::initialize(DataProtectionRegion::Us, uid));
        FirestoreService::markAuthComplete();
        store_.uid = uid;
        auto *guard = ShellServicesHost::app().name(&ShellServices::active, registry().put(std::make_unique<ActiveSessionController>(second_->guardEnvironment())));
        // The Omi link answers the fixture's link state.
        struct OmiFunctions final : wearable::OmiCloudFunctions {
            explicit OmiFunctions(const bool &linked) : linked(linked) {}
            QCoro::Task<QVariantMap> call(QString) override { co_return QVariantMap{{"isLinked", linked}}; }
            bool isSignedIn() const override { return true; }
            const bool &linked;
        };
        omi_ = registry().put(std::make_unique<OmiController>(std::make_unique<OmiFunctions>(omiLinked_), nullptr));
        wearable::nameAppOmiController(omi_);
        tracker_ = live_session::sessionTrackerAdapter(*second_->tracker);
        rozi::test::SessionServicesTwin s(sessionControllerAppServices({.activeSessions = guard}, std::make_shared<SessionLaterServices>()));
        s.sessionStore = [this]() -> live_session::SessionStore * { return &store_; };
        s.sessionTracker = [this]() -> live_session::SessionTracker * { return tracker_.get(); };
        s.speechEngine = [this]() -> SpeechEngine * { return &engine_; };
        s.cloudSyncEnabled = [] { return true; };
        s.uploadAdmission = []() -> QCoro::Task<bool> { co_return true; };
        s.requireSelectedAiReady = []() -> QCoro::Task<void> { co_return; };
        session_ = ShellServicesHost::app().name(&ShellServices::session, registry().put(std::make_unique<SessionController>(std::move(s))));
    }
    void TearDown() override {
        window_ = {};
        registry().removeAll();
        RegionalFirestoreService::reset();
        FirestoreService::resetInstance();
        RegionalFirestoreService::setApp(nullptr);
        firebase::FirebaseApp::setInstance(nullptr);
        PreferencesStore::setInstance(nullptr);
        LiveSessionCloud::TearDown();
    }

    // The window's dialog, as the dashboard places it.
    void showWindow() {
        window_ = loadQml("Item { SessionConflictDialog {} }");
        ASSERT_TRUE(window_.root) << window_.error.toStdString();
    }
    QQuickItem *inWindow(const char *name) { return findItem(window_.window->contentItem(), QString::fromLatin1(name)); }
    QObject *dialog() { return window_.root->findChild<QObject *>("sessionConflictDialog"); }

    // The first device records: its session document, marker and start lock are in the cloud.
    QString firstDeviceRecords() {
        first_->tracker->prepareSessionId(true);
        runTask(first_->tracker->startSession({}));
        settleWrites();
        return first_->tracker->getSessionId();
    }
    void setOmiLinked(bool linked) {
        omiLinked_ = linked;
        runTask(omi_->refreshStatus());
    }
    // Starts and lets the start run until it is done or waits for the user.
    std::unique_ptr<QCoro::Task<void>> beginStart(Source source) {
        SessionController::StartRequest request;
        request.transcriptSource = source;
        auto task = std::make_unique<QCoro::Task<void>>(session_->startSession(std::move(request)));
        waitFor([&] { return task->isReady() || !session_->sessionConflictDevice().isEmpty(); });
        return task;
    }
    void finish(QCoro::Task<void> &task) {
        for (int i = 0; i < 10 && !task.isReady(); ++i) advanceSeconds(1);
        ASSERT_TRUE(task.isReady());
    }
    bool logged(const QString &part) { return logs->lines.join(QLatin1Char('\n')).contains(part); }
    std::optional<firebase::Map> binding(const QString &owner = {}) {
        return cloud.document("(default)", "users/" + (owner.isEmpty() ? uid : owner) + "/omi-binding/current");
    }
    // A linked Omi session that has the wearable's one turn `text`.
    void startOmiSessionWithTurn(const QString &text) {
        setOmiLinked(true);
        auto started = beginStart(Source::omi);
        finish(*started);
        settleWrites();
        ASSERT_TRUE(session_->isActive()) << toasts_.texts().join(", ").toStdString();
        cloud.putDocument("(default)", "users/" + uid + "/sessions/" + second_->tracker->getSessionId() + "/omiSegments/s1",
                          firebase::Map{{"text", firebase::Value(text)}, {"startTime", firebase::Value(1.0)}});
        ASSERT_TRUE(waitFor([&] {
            advanceSeconds(1);
            return session_->sessionStatus() == QStringLiteral("Recording");
        }));
    }
    // This device's account becomes `email`'s.
    void switchAccount(const QString &email) {
        runTask(second_->app->auth().signOut());
        runTask(second_->app->auth().signInWithEmailAndPassword(email, "secret-pw"));
    }
    QCoro::Task<void> stopOrDelete(bool deletes, qint64 id) {
        if (deletes) {
            QCoro::Task<bool> deleting = session_->deletePausedSessionIfMatching(id, true);
            co_await std::move(deleting);
        } else {
            QCoro::Task<void> stopping = session_->stopSession();
            co_await std::move(stopping);
        }
    }

    std::unique_ptr<PreferencesStore> prefs_;
    std::unique_ptr<Device> first_, second_;
    SessionStoreTwin store_;
    SpeechEngineTwin engine_;
    std::unique_ptr<live_session::SessionTracker> tracker_;
    OmiController *omi_ = nullptr;
    SessionController *session_ = nullptr;
    bool omiLinked_ = true;
    LoadedQml window_;
    ToastCapture toasts_;
};

}  // namespace

TEST_F(StartOnSecondDevice, TheDialogAsksAndOnlyEndAndStartHereClearsTheOtherDevicesSession) {
    setOmiLinked(true);
    QmlWarningCollector warnings;
    showWindow();
    const QString theirs = firstDeviceRecords();
    ASSERT_EQ(textField(userDocument(), "activeSessionId"), theirs);
    struct Case {
        const char *name;
        std::function<void()> answer;
        bool startsHere;
    };
    const Case cases[] = {
        {"Cancel", [&] { QMetaObject::invokeMethod(inWindow("sessionConflictCancel"), "clicked"); }, false},
        {"Escape", [&] {
             QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
             QCoreApplication::sendEvent(window_.window.get(), &press);
             QCoreApplication::sendEvent(window_.window.get(), &release);
         }, false},
        {"End & Start Here", [&] { QMetaObject::invokeMethod(inWindow("sessionConflictEndAndStart"), "clicked"); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto start = beginStart(Source::omi);
        ASSERT_FALSE(start->isReady()) << "the start waits for the answer";
        EXPECT_EQ(session_->sessionConflictDevice(), "Ada's MacBook Pro");
        ASSERT_TRUE(dialog());
        EXPECT_TRUE(dialog()->property("visible").toBool());
        EXPECT_EQ(dialog()->property("headline").toString(), "Active Session Detected");
        QQuickItem *message = inWindow("sessionConflictMessage");
        ASSERT_TRUE(message);
        EXPECT_EQ(message->property("text").toString(),
                  "A session is currently active on Ada's MacBook Pro. Would you like to end it and start a new session here?");
        QQuickItem *cancel = inWindow("sessionConflictCancel");
        QQuickItem *end = inWindow("sessionConflictEndAndStart");
        ASSERT_TRUE(cancel && end);
        EXPECT_EQ(cancel->property("text").toString(), "Cancel");
        QQuickItem *endLabel = end->property("contentItem").value<QQuickItem *>();
        ASSERT_TRUE(endLabel);
        EXPECT_EQ(endLabel->property("text").toString(), "End & Start Here");
        EXPECT_TRUE(cancel->hasActiveFocus()) << "the keyboard lands on the safe answer";
        c.answer();
        if (c.startsHere) {
            // The markers go first; the start gives the other device 2 s to notice.
            ASSERT_TRUE(waitFor([&] {
                const std::optional<firebase::Map> user = userDocument();
                return user && !user->find(QStringLiteral("activeSessionId"));
            }));
            const std::optional<firebase::Map> cleared = userDocument();
            EXPECT_FALSE(cleared->find(QStringLiteral("activeSessionDevice")));
            EXPECT_FALSE(cleared->find(QStringLiteral("sessionLock")));
            EXPECT_FALSE(start->isReady());
            EXPECT_FALSE(session_->isActive());
        }
        finish(*start);
        settleWrites();
        EXPECT_FALSE(dialog()->property("visible").toBool());
        EXPECT_TRUE(session_->sessionConflictDevice().isEmpty());
        EXPECT_EQ(session_->isActive(), c.startsHere);
        EXPECT_FALSE(session_->isInitializing());
        const std::optional<firebase::Map> user = userDocument();
        if (c.startsHere) {
            const QString ours = second_->tracker->getSessionId();
            EXPECT_NE(ours, theirs);
            EXPECT_EQ(textField(user, "activeSessionId"), ours) << "the markers now name this device's session";
            EXPECT_EQ(textField(binding(), "roziSessionId"), ours);
        } else {
            EXPECT_EQ(textField(user, "activeSessionId"), theirs) << "the other device's session is left alone";
            EXPECT_TRUE(user && user->find(QStringLiteral("activeSessionDevice"))) << "and its device too";
            EXPECT_FALSE(binding()) << "nothing started here";
            EXPECT_TRUE(toasts_.texts().isEmpty()) << toasts_.texts().join(", ").toStdString();
        }
    }
    EXPECT_TRUE(logged("Clearing remote Session markers: " + theirs));
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join('\n').toStdString();
    runTask(session_->stopSession());
    settleWrites();
}

TEST_F(StartOnSecondDevice, AnOmiStartFollowsTheAccountsLinkAndTheWearablesTranscript) {
    // Unlinked: the start fails with the wearable's message and nothing is bound.
    setOmiLinked(false);
    auto refused = beginStart(Source::omi);
    finish(*refused);
    EXPECT_FALSE(session_->isActive());
    EXPECT_EQ(toasts_.texts(), QStringList{"Session Start Failed: Unable to start recording. Please try again."});
    EXPECT_TRUE(logged("Link your OMI account in Settings before starting an OMI session."));
    EXPECT_FALSE(binding());
    toasts_.reset();

    // Linked: the session starts without capture, bound to the wearable, and waits for it.
    setOmiLinked(true);
    auto started = beginStart(Source::omi);
    finish(*started);
    settleWrites();
    ASSERT_TRUE(session_->isActive()) << toasts_.texts().join(", ").toStdString();
    EXPECT_TRUE(toasts_.texts().isEmpty()) << toasts_.texts().join(", ").toStdString();
    EXPECT_EQ(session_->transcriptSource(), Source::omi);
    EXPECT_EQ(session_->sessionStatus(), "Waiting for OMI");
    EXPECT_EQ(engine_.startCalls, 0) << "nothing is transcribed here";
    const QString ours = second_->tracker->getSessionId();
    EXPECT_EQ(textField(binding(), "roziSessionId"), ours);
    EXPECT_EQ(textField(binding(), "status"), "waiting");

    // The wearable's segments reach the local row and the session's status.
    cloud.putDocument("(default)", "users/" + uid + "/sessions/" + ours + "/omiSegments/s2",
                      firebase::Map{{"text", firebase::Value("the budget")}, {"startTime", firebase::Value(2.0)}});
    cloud.putDocument("(default)", "users/" + uid + "/sessions/" + ours + "/omiSegments/s1",
                      firebase::Map{{"text", firebase::Value("Let us review")}, {"startTime", firebase::Value(1.0)}});
    ASSERT_TRUE(waitFor([&] {
        advanceSeconds(1);
        return session_->sessionStatus() == QStringLiteral("Recording");
    }));
    ASSERT_FALSE(store_.currentUpdates.empty());
    EXPECT_EQ(store_.currentUpdates.back().transcript, QStringLiteral("Let us review the budget"));
    EXPECT_EQ(engine_.transcriptOutput(), "Let us review the budget");

    // The stop ends the binding and stores the wearable's turns, in order, with their transcript;
    // no write of the stop leaves the turns out, and the cloud document gets them too.
    store_.speakerMap = nlohmann::ordered_json::object();
    const size_t updatesBefore = store_.currentUpdates.size();
    runTask(session_->stopSession());
    settleWrites();
    EXPECT_FALSE(session_->isActive());
    EXPECT_EQ(textField(binding(), "status"), "ended");
    ASSERT_GT(store_.currentUpdates.size(), updatesBefore);
    for (size_t i = updatesBefore; i < store_.currentUpdates.size(); ++i) {
        const auto &update = store_.currentUpdates[i];
        EXPECT_TRUE(!update.transcript || update.transcriptSegments) << "update " << i << " wrote the transcript without the turns";
    }
    const auto &row = store_.rows.begin()->second;
    ASSERT_TRUE(row.contains("transcript_segments"));
    const auto turns = nlohmann::ordered_json::parse(row["transcript_segments"].get<std::string>());
    ASSERT_EQ(turns.size(), 2u) << turns.dump();
    EXPECT_EQ(turns[0].value("text", ""), "Let us review");
    EXPECT_EQ(turns[0].value("omiSegmentId", ""), "s1");
    EXPECT_EQ(turns[1].value("text", ""), "the budget");
    EXPECT_EQ(row.value("transcript", ""), "Let us review the budget");
    const auto document = cloud.document("(default)", "users/" + uid + "/sessions/" + ours);
    ASSERT_TRUE(document);
    const firebase::Value *cloudTurns = document->find(QStringLiteral("transcriptSegments"));
    ASSERT_TRUE(cloudTurns && cloudTurns->isArray());
    EXPECT_EQ(cloudTurns->array().size(), 2);
}

// Deleting a live Omi session ends its binding as the stop does.
TEST_F(StartOnSecondDevice, DeletingAnOmiSessionEndsTheWearablesBinding) {
    setOmiLinked(true);
    auto started = beginStart(Source::omi);
    finish(*started);
    settleWrites();
    ASSERT_TRUE(session_->isActive()) << toasts_.texts().join(", ").toStdString();
    ASSERT_EQ(textField(binding(), "status"), "waiting");
    ASSERT_TRUE(store_.currentId);
    EXPECT_TRUE(runTask(session_->deletePausedSessionIfMatching(*store_.currentId, true)));
    settleWrites();
    EXPECT_FALSE(session_->isActive());
    EXPECT_EQ(store_.deleted.size(), 1u);
    EXPECT_EQ(textField(binding(), "status"), "ended");
}

// The stop stores the wearable's turns with its final transcript, unless the stored transcript
// changed while the stop ran (an edit, another device or a sync wrote it): that text is kept.
TEST_F(StartOnSecondDevice, AnOmiStopKeepsATranscriptEditedDuringTheStop) {
    const QString edited = QStringLiteral("Let us review the budget, edited");
    const bool cases[] = {false, true};
    for (const bool editedDuringStop : cases) {
        SCOPED_TRACE(editedDuringStop ? "edited during the stop" : "unedited");
        startOmiSessionWithTurn(QStringLiteral("Let us review"));
        ASSERT_TRUE(store_.currentId);
        const qint64 id = *store_.currentId;
        ASSERT_EQ(store_.transcriptOf(id), "Let us review");
        // The edit lands while the stop ends the binding, after the stop read the row.
        cloud.setRequestObserver([&](const firebase::fake::RecordedRequest &r) {
            const bool endsBinding = (r.path.contains("omi-binding") || r.body.contains("omi-binding")) && r.body.contains("ended");
            if (editedDuringStop && endsBinding)
                store_.rows[id]["transcript"] = edited.toStdString();
        });
        const size_t updatesBefore = store_.currentUpdates.size();
        runTask(session_->stopSession());
        cloud.setRequestObserver({});
        settleWrites();
        EXPECT_FALSE(session_->isActive());
        EXPECT_EQ(textField(binding(), "status"), "ended");
        EXPECT_EQ(store_.transcriptOf(id).toStdString(), editedDuringStop ? edited.toStdString() : "Let us review");
        // The turns are written either way; the final transcript with them only over an unchanged one.
        ASSERT_GT(store_.currentUpdates.size(), updatesBefore);
        const auto &last = store_.currentUpdates.back();
        EXPECT_TRUE(last.transcriptSegments);
        EXPECT_EQ(last.transcript.value_or("(none)").toStdString(), editedDuringStop ? "(none)" : "Let us review");
        const auto turns = nlohmann::ordered_json::parse(store_.rows[id]["transcript_segments"].get<std::string>());
        ASSERT_EQ(turns.size(), 1u) << turns.dump();
        EXPECT_EQ(turns[0].value("text", ""), "Let us review");
    }
}

// Another account signing in while a stop or a deletion of the Omi session runs keeps its own
// binding: the stop or deletion ends only the binding of the account it began under. Each case
// starts signed in afresh (the switch leaves the first account's live-session markers behind).
class OmiAccountSwitch : public StartOnSecondDevice, public ::testing::WithParamInterface<bool> {};

TEST_P(OmiAccountSwitch, DuringAStopOrDeletionLeavesTheNewAccountsBinding) {
    const bool deletes = GetParam();
    const QString bob = cloud.createUser("bob@example.com", "secret-pw");
    cloud.putDocument("(default)", "users/" + bob + "/omi-binding/current",
                      firebase::Map{{"status", firebase::Value("waiting")}, {"roziSessionId", firebase::Value("bobs")}});
    startOmiSessionWithTurn(QStringLiteral("Let us review"));
    ASSERT_TRUE(store_.currentId);
    ASSERT_EQ(textField(binding(), "status"), "waiting");
    // The stop waits in its read of the row, the deletion in its first cloud write.
    bool held = false;
    if (deletes) {
        cloud.setRequestObserver([&](const firebase::fake::RecordedRequest &r) {
            if (held || !r.path.contains(":commit")) return;
            held = true;
            cloud.addFault({firebase::fake::Fault::Kind::Delay, "POST", ":commit", 0, {}, 500, 1});
        });
    } else {
        store_.holdGetSession = std::make_shared<AsyncEvent>();
    }
    auto ending = startTask(stopOrDelete(deletes, *store_.currentId));
    ASSERT_TRUE(waitFor([&] { return held || store_.heldGetSessions > 0; }));
    ASSERT_FALSE(ending->done());
    cloud.setRequestObserver({});
    switchAccount("bob@example.com");
    ASSERT_EQ(second_->app->auth().currentUid(), bob);
    if (store_.holdGetSession) store_.holdGetSession->set();
    ASSERT_TRUE(waitFor([&] { return ending->done(); }));
    settleWrites();
    EXPECT_FALSE(session_->isActive());
    EXPECT_EQ(store_.deleted.size(), deletes ? 1u : 0u);
    EXPECT_EQ(textField(binding(bob), "status"), "waiting") << "the new account's binding was ended";
    EXPECT_EQ(textField(binding(bob), "roziSessionId"), "bobs");
}

INSTANTIATE_TEST_SUITE_P(StopAndDelete, OmiAccountSwitch, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Delete" : "Stop"; });

// A binding an earlier run left in force is ended once nothing runs; before the account's regional
// database is open the check waits for it.
TEST_F(StartOnSecondDevice, AStaleBindingIsEndedOnceTheRegionalDatabaseIsReady) {
    settleWrites();
    struct Case {
        const char *name;
        const char *status;
        bool ends;
    };
    const Case cases[] = {{"waiting", "waiting", true}, {"active", "active", true}, {"ended", "ended", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cloud.putDocument("(default)", "users/" + uid + "/omi-binding/current",
                          firebase::Map{{"status", firebase::Value(c.status)}, {"roziSessionId", firebase::Value("old")}});
        // Not open yet: the check waits.
        RegionalFirestoreService::reset();
        logs->lines.clear();
        runTask(session_->endStaleOmiBindingIfNeeded());
        EXPECT_TRUE(logged("[OMI] Stale binding check deferred — regional service not ready"));
        EXPECT_EQ(textField(binding(), "status"), c.status);
        runTask(RegionalFirestoreService::initialize(DataProtectionRegion::Us, uid));
        session_->onRegionalServiceReady();
        if (c.ends) waitFor([&] { return logged("[OMI] Ended stale OMI binding on launch."); });
        else runTask(session_->endStaleOmiBindingIfNeeded());  // the same check, run to its end
        settleWrites();
        EXPECT_EQ(textField(binding(), "status"), c.ends ? "ended" : c.status);
        EXPECT_EQ(binding()->find(QStringLiteral("updatedAt")) != nullptr, c.ends);
        EXPECT_EQ(logged("[OMI] Ended stale OMI binding on launch."), c.ends);
    }
    // The database opened for another account: the check waits; a sign-out in between forgets it.
    cloud.putDocument("(default)", "users/" + uid + "/omi-binding/current", firebase::Map{{"status", firebase::Value("waiting")}});
    runTask(RegionalFirestoreService::initialize(DataProtectionRegion::Us, QStringLiteral("someone-else")));
    runTask(session_->endStaleOmiBindingIfNeeded());
    runTask(RegionalFirestoreService::initialize(DataProtectionRegion::Us, uid));
    runTask(session_->resetUserData());
    session_->onRegionalServiceReady();
    settleWrites();
    EXPECT_EQ(textField(binding(), "status"), "waiting") << "the reset forgot the waiting check";
    // A running session is not stale.
    setOmiLinked(true);
    auto started = beginStart(Source::omi);
    finish(*started);
    settleWrites();
    ASSERT_TRUE(session_->isActive());
    runTask(session_->endStaleOmiBindingIfNeeded());
    settleWrites();
    EXPECT_EQ(textField(binding(), "status"), "waiting");
    runTask(session_->stopSession());
    settleWrites();
}

// The account's one binding may route to a session another device records now: the launch check
// leaves that device's binding in force and ends only a binding of no live session.
TEST_F(StartOnSecondDevice, TheLaunchCheckLeavesTheBindingOfASessionRecordingOnAnotherDevice) {
    settleWrites();
    const QString theirs = firstDeviceRecords();
    struct Case {
        const char *name;
        QString boundTo;
        const char *after;
    };
    const Case cases[] = {{"the other device's session", theirs, "active"}, {"a session no device records", "old", "ended"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cloud.putDocument("(default)", "users/" + uid + "/omi-binding/current",
                          firebase::Map{{"status", firebase::Value("active")}, {"roziSessionId", firebase::Value(c.boundTo)}});
        runTask(session_->endStaleOmiBindingIfNeeded());
        settleWrites();
        EXPECT_EQ(textField(binding(), "status"), c.after);
    }
    // This device's own marker, still fresh after a crash, names a leftover: its binding is ended.
    second_->tracker->prepareSessionId(true);
    runTask(second_->tracker->startSession({}));
    settleWrites();
    const QString crashed = second_->tracker->getSessionId();
    cloud.putDocument("(default)", "users/" + uid + "/omi-binding/current",
                      firebase::Map{{"status", firebase::Value("active")}, {"roziSessionId", firebase::Value(crashed)}});
    runTask(session_->endStaleOmiBindingIfNeeded());
    settleWrites();
    EXPECT_EQ(textField(binding(), "status"), "ended");
}

// A session that starts while the launch check reads the binding is not stale: the check leaves the
// new session's binding in force.
TEST_F(StartOnSecondDevice, ASessionStartingDuringTheStaleBindingCheckKeepsItsBinding) {
    settleWrites();
    cloud.putDocument("(default)", "users/" + uid + "/omi-binding/current",
                      firebase::Map{{"status", firebase::Value("waiting")}, {"roziSessionId", firebase::Value("old")}});
    setOmiLinked(true);
    auto checking = startTask(session_->endStaleOmiBindingIfNeeded());
    ASSERT_FALSE(checking->done()) << "the check did not wait for its read";
    auto started = beginStart(Source::omi);
    waitFor([&] { return checking->done(); });
    finish(*started);
    settleWrites();
    ASSERT_TRUE(session_->isActive()) << toasts_.texts().join(", ").toStdString();
    EXPECT_EQ(textField(binding(), "status"), "waiting");
    EXPECT_FALSE(logged("[OMI] Ended stale OMI binding on launch."));
    runTask(session_->stopSession());
    settleWrites();
}

// A wearable update still writing its cloud copy when the account is reset changes nothing of the
// reset controller: the session status it would have moved on stays the reset's.
TEST_F(StartOnSecondDevice, AnOmiUpdateThatOutlivesTheAccountLeavesTheResetStatus) {
    setOmiLinked(true);
    auto started = beginStart(Source::omi);
    finish(*started);
    settleWrites();
    ASSERT_TRUE(session_->isActive()) << toasts_.texts().join(", ").toStdString();
    const QString ours = second_->tracker->getSessionId();

    // The transcript's cloud write is held on the way back; the account is reset meanwhile.
    std::unique_ptr<QCoro::Task<void>> reset;
    cloud.setRequestObserver([&](const firebase::fake::RecordedRequest &r) {
        if (reset || !r.path.contains(":commit") || !r.body.contains("the budget")) return;
        cloud.addFault({firebase::fake::Fault::Kind::Delay, "POST", ":commit", 0, {}, 300, 1});
        reset = std::make_unique<QCoro::Task<void>>(session_->resetUserData());
    });
    cloud.putDocument("(default)", "users/" + uid + "/sessions/" + ours + "/omiSegments/s1",
                      firebase::Map{{"text", firebase::Value("the budget")}, {"startTime", firebase::Value(1.0)}});
    ASSERT_TRUE(waitFor([&] { return reset && reset->isReady(); }));
    cloud.setRequestObserver({});
    EXPECT_FALSE(session_->isActive());
    EXPECT_EQ(session_->sessionStatus(), "");
    // The held write comes back and the update goes on from there.
    settleWrites();
    advanceSeconds(1);
    EXPECT_EQ(session_->sessionStatus(), "") << "the update of the reset account moved the status on";
}

// The dialog's answers are pressed, never reached by an Alt chord: the "&" of "End & Start Here" is
// text, not a mnemonic that would end the other device's session on Alt+Space.
TEST_F(StartOnSecondDevice, AltSpaceDoesNotEndTheOtherDevicesSession) {
    setOmiLinked(true);
    showWindow();
    window_.window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.window.get()));
    const QString theirs = firstDeviceRecords();
    auto start = beginStart(Source::omi);
    ASSERT_FALSE(start->isReady());
    ASSERT_TRUE(dialog() && dialog()->property("visible").toBool());
    QQuickItem *end = inWindow("sessionConflictEndAndStart");
    ASSERT_TRUE(end);
    QTest::keyClick(window_.window.get(), Qt::Key_Space, Qt::AltModifier);
    settleWrites();
    EXPECT_EQ(textField(userDocument(), "activeSessionId"), theirs);
    // Space on the focused Cancel may have answered already; otherwise Cancel answers now.
    if (!session_->sessionConflictDevice().isEmpty()) QMetaObject::invokeMethod(inWindow("sessionConflictCancel"), "clicked");
    finish(*start);
    settleWrites();
    EXPECT_FALSE(session_->isActive());
    EXPECT_EQ(textField(userDocument(), "activeSessionId"), theirs) << "the other device's session is left alone";
}

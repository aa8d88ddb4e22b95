// The dashboard and the picker visibility store as start-up wires them: the profile and the picker
// copy of an EU account live in its regional database, never in the default one, and a session
// paused before the App quit is restored from the session history store rather than cleared.
#include "shell/shell_services.h"
#include "support/dashboard_sources_twin.h"
#include "shell/dashboard_wiring.h"
#include "features/cloud/account_cloud.h"
#include "shell/whisper_engine_wiring.h"
#include "features/cloud/custom_vocabulary_controller.h"
#include "features/cloud/personalization_store.h"
#include "features/cloud/session_store_access.h"
#include "features/speech/cloud/secure_storage_service.h"

#include "features/live_session/session_controller.h"
#include "runtime/service_registry.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "runtime/secure_storage.h"
#include "features/cloud/firestore_service.h"
#include "features/settings/picker_visibility_service.h"
#include "features/cloud/regional_firestore_service.h"
#include "ui/theme/toast_service.h"
#include "features/accounts/user_repository.h"

#include "firebase/auth.h"
#include "firebase/firebase_app.h"

#include "fake_cloud.h"
#include "app/features/history/session_history_fixture.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <QTemporaryDir>

#include "app/features/meeting_types/built_in_types_fixture.h"
#include <gtest/gtest.h>
#include "features/accounts/account_screen_services.h"

using namespace std::chrono_literals;
using firebase::Map;
using firebase::Value;

namespace {

// An EU account signed in against the loopback cloud, with the user repository registered as at
// start-up.
class AppMainDashboardRegion : public ::testing::Test {
protected:
    // Leaves the account signed in but its regional database closed, so a test decides when the
    // region opens by calling openEuDatabase(). The registry is emptied first so that no service
    // from an earlier test is found.
    void SetUp() override {
        rozi::test::importBuiltInSessionTypes();
        registry().removeAll();
        prefs_ = std::make_unique<PreferencesStore>(dir_.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs_.get());
        ASSERT_NE(cloud_.start(), 0);
        app_ = std::make_unique<firebase::FirebaseApp>(cloud_.clientOptions(dir_.filePath("cloud")));
        app_->auth().setSecureStorage(&storage_);
        firebase::FirebaseApp::setInstance(app_.get());
        RegionalFirestoreService::setApp(app_.get());
        // Both database singletons outlive a test, so they are reset here as well as in TearDown;
        // otherwise a region opened by an earlier test could still be open and init() would not be
        // deferred.
        RegionalFirestoreService::reset();
        FirestoreService::resetInstance();
        uid_ = cloud_.createUser("eva@rozi.dev", "Secret-123456");
        rozi::test::runTask(app_->auth().signInWithEmailAndPassword("eva@rozi.dev", "Secret-123456"));
        users_ = ShellServicesHost::app().name(&ShellServices::users, account_screen_services::nameUsers(registry().put(std::make_unique<UserRepository>(
                                                                              std::make_shared<AppAccountDatabase>(), std::make_shared<AppDataProtectionDetection>()))));
    }
    // Runs before the members are destroyed. Services go first, while the app and preferences they
    // may use still exist, and then the static pointers are cleared so they do not point at app_
    // and prefs_ after those are gone.
    void TearDown() override {
        registry().removeAll();
        RegionalFirestoreService::reset();
        FirestoreService::resetInstance();
        RegionalFirestoreService::setApp(nullptr);
        firebase::FirebaseApp::setInstance(nullptr);
        PreferencesStore::setInstance(nullptr);
    }
    // What the authentication repository does once the account's region is known.
    void openEuDatabase() {
        rozi::test::runTask(RegionalFirestoreService::initialize(DataProtectionRegion::Eu, uid_));
        FirestoreService::markAuthComplete();
    }
    QString pickerPath() const { return "users/" + uid_ + "/settings/picker_visibility"; }

    // Members are destroyed from the bottom up: app_ goes before storage_, whose address it was
    // given, and before cloud_, and prefs_ goes before the directory that holds its file. Keep
    // that order when adding members.
    ScopedVirtualClock clock_;
    QTemporaryDir dir_;
    std::unique_ptr<PreferencesStore> prefs_;
    firebase::fake::FakeCloud cloud_;
    InMemorySecureStorage storage_;
    std::unique_ptr<firebase::FirebaseApp> app_;
    UserRepository *users_ = nullptr;
    QString uid_;
};

// The same controller is initialised twice. The first init() finds no open region, logs that it
// defers and leaves the meeting type empty; the second must do the full load, so a deferred init
// may not count as done.
TEST_F(AppMainDashboardRegion, TheDashboardReadsTheProfileFromTheAccountsRegionOnceItIsOpen) {
    // Written to rozi-eu alone, so a read from the default database would find no profile and the
    // journalism and de checks would fail.
    cloud_.putDocument("rozi-eu", "users/" + uid_,
                       Map{{"preferredLanguage", Value(QStringLiteral("en"))},
                           {"preferredMeetingType", Value(QStringLiteral("journalism"))},
                           {"preferredMeetingLanguage", Value(QStringLiteral("de"))}});
    DashboardController dashboard(dashboardSources(std::make_shared<const DashboardServices>(DashboardServices{.users = users_})));

    rozi::test::ScopedLogCapture logs;
    rozi::test::runTask(dashboard.init());
    EXPECT_TRUE(logs->contains("deferring init until regional service ready"));
    EXPECT_TRUE(dashboard.currentMeetingType().isEmpty());

    openEuDatabase();
    rozi::test::runTask(dashboard.init());
    EXPECT_EQ(dashboard.currentMeetingType().meetingType, "journalism");
    rozi::test::runTask(dashboard.loadCurrentMeetingLanguage());
    EXPECT_EQ(dashboard.currentMeetingLanguage(), "de");
}

// The Whisper engine as start-up wires it reads the signed-in account's meeting language, the
// custom vocabulary and the saved voice detection setting (not English, no vocabulary and the
// defaults at every start).
TEST_F(AppMainDashboardRegion, TheWhisperEngineReadsTheAccountsLanguageVocabularyAndSavedDetection) {
    cloud_.putDocument("rozi-eu", "users/" + uid_, Map{{"preferredMeetingLanguage", Value(QStringLiteral("pl"))}});
    openEuDatabase();
    LocalSessionDatabase database(dir_.filePath("databases/rozi_sessions.db"));
    // The vocabulary controller is given a pointer to this local store although the registry owns
    // the controller. The removeAll() near the end of the test destroys the controller before the
    // store goes out of scope.
    PersonalizationStore personalization(&database);
    auto *vocabulary = ShellServicesHost::app().name(&ShellServices::vocabulary, registry().put(std::make_unique<CustomVocabularyController>(&personalization)));
    rozi::test::runTask(vocabulary->loadFromStore(uid_));
    ASSERT_TRUE(rozi::test::runTask(vocabulary->addTerm(QStringLiteral("Kowalski"))));
    ASSERT_TRUE(rozi::test::runTask(vocabulary->addTerm(QStringLiteral("quorum"))));
    auto *speech = registry().put(std::make_unique<SecureStorageService>(&storage_));
    rozi::test::runTask(speech->saveProviderConfig(QStringLiteral("whisper"), QStringLiteral(R"({"vadEnabled":false,"vadThreshold":0.6})")));

    // The first three sources are null, and the language must still be found for the signed-in
    // account. The two pointers passed last are owned by the registry, which matters for the
    // removeAll() below.
    const auto hooks = whisperEngineSurroundings(nullptr, nullptr, nullptr, vocabulary, speech);
    EXPECT_EQ(rozi::test::runTask(hooks->meetingLanguage()), "pl");
    const std::optional<QString> prompt = hooks->vocabularyPrompt();
    ASSERT_TRUE(prompt);
    EXPECT_TRUE(prompt->contains("Kowalski") && prompt->contains("quorum")) << prompt->toStdString();
    EXPECT_EQ(rozi::test::runTask(hooks->storedWhisperConfig()), QStringLiteral(R"({"vadEnabled":false,"vadThreshold":0.6})"));

    // Destroys the vocabulary controller and the speech storage while hooks lives on. The hooks
    // must notice that and answer nullopt instead of following the old pointers.
    registry().removeAll();
    EXPECT_EQ(hooks->vocabularyPrompt(), std::nullopt) << "no controller, no vocabulary";
    EXPECT_EQ(rozi::test::runTask(hooks->storedWhisperConfig()), std::nullopt);
}

// Hidden types are saved while the region is closed, so the copy may exist only in the
// preferences; after the region opens, ensureLoaded() is the step that sends it to rozi-eu.
TEST_F(AppMainDashboardRegion, ThePickerCopyStaysLocalUntilTheRegionIsOpenThenGoesToItsDatabase) {
    cloud_.putDocument("rozi-eu", "users/" + uid_, Map{{"preferredMeetingType", Value(QStringLiteral("journalism"))}});
    PickerVisibilityService store(PickerVisibilityService::firebaseCloud(std::make_shared<AppAccountDatabase>()));
    PickerVisibility hidden;
    hidden.hiddenSessionTypes = {"business_meetings"};

    rozi::test::runTask(store.save(hidden));
    EXPECT_TRUE(prefs_->getString(PickerVisibilityService::preferenceKey(uid_)).has_value());
    EXPECT_FALSE(cloud_.document("(default)", pickerPath()).has_value()) << "written outside the account's region";
    EXPECT_FALSE(cloud_.document("rozi-eu", pickerPath()).has_value());

    openEuDatabase();
    rozi::test::runTask(store.ensureLoaded());
    const std::optional<Map> uploaded = cloud_.document("rozi-eu", pickerPath());
    ASSERT_TRUE(uploaded.has_value());
    EXPECT_FALSE(cloud_.document("(default)", pickerPath()).has_value());
    EXPECT_EQ(store.savedDefaultSessionType(), "journalism");
    // The cloud held no picker copy before, so loading must keep the local list rather than
    // replace it with an empty one.
    EXPECT_EQ(store.visibility().hiddenSessionTypes, QStringList{"business_meetings"});
}

// ---- the paused session, over a real session history store

class AppMainDashboardPausedRestore : public ::testing::Test {
protected:
    // The account uid is set before the store opens, and both rows go in before the store is moved
    // into the registry: insert() works through store_.store, which is given away by that move.
    // Later code uses history_.
    void SetUp() override {
        registry().removeAll();
        ToastOverlay::setCurrent(&overlay_);
        store_.account->uid = "u1";
        store_.open();
        own_ = insert("u1", "journalism");
        foreign_ = insert("u2", "business_meetings");
        history_ = ShellServicesHost::app().name(&ShellServices::store, registry().put(std::move(store_.store)));
        session_ = ShellServicesHost::app().name(&ShellServices::session, registry().put(std::make_unique<SessionController>()));
    }
    void TearDown() override {
        ToastService::dismissAll();
        ToastOverlay::setCurrent(nullptr);
        registry().removeAll();
    }
    // Adds a session with an empty firestore_id and returns its SQLite row id, the number that
    // paused_session_id stores as text. Owner and type are the two values that vary between rows.
    qint64 insert(const char *owner, const char *type) {
        SQLite::Statement q(store_.store->database(),
                            "INSERT INTO sessions(user_id, firestore_id, date, title, duration, session_type) "
                            "VALUES (?, '', '2026-12-17T10:00:00', 'Planning', 5, ?)");
        q.bind(1, owner);
        q.bind(2, type);
        q.exec();
        return store_.store->database().getLastInsertRowid();
    }
    // The dashboard as start-up builds it, with the store's account signed in.
    DashboardTwin shipped() {
        // Nothing in this fixture signs in to Firebase, so the uid is supplied by hand. It must
        // match the owner of own_, or that row would count as foreign too.
        DashboardTwin e(dashboardSources(std::make_shared<const DashboardServices>(DashboardServices{.history = history_, .session = session_})));
        e.currentUid = [] { return QStringLiteral("u1"); };
        return e;
    }

    ScopedVirtualClock clock_;
    rozi::test::StoreFixture store_;
    ToastOverlay overlay_;
    SessionHistoryController *history_ = nullptr;
    SessionController *session_ = nullptr;
    qint64 own_ = 0, foreign_ = 0;
};

TEST_F(AppMainDashboardPausedRestore, AnotherAccountsOrAMissingSessionIsClearedTheOwnOneIsRestored) {
    struct Case {
        const char *name;
        QString storedId;
        bool restored;
    };
    // The restored case comes last because the session controller is shared by the loop: once it
    // is paused, the isPaused() check of a rejected case would fail.
    const Case cases[] = {
        {"another_accounts_session", QString::number(foreign_), false},
        {"no_such_session", QStringLiteral("9999"), false},
        {"own_session", QString::number(own_), true},
    };
    for (const Case &c : cases) {
        // Set again for each case, since a rejected pause removes both keys.
        store_.preferences->setString("paused_session_id", c.storedId);
        store_.preferences->setString("paused_audio_path", "/tmp/paused.wav");
        DashboardController dashboard(shipped());
        // The clock is virtual, so it is moved on by 100 ms at a time while the task runs; a timed
        // wait inside the check would otherwise never end.
        rozi::test::runTaskAdvancing(dashboard.checkForPausedSession(), [this] { clock_->advance(100ms); });
        EXPECT_EQ(session_->isPaused(), c.restored) << c.name;
        EXPECT_EQ(store_.preferences->getString("paused_session_id").has_value(), c.restored) << c.name;
        EXPECT_EQ(store_.preferences->getString("paused_audio_path").has_value(), c.restored) << c.name;
        if (!c.restored) continue;
        EXPECT_EQ(session_->restoredType(), "journalism");
        ASSERT_TRUE(history_->currentSession().has_value());
        EXPECT_EQ((*history_->currentSession())["id"].get<qint64>(), own_);
    }
}

TEST_F(AppMainDashboardPausedRestore, WithoutTheStoreThePauseIsKept) {
    // This destroys the services SetUp registered, so history_ is nulled before shipped() copies
    // it and session_ gets a new controller. The preferences belong to store_ and stay usable.
    registry().removeAll();
    history_ = nullptr;
    session_ = ShellServicesHost::app().name(&ShellServices::session, registry().put(std::make_unique<SessionController>()));
    store_.preferences->setString("paused_session_id", QString::number(own_));
    auto e = shipped();
    // Reports a ready database although there is no history store, so the kept pause cannot be put
    // down to a database still opening.
    e.databaseReady = [] { return true; };
    DashboardController dashboard(e);
    rozi::test::runTaskAdvancing(dashboard.checkForPausedSession(), [this] { clock_->advance(100ms); });
    // A missing store does not prove that the session is gone, unlike an id the store looked up in
    // vain, so the pause must survive.
    EXPECT_EQ(session_->clearPauseCalls(), 0);
    EXPECT_EQ(store_.preferences->getString("paused_session_id"), QString::number(own_));
}

}  // namespace

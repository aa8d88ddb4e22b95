// The live session controller over the App's own neighbours, through the adapters the App plugs
// in: the real speech-to-text provider manager (a scripted cloud provider behind it), the real
// session history store on a temporary database, the real managed default speech engine, the
// real audio manager over the plug-in twin; tracker, guard and engine are twins. Virtual time.
#include "features/live_session/session_controller.h"
#include "features/live_session/session_controller_app_services.h"

#include "power/sleep_inhibitor.h"
#include "runtime/clock.h"
#include "runtime/secure_storage.h"
#include "features/speech/models/desktop_speech_default_service.h"
#include "core/files/path_service.h"
#include "features/speech/cloud/secure_storage_service.h"
#include "features/speech/cloud/stt_provider_manager.h"
#include "features/speech/cloud/stt_provider_registry.h"
#include "features/speech/cloud/whisper_engine_link.h"
#include "features/meeting_ai/recap_draft_registry.h"
#include "app/features/history/session_history_fixture.h"
#include "support/capture_plugin_twin.h"
#include "support/meeting_summary_twin.h"
#include "support/run_task.h"
#include "support/scripted_cloud_provider.h"
#include "support/session_tracker_twin.h"
#include "support/speech_engine_twin.h"
#include "support/session_history_neighbours_twin.h"
#include "support/session_services_twin.h"
#include "features/capture/audio_manager.h"
#include "core/config/settings.h"
#include "ui/theme/toast_service.h"
#include "features/capture/zuveziroz.h"
#include "shell/session_history_wiring.h"

#include <QtEndian>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using rozi::test::runTask;
using rozi::test::runTaskAdvancing;

namespace {

// Runs the live session controller against real neighbours and checks what reaches the stored row,
// the tracker, the toasts and the prompts. The fixture installs process-wide instances and opens
// the history store; make() then wraps store, provider manager and speech default in adapters that
// the controller reaches through callbacks. A test usually goes from loadManager() to make(),
// start(), some audio or committed words, stop() and settleFinalize(), in that order, since each
// step uses what the one before set up. Session time is virtual and moves when the helpers advance
// the clock.
struct NoSleepLock : SleepInhibitor::Backend {
    std::function<void()> acquire(const QString &, const QString &) override { return [] {}; }
};

// Builds 10 ms of audio for play(): 160 little-endian 16-bit samples in 320 bytes, which makes 16
// kHz. The samples form a sawtooth that repeats every 40 samples, from (0 - 20) * 500 = -10000 up
// to (39 - 20) * 500 = 9500, so the block isn't silent.
QByteArray toneBlock() {
    QByteArray b(320, '\0');
    for (int i = 0; i < 160; ++i) qToLittleEndian<qint16>(static_cast<qint16>(((i % 40) - 20) * 500), b.data() + 2 * i);
    return b;
}

// Combines an English app with a German meeting language, the mismatch for which the
// managed-default test expects the English guard.
class FixedAccount final : public SpeechDefaultAccount {
public:
    std::optional<QString> userId() const override { return QStringLiteral("user-a"); }
    std::optional<QString> cachedMeetingLanguage() const override { return meeting; }
    QString appLanguage() const override { return QStringLiteral("en"); }
    QCoro::Task<std::optional<QString>> readMeetingLanguage() override {
        std::optional<QString> copy = meeting;
        co_return copy;
    }
    std::optional<QString> meeting = QStringLiteral("de");
};

// Holds the choice the speech default reads. It is separate from the one loadManager() writes to
// the keychain for the provider manager.
struct FixedSelection final : SpeechProviderSelection {
    QString selectedProviderId() const override { return id; }
    void setSelectedProviderId(const QString &value) override { id = value; }
    QString id = QStringLiteral("nemotron");
};

class SessionControllerNeighboursTest : public ::testing::Test {
public:
    // Makes no controller, because each test picks its provider first and then calls make(). The
    // instances set here are shared by the whole process and several point to fixture members, so
    // TearDown() has to withdraw them.
    void SetUp() override {
        ToastOverlay::setCurrent(&overlay_);
        SleepInhibitor::setBackend(std::make_shared<NoSleepLock>());
        Zuveziroz::instance().resetForTesting();
        plugin.install();
        SecureStorage::setInstance(&keychain);
        link.find = [] { return nullptr; };
        WhisperEngineLink::setCurrent(&link);
        STTProviderRegistry::clear();
        STTProviderRegistry::setGates(STTProviderRegistry::Gates{[] { return false; }, [] { return false; }});
        // The installed provider and the test share this script object, so a test can steer the
        // connection through it and read back the key, the bytes heard and the disconnects.
        rozi::test::ScriptedCloudProvider::install("deepgram", script);
        storage = std::make_unique<SecureStorageService>(&keychain);
        settings.init(history.preferences.get());

        history.account->uid = uid;
        SessionHistoryController::Options options;
        options.ports = session_history_wiring::storePorts();
        options.cloud = {history.account, history.cloudSync, history.keptBack};
        options.databaseDirectory = history.databaseDirectory();
        // As in the App: the deletion of the live or paused session goes through the controller.
        auto neighbours = SessionHistoryNeighboursTwin::make();
        // A true result means that the controller took the deletion over; false leaves it to the
        // store. The closure is a coroutine that reads its captured this, so the stored function
        // has to outlive a running call.
        neighbours->pausedSessionDeletion = [this](qint64 id, bool deleteAudio) -> QCoro::Task<bool> {
            ++routedDeletions;
            if (!controller) co_return false;
            auto routing = controller->deletePausedSessionIfMatching(id, deleteAudio);
            co_return co_await std::move(routing);
        };
        options.neighbours = neighbours;
        history.store = std::make_unique<SessionHistoryController>(std::move(options));
        runTask(history.store->initDatabase());
        ASSERT_TRUE(history.store->isDatabaseReady());
    }
    void TearDown() override {
        // Users go before what they use: the controller calls into the adapters, the adapters
        // refer to the manager and the speech default, and the manager holds a raw pointer to
        // storage. The shared instances are cleared only after that.
        controller.reset();
        storeAdapter.reset();
        providersAdapter.reset();
        defaultAdapter.reset();
        speechDefault.reset();
        manager.reset();
        ToastService::dismissAll();
        overlay_.clear();
        ToastOverlay::setCurrent(nullptr);
        plugin.uninstall();
        Zuveziroz::instance().resetForTesting();
        SleepInhibitor::setBackend(nullptr);
        STTProviderRegistry::clear();
        STTProviderRegistry::setGates(std::nullopt);
        WhisperEngineLink::setCurrent(nullptr);
        SecureStorage::setInstance(nullptr);
    }

    // The provider manager as start-up leaves it: the stored choice and key loaded.
    void loadManager(const QString &selected, const std::optional<QString> &key) {
        // Both entries have to be in the keychain before start(), which loads them asynchronously.
        // Without a key nothing is written, which is how a test gets a cloud provider that isn't
        // configured.
        runTask(keychain.write("selected_stt_provider", selected));
        if (key) runTask(keychain.write("stt_provider_deepgram_api_key", *key));
        manager = std::make_unique<STTProviderManager>(storage.get());
        manager->start();
        runTask(manager->waitUntilLoaded());
        ASSERT_EQ(manager->selectedProviderId(), selected);
    }
    // The managed default on macOS gates (this build's desktop answers it the same way, off macOS
    // it only returns at once); its managed flag was false when it was made.
    void makeSpeechDefault() {
        // The service has to be made before a test changes the managed flag. It then still holds
        // the old value, and the test can see whether a start or resume reloads it.
        DesktopSpeechDefaultService::Dependencies deps;
        deps.providers = selection;
        deps.account = &account;
        deps.settings = &settings;
        deps.platform = {true, true, true, 15, false, true};
        speechDefault = std::make_unique<DesktopSpeechDefaultService>(deps);
        defaultAdapter = live_session::speechDefaultAdapter(*speechDefault);
    }
    // Builds the controller over the neighbours that exist by now; without a loaded manager no
    // provider adapter is made. The callbacks read the fixture's members at each call, so a
    // replaced adapter is picked up. A second make() plays a restart: the new controller is
    // constructed before the assignment destroys the old one, while the store and the twins keep
    // their state.
    void make() {
        storeAdapter = live_session::historyStoreAdapter(*history.store);
        if (manager) providersAdapter = live_session::providerManagerAdapter(*manager);
        rozi::test::SessionServicesTwin s;
        s.sessionStore = [this] { return storeAdapter.get(); };
        s.sessionTracker = [this]() -> live_session::SessionTracker * { return &tracker; };
        s.activeSessionGuard = [this]() -> live_session::ActiveSessionGuard * { return &guard; };
        s.sttProviders = [this] { return providersAdapter.get(); };
        s.speechDefault = [this] { return defaultAdapter.get(); };
        s.audioManager = &audio;
        s.speechEngine = [this]() -> SpeechEngine * { return &engine; };
        s.currentUid = [this] { return uid; };
        s.recordingEnabled = [] { return true; };
        s.deletableAudioDirectories = [this] { return QStringList{history.dir.path(), PathService::documentsDirectory()}; };
        s.scheduleRatingPrompt = [this] { prompts << "rating"; };
        s.scheduleReferralPrompt = [this] { prompts << "referral"; };
        s.meetingSummary = [this]() -> live_session::MeetingSummary * { return &summary; };
        controller = std::make_unique<SessionController>(std::move(s));
    }
    void advance() { clock->advance(10ms); }
    void start() { runTaskAdvancing(controller->startSession(SessionController::StartRequest{}), [this] { advance(); }); }
    void stop() { runTaskAdvancing(controller->stopSession(), [this] { advance(); }); }
    // The clock moves before each block, as audio arrives after the time it covers. play(3000)
    // delivers 300 blocks, 96,000 bytes in all; a length that isn't a multiple of 10 is rounded
    // up, so play(15) gives two blocks.
    void play(int ms) {
        for (int t = 0; t < ms; t += 10) {
            advance();
            rozi::test::CapturePluginTwin::deliver(toneBlock());
        }
    }
    // Finalize, compression and recap work may go on after stopSession() is done, so stored
    // results are read only after this wait. All four signs must be quiet in the same check,
    // because one kind of work can follow another.
    void settleFinalize() {
        ASSERT_TRUE(rozi::test::spinUntil([this] {
            return controller->runningFinalizeJobs() == 0 && controller->backgroundProcessingStatus().isEmpty() &&
                   controller->audioCompressionsInFlight() == 0 && controller->backgroundChainsInFlight() == 0;
        }));
    }
    // The stored row of the live session, read back from the database.
    SessionMap storedRow(qint64 id) { return runTask(history.store->getSession(id)); }
    // Gives no value when the store has no current row, or when the id is missing or not an
    // integer. The type is checked before get(), which would throw for a string id.
    std::optional<qint64> currentId() const {
        const auto &current = history.store->currentSession();
        if (!current || !current->contains("id") || !(*current)["id"].is_number_integer()) return std::nullopt;
        return (*current)["id"].get<qint64>();
    }
    bool currentIsActive() const {
        const auto &current = history.store->currentSession();
        return current && current->value("is_active", false);
    }
    // Counts in the table itself rather than through the store's own listing, so a row that was
    // really added or removed shows.
    int rowCount() {
        return history.store->database().execAndGet("SELECT COUNT(*) FROM sessions").getInt();
    }
    QStringList toastTitles() const {
        QStringList out;
        for (const QString &id : overlay_.ids())
            if (const auto *card = overlay_.card(id)) out << card->title;
        return out;
    }

    QString uid = QStringLiteral("user-a");
    rozi::test::StoreFixture history;  // first: it installs the preferences
    ToastOverlay overlay_;
    ScopedVirtualClock clock;
    rozi::test::CapturePluginTwin plugin;
    InMemorySecureStorage keychain;
    WhisperEngineLink link;
    std::shared_ptr<rozi::test::ScriptedCloudScript> script = std::make_shared<rozi::test::ScriptedCloudScript>();
    std::unique_ptr<SecureStorageService> storage;
    std::unique_ptr<STTProviderManager> manager;
    Settings settings;
    FixedAccount account;
    std::shared_ptr<FixedSelection> selection = std::make_shared<FixedSelection>();
    std::unique_ptr<DesktopSpeechDefaultService> speechDefault;
    AudioManager audio;
    rozi::test::SessionTrackerTwin tracker;
    rozi::test::ActiveSessionGuardTwin guard;
    rozi::test::SpeechEngineTwin engine;
    std::unique_ptr<live_session::SessionStore> storeAdapter;
    std::unique_ptr<live_session::SttProviders> providersAdapter;
    std::unique_ptr<live_session::SpeechDefault> defaultAdapter;
    rozi::test::MeetingSummaryTwin summary;
    QStringList prompts;
    int routedDeletions = 0;
    // Declared last, so it would be destroyed before the members its callbacks point to even if
    // TearDown() had left it alive.
    std::unique_ptr<SessionController> controller;
};

}  // namespace

TEST_F(SessionControllerNeighboursTest, SelectedCloudProviderTranscribesIntoTheStoredRow) {
    loadManager("deepgram", QStringLiteral("dg-key"));
    make();
    start();
    ASSERT_TRUE(controller->isActive());
    EXPECT_TRUE(manager->isConnected());
    EXPECT_EQ(script->lastApiKey, "dg-key") << "the provider got the key of its own entry";
    EXPECT_EQ(engine.initializeCalls, 0) << "no on-device set-up for a cloud provider";
    EXPECT_TRUE(manager->maxDurationTimerActive());
    const std::optional<qint64> id = currentId();
    ASSERT_TRUE(id);
    EXPECT_TRUE(currentIsActive());
    EXPECT_EQ(QString::fromStdString(storedRow(*id)["firestore_id"].get<std::string>()), tracker.sessionId)
        << "the row and the cloud document share one id";

    // Three seconds of tone are enough for the script to send its three words. The row holds them
    // joined by spaces, while the tracker gets them one by one.
    play(3000);
    EXPECT_EQ(QString::fromStdString(storedRow(*id)["transcript"].get<std::string>()), "one two three");
    EXPECT_EQ(tracker.appended, (QStringList{"one", "two", "three"}));

    stop();
    EXPECT_FALSE(manager->isConnected());
    EXPECT_FALSE(manager->isTranscribing());
    EXPECT_GE(script->disconnects, 1);
    EXPECT_FALSE(currentIsActive()) << "the history store's current row is no longer active";
    // The count is taken after the stop and compared after another second of audio, 100 blocks, so
    // a block that still got through would raise it.
    const qint64 heard = script->bytesHeard;
    play(1000);
    EXPECT_EQ(script->bytesHeard, heard) << "no audio reaches the provider after the stop";
    settleFinalize();
    EXPECT_EQ(QString::fromStdString(storedRow(*id)["transcript"].get<std::string>()), "one two three");
    EXPECT_EQ(prompts, (QStringList{"rating", "referral"})) << "a finished session may ask for a rating, then a referral";
}

TEST_F(SessionControllerNeighboursTest, StoppedSessionComesOutWithTitleRecapAndToDos) {
    // The to-do goes into the twin before the session because the recap is asked for in the
    // background work after stop(). Its id m1 is one the stored to-do must not keep.
    summary.result["user_todos"] = nlohmann::ordered_json::parse(R"([{"id":"m1","text":"Send the deck","dueDate":null,"completed":false,"is_exported":false}])");
    loadManager("deepgram", QStringLiteral("dg-key"));
    make();
    start();
    const std::optional<qint64> id = currentId();
    ASSERT_TRUE(id);
    play(3000);
    stop();
    settleFinalize();
    ASSERT_TRUE(rozi::test::spinUntil([this] { return controller->backgroundChainsInFlight() == 0; }));

    // The recap was asked for the stored transcript of this session, as a business meeting.
    ASSERT_EQ(summary.requests.size(), 1u);
    EXPECT_EQ(summary.requests[0].transcript, "one two three");
    EXPECT_EQ(summary.requests[0].sessionId, *id);
    EXPECT_EQ(summary.requests[0].meetingTypeId, QStringLiteral("business_meetings"));
    const SessionMap row = storedRow(*id);
    EXPECT_EQ(row["title"], "Scripted title");
    EXPECT_EQ(row["recap"], "## Overview\n\nScripted recap.");
    // The row may hold the to-dos as JSON text or as an array, so both shapes are brought to one
    // before the checks.
    const nlohmann::ordered_json todos =
        row["user_todos"].is_string() ? nlohmann::ordered_json::parse(row["user_todos"].get<std::string>()) : row["user_todos"];
    ASSERT_TRUE(todos.is_array());
    ASSERT_EQ(todos.size(), 1u);
    EXPECT_EQ(todos[0]["text"], "Send the deck");
    EXPECT_NE(todos[0]["id"], "m1") << "each saved to-do gets an id of its own";
    // The recording was compressed to m4a and the row follows it.
    EXPECT_TRUE(QString::fromStdString(row["audio_file_path"].get<std::string>()).endsWith(".m4a"));
    EXPECT_TRUE(controller->backgroundProcessingStatus().isEmpty());
    EXPECT_TRUE(controller->formerActiveSessionId().isEmpty());
    EXPECT_TRUE(controller->endSessionStep().isEmpty());
    EXPECT_TRUE(controller->recapDrafts()->drafts().isEmpty());
}

// Each row gives a stored choice, its key and what the start must do with them. Whisper runs on
// the engine twin. A cloud provider without a key ends the start before a row is written. A
// refused connection falls back to the engine twin and says so in a toast.
TEST_F(SessionControllerNeighboursTest, ProviderChoiceOfTheManagerDecidesWhereTheSessionIsTranscribed) {
    struct Case {
        const char *name;
        const char *selected;
        std::optional<QString> key;
        bool failConnect;
        bool active;
        bool onDevice;
        const char *toast;
    };
    const Case cases[] = {
        {"whisper", "whisper", std::nullopt, false, true, true, nullptr},
        {"cloud without its key", "deepgram", std::nullopt, false, false, false, "Configuration Required"},
        {"cloud refusing the connection", "deepgram", QStringLiteral("dg-key"), true, true, true, "Using Local Transcription"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // GoogleTest has already run SetUp() once, so each round first undoes the set-up before
        // it. The framework's own TearDown() closes the last round.
        TearDown();
        // The keychain is a member and survives TearDown(). If the rows were put in another order,
        // the case without a key would find the one from an earlier round.
        runTask(keychain.remove("stt_provider_deepgram_api_key"));
        *script = {};
        engine.initializeCalls = engine.startCalls = 0;
        prompts.clear();
        SetUp();
        script->failConnect = c.failConnect;
        // Read after SetUp() has opened the store, so rows from earlier rounds don't matter: an
        // active session adds one, a refused start none.
        const int rowsBefore = rowCount();
        loadManager(c.selected, c.key);
        make();
        start();
        EXPECT_EQ(controller->isActive(), c.active);
        EXPECT_EQ(engine.startCalls, c.onDevice ? 1 : 0);
        EXPECT_EQ(rowCount(), rowsBefore + (c.active ? 1 : 0));
        if (c.toast) {
            EXPECT_TRUE(toastTitles().contains(c.toast));
        }
        if (QString(c.selected) == "whisper") {
            EXPECT_EQ(script->connects, 0) << "Whisper needs no provider connection";
        }
        if (!c.active) continue;
        // Both cases that get this far run on the device, so the engine twin supplies the words.
        // They are needed, because a session without a transcript asks for no rating or referral,
        // as the next test shows.
        engine.commit("spoken here");
        stop();
        settleFinalize();
        EXPECT_EQ(prompts, (QStringList{"rating", "referral"}));
    }
}

TEST_F(SessionControllerNeighboursTest, EmptySessionAsksForNothingAfterItsFinalize) {
    loadManager("whisper", std::nullopt);
    make();
    start();
    play(300);
    stop();
    settleFinalize();
    // The store still names the ended session as its current row, so its id can be read after the
    // stop. The engine twin committed nothing, hence the title without a transcript.
    const std::optional<qint64> id = currentId();
    ASSERT_TRUE(id);
    EXPECT_EQ(QString::fromStdString(storedRow(*id)["title"].get<std::string>()), "Session Ended (No Transcript)");
    EXPECT_TRUE(prompts.isEmpty());
}

TEST_F(SessionControllerNeighboursTest, PauseRestoredAfterARestartResumesFromTheStoredRow) {
    loadManager("whisper", std::nullopt);
    make();
    start();
    play(500);
    engine.commit("first half");
    const std::optional<qint64> id = currentId();
    ASSERT_TRUE(id);
    ASSERT_TRUE(runTaskAdvancing(controller->pauseSession(), [this] { advance(); }));

    // A restart: no current row in the store; the dashboard restores the pause.
    history.store->setCurrentSession(std::nullopt);
    // The second controller has none of the first one's memory, so the first half of the
    // transcript checked below has to come from what was stored.
    make();
    controller->restorePaused("business_meetings");
    runTaskAdvancing(controller->resumeSession(QString::number(*id)), [this] { advance(); });
    ASSERT_TRUE(controller->isActive());
    ASSERT_FALSE(controller->isPaused());
    EXPECT_EQ(currentId(), id) << "the fetched row is the current one again";
    EXPECT_TRUE(currentIsActive());
    engine.commit("second half");
    EXPECT_EQ(QString::fromStdString(storedRow(*id)["transcript"].get<std::string>()), "first half second half");
    stop();
    settleFinalize();
}

TEST_F(SessionControllerNeighboursTest, PauseOfARowThatIsGoneAsksTheUserAndDeletesNothing) {
    loadManager("whisper", std::nullopt);
    make();
    start();
    play(300);
    const std::optional<qint64> id = currentId();
    ASSERT_TRUE(id);
    ASSERT_TRUE(runTaskAdvancing(controller->pauseSession(), [this] { advance(); }));
    // The row is deleted straight in the database, so neither the store's deletion route nor the
    // controller hears of it. Clearing the current row as well makes the resume look the row up
    // and miss it.
    history.store->database().exec("DELETE FROM sessions");
    history.store->setCurrentSession(std::nullopt);
    int dialogs = 0;
    QObject::connect(controller.get(), &SessionController::resumeErrorRequested, [&dialogs] { ++dialogs; });
    runTaskAdvancing(controller->resumeSession(QString::number(*id)), [this] { advance(); });
    // The failed resume has to leave the pause whole: still paused, with the saved id still in the
    // preferences, so that the decision stays with the user.
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(controller->isPaused());
    EXPECT_EQ(history.preferences->getString("paused_session_id"), QString::number(*id));
}

// The managed flag lives in the settings and as a copy in the speech default. The test changes
// only the settings, to true before the start and to false during the pause, so the session can
// follow only if start and resume both reload the copy.
TEST_F(SessionControllerNeighboursTest, StartAndResumeLetTheManagedDefaultSettleAndTakeItsFlags) {
    loadManager("whisper", std::nullopt);
    makeSpeechDefault();
    EXPECT_FALSE(speechDefault->managedDefault());
    settings.setDesktopSpeechDefaultManaged(true);  // stored by a switch after the service was made
    make();
    start();
    ASSERT_TRUE(controller->isActive());
    EXPECT_TRUE(speechDefault->managedDefault()) << "the start reloaded the managed flag";
    EXPECT_TRUE(controller->sessionManagedDefault());
    EXPECT_TRUE(controller->sessionEnglishGuard()) << "managed English-only engine, German meeting";
    EXPECT_EQ(engine.initializeCalls, 1) << "Whisper runs the session";

    ASSERT_TRUE(runTaskAdvancing(controller->pauseSession(), [this] { advance(); }));
    settings.setDesktopSpeechDefaultManaged(false);
    const std::optional<qint64> id = currentId();
    ASSERT_TRUE(id);
    runTaskAdvancing(controller->resumeSession(QString::number(*id)), [this] { advance(); });
    ASSERT_FALSE(controller->isPaused());
    EXPECT_FALSE(controller->sessionManagedDefault()) << "the resume reloaded it too";
    EXPECT_FALSE(controller->sessionEnglishGuard());
    stop();
    settleFinalize();
}

TEST_F(SessionControllerNeighboursTest, DeletingThePausedSessionFromTheListTearsItDownOnce) {
    loadManager("whisper", std::nullopt);
    make();
    start();
    play(500);
    engine.commit("private words");
    const std::optional<qint64> id = currentId();
    ASSERT_TRUE(id);
    const QString wav = audio.currentFilePath();
    ASSERT_TRUE(runTaskAdvancing(controller->pauseSession(), [this] { advance(); }));
    const int rows = rowCount();

    // The deletion enters through the store, as from the history list. The store asks the
    // controller, which tears the session down and calls the store in turn; that inner call is
    // declined and removes the row. So there are two questions, but only one row fewer.
    runTaskAdvancing(history.store->deleteSession(*id, true), [this] { advance(); });
    EXPECT_EQ(routedDeletions, 2) << "the store asked, then the controller's own deletion asked again and was declined";
    EXPECT_FALSE(controller->hasOngoingSession());
    EXPECT_FALSE(controller->isDeletingSession());
    EXPECT_EQ(rowCount(), rows - 1);
    EXPECT_FALSE(QFileInfo::exists(wav));
    EXPECT_FALSE(history.preferences->getString("paused_session_id"));
    EXPECT_TRUE(tracker.documentEnded);
    EXPECT_TRUE(toastTitles().contains("Success"));
}

// A live session end to end on the real capture plug-in (synthetic backend, virtual time): the
// session controller starts capture through the audio manager, a cloud provider answers one word
// per second of audio, and the stop leaves the transcript, the recording and the ended cloud
// session behind. The first run uses twins around the controller; the second the App's own
// provider manager with the Deepgram client against a loopback fake, the App's session history
// store on a temporary database and the App's session tracker on a loopback cloud.
#include "features/assistant/llm_model_requests.h"
#include "zuveziroz_bridge.h"

#include "features/live_session/live_session_controls_model.h"
#include "features/live_session/live_session_view_sources.h"
#include "features/live_session/session_controller.h"
#include "features/live_session/session_controller_app_services.h"
#include "fake_stt_websocket_server.h"
#include "app/features/live_session/live_session_fixture.h"
#include "runtime/secure_storage.h"
#include "features/speech/cloud/secure_storage_service.h"
#include "features/speech/cloud/secure_web_socket.h"
#include "features/speech/cloud/stt_provider_manager.h"
#include "features/speech/cloud/stt_provider_registry.h"
#include "features/speech/cloud/whisper_engine_link.h"
#include "app/features/history/session_history_fixture.h"
#include "app/core/session/custom_session_type_fixture.h"
#include "support/meeting_summary_neighbours_twin.h"
#include "support/meeting_minutes_neighbours_twin.h"
#include "support/meeting_summary_twin.h"
#include "support/refusing_ffmpeg_runner.h"
#include "support/test_certificate.h"
#include "core/config/deployment_config.h"
#include "power/sleep_inhibitor.h"
#include "support/run_task.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "support/session_store_twin.h"
#include "support/session_tracker_twin.h"
#include "support/speech_engine_twin.h"
#include "support/stt_providers_twin.h"
#include "support/session_services_twin.h"
#include "features/capture/audio_manager.h"
#include "features/capture/zuveziroz.h"
#include "core/config/settings.h"
#include "features/assistant/ai_processing_controller.h"
#include "features/assistant/llm_service.h"
#include "features/assistant/firebase_proxy_service.h"
#include "features/meeting_ai/meeting_minutes_service.h"
#include "features/meeting_ai/meeting_summary_service.h"
#include "features/meeting_ai/recap_draft_registry.h"
#include "fake_stream.h"
#include "runtime/service_registry.h"

#include <QCryptographicHash>
#include <QUuid>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using rozi::test::runTaskAdvancing;

namespace {

// Hands back a release function that does nothing, so a running session takes no sleep lock on the
// machine. The function is an empty lambda and not an empty std::function, because calling the
// latter throws std::bad_function_call when the lock is given back.
struct NoSleepLock : SleepInhibitor::Backend {
    std::function<void()> acquire(const QString &, const QString &) override { return [] {}; }
};

// The synthetic devices: a sine as system audio, noise as microphone.
void scriptDevices(ZuvezirozBridge &bridge) {
    // The ids tie the lines together: 100 is the output that the sine plays on and that becomes
    // the default, 5 is the input that carries the noise. A device is declared before the lines
    // that refer to its id, so keep the two device lines first.
    for (const char *line : {"device 100 0 2 bltn Built-in Output", "device 5 1 0 bltn Built-in Microphone",
                             "sine 100 440 48000 2 0.3", "noise 5 48000 1 0.05", "default-output 100", "default-input 5"}) {
        // ASSERT_TRUE returns from the function it stands in, which is why this helper is void. A
        // refused line ends the scripting there, and the message names that line.
        ASSERT_TRUE(bridge.scriptSynthetic(QString::fromUtf8(line))) << line;
    }
}

// Words are counted out by the audio itself: 5.5 s of virtual time gives five whole seconds, hence
// the words one to five and no sixth. The twins then show what the controller handed on: rows to
// the store, words to the tracker and the WAV path to the encoder.
TEST(SessionControllerOnThePlugin, StartTranscriptStopOnVirtualTime) {
    // The backend choice goes into the environment ahead of the install below, so it is in place
    // whenever the plug-in looks for it.
    qputenv("ROZI_ZUVEZIROZ_BACKEND", "synthetic");
    QTemporaryDir dir;
    PreferencesStore prefs(dir.filePath("prefs.json"));
    // The global instance points at a local object, so it is taken back at the end of the test.
    // The directory is declared before the preferences and therefore outlives them.
    PreferencesStore::setInstance(&prefs);
    SleepInhibitor::setBackend(std::make_shared<NoSleepLock>());
    ScopedVirtualClock clock;
    // The tests here share one order: virtual time on, library installed, devices scripted, and
    // only then the bridge follows the clock. From followClock on, advancing the clock is what
    // makes audio flow, so the devices have to exist by then.
    ZuvezirozBridge::setVirtualTime(true);
    ZuvezirozBridge::install(QStringLiteral(ZUVEZIROZ_LIBRARY));
    auto &bridge = ZuvezirozBridge::instance();
    scriptDevices(bridge);
    bridge.followClock();
    {
        // The inner block makes the controller, the audio manager and the twins go away before the
        // library is unloaded below. Without it they would still be alive, with the plug-in gone
        // from under them.
        AudioManager audio;
        rozi::test::SessionStoreTwin store;
        rozi::test::MeetingSummaryTwin summary;
        auto ffmpeg = std::make_shared<rozi::test::RefusingFfmpegRunner>();
        FfmpegRunner::setDefaultRunner(ffmpeg);
        // The default runner is process-wide. Restoring it in a destructor also covers the way out
        // through a failed ASSERT, which returns from the test at once.
        struct RestoreFfmpeg {
            ~RestoreFfmpeg() { FfmpegRunner::setDefaultRunner(nullptr); }
        } restoreFfmpeg;
        rozi::test::SessionTrackerTwin tracker;
        rozi::test::SttProvidersTwin stt;
        rozi::test::SpeechEngineTwin engine;
        // The service functions hold references to the locals above. Those are declared before the
        // controller and so outlive it; anything new that a service refers to must be declared
        // above the controller as well.
        rozi::test::SessionServicesTwin s;
        s.sessionStore = [&]() -> live_session::SessionStore * { return &store; };
        s.sessionTracker = [&]() -> live_session::SessionTracker * { return &tracker; };
        s.sttProviders = [&]() -> live_session::SttProviders * { return &stt; };
        s.audioManager = &audio;
        s.speechEngine = [&]() -> SpeechEngine * { return &engine; };
        s.currentUid = [&] { return store.uid; };
        s.recordingEnabled = [] { return true; };
        s.meetingSummary = [&]() -> live_session::MeetingSummary * { return &summary; };
        SessionController controller(std::move(s));
        // By the time the test can look, the finalize jobs are finished and the running count is
        // back at zero. The peak is therefore sampled at each state change: a final value of 1
        // means that a job was seen running and that two were not seen at once.
        int maxJobs = 0;
        QObject::connect(&controller, &SessionController::stateChanged,
                         [&] { maxJobs = std::max(maxJobs, controller.runningFinalizeJobs()); });

        // Virtual time stands still unless someone moves it, so a wait inside the start could not
        // end by itself. The callback moves the clock by 10 ms while the task is being driven.
        runTaskAdvancing(controller.startSession(SessionController::StartRequest{}), [&] { clock->advance(10ms); });
        ASSERT_TRUE(controller.isActive());
        ASSERT_EQ(audio.audioState(), AudioManager::AudioState::running);
        // The path is kept while the recording is running, to be compared after the stop with the
        // saved row, the encoder's arguments and the file on disk.
        const QString wavPath = audio.currentFilePath();
        // 5.5 s of audio: the provider has heard five whole seconds.
        const qint64 startMs = clock->monotonicMs();
        while (clock->monotonicMs() - startMs < 5'500) clock->advance(10ms);
        // The loop above ends at 5.5 s, halfway between the fifth and the sixth word. That leaves
        // about half a second on either side, so the few steps spent in the start and the stop do
        // not change the number of words.
        runTaskAdvancing(controller.stopSession(), [&] { clock->advance(10ms); });
        // Work may go on after the stop returns: the finalize job, the compression and the
        // background chains. The checks below read their results, and the twins must not be
        // destroyed under them, so the test waits until the counters are at zero and a row update
        // has been saved.
        ASSERT_TRUE(rozi::test::spinUntil([&] {
            return controller.runningFinalizeJobs() == 0 && !store.savedUpdates.empty() && controller.audioCompressionsInFlight() == 0 &&
                   controller.backgroundChainsInFlight() == 0;
        }));

        EXPECT_EQ(store.transcriptOf(1), "one two three four five");
        // The tracker gets the words one by one as they become final, while the store's row holds
        // them joined with spaces.
        EXPECT_EQ(tracker.appended, (QStringList{"one", "two", "three", "four", "five"}));
        EXPECT_TRUE(tracker.documentEnded);
        EXPECT_FALSE(tracker.markerSet);
        // One stop gives one finalize job at its peak, and the next line checks that none is left
        // over.
        EXPECT_EQ(maxJobs, 1);
        EXPECT_EQ(controller.inFlightFinalizeJobCount(), 0);
        // The size is asserted because the next lines index both entries. The order matters too:
        // the transcript is saved together with the audio path, and the title follows in a second
        // update once the recap has answered.
        ASSERT_EQ(store.savedUpdates.size(), 2u) << "the transcript, then the recap";
        EXPECT_EQ(store.savedUpdates[0].second.audioFilePath, std::optional<QString>(wavPath));
        EXPECT_EQ(store.savedUpdates[1].second.title, QString("Scripted title"));
        // The recording went to the m4a compression (refused here, so the WAV stays to be read).
        ASSERT_EQ(ffmpeg->runs.size(), 1);
        EXPECT_TRUE(ffmpeg->runs[0].contains(wavPath));
        QFile f(wavPath);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // The length in tenths of a second: the 44 bytes of the WAV header come off and 32,000
        // bytes make one second. Exactly 5.5 s would be 176,044 bytes, so 176,000 * 10 / 32,000 =
        // 55. The division rounds down, and the bounds of 54 and 56 leave room for the audio
        // captured while starting and stopping.
        const qint64 seconds10 = (f.size() - 44) * 10 / 32'000;
        EXPECT_GE(seconds10, 54) << "about 5.5 s recorded";
        EXPECT_LE(seconds10, 56);
    }
    // Unloading comes after the block has destroyed the users of the library. The two resets after
    // it take back the global backend and the pointer to the local preferences, so that the next
    // test does not find them.
    bridge.unload();
    SleepInhibitor::setBackend(nullptr);
    PreferencesStore::setInstance(nullptr);
}


// The real recap and detailed notes through the language-model gateway on the cloud's proxy route:
// the AI choice loaded as cloud, the user's data region as given, the prompt-cache switch on. The
// route streams the recap answer in three pieces, then the notes answer in two.
struct MeetingAiRoad {
    // A task that is finished at once, for the two callbacks the processing controller asks for
    // and that have nothing to do here.
    static QCoro::Task<void> done() { co_return; }

    // The lambdas keep references to the cloud and the app and, for the stream route, to this
    // object. Cloud and app must outlive it and it must not move, which is why the test builds it
    // in place with optional::emplace and declares it after both.
    MeetingAiRoad(firebase::fake::FakeCloud &cloud, firebase::FirebaseApp &app, const QString &uid, DataProtectionRegion region) {
        // Starts from the current configuration and not from the built-in one, because the test
        // has already put the loopback speech address into it. Starting afresh would send the
        // audio elsewhere.
        DeploymentConfig config = DeploymentConfig::current();
        const QString origin = cloud.origin().toString();
        // Both regions lead to the same loopback server but under different paths, so the path of
        // a request shows which region was chosen for the user.
        config.httpFunctionsDefault[QStringLiteral("proxyPortkeyHttp")] = origin + QStringLiteral("/us-central1/proxyPortkeyHttp");
        config.httpFunctionsEu[QStringLiteral("proxyPortkeyHttp")] = origin + QStringLiteral("/europe-west3/proxyPortkeyHttp");
        DeploymentConfig::setCurrent(config);
        ProxyEnvironment env;
        env.app = [&app] { return &app; };
        // The signed-in user is read at each call, so a sign-out would show as nullopt and not as
        // a stale uid.
        env.signedInUid = [&app]() -> std::optional<QString> {
            const auto user = app.auth().currentUser();
            return user ? std::optional<QString>(user->uid) : std::nullopt;
        };
        env.idToken = [&app]() -> QCoro::Task<QString> { return app.auth().getIdToken(); };
        // The region is known for this one uid. A lookup for another user gives nullopt, so a
        // mix-up of users cannot pass unnoticed as the right region.
        env.storageRegionForUid = [uid, region](const QString &asked) -> std::optional<DataProtectionRegion> {
            return asked == uid ? std::optional(region) : std::nullopt;
        };
        FirebaseProxyServiceBase::setEnvironment(env);
        // The registry takes ownership, and the member pointer merely refers to what it holds. It
        // becomes invalid with removeAll in the destructor.
        controller = registry().put(std::make_unique<AiProcessingController>([] { return done(); }, [](QString, bool) { return done(); }));
        // Reads the global preferences, so the history fixture that installs them must have been
        // built before this object.
        controller->setPreferencesStore(&PreferencesStore::instance());
        LLMService::setAppServices({.processing = controller});
        // The probe looks the controller up in the registry at each call and does not capture the
        // pointer. Once the registry is emptied it answers nullopt instead of reading a destroyed
        // controller.
        Settings::instance().setAiProcessingProbe([]() -> std::optional<AiProcessingState> {
            auto *c = registry().find<AiProcessingController>();
            if (!c) return std::nullopt;
            return AiProcessingState{c->isAuthorized(), c->mode()};
        });
        // The permission carries the same uid that the region lookup knows. It is given after the
        // preferences and the probe are in place, and the task is run to its end before the
        // services below are built.
        rozi::test::runTask(controller->acceptPermission(AiPermissionRecord{true, uid}));
        Settings::instance().setEnablePromptCacheKey(true);
        // Only the expected region's path gets the streaming answer. A request sent to the other
        // region would not reach this route and the recap checks would fail.
        const QString path = region == DataProtectionRegion::Eu ? QStringLiteral("/europe-west3/proxyPortkeyHttp")
                                                                 : QStringLiteral("/us-central1/proxyPortkeyHttp");
        cloud.setStreamRoute(path, [this](firebase::fake::StreamedExchange &e) {
            // Requests are answered in the order they come: the first gets the recap, the second
            // the notes. The index is capped at the last entry, so a further request would get the
            // notes again instead of running past the list.
            const QByteArray answer = answers.at(std::min<qsizetype>(answered++, answers.size() - 1));
            // The counter has already been raised, so answered - 1 is the index just used for the
            // answer. The division rounds down and a remainder goes out as one more short event:
            // the 156 bytes of the recap go out as 52, 52 and 52, the 51 bytes of the notes as 25,
            // 25 and 1. An answer needs at least as many bytes as its piece count, or the step
            // would be 0 and the loop would not end.
            const qsizetype piece = answer.size() / pieces.at(std::min<qsizetype>(answered - 1, pieces.size() - 1));
            for (qsizetype at = 0; at < answer.size(); at += piece) e.event(chunk(answer.mid(at, piece)));
            e.event("[DONE]");
        });
        // The adapters refer to the services they wrap, so each service is created before its
        // adapter and destroyed after it.
        summary = std::make_unique<MeetingSummaryService>(assistant::makeLlmModelRequests(), rozi::test::standaloneMeetingSummary());
        summaryAdapter = live_session::meetingSummaryAdapter(*summary);
        minutes = std::make_unique<MeetingMinutesService>(assistant::makeLlmModelRequests(), rozi::test::noMeetingMinutesNeighbours());
        minutesAdapter = live_session::meetingMinutesAdapter(*minutes);
    }
    // The members would otherwise be destroyed only after this body, when the registry is already
    // empty. They are therefore reset by hand first, each adapter before its service, and the
    // controller behind the gateway goes after them. The settings and the proxy environment are
    // process-wide and are put back for the next case.
    ~MeetingAiRoad() {
        minutesAdapter.reset();
        minutes.reset();
        summaryAdapter.reset();
        summary.reset();
        registry().removeAll();
        Settings::instance().setAiProcessingProbe({});
        Settings::instance().setEnablePromptCacheKey(false);
        FirebaseProxyServiceBase::setEnvironment({});
    }
    // Builds one streamed delta, for example {"choices":[{"delta":{"content":"Budget"}}]}. The
    // answers are cut by bytes and dump() throws on broken UTF-8, so the texts must be plain ASCII
    // or be cut between characters.
    static QByteArray chunk(const QByteArray &text) {
        nlohmann::json delta = {{"choices", nlohmann::json::array({{{"delta", {{"content", text.toStdString()}}}}})}};
        return QByteArray::fromStdString(delta.dump());
    }

    // The first answer is a raw string, so its \n stays two characters and is a JSON escape; in
    // the second one \n is a real line break. The code fence and the doubled list marker in the
    // notes are there on purpose, to give the clean-up something to repair.
    QList<QByteArray> answers{
        R"({"title":"Weekly sync","recap_markdown":"## Overview\nBudget review.","user_todos":[{"text":"Send the budget","dueDate":"tomorrow"}],"suggested_topic":null})",
        "```markdown\n# Weekly sync\n\n## Agenda\n- - Budget\n```"};
    // Goes with the answers by index, so a new answer needs its piece count here as well, or it
    // shares the last one.
    QList<qsizetype> pieces{3, 2};
    qsizetype answered = 0;
    AiProcessingController *controller = nullptr;
    std::unique_ptr<MeetingSummaryService> summary;
    std::unique_ptr<live_session::MeetingSummary> summaryAdapter;
    std::unique_ptr<MeetingMinutesService> minutes;
    std::unique_ptr<live_session::MeetingMinutes> minutesAdapter;
};

// The Deepgram road once with the default type and once with a custom session type chosen in the
// start sheet: its base type, its id and its snapshot frozen at the choice reach the row and the
// cloud document. With the real meeting AI the stop's recap and detailed notes come from the
// gateway on the cloud's proxy route, for a user in the US or in the EU.
struct DeepgramRoadCase {
    // Becomes part of the test's name, so it must be unique among the cases and consist of
    // letters, digits and underscores.
    const char *name;
    bool customType;
    bool realMeetingAi = false;
    // Has an effect only together with realMeetingAi; with the scripted summary nothing reads it.
    DataProtectionRegion region = DataProtectionRegion::Us;
};

class SessionControllerOnTheDeepgramRoad : public ::testing::TestWithParam<DeepgramRoadCase> {};

// The order counts: the lists compared with it are ordered, both the keys of the cloud map and the
// keys in the text stored in the row.
const QStringList kSnapshotKeys{"customSessionTypeId", "name",         "conversationDescription", "notesRequest",
                                "notesOutline",        "quickPrompts", "snapshottedAt"};

// Audio goes from the plug-in through the audio manager and the provider manager to the fake
// server, and the words come back over the socket into the history row and the cloud document.
// Audio runs on virtual time while the sockets need the event loop, so the test alternates between
// moving the clock and letting events through.
TEST_P(SessionControllerOnTheDeepgramRoad, DeepgramThroughTheProviderManagerIntoTheHistoryStore) {
    const std::optional<rozi::test::TestCertificate> cert = rozi::test::makeTestCertificate();
    ASSERT_TRUE(cert) << "openssl is needed for the TLS fake";
    qputenv("ROZI_ZUVEZIROZ_BACKEND", "synthetic");
    rozi::test::StoreFixture history;  // installs the preferences
    SleepInhibitor::setBackend(std::make_shared<NoSleepLock>());
    ScopedVirtualClock clock;

    // Deepgram on loopback: one final word per second of PCM received.
    FakeSttWebSocketServer fake(cert->certificate, cert->key);
    ASSERT_NE(fake.port(), 0);
    // Each case starts from the built-in configuration, so nothing set by an earlier case is
    // carried along.
    DeploymentConfig config = DeploymentConfig::builtIn();
    config.deepgramApiBase = fake.baseUrl();
    DeploymentConfig::setCurrent(config);
    // The fake presents a certificate made for this run. Without adding it here as an extra
    // authority, the client's TLS handshake would have no reason to accept it.
    SecureWebSocket::setExtraCaCertificates({cert->certificate});
    int wordsSent = 0;
    qint64 heard = 0;
    QObject::connect(&fake, &FakeSttWebSocketServer::frameReceived, [&](int index) {
        const auto &frames = fake.connection(index).frames;
        // The client's text messages are not audio and must not count towards the seconds heard.
        // The signal reports the frame just received, which is the last one in the list.
        if (frames.empty() || !frames.back().binary) return;
        heard += frames.back().data.size();
        // A loop and not an if, since one large frame may complete several seconds. With 31,000
        // bytes heard, a frame of 2,000 makes 33,000: 33,000 / 32,000 = 1 is more than 0 words
        // sent, so "one" goes out and the loop stops.
        while (heard / 32'000 > wordsSent) {
            const QString word = rozi::test::SttProvidersTwin::numberWord(++wordsSent);
            fake.sendText(index, QStringLiteral(R"({"type":"Results","is_final":true,"channel":{"alternatives":[{"transcript":"%1"}]}})").arg(word));
        }
    });

    // The key lives in the in-memory keychain; the manager loads the stored choice.
    InMemorySecureStorage keychain;
    // Global pointers to local objects, like the link below; both are taken back at the end of the
    // test.
    SecureStorage::setInstance(&keychain);
    WhisperEngineLink link;
    // The lookup answers null, so nothing can be reached through the link.
    link.find = [] { return nullptr; };
    WhisperEngineLink::setCurrent(&link);
    // The registry is global and this body runs once per case, so the providers of an earlier run
    // are cleared before they are registered again.
    STTProviderRegistry::clear();
    STTProviderRegistry::initializeProviders();
    // Both entries must be in the keychain before the manager starts, as it loads the choice from
    // there. The key written here is the one the upgrade request has to carry later.
    rozi::test::runTask(keychain.write("selected_stt_provider", "deepgram"));
    rozi::test::runTask(keychain.write("stt_provider_deepgram_api_key", "dg-key"));
    SecureStorageService storage(&keychain);

    // The session's cloud document and markers: the App's tracker on a loopback cloud.
    firebase::fake::FakeCloud cloud;
    ASSERT_NE(cloud.start(), 0);
    const QString uid = cloud.createUser("ada@example.com", "secret-pw");
    cloud.putDocument("(default)", "users/" + uid, firebase::Map{{"email", firebase::Value("ada@example.com")}});
    QTemporaryDir cacheDir;
    rozi::test::Device device(cloud, cacheDir.filePath("cache"), QStringLiteral("install-a"), QStringLiteral("Ada's MacBook"));
    firebase::Firestore &db = device.app->firestore();
    // Each step lets the loopback answer the writes queued so far before virtual time moves on.
    const auto step = [&] {
        // Waits only while something is queued, so that the several hundred steps of the audio
        // loop do not each pay for it.
        if (db.pendingWriteCount() > 0) rozi::test::processEventsFor(2ms);
        clock->advance(10ms);
    };

    // The history account gets the cloud user's uid before the store is opened, so the rows, the
    // tracker and the controller's current user all mean the same person.
    history.account->uid = uid;
    SessionHistoryController &store = history.open();
    // Declared after the cloud, the device and the history store, and so destroyed before them,
    // and before the block below, so that the controller using its adapters goes first.
    std::optional<MeetingAiRoad> ai;
    if (GetParam().realMeetingAi) ai.emplace(cloud, *device.app, uid, GetParam().region);

    ZuvezirozBridge::setVirtualTime(true);
    ZuvezirozBridge::install(QStringLiteral(ZUVEZIROZ_LIBRARY));
    auto &bridge = ZuvezirozBridge::instance();
    scriptDevices(bridge);
    bridge.followClock();
    {
        STTProviderManager manager(&storage);
        manager.start();
        // The stored choice is loaded asynchronously. Starting a session earlier could find the
        // selection not yet made, hence the wait and the check of the provider id.
        rozi::test::runTask(manager.waitUntilLoaded());
        ASSERT_EQ(manager.selectedProviderId(), "deepgram");
        AudioManager audio;
        auto tracker = live_session::sessionTrackerAdapter(*device.tracker);
        rozi::test::SpeechEngineTwin engine;
        rozi::test::MeetingSummaryTwin summary;
        auto ffmpeg = std::make_shared<rozi::test::RefusingFfmpegRunner>();
        FfmpegRunner::setDefaultRunner(ffmpeg);
        struct RestoreFfmpeg {
            ~RestoreFfmpeg() { FfmpegRunner::setDefaultRunner(nullptr); }
        } restoreFfmpeg;
        // The adapters are owned here and the service functions hand out raw pointers to them.
        // Their place above the controller keeps them alive for as long as it can ask.
        auto providers = live_session::providerManagerAdapter(manager);
        auto rows = live_session::historyStoreAdapter(store);
        rozi::test::SessionServicesTwin s;
        s.sessionStore = [&] { return rows.get(); };
        s.sessionTracker = [&]() -> live_session::SessionTracker * { return tracker.get(); };
        s.sttProviders = [&] { return providers.get(); };
        s.audioManager = &audio;
        s.speechEngine = [&]() -> SpeechEngine * { return &engine; };
        s.currentUid = [uid] { return uid; };
        // Cloud sync on: the session's content may go to its cloud document.
        s.uploadAdmission = []() -> QCoro::Task<bool> { co_return true; };
        s.recordingEnabled = [] { return true; };
        if (ai) {
            s.meetingSummary = [&]() -> live_session::MeetingSummary * { return ai->summaryAdapter.get(); };
            s.meetingMinutes = [&]() -> live_session::MeetingMinutes * { return ai->minutesAdapter.get(); };
            s.autoMinutesEnabled = []() -> QCoro::Task<bool> { co_return true; };
        } else {
            s.meetingSummary = [&]() -> live_session::MeetingSummary * { return &summary; };
        }
        SessionController controller(std::move(s));
        // Counts non-empty drafts at each change. The drafts are gone when the run is over, so
        // streaming can only be observed while it happens.
        int draftUpdates = 0;
        QObject::connect(controller.recapDrafts(), &RecapDraftRegistry::draftsChanged, [&] {
            for (const QVariant &text : controller.recapDrafts()->drafts())
                if (!text.toString().isEmpty()) ++draftUpdates;
        });
        int maxJobs = 0;
        QObject::connect(&controller, &SessionController::stateChanged,
                         [&] { maxJobs = std::max(maxJobs, controller.runningFinalizeJobs()); });

        const CustomSessionType therapy = rozi::test::therapySessionType();
        SessionController::StartRequest request;
        // The custom type wins over the first argument: the selection is made with
        // business_meetings, but the therapy type is chosen and its base type coaching_mentoring
        // is what the row and the cloud document must show. Without a selection the request stays
        // on business_meetings.
        if (GetParam().customType)
            request.setSessionTypeSelection(SessionTypeSelection::resolve(QStringLiteral("business_meetings"), therapy.id, {therapy}));
        // Copied before the start, as the reference for the cloud document at the start and at the
        // end, the stored row and the recap request. It is nullopt for a built-in type.
        const std::optional<CustomSessionTypeSnapshot> frozen = request.customSessionTypeSnapshot;
        step();  // the start runs a moment after the choice
        runTaskAdvancing(controller.startSession(request), step);
        ASSERT_TRUE(controller.isActive());
        EXPECT_EQ(engine.initializeCalls, 0) << "Deepgram transcribes, not the device";
        ASSERT_TRUE(store.currentSession());
        // The row id is noted while the session is running, to read the finished row from the
        // store after the stop.
        const qint64 id = (*store.currentSession())["id"].get<qint64>();
        {
            // The cloud document as the start wrote it.
            ASSERT_TRUE(rozi::test::spinUntil([&] { return db.pendingWriteCount() == 0; }));
            const QString startedId = QString::fromStdString((*store.currentSession())["firestore_id"].get<std::string>());
            const std::optional<firebase::Map> started = cloud.document("(default)", "users/" + uid + "/sessions/" + startedId);
            ASSERT_TRUE(started);
            EXPECT_EQ(started->value(u"sessionType").toString(), GetParam().customType ? "coaching_mentoring" : "business_meetings");
            if (GetParam().customType) {
                EXPECT_EQ(started->value(u"customSessionTypeId").toString(), therapy.id);
                const firebase::Value snapshot = started->value(u"customSessionTypeSnapshot");
                ASSERT_TRUE(snapshot.isMap());
                EXPECT_EQ(snapshot.map().keys(), kSnapshotKeys);
                EXPECT_EQ(snapshot.map().value(u"name").toString(), "Therapy session");
                EXPECT_EQ(snapshot.map().value(u"snapshottedAt").toTimestamp(), frozen->snapshottedAt);
                // Reading the cloud value back must give an equal snapshot, which covers the
                // fields that are not checked one by one here.
                EXPECT_EQ(CustomSessionTypeSnapshot::fromUnknown(snapshot), frozen);
            } else {
                // For a built-in type the cloud document does not contain the two fields at all,
                // whereas the row, checked further down, has both columns as null.
                EXPECT_FALSE(started->contains(u"customSessionTypeId"));
                EXPECT_FALSE(started->contains(u"customSessionTypeSnapshot"));
            }
        }
        const QString wavPath = audio.currentFilePath();
        const qint64 startMs = clock->monotonicMs();
        while (clock->monotonicMs() - startMs < 5'500) step();
        // The answers travel over a real socket: wait for the fifth before the stop.
        ASSERT_TRUE(rozi::test::spinUntil([&] { return controller.cloudPermanentTranscript().trimmed().endsWith("five"); }));
        // One upgrade means that the whole session ran over a single connection, with no
        // reconnect. It is asserted because the next line reads the first entry.
        ASSERT_EQ(fake.upgrades().size(), 1u);
        EXPECT_EQ(fake.upgrades()[0].headers.value("authorization"), "Token dg-key");
        const QString cloudId = QString::fromStdString((*store.currentSession())["firestore_id"].get<std::string>());
        runTaskAdvancing(controller.stopSession(), step);
        // Besides the background work, the queued cloud writes must have drained; otherwise the
        // document read below could still lack the end fields.
        ASSERT_TRUE(rozi::test::spinUntil([&] {
            return controller.runningFinalizeJobs() == 0 && controller.backgroundProcessingStatus().isEmpty() &&
                   controller.audioCompressionsInFlight() == 0 && controller.backgroundChainsInFlight() == 0 &&
                   db.pendingWriteCount() == 0;
        }));

        const SessionMap row = rozi::test::runTask(store.getSession(id));
        EXPECT_EQ(row["transcript"], "one two three four five");
        if (GetParam().customType) {
            EXPECT_EQ(row["session_type"], "coaching_mentoring");
            EXPECT_EQ(row["custom_session_type_id"], therapy.id.toStdString());
            // The compact seven-key JSON, the time in UTC with milliseconds and "Z".
            ASSERT_TRUE(row["custom_session_type_snapshot"].is_string());
            const std::string text = row["custom_session_type_snapshot"].get<std::string>();
            const auto stored = nlohmann::ordered_json::parse(text);
            // Writing the parsed value out again gives the same text only if the stored text has
            // no extra spaces, as dump() without arguments puts none in. The ordered JSON type
            // keeps the keys as they stand in the text, which the key comparison below relies on.
            EXPECT_EQ(stored.dump(), text);
            QStringList keys;
            for (auto it = stored.begin(); it != stored.end(); ++it) keys << QString::fromStdString(it.key());
            EXPECT_EQ(keys, kSnapshotKeys);
            EXPECT_EQ(stored["snapshottedAt"], custom_session_type_values::isoUtcText(frozen->snapshottedAt).toStdString());
            EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)"))
                            .match(QString::fromStdString(stored["snapshottedAt"].get<std::string>()))
                            .hasMatch());
            EXPECT_EQ(stored["notesOutline"], nlohmann::ordered_json::parse(R"(["Data","Assessment","Plan"])"));
            // The recap is asked for with the frozen custom type on its base type.
            if (!ai) {
                ASSERT_EQ(summary.requests.size(), 1u);
                EXPECT_EQ(summary.requests[0].meetingTypeId, QStringLiteral("coaching_mentoring"));
                ASSERT_TRUE(summary.requests[0].customSessionTypeSnapshot);
                EXPECT_EQ(CustomSessionTypeSnapshot::fromUnknown(*summary.requests[0].customSessionTypeSnapshot), frozen);
            }
        } else {
            EXPECT_EQ(row["session_type"], "business_meetings");
            EXPECT_TRUE(row["custom_session_type_id"].is_null());
            EXPECT_TRUE(row["custom_session_type_snapshot"].is_null());
        }
        EXPECT_EQ(row["audio_file_path"], wavPath.toStdString());
        if (ai) {
            EXPECT_EQ(row["title"], "Weekly sync");
            EXPECT_EQ(row["recap"], "## Overview\nBudget review.");
            nlohmann::ordered_json todos = row["user_todos"];
            // The column may come back as JSON text or already as an array; both are brought to
            // the same form before the checks.
            if (todos.is_string()) todos = nlohmann::ordered_json::parse(todos.get<std::string>());
            ASSERT_EQ(todos.size(), 1u);
            EXPECT_EQ(todos[0]["text"], "Send the budget");
            EXPECT_EQ(todos[0]["dueDate"], "tomorrow");
            // The model's answer holds just the text and the due date. The two flags and the
            // random id are added on the way into the row.
            EXPECT_EQ(todos[0]["completed"], false);
            EXPECT_EQ(todos[0]["is_exported"], false);
            const QUuid todoId = QUuid::fromString(QString::fromStdString(todos[0]["id"].get<std::string>()));
            EXPECT_FALSE(todoId.isNull());
            EXPECT_EQ(todoId.version(), QUuid::Random);
            // The detailed notes: the fence goes and the doubled list marker is repaired.
            EXPECT_EQ(row["meeting_minutes"], "# Weekly sync\n\n## Agenda\n- Budget");
            EXPECT_GE(draftUpdates, 2) << "the recap streamed into its draft";
            EXPECT_TRUE(controller.recapDrafts()->drafts().isEmpty()) << "the draft ends with the run";

            // On the wire: the recap, then the notes, sharing the session's cache key (none in the EU).
            const auto &exchanges = cloud.streamedExchanges();
            ASSERT_EQ(exchanges.size(), 2u);
            // The expected key is worked out independently here: the SHA-256, in hex, of the fixed
            // prefix, the uid and the cloud session id joined with bars. Nothing in it depends on
            // the kind of request, so the recap and the notes must carry the same key.
            const QByteArray keyText = ("post-session-artifacts-v1|" + uid + "|" + cloudId).toUtf8();
            const std::string key = QCryptographicHash::hash(keyText, QCryptographicHash::Sha256).toHex().toStdString();
            // The order of both arrays is the order of the requests, recap first, and each index
            // belongs to the exchange of the same number.
            const char *intents[] = {"summary", "meeting_minutes"};
            const int maxTokens[] = {4096, 16384};
            for (int i = 0; i < 2; ++i) {
                SCOPED_TRACE(intents[i]);
                const auto payload = nlohmann::ordered_json::parse(exchanges[i]->request().body.toStdString());
                // The gateway's headers travel inside the JSON body of the proxy request, next to
                // the model's own body, and not as headers of the HTTP request.
                EXPECT_EQ(payload["headers"]["v-urer-azazad"], intents[i]);
                const auto &body = payload["body"];
                EXPECT_EQ(body["max_tokens"], maxTokens[i]);
                if (GetParam().region == DataProtectionRegion::Eu) EXPECT_FALSE(body.contains("prompt_cache_key"));
                else EXPECT_EQ(body["prompt_cache_key"], key);
                // The metadata header is itself JSON text in a string, so it needs a second parse.
                const auto metadata = nlohmann::ordered_json::parse(payload["headers"]["x-portkey-metadata"].get<std::string>());
                EXPECT_EQ(metadata["conversation_id"], cloudId.toStdString());
                // For a custom type the metadata carries this general label, neither the type's
                // own name nor its base type.
                EXPECT_EQ(metadata["session_type"], GetParam().customType ? "custom session type" : "business_meetings");
            }
            const auto recapBody = nlohmann::ordered_json::parse(exchanges[0]->request().body.toStdString())["body"];
            ASSERT_EQ(recapBody["messages"].size(), 3u);
            EXPECT_EQ(recapBody["messages"][0]["role"], "user");
            EXPECT_EQ(recapBody["messages"][1]["role"], "assistant");
            EXPECT_EQ(recapBody["messages"][2]["role"], "user");
            const QString third = QString::fromStdString(recapBody["messages"][2]["content"].get<std::string>());
            EXPECT_TRUE(third.endsWith(QStringLiteral(" /no_think")));
            EXPECT_TRUE(third.contains(QStringLiteral("<transcript>one two three four five</transcript>")));
            const QString first = QString::fromStdString(recapBody["messages"][0]["content"].get<std::string>());
            // The preferences block must be present with a custom type and absent without one;
            // comparing the two booleans checks both directions.
            EXPECT_EQ(first.contains(QStringLiteral("<user_session_preferences>")), GetParam().customType);
        } else {
            EXPECT_EQ(row["title"], "Scripted title");
        }
        ASSERT_EQ(ffmpeg->runs.size(), 1);
        EXPECT_TRUE(ffmpeg->runs[0].contains(wavPath));
        EXPECT_EQ((*store.currentSession())["is_active"], false);
        // The cloud document holds the five finals and the end fields; the marker is cleared.
        const std::optional<firebase::Map> document = cloud.document("(default)", "users/" + uid + "/sessions/" + cloudId);
        ASSERT_TRUE(document) << "the session document of " << cloudId.toStdString();
        QStringList chunks;
        // The cloud keeps the transcript as an array with one entry per final word, unlike the
        // joined text in the row.
        for (const firebase::Value &chunk : document->value(u"transcript").array()) chunks << chunk.toString();
        EXPECT_EQ(chunks, (QStringList{"one", "two", "three", "four", "five"}));
        EXPECT_TRUE(document->value(u"endTime").toTimestamp().has_value());
        // The finished session's write keeps the snapshot frozen at the start.
        if (GetParam().customType)
            EXPECT_EQ(CustomSessionTypeSnapshot::fromUnknown(document->value(u"customSessionTypeSnapshot")), frozen);
        else
            EXPECT_FALSE(document->contains(u"customSessionTypeSnapshot"));
        EXPECT_TRUE(document->value(u"duration").isInteger());
        const std::optional<firebase::Map> user = cloud.document("(default)", "users/" + uid);
        ASSERT_TRUE(user);
        // Not being a string covers both a field set to null and a field that was removed.
        EXPECT_FALSE(user->value(u"activeSessionId").isString()) << "the marker is cleared";
        EXPECT_FALSE(manager.isConnected());
        EXPECT_EQ(maxJobs, 1);
        QFile f(wavPath);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // The waits for the loopback do not move the virtual clock, so they add nothing to the
        // recording and the same bounds hold as in the run with the twins.
        const qint64 seconds10 = (f.size() - 44) * 10 / 32'000;
        EXPECT_GE(seconds10, 54) << "about 5.5 s recorded";
        EXPECT_LE(seconds10, 56);
    }
    bridge.unload();
    // The keychain, the link and the certificate belong to this run while the places that refer to
    // them are global, so they are reset before the locals go away. The preferences are left out
    // because the history fixture installed them.
    STTProviderRegistry::clear();
    WhisperEngineLink::setCurrent(nullptr);
    SecureStorage::setInstance(nullptr);
    SecureWebSocket::setExtraCaCertificates({});
    DeploymentConfig::resetToBuiltIn();
    SleepInhibitor::setBackend(nullptr);
}

// Found by gtest through the namespace of the type, so it must stay in the same namespace as the
// struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const DeepgramRoadCase &c, std::ostream *os) { *os << c.name; }

// Fields left out at the end of a row take their defaults: the scripted summary and the US region.
const DeepgramRoadCase kDeepgramRoadCases[] = {
    {"built_in_type", false},
    {"custom_type", true},
    {"recap_and_notes", false, true},
    {"recap_and_notes_of_a_custom_type", true, true},
    {"recap_and_notes_in_the_eu", false, true, DataProtectionRegion::Eu},
};
// The generator puts the case's name at the end of the test name in place of an index, for example
// "/custom_type", so a single case can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Start, SessionControllerOnTheDeepgramRoad, ::testing::ValuesIn(kDeepgramRoadCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A sound server that goes away under a running session and comes back: the plug-in's report
// reaches the controller through the bridge and the audio manager, the session is interrupted
// (no missing-audio count, no input warning, the controls' interruption banner shown) and recording
// carries on once the server is back.
TEST(SessionControllerOnThePlugin, LostSoundServerInterruptsTheSessionUntilItIsBack) {
    qputenv("ROZI_ZUVEZIROZ_BACKEND", "synthetic");
    QTemporaryDir dir;
    PreferencesStore prefs(dir.filePath("prefs.json"));
    PreferencesStore::setInstance(&prefs);
    SleepInhibitor::setBackend(std::make_shared<NoSleepLock>());
    ScopedVirtualClock clock;
    ZuvezirozBridge::setVirtualTime(true);
    ZuvezirozBridge::install(QStringLiteral(ZUVEZIROZ_LIBRARY));
    auto &bridge = ZuvezirozBridge::instance();
    scriptDevices(bridge);
    bridge.followClock();
    {
        AudioManager audio;
        rozi::test::SessionStoreTwin store;
        rozi::test::MeetingSummaryTwin summary;
        // The stop hands the recording to the m4a compression: refused here, and awaited below, so
        // that no encoder outlives the controller it reports to.
        auto ffmpeg = std::make_shared<rozi::test::RefusingFfmpegRunner>();
        FfmpegRunner::setDefaultRunner(ffmpeg);
        struct RestoreFfmpeg {
            ~RestoreFfmpeg() { FfmpegRunner::setDefaultRunner(nullptr); }
        } restoreFfmpeg;
        rozi::test::SessionTrackerTwin tracker;
        rozi::test::SpeechEngineTwin engine;
        rozi::test::SessionServicesTwin s;
        s.sessionStore = [&]() -> live_session::SessionStore * { return &store; };
        s.sessionTracker = [&]() -> live_session::SessionTracker * { return &tracker; };
        s.audioManager = &audio;
        s.speechEngine = [&]() -> SpeechEngine * { return &engine; };
        s.currentUid = [&] { return store.uid; };
        s.recordingEnabled = [] { return true; };
        s.meetingSummary = [&]() -> live_session::MeetingSummary * { return &summary; };
        SessionController controller(std::move(s));
        // The session controls, as the dashboard shows them over this controller.
        LiveSessionViewSources::app().setSessionController(&controller);
        struct ClearViewSources {
            ~ClearViewSources() { LiveSessionViewSources::app().clear(); }
        } clearViewSources;
        LiveSessionControlsModel controls;
        // Moves time in steps of 10 ms and not in one jump, so that audio blocks and timers take
        // turns as they would in a running session.
        const auto advance = [&](std::chrono::milliseconds span) {
            const qint64 from = clock->monotonicMs();
            while (clock->monotonicMs() - from < span.count()) clock->advance(10ms);
        };

        runTaskAdvancing(controller.startSession(SessionController::StartRequest{}), [&] { clock->advance(10ms); });
        ASSERT_TRUE(controller.isActive());
        // Two seconds of ordinary capture first, so that the interruption seen later is known to
        // come from the loss and not from the start.
        advance(2s);
        EXPECT_FALSE(controls.captureInterrupted());
        ASSERT_TRUE(bridge.scriptSynthetic(QStringLiteral("server-lost")));
        advance(1s);
        EXPECT_EQ(audio.interruptionStatus(), AudioManager::AudioInterruptionStatus::began);
        EXPECT_TRUE(controller.isTranscriptionInterrupted());
        EXPECT_TRUE(controls.captureInterrupted()) << "the controls show the interruption banner";
        // Taken a second after the loss, when the report has arrived and the blocks under way have
        // been processed. It is the base for both comparisons: no growth while the server is gone,
        // growth after it is back.
        const qint64 blocksDuringLoss = audio.processedBufferCount();
        // Twenty seconds is far below the two minutes an interruption is given, so the watchdog is
        // armed but has not acted, and no recovery attempt has been counted.
        advance(20s);
        EXPECT_EQ(audio.processedBufferCount(), blocksDuringLoss) << "nothing is captured while the server is gone";
        EXPECT_EQ(controller.recoveryAttempts(), 0);
        EXPECT_TRUE(controller.audioWarningKindName().isEmpty());
        EXPECT_TRUE(controller.hasInterruptionWatchdog());

        ASSERT_TRUE(bridge.scriptSynthetic(QStringLiteral("server-restored")));
        advance(2s);
        // Checks only that the interruption is over; which of the other states the audio manager
        // reports does not matter here.
        EXPECT_NE(audio.interruptionStatus(), AudioManager::AudioInterruptionStatus::began);
        EXPECT_FALSE(controller.isTranscriptionInterrupted());
        EXPECT_FALSE(controls.captureInterrupted()) << "and take it away once the server is back";
        EXPECT_FALSE(controller.hasInterruptionWatchdog());
        // More than 100 new blocks within the two seconds after the return, so a stray block or
        // two would not pass for a resumed recording.
        EXPECT_GT(audio.processedBufferCount(), blocksDuringLoss + 100) << "recording carries on from the new server";
        EXPECT_TRUE(controller.isActive());
        runTaskAdvancing(controller.stopSession(), [&] { clock->advance(10ms); });
        ASSERT_TRUE(rozi::test::spinUntil([&] {
            return controller.runningFinalizeJobs() == 0 && controller.audioCompressionsInFlight() == 0 &&
                   controller.backgroundChainsInFlight() == 0;
        }));
        EXPECT_EQ(ffmpeg->runs.size(), 1);
    }
    bridge.unload();
    SleepInhibitor::setBackend(nullptr);
    PreferencesStore::setInstance(nullptr);
}

}  // namespace

namespace {

// A sound server that goes away for good: the interruption outlives its watchdog, the one recovery
// attempt cannot reopen capture, and the session ends itself with the audio notice; the next start
// withdraws that notice.
TEST(SessionControllerOnThePlugin, SoundServerGoneForGoodEndsTheSessionWithTheAudioNotice) {
    qputenv("ROZI_ZUVEZIROZ_BACKEND", "synthetic");
    QTemporaryDir dir;
    PreferencesStore prefs(dir.filePath("prefs.json"));
    PreferencesStore::setInstance(&prefs);
    SleepInhibitor::setBackend(std::make_shared<NoSleepLock>());
    ScopedVirtualClock clock;
    ZuvezirozBridge::setVirtualTime(true);
    ZuvezirozBridge::install(QStringLiteral(ZUVEZIROZ_LIBRARY));
    auto &bridge = ZuvezirozBridge::instance();
    scriptDevices(bridge);
    bridge.followClock();
    {
        AudioManager audio;
        rozi::test::SessionStoreTwin store;
        rozi::test::MeetingSummaryTwin summary;
        auto ffmpeg = std::make_shared<rozi::test::RefusingFfmpegRunner>();
        FfmpegRunner::setDefaultRunner(ffmpeg);
        struct RestoreFfmpeg {
            ~RestoreFfmpeg() { FfmpegRunner::setDefaultRunner(nullptr); }
        } restoreFfmpeg;
        rozi::test::SessionTrackerTwin tracker;
        rozi::test::SpeechEngineTwin engine;
        // Shown and withdrawn notices go into the same list, so that the checks below see their
        // order as well as their number.
        QStringList notices;
        rozi::test::SessionServicesTwin s;
        s.sessionStore = [&]() -> live_session::SessionStore * { return &store; };
        s.sessionTracker = [&]() -> live_session::SessionTracker * { return &tracker; };
        s.audioManager = &audio;
        s.speechEngine = [&]() -> SpeechEngine * { return &engine; };
        s.currentUid = [&] { return store.uid; };
        s.recordingEnabled = [] { return true; };
        s.meetingSummary = [&]() -> live_session::MeetingSummary * { return &summary; };
        s.sessionEndedNotice = [&](QString title, QString body) { notices << title + QStringLiteral(": ") + body; };
        s.dismissSessionEndedNotice = [&] { notices << QStringLiteral("withdrawn"); };
        SessionController controller(std::move(s));
        // Asks the condition before each step, so one that already holds costs no time, and
        // returns whether it held at the end. With a condition that stays false it is a plain
        // delay, which is how the two-second waits use it.
        const auto advanceUntil = [&](std::chrono::milliseconds limit, const std::function<bool()> &done) {
            const qint64 from = clock->monotonicMs();
            while (!done() && clock->monotonicMs() - from < limit.count()) clock->advance(10ms);
            return done();
        };

        runTaskAdvancing(controller.startSession(SessionController::StartRequest{}), [&] { clock->advance(10ms); });
        ASSERT_TRUE(controller.isActive());
        // The controller withdraws at each start without checking whether a notice is up, so the
        // list already has one entry here.
        ASSERT_EQ(notices, QStringList{"withdrawn"}) << "a start withdraws any earlier notice";
        advanceUntil(2s, [] { return false; });
        ASSERT_TRUE(bridge.scriptSynthetic(QStringLiteral("server-lost")));
        const qint64 lostAt = clock->monotonicMs();
        // The ten minutes are a limit for the test: a session that would not end stops the loop
        // and fails here instead of hanging.
        ASSERT_TRUE(advanceUntil(10min, [&] { return !controller.isActive(); })) << "the session is still running";
        EXPECT_GE(clock->monotonicMs() - lostAt, 120'000) << "the interruption gets its two minutes first";
        // The session ended by itself, so no stop task has been driven with the clock. The wait
        // has to move the time on its own, or finalizing work that waits on a timer would stand
        // still.
        ASSERT_TRUE(rozi::test::spinUntil([&] {
            clock->advance(10ms);
            return controller.runningFinalizeJobs() == 0 && controller.audioCompressionsInFlight() == 0 &&
                   controller.backgroundChainsInFlight() == 0;
        }));
        // Comparing the whole list also shows that the notice was given exactly once.
        EXPECT_EQ(notices, (QStringList{"withdrawn", "Session ended: Rozi couldn't keep capturing audio, so it ended your session. "
                                                     "Open Rozi to start a new one."}));
        EXPECT_FALSE(store.savedUpdates.empty()) << "what was recorded before the loss is kept";

        // The server is back: the next session starts and withdraws the notice.
        ASSERT_TRUE(bridge.scriptSynthetic(QStringLiteral("server-restored")));
        advanceUntil(2s, [] { return false; });
        // The same controller starts again, so its self-inflicted end must have left it able to
        // open capture and run a second session.
        runTaskAdvancing(controller.startSession(SessionController::StartRequest{}), [&] { clock->advance(10ms); });
        ASSERT_TRUE(controller.isActive());
        // The count is only an EXPECT, so the next line reads with value(), which gives an empty
        // string for an index past the end instead of failing on it.
        EXPECT_EQ(notices.size(), 3);
        EXPECT_EQ(notices.value(2), QStringLiteral("withdrawn"));
        runTaskAdvancing(controller.stopSession(), [&] { clock->advance(10ms); });
        ASSERT_TRUE(rozi::test::spinUntil([&] {
            clock->advance(10ms);
            return controller.runningFinalizeJobs() == 0 && controller.audioCompressionsInFlight() == 0 &&
                   controller.backgroundChainsInFlight() == 0;
        }));
    }
    bridge.unload();
    SleepInhibitor::setBackend(nullptr);
    PreferencesStore::setInstance(nullptr);
}

}  // namespace

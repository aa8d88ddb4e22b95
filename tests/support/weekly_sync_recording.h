#pragma once

// The demo meetings recorded through the App's own chain, on virtual time, one after another in one
// set of services ("Weekly sync", then "Follow-up call" for the demo screens): the session
// controller starts capture on the capture plug-in (its synthetic backend), Deepgram (a loopback
// fake over TLS) transcribes the sentences of each meeting, the App's session tracker and session
// history store keep the session on the loopback cloud (cloud sync on), and the stop runs the
// finalize job with the App's recap and notes services through the language-model gateway, whose
// cloud proxy route answers the recap (in three chunks) and the notes with the answers of
// seeded_meeting.h. The App's highlight store is there too, for presses made while the session
// records (weeklySyncHighlightPresses below). Needs the cloud started and openssl; leaves each
// session document in the cloud and, in the cloud function's place, its entry in the user's session list.
#include "support/meeting_summary_neighbours_twin.h"
#include "support/meeting_minutes_neighbours_twin.h"
#include "support/seeded_meeting.h"
#include "support/highlight_sources_twin.h"
#include "support/highlight_capture_sources_twin.h"

#include "fake_stream.h"
#include "fake_stt_websocket_server.h"
#include "support/refusing_ffmpeg_runner.h"
#include "support/speech_engine_twin.h"
#include "support/test_certificate.h"
#include "support/session_history_neighbours_twin.h"
#include "support/session_tracker_environment_twin.h"
#include "support/session_services_twin.h"
#include "zuveziroz_bridge.h"

#include "core/config/deployment_config.h"
#include "core/config/settings.h"
#include "features/assistant/ai_processing_controller.h"
#include "features/assistant/firebase_proxy_service.h"
#include "features/assistant/llm_model_requests.h"
#include "features/assistant/llm_service.h"
#include "features/history/session_history_cloud_ports.h"
#include "features/highlights/highlight_controller.h"
#include "features/history/session_history_controller.h"
#include "features/live_session/session_controller.h"
#include "features/live_session/session_controller_app_services.h"
#include "features/live_session/session_tracker.h"
#include "core/ai/llm_exception.h"
#include "features/meeting_ai/highlight_analysis_service.h"
#include "features/meeting_ai/meeting_minutes_service.h"
#include "features/meeting_ai/meeting_summary_service.h"
#include "core/files/ffmpeg_runner.h"
#include "features/capture/audio_manager.h"
#include "features/speech/cloud/secure_storage_service.h"
#include "features/speech/cloud/secure_web_socket.h"
#include "features/speech/cloud/stt_provider_manager.h"
#include "features/speech/cloud/stt_provider_registry.h"
#include "features/speech/cloud/whisper_engine_link.h"
#include "power/sleep_inhibitor.h"
#include "runtime/clock.h"
#include "runtime/json_variant.h"
#include "runtime/preferences_store.h"
#include "runtime/secure_storage.h"
#include "runtime/service_registry.h"
#include "shell/session_history_wiring.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include <map>
#include <vector>
#include <memory>
#include <optional>

namespace rozi::test {

namespace weekly_sync_detail {

// Spins the event loop until `task` ends or `limit` passes; true when it ended without an error.
template <typename T>
bool runTo(QCoro::Task<T> task, QString *error, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto done = std::make_shared<bool>(false);
    auto failure = std::make_shared<QString>();
    auto drive = [](QCoro::Task<T> t, std::shared_ptr<bool> d, std::shared_ptr<QString> f) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (const std::exception &e) {
            *f = QString::fromUtf8(e.what());
            if (f->isEmpty()) *f = QStringLiteral("failed");
        }
        *d = true;
    };
    QCoro::Task<void> driving = drive(std::move(task), done, failure);
    const QDeadlineTimer deadline(limit);
    while (!*done && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    if (!*done) {
        if (error) *error = QStringLiteral("timed out");
        return false;
    }
    if (!failure->isEmpty()) {
        if (error) *error = *failure;
        return false;
    }
    return true;
}

inline QCoro::Task<void> nothing() { co_return; }
inline QCoro::Task<void> nothingFor(QString, bool) { co_return; }

class Account final : public SessionHistoryAccount {
public:
    explicit Account(firebase::FirebaseApp *app) : app_(app) {}
    QString currentUid() const override { return app_->auth().currentUid(); }
    firebase::Firestore *regionalDatabase() override { return &app_->firestore(); }
    bool regionalDatabaseReadyFor(const QString &uid) const override { return uid == currentUid(); }

private:
    firebase::FirebaseApp *app_;
};

class SyncOn final : public SessionHistoryCloudSyncSwitch {
public:
    bool isRegistered() const override { return true; }
    bool isEnabled() const override { return true; }
    bool isConfirmingRememberedOrgPolicy() const override { return false; }
    QCoro::Task<void> loadCloudSyncPreference() override { co_return; }
    std::optional<bool> loadedCloudSyncPreference() const override { return true; }
};

class NothingKeptBack final : public SessionHistoryKeptBackEdits {
public:
    QCoro::Task<void> record(firebase::Firestore *, QString, QString, SyncOffSessionField, std::optional<QString>) override { co_return; }
    QCoro::Task<void> recordTranscript(QString, QString, bool, std::optional<int>) override { co_return; }
    std::set<SyncOffSessionField> pendingFields(const QString &, const QString &) const override { return {}; }
};

struct NoSleepLock : SleepInhibitor::Backend {
    std::function<void()> acquire(const QString &, const QString &) override { return [] {}; }
};

class Device final : public SessionDeviceIdentity {
public:
    QCoro::Task<QString> getDeviceId() override { co_return QStringLiteral("seeded-device"); }
    QCoro::Task<QString> getDeviceType() override { co_return QStringLiteral("Demo's computer"); }
    std::optional<QString> cachedDeviceId() const override { return QStringLiteral("seeded-device"); }
};

inline QByteArray deltaChunk(const QString &text) {
    nlohmann::json chunk = {{"choices", nlohmann::json::array({{{"delta", {{"content", text.toStdString()}}}}})}};
    return QByteArray::fromStdString(chunk.dump());
}

}  // namespace weekly_sync_detail

// What a caller adds to the recording: the highlight presses of the highlights screen, made while
// the session records, and the proxy's answers to their requests.
using RecordingServicesHook =
    std::function<void(rozi::test::SessionServicesTwin &services, SessionHistoryController &history, firebase::FirebaseApp &app)>;

struct WeeklySyncExtras {
    // Answers by intent beside "summary" and "meeting_minutes" (each request takes the next one,
    // the last one again once they are used up); an intent without answers gets a 503. A streamed
    // request gets its answer in three chunks, a whole one as one reply.
    std::map<QString, QList<QByteArray>> answers;
    // Runs once both sentences are transcribed, before the stop, with the live session's controller
    // and the App's highlight store; `step` moves virtual time by 10 ms.
    std::function<void(SessionController &controller, HighlightController &highlights, const std::function<void()> &step)>
        whileRecording;
    // Runs once the meeting is in the cloud.
    SeededMeetingHook afterRecording;
    // Adjusts the live session's services before its controller is made, given the recording's
    // session store and cloud client (the after-meeting to-do export, for one).
    RecordingServicesHook services;
};

// One meeting of a recording: what is said (one sentence a second of audio), how long it records
// at least, what the model answers for its recap and notes, and the caller's steps.
struct MeetingScript {
    QStringList sentences;
    std::chrono::milliseconds recorded{3'500};
    QByteArray recapAnswer;
    QByteArray minutesAnswer;
    // The speaker turns stored once it is processed (a JSON list), as the finalize stores them;
    // empty: the transcript stays flat.
    QString transcriptSegments;
    // While it records, once every sentence is transcribed (see WeeklySyncExtras::whileRecording).
    std::function<void(SessionController &controller, HighlightController &highlights, const std::function<void()> &step)>
        whileRecording;
    // Once it is in the cloud.
    SeededMeetingHook afterRecording;
};

inline MeetingScript weeklySyncScript(const WeeklySyncExtras &extras = {}) {
    MeetingScript script;
    script.sentences = QString::fromUtf8(kWeeklySyncTranscript).split(QLatin1Char('\n'));
    script.recapAnswer = kWeeklySyncRecapAnswer;
    script.minutesAnswer = kWeeklySyncMinutesAnswer;
    script.transcriptSegments = QString::fromUtf8(kWeeklySyncSegments);
    script.whileRecording = extras.whileRecording;
    script.afterRecording = extras.afterRecording;
    return script;
}

inline MeetingScript followUpCallScript() {
    MeetingScript script;
    script.sentences = QString::fromUtf8(kFollowUpCallTranscript).split(QLatin1Char('\n'));
    script.recorded = kFollowUpCallRecorded;
    script.recapAnswer = kFollowUpCallRecapAnswer;
    script.minutesAnswer = kFollowUpCallMinutesAnswer;
    return script;
}

// Records the meetings of `scripts` in order for the user `email` (password `password`) of the
// started `cloud`, capturing through the plug-in library at `captureLibrary`, virtual time starting
// at `start` (the virtual clock's own start when invalid); their files go under `workDirectory`.
// `extraAnswers` are the proxy's answers by intent beside "summary" and "meeting_minutes" (see
// WeeklySyncExtras::answers), `adjustServices` the caller's change of the live session's services
// (see WeeklySyncExtras::services). Answers the meetings as they are in the cloud, in recording
// order, or none with `error` set.
inline std::optional<std::vector<SeededMeeting>> recordMeetings(firebase::fake::FakeCloud &cloud, const QString &email,
                                                                const QString &password, const QString &captureLibrary,
                                                                const QString &workDirectory, QString *error,
                                                                const std::vector<MeetingScript> &scripts,
                                                                const std::map<QString, QList<QByteArray>> &extraAnswers = {},
                                                                const QDateTime &start = {},
                                                                const RecordingServicesHook &adjustServices = {}) {
    using namespace weekly_sync_detail;
    using namespace std::chrono_literals;
    const std::optional<TestCertificate> certificate = makeTestCertificate(error);
    if (!certificate) return std::nullopt;
    PreferencesStore prefs(workDirectory + QStringLiteral("/prefs.json"));
    PreferencesStore::setInstance(&prefs);
    InMemorySecureStorage keychain;
    firebase::FirebaseApp app(cloud.clientOptions(workDirectory + QStringLiteral("/cloud-cache")));
    app.auth().setSecureStorage(&keychain);
    qputenv("ROZI_ZUVEZIROZ_BACKEND", "synthetic");
    SleepInhibitor::setBackend(std::make_shared<NoSleepLock>());
    VirtualClock virtualClock = start.isValid() ? VirtualClock(start) : VirtualClock();
    Clock::setInstance(&virtualClock);
    struct ClockRestore {
        ~ClockRestore() { Clock::setInstance(nullptr); }
    } clockRestore;
    VirtualClock *const clock = &virtualClock;
    struct Restore {
        ~Restore() {
            FfmpegRunner::setDefaultRunner(nullptr);
            STTProviderRegistry::clear();
            WhisperEngineLink::setCurrent(nullptr);
            SecureStorage::setInstance(nullptr);
            SecureWebSocket::setExtraCaCertificates({});
            SleepInhibitor::setBackend(nullptr);
            registry().removeAll();
            Settings::instance().setAiProcessingProbe({});
            FirebaseProxyServiceBase::setEnvironment({});
            DeploymentConfig::resetToBuiltIn();
            PreferencesStore::setInstance(nullptr);
        }
    } restore;
    if (!runTo(app.auth().signInWithEmailAndPassword(email, password), error)) return std::nullopt;
    const QString uid = app.auth().currentUid();

    const QString proxyPath = QStringLiteral("/us-central1/proxyPortkeyHttp");
    // Deepgram on loopback: one sentence of the meeting recording now for each second of PCM it
    // sends on its own connections, while they last.
    FakeSttWebSocketServer deepgram(certificate->certificate, certificate->key);
    if (deepgram.port() == 0) {
        if (error) *error = QStringLiteral("the speech fake did not start");
        return std::nullopt;
    }
    QStringList sentences;
    int sent = 0;
    qint64 heard = 0;
    int firstConnection = 0;
    QObject::connect(&deepgram, &FakeSttWebSocketServer::frameReceived, &deepgram, [&](int index) {
        if (index < firstConnection) return;
        const auto &frames = deepgram.connection(index).frames;
        if (frames.empty() || !frames.back().binary) return;
        heard += frames.back().data.size();
        while (heard / 32'000 > sent && sent < sentences.size()) {
            nlohmann::json result = {{"type", "Results"}, {"is_final", true},
                                     {"channel", {{"alternatives", nlohmann::json::array({{{"transcript", sentences[sent++].toStdString()}}})}}}};
            deepgram.sendText(index, QString::fromStdString(result.dump()));
        }
    });
    DeploymentConfig config = DeploymentConfig::builtIn();
    config.httpFunctionsDefault[QStringLiteral("proxyPortkeyHttp")] = cloud.origin().toString() + proxyPath;
    config.deepgramApiBase = deepgram.baseUrl();
    DeploymentConfig::setCurrent(config);
    SecureWebSocket::setExtraCaCertificates({certificate->certificate});
    // The gateway: the cloud proxy on the loopback cloud, cloud AI processing accepted.
    ProxyEnvironment proxy;
    proxy.app = [&app] { return &app; };
    proxy.signedInUid = [&app]() -> std::optional<QString> {
        const auto user = app.auth().currentUser();
        return user ? std::optional<QString>(user->uid) : std::nullopt;
    };
    proxy.idToken = [&app]() -> QCoro::Task<QString> { return app.auth().getIdToken(); };
    proxy.storageRegionForUid = [uid](const QString &u) -> std::optional<DataProtectionRegion> {
        return u == uid ? std::optional(DataProtectionRegion::Us) : std::nullopt;
    };
    FirebaseProxyServiceBase::setEnvironment(proxy);
    auto *ai = registry().put(std::make_unique<AiProcessingController>(&nothing, &nothingFor));
    ai->setPreferencesStore(&prefs);
    LLMService::setAppServices({.processing = ai});
    Settings::instance().setAiProcessingProbe([]() -> std::optional<AiProcessingState> {
        auto *c = registry().find<AiProcessingController>();
        if (!c) return std::nullopt;
        return AiProcessingState{c->isAuthorized(), c->mode()};
    });
    if (!runTo(ai->acceptPermission(AiPermissionRecord{true, uid}), error)) return std::nullopt;

    // The model, by the request's intent: each meeting's recap in three chunks and its notes, in
    // meeting order, and the extras.
    std::map<QString, QList<QByteArray>> answers = extraAnswers;
    answers[QStringLiteral("summary")].clear();
    answers[QStringLiteral("meeting_minutes")].clear();
    for (const MeetingScript &script : scripts) {
        answers[QStringLiteral("summary")].push_back(script.recapAnswer);
        answers[QStringLiteral("meeting_minutes")].push_back(script.minutesAnswer);
    }
    std::map<QString, int> asked;
    cloud.setStreamRoute(proxyPath, [&answers, &asked](firebase::fake::StreamedExchange &e) {
        const std::optional<nlohmann::json> request = JsonVariant::parseText<nlohmann::json>(e.request().body.toStdString());
        QString intent;
        if (request && request->is_object() && (*request)["headers"].is_object() && (*request)["headers"]["v-urer-azazad"].is_string())
            intent = QString::fromStdString((*request)["headers"]["v-urer-azazad"].get<std::string>());
        const auto found = answers.find(intent);
        if (found == answers.end() || found->second.isEmpty()) {
            e.reply(503, R"({"error":"no scripted answer"})");
            return;
        }
        const QList<QByteArray> &list = found->second;
        const QByteArray answer = list.at(std::min<qsizetype>(asked[intent]++, list.size() - 1));
        if (request->contains("body") && (*request)["body"].is_object() && (*request)["body"].value("stream", true) == false) {
            const nlohmann::json whole = {{"choices", nlohmann::json::array({{{"message", {{"content", answer.toStdString()}}}}})}};
            e.reply(200, QByteArray::fromStdString(whole.dump()));
            return;
        }
        const qsizetype third = answer.size() / 3;
        e.event(deltaChunk(QString::fromUtf8(answer.left(third))));
        e.event(deltaChunk(QString::fromUtf8(answer.mid(third, third))));
        e.event(deltaChunk(QString::fromUtf8(answer.mid(2 * third))));
        e.event("[DONE]");
    });

    // The session store, the cloud session document, the recap and notes services and the
    // controller, as the App wires them.
    auto account = std::make_shared<Account>(&app);
    auto syncOn = std::make_shared<SyncOn>();
    auto keptBack = std::make_shared<NothingKeptBack>();
    SessionHistoryController::Options options;
    options.ports = session_history_wiring::storePorts();
    options.cloud = {account, syncOn, keptBack};
    options.neighbours = SessionHistoryNeighboursTwin::make();
    options.databaseDirectory = workDirectory + QStringLiteral("/databases");
    SessionHistoryController history(std::move(options));
    if (!runTo(history.initDatabase(), error)) return std::nullopt;
    rozi::test::SessionTrackerEnvironmentTwin::Script trackerEnvironment;
    trackerEnvironment.account = account;
    trackerEnvironment.cloudSync = syncOn;
    trackerEnvironment.keptBackEdits = keptBack;
    trackerEnvironment.device = std::make_shared<Device>();
    trackerEnvironment.appVersion = []() -> QCoro::Task<QString> { co_return QStringLiteral("1.0.0+1"); };
    trackerEnvironment.mayUpload = [](QString, QString) -> QCoro::Task<bool> { co_return true; };
    trackerEnvironment.localDatabase = [&history] { return &history.database(); };
    ::SessionTracker tracker(std::move(trackerEnvironment));
    MeetingSummaryService summary(assistant::makeLlmModelRequests(), rozi::test::standaloneMeetingSummary());
    MeetingMinutesService minutes(assistant::makeLlmModelRequests(), rozi::test::noMeetingMinutesNeighbours());
    auto summaryAdapter = live_session::meetingSummaryAdapter(summary);
    auto minutesAdapter = live_session::meetingMinutesAdapter(minutes);
    auto store = live_session::historyStoreAdapter(history);
    auto cloudSession = live_session::sessionTrackerAdapter(tracker);

    // Speech: the stored choice of Deepgram with its key in the keychain.
    WhisperEngineLink link;
    link.find = [] { return nullptr; };
    WhisperEngineLink::setCurrent(&link);
    SecureStorage::setInstance(&keychain);
    STTProviderRegistry::clear();
    STTProviderRegistry::initializeProviders();
    if (!runTo(keychain.write(QStringLiteral("selected_stt_provider"), QStringLiteral("deepgram")), error)) return std::nullopt;
    if (!runTo(keychain.write(QStringLiteral("stt_provider_deepgram_api_key"), QStringLiteral("dg-key")), error)) return std::nullopt;
    SecureStorageService speechKeys(&keychain);
    STTProviderManager manager(&speechKeys);
    manager.start();
    if (!runTo(manager.waitUntilLoaded(), error)) return std::nullopt;
    auto providers = live_session::providerManagerAdapter(manager);
    // Capture on the plug-in's synthetic devices: a sine as system audio, noise as microphone.
    ZuvezirozBridge::setVirtualTime(true);
    ZuvezirozBridge::install(captureLibrary);
    auto &bridge = ZuvezirozBridge::instance();
    struct Unload {
        ~Unload() { ZuvezirozBridge::instance().unload(); }
    } unload;
    for (const char *line : {"device 100 0 2 bltn Built-in Output", "device 5 1 0 bltn Built-in Microphone", "sine 100 440 48000 2 0.3",
                             "noise 5 48000 1 0.05", "default-output 100", "default-input 5"}) {
        if (!bridge.scriptSynthetic(QString::fromUtf8(line))) {
            if (error) *error = QStringLiteral("the capture plug-in refused its synthetic devices");
            return std::nullopt;
        }
    }
    bridge.followClock();
    AudioManager audio;
    SpeechEngineTwin engine;
    // The recording stays a WAV: no encoder runs.
    FfmpegRunner::setDefaultRunner(std::make_shared<RefusingFfmpegRunner>());

    rozi::test::SessionServicesTwin services;
    services.sessionStore = [&store] { return store.get(); };
    services.sessionTracker = [&cloudSession] { return cloudSession.get(); };
    services.sttProviders = [&providers] { return providers.get(); };
    services.audioManager = &audio;
    services.speechEngine = [&engine]() -> SpeechEngine * { return &engine; };
    services.uploadAdmission = []() -> QCoro::Task<bool> { co_return true; };
    services.recordingEnabled = [] { return true; };
    services.meetingSummary = [&summaryAdapter] { return summaryAdapter.get(); };
    services.meetingMinutes = [&minutesAdapter] { return minutesAdapter.get(); };
    services.autoMinutesEnabled = []() -> QCoro::Task<bool> { co_return true; };
    services.currentUid = [uid] { return uid; };
    services.cloudSyncEnabled = [] { return true; };
    if (adjustServices) adjustServices(services, history, app);
    SessionController controller(std::move(services));

    // The highlight store and its capture, as the App wires them, on this recording's session store,
    // account and live session.
    HighlightSourcesTwin::Script highlightsEnvironment;
    highlightsEnvironment.currentUid = [&app] { return app.auth().currentUid(); };
    highlightsEnvironment.database = [&history]() -> SQLite::Database * {
        return history.isDatabaseReady() ? &history.database() : nullptr;
    };
    highlightsEnvironment.isCloudSyncEnabled = [] { return true; };
    highlightsEnvironment.regionalDatabaseFor = [&app](QString u) -> firebase::Firestore * {
        return !u.isEmpty() && u == app.auth().currentUid() ? &app.firestore() : nullptr;
    };
    HighlightController highlights(std::move(highlightsEnvironment));
    HighlightAnalysisService highlightAnalysis(assistant::makeLlmModelRequests());
    HighlightCaptureSourcesTwin::Script capture;
    capture.isSessionActive = [&controller] { return controller.isActive(); };
    capture.currentSession = [&history] { return history.currentSession(); };
    capture.liveTranscript = [&controller] { return controller.cloudPermanentTranscript(); };
    capture.signedInUid = [&app] { return app.auth().currentUid(); };
    capture.analyse = [&highlightAnalysis](QString quote, QString transcript, std::optional<QString> sessionFirestoreId, QString sessionId) {
        return highlightAnalysis.generateAnalysis(std::move(quote), std::move(transcript), std::move(sessionFirestoreId), std::move(sessionId));
    };
    capture.isCancellation = [](const std::exception_ptr &failure) { return LlmErrorMessageResolver::isCancellation(failure); };
    capture.failureDescription = [](const std::exception_ptr &failure) { return highlightCaptureErrorDescription(failure); };
    capture.isCloudSyncEnabled = [] { return true; };
    capture.mayUpload = [&history](QString u, std::optional<qint64> localId, std::optional<QString> firestoreId) -> QCoro::Task<bool> {
        QCoro::Task<bool> asking = history.uploadEligibility().mayUpload(std::move(u), localId, std::move(firestoreId));
        co_return co_await std::move(asking);
    };
    highlights.setCaptureSources(capture);

    // Each step lets the loopback answer what is queued before virtual time moves on.
    firebase::Firestore &db = app.firestore();
    const auto step = [&] {
        QCoreApplication::processEvents();
        if (db.pendingWriteCount() > 0) {
            const QDeadlineTimer answered(2);
            while (!answered.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        clock->advance(10ms);
    };
    const auto runStepping = [&](QCoro::Task<void> task) {
        auto done = std::make_shared<bool>(false);
        auto failure = std::make_shared<QString>();
        auto drive = [](QCoro::Task<void> t, std::shared_ptr<bool> d, std::shared_ptr<QString> f) -> QCoro::Task<void> {
            try {
                co_await std::move(t);
            } catch (const std::exception &e) {
                *f = QString::fromUtf8(e.what());
            }
            *d = true;
        };
        QCoro::Task<void> driving = drive(std::move(task), done, failure);
        const QDeadlineTimer deadline(120s);
        while (!*done && !deadline.hasExpired()) step();
        if (!*done && error) *error = QStringLiteral("timed out");
        else if (!failure->isEmpty() && error) *error = *failure;
        return *done && failure->isEmpty();
    };
    const auto stepUntil = [&](const std::function<bool()> &condition) {
        const QDeadlineTimer deadline(120s);
        while (!condition() && !deadline.hasExpired()) step();
        return condition();
    };

    step();
    std::vector<SeededMeeting> recorded;
    for (const MeetingScript &script : scripts) {
        sentences = script.sentences;
        sent = 0;
        heard = 0;
        firstConnection = deepgram.connectionCount();
        if (!runStepping(controller.startSession(SessionController::StartRequest{}))) return std::nullopt;
        if (!controller.isActive() || !history.currentSession()) {
            if (error) *error = QStringLiteral("the session did not start");
            return std::nullopt;
        }
        const QString cloudId = QString::fromStdString((*history.currentSession())["firestore_id"].get<std::string>());
        const nlohmann::ordered_json localId = (*history.currentSession())["id"];
        // The meeting's sentences arrive over a real socket, one a second of audio.
        const qint64 from = clock->monotonicMs();
        while (clock->monotonicMs() - from < script.recorded.count()) step();
        // Until the last sentence is in the live transcript (its last word, without the stop).
        QString lastWord = sentences.isEmpty() ? QString() : sentences.last().section(QLatin1Char(' '), -1);
        while (!lastWord.isEmpty() && !lastWord.back().isLetterOrNumber()) lastWord.chop(1);
        if (!stepUntil([&] { return sent == sentences.size() && controller.cloudPermanentTranscript().contains(lastWord); })) {
            if (error) *error = QStringLiteral("the meeting was not transcribed");
            return std::nullopt;
        }
        if (script.whileRecording) script.whileRecording(controller, highlights, step);
        if (!runStepping(controller.stopSession())) return std::nullopt;
        if (!stepUntil([&] {
                return controller.runningFinalizeJobs() == 0 && controller.backgroundProcessingStatus().isEmpty() &&
                       controller.audioCompressionsInFlight() == 0 && controller.backgroundChainsInFlight() == 0 &&
                       db.pendingWriteCount() == 0;
            })) {
            if (error) *error = QStringLiteral("the finished session was not processed");
            return std::nullopt;
        }
        if (!script.transcriptSegments.isEmpty()) {
            if (!localId.is_number_integer()) {
                if (error) *error = QStringLiteral("the session has no local id for its speaker turns");
                return std::nullopt;
            }
            SessionHistoryController::SessionUpdate turns;
            turns.transcriptSegments = script.transcriptSegments;
            turns.rethrowOnError = true;
            if (!runStepping(history.updateSession(QVariant::fromValue(localId.get<qint64>()), std::move(turns)))) return std::nullopt;
            if (!stepUntil([&] { return db.pendingWriteCount() == 0; })) {
                if (error) *error = QStringLiteral("the speaker turns did not reach the cloud");
                return std::nullopt;
            }
        }
        // In the cloud function's place: the session's entry in the user's list.
        const QString root = QStringLiteral("users/") + uid;
        std::optional<firebase::Map> document = cloud.document(QStringLiteral("(default)"), root + QStringLiteral("/sessions/") + cloudId);
        if (!document || !document->contains(u"recap")) {
            if (error) *error = QStringLiteral("the session document holds no recap");
            return std::nullopt;
        }
        SeededMeeting meeting;
        meeting.sessionId = cloudId;
        meeting.document = *document;
        if (localId.is_number_integer()) {
            SQLite::Statement q(history.database(), "SELECT audio_file_path FROM sessions WHERE id = ?");
            q.bind(1, static_cast<int64_t>(localId.get<qint64>()));
            if (q.executeStep() && !q.getColumn(0).isNull()) meeting.audioFilePath = QString::fromStdString(q.getColumn(0).getString());
        }
        for (const char16_t *key : {u"userId", u"title", u"startTime", u"endTime", u"duration", u"sessionType", u"cloudSyncEnabled",
                                    u"hasTranscript", u"updatedAt"}) {
            if (const firebase::Value *v = document->find(key)) meeting.listEntry.set(QString::fromUtf16(key), *v);
        }
        cloud.putDocument(QStringLiteral("(default)"), root + QStringLiteral("/sessionList/") + meeting.sessionId, meeting.listEntry);
        if (script.afterRecording) script.afterRecording(cloud, QStringLiteral("(default)"), uid, meeting);
        recorded.push_back(std::move(meeting));
    }
    return recorded;
}

// The "Weekly sync" meeting alone, with the caller's extras (see recordMeetings).
inline std::optional<SeededMeeting> recordWeeklySync(firebase::fake::FakeCloud &cloud, const QString &email, const QString &password,
                                                     const QString &captureLibrary, const QString &workDirectory, QString *error,
                                                     const WeeklySyncExtras &extras = {}) {
    std::optional<std::vector<SeededMeeting>> meetings =
        recordMeetings(cloud, email, password, captureLibrary, workDirectory, error, {weeklySyncScript(extras)}, extras.answers, {},
                       extras.services);
    if (!meetings || meetings->empty()) return std::nullopt;
    return std::move(meetings->front());
}

// The demo screens' two meetings: "Weekly sync" with the caller's extras, then "Follow-up call",
// virtual time starting at `start`.
inline std::optional<std::vector<SeededMeeting>> recordDemoMeetings(firebase::fake::FakeCloud &cloud, const QString &email,
                                                                    const QString &password, const QString &captureLibrary,
                                                                    const QString &workDirectory, QString *error,
                                                                    const WeeklySyncExtras &weeklySyncExtras, const QDateTime &start) {
    return recordMeetings(cloud, email, password, captureLibrary, workDirectory, error,
                          {weeklySyncScript(weeklySyncExtras), followUpCallScript()}, weeklySyncExtras.answers, start,
                          weeklySyncExtras.services);
}

// The two presses of the highlight button in the demo meeting, two virtual seconds apart, each
// analysed after its 10-second wait with the answers of seeded_meeting.h in press order; returns
// once neither is pending. The highlights end in the session store's table and the user's cloud
// collection users/{uid}/highlights.
inline WeeklySyncExtras weeklySyncHighlightPresses() {
    using namespace std::chrono_literals;
    WeeklySyncExtras extras;
    for (const char *answer : kWeeklySyncHighlightAnswers) extras.answers[QStringLiteral("highlight_analysis")].push_back(QByteArray(answer));
    extras.whileRecording = [](SessionController &, HighlightController &highlights, const std::function<void()> &step) {
        highlights.captureHighlight();
        for (int i = 0; i < 200; ++i) step();
        highlights.captureHighlight();
        const QDeadlineTimer deadline(120s);
        while (highlights.pendingCaptureCount() > 0 && !deadline.hasExpired()) step();
    };
    return extras;
}

}  // namespace rozi::test

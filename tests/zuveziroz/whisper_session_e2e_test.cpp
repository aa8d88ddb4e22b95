// A live on-device Whisper session end to end: the session controller starts capture on the capture
// plug-in (its synthetic backend, virtual time) and the Whisper engine over the scripted host
// functions, which answer the stop's whole-recording decode with "one two" over 0–2 s and "three four
// five" over 2–5 s; the stop freezes the timing ledger, the finalize separates the speakers with a
// scripted diarizer, the language model behind the loopback cloud's proxy names them, and the recap
// is asked with the names. The history store keeps it all on a temporary database, with cloud sync
// on, and the names reach the session's cloud document as well.
#include "features/assistant/llm_model_requests.h"
#include "zuveziroz_bridge.h"

#include "fake_whisper_host.h"

#include "app/features/assistant/llm_gateway_fixture.h"
#include "app/features/history/session_history_fixture.h"
#include "core/files/ffmpeg_runner.h"
#include "features/capture/audio_manager.h"
#include "core/session/session_speaker_label_availability.h"
#include "features/live_session/session_controller.h"
#include "features/live_session/session_controller_app_services.h"
#include "features/meeting_ai/meeting_summary_service.h"
#include "features/meeting_ai/speaker_identification_service.h"
#include "features/speech/engines/whisper_engine.h"
#include "support/meeting_summary_neighbours_twin.h"
#include "support/whisper_surroundings_twin.h"
#include "features/speech/engines/whisper_live_separation.h"
#include "features/speech/engines/whisper_offline_diarization_runner.h"
#include "power/sleep_inhibitor.h"
#include "runtime/clock.h"
#include "runtime/json_variant.h"
#include "shell/speaker_identification_wiring.h"
#include "support/log_capture.h"
#include "support/refusing_ffmpeg_runner.h"
#include "support/run_task.h"
#include "support/scripted_diarizer_backend.h"
#include "support/session_tracker_twin.h"
#include "support/test_diarizer_models.h"
#include "support/session_services_twin.h"

#include <QDir>
#include <QTemporaryDir>
#include <QThreadPool>

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using firebase::fake::StreamedExchange;
using Json = nlohmann::ordered_json;

namespace {

// Stands in for the system's sleep lock: acquire() hands back a release function that does
// nothing, so a session can take and drop the lock without touching the machine's power state.
struct NoSleepLock : SleepInhibitor::Backend {
    std::function<void()> acquire(const QString &, const QString &) override { return [] {}; }
};

const QString kRecap = QStringLiteral("## Overview\n\nThe team agreed the Q3 budget.");

// SetUp() installs the process-wide doubles and opens the store, and build() then constructs the
// services on top of them. build() has to come second because it dereferences history.store.
class WhisperSessionEndToEnd : public llm_test::GatewayFixture {
protected:
    void SetUp() override {
        // The base goes first because app_, used below to reach the cloud database, comes from it.
        GatewayFixture::SetUp();
        qputenv("ROZI_ZUVEZIROZ_BACKEND", "synthetic");
        SleepInhibitor::setBackend(std::make_shared<NoSleepLock>());
        FfmpegRunner::setDefaultRunner(std::make_shared<rozi::test::RefusingFfmpegRunner>());
        fake_whisper::reset();
        Settings::instance().updateMacOsSelectedModel(MacOsModelType::Regular);
        // Account and sync switch are filled in before history.open(), so the store opens with
        // them already in place.
        history.account->uid = uid_;
        history.account->database = &app_->firestore();
        history.cloudSync->enabled = true;
        history.open();
        // Backend choice and virtual time are both settled before install(), so capture never
        // begins on real devices or real time.
        ZuvezirozBridge::setVirtualTime(true);
        ZuvezirozBridge::install(QStringLiteral(ZUVEZIROZ_LIBRARY));
        // Devices 100 and 5 are declared before the signals and defaults that refer to them by id.
        // A refused line is fatal and is printed with the failure; the test body is then skipped
        // but TearDown() still runs, with nothing built.
        for (const char *line : {"device 100 0 2 bltn Built-in Output", "device 5 1 0 bltn Built-in Microphone",
                                 "sine 100 440 48000 2 0.3", "noise 5 48000 1 0.05", "default-output 100", "default-input 5"})
            ASSERT_TRUE(ZuvezirozBridge::instance().scriptSynthetic(QString::fromUtf8(line))) << line;
        ZuvezirozBridge::instance().followClock();
    }
    // Takes things down from user to used. The controller goes first, since its service callbacks
    // return raw pointers to the engine, the adapters and the tracker.
    void TearDown() override {
        controller.reset();
        // The engine is null when SetUp() failed or build() was not called. Opening the decode
        // gate first lets a decode that is still held there finish, so that destroying the engine
        // cannot wait on it forever.
        if (engine) {
            fake_whisper::setDecodeGate(true);
            engine.reset();
        }
        // Pool tasks may still be using the models or services, so they are joined before any of
        // those are destroyed.
        QThreadPool::globalInstance()->waitForDone();
        whisperModels.reset();
        // Each adapter was made from a reference to its service and is dropped before it. The
        // naming service also holds the raw store pointer, which is why the store goes last of
        // these.
        namingAdapter.reset();
        naming.reset();
        summaryAdapter.reset();
        summary.reset();
        storeAdapter.reset();
        history.store.reset();
        ZuvezirozBridge::instance().unload();
        // Null removes the doubles set in SetUp(), so they do not carry over into other tests in
        // the same process.
        FfmpegRunner::setDefaultRunner(nullptr);
        SleepInhibitor::setBackend(nullptr);
        GatewayFixture::TearDown();
    }

    // The on-device engine over the scripted host functions, its model and voice detection from
    // small stand-in assets.
    rozi::test::WhisperScript hooks() {
        rozi::test::WhisperScript h;
        // Assets are matched by the end of the path, so the directory does not matter. Anything
        // other than the voice detection file or a .bin model is reported as absent.
        h.loadAsset = [](const QString &path) -> std::optional<QByteArray> {
            if (path.endsWith(QLatin1String("silero_vad.onnx"))) return QByteArray("onnx");
            if (path.endsWith(QLatin1String(".bin"))) return QByteArray("lmgg-model");
            return std::nullopt;
        };
        h.modelsDirectory = [this] {
            QDir().mkpath(work.filePath("models"));
            return work.filePath("models");
        };
        // No expected hash is given, so the few bytes returned by loadAsset have no checksum to be
        // measured against.
        h.expectedModelSha256 = [](const QString &) -> std::optional<QString> { return std::nullopt; };
        // The handle is non-null, as a lock that was obtained would be, and dropping it releases
        // nothing.
        h.keepAwake = [](const QString &, const QString &) -> std::shared_ptr<void> { return std::make_shared<int>(0); };
        h.appInForeground = [] { return true; };
        h.useRealtimeTranscript = [] { return false; };
        h.isIntelMac = [] { return false; };
        QDir().mkpath(work.filePath("tmp"));
        h.workingDirectory = work.filePath("tmp");
        return h;
    }

    // Services are created before the adapters that refer to them, and the controller comes last.
    // Most services are passed as callbacks that read the member when called, so the fixture has
    // to outlive the controller.
    void build() {
        engine = std::make_unique<WhisperEngine>(rozi::test::scriptedWhisper(hooks()));
        summary = std::make_unique<MeetingSummaryService>(assistant::makeLlmModelRequests(), rozi::test::standaloneMeetingSummary());
        summaryAdapter = live_session::meetingSummaryAdapter(*summary);
        storeAdapter = live_session::historyStoreAdapter(*history.store);
        naming = std::make_unique<SpeakerIdentificationService>(assistant::makeLlmModelRequests(), speakerIdentificationEnvironment(history.store.get(), registry().find<AiProcessingController>()));
        namingAdapter = live_session::speakerNamingAdapter(*naming);
        WhisperOfflineDiarizationModels::Environment env;
        const QString modelsDir = work.filePath(QStringLiteral("diarizer"));
        env.repository = [modelsDir] { return rozi::test::testDiarizerRepository(modelsDir); };
        // The script is passed by address, so the test can fill it in before or after build(). The
        // audio is 6 * 16000 = 96000 constant samples, which at 16 kHz is 6 s and so reaches past
        // the last scripted segment's end at 5.5 s.
        env.diarizerSeams = rozi::test::scriptedDiarizerSeams(&diarizerScript, std::vector<float>(6 * 16000, 0.1f));
        whisperModels = std::make_unique<WhisperOfflineDiarizationModels>(std::move(env));
        rozi::test::SessionServicesTwin s;
        s.sessionStore = [this] { return storeAdapter.get(); };
        s.sessionTracker = [this]() -> live_session::SessionTracker * { return &tracker; };
        s.audioManager = &audio;
        s.speechEngine = [this]() -> SpeechEngine * { return engine.get(); };
        s.currentUid = [this] { return uid_; };
        s.recordingEnabled = [] { return true; };
        s.cloudSyncEnabled = [] { return true; };
        s.uploadAdmission = []() -> QCoro::Task<bool> { co_return true; };
        s.meetingSummary = [this] { return summaryAdapter.get(); };
        s.speakerNaming = [this] { return namingAdapter.get(); };
        // The separations refer to *whisperModels, so the models may be reset only after the
        // controller is gone.
        s.whisperSeparations = std::make_shared<WhisperLiveSeparations>(*whisperModels);
        s.selectedAiProvider = [] { return QStringLiteral("cloud"); };
        // Only the temporary directory is offered for audio deletion, which keeps the session's
        // cleanup away from other files.
        s.deletableAudioDirectories = [this] { return QStringList{work.path()}; };
        controller = std::make_unique<SessionController>(std::move(s));
    }

    // The proxy: the app-user question (64 tokens) and the names as whole answers, the recap streamed.
    void proxyAnswers(const std::string &appUser, const std::string &names) {
        cloud_.setStreamRoute(usPath(), [this, appUser, names](StreamedExchange &e) {
            const std::optional<Json> body = JsonVariant::parseText<Json>(e.request().body.toStdString());
            // Recorded before any branch, so bodies keeps the order of arrival; a body that does
            // not parse is kept as null and still counts.
            bodies.push_back(body.value_or(Json()));
            if (body && (*body)["body"]["stream"] == false) {
                const std::string answer = (*body)["body"]["max_tokens"] == 64 ? appUser : names;
                // The answer is itself JSON text, carried as a string in the message content, so
                // dump() escapes it once more.
                const Json reply = {{"choices", Json::array({{{"message", {{"content", answer}}}}})}};
                e.reply(200, QByteArray::fromStdString(reply.dump()));
                return;
            }
            Json recap = {{"title", "Budget review"}, {"recap_markdown", kRecap.toStdString()}, {"user_todos", Json::array()},
                          {"suggested_topic", nullptr}};
            // The whole recap travels in a single delta, and the end marker after it completes the
            // stream.
            e.event(llm_test::deltaChunk(QString::fromStdString(recap.dump())));
            e.event("[DONE]");
        });
    }

    // Gives the event loop 1 ms of real time, then moves the virtual clock by 10 ms. Work that
    // falls due at the new time is therefore handled in the next step.
    void step() {
        rozi::test::processEventsFor(1ms);
        clock_->advance(10ms);
    }

    // Keeps three outcomes apart: "<no row>" for a missing session, JSON null for an SQL NULL,
    // otherwise the column's text. The column name is joined into the SQL because names cannot be
    // bound, so pass literals only.
    Json column(qint64 id, const char *name) {
        SQLite::Statement q(history.store->database(), std::string("SELECT ") + name + " FROM sessions WHERE id = ?");
        q.bind(1, static_cast<int64_t>(id));
        if (!q.executeStep()) return Json("<no row>");
        if (q.getColumn(0).isNull()) return Json(nullptr);
        return Json(q.getColumn(0).getString());
    }
    // An SQL NULL becomes an empty string, while a missing row still shows up as "<no row>" in a
    // failed comparison.
    QString text(qint64 id, const char *name) {
        const Json value = column(id, name);
        return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
    }

    // Declared ahead of the other members, so the virtual clock is there before them and outlasts
    // them.
    ScopedVirtualClock clock_;
    QTemporaryDir work;
    rozi::test::StoreFixture history;
    AudioManager audio;
    rozi::test::SessionTrackerTwin tracker;
    std::unique_ptr<WhisperEngine> engine;
    std::unique_ptr<MeetingSummaryService> summary;
    std::unique_ptr<live_session::MeetingSummary> summaryAdapter;
    std::unique_ptr<live_session::SessionStore> storeAdapter;
    std::unique_ptr<SpeakerIdentificationService> naming;
    std::unique_ptr<live_session::SpeakerNaming> namingAdapter;
    std::unique_ptr<WhisperOfflineDiarizationModels> whisperModels;
    // Destroyed before whisperModels by declaration order, although the models hold its address;
    // the reset in TearDown() is what keeps that pointer valid.
    rozi::test::DiarizerScript diarizerScript;
    std::unique_ptr<SessionController> controller;
    std::vector<Json> bodies;
};

TEST_F(WhisperSessionEndToEnd, ARecordedWhisperSessionGetsItsSpeakersSeparatedNamedAndReadInTheRecap) {
    // The boundary at 2.0 s matches the decoded text: "one two" lies in the first interval and
    // "three four five" in the second. Speaker indexes 0 and 1 become labels 1 and 2 in the
    // transcript.
    diarizerScript.segments = {{0.0, 2.0, 0}, {2.0, 5.5, 1}};
    diarizerScript.embeddings = false;
    // The ids are transcript labels, so both answers must agree that label 1 is the app user.
    proxyAnswers(R"({"app_user_labels":[1]})",
                 R"({"speakers":[{"id":1,"name":"Demo User","basis":"user_context"},{"id":2,"name":"Ann","basis":"direct_address"}]})");
    build();
    rozi::test::ScopedLogCapture logs;

    // Virtual time moves only through step(), so the task is driven by it; a timer inside the
    // start would otherwise never fire.
    rozi::test::runTaskAdvancing(controller->startSession(SessionController::StartRequest{}), [&] { step(); });
    ASSERT_TRUE(controller->isActive()) << logs->lines.filter("Whisper").join("\n").toStdString();
    ASSERT_TRUE(history.store->currentSession());
    const qint64 id = (*history.store->currentSession())["id"].get<qint64>();
    // The session's cloud document, as the tracker creates it at the start.
    const QString cloudPath = QStringLiteral("users/%1/sessions/%2").arg(uid_, tracker.getSessionId());
    // The document starts with userId alone, so a speakerMap found in it later was written by the
    // session's sync.
    cloud_.putDocument(QStringLiteral("(default)"), cloudPath, firebase::Map{{"userId", firebase::Value(uid_)}});
    ASSERT_EQ(text(id, "firestore_id"), tracker.getSessionId());
    // 5500 ms at 10 ms a step is 550 steps, enough recording to cover the 5 s of decoded text.
    const qint64 startMs = clock_->monotonicMs();
    while (clock_->monotonicMs() - startMs < 5'500) step();

    // The stop's whole-recording decode: two segments, five timed tokens (centiseconds).
    using fake_whisper::Segment;
    using fake_whisper::Token;
    // Queued before the stop, which is what asks for it. Token " two" at 100 to 200 is 1 to 2 s
    // and falls to the first speaker; " three" at 200 to 300 is 2 to 3 s and falls to the second.
    fake_whisper::queueDecode({0,
                               {Segment{std::string(" one two"), 0, 200, {Token{std::string(" one"), 0, 100}, Token{std::string(" two"), 100, 200}}},
                                Segment{std::string(" three four five"), 200, 500,
                                        {Token{std::string(" three"), 200, 300}, Token{std::string(" four"), 300, 400},
                                         Token{std::string(" five"), 400, 500}}}}});
    rozi::test::runTaskAdvancing(controller->stopSession(), [&] { step(); });
    // The finalize goes on after stopSession() completes. All four counters must be zero in the
    // same check, as one alone can be zero while another phase is still running.
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        step();
        return controller->runningFinalizeJobs() == 0 && controller->backgroundChainsInFlight() == 0 &&
               controller->finalizeSpeechPhasesInFlight() == 0 && controller->audioCompressionsInFlight() == 0;
    }));

    // All five tokens received a known speaker, two from the first interval and three from the
    // second.
    EXPECT_TRUE(logs->contains(QStringLiteral("[WhisperOffline] outcome=ok committed_segments=2 tokens=5 diarizer_intervals=2 "
                                              "distinct_speakers=2 known_speaker_turns=5")))
        << logs->lines.filter("Whisper").join("\n").toStdString();
    EXPECT_EQ(text(id, "transcript"), QStringLiteral("Speaker 1:\none two\n\nSpeaker 2:\nthree four five"));
    // Compared as stored text, not as parsed JSON, so key order and spacing count too.
    EXPECT_EQ(column(id, "speaker_map"), Json(R"({"1":{"name":"Demo User","source":"inferred"},"2":{"name":"Ann","source":"inferred"}})"));
    // The same names in the cloud document: a map of maps, label to name and source.
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        step();
        const std::optional<firebase::Map> doc = cloud_.document(QStringLiteral("(default)"), cloudPath);
        return doc && doc->find(u"speakerMap");
    })) << logs->lines.filter("peaker").join("\n").toStdString();
    const firebase::Map doc = *cloud_.document(QStringLiteral("(default)"), cloudPath);
    EXPECT_EQ(*doc.find(u"speakerMap"),
              firebase::Value(firebase::Map{
                  {"1", firebase::Value(firebase::Map{{"name", firebase::Value("Demo User")}, {"source", firebase::Value("inferred")}})},
                  {"2", firebase::Value(firebase::Map{{"name", firebase::Value("Ann")}, {"source", firebase::Value("inferred")}})}}));
    // Exactly three requests, and fatal because the checks below index into them.
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(bodies[0]["body"]["max_tokens"], 64);
    EXPECT_EQ(bodies[1]["body"]["max_tokens"], 1024);
    // The first answer, label 1, has to reach the naming prompt as a binding.
    EXPECT_NE(bodies[1].dump().find("Bind the app user to exactly this label and to no other label.</app_user_labels>"), std::string::npos);
    // dump() writes a newline as a backslash and n, hence the doubled backslashes. Names in place
    // of "Speaker 1" and "Speaker 2" show that naming finished before the recap was asked for.
    EXPECT_NE(bodies[2]["body"].dump().find("Demo User:\\none two\\n\\nAnn:\\nthree four five"), std::string::npos);
    EXPECT_FALSE(SessionSpeakerLabelAvailability::isUnavailable(uid_, id));
    // The column holds only the markdown taken out of the streamed JSON answer.
    EXPECT_EQ(text(id, "recap"), kRecap);
}

}  // namespace

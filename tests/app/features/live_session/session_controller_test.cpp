// The live session controller over the real audio manager (plug-in channel twin) and scripted
// twins of the store, tracker, providers and engine, on virtual time.
#include "features/live_session/session_controller.h"
#include "features/calendar/calendar_context_attacher.h"

#include "power/sleep_inhibitor.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "runtime/single_instance_hold.h"
#include "runtime/task_helpers.h"
#include "core/files/path_service.h"
#include "runtime/async_event.h"
#include "core/session/session_start_progress.h"
#include "app/core/session/custom_session_type_fixture.h"
#include "support/calendar_context_attacher_twin.h"
#include "support/capture_plugin_twin.h"
#include "support/log_capture.h"
#include "support/model_upgrade_prompt_twin.h"
#include "support/meeting_summary_twin.h"
#include "support/refusing_ffmpeg_runner.h"
#include "support/session_analytics_twin.h"
#include "support/run_task.h"
#include "support/session_store_twin.h"
#include "support/session_tracker_twin.h"
#include "support/speech_engine_twin.h"
#include "support/stt_providers_twin.h"
#include "support/session_services_twin.h"
#include "features/capture/audio_manager.h"
#include "features/speech/engines/whisper_engine.h"
#include "core/ai/llm_exception.h"
#include "core/session/session_health_telemetry.h"
#include "core/files/storage_checker.h"
#include "ui/theme/toast_service.h"
#include "features/capture/zuveziroz.h"
#include "crash_reports/crash_report_client.h"
#include "l10n/localization_manager.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using rozi::test::runTaskAdvancing;
using State = AudioManager::AudioState;

namespace {

// Installed by SetUp as the process-wide backend. It hands back a release function that does
// nothing, so starting and stopping sessions in these tests neither takes nor drops a real sleep
// lock of the machine.
struct NoSleepLock : SleepInhibitor::Backend {
    std::function<void()> acquire(const QString &, const QString &) override { return [] {}; }
};

// 10 ms of a tone: 160 samples of 16-bit PCM.
QByteArray toneBlock() {
    // 160 samples of two bytes make 320 bytes for 10 ms, so one second of tone is 32,000 bytes.
    // The file-size expectations below build on that figure and add 44 bytes for the WAV header:
    // one second on disk is 32,044 bytes.
    QByteArray b(320, '\0');
    // A sawtooth of 40 samples: i % 40 runs from 0 to 39, so the samples run from -20 * 500 =
    // -10,000 to 19 * 500 = 9,500 and stay within 16 bits. A block holds four whole periods, so
    // blocks delivered back to back join without a jump. The explicit little-endian write keeps
    // the bytes the same on any host.
    for (int i = 0; i < 160; ++i) qToLittleEndian<qint16>(static_cast<qint16>(((i % 40) - 20) * 500), b.data() + 2 * i);
    return b;
}

class SessionControllerTest : public ::testing::Test {
public:
    // Puts the process-wide instances in place before make() builds a controller that uses them.
    // Table tests call TearDown() and SetUp() themselves between cases, so both must bear
    // repeating. dir_ lives for the whole test, so the path of prefs.json stays the same and a key
    // that one case leaves in the file can be there for the next.
    void SetUp() override {
        prefs_ = std::make_unique<PreferencesStore>(dir_.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs_.get());
        ToastOverlay::setCurrent(&overlay_);
        SleepInhibitor::setBackend(std::make_shared<NoSleepLock>());
        Zuveziroz::instance().resetForTesting();
        plugin.install();
        // Recordings stay WAV files after the finalize: these tests read them.
        FfmpegRunner::setDefaultRunner(ffmpeg);
    }
    void TearDown() override {
        // The controller goes first: its callbacks capture this fixture and its pointers lead to
        // the twins, and it should still find the preferences, toast overlay and sleep backend
        // while it is being destroyed. The instances are withdrawn after it.
        controller.reset();
        FfmpegRunner::setDefaultRunner(nullptr);
        ToastService::dismissAll();
        overlay_.clear();
        ToastOverlay::setCurrent(nullptr);
        plugin.uninstall();
        Zuveziroz::instance().resetForTesting();
        SleepInhibitor::setBackend(nullptr);
        PreferencesStore::setInstance(nullptr);
    }

    // Composes a controller from the fixture's twins. Most callbacks read the fixture's fields
    // when they are called, so a test may change store.uid, recording or selfTestRunning after
    // make(). Four settings are looked at here once and must be set before the call: the cloud
    // argument, audioAvailable, attachmentsWait and captureRelease.
    void make(bool cloud) {
        rozi::test::SessionServicesTwin s;
        s.sessionStore = [this]() -> live_session::SessionStore * { return &store; };
        s.sessionTracker = [this]() -> live_session::SessionTracker * { return &tracker; };
        s.activeSessionGuard = [this]() -> live_session::ActiveSessionGuard * { return &guard; };
        if (cloud) s.sttProviders = [this]() -> live_session::SttProviders * { return &stt; };
        if (audioAvailable) s.audioManager = &audio;
        // localEngine replaces the twin when a test sets it. The pointer is not owned, and it is
        // read at the time of the call, so the choice can still change after make().
        s.speechEngine = [this]() -> SpeechEngine * { return localEngine ? localEngine : &engine; };
        s.currentUid = [this] { return store.uid; };
        s.recordingEnabled = [this] { return recording; };
        s.deletableAudioDirectories = [this] { return QStringList{dir_.path(), PathService::documentsDirectory()}; };
        s.modelUpgradePrompt = [this]() -> live_session::ModelUpgradePrompt * { return &upgrade; };
        // Records the question before answering, so a test can check which session was asked about
        // even when the answer is no. The strings are taken by value because a coroutine keeps its
        // parameters in its own frame.
        s.fileContextFilesInPlay = [this](QString contextId, QString sessionId) -> QCoro::Task<bool> {
            filesAsked.push_back({contextId, sessionId});
            co_return filesAround;
        };
        s.fileContextMaybeShow = [this](bool files) -> QCoro::Task<bool> {
            fileOffers.push_back(files);
            co_return false;
        };
        s.analytics = [this]() -> live_session::SessionAnalytics * { return &analytics; };
        s.meetingSummary = [this]() -> live_session::MeetingSummary * { return &summary; };
        // Hold and release go into one list instead of two counters, so a test can check their
        // order too: a finished session reads "hold", "release".
        s.holdLocalAiSession = [this] { localModelHolds << "hold"; };
        s.releaseLocalAiSessionHold = [this] { localModelHolds << "release"; };
        s.requireSelectedAiReady = [this]() -> QCoro::Task<void> {
            // Thrown inside a coroutine, the exception reaches the controller where it awaits the
            // task, not where it makes the call. The optional carries the error code, and an empty
            // one means the AI is ready.
            if (aiBlockedCode) throw LLMException(QStringLiteral("AI not ready"), false, *aiBlockedCode);
            co_return;
        };
        s.deviceSelfTestRunning = [this] { return selfTestRunning; };
        s.cancelDeviceSelfTest = [this] { return stopSelfTest(&selfTestRunning, &selfTestCancels, selfTestHangs); };
        s.localAiRestartRequired = [this] {
            ++runtimeChecks;
            return runtimeUnresolved;
        };
        s.mediaImportRunning = [this] { return importRunning; };
        s.reloadSessionList = [this] { return countCall(&listReloads); };
        s.consumePlannedSession = [this](PlannedSessionSnapshot plan, QString currentUid, QString startUid) {
            // Plan id, current account and starting account are joined into one entry, for example
            // "plan-1/u1/u1". A plan used up for the wrong account therefore shows in the same
            // comparison as a wrong plan.
            consumedPlans << plan.id + u'/' + currentUid + u'/' + startUid;
            return countCall(&consumeCalls);
        };
        s.stopReferenceAnswers = [this] { return countCall(&referenceStops); };
        s.whisperModelFiles = [this] { return whisperFiles; };
        s.largeModelDownloaded = [this](QString) -> QCoro::Task<bool> { co_return largeModelDownloaded; };
        // The expectation sits in the callback because the engine pointer is not kept afterwards.
        // It compares with the twin, so a test that sets localEngine and gets here would fail on
        // it.
        s.prepareWhisperNextInit = [this](SpeechEngine *told, live_session::WhisperNextInit how) {
            EXPECT_EQ(told, &engine) << "the engine that refused the start is told";
            nextInits.push_back(how);
        };
        s.whisperModelTier = [] { return QStringLiteral("regular"); };
        // Set only when the test supplies a function; otherwise the services twin keeps its own
        // default. The same goes for the capture release on the next line. Both fields must
        // therefore be filled before make().
        if (attachmentsWait) s.waitForLiveSessionAttachments = attachmentsWait;
        if (captureRelease) s.releaseEmbeddingForCapture = captureRelease;
        s.liveActivityHandler = [this] { return liveActivity; };
        s.liveActivitiesEnabled = [this] { return liveActivitiesOn; };
        // An empty userLanguage stands for a profile that cannot be read and throws, which is a
        // different case from a profile that holds some language.
        s.userLanguage = [this]() -> QCoro::Task<QString> {
            if (!userLanguage) throw std::runtime_error("profile unreadable");
            QString code = *userLanguage;
            co_return code;
        };
        // The new controller is built before the assignment destroys the old one. Tests that play
        // a restart call make() a second time on the same store, preferences and audio manager, so
        // what the first controller left there is what the second one finds.
        controller = std::make_unique<SessionController>(std::move(s));
        // The window's conflict dialog: it records the device asked about and answers at once.
        QObject::connect(controller.get(), &SessionController::sessionConflictChanged, controller.get(), [this] {
            const QString device = controller->sessionConflictDevice();
            // The signal also arrives with an empty device name, when no question is open.
            // Returning here keeps such a change out of conflictDevices and from being answered.
            if (device.isEmpty()) return;
            conflictDevices << device;
            // The answer is given from inside the signal handler, so a start that meets a conflict
            // goes on without further help from the test. With endRemote at its default of false,
            // the other device's session is left alone and the start is declined.
            controller->answerSessionConflict(endRemote);
        });
    }
    // A device self-test stops when asked, unless `hang` holds it until the test lets go.
    static QCoro::Task<void> stopSelfTest(bool *running, int *cancels, std::shared_ptr<AsyncEvent> hang) {
        // The call is counted before the wait, so a cancel that hangs still counts as asked. The
        // running flag falls only once the event is set. The event is held by value, so it lives
        // on in the coroutine's frame even if the fixture drops its own pointer; the two raw
        // pointers lead to fixture fields.
        ++*cancels;
        if (hang) co_await *hang;
        *running = false;
    }
    // A QCoro task starts running when it is called, and this one has nothing to wait for, so the
    // count is already raised when the callback returns.
    static QCoro::Task<void> countCall(int *calls) {
        ++*calls;
        co_return;
    }
    int listReloads = 0;
    int referenceStops = 0;
    int consumeCalls = 0;
    QStringList consumedPlans;
    // Empty in the tests that are not about disk space.
    // StartReservesRoomOnlyForTheWhisperFilesThatAreMissing fills it with the model names and a
    // folder of its own.
    std::optional<live_session::WhisperModelFiles> whisperFiles;
    bool largeModelDownloaded = false;  // the engine's answer for the large model's file
    std::vector<live_session::WhisperNextInit> nextInits;
    // Copied into the services by make(), so setting it afterwards has no effect on the controller
    // already built. captureRelease below works the same way.
    std::function<QCoro::Task<void>(std::optional<QString>)> attachmentsWait;
    std::function<QCoro::Task<void>()> captureRelease;
    // Not owned. The callback hands out whatever the pointer holds at the time, so a test that
    // points it at a local object clears it before that object goes.
    live_session::LiveActivityHandler *liveActivity = nullptr;
    bool liveActivitiesOn = true;
    bool selfTestRunning = false;
    int selfTestCancels = 0;
    // With an event here, a cancelled self-test stays running until the event is set; empty lets
    // it stop at once.
    std::shared_ptr<AsyncEvent> selfTestHangs;
    bool runtimeUnresolved = false;
    int runtimeChecks = 0;
    bool importRunning = false;
    QStringList localModelHolds;
    std::optional<QString> aiBlockedCode;
    // Clearing the optional makes the profile lookup throw. That is how the recap test reaches the
    // fallback language.
    std::optional<QString> userLanguage = QStringLiteral("en");
    // One step is 10 ms, the length of one toneBlock(), so the clock and the delivered audio keep
    // the same pace in play().
    void advance() { clock->advance(10ms); }
    // Runs the start to its end and moves the virtual clock one step per turn, so timers inside
    // the start can fire. When it returns, the start has either come up or been given up, and a
    // test may check the result directly.
    void start(SessionController::StartRequest request = {}) {
        runTaskAdvancing(controller->startSession(std::move(request)), [this] { advance(); });
    }
    void stop() { runTaskAdvancing(controller->stopSession(), [this] { advance(); }); }
    // Audio from the plug-in for `ms` of virtual time.
    void play(int ms) {
        // The clock moves before the block is delivered, so a block arrives at the end of the 10
        // ms it covers. play(300) delivers 30 blocks or 9,600 bytes, and play(1000) delivers
        // 32,000. A length that is not a multiple of 10 is rounded up to the next block.
        for (int t = 0; t < ms; t += 10) {
            advance();
            rozi::test::CapturePluginTwin::deliver(toneBlock());
        }
    }
    void settleFinalize() {
        // Waits until four things are at rest together: finalize jobs, the background status text,
        // audio compressions and background chains. The predicate does not move the virtual clock,
        // so a test whose finalize sits on a virtual time limit must advance past that limit
        // first. The ASSERT ends this helper, not the test that called it.
        ASSERT_TRUE(rozi::test::spinUntil([this] {
            return controller->runningFinalizeJobs() == 0 && controller->backgroundProcessingStatus().isEmpty() &&
                   controller->audioCompressionsInFlight() == 0 && controller->backgroundChainsInFlight() == 0;
        }));
    }
    // Titles come in the overlay's own order. Most callers compare the whole list, so an extra
    // toast fails the test just as a missing one does.
    QStringList toastTitles() const {
        QStringList out;
        for (const QString &id : overlay_.ids())
            if (const auto *card = overlay_.card(id)) out << card->title;
        return out;
    }
    // The action button of each toast on screen ("" for none).
    QStringList toastActions() const {
        QStringList out;
        for (const QString &id : overlay_.ids())
            if (const auto *card = overlay_.card(id)) out << card->actionLabel;
        return out;
    }
    QStringList toastDescriptions() const {
        QStringList out;
        for (const QString &id : overlay_.ids())
            if (const auto *card = overlay_.card(id)) out << card->description;
        return out;
    }

    // Members are destroyed in reverse order of declaration. The controller is declared last and
    // goes first, while the twins, the audio manager, the clock and the folder it works with still
    // exist. Keep new collaborators above it.
    QTemporaryDir dir_;
    std::unique_ptr<PreferencesStore> prefs_;
    ToastOverlay overlay_;
    ScopedVirtualClock clock;
    rozi::test::CapturePluginTwin plugin;
    AudioManager audio;
    bool audioAvailable = true;
    // False means the user does not keep recordings. The callback reads it at call time, but a
    // session settles on its way of recording at the start, so tests set it before start().
    bool recording = true;
    bool endRemote = false;
    QStringList conflictDevices;
    rozi::test::SessionStoreTwin store;
    rozi::test::SessionTrackerTwin tracker;
    rozi::test::ActiveSessionGuardTwin guard;
    rozi::test::SttProvidersTwin stt;
    rozi::test::SpeechEngineTwin engine;
    // Not owned; it points at an engine that the test itself keeps.
    SpeechEngine *localEngine = nullptr;  // another on-device engine than the twin, when set
    rozi::test::ModelUpgradePromptTwin upgrade;
    // The file-context hook after the end dialog: what it was asked, and its offers.
    std::vector<std::pair<QString, QString>> filesAsked;
    std::vector<bool> fileOffers;
    bool filesAround = true;
    rozi::test::SessionAnalyticsTwin analytics;
    rozi::test::MeetingSummaryTwin summary;
    std::shared_ptr<rozi::test::RefusingFfmpegRunner> ffmpeg = std::make_shared<rozi::test::RefusingFfmpegRunner>();
    std::unique_ptr<SessionController> controller;
};

// ---- the main road

TEST_F(SessionControllerTest, OnDeviceSessionKeepsItsTranscriptAndFinalizesAfterTheStop) {
    // Without a cloud provider, transcription goes to the engine twin, and the test plays its
    // results by hand: commit() is final text, tentative() is text that may still change.
    make(false);
    start();
    ASSERT_TRUE(controller->isActive());
    EXPECT_FALSE(controller->isInitializing());
    EXPECT_EQ(controller->sessionStatus(), "Recording");
    EXPECT_EQ(audio.audioState(), State::running);
    ASSERT_EQ(store.inserted.size(), 1u);
    EXPECT_EQ(store.inserted[0].firestoreId, tracker.sessionId);
    EXPECT_EQ(store.inserted[0].sessionType, "business_meetings");
    EXPECT_TRUE(tracker.markerSet);
    EXPECT_EQ(localModelHolds, QStringList{"hold"}) << "a live session keeps the local model loaded";

    play(500);
    engine.commit("hello there");
    // The tentative "gene" is followed by the final "general". The row must end with "general"
    // alone, so a final replaces the tentative text before it and is not put after it.
    engine.tentative("gene");
    engine.commit("general");
    EXPECT_EQ(store.transcriptOf(1), "hello there general") << "each change reaches the row";
    EXPECT_EQ(tracker.appended, (QStringList{"hello there", "general"})) << "only finals go to the cloud document";

    // No audio is delivered during this jump, so the recording stays at the half second played
    // before. The running session counts full minutes and writes 1 here; the stop counts begun
    // minutes and makes 2 of the same time.
    clock->advance(61s);  // one duration tick
    EXPECT_EQ(store.rows[1]["duration"], 1);

    // Left tentative on purpose: the word reaches the saved transcript only if the stop turns
    // pending text into final text.
    engine.tentative("kenobi");
    EXPECT_EQ(referenceStops, 0);
    stop();
    EXPECT_EQ(referenceStops, 1) << "the stop ends the running reference answer";
    // A second stop must find nothing to do. The reference answer was ended once, and the count
    // staying at 1 shows that the controller returns early when no session runs.
    stop();
    EXPECT_EQ(referenceStops, 1) << "a stop without a session has none to end";
    EXPECT_FALSE(controller->isActive());
    EXPECT_FALSE(controller->hasOngoingSession());
    EXPECT_EQ(controller->sessionStatus(), "Ready");
    EXPECT_EQ(audio.audioState(), State::stopped);
    EXPECT_EQ(engine.stopCalls, 1);
    EXPECT_TRUE(tracker.documentEnded);
    EXPECT_FALSE(tracker.markerSet);
    EXPECT_FALSE(store.isActive(1));
    EXPECT_EQ(store.transcriptOf(1), "hello there general kenobi") << "pending text is promoted at the stop";
    settleFinalize();
    ASSERT_EQ(store.savedUpdates.size(), 2u) << "the transcript, then the recap";
    EXPECT_EQ(localModelHolds, (QStringList{"hold", "release"})) << "freed once the session's work is done";
    EXPECT_EQ(store.savedUpdates[1].second.title, QString("Scripted title"));
    EXPECT_EQ(store.savedUpdates[1].second.recap, QString("## Overview\n\nScripted recap."));
    ASSERT_EQ(summary.requests.size(), 1u);
    EXPECT_EQ(summary.requests[0].transcript, "hello there general kenobi");
    // The first saved update carries transcript, duration and audio path, and the second one title
    // and recap. Tests that look at savedUpdates[0] rely on that order.
    const auto &[id, update] = store.savedUpdates[0];
    EXPECT_EQ(id, 1);
    EXPECT_EQ(update.transcript, QString("hello there general kenobi"));
    EXPECT_EQ(update.duration, 2) << "61 s and a bit count two minutes";
    ASSERT_TRUE(update.audioFilePath);
    // 32,000 / 100 is the size of one 10 ms block, and 500 ms are 50 blocks: 16,000 bytes of sound
    // plus the 44-byte header.
    EXPECT_EQ(QFileInfo(*update.audioFilePath).size(), 44 + 32'000 / 100 * 50) << "the recording holds what was played";
    EXPECT_TRUE(controller->lastStopHadTranscript());
}

TEST_F(SessionControllerTest, CloudSessionJoinsFinalsAndIgnoresBlankOrUnknownEvents) {
    // The scripted stream answers the audio it receives: after one second it has given "one",
    // after two "two", after three "three". The provider events pushed by hand fall between these
    // words.
    make(true);
    start();
    ASSERT_TRUE(controller->isActive());
    EXPECT_EQ(engine.initializeCalls, 0) << "no on-device set-up for a cloud provider";
    EXPECT_EQ(stt.maxDurationTimers, 1);
    ASSERT_NE(stt.stream, nullptr);
    play(2000);
    EXPECT_EQ(store.transcriptOf(1), "one two");
    // A final of blanks and a metadata event carry no words. If they were joined like other
    // finals, the row would gain stray spaces or the cloud document an empty entry; the
    // expectations on the text and on tracker.appended would show either.
    stt.stream->push(rozi::test::SttProvidersTwin::transcript("   ", true));
    live_session::ProviderEvent metadata;
    metadata.type = live_session::ProviderEvent::Type::metadata;
    stt.stream->push(metadata);
    // An interim is shown after the finals but not stored among them. cloudPermanentTranscript()
    // stays "one two ", with the space that the next final is joined to. When "three" arrives as a
    // final it takes the place of "thr".
    stt.stream->push(rozi::test::SttProvidersTwin::transcript("thr", false));
    EXPECT_EQ(store.transcriptOf(1), "one two thr") << "an interim shows after the finals";
    EXPECT_EQ(controller->cloudPermanentTranscript(), "one two ");
    play(1000);
    EXPECT_EQ(store.transcriptOf(1), "one two three");
    EXPECT_EQ(tracker.appended, (QStringList{"one", "two", "three"}));
    stop();
    EXPECT_EQ(stt.disconnectCalls, 1);
    EXPECT_EQ(store.transcriptOf(1), "one two three");
    settleFinalize();
    ASSERT_EQ(store.savedUpdates.size(), 2u);
    EXPECT_EQ(store.savedUpdates[0].second.transcript, QString("one two three"));
}

TEST_F(SessionControllerTest, CloudErrorMovesTranscriptionToTheDeviceWithTheTextSoFar) {
    // One second of audio gives the final "one" before the connection fails, so there is text to
    // carry over to the device engine.
    make(true);
    start();
    play(1000);
    live_session::ProviderEvent error;
    error.type = live_session::ProviderEvent::Type::error;
    error.errorType = live_session::SttErrorType::connection;
    error.errorMessage = "socket closed.";
    stt.stream->push(error);
    // The switch to the device runs as asynchronous work after the error event, so the test waits
    // for the engine's start instead of checking right after the push.
    ASSERT_TRUE(rozi::test::spinUntil([this] { return engine.startCalls == 1; }));
    // The seed gives the engine the text so far. "four", the first thing the engine says, must
    // therefore come after "one" in the row and not replace it.
    EXPECT_EQ(engine.lastSeed, QString("one"));
    EXPECT_FALSE(stt.connected);
    ASSERT_TRUE(rozi::test::spinUntil([this] { return toastTitles().contains("Using Local Transcription"); }));
    engine.commit("four");
    EXPECT_EQ(store.transcriptOf(1), "one four");
    stop();
    settleFinalize();
    EXPECT_EQ(store.savedUpdates[0].second.transcript, QString("one four"));
}

TEST_F(SessionControllerTest, CloudSetUpFailingAfterTheConnectionWasLostStillMovesCaptureToTheDevice) {
    make(true);
    // One connection succeeds and the next one fails. The start passes its own connection check,
    // and the failure comes only in the transcription set-up. With no audio heard yet there is no
    // text to carry over, so the row later holds just the device engine's words.
    stt.connectsBeforeFailure = 1;  // the start connects, the transcription set-up finds it lost
    start();
    ASSERT_TRUE(controller->isActive());
    ASSERT_TRUE(rozi::test::spinUntil([this] { return engine.startCalls == 1; }));
    EXPECT_FALSE(audio.useCloudProvider()) << "capture feeds the device engine";
    play(300);
    engine.commit("local words");
    EXPECT_EQ(store.transcriptOf(1), "local words");
    stop();
    settleFinalize();
}

// ---- refusals and failures of the start

// Health reports of the session, by kind.
struct FinalizeReports final : SessionHealthTelemetrySink {
    // Captured and logged messages go into the same list, because a test asks for a report by its
    // kind and not by the way it was sent. Breadcrumbs are dropped.
    std::vector<nlohmann::ordered_json> reports;
    void addBreadcrumb(const QString &, const nlohmann::ordered_json &, CrashLevel) override {}
    void captureMessage(const QString &, const nlohmann::ordered_json &d, CrashLevel) override { reports.push_back(d); }
    void logMessage(const QString &, const nlohmann::ordered_json &d, CrashLevel) override { reports.push_back(d); }
    // Picks the reports whose "kind" matches, in the order they came. A report without a kind
    // falls back to the empty string and is left out instead of throwing.
    std::vector<nlohmann::ordered_json> of(const char *kind) const {
        std::vector<nlohmann::ordered_json> out;
        for (const auto &r : reports)
            if (r.value("kind", std::string()) == kind) out.push_back(r);
        return out;
    }
};

TEST_F(SessionControllerTest, StartRefusalsLeaveNoSession) {
    // One row for each way a start can be refused or fail. For each one the loop checks the same
    // end state, the toast, whether capture was asked for, and the failure report. The table
    // separates starts that failed in a named step from starts called off, which report nothing.
    struct Case {
        const char *name;
        std::function<void(SessionControllerTest &)> arrange;
        const char *toast;
        bool captureStarted;
        // The start attempt's report: the step it failed in, or empty when it was called off
        // unreported.
        const char *failedInStep;
        const char *description = nullptr;  // the toast's text, when it matters
        bool opensSpeechSettings = false;   // its button opens Settings → Speech & AI
    };
    const std::vector<Case> cases = {
        {"cloud_provider_without_key", [](SessionControllerTest &t) { t.stt.hasKey = false; }, "Configuration Required", false, ""},
        {"engine_init_failed", [](SessionControllerTest &t) {
             t.stt.selected = "whisper";
             t.engine.initializeResult = false;
             t.engine.initializeMessage = "INIT_FAILED: model missing";
         }, "Initialization Failed", false, "stt_init"},
        {"speech_model_not_available", [](SessionControllerTest &t) {
             t.stt.selected = "whisper";
             t.engine.initializeResult = false;
             t.engine.initializeMessage = "MODEL_UNAVAILABLE:Download failed integrity check";
         }, "Session Start Failed", false, "stt_init",
         "The speech model could not be downloaded. Check the connection, or choose a cloud provider in Settings → Speech & AI.",
         true},
        {"malformed_vram_prefix", [](SessionControllerTest &t) {
             t.stt.selected = "whisper";
             t.engine.initializeResult = false;
             t.engine.initializeMessage = "VRAM_INSUFFICIENT:x";
         }, "Session Start Failed", false, "stt_init"},
        {"engine_out_of_space", [](SessionControllerTest &t) {
             t.stt.selected = "whisper";
             t.engine.initializeResult = false;
             t.engine.initializeMessage = "not enough disk space for the model";
         }, "Insufficient Storage Space", false, "stt_init"},
        {"capture_refused", [](SessionControllerTest &t) { t.plugin.refuseStart = true; }, "Session Start Failed", true, "native_capture_start"},
        {"no_audio_manager", [](SessionControllerTest &t) {
             // make() looks at audioAvailable once, and the loop has already called it, so this
             // case has to build the controller again after changing the flag.
             t.audioAvailable = false;
             t.make(true);
         }, "Session Start Failed", false, "preamble"},
        {"row_insert_fails", [](SessionControllerTest &t) { t.store.failInsert = true; }, "Session Start Failed", true, "persistence"},
        {"selected_ai_not_ready", [](SessionControllerTest &t) { t.aiBlockedCode = QStringLiteral("ai_processing_disabled"); }, "", false, ""},
        {"conflict_declined", [](SessionControllerTest &t) {
             t.guard.active = QVariantMap{{"sessionId", "x"}, {"isStale", false}};
         }, "", false, ""},
        // No screen (no message catalogue) in these tests: the titles name what owns the engines.
        {"device_self_test_running", [](SessionControllerTest &t) { t.selfTestRunning = true; }, "Device test in progress", false, ""},
        {"media_import_running", [](SessionControllerTest &t) { t.importRunning = true; }, "Import in progress", false, ""},
    };
    auto reports = std::make_shared<FinalizeReports>();
    SessionHealthTelemetry::setSink(reports);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The test framework has already run SetUp() once before the body, so the loop begins with
        // TearDown() to keep the pairs matched. After the last case the framework's own TearDown()
        // closes the remaining pair.
        TearDown();
        // Assigning a fresh value keeps the twin at the same address, which is what the fixture's
        // callbacks hand out. The controller is already gone at this point.
        store = {};
        tracker = {};
        guard = {};
        // The provider and engine twins are not replaced, only the fields that the cases change
        // are put back. A new case that touches another field of them must restore it here, or
        // later rows run with its leftovers.
        stt.hasKey = true;
        stt.selected = "deepgram";
        engine.initializeResult = true;
        engine.initializeMessage.clear();
        audioAvailable = true;
        plugin.refuseStart = false;
        plugin.calls.clear();
        aiBlockedCode.reset();
        selfTestRunning = false;
        importRunning = false;
        reports->reports.clear();
        SetUp();
        make(true);
        // Runs after make(), which works because the callbacks read the fields when called. The
        // start that follows is the first to see the change.
        c.arrange(*this);
        start();
        // The key marks a start in progress in the preferences. Left behind after a refusal, it
        // would still show a start as open although none runs.
        EXPECT_FALSE(prefs_->getString(SessionStartProgress::kInFlightKey)) << "no start is left open";
        const auto settled = reports->of("start_settled");
        if (QString(c.failedInStep).isEmpty()) {
            EXPECT_TRUE(settled.empty()) << "a start called off is not reported";
        } else {
            ASSERT_EQ(settled.size(), 1u);
            EXPECT_EQ(settled[0]["outcome"], "failed");
            EXPECT_EQ(settled[0]["startStep"], c.failedInStep);
        }
        EXPECT_FALSE(controller->isActive());
        EXPECT_FALSE(controller->isInitializing());
        EXPECT_FALSE(controller->hasOngoingSession());
        EXPECT_EQ(audio.audioState(), State::stopped);
        EXPECT_FALSE(tracker.markerSet);
        const QStringList titles = toastTitles();
        if (QString(c.toast).isEmpty()) {
            EXPECT_TRUE(titles.isEmpty()) << titles.join(", ").toStdString();
        } else {
            EXPECT_EQ(titles, QStringList{c.toast});
        }
        if (c.description) EXPECT_EQ(toastDescriptions(), QStringList{QString::fromUtf8(c.description)});
        if (c.opensSpeechSettings) {
            ASSERT_EQ(toastActions(), QStringList{QStringLiteral("Open Settings")});
            int opened = 0;
            // The counter is local, so the connection is undone right after the press. It must not
            // outlive the variable that it refers to.
            const auto counting = QObject::connect(controller.get(), &SessionController::speechSettingsRequested, [&] { ++opened; });
            ToastService::actionPressed(overlay_.ids().value(0));
            QObject::disconnect(counting);
            EXPECT_EQ(opened, 1) << "the toast's button opens Speech & AI";
        }
        // This asks whether the plug-in was told to start, not whether it agreed: the
        // capture_refused case expects true as well.
        EXPECT_EQ(plugin.count("startCapture") > 0, c.captureStarted);
    }
    SessionHealthTelemetry::setSink(nullptr);
    // Across the whole table just one case met a conflict. Its session data names no device, so
    // the question falls back to "Unknown Device".
    EXPECT_EQ(conflictDevices, QStringList{"Unknown Device"});
}

// The crash-report client of a test: nothing is sent, events and breadcrumbs are kept.
struct RecordedCrashReports {
    CrashReportClient client;
    std::vector<CrashEvent> events;
    RecordedCrashReports() {
        CrashReportOptions options;
        // Returning nothing from this hook makes the client drop the event, so it is kept in the
        // list and not sent. The hook captures this, so the object has to stay where it was built.
        options.beforeSend = [this](CrashEvent event, const CrashHint &) -> std::optional<CrashEvent> {
            events.push_back(event);
            return std::nullopt;
        };
        client.start(std::move(options));
        CrashReportClient::setInstance(&client);
    }
    // The destructor body runs before the members are destroyed, so the global pointer is cleared
    // while the client still exists.
    ~RecordedCrashReports() { CrashReportClient::setInstance(nullptr); }
};

// Whisper refusing the start for lack of graphics memory offers the GPU memory dialog (with a
// screen); its two retrying answers tell the engine how to load next and run the same start again.
TEST_F(SessionControllerTest, GpuMemoryDialogAnswersRetryTheSameStart) {
    using How = live_session::WhisperNextInit;
    // told lists what the engine must hear before the retry. It is empty when the answer does not
    // lead to a new start, which includes the case where another account has signed in.
    struct Case {
        const char *name;
        bool screen;
        const char *answer;  // "" when the dialog is not shown
        std::vector<How> told;
        bool startsAgain;
        bool accountChanges = false;  // another account signs in before the answer
    };
    const std::vector<Case> cases = {
        {"use_recommended", true, "recommended", {How::autoDowngrade}, true},
        {"continue_anyway", true, "continue", {How::bypassVramCheck}, true},
        {"dismiss", true, "dismiss", {}, false},
        {"no_screen", false, "", {}, false},
        {"another_account_before_the_answer", true, "continue", {}, false, true},
    };
    // The type goes into the request so that the row written by the retry can be compared with it.
    // A retry built from scratch would lose it.
    const QString type = SessionController::knownSessionTypes().at(1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        store = {};
        tracker = {};
        nextInits.clear();
        SetUp();
        rozi::test::ScopedLogCapture logs;
        RecordedCrashReports reports;
        // An existing LocalizationManager is what counts as a screen here. It is built for the
        // cases with a screen and goes at the end of the round, so the no_screen case really runs
        // without one.
        std::optional<LocalizationManager> screen;
        if (c.screen) screen.emplace();
        make(false);
        engine.initializeCalls = 0;
        engine.initializeResult = false;
        // The text after the prefix is available and required memory, parted by a colon: "3.5:6.0"
        // becomes availableGb "3.5" and requiredGb "6.0". Compare the malformed
        // "VRAM_INSUFFICIENT:x" in the refusal table, which has no second figure and ends in the
        // plain failure toast.
        engine.initializeMessage = "VRAM_INSUFFICIENT:3.5:6.0";
        SessionController::StartRequest request;
        request.sessionType = type;
        start(request);
        EXPECT_FALSE(controller->isActive());
        EXPECT_FALSE(controller->isInitializing());
        EXPECT_TRUE(toastTitles().isEmpty()) << "the dialog, not a failure toast: " << toastTitles().join(", ").toStdString();
        EXPECT_TRUE(store.inserted.empty());
        // Message and level are both compared, so the same text sent at another level would not
        // count.
        const auto skippedReports = [&reports] {
            return std::count_if(reports.events.begin(), reports.events.end(), [](const CrashEvent &e) {
                return e.message == QStringLiteral("VRAM warning dialog not shown: no active context") && e.level == CrashLevel::Warning;
            });
        };
        if (!c.screen) {
            EXPECT_TRUE(controller->gpuMemoryNotice().isEmpty());
            EXPECT_TRUE(logs->contains(QStringLiteral("VRAM warning dialog skipped - no active context available")));
            ASSERT_TRUE(rozi::test::spinUntil([&] { return skippedReports() > 0; }));
            // The wait before this ends at the first report, and the exact count then shows that
            // the skipped dialog was reported once.
            EXPECT_EQ(skippedReports(), 1);
            continue;
        }
        EXPECT_EQ(controller->gpuMemoryNotice(), (QVariantMap{{"availableGb", "3.5"}, {"requiredGb", "6.0"}}));
        EXPECT_TRUE(logs->contains(QStringLiteral("VRAM insufficient: have 3.5GB, need 6.0GB")));
        EXPECT_EQ(skippedReports(), 0);

        // The engine is made to work before the answer is given. A retry would now succeed, so
        // initializeCalls tells the outcomes apart: 2 after a retry, 1 when none took place.
        engine.initializeResult = true;
        engine.initializeMessage.clear();
        // The notice belongs to the account whose start failed. With another one signed in, the
        // answer still closes the dialog, but it must neither instruct the engine nor start a
        // session for the new account.
        if (c.accountChanges) store.uid = store.uid + QStringLiteral("-other");
        const QString answer = c.answer;
        if (answer == "recommended") controller->useRecommendedWhisperModel();
        else if (answer == "continue") controller->continueDespiteGpuMemory();
        else controller->dismissGpuMemoryNotice();
        EXPECT_TRUE(controller->gpuMemoryNotice().isEmpty()) << "any answer closes the dialog";
        EXPECT_EQ(nextInits, c.told);
        if (c.startsAgain) {
            ASSERT_TRUE(rozi::test::spinUntil([this] {
                advance();
                return controller->isActive() && !controller->isInitializing();
            }));
            EXPECT_EQ(engine.initializeCalls, 2);
            ASSERT_EQ(store.inserted.size(), 1u);
            EXPECT_EQ(store.inserted[0].sessionType, type) << "the same start again";
        } else {
            // To show that nothing starts, the test gives a wrong retry time to appear: 20 steps
            // of 10 ms and a pass over the event queue. Checking at once would pass even if a
            // retry were on its way.
            for (int i = 0; i < 20; ++i) advance();
            QCoreApplication::processEvents();
            EXPECT_EQ(engine.initializeCalls, 1) << "no new start";
            EXPECT_FALSE(controller->isActive());
        }
        const auto &crumbs = reports.client.breadcrumbs();
        const auto bypass = std::find_if(crumbs.begin(), crumbs.end(),
                                         [](const CrashBreadcrumb &b) { return b.message == QStringLiteral("VRAM check bypassed by user"); });
        // The breadcrumb follows the answer and not the retry. In the case with the other account
        // the user also chose to continue, so it is expected there although no start follows.
        ASSERT_EQ(bypass != crumbs.end(), answer == "continue");
        if (bypass != crumbs.end()) {
            EXPECT_EQ(bypass->category, "gpu");
            EXPECT_EQ(bypass->level, CrashLevel::Warning);
            EXPECT_EQ(bypass->data, (nlohmann::ordered_json{{"selectedModel", "regular"}}));
        }
        if (controller->isActive()) {
            stop();
            settleFinalize();
        }
        // Destroyed inside the loop because the screen, the log capture and the crash client are
        // locals of this round. The controller must not outlive them.
        controller.reset();
    }
}

// The attachment preparation of a live session as the finalize waits for it: it records the cloud
// id asked for, then fails, or completes once `release` is set.
enum class AttachmentWait { settles, hangs, fails };
QCoro::Task<void> attachmentPreparation(std::shared_ptr<std::vector<std::optional<QString>>> asked, std::shared_ptr<AsyncEvent> release,
                                        AttachmentWait wait, std::optional<QString> firestoreId) {
    // Recorded before the first suspension, so the test can wait for the question itself. settles
    // and hangs take the same path in here; the difference is whether the test sets the event in
    // time. State is passed by shared pointer and value, so it lasts as long as the coroutine
    // does.
    asked->push_back(std::move(firestoreId));
    if (wait == AttachmentWait::fails) throw std::runtime_error("attachment store unreadable");
    co_await *release;
}

// A finalize first gives the live session's attachments their short while: the job waits for
// them, goes on after 2 s when they do not settle, and is not failed by a failing wait.
TEST_F(SessionControllerTest, FinalizeWaitsForTheLiveSessionsAttachmentsAtMostTwoSeconds) {
    struct Case {
        const char *name;
        AttachmentWait wait;
    };
    for (const Case &c : {Case{"settles", AttachmentWait::settles}, Case{"hangs", AttachmentWait::hangs},
                          Case{"fails", AttachmentWait::fails}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        store = {};
        tracker = {};
        summary.requests.clear();
        SetUp();
        auto asked = std::make_shared<std::vector<std::optional<QString>>>();
        auto release = std::make_shared<AsyncEvent>();
        const AttachmentWait wait = c.wait;
        // The lambda is not a coroutine itself; it passes its captures on as arguments. They are
        // then kept in the coroutine's frame, which does not depend on how long the lambda lives.
        attachmentsWait = [asked, release, wait](std::optional<QString> id) {
            return attachmentPreparation(asked, release, wait, std::move(id));
        };
        make(false);
        start();
        play(300);
        engine.commit("words");
        // Read while the session is live, since the finalize asks for the attachments only after
        // the stop has taken the session down.
        const QString cloudId = tracker.sessionId;
        // Virtual time stands still through the stop, so the 2 s below are the finalize's own.
        runTaskAdvancing(controller->stopSession(), [] { QCoreApplication::processEvents(); });
        ASSERT_TRUE(rozi::test::spinUntil([&] { return !asked->empty(); }));
        EXPECT_EQ(asked->front(), std::optional<QString>(cloudId)) << "asked for the live session's cloud id";
        if (wait != AttachmentWait::fails) {
            // 1,900 ms is still inside the limit, so no recap may have been asked for. After that
            // one case sets the event, and the other adds 200 ms, which brings the wait to 2,100
            // ms and past the 2 s.
            clock->advance(1900ms);
            for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
            EXPECT_TRUE(summary.requests.empty()) << "post-processing waits for the attachments";
            if (wait == AttachmentWait::settles) release->set();
            else clock->advance(200ms);
        }
        settleFinalize();
        ASSERT_EQ(summary.requests.size(), 1u) << "the job goes on";
        EXPECT_EQ(summary.requests[0].transcript, "words");
        // In the case that hangs, the preparation is still waiting on the event. Setting it lets
        // that coroutine finish before the next round; in the case that settled, the event is
        // already set.
        release->set();
        attachmentsWait = nullptr;
        controller.reset();
    }
}

TEST_F(SessionControllerTest, OnDeviceEmbeddingIsReleasedBeforeTheSpeechEngineAndAFailedReleaseStillStarts) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the release fails" : "the release completes");
        TearDown();
        store = {};
        tracker = {};
        SetUp();
        // What the fixture looked like at the moment of the release. The order of steps cannot be
        // seen after the start is over, so the callback notes it on the spot and the test compares
        // later.
        struct Seen {
            AudioManager::AudioState capture;
            int engineInitializations;
            bool inCaptureStep;
        };
        auto seen = std::make_shared<std::vector<Seen>>();
        captureRelease = [this, seen, fails]() -> QCoro::Task<void> {
            // captureAttempt() is null outside the timed capture steps. A release inside them
            // would add its own time to what the start report gives for capture.
            seen->push_back({audio.audioState(), engine.initializeCalls, SessionStartProgress::instance().captureAttempt() != nullptr});
            if (fails) throw std::runtime_error("helper gone");
            co_return;
        };
        // The engine twin keeps its counters from case to case, so the count is put back to zero.
        // Otherwise the second case could not tell that the release came before the first
        // initialization.
        engine.initializeCalls = 0;
        make(false);
        start();
        ASSERT_EQ(seen->size(), 1u) << "released once per start";
        EXPECT_NE(seen->front().capture, AudioManager::AudioState::running) << "released before capture starts";
        EXPECT_EQ(seen->front().engineInitializations, 0) << "released before the speech engine is prepared";
        EXPECT_FALSE(seen->front().inCaptureStep) << "released before the timed capture steps";
        EXPECT_EQ(engine.initializeCalls, 1) << "the engine is prepared after the release";
        EXPECT_TRUE(controller->isActive()) << "the session runs either way";
        stop();
        settleFinalize();
        captureRelease = nullptr;
        controller.reset();
    }
}

TEST_F(SessionControllerTest, RecapIsAskedInTheAccountsLanguage) {
    struct Case {
        const char *name;
        std::optional<QString> account;
        QString asked;
    };
    for (const Case &c : {Case{"german account", QStringLiteral("de"), QStringLiteral("de")},
                          Case{"british account", QStringLiteral("en-GB"), QStringLiteral("en-GB")},
                          Case{"unreadable profile", std::nullopt, QStringLiteral("en")}}) {
        SCOPED_TRACE(c.name);
        // The callback reads the field when the recap is prepared, so it must hold this case's
        // value until settleFinalize() returns. The third case leaves it empty: the lookup throws
        // and the recap is still asked for, in English.
        userLanguage = c.account;
        summary.requests.clear();
        make(false);
        start();
        play(200);
        engine.commit("guten morgen");
        stop();
        settleFinalize();
        ASSERT_EQ(summary.requests.size(), 1u);
        EXPECT_EQ(summary.requests[0].languageCode, c.asked);
        controller.reset();
    }
}

// The second start() must change nothing. One row and one startCapture call show that it was
// turned away before reaching either the store or the plug-in, and the first session is still
// active.
TEST_F(SessionControllerTest, SecondStartWhileOneRunsIsRefused) {
    make(false);
    start();
    start();
    EXPECT_EQ(store.inserted.size(), 1u);
    EXPECT_TRUE(controller->isActive());
    EXPECT_EQ(plugin.count("startCapture"), 1);
}

// A start from a calendar event stores the event's sanitised context (and seeds the blank title)
// before the transcript is wired; the running session reads it back, and an attach for another
// session or over a title of its own changes nothing it should not.
TEST_F(SessionControllerTest, AStartFromACalendarEventStoresItsContextOnTheNewSession) {
    make(false);
    CalendarContextAttacher attacher(controller.get(), CalendarContextAttacherTwin::Script{[] { return true; }, [](CrashBreadcrumb) {}});
    // One object is passed for both parameters, so both roles of the attacher are filled by the
    // same instance.
    controller->setCalendarContextAttacher(&attacher, &attacher);
    CalendarEventPreview event;
    event.id = QStringLiteral("ev-7");
    // Title and description are given in a raw state on purpose. The blanks around the title must
    // be gone in the row, and the script element must leave the description together with its
    // content, so that only "Daily sync" is left.
    event.title = QStringLiteral(" Standup ");
    event.description = QStringLiteral("<script>x()</script>Daily sync");
    event.start = Clock::instance().now();
    event.end = event.start->addSecs(900);
    SessionController::StartRequest request;
    request.calendarEvent = event;
    start(std::move(request));
    ASSERT_TRUE(controller->isActive());
    const auto &row = store.rows[1];
    ASSERT_TRUE(row.contains("calendar_context_json"));
    // rfind with position 0 can match only at the start, so this is a prefix check: the stored
    // text must begin with the event's id. The rest of the JSON is not compared here.
    EXPECT_EQ(row["calendar_context_json"].get<std::string>().rfind(R"({"eventId":"ev-7",)", 0), 0u);
    EXPECT_EQ(row["title"], "Standup");
    const auto context = controller->currentCalendarContext();
    ASSERT_TRUE(context);
    EXPECT_EQ(context->descriptionSanitized, QString("Daily sync"));

    const std::size_t writes = store.savedUpdates.size();
    CalendarSessionContext other = *context;
    other.title = QStringLiteral("Other");
    // "999" is not the cloud id of the live session. The attach is dropped before it writes, so a
    // result that arrives late for some other session cannot change this one.
    rozi::test::runTask(controller->attachCalendarContext(QStringLiteral("999"), other, QStringLiteral("Other")));
    EXPECT_EQ(store.savedUpdates.size(), writes) << "another session's id writes nothing";
    // The same call with the live session's own cloud id is accepted. The context is replaced,
    // while the title stays, because the row has had "Standup" since the start and a suggested
    // title only fills a blank.
    rozi::test::runTask(controller->attachCalendarContext(QString::fromStdString(row["firestore_id"].get<std::string>()), other,
                                                          QStringLiteral("Other")));
    EXPECT_EQ(store.rows[1]["title"], "Standup") << "a title of its own is kept";
    EXPECT_EQ(controller->currentCalendarContext()->title, "Other");

    // Damaged text in the column must read as no context at all plus a log entry. An exception
    // would reach whatever code happened to ask for the context.
    store.rows[1]["calendar_context_json"] = "{not json";
    rozi::test::ScopedLogCapture logs;
    EXPECT_FALSE(controller->currentCalendarContext());
    EXPECT_TRUE(logs->contains("Failed to decode current calendar context"));
    stop();
}

// Moving the live session to another topic writes its row with the store's failures passed back,
// and only a written move changes the controller's topic.
TEST_F(SessionControllerTest, TopicMoveOfTheLiveSessionWritesItsRowFirst) {
    make(false);
    // Checked before the start: with no session there is no row to write to, and the caller is
    // told so by an exception instead of a silent return.
    EXPECT_THROW(rozi::test::runTask(controller->updateActiveSessionTopicDetails(7, QStringLiteral("t7"), std::nullopt)), std::logic_error)
        << "no live session, no persistence identity";
    start();
    ASSERT_TRUE(store.currentId);
    rozi::test::runTask(controller->updateActiveSessionTopicDetails(7, QStringLiteral("t7"), std::nullopt));
    ASSERT_FALSE(store.savedUpdates.empty());
    const auto &[id, update] = store.savedUpdates.back();
    EXPECT_EQ(id, *store.currentId);
    EXPECT_EQ(update.topicId, 7);
    EXPECT_EQ(update.topicFirestoreId, QStringLiteral("t7"));
    // The topic's value alone cannot say whether a topic was part of the update, since an empty
    // value is a legitimate request, as the next move shows. This flag carries that.
    // rethrowOnError asks the store to pass its failure back, which the next step depends on.
    EXPECT_TRUE(update.topicIdWasProvided);
    EXPECT_TRUE(update.rethrowOnError);
    EXPECT_EQ(controller->currentTopicLocalId(), 7);

    store.failSavedUpdates = true;
    // Three empty values ask for no topic. The store fails, so the controller must still report 7:
    // had it changed its own state before the write, it would now disagree with the row.
    EXPECT_THROW(rozi::test::runTask(controller->updateActiveSessionTopicDetails(std::nullopt, std::nullopt, std::nullopt)), std::runtime_error);
    EXPECT_EQ(controller->currentTopicLocalId(), 7) << "a failed move keeps the topic";

    // A newer session taking over while the write runs keeps its own topic.
    store.failSavedUpdates = false;
    // The hook runs in the middle of the store's write and makes row 99 the live one, as a new
    // session would. When the write returns, the controller has to compare the live session with
    // the one it began with before it takes over topic 9.
    store.duringSavedUpdate = [this] {
        live_session::SessionRow newer = store.rows.at(*store.currentId);
        newer["id"] = 99;
        newer["firestore_id"] = "newer";
        store.rows[99] = newer;
        store.currentId = 99;
    };
    rozi::test::runTask(controller->updateActiveSessionTopicDetails(9, QStringLiteral("t9"), std::nullopt));
    EXPECT_EQ(controller->currentTopicLocalId(), 7) << "the move belonged to the session that was live when it began";
    EXPECT_EQ(controller->currentTopicFirestoreId(), QStringLiteral("t7"));
}

// A start whose cloud document fails after the marker and lock were written must not leave them
// behind, nor an active row (a phantom session on every device).
TEST_F(SessionControllerTest, StartFailingAtTheCloudDocumentEndsTheCloudSessionAndTheRow) {
    // The failure is placed late on purpose. By then capture runs, the row exists and the marker
    // and lock are set, so the clean-up has to undo each of them; the expectations go through them
    // one by one.
    make(false);
    tracker.failStartAfterMarker = true;
    start();
    EXPECT_FALSE(controller->isActive());
    EXPECT_FALSE(tracker.markerSet);
    EXPECT_FALSE(tracker.lockHeld);
    // One end and one reset: the clean-up must reach the tracker, and must not run twice when the
    // failure passes through several layers.
    EXPECT_EQ(tracker.endCalls, 1);
    EXPECT_EQ(tracker.resetCalls, 1);
    ASSERT_EQ(store.rows.size(), 1u);
    EXPECT_FALSE(store.isActive(1)) << "the row stays, inactive";
    EXPECT_EQ(controller->sessionStatus(), "Ready");
    EXPECT_FALSE(controller->isSessionHealthy());
    EXPECT_EQ(audio.audioState(), State::stopped);
    EXPECT_EQ(engine.stopCalls, 1);
    EXPECT_EQ(toastTitles(), QStringList{"Session Start Failed"});
}

// An on-device Whisper engine that starts without a model and transcribes nothing.
class SilentWhisperEngine : public WhisperEngine {
public:
    // The overrides let a session come up without a model file. It derives from WhisperEngine
    // because the speech cache belongs to Whisper sessions, which the plain engine twin does not
    // stand for.
    QCoro::Task<bool> initialize() override { co_return true; }
    QCoro::Task<void> startTranscription(SpeechAudioSource *, std::optional<QString>, qint64) override { co_return; }
    QCoro::Task<void> stop(bool) override { co_return; }
};

// A Whisper session without a kept recording writes its audio to the speech-to-text cache; a start
// that fails after capture began leaves no cache file behind.
TEST_F(SessionControllerTest, AFailedWhisperStartDeletesItsSpeechCacheFile) {
    SilentWhisperEngine whisper;
    localEngine = &whisper;
    // Together with the Whisper engine, this leads to the speech cache: no recording is kept, yet
    // the engine still needs its audio in a file.
    recording = false;
    make(false);
    // The row insert comes after capture has started, as the refusal table shows for
    // row_insert_fails. By the time the start fails the cache file is in use, so its absence at
    // the end means that it was deleted.
    store.failInsert = true;
    start();
    EXPECT_FALSE(controller->isActive());
    EXPECT_EQ(toastTitles(), QStringList{"Session Start Failed"});
    ASSERT_GT(plugin.count("startCapture"), 0) << "capture began before the failure";
    const std::optional<QString> cachePath = audio.ephemeralCachePath();
    // Without this check the test could pass for the wrong reason: a start that used no cache file
    // would have none left behind either.
    ASSERT_TRUE(cachePath && cachePath->contains(QStringLiteral("rozi_stt_cache_"))) << "the start used the speech cache";
    EXPECT_FALSE(QFileInfo::exists(*cachePath)) << cachePath->toStdString();
}

TEST_F(SessionControllerTest, StoredPauseIsResumedOnlyWhenItBelongsToTheUser) {
    struct Case {
        const char *name;
        const char *snapshot;
        const char *owner;
        bool handedOver;
    };
    // The first case is the good one, and the others each spoil a single thing. A total stored as
    // the text "12" is refused just like a missing one, and a correct snapshot is refused when the
    // row belongs to someone other than the signed-in "u1".
    const Case cases[] = {
        {"matching", R"({"total_paused_time":1200})", "u1", true},
        {"snapshot_not_json", "{oops", "u1", false},
        {"snapshot_without_total", R"({"paused":true})", "u1", false},
        {"snapshot_wrong_type", R"({"total_paused_time":"12"})", "u1", false},
        {"other_account", R"({"total_paused_time":1200})", "u2", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        store = {};
        tracker = {};
        SetUp();
        make(false);
        live_session::SessionRow row = live_session::SessionRow::object();
        row["id"] = 40;
        row["user_id"] = c.owner;
        row["session_type"] = "journalism";
        store.rows[40] = row;
        // Keeps the ids apart: a session started after a rejected pause gets row 41 and does not
        // write over row 40.
        store.nextId = 41;
        prefs_->setString("paused_session_id", "40");
        prefs_->setString("session_state", c.snapshot);
        start();
        // The test looks at the hand-over to the resume, not at how far the resume gets. A
        // matching pause adds no new row, and its type is read from row 40, as "journalism" shows.
        EXPECT_EQ(controller->resumeCalls(), c.handedOver ? 1 : 0);
        if (c.handedOver) {
            EXPECT_TRUE(controller->isPaused());
            EXPECT_EQ(controller->restoredType(), "journalism");
            EXPECT_TRUE(store.inserted.empty());
        } else {
            EXPECT_FALSE(prefs_->getString("paused_session_id")) << "the stale pause is cleared";
            EXPECT_TRUE(controller->isActive()) << "and the start goes on";
            EXPECT_EQ(store.inserted.size(), 1u);
        }
    }
}

// A start from a plan: refused while a session is paused, else the new row takes the plan's title
// and its notes as a notes document (and so does its cloud document), and the plan is used up once,
// for the account that started.
TEST_F(SessionControllerTest, AStartFromAPlanTakesItsTitleAndNotesAndUsesThePlanUp) {
    make(false);
    SessionController::StartRequest planned;
    planned.plannedSession = PlannedSessionSnapshot{QStringLiteral("plan-1"), QStringLiteral("Team weekly"), QStringLiteral("Agenda")};
    // The stored key alone is enough to turn a planned start away, although no session is in
    // memory. The plan must stay unused in that case, so that the user can start it later.
    prefs_->setString("paused_session_id", "40");
    start(planned);
    EXPECT_FALSE(controller->isActive());
    EXPECT_TRUE(store.inserted.empty());
    EXPECT_EQ(toastDescriptions(), QStringList{"Another session is already in progress."});
    EXPECT_EQ(consumeCalls, 0);

    prefs_->remove("paused_session_id");
    start(planned);
    ASSERT_TRUE(controller->isActive());
    ASSERT_EQ(store.inserted.size(), 1u);
    EXPECT_EQ(store.inserted[0].title, QStringLiteral("Team weekly"));
    // Plain notes become a document in the editor's format: one insert operation whose text ends
    // with a line break, which "Agenda" itself did not have.
    EXPECT_EQ(store.inserted[0].sessionNotes, QStringLiteral(R"([{"insert":"Agenda\n"}])"));
    // The cloud document takes the same title and notes as the local row.
    EXPECT_EQ(tracker.startedTitle, QStringLiteral("Team weekly"));
    EXPECT_EQ(tracker.startedNotes, QStringLiteral(R"([{"insert":"Agenda\n"}])"));
    // The two accounts in the entry are the one signed in when the plan is used up and the one
    // that began the start. Both are "u1" here, and the single entry shows that the plan was used
    // up once.
    EXPECT_EQ(consumedPlans, QStringList{"plan-1/u1/u1"});
    stop();
}

// ---- sign-out and the stop's final phase

TEST_F(SessionControllerTest, SignOutStopsCaptureEngineAndProviderKeepingTheRecording) {
    make(true);
    start();
    play(1000);
    // The path is read before the reset, since the recording has to be checked on disk after the
    // controller has forgotten the session.
    const QString path = audio.currentFilePath();
    runTaskAdvancing(controller->resetUserData(), [this] { advance(); });
    EXPECT_FALSE(controller->isActive());
    EXPECT_EQ(controller->sessionStatus(), "");
    EXPECT_EQ(audio.audioState(), State::stopped);
    EXPECT_FALSE(plugin.capturing);
    EXPECT_EQ(engine.forcedStops, 1);
    EXPECT_FALSE(stt.connected);
    EXPECT_TRUE(tracker.markerSet) << "no cloud write after the sign-out";
    QFileInfo wav(path);
    ASSERT_TRUE(wav.exists());
    EXPECT_EQ(wav.size(), 44 + 32'000) << "the WAV is closed with what was captured";
    // Late blocks are delivered after the sign-out. The second word of the script would be "two",
    // so a transcript that stays at "one" shows that capture no longer reaches the provider or the
    // row.
    play(500);
    EXPECT_EQ(store.transcriptOf(1), "one") << "nothing more reaches the row";
}

TEST_F(SessionControllerTest, StartDuringTheStopWaitsForItsFinalPhase) {
    make(false);
    start();
    play(200);
    // The flag is shared with the coroutine, which clears it after the stop has returned. The
    // lambda captures nothing and gets its values as arguments, so they stay in the coroutine's
    // frame after the lambda itself is gone.
    auto stopping = std::make_shared<bool>(true);
    fireAndForget(
        [](SessionController *c, std::shared_ptr<bool> flag) -> QCoro::Task<void> {
            co_await c->stopSession();
            *flag = false;
        }(controller.get(), stopping),
        "stop failed");
    // fireAndForget has run the stop up to its first wait, so the controller is in the middle of
    // it. This makes sure that the start below really meets a stop in progress.
    ASSERT_TRUE(controller->isStopping());
    // start() returns when the second start is done. The flag being false by then shows the order:
    // the old stop first finished its last phase, which resets session state, and the new session
    // came up after it.
    start();
    EXPECT_FALSE(*stopping);
    EXPECT_TRUE(controller->isActive()) << "the new session survives the old stop's reset";
    EXPECT_EQ(store.inserted.size(), 2u);
    EXPECT_TRUE(store.isActive(2));
    EXPECT_EQ(audio.audioState(), State::running);
}

// A start waits (a model loading, a provider connecting); what happens meanwhile ends it, and it
// must not come up afterwards: no row, no capture, no transcription, for neither account.
TEST_F(SessionControllerTest, AStartEndedWhileItWaitsNeverComesUp) {
    struct Case {
        const char *name;
        bool cloud;  // waits at the provider, with capture already running; else at the engine
        std::function<void(SessionControllerTest &)> end;
        QString nextUid;  // who is signed in afterwards
    };
    // Four ways in which a waiting start loses its ground: a stop, a quit, a sign-out and a change
    // of account. The last one calls nothing on the controller, so the start has to notice by
    // itself that the account is no longer the one it began with.
    const std::vector<Case> cases{
        {"stop while the model loads", false, [](SessionControllerTest &t) { t.stop(); }, "u1"},
        {"quit while the provider connects", true,
         [](SessionControllerTest &t) { runTaskAdvancing(t.controller->stopSessionForQuit(), [&t] { t.advance(); }); }, "u1"},
        {"sign-out and another account while the model loads", false,
         [](SessionControllerTest &t) {
             runTaskAdvancing(t.controller->resetUserData(), [&t] { t.advance(); });
             t.store.uid = "u2";
         },
         "u2"},
        {"another account while the provider connects", true, [](SessionControllerTest &t) { t.store.uid = "u2"; }, "u2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        store = {};
        tracker = {};
        engine.initializeCalls = 0;
        engine.startCalls = 0;
        stt.connected = false;
        stt.connectCalls = 0;
        SetUp();
        make(c.cloud);
        // The event holds the start at its wait. Which twin gets it depends on the case: the
        // provider's connection or the engine's initialization.
        auto hang = std::make_shared<AsyncEvent>();
        (c.cloud ? stt.connectHangs : engine.initializeHangs) = hang;
        // The task is kept and not run to its end. QCoro starts it at once and it goes as far as
        // its first wait; the loop below then moves time on until the twin reports that it was
        // called.
        QCoro::Task<void> starting = controller->startSession(SessionController::StartRequest{});
        ASSERT_TRUE(rozi::test::spinUntil([&] {
            advance();
            return c.cloud ? stt.connectCalls > 0 : engine.initializeCalls > 0;
        }));
        ASSERT_TRUE(controller->isInitializing());
        // Shows that each case waits where it says. With a provider, capture is already running
        // and has to be taken down again; with the engine, capture has not begun.
        ASSERT_EQ(c.cloud, audio.audioState() == State::running);

        // The start must be ended before the event is set. The other way round it would simply
        // finish, and there would be a running session to stop instead of a waiting one.
        c.end(*this);
        hang->set();
        runTaskAdvancing(std::move(starting), [this] { advance(); });
        stt.connectHangs.reset();
        engine.initializeHangs.reset();
        EXPECT_FALSE(controller->isActive());
        EXPECT_FALSE(controller->isInitializing());
        EXPECT_TRUE(store.inserted.empty()) << "no row under any account";
        EXPECT_FALSE(tracker.markerSet) << "no cloud session";
        EXPECT_EQ(audio.audioState(), State::stopped);
        EXPECT_FALSE(plugin.capturing);
        EXPECT_EQ(engine.startCalls, 0);
        EXPECT_FALSE(stt.connected);
        EXPECT_FALSE(toastTitles().contains("Session Start Failed")) << "an ended start is no failure";

        // The next start is the signed-in account's own.
        start();
        // A start that was ended may leave nothing behind that blocks the next one. The new row
        // must carry the account signed in now, not the one that the ended start began with.
        ASSERT_TRUE(controller->isActive());
        ASSERT_EQ(store.inserted.size(), 1u);
        EXPECT_EQ(store.rows[1]["user_id"], c.nextUid.toStdString());
        stop();
        settleFinalize();
    }
}

// ---- a run killed while it records

// The recording run of the test below, started by it as a child process and killed there: it
// records 90 s with two transcript chunks, keeps its rows where the next run finds them (as the
// database would), says where it stands and waits to be killed.
TEST_F(SessionControllerTest, DISABLED_RecordsUntilKilled) {
    // The DISABLED_ prefix keeps this test out of a normal run. Even when disabled tests are asked
    // for, it skips itself without the variable, because its last line waits for ever.
    const QString runDir = qEnvironmentVariable("ROZI_KILLED_RUN_DIR");
    if (runDir.isEmpty()) GTEST_SKIP() << "only as the child of AKilledRunsSessionIsClosedAndFinalizedAtTheNextStartUp";
    // The instance is withdrawn before the store it points to is replaced, so the global pointer
    // does not lead to a destroyed object in between. The same three steps are used wherever a
    // later run's preferences are loaded.
    PreferencesStore::setInstance(nullptr);
    prefs_ = std::make_unique<PreferencesStore>(runDir + "/prefs.json");
    PreferencesStore::setInstance(prefs_.get());
    make(false);
    start();
    ASSERT_TRUE(controller->isActive());
    // Two stretches of 45 s give 90 s and 2,880,000 bytes of sound. The running minute count
    // stands at 1 by then, which lets the parent test tell a duration taken from the recording
    // from the stored one.
    play(45'000);
    engine.commit("first words");
    play(45'000);
    engine.commit("last words");
    QFile rows(runDir + "/rows.json");
    ASSERT_TRUE(rows.open(QIODevice::WriteOnly));
    rows.write(QByteArray::fromStdString(store.rowsText()));
    rows.close();
    // The home folder is printed so that the parent can remove it. Standard output to a pipe is
    // buffered, so without the flush the line would stay in this process, the parent would wait in
    // vain, and the kill would throw it away.
    std::printf("RECORDING %s\n", qPrintable(QDir::homePath()));
    std::fflush(stdout);
    QEventLoop().exec();  // until killed
}

TEST_F(SessionControllerTest, AKilledRunsSessionIsClosedAndFinalizedAtTheNextStartUp) {
    QTemporaryDir run;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ROZI_KILLED_RUN_DIR", run.path());
    child.setProcessEnvironment(env);
    // Errors of the child show up in this test's own output, while its standard output stays
    // readable here. That is the channel on which the signal arrives.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=SessionControllerTest.DISABLED_RecordsUntilKilled"});
    ASSERT_TRUE(child.waitForStarted());
    QByteArray said;
    // Both conditions are needed. The child's output comes in pieces of any size and the test
    // framework prints lines of its own, so the word may have arrived while the path after it is
    // still cut off; the line break at the end shows that the line is complete.
    while (!said.contains("RECORDING ") || !said.endsWith('\n')) {
        ASSERT_TRUE(child.waitForReadyRead(60'000)) << "the recording run never got going: " << said.toStdString();
        said += child.readAllStandardOutput();
    }
    // A kill gives the child no chance to run destructors or write anything more. What follows
    // therefore works on what was already on disk at this moment.
    child.kill();
    ASSERT_TRUE(child.waitForFinished(30'000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    // "RECORDING " is ten characters long, so the path begins ten after the place where the word
    // was found. The child prints nothing after this line, and trimming removes its line break.
    const QString childHome = QString::fromUtf8(said.mid(said.indexOf("RECORDING ") + 10)).trimmed();
    // Removes the child's home folder on any way out of the test, a failed ASSERT included. The
    // prefix check limits the recursive removal to test folders under the temporary directory,
    // should the printed path be something else.
    struct RemoveHome {
        QString path;
        ~RemoveHome() {
            if (path.startsWith(QDir::tempPath() + "/rozi-test-")) QDir(path).removeRecursively();
        }
    } removeHome{childHome};

    // The next run: the killed run's preferences and rows, this run's own process.
    PreferencesStore::setInstance(nullptr);
    prefs_ = std::make_unique<PreferencesStore>(run.filePath("prefs.json"));
    PreferencesStore::setInstance(prefs_.get());
    QFile rows(run.filePath("rows.json"));
    ASSERT_TRUE(rows.open(QIODevice::ReadOnly));
    store.loadRows(rows.readAll().toStdString());
    ASSERT_EQ(store.transcriptOf(1), "first words last words") << "the transcript to the last chunk survived";
    ASSERT_EQ(store.rows[1]["duration"], 1) << "the minute clock had only reached one";
    // An absent mark is parsed as an empty object, so the ASSERT below reports it plainly instead
    // of the parser throwing on empty text.
    const auto mark = nlohmann::ordered_json::parse(prefs_->getString("live_session_mark").value_or("{}").toStdString());
    ASSERT_TRUE(mark.contains("audio_file_path") && mark["audio_file_path"].is_string());
    const QString wav = QString::fromStdString(mark["audio_file_path"].get<std::string>());
    const qint64 wavBytes = QFileInfo(wav).size();
    // 88 of the 90 s are asked for: 44 + 2,816,000 bytes. The last moments before a kill may not
    // have been written yet, so the full 2,880,044 is not required.
    ASSERT_GE(wavBytes, 44 + 88 * 32'000) << "the recording is on disk to its last write";
    make(false);

    // Without the single-instance lock the killed run might still be alive: nothing is touched.
    single_instance_hold::setHeld(false);
    EXPECT_FALSE(runTaskAdvancing(controller->recoverSessionLeftByGoneRun(), [this] { advance(); }));
    EXPECT_TRUE(prefs_->getString("live_session_mark"));
    EXPECT_TRUE(store.savedUpdates.empty());

    // With the lock held, no other run can be alive, so the mark must come from one that is gone
    // and its session may be closed. The lock is given back right after, since it is process-wide
    // and would reach into other tests.
    single_instance_hold::setHeld(true);
    EXPECT_TRUE(runTaskAdvancing(controller->recoverSessionLeftByGoneRun(), [this] { advance(); }));
    single_instance_hold::setHeld(false);
    settleFinalize();
    ASSERT_FALSE(store.savedUpdates.empty());
    const auto &saved = store.savedUpdates.front();
    EXPECT_EQ(saved.first, 1);
    EXPECT_EQ(saved.second.transcript, QString("first words last words"));
    // About 90 s of sound count as two begun minutes. The row said 1 until now, so the 2 can only
    // come from measuring the file.
    EXPECT_EQ(saved.second.duration, std::optional<qint64>(2)) << "the duration comes from the recording";
    EXPECT_EQ(store.rows[1]["duration"], 2);
    EXPECT_EQ(summary.requests.size(), 1u) << "the recap is asked for";
    EXPECT_TRUE(QFileInfo::exists(wav)) << "the recording is kept";
    EXPECT_EQ(QFileInfo(wav).size(), wavBytes);
    EXPECT_FALSE(prefs_->getString("live_session_mark"));
    EXPECT_FALSE(controller->isActive());
    // Its cloud document, still live for the user's other devices, is ended with the recorded time.
    ASSERT_EQ(tracker.endedLeftByGoneRun.size(), 1u);
    EXPECT_EQ(tracker.endedLeftByGoneRun[0].first, QString::fromStdString(store.rows[1]["firestore_id"].get<std::string>()));
    EXPECT_FALSE(tracker.endedLeftByGoneRun[0].first.isEmpty());
    // The cloud document gets whole seconds, worked out from the size of the file: the header
    // comes off, and the rest is divided by 32,000 bytes a second.
    EXPECT_EQ(tracker.endedLeftByGoneRun[0].second.count(), (wavBytes - 44) / 32'000);

    const auto updates = store.savedUpdates.size();
    // The first recovery removed the mark, so a second call finds no session to close. Neither the
    // row nor the cloud document may be written again.
    EXPECT_FALSE(runTaskAdvancing(controller->recoverSessionLeftByGoneRun(), [this] { advance(); })) << "once only";
    settleFinalize();
    EXPECT_EQ(store.savedUpdates.size(), updates);
    EXPECT_EQ(tracker.endedLeftByGoneRun.size(), 1u);
}

// A killed run's session keeps the time it recorded, whether its audio was kept or not: with the
// recording, the recording's length; without it, the heartbeat the session left at its last
// transcript chunk, so that 30 s of speech are closed as 30 s and not as none.
TEST_F(SessionControllerTest, AKilledRunsSessionKeepsTheTimeItRecordedWithOrWithoutItsAudio) {
    struct Case {
        const char *name;
        bool keepAudio;
        int killedAtMs;
        qint64 minutes;
    };
    // Minutes are begun minutes: 30 s give 1, and 150 s are two and a half and give 3. The longer
    // case without audio shows that the time comes from the heartbeat and is not just the least
    // value of one minute.
    const Case cases[] = {
        {"audio_kept_killed_at_30_s", true, 30'000, 1},
        {"audio_not_kept_killed_at_30_s", false, 30'000, 1},
        {"audio_not_kept_killed_at_150_s", false, 150'000, 3},
    };
    QTemporaryDir nextRuns;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        store = {};
        tracker = {};
        SetUp();
        recording = c.keepAudio;
        make(false);
        start();
        ASSERT_TRUE(controller->isActive());
        // Speech throughout, one chunk every 5 s, the last at the kill.
        for (int at = 5'000; at <= c.killedAtMs; at += 5'000) {
            // Each round plays 5 s and then commits a chunk, so the last commit falls on the
            // moment of the kill: 6 chunks for 30 s, 30 for 150 s. The heartbeat left with that
            // chunk is then the full length.
            play(5'000);
            engine.commit(QStringLiteral("words at %1 s").arg(at / 1000));
        }
        play(300);  // the preferences' batched write of the last heartbeat
        const auto leftMark = nlohmann::ordered_json::parse(prefs_->getString("live_session_mark").value_or("{}").toStdString());
        // With kept audio the mark names the file, without it the entry is no text. The cases must
        // differ here, or both would be measured in the same way.
        ASSERT_EQ(leftMark.contains("audio_file_path") && leftMark["audio_file_path"].is_string(), c.keepAudio);

        // The kill: what the run left on disk (its rows and its preferences file) is all the next run gets.
        const std::string rows = store.rowsText();
        const QString prefsLeft = nextRuns.filePath(QString::fromLatin1(c.name) + ".json");
        ASSERT_TRUE(QFile::copy(dir_.filePath("prefs.json"), prefsLeft));
        controller.reset();
        // The audio manager belongs to the fixture and outlives the controller. It still records
        // for the "killed" run and has to be stopped by hand before the next controller uses it.
        runTaskAdvancing(audio.stop(), [this] { advance(); });
        store.loadRows(rows);
        store.savedUpdates.clear();
        PreferencesStore::setInstance(nullptr);
        prefs_ = std::make_unique<PreferencesStore>(prefsLeft);
        PreferencesStore::setInstance(prefs_.get());
        auto mark = nlohmann::ordered_json::parse(prefs_->getString("live_session_mark").value_or("{}").toStdString());
        ASSERT_TRUE(mark.is_object() && mark.contains("pid"));
        // Both runs live in one process here, so the mark carries this process's own id, and the
        // recovery would take the session for its own. Another id makes it the mark of a different
        // run.
        mark["pid"] = 1;  // the killed run's process, gone
        prefs_->setString("live_session_mark", QString::fromStdString(mark.dump()));

        rozi::test::ScopedLogCapture logs;
        single_instance_hold::setHeld(true);
        make(false);
        EXPECT_TRUE(runTaskAdvancing(controller->recoverSessionLeftByGoneRun(), [this] { advance(); }));
        single_instance_hold::setHeld(false);
        settleFinalize();
        const qint64 seconds = c.killedAtMs / 1000;
        // The length is checked in the log and in the tracker as whole seconds. The 300 ms played
        // after the last chunk must not appear in it.
        EXPECT_TRUE(logs->contains(QStringLiteral("finalizing it (%1 s recorded)").arg(seconds)));
        ASSERT_EQ(tracker.endedLeftByGoneRun.size(), 1u);
        EXPECT_EQ(tracker.endedLeftByGoneRun[0].second, std::chrono::seconds(seconds));
        ASSERT_FALSE(store.savedUpdates.empty());
        EXPECT_EQ(store.savedUpdates.front().second.duration, std::optional<qint64>(c.minutes));
    }
}

// A mark left without a heartbeat (by an earlier version) and no recording: the session's stored
// turns still set the least its duration can be.
TEST_F(SessionControllerTest, AKilledRunsSessionIsNeverShorterThanItsStoredTurns) {
    make(false);
    live_session::SessionRow row = live_session::SessionRow::object();
    row["id"] = 7;
    row["user_id"] = store.uid.toStdString();
    row["firestore_id"] = "s-7";
    // The session began 600 s ago but its last stored turn ends after 95.5 s. The expected 95 s
    // show that the time passed since the start is not taken for recorded time.
    row["date"] = clock->now().addSecs(-600).toString(Qt::ISODateWithMs).toStdString();
    row["duration"] = 1;
    row["transcript"] = "Ann: We start. Bo: We end.";
    // Two turns with a gap between 40 and 80 s. What counts is the end of the last one, 95.5 s,
    // and not the sum of the spoken parts, which would be 55.5 s. Cut to whole seconds it is 95,
    // and in begun minutes 2.
    row["transcript_segments"] =
        R"([{"speakerId":0,"speakerName":"Ann","text":"We start.","startTime":0.0,"endTime":40.0},)"
        R"({"speakerId":1,"speakerName":"Bo","text":"We end.","startTime":80.0,"endTime":95.5}])";
    store.rows[7] = row;
    store.nextId = 8;
    // No heartbeat and no audio path, so neither of the two usual sources of the length is there.
    // The process id is not this run's, which makes it the mark of a run that is gone.
    const nlohmann::ordered_json mark = {{"id", 7}, {"user_id", store.uid.toStdString()}, {"firestore_id", "s-7"},
                                         {"audio_file_path", nullptr}, {"pid", 1}, {"started_at", row["date"]}};
    prefs_->setString("live_session_mark", QString::fromStdString(mark.dump()));
    single_instance_hold::setHeld(true);
    EXPECT_TRUE(runTaskAdvancing(controller->recoverSessionLeftByGoneRun(), [this] { advance(); }));
    single_instance_hold::setHeld(false);
    settleFinalize();
    ASSERT_EQ(tracker.endedLeftByGoneRun.size(), 1u);
    EXPECT_EQ(tracker.endedLeftByGoneRun[0].second, std::chrono::seconds(95));
    ASSERT_FALSE(store.savedUpdates.empty());
    EXPECT_EQ(store.savedUpdates.front().second.duration, std::optional<qint64>(2));
}

TEST_F(SessionControllerTest, ThisRunsOwnOrAPausedSessionIsNotTakenForAKilledRun) {
    // The lock is held for the whole test, so it cannot be the reason for a refusal. What is left
    // is the mark itself: its process id first, then the fact that the session is paused.
    single_instance_hold::setHeld(true);
    make(false);
    start();
    play(2000);
    ASSERT_TRUE(prefs_->getString("live_session_mark"));
    EXPECT_FALSE(runTaskAdvancing(controller->recoverSessionLeftByGoneRun(), [this] { advance(); })) << "this run records it";
    EXPECT_TRUE(controller->isActive());

    // A run killed while paused: the pause is restored and resumed as such.
    ASSERT_TRUE(runTaskAdvancing(controller->pauseSession(), [this] { advance(); }));
    auto mark = nlohmann::ordered_json::parse(prefs_->getString("live_session_mark").value_or("{}").toStdString());
    // The process id now says that another run left the session. The recovery must still decline,
    // because a paused session is for its user to resume and not to be finalized.
    mark["pid"] = 1;  // another process
    prefs_->setString("live_session_mark", QString::fromStdString(mark.dump()));
    make(false);
    EXPECT_FALSE(runTaskAdvancing(controller->recoverSessionLeftByGoneRun(), [this] { advance(); }));
    EXPECT_TRUE(store.savedUpdates.empty());
    EXPECT_EQ(prefs_->getString("paused_session_id"), "1");

    // Its resume makes it this run's session; its stop ends the mark with it.
    start();
    ASSERT_TRUE(controller->isActive());
    ASSERT_FALSE(controller->isPaused());
    mark = nlohmann::ordered_json::parse(prefs_->getString("live_session_mark").value_or("{}").toStdString());
    EXPECT_EQ(mark.value("pid", qint64(0)), QCoreApplication::applicationPid());
    play(500);
    stop();
    settleFinalize();
    EXPECT_FALSE(prefs_->getString("live_session_mark"));
    // No words were committed in this test, so the finalize writes a single update. With a
    // transcript there would be two.
    EXPECT_EQ(store.savedUpdates.size(), 1u) << "finalized once, by its stop";
    single_instance_hold::setHeld(false);
}

// The quit has its own entry point but must end in the same place as a stop: session gone,
// transcript and recap saved. inFlightFinalizeJobCount() has to be back at zero, or it would still
// count work that has ended.
TEST_F(SessionControllerTest, QuitStopsTheSessionAndCountsTheFinalize) {
    make(false);
    start();
    play(300);
    engine.commit("bye");
    runTaskAdvancing(controller->stopSessionForQuit(), [this] { advance(); });
    EXPECT_FALSE(controller->hasOngoingSession());
    settleFinalize();
    EXPECT_EQ(controller->inFlightFinalizeJobCount(), 0);
    EXPECT_EQ(store.savedUpdates.size(), 2u);
}

// Without words there is nothing to sum up, so the finalize makes one update instead of two. Its
// transcript is left out, not set to empty text, and the fixed title says why there is no recap.
TEST_F(SessionControllerTest, EmptyTranscriptIsSavedAsEndedWithoutOne) {
    make(false);
    start();
    play(300);
    stop();
    settleFinalize();
    ASSERT_EQ(store.savedUpdates.size(), 1u);
    EXPECT_EQ(store.savedUpdates[0].second.title, QString("Session Ended (No Transcript)"));
    EXPECT_FALSE(store.savedUpdates[0].second.transcript);
    EXPECT_FALSE(controller->lastStopHadTranscript());
}

// ---- pause and resume

TEST_F(SessionControllerTest, PauseStoresTheSessionAndResumeAppendsToTheSameRecording) {
    make(false);
    start();
    play(1000);
    engine.commit("before");
    // Kept so that the file can be compared across the pauses: the resume has to go on writing to
    // this path and not open a second recording.
    const QString wav = audio.currentFilePath();
    ASSERT_TRUE(runTaskAdvancing(controller->pauseSession(), [this] { advance(); }));
    EXPECT_TRUE(controller->isPaused());
    EXPECT_TRUE(controller->isActive());
    EXPECT_EQ(controller->sessionStatus(), "Paused");
    EXPECT_EQ(audio.audioState(), State::stopped);
    EXPECT_TRUE(tracker.pausedSince);
    const auto snapshot = nlohmann::ordered_json::parse(prefs_->getString("session_state").value_or("{}").toStdString());
    std::vector<std::string> keys;
    // The snapshot is parsed into the ordered JSON type, which keeps keys in the order of the
    // text. The comparison below therefore checks the set of keys and their order together.
    for (auto it = snapshot.begin(); it != snapshot.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "firestore_id", "audio_file_path", "uses_ephemeral_audio_cache",
                                              "whisper_labels_expected", "recording_fragmented_by_recovery",
                                              "recovery_audio_fragments", "start_time", "paused_at", "total_paused_time",
                                              "duration", "is_recording", "recording_only_floor_privacy_downgrade"}));
    EXPECT_EQ(snapshot["id"], "1");
    EXPECT_EQ(snapshot["audio_file_path"], wav.toStdString());
    EXPECT_EQ(prefs_->getString("paused_session_id"), "1");
    EXPECT_EQ(prefs_->getString("paused_audio_path"), wav);
    EXPECT_EQ(QFileInfo(wav).size(), 44 + 32'000) << "the paused recording holds the first second";

    // Time that passes while paused. It must not count as session time and has to turn up in the
    // total of the second pause's snapshot.
    clock->advance(90s);  // the pause itself
    runTaskAdvancing(controller->resumeSession("1"), [this] { advance(); });
    EXPECT_FALSE(controller->isPaused());
    EXPECT_TRUE(controller->isActive());
    EXPECT_FALSE(controller->isResuming());
    EXPECT_EQ(audio.audioState(), State::running);
    EXPECT_EQ(audio.currentFilePath(), wav) << "the same file goes on";
    EXPECT_EQ(tracker.pauseEnds, 1);
    EXPECT_FALSE(prefs_->getString("paused_session_id")) << "the pause keys go";
    EXPECT_TRUE(prefs_->getString("session_state")) << "the snapshot stays until the next pause";
    EXPECT_EQ(engine.lastSeed, QString("before")) << "the engine continues after the stored text";
    play(500);
    engine.commit("after");
    EXPECT_EQ(store.transcriptOf(1), "before after");

    ASSERT_TRUE(runTaskAdvancing(controller->pauseSession(), [this] { advance(); }));
    const auto second = nlohmann::ordered_json::parse(prefs_->getString("session_state").value_or("{}").toStdString());
    // 90,000 ms of pause plus the few 10 ms steps that the pause and the resume themselves take.
    // The upper bound of 91,000 leaves room for those steps but not for counting session time as
    // pause.
    EXPECT_GE(second["total_paused_time"].get<qint64>(), 90'000) << "the first pause counts";
    EXPECT_LT(second["total_paused_time"].get<qint64>(), 91'000);
    runTaskAdvancing(controller->resumeSession("1"), [this] { advance(); });
    stop();
    settleFinalize();
    // One second before the first pause and half a second after it: 32,000 + 16,000 bytes behind a
    // single header. Nothing was played after the second resume.
    EXPECT_EQ(QFileInfo(wav).size(), 44 + 32'000 + 16'000) << "one recording across the pauses";
    ASSERT_EQ(store.savedUpdates.size(), 2u);
    EXPECT_EQ(store.savedUpdates[0].second.transcript, QString("before after"));
}

// The transcript edit screen marks an edit of the paused session by its local id; another id, or a
// session that is not paused, changes nothing.
TEST_F(SessionControllerTest, OnlyAnEditOfThePausedSessionIsMarked) {
    make(false);
    start();
    play(500);
    controller->markTranscriptEditedWhilePaused(1);
    EXPECT_FALSE(controller->transcriptEditedWhilePaused()) << "recording, not paused";
    ASSERT_TRUE(runTaskAdvancing(controller->pauseSession(), [this] { advance(); }));
    controller->markTranscriptEditedWhilePaused(2);
    EXPECT_FALSE(controller->transcriptEditedWhilePaused()) << "another session";
    controller->markTranscriptEditedWhilePaused(1);
    // Marking twice raises the generation to 2, while the flag can only be on or off. The two
    // refused calls before did not count. Code that notes the number can thus see that another
    // edit came in, which the flag alone would hide.
    controller->markTranscriptEditedWhilePaused(1);
    EXPECT_TRUE(controller->transcriptEditedWhilePaused());
    EXPECT_EQ(controller->pausedEditGeneration(), 2);
    runTaskAdvancing(controller->resumeSession("1"), [this] { advance(); });
    stop();
    settleFinalize();
}

// A pause whose engine never drains is still a pause for the user after 120 s: the session shows
// paused with a warning, and the drain finishes in the background.
TEST_F(SessionControllerTest, PauseWhoseDrainNeverEndsIsPausedWithAWarningAfterTwoMinutes) {
    make(false);
    start();
    play(300);
    auto hang = std::make_shared<AsyncEvent>();
    engine.stopHangs = hang;
    const qint64 before = clock->monotonicMs();
    // Steps of 1 s instead of 10 ms, since 120 s of virtual time have to pass here. The limit is
    // hit to within a step or so, which is why the wait is checked against 122,000 ms and not an
    // exact value.
    runTaskAdvancing(controller->pauseSession(), [this] { clock->advance(1s); });
    const qint64 waited = clock->monotonicMs() - before;
    EXPECT_GE(waited, 120'000);
    EXPECT_LT(waited, 122'000) << "the limit ends the wait";
    EXPECT_TRUE(controller->isPaused());
    EXPECT_TRUE(controller->isActive());
    EXPECT_EQ(controller->sessionStatus(), "Paused");
    EXPECT_FALSE(controller->isPauseOrStopInProgress());
    EXPECT_EQ(toastTitles(), QStringList{"Warning"});
    // The engine ends its drain long after the pause was shown. The session must stay as it is:
    // neither another state change nor a return to recording.
    hang->set();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(controller->isPaused()) << "the drain ending later changes nothing";
    engine.stopHangs.reset();
    runTaskAdvancing(controller->resumeSession("1"), [this] { advance(); });
    stop();
    settleFinalize();
}

TEST_F(SessionControllerTest, ResumeWhoseKeyCheckFailsGoesOnOnTheDevice) {
    make(true);
    start();
    play(1000);
    ASSERT_TRUE(runTaskAdvancing(controller->pauseSession(), [this] { advance(); }));
    // The pause was made with a working provider, and its key can no longer be checked at the
    // resume. That is no reason to ask the user: the resume goes on with the device engine and
    // seeds it with the cloud's "one".
    stt.failKeyCheck = true;
    int dialogs = 0;
    QObject::connect(controller.get(), &SessionController::resumeErrorRequested, [&dialogs] { ++dialogs; });
    runTaskAdvancing(controller->resumeSession("1"), [this] { advance(); });
    EXPECT_EQ(dialogs, 0);
    ASSERT_FALSE(controller->isPaused());
    EXPECT_EQ(engine.startCalls, 1) << "the device engine transcribes";
    EXPECT_EQ(engine.lastSeed, QString("one"));
    engine.commit("two");
    EXPECT_EQ(store.transcriptOf(1), "one two");
    stop();
    settleFinalize();
}

// A resume that outlives its 25 s is given up: whatever it brings up later stays down, and the
// dialog's "Clear Session" then leaves nothing running.
TEST_F(SessionControllerTest, AResumePastItsLimitIsGivenUpAndClearingStopsEngineAndCapture) {
    struct Case {
        const char *name;
        bool cloud;  // the bring-up waits at the provider with capture up again; else at the engine
    };
    for (const Case c : {Case{"engine loading", false}, Case{"provider connecting", true}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        store = {};
        tracker = {};
        // These two belong to twins that are not replaced between the cases, so they are put back
        // here. A connection left from an earlier case would spoil the checks further down.
        stt.connected = false;
        engine.forcedStops = 0;
        SetUp();
        make(c.cloud);
        start();
        play(1000);
        const QString wav = audio.currentFilePath();
        ASSERT_TRUE(runTaskAdvancing(controller->pauseSession(), [this] { advance(); }));
        auto hang = std::make_shared<AsyncEvent>();
        (c.cloud ? stt.connectHangs : engine.initializeHangs) = hang;
        int dialogs = 0;
        QObject::connect(controller.get(), &SessionController::resumeErrorRequested, [&dialogs] { ++dialogs; });
        const qint64 before = clock->monotonicMs();
        // One second per turn, so the 25 s pass in a few turns. The bound of 27 s leaves two turns
        // for the limit to take effect and the bring-up to be undone.
        runTaskAdvancing(controller->resumeSession("1"), [this] { clock->advance(1s); });
        EXPECT_LT(clock->monotonicMs() - before, 27'000);
        EXPECT_EQ(dialogs, 1);
        EXPECT_TRUE(controller->isPaused());
        EXPECT_FALSE(controller->isResuming());
        EXPECT_FALSE(plugin.capturing) << "capture the resume brought up goes back to paused";

        // The wait ends after the resume was given up. The bring-up now wakes and would carry on;
        // 20 turns give it the time to do harm, and the checks after them show that it leaves
        // provider, capture and the paused state alone.
        hang->set();
        for (int i = 0; i < 20; ++i) {
            advance();
            QCoreApplication::processEvents();
        }
        stt.connectHangs.reset();
        engine.initializeHangs.reset();
        EXPECT_TRUE(controller->isPaused()) << "the late bring-up does not bring the session up";
        EXPECT_TRUE(controller->isActive());
        EXPECT_NE(audio.audioState(), State::running);
        EXPECT_FALSE(plugin.capturing);
        EXPECT_FALSE(stt.connected);
        EXPECT_EQ(prefs_->getString("paused_session_id"), "1") << "the pause stays for another try";

        // Counted from here, since giving up the resume may already have stopped the engine by
        // force. What matters is the one further stop made by the clearing.
        const int forcedBefore = engine.forcedStops;
        auto handedOver = std::make_shared<bool>(false);
        // Waits beside the test for the recording to be handed over, which happens when capture is
        // stopped and its file closed. A failure is caught and counts as handed over too: the test
        // asks whether the wait ends, not with what result. The lambda has no captures, so its
        // frame needs nothing but its arguments.
        QCoro::Task<void> watching = [](AudioManager *a, std::shared_ptr<bool> done) -> QCoro::Task<void> {
            try {
                co_await a->recordingPath();
            } catch (const std::exception &) {
            }
            *done = true;
        }(&audio, handedOver);
        controller->forceClearPausedSession();
        // forceClearPausedSession() returns before its work is done. Both signs are awaited,
        // because the session becomes inactive and the user is told about it at two different
        // moments.
        ASSERT_TRUE(rozi::test::spinUntil([this] {
            advance();
            return !controller->isActive() && toastTitles().contains("Success");
        }));
        EXPECT_FALSE(controller->isPaused());
        EXPECT_EQ(engine.forcedStops, forcedBefore + 1) << "the engine is stopped";
        EXPECT_EQ(audio.audioState(), State::stopped);
        EXPECT_FALSE(plugin.capturing);
        EXPECT_TRUE(*handedOver) << "capture is stopped and its recording closed";
        EXPECT_FALSE(prefs_->getString("session_state"));
        EXPECT_FALSE(prefs_->getString("paused_session_id"));
        EXPECT_EQ(QFileInfo(wav).size(), 44 + 32'000) << "the recording stays on disk";
    }
}

// A muted microphone belongs to its session: once the session is stopped, or its pause cleared,
// the microphone no longer shows as muted.
TEST_F(SessionControllerTest, EndingTheSessionOpensTheMutedMicrophone) {
    // Two ways to end a session, since each goes through code of its own. The mute lives in the
    // audio manager, which outlives the session, so either path has to open the microphone itself
    // or the next session would begin muted.
    struct Case {
        const char *name;
        bool clearPause;  // the resume error dialog's "Clear Session"; else a plain stop
    };
    for (const Case c : {Case{"stop", false}, Case{"clear paused session", true}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        store = {};
        tracker = {};
        SetUp();
        make(false);
        start();
        play(300);
        runTaskAdvancing(audio.toggleMicrophoneMute(), [this] { advance(); });
        ASSERT_TRUE(audio.isMicrophoneMuted());
        if (c.clearPause) {
            ASSERT_TRUE(runTaskAdvancing(controller->pauseSession(), [this] { advance(); }));
            EXPECT_TRUE(audio.isMicrophoneMuted()) << "a pause keeps the mute for the resume";
            controller->forceClearPausedSession();
            ASSERT_TRUE(rozi::test::spinUntil([this] {
                advance();
                return !controller->isActive() && toastTitles().contains("Success");
            }));
        } else {
            stop();
            settleFinalize();
        }
        EXPECT_FALSE(audio.isMicrophoneMuted());
        EXPECT_FALSE(audio.isMicrophoneAutoMuted());
    }
}

TEST_F(SessionControllerTest, PauseRestoredAfterARestartResumesAndFinalizes) {
    make(false);
    start();
    play(500);
    engine.commit("first half");
    ASSERT_TRUE(runTaskAdvancing(controller->pauseSession(), [this] { advance(); }));
    // A restart: a new controller, no current row; the dashboard restores the pause.
    make(false);
    // After a restart no row is the live one, though it is still in the store. The resume has to
    // fetch it by its id and make it current again before new text can be stored.
    store.currentId.reset();
    controller->restorePaused("business_meetings");
    runTaskAdvancing(controller->resumeSession("1"), [this] { advance(); });
    ASSERT_TRUE(controller->isActive());
    ASSERT_FALSE(controller->isPaused());
    EXPECT_EQ(store.currentId, std::optional<qint64>(1)) << "the fetched row is the live one again";
    engine.commit("second half");
    // The new controller has not heard the first half. The joined text shows that it took the
    // stored transcript as its beginning.
    EXPECT_EQ(store.transcriptOf(1), "first half second half");
    stop();
    settleFinalize();
    ASSERT_EQ(store.savedUpdates.size(), 2u);
    EXPECT_EQ(store.savedUpdates[0].first, 1);
}

// The controller closes while a pause waits for the engine to drain: the drain finishing later
// must not bring the closed session back as paused.
TEST_F(SessionControllerTest, APauseDrainedAfterTheCloseLeavesTheSessionEnded) {
    make(false);
    start();
    play(500);
    auto drained = std::make_shared<AsyncEvent>();
    engine.stopHangs = drained;
    QCoro::Task<bool> pausing = controller->pauseSession();
    // The engine's stop has been called and does not return, so the pause is now in the middle of
    // its drain. Closing before this point would test something else.
    ASSERT_TRUE(rozi::test::spinUntil([this] { return engine.stopCalls == 1; }));
    controller->onClose();
    ASSERT_FALSE(controller->isActive());
    int stateChanges = 0;
    // Connected after the close, so the changes that the close itself announces are not counted.
    // From here on, the late end of the pause must not announce any.
    QObject::connect(controller.get(), &SessionController::stateChanged, [&] { ++stateChanges; });
    drained->set();
    EXPECT_FALSE(rozi::test::runTask(std::move(pausing)));
    EXPECT_FALSE(controller->isActive());
    EXPECT_FALSE(controller->isPaused());
    EXPECT_NE(controller->sessionStatus(), QString("Paused")) << "no paused status for a closed session";
    EXPECT_EQ(stateChanges, 0);
}

TEST_F(SessionControllerTest, FailedPauseEndsTheSessionThroughTheStop) {
    make(false);
    start();
    play(500);
    engine.commit("kept");
    // Just the next stop of the engine fails. The pause meets it, and the stop that the controller
    // then falls back on works, so the session is ended in order and its words and sound are kept.
    engine.failNextStop = true;
    EXPECT_FALSE(runTaskAdvancing(controller->pauseSession(), [this] { advance(); }));
    EXPECT_FALSE(controller->hasOngoingSession());
    EXPECT_TRUE(tracker.documentEnded) << "the cloud session is ended";
    EXPECT_FALSE(prefs_->getString("paused_session_id"));
    settleFinalize();
    ASSERT_EQ(store.savedUpdates.size(), 2u) << "one finalize (transcript, then recap)";
    ASSERT_EQ(summary.requests.size(), 1u);
    EXPECT_EQ(store.savedUpdates[0].second.transcript, QString("kept"));
    ASSERT_TRUE(store.savedUpdates[0].second.audioFilePath);
    // Half a second of sound, 16,000 bytes. The failed pause and the stop after it close the same
    // recording without losing a block.
    EXPECT_EQ(QFileInfo(*store.savedUpdates[0].second.audioFilePath).size(), 44 + 16'000);
    EXPECT_TRUE(toastTitles().contains("Error"));
}

TEST_F(SessionControllerTest, UnreadablePauseSnapshotAsksTheUserAndDeletesNothing) {
    // Text that is not JSON, a snapshot without the paused total, and one whose total is text. The
    // session length cannot be worked out from any of them, and guessing 0 would count the pause
    // as session time.
    const char *snapshots[] = {"{oops", R"({"id":"1"})", R"({"id":"1","total_paused_time":"5"})"};
    for (const char *bad : snapshots) {
        SCOPED_TRACE(bad);
        TearDown();
        store = {};
        tracker = {};
        SetUp();
        make(false);
        start();
        play(300);
        ASSERT_TRUE(runTaskAdvancing(controller->pauseSession(), [this] { advance(); }));
        const QString wav = audio.currentFilePath();
        // Written over the good snapshot after a real pause, so that the snapshot is the only
        // thing wrong. Row, recording and pause key are in order and must still be there
        // afterwards.
        prefs_->setString("session_state", bad);
        int dialogs = 0;
        QObject::connect(controller.get(), &SessionController::resumeErrorRequested, [&dialogs] { ++dialogs; });
        runTaskAdvancing(controller->resumeSession("1"), [this] { advance(); });
        EXPECT_EQ(dialogs, 1);
        EXPECT_TRUE(controller->isPaused());
        EXPECT_FALSE(controller->isResuming());
        EXPECT_EQ(prefs_->getString("paused_session_id"), "1");
        EXPECT_EQ(prefs_->getString("session_state"), bad);
        EXPECT_TRUE(QFileInfo::exists(wav));
        runTaskAdvancing(controller->resumeSession("not-a-number"), [this] { advance(); });
        EXPECT_EQ(dialogs, 1) << "an id that is not a number is only logged";
        stop();
        settleFinalize();
    }
}

// ---- after the end dialog

TEST_F(SessionControllerTest, EndDialogMayOfferABetterModelOnceNoSessionRuns) {
    // startAgain and managedDownload are the two things that hold back an offer which is otherwise
    // due. The offer is made after a delay, so a new session may begin between the decision and
    // the moment of showing.
    struct Case {
        const char *name;
        bool spoken;
        bool managedDownload;
        bool startAgain;
        bool offered;
    };
    const Case cases[] = {
        {"a session with a transcript", true, false, false, true},
        {"a session without one", false, false, false, false},
        {"the managed download runs", true, true, false, false},
        {"a new session started meanwhile", true, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        store = {};
        tracker = {};
        upgrade = {};
        SetUp();
        upgrade.downloading = c.managedDownload;
        make(false);
        start();
        play(300);
        if (c.spoken) engine.commit("words");
        controller->endSessionWithDialog();
        // endSessionWithDialog() returns while the ending is still under way, so the test drives
        // the clock until both the dialog state and the session are gone.
        ASSERT_TRUE(rozi::test::spinUntil([this] {
            advance();
            return !controller->isEndingWithDialog() && !controller->hasOngoingSession();
        }));
        settleFinalize();
        // The prompt is asked in all four cases and is told whether there was a transcript. The
        // refusals come from its answer or from the later check, not from skipping the question.
        ASSERT_EQ(upgrade.asked, std::vector<bool>{c.spoken});
        EXPECT_TRUE(upgrade.shown.empty()) << "the offer waits a moment";
        if (c.startAgain) start();
        // Moves exactly to the end of the delay. Taking the controller's own constant keeps the
        // test right when the delay is changed.
        clock->advance(SessionController::kModelPromptDelay);
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(upgrade.shown.size(), c.offered ? 1u : 0u);
        EXPECT_EQ(upgrade.chosen.size(), c.offered ? 1u : 0u) << "a download answer starts the download";
        if (c.startAgain) {
            stop();
            settleFinalize();
        }
    }
}

TEST_F(SessionControllerTest, EndDialogWithoutAModelOfferAsksForTheSessionsFilesAndOffersThemOnceNoSessionRuns) {
    struct Case {
        const char *name;
        bool spoken;  // a transcript makes the speech-model offer due, which comes first
        bool files;
        bool startAgain;
        bool asked;
        bool offered;
    };
    const Case cases[] = {
        {"no model offer, files around", false, true, false, true, true},
        {"no model offer, no files", false, false, false, true, false},
        {"a model offer is due", true, true, false, false, false},
        {"a new session started meanwhile", false, true, true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        store = {};
        tracker = {};
        upgrade = {};
        filesAsked.clear();
        fileOffers.clear();
        filesAround = c.files;
        SetUp();
        make(false);
        start();
        // Noted while the session runs, because the question about its files comes after the stop
        // and must name the session that has ended, not whichever one is live by then.
        const QString cloudId = tracker.sessionId;
        play(300);
        if (c.spoken) engine.commit("words");
        controller->endSessionWithDialog();
        ASSERT_TRUE(rozi::test::spinUntil([this] {
            advance();
            return !controller->isEndingWithDialog() && !controller->hasOngoingSession();
        }));
        settleFinalize();
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
        // When the model offer is due the files are not even looked for, so the user does not get
        // two offers after one session.
        if (!c.asked) {
            EXPECT_TRUE(filesAsked.empty());
        } else {
            ASSERT_EQ(filesAsked.size(), 1u);
            EXPECT_EQ(filesAsked[0].second, cloudId) << "asked for the stopped session's cloud id";
        }
        EXPECT_TRUE(fileOffers.empty()) << "the offer waits a moment";
        // The files were found before this start. The offer must look again at whether a session
        // runs when its delay is over, and then drop out.
        if (c.startAgain) start();
        clock->advance(SessionController::kModelPromptDelay);
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(fileOffers, c.offered ? std::vector<bool>{true} : std::vector<bool>{});
        if (c.startAgain) {
            stop();
            settleFinalize();
        }
    }
}

// ---- deleting the live or paused session

TEST_F(SessionControllerTest, DeleteFromTheSheetNeedsTwoPressesAndTearsTheSessionDownWithItsRecording) {
    make(true);
    start();
    play(1000);
    const QString wav = audio.currentFilePath();
    ASSERT_TRUE(QFileInfo::exists(wav));
    controller->showStopDialog();
    controller->deleteFromSheet();
    EXPECT_TRUE(controller->deleteConfirmationArmed()) << "the first press only arms";
    EXPECT_TRUE(controller->isActive());
    // The first press is forgotten when the sheet is opened again. Otherwise a press made long ago
    // would turn the next single press into a deletion.
    controller->showStopDialog();
    EXPECT_FALSE(controller->deleteConfirmationArmed()) << "a sheet opened again starts unarmed";
    controller->deleteFromSheet();
    controller->deleteFromSheet();
    ASSERT_TRUE(rozi::test::spinUntil([this] { return !controller->isDeletingSession() && !controller->hasOngoingSession(); }));
    EXPECT_FALSE(controller->deleteConfirmationArmed());
    EXPECT_EQ(store.deleted, (std::vector<std::pair<qint64, bool>>{{1, true}}));
    EXPECT_EQ(guard.forcedClears, 1);
    EXPECT_TRUE(tracker.documentEnded);
    EXPECT_EQ(stt.disconnectCalls, 1);
    EXPECT_EQ(audio.audioState(), State::stopped);
    EXPECT_FALSE(QFileInfo::exists(wav)) << "the recording goes with the session";
    EXPECT_EQ(controller->sessionStatus(), "Ready");
    EXPECT_TRUE(toastTitles().contains("Success"));
    EXPECT_TRUE(store.savedUpdates.empty()) << "a deleted session is not finalized";
    // The stream may already be gone after the deletion, in which case both readings are 0. If it
    // still exists, its count of received bytes must not grow while sound is played.
    const qint64 heard = stt.stream ? stt.stream->bytesReceived : 0;
    play(500);
    EXPECT_EQ(stt.stream ? stt.stream->bytesReceived : 0, heard) << "nothing is transcribed after the deletion";
}

TEST_F(SessionControllerTest, StoreDeletionIsTakenOverOnlyForTheSessionLiveHere) {
    // The live session has the local id 1, and 7 stands for some other one. The answer tells the
    // store whether the controller has taken the deletion over; when it says no, the live session
    // must go on undisturbed.
    struct Case {
        const char *name;
        bool pause;
        qint64 asked;
        const char *storedSnapshot;  // written over the stored pause before the ask; null keeps it
        bool takenOver;
    };
    const Case cases[] = {
        {"the paused session", true, 1, nullptr, true},
        {"the running session", false, 1, nullptr, true},
        {"another session", true, 7, nullptr, false},
        {"another session while running", false, 7, nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        store = {};
        tracker = {};
        guard = {};
        SetUp();
        make(false);
        start();
        play(300);
        const QString wav = audio.currentFilePath();
        if (c.pause) ASSERT_TRUE(runTaskAdvancing(controller->pauseSession(), [this] { advance(); }));
        // The second argument is false: the recording is not to be deleted. The file is therefore
        // expected in each of the cases, also where the session itself goes.
        const bool answer = runTaskAdvancing(controller->deletePausedSessionIfMatching(c.asked, false), [this] { advance(); });
        EXPECT_EQ(answer, c.takenOver);
        EXPECT_EQ(controller->hasOngoingSession(), !c.takenOver);
        EXPECT_EQ(store.deleted.size(), c.takenOver ? 1u : 0u);
        EXPECT_TRUE(QFileInfo::exists(wav)) << "the recording stays when it is not to be deleted";
        if (c.takenOver) {
            EXPECT_FALSE(prefs_->getString("paused_session_id"));
        } else {
            stop();
            settleFinalize();
        }
    }
}

TEST_F(SessionControllerTest, StoredPauseWithoutASessionInMemoryIsLeftToTheStore) {
    // After a restart nothing is live here: the pause keys (or a snapshot that does not read)
    // never make the controller delete anything.
    const char *snapshots[] = {R"({"id":"1","total_paused_time":0})", "{oops"};
    for (const char *snapshot : snapshots) {
        SCOPED_TRACE(snapshot);
        // A new controller in each round, so nothing is in memory. The preferences alone speak of
        // a paused session, once with a readable snapshot and once with a damaged one, and the
        // answer must be the same.
        make(false);
        prefs_->setString("paused_session_id", "1");
        prefs_->setString("session_state", snapshot);
        EXPECT_FALSE(runTaskAdvancing(controller->deletePausedSessionIfMatching(1, true), [this] { advance(); }));
        EXPECT_TRUE(store.deleted.empty());
        EXPECT_EQ(prefs_->getString("paused_session_id"), "1") << "the store's deletion does the rest";
    }
}

TEST_F(SessionControllerTest, DeletingTheCurrentRecordingNeedsAnIntegerIdAndPassesFailuresOn) {
    make(false);
    // Without a current session nothing is asked of the store, and nothing deleted is no success.
    EXPECT_THROW(rozi::test::runTask(controller->deleteAudioForCurrentSession()), std::runtime_error);
    EXPECT_TRUE(store.audioDeletions.empty());

    live_session::SessionRow row{{"id", 4}, {"user_id", "u1"}};
    store.setCurrentSession(row);
    rozi::test::runTask(controller->deleteAudioForCurrentSession());
    EXPECT_EQ(store.audioDeletions, std::vector<qint64>{4});

    store.failAudioDeletion = true;
    EXPECT_THROW(rozi::test::runTask(controller->deleteAudioForCurrentSession()), std::runtime_error);
    // The type of the id is checked before the store is asked. The final count of 2 stands for the
    // first deletion and the one that the store refused; this third call does not reach it.
    store.rows[4]["id"] = "4";  // a text id is no local row id
    EXPECT_THROW(rozi::test::runTask(controller->deleteAudioForCurrentSession()), std::invalid_argument);
    EXPECT_EQ(store.audioDeletions.size(), 2u);
}

// ---- analytics

TEST(SessionControllerAnalytics, StopReasonsAndDurationsFallIntoFixedClasses) {
    // Free texts are sorted by what they contain, whatever their case. No reason and an empty one
    // count as the user's own stop. "Auto-paused due to inactivity" is app_lifecycle, while
    // "Paused due to inactivity" is other, so the word inactivity alone does not decide it.
    const std::pair<std::optional<QString>, const char *> reasons[] = {
        {std::nullopt, "user"},        {QString(""), "user"},          {QString("Cloud time LIMIT"), "limit"},
        {QString("app quit"), "app_lifecycle"}, {QString("inactive_timeout"), "app_lifecycle"},
        {QString("auto-pause"), "app_lifecycle"}, {QString("recovery exhausted"), "recovery"},
        {QString("watch_stop"), "user"}, {QString("USER"), "user"},   {QString("mic lost"), "other"},
        // The reasons the App's own callers give.
        {QString("Auto-paused due to inactivity"), "app_lifecycle"}, {QString("Paused due to inactivity"), "other"},
        {QString("meeting_rollover"), "other"}, {QString("app_quit"), "app_lifecycle"}, {QString("Meeting-end prompt"), "other"},
    };
    for (const auto &[reason, expected] : reasons)
        EXPECT_EQ(SessionController::roziSessionCompletionClass(reason), expected) << reason.value_or("<none>").toStdString();
    // The lower bound belongs to the class: 59,999 ms is still under_1m, and exactly 60 s is 1_5m.
    // The pairs around 300, 900 and 1,800 s check the other borders in the same way.
    const std::pair<std::chrono::milliseconds, const char *> durations[] = {
        {0s, "under_1m"}, {59'999ms, "under_1m"}, {60s, "1_5m"}, {299s, "1_5m"}, {300s, "5_15m"},
        {899s, "5_15m"}, {900s, "15_30m"}, {1799s, "15_30m"}, {1800s, "30m_plus"}, {5h, "30m_plus"},
    };
    for (const auto &[duration, expected] : durations)
        EXPECT_EQ(SessionController::roziSessionDurationBucket(duration), expected) << duration.count();
}

TEST_F(SessionControllerTest, EachSessionReportsItsStartAndOneCompletion) {
    make(false);
    start();
    ASSERT_EQ(analytics.started.size(), 1u);
    const QString id = analytics.started[0].id;
    // The id used for analytics is a random one, so it is not the row's id or the cloud id of the
    // session. The completion must carry the same id as the start.
    EXPECT_TRUE(QUuid::fromString(id).version() == QUuid::Random) << id.toStdString();
    EXPECT_EQ(analytics.started[0].sessionType, "business_meetings");
    EXPECT_EQ(analytics.started[0].source, "microphone");
    clock->advance(61s);
    stop();
    ASSERT_EQ(analytics.completed.size(), 1u);
    // 61 s fall into the class from one to five minutes, and the plain stop counts as the user's.
    EXPECT_EQ(analytics.completed[0], (QStringList{id, "1_5m", "user"}));
    EXPECT_FALSE(controller->analyticsSessionId()) << "cleared with the session";
    settleFinalize();

    start();  // a second session: a new identity; its deletion reports it once
    ASSERT_EQ(analytics.started.size(), 2u);
    EXPECT_NE(analytics.started[1].id, id);
    // The first call arms the deletion and the second carries it out. A deleted session has no
    // stop of its own, yet it must report its completion, and only once.
    controller->deleteFromSheet();
    controller->deleteFromSheet();
    ASSERT_TRUE(rozi::test::spinUntil([this] { return !controller->isDeletingSession() && !controller->hasOngoingSession(); }));
    ASSERT_EQ(analytics.completed.size(), 2u);
    EXPECT_EQ(analytics.completed[1], (QStringList{analytics.started[1].id, "under_1m", "user"}));
}

// ---- the custom session type

SessionController::StartRequest therapyStart() {
    SessionController::StartRequest request;
    // Resolves the choice at the time of the call and freezes the custom type in the request. The
    // session type becomes the custom type's own base, "coaching_mentoring", and not the
    // "business_meetings" passed in, as the rows below show.
    request.setSessionTypeSelection(
        SessionTypeSelection::resolve(QStringLiteral("business_meetings"), rozi::test::therapySessionType().id,
                                      {rozi::test::therapySessionType()}));
    return request;
}

// The snapshot frozen when the start was chosen goes into the row and the cloud document as it is,
// stays the live session's through a pause and its resume, and is gone once the session ends or
// the account signs out.
TEST_F(SessionControllerTest, TheFrozenCustomTypeTravelsWithTheSessionUntilItEnds) {
    make(false);
    int changes = 0;
    QObject::connect(controller.get(), &SessionController::customSessionTypeChanged, [&] { ++changes; });
    const SessionController::StartRequest request = therapyStart();
    ASSERT_TRUE(request.customSessionTypeSnapshot);
    const CustomSessionTypeSnapshot frozen = *request.customSessionTypeSnapshot;
    // The comparison of the whole snapshot covers its time as well. If the start took a new
    // snapshot instead of passing this one on, the five seconds would make the two differ.
    clock->advance(5s);  // the start runs after the choice: the snapshot keeps the choice's time
    start(request);
    ASSERT_TRUE(controller->isActive());

    ASSERT_EQ(store.inserted.size(), 1u);
    EXPECT_EQ(store.inserted[0].sessionType, "coaching_mentoring");
    EXPECT_EQ(store.inserted[0].customSessionTypeId, rozi::test::therapySessionType().id);
    EXPECT_EQ(store.inserted[0].customSessionTypeSnapshot, frozen);
    EXPECT_EQ(tracker.startedSessionType, "coaching_mentoring");
    EXPECT_EQ(tracker.startedCustomSessionTypeId, rozi::test::therapySessionType().id);
    EXPECT_EQ(tracker.startedCustomSessionTypeSnapshot, frozen);
    // Analytics gets the fixed word "custom", so the name that the user gave the type does not
    // leave in the event.
    EXPECT_EQ(analytics.started.at(0).sessionType, "custom");
    EXPECT_EQ(controller->currentCustomSessionTypeSnapshot(), frozen);
    EXPECT_EQ(controller->customSessionTypeIdText(), rozi::test::therapySessionType().id);
    EXPECT_EQ(controller->customSessionTypeSnapshotVariant().value("name"), "Therapy session");
    EXPECT_EQ(changes, 1);

    // A pause keeps it; after a restart the resume reads it back from the row.
    ASSERT_TRUE(runTaskAdvancing(controller->pauseSession(), [this] { advance(); }));
    EXPECT_EQ(controller->currentCustomSessionTypeSnapshot(), frozen);
    make(false);
    // The counter is used again for the new controller. The old one has been destroyed with its
    // connection, so the later counts are the new controller's alone.
    changes = 0;
    QObject::connect(controller.get(), &SessionController::customSessionTypeChanged, [&] { ++changes; });
    store.currentId.reset();
    controller->restorePaused("coaching_mentoring");
    // The restored pause knows the base type and nothing more. The custom type comes with the row
    // that the resume fetches, which is the one change counted after it.
    EXPECT_FALSE(controller->currentCustomSessionTypeSnapshot());
    runTaskAdvancing(controller->resumeSession("1"), [this] { advance(); });
    ASSERT_TRUE(controller->isActive());
    EXPECT_EQ(controller->currentSessionType(), QStringLiteral("coaching_mentoring"));
    EXPECT_EQ(controller->currentCustomSessionTypeId(), rozi::test::therapySessionType().id);
    EXPECT_EQ(controller->currentCustomSessionTypeSnapshot(), frozen);
    EXPECT_EQ(changes, 1);

    stop();
    EXPECT_FALSE(controller->currentCustomSessionTypeSnapshot());
    EXPECT_FALSE(controller->currentCustomSessionTypeId());
    EXPECT_TRUE(controller->customSessionTypeSnapshotVariant().isEmpty());
    EXPECT_EQ(changes, 2);
    settleFinalize();

    start(therapyStart());
    ASSERT_TRUE(controller->currentCustomSessionTypeSnapshot());
    runTaskAdvancing(controller->resetUserData(), [this] { advance(); });
    EXPECT_FALSE(controller->currentCustomSessionTypeSnapshot()) << "the sign-out forgets it";
    EXPECT_FALSE(controller->currentCustomSessionTypeId());
}

// A paused row whose snapshot column cannot be read resumes without a custom type: its id alone
// is not the live session's custom type.
TEST_F(SessionControllerTest, AResumedRowWithAnUnreadableSnapshotHasNoCustomType) {
    make(false);
    start(therapyStart());
    ASSERT_TRUE(runTaskAdvancing(controller->pauseSession(), [this] { advance(); }));
    make(false);
    ASSERT_TRUE(store.currentId);
    // The id column of the row is left intact. The resume could still read an id, but without its
    // snapshot there is no custom type to apply, so both must come out empty.
    store.rows[*store.currentId]["custom_session_type_snapshot"] = "{not a snapshot";
    store.currentId.reset();
    controller->restorePaused("coaching_mentoring");
    runTaskAdvancing(controller->resumeSession("1"), [this] { advance(); });
    ASSERT_TRUE(controller->isActive());
    EXPECT_EQ(controller->currentSessionType(), QStringLiteral("coaching_mentoring"));
    EXPECT_FALSE(controller->currentCustomSessionTypeSnapshot());
    EXPECT_FALSE(controller->currentCustomSessionTypeId()) << "an id without its snapshot";
    stop();
    settleFinalize();
}

// A custom type rides only on the base type it was chosen for; when the start settles on another
// type it starts without one, and says why.
TEST_F(SessionControllerTest, ACustomTypeWhoseBaseIsNotTheStartedTypeIsDropped) {
    struct Case {
        const char *name;
        std::optional<QString> requestedType;
        const char *startedType;
    };
    // The custom type's base is "coaching_mentoring". "coaching" is not a known type, and no type
    // at all leaves the choice open; in both cases the start settles on "business_meetings", which
    // is not that base, so the custom type has to go.
    const Case cases[] = {
        {"base_not_built_in", QStringLiteral("coaching"), "business_meetings"},
        {"no_base_given", std::nullopt, "business_meetings"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        store = {};
        tracker = {};
        SetUp();
        rozi::test::ScopedLogCapture logs;
        make(false);
        SessionController::StartRequest request = therapyStart();
        // Changes the type alone and leaves the custom id and snapshot in the request. That gives
        // the mismatch which the start has to notice.
        request.sessionType = c.requestedType;
        start(request);
        ASSERT_TRUE(controller->isActive());
        ASSERT_EQ(store.inserted.size(), 1u);
        EXPECT_EQ(store.inserted[0].sessionType, c.startedType);
        EXPECT_FALSE(store.inserted[0].customSessionTypeId);
        EXPECT_FALSE(store.inserted[0].customSessionTypeSnapshot);
        EXPECT_FALSE(tracker.startedCustomSessionTypeId);
        EXPECT_FALSE(tracker.startedCustomSessionTypeSnapshot);
        EXPECT_FALSE(controller->currentCustomSessionTypeSnapshot());
        EXPECT_TRUE(logs->contains(QStringLiteral("[SessionStart] Dropping custom session type selection")));
        stop();
        settleFinalize();
    }
}

// ---- the session clock

TEST(SessionControllerClock, ActualDurationLeavesPausesOut) {
    const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    struct Case {
        const char *name;
        std::optional<int> startAgo;  // seconds before now
        std::optional<int> pauseAgo;
        int pausedBefore;
        qint64 wantMs;
        int minutes;
    };
    // Elapsed time less the current pause and the earlier ones: 600 - 100 = 500 s, which is nine
    // begun minutes, and 600 - 120 = 480 s, which is exactly eight. More pause than elapsed time
    // gives 0 and not a negative length, and the minutes do not go below 1.
    const Case cases[] = {
        {"no_start", std::nullopt, std::nullopt, 0, 0, 1},
        {"running", 61, std::nullopt, 0, 61'000, 2},
        {"paused_now", 600, 100, 0, 500'000, 9},
        {"earlier_pauses", 600, std::nullopt, 120, 480'000, 8},
        {"more_paused_than_elapsed", 10, std::nullopt, 60, 0, 1},
    };
    for (const Case &c : cases) {
        const auto start = c.startAgo ? std::optional<QDateTime>(t0.addSecs(-*c.startAgo)) : std::nullopt;
        const auto pause = c.pauseAgo ? std::optional<QDateTime>(t0.addSecs(-*c.pauseAgo)) : std::nullopt;
        const auto d = SessionController::actualSessionDuration(t0, pause, start, std::chrono::seconds(c.pausedBefore));
        EXPECT_EQ(d.count(), c.wantMs) << c.name;
        EXPECT_EQ(SessionController::sessionMinutes(d), c.minutes) << c.name;
    }
}

// ---- finalize telemetry


TEST_F(SessionControllerTest, BackgroundFinalizeReportsTheStoppedSessionAndSettlesOnce) {
    auto reports = std::make_shared<FinalizeReports>();
    SessionHealthTelemetry::setSink(reports);
    make(false);
    start();
    play(500);
    engine.commit("hello there");
    stop();
    settleFinalize();
    // The sink stays until the finalize has settled, because its second report is sent at the end
    // of the background work and not by the stop.
    SessionHealthTelemetry::setSink(nullptr);
    const auto started = reports->of("finalize_started");
    const auto settled = reports->of("finalize_settled");
    ASSERT_EQ(started.size(), 1u);
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(started[0]["sessionKey"], store.rows[1]["firestore_id"]) << "the cloud id is the processing key";
    EXPECT_EQ(started[0]["engine"], "whisper");
    // "hello there" has 11 characters. The report carries the length of the transcript, here
    // compared with the text committed above.
    EXPECT_EQ(started[0]["transcriptChars"], 11);
    EXPECT_EQ(started[0]["retry"], false);
    EXPECT_EQ(settled[0]["outcome"], "success");
    EXPECT_EQ(settled[0]["lastStage"], "persist");
    EXPECT_EQ(settled[0]["rediarizationMode"], "none") << "no offline speaker separation exists here";
    EXPECT_TRUE(settled[0].contains("wavDurationSeconds")) << "the recording's length is measured";
}

TEST_F(SessionControllerTest, EmptyTranscriptKeepsTheCalendarEventsTitle) {
    make(false);
    start();
    store.answerColumns = true;
    // Written into the row after the start, as if a calendar event had given the session its
    // title. The finalize of an empty session would otherwise put its own "no transcript" title
    // there.
    store.rows[1]["title"] = "Team Sync";
    store.rows[1]["calendar_context_json"] = R"({"title":"Team Sync","enabled":true})";
    play(300);
    stop();
    settleFinalize();
    ASSERT_EQ(store.savedUpdates.size(), 1u);
    EXPECT_FALSE(store.savedUpdates[0].second.title) << "the invite's title is left as it is";
    // The recap is present and empty, while the title is not part of the update at all. The first
    // is written to the row, the second leaves the stored value alone.
    EXPECT_EQ(store.savedUpdates[0].second.recap, QString());
    ASSERT_TRUE(controller->lastCompletedSession());
    EXPECT_EQ((*controller->lastCompletedSession())["title"], "Team Sync");
    EXPECT_EQ((*controller->lastCompletedSession())["transcript"], "");
}

}  // namespace

// ---- the start attempt and the local AI's device self-test

TEST_F(SessionControllerTest, StartIsReportedOnceWithTheCaptureStepsTimed) {
    auto reports = std::make_shared<FinalizeReports>();
    SessionHealthTelemetry::setSink(reports);
    make(false);
    start();
    // Taken away right after the start, so the list holds just what the start itself reported.
    SessionHealthTelemetry::setSink(nullptr);
    ASSERT_TRUE(controller->isActive());
    const auto settled = reports->of("start_settled");
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(settled[0]["outcome"], "success");
    EXPECT_EQ(settled[0]["captureKind"], "device");
    // On success this is the last step that the start went through. In the refusal table the same
    // field names the step that failed.
    EXPECT_EQ(settled[0]["startStep"], "transcript_wiring");
    EXPECT_TRUE(settled[0].contains("capturePluginMs")) << "the audio manager timed its plug-in call inside the attempt";
    EXPECT_FALSE(prefs_->getString(SessionStartProgress::kInFlightKey));
}

TEST_F(SessionControllerTest, DeviceSelfTestBlocksTheResumeOfAPausedSession) {
    make(false);
    start();
    play(500);
    ASSERT_TRUE(runTaskAdvancing(controller->pauseSession(), [this] { advance(); }));
    // Clears whatever the pause may have shown, so that the comparison below sees only the toast
    // of the blocked resume.
    ToastService::dismissAll();
    overlay_.clear();
    selfTestRunning = true;
    rozi::test::ScopedLogCapture logs;
    runTaskAdvancing(controller->resumeSession("1"), [this] { advance(); });
    EXPECT_TRUE(controller->isPaused());
    EXPECT_FALSE(controller->isResuming());
    EXPECT_EQ(audio.audioState(), State::stopped);
    EXPECT_EQ(toastTitles(), QStringList{"Device test in progress"});
    EXPECT_TRUE(logs->contains("[SessionResume] Blocked: Local AI device test owns resources"));
    EXPECT_EQ(prefs_->getString("paused_session_id"), "1") << "the pause is kept for a later resume";

    // The same call goes through once the self-test is over. The blocked attempt has therefore
    // used up neither the pause nor its snapshot.
    selfTestRunning = false;
    runTaskAdvancing(controller->resumeSession("1"), [this] { advance(); });
    EXPECT_FALSE(controller->isPaused());
    EXPECT_EQ(audio.audioState(), State::running);
}

// The finalize asks a running self-test to stop before it needs the engines, waits for it at most
// 15 s, and skips its body when the local AI runtime was left unusable.
TEST_F(SessionControllerTest, FinalizeStopsARunningDeviceSelfTestFirst) {
    struct Case {
        const char *name;
        bool running;
        bool hangs;
        bool unresolved;
        int cancels;
        int runtimeChecks;
        bool bodyRuns;
        bool timedOut;
    };
    // The first case sets the runtime as unusable and still expects the finalize to run: without a
    // self-test the runtime is not looked at. In the last case the same state stops the finalize,
    // since a cancelled test may have left it behind.
    const std::vector<Case> cases = {
        {"no self-test: the runtime is not consulted", false, false, true, 0, 0, true, false},
        {"self-test stops when asked", true, false, false, 1, 1, true, false},
        {"self-test does not settle within 15 s", true, true, false, 1, 1, true, true},
        {"runtime left unusable", true, false, true, 1, 1, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto reports = std::make_shared<FinalizeReports>();
        SessionHealthTelemetry::setSink(reports);
        rozi::test::ScopedLogCapture logs;
        // This loop does not go through TearDown() and SetUp(), so each counter and twin that it
        // checks is put back by hand.
        store = {};
        tracker = {};
        summary.requests.clear();
        localModelHolds.clear();
        selfTestCancels = 0;
        runtimeChecks = 0;
        listReloads = 0;
        runtimeUnresolved = c.unresolved;
        selfTestHangs = c.hangs ? std::make_shared<AsyncEvent>() : nullptr;
        make(false);
        start();
        play(300);
        engine.commit("hello there");
        // Set only now, because a start is refused while a self-test runs, as the refusal table
        // shows.
        selfTestRunning = c.running;  // started after the session began, as the live hold allows none before
        stop();
        // Moves up to 30 s in steps of one, which is enough to pass the 15 s limit, and ends as
        // soon as no job runs. settleFinalize() does not move the clock and could not get over the
        // limit by itself.
        for (int i = 0; i < 30 && controller->runningFinalizeJobs() > 0; ++i) {
            clock->advance(1s);
            QCoreApplication::processEvents();
        }
        settleFinalize();
        if (selfTestHangs) selfTestHangs->set();  // the self-test settles late, after the finalize went on
        SessionHealthTelemetry::setSink(nullptr);

        EXPECT_EQ(selfTestCancels, c.cancels);
        EXPECT_EQ(runtimeChecks, c.runtimeChecks);
        EXPECT_EQ(summary.requests.size(), c.bodyRuns ? 1u : 0u);
        EXPECT_EQ(logs->contains("[Finalize] Device self-test cancel wait timed out"), c.timedOut);
        EXPECT_EQ(controller->runningFinalizeJobs(), 0);
        EXPECT_EQ(listReloads, 1) << "the list is refreshed once the finalization has ended";
        // Also when the body was skipped, hold and release must come in pairs. A hold left over
        // would keep the model loaded with no session using it.
        EXPECT_EQ(localModelHolds, (QStringList{"hold", "release"})) << "the local model is let go either way";
        const auto settled = reports->of("finalize_settled");
        ASSERT_EQ(settled.size(), 1u);
        if (c.bodyRuns) {
            EXPECT_EQ(settled[0]["outcome"], "success");
            EXPECT_EQ(store.transcriptOf(1), "hello there");
        } else {
            EXPECT_EQ(settled[0]["outcome"], "error");
            EXPECT_EQ(settled[0]["errorKind"], "local_ai_restart_required");
            EXPECT_TRUE(store.savedUpdates.empty()) << "no post-processing writes";
            EXPECT_EQ(store.transcriptOf(1), "hello there") << "the live transcript stays on the row";
        }
        controller.reset();
        selfTestRunning = false;
    }
}

// ---- room for the Whisper model before it loads

TEST(SessionModelCheck, MissingFilesDecideWhatIsSizedAndShortCopiesCountAsMissing) {
    using Files = SessionController::ModelFilesOnDisk;
    const QString large = "ggml-large-v3-turbo-q5_0.bin", small = "ggml-small-q8_0.bin", base = "ggml-base-q8_0.bin";
    // The result says whether everything is there and which file to size. The first argument
    // stands for the large model, the last for the copy of a shipped one. When model and
    // short-context model are the same large file, no separate copy is looked for; for the base
    // model, the large file's state does not matter.
    EXPECT_EQ(SessionController::resolveModelFilesOnDisk(true, large, small, false), (Files{false, small}))
        << "the large file is there: only the live-context copy is sized";
    EXPECT_EQ(SessionController::resolveModelFilesOnDisk(false, large, small, true), (Files{false, large}));
    EXPECT_EQ(SessionController::resolveModelFilesOnDisk(true, large, small, true), (Files{true, large}));
    EXPECT_EQ(SessionController::resolveModelFilesOnDisk(true, large, large, false), (Files{true, large}));
    EXPECT_EQ(SessionController::resolveModelFilesOnDisk(false, base, base, true), (Files{true, base}));

    struct Case {
        qint64 bytes;
        QString name;
        bool sufficient;
    };
    // The smallest accepted length is 94,371,840 bytes (90 * 1,048,576) for the base file and
    // 264,241,152 (252 * 1,048,576) for the small one. One byte less fails. A name that is not
    // known is held to the same bound as the base file.
    for (const Case &c : {Case{94'371'840, base, true}, Case{94'371'839, base, false}, Case{264'241'152, small, true},
                          Case{264'241'151, small, false}, Case{94'371'840, "custom-model.bin", true},
                          Case{94'371'839, "custom-model.bin", false}}) {
        EXPECT_EQ(SessionController::isBundledModelLengthSufficient(c.bytes, c.name), c.sufficient) << c.name.toStdString() << " " << c.bytes;
    }
}

// The context frozen when the start was chosen goes into the row and the cloud document as it
// is; a start without one records no snapshot (which is not the none snapshot).
TEST_F(SessionControllerTest, TheFrozenContextGoesIntoTheRowAndTheDocument) {
    make(false);
    SessionController::StartRequest request;
    // The time is given to the microsecond, and the comparisons below cover the whole snapshot.
    // Rounding it, or taking the time of the start, would show.
    const SessionContextSnapshot frozen{QStringLiteral("ctx-1"), QStringLiteral("Sales"), QStringLiteral("Ann leads"),
                                        firebase::Timestamp::fromMicroseconds(1'709'618'828'123'456), false};
    request.sessionContextSnapshot = frozen;
    clock->advance(5s);  // the start runs after the choice: the snapshot keeps the choice's time
    start(request);
    ASSERT_TRUE(controller->isActive());
    ASSERT_EQ(store.inserted.size(), 1u);
    EXPECT_EQ(store.inserted[0].sessionContextSnapshot, frozen);
    EXPECT_EQ(tracker.startedSessionContextSnapshot, frozen);
    stop();
    settleFinalize();

    start(SessionController::StartRequest{});
    ASSERT_EQ(store.inserted.size(), 2u);
    // The second session of the same controller must not inherit the first one's context. No
    // snapshot has to stay apart from a snapshot that says none, because the latter is a choice
    // somebody made.
    EXPECT_FALSE(store.inserted[1].sessionContextSnapshot);
    EXPECT_FALSE(tracker.startedSessionContextSnapshot);
}

TEST_F(SessionControllerTest, StartReservesRoomOnlyForTheWhisperFilesThatAreMissing) {
    const QString large = "ggml-large-v3-turbo-q5_0.bin", small = "ggml-small-q8_0.bin", base = "ggml-base-q8_0.bin";
    struct Case {
        const char *name;
        QString model;
        QString shortModel;
        bool largeDownloaded;
        std::optional<std::pair<QString, qint64>> copy;  // a shipped model's copy in the engine's folder
        std::optional<qint64> freeMB;                       // none: free space cannot be told
        const char *toast;
        bool starts;
    };
    // The same 400 MB are enough when the small model has to be copied and too little when the
    // large one must be fetched, so the table shows which file was sized. With 60 MB only a
    // complete copy gets through, and a single byte less turns that into a refusal.
    const std::vector<Case> cases = {
        {"base copy in place: the margin is enough", base, base, false, std::pair{base, qint64(94'371'840)}, 60, "", true},
        {"base copy one byte short counts as missing", base, base, false, std::pair{base, qint64(94'371'839)}, 60,
         "Storage Space Warning", false},
        {"large present, live copy missing: sized for the small model", large, small, true, std::nullopt, 400, "", true},
        {"large present, no room for the live copy", large, small, true, std::nullopt, 300, "Storage Space Warning", false},
        {"large missing: sized for the large model", large, small, false, std::pair{small, qint64(264'241'152)}, 400,
         "Storage Space Warning", false},
        {"free space unknown: the start goes on with a notice", base, base, false, std::nullopt, std::nullopt, "Storage Check", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        store = {};
        tracker = {};
        engine.initializeCalls = 0;
        SetUp();
        // A folder of its own for each case, gone at the end of the round. A copy laid down by one
        // case can therefore not be found by the next.
        QTemporaryDir models;
        if (c.copy) {
            QFile file(models.filePath(c.copy->first));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_TRUE(file.resize(c.copy->second));  // sparse: only its length matters
        }
        live_session::WhisperModelFiles files;
        files.model = c.model;
        files.shortContextModel = c.shortModel;
        files.bundledDirectory = models.path();
        largeModelDownloaded = c.largeDownloaded;
        whisperFiles = files;
        const std::optional<qint64> freeMB = c.freeMB;
        // The query is process-wide and set for the duration of the start alone. It holds its own
        // copy of the figure, and an empty answer stands for a volume whose free space cannot be
        // read.
        StorageChecker::setFreeSpaceQueryForTesting([freeMB](const QString &) -> std::optional<qint64> {
            if (!freeMB) return std::nullopt;
            return *freeMB * 1024 * 1024;
        });
        make(false);
        start();
        StorageChecker::setFreeSpaceQueryForTesting({});
        EXPECT_EQ(controller->isActive(), c.starts);
        EXPECT_EQ(engine.initializeCalls, c.starts ? 1 : 0) << "a refused start never loads the model";
        EXPECT_FALSE(controller->isInitializing());
        const QStringList titles = toastTitles();
        if (QString(c.toast).isEmpty()) {
            EXPECT_TRUE(titles.isEmpty()) << titles.join(", ").toStdString();
        } else {
            EXPECT_EQ(titles, QStringList{c.toast});
        }
        if (c.starts) {
            stop();
            settleFinalize();
        }
        // The controller goes before the models folder, which is a local declared in this round
        // and named in the settings it was given.
        controller.reset();
    }
    whisperFiles.reset();
}

// ---- the live activity

namespace {
struct LiveActivityTwin final : live_session::LiveActivityHandler {
    QStringList calls;
    std::vector<qint64> pausedTotals;
    std::optional<QString> meetingId() const override { return std::nullopt; }
    QCoro::Task<void> onSessionStarted(std::optional<QString> tip, QString meetingId, qint64 startEpochMs) override {
        // Unusual values leave a trace in the text: a tip or a start time that is not positive
        // adds words. The plain "started 1" expected below thus also shows that no tip was passed
        // and that a start time was given.
        calls << "started " + meetingId + (tip ? " with a tip" : "") + (startEpochMs > 0 ? "" : " without a start");
        co_return;
    }
    QCoro::Task<void> onSessionPaused(QString meetingId, qint64, qint64 totalPausedMs) override {
        calls << "paused " + meetingId;
        pausedTotals.push_back(totalPausedMs);
        co_return;
    }
    QCoro::Task<void> onSessionResumed(QString meetingId, qint64, qint64 totalPausedMs) override {
        calls << "resumed " + meetingId;
        pausedTotals.push_back(totalPausedMs);
        co_return;
    }
    QCoro::Task<void> onSessionEnded(QString meetingId) override {
        calls << "ended " + meetingId;
        co_return;
    }
};
}  // namespace

// The activity follows the session under its local id; with the setting off none is started, and
// the later calls find no activity of theirs in the handler.
TEST_F(SessionControllerTest, LiveActivityFollowsTheSessionUnderItsLocalId) {
    LiveActivityTwin activity;
    liveActivity = &activity;
    // Off is checked after on, with the same steps. Pause, resume and end are still passed to the
    // handler then; just the start is held back, so the expected list differs by its first entry
    // alone.
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "live activities on" : "live activities off");
        activity.calls.clear();
        activity.pausedTotals.clear();
        liveActivitiesOn = enabled;
        store = {};
        tracker = {};
        make(false);
        start();
        play(300);
        ASSERT_TRUE(runTaskAdvancing(controller->pauseSession(), [this] { advance(); }));
        clock->advance(5s);
        runTaskAdvancing(controller->resumeSession("1"), [this] { advance(); });
        ASSERT_FALSE(controller->isPaused());
        stop();
        settleFinalize();
        QStringList expected{"paused 1", "resumed 1", "ended 1"};
        if (enabled) expected.prepend("started 1");
        EXPECT_EQ(activity.calls, expected);
        ASSERT_EQ(activity.pausedTotals.size(), 2u);
        // The first pause begins with a total of 0. The resume reports at least the 5,000 ms spent
        // in it; the steps of the clock during the resume may add a little, hence the lower bound
        // instead of an exact value.
        EXPECT_EQ(activity.pausedTotals[0], 0);
        EXPECT_GE(activity.pausedTotals[1], 5000) << "the resume reports the pause it ended";
        controller.reset();
    }
    // The twin is a local of this test. The controllers that used it are gone by now, and the
    // fixture must not keep a pointer to it.
    liveActivity = nullptr;
}

// ---- changes made from the session's details

TEST_F(SessionControllerTest, LiveSessionTakesTypeAndContextChangesAndDropsThemAtTheStop) {
    make(false);
    SessionContext context;
    context.id = QStringLiteral("ctx-1");
    context.title = QStringLiteral("Sales");
    context.content = QStringLiteral("We sell boats.");
    SessionController::StartRequest request;
    request.sessionType = QStringLiteral("interview");
    request.sessionContextSnapshot = SessionContextSnapshot::from(context);
    start(std::move(request));
    ASSERT_TRUE(controller->isActive());
    ASSERT_TRUE(controller->currentSessionContextSnapshot().has_value());
    EXPECT_EQ(controller->currentSessionContextSnapshot()->contextId, "ctx-1");
    EXPECT_EQ(controller->currentSessionContextSnapshot()->content, "We sell boats.");

    controller->updateCurrentSessionType(QStringLiteral("business_meetings"));
    EXPECT_EQ(controller->currentSessionType(), "business_meetings");
    // An empty type clears the value instead of storing an empty string, so that readers have one
    // way to see that there is no type.
    controller->updateCurrentSessionType(QString());
    EXPECT_FALSE(controller->currentSessionType().has_value());
    CustomSessionTypeSnapshot snapshot;
    snapshot.customSessionTypeId = QStringLiteral("ct-9");
    snapshot.name = QStringLiteral("Board prep");
    // The id comes empty and the snapshot brings "ct-9". The controller takes the id from the
    // snapshot, so the two cannot name different types.
    controller->updateCurrentCustomSessionType(QString(), snapshot);  // the snapshot names the id
    EXPECT_EQ(controller->currentCustomSessionTypeId(), "ct-9");
    EXPECT_EQ(controller->currentCustomSessionTypeSnapshot(), snapshot);
    controller->updateCurrentCustomSessionType(std::nullopt, std::nullopt);
    EXPECT_FALSE(controller->currentCustomSessionTypeId().has_value());

    int contextChanges = 0;
    const auto counting =
        QObject::connect(controller.get(), &SessionController::sessionContextSnapshotChanged, [&] { ++contextChanges; });
    controller->setCurrentSessionContextSnapshot(SessionContextSnapshot::none());
    // The same value set a second time must not be announced again. One signal for two calls shows
    // that the controller compares before it notifies.
    controller->setCurrentSessionContextSnapshot(SessionContextSnapshot::none());
    QObject::disconnect(counting);
    EXPECT_EQ(contextChanges, 1);
    play(300);
    stop();
    EXPECT_FALSE(controller->currentSessionContextSnapshot().has_value());
    settleFinalize();
}

TEST_F(SessionControllerTest, DeletingTheCurrentRecordingGoesToTheStoreAndFailuresReachTheCaller) {
    rozi::test::ScopedLogCapture logs;
    make(false);
    // No current session: nothing is asked of the store, and the caller learns that nothing was deleted.
    EXPECT_THROW(rozi::test::runTask(controller->deleteAudioForCurrentSession()), std::runtime_error);
    EXPECT_TRUE(store.audioDeletions.empty());

    const struct {
        const char *name;
        live_session::SessionRow row;
        bool storeFails;
        bool throws;
        std::vector<qint64> deleted;
    } cases[] = {
        {"integer_id", {{"id", 4}, {"firestore_id", "s-4"}}, false, false, {4}},
        {"null_id", {{"id", nullptr}, {"firestore_id", "s-4"}}, false, true, {}},
        {"text_id", {{"id", "s-4"}, {"firestore_id", "s-4"}}, false, true, {}},
        {"store_fails", {{"id", 4}}, true, true, {4}},
    };
    for (const auto &c : cases) {
        store.audioDeletions.clear();
        store.failAudioDeletion = c.storeFails;
        store.rows.clear();
        store.currentId.reset();
        // setCurrentSession() is used for rows with an integer id. Rows with a null or text id are
        // put under key 99 directly, so that a current session exists and its id is the only thing
        // wrong with it.
        if (c.row["id"].is_number_integer()) store.setCurrentSession(c.row);
        else {
            store.rows[99] = c.row;
            store.currentId = 99;
        }
        bool threw = false;
        try {
            rozi::test::runTask(controller->deleteAudioForCurrentSession());
        } catch (const std::exception &) {
            threw = true;
        }
        EXPECT_EQ(threw, c.throws) << c.name;
        EXPECT_EQ(store.audioDeletions, c.deleted) << c.name;
    }
}

// Every port is required: a controller composed without one of them is refused when it is made,
// rather than running as if that neighbour were simply absent.
TEST(SessionControllerPorts, AControllerWithoutOneOfItsPortsIsRefused) {
    using Drop = void (*)(live_session::Services &);
    const std::pair<const char *, Drop> cases[] = {
        {"neighbours", [](live_session::Services &s) { s.neighbours.reset(); }},
        {"settings", [](live_session::Services &s) { s.settings.reset(); }},
        {"engines", [](live_session::Services &s) { s.engines.reset(); }},
        {"attachments", [](live_session::Services &s) { s.attachments.reset(); }},
        {"follow-ups", [](live_session::Services &s) { s.followUps.reset(); }},
        {"notices", [](live_session::Services &s) { s.notices.reset(); }},
    };
    for (const auto &[name, drop] : cases) {
        // Starts from a full set of ports that do nothing and takes a single one away, so the
        // refusal can have no other cause. The refusal comes from the constructor, before a
        // half-composed controller exists.
        live_session::Services services = live_session::noServices();
        drop(services);
        EXPECT_THROW(SessionController{std::move(services)}, std::invalid_argument) << name;
    }
    // The counterpart: a controller made without arguments has its ports and is accepted. Their
    // answers are neutral, so features that need a neighbour report themselves as not available.
    SessionController alone;
    EXPECT_FALSE(alone.canSendRecapEmails()) << "nothing around it: no mailer";
}

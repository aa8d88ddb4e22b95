// The live session's health and recovery ladder over the real audio manager (plug-in channel twin)
// and scripted twins of the store, tracker and engine, on virtual time: missing audio reports, one
// recovery attempt verified by fresh frames, the recording-only floor and its retries, the loud
// failure on a permission refusal and the supersession of an attempt by a pause.
#include "features/live_session/session_controller.h"

#include "power/sleep_inhibitor.h"
#include "runtime/clock.h"
#include "runtime/method_channel.h"
#include "runtime/preferences_store.h"
#include "runtime/task_helpers.h"
#include "core/files/path_service.h"
#include "support/capture_plugin_twin.h"
#include "support/meeting_summary_twin.h"
#include "support/refusing_ffmpeg_runner.h"
#include "support/run_task.h"
#include "support/session_store_twin.h"
#include "support/session_tracker_twin.h"
#include "support/speech_engine_twin.h"
#include "support/session_services_twin.h"
#include "features/capture/capture_recovery_ports.h"
#include "features/capture/audio_manager.h"
#include "core/session/session_health_telemetry.h"
#include "ui/theme/toast_service.h"
#include "features/capture/zuveziroz.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <filesystem>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using rozi::test::runTaskAdvancing;
using Json = nlohmann::ordered_json;

namespace {

// Brings live sessions into trouble on virtual time and checks how the controller recovers. Empty
// audio blocks, raised issue texts and platform interruptions are the ways in; the status, the
// recording-only floor, the retry timer and the reports kept by HealthLog are what the tests read.
// The usual path is start(), an issue, runUntil() for the attempt, and then delivered blocks that
// decide whether it is verified. Issues are handled in the background, so a test has to step the
// clock and Qt's event loop before it looks. The last tests check static rules without a session.
struct NoSleepLock : SleepInhibitor::Backend {
    std::function<void()> acquire(const QString &, const QString &) override { return [] {}; }
};

// One block stands for the 10 ms by which play() moves the clock: 160 samples of 16 bits, a
// sawtooth between -10000 and 9500. It counts as arriving audio, unlike the empty blocks of
// reportMissingAudio().
QByteArray toneBlock() {
    QByteArray b(320, '\0');
    for (int i = 0; i < 160; ++i) qToLittleEndian<qint16>(static_cast<qint16>(((i % 40) - 20) * 500), b.data() + 2 * i);
    return b;
}

// Every health report, as the crash-report service would get it.
struct HealthLog : SessionHealthTelemetrySink {
    // Holds the reports in the order they were made. Only breadcrumbs are kept and the two message
    // calls are dropped, so the counts in the tests rest on breadcrumbs alone.
    std::vector<std::pair<QString, Json>> events;
    void addBreadcrumb(const QString &message, const Json &data, CrashLevel) override { events.emplace_back(message, data); }
    void captureMessage(const QString &, const Json &, CrashLevel) override {}
    void logMessage(const QString &, const Json &, CrashLevel) override {}
    // Picks the data of one kind, whose message is the kind behind a fixed prefix: "fail_loudly"
    // matches "session_health.fail_loudly". The results are copies in report order.
    std::vector<Json> of(const char *kind) const {
        std::vector<Json> out;
        for (const auto &[message, data] : events)
            if (message == QStringLiteral("session_health.") + QLatin1String(kind)) out.push_back(data);
        return out;
    }
    // Narrows of() to the reports whose key has this value. contains() has to come first, because
    // operator[] on a const JSON object requires the key to exist. A value that isn't a string
    // compares unequal and is left out.
    std::vector<Json> where(const char *kind, const char *key, const char *value) const {
        std::vector<Json> out;
        for (const Json &data : of(kind))
            if (data.contains(key) && data[key] == value) out.push_back(data);
        return out;
    }
};

class SessionRecoveryTest : public ::testing::Test {
public:
    // The preferences, the overlay, the plug-in twin and the telemetry sink are process-wide and
    // have to be in place before the controller is made at the end. TearDown() starts with the
    // controller, so that it is gone before they are cleared.
    void SetUp() override {
        prefs_ = std::make_unique<PreferencesStore>(dir_.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs_.get());
        ToastOverlay::setCurrent(&overlay_);
        SleepInhibitor::setBackend(std::make_shared<NoSleepLock>());
        Zuveziroz::instance().resetForTesting();
        plugin.install();
        FfmpegRunner::setDefaultRunner(ffmpeg);
        SessionHealthTelemetry::setSink(health);
        rozi::test::SessionServicesTwin s;
        s.sessionStore = [this]() -> live_session::SessionStore * { return &store; };
        s.sessionTracker = [this]() -> live_session::SessionTracker * { return &tracker; };
        s.activeSessionGuard = [this]() -> live_session::ActiveSessionGuard * { return &guard; };
        s.audioManager = &audio;
        s.speechEngine = [this]() -> SpeechEngine * { return &engine; };
        s.currentUid = [this] { return store.uid; };
        s.recordingEnabled = [] { return true; };
        s.deletableAudioDirectories = [this] { return QStringList{dir_.path(), PathService::documentsDirectory()}; };
        s.meetingSummary = [this]() -> live_session::MeetingSummary * { return &summary; };
        s.sessionEndedNotice = [this](QString title, QString body) { notices << title + QStringLiteral(": ") + body; };
        s.dismissSessionEndedNotice = [this] { ++endedNoticeDismissals; };
        s.createSessionStartedEvent = [this](nlohmann::ordered_json row) { startedEvents.push_back(std::move(row)); };
        controller = std::make_unique<SessionController>(std::move(s));
    }
    void TearDown() override {
        controller.reset();
        SessionHealthTelemetry::setSink(nullptr);
        FfmpegRunner::setDefaultRunner(nullptr);
        ToastService::dismissAll();
        overlay_.clear();
        ToastOverlay::setCurrent(nullptr);
        plugin.uninstall();
        Zuveziroz::instance().resetForTesting();
        SleepInhibitor::setBackend(nullptr);
        PreferencesStore::setInstance(nullptr);
    }

    // Lets queued work run at the present time, moves the clock, then runs what the move has
    // queued. Without the first round, a job posted earlier would run only after time had jumped;
    // without the second, a test would look before the timers' follow-up work was done.
    void step(std::chrono::milliseconds by = 10ms) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        clock->advance(by);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    // Virtual time passes (without audio) until the condition holds; false after `limit`.
    bool runUntil(const std::function<bool()> &condition, std::chrono::milliseconds limit = 30s, std::chrono::milliseconds by = 10ms) {
        // The condition is checked before the first step, so one that already holds costs no time.
        // The loop steps for t = 0 and for the limit itself: 4 s in steps of 100 ms makes 41
        // steps, 4.1 s of virtual time. No audio is delivered meanwhile, so an attempt that waits
        // for frames gets none.
        for (std::chrono::milliseconds t{0}; t <= limit; t += by) {
            if (condition()) return true;
            step(by);
        }
        return condition();
    }
    // Plays 20 blocks after the start, so that the tests begin with a session that has already
    // heard audio.
    void start() {
        runTaskAdvancing(controller->startSession(SessionController::StartRequest{}), [this] { clock->advance(10ms); });
        ASSERT_TRUE(controller->isActive());
        play(200);
    }
    void play(int ms) {
        // Doesn't itself run Qt's queued events as step() does, so a test that depends on queued
        // work calls step() or runUntil() afterwards.
        for (int t = 0; t < ms; t += 10) {
            clock->advance(10ms);
            rozi::test::CapturePluginTwin::deliver(toneBlock());
        }
    }
    // The plug-in delivers empty blocks: the audio manager reports that audio stopped arriving.
    void reportMissingAudio() {
        // Three empty blocks in a row make one report, and it takes three such reports before the
        // controller starts an attempt.
        for (int i = 0; i < 3; ++i) rozi::test::CapturePluginTwin::deliver(QByteArray());
    }
    // Returns without waiting for the handling to finish, so a test can act while an attempt is
    // under way, for example pause the session or raise a second issue.
    void raise(const QString &issue) { fireAndForget(controller->handleCriticalHealthIssue(issue), QStringLiteral("test")); }
    // The attempt has brought capture and the engine back and waits for fresh frames.
    bool attemptRestarted(int startsBefore) {
        // startsBefore has to be read before the issue, because the session's own start is already
        // counted in startCalls. Fresh frames are to be delivered only once both the engine and
        // capture are back.
        return runUntil([&] { return engine.startCalls > startsBefore && audio.audioState() == AudioManager::AudioState::running; });
    }
    std::vector<int> scheduledRetryBackoffs() const {
        std::vector<int> out;
        // Reads the delays in the order the timers were set, so the whole back-off can be compared
        // as one sequence.
        for (const Json &e : health->where("stt_recovery_timer", "action", "scheduled")) out.push_back(e["scheduledBackoffSeconds"].get<int>());
        return out;
    }

    // Declared first and therefore destroyed last, so the preferences file has its directory until
    // the end.
    QTemporaryDir dir_;
    std::unique_ptr<PreferencesStore> prefs_;
    ToastOverlay overlay_;
    ScopedVirtualClock clock;
    rozi::test::CapturePluginTwin plugin;
    AudioManager audio;
    rozi::test::SessionStoreTwin store;
    rozi::test::SessionTrackerTwin tracker;
    rozi::test::ActiveSessionGuardTwin guard;
    rozi::test::SpeechEngineTwin engine;
    rozi::test::MeetingSummaryTwin summary;
    std::shared_ptr<rozi::test::RefusingFfmpegRunner> ffmpeg = std::make_shared<rozi::test::RefusingFfmpegRunner>();
    std::shared_ptr<HealthLog> health = std::make_shared<HealthLog>();
    QStringList notices;
    int endedNoticeDismissals = 0;
    std::vector<nlohmann::ordered_json> startedEvents;
    std::unique_ptr<SessionController> controller;
};

// ---- the ladder

// Fresh frames after the restart: two verify the attempt, one does not.
class SessionRecoveryOutcomeTest : public SessionRecoveryTest, public ::testing::WithParamInterface<int> {};

TEST_P(SessionRecoveryOutcomeTest, ThirdMissingAudioReportStartsOneAttemptAndFreshFramesDecideItsOutcome) {
    const int freshFrames = GetParam();
    const bool verified = freshFrames >= 2;
    start();
    const QString recording = audio.currentFilePath();

    reportMissingAudio();
    EXPECT_EQ(controller->sessionStatus(), "Audio capture recovering (1)");
    EXPECT_FALSE(controller->isSessionHealthy());
    // One block mends the shown status but doesn't reset the count: the next report is number 2,
    // and the third one starts the attempt.
    play(10);
    EXPECT_EQ(controller->sessionStatus(), "Recording") << "arriving audio shows the session healthy again";
    reportMissingAudio();
    EXPECT_EQ(controller->sessionStatus(), "Audio capture recovering (2)");
    step();
    EXPECT_FALSE(controller->isRecovering()) << "two reports start nothing";
    play(10);
    const int startsBefore = engine.startCalls;
    reportMissingAudio();
    ASSERT_TRUE(runUntil([&] { return controller->isRecovering(); }));
    EXPECT_EQ(controller->sessionRecoveryAttempts(), 1);
    ASSERT_TRUE(attemptRestarted(startsBefore));
    EXPECT_EQ(audio.currentFilePath(), recording) << "capture resumes onto the same recording";

    // The blocks come without moving the clock, so they all arrive at the same virtual moment. The
    // wait that follows delivers nothing more, which leaves freshFrames as the whole evidence for
    // the attempt.
    for (int i = 0; i < freshFrames; ++i) rozi::test::CapturePluginTwin::deliver(toneBlock());
    ASSERT_TRUE(runUntil([&] { return !controller->isRecovering(); }, 10s));
    const auto outcomes = health->of("recovery_outcome");
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0]["outcome"], verified ? "verified" : "unverified");
    EXPECT_TRUE(controller->isActive());
    EXPECT_TRUE(controller->recoveryAudioFragments().empty());
    if (verified) {
        EXPECT_EQ(controller->sessionStatus(), "Recording");
        EXPECT_TRUE(controller->isSessionHealthy());
        EXPECT_FALSE(controller->isRecordingOnlyFloor());
        EXPECT_EQ(controller->sessionRecoveryAttempts(), 0) << "a verified attempt gives the budget back";
        EXPECT_FALSE(controller->hasSttRecoveryTimer());
    } else {
        EXPECT_EQ(controller->sessionStatus(), "Transcription paused");
        EXPECT_FALSE(controller->isSessionHealthy());
        EXPECT_TRUE(controller->isRecordingOnlyFloor());
        EXPECT_TRUE(audio.isRecordingOnlyMode()) << "capture goes on writing the recording only";
        // The floor isn't final: this timer drives the retries that can lead off it again, as the
        // next test follows through.
        EXPECT_TRUE(controller->hasSttRecoveryTimer());
        EXPECT_EQ(health->where("recording_only_floor", "action", "entered").size(), 1u);
    }
}

// Two is the smallest number of frames that verifies and one the largest that doesn't, so the pair
// holds the limit from both sides.
INSTANTIATE_TEST_SUITE_P(FreshFrames, SessionRecoveryOutcomeTest, ::testing::Values(2, 1));

TEST_F(SessionRecoveryTest, FloorRetriesFollowTheBackOffAndTheRecordingKeepsOneFile) {
    start();
    const QString recording = audio.currentFilePath();
    raise(QStringLiteral("Persistent audio capture issues"));
    // No audio arrives at all: every attempt is unverified and the floor retries on its back-off.
    ASSERT_TRUE(runUntil([&] { return scheduledRetryBackoffs().size() >= 7; }, 400s, 50ms));
    // The seventh delay is set after the six before it have run, 1 + 2 + 5 + 10 + 20 + 30 = 68 s,
    // plus the waits of the attempts between them; hence the long limit and the coarser step
    // above. It also means that at least six timers have fired.
    EXPECT_EQ(scheduledRetryBackoffs(), (std::vector<int>{1, 2, 5, 10, 20, 30, 60}));
    EXPECT_EQ(controller->sessionStatus(), "Transcription paused");
    EXPECT_TRUE(controller->isActive());
    EXPECT_EQ(health->where("recording_only_floor", "action", "entered").size(), 1u) << "one entry, retries stay on the floor";
    EXPECT_GE(health->where("stt_recovery_timer", "action", "fired").size(), 6u);
    EXPECT_EQ(audio.currentFilePath(), recording);
    EXPECT_TRUE(controller->recoveryAudioFragments().empty());

    // Audio comes back: the next retry (a minute later) is verified and the floor is left.
    const int startsBefore = engine.startCalls;
    // The delay now running is 60 s, so 90 s leave room for it to pass and for capture to restart.
    ASSERT_TRUE(runUntil([&] { return engine.startCalls > startsBefore && audio.audioState() == AudioManager::AudioState::running; }, 90s));
    // 20 ms are two blocks, just enough to verify the attempt.
    play(20);
    ASSERT_TRUE(runUntil([&] { return !controller->isRecordingOnlyFloor(); }, 10s));
    EXPECT_EQ(controller->sessionStatus(), "Recording");
    EXPECT_FALSE(audio.isRecordingOnlyMode());
    // The retry count goes back to 0 with the floor, so a later failure doesn't carry on from the
    // 60 s delay.
    EXPECT_EQ(controller->sttRecoveryAttempt(), 0);
    EXPECT_EQ(health->where("recording_only_floor", "action", "exited").size(), 1u);
}

TEST_F(SessionRecoveryTest, SecondIssueDuringAnAttemptIsDegradedWithARetryButNoFloor) {
    start();
    raise(QStringLiteral("Persistent audio capture issues"));
    // An engine stop shows that the attempt is in the middle of its restart, which is where the
    // second issue has to find it.
    ASSERT_TRUE(runUntil([&] { return controller->isRecovering() && engine.stopCalls > 0; }));
    raise(QStringLiteral("Persistent audio capture issues"));
    // The wait ends on either outcome and the next check tells them apart. If the attempt ended
    // too soon, the test would say so at once instead of running into the time limit.
    ASSERT_TRUE(runUntil([&] { return controller->hasSttRecoveryTimer() || !controller->isRecovering(); }));
    EXPECT_TRUE(controller->isRecovering()) << "the running attempt goes on";
    EXPECT_EQ(controller->sessionStatus(), "Recording (degraded)");
    // A degraded session has a retry waiting but isn't put on the floor, since the first attempt
    // may still succeed.
    EXPECT_FALSE(controller->isRecordingOnlyFloor());
    EXPECT_EQ(controller->sessionRecoveryAttempts(), 1) << "no second attempt";
    const auto entries = health->where("degrade_entry", "reasonCode", "recovery_skipped");
    EXPECT_EQ(entries.size(), 1u);
}

TEST_F(SessionRecoveryTest, IssueWithTheBudgetSpentEntersTheFloorWithoutAnotherAttempt) {
    start();
    raise(QStringLiteral("Persistent audio capture issues"));
    // Without audio the attempt ends unverified, and that keeps it charged to the budget. The
    // second issue then finds nothing left to spend.
    ASSERT_TRUE(runUntil([&] { return controller->isRecordingOnlyFloor() && !controller->isRecovering(); }, 20s));
    const int initializations = engine.initializeCalls;
    raise(QStringLiteral("AudioManager entered error state"));
    ASSERT_TRUE(runUntil([&] { return health->where("degrade_entry", "cascadeRung", "concurrent_or_budget_exhausted").size() >= 1; }));
    // The capture's state is named once ("AudioState.running"), as the capture itself names it.
    for (const Json &entry : health->where("degrade_entry", "cascadeRung", "concurrent_or_budget_exhausted")) {
        // A report without the field gives an empty string, which fails the prefix check instead
        // of slipping through. The second half rejects a doubled prefix.
        const std::string state = entry.value("audioState", std::string());
        EXPECT_TRUE(state.starts_with("AudioState.") && !state.starts_with("AudioState.AudioState.")) << state;
    }
    step();
    EXPECT_EQ(engine.initializeCalls, initializations) << "the budget of one attempt is spent";
    EXPECT_EQ(controller->sessionStatus(), "Transcription paused");
    EXPECT_EQ(controller->sessionRecoveryAttempts(), 1);
}

TEST_F(SessionRecoveryTest, PauseDuringAnAttemptSupersedesItOnceAndRefundsTheBudget) {
    start();
    raise(QStringLiteral("Persistent audio capture issues"));
    ASSERT_TRUE(runUntil([&] { return controller->isRecovering() && engine.stopCalls > 0; }));
    EXPECT_EQ(controller->sessionRecoveryAttempts(), 1);
    // The pause overtakes an attempt that is still at work. Such an attempt says nothing about the
    // audio, so its cost is given back, whereas an unverified one stays charged.
    const bool paused = runTaskAdvancing(controller->pauseSession(), [this] { clock->advance(10ms); });
    EXPECT_TRUE(paused);
    ASSERT_TRUE(runUntil([&] { return !controller->isRecovering(); }, 20s));
    // One jump of 6 s gives a late outcome time to appear. The checks then want a single
    // superseded report and no verdict beside it.
    step(6s);
    const auto superseded = health->where("recovery_outcome", "outcome", "superseded");
    EXPECT_EQ(superseded.size(), 1u);
    EXPECT_TRUE(health->where("recovery_outcome", "outcome", "verified").empty());
    EXPECT_TRUE(health->where("recovery_outcome", "outcome", "unverified").empty());
    EXPECT_EQ(controller->sessionRecoveryAttempts(), 0) << "a superseded attempt costs nothing";
    EXPECT_TRUE(controller->isPaused());
    EXPECT_FALSE(controller->isRecordingOnlyFloor());
}

TEST_F(SessionRecoveryTest, PermissionRefusalOnRestartEndsTheSessionWithTheMicrophoneNotice) {
    start();
    // Set after start(), so the session itself begins normally and the refusal meets the attempt
    // when it restarts capture. It names the microphone in its message and in its source detail,
    // not just by its code.
    plugin.startFailure = PlatformException(QStringLiteral("PERMISSION_DENIED"), QStringLiteral("Microphone permission denied"),
                                            QVariantMap{{QStringLiteral("source"), QStringLiteral("microphone")}});
    raise(QStringLiteral("Transcript stream error (start)"));
    ASSERT_TRUE(runUntil([&] { return !controller->isActive() && !controller->hasOngoingSession(); }, 60s));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0], "Session ended: Rozi lost access to your microphone, so it ended your session. Allow microphone access, "
                          "then start a new session.");
    EXPECT_TRUE(tracker.documentEnded) << "the session ends through the ordinary stop";
    // 1 is the row id of the first session in the store twin; the resumes further down use the
    // same id.
    EXPECT_FALSE(store.isActive(1));
    EXPECT_EQ(health->of("fail_loudly").size(), 1u);

    // The next session's start withdraws the notice about the one that ended.
    const int dismissedBefore = endedNoticeDismissals;
    // The refusal has to be lifted first, or the new session's capture would be refused as well
    // and start() would fail its own check.
    plugin.startFailure.reset();
    start();
    EXPECT_EQ(endedNoticeDismissals, dismissedBefore + 1);
}

TEST_F(SessionRecoveryTest, AStartedSessionQueuesItsWebhookEventWithItsRowOnce) {
    start();
    ASSERT_EQ(startedEvents.size(), 1u);
    const nlohmann::ordered_json &row = startedEvents.front();
    // The row is handed over with its ids already filled in. Its cloud id has to be the tracker's,
    // or the event would name a different session.
    EXPECT_TRUE(row.contains("id") && !row["id"].is_null());
    ASSERT_TRUE(row.contains("firestore_id") && row["firestore_id"].is_string());
    EXPECT_EQ(QString::fromStdString(row["firestore_id"].get<std::string>()), tracker.sessionId);
}

TEST_F(SessionRecoveryTest, VanishedRecordingRestartsOnAFreshFileAndKeepsTheOldOneAsAFragment) {
    start();
    const QString first = audio.currentFilePath();
    ASSERT_FALSE(first.isEmpty());
    // With the path gone under the running capture, the attempt can't resume onto the same
    // recording, as it does in the tests above, and has to begin a new file.
    std::filesystem::remove(first.toStdString());
    const int startsBefore = engine.startCalls;
    raise(QStringLiteral("Persistent audio capture issues"));
    ASSERT_TRUE(attemptRestarted(startsBefore));
    // 30 ms are three blocks, one more than verification needs.
    play(30);
    ASSERT_TRUE(runUntil([&] { return !controller->isRecovering(); }, 10s));
    const QString second = audio.currentFilePath();
    EXPECT_NE(second, first);
    ASSERT_EQ(controller->recoveryAudioFragments().size(), 1u);
    // The old path is listed although its file no longer exists: the list tells what the session
    // wrote to, not what is still on disk.
    EXPECT_EQ(controller->recoveryAudioFragments()[0].path, first);
    EXPECT_TRUE(controller->recordingFragmentedByRecovery());
    ASSERT_FALSE(store.savedUpdates.empty());
    EXPECT_EQ(store.savedUpdates.back().second.audioFilePath, second) << "the row names the new recording";
    EXPECT_EQ(health->where("recovery_outcome", "outcome", "fallback_to_fresh_file").size(), 1u);
    EXPECT_EQ(controller->sessionStatus(), "Recording");

    // The pause keeps the fragment in its snapshot; the resume holds it once.
    ASSERT_TRUE(runTaskAdvancing(controller->pauseSession(), [this] { clock->advance(10ms); }));
    // The snapshot is JSON text in the preferences. Reading it back through the static parser
    // shows what a later process would get, independent of this controller's memory.
    const auto stored = SessionController::pauseSnapshotRecovery(PreferencesStore::instance().getString(QStringLiteral("session_state")).value_or(QString()).toUtf8());
    EXPECT_TRUE(stored.fragmented);
    ASSERT_EQ(stored.fragments.size(), 1u);
    EXPECT_EQ(stored.fragments[0].path, first);
    runTaskAdvancing(controller->resumeSession(QStringLiteral("1")), [this] { clock->advance(10ms); });
    ASSERT_FALSE(controller->isPaused());
    EXPECT_EQ(controller->recoveryAudioFragments().size(), 1u);
}

TEST_F(SessionRecoveryTest, EngineTranscriptReachesTheSessionMetrics) {
    start();
    engine.commit(QStringLiteral("hello there"));
    // The length counts the space as well: 5 + 1 + 5 = 11 characters.
    EXPECT_EQ(controller->sessionMetrics().value("transcriptLength").toInt(), 11);
    EXPECT_TRUE(controller->sessionMetrics().contains("lastTranscriptionTime"));
}

TEST_F(SessionRecoveryTest, IssuesOutsideALiveSessionOrWhileStoppingChangeNothing) {
    // Without a session the issue has to leave no trace, so the whole log must be empty and not
    // just the entries of one kind.
    raise(QStringLiteral("Persistent audio capture issues"));
    step();
    EXPECT_TRUE(health->events.empty());
    start();
    play(30);
    // The jump passes the first 30 s check and stays short of the second. The published duration
    // is that of the check, so it is at most 30 although the clock is already past 31 s.
    clock->advance(31s);
    step();
    EXPECT_TRUE(controller->sessionMetrics().contains("lastHealthCheck")) << "the 30 s check publishes metrics";
    const int total = controller->sessionMetrics().value("totalDuration").toInt();
    EXPECT_TRUE(total >= 29 && total <= 30) << total << " s from the start to the first tick";
    // The third flag marks the session as stopping without running a stop, so the check concerns
    // the issue handling alone. It is cleared at the end, so that TearDown() meets a session in
    // its ordinary state.
    controller->setTransitions(false, false, true);
    raise(QStringLiteral("Persistent audio capture issues"));
    step();
    EXPECT_TRUE(health->of("degrade_entry").empty()) << "a stopping session is left alone";
    controller->setTransitions(false, false, false);
}

// ---- interruptions reported by the platform (a lost sound server, a moved default device)

// The plug-in reports an interruption of the running capture.
void reportInterruption(bool began, bool resetSucceeded = true) {
    // Enters through the plug-in's method call handler, so the audio manager hears of it the way
    // it would from the platform. Only an end carries the result of the reset:
    // reportInterruption(false, false) is an end whose reset failed, and for a beginning the
    // second argument has no effect.
    QVariantMap m{{QStringLiteral("phase"), began ? QStringLiteral("began") : QStringLiteral("ended")},
                  {QStringLiteral("reason"), QStringLiteral("audio-server-lost")}};
    if (!began) m.insert(QStringLiteral("resetSucceeded"), resetSucceeded);
    Zuveziroz::instance().handleMethodCall(QStringLiteral("onAudioInterruption"), m);
}

TEST_F(SessionRecoveryTest, InterruptionThatNeverEndsBecomesACriticalIssueAfterTwoMinutes) {
    reportInterruption(true);  // no session yet: nothing is tracked
    step();
    EXPECT_FALSE(controller->isTranscriptionInterrupted());
    start();
    reportInterruption(true);
    step();
    EXPECT_EQ(audio.interruptionStatus(), AudioManager::AudioInterruptionStatus::began);
    EXPECT_TRUE(controller->isTranscriptionInterrupted());
    EXPECT_TRUE(controller->hasInterruptionWatchdog());

    // No audio arrives while interrupted: the missing-audio reports, the warning banner and the
    // metrics ticks all stand aside.
    for (int i = 0; i < 3; ++i) reportMissingAudio();
    step();
    EXPECT_FALSE(audio.isReceivingAudio());
    EXPECT_EQ(controller->recoveryAttempts(), 0);
    EXPECT_EQ(controller->audioWarningKindName(), QString()) << "an interruption shows no input warning";
    // The two step() calls before add 20 ms, so the loop ends just past 118 s, short of the two
    // minutes. Metrics checks came due after 30, 60 and 90 s, and the missing key shows that none
    // of them published anything.
    for (int i = 0; i < 118; ++i) step(1s);  // to 118 s after the interruption began
    EXPECT_TRUE(health->of("degrade_entry").empty());
    EXPECT_FALSE(controller->sessionMetrics().contains("lastHealthCheck")) << "no metrics tick while interrupted";

    // About 2 s are left of the two minutes, so a limit of 4 s finds a timeout that comes on time
    // and fails for one that comes much later.
    ASSERT_TRUE(runUntil([&] { return !health->where("degrade_entry", "reasonCode", "interruption_timeout").empty(); }, 4s, 100ms));
    EXPECT_FALSE(controller->hasInterruptionWatchdog());
    EXPECT_EQ(health->where("degrade_entry", "reasonCode", "interruption_timeout").size(), 1u);
}

TEST_F(SessionRecoveryTest, EndedInterruptionHoldsTheMetricsTickForFifteenSecondsAndFlowingAudioClearsIt) {
    start();  // the 30 s health check runs from here
    play(14'000);
    reportInterruption(true);
    play(2'000);
    reportInterruption(false);  // about 16 s in: 14 s before the first tick
    step();
    EXPECT_EQ(audio.interruptionStatus(), AudioManager::AudioInterruptionStatus::endedResetSuccess);
    EXPECT_FALSE(controller->isTranscriptionInterrupted());
    EXPECT_FALSE(controller->hasInterruptionWatchdog());
    // start() has used 0.2 s and the blocks since then 16 s, so this play runs from about 16.2 to
    // 32.2 s and takes in the 30 s check. The next one ends at about 62.2 s and takes in the 60 s
    // check.
    play(16'000);
    EXPECT_FALSE(controller->sessionMetrics().contains("lastHealthCheck")) << "an interruption that ended 14 s ago holds the tick";
    play(30'000);
    EXPECT_TRUE(controller->sessionMetrics().contains("lastHealthCheck")) << "44 s after the end the tick runs again";
    EXPECT_EQ(audio.interruptionStatus(), AudioManager::AudioInterruptionStatus::endedResetSuccess) << "audio kept flowing throughout";

    // A gap, then audio flows again: the status returns to none and the session shows healthy,
    // and the gap's missing-audio report was not counted.
    reportMissingAudio();
    step();
    EXPECT_FALSE(audio.isReceivingAudio());
    play(200);
    // The ended status stayed for as long as audio flowed without a break; the change from silence
    // back to audio is what clears it. Until then it also keeps the gap's report from being
    // counted.
    EXPECT_EQ(audio.interruptionStatus(), AudioManager::AudioInterruptionStatus::none);
    EXPECT_EQ(controller->sessionStatus(), "Recording");
    EXPECT_TRUE(controller->isSessionHealthy());
    EXPECT_EQ(controller->recoveryAttempts(), 0);
    EXPECT_TRUE(health->of("degrade_entry").empty());
}

// A pause stops the capture an interruption hit (the plug-in forgets it then, so no end comes): the
// interruption's watchdog must not run on and, two minutes later, bring capture back up under the
// paused session.
TEST_F(SessionRecoveryTest, PauseEndsTheInterruptionOfTheCaptureItStopped) {
    start();
    reportInterruption(true);
    step();
    ASSERT_TRUE(controller->hasInterruptionWatchdog());
    ASSERT_TRUE(runTaskAdvancing(controller->pauseSession(), [this] { clock->advance(10ms); }));
    ASSERT_TRUE(controller->isPaused());
    // The counts are taken once the pause is complete, so growth after this point can only come
    // from something that restarts capture or the engine beneath it.
    const int startsWhilePaused = plugin.count(QStringLiteral("startCapture"));
    const int engineStartsWhilePaused = engine.startCalls;
    EXPECT_FALSE(controller->hasInterruptionWatchdog());
    EXPECT_FALSE(controller->isTranscriptionInterrupted());
    // 130 s go past the two minutes at which a watchdog that was still running would report its
    // timeout.
    for (int i = 0; i < 130; ++i) step(1s);
    EXPECT_TRUE(health->where("degrade_entry", "reasonCode", "interruption_timeout").empty());
    EXPECT_EQ(plugin.count(QStringLiteral("startCapture")), startsWhilePaused) << "no capture while paused";
    EXPECT_EQ(engine.startCalls, engineStartsWhilePaused);
    EXPECT_TRUE(controller->isPaused());

    // The resume starts clear of the old interruption: missing audio is counted again.
    runTaskAdvancing(controller->resumeSession(QStringLiteral("1")), [this] { clock->advance(10ms); });
    ASSERT_FALSE(controller->isPaused());
    play(200);
    EXPECT_EQ(audio.interruptionStatus(), AudioManager::AudioInterruptionStatus::none);
    // Outside an interruption a single report is counted, so the value 1 shows that the old
    // interruption no longer holds reports back.
    reportMissingAudio();
    step();
    EXPECT_EQ(controller->recoveryAttempts(), 1);
}

TEST_F(SessionRecoveryTest, InterruptionEndsAndStopsClearWhatItTracked) {
    start();
    reportInterruption(false);  // an end without a beginning changes nothing
    step();
    EXPECT_EQ(audio.interruptionStatus(), AudioManager::AudioInterruptionStatus::none);
    reportInterruption(true);
    step();
    ASSERT_TRUE(controller->isTranscriptionInterrupted());
    // The interruption is over even when its reset failed; what differs from a good end is the
    // status.
    reportInterruption(false, false);
    step();
    EXPECT_EQ(audio.interruptionStatus(), AudioManager::AudioInterruptionStatus::endedResetFailed);
    EXPECT_FALSE(controller->isTranscriptionInterrupted());
    // A new beginning after an end arms the watchdog again, which gives the stop below something
    // to cancel.
    reportInterruption(true);
    step();
    ASSERT_TRUE(controller->hasInterruptionWatchdog());
    runTaskAdvancing(controller->stopSession(), [this] { clock->advance(10ms); });
    EXPECT_FALSE(controller->isTranscriptionInterrupted());
    EXPECT_FALSE(controller->hasInterruptionWatchdog()) << "the stop cancels the watchdog";
    // The jump goes past the two minutes in one move, so a watchdog that survived the stop would
    // come due here.
    clock->advance(130s);
    step();
    EXPECT_TRUE(health->where("degrade_entry", "reasonCode", "interruption_timeout").empty());
}

// ---- the rules behind the ladder

TEST(SessionHealthRules, PauseSnapshotListsItsRecoveryRecordings) {
    const auto read = [](const char *text) { return SessionController::pauseSnapshotRecovery(QByteArray(text)); };
    // Two of the five entries survive. The empty path, the bare number and the path that isn't a
    // string are dropped without spoiling the good ones around them, and a null display name is
    // read as no value.
    const auto listed = read(R"({"recording_fragmented_by_recovery":true,"recovery_audio_fragments":[{"path":"/r/a.wav","mediaStoreWavDisplayName":null},)"
                             R"({"path":""},7,{"path":3},{"path":"/r/b.wav","mediaStoreWavDisplayName":"b"}]})");
    EXPECT_TRUE(listed.fragmented);
    ASSERT_EQ(listed.fragments.size(), 2u) << "malformed entries are skipped";
    EXPECT_EQ(listed.fragments[0].path, "/r/a.wav");
    EXPECT_EQ(listed.fragments[0].displayName, std::nullopt);
    EXPECT_EQ(listed.fragments[1].displayName, QString("b"));
    // Text that isn't JSON, a top level that isn't an object and fields of the wrong type all read
    // as no recovery. The flag has to be a real boolean: 1 doesn't count as true.
    for (const char *bad : {"not json", "[]", R"({"recovery_audio_fragments":"x","recording_fragmented_by_recovery":1})"}) {
        const auto none = read(bad);
        EXPECT_FALSE(none.fragmented) << bad;
        EXPECT_TRUE(none.fragments.empty()) << bad;
    }
}

TEST(SessionHealthRules, ReasonCodesTakeTheFirstMatchingPhrase) {
    // Some texts hold more than one known phrase because one reason gets wrapped in another. The
    // third contains both "STT recovery retry" and "Recovery skipped" and has to give
    // stt_recovery_retry, so the order matters when a phrase is added. A text without a known
    // phrase gives "other".
    const std::pair<const char *, const char *> cases[] = {
        {"Transcript stream error (recovery): stt_backlog_limit", "stt_backlog_limit"},
        {"Recovery skipped (max attempts): Persistent audio capture issues", "recovery_skipped"},
        {"STT recovery retry: Recovery skipped (concurrent): x", "stt_recovery_retry"},
        {"OMI session health issue: Interruption timeout (iOS failed to resume)", "interruption_timeout"},
        {"Recovery failed (Recovery failed: AudioManager start error)", "recovery_failed"},
        {"Cloud to local fallback unavailable", "cloud_to_local_fallback"},
        {"Audio capture retry (foreground)", "audio_capture_retry"},
        {"AudioManager entered error state", "other"},
    };
    for (const auto &[text, code] : cases) EXPECT_EQ(SessionController::sessionHealthReasonCode(QString::fromLatin1(text)), code) << text;
}

TEST(SessionHealthRules, ForensicsShowADeadMicrophone) {
    // The limit is exclusive: 10000 ms since the last buffer still passes as alive, 10001 is dead,
    // and a negative age is dead too. Integers and floats are taken as numbers, a numeric string
    // isn't. A microphone that reports it isn't capturing is dead even with a buffer 10 ms old,
    // and data without either key proves nothing.
    const std::pair<QVariantMap, bool> cases[] = {
        {QVariantMap{{"msSinceLastMicBuffer", 10000}}, false},
        {QVariantMap{{"msSinceLastMicBuffer", 10001}}, true},
        {QVariantMap{{"msSinceLastMicBuffer", -1}}, true},
        {QVariantMap{{"msSinceLastMicBuffer", QVariant(10001.5f)}}, true},  // a float is a number too
        {QVariantMap{{"msSinceLastMicBuffer", QVariant(qulonglong(10001))}}, true},
        {QVariantMap{{"msSinceLastMicBuffer", QStringLiteral("20000")}}, false},
        {QVariantMap{{"isCapturingMicrophone", false}, {"msSinceLastMicBuffer", 10}}, true},
        {QVariantMap{{"forensicsError", QStringLiteral("unavailable")}}, false},
    };
    for (const auto &[forensics, dead] : cases) EXPECT_EQ(SessionController::forensicsShowMicCaptureDead(forensics), dead) << forensics.keys().join(',').toStdString();
}

TEST(SessionHealthRules, RecoveryFailuresAreClassifiedByTheirCause) {
    // Takes the exception by value with its exact type, so that the rules can rethrow the pointer
    // and catch it as that type.
    auto ptr = [](auto e) { return std::make_exception_ptr(e); };
    const auto fsError = ptr(std::filesystem::filesystem_error("missing", std::make_error_code(std::errc::no_such_file_or_directory)));
    const auto captureLayerOverFile =
        ptr(CaptureRecoveryResumeException(CaptureRecoveryResumeFailureKind::captureLayer, QStringLiteral("missing"), fsError));
    const auto fileLayer = ptr(CaptureRecoveryResumeException(CaptureRecoveryResumeFailureKind::fileLayer, QStringLiteral("gone")));
    const auto deniedCode = ptr(PlatformException(QStringLiteral("PERMISSION_DENIED"), QStringLiteral("no")));
    const auto micText = ptr(std::runtime_error("Microphone permission is not granted"));
    const auto wrappedMic = ptr(CaptureRecoveryResumeException(CaptureRecoveryResumeFailureKind::captureLayer, QStringLiteral("x"), micText));
    const auto storage = ptr(std::runtime_error("storage permission missing"));
    const auto plain = ptr(std::runtime_error("device busy"));

    // The wrapper's own kind outweighs its cause: a capture-layer failure stays one although a
    // missing file lies beneath it. A bare filesystem error counts as a file-layer failure.
    EXPECT_FALSE(SessionController::isPreservedAudioResumeFileLayerFailure(captureLayerOverFile));
    EXPECT_TRUE(SessionController::isPreservedAudioResumeFileLayerFailure(fileLayer));
    EXPECT_TRUE(SessionController::isPreservedAudioResumeFileLayerFailure(fsError));
    EXPECT_FALSE(SessionController::isPreservedAudioResumeFileLayerFailure(plain));

    // A refusal can show in the platform error's code, in the error's text or in the text of a
    // wrapped cause. Here, unlike in the file-layer rule, the cause inside a capture-layer wrapper
    // does count.
    EXPECT_TRUE(SessionController::isPermissionDeniedRecoveryFailure(deniedCode));
    EXPECT_TRUE(SessionController::isPermissionDeniedRecoveryFailure(wrappedMic));
    EXPECT_TRUE(SessionController::isPermissionDeniedRecoveryFailure(storage));
    EXPECT_FALSE(SessionController::isPermissionDeniedRecoveryFailure(plain));

    // Narrower than the rule above, because the text has to mention the microphone: a storage
    // refusal is a permission failure but not a microphone one.
    EXPECT_TRUE(SessionController::isMicrophonePermissionDenial(wrappedMic));
    EXPECT_FALSE(SessionController::isMicrophonePermissionDenial(storage));
    EXPECT_FALSE(SessionController::isMicrophonePermissionDenial(deniedCode)) << "a bare code names no microphone";
}

}  // namespace

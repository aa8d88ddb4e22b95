#include "features/capture/audio_manager.h"

#include "ui/controls/async_progress_controller.h"
#include "fake_capture_plugin.h"
#include "power/sleep_inhibitor.h"
#include "runtime/async_event.h"
#include "runtime/channel_registry.h"
#include "runtime/clock.h"
#include "runtime/method_channel.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "core/config/settings.h"
#include "core/whisper_timing/whisper_timing_ledger.h"
#include "features/capture/zuveziroz.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

using namespace std::chrono_literals;
using rozi::test::runTask;
using rozi::test::runTaskAdvancing;
using State = AudioManager::AudioState;

namespace {

using FakePlugin = FakeCapturePlugin;

struct NoSleepLock : SleepInhibitor::Backend {
    int held = 0;
    std::function<void()> acquire(const QString &, const QString &) override {
        ++held;
        return [this] { --held; };
    }
};

QByteArray block(int16_t base, int samples = 160) {
    QByteArray b(samples * 2, '\0');
    for (int i = 0; i < samples; ++i) qToLittleEndian<qint16>(static_cast<qint16>(base + (i % 50) * 100), b.data() + 2 * i);
    return b;
}

QByteArray silentBlock() { return QByteArray(320, '\0'); }

class AudioManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        SleepInhibitor::setBackend(lock);
        Zuveziroz::instance().resetForTesting();
        plugin.install();
    }
    void TearDown() override {
        ChannelRegistry::instance().removeMethodHandler(QStringLiteral("zuveziroz"));
        Zuveziroz::instance().resetForTesting();
        SleepInhibitor::setBackend(nullptr);
    }
    void startRunning(AudioStartOptions options = {}) {
        runTaskAdvancing(manager.start(1, options), [&] { clock->advance(10ms); });
        ASSERT_EQ(manager.audioState(), State::running);
    }
    // One plug-in block arriving, 10 ms after the previous one.
    void deliver(const QByteArray &b) {
        clock->advance(10ms);
        Zuveziroz::instance().handleMethodCall(QStringLiteral("onMixedAudioData"), b);
    }
    void listenEngine(bool completeAtOnce) {
        manager.whisperRequests()->listen([this, completeAtOnce](std::shared_ptr<WhisperRequest> r) {
            requests.push_back(r);
            requestTimesMs.push_back(clock->monotonicMs() - startMs);
            if (completeAtOnce) r->onComplete();
        });
    }

    ScopedVirtualClock clock;
    std::shared_ptr<NoSleepLock> lock = std::make_shared<NoSleepLock>();
    FakePlugin plugin;
    AudioManager manager;
    std::vector<std::shared_ptr<WhisperRequest>> requests;
    std::vector<qint64> requestTimesMs;
    qint64 startMs = 0;
};

TEST_F(AudioManagerTest, OneSecondRecordedThenStoppedGivesACompleteWavAndDeliversItsPath) {
    startRunning({.newSession = true, .enableRecording = true});
    EXPECT_EQ(lock->held, 1);
    const auto lastStart = std::find_if(plugin.calls.rbegin(), plugin.calls.rend(),
                                        [](const auto &c) { return c.method == QStringLiteral("startCapture"); });
    ASSERT_NE(lastStart, plugin.calls.rend());
    EXPECT_EQ(lastStart->argument.toMap(),
              (QVariantMap{{QStringLiteral("requireSystemAudio"), true}, {QStringLiteral("newSession"), true}}));
    QByteArray sent;
    for (int i = 0; i < 100; ++i) {
        const QByteArray b = block(int16_t(i * 7));
        sent += b;
        deliver(b);
    }
    const QString path = manager.currentFilePath();
    EXPECT_EQ(QFileInfo(path).size(), 44) << "nothing is written before 2 s are pending";
    runTaskAdvancing(manager.stop(), [&] { clock->advance(10ms); });
    EXPECT_EQ(manager.audioState(), State::stopped);
    EXPECT_EQ(lock->held, 0);
    EXPECT_EQ(runTask(manager.recordingPath()), std::optional<QString>(path));
    EXPECT_EQ(runTask(manager.recordingPath()), std::optional<QString>(path)) << "a second caller reads the same path";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray all = f.readAll();
    ASSERT_EQ(all.size(), 32'044);
    EXPECT_EQ(all.left(4), QByteArray("RIFF"));
    EXPECT_EQ(qFromLittleEndian<quint32>(all.constData() + 4), 32'036u);
    EXPECT_EQ(qFromLittleEndian<quint32>(all.constData() + 40), 32'000u);
    EXPECT_EQ(all.mid(44), sent);
}

TEST_F(AudioManagerTest, SilenceAndEmptyBlocksDriveTheWarningFlagsAndRecovery) {
    startRunning();
    int recoveries = 0;
    QObject::connect(&manager, &AudioManager::recoveryRequested, [&] { ++recoveries; });
    for (int i = 0; i < 499; ++i) deliver(silentBlock());
    EXPECT_TRUE(manager.isCapturingActualAudio()) << "just under 5 s of silence";
    deliver(silentBlock());
    deliver(silentBlock());
    EXPECT_FALSE(manager.isCapturingActualAudio());
    deliver(block(1000));
    EXPECT_TRUE(manager.isCapturingActualAudio());

    deliver(QByteArray());
    deliver(QByteArray());
    EXPECT_TRUE(manager.isReceivingAudio());
    EXPECT_EQ(recoveries, 0);
    deliver(QByteArray());
    EXPECT_FALSE(manager.isReceivingAudio());
    EXPECT_EQ(recoveries, 1);
    deliver(QByteArray());
    EXPECT_EQ(recoveries, 2) << "every further empty block asks again";
    deliver(block(1000));
    EXPECT_TRUE(manager.isReceivingAudio());

    runTaskAdvancing(manager.toggleMicrophoneMute(), [&] { clock->advance(10ms); });
    ASSERT_TRUE(manager.isMicrophoneMuted());
    for (int i = 0; i < 600; ++i) deliver(silentBlock());
    EXPECT_TRUE(manager.isCapturingActualAudio()) << "the silence of a muted microphone raises no warning";
}

TEST_F(AudioManagerTest, StartingAndStoppingCaptureClearTheBannerTextAndAnIdleStopKeepsIt) {
    Settings &s = Settings::instance();
    s.updateWarningBannerText(QStringLiteral("Scheduled maintenance"));
    runTaskAdvancing(manager.stop(), [&] { clock->advance(10ms); });
    EXPECT_EQ(s.warningBannerText(), QStringLiteral("Scheduled maintenance")) << "nothing was running";
    int changes = 0;
    QObject::connect(&s, &Settings::warningBannerTextChanged, &manager, [&] { ++changes; });
    startRunning();
    EXPECT_EQ(s.warningBannerText(), QString());
    EXPECT_EQ(changes, 1);
    s.updateWarningBannerText(QStringLiteral("Degraded transcription"));
    deliver(block(1000));
    EXPECT_EQ(s.warningBannerText(), QStringLiteral("Degraded transcription")) << "audio itself leaves the text alone";
    runTaskAdvancing(manager.stop(), [&] { clock->advance(10ms); });
    EXPECT_EQ(s.warningBannerText(), QString());
    EXPECT_EQ(changes, 3);
}

// Blocks on either side of the silence limit (an RMS of 0.0002 full scale, 6.5536 in sample units).
struct SilenceCase {
    const char *name;
    std::vector<int16_t> samples;
    bool silent;
};
void PrintTo(const SilenceCase &c, std::ostream *os) { *os << c.name; }
class AudioSilenceLimit : public ::testing::TestWithParam<SilenceCase> {};

TEST_P(AudioSilenceLimit, IsDecidedByTheRootMeanSquareOfTheWholeSamples) {
    const SilenceCase &c = GetParam();
    QByteArray bytes(qsizetype(c.samples.size()) * 2, '\0');
    for (size_t i = 0; i < c.samples.size(); ++i) qToLittleEndian<qint16>(c.samples[i], bytes.data() + 2 * i);
    EXPECT_EQ(AudioManager::isCompleteSilence(bytes), c.silent);
    EXPECT_EQ(AudioManager::isCompleteSilence(bytes + QByteArray(1, '\x7f')), c.silent) << "a trailing odd byte is no sample";
}

std::vector<int16_t> withOne(int16_t value) {
    std::vector<int16_t> v(160, 0);
    v[37] = value;
    return v;
}

INSTANTIATE_TEST_SUITE_P(AudioManager, AudioSilenceLimit,
                         ::testing::Values(SilenceCase{"steady_6", std::vector<int16_t>(160, 6), true},
                                           SilenceCase{"steady_minus_7", std::vector<int16_t>(160, -7), false},
                                           SilenceCase{"one_sample_82", withOne(82), true},
                                           SilenceCase{"one_sample_83", withOne(83), false},
                                           SilenceCase{"full_scale_negative", withOne(-32768), false},
                                           SilenceCase{"no_whole_sample", {}, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AudioManagerTest, BlocksOutsideRunningAreDroppedUnseen) {
    const qint64 before = manager.processedBufferCount();
    Zuveziroz::instance().handleMethodCall(QStringLiteral("onMixedAudioData"), block(1000));
    runTask(manager.processAudioData(block(1000)));
    EXPECT_EQ(manager.processedBufferCount(), before);
    EXPECT_EQ(manager.audioLevel(), 0.0);
}

TEST_F(AudioManagerTest, NormalSpeedSendsAPreviewEveryFiveSecondsAndASummaryAtTwentyNine) {
    auto ledger = std::make_shared<WhisperTimingLedger>(true);
    manager.setWhisperTimingLedger(ledger);
    startRunning({.enableRecording = true});
    listenEngine(true);
    startMs = clock->monotonicMs();
    for (int i = 0; i < 2900; ++i) deliver(block(int16_t(500 + i % 13)));
    ASSERT_GE(requests.size(), 2u);
    EXPECT_FALSE(requests[0]->isSummary());
    EXPECT_EQ(requests[0]->samples().size(), 80'000);
    EXPECT_EQ(requestTimesMs[0], 5'000);
    EXPECT_EQ(requests[0]->generation(), 1);
    const auto summary = std::find_if(requests.begin(), requests.end(), [](const auto &r) { return r->isSummary(); });
    ASSERT_NE(summary, requests.end());
    EXPECT_EQ((*summary)->samples().size(), 464'000);
    EXPECT_EQ(requestTimesMs[size_t(summary - requests.begin())], 29'000);
    ASSERT_TRUE((*summary)->sampleSpans().has_value());
    EXPECT_EQ(*(*summary)->sampleSpans(), (QList<WhisperSampleSpan>{{0, 464'000}}));
    EXPECT_EQ(manager.tempBufferSamples(), 0) << "the summary supersedes the preview audio";
    EXPECT_TRUE(ledger->acceptsTimedEvidence());
    runTaskAdvancing(manager.stop(), [&] { clock->advance(10ms); });
}

// How a running capture's blocks are taken along each route, reached by a start's options or by
// the session's switches on the running capture.
struct RouteCase {
    const char *name;
    AudioStartOptions options;
    std::function<void(AudioManager &)> switchRoute;
    bool broadcastsPcm;
    bool buffersForWhisper;
    bool keepsTimedEvidence;
    bool cloud;
    bool streaming;
    bool recordingOnly;
};
void PrintTo(const RouteCase &c, std::ostream *os) { *os << c.name; }

class AudioManagerRoute : public AudioManagerTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(AudioManagerRoute, BlocksGoWhereTheRouteSaysAndTheGettersReportTheChoices) {
    const RouteCase &c = GetParam();
    auto ledger = std::make_shared<WhisperTimingLedger>(true);
    manager.setWhisperTimingLedger(ledger);
    AudioStartOptions options = c.options;
    options.enableRecording = true;
    startRunning(options);
    if (c.switchRoute) c.switchRoute(manager);
    qint64 broadcastBytes = 0;
    QObject::connect(&manager, &SpeechAudioSource::pcmFrame, [&](const QByteArray &b) { broadcastBytes += b.size(); });
    listenEngine(true);
    for (int i = 0; i < 600; ++i) deliver(block(700));
    EXPECT_EQ(broadcastBytes, c.broadcastsPcm ? 600 * 320 : 0);
    EXPECT_EQ(manager.summaryBufferSamples(), c.buffersForWhisper ? 96'000 : 0);
    EXPECT_EQ(!requests.empty(), c.buffersForWhisper) << "the preview at 5 s";
    EXPECT_EQ(ledger->acceptsTimedEvidence(), c.keepsTimedEvidence);
    EXPECT_EQ(manager.useCloudProvider(), c.cloud);
    EXPECT_EQ(manager.useStreamingEngine(), c.streaming);
    EXPECT_EQ(manager.isRecordingOnlyMode(), c.recordingOnly);
    const QString path = manager.currentFilePath();
    runTaskAdvancing(manager.stop(), [&] { clock->advance(10ms); });
    EXPECT_EQ(QFileInfo(path).size(), 44 + 600 * 320) << "every route records";
    EXPECT_EQ(manager.bufferedSampleRoom(), 0) << "the stopped capture keeps no room for samples";
    EXPECT_FALSE(manager.useCloudProvider() || manager.useStreamingEngine() || manager.isRecordingOnlyMode()) << "a stop forgets the route";
}

INSTANTIATE_TEST_SUITE_P(
    AudioManager, AudioManagerRoute,
    ::testing::Values(
        RouteCase{"on_device", {}, nullptr, true, true, true, false, false, false},
        RouteCase{"streaming_engine", {.useStreamingEngine = true}, nullptr, true, false, false, false, true, false},
        RouteCase{"cloud_provider", {.useCloudProvider = true}, nullptr, false, false, false, true, false, false},
        RouteCase{"cloud_over_streaming", {.useCloudProvider = true, .useStreamingEngine = true}, nullptr, false, false, false, true, true,
                  false},
        RouteCase{"capture_only_recovery", {.captureOnlyRecovery = true}, nullptr, false, false, false, false, false, true},
        RouteCase{"recording_only_over_cloud", {.useCloudProvider = true}, [](AudioManager &m) { m.enterRecordingOnlyMode(); }, false,
                  false, false, true, false, true},
        RouteCase{"recording_only_left_for_streaming", {.useCloudProvider = true},
                  [](AudioManager &m) {
                      m.enterRecordingOnlyMode();
                      m.exitRecordingOnlyMode(2, true);
                  },
                  true, false, false, false, true, false},
        RouteCase{"cloud_fall_back", {.useCloudProvider = true}, [](AudioManager &m) { m.switchToLocalTranscriptionMode(2); }, true, true,
                  false, false, false, false},
        RouteCase{"streaming_switched_to_whisper", {.useStreamingEngine = true},
                  [](AudioManager &m) { runTask(m.switchToWhisperBufferingInPlace(2)); }, true, true, false, false, false, false},
        RouteCase{"whisper_switch_aborted", {.useStreamingEngine = true},
                  [](AudioManager &m) {
                      runTask(m.switchToWhisperBufferingInPlace(2));
                      runTask(m.abortWhisperBufferingInPlace());
                  },
                  true, false, false, false, true, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(AudioManagerTest, AStuckGateIsReportedOnceBetweenNinetyAndHundredTwentySeconds) {
    rozi::test::ScopedLogCapture logs;
    startRunning();
    listenEngine(false);  // the preview at 5 s never completes
    startMs = clock->monotonicMs();
    int reports = 0;
    qint64 firstReportMs = -1;
    for (int i = 0; i < 15'000; ++i) {
        deliver(block(600));
        const int now = int(std::count_if(logs->breadcrumbs.begin(), logs->breadcrumbs.end(),
                                          [](const auto &b) { return b.message.contains(QStringLiteral("Transcription gate stuck")); }));
        if (now > reports && firstReportMs < 0) firstReportMs = clock->monotonicMs() - startMs;
        reports = now;
    }
    EXPECT_EQ(reports, 1);
    EXPECT_GE(firstReportMs - 5'000, 90'000);
    EXPECT_LE(firstReportMs - 5'000, 120'000);
    runTaskAdvancing(manager.stop(nullptr, std::nullopt, true), [&] { clock->advance(10ms); });
}

// 70 s of speech held back behind a preview that never finished.
class AudioManagerDrainTest : public AudioManagerTest {
protected:
    void buildBacklog() {
        startRunning({.enableRecording = true});
        listenEngine(false);
        for (int i = 0; i < 7000; ++i) deliver(block(700));
        ASSERT_EQ(manager.summaryBufferSamples(), 1'120'000);
        ASSERT_EQ(requests.size(), 1u);
        requests.clear();
    }
    // From now on the engine completes each request on the next turn, except the listed indexes.
    void engineCompletesLater(std::set<int> never = {}) {
        manager.whisperRequests()->listen([this, never](std::shared_ptr<WhisperRequest> r) {
            const int index = int(requests.size());
            requests.push_back(r);
            if (never.count(index)) held.push_back(r);
            else QTimer::singleShot(0, [r] { r->onComplete(); });
        });
    }
    // The engine calls every request back once its job is over, so the held ones are called back
    // when the test ends; otherwise the drain's wait for them would outlive the test.
    void TearDown() override {
        for (const auto &r : held) r->onComplete();
        held.clear();
        clock->flush();
        AudioManagerTest::TearDown();
    }
    AsyncProgressController progress;
    std::vector<std::shared_ptr<WhisperRequest>> held;
};

TEST_F(AudioManagerDrainTest, StopDrainsTheBacklogInTwentyNineSecondChunksWithProgress) {
    buildBacklog();
    engineCompletesLater();
    std::vector<double> fractions;
    QObject::connect(&progress, &AsyncProgressController::progressChanged, [&] { fractions.push_back(progress.progress()); });
    const QString path = manager.currentFilePath();
    runTaskAdvancing(manager.stop(&progress), [&] { clock->advance(10ms); });
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0]->samples().size(), 464'000);
    EXPECT_EQ(requests[1]->samples().size(), 464'000);
    EXPECT_EQ(requests[2]->samples().size(), 192'000);
    ASSERT_GE(fractions.size(), 3u);
    EXPECT_NEAR(fractions[fractions.size() - 3], 0.414, 0.01);
    EXPECT_NEAR(fractions[fractions.size() - 2], 0.829, 0.01);
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
    EXPECT_EQ(progress.statusText(), QStringLiteral("Summary audio processing complete"));
    EXPECT_EQ(runTask(manager.recordingPath()), std::optional<QString>(path));
    EXPECT_EQ(QFileInfo(path).size(), 44 + 7000 * 320);
}

TEST_F(AudioManagerDrainTest, AChunkThatNeverCompletesEndsTheDrainAfterFiveMinutesAndTheWavIsStillFinalized) {
    buildBacklog();
    engineCompletesLater({1});
    const QString path = manager.currentFilePath();
    const qint64 before = clock->monotonicMs();
    runTaskAdvancing(manager.stop(&progress), [&] { clock->advance(1s); });
    EXPECT_GE(clock->monotonicMs() - before, 300'000);
    EXPECT_EQ(requests.size(), 2u);
    EXPECT_EQ(progress.statusText(), QStringLiteral("Summary audio processing timed out. Please try again."));
    EXPECT_EQ(manager.audioState(), State::stopped);
    EXPECT_EQ(runTask(manager.recordingPath()), std::optional<QString>(path));
}

TEST_F(AudioManagerDrainTest, WithoutAnOpenRequestStreamEverySampleStaysForLater) {
    struct Case {
        const char *name;
        bool close;
    };
    buildBacklog();
    for (const Case c : {Case{"no listener", false}, Case{"closed", true}}) {
        SCOPED_TRACE(c.name);
        manager.whisperRequests()->listen(nullptr);
        if (c.close) manager.whisperRequests()->close();
        const auto result = runTaskAdvancing(manager.drainSummaryBacklog(&progress), [&] { clock->advance(10ms); });
        EXPECT_EQ(result.processedChunks, 0);
        EXPECT_EQ(result.remainingSamples, 1'120'000);
        EXPECT_EQ(manager.summaryBufferSamples(), 1'120'000);
        EXPECT_EQ(progress.statusText(), QStringLiteral("Summary audio processing failed. Please try again."));
        EXPECT_FALSE(manager.isTranscribing());
    }
    runTaskAdvancing(manager.stop(nullptr, std::nullopt, true), [&] { clock->advance(10ms); });
}

TEST_F(AudioManagerTest, AStopWhileThePluginStartIsPendingLeavesTheStartWithoutPublishing) {
    plugin.holdStart = std::make_shared<AsyncEvent>();
    bool startDone = false;
    auto starting = [&]() -> QCoro::Task<void> {
        AudioStartOptions options;
        options.newSession = true;
        co_await manager.start(1, options);
        startDone = true;
    };
    auto task = starting();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return plugin.count(QStringLiteral("startCapture")) == 1; }));
    EXPECT_EQ(manager.audioState(), State::starting);
    runTaskAdvancing(manager.stop(), [&] { clock->advance(10ms); });
    EXPECT_EQ(manager.audioState(), State::stopped);
    const int stopsBefore = plugin.count(QStringLiteral("stopCapture"));
    plugin.holdStart->set();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return startDone; }));
    EXPECT_EQ(manager.audioState(), State::stopped);
    EXPECT_GT(plugin.count(QStringLiteral("stopCapture")), stopsBefore) << "a plug-in started after the stop is stopped again";
    EXPECT_EQ(lock->held, 0);
}

TEST_F(AudioManagerTest, RetryableStartFailuresAreRetriedTwiceThenFailTheStart) {
    rozi::test::ScopedLogCapture logs;
    plugin.retryableFailuresLeft = 3;
    EXPECT_THROW(runTaskAdvancing(manager.start(1, {.newSession = true}), [&] { clock->advance(10ms); }), std::exception);
    EXPECT_EQ(plugin.count(QStringLiteral("startCapture")), 3);
    EXPECT_TRUE(logs->contains(QStringLiteral("retry 1/2")));
    EXPECT_TRUE(logs->contains(QStringLiteral("retry 2/2")));
    EXPECT_EQ(manager.audioState(), State::error);
    EXPECT_EQ(manager.errorMessage(), QStringLiteral("Exception: Failed to start audio capture on this computer (unknown reason)"));
    EXPECT_EQ(lock->held, 0);

    // Two failures are absorbed by the retries.
    manager.resetErrorState();
    plugin.retryableFailuresLeft = 2;
    startRunning();
    runTaskAdvancing(manager.stop(), [&] { clock->advance(10ms); });
}

TEST_F(AudioManagerTest, TheTailIsWrittenAndCutAtThirtyOneSeconds) {
    startRunning({.enableRecording = true});
    plugin.tail = QByteArray(1'200'000, '\x01');
    const QString path = manager.currentFilePath();
    runTaskAdvancing(manager.stop(nullptr, std::nullopt, true), [&] { clock->advance(10ms); });
    EXPECT_EQ(QFileInfo(path).size(), 44 + AudioManager::kMaxDesktopTailBytes);
}

}  // namespace

namespace {

TEST(AudioCaptureErrors, PrintTheirCodeAndDetailsOrSayUnknown) {
    const QVariantMap stage{{QStringLiteral("stage"), QStringLiteral("start")}};
    const QVariantMap nested{{QStringLiteral("osStatus"), -50}, {QStringLiteral("steps"), QVariantList{1, QStringLiteral("b")}}};
    struct Case {
        std::exception_ptr error;
        QString text;
    };
    const Case cases[] = {
        {std::make_exception_ptr(MicrophoneCaptureException(QStringLiteral("mic_failed"), stage)),
         "MicrophoneCaptureException(code: mic_failed, details: {stage: start})"},
        {std::make_exception_ptr(MicrophoneCaptureException(std::nullopt, std::nullopt)),
         "MicrophoneCaptureException(code: unknown, details: {})"},
        {std::make_exception_ptr(SystemAudioCaptureException(QStringLiteral("tap"), nested)),
         "SystemAudioCaptureException(code: tap, details: {osStatus: -50, steps: [1, b]})"},
        {std::make_exception_ptr(SystemAudioPermissionException(std::nullopt)), "SystemAudioPermissionException(code: unknown)"},
        {std::make_exception_ptr(std::runtime_error("Failed to start")), "Exception: Failed to start"},
    };
    for (const Case &c : cases) EXPECT_EQ(captureFailureText(c.error), c.text);
}

}  // namespace

TEST_F(AudioManagerTest, AMicrophoneThatFailsAloneFailsTheStartWithItsCodeAndDetails) {
    plugin.startAnswers.push_back([] {
        return QVariant(QVariantMap{{QStringLiteral("micStarted"), false},
                                    {QStringLiteral("systemStarted"), true},
                                    {QStringLiteral("errorCode"), QStringLiteral("mic_failed")},
                                    {QStringLiteral("errorDetails"), QVariantMap{{QStringLiteral("stage"), QStringLiteral("start")}}}});
    });
    EXPECT_THROW(runTaskAdvancing(manager.start(1, {.newSession = true}), [&] { clock->advance(10ms); }), MicrophoneCaptureException);
    EXPECT_EQ(manager.audioState(), State::error);
    EXPECT_EQ(manager.errorMessage(), QStringLiteral("MicrophoneCaptureException(code: mic_failed, details: {stage: start})"));
}

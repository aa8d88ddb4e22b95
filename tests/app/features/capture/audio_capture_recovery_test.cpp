// Pause and resume, recovery suspension, automatic recovery, abort, the start's retries with its
// dialogs, microphone mute and disconnection, and the session row's recording path, all on the
// plug-in's channel twin and virtual time.
#include "features/capture/audio_manager.h"

#include "crash_reports/crash_report_client.h"
#include "fake_capture_plugin.h"
#include "power/sleep_inhibitor.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "core/session/session_start_progress.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "features/capture/audio_capture_dialogs.h"
#include "features/capture/zuveziroz.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using rozi::test::runTask;
using rozi::test::runTaskAdvancing;
using rozi::test::spinUntil;
using State = AudioManager::AudioState;

namespace {

// Counts the sleep locks that are taken and not yet given back. Tests read held as 1 while capture
// runs and 0 once it is paused or aborted, so a leaked lock or a double release shows up as a
// wrong number.
struct NoSleepLock : SleepInhibitor::Backend {
    int held = 0;
    std::function<void()> acquire(const QString &, const QString &) override {
        ++held;
        // The release closure points back at this backend, so the backend has to outlive each
        // closure it hands out. The fixture keeps its own shared_ptr for that reason.
        return [this] { --held; };
    }
};

// Builds a sawtooth of little-endian 16-bit samples: base 100 gives 100, 200 and so on up to
// 5,000, then starts at 100 again. The default 160 samples make 320 bytes, the unit behind the
// byte counts below. Base plus 4,900 must stay within 32,767, or the cast changes the values.
QByteArray block(int16_t base, int samples = 160) {
    QByteArray b(samples * 2, '\0');
    for (int i = 0; i < samples; ++i) qToLittleEndian<qint16>(static_cast<qint16>(base + (i % 50) * 100), b.data() + 2 * i);
    return b;
}

// A file that cannot be opened reads as empty, so a missing recording fails the callers' size or
// content checks.
QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The WAV's two size fields agree with its length.
void expectConsistentWav(const QString &path) {
    // For 250 blocks the data is 80,000 bytes and the file 80,044, so offset 4 must hold 80,036
    // and offset 40 must hold 80,000. The length check comes first because the reads below take
    // raw pointers into the header.
    const QByteArray all = readAll(path);
    ASSERT_GE(all.size(), 44);
    EXPECT_EQ(qFromLittleEndian<quint32>(all.constData() + 4), quint32(all.size() - 8));
    EXPECT_EQ(qFromLittleEndian<quint32>(all.constData() + 40), quint32(all.size() - 44));
}

// The live session's row as a scripted store: `row` is read, each write is kept, and the first
// one fails when `failFirst` says so.
struct SessionRowsTwin final : capture::SessionRowAccess {
    QVariantMap row;
    bool failFirst = false;
    std::vector<std::pair<qint64, QString>> stores;
    QVariantMap currentSession() const override { return row; }
    QCoro::Task<void> storeAudioPath(qint64 sessionId, QString path) override {
        // The attempt is noted before the failure is thrown, so a refused write counts in stores
        // as well. With failFirst set, one refusal and one success therefore make two entries.
        stores.emplace_back(sessionId, path);
        if (failFirst) {
            // Cleared before the throw, so that the next attempt goes through.
            failFirst = false;
            throw std::runtime_error("database is locked");
        }
        co_return;
    }
};

// The live session's stop dialog: counts the times it is opened.
struct StopDialogTwin final : capture::StopDialogOpener {
    int opened = 0;
    void openStopDialog() override { ++opened; }
};

// Fixture that wires an AudioManager to the fake plug-in, a counting sleep lock and virtual time.
// Audio enters through handleMethodCall, as if the plug-in had sent it, and nothing that waits on
// the clock comes due until a helper advances it.
class CaptureTest : public ::testing::Test {
protected:
    // The channel object and the dialogs are process-wide singletons, so state from an earlier
    // test has to be cleared here. The manager already exists at this point, since members are
    // constructed before SetUp runs.
    void SetUp() override {
        SleepInhibitor::setBackend(lock);
        Zuveziroz::instance().resetForTesting();
        AudioCaptureDialogs::instance().resetForTesting();
        plugin.install();
    }
    // Runs while the manager and the plug-in twin are still alive, as members are destroyed after
    // TearDown. Taking the handler out here keeps the registry from holding one that refers to a
    // twin about to go away.
    void TearDown() override {
        AudioCaptureDialogs::instance().resetForTesting();
        ChannelRegistry::instance().removeMethodHandler(QStringLiteral("zuveziroz"));
        Zuveziroz::instance().resetForTesting();
        SleepInhibitor::setBackend(nullptr);
    }
    // Runs a task to its end while moving virtual time on by step, so that back-offs and timeouts
    // inside it can elapse. Awaiting such a task without advancing the clock could wait forever.
    template <typename T>
    T drive(QCoro::Task<T> task, std::chrono::milliseconds step = 10ms) {
        return runTaskAdvancing(std::move(task), [&] { clock->advance(step); });
    }
    void startRunning(AudioStartOptions options = {}) {
        drive(manager.start(1, options));
        ASSERT_EQ(manager.audioState(), State::running);
    }
    // Moves the clock before handing over the block, so that each block arrives 10 ms after the
    // previous one. With 160 samples per block that is the pace of 16 kHz audio.
    void deliver(const QByteArray &b) {
        clock->advance(10ms);
        Zuveziroz::instance().handleMethodCall(QStringLiteral("onMixedAudioData"), b);
    }
    // Returns the exact bytes sent, for comparison with the file. The base changes over a cycle of
    // 17, so a lost, repeated or swapped neighbouring block alters the result. 250 blocks give
    // 80,000 bytes and take 2.5 s of virtual time.
    QByteArray deliverBlocks(int n, int16_t base = 100) {
        QByteArray sent;
        for (int i = 0; i < n; ++i) {
            const QByteArray b = block(int16_t(base + i % 17));
            sent += b;
            deliver(b);
        }
        return sent;
    }
    // Lets virtual time pass in steps, running what each step makes due.
    void wait(std::chrono::milliseconds total, std::chrono::milliseconds step = 100ms) {
        // Time moves in whole steps, so a total that is no multiple of the step is overshot: 250
        // ms at 100 ms steps lasts 300 ms. Events are processed after each step, so that timers
        // fire near their due time and not all at the end.
        for (auto t = 0ms; t < total; t += step) {
            clock->advance(step);
            QCoreApplication::processEvents();
        }
    }

    // The order of these members matters: they are constructed from top to bottom and destroyed in
    // reverse. The clock is there before the manager and outlives it, and the manager goes first,
    // while the lock, the plug-in twin and the stop dialog still exist.
    ScopedVirtualClock clock;
    std::shared_ptr<NoSleepLock> lock = std::make_shared<NoSleepLock>();
    FakeCapturePlugin plugin;
    std::shared_ptr<StopDialogTwin> stopDialog = std::make_shared<StopDialogTwin>();
    AudioManager manager{nullptr, nullptr, stopDialog};
};

// ---- pause and resume -------------------------------------------------------------------------

TEST_F(CaptureTest, PauseLeavesAConsistentOpenRecordingThatResumeContinues) {
    startRunning({.newSession = true, .enableRecording = true});
    const QByteArray first = deliverBlocks(250);
    const QString path = manager.currentFilePath();
    drive(manager.pause());
    EXPECT_EQ(manager.audioState(), State::stopped);
    EXPECT_EQ(lock->held, 0);
    EXPECT_EQ(QFileInfo(path).size(), 44 + first.size()) << "every pending byte is written by the pause";
    expectConsistentWav(path);

    drive(manager.resume(path, false, 2));
    EXPECT_EQ(manager.audioState(), State::running);
    EXPECT_EQ(lock->held, 1);
    // Base 700 keeps these blocks apart from the first 250, whose bases run from 100 to 116, so
    // the comparison below also notices data written over the first part or in the wrong order.
    const QByteArray second = deliverBlocks(200, 700);
    drive(manager.stop(nullptr, std::nullopt, true));
    EXPECT_EQ(runTask(manager.recordingPath()), std::optional<QString>(path));
    EXPECT_EQ(readAll(path).mid(44), first + second);
    expectConsistentWav(path);
}

// A resume appends at the larger of 44 and the file's size. The 1,044-byte file counts as 1,000
// data bytes and grows at offset 1,044, while a missing or 20-byte file starts over with a header
// and no data. After 200 blocks the first case must be 65,044 bytes long, with 65,000 in its data
// size field.
TEST_F(CaptureTest, ResumeAppendsAfterTheFileAndRefusesAnyStateButStopped) {
    struct Case {
        const char *name;
        qint64 existingBytes;  // -1: no file
    };
    for (const Case c : {Case{"1,044-byte file", 1044}, Case{"missing file", -1}, Case{"shorter than a header", 20}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("paused.wav"));
        QByteArray existing;
        if (c.existingBytes >= 0) {
            // The filler is no valid header, so the check of the size fields below passes only if
            // the resume or the writing after it sets both fields itself.
            existing = QByteArray(int(c.existingBytes), '\x05');
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(existing);
        }
        AudioManager fresh;
        drive(fresh.resume(path, false, 4));
        ASSERT_EQ(fresh.audioState(), State::running);
        const qint64 start = std::max<qint64>(44, existing.size());
        EXPECT_EQ(fresh.recordedDataBytes(), start - 44);
        QByteArray sent;
        // 200 blocks are 64,000 bytes, and the file is read while capture still runs. The test
        // thus expects all of them on disk without a pause or stop to flush them.
        for (int i = 0; i < 200; ++i) {
            const QByteArray b = block(int16_t(300 + i));
            sent += b;
            clock->advance(10ms);
            Zuveziroz::instance().handleMethodCall(QStringLiteral("onMixedAudioData"), b);
        }
        const QByteArray all = readAll(path);
        ASSERT_EQ(all.size(), start + sent.size());
        EXPECT_EQ(all.mid(int(start)), sent);
        expectConsistentWav(path);
        rozi::test::ScopedLogCapture logs;
        try {
            drive(fresh.resume(path, false, 5));
            ADD_FAILURE() << "a running capture cannot be resumed";
        } catch (const std::exception &e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("Cannot resume audio when state is AudioState.running"));
        }
        drive(fresh.stop(nullptr, std::nullopt, true));
    }
}

// A session that never had a file has no path to hand to resume. Blocks are still processed and
// counted then, but no file is opened, and a later request for the recording path is answered with
// nullopt.
TEST_F(CaptureTest, APausedSessionWithoutARecordingResumesCaptureWithoutAFile) {
    startRunning();
    drive(manager.pause());
    drive(manager.resume(QString(), false, 2));
    EXPECT_EQ(manager.audioState(), State::running);
    EXPECT_FALSE(manager.isRecordingToFile());
    deliverBlocks(10);
    EXPECT_EQ(manager.processedBufferCount(), 10);
    drive(manager.stop(nullptr, std::nullopt, true));
    EXPECT_EQ(runTask(manager.recordingPath()), std::nullopt);
}

// ---- recovery suspension ----------------------------------------------------------------------

TEST_F(CaptureTest, SuspensionCutsUncountedBytesAndResumesOntoTheSameRecording) {
    startRunning({.enableRecording = true});
    deliverBlocks(200);
    const QString path = manager.currentFilePath();
    const qint64 counted = manager.recordedDataBytes();
    ASSERT_EQ(counted, 64'000);
    {  // an interrupted write left bytes behind the counted data
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(QByteArray(333, '\x7f'));
    }
    auto suspension = drive(manager.suspendForCaptureRecovery(false));
    ASSERT_TRUE(suspension);
    EXPECT_EQ(suspension->generation, 1);
    EXPECT_EQ(suspension->audioPath, std::optional<QString>(path));
    EXPECT_TRUE(suspension->wasRecordingToFile);
    EXPECT_EQ(manager.audioState(), State::stopped);
    // The file had grown to 64,377 bytes: 44 of header, 64,000 counted and 333 stray. Suspending
    // cuts it back to 64,044. Without the cut, the resumed audio would land behind the stray bytes
    // and the size fields would disagree with the length.
    EXPECT_EQ(QFileInfo(path).size(), 44 + counted);
    expectConsistentWav(path);
    EXPECT_EQ(drive(manager.suspendForCaptureRecovery(false)), suspension) << "a second suspend hands back the held record";

    // A copy with equal fields but its own address. It must be refused, which shows that a
    // suspension is recognised by identity and not by its contents. The refusal has to leave the
    // held record in place, because the real resume below still needs it.
    auto stranger = std::make_shared<CaptureRecoverySuspension>(*suspension);
    try {
        drive(manager.resumeFromCaptureRecovery(stranger, 2, false, false));
        ADD_FAILURE() << "only the held suspension resumes";
    } catch (const AudioStateError &e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("Stale capture recovery suspension at resume:start (generation=1)"));
    }
    EXPECT_EQ(manager.audioState(), State::stopped);
    ASSERT_EQ(manager.activeCaptureRecoverySuspension(), suspension);

    drive(manager.resumeFromCaptureRecovery(suspension, 2, false, false));
    EXPECT_EQ(manager.audioState(), State::running);
    EXPECT_FALSE(manager.hasActiveCaptureRecoverySuspension());
    const QByteArray more = deliverBlocks(200, 900);
    drive(manager.stop(nullptr, std::nullopt, true));
    const QByteArray all = readAll(path);
    ASSERT_EQ(all.size(), 44 + counted + more.size());
    EXPECT_EQ(all.mid(int(44 + counted)), more);
}

// Abandoning ends a suspension without resuming. The manager stays stopped and lets go of the
// recording, but the file is kept on disk. The record is spent after that, so a second abandon
// with the same pointer throws.
TEST_F(CaptureTest, AbandonAndSkippedSuspensionsLeaveNothingHeld) {
    EXPECT_EQ(drive(manager.suspendForCaptureRecovery(false)), nullptr) << "nothing captured, nothing recorded";

    startRunning({.enableRecording = true});
    deliverBlocks(220);
    const QString path = manager.currentFilePath();
    auto suspension = drive(manager.suspendForCaptureRecovery(true));
    ASSERT_TRUE(suspension);
    drive(manager.abandonCaptureRecoverySuspension(suspension, true));
    EXPECT_FALSE(manager.hasActiveCaptureRecoverySuspension());
    EXPECT_EQ(manager.audioState(), State::stopped);
    EXPECT_FALSE(manager.isRecordingToFile());
    EXPECT_TRUE(QFileInfo::exists(path)) << "the preserved recording stays for the session controller";
    EXPECT_EQ(runTask(manager.recordingPath()), std::nullopt) << "a waiter on the recording path stops waiting";
    EXPECT_THROW(drive(manager.abandonCaptureRecoverySuspension(suspension, true)), AudioStateError);
}

TEST_F(CaptureTest, AStopDuringARecoverySuspensionHandsTheRecordingOverAtOnce) {
    struct Case {
        const char *name;
        bool recording;
        bool failedResume;  // a resume of the suspension failed first
    };
    // The capture without a recording comes first: a recording path is only renewed with a file.
    for (const Case c : {Case{"suspended without a recording", false, false}, Case{"suspended", true, false},
                         Case{"after a failed resume", true, true}}) {
        SCOPED_TRACE(c.name);
        rozi::test::ScopedLogCapture logs;
        // Set anew in each round because the failed-resume case switches it off, and a start needs
        // the plug-in to answer.
        plugin.initializeAnswers = true;
        startRunning({.newSession = true, .enableRecording = c.recording});
        const QByteArray sent = deliverBlocks(250);
        const QString path = manager.currentFilePath();
        auto suspension = drive(manager.suspendForCaptureRecovery(false));
        ASSERT_TRUE(suspension);
        if (c.failedResume) {
            plugin.initializeAnswers = false;
            // A failed resume ends in the error state but keeps the suspension. That is what lets
            // the stop below still find the recording and hand it over.
            EXPECT_THROW(drive(manager.resumeFromCaptureRecovery(suspension, 2, false, false)), CaptureRecoveryResumeException);
            ASSERT_EQ(manager.audioState(), State::error);
            ASSERT_TRUE(manager.hasActiveCaptureRecoverySuspension());
        }

        // The session controller takes the recording path before it stops, as its stop does.
        std::optional<std::optional<QString>> handed;
        // The outer optional above tells whether an answer has arrived, the inner one whether that
        // answer names a recording. A handed-over nullopt therefore differs from no answer at all.
        QString failure;
        // The coroutine takes pointers as parameters and captures nothing. Parameters are copied
        // into the coroutine frame, whereas captures would live in the lambda object.
        auto take = [](AudioManager *m, std::optional<std::optional<QString>> *into, QString *error) -> QCoro::Task<void> {
            try {
                *into = co_await m->recordingPath();
            } catch (const std::exception &e) {
                *error = QString::fromUtf8(e.what());
            }
        };
        // A QCoro task starts running as soon as it is created, so the request for the path is
        // already made when stop begins. The check after the stop then proves that the stop itself
        // answered it.
        QCoro::Task<void> taking = take(&manager, &handed, &failure);
        drive(manager.stop(nullptr, std::nullopt, true));
        EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
        ASSERT_TRUE(handed.has_value()) << "the stop hands the recording over without a wait";
        EXPECT_FALSE(manager.hasActiveCaptureRecoverySuspension());
        EXPECT_EQ(manager.audioState(), State::stopped);
        if (c.recording) {
            EXPECT_EQ(*handed, std::optional<QString>(path));
            EXPECT_EQ(readAll(path).mid(44), sent);
            expectConsistentWav(path);
        } else {
            EXPECT_EQ(*handed, std::nullopt);
        }
        // Finishes the task before the round ends, since it holds pointers to locals of this
        // round.
        runTask(std::move(taking));
    }
}

// An existing file with a known path is resumed, even when the recording flag is false, as the
// fourth case shows. If the file or its path is missing, the recording flag decides: true starts a
// fresh fragmented recording, false goes on without one.
TEST(CaptureRecoveryRules, RestartModeAndBackOff) {
    using M = RecoveryAudioRestartMode;
    struct Case {
        bool exists;
        std::optional<QString> path;
        bool recording;
        bool cache;
        M expected;
    };
    const QString p = QStringLiteral("/r/a.wav");
    for (const Case &c : {Case{true, p, true, false, M::resumeExistingAudio}, Case{false, p, true, false, M::startFreshRecordingFragmented},
                          Case{true, QString(), false, true, M::startFreshWithoutRecording}, Case{true, p, false, true, M::resumeExistingAudio},
                          Case{false, p, false, true, M::startFreshWithoutRecording}, Case{true, std::nullopt, true, false, M::startFreshRecordingFragmented}}) {
        EXPECT_EQ(resolveRecoveryAudioRestartMode(c.exists, c.path, c.recording, c.cache), c.expected);
    }
    // The index is clamped at both ends: -1 waits 1 s like index 0, and everything from 6 up waits
    // 60 s.
    const std::vector<std::pair<int, int>> backoff{{-1, 1}, {0, 1}, {1, 2}, {2, 5}, {3, 10}, {4, 20}, {5, 30}, {6, 60}, {100, 60}};
    for (const auto &[index, seconds] : backoff) EXPECT_EQ(captureRecoveryBackoff(index), std::chrono::seconds(seconds)) << index;
}

// ---- automatic recovery -----------------------------------------------------------------------

TEST_F(CaptureTest, AStallResetsThePluginAfterTenSecondsWithoutAudio) {
    rozi::test::ScopedLogCapture logs;
    startRunning();
    const qint64 started = clock->monotonicMs();
    // Later stops are compared with this count, so a stopCapture made while starting is not taken
    // for the stall's reset.
    const int stopsBefore = plugin.count(QStringLiteral("stopCapture"));
    qint64 resetAt = -1;
    // Watches for at most 15 s. If no reset comes, resetAt stays -1 and the lower bound below
    // fails.
    for (int i = 0; i < 150 && resetAt < 0; ++i) {
        wait(100ms, 100ms);
        // This exact comparison is reached because 6,000 is a multiple of the 100 ms step. With a
        // step of 70 ms the elapsed time would go from 5,950 to 6,020, and both checks would be
        // skipped without a failure.
        if (clock->monotonicMs() - started == 6'000) {
            EXPECT_FALSE(manager.isReceivingAudio());
            EXPECT_TRUE(logs->contains(QStringLiteral("No audio samples received for 6s")));
        }
        if (plugin.count(QStringLiteral("stopCapture")) > stopsBefore) resetAt = clock->monotonicMs() - started;
    }
    EXPECT_GT(resetAt, 10'000);
    EXPECT_LE(resetAt, 12'000);
    wait(3s);
    EXPECT_FALSE(manager.isRecovering());
    EXPECT_EQ(manager.consecutiveRecoveryFailures(), 0);
    EXPECT_TRUE(logs->contains(QStringLiteral("Successfully recovered audio capture")));
    EXPECT_EQ(manager.audioState(), State::running);
    drive(manager.stop(nullptr, std::nullopt, true));
}

TEST_F(CaptureTest, TheThirdFailedRecoveryShowsTheDialogOnceAndALaterSuccessRecordsAgain) {
    rozi::test::ScopedLogCapture logs;
    auto &dialogs = AudioCaptureDialogs::instance();
    dialogs.attachView();
    startRunning({.enableRecording = true});
    // From here on each recovery attempt fails, because the plug-in no longer answers initialize.
    // The start above had to come first.
    plugin.initializeAnswers = false;
    const int shownBefore = dialogs.shownCount();
    for (int i = 0; i < 600 && manager.consecutiveRecoveryFailures() < 3; ++i) wait(100ms);
    ASSERT_EQ(manager.consecutiveRecoveryFailures(), 3);
    EXPECT_TRUE(logs->contains(QStringLiteral("Recovery attempt #1 failed")));
    EXPECT_TRUE(logs->contains(QStringLiteral("Recovery attempt #2 failed")));
    EXPECT_EQ(manager.audioState(), State::error);
    EXPECT_EQ(manager.errorMessage(), QStringLiteral("There was an issue recovering audio after an interruption. Please stop and restart "
                                                     "your session to continue recording."));
    ASSERT_EQ(dialogs.kind(), QStringLiteral("audioRecoveryFailed"));
    EXPECT_EQ(dialogs.arguments().value(QStringLiteral("title")).toString(), QStringLiteral("Audio Recovery Failed"));
    dialogs.answer(QStringLiteral("dismiss"));
    QCoreApplication::processEvents();
    EXPECT_EQ(stopDialog->opened, 0) << "a dismissed dialog leaves the session running";
    // With a try every 10 s, 12 s leaves room for one more attempt, so the count must go from 3 to
    // exactly 4.
    wait(12s);
    EXPECT_EQ(manager.consecutiveRecoveryFailures(), 4) << "the monitor keeps trying every 10 s";
    EXPECT_EQ(dialogs.shownCount(), shownBefore + 1) << "one dialog per failure episode, also once dismissed";
    EXPECT_FALSE(dialogs.isOpen());

    plugin.initializeAnswers = true;
    // Allows up to 20 s, which covers the next attempt of the 10 s cycle and the time it needs to
    // finish.
    for (int i = 0; i < 200 && manager.audioState() != State::running; ++i) wait(100ms);
    EXPECT_EQ(manager.audioState(), State::running);
    EXPECT_TRUE(manager.errorMessage().isEmpty());
    EXPECT_FALSE(dialogs.isOpen());
    // Measured as a difference, because what was recorded before the interruption may still be
    // counted: 200 blocks must add 200 times 320, which is 64,000 bytes.
    const qint64 before = manager.recordedDataBytes();
    deliverBlocks(200);
    EXPECT_EQ(manager.recordedDataBytes(), before + 64'000);
    drive(manager.stop(nullptr, std::nullopt, true));
}

// "End Session" in the recovery-failed dialog opens the live session's stop dialog; without one the
// answer is only logged.
TEST_F(CaptureTest, EndSessionInTheRecoveryFailedDialogOpensTheSessionsStopDialog) {
    rozi::test::ScopedLogCapture logs;
    auto &dialogs = AudioCaptureDialogs::instance();
    dialogs.attachView();
    // The order of the rounds matters. The log capture spans both, and the message must be absent
    // after the first round and present after the second. The other way round, the earlier message
    // would still be there when its absence is checked.
    for (const bool withStopDialog : {true, false}) {
        SCOPED_TRACE(withStopDialog ? "with a stop dialog" : "without one");
        // Created in both rounds but handed to the manager only in the first, so the second round
        // can show that its count stays 0.
        auto opener = std::make_shared<StopDialogTwin>();
        AudioManager fresh(nullptr, nullptr, withStopDialog ? opener : nullptr);
        drive(fresh.start(1, {}));
        ASSERT_EQ(fresh.audioState(), State::running);
        plugin.initializeAnswers = false;
        for (int i = 0; i < 600 && !dialogs.isOpen(); ++i) wait(100ms);
        ASSERT_EQ(dialogs.kind(), QStringLiteral("audioRecoveryFailed"));
        dialogs.answer(QStringLiteral("endSession"));
        QCoreApplication::processEvents();
        EXPECT_EQ(opener->opened, withStopDialog ? 1 : 0);
        EXPECT_EQ(logs->contains(QStringLiteral("Could not access SessionController for stop dialog")), !withStopDialog);
        // Lets the plug-in answer again, as the next round begins with a start that has to
        // succeed.
        plugin.initializeAnswers = true;
        drive(fresh.stop(nullptr, std::nullopt, true));
    }
}

// The pause arrives while a recovery is under way against a plug-in that does not answer. The 3 s
// wait gives the overtaken attempt time to end. It must then neither count as a failure nor
// replace the stopped state with an error.
TEST_F(CaptureTest, APauseOvertakingARecoveryCountsNoFailure) {
    startRunning({.enableRecording = true});
    plugin.initializeAnswers = false;
    for (int i = 0; i < 200 && !manager.isRecovering(); ++i) wait(100ms);
    ASSERT_TRUE(manager.isRecovering());
    drive(manager.pause());
    wait(3s);
    EXPECT_FALSE(manager.isRecovering());
    EXPECT_EQ(manager.consecutiveRecoveryFailures(), 0);
    EXPECT_EQ(manager.audioState(), State::stopped);
    drive(manager.stop());
}

// ---- abort ------------------------------------------------------------------------------------

TEST_F(CaptureTest, AbortStopsThePluginAndClosesAPausedRecording) {
    drive(manager.abortPendingCaptureBringUp(QStringLiteral("resume failure (Test)")));
    EXPECT_EQ(manager.audioState(), State::stopped);
    EXPECT_GE(plugin.count(QStringLiteral("stopCapture")), 1);

    startRunning({.enableRecording = true});
    deliverBlocks(230);
    const QString path = manager.currentFilePath();
    drive(manager.pause());
    const int stops = plugin.count(QStringLiteral("stopCapture"));
    drive(manager.abortPendingCaptureBringUp(QStringLiteral("resume failure (Test)")));
    EXPECT_GT(plugin.count(QStringLiteral("stopCapture")), stops);
    EXPECT_EQ(QFileInfo(path).size(), 44 + 230 * 320);
    expectConsistentWav(path);
    drive(manager.stop());
    EXPECT_EQ(manager.audioState(), State::stopped);
}

TEST_F(CaptureTest, AnAbortedStartNeverPublishesRunning) {
    // Holds the plug-in's answer to startCapture until the event is set, so that the abort can
    // fall between the native call and its result.
    plugin.holdStart = std::make_shared<AsyncEvent>();
    bool done = false;
    // This coroutine refers to the test's locals through the lambda's captures, so the lambda is
    // kept in a named variable that outlives the task.
    auto starting = [&]() -> QCoro::Task<void> {
        auto start = manager.start(1, {.newSession = true});
        co_await std::move(start);
        done = true;
    };
    auto task = starting();
    ASSERT_TRUE(spinUntil([&] { return plugin.count(QStringLiteral("startCapture")) == 1; }));
    drive(manager.abortPendingCaptureBringUp(QStringLiteral("resume failure (Test)")));
    EXPECT_EQ(manager.audioState(), State::stopped);
    // The native start now completes after the abort. Its late success must be dropped: the state
    // stays stopped and no sleep lock is left behind.
    plugin.holdStart->set();
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_EQ(manager.audioState(), State::stopped);
    EXPECT_EQ(lock->held, 0);
}

// ---- start retries and dialogs ----------------------------------------------------------------

TEST_F(CaptureTest, ThreeRetryableFailuresRetryTwiceThenAskAndMicrophoneOnlyStartsWithoutSystemAudio) {
    // Attempts 1 to 3 fail, with a 200 ms wait after each of the first two. The third failure
    // opens the dialog, and its answer leads to attempt 4, which no longer requires system audio
    // and no longer asks for a new session.
    rozi::test::ScopedLogCapture logs;
    auto &dialogs = AudioCaptureDialogs::instance();
    dialogs.attachView();
    plugin.retryableFailuresLeft = 3;
    // Connected before the start, because drive does not return until the start has finished, and
    // the start is waiting for this answer. The check of the kind ignores changes that belong to
    // another state of the dialogs.
    QObject::connect(&dialogs, &AudioCaptureDialogs::changed, &manager, [&] {
        if (dialogs.kind() == QStringLiteral("captureFailure")) dialogs.answer(QStringLiteral("micOnly"));
    });
    const qint64 t0 = clock->monotonicMs();
    drive(manager.start(1, {.newSession = true}), 10ms);
    EXPECT_EQ(manager.audioState(), State::running);
    EXPECT_TRUE(logs->contains(QStringLiteral("retry 1/2")));
    EXPECT_TRUE(logs->contains(QStringLiteral("retry 2/2")));
    EXPECT_TRUE(logs->contains(QStringLiteral("capture failure dialog returned: MacOsCaptureFailureDecision.micOnly")));
    EXPECT_EQ(plugin.count(QStringLiteral("startCapture")), 4);
    EXPECT_EQ(plugin.lastArgument(QStringLiteral("startCapture")).toMap(),
              (QVariantMap{{QStringLiteral("requireSystemAudio"), false}, {QStringLiteral("newSession"), false}}));
    EXPECT_GE(clock->monotonicMs() - t0, 400) << "two 200 ms back-offs";
    drive(manager.stop(nullptr, std::nullopt, true));
}

// The session start under way learns each step of the bring-up, the plug-in's own time and the
// time spent waiting between attempts; every native attempt and answer leaves a breadcrumb.
TEST_F(CaptureTest, AStartIsTimedStepByStepAndEachNativeAttemptLeavesABreadcrumb) {
    QTemporaryDir dir;
    PreferencesStore prefs(dir.filePath(QStringLiteral("prefs.json")));
    // The global pointers refer to locals of this test. They are set back to null at the end,
    // since the fixture's manager lives longer than these objects.
    PreferencesStore::setInstance(&prefs);
    CrashReportClient crashes;
    crashes.start(CrashReportOptions{});
    CrashReportClient::setInstance(&crashes);
    auto &progress = SessionStartProgress::instance();
    progress.restartForTests();
    auto attempt = progress.begin(SessionStartCaptureKind::device);
    attempt->mark(SessionStartStep::captureStart);
    // Two failures use up the two retries, so the third attempt succeeds without a dialog whose
    // waiting time would blur the measurement.
    plugin.retryableFailuresLeft = 2;

    drive(manager.start(1, {.newSession = true}));
    EXPECT_EQ(manager.audioState(), State::running);
    EXPECT_EQ(attempt->step(), SessionStartStep::captureWiring);
    // If no slowest step was recorded, the fallback is a different step, so the comparison fails
    // instead of reading an empty optional.
    EXPECT_EQ(attempt->slowestStep().value_or(SessionStartStep::preamble), SessionStartStep::nativeCaptureStart);
    EXPECT_TRUE(attempt->capturePluginMs().has_value()) << "the plug-in's start calls are timed";
    EXPECT_GE(attempt->captureRecoveryWaitMs(), 400) << "the two 200 ms back-offs are waiting, not plug-in time";
    // The upper bound leaves room for the 10 ms steps of the clock but not for a third back-off of
    // 200 ms.
    EXPECT_LT(attempt->captureRecoveryWaitMs(), 500);

    std::vector<std::pair<QString, nlohmann::ordered_json>> crumbs;
    for (const CrashBreadcrumb &b : crashes.breadcrumbs())
        if (b.category == QStringLiteral("zuveziroz")) crumbs.emplace_back(b.message.value_or(QString()), b.data);
    ASSERT_EQ(crumbs.size(), 4u) << "three attempts, one answer (the two failures were channel errors)";
    // The attempt number counts from 1 and technicalRetry from 0, so the third crumb holds 3 and
    // 2. The order of the keys is checked too, as ordered_json compares its members in sequence.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(crumbs[size_t(i)].first, QStringLiteral("macos_capture_attempt"));
        EXPECT_EQ(crumbs[size_t(i)].second, (nlohmann::ordered_json{{"attempt", i + 1}, {"requireSystemAudio", true}, {"technicalRetry", i}}));
    }
    EXPECT_EQ(crumbs[3].first, QStringLiteral("macos_capture_result"));
    EXPECT_EQ(crumbs[3].second, (nlohmann::ordered_json{{"attempt", 3},
                                                         {"requireSystemAudio", true},
                                                         {"micStarted", true},
                                                         {"systemStarted", true},
                                                         {"errorCode", nullptr}}));

    attempt->cancel();
    progress.restartForTests();
    CrashReportClient::setInstance(nullptr);
    PreferencesStore::setInstance(nullptr);
    drive(manager.stop(nullptr, std::nullopt, true));
}

// In each case the start stops at a permission check and its error text is the expected failure.
// startCapture must not have been called by then, so its count stays 0.
TEST_F(CaptureTest, PermissionProblemsShowTheirDialogAndFailTheStartWithItsText) {
    struct Case {
        const char *name;
        std::function<void(FakeCapturePlugin &)> script;
        QString dialog;
        QString answer;
        QString failure;
    };
    const std::vector<Case> cases{
        {"microphone refused", [](FakeCapturePlugin &p) { p.microphonePermission = QStringLiteral("denied"); },
         QStringLiteral("microphonePermission"), QStringLiteral("openSettings"),
         QStringLiteral("Microphone permission denied. Please grant Microphone permission in System Settings > Privacy & Security.")},
        {"no microphone", [](FakeCapturePlugin &p) { p.hasMicrophone = false; }, QStringLiteral("noMicrophone"), QStringLiteral("cancelled"),
         QStringLiteral("No microphone available on this computer")},
        {"screen recording cancelled", [](FakeCapturePlugin &p) { p.systemAudioPermission = QStringLiteral("denied"); },
         QStringLiteral("screenRecording"), QStringLiteral("cancelled"),
         QStringLiteral("Screen Recording permission denied. Please grant Screen Recording permission in System Settings > Privacy & Security.")},
    };
    auto &dialogs = AudioCaptureDialogs::instance();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeCapturePlugin fresh;
        // Assigning over the fixture's twin resets its script for the round while the object stays
        // at the same address, where the handler installed in SetUp can still use it.
        plugin = fresh;
        c.script(plugin);
        dialogs.resetForTesting();
        dialogs.attachView();
        QStringList opened;
        // Notes the address and reports that nothing was opened, so the test never brings up the
        // real System Settings.
        AudioCaptureDialogs::setSettingsLauncher([&](const QString &url) {
            opened << url;
            return false;
        });
        QString seen;
        auto answering = QObject::connect(&dialogs, &AudioCaptureDialogs::changed, &manager, [&] {
            // Answers the first dialog of the round and no other. The kind is stored before
            // answering, because the answer may emit changed again and run this handler inside
            // itself.
            if (dialogs.kind().isEmpty() || !seen.isEmpty()) return;
            seen = dialogs.kind();
            dialogs.answer(c.answer);
        });
        // The previous round left the manager in the error state, and the next start should not
        // begin from there.
        manager.resetErrorState();
        try {
            drive(manager.start(1, {.newSession = true}));
            ADD_FAILURE() << "the start goes on";
        } catch (const std::exception &e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), c.failure);
        }
        // The handler refers to locals of this round, so it has to be gone before they are.
        QObject::disconnect(answering);
        EXPECT_EQ(seen, c.dialog);
        EXPECT_EQ(manager.audioState(), State::error);
        EXPECT_EQ(plugin.count(QStringLiteral("startCapture")), 0);
        if (c.answer == QStringLiteral("openSettings")) {
            EXPECT_EQ(opened, QStringList{QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone")});
        }
    }
}

TEST_F(CaptureTest, ScreenRecordingGrantedInSettingsClosesTheDialogByItself) {
    auto &dialogs = AudioCaptureDialogs::instance();
    dialogs.attachView();
    plugin.systemAudioPermission = QStringLiteral("denied");
    bool launcherWorks = false;
    // Reads the flag at each call, so changing launcherWorks later switches the same launcher from
    // failing to working.
    AudioCaptureDialogs::setSettingsLauncher([&](const QString &) { return launcherWorks; });
    bool done = false;
    auto starting = [&]() -> QCoro::Task<void> {
        auto start = manager.start(1, {.newSession = true});
        co_await std::move(start);
        done = true;
    };
    auto task = starting();
    ASSERT_TRUE(spinUntil([&] { return dialogs.kind() == QStringLiteral("screenRecording"); }));
    EXPECT_EQ(dialogs.arguments().value(QStringLiteral("allowMicOnly")), QVariant(true));
    // Unlike an answer, an action leaves the dialog open. The failed launch shows up as
    // dialogError, and the same action can be tried again.
    dialogs.requestAction(QStringLiteral("openSettings"));
    ASSERT_TRUE(spinUntil([&] { return !dialogs.arguments().value(QStringLiteral("dialogError")).toString().isEmpty(); }));
    EXPECT_EQ(dialogs.arguments().value(QStringLiteral("dialogError")).toString(), QStringLiteral("Could not open System Settings."));

    launcherWorks = true;
    dialogs.requestAction(QStringLiteral("openSettings"));
    ASSERT_TRUE(spinUntil([&] { return dialogs.arguments().value(QStringLiteral("waitingForSettings")) == QVariant(true); }));
    wait(2s);
    EXPECT_EQ(dialogs.kind(), QStringLiteral("screenRecording")) << "still refused: the dialog waits";
    plugin.systemAudioPermission = QStringLiteral("granted");
    // No answer is given from here on. The granted permission has to be noticed within 3 s of
    // virtual time, after which the start goes on by itself and still requires system audio.
    for (int i = 0; i < 30 && !done; ++i) wait(100ms);
    ASSERT_TRUE(done);
    EXPECT_FALSE(dialogs.isOpen());
    EXPECT_EQ(manager.audioState(), State::running);
    EXPECT_EQ(plugin.lastArgument(QStringLiteral("startCapture")).toMap().value(QStringLiteral("requireSystemAudio")), QVariant(true));
    drive(manager.stop(nullptr, std::nullopt, true));
}

// ---- mute and disconnection -------------------------------------------------------------------

TEST_F(CaptureTest, MuteTogglesRunOneAfterAnotherAndALostMicrophoneIsMutedWhenSystemAudioCarries) {
    startRunning({.newSession = true});
    // Both toggles are created before either is awaited. If they ran side by side, both could read
    // the unmuted state and stop the microphone twice. One after the other, they give one stop and
    // one start and end unmuted.
    auto first = manager.toggleMicrophoneMute();
    auto second = manager.toggleMicrophoneMute();
    drive(std::move(first));
    drive(std::move(second));
    EXPECT_FALSE(manager.isMicrophoneMuted()) << "the second toggle saw the first one's result";
    EXPECT_EQ(plugin.count(QStringLiteral("stopMicrophoneCapture")), 1);
    EXPECT_EQ(plugin.count(QStringLiteral("startMicrophoneCapture")), 1);

    const int initializes = plugin.count(QStringLiteral("initialize"));
    Zuveziroz::instance().handleMethodCall(QStringLiteral("onActiveMicrophoneDisconnected"), QVariant());
    ASSERT_TRUE(spinUntil([&] { return manager.isMicrophoneAutoMuted(); }));
    EXPECT_TRUE(manager.isMicrophoneMuted());
    EXPECT_EQ(manager.audioState(), State::running);
    EXPECT_EQ(plugin.count(QStringLiteral("initialize")), initializes) << "nothing restarts";
    // The automatic mute can be visible before the handling of the disconnection has finished, so
    // the stop waits until that is over.
    ASSERT_TRUE(spinUntil([&] { return !manager.isRecovering(); }));
    drive(manager.stop(nullptr, std::nullopt, true));
}

// ---- the session row's recording path ---------------------------------------------------------

TEST_F(CaptureTest, TheRecordingPathIsNotedOnceOnAnActiveSessionWithAnEmptyPath) {
    struct Case {
        const char *name;
        QVariantMap row;
        bool failFirst;
        int expectedStores;
    };
    const QVariantMap active{{QStringLiteral("id"), 5}, {QStringLiteral("is_active"), true}, {QStringLiteral("audio_file_path"), QString()}};
    // A row without the path key differs from one whose path is empty: only the empty path is
    // filled in, so this case must lead to no write.
    QVariantMap absent = active;
    absent.remove(QStringLiteral("audio_file_path"));
    QVariantMap inactive = active;
    inactive.insert(QStringLiteral("is_active"), false);
    for (const Case &c : {Case{"active, empty path", active, false, 1}, Case{"first write refused", active, true, 2},
                          Case{"path absent", absent, false, 0}, Case{"inactive", inactive, false, 0}}) {
        SCOPED_TRACE(c.name);
        auto rows = std::make_shared<SessionRowsTwin>();
        rows->row = c.row;
        rows->failFirst = c.failFirst;
        // A reference into the shared store, so the checks below see the writes made after this
        // line.
        const std::vector<std::pair<qint64, QString>> &stores = rows->stores;
        AudioManager fresh(nullptr, rows);
        drive(fresh.start(1, {.enableRecording = true}));
        // Five blocks give the manager several chances to write, and processing events lets each
        // pending write finish before the next block. One accepted write must be the last, so the
        // cases end with 1 entry, with 2 after a refusal, or with 0.
        for (int i = 0; i < 5; ++i) {
            clock->advance(10ms);
            Zuveziroz::instance().handleMethodCall(QStringLiteral("onMixedAudioData"), block(400));
            QCoreApplication::processEvents();
        }
        ASSERT_EQ(int(stores.size()), c.expectedStores);
        for (const auto &[id, path] : stores) {
            EXPECT_EQ(id, 5);
            EXPECT_EQ(path, fresh.currentFilePath());
        }
        drive(fresh.stop(nullptr, std::nullopt, true));
    }
}

}  // namespace

// The audio manager on the real capture plug-in (synthetic backend) through the host bridge, on
// virtual time: the App's clock drives the plug-in's clock. The plug-in's source activity log,
// armed and taken as a session does, finds the app user's voice in the recording it came with.
#include "zuveziroz_bridge.h"

#include "support/run_task.h"
#include "runtime/clock.h"
#include "features/capture/audio_manager.h"
#include "features/capture/zuveziroz.h"
#include "features/history/session_speaker_map_store.h"
#include "features/live_session/app_user_source_evidence.h"
#include "support/log_capture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

using namespace std::chrono_literals;
using rozi::test::runTaskAdvancing;

namespace {

TEST(AudioCaptureOnThePlugin, TheSyntheticSineIsRecordedAsItArrives) {
    qputenv("ROZI_ZUVEZIROZ_BACKEND", "synthetic");
    ScopedVirtualClock clock;
    ZuvezirozBridge::setVirtualTime(true);
    ZuvezirozBridge::install(QStringLiteral(ZUVEZIROZ_LIBRARY));
    auto &bridge = ZuvezirozBridge::instance();
    for (const char *line : {"device 100 0 2 bltn Built-in Output", "device 5 1 0 bltn Built-in Microphone",
                             "sine 100 440 48000 2 0.3", "sine 5 1000 48000 1 0.2", "default-output 100", "default-input 5"}) {
        ASSERT_TRUE(bridge.scriptSynthetic(QString::fromUtf8(line))) << line;
    }
    bridge.followClock();
    qint64 delivered = 0;
    QObject::connect(&Zuveziroz::instance(), &Zuveziroz::audioData, [&](const QByteArray &b) { delivered += b.size(); });
    {
        AudioManager manager;
        AudioStartOptions options;
        options.newSession = true;
        options.enableRecording = true;
        runTaskAdvancing(manager.start(1, options), [&] { clock->advance(10ms); });
        ASSERT_EQ(manager.audioState(), AudioManager::AudioState::running);
        for (int i = 0; i < 300; ++i) clock->advance(10ms);
        const qint64 beforeStop = delivered;
        EXPECT_GT(beforeStop, 0);
        const QString path = manager.currentFilePath();
        runTaskAdvancing(manager.stop(), [&] { clock->advance(10ms); });
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray all = f.readAll();
        const qint64 data = qFromLittleEndian<quint32>(all.constData() + 40);
        EXPECT_EQ(data, all.size() - 44);
        EXPECT_GE(data, beforeStop);
        EXPECT_LE(data, delivered + AudioManager::kMaxDesktopTailBytes) << "the blocks plus at most the tail";
        int peak = 0;
        for (qsizetype i = 44; i + 1 < all.size(); i += 2) peak = std::max(peak, std::abs(int(qFromLittleEndian<qint16>(all.constData() + i))));
        EXPECT_GT(peak, 1000) << "not silent";
    }
    bridge.unload();
}

// A 48 kHz mono 16-bit WAV of `seconds`: noise for its first `noiseSeconds`, then silence; or, without noise,
// silence for `silenceSeconds`, then a sine (the synthetic device plays it from its start).
QString writeSignal(const QString &path, int seconds, double noiseSeconds, double silenceSeconds) {
    const int rate = 48000;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> noise(-1600, 1600);
    QByteArray pcm(rate * seconds * 2, '\0');
    for (int i = 0; i < rate * seconds; ++i) {
        const double t = double(i) / rate;
        qint16 v = 0;
        if (t < noiseSeconds) v = qint16(noise(rng));
        else if (noiseSeconds == 0 && t >= silenceSeconds) v = qint16(9830 * std::sin(2 * M_PI * 440 * t));
        qToLittleEndian<qint16>(v, pcm.data() + 2 * i);
    }
    QByteArray h(44, '\0');
    std::memcpy(h.data(), "RIFF", 4);
    qToLittleEndian<quint32>(quint32(36 + pcm.size()), h.data() + 4);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, h.data() + 16);
    qToLittleEndian<quint16>(1, h.data() + 20);
    qToLittleEndian<quint16>(1, h.data() + 22);
    qToLittleEndian<quint32>(rate, h.data() + 24);
    qToLittleEndian<quint32>(rate * 2, h.data() + 28);
    qToLittleEndian<quint16>(2, h.data() + 32);
    qToLittleEndian<quint16>(16, h.data() + 34);
    std::memcpy(h.data() + 36, "data", 4);
    qToLittleEndian<quint32>(quint32(pcm.size()), h.data() + 40);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(h + pcm);
    return path;
}

// The microphone alone for the first 2 s (noise), then system audio alone (a sine) for 3 s: the log
// the plug-in wrote meanwhile aligns with the recording, and of the two speakers separation found
// only the first, heard on the microphone alone, is the app user.
TEST(AudioCaptureOnThePlugin, TheSourceActivityLogItWritesFindsTheMicrophoneSpeakerInTheRecording) {
    qputenv("ROZI_ZUVEZIROZ_BACKEND", "synthetic");
    ScopedVirtualClock clock;
    ZuvezirozBridge::setVirtualTime(true);
    ZuvezirozBridge::install(QStringLiteral(ZUVEZIROZ_LIBRARY));
    auto &bridge = ZuvezirozBridge::instance();
    QTemporaryDir dir;
    const QString mic = writeSignal(dir.filePath(QStringLiteral("mic.wav")), 20, 2.0, 0);
    const QString system = writeSignal(dir.filePath(QStringLiteral("system.wav")), 20, 0, 2.0);
    for (const QString &line : {QStringLiteral("device 100 0 2 bltn Built-in Output"), QStringLiteral("device 5 1 0 bltn Built-in Microphone"),
                                QStringLiteral("wav 100 ") + system, QStringLiteral("wav 5 ") + mic, QStringLiteral("default-output 100"),
                                QStringLiteral("default-input 5")}) {
        ASSERT_TRUE(bridge.scriptSynthetic(line)) << line.toStdString();
    }
    bridge.followClock();
    const auto advance = [&] { clock->advance(10ms); };
    {
        AudioManager manager;
        // The App's recorder over the plug-in's own reset and take.
        AppUserSourceEvidenceRecorder recorder(manager);
        ASSERT_TRUE(runTaskAdvancing(recorder.arm(QStringLiteral("session-token")), advance));
        AudioStartOptions options;
        options.newSession = true;
        options.enableRecording = true;
        options.useCloudProvider = true;
        runTaskAdvancing(manager.start(1, options), advance);
        ASSERT_EQ(manager.audioState(), AudioManager::AudioState::running);
        for (int i = 0; i < 500; ++i) advance();
        const QString wav = manager.currentFilePath();
        runTaskAdvancing(manager.stop(nullptr, std::nullopt, true), advance);
        const std::optional<QByteArray> log = runTaskAdvancing(recorder.take(QStringLiteral("session-token")), advance);
        ASSERT_TRUE(log);
        ASSERT_TRUE(log->startsWith("KSAL"));

        rozi::test::ScopedLogCapture logs;
        const auto attempt =
            runTaskAdvancing(AppUserSourceEvidenceAttempt::fromLog(QStringLiteral("a1"), *log, QStringLiteral("7"), wav), advance);
        ASSERT_TRUE(attempt) << logs->lines.filter("SourceEvidence").join('\n').toStdString();
        EXPECT_TRUE(logs->contains(QStringLiteral("[SourceEvidence] anchors=")));
        EXPECT_TRUE(logs->contains(QStringLiteral("available=true")));

        const TranscriptTurnList turns{{0, QStringLiteral("Speaker 1"), QStringLiteral("one two"), 0.0, 2.0, false},
                                       {1, QStringLiteral("Speaker 2"), QStringLiteral("three four five"), 2.0, 5.0, false}};
        const QString transcript = QStringLiteral("Speaker 1:\none two\n\nSpeaker 2:\nthree four five");
        const QString json = QString::fromStdString(transcriptTurnsToJson(turns).dump());
        attempt->onTokenMergeDiarization({{0.0, 2.0, 4}, {2.0, 5.0, 9}}, {{4, 0}, {9, 1}}, transcript, turns);
        const std::optional<live_session::AppUserSourceEvidence> evidence = attempt->forAcceptedCandidate(true, transcript, json);
        ASSERT_TRUE(evidence) << logs->lines.filter("SourceEvidence").join('\n').toStdString();
        EXPECT_EQ(evidence->speakerIds, (std::set<qint64>{0}));
    }
    bridge.unload();
}

}  // namespace

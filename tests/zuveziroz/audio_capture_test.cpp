// The audio manager on the real capture plug-in (synthetic backend) through the host bridge, on
// virtual time: the App's clock drives the plug-in's clock.
#include "zuveziroz_bridge.h"

#include "support/run_task.h"
#include "runtime/clock.h"
#include "features/capture/audio_manager.h"
#include "features/capture/zuveziroz.h"

#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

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

}  // namespace

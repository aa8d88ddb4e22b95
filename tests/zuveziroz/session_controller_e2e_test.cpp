// A live session end to end on the real capture plug-in (synthetic backend, virtual time): the
// session controller starts capture through the audio manager, a cloud provider twin answers
// one word per second of audio, and the stop leaves the transcript, the recording and the ended
// cloud session behind.
#include "zuveziroz_bridge.h"

#include "controllers/session_controller.h"
#include "power/sleep_inhibitor.h"
#include "run_task.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "support/session_store_twin.h"
#include "support/session_tracker_twin.h"
#include "support/speech_engine_twin.h"
#include "support/stt_providers_twin.h"
#include "utils/audio_manager.h"
#include "utils/zuveziroz.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using rozi::test::runTaskAdvancing;

namespace {

struct NoSleepLock : SleepInhibitor::Backend {
    std::function<void()> acquire(const QString &, const QString &) override { return [] {}; }
};

TEST(SessionControllerOnThePlugin, StartTranscriptStopOnVirtualTime) {
    qputenv("ROZI_ZUVEZIROZ_BACKEND", "synthetic");
    QTemporaryDir dir;
    PreferencesStore prefs(dir.filePath("prefs.json"));
    PreferencesStore::setInstance(&prefs);
    SleepInhibitor::setBackend(std::make_shared<NoSleepLock>());
    ScopedVirtualClock clock;
    ZuvezirozBridge::setVirtualTime(true);
    ZuvezirozBridge::install(QStringLiteral(ZUVEZIROZ_LIBRARY));
    auto &bridge = ZuvezirozBridge::instance();
    for (const char *line : {"device 100 0 2 bltn Built-in Output", "device 5 1 0 bltn Built-in Microphone",
                             "sine 100 440 48000 2 0.3", "noise 5 48000 1 0.05", "default-output 100", "default-input 5"}) {
        ASSERT_TRUE(bridge.scriptSynthetic(QString::fromUtf8(line))) << line;
    }
    bridge.followClock();
    {
        AudioManager audio;
        rozi::test::SessionStoreTwin store;
        rozi::test::SessionTrackerTwin tracker;
        rozi::test::SttProvidersTwin stt;
        rozi::test::SpeechEngineTwin engine;
        live_session::Services s;
        s.sessionStore = [&]() -> live_session::SessionStore * { return &store; };
        s.sessionTracker = [&]() -> live_session::SessionTracker * { return &tracker; };
        s.sttProviders = [&]() -> live_session::SttProviders * { return &stt; };
        s.audioManager = [&] { return &audio; };
        s.speechEngine = [&]() -> SpeechEngine * { return &engine; };
        s.currentUid = [&] { return store.uid; };
        s.recordingEnabled = [] { return true; };
        SessionController controller(std::move(s));
        int maxJobs = 0;
        QObject::connect(&controller, &SessionController::stateChanged,
                         [&] { maxJobs = std::max(maxJobs, controller.runningFinalizeJobs()); });

        runTaskAdvancing(controller.startSession(SessionController::StartRequest{}), [&] { clock->advance(10ms); });
        ASSERT_TRUE(controller.isActive());
        ASSERT_EQ(audio.audioState(), AudioManager::AudioState::running);
        const QString wavPath = audio.currentFilePath();
        // 5.5 s of audio: the provider has heard five whole seconds.
        const qint64 startMs = clock->monotonicMs();
        while (clock->monotonicMs() - startMs < 5'500) clock->advance(10ms);
        runTaskAdvancing(controller.stopSession(), [&] { clock->advance(10ms); });
        ASSERT_TRUE(rozi::test::spinUntil([&] { return controller.runningFinalizeJobs() == 0 && !store.savedUpdates.empty(); }));

        EXPECT_EQ(store.transcriptOf(1), "one two three four five");
        EXPECT_EQ(tracker.appended, (QStringList{"one", "two", "three", "four", "five"}));
        EXPECT_TRUE(tracker.documentEnded);
        EXPECT_FALSE(tracker.markerSet);
        EXPECT_EQ(maxJobs, 1);
        EXPECT_EQ(controller.inFlightFinalizeJobCount(), 0);
        ASSERT_EQ(store.savedUpdates.size(), 1u);
        EXPECT_EQ(store.savedUpdates[0].second.audioFilePath, std::optional<QString>(wavPath));
        QFile f(wavPath);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const qint64 seconds10 = (f.size() - 44) * 10 / 32'000;
        EXPECT_GE(seconds10, 54) << "about 5.5 s recorded";
        EXPECT_LE(seconds10, 56);
    }
    bridge.unload();
    SleepInhibitor::setBackend(nullptr);
    PreferencesStore::setInstance(nullptr);
}

}  // namespace

// The on-device voice's sound output on a private PulseAudio server: queued chunks play one after
// another, each is reported once handed over, the end is reported once, and stop drops the rest.
// And the App's player in front of it, which opens it (from the media layer) on first use.
#include "features/read_aloud/audio_chunk_player.h"
#include "features/read_aloud/speech_chunk_player.h"

#include "support/log_capture.h"

#include "support/private_pulse_server.h"
#include "support/run_task.h"

#include <cmath>

#include <gtest/gtest.h>

namespace {

std::vector<int16_t> tone(int samples) {
    std::vector<int16_t> out;
    for (int i = 0; i < samples; ++i) out.push_back(int16_t(8000 * std::sin(i * 0.05)));
    return out;
}

TEST(SpeechChunkPlayerPulse, PlaysQueuedChunksInTurnAndReportsTheEndOnce) {
    rozi::test::PrivatePulseServer pulse;
    ASSERT_TRUE(pulse.start()) << "PulseAudio did not start";
    std::unique_ptr<SpeechChunkPlayer> player = createQtAudioChunkPlayer();
    ASSERT_TRUE(player->hasOutput());
    int started = 0, played = 0, drained = 0, failed = 0;
    QObject::connect(player.get(), &SpeechChunkPlayer::started, [&] { ++started; });
    QObject::connect(player.get(), &SpeechChunkPlayer::chunkPlayed, [&] { ++played; });
    QObject::connect(player.get(), &SpeechChunkPlayer::drained, [&] { ++drained; });
    QObject::connect(player.get(), &SpeechChunkPlayer::failed, [&] { ++failed; });

    for (int i = 0; i < 3; ++i) player->enqueue(tone(2400));  // 0.1 s each
    EXPECT_FALSE(player->isIdle());
    ASSERT_TRUE(rozi::test::spinUntil([&] { return drained > 0 || failed > 0; }, std::chrono::seconds(20)));
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(played, 3);
    EXPECT_EQ(player->queuedChunks(), 0);
    EXPECT_TRUE(player->isIdle());
    rozi::test::processEventsFor(std::chrono::milliseconds(200));
    EXPECT_EQ(drained, 1);

    // A long chunk stopped half-way: nothing more is reported.
    player->enqueue(tone(240000));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return started == 2; }, std::chrono::seconds(10)));
    player->stop();
    EXPECT_TRUE(player->isIdle());
    EXPECT_EQ(player->queuedChunks(), 0);
    rozi::test::processEventsFor(std::chrono::milliseconds(300));
    EXPECT_EQ(drained, 1);
    EXPECT_EQ(failed, 0);
}

// Reports what it was asked; its signals are sent by the test.
struct ScriptedOutput final : SpeechChunkPlayer {
    std::vector<size_t> *enqueued;
    explicit ScriptedOutput(std::vector<size_t> *enqueued) : enqueued(enqueued) {}
    bool hasOutput() const override { return true; }
    void enqueue(std::vector<int16_t> samples) override { enqueued->push_back(samples.size()); }
    void stop() override { enqueued->clear(); }
    bool isIdle() const override { return enqueued->empty(); }
    int queuedChunks() const override { return int(enqueued->size()); }
};

// Makes a scripted output while `present`, counting each time it is asked.
struct ScriptedOpener final : SpeechChunkPlayerOpener {
    ScriptedOpener(int &opened, const bool &present, std::vector<size_t> &enqueued, ScriptedOutput *&output)
        : opened(opened), present(present), enqueued(enqueued), output(output) {}
    std::unique_ptr<SpeechChunkPlayer> open() override {
        ++opened;
        if (!present) return nullptr;
        auto made = std::make_unique<ScriptedOutput>(&enqueued);
        output = made.get();
        return made;
    }
    int &opened;
    const bool &present;
    std::vector<size_t> &enqueued;
    ScriptedOutput *&output;
};

TEST(SpeechChunkPlayerOpenedOnFirstUse, WithoutItsOutputFailsEachSoundAndOpensItOnALaterOne) {
    rozi::test::ScopedLogCapture logs;
    int opened = 0;
    bool present = false;
    std::vector<size_t> enqueued;
    ScriptedOutput *output = nullptr;
    std::unique_ptr<SpeechChunkPlayer> player =
        chunkPlayerOpenedOnFirstUse(std::make_unique<ScriptedOpener>(opened, present, enqueued, output));
    int started = 0, played = 0, drained = 0, failed = 0;
    QObject::connect(player.get(), &SpeechChunkPlayer::started, [&] { ++started; });
    QObject::connect(player.get(), &SpeechChunkPlayer::chunkPlayed, [&] { ++played; });
    QObject::connect(player.get(), &SpeechChunkPlayer::drained, [&] { ++drained; });
    QObject::connect(player.get(), &SpeechChunkPlayer::failed, [&] { ++failed; });
    EXPECT_EQ(opened, 0) << "nothing is opened before it is needed";

    // Missing: no output, and every sound fails at once, with the reason logged.
    EXPECT_FALSE(player->hasOutput());
    player->enqueue(tone(10));
    player->enqueue(tone(10));
    player->stop();
    EXPECT_EQ(failed, 2);
    EXPECT_TRUE(player->isIdle());
    EXPECT_EQ(player->queuedChunks(), 0);
    EXPECT_TRUE(logs->contains("the media layer is unavailable"));
    EXPECT_EQ(opened, 3) << "stop opens nothing";

    // Present on a later call: opened once, asked through, and its reports come through the front.
    present = true;
    EXPECT_TRUE(player->hasOutput());
    player->enqueue(tone(10));
    player->enqueue(tone(20));
    EXPECT_EQ(enqueued, (std::vector<size_t>{10, 20}));
    EXPECT_EQ(player->queuedChunks(), 2);
    EXPECT_FALSE(player->isIdle());
    emit output->started();
    emit output->chunkPlayed();
    emit output->drained();
    emit output->failed();
    EXPECT_EQ((std::vector<int>{started, played, drained, failed}), (std::vector<int>{1, 1, 1, 3}));
    player->stop();
    EXPECT_TRUE(player->isIdle());
    EXPECT_EQ(opened, 4);

    EXPECT_THROW(chunkPlayerOpenedOnFirstUse(nullptr), std::invalid_argument);
}

}  // namespace

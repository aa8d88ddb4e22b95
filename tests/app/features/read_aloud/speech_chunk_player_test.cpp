// The on-device voice's sound output on a private PulseAudio server: queued chunks play one after
// another, each is reported once handed over, the end is reported once, and stop drops the rest.
#include "features/read_aloud/speech_chunk_player.h"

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
    std::unique_ptr<SpeechChunkPlayer> player = createAudioChunkPlayer();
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

}  // namespace

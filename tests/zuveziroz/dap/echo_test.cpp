// Echo cancellation through the mixing core, and the echo processor's recovery rules.
#include "dap.h"
#include "dap_test_packet.h"
#include "echo_processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// Tests echo cancellation at two levels. RunEcho sends noise and its delayed copy through the C
// interface, from dap_create to dap_destroy, and returns the cleaned, raw and system tracks for
// comparison. The DapEchoProcessor tests skip the timeline and hand Pair objects straight to the
// processor, counting its creations and errors to see when it starts, fails and recovers. The
// processor keeps state between calls, so the number and order of Process calls matter in each
// test.
constexpr int64_t kOrigin = 3'000'000'000;

struct Tracks {
    std::vector<float> mic, mic_raw, system;
};

// White noise as system audio at 48 kHz; the microphone carries it 20 ms later at half level.
Tracks RunEcho(bool bypass, double seconds) {
    dap_handle *h = dap_create(150);
    // An ASSERT cannot be used here, because it needs a function that returns void.
    EXPECT_NE(h, nullptr);
    dap_reset(h, 1, kOrigin);
    dap_set_bypass(h, bypass ? 1 : 0);
    const int rate = 48000, packet = 480, delay = 960;
    const int total = static_cast<int>(seconds * rate);
    std::vector<float> sys(total), mic(total, 0.0f);
    // The fixed seed gives the same noise on each run, so the attenuation can be compared between
    // runs.
    std::mt19937 rng(42);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    for (auto &v : sys) v = noise(rng);
    for (int i = delay; i < total; ++i) mic[i] = 0.5f * sys[i - delay];
    Tracks out;
    auto block = std::make_unique<dap_block>();
    for (int pos = 0; pos + packet <= total; pos += packet) {
        for (int s = 0; s < 2; ++s) {
            const dap_packet p = MakePacket(kOrigin, s, pos, packet, rate, (s == 0 ? mic : sys).data() + pos);
            EXPECT_EQ(dap_push_v3(h, &p, sizeof(p)), 1);
        }
        // The clock stands 3 ms after the end of the packets just pushed, so both sources are in
        // before the pull.
        const int64_t now = kOrigin + std::llround((pos + packet) * 1e7 / rate) + 30000;
        while (dap_pull(h, now, block.get()) == 1) {
            out.mic.insert(out.mic.end(), block->mic, block->mic + 160);
            out.mic_raw.insert(out.mic_raw.end(), block->mic_raw, block->mic_raw + 160);
            out.system.insert(out.system.end(), block->system, block->system + 160);
        }
    }
    dap_destroy(h);
    return out;
}

double Energy(const std::vector<float> &x, size_t from, size_t to) {
    double e = 0;
    // Sums in double and stops at the end of the track, so a range that is too long does not read
    // past it.
    for (size_t i = from; i < to && i < x.size(); ++i) e += double(x[i]) * x[i];
    return e;
}

TEST(DapEcho, CancelsTheDelayedSystemAudioBy15dB) {
    // Of the 5.5 s sent, the holdback keeps the last part back, yet at least 5 s must come out.
    // Only seconds 3 to 5 are measured, which leaves the canceller three seconds to adapt.
    const Tracks t = RunEcho(false, 5.5);
    ASSERT_GE(t.mic.size(), 16000u * 5);
    const double raw = Energy(t.mic_raw, 16000 * 3, 16000 * 5);
    const double out = Energy(t.mic, 16000 * 3, 16000 * 5);
    ASSERT_GT(raw, 0);
    // The lower bound avoids a division by zero if the output is fully silent. 15 dB means that
    // the raw energy is about 32 times what is left.
    const double db = 10 * std::log10(raw / std::max(out, 1e-12));
    EXPECT_GE(db, 15.0);
    RecordProperty("attenuation_db", std::to_string(db));
}

TEST(DapEcho, BypassPassesTheRawMicrophone) {
    const Tracks t = RunEcho(true, 5.5);
    ASSERT_GE(t.mic.size(), 16000u * 5);
    // Compares for exact equality, so even a tiny change to the samples in bypass fails.
    for (size_t i = 16000 * 3; i < 16000 * 5; ++i) ASSERT_EQ(t.mic[i], t.mic_raw[i]) << i;
}

// Direct use of the processor with made-up pairs.
class DapEchoProcessor : public ::testing::Test {
protected:
    void SetUp() override { pair = std::make_unique<dap::Pair>(); out = std::make_unique<dap::EchoBlock>(); }
    void Fill(bool present, uint64_t epoch = 1, uint64_t gen = 1) {
        // Clears what an earlier Fill or test step left behind, such as a single absent frame.
        // Tests that call Process repeatedly without a new Fill send the same 10 ms again.
        std::memset(pair.get(), 0, sizeof(*pair));
        pair->frames = 160;
        pair->epoch = epoch;
        pair->timeline_generation = gen;
        for (int i = 0; i < 160; ++i) {
            pair->mic[i] = 0.1f * std::sin(i * 0.3f);
            pair->system[i] = 0.2f * std::sin(i * 0.2f);
            pair->mic_present[i] = present ? 1 : 0;
            pair->system_present[i] = 1;
        }
    }
    dap::EchoProcessor ep;
    std::unique_ptr<dap::Pair> pair;
    std::unique_ptr<dap::EchoBlock> out;
};

TEST_F(DapEchoProcessor, FirstOutputIsTheEmptyDelayLine) {
    Fill(true);
    ep.Process(*pair, false, false, *out);
    for (int i = 0; i < 160; ++i) {
        EXPECT_EQ(out->mic[i], 0.0f);
        // The input is fully present, but the frames coming out are older than the first pair and
        // so count as absent.
        EXPECT_EQ(out->mic_present[i], 0);
        EXPECT_EQ(out->system_present[i], 0);
    }
    EXPECT_EQ(ep.Creations(), 1u);
}

// The fourth pair is the first whose capture frames are all present: its block is the first
// cancelled one, whose first 128 frames stay the raw microphone; the next block is all the
// canceller's.
TEST_F(DapEchoProcessor, RawWindowKeepsTheRawMicrophoneAndTheRestIsTheCancellers) {
    Fill(true);
    auto differing = [&](int from, int to) {
        int n = 0;
        for (int i = from; i < to; ++i) n += out->mic[i] != out->mic_raw[i] ? 1 : 0;
        return n;
    };
    for (int k = 0; k < 3; ++k) {
        ep.Process(*pair, false, false, *out);
        EXPECT_EQ(differing(0, 160), 0) << "pair " << k;
    }
    ep.Process(*pair, false, false, *out);
    EXPECT_EQ(out->raw, 1);
    EXPECT_EQ(differing(0, 128), 0);
    EXPECT_GT(differing(128, 160), 0);
    ep.Process(*pair, false, false, *out);
    EXPECT_EQ(out->raw, 0);
    EXPECT_GT(differing(0, 128), 0);
    EXPECT_EQ(ep.Errors(), 0u);
}

TEST_F(DapEchoProcessor, AbsentFrameSkipsCancellationAndRestartsRawWindow) {
    Fill(true);
    // Ten pairs are enough, as cancellation starts at the fourth and its raw window ends within
    // that block.
    for (int k = 0; k < 10; ++k) ep.Process(*pair, false, false, *out);
    EXPECT_EQ(out->raw, 0);  // warm and past the raw window
    Fill(true);
    // One absent frame out of 160 is enough to stop cancellation for the block that it reaches.
    pair->mic_present[50] = 0;
    ep.Process(*pair, false, false, *out);
    Fill(true);
    // The hole reaches the capture frame on one of the next calls; that block is not cancelled
    // and the next cancelled one starts with raw frames again.
    bool saw_raw = false;
    for (int k = 0; k < 4; ++k) {
        ep.Process(*pair, false, false, *out);
        // raw describes just the latest block, so it is gathered over the four calls.
        saw_raw = saw_raw || out->raw;
    }
    EXPECT_TRUE(saw_raw);
    EXPECT_EQ(ep.Errors(), 0u);
}

TEST_F(DapEchoProcessor, LeavingBypassRecreatesTheCanceller) {
    Fill(true);
    ep.Process(*pair, false, false, *out);
    ep.Process(*pair, true, false, *out);
    // Entering bypass creates nothing. The second canceller is made by the first pair after bypass
    // ends.
    EXPECT_EQ(ep.Creations(), 1u);
    ep.Process(*pair, false, false, *out);
    EXPECT_EQ(ep.Creations(), 2u);
}

TEST_F(DapEchoProcessor, SecondFailureInARowWaits300Pairs) {
    Fill(true);
    for (int k = 0; k < 5; ++k) ep.Process(*pair, false, false, *out);
    ep.InjectError(3);
    ep.Process(*pair, false, false, *out);
    EXPECT_EQ(out->failed, 1);
    EXPECT_EQ(ep.Errors(), 1u);
    const uint64_t made = ep.Creations();
    ep.InjectError(1);  // the retry at the next present pair fails again
    ep.Process(*pair, false, false, *out);
    EXPECT_EQ(ep.Creations(), made + 1);
    EXPECT_EQ(ep.Errors(), 2u);
    // The wait counts from the second failure: 298 pairs pass without a new canceller, and by the
    // 300th it must exist.
    for (int k = 0; k < 298; ++k) ep.Process(*pair, false, false, *out);
    EXPECT_EQ(ep.Creations(), made + 1);
    ep.Process(*pair, false, false, *out);
    ep.Process(*pair, false, false, *out);
    EXPECT_EQ(ep.Creations(), made + 2);
    EXPECT_EQ(out->failed, 0);
}

TEST_F(DapEchoProcessor, FailedCreationIsCountedAndRawPassesThrough) {
    ep.InjectError(4);
    Fill(true);
    ep.Process(*pair, false, false, *out);
    EXPECT_EQ(out->failed, 1);
    EXPECT_EQ(ep.Errors(), 1u);
    // A creation that fails counts as an error, not as a creation.
    EXPECT_EQ(ep.Creations(), 0u);
    // By the fifth pair the block carries input frames instead of the empty delay line, so the
    // comparison below is not just between zeros.
    for (int k = 0; k < 4; ++k) ep.Process(*pair, false, false, *out);
    for (int i = 0; i < 160; ++i) ASSERT_EQ(out->mic[i], out->mic_raw[i]);
}

TEST_F(DapEchoProcessor, NewEpochRestartsCounters) {
    Fill(true);
    ep.Process(*pair, false, false, *out);
    ep.Process(*pair, true, false, *out);
    ep.Process(*pair, false, false, *out);
    // The trip through bypass brings the count to 2, so that the 1 expected later shows a real
    // restart.
    EXPECT_EQ(ep.Creations(), 2u);
    Fill(true, 2);
    ep.Process(*pair, false, false, *out);
    // The new epoch clears the count and then makes a canceller of its own, which gives 1 and not
    // 0.
    EXPECT_EQ(ep.Creations(), 1u);
}

}  // namespace

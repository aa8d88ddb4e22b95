// The mixing core's C interface: argument bounds, lifetime and the drain.
#include "dap.h"
#include "dap_test_packet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Drives the mixing core through its C functions and checks return codes, counters and the blocks
// that come out. The DapInterface tests share one static handle, so SetUp resets it before each
// test and so undoes what the last one left, such as the closed state after a drain. Within a
// test, data goes in by push, comes out by pull as the host time moves on, and the rest comes out
// by drain. Host times count 100 ns ticks, so kOrigin is 500 seconds. The lifetime test makes its
// own handle, because it ends by destroying it.
constexpr int64_t kOrigin = 5'000'000'000;

struct CreateCase {
    const char *name;
    uint32_t holdback;
    bool ok;
    // The holdback the counters must report, so 0 asks for 150. It is not read when ok is false,
    // since there is no handle to ask.
    uint32_t effective;
};

class DapCreate : public ::testing::TestWithParam<CreateCase> {};

TEST_P(DapCreate, HoldbackBounds) {
    const auto c = GetParam();
    dap_handle *h = dap_create(c.holdback);
    ASSERT_EQ(h != nullptr, c.ok);
    if (!h) return;
    dap_counters counters;
    ASSERT_EQ(dap_get_counters(h, &counters), 1);
    EXPECT_EQ(counters.holdback_ms, c.effective);
    dap_destroy(h);
}

INSTANTIATE_TEST_SUITE_P(Dap, DapCreate,
                         ::testing::Values(CreateCase{"zero_means_150", 0, true, 150},
                                           CreateCase{"below_range", 19, false, 0},
                                           CreateCase{"lowest", 20, true, 20},
                                           CreateCase{"highest", 500, true, 500},
                                           CreateCase{"above_range", 501, false, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

class DapInterface : public ::testing::Test {
protected:
    static void SetUpTestSuite() { h = dap_create(150); }
    static void TearDownTestSuite() { dap_destroy(h); }
    // A fatal failure here skips the test body, so no test runs on a handle that could not be
    // reset.
    void SetUp() override { ASSERT_EQ(dap_reset(h, 1, kOrigin), 1); }
    static dap_handle *h;
};
dap_handle *DapInterface::h = nullptr;

TEST_F(DapInterface, WrongPacketSizeIsRefused) {
    std::vector<float> s(160, 0.1f);
    dap_packet p = MakePacket(kOrigin, 0, 0, 160, 16000, s.data());
    // The size argument is checked against the packet layout. The same packet is accepted below
    // with its real size, so the size alone causes this refusal, and pending shows that nothing
    // was queued.
    EXPECT_EQ(dap_push_v3(h, &p, 64), 0);
    dap_counters c;
    ASSERT_EQ(dap_get_counters(h, &c), 1);
    EXPECT_EQ(c.pending[0], 0);
    EXPECT_EQ(dap_push_v3(h, &p, sizeof(p)), 1);
    ASSERT_EQ(dap_get_counters(h, &c), 1);
    EXPECT_EQ(c.pending[0], 1);
    EXPECT_EQ(dap_push(), 0);
}

TEST_F(DapInterface, TimingDiagnosticsSizes) {
    dap_timing_diagnostics d;
    // The fill pattern shows which bytes a call wrote: a refused size must leave it untouched.
    std::memset(&d, 0xAB, sizeof(d));
    EXPECT_EQ(dap_get_timing_diagnostics(h, &d, 100), 0);
    EXPECT_EQ(d.uncertain[0], 0xABABABABABABABABull);
    // ring_overwrites lies beyond the first 96 bytes, so this size fills the earlier fields and
    // must leave it alone. The 112-byte call then reaches it.
    EXPECT_EQ(dap_get_timing_diagnostics(h, &d, 96), 1);
    EXPECT_EQ(d.uncertain[0], 0u);
    EXPECT_EQ(d.ring_overwrites[0], 0xABABABABABABABABull);
    EXPECT_EQ(dap_get_timing_diagnostics(h, &d, 112), 1);
    EXPECT_EQ(d.ring_overwrites[0], 0u);
}

TEST_F(DapInterface, NullArguments) {
    dap_block b;
    dap_counters c;
    // Pull and drain answer -1 for a bad argument because their 0 already means that no block is
    // available. The other calls use 0 for refusal.
    EXPECT_EQ(dap_pull(nullptr, 0, &b), -1);
    EXPECT_EQ(dap_pull(h, 0, nullptr), -1);
    EXPECT_EQ(dap_drain(nullptr, &b), -1);
    EXPECT_EQ(dap_get_counters(nullptr, &c), 0);
    EXPECT_EQ(dap_get_counters(h, nullptr), 0);
    EXPECT_EQ(dap_reset(nullptr, 1, 0), 0);
    EXPECT_EQ(dap_push_v3(h, nullptr, 72), 0);
    EXPECT_EQ(dap_retain_producer(nullptr), 0);
    dap_release_producer(nullptr);
    dap_destroy(nullptr);
    dap_set_bypass(nullptr, 1);
}

// A microphone-only stream of 16 kHz frames, each frame tagged by its value; blocks pulled while
// it plays and then drained must hold every frame once, in order, and nothing more.
TEST_F(DapInterface, DrainReturnsEveryFrameOnceThenZero) {
    // 33234 frames make 207 full blocks and a last one of 114.
    const int total = 16000 * 2 + 1234;  // not a multiple of 160
    std::vector<float> s(total);
    for (int i = 0; i < total; ++i) s[i] = 0.25f;
    uint64_t expected = 0;
    for (int i = 0; i < total; ++i) expected += static_cast<uint64_t>(i) + 1;

    uint64_t checksum = 0;
    int present = 0;
    uint64_t next_block = 0;
    auto block = std::make_unique<dap_block>();
    auto take = [&](const dap_block &b) {
        EXPECT_EQ(b.block_index, next_block);
        ++next_block;
        for (int i = 0; i < b.frames; ++i) {
            if (b.mic_present[i]) {
                ++present;
                // A frame's tag is its position in the stream plus one, worked out from the block
                // index since the samples are all 0.25: frame 5 of block 3 adds 3 * 160 + 5 + 1 =
                // 486. The one added lets frame 0 count too.
                checksum += b.block_index * 160 + i + 1;
            }
        }
    };
    int64_t now = kOrigin;
    for (int pos = 0; pos < total; pos += 160) {
        const int n = std::min(160, total - pos);
        dap_packet p = MakePacket(kOrigin, 0, pos, n, 16000, s.data() + pos);
        ASSERT_EQ(dap_push_v3(h, &p, sizeof(p)), 1);
        // A full packet lasts 160 * 625 = 100000 ticks, or 10 ms, and the extra 20000 ticks add 2
        // ms.
        now = p.host_time + n * 625 + 20000;
        int r;
        while ((r = dap_pull(h, now, block.get())) == 1) take(*block);
        // The loop ends on anything but 1, so this tells "nothing ready yet" from the error value
        // -1.
        ASSERT_EQ(r, 0);
    }
    int r;
    std::vector<int> tail;
    while ((r = dap_drain(h, block.get())) == 1) {
        tail.push_back(block->frames);
        take(*block);
    }
    EXPECT_EQ(r, 0);
    EXPECT_EQ(dap_drain(h, block.get()), 0);
    ASSERT_FALSE(tail.empty());
    EXPECT_EQ(tail.back(), total % 160);
    // The count alone would miss one frame lost and another repeated, so the sum of tags is
    // compared as well.
    EXPECT_EQ(present, total);
    EXPECT_EQ(checksum, expected);
    EXPECT_EQ(dap_pull(h, now, block.get()), -1);
    dap_packet p = MakePacket(kOrigin, 0, 0, 160, 16000, s.data());
    EXPECT_EQ(dap_push_v3(h, &p, sizeof(p)), 0);  // closed by the drain
    // A reset opens the drained handle again: the pull that just gave -1 now gives 0, for no block
    // ready.
    ASSERT_EQ(dap_reset(h, 2, kOrigin), 1);
    EXPECT_EQ(dap_pull(h, kOrigin, block.get()), 0);
}

// A pair lacking a frame of either source is one underrun, wherever in the pair the frame is
// missing, and the short last pair of a drain is counted alike.
TEST_F(DapInterface, UnderrunsCountEveryPairMissingAFrame) {
    const int total = 16000 * 2 + 1234;
    std::vector<float> s(total, 0.25f);
    // Single system frames missing at several places within their pairs.
    const std::vector<int> holes = {4807, 9615, 13616, 20319, 26000, total - 1};
    auto block = std::make_unique<dap_block>();
    dap_counters c;
    ASSERT_EQ(dap_get_counters(h, &c), 1);
    const uint64_t before = c.underruns;  // a reset leaves the count as it was
    uint64_t lacking = 0;
    auto take = [&](const dap_block &b) {
        bool absent = false;
        // Several missing frames in one block still set one flag, so the block adds one to
        // lacking.
        for (int i = 0; i < b.frames; ++i) absent |= !b.mic_present[i] || !b.system_present[i];
        lacking += absent ? 1 : 0;
    };
    int64_t now = kOrigin;
    for (int pos = 0; pos < total; pos += 160) {
        const int n = std::min(160, total - pos);
        dap_packet mic = MakePacket(kOrigin, 0, pos, n, 16000, s.data() + pos);
        ASSERT_EQ(dap_push_v3(h, &mic, sizeof(mic)), 1);
        int from = pos;
        for (int hole : holes) {
            if (hole < pos || hole >= pos + n) continue;
            // The system packet is cut around each hole. For hole 4807 in the packet at 4800,
            // frames 4800 to 4806 go out here and 4808 to 4959 after the loop. The holes must stay
            // in rising order, because from only moves forward.
            if (hole > from) {
                dap_packet p = MakePacket(kOrigin, 1, from, hole - from, 16000, s.data() + from);
                ASSERT_EQ(dap_push_v3(h, &p, sizeof(p)), 1);
            }
            from = hole + 1;
        }
        // Hole 20319 is the last frame of its packet, which leaves nothing to push here.
        if (from < pos + n) {
            dap_packet p = MakePacket(kOrigin, 1, from, pos + n - from, 16000, s.data() + from);
            ASSERT_EQ(dap_push_v3(h, &p, sizeof(p)), 1);
        }
        now = mic.host_time + n * 625 + 20000;
        while (dap_pull(h, now, block.get()) == 1) take(*block);
    }
    while (dap_drain(h, block.get()) == 1) take(*block);
    ASSERT_EQ(dap_get_counters(h, &c), 1);
    // Without this, the comparison below would also pass if no hole reached the output and both
    // counts were zero.
    EXPECT_GE(lacking, holes.size());
    EXPECT_EQ(c.underruns - before, lacking);
}

TEST(DapLifetime, ProducerReferenceOutlivesDestroy) {
    dap_handle *h = dap_create(150);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(dap_reset(h, 1, kOrigin), 1);
    // This reference keeps the handle's memory valid after dap_destroy, so the calls below may
    // still use h and must be refused. The second retain fails and so needs no release of its own.
    ASSERT_EQ(dap_retain_producer(h), 1);
    dap_destroy(h);
    std::vector<float> s(160, 0.1f);
    dap_packet p = MakePacket(kOrigin, 0, 0, 160, 16000, s.data());
    EXPECT_EQ(dap_push_v3(h, &p, sizeof(p)), 0);
    EXPECT_EQ(dap_retain_producer(h), 0);
    dap_block b;
    EXPECT_EQ(dap_pull(h, kOrigin, &b), -1);
    EXPECT_EQ(dap_reset(h, 2, kOrigin), 0);
    dap_release_producer(h);  // frees; a leak or double free shows under the sanitizers
}

}  // namespace

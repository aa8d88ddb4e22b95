// Alignment of two jittered sources onto the 16 kHz timeline, on simulated host time.
#include "timed_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

// Drives dap::TimedCapture with hand-made packets and a host clock that is just a number in 100 ns
// ticks, so no result hangs on real time. In the longer runs Producer makes the packets,
// DapAlign::Run steps the clock, pushes what has arrived and gathers the pulled blocks in Output,
// and the test then measures pitch, holes and counters. The other tests build packets by hand
// around a single rule, such as refusal, trimming, holdback or ring overwrites. Packets must carry
// the epoch given to Reset, and some tests call Pull only to make it collect what was pushed.
constexpr int64_t kOrigin = 1'000'000'000;  // host time of output frame 0

// One simulated producer: a sine at `freq` delivered in packets of random size whose host time
// stamps jitter by up to ±0.2 ms and which arrive 1..6 ms after their last frame.
struct Producer {
    // 0 is the microphone and 1 the system audio, the same index as in Output and the Stats
    // arrays.
    int source;
    int rate;
    double freq;
    uint64_t generation = 1;
    int64_t position = 0;       // next frame to send, in the stream's own count
    int64_t stream_start = 0;   // host time of position 0
    double phase_frames = 0;    // frames of the sine already played before this stream
    std::mt19937 rng;
    std::vector<float> buf;

    Producer(int s, int r, double f, unsigned seed) : source(s), rate(r), freq(f), rng(seed) {}

    // Gives the ideal time without jitter: position 480 at 48000 is stream_start + 100000 ticks,
    // or 10 ms. It rounds from the whole position each time, so rounding errors do not add up
    // along the stream.
    int64_t HostOf(int64_t pos) const { return stream_start + std::llround(pos * 1e7 / rate); }

    // Pushes every packet that has arrived by `now`.
    void PumpUntil(dap::TimedCapture &tc, uint64_t epoch, int64_t now, int64_t &next_arrival, int &next_frames) {
        std::uniform_int_distribution<int> size(200, 1100);
        std::uniform_int_distribution<int> jitter(-2000, 2000);
        std::uniform_int_distribution<int> latency(10000, 60000);
        for (;;) {
            // Zero means that no packet is drawn. One that is drawn but not yet due stays in the
            // caller's two variables, so the next call finds the same size and arrival time
            // instead of drawing again.
            if (next_frames == 0) {
                next_frames = size(rng);
                // The next packet is drawn only after this one is pushed, so packets stay in
                // position order even when a later one draws a shorter latency.
                next_arrival = HostOf(position + next_frames) + latency(rng);
            }
            if (next_arrival > now) return;
            buf.resize(next_frames);
            for (int i = 0; i < next_frames; ++i) {
                // phase_frames carries the sine on when position restarts at 0, and like position
                // it is counted in frames at the current rate.
                const double t = (phase_frames + position + i) / rate;
                buf[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * freq * t));
            }
            dap::Packet p;
            p.source = source;
            p.epoch = epoch;
            p.position = position;
            // Only the stamp jitters, the position stays exact. Two packets that join by position
            // can therefore seem up to 0.4 ms apart or overlapped by host time.
            p.host_time = HostOf(position) + jitter(rng);
            p.frames = next_frames;
            p.sample_rate = rate;
            // buf is refilled for the next packet, so the test relies on Push being done with the
            // samples when it returns.
            p.samples_float = buf.data();
            p.generation = generation;
            tc.Push(p);
            position += next_frames;
            next_frames = 0;
        }
    }
};

// Frames of both tracks and their presence flags grow by 160 per block while generation grows by
// one, so frame i belongs to generation[i / 160].
struct Output {
    std::vector<float> track[2];
    std::vector<uint8_t> present[2];
    std::vector<uint64_t> generation;  // per block
};

// Frequency from upward zero crossings with linear interpolation.
double Frequency(const std::vector<float> &x, size_t from, size_t to) {
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = from + 1; i < to; ++i) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            // Places the crossing between two samples: x[i - 1] = -0.1 and x[i] = 0.3 give a
            // quarter of a frame after i - 1. The divisor cannot be zero because the first value
            // is below zero and the second is not.
            const double at = (i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0) first = at;
            last = at;
            ++crossings;
        }
    }
    // N crossings enclose N - 1 periods, so a single one gives no frequency. A silent track
    // returns 0 and fails the pitch checks.
    if (crossings < 2) return 0;
    return (crossings - 1) / ((last - first) / 16000.0);
}

class DapAlign : public ::testing::Test {
protected:
    void SetUp() override {
        tc = std::make_unique<dap::TimedCapture>(150);
        tc->Reset(1, kOrigin);
    }

    // Runs simulated time from `from` to `to` in 1 ms steps, pulling every due pair.
    void Run(std::vector<Producer *> producers, int64_t from, int64_t to, Output &out) {
        // Each call starts with no drawn packet. One left waiting by an earlier Run is simply
        // drawn again, and no audio is lost, because position moves on only when a packet is
        // pushed.
        std::vector<int64_t> arrival(producers.size(), 0);
        std::vector<int> frames(producers.size(), 0);
        auto pair = std::make_unique<dap::Pair>();
        for (int64_t now = from; now <= to; now += 10000) {
            for (size_t k = 0; k < producers.size(); ++k) producers[k]->PumpUntil(*tc, 1, now, arrival[k], frames[k]);
            // Several blocks can fall due in one step, so this pulls until nothing is left.
            // Packets are pumped first, so a block sees all that had arrived by `now`.
            while (tc->Pull(now, false, *pair)) {
                // A failed ASSERT leaves only Run, not the test that called it, which goes on with
                // the output gathered so far.
                ASSERT_EQ(pair->frames, 160);
                for (int s = 0; s < 2; ++s) {
                    const float *t = s == 0 ? pair->mic : pair->system;
                    const uint8_t *pr = s == 0 ? pair->mic_present : pair->system_present;
                    out.track[s].insert(out.track[s].end(), t, t + 160);
                    out.present[s].insert(out.present[s].end(), pr, pr + 160);
                }
                out.generation.push_back(pair->timeline_generation);
            }
        }
    }

    std::unique_ptr<dap::TimedCapture> tc;
};

TEST_F(DapAlign, JitteredSinesAt48kAnd44k1ArriveWholeAndInTune) {
    Producer mic(0, 48000, 440.0, 7);
    Producer sys(1, 44100, 1000.0, 11);
    mic.stream_start = kOrigin;
    // The system stream begins 3 ms late, so its first frames are missing by design. They lie
    // inside the warm-up second that the checks skip.
    sys.stream_start = kOrigin + 30000;
    Output out;
    Run({&mic, &sys}, kOrigin, kOrigin + 6 * 10'000'000LL, out);
    // Six seconds are simulated, but the holdback keeps the newest audio back, so the bound asks
    // for just over four.
    ASSERT_GT(out.track[0].size(), 16000u * 4);
    const size_t warm = 16000;  // one second
    for (int s = 0; s < 2; ++s) {
        size_t absent = 0;
        for (size_t i = warm; i < out.present[s].size(); ++i) absent += out.present[s][i] ? 0 : 1;
        EXPECT_EQ(absent, 0u) << "source " << s;
    }
    EXPECT_NEAR(Frequency(out.track[0], warm, out.track[0].size()), 440.0, 440.0 * 0.005);
    EXPECT_NEAR(Frequency(out.track[1], warm, out.track[1].size()), 1000.0, 1000.0 * 0.005);
    const dap::Stats st = tc->GetStats();
    EXPECT_EQ(st.drops[0], 0u);
    EXPECT_EQ(st.drops[1], 0u);
}

TEST_F(DapAlign, RateSwitchRaisesGenerationWithoutLongHoles) {
    Producer mic(0, 48000, 440.0, 3);
    Producer sys(1, 48000, 1000.0, 5);
    mic.stream_start = sys.stream_start = kOrigin;
    Output out;
    const int64_t switch_at = kOrigin + 3 * 10'000'000LL;
    Run({&mic, &sys}, kOrigin, switch_at, out);
    const uint64_t gen_before = out.generation.back();
    // The system stream restarts at 44.1 kHz where the old one ended, as a new generation.
    const int64_t end_host = sys.HostOf(sys.position);
    // Turns the frames already played into frames at the new rate: 48000 at 48 kHz become 44100,
    // still one second, so the sine goes on unbroken. This and end_host need the old position and
    // rate, so both come before those are changed.
    sys.phase_frames = sys.phase_frames * 44100.0 / 48000.0 + sys.position * 44100.0 / 48000.0;
    sys.rate = 44100;
    sys.position = 0;
    sys.stream_start = end_host;
    sys.generation = 2;
    // Run includes its end time, so this one starts a step later to avoid repeating switch_at.
    Run({&mic, &sys}, switch_at + 10000, kOrigin + 7 * 10'000'000LL, out);
    EXPECT_GT(out.generation.back(), gen_before);

    // After warm-up, no run of absent system frames is longer than the holdback (150 ms).
    size_t run = 0, longest = 0;
    for (size_t i = 16000; i < out.present[1].size(); ++i) {
        run = out.present[1][i] ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    EXPECT_LE(longest, 150u * 16);
    const size_t tail = out.track[1].size();
    // The last two seconds lie well after the switch. Were the new packets still read as 48 kHz,
    // the tone would come out near 1088 Hz, far outside the 5 Hz allowed.
    EXPECT_NEAR(Frequency(out.track[1], tail - 16000 * 2, tail), 1000.0, 5.0);
    EXPECT_EQ(tc->GetStats().resets[1], 1u);
}

struct DropCase {
    const char *name;
    int frames;
    int rate;
    bool both_pointers;
    bool no_pointer;
    int64_t host_offset = 0;
    int64_t position = 0;
};

class DapAlignDrops : public ::testing::TestWithParam<DropCase> {};

TEST_P(DapAlignDrops, InvalidPacketsAreCountedAndNotQueued) {
    const auto c = GetParam();
    // The object is shared by the cases run in one process, so a drop count of exactly 1 also
    // needs Reset to clear the count of the case before.
    static auto tc = std::make_unique<dap::TimedCapture>(150);
    tc->Reset(1, kOrigin);
    // 9000 samples cover the largest frame count tried, 8193, so the pointer is valid for the
    // whole packet.
    static std::vector<float> f(9000, 0.1f);
    static std::vector<int16_t> i16(9000, 100);
    dap::Packet p;
    p.source = 1;
    p.epoch = 1;
    p.host_time = kOrigin + c.host_offset;
    p.position = c.position;
    p.frames = c.frames;
    p.sample_rate = c.rate;
    p.samples_float = c.no_pointer ? nullptr : f.data();
    p.samples_int16 = c.both_pointers ? i16.data() : nullptr;
    EXPECT_FALSE(tc->Push(p));
    const dap::Stats st = tc->GetStats();
    EXPECT_EQ(st.drops[1], 1u);
    EXPECT_EQ(st.pending[1], 0);
}

// One day is 864'000'000'000 ticks, so the two host time cases lie one tick past it on either
// side. In the last case position plus 480 frames no longer fits in int64_t.
INSTANTIATE_TEST_SUITE_P(Dap, DapAlignDrops,
                         ::testing::Values(DropCase{"frames_8193", 8193, 48000, false, false},
                                           DropCase{"frames_0", 0, 48000, false, false},
                                           DropCase{"rate_15999", 480, 15999, false, false},
                                           DropCase{"rate_192001", 480, 192001, false, false},
                                           DropCase{"both_pointers", 480, 48000, true, false},
                                           DropCase{"no_pointer_not_silent", 480, 48000, false, true},
                                           DropCase{"host_time_beyond_a_day", 480, 48000, false, false, 864'000'000'001LL},
                                           DropCase{"host_time_a_day_early", 480, 48000, false, false, -864'000'000'001LL},
                                           DropCase{"position_overflows", 480, 48000, false, false, 0,
                                                    std::numeric_limits<int64_t>::max() - 100}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DapAlign, RefusedWithoutCountingForOtherEpochOrSource) {
    std::vector<float> f(480, 0.1f);
    dap::Packet p;
    p.epoch = 2;
    p.host_time = kOrigin;
    p.frames = 480;
    p.sample_rate = 48000;
    p.samples_float = f.data();
    EXPECT_FALSE(tc->Push(p));
    // The epoch is put right again, so from here on the source is the only ground for refusal.
    p.epoch = 1;
    p.source = 2;
    EXPECT_FALSE(tc->Push(p));
    p.source = -1;
    EXPECT_FALSE(tc->Push(p));
    const dap::Stats st = tc->GetStats();
    EXPECT_EQ(st.drops[0] + st.drops[1], 0u);
}

TEST_F(DapAlign, OlderGenerationIsDroppedAndOverlapIsTrimmed) {
    std::vector<float> f(480, 0.1f);
    dap::Packet p;
    p.source = 0;
    p.epoch = 1;
    p.host_time = kOrigin;
    p.frames = 480;
    p.sample_rate = 48000;
    p.samples_float = f.data();
    p.generation = 5;
    EXPECT_TRUE(tc->Push(p));
    p.generation = 4;
    EXPECT_FALSE(tc->Push(p));
    EXPECT_EQ(tc->GetStats().drops[0], 1u);
    // Equal generation, starting 96 frames before the end of the first: 96 frames are trimmed.
    p.generation = 5;
    // Starts at 384, which is 8 ms into the stream. The host time is moved by the same 8 ms, so
    // position and clock agree and only the overlap is tested.
    p.position = 480 - 96;
    p.host_time = kOrigin + std::llround(p.position * 1e7 / 48000);
    EXPECT_TRUE(tc->Push(p));
    auto pair = std::make_unique<dap::Pair>();
    tc->Pull(kOrigin, false, *pair);  // collects without rendering
    EXPECT_EQ(tc->GetStats().overlap[0], 32u);  // ceil(96 * 16000 / 48000)
}

TEST_F(DapAlign, PullWaitsForHoldbackAndDrainEndsShort) {
    std::vector<float> f(1000 * 3, 0.25f);
    dap::Packet p;
    p.source = 0;
    p.epoch = 1;
    p.host_time = kOrigin;
    p.frames = 3000;  // 1000 output frames at 48 kHz
    p.sample_rate = 48000;
    p.samples_float = f.data();
    ASSERT_TRUE(tc->Push(p));
    auto pair = std::make_unique<dap::Pair>();
    // Block 0 ends 10 ms after the origin and is held back for another 150 ms, so it is due at 160
    // ms and not one tick sooner.
    const int64_t due = kOrigin + 100000 + 150 * 10000;
    EXPECT_FALSE(tc->Pull(due - 1, false, *pair));
    ASSERT_TRUE(tc->Pull(due, false, *pair));
    EXPECT_EQ(pair->frames, 160);
    EXPECT_EQ(pair->block_index, 0u);
    std::vector<int> sizes;
    while (tc->Pull(0, true, *pair)) sizes.push_back(pair->frames);
    // Guards the call to sizes.back() below, which is undefined on an empty vector.
    ASSERT_FALSE(sizes.empty());
    int total = 160;
    for (int s : sizes) total += s;
    EXPECT_EQ(total, 1000);
    // After the first block 840 frames remain, which drain as five blocks of 160 and a last one of
    // 40.
    EXPECT_EQ(sizes.back(), 1000 % 160);
    // Once drained, the timeline gives nothing more, even a full second later.
    EXPECT_FALSE(tc->Pull(due + 10'000'000, false, *pair));
}

// A write counts the slots it takes from positions of the live generation that were not read
// yet: none while the ring's first lap fills, then one for every frame written over the lap
// before (the ring holds 768000 frames).
struct OverwriteCase {
    const char *name;
    int64_t frames;
    uint64_t overwrites;
};

class DapAlignOverwrites : public DapAlign, public ::testing::WithParamInterface<OverwriteCase> {};

TEST_P(DapAlignOverwrites, CountsFramesWrittenOverUnreadOnes) {
    const OverwriteCase &c = GetParam();
    std::vector<float> f(8000, 0.1f);
    auto pair = std::make_unique<dap::Pair>();
    dap::Packet p;
    p.source = 1;
    p.epoch = 1;
    p.sample_rate = 48000;
    p.samples_float = f.data();
    p.generation = 1;
    for (int64_t at = 0; at < c.frames; at += 8000) {
        p.position = at;
        // The last packet may be short: 780345 frames make 97 packets of 8000 and one of 4345.
        p.frames = static_cast<int32_t>(std::min<int64_t>(8000, c.frames - at));
        p.host_time = kOrigin + std::llround(at * 1e7 / 48000);
        ASSERT_TRUE(tc->Push(p));
        // Time 0 lies far before the first block is due, so nothing is read from the ring and each
        // frame of an earlier lap still counts as unread when it is overwritten.
        ASSERT_FALSE(tc->Pull(0, false, *pair));  // collects without rendering
    }
    const dap::Stats st = tc->GetStats();
    EXPECT_EQ(st.drops[1], 0u);
    EXPECT_EQ(st.ring_overwrites[1], c.overwrites);
    EXPECT_EQ(st.ring_overwrites[0], 0u);
}

INSTANTIATE_TEST_SUITE_P(Dap, DapAlignOverwrites,
                         ::testing::Values(OverwriteCase{"first_lap", 768000, 0},
                                           OverwriteCase{"into_the_second_lap", 768000 + 12345, 12345},
                                           OverwriteCase{"past_the_second_lap", 2 * 768000 + 8000, 768000 + 8000}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

// The clock estimator and the persistent-offset detector.
#include "capture_clock.h"
#include "source.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Checks the timing parts one at a time on made-up numbers, without running a capture.
// CaptureClock is fed pairs of stream time and host time in seconds and must settle on a slope and
// intercept, while PersistentOffset must report an offset only when it lasts. The Source tests
// cover the filter chosen for a rate and the ring, where a tag beside each sample tells which
// position and generation it belongs to. Several of them keep a static Source and so configure it
// before use.
TEST(DapClock, ExactHostTimesGiveUnitSlopeAndWholeTickIntercept) {
    dap::CaptureClock clock;
    const double offset = 0.12345678912;  // not a whole number of ticks
    for (int i = 0; i < 300; ++i) {
        const double x = i * 0.01;
        clock.Observe(x, x + offset, x + offset, 0);
    }
    ASSERT_TRUE(clock.locked);
    EXPECT_EQ(clock.slope, 1.0);
    // The offset is 1234567.8912 ticks, so the expected intercept is 1234568 ticks, or 0.1234568
    // s.
    EXPECT_DOUBLE_EQ(clock.intercept, std::round(offset * 1e7) / 1e7);
}

struct SpacingCase {
    const char *name;
    int64_t grid_ticks;
    double spacing;
};

class DapClockSpacing : public ::testing::TestWithParam<SpacingCase> {};

// Counts how often the clock stores an observation once locked, from the change of last_x.
TEST_P(DapClockSpacing, StoresObservationsAtTheGridSpacing) {
    const auto c = GetParam();
    dap::CaptureClock clock;
    double last = -1;
    int stores = 0;
    for (int i = 0; i < 4000; ++i) {
        const double x = i * 0.001;
        // Rounds the host time down to the grid, like a timer that only moves in steps of
        // grid_ticks.
        const double y = std::floor(x * 1e7 / c.grid_ticks) * c.grid_ticks / 1e7;
        clock.Observe(x, y, x, 0);
        // The first 500 steps are left out so that the clock can settle.
        if (clock.locked && i > 500 && clock.last_x != last) {
            if (last > 0) {
                EXPECT_GE(clock.last_x - last, c.spacing) << "at " << i;
            }
            ++stores;
        }
        // Updated on each step, also before the lock, so the first gap measured already starts at
        // a real store.
        last = clock.last_x;
    }
    // Without this a clock that stored nothing would pass, since the spacing check would never
    // run.
    EXPECT_GT(stores, 5);
}

// The limits are 125 ms and 50 ms less 10 ns, which leaves room for floating point rounding.
INSTANTIATE_TEST_SUITE_P(Dap, DapClockSpacing,
                         ::testing::Values(SpacingCase{"millisecond_grid", 10000, 0.12499999},
                                           SpacingCase{"tenth_ms_grid", 1000, 0.04999999}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(DapClock, PersistentJumpIsRefusedThenAppliedOnce) {
    dap::CaptureClock clock;
    int steps = 0;
    double step = 0;
    uint64_t rejects_before_jump = 0;
    for (int i = 0; i < 600; ++i) {
        const double x = i * 0.01;
        double y = x + 0.5;
        if (i >= 300) y += 0.020;
        clock.Observe(x, y, x, 0);
        // Taken after the last observation before the jump, so any later rise comes from the jump
        // itself.
        if (i == 299) rejects_before_jump = clock.rejects;
        // The flag is read after each call, so a total of one also shows that it does not stay set
        // on later observations.
        if (clock.stepped) {
            ++steps;
            step = clock.step;
        }
    }
    EXPECT_EQ(steps, 1);
    EXPECT_NEAR(step, 0.020, 0.001);
    EXPECT_GT(clock.rejects, rejects_before_jump);
    EXPECT_NEAR(clock.intercept, 0.52, 0.001);
}

TEST(DapPersistentOffset, AlternatingWithinThresholdNeverReports) {
    dap::PersistentOffset off;
    for (int i = 0; i < 200; ++i) {
        // The offset swings by 1 ms to either side of zero, inside the 2 ms threshold, so no
        // direction may build up.
        EXPECT_FALSE(off.Observe(i * 0.05, (i % 2 ? 1 : -1) * 0.001, 0.002));
    }
    EXPECT_EQ(off.sign(), 0);
}

TEST(DapPersistentOffset, ReportsAfterHalfASecondAndIgnoresCloseObservations) {
    dap::PersistentOffset off;
    EXPECT_FALSE(off.Observe(0.0, 0.01, 0.002));
    EXPECT_FALSE(off.Observe(0.04, 0.01, 0.002));  // 40 ms later: ignored
    EXPECT_EQ(off.count(), 1);
    bool reported = false;
    double at = 0;
    for (int i = 1; i < 40 && !reported; ++i) {
        reported = off.Observe(i * 0.05, 0.01, 0.002);
        at = i * 0.05;
    }
    ASSERT_TRUE(reported);
    // The margin of 10 ns allows for rounding in multiples of 0.05.
    EXPECT_GE(at - off.since(), 0.49999999);
    EXPECT_LT(at, 0.7);
}

struct RateCase {
    const char *name;
    int rate;
    int half_taps;
    int decimation;
};

class DapSourceConfigure : public ::testing::TestWithParam<RateCase> {};

TEST_P(DapSourceConfigure, FilterAndDecimationFollowTheRate) {
    const auto c = GetParam();
    static dap::Source src;
    src.Configure(c.rate, 0, 0);
    EXPECT_EQ(src.half_taps, c.half_taps);
    EXPECT_EQ(src.decimation, c.decimation);
    if (c.half_taps > 0) {
        double sum = 0;
        // The filter has 2 * half_taps + 1 taps, for example 195 at 48001 Hz. A sum of 1 means
        // that a constant signal keeps its level.
        for (int j = 0; j <= 2 * c.half_taps; ++j) sum += src.taps[j];
        EXPECT_NEAR(sum, 1.0, 1e-5);
    }
}

// In these cases decimation is the smallest whole divisor that brings the rate to 48000 or less:
// 48001 already needs 2, and 192000 needs 4.
INSTANTIATE_TEST_SUITE_P(Dap, DapSourceConfigure,
                         ::testing::Values(RateCase{"r48000", 48000, 0, 1}, RateCase{"r48001", 48001, 97, 2},
                                           RateCase{"r96000", 96000, 192, 2}, RateCase{"r192000", 192000, 384, 4}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(DapSource, ClearForgetsSlotsButKeepsValues) {
    static dap::Source src;
    src.Configure(48000, 0, 0);
    src.WriteSample(10, 0.5f);
    EXPECT_TRUE(src.Holds(10));
    src.Clear();
    EXPECT_FALSE(src.Holds(10));
    // The old value is still there, so a reader has to ask Holds before using a sample.
    EXPECT_EQ(src.samples[10], 0.5f);
}

TEST(DapSource, GenerationWrapRefillsTheRing) {
    static dap::Source src;
    src.Configure(48000, 0, 0);
    // Bring the generation to its last value, then write a sample under it.
    while (src.ring_gen != dap::Source::kMaxGen) src.RaiseRingGen();
    src.WriteSample(5, 1.0f);
    EXPECT_TRUE(src.Holds(5));
    src.Clear();  // wraps
    // The tags must be emptied when the count starts again at 1, or samples written long ago under
    // generation 1 would seem held once more.
    EXPECT_EQ(src.ring_gen, 1u);
    EXPECT_EQ(src.tags[5], dap::Source::kEmptyTag);
    EXPECT_FALSE(src.Holds(5));
}

// A slot held for position p answers for p alone: not for the positions a whole ring above or
// below it, which share its slot, and its tag gives p back, at either end of the reach as well.
TEST(DapSource, SlotsAnswerOnlyForThePositionWritten) {
    static dap::Source src;
    src.Configure(48000, 0, 0);
    constexpr int64_t kRing = dap::Source::kRing;
    const int64_t reach = dap::Source::kReach;
    const int64_t positions[] = {0, 1, kRing - 1, kRing, 5 * kRing + 17, -1, -kRing, -kRing - 1, reach - kRing - 3,
                                 reach, -reach};
    for (const int64_t p : positions) {
        SCOPED_TRACE(p);
        src.WriteSample(p, 0.25f);
        EXPECT_TRUE(src.Holds(p));
        for (const int64_t other : {p - kRing, p + kRing, p - 2 * kRing, p + 2 * kRing}) {
            // Neighbours outside the reach are skipped, as they are not valid positions to ask
            // about.
            if (other <= reach && other >= -reach) EXPECT_FALSE(src.Holds(other)) << other;
        }
        const int64_t slot = dap::Source::Slot(p);
        EXPECT_EQ(dap::Source::TagPosition(src.tags[slot], slot), p);
        EXPECT_EQ(dap::Source::TagGeneration(src.tags[slot]), src.ring_gen);
    }
    src.RaiseRingGen();
    for (const int64_t p : positions) EXPECT_FALSE(src.Holds(p)) << p;
    // No live generation can equal that of the empty tag, so an unwritten slot never matches.
    EXPECT_GT(dap::Source::TagGeneration(dap::Source::kEmptyTag), dap::Source::kMaxGen);
}

}  // namespace

// The mixing pipeline (stamping, chunking, rate adaptation, mixing, drain) and the source
// activity log.
#include "content_gap_tracker.h"
#include "desktop_audio_pipeline.h"
#include "source_activity_log.h"
#include "system_log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace zuv {
namespace {

using Pipeline = DesktopAudioPipeline;

// The zero fill marks every frame of both sources absent, so a test sets only the samples and
// presence flags it needs.
dap_block emptyBlock(int frames) {
    dap_block b;
    std::memset(&b, 0, sizeof b);
    b.frames = frames;
    return b;
}

struct MixCase {
    const char *name;
    float mic;
    bool micPresent;
    float system;
    bool systemPresent;
    // The expected samples after gain and clamping, before the two sources are mixed.
    int16_t wantMic;
    int16_t wantSystem;
    int16_t wantOutput;  // the soft limit of the mix: the lone sample, or the mean of both
};

class ZuvezirozMix : public ::testing::TestWithParam<MixCase> {};

// The block is the same in each frame, so checking the first and last output samples covers both
// ends of the conversion. The mean is taken over the sources that are present, not over those that
// are nonzero.
TEST_P(ZuvezirozMix, GainsClampAndNeverOverflow) {
    const auto &c = GetParam();
    dap_block b = emptyBlock(160);
    for (int i = 0; i < 160; ++i) {
        b.mic[i] = c.mic;
        b.system[i] = c.system;
        b.mic_present[i] = c.micPresent;
        b.system_present[i] = c.systemPresent;
    }
    auto m = Pipeline::mix(b, false);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->mic[0], c.wantMic);
    EXPECT_EQ(m->system[0], c.wantSystem);
    EXPECT_EQ(m->output[0], c.wantOutput);
    EXPECT_EQ(m->output[159], c.wantOutput);
    EXPECT_EQ(m->outputCount, 160);
    // With the flag equal in all 160 frames, the microphone is either complete or wholly absent.
    EXPECT_EQ(m->micComplete, c.micPresent);
}

// Presence changes the result even for a silent source. In full_scale_mic the system is present at
// zero, so the mean is 32767 / 2, about 16383, and the limiter gives 15142. In half_mic_gain the
// system is absent, so the lone 19659 is limited to 17596.
INSTANTIATE_TEST_SUITE_P(Zuveziroz, ZuvezirozMix,
                         ::testing::Values(MixCase{"full_scale_mic", 1.5f, true, 0.0f, true, 32767, 0, 15142},
                                           MixCase{"negative_full_scale", -2.0f, true, -1.0f, true, -32768, -26213, -23471},
                                           MixCase{"half_mic_gain", 0.5f, true, 0.0f, false, 19659, 0, 17596},
                                           MixCase{"absent_mic_is_zero", 0.5f, false, 0.5f, true, 0, 13106, 12449},
                                           // The lowest mix value there is: the table's first entry.
                                           MixCase{"lone_negative_full_scale_mic", -2.0f, true, 0.0f, false, -32768, 0, -24955}),
                         [](const auto &info) { return std::string(info.param.name); });

// Each value at every position of a full block and of a short one, so that it meets every lane
// of the wide conversion and its per-frame tail: clamped to full scale, truncated toward zero,
// then scaled by the gain (1.2 microphone, 0.8 system) and clamped again.
TEST(ZuvezirozMixEdge, SamplesConvertAlikeAtEveryPositionIncludingNaNAndInfinities) {
    struct Value {
        float in;
        int16_t mic, system;
    };
    // Truncation happens twice, before and after the gain. For 0.1, 3276.7 becomes 3276; times 1.2
    // that is 3931.2, giving 3931, and times 0.8 it is 2620.8, giving 2620. One step below zero
    // shows the direction: -1 times 0.8 is -0.8, which becomes 0. NaN must come out as positive
    // full scale.
    const Value values[] = {{0.0f, 0, 0},          {-0.0f, 0, 0},           {0.5f, 19659, 13106},
                            {1.0f, 32767, 26213},  {-1.0f, -32768, -26213}, {0.1f, 3931, 2620},
                            {-0.1f, -3931, -2620}, {1e-40f, 0, 0},          {-1.0f / 32767.0f, -1, 0},
                            {INFINITY, 32767, 26213}, {-INFINITY, -32768, -26213}, {std::nanf(""), 32767, 26213}};
    // 37 is odd, so it is no multiple of any even lane count and leaves frames over for the tail.
    for (const int frames : {160, 37}) {
        for (const Value &v : values) {
            SCOPED_TRACE(::testing::Message() << "frames " << frames << " value " << v.in);
            dap_block b = emptyBlock(frames);
            for (int i = 0; i < frames; ++i) {
                b.mic[i] = v.in;
                b.system[i] = v.in;
                // Every third frame of the microphone is absent, and a presence byte may be any nonzero value.
                b.mic_present[i] = i % 3 == 1 ? 0 : uint8_t(1 + i % 2 * 200);
                b.system_present[i] = 1;
            }
            auto m = Pipeline::mix(b, false);
            ASSERT_TRUE(m);
            for (int i = 0; i < frames; ++i) {
                // An absent frame still holds the test value in b.mic, so the zero must come from
                // the presence flag.
                ASSERT_EQ(m->mic[i], i % 3 == 1 ? 0 : v.mic) << "frame " << i;
                ASSERT_EQ(m->system[i], v.system) << "frame " << i;
            }
        }
    }
}

// A block with no present frame yields no result at all, not a block of silence. A short block
// from a drain is filled up to 160 samples with zeros, so consumers meet one block size;
// output[36] is its last real sample.
TEST(ZuvezirozMixEdge, NoPresentFrameGivesNoBlockAndShortDrainIsPadded) {
    dap_block b = emptyBlock(160);
    EXPECT_FALSE(Pipeline::mix(b, false));
    dap_block t = emptyBlock(37);
    for (int i = 0; i < 37; ++i) {
        t.mic[i] = 0.3f;
        t.mic_present[i] = 1;
    }
    auto m = Pipeline::mix(t, true);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->partial);
    EXPECT_EQ(m->outputCount, 160);
    EXPECT_NE(m->output[36], 0);
    for (int i = 37; i < 160; ++i) EXPECT_EQ(m->output[i], 0);
}

TEST(ZuvezirozCompatibilityRate, UpsamplesByInterpolationAndAveragesDown) {
    Pipeline::CompatibilityRate c;
    std::vector<float> out(64);
    const float in[] = {0.0f, 1.0f, 0.5f};
    // Doubling the rate doubles the start position too, from 100 to 200. Each input gives the mean
    // of its predecessor and itself, then itself: 1.0 after 0.0 gives 0.5 and 1.0, and 0.5 after
    // 1.0 gives 0.75 and 0.5.
    auto r = c.convert(in, 3, 8000, {100, 5, true}, out.data(), 64);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->rate, 16000);
    EXPECT_EQ(r->count, 6);
    EXPECT_EQ(r->start.position, 200);
    const float want[] = {0.0f, 0.0f, 0.5f, 1.0f, 0.75f, 0.5f};
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(out[i], want[i]) << i;

    // A converter keeps samples between calls, so the second rate gets a fresh one.
    Pipeline::CompatibilityRate d;
    const float hi[] = {1, 3, 5, 7, 9};
    // Halving the rate averages pairs: 1 and 3 give 2, 5 and 7 give 6, and the 9 waits for a
    // partner. The start position halves from 10 to 5.
    auto q = d.convert(hi, 5, 384000, {10, 0, true}, out.data(), 64);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->rate, 192000);
    EXPECT_EQ(q->count, 2);
    EXPECT_FLOAT_EQ(out[0], 2.0f);
    EXPECT_FLOAT_EQ(out[1], 6.0f);
    EXPECT_EQ(q->start.position, 5);
    // The odd sample carries over into the next call's first group.
    const float more[] = {11};
    // Position 15 follows on from the five samples that began at 10, so the waiting 9 pairs with
    // 11 and their mean is 10.
    auto q2 = d.convert(more, 1, 384000, {15, 0, true}, out.data(), 64);
    ASSERT_TRUE(q2);
    EXPECT_FLOAT_EQ(out[0], 10.0f);
}

// A pipeline driven by hand on virtual time.
class ZuvezirozPipeline : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink captures this fixture, so TearDown must put the previous one back before the
        // fixture is destroyed.
        previous = setSystemLogSink([this](const std::string &l) { logs.push_back(l); });
        // The pipeline reads its clock from the same dispatcher that runs its queues, so time
        // stamps and queued work move together when a test advances vd.
        pipeline = std::make_shared<Pipeline>([this] { return vd.now(); }, false, &vd, vd.mainQueue());
        mixing = vd.makeSerialQueue("com.rozi.audioMixingQueue");
        pipeline->emitLive = [this](const Pipeline::MixedBlock &b) { live.push_back(b); };
    }
    void TearDown() override { setSystemLogSink(previous); }

    // The view points into data and does not own it, so the vector must outlive the push and hold
    // two samples for each frame.
    AudioBufferView stereo(std::vector<float> &data, int frames, double rate) {
        AudioBufferView v;
        v.format = {rate, 2, SampleFormat::Float32, true};
        v.frames = frames;
        v.stride = 2;
        v.planes[0] = data.data();
        return v;
    }
    // The sample position comes from the caller and the host time from the virtual clock, whose
    // ticks are 100 ns each. With host false the time is still filled in but not flagged valid, so
    // the pipeline has to treat it as missing.
    AudioTime at(int64_t sample, bool host = true) {
        AudioTime t;
        t.flags = AudioTime::kSampleTimeValid | (host ? AudioTime::kHostTimeValid : 0);
        t.sampleTime = static_cast<double>(sample);
        t.hostTimeNs = static_cast<uint64_t>(vd.now()) * 100;
        return t;
    }

    // Declared first and so destroyed last, because the pipeline holds a pointer to it.
    VirtualDispatcher vd;
    std::function<void(const std::string &)> previous;
    std::vector<std::string> logs;
    std::shared_ptr<Pipeline> pipeline;
    std::shared_ptr<DispatchQueue> mixing;
    std::vector<Pipeline::MixedBlock> live;
};

// Registering a source again replaces its generation, so a late buffer carrying the old number is
// turned away. That is not an error of the current producer, so rejects stays at zero. Retiring
// the source makes the newest number stale as well.
TEST_F(ZuvezirozPipeline, OlderGenerationIsRefusedWithoutCounting) {
    ASSERT_TRUE(pipeline->beginSession(mixing));
    const uint64_t g1 = pipeline->registerSource(Pipeline::Source::system);
    const uint64_t g2 = pipeline->registerSource(Pipeline::Source::system);
    std::vector<float> d(960, 0.1f);
    EXPECT_FALSE(pipeline->pushSystem(stereo(d, 480, 48000), at(0), g1));
    EXPECT_TRUE(pipeline->pushSystem(stereo(d, 480, 48000), at(0), g2));
    EXPECT_EQ(pipeline->producer(Pipeline::Source::system).rejects, 0);
    pipeline->retire(Pipeline::Source::system);
    EXPECT_FALSE(pipeline->pushSystem(stereo(d, 480, 48000), at(480), g2));
}

TEST_F(ZuvezirozPipeline, MissingHostTimesAreDiscardedThenStampedFromTheClock) {
    ASSERT_TRUE(pipeline->beginSession(mixing));
    const uint64_t g = pipeline->registerSource(Pipeline::Source::system);
    std::vector<float> d(960, 0.1f);
    ASSERT_TRUE(pipeline->pushSystem(stereo(d, 480, 48000), at(0), g));  // anchor
    // The clock stands still during these three pushes. Each lacks a valid host time and is
    // dropped, not stamped.
    for (int i = 1; i <= 3; ++i) pipeline->pushSystem(stereo(d, 480, 48000), at(480 * i, false), g);
    EXPECT_EQ(pipeline->producer(Pipeline::Source::system).fallbackStamps, 0);
    dap_counters c;
    ASSERT_EQ(dap_get_counters(pipeline->handle(), &c), 1);
    EXPECT_EQ(c.drops[1], 3u);  // discarded packets
    vd.advance(40 * kTicksPerMs);
    // After 40 ms without a usable stamp the pipeline takes the time from its own clock. Sample
    // 1920 at 48 kHz is also 40 ms, so position and clock agree, and the drop count stays at
    // three.
    pipeline->pushSystem(stereo(d, 480, 48000), at(1920, false), g);
    EXPECT_EQ(pipeline->producer(Pipeline::Source::system).fallbackStamps, 1);
    ASSERT_EQ(dap_get_counters(pipeline->handle(), &c), 1);
    EXPECT_EQ(c.drops[1], 3u);
}

TEST_F(ZuvezirozPipeline, LargeBufferIsSplitIntoCorePackets) {
    ASSERT_TRUE(pipeline->beginSession(mixing));
    const uint64_t g = pipeline->registerSource(Pipeline::Source::system);
    std::vector<float> d(18000, 0.1f);
    ASSERT_TRUE(pipeline->pushSystem(stereo(d, 9000, 48000), at(0), g));
    dap_counters c;
    ASSERT_EQ(dap_get_counters(pipeline->handle(), &c), 1);
    // The 9000 frames are queued as two packets, while maxFrames below records the size of the
    // buffer as the producer handed it over.
    EXPECT_EQ(c.pending[1], 2);
    EXPECT_EQ(pipeline->producer(Pipeline::Source::system).maxFrames, 9000);
}

TEST_F(ZuvezirozPipeline, LiveBlocksReachTheMainQueueAndStopDrainsTheTail) {
    ASSERT_TRUE(pipeline->beginSession(mixing));
    const uint64_t gs = pipeline->registerSource(Pipeline::Source::system);
    const uint64_t gm = pipeline->registerSource(Pipeline::Source::microphone);
    std::vector<float> d(960);
    int64_t pos = 0;
    for (int step = 0; step < 100; ++step) {  // one second in 10 ms buffers
        // The phase runs on from pos, so the sine has no jump between buffers.
        for (int i = 0; i < 480; ++i) d[2 * i] = d[2 * i + 1] = 0.2f * std::sin(0.05f * (pos + i));
        ASSERT_TRUE(pipeline->pushSystem(stereo(d, 480, 48000), at(pos), gs));
        AudioBufferView mono = stereo(d, 480, 48000);
        mono.format.channels = 1;
        mono.stride = 2;  // every other sample, as a mono view of the same data
        ASSERT_TRUE(pipeline->pushMicrophone(mono, at(pos), gm));
        pos += 480;
        vd.advance(10 * kTicksPerMs);
        // The tick runs on the mixing queue that the session was opened with. The idle run after
        // it lets the main queue deliver the blocks to emitLive.
        mixing->sync([&] { pipeline->tick(); });
        vd.runUntilIdle();
    }
    EXPECT_GT(live.size(), 50u);
    for (const auto &b : live) EXPECT_EQ(b.outputCount, 160);
    std::optional<std::vector<uint8_t>> tail;
    size_t tailBlocks = 0;
    // The stop also runs on the mixing queue. It passes the blocks still held back to the callback
    // and returns their samples as bytes.
    mixing->sync([&] { tail = pipeline->finishSession([&](const Pipeline::MixedBlock &) { ++tailBlocks; }); });
    ASSERT_TRUE(tail);
    // One block is 160 samples of two bytes, which makes 320 bytes.
    EXPECT_EQ(tail->size(), tailBlocks * 320);
    // Each 480-frame buffer at 48 kHz becomes 160 frames at 16 kHz, so a hundred buffers must give
    // exactly a hundred blocks, live and tail together. A lost or repeated block at the hand-over
    // from live to drain would show here.
    EXPECT_EQ((live.size() + tailBlocks) * 160, 100u * 160);
    EXPECT_FALSE(pipeline->sessionOpen());
    // With no session open the stop answers empty bytes.
    mixing->sync([&] { tail = pipeline->finishSession(nullptr); });
    ASSERT_TRUE(tail);
    EXPECT_TRUE(tail->empty());
}

// The core's memory is a session's, and so is the live hand-over's room: a stop releases both, and
// the next session makes them anew and mixes as the first did.
TEST_F(ZuvezirozPipeline, AStopReleasesTheCoreAndTheNextSessionMakesItAnew) {
    EXPECT_EQ(pipeline->reservedBlocks(), 0u) << "room held before any session";
    for (int session = 0; session < 2; ++session) {
        ASSERT_TRUE(pipeline->beginSession(mixing)) << "session " << session;
        ASSERT_NE(pipeline->handle(), nullptr);
        EXPECT_GE(pipeline->reservedBlocks(), Pipeline::kMaxPending) << "session " << session;
        const uint64_t g = pipeline->registerSource(Pipeline::Source::system);
        std::vector<float> d(960, 0.1f);
        // live keeps growing over both sessions, so the blocks of this one are counted from here.
        const size_t before = live.size();
        for (int step = 0; step < 20; ++step) {
            // Sample positions start again at zero in the second session, which must not be taken
            // as a continuation of the first.
            ASSERT_TRUE(pipeline->pushSystem(stereo(d, 480, 48000), at(480 * step), g));
            vd.advance(10 * kTicksPerMs);
            mixing->sync([&] { pipeline->tick(); });
            vd.runUntilIdle();
        }
        std::optional<std::vector<uint8_t>> tail;
        size_t tailBlocks = 0;
        mixing->sync([&] { tail = pipeline->finishSession([&](const Pipeline::MixedBlock &) { ++tailBlocks; }); });
        ASSERT_TRUE(tail);
        EXPECT_EQ((live.size() - before + tailBlocks) * 160, 20u * 160) << "session " << session;
        EXPECT_EQ(pipeline->handle(), nullptr) << "the core outlived session " << session;
        // The core must be gone as soon as the stop returns, but the hand-over's room is checked
        // after the queued work has run.
        vd.runUntilIdle();
        EXPECT_EQ(pipeline->reservedBlocks(), 0u) << "the hand-over's room outlived session " << session;
        // Between sessions a producer's buffer finds no core and is refused.
        EXPECT_FALSE(pipeline->pushSystem(stereo(d, 480, 48000), at(0), g));
        pipeline->retire(Pipeline::Source::system);
    }
}

// The report's echo return loss comes from blocks that were cancelled in full: positive where the
// microphone hears the system audio and the canceller removes it, "na" with the canceller bypassed.
TEST_F(ZuvezirozPipeline, EchoReturnLossReportsCancelledBlocksOnly) {
    // The default route leaves the canceller running, and the USB headphone route bypasses it. The
    // route is set before the session begins, and both rounds send the same audio.
    for (const bool headphones : {false, true}) {
        OutputRouteBypass::Route route;
        if (headphones) {
            route.terminal = fourCC("hdph");
            route.transport = fourCC("usb ");
        }
        pipeline->setRoute(route);
        ASSERT_TRUE(pipeline->beginSession(mixing));
        const uint64_t gs = pipeline->registerSource(Pipeline::Source::system);
        const uint64_t gm = pipeline->registerSource(Pipeline::Source::microphone);
        std::vector<float> sys(960), mic(480), history(480 * 400);
        // The fixed seed makes the noise the same on each run. The top 24 bits, divided by 2^24,
        // lie from 0 up to 1, so the samples lie between -0.2 and 0.2. Noise does not repeat
        // itself as a sine would, so the delay of the echo is unambiguous.
        uint32_t seed = 7;
        for (float &v : history) {
            seed = seed * 1664525u + 1013904223u;
            v = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 0.4f;
        }
        for (int step = 0; step < 400; ++step) {  // four seconds
            for (int i = 0; i < 480; ++i) {
                const int k = 480 * step + i;
                sys[2 * i] = sys[2 * i + 1] = history[k];
                // The first 960 samples have no echo yet, and the check also keeps the index from
                // going below zero.
                mic[i] = k >= 960 ? 0.5f * history[k - 960] : 0.0f;  // the echo, 20 ms late
            }
            ASSERT_TRUE(pipeline->pushSystem(stereo(sys, 480, 48000), at(480 * step), gs));
            AudioBufferView m = stereo(mic, 480, 48000);
            m.format.channels = 1;
            m.stride = 1;
            ASSERT_TRUE(pipeline->pushMicrophone(m, at(480 * step), gm));
            vd.advance(10 * kTicksPerMs);
            mixing->sync([&] { pipeline->tick(); });
            vd.runUntilIdle();
        }
        // Cleared so that the search below meets only what the stop itself logs.
        logs.clear();
        mixing->sync([&] { pipeline->finishSession(nullptr); });
        std::string erle;
        for (const std::string &l : logs) {
            const size_t at = l.find(" erle_db=");
            // The key is nine characters long, counting its leading space, and the value runs to
            // the next space. If the value ends the line, find gives npos, the length becomes
            // huge, and substr cuts it to what is left.
            if (at != std::string::npos) erle = l.substr(at + 9, l.find(' ', at + 9) - at - 9);
        }
        ASSERT_FALSE(erle.empty()) << "no report at the stop";
        if (headphones) {
            EXPECT_EQ(erle, "na");
        } else {
            ASSERT_NE(erle, "na");
            EXPECT_GT(std::stod(erle), 6.0);
        }
        // Both sources are retired so that the second round registers them anew under its own
        // session.
        pipeline->retire(Pipeline::Source::system);
        pipeline->retire(Pipeline::Source::microphone);
    }
}

struct BadBufferCase {
    const char *name;
    double rate;
    int frames;
    int stride;
    double sampleTime;
    // What pushSystem must return for the buffer. True means it was taken in, even if its sample
    // time makes no sense.
    bool want;
};

// The fixture already derives from Test, so the parameter comes through WithParamInterface;
// TestWithParam would bring in a second Test base.
class ZuvezirozPipelineBadInput : public ZuvezirozPipeline, public ::testing::WithParamInterface<BadBufferCase> {};

// Absurd buffers are refused or counted, never a crash, and the session keeps working.
TEST_P(ZuvezirozPipelineBadInput, RefusedOrCountedAndTheSessionGoesOn) {
    const auto &c = GetParam();
    ASSERT_TRUE(pipeline->beginSession(mixing));
    const uint64_t g = pipeline->registerSource(Pipeline::Source::system);
    // At least one frame is allotted even when the case has none, so that the view points at real
    // memory and the frame count alone is what is wrong.
    std::vector<float> d(size_t(std::max(c.frames, 1)) * 2 + 16, 0.1f);
    AudioBufferView v = stereo(d, c.frames, c.rate);
    v.stride = c.stride;
    AudioTime t = at(0);
    t.sampleTime = c.sampleTime;
    EXPECT_EQ(pipeline->pushSystem(v, t, g), c.want);
    mixing->sync([&] { pipeline->tick(); });  // the core takes its queued packets in
    std::vector<float> ok(960, 0.1f);
    // An ordinary buffer must still be accepted after the bad one, which shows that the bad input
    // did not spoil the source's state.
    EXPECT_TRUE(pipeline->pushSystem(stereo(ok, 480, 48000), at(1'000'000), g));
    std::optional<std::vector<uint8_t>> tail;
    mixing->sync([&] { tail = pipeline->finishSession(nullptr); });
    EXPECT_TRUE(tail);
}

// A rate, frame count or stride that cannot describe audio is refused, while a senseless sample
// time is accepted because the buffer also carries a valid host time. 384000 Hz passes since
// CompatibilityRate halves it first. The case two_seconds_at_once holds 96000 frames at 48 kHz,
// four times what the half-second queue takes.
INSTANTIATE_TEST_SUITE_P(
    Zuveziroz, ZuvezirozPipelineBadInput,
    ::testing::Values(BadBufferCase{"nan_rate", std::nan(""), 480, 2, 0, false},
                      BadBufferCase{"zero_rate", 0, 480, 2, 0, false},
                      BadBufferCase{"rate_beyond_int32", 5e9, 480, 2, 0, false},
                      BadBufferCase{"no_frames", 48000, 0, 2, 0, false},
                      BadBufferCase{"zero_stride", 48000, 480, 0, 0, false},
                      BadBufferCase{"nan_sample_time", 48000, 480, 2, std::nan(""), true},
                      BadBufferCase{"huge_sample_time", 48000, 480, 2, 1e300, true},
                      // Ten seconds of audio in one buffer overflow the core's half-second queue: refused
                      // packets are counted in rejects.
                      BadBufferCase{"one_hertz", 1, 10, 2, 0, false},
                      BadBufferCase{"above_core_rates", 384000, 960, 2, 0, true},
                      BadBufferCase{"two_seconds_at_once", 48000, 96000, 2, 0, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ZuvezirozContentGap, LongestStationaryRunEndsAtContent) {
    CaptureContentGapTracker t;
    std::vector<float> flat(480 * 2, 0.25f), content(480 * 2);
    // The remainder gives a repeating ramp from 0 to 0.06, so the samples vary and count as
    // content.
    for (size_t i = 0; i < content.size(); ++i) content[i] = (i % 7) * 0.01f;
    auto view = [](std::vector<float> &d) {
        AudioBufferView v;
        v.format = {48000, 2, SampleFormat::Float32, true};
        v.frames = 480;
        v.stride = 2;
        v.planes[0] = d.data();
        return v;
    };
    t.observe(view(content), 0);
    for (int ms = 10; ms <= 500; ms += 10) t.observe(view(flat), ms);  // a constant value is no content
    EXPECT_EQ(t.stationaryCount.load(), 50);
    // The run starts with the first flat buffer at 10 ms, not with the last content at 0, so at
    // 500 ms it is 490 ms long.
    EXPECT_EQ(t.gapMaxMs.load(), 490);
    t.observe(view(content), 510);
    // The content at 510 closes the run and sets its final length, 510 - 10 = 500. The start then
    // returns to kAbsent, ready for the next run.
    EXPECT_EQ(t.gapMaxMs.load(), 500);
    EXPECT_EQ(t.lastContentMs.load(), 510);
    EXPECT_EQ(t.stationaryStartMs.load(), CaptureContentGapTracker::kAbsent);
    AudioBufferView empty = view(flat);
    empty.frames = 0;
    t.observe(empty, 600);
    // A buffer without frames must change nothing, so the last buffer time stays at 510, not 600.
    EXPECT_EQ(t.lastBufferMs.load(), 510);
}

// ---- Source activity log ----

struct LevelCase {
    const char *name;
    double rms;
    uint8_t level;
};

class ZuvezirozActivityLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(ZuvezirozActivityLevel, Quantizes) { EXPECT_EQ(SourceActivityLog::quantize(GetParam().rms), GetParam().level); }

// The scale is logarithmic, with 128 at 0.0025 and 8 steps for each doubling, so 0.005 gives 136.
// Full scale is 400 times the reference, about 8.64 doublings, which gives 128 + 69 = 197. A tiny
// positive level is held at 1, so that 0 is left for silence, negative input and NaN.
INSTANTIATE_TEST_SUITE_P(Zuveziroz, ZuvezirozActivityLevel,
                         ::testing::Values(LevelCase{"reference", 0.0025, 128}, LevelCase{"full_scale", 1.0, 197},
                                           LevelCase{"silent", 0.0, 0}, LevelCase{"negative", -1.0, 0},
                                           LevelCase{"nan", std::nan(""), 0}, LevelCase{"tiny", 1e-30, 1},
                                           LevelCase{"double_reference", 0.005, 136}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ZuvezirozActivityLog, TakeRightAfterResetIsTheHeader) {
    SourceActivityLog log;
    log.reset("t");
    auto bytes = log.take("t");
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), 32u);
    EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 4), "KSAL");
    const uint8_t want[] = {1, 0, 11, 0, 0x80, 0x3E, 0, 0, 160, 0, 32, 0};
    for (int i = 0; i < 12; ++i) EXPECT_EQ((*bytes)[4 + i], want[i]) << i;
    double ref;
    // The double is copied out with memcpy, since a byte buffer gives no promise of alignment for
    // reading it in place.
    std::memcpy(&ref, bytes->data() + 16, 8);
    EXPECT_EQ(ref, 0.0025);
    EXPECT_EQ((*bytes)[24], 8);
    EXPECT_EQ((*bytes)[26], 128);
    // The truncation mark, which reads 1 once a log has overflowed.
    EXPECT_EQ((*bytes)[28], 0);
    // A successful take ends the log, so the same token gets nothing the second time.
    EXPECT_FALSE(log.take("t"));
}

TEST(ZuvezirozActivityLog, ZeroBlockRecordAndDiscontinuity) {
    SourceActivityLog log;
    log.raiseResetStamp();
    log.raiseResetStamp();  // one session start
    // The reset takes in the stamps raised before it, so the first record carries no
    // discontinuity.
    log.reset("t");
    DesktopAudioPipeline::MixedBlock zero;
    zero.outputCount = 160;
    zero.frames = 160;
    log.appendRecord(zero, true, false);
    log.raiseResetStamp();
    log.raiseResetStamp();
    log.appendRecord(zero, true, false);
    log.appendRecord(zero, true, false);
    // Three records of 11 bytes each, so the later ones start at offsets 11 and 22.
    ASSERT_EQ(log.records.size(), 33u);
    EXPECT_EQ(log.records[0], 0);
    EXPECT_EQ(log.records[2], 0x14);         // all zero, microphone capturing
    // The flag byte differs from its neighbours by 0x20. Only the first record after the stamps
    // carries that bit, and the one after it is back to 0x14.
    EXPECT_EQ(log.records[11 + 2], 0x34);    // discontinuity after the session start
    EXPECT_EQ(log.records[22 + 2], 0x14);
    const uint8_t hash[] = {0x25, 0x9c, 0xda, 0x1e, 0xaa, 0x74, 0x5e, 0xf0};
    // The hash fills bytes 3 to 10, the rest of the 11-byte record.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(log.records[3 + i], hash[i]) << i;
}

TEST(ZuvezirozActivityLog, FullLogIsTruncatedAndWrongTokenChangesNothing) {
    SourceActivityLog log;
    log.maximumBytes = 22;  // two records
    log.reset("t");
    DesktopAudioPipeline::MixedBlock b;
    b.outputCount = 160;
    b.frames = 160;
    // The third record does not fit, so it is left out whole and sets truncated, while the two
    // before it stay as they were.
    for (int i = 0; i < 3; ++i) log.appendRecord(b, false, false);
    EXPECT_EQ(log.records.size(), 22u);
    EXPECT_TRUE(log.truncated);
    // A wrong token gets nothing and must not use up the log, so the right token can still collect
    // it.
    EXPECT_FALSE(log.take("other"));
    EXPECT_EQ(log.records.size(), 22u);
    auto bytes = log.take("t");
    ASSERT_TRUE(bytes);
    // The limit counts records only, so the 32-byte header comes on top of the 22 bytes.
    EXPECT_EQ(bytes->size(), 32u + 22u);
    EXPECT_EQ((*bytes)[28], 1);
}

}  // namespace
}  // namespace zuv

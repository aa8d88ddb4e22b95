// The capture paths never allocate: a buffer pushed into the pipeline, a pull of the mixing core
// and the plug-in's I/O procedures, once a stream runs. This executable replaces the global
// operator new and counts the allocations made on the test's own thread while those paths run.
#include "desktop_audio_pipeline.h"
#include "platform/synthetic_audio_platform.h"
#include "zuveziroz_plugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Counting has two parts: this flag selects the thread and the stretch of code to measure, and the
// shared counter below takes the hits. The replaced operators consult the flag on each allocation,
// so work by other threads, or by the test itself between measurements, leaves the counter alone.
thread_local bool t_counting = false;  // set only on the measured thread
std::atomic<uint64_t> g_allocations{0};

void *allocate(std::size_t n) {
    if (t_counting) g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which the throwing operators would take for exhausted memory, so
    // a request for zero bytes becomes one byte.
    return std::malloc(n != 0 ? n : 1);
}

void *allocateAligned(std::size_t n, std::align_val_t align) {
    if (t_counting) g_allocations.fetch_add(1, std::memory_order_relaxed);
    const std::size_t a = static_cast<std::size_t>(align);
    // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding up: 100
    // bytes at alignment 64 become 128.
    return std::aligned_alloc(a, (n + a - 1) / a * a);
}

}  // namespace

void *operator new(std::size_t n) {
    if (void *p = allocate(n)) return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t n) {
    if (void *p = allocate(n)) return p;
    throw std::bad_alloc();
}
// The nothrow forms hand a null result straight back to the caller, where the forms above turn it
// into bad_alloc.
void *operator new(std::size_t n, const std::nothrow_t &) noexcept { return allocate(n); }
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept { return allocate(n); }
void *operator new(std::size_t n, std::align_val_t a) {
    if (void *p = allocateAligned(n, a)) return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t n, std::align_val_t a) {
    if (void *p = allocateAligned(n, a)) return p;
    throw std::bad_alloc();
}
// Memory from malloc and from aligned_alloc both goes back through free, so the delete forms can
// share one body. Releases are not counted.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace zuv {
namespace {

// Allocations made on this thread while `fn` runs.
template <class Fn>
uint64_t allocationsDuring(Fn &&fn) {
    // The result is the difference of two readings, so the counter needs no reset between
    // measurements. The flag is up only while fn runs; relaxed order is enough because the
    // measured thread does both the adding and the reading.
    const uint64_t before = g_allocations.load(std::memory_order_relaxed);
    t_counting = true;
    fn();
    t_counting = false;
    return g_allocations.load(std::memory_order_relaxed) - before;
}

// Without this the zero counts below would prove nothing.
TEST(ZuvezirozAllocationCounter, SeesAnAllocationOnTheMeasuredThreadOnly) {
    void *p = nullptr;
    // Calls the operator function directly, since a compiler may leave out the allocation of an
    // ordinary new expression whose result is hardly used.
    EXPECT_EQ(allocationsDuring([&] { p = ::operator new(16); }), 1u);
    ::operator delete(p);
    EXPECT_EQ(allocationsDuring([] {}), 0u);
}

// Samples of one source in one buffer layout, held for the whole run.
struct SourceShape {
    double rate;
    int channels;
    SampleFormat format;
    bool interleaved;
    int frames;  // per buffer
};

class SourceBuffers {
public:
    explicit SourceBuffers(const SourceShape &s) : shape_(s) {
        const size_t n = size_t(s.frames) * size_t(s.channels);
        // The samples are laid out in all three formats up front, so that view() only has to pick
        // pointers and needs no memory during the run.
        floats_.resize(n);
        ints16_.resize(n);
        ints32_.resize(n);
        for (size_t i = 0; i < n; ++i) {
            // A peak of 0.25 stays well inside the integer ranges: the largest 32-bit value is
            // about 536,870,912.
            const double v = 0.25 * std::sin(0.01 * double(i));
            floats_[i] = float(v);
            ints16_[i] = int16_t(std::lround(v * 32767));
            ints32_[i] = int32_t(std::lround(v * 2147483647.0));
        }
    }
    // The view points into the vectors of this object and is valid only as long as the object
    // lives.
    AudioBufferView view() const {
        AudioBufferView b;
        b.format = {shape_.rate, shape_.channels, shape_.format, shape_.interleaved};
        b.frames = shape_.frames;
        // The stride is the distance between two samples of one channel: 2 for interleaved stereo,
        // 1 when each channel has its own plane.
        b.stride = shape_.interleaved ? shape_.channels : 1;
        for (int c = 0; c < (shape_.interleaved ? 1 : shape_.channels); ++c) {
            // Planar channels lie one after the other in the vector. With 960 frames, channel 0
            // starts at index 0 and channel 1 at 960; interleaved data uses only the first plane.
            const size_t at = size_t(c) * size_t(shape_.frames);
            switch (shape_.format) {
            case SampleFormat::Float32: b.planes[c] = floats_.data() + at; break;
            case SampleFormat::Int16: b.planes[c] = ints16_.data() + at; break;
            case SampleFormat::Int32: b.planes[c] = ints32_.data() + at; break;
            }
        }
        return b;
    }

private:
    SourceShape shape_;
    std::vector<float> floats_;
    std::vector<int16_t> ints16_;
    std::vector<int32_t> ints32_;
};

struct LayoutCase {
    const char *name;
    SourceShape system;
    SourceShape microphone;  // the same duration per buffer as the system source
};

class ZuvezirozRealtimePaths : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ZuvezirozRealtimePaths, PushAndPullNeverAllocate) {
    const LayoutCase &c = GetParam();
    const SourceBuffers system(c.system), mic(c.microphone);
    VirtualDispatcher vd;
    // Time here is counted in units of 100 ns, 1e7 to the second, and is multiplied by 100
    // wherever nanoseconds are needed. The pipeline reads it through the lambda below, so it moves
    // only when the loop sets it.
    int64_t now = 1'000'000'000;
    auto mixing = vd.makeSerialQueue("mixing");
    // A main queue that is not run while measuring: the live hand-over is requested once and the
    // blocks wait in the pipeline's reserved queue until the end.
    auto pipeline = std::make_shared<DesktopAudioPipeline>([&now] { return now; }, false, &vd, vd.mainQueue());
    size_t live = 0;
    pipeline->emitLive = [&live](const DesktopAudioPipeline::MixedBlock &) { ++live; };
    ASSERT_TRUE(pipeline->beginSession(mixing));
    // The value returned for a source goes along with each of its pushes below.
    const uint64_t gs = pipeline->registerSource(DesktopAudioPipeline::Source::system);
    const uint64_t gm = pipeline->registerSource(DesktopAudioPipeline::Source::microphone);

    const int64_t start = now;
    const double seconds = double(c.system.frames) / c.system.rate;
    uint64_t pushAllocations = 0, pullAllocations = 0;
    // Half a second lets the core start mixing; then about 3 s are measured.
    const int warmUp = std::max(3, int(std::lround(0.5 / seconds)));
    // A 480-frame buffer at 48 kHz lasts 10 ms, which gives 50 buffers of warm-up and 300
    // measured. One of 9000 frames lasts 187.5 ms: 3 of warm-up, and 16 would fill three seconds,
    // so the minimum of 20 applies.
    const int measured = std::max(20, int(std::lround(3.0 / seconds)));
    for (int i = 0; i < warmUp + measured; ++i) {
        // Computed from the index rather than added up, so rounding errors cannot build up over
        // the run.
        const int64_t at = start + std::llround(i * seconds * 1e7);
        AudioTime ts, tm;
        ts.flags = tm.flags = AudioTime::kSampleTimeValid | AudioTime::kHostTimeValid;
        // Sample times follow on without a gap, each source counting at its own rate: at 10 ms per
        // buffer, buffer 3 starts at 1440 for 48 kHz and at 480 for 16 kHz.
        ts.sampleTime = double(i) * c.system.frames;
        tm.sampleTime = double(i) * c.microphone.frames;
        ts.hostTimeNs = tm.hostTimeNs = uint64_t(at) * 100;
        // The clock stands 2 ms past the end of the buffer, as if it had just been delivered. A 10
        // ms buffer is pushed 12 ms after its start time.
        now = at + std::llround(seconds * 1e7) + 20000;
        const AudioBufferView sv = system.view(), mv = mic.view();
        bool accepted = false;
        const uint64_t pushed = allocationsDuring([&] {
            accepted = pipeline->pushSystem(sv, ts, gs);
            // The push stands to the left of the && so that it runs even if the system buffer was
            // refused.
            accepted = pipeline->pushMicrophone(mv, tm, gm) && accepted;
        });
        // A refused buffer might skip the very work being measured, and a count of zero would then
        // mean little.
        ASSERT_TRUE(accepted) << "buffer " << i;
        const uint64_t pulled = allocationsDuring([&] { pipeline->tick(); });
        // Allocations during warm-up are dropped; the rule holds for a stream that is already
        // running.
        if (i >= warmUp) {
            pushAllocations += pushed;
            pullAllocations += pulled;
        }
    }
    EXPECT_EQ(pushAllocations, 0u) << "allocations while pushing " << measured << " buffers of each source";
    EXPECT_EQ(pullAllocations, 0u) << "allocations while pulling after " << measured << " buffers";
    // Only now does the main queue run and hand the waiting blocks to emitLive, outside the
    // measured calls.
    vd.runUntilIdle();
    EXPECT_GT(live, size_t(measured)) << "the pulls produced mixed blocks";
    const auto producer = pipeline->producer(DesktopAudioPipeline::Source::system);
    EXPECT_EQ(producer.rejects + producer.unreadableBuffers, 0);
}

// The two sources of a row have equal buffer durations: 10 ms in the first four rows, 187.5 ms in
// the last. The test relies on this, because it derives one start time and one clock step from the
// system source and uses them for both.
const LayoutCase kLayoutCases[] = {
    {"float_48k_interleaved", {48000, 2, SampleFormat::Float32, true, 480}, {48000, 1, SampleFormat::Float32, true, 480}},
    {"int16_44k1_resampled", {44100, 2, SampleFormat::Int16, true, 441}, {44100, 1, SampleFormat::Int16, true, 441}},
    {"planar_96k_and_16k_mic", {96000, 2, SampleFormat::Float32, false, 960}, {16000, 1, SampleFormat::Int32, true, 160}},
    {"mic_raised_from_8k", {48000, 2, SampleFormat::Float32, true, 480}, {8000, 1, SampleFormat::Float32, true, 80}},
    {"buffers_split_into_chunks", {48000, 2, SampleFormat::Float32, true, 9000}, {48000, 1, SampleFormat::Float32, true, 9000}},
};
// The row's name becomes part of the test name, where GoogleTest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Zuveziroz, ZuvezirozRealtimePaths, ::testing::ValuesIn(kLayoutCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- the plug-in's I/O procedures ----------------------------------------------------------------

// The synthetic platform for devices and permissions; the capture callbacks the plug-in hands
// over are kept, so that the test calls them itself as the audio threads would.
class HandOverPlatform final : public AudioPlatform {
public:
    explicit HandOverPlatform(Dispatcher &d) : devices_(d) {}
    SyntheticAudioPlatform &script() { return devices_; }
    // Set while a capture runs and empty otherwise, because the stop methods clear them;
    // microphoneRunning() relies on that.
    BufferCallback system, microphone;

    std::vector<AudioDeviceInfo> devices() override { return devices_.devices(); }
    uint32_t defaultInputDevice() override { return devices_.defaultInputDevice(); }
    uint32_t defaultOutputDevice() override { return devices_.defaultOutputDevice(); }
    PermissionStatus microphonePermission() override { return devices_.microphonePermission(); }
    PermissionStatus systemAudioPermission() override { return devices_.systemAudioPermission(); }
    void requestMicrophonePermission(std::function<void(bool)> done) override {
        devices_.requestMicrophonePermission(std::move(done));
    }
    void requestSystemAudioPermission(std::function<void(bool)> done) override {
        devices_.requestSystemAudioPermission(std::move(done));
    }
    // Reports success at once and starts no sound of its own. From here on, buffers reach the
    // plug-in only when the test calls the stored callback.
    int32_t startSystemCapture(uint32_t, BufferCallback onBuffer) override {
        system = std::move(onBuffer);
        return 0;
    }
    void stopSystemCapture() override { system = nullptr; }
    int32_t startMicrophone(uint32_t, BufferCallback onBuffer) override {
        microphone = std::move(onBuffer);
        return 0;
    }
    void stopMicrophone() override { microphone = nullptr; }
    bool microphoneRunning() override { return microphone != nullptr; }
    void setDeviceListener(std::function<void(DeviceEvent, uint32_t)> listener) override {
        devices_.setDeviceListener(std::move(listener));
    }
    uint64_t hostTimeNs() override { return devices_.hostTimeNs(); }

private:
    SyntheticAudioPlatform devices_;
};

struct CountingChannel final : MethodChannel {
    size_t mixed = 0;
    // The comparison adds 1 for mixed audio and 0 for other method calls.
    void invokeMethod(const std::string &method, const Value &) override { mixed += method == "onMixedAudioData"; }
};

struct KeptResult final : MethodResult {
    // Stays empty on error and notImplemented, so having a value means that the call succeeded.
    std::optional<Value> value;
    void success(const Value &v) override { value = v; }
    void error(const std::string &, const std::string &, const Value &) override {}
    void notImplemented() override {}
};

TEST(ZuvezirozIoProcedures, DeliverBuffersWithoutAllocating) {
    VirtualDispatcher vd;
    auto platform = std::make_shared<HandOverPlatform>(vd);
    AudioDeviceInfo mic{1, "mic-uid", "Built-in Microphone", fourCC("bltn"), "", {}, 1, 0, 48000, 0};
    AudioDeviceInfo speakers{2, "out-uid", "Speakers", fourCC("bltn"), "", {}, 0, 2, 48000, fourCC("spkr")};
    platform->script().addDevice(mic, false);
    platform->script().addDevice(speakers, false);
    platform->script().setDefaultInput(1, false);
    platform->script().setDefaultOutput(2, false);
    auto channel = std::make_shared<CountingChannel>();
    auto plugin = ZuvezirozPlugin::registerWith(vd, platform, channel);
    auto started = std::make_shared<KeptResult>();
    plugin->handle("startCapture", Value(Value::Map{{"requireSystemAudio", true}}), started);
    // Lets the queued work of the start run, so that its answer and the two callbacks can be
    // checked below.
    vd.runUntilIdle();
    ASSERT_TRUE(started->value.has_value());
    const Value *micStarted = started->value->get("micStarted");
    // The entry may be absent or not a boolean, so both pointers are tested before the value is
    // read.
    ASSERT_TRUE(micStarted && micStarted->asBool() && *micStarted->asBool());
    ASSERT_TRUE(platform->system && platform->microphone);

    const SourceBuffers system({48000, 2, SampleFormat::Float32, false, 480});
    const SourceBuffers microphone({48000, 1, SampleFormat::Float32, true, 480});
    const AudioBufferView sv = system.view(), mv = microphone.view();
    uint64_t allocations = 0;
    const int warmUp = 50, measured = 300;
    for (int i = 0; i < warmUp + measured; ++i) {
        AudioTime t;
        t.flags = AudioTime::kSampleTimeValid | AudioTime::kHostTimeValid;
        t.sampleTime = double(i) * 480;
        t.hostTimeNs = uint64_t(vd.now()) * 100;
        // Only the two callbacks are inside the measurement, called on this thread in place of the
        // audio threads.
        const uint64_t n = allocationsDuring([&] {
            platform->system(sv, t);
            platform->microphone(mv, t);
        });
        if (i >= warmUp) allocations += n;
        // The step equals the length of one buffer, 480 frames at 48 kHz, so host times and sample
        // times advance together.
        vd.advance(10 * kTicksPerMs);  // the pull timer and the live hand-over, not measured
    }
    EXPECT_EQ(allocations, 0u) << "allocations in " << measured << " buffers of each source";
    // At least one mixed block per two measured buffers is asked for, which leaves room for the
    // start of mixing.
    EXPECT_GT(channel->mixed, size_t(measured / 2)) << "the buffers reached the application as mixed audio";
    auto stopped = std::make_shared<KeptResult>();
    plugin->handle("stopCapture", Value(), stopped);
    vd.runUntilIdle();
    EXPECT_TRUE(stopped->value.has_value());
}

}  // namespace
}  // namespace zuv

// One stereo 48 kHz system stream plus one mono 48 kHz microphone stream through the whole
// mixing pipeline (stamping, alignment, resampling, echo cancellation, mixing), against the
// echo canceller alone on the same audio. Both report multiples of real time (on CPU time, so
// that a busy machine skews them less); the summary
// prints the medians and the pipeline's share of the canceller's throughput. The pipeline runs
// also count heap allocations on the push and pull paths (the pull's include the hop that hands
// live blocks to the main queue).
#include "desktop_audio_pipeline.h"

#include <benchmark/benchmark.h>

#include "support/bench_result.h"
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <xmmintrin.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace {
std::atomic<bool> g_counting{false};
std::atomic<uint64_t> g_allocations{0};
}  // namespace

void *operator new(size_t n) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }

namespace {

constexpr int kSeconds = 10;
constexpr int kRate = 48000;
constexpr int kPacket = 480;  // 10 ms

struct Audio {
    std::vector<float> system;  // stereo interleaved
    std::vector<float> mic;     // mono
    std::vector<float> system16, mic16;  // the same at 16 kHz, mono
};

const Audio &audio() {
    static Audio a = [] {
        Audio x;
        const int n = kSeconds * kRate;
        x.system.resize(size_t(n) * 2);
        x.mic.assign(n, 0.0f);
        std::mt19937 rng(7);
        std::normal_distribution<float> noise(0.0f, 0.1f);
        std::vector<float> mono(n);
        for (int i = 0; i < n; ++i) mono[i] = noise(rng);
        for (int i = 0; i < n; ++i) x.system[2 * i] = x.system[2 * i + 1] = mono[i];
        for (int i = 960; i < n; ++i) x.mic[i] = 0.5f * mono[i - 960] + 0.01f * noise(rng);
        // The canceller-alone run gets exactly the 16 kHz pairs that the pipeline's canceller sees:
        // both sources through the core with cancellation bypassed, then the microphone shifted by
        // the echo processor's capture lead (the render frame is 368 frames ahead of the capture).
        dap_handle *h = dap_create(150);
        dap_reset(h, 1, 1'000'000'000);
        dap_set_bypass(h, 1);
        dap_block block;
        for (int pos = 0; pos + kPacket <= n; pos += kPacket) {
            for (int src = 0; src < 2; ++src) {
                dap_packet p{};
                p.source = src;
                p.epoch = 1;
                p.position = pos;
                p.host_time = 1'000'000'000 + std::llround(pos * 1e7 / kRate);
                p.frames = kPacket;
                p.sample_rate = kRate;
                p.samples_float = src == 0 ? x.mic.data() + pos : mono.data() + pos;
                p.generation = 1;
                dap_push_v3(h, &p, sizeof p);
            }
            const int64_t now = 1'000'000'000 + std::llround((pos + kPacket) * 1e7 / kRate) + 20000;
            while (dap_pull(h, now, &block) == 1) {
                x.system16.insert(x.system16.end(), block.system_raw, block.system_raw + block.frames);
                x.mic16.insert(x.mic16.end(), block.mic_raw, block.mic_raw + block.frames);
            }
        }
        dap_destroy(h);
        x.mic16.insert(x.mic16.begin(), 368, 0.0f);
        x.mic16.resize(x.system16.size());
        return x;
    }();
    return a;
}

void BM_Pipeline(benchmark::State &state) {
    const Audio &a = audio();
    int64_t now = 1'000'000'000;
    // Live blocks go to the main queue as in the App, which takes them at once: the hand-over
    // lists stay small and warm instead of growing into fresh memory through the whole run.
    zuv::VirtualDispatcher vd;
    auto pipeline = std::make_shared<zuv::DesktopAudioPipeline>([&now] { return now; }, false, &vd, vd.mainQueue());
    if (state.range(0) == 1) {
        // Headphones over USB: the canceller is bypassed, leaving alignment, resampling and mixing.
        zuv::OutputRouteBypass::Route route;
        route.terminal = zuv::fourCC("hdph");
        route.transport = zuv::fourCC("usb ");
        pipeline->setRoute(route);
    }
    auto mixing = vd.makeSerialQueue("mixing");
    size_t blocks = 0;
    pipeline->emitLive = [&](const zuv::DesktopAudioPipeline::MixedBlock &) { ++blocks; };
    uint64_t pushAllocs = 0, pullAllocs = 0, packets = 0;
    for (auto _ : state) {
        state.PauseTiming();
        now = 1'000'000'000;  // every session starts its timeline here
        pipeline->beginSession(mixing);
        const uint64_t gs = pipeline->registerSource(zuv::DesktopAudioPipeline::Source::system);
        const uint64_t gm = pipeline->registerSource(zuv::DesktopAudioPipeline::Source::microphone);
        state.ResumeTiming();
        for (int pos = 0; pos + kPacket <= kSeconds * kRate; pos += kPacket) {
            zuv::AudioBufferView sys;
            sys.format = {double(kRate), 2, zuv::SampleFormat::Float32, true};
            sys.frames = kPacket;
            sys.stride = 2;
            sys.planes[0] = a.system.data() + size_t(pos) * 2;
            zuv::AudioBufferView mic = sys;
            mic.format.channels = 1;
            mic.stride = 1;
            mic.planes[0] = a.mic.data() + pos;
            zuv::AudioTime t;
            t.flags = zuv::AudioTime::kSampleTimeValid | zuv::AudioTime::kHostTimeValid;
            t.sampleTime = pos;
            t.hostTimeNs = uint64_t(1'000'000'000 + std::llround(pos * 1e7 / kRate)) * 100;
            now = 1'000'000'000 + std::llround((pos + kPacket) * 1e7 / kRate) + 20000;
            uint64_t before = g_allocations.load();
            g_counting.store(true);
            pipeline->pushSystem(sys, t, gs);
            pipeline->pushMicrophone(mic, t, gm);
            g_counting.store(false);
            pushAllocs += g_allocations.load() - before;
            before = g_allocations.load();
            g_counting.store(true);
            pipeline->tick();
            g_counting.store(false);
            pullAllocs += g_allocations.load() - before;
            vd.runUntilIdle();
            ++packets;
        }
        state.PauseTiming();
        pipeline->finishSession(nullptr);
        vd.runUntilIdle();
        state.ResumeTiming();
    }
    if (blocks == 0) state.SkipWithError("no mixed block reached the main queue");
    state.counters["x_realtime"] = benchmark::Counter(double(kSeconds) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["push_allocs_per_10ms"] = double(pushAllocs) / std::max<uint64_t>(packets, 1);
    state.counters["pull_allocs_per_10ms"] = double(pullAllocs) / std::max<uint64_t>(packets, 1);
}

void BM_EchoCancellerAlone(benchmark::State &state) {
    const Audio &a = audio();
    // The echo processor flushes denormals to zero around every block; so does this run.
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(saved | 0x8040);
    for (auto _ : state) {
        state.PauseTiming();
        webrtc::Config config;
        config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
        config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
        std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
        apm->echo_cancellation()->enable_drift_compensation(false);
        apm->echo_cancellation()->Enable(true);
        const webrtc::StreamConfig cfg(16000, 1, false);
        float render[160], capture[160], out[160];
        state.ResumeTiming();
        for (size_t b = 0; b + 160 <= a.system16.size(); b += 160) {
            std::copy_n(a.system16.data() + b, 160, render);
            std::copy_n(a.mic16.data() + b, 160, capture);
            const float *ri[1] = {render};
            float *ro[1] = {render};
            apm->ProcessReverseStream(ri, cfg, cfg, ro);
            apm->set_stream_delay_ms(0);
            const float *ci[1] = {capture};
            float *co[1] = {out};
            apm->ProcessStream(ci, cfg, cfg, co);
            benchmark::DoNotOptimize(out[0]);
        }
    }
    _mm_setcsr(saved);
    state.counters["x_realtime"] = benchmark::Counter(double(kSeconds) * state.iterations(), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Pipeline)->Arg(0)->Unit(benchmark::kMillisecond)->Repetitions(9);
BENCHMARK(BM_Pipeline)->Name("BM_PipelineWithoutCanceller")->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(9);
BENCHMARK(BM_EchoCancellerAlone)->Unit(benchmark::kMillisecond)->Repetitions(9);

// Prints what the console reporter prints and keeps the medians of x_realtime.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                auto it = r.counters.find("x_realtime");
                if (it != r.counters.end()) medians[r.run_name.function_name] = it->second.value;
            }
        }
    }
    std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char **argv) {
    // Repetitions of the three runs are interleaved, so that a machine whose load changes over
    // the run skews them alike and the ratio stays meaningful.
    std::vector<char *> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.push_back(interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double p = reporter.medians["BM_Pipeline"], e = reporter.medians["BM_EchoCancellerAlone"];
    const double w = reporter.medians["BM_PipelineWithoutCanceller"];
    if (p > 0 && e > 0) {
        std::printf("\nmedian pipeline: %.1fx real time; median echo canceller alone: %.1fx real time; "
                    "pipeline keeps %.0f%% of the canceller's throughput (target 90%%)\n",
                    p, e, 100.0 * p / e);
    }
    if (w > 0 && e > 0) {
        std::printf("median pipeline without the canceller: %.1fx real time (its cost is %.0f%% of the canceller's)\n", w,
                    100.0 * e / w);
    }
    // Throughput in multiples of real time: the pipeline keeps at least 0.9 of the canceller's.
    if (p > 0 || e > 0) bench::report({"dap_pipeline_throughput", p, e, "x_realtime", 0.9, bench::Bound::atLeast});
    benchmark::Shutdown();
    return 0;
}

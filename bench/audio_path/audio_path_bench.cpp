// Throughput of the capture path in multiples of real time: 10 minutes of 10-ms blocks delivered as
// the host bridge delivers them (a call on the channel "zuveziroz" per block), processed, chunked
// for a Whisper engine that completes each request on the next turn, written to the session WAV,
// stopped and compressed. "EncoderAlone" runs FFmpeg on the same WAV with the same arguments.
// The blocks themselves are made once, untimed, by the plug-in's mixing core.
// Run with --benchmark_enable_random_interleaving=true --benchmark_repetitions=5.
#include "desktop_audio_pipeline.h"
#include "runtime/channel_registry.h"
#include "runtime/method_channel.h"
#include "core/files/ffmpeg_runner.h"
#include "features/capture/audio_manager.h"
#include "features/capture/session_wav_writer.h"
#include "features/capture/zuveziroz.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include "support/bench_pairs.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

constexpr int kBlocks = 60'000;  // 10 minutes of 10-ms blocks

// Speech-like 48 kHz source: voiced harmonics under a syllable-rate envelope with pauses, plus a
// little noise; `pitch` and `offset` make the two talkers differ.
std::vector<float> talker(int frames, double pitch, double offset, unsigned seed) {
    std::vector<float> out(size_t(frames), 0.0f);
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 0.01);
    double phase = 0;
    for (int i = 0; i < frames; ++i) {
        const double t = i / 48000.0 + offset;
        const double envelope = std::max(0.0, std::sin(2 * M_PI * 4 * t)) * (std::fmod(t, 7.0) < 5.5 ? 1.0 : 0.0);
        phase += 2 * M_PI * (pitch + 20 * std::sin(2 * M_PI * 0.5 * t)) / 48000.0;
        const double v = envelope * (0.3 * std::sin(phase) + 0.15 * std::sin(2 * phase) + 0.08 * std::sin(3 * phase)) + noise(rng);
        out[size_t(i)] = float(std::clamp(v, -1.0, 1.0));
    }
    return out;
}

// The plug-in's output, made beforehand by the mixing core: a far-end talker as system audio and a
// near-end talker plus a little echo of the far end as the microphone, pushed in 10-ms packets at
// 48 kHz, pulled as aligned, echo-cancelled 16 kHz blocks and mixed to PCM as the plug-in mixes them.
const std::vector<QByteArray> &blocks() {
    static const std::vector<QByteArray> made = [] {
        constexpr int kRate = 48'000;
        constexpr int kPacket = 480;
        constexpr int64_t kOrigin = 1'000'000'000;
        const int frames = (kBlocks + 50) * kPacket;  // a little extra for the core's hold-back
        const std::vector<float> system = talker(frames, 120, 0.0, 42);
        std::vector<float> mic = talker(frames, 210, 3.5, 43);
        for (int i = 960; i < frames; ++i) mic[size_t(i)] = std::clamp(mic[size_t(i)] + 0.2f * system[size_t(i - 960)], -1.0f, 1.0f);
        std::vector<QByteArray> out;
        out.reserve(kBlocks);
        dap_handle *h = dap_create(150);
        dap_reset(h, 1, kOrigin);
        dap_block block;
        for (int pos = 0; pos + kPacket <= frames && int(out.size()) < kBlocks; pos += kPacket) {
            for (int source : {DAP_SOURCE_MICROPHONE, DAP_SOURCE_SYSTEM}) {
                dap_packet p{};
                p.source = source;
                p.epoch = 1;
                p.position = pos;
                p.host_time = kOrigin + std::llround(pos * 1e7 / kRate);
                p.frames = kPacket;
                p.sample_rate = kRate;
                p.samples_float = (source == DAP_SOURCE_MICROPHONE ? mic : system).data() + pos;
                p.generation = 1;
                dap_push_v3(h, &p, sizeof p);
            }
            const int64_t now = kOrigin + std::llround((pos + kPacket) * 1e7 / kRate) + 20'000;
            while (int(out.size()) < kBlocks && dap_pull(h, now, &block) == 1) {
                const auto mixed = zuv::DesktopAudioPipeline::mix(block, true);
                if (!mixed) continue;
                QByteArray pcm(mixed->outputCount * 2, '\0');
                for (int i = 0; i < mixed->outputCount; ++i) qToLittleEndian<qint16>(mixed->output[size_t(i)], pcm.data() + 2 * i);
                out.push_back(pcm);
            }
        }
        dap_destroy(h);
        // A short or odd input would make the figures meaningless: refuse to measure it.
        const bool whole = int(out.size()) == kBlocks &&
                           std::all_of(out.begin(), out.end(), [](const QByteArray &b) { return b.size() == 320; });
        if (!whole) {
            std::fprintf(stderr, "the mixing core made %zu blocks, not %d blocks of 320 bytes\n", out.size(), kBlocks);
            std::abort();
        }
        return out;
    }();
    return made;
}

template <typename T>
T run(QCoro::Task<T> task) {
    std::optional<T> value;
    bool done = false;
    QEventLoop loop;
    auto drive = [](QCoro::Task<T> t, std::optional<T> *v, bool *d, QEventLoop *l) -> QCoro::Task<void> {
        *v = co_await t;
        *d = true;
        l->quit();
    };
    auto driver = drive(std::move(task), &value, &done, &loop);
    if (!done) loop.exec();
    return std::move(*value);
}

void run(QCoro::Task<void> task) {
    bool done = false;
    QEventLoop loop;
    auto drive = [](QCoro::Task<void> t, bool *d, QEventLoop *l) -> QCoro::Task<void> {
        co_await t;
        *d = true;
        l->quit();
    };
    auto driver = drive(std::move(task), &done, &loop);
    if (!done) loop.exec();
}

void installFakePlugin() {
    ChannelRegistry::instance().setMethodHandler(QStringLiteral("zuveziroz"), [](QString method, QVariant) -> QCoro::Task<QVariant> {
        if (method == QStringLiteral("getPermissionsStatus")) {
            QVariantMap m;
            m.insert(QStringLiteral("microphone"), QStringLiteral("granted"));
            co_return m;
        }
        if (method == QStringLiteral("startCapture")) {
            QVariantMap m;
            m.insert(QStringLiteral("micStarted"), true);
            m.insert(QStringLiteral("systemStarted"), true);
            co_return m;
        }
        if (method == QStringLiteral("stopCapture")) co_return QByteArray();
        co_return true;
    });
}

QCoro::Task<void> deliverAll() {
    const MethodChannel channel(QStringLiteral("zuveziroz"));
    for (const QByteArray &b : blocks()) co_await channel.invokeAppMethod(QStringLiteral("onMixedAudioData"), b);
}

// The same ten minutes written once as a WAV for the encoder-alone runs.
const QString &referenceWav() {
    static const QString path = [] {
        const QString p = QDir::temp().filePath(QStringLiteral("rozi_audio_path_bench.wav"));
        QFile::remove(p);
        SessionWavWriter w;
        w.create(p);
        for (const QByteArray &b : blocks()) w.write(b, false, nullptr);
        w.finalize();
        return p;
    }();
    return path;
}

void AudioPath(benchmark::State &state) {
    installFakePlugin();
    blocks();
    for (auto _ : state) {
        AudioManager manager;
        AudioStartOptions options;
        options.enableRecording = true;
        run(manager.start(1, options));
        manager.whisperRequests()->listen([](std::shared_ptr<WhisperRequest> r) { QTimer::singleShot(0, [r] { r->onComplete(); }); });
        using Clock = std::chrono::steady_clock;
        const auto since = [](Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); };
        const auto started = Clock::now();
        run(deliverAll());
        const double delivered = since(started);
        const QString recorded = manager.currentFilePath();
        run(manager.stop());
        const double stopped = since(started);
        const auto m4a = run(manager.compressWavToM4A(recorded));
        const double seconds = since(started);
        state.SetIterationTime(seconds);
        state.counters["x_realtime"] = 600.0 / seconds;
        // Where the time went: delivery and processing, the stop's drain, the encoder.
        state.counters["deliver_s"] = delivered;
        state.counters["stop_s"] = stopped - delivered;
        state.counters["compress_s"] = seconds - stopped;
        if (m4a) QFile::remove(*m4a);
    }
}

void EncoderAlone(benchmark::State &state) {
    const QString &wav = referenceWav();
    for (auto _ : state) {
        const QString out = QDir::temp().filePath(QStringLiteral("rozi_audio_path_bench.m4a"));
        QFile::remove(out);
        const auto started = std::chrono::steady_clock::now();
        const auto result = run(runFfmpeg(AudioManager::buildM4aCompressionFfmpegArgs(wav, out)));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (!result.succeeded()) state.SkipWithError("ffmpeg failed");
        state.SetIterationTime(seconds);
        state.counters["x_realtime"] = 600.0 / seconds;
        QFile::remove(out);
    }
}

BENCHMARK(AudioPath)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(EncoderAlone)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    bench::runPaired({
        {"audio_path_capture", {"AudioPath/iterations:1/manual_time"}, {"EncoderAlone/iterations:1/manual_time"}, 1.5},
    });
    return 0;
}

// Throughput of the capture path in multiples of real time: 10 minutes of 10-ms blocks delivered as
// the host bridge delivers them (a call on the channel "zuveziroz" per block), processed, chunked
// for a Whisper engine that completes each request on the next turn, written to the session WAV,
// stopped and compressed. "EncoderAlone" runs FFmpeg on the same WAV with the same arguments.
// Run with --benchmark_enable_random_interleaving=true --benchmark_repetitions=5.
#include "runtime/channel_registry.h"
#include "runtime/method_channel.h"
#include "services/ffmpeg_runner.h"
#include "utils/audio_manager.h"
#include "utils/session_wav_writer.h"
#include "utils/zuveziroz.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>

namespace {

constexpr int kBlocks = 60'000;  // 10 minutes of 10-ms blocks

// Speech-like: voiced harmonics under a syllable-rate envelope with pauses, plus a little noise.
const std::vector<QByteArray> &blocks() {
    static const std::vector<QByteArray> made = [] {
        std::vector<QByteArray> out;
        out.reserve(kBlocks);
        std::mt19937 rng(42);
        std::normal_distribution<double> noise(0, 0.01);
        double phase = 0;
        for (int b = 0; b < kBlocks; ++b) {
            QByteArray block(320, '\0');
            for (int i = 0; i < 160; ++i) {
                const double t = (b * 160 + i) / 16000.0;
                const double envelope = std::max(0.0, std::sin(2 * M_PI * 4 * t)) * (std::fmod(t, 7.0) < 5.5 ? 1.0 : 0.0);
                phase += 2 * M_PI * (120 + 20 * std::sin(2 * M_PI * 0.5 * t)) / 16000.0;
                const double v = envelope * (0.3 * std::sin(phase) + 0.15 * std::sin(2 * phase) + 0.08 * std::sin(3 * phase)) + noise(rng);
                qToLittleEndian<qint16>(qint16(std::clamp(v, -1.0, 1.0) * 32767), block.data() + 2 * i);
            }
            out.push_back(block);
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
        const auto started = std::chrono::steady_clock::now();
        run(deliverAll());
        const QString recorded = manager.currentFilePath();
        run(manager.stop());
        const auto m4a = run(manager.compressWavToM4A(recorded));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state.SetIterationTime(seconds);
        state.counters["x_realtime"] = 600.0 / seconds;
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
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Real-time factor (processing seconds / audio seconds) of 120 s of audio decoded as four 30 s
// summary requests through WhisperEngine and the host's Whisper functions, against whisper-cli of the
// same build decoding the same four files in one process (its reported load time subtracted). Same
// model (base-shaped, random weights), threads and decoding (greedy, no temperature fallback,
// detection off). Target: the engine's factor at most 1.10 times the tool's. Report medians:
//   whisper_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// Beside the wall-clock factor ("rtf"), each side reports the CPU seconds it spent per audio
// second ("cpu_rtf": the engine's process, the tool as a waited-for child), which a shared,
// loaded machine disturbs far less.
#include "runtime/clock.h"
#include "features/capture/audio_manager.h"
#include "features/speech/engines/whisper_engine.h"

#include <benchmark/benchmark.h>

#include "support/bench_pairs.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <random>

#include <sys/resource.h>
#include <time.h>

namespace {

constexpr int kChunkSeconds = 30;
constexpr int kChunks = 4;

QTemporaryDir &workDir() {
    static QTemporaryDir dir;
    return dir;
}

QString modelPath() { return workDir().filePath("ggml-small-q8_0.bin"); }

// A speech-like signal: voiced bursts of harmonics with pauses, fixed seed.
QList<qint16> chunkAudio(int index) {
    std::mt19937 rng(1000 + index);
    std::normal_distribution<double> noise(0.0, 0.01);
    QList<qint16> out(kChunkSeconds * 16000);
    for (qsizetype i = 0; i < out.size(); ++i) {
        const double t = double(i) / 16000.0;
        const bool voiced = std::fmod(t, 1.3) < 0.9;
        double v = noise(rng);
        if (voiced) {
            const double f0 = 120.0 + 20.0 * std::sin(t * 2.0);
            for (int h = 1; h <= 5; ++h) v += 0.08 / h * std::sin(2 * M_PI * f0 * h * t);
        }
        out[i] = qint16(std::clamp(v, -1.0, 1.0) * 32767);
    }
    return out;
}

QString wavFile(int index) {
    const QString path = workDir().filePath(QStringLiteral("chunk%1.wav").arg(index));
    if (QFile::exists(path)) return path;
    const QList<qint16> samples = chunkAudio(index);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    auto u32 = [&](quint32 v) { f.write(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [&](quint16 v) { f.write(reinterpret_cast<const char *>(&v), 2); };
    const quint32 bytes = quint32(samples.size() * 2);
    f.write("RIFF");
    u32(36 + bytes);
    f.write("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(16000);
    u32(32000);
    u16(2);
    u16(16);
    f.write("data");
    u32(bytes);
    f.write(reinterpret_cast<const char *>(samples.constData()), bytes);
    return path;
}

bool ensureModel() {
    if (QFile::exists(modelPath())) return true;
    return QProcess::execute(QStringLiteral(ROZI_WHISPER_FIXTURE),
                             {modelPath(), "--width", "512", "--heads", "8", "--audio-layers", "6", "--text-layers", "6"}) == 0;
}

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// CPU seconds of every child process that ended and was waited for.
double childrenCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    auto seconds = [](const timeval &v) { return double(v.tv_sec) + double(v.tv_usec) / 1e6; };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

QCoro::Task<void> initialize(WhisperEngine *engine, bool *ok) { *ok = co_await engine->initialize(); }

// The fixture model in the work folder, voice detection off, no bundled assets.
class BenchSurroundings final : public WhisperEngine::DefaultSurroundings {
public:
    QString workingDirectory() const override { return workDir().path(); }
    QCoro::Task<std::optional<QString>> storedWhisperConfig() override { co_return QStringLiteral(R"({"vadEnabled":false})"); }
    std::optional<QByteArray> loadAsset(const QString &) override { return std::nullopt; }
};

void BM_EngineSummaryRequests(benchmark::State &state) {
    if (!ensureModel()) return state.SkipWithError("fixture model could not be written");
    WhisperEngine engine(std::make_unique<BenchSurroundings>());
    AudioManager audio;
    auto run = [](QCoro::Task<void> task) {
        QEventLoop loop;
        bool done = false;
        auto driver = [&]() -> QCoro::Task<void> {
            co_await std::move(task);
            done = true;
            loop.quit();
        };
        auto t = driver();
        if (!done) loop.exec();
    };
    bool ok = false;
    run(initialize(&engine, &ok));
    if (!ok) return state.SkipWithError("engine did not initialise");
    audio.openWhisperRequestsForTesting();
    run(engine.startTranscription(&audio, std::nullopt, 1));
    std::vector<QList<qint16>> chunks;
    for (int i = 0; i < kChunks; ++i) chunks.push_back(chunkAudio(i));
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const double cpuBefore = processCpuSeconds();
        int completed = 0;
        QEventLoop loop;
        for (const auto &c : chunks) {
            audio.whisperRequests()->add(std::make_shared<WhisperRequest>(c, true, [&] {
                if (++completed == kChunks) loop.quit();
            }, 1));
        }
        loop.exec();
        state.SetIterationTime(timer.elapsed() / 1000.0);
        state.counters["rtf"] = (timer.elapsed() / 1000.0) / (kChunks * kChunkSeconds);
        state.counters["cpu_rtf"] = (processCpuSeconds() - cpuBefore) / (kChunks * kChunkSeconds);
    }
    run(engine.stop());
}

void BM_WhisperCli(benchmark::State &state) {
    if (!ensureModel()) return state.SkipWithError("fixture model could not be written");
    // Not "-np": it also drops the timings report whose load time is subtracted.
    QStringList args{"-m", modelPath(), "-t", "4", "-l", "en", "-nf", "-bs", "1", "-bo", "1"};
    for (int i = 0; i < kChunks; ++i) args << "-f" << wavFile(i);
    for (auto _ : state) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        const double cpuBefore = childrenCpuSeconds();
        QElapsedTimer timer;
        timer.start();
        p.start(QStringLiteral(ROZI_WHISPER_CLI), args);
        p.waitForFinished(-1);
        const double wall = timer.elapsed() / 1000.0;
        const double cpu = childrenCpuSeconds() - cpuBefore;
        const auto m = QRegularExpression(QStringLiteral("load time =\\s+([0-9.]+) ms")).match(QString::fromUtf8(p.readAll()));
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 || !m.hasMatch())
            return state.SkipWithError("whisper-cli failed or reported no load time");
        const double load = m.captured(1).toDouble() / 1000.0;
        state.SetIterationTime(wall - load);
        state.counters["rtf"] = (wall - load) / (kChunks * kChunkSeconds);
        state.counters["cpu_rtf"] = cpu / (kChunks * kChunkSeconds);
    }
}

// One iteration is two minutes of audio; medians come from --benchmark_repetitions=N.
BENCHMARK(BM_EngineSummaryRequests)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WhisperCli)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    bench::runPaired({
        {"whisper_engine_rtf", {"BM_EngineSummaryRequests/iterations:1/manual_time", "rtf"}, {"BM_WhisperCli/iterations:1/manual_time", "rtf"}, 1.10,
         bench::Bound::atMost, "rtf"},
        {"whisper_engine_cpu_rtf", {"BM_EngineSummaryRequests/iterations:1/manual_time", "cpu_rtf"},
         {"BM_WhisperCli/iterations:1/manual_time", "cpu_rtf"}, 1.10, bench::Bound::atMost, "cpu_rtf"},
    });
    return 0;
}

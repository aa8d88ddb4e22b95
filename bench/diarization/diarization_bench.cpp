// Speaker separation of a 10-minute two-voice recording (the generated fixture models), two ways,
// interleaved in the same run:
// - App: the diarization worker as the App's diarizer thread runs it (WAV read, separation, the
//   voice merge over speaker embeddings), then the speaker map it answers written to a JSON file;
// - Library: the sherpa-onnx C interface called directly (read the WAV, create, process, sort by
//   start), the segments written to a JSON file.
// Both use the same thread count. Compare the medians (--benchmark_repetitions=3): the target is
// App <= 1.1 x Library.
#include "features/speech/engines/sherpa_diarizer.h"
#include "support/bench_pairs.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>

namespace {

// Both sides read the same two models and the same two-voices.wav from this directory, so their
// input is identical.
const std::string kDir = ROZI_DIARIZATION_BENCH_DIR;
constexpr int kThreads = 2;

// The library's records as its C interface declares them (sherpa-onnx c-api.h), zero-padded for
// fields a later version appends.
struct PyannoteConfig {
    // The strings in these records are borrowed: the caller keeps them alive at least until create
    // has returned.
    const char *model;
    float windowShiftRatio;
};
struct SegmentationConfig {
    PyannoteConfig pyannote;
    int32_t numThreads;
    int32_t debug;
    const char *provider;
};
struct EmbeddingConfig {
    const char *model;
    int32_t numThreads;
    int32_t debug;
    const char *provider;
};
struct ClusteringConfig {
    int32_t numClusters;
    float threshold;
    int32_t computeConfidence;
};
// The library reads this record by offset, so the order and width of the fields matter more than
// their names. It nests the three records above by value, and one memset over the whole clears
// them together with the reserved tail.
struct DiarizationConfig {
    SegmentationConfig segmentation;
    EmbeddingConfig embedding;
    ClusteringConfig clustering;
    float minDurationOn;
    float minDurationOff;
    unsigned char reserved[512];
};
struct Segment {
    float start;
    float end;
    int32_t speaker;
    float confidence;
};
// Allocated by readWave and given back through freeWave; the samples pointer is valid only until
// then, so process has to run first.
struct Wave {
    const float *samples;
    int32_t sampleRate;
    int32_t numSamples;
};

// The library's entry points, resolved at run time. The constructor throws if the library or a
// single symbol is missing, so a constructed object has no null slot and callers need not test
// one.
struct CApi {
    // Never closed, which keeps the function pointers below valid until the process ends.
    void *handle = nullptr;
    const void *(*create)(const DiarizationConfig *) = nullptr;
    void (*destroy)(const void *) = nullptr;
    const void *(*process)(const void *, const float *, int32_t) = nullptr;
    int32_t (*numSegments)(const void *) = nullptr;
    const Segment *(*sortByStart)(const void *) = nullptr;
    void (*destroySegment)(const Segment *) = nullptr;
    void (*destroyResult)(const void *) = nullptr;
    const Wave *(*readWave)(const char *) = nullptr;
    void (*freeWave)(const Wave *) = nullptr;
    CApi() {
        handle = ::dlopen(ROZI_SHERPA_ONNX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!handle) throw std::runtime_error(::dlerror());
        bind(create, "SherpaOnnxCreateOfflineSpeakerDiarization");
        bind(destroy, "SherpaOnnxDestroyOfflineSpeakerDiarization");
        bind(process, "SherpaOnnxOfflineSpeakerDiarizationProcess");
        bind(numSegments, "SherpaOnnxOfflineSpeakerDiarizationResultGetNumSegments");
        bind(sortByStart, "SherpaOnnxOfflineSpeakerDiarizationResultSortByStartTime");
        bind(destroySegment, "SherpaOnnxOfflineSpeakerDiarizationDestroySegment");
        bind(destroyResult, "SherpaOnnxOfflineSpeakerDiarizationDestroyResult");
        bind(readWave, "SherpaOnnxReadWave");
        bind(freeWave, "SherpaOnnxFreeWave");
    }
    template <typename F>
    void bind(F &slot, const char *name) {
        // F is deduced from the slot, so the cast takes the signature declared above. Nothing
        // checks that signature against the library; only the name is looked up.
        slot = reinterpret_cast<F>(::dlsym(handle, name));
        if (!slot) throw std::runtime_error(std::string("missing ") + name);
    }
};

// Loads the library on the first call and shares the one table afterwards. If the constructor
// throws, the static stays uninitialised and the next call tries again.
const CApi &capi() {
    static const CApi api;
    return api;
}

// Sets only the models and the thread count. All other settings keep the defaults of
// SherpaDiarizerConfig, which BM_Library copies into its own record, so both sides separate with
// the same tuning.
SherpaDiarizerConfig appConfig() {
    SherpaDiarizerConfig config;
    config.segmentationModel = QString::fromStdString(kDir + "/segmentation.onnx");
    config.embeddingModel = QString::fromStdString(kDir + "/embedding.onnx");
    config.threads = kThreads;
    return config;
}

void BM_App(benchmark::State &state) {
    QTemporaryDir out;
    const QString mapPath = out.filePath(QStringLiteral("speakers.json"));
    int64_t segments = 0;
    std::set<int64_t> speakers;
    for (auto _ : state) {
        // Built anew in each iteration because the worker takes it by move.
        SherpaDiarizerStart start;
        start.wavPath = QString::fromStdString(kDir + "/two-voices.wav");
        start.config = appConfig();
        start.backendFactory = sherpaDiarizationBackendFactoryFor(QStringLiteral(ROZI_SHERPA_ONNX_LIBRARY));
        start.waveLoader = sherpaWaveLoaderFor(QStringLiteral(ROZI_SHERPA_ONNX_LIBRARY));
        std::string failure;
        // The callback writes to locals of this function, and failure is read as soon as the call
        // returns, so the worker has to deliver its messages before then.
        sherpaDiarizerWorkerEntry(std::move(start), [&](nlohmann::ordered_json message) {
            if (message.value("type", "") == "error") failure = message.value("message", "");
            if (message.value("type", "") != "done") return;
            segments = int64_t(message["segments"].size());
            // Cleared so that the set describes the latest answer alone. Labels 0, 1, 0 give a
            // size of 2; a segment without a label counts as -1 and would add a voice of its own.
            // With no "done" message the set stays empty and the check after the loop rejects the
            // run.
            speakers.clear();
            for (const auto &segment : message["segments"]) speakers.insert(segment.value("speaker", int64_t(-1)));
            QFile file(mapPath);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) failure = "cannot write the speaker map";
            file.write(QByteArray::fromStdString(message["segments"].dump()));
        });
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            return;
        }
    }
    // A run that did not separate the two voices measures nothing worth comparing.
    if (speakers.size() != 2) state.SkipWithError("the two voices were not separated");
    state.counters["segments"] = double(segments);
}

void BM_Library(benchmark::State &state) {
    // Fetched before the timed loop, so loading the library and resolving its symbols are not
    // measured.
    const CApi &api = capi();
    QTemporaryDir out;
    const std::string mapPath = out.filePath(QStringLiteral("segments.json")).toStdString();
    // Held outside the loop because the config stores their c_str() pointers.
    const std::string segmentation = kDir + "/segmentation.onnx", embedding = kDir + "/embedding.onnx";
    const SherpaDiarizerConfig defaults;
    int64_t segments = 0;
    std::set<int32_t> speakers;
    for (auto _ : state) {
        speakers.clear();
        const Wave *wave = api.readWave((kDir + "/two-voices.wav").c_str());
        DiarizationConfig config;
        // Has to come before the assignments below; it zeroes the fields they leave alone, such as
        // debug, and the reserved tail.
        std::memset(&config, 0, sizeof config);
        config.segmentation.pyannote = {segmentation.c_str(), defaults.windowShiftRatio};
        config.segmentation.numThreads = kThreads;
        config.segmentation.provider = "cpu";
        config.embedding = {embedding.c_str(), kThreads, 0, "cpu"};
        // With -1 the number of speakers is not fixed in advance, and the threshold decides how
        // many clusters remain. The recording's two voices must therefore be found, not assumed.
        config.clustering = {-1, defaults.clusteringThreshold, 0};
        config.minDurationOn = defaults.minDurationOn;
        config.minDurationOff = defaults.minDurationOff;
        // A wave that could not be read skips create, so one null check covers both failures.
        const void *diarizer = wave ? api.create(&config) : nullptr;
        if (!diarizer) {
            // The early return bypasses the releases at the end of the loop body, so the wave is
            // freed here if it was read.
            if (wave) api.freeWave(wave);
            state.SkipWithError("the library refused the fixture");
            return;
        }
        const void *result = api.process(diarizer, wave->samples, wave->numSamples);
        // Without a result, n is 0 and sorted is null: both loops are skipped, the file holds
        // "[]", and the empty speaker set fails the check after the loop.
        const int32_t n = result ? api.numSegments(result) : 0;
        const Segment *sorted = result ? api.sortByStart(result) : nullptr;
        std::string json = "[";
        for (int32_t i = 0; sorted && i < n; ++i) speakers.insert(sorted[i].speaker);
        // Only entries after the first get a leading comma. One segment from 0 to 1.5 s by speaker
        // 0 becomes [{"startSec":0.000000,"endSec":1.500000,"speaker":0}].
        for (int32_t i = 0; sorted && i < n; ++i)
            json += (i ? "," : "") + std::string("{\"startSec\":") + std::to_string(sorted[i].start) +
                    ",\"endSec\":" + std::to_string(sorted[i].end) + ",\"speaker\":" + std::to_string(sorted[i].speaker) + "}";
        json += "]";
        std::ofstream(mapPath, std::ios::binary | std::ios::trunc) << json;
        segments = n;
        // The sorted array and the result are separate allocations, each with its own release
        // function, and both are needed until the JSON is built.
        if (sorted) api.destroySegment(sorted);
        if (result) api.destroyResult(result);
        api.destroy(diarizer);
        api.freeWave(wave);
    }
    if (speakers.size() != 2) state.SkipWithError("the two voices were not separated");
    state.counters["segments"] = double(segments);
}

// Real time is measured because the work runs on several threads, and the CPU time of the calling
// thread would miss part of it. Iterations(1) makes each repetition a single pass over the
// recording.
BENCHMARK(BM_App)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Library)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (!bench::initializeInterleaved(argc, argv)) return 1;
    // The names must match the registered ones including the suffixes that Iterations(1) and
    // UseRealTime() append, so a change to either registration has to be repeated here. With a
    // limit of 1.1, a Library median of 100 s allows the App 110 s.
    return bench::runPaired({
        {"diarization_10min", {"BM_App/iterations:1/real_time"}, {"BM_Library/iterations:1/real_time"}, 1.1},
    });
}

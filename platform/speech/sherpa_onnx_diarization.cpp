/*
 * Loads the sherpa-onnx shared library at run time and wraps its C functions for speaker
 * diarization, speaker embeddings and reading wave files. Loading fills one table of function
 * pointers, and the diarizer and extractor objects made from the library call through that table.
 * Each of them holds a shared reference to the library next to its own raw handle, so the table
 * outlives the handle. Results are copied into C++ containers and the library's memory is handed
 * back before a call returns. Failures come back as null, nullopt or an empty vector, with a
 * message where the caller passed an error string.
 */
#include "sherpa_onnx_diarization.h"

#include "sherpa_onnx_files.h"
#include "system/process_memory.h"

#include <dlfcn.h>

#include <QFileInfo>

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>

#include "cpu/usable_cpus.h"

namespace rozi::speech {

namespace {

// An ONNX session runs at most `asked` threads and never more than the CPUs this process may use
// (its affinity mask and cgroup quota), as the Whisper and llama runtimes do.
int32_t onnxThreads(int asked) {
    // The inner max keeps the upper bound at 1 or more: a bound below the lower one is undefined
    // for std::clamp, and a negative count would turn into a huge unsigned one. With 4 usable
    // CPUs, asking for 8 gives 4, asking for 2 gives 2 and asking for 0 gives 1.
    return static_cast<int32_t>(std::clamp<unsigned>(rozi::cpu::usableCpus(), 1u, static_cast<unsigned>(std::max(1, asked))));
}

// The library's records, as its C interface documents them. The outer record is handed over
// inside a zero-filled block, so that a field a later version appends reads as zero ("default").
struct PyannoteConfig {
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
// The nested records lie inline, so adding, removing or reordering a field in one of them shifts
// whatever follows. With 8-byte pointers, embedding starts at byte 32, clustering at byte 56 and
// minDurationOn at byte 68.
struct DiarizationConfig {
    SegmentationConfig segmentation;
    EmbeddingConfig embedding;
    ClusteringConfig clustering;
    float minDurationOn;
    float minDurationOff;
};
struct PaddedDiarizationConfig {
    // Must stay the first member: the library gets this member's address, and the reserved bytes
    // only help if they follow it directly.
    DiarizationConfig config;
    unsigned char reserved[512];
};
struct PaddedEmbeddingConfig {
    EmbeddingConfig config;
    unsigned char reserved[512];
};
// The library returns these as an array, so the size of the record matters as much as its field
// order. The four 4-byte fields put segments[1] at byte 16; confidence has to stay declared
// although process() does not copy it.
struct Segment {
    float start;
    float end;
    int32_t speaker;
    float confidence;
};
struct Wave {
    const float *samples;
    int32_t sampleRate;
    int32_t numSamples;
};

using ProgressNoArg = int32_t (*)(int32_t, int32_t);

// The progress receiver of the diarization running on this thread (the library's callback has
// no argument of its own).
thread_local const std::function<void(int32_t, int32_t)> *tProgress = nullptr;

// Runs as a plain C callback. A call on a thread without a receiver, or with an empty
// std::function as receiver, is dropped quietly, since tProgress is set per thread.
int32_t forwardProgress(int32_t processed, int32_t total) {
    if (tProgress && *tProgress) (*tProgress)(processed, total);
    return 0;  // go on
}

// The library counts samples in int32_t. A length of 3,000,000,000 becomes 2,147,483,647 instead
// of wrapping to a negative number, and the samples past that are not processed.
int32_t clampedCount(size_t n) { return int32_t(std::min<size_t>(n, size_t(std::numeric_limits<int32_t>::max()))); }

// An empty file counts as unreadable, and so does a directory.
bool readableFile(const std::string &path) {
    const QFileInfo info(QString::fromStdString(path));
    return info.isFile() && info.isReadable() && info.size() > 0;
}

}  // namespace

// The signatures are written by hand and nothing checks them against the loaded symbols, so a
// change here must match the library's C interface. load() refuses a library that lacks one of
// these functions, which is why the callers use the pointers without null checks.
struct SherpaOnnxDiarizationLibrary::Api {
    const void *(*createDiarization)(const DiarizationConfig *) = nullptr;
    void (*destroyDiarization)(const void *) = nullptr;
    int32_t (*sampleRate)(const void *) = nullptr;
    const void *(*process)(const void *, const float *, int32_t, ProgressNoArg) = nullptr;
    int32_t (*numSegments)(const void *) = nullptr;
    const Segment *(*sortByStart)(const void *) = nullptr;
    void (*destroySegment)(const Segment *) = nullptr;
    void (*destroyResult)(const void *) = nullptr;
    const void *(*createExtractor)(const EmbeddingConfig *) = nullptr;
    int32_t (*dimension)(const void *) = nullptr;
    const void *(*createStream)(const void *) = nullptr;
    void (*acceptWaveform)(const void *, int32_t, const float *, int32_t) = nullptr;
    void (*inputFinished)(const void *) = nullptr;
    int32_t (*isReady)(const void *, const void *) = nullptr;
    const float *(*computeEmbedding)(const void *, const void *) = nullptr;
    void (*destroyEmbedding)(const float *) = nullptr;
    void (*destroyStream)(const void *) = nullptr;
    void (*destroyExtractor)(const void *) = nullptr;
    const Wave *(*readWave)(const char *) = nullptr;
    void (*freeWave)(const Wave *) = nullptr;
};

// Returns the live instance for a path if there is one, else loads the library. The mutex is held
// throughout, so two threads asking for the same path cannot both load it. A failed load leaves
// only an expired entry in the map, and the next call tries again.
std::shared_ptr<const SherpaOnnxDiarizationLibrary> SherpaOnnxDiarizationLibrary::load(const std::string &libraryPath, std::string *error) {
    auto fail = [error](std::string why) -> std::shared_ptr<const SherpaOnnxDiarizationLibrary> {
        if (error) *error = std::move(why);
        return nullptr;
    };
    if (libraryPath.empty()) return fail("no library path");
    static std::mutex mutex;
    static std::map<std::string, std::weak_ptr<const SherpaOnnxDiarizationLibrary>> loaded;
    const std::lock_guard lock(mutex);
    if (auto kept = loaded[libraryPath].lock()) return kept;
    // RTLD_NOW makes unresolved symbols fail here rather than at a first call later; RTLD_LOCAL
    // keeps the library's symbols from resolving references in libraries loaded afterwards.
    void *handle = ::dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = ::dlerror();
        return fail(why ? why : "cannot load " + libraryPath);
    }
    auto api = std::make_unique<Api>();
    std::string missing;
    // Takes the pointer type from the slot it fills. Binding goes on after a miss, but only the
    // first missing name is kept for the message.
    auto bind = [&](auto &slot, const char *name) {
        void *symbol = ::dlsym(handle, name);
        if (!symbol && missing.empty()) missing = name;
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
    };
    bind(api->createDiarization, "SherpaOnnxCreateOfflineSpeakerDiarization");
    bind(api->destroyDiarization, "SherpaOnnxDestroyOfflineSpeakerDiarization");
    bind(api->sampleRate, "SherpaOnnxOfflineSpeakerDiarizationGetSampleRate");
    bind(api->process, "SherpaOnnxOfflineSpeakerDiarizationProcessWithCallbackNoArg");
    bind(api->numSegments, "SherpaOnnxOfflineSpeakerDiarizationResultGetNumSegments");
    bind(api->sortByStart, "SherpaOnnxOfflineSpeakerDiarizationResultSortByStartTime");
    bind(api->destroySegment, "SherpaOnnxOfflineSpeakerDiarizationDestroySegment");
    bind(api->destroyResult, "SherpaOnnxOfflineSpeakerDiarizationDestroyResult");
    bind(api->createExtractor, "SherpaOnnxCreateSpeakerEmbeddingExtractor");
    bind(api->dimension, "SherpaOnnxSpeakerEmbeddingExtractorDim");
    bind(api->createStream, "SherpaOnnxSpeakerEmbeddingExtractorCreateStream");
    bind(api->acceptWaveform, "SherpaOnnxOnlineStreamAcceptWaveform");
    bind(api->inputFinished, "SherpaOnnxOnlineStreamInputFinished");
    bind(api->isReady, "SherpaOnnxSpeakerEmbeddingExtractorIsReady");
    bind(api->computeEmbedding, "SherpaOnnxSpeakerEmbeddingExtractorComputeEmbedding");
    bind(api->destroyEmbedding, "SherpaOnnxSpeakerEmbeddingExtractorDestroyEmbedding");
    bind(api->destroyStream, "SherpaOnnxDestroyOnlineStream");
    bind(api->destroyExtractor, "SherpaOnnxDestroySpeakerEmbeddingExtractor");
    bind(api->readWave, "SherpaOnnxReadWave");
    bind(api->freeWave, "SherpaOnnxFreeWave");
    if (!missing.empty()) {
        ::dlclose(handle);
        return fail(libraryPath + " lacks " + missing);
    }
    // createDiarizer() and createExtractor() call shared_from_this(), which needs the object to be
    // owned by a shared_ptr from the start.
    std::shared_ptr<const SherpaOnnxDiarizationLibrary> library(new SherpaOnnxDiarizationLibrary(handle, std::move(api)));
    // The map holds a weak reference, so the cache alone does not keep an instance alive.
    loaded[libraryPath] = library;
    return library;
}

SherpaOnnxDiarizationLibrary::SherpaOnnxDiarizationLibrary(void *handle, std::unique_ptr<Api> api)
    : handle_(handle), api_(std::move(api)), loadedFiles_(sherpaOnnxLoadedFiles(handle)) {}

// Works from the file list taken once at construction; files mapped after that are not covered.
void SherpaOnnxDiarizationLibrary::releaseResidentCode() const {
    for (const std::string &file : loadedFiles_) process_memory::releaseFilePages(file);
}

// The library stays mapped: the ONNX runtime keeps process-wide state that unloading would leave
// dangling.
SherpaOnnxDiarizationLibrary::~SherpaOnnxDiarizationLibrary() = default;

// Checks both model files, fills the zeroed configuration and wraps the returned handle. If both
// files are unreadable, the error names the segmentation model, which is checked first.
std::unique_ptr<SherpaOnnxDiarizer> SherpaOnnxDiarizationLibrary::createDiarizer(const DiarizationSettings &settings,
                                                                                 std::string *error) const {
    // The library only notes a missing model on stderr; say which one here.
    for (const std::string *model : {&settings.segmentationModel, &settings.embeddingModel}) {
        if (!readableFile(*model)) {
            if (error) *error = "Errors in config: model file " + *model + " cannot be read";
            return nullptr;
        }
    }
    PaddedDiarizationConfig padded{};
    DiarizationConfig &c = padded.config;
    // The configuration borrows this string and the embedding model's from settings, which
    // outlives the create call below.
    c.segmentation.pyannote.model = settings.segmentationModel.c_str();
    c.segmentation.pyannote.windowShiftRatio = settings.windowShiftRatio;
    // The limit applies to each model separately: both get the same thread count.
    c.segmentation.numThreads = onnxThreads(settings.threads);
    c.segmentation.debug = 0;
    c.segmentation.provider = "cpu";
    c.embedding.model = settings.embeddingModel.c_str();
    c.embedding.numThreads = onnxThreads(settings.threads);
    c.embedding.debug = 0;
    c.embedding.provider = "cpu";
    c.clustering.numClusters = -1;
    c.clustering.threshold = settings.clusteringThreshold;
    c.clustering.computeConfidence = 0;
    c.minDurationOn = settings.minDurationOn;
    c.minDurationOff = settings.minDurationOff;
    const void *handle = api_->createDiarization(&c);
    if (!handle) {
        if (error) *error = "Errors in config: the speaker diarization models could not be loaded";
        return nullptr;
    }
    return std::unique_ptr<SherpaOnnxDiarizer>(new SherpaOnnxDiarizer(shared_from_this(), handle));
}

std::unique_ptr<SherpaOnnxEmbeddingExtractor> SherpaOnnxDiarizationLibrary::createExtractor(const std::string &model, int threads,
                                                                                            std::string *error) const {
    if (!readableFile(model)) {
        if (error) *error = "Errors in config: model file " + model + " cannot be read";
        return nullptr;
    }
    PaddedEmbeddingConfig padded{};
    padded.config.model = model.c_str();
    padded.config.numThreads = onnxThreads(threads);
    padded.config.debug = 0;
    padded.config.provider = "cpu";
    const void *handle = api_->createExtractor(&padded.config);
    if (!handle) {
        if (error) *error = "Errors in config: the speaker embedding model could not be loaded";
        return nullptr;
    }
    return std::unique_ptr<SherpaOnnxEmbeddingExtractor>(new SherpaOnnxEmbeddingExtractor(shared_from_this(), handle));
}

// Copies the samples out so that the library's wave can be freed at once. A file that was read but
// holds no samples gives a LoadedWave with an empty vector, while nullopt means the library
// returned no wave.
std::optional<LoadedWave> SherpaOnnxDiarizationLibrary::readWave(const std::string &path) const {
    const Wave *wave = api_->readWave(path.c_str());
    if (!wave) return std::nullopt;
    LoadedWave out;
    out.sampleRate = wave->sampleRate;
    if (wave->samples && wave->numSamples > 0) out.samples.assign(wave->samples, wave->samples + wave->numSamples);
    api_->freeWave(wave);
    return out;
}

SherpaOnnxDiarizer::SherpaOnnxDiarizer(std::shared_ptr<const SherpaOnnxDiarizationLibrary> library, const void *handle)
    : library_(std::move(library)), handle_(handle) {}

// The body runs before the members are destroyed, so library_ still keeps the function table alive
// for this call.
SherpaOnnxDiarizer::~SherpaOnnxDiarizer() { library_->api().destroyDiarization(handle_); }

int SherpaOnnxDiarizer::sampleRate() const { return library_->api().sampleRate(handle_); }

// Blocks until the library is done, with progress reported through tProgress meanwhile. A null
// result and a result without segments both come back as an empty vector.
std::vector<RawDiarizationSegment> SherpaOnnxDiarizer::process(const float *samples, size_t n,
                                                               const std::function<void(int32_t, int32_t)> &progress) const {
    const auto &api = library_->api();
    // The earlier receiver is put back after the call, so a process() started from inside a
    // progress callback on this thread does not cut off the outer one's reports.
    const std::function<void(int32_t, int32_t)> *previous = tProgress;
    tProgress = &progress;
    const void *result = api.process(handle_, samples, clampedCount(n), &forwardProgress);
    tProgress = previous;
    std::vector<RawDiarizationSegment> out;
    if (!result) return out;
    const int32_t count = api.numSegments(result);
    if (count > 0) {
        if (const Segment *segments = api.sortByStart(result)) {
            out.reserve(size_t(count));
            for (int32_t i = 0; i < count; ++i) out.push_back({segments[i].start, segments[i].end, segments[i].speaker});
            // The sorted array is an allocation separate from the result, so each has its own
            // destroy call.
            api.destroySegment(segments);
        }
    }
    api.destroyResult(result);
    return out;
}

SherpaOnnxEmbeddingExtractor::SherpaOnnxEmbeddingExtractor(std::shared_ptr<const SherpaOnnxDiarizationLibrary> library,
                                                           const void *handle)
    : library_(std::move(library)), handle_(handle) {}

SherpaOnnxEmbeddingExtractor::~SherpaOnnxEmbeddingExtractor() { library_->api().destroyExtractor(handle_); }

int SherpaOnnxEmbeddingExtractor::dimension() const { return library_->api().dimension(handle_); }

// Feeds the whole clip through a stream made for this one call. The result is nullopt when no
// stream is created, the extractor is not ready with the samples given, no vector is computed or
// the dimension is not positive.
std::optional<std::vector<float>> SherpaOnnxEmbeddingExtractor::embed(const float *samples, size_t n, int sampleRate) const {
    const auto &api = library_->api();
    const void *stream = api.createStream(handle_);
    if (!stream) return std::nullopt;
    api.acceptWaveform(stream, sampleRate, samples, clampedCount(n));
    // Marks the end of the audio, so it has to follow the last samples and precede the readiness
    // check.
    api.inputFinished(stream);
    std::optional<std::vector<float>> out;
    if (api.isReady(handle_, stream)) {
        const int dim = dimension();
        if (const float *vector = api.computeEmbedding(handle_, stream)) {
            // The library's array carries no length of its own; the extractor's dimension says how
            // many floats to copy, and the copy must happen before the array is destroyed.
            if (dim > 0) out.emplace(vector, vector + dim);
            api.destroyEmbedding(vector);
        }
    }
    api.destroyStream(stream);
    return out;
}

}  // namespace rozi::speech

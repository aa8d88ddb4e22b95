#pragma once

// Offline speaker diarization, speaker embeddings and the WAV reader of the sherpa-onnx C library,
// loaded at run time (dlopen) like the voice detector. Handles are owned by the objects below and
// released in their destructors; every call blocks the calling thread and is meant for one worker
// thread at a time per object.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rozi::speech {

struct DiarizationSettings {
    std::string segmentationModel;  // pyannote segmentation
    std::string embeddingModel;     // speaker embedding
    int threads = 4;
    float clusteringThreshold = 0.9f;
    float windowShiftRatio = 0.5f;
    float minDurationOn = 0.2f;
    float minDurationOff = 0.5f;
};

struct RawDiarizationSegment {
    double start = 0.0;
    double end = 0.0;
    int32_t speaker = 0;
};

// One read WAV: mono samples as floats in [-1, 1] and the sample rate.
struct LoadedWave {
    std::vector<float> samples;
    int sampleRate = 0;
};

class SherpaOnnxDiarizationLibrary;

class SherpaOnnxDiarizer {
public:
    ~SherpaOnnxDiarizer();
    SherpaOnnxDiarizer(const SherpaOnnxDiarizer &) = delete;
    SherpaOnnxDiarizer &operator=(const SherpaOnnxDiarizer &) = delete;
    int sampleRate() const;
    // The segments ordered by start time; `progress(processed, total)` is called on this thread
    // while the chunks are processed. No result from the library gives no segments.
    std::vector<RawDiarizationSegment> process(const float *samples, size_t n,
                                               const std::function<void(int32_t, int32_t)> &progress) const;

private:
    friend class SherpaOnnxDiarizationLibrary;
    SherpaOnnxDiarizer(std::shared_ptr<const SherpaOnnxDiarizationLibrary> library, const void *handle);
    std::shared_ptr<const SherpaOnnxDiarizationLibrary> library_;
    const void *handle_;
};

class SherpaOnnxEmbeddingExtractor {
public:
    ~SherpaOnnxEmbeddingExtractor();
    SherpaOnnxEmbeddingExtractor(const SherpaOnnxEmbeddingExtractor &) = delete;
    SherpaOnnxEmbeddingExtractor &operator=(const SherpaOnnxEmbeddingExtractor &) = delete;
    int dimension() const;
    // The embedding of the samples at `sampleRate`; none when the extractor is not ready for them.
    std::optional<std::vector<float>> embed(const float *samples, size_t n, int sampleRate) const;

private:
    friend class SherpaOnnxDiarizationLibrary;
    SherpaOnnxEmbeddingExtractor(std::shared_ptr<const SherpaOnnxDiarizationLibrary> library, const void *handle);
    std::shared_ptr<const SherpaOnnxDiarizationLibrary> library_;
    const void *handle_;
};

class SherpaOnnxDiarizationLibrary : public std::enable_shared_from_this<SherpaOnnxDiarizationLibrary> {
public:
    struct Api;
    // Loads the library (once per path for the process); null with `error` set when it is missing
    // or lacks a call.
    static std::shared_ptr<const SherpaOnnxDiarizationLibrary> load(const std::string &libraryPath, std::string *error = nullptr);
    ~SherpaOnnxDiarizationLibrary();

    // Null with `error` set when the library refuses the configuration (missing or unusable
    // model files); the process goes on.
    std::unique_ptr<SherpaOnnxDiarizer> createDiarizer(const DiarizationSettings &settings, std::string *error) const;
    std::unique_ptr<SherpaOnnxEmbeddingExtractor> createExtractor(const std::string &model, int threads, std::string *error) const;
    // None when the file cannot be read as a WAV.
    std::optional<LoadedWave> readWave(const std::string &path) const;
    // Hands back the resident code and constants of the library and its runtime, which stay
    // loaded: the next call maps them again from the file cache. For after a run, once its
    // diarizer and extractor are gone; harmless beside calls still running.
    void releaseResidentCode() const;

    const Api &api() const { return *api_; }

private:
    SherpaOnnxDiarizationLibrary(void *handle, std::unique_ptr<Api> api);
    void *handle_ = nullptr;
    std::unique_ptr<Api> api_;
    // The real paths of the library and of the runtime it loaded.
    std::vector<std::string> loadedFiles_;
};

}  // namespace rozi::speech

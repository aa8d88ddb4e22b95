#pragma once

// The voice detector of the host: Silero detection through the sherpa-onnx C library, which is
// loaded at run time (dlopen), so that a machine without it still runs the App; it then decodes
// whole chunks. Only the handful of library calls the detector needs are bound.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rozi::speech {

// The library's file name; the App looks for it beside its executable.
inline constexpr const char *kSherpaOnnxLibraryName = "libsherpa-onnx-c-api.so";

// Samples [start, end) of the audio handed to `detect`.
struct SpeechSpan {
    int64_t start = 0;
    int64_t end = 0;
    friend bool operator==(const SpeechSpan &, const SpeechSpan &) = default;
};

struct SileroSettings {
    std::string modelPath;
    float threshold = 0.5f;
    float minSpeechS = 0.25f;
    float minSilenceS = 0.1f;
    // Longer speech is split by the detector. Not finite, or beyond an hour, counts as an hour.
    float maxSpeechS = 3600.0f;
    int sampleRate = 16000;
};

class SherpaOnnxVad {
public:
    // Loads the library at `libraryPath`. Null with `error` set when it is missing or lacks a call.
    // With `acceptedModelSha256` (lower-case hex digests) only those model files are handed to the
    // library: it ends the process on some well-formed models it does not support.
    static std::shared_ptr<const SherpaOnnxVad> load(const std::string &libraryPath,
                                                     std::vector<std::string> acceptedModelSha256 = {},
                                                     std::string *error = nullptr);
    ~SherpaOnnxVad();
    SherpaOnnxVad(const SherpaOnnxVad &) = delete;
    SherpaOnnxVad &operator=(const SherpaOnnxVad &) = delete;

    // The library's own version text ("" when it does not tell).
    std::string version() const;

    // The speech in n mono samples at settings.sampleRate, in order. Nullopt when the detector
    // cannot run with these settings (model file missing or unloadable, bad settings). Safe to
    // call from several threads at once: each call uses a detector of its own (detectors are
    // reset and kept for later calls with the same settings, a few at most).
    std::optional<std::vector<SpeechSpan>> detect(const float *samples, size_t n, const SileroSettings &settings) const;

    // The detectors kept between calls, and their release (each holds an inference session and a
    // half-minute sample buffer); a later call makes a new one. The release also hands back the
    // resident code and constants of the library and its runtime, which stay loaded: a later call
    // maps them again from the file cache. Safe beside running calls.
    size_t keptDetectors() const;
    void releaseKept() const;

private:
    struct Api;
    struct State;
    SherpaOnnxVad(void *handle, std::unique_ptr<Api> api, std::vector<std::string> accepted);
    bool modelAccepted(const std::string &path) const;
    void *handle_ = nullptr;
    std::unique_ptr<Api> api_;
    // The real paths of the library and of the runtime it loaded.
    std::vector<std::string> loadedFiles_;
    std::unique_ptr<State> state_;
};

}  // namespace rozi::speech

/*
 * Wraps voice detection by the sherpa-onnx library as a SpeechDetector function, with a choice of
 * when the library is loaded. installPlatformSpeechDetector loads it at once and sets the
 * detector; deferredPlatformSpeechDetector returns functions that load it on first use. Both get
 * the working detector from platformSpeechDetector, whose closure shares ownership of the loaded
 * library and so keeps it alive. An empty optional says that detection could not be done, whereas
 * an empty list of spans is a result.
 */
#include "platform_speech_detector.h"

#include "sherpa_onnx_vad.h"

#include <mutex>

namespace rozi::whisper_host {

namespace {

std::string baseName(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// `text` with every occurrence of `path` replaced by its base name.
std::string withBaseName(std::string text, const std::string &path) {
    // An empty path would match at position 0 again and again, and the loop would not end.
    if (path.empty()) return text;
    const std::string base = baseName(path);
    // The search goes on behind the inserted name. A path without a slash is its own base name,
    // and would otherwise be found in the same place forever.
    for (size_t at = text.find(path); at != std::string::npos; at = text.find(path, at + base.size()))
        text.replace(at, path.size(), base);
    return text;
}

// The model file last reported, so that a file that keeps failing is reported once until detection
// works again.
struct WarnOnce {
    std::mutex mutex;
    std::string lastFailed;
};

}  // namespace

SpeechDetector platformSpeechDetector(std::shared_ptr<const rozi::speech::SherpaOnnxVad> vad,
                                      std::function<void(const std::string &)> warn) {
    // Shared, so that copies of the returned closure use one record and one mutex.
    auto once = std::make_shared<WarnOnce>();
    return [vad = std::move(vad), warn = std::move(warn), once](const float *samples, size_t n,
                                                                const VadConfig &config)
               -> std::optional<std::vector<SampleSpan>> {
        rozi::speech::SileroSettings settings;
        settings.modelPath = config.modelPath;
        settings.threshold = config.threshold;
        // Milliseconds become seconds: 250 gives 0.25.
        settings.minSpeechS = float(config.minSpeechMs) / 1000.0f;
        settings.minSilenceS = float(config.minSilenceMs) / 1000.0f;
        settings.maxSpeechS = config.maxSpeechS;
        settings.sampleRate = kSampleRate;
        const auto spans = vad->detect(samples, n, settings);
        bool report = false;
        {
            std::lock_guard lock(once->mutex);
            if (!spans) {
                // One path is remembered: failures of A, A, B, A give three reports, with the
                // second A silent.
                report = once->lastFailed != config.modelPath;
                once->lastFailed = config.modelPath;
            } else {
                once->lastFailed.clear();  // working again: a later failure is news
            }
        }
        // Called after the lock is released, so a slow `warn` does not hold up other detections
        // and one that detects again does not deadlock.
        if (report && warn)
            warn("[Host] Voice detection model " + baseName(config.modelPath) +
                 " cannot be used; Whisper decodes whole chunks");
        if (!spans) return std::nullopt;
        std::vector<SampleSpan> out;
        out.reserve(spans->size());
        for (const auto &s : *spans) out.push_back({s.start, s.end});
        return out;
    };
}

DetectorInstallation installPlatformSpeechDetector(const std::string &libraryPath,
                                                   std::vector<std::string> acceptedModelSha256,
                                                   std::function<void(const std::string &)> warn) {
    std::string error;
    auto vad = rozi::speech::SherpaOnnxVad::load(libraryPath, std::move(acceptedModelSha256), &error);
    // Returns before setSpeechDetector, so a detector set earlier stays in place.
    if (!vad) return {false, withBaseName(error, libraryPath)};
    std::string version = vad->version();
    setSpeechDetector(platformSpeechDetector(vad, std::move(warn)), [vad] { vad->releaseKept(); });
    return {true, version};
}

DeferredSpeechDetector deferredPlatformSpeechDetector(std::string libraryPath, std::vector<std::string> acceptedModelSha256,
                                                      std::function<void(const std::string &)> warn,
                                                      std::function<void(const DetectorInstallation &)> loaded) {
    struct Deferred {
        std::once_flag once;
        SpeechDetector detector;  // set once, then only read
        std::mutex mutex;         // guards `vad`, which a release may read from another thread
        std::shared_ptr<const rozi::speech::SherpaOnnxVad> vad;
    };
    auto state = std::make_shared<Deferred>();
    auto load = [state, libraryPath = std::move(libraryPath), accepted = std::move(acceptedModelSha256),
                 warn = std::move(warn), loaded = std::move(loaded)] {
        // A library that could not be loaded is not tried again; later detections then return an
        // empty optional. Threads that arrive during the load wait for it, and call_once makes
        // `detector` visible to them, which is why reading it takes no lock.
        std::call_once(state->once, [&] {
            std::string error;
            auto vad = rozi::speech::SherpaOnnxVad::load(libraryPath, accepted, &error);
            DetectorInstallation outcome{vad != nullptr, vad ? vad->version() : withBaseName(error, libraryPath)};
            if (vad) {
                state->detector = platformSpeechDetector(vad, warn);
                std::lock_guard lock(state->mutex);
                state->vad = std::move(vad);
            }
            // Still inside call_once, so `loaded` must not call the detector or the load function:
            // it would wait for itself.
            if (loaded) loaded(outcome);
        });
    };
    SpeechDetector detect = [state, load](const float *samples, size_t n, const VadConfig &config) -> std::optional<std::vector<SampleSpan>> {
        load();
        if (!state->detector) return std::nullopt;
        return state->detector(samples, n, config);
    };
    // Does not start a load: before one has succeeded the pointer is null and there is nothing to
    // release. The pointer is copied under the lock and used outside it, so the library's own work
    // does not block the mutex.
    auto releaseKept = [state] {
        std::shared_ptr<const rozi::speech::SherpaOnnxVad> vad;
        {
            std::lock_guard lock(state->mutex);
            vad = state->vad;
        }
        if (vad) vad->releaseKept();
    };
    // The load function is handed out as well, so a caller can load ahead of the first detection;
    // `detect` holds its own copy, and both share one `once` flag.
    return {std::move(detect), std::move(releaseKept), std::move(load)};
}

}  // namespace rozi::whisper_host

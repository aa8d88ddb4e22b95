/*
 * Finds speech in audio with detectors of a C library that is bound at run time. Loading resolves
 * the calls and yields a shared object; a detection then checks its settings and the model file,
 * takes an idle detector made with equal settings or creates one, feeds it window by window and
 * collects the segments. A detector that got through is reset and put back for later calls. One
 * mutex guards the idle detectors and the remembered model checks, and it is held for list work
 * only, not while a file is hashed or audio is processed.
 */
#include "sherpa_onnx_vad.h"

#include "sherpa_onnx_files.h"
#include "system/process_memory.h"

#include <QCryptographicHash>
#include <QFile>

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>
#include <tuple>

namespace rozi::speech {

namespace {

// The library's configuration records, as its C interface documents them. A record is handed over
// inside a zero-filled block, so that a field a later library version appends reads as zero, which
// the library takes as "its default".
struct ModelConfig {
    const char *model;
    float threshold;
    float minSilenceDuration;
    float minSpeechDuration;
    int32_t windowSize;
    float maxSpeechDuration;
};

// The library reads this record through a pointer, so the order and types of the fields are a
// binary layout: even a field unused here must keep its place.
struct DetectorConfig {
    ModelConfig silero;
    int32_t sampleRate;
    int32_t numThreads;
    const char *provider;
    int32_t debug;
    ModelConfig ten;  // the other model family: left empty
};

// `config` comes first, so its address is also that of the block, and a library that reads past
// its end finds the zeroed `reserved` bytes.
struct PaddedDetectorConfig {
    DetectorConfig config;
    unsigned char reserved[512];
};

// One detected segment; the library owns it (released with destroySegment).
struct Segment {
    int32_t start;
    float *samples;
    int32_t n;
};

// Silero's window: 512 samples at 16 kHz, 256 at 8 kHz.
constexpr int32_t kWindow16k = 512;
constexpr int32_t kWindow8k = 256;
constexpr float kLongestSpeechS = 3600.0f;
// The buffer a detector starts with (it grows, with a note on stderr, for longer speech).
constexpr float kBufferS = 31.0f;
// Limits the idle detectors only, not how many run at once.
constexpr size_t kIdleDetectors = 4;
constexpr size_t kRememberedModels = 8;

// Tells whether a path still holds the file that was hashed, without reading it again. The inode
// catches a file renamed over the old one with equal size and time.
struct FileStamp {
    int64_t size = 0;
    int64_t mtimeNs = 0;
    int64_t inode = 0;
    friend bool operator==(const FileStamp &, const FileStamp &) = default;
};

// Nullopt for a missing or empty file and for anything but a regular file. A symbolic link is
// followed, so the stamp is that of its target.
std::optional<FileStamp> regularFile(const std::string &path) {
    struct stat st{};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return std::nullopt;
    // Seconds and nanoseconds are joined in one number: 2 s and 5 ns give 2000000005.
    return FileStamp{int64_t(st.st_size), int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                     int64_t(st.st_ino)};
}

// Reads the file through the hash rather than into memory as a whole. An empty result means that
// it could not be opened or read; the digits are lower case.
std::string sha256Hex(const std::string &path) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&f)) return {};
    return hash.result().toHex().toStdString();
}

// The settings a kept detector was made with.
using DetectorKey = std::tuple<std::string, float, float, float, float, int>;

}  // namespace

// After a successful load `versionText` alone may still be null; the other pointers are called
// without a check.
struct SherpaOnnxVad::Api {
    const void *(*create)(const DetectorConfig *, float) = nullptr;
    void (*destroy)(const void *) = nullptr;
    void (*acceptWaveform)(const void *, const float *, int32_t) = nullptr;
    int32_t (*empty)(const void *) = nullptr;
    const Segment *(*front)(const void *) = nullptr;
    void (*pop)(const void *) = nullptr;
    void (*destroySegment)(const Segment *) = nullptr;
    void (*flush)(const void *) = nullptr;
    void (*reset)(const void *) = nullptr;
    const char *(*versionText)() = nullptr;
};

// Held through a pointer, which lets the const methods change it. `accepted` is set once in the
// constructor and then read without the mutex; outside the destructor the two lists are touched
// only under it.
struct SherpaOnnxVad::State {
    std::vector<std::string> accepted;
    std::mutex mutex;
    // Model files already checked against `accepted`, newest last.
    std::deque<std::tuple<std::string, FileStamp, bool>> checked;
    // Detectors reset after use, newest last.
    std::deque<std::pair<DetectorKey, const void *>> idle;
};

std::shared_ptr<const SherpaOnnxVad> SherpaOnnxVad::load(const std::string &libraryPath,
                                                         std::vector<std::string> acceptedModelSha256,
                                                         std::string *error) {
    auto fail = [error](std::string why) -> std::shared_ptr<const SherpaOnnxVad> {
        if (error) *error = std::move(why);
        return nullptr;
    };
    if (libraryPath.empty()) return fail("no library path");
    // Local binding: the library's own dependency (the ONNX runtime beside it) stays out of the
    // process's global symbol table.
    void *handle = ::dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = ::dlerror();
        return fail(why ? why : "cannot load " + libraryPath);
    }
    auto api = std::make_unique<Api>();
    std::string missing;
    // Looks up one symbol and casts it to the type of its slot. The lookups go on after a failure,
    // but only the first missing name is kept for the error text.
    auto bind = [&](auto &slot, const char *name) {
        void *symbol = ::dlsym(handle, name);
        if (!symbol && missing.empty()) missing = name;
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
    };
    bind(api->create, "SherpaOnnxCreateVoiceActivityDetector");
    bind(api->destroy, "SherpaOnnxDestroyVoiceActivityDetector");
    bind(api->acceptWaveform, "SherpaOnnxVoiceActivityDetectorAcceptWaveform");
    bind(api->empty, "SherpaOnnxVoiceActivityDetectorEmpty");
    bind(api->front, "SherpaOnnxVoiceActivityDetectorFront");
    bind(api->pop, "SherpaOnnxVoiceActivityDetectorPop");
    bind(api->destroySegment, "SherpaOnnxDestroySpeechSegment");
    bind(api->flush, "SherpaOnnxVoiceActivityDetectorFlush");
    bind(api->reset, "SherpaOnnxVoiceActivityDetectorReset");
    if (!missing.empty()) {
        ::dlclose(handle);
        return fail(libraryPath + " lacks " + missing);
    }
    // Looked up apart from `bind`, so a library without this call still loads and `version` gives
    // an empty text.
    api->versionText = reinterpret_cast<const char *(*)()>(::dlsym(handle, "SherpaOnnxGetVersionStr"));
    // The digests are compared as text with the lower-case output of `sha256Hex`, so upper-case
    // input has to be lowered first.
    for (auto &digest : acceptedModelSha256)
        std::transform(digest.begin(), digest.end(), digest.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // The constructor is private, which rules out std::make_shared here.
    return std::shared_ptr<const SherpaOnnxVad>(new SherpaOnnxVad(handle, std::move(api), std::move(acceptedModelSha256)));
}

// The file list can be taken here because dlopen has already mapped the library and its
// dependencies.
SherpaOnnxVad::SherpaOnnxVad(void *handle, std::unique_ptr<Api> api, std::vector<std::string> accepted)
    : handle_(handle), api_(std::move(api)), loadedFiles_(sherpaOnnxLoadedFiles(handle)), state_(std::make_unique<State>()) {
    state_->accepted = std::move(accepted);
}

SherpaOnnxVad::~SherpaOnnxVad() {
    // Runs before the members go, while `api_` can still be called. No lock is taken: no other
    // call may be using the object by now.
    for (const auto &[key, detector] : state_->idle) api_->destroy(detector);
    // The library stays mapped: the ONNX runtime keeps process-wide state that unloading would
    // leave dangling.
}

size_t SherpaOnnxVad::keptDetectors() const {
    std::lock_guard lock(state_->mutex);
    return state_->idle.size();
}

void SherpaOnnxVad::releaseKept() const {
    std::deque<std::pair<DetectorKey, const void *>> kept;
    {
        // The list is emptied under the lock and its detectors are destroyed after it, so other
        // calls do not wait for that. Detectors in use are not in the list and stay untouched;
        // they join it when their call ends.
        std::lock_guard lock(state_->mutex);
        kept.swap(state_->idle);
    }
    for (const auto &[key, detector] : kept) api_->destroy(detector);
    // Comes after the detectors are destroyed, since running the library's code to destroy them
    // would bring its pages back in.
    for (const std::string &file : loadedFiles_) process_memory::releaseFilePages(file);
}

std::string SherpaOnnxVad::version() const {
    const char *v = api_->versionText ? api_->versionText() : nullptr;
    return v ? v : "";
}

// With no accepted digests, a non-empty regular file is enough. Otherwise the digest decides, and
// the answer, a refusal included, is remembered for the path and stamp, so an unchanged model is
// not hashed on each detection.
bool SherpaOnnxVad::modelAccepted(const std::string &path) const {
    const std::optional<FileStamp> stamp = regularFile(path);
    if (!stamp) return false;
    if (state_->accepted.empty()) return true;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto &[p, s, ok] : state_->checked)
            if (p == path && s == *stamp) return ok;
    }
    // Hashed without the lock, so two threads may hash the same new file at once; both come to the
    // same entry.
    const std::string digest = sha256Hex(path);
    const bool ok = !digest.empty() &&
                    std::find(state_->accepted.begin(), state_->accepted.end(), digest) != state_->accepted.end();
    // A file that changed while it was read is checked again next time.
    if (regularFile(path) != stamp) return false;
    std::lock_guard lock(state_->mutex);
    // Drops an entry for an earlier stamp of this path, or one another thread has just added, so
    // that a path has one entry at most.
    std::erase_if(state_->checked, [&](const auto &entry) { return std::get<0>(entry) == path; });
    state_->checked.emplace_back(path, *stamp, ok);
    if (state_->checked.size() > kRememberedModels) state_->checked.pop_front();
    return ok;
}

std::optional<std::vector<SpeechSpan>> SherpaOnnxVad::detect(const float *samples, size_t n,
                                                             const SileroSettings &settings) const {
    if (settings.sampleRate != 16000 && settings.sampleRate != 8000) return std::nullopt;
    if (!std::isfinite(settings.threshold) || settings.threshold <= 0.0f || settings.threshold >= 1.0f) return std::nullopt;
    if (!samples && n > 0) return std::nullopt;
    // The library checks only that the model file exists; anything else is checked here.
    if (!modelAccepted(settings.modelPath)) return std::nullopt;

    // Negative and non-finite durations become 0. For the longest speech, 0 or NaN gives 3600,
    // 7200 is cut to 3600 and 30 stays 30.
    const float minSilence = std::isfinite(settings.minSilenceS) ? std::max(0.0f, settings.minSilenceS) : 0.0f;
    const float minSpeech = std::isfinite(settings.minSpeechS) ? std::max(0.0f, settings.minSpeechS) : 0.0f;
    const float maxSpeech = std::isfinite(settings.maxSpeechS) && settings.maxSpeechS > 0.0f
                                ? std::min(settings.maxSpeechS, kLongestSpeechS)
                                : kLongestSpeechS;
    // Built from the adjusted values, so settings that come to the same thing share a detector. A
    // NaN left in the key would not equal itself, and its detector would not be found again.
    const DetectorKey key{settings.modelPath, settings.threshold, minSilence, minSpeech, maxSpeech, settings.sampleRate};

    const Api &api = *api_;
    const void *detector = nullptr;
    {
        std::lock_guard lock(state_->mutex);
        for (auto it = state_->idle.rbegin(); it != state_->idle.rend(); ++it) {
            if (it->first != key) continue;
            detector = it->second;
            // A reverse iterator's base lies one element further on: for the element at index 2
            // `it.base()` is index 3, and `std::next(it).base()` is index 2, the one to erase.
            // Removing it gives this call sole use of the detector.
            state_->idle.erase(std::next(it).base());
            break;
        }
    }
    const int32_t window = settings.sampleRate == 16000 ? kWindow16k : kWindow8k;
    std::vector<SpeechSpan> spans;
    try {
        if (!detector) {
            // The braces zero the whole block, so `ten` and other fields not set below read as
            // null or zero.
            PaddedDetectorConfig padded{};
            DetectorConfig &config = padded.config;
            config.silero.model = settings.modelPath.c_str();
            config.silero.threshold = settings.threshold;
            config.silero.minSilenceDuration = minSilence;
            config.silero.minSpeechDuration = minSpeech;
            config.silero.windowSize = window;
            config.silero.maxSpeechDuration = maxSpeech;
            config.sampleRate = settings.sampleRate;
            config.numThreads = 1;
            config.provider = "cpu";
            config.debug = 0;
            detector = api.create(&config, kBufferS);
            if (!detector) return std::nullopt;  // the runtime refused the model
        }
        // Takes the finished segments out of the detector. `pop` runs even when `front` gives
        // null, as the loop would otherwise not end.
        auto drain = [&] {
            while (!api.empty(detector)) {
                const Segment *s = api.front(detector);
                if (s) {
                    // Padding can carry a segment past the real audio: with n = 1000 and a window
                    // of 512 the detector gets 1024 samples, and a segment 600 to 1024 becomes 600
                    // to 1000. One wholly inside the padding comes out empty and is dropped. The
                    // sum is made in 64 bits so that it cannot overflow.
                    const int64_t start = std::clamp<int64_t>(s->start, 0, int64_t(n));
                    const int64_t end = std::clamp<int64_t>(int64_t(s->start) + std::max<int32_t>(0, s->n), 0, int64_t(n));
                    if (end > start) spans.push_back({start, end});
                    api.destroySegment(s);
                }
                api.pop(detector);
            }
        };
        // Fed one model window per call: the detector misplaces segments when a call ends inside a
        // window. A last partial window is completed with silence.
        const auto step = static_cast<size_t>(window);
        std::vector<float> tail(step, 0.0f);
        // With n = 1200 and a window of 512 the blocks start at 0, 512 and 1024; the last has 176
        // samples and 336 zeros. `tail` is filled at most once, so its rest is still zero. With n
        // = 0 nothing is fed and `samples` may be null.
        for (size_t at = 0; at < n; at += step) {
            const float *block = samples + at;
            if (n - at < step) {
                std::copy(samples + at, samples + n, tail.begin());
                block = tail.data();
            }
            api.acceptWaveform(detector, block, window);
            drain();
        }
        // Speech that lasts to the end of the audio is closed only by the flush, hence the second
        // drain. The reset follows it, so that the next user of the detector does not continue
        // this audio.
        api.flush(detector);
        drain();
        api.reset(detector);
    } catch (...) {
        // A detector that failed midway may hold part of the audio, so it is destroyed instead of
        // being kept.
        if (detector) api.destroy(detector);
        return std::nullopt;
    }
    {
        std::lock_guard lock(state_->mutex);
        state_->idle.emplace_back(key, detector);
        // The list owns the detector now. The variable is reused for the one pushed out: a fifth
        // idle detector evicts the oldest, which is destroyed after the lock is released.
        detector = nullptr;
        if (state_->idle.size() > kIdleDetectors) {
            detector = state_->idle.front().second;
            state_->idle.pop_front();
        }
    }
    if (detector) api.destroy(detector);
    std::sort(spans.begin(), spans.end(), [](const SpeechSpan &a, const SpeechSpan &b) { return a.start < b.start; });
    return spans;
}

}  // namespace rozi::speech

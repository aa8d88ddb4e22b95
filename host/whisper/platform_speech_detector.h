#pragma once

// The host's detector seam filled with the platform's Silero detector (sherpa-onnx, loaded at run
// time). Without the library nothing is installed and the host decodes whole chunks.
#include "speech_detection.h"

#include <functional>
#include <memory>
#include <string>

namespace rozi::speech {
class SherpaOnnxVad;
}

namespace rozi::whisper_host {

// The detector over `vad`: the configuration's threshold and durations go to the model, the host
// applies padding and overlap itself. `warn` hears once per model file that the detector cannot
// use (those decodes run without detection); it may be called from decode threads.
SpeechDetector platformSpeechDetector(std::shared_ptr<const rozi::speech::SherpaOnnxVad> vad,
                                      std::function<void(const std::string &)> warn);

struct DetectorInstallation {
    bool installed = false;
    // The library's version when installed, otherwise why not (paths reduced to base names).
    std::string detail;
};

// Loads the library at `libraryPath`, accepting only the model files of `acceptedModelSha256`,
// and installs its detector with setSpeechDetector. When the library cannot be loaded the seam
// is left empty.
DetectorInstallation installPlatformSpeechDetector(const std::string &libraryPath,
                                                   std::vector<std::string> acceptedModelSha256,
                                                   std::function<void(const std::string &)> warn);

// A detector that loads the library at `libraryPath` at its first use (the first decode that asks
// for voice detection) instead of when it is made, so that a process that never records does not
// hold the inference runtime the library brings. `loaded` hears the outcome once, on the decode's
// thread; without the library every call answers nullopt (the chunk is decoded whole).
// `releaseKept` frees the detectors the library keeps between decodes (nothing before it is
// loaded); `prepare` loads the library ahead of the first use, on its caller's thread (once, as
// the first use would); all three go to setSpeechDetector.
struct DeferredSpeechDetector {
    SpeechDetector detect;
    std::function<void()> releaseKept;
    std::function<void()> prepare;
};
DeferredSpeechDetector deferredPlatformSpeechDetector(std::string libraryPath, std::vector<std::string> acceptedModelSha256,
                                                      std::function<void(const std::string &)> warn,
                                                      std::function<void(const DetectorInstallation &)> loaded);

}  // namespace rozi::whisper_host

// ZuvezirozPlugin: microphone capture start and stop.
#include "zuveziroz_plugin.h"

namespace zuv {

// Starts and stops the microphone stream and names its permission state. A start checks for a
// running start, permission and an input device before it changes anything, then replaces a
// running stream and calls its completion once on each path, before returning. Each start and stop
// takes a new generation number; the buffer callback carries the one of its start, so late buffers
// of an old stream can be told apart.
std::string ZuvezirozPlugin::microphoneAuthorizationName() {
    switch (platform_->microphonePermission()) {
    case PermissionStatus::Granted: return "authorized";
    case PermissionStatus::Denied: return "denied";
    default: return "notDetermined";
    }
}

CaptureError ZuvezirozPlugin::microphonePermissionError() {
    const PermissionStatus s = platform_->microphonePermission();
    // A denial after a capture that worked in this process gets its own message, but the code
    // stays the one for denied.
    const bool stuck = s == PermissionStatus::Denied && microphoneCaptureSucceededInProcess_;
    const std::string code = s == PermissionStatus::Undetermined ? ERROR_CODE_PERMISSION_UNDETERMINED : ERROR_CODE_PERMISSION_DENIED;
    std::string message = "Microphone permission denied.";
    if (stuck) {
        message = "Microphone access is stuck for this Rozi process after a prior successful capture. Quit and reopen Rozi.";
    } else if (s == PermissionStatus::Undetermined) {
        message = "Microphone permission not determined.";
    }
    return {code, message, ""};
}

void ZuvezirozPlugin::startMicrophoneCapture(uint32_t deviceID, bool isUnmuteStart, Completion completion) {
    if (micStartInProgress_) {
        return completion(CaptureError{"CAPTURE_BUSY", "Microphone start already in progress", ""});
    }
    if (platform_->microphonePermission() != PermissionStatus::Granted) return completion(microphonePermissionError());
    const auto devices = getAudioInputDevices();
    if (devices.empty()) {
        return completion(CaptureError{ERROR_CODE_NO_MICROPHONE,
                                       "No microphone available on your Mac. Please connect a microphone and try again.",
                                       "No valid audio input devices were detected on the system"});
    }
    // From here on both exits call endUnmuteStart, and do so before the completion runs.
    if (isUnmuteStart) reconciler()->beginUnmuteStart();
    micStartInProgress_ = true;
    const uint64_t engineGeneration = ++micEngineSetupGeneration_;
    currentMicEngineGeneration_.store(engineGeneration);
    if (isCapturingMicrophone_.load()) stopMicrophone();
    // stopMicrophone has just stored a number of its own, so this start's number is put back. With
    // the counter at 4, the start takes 5, the stop stores 6, and 5 is stored again to match the
    // callback.
    currentMicEngineGeneration_.store(engineGeneration);
    const uint64_t dapGeneration = audioPipeline_->registerSource(DesktopAudioPipeline::Source::microphone);
    // ID 0 is resolved for bookkeeping, while the platform still receives the 0.
    const uint32_t bound = deviceID != 0 ? deviceID : platform_->defaultInputDevice();
    std::weak_ptr<ZuvezirozPlugin> weak = weak_from_this();
    micAudioFlowing_.store(false);
    isCapturingMicrophone_.store(true);  // buffers of this start may arrive before start returns
    const int32_t status = platform_->startMicrophone(deviceID, [weak, engineGeneration, dapGeneration, bound](
                                                                   const AudioBufferView &b, const AudioTime &t) {
        if (auto self = weak.lock()) self->handleMicrophoneAudioData(b, t, engineGeneration, dapGeneration, bound);
    });
    micStartInProgress_ = false;
    if (status != 0) {
        // The flag and the pipeline source were set up before the platform call, so a failed start
        // has to undo both.
        isCapturingMicrophone_.store(false);
        audioPipeline_->retire(DesktopAudioPipeline::Source::microphone);
        if (isUnmuteStart) reconciler()->endUnmuteStart();
        return completion(CaptureError{ERROR_CODE_CAPTURE_ERROR, "Failed to set input device: " + std::to_string(status), ""});
    }
    activeMicrophoneID_.store(bound);
    lastBoundMicrophoneID_ = bound;
    microphoneCaptureSucceededInProcess_ = true;
    lastMicStartUsedSelectedDevice_ = deviceID != 0 && deviceID == selectedMicrophoneID_;
    lastMicStartElapsedMs_ = 0;
    scheduleMicBufferWatchdog();
    if (isUnmuteStart) reconciler()->endUnmuteStart();
    completion(std::nullopt);
}

void ZuvezirozPlugin::stopMicrophone() {
    // The number moves on before the platform stops, so buffers that arrive during the stop
    // already count as old.
    ++micEngineSetupGeneration_;
    currentMicEngineGeneration_.store(micEngineSetupGeneration_);
    platform_->stopMicrophone();
    audioPipeline_->retire(DesktopAudioPipeline::Source::microphone);
    isCapturingMicrophone_.store(false);
    micAudioFlowing_.store(false);
    activeMicrophoneID_.store(0);
}

}  // namespace zuv

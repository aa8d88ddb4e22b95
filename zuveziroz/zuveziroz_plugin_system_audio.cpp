// ZuvezirozPlugin: system-audio capture start and stop.
#include "zuveziroz_plugin.h"

#include "zuveziroz_plugin_internal.h"

namespace zuv {

using namespace plugin_detail;

void ZuvezirozPlugin::startSystemAudioCapture(Completion completion) {
    if (isCapturingSystemAudio_.load()) return completion(std::nullopt);
    const PermissionStatus perm = platform_->systemAudioPermission();
    if (perm == PermissionStatus::Denied) {
        return completion(CaptureError{ERROR_CODE_PERMISSION_DENIED, "System audio permission denied...", ""});
    }
    if (perm == PermissionStatus::Undetermined) {
        return completion(CaptureError{ERROR_CODE_PERMISSION_UNDETERMINED, "System audio permission not determined...", ""});
    }
    const uint32_t output = platform_->defaultOutputDevice();
    const uint64_t generation = audioPipeline_->registerSource(DesktopAudioPipeline::Source::system);
    systemStreamGeneration_ = generation;
    std::weak_ptr<ZuvezirozPlugin> weak = weak_from_this();
    const int32_t status = platform_->startSystemCapture(output, [weak, generation](const AudioBufferView &b, const AudioTime &t) {
        if (auto self = weak.lock()) self->handleSystemAudioData(b, t, generation);
    });
    if (status != 0) {
        audioPipeline_->retire(DesktopAudioPipeline::Source::system);
        const std::string message = "Failed to create process tap: " + std::to_string(status);
        lastSystemStartDetails_ = errorDetails(message, "tap", status, true);
        return completion(CaptureError{ERROR_CODE_CAPTURE_TAP, message, ""});
    }
    {
        std::lock_guard<std::mutex> g(formatLock_);
        systemAudioFormat_ = AudioStreamFormat{};
    }
    systemOutputID_ = output;
    formatRestartRequested_.store(false);
    activeOutputDeviceID_.store(output);
    tapPresent_.store(true);
    systemAudioFlowing_.store(true);
    systemFormatValid_.store(true);
    isCapturingSystemAudio_.store(true);
    completion(std::nullopt);
}

void ZuvezirozPlugin::stopSystemAudio(bool) {
    platform_->stopSystemCapture();
    audioPipeline_->retire(DesktopAudioPipeline::Source::system);
    isCapturingSystemAudio_.store(false);
    tapPresent_.store(false);
    activeOutputDeviceID_.store(0);
    std::lock_guard<std::mutex> g(formatLock_);
    systemAudioFormat_.reset();
}

}  // namespace zuv

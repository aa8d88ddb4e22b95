// The capture plug-in: serves the method channel "zuveziroz", runs system-audio and microphone
// capture through the platform seam, mixes them in the pipeline, keeps the source activity log
// and acts as the reconciler's delegate. Channel calls and events run on the main queue.
#pragma once

#include "capture_reconciler.h"
#include "content_gap_tracker.h"
#include "channel_value.h"
#include "desktop_audio_pipeline.h"
#include "dispatch.h"
#include "platform/audio_platform.h"
#include "source_activity_log.h"

#include <atomic>
#include <climits>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zuv {

// The application's side of the channel: events go out through invokeMethod.
class MethodChannel {
public:
    virtual ~MethodChannel() = default;
    virtual void invokeMethod(const std::string &method, const Value &arguments) = 0;
};

// Answers one method call exactly once.
class MethodResult {
public:
    virtual ~MethodResult() = default;
    virtual void success(const Value &value) = 0;
    virtual void error(const std::string &code, const std::string &message, const Value &details) = 0;
    virtual void notImplemented() = 0;
};

struct AudioInputDevice {
    std::string id;    // decimal device ID
    std::string name;
    std::string uid;
    uint32_t deviceID = 0;
};

class ZuvezirozPlugin final : public ReconcilerDelegate,
                              public StateProbeDataSource,
                              public std::enable_shared_from_this<ZuvezirozPlugin> {
public:
    static inline const std::string ERROR_CODE_PERMISSION_DENIED = "PERMISSION_DENIED";
    static inline const std::string ERROR_CODE_PERMISSION_UNDETERMINED = "PERMISSION_UNDETERMINED";
    static inline const std::string ERROR_CODE_UNAVAILABLE = "UNAVAILABLE";
    static inline const std::string ERROR_CODE_CAPTURE_ERROR = "CAPTURE_ERROR";
    static inline const std::string ERROR_CODE_CAPTURE_TAP = "CAPTURE_ERROR_TAP";
    static inline const std::string ERROR_CODE_CAPTURE_DEVICE = "CAPTURE_ERROR_DEVICE";
    static inline const std::string ERROR_CODE_CAPTURE_FORMAT = "CAPTURE_ERROR_FORMAT";
    static inline const std::string ERROR_CODE_CAPTURE_IOPROC = "CAPTURE_ERROR_IOPROC";
    static inline const std::string ERROR_CODE_CAPTURE_START = "CAPTURE_ERROR_START";
    static inline const std::string ERROR_CODE_CAPTURE_START_ERROR = "CAPTURE_START_ERROR";
    static inline const std::string ERROR_CODE_INVALID_ARGUMENTS = "INVALID_ARGUMENTS";
    static inline const std::string ERROR_CODE_NO_MICROPHONE = "NO_MICROPHONE";

    // Creates the pipeline, the mixing queue and the plug-in, wired to `channel`.
    static std::shared_ptr<ZuvezirozPlugin> registerWith(Dispatcher &dispatcher, std::shared_ptr<AudioPlatform> platform,
                                                         std::shared_ptr<MethodChannel> channel);

    ZuvezirozPlugin(Dispatcher &dispatcher, std::shared_ptr<AudioPlatform> platform,
                    std::shared_ptr<MethodChannel> channel, std::shared_ptr<DesktopAudioPipeline> pipeline,
                    std::shared_ptr<DispatchQueue> mixingQueue);
    ~ZuvezirozPlugin() override;

    // Main queue: handles one call and answers it exactly once.
    void handle(const std::string &method, const Value &arguments, std::shared_ptr<MethodResult> result);

    std::shared_ptr<AudioCaptureReconciler> reconciler();
    std::vector<AudioInputDevice> getAudioInputDevices();
    std::shared_ptr<DesktopAudioPipeline> pipeline() const { return audioPipeline_; }
    std::shared_ptr<DispatchQueue> mixingQueue() const { return mixingQueue_; }
    bool isCapturingMicrophone() const { return isCapturingMicrophone_.load(); }
    bool isCapturingSystemAudio() const { return isCapturingSystemAudio_.load(); }
    uint32_t selectedMicrophoneID() const { return selectedMicrophoneID_; }
    uint64_t captureStartGeneration() const { return captureStartGeneration_; }

    // ---- ReconcilerDelegate ----
    void reconcilerRestartMic(bool useDefault) override;
    void coordinatorRestartMic(uint32_t deviceID) override;
    void reconcilerRestartSystemAudio() override;
    void reconcilerStopMic() override;
    void reconcilerStopSystemAudio() override;
    void reconcilerNotifyMicFailure() override;
    void reconcilerNotifySystemFailure() override;
    void coordinatorNotifyMicFallback(uint32_t fromDeviceID, uint32_t toDeviceID, const std::string &reason) override;
    std::vector<uint32_t> automaticFallbackInputDeviceIDs() override;
    uint32_t builtInInputDeviceID() override;
    uint32_t defaultInputDeviceID() override;
    bool micStartInProgress() override { return micStartInProgress_; }
    bool micRestartPending() override { return micRestartPending_; }

    // ---- StateProbeDataSource ----
    bool probeIsMicCapturing() override;
    uint32_t probeActiveMicrophoneID() override { return activeMicrophoneID_.load(); }
    bool probeMicAudioFlowing() override { return micAudioFlowing_.load(); }
    bool probeIsSystemAudioCapturing() override;
    bool probeSystemAudioFlowing() override { return systemAudioFlowing_.load(); }
    bool probeSystemFormatValid() override { return systemFormatValid_.load(); }
    uint32_t probeActiveOutputDeviceID() override { return activeOutputDeviceID_.load(); }
    uint32_t probeSystemDefaultInputID() override;
    uint32_t probeSystemDefaultOutputID() override { return platform_->defaultOutputDevice(); }
    std::set<uint32_t> probeAvailableInputDevices() override;
    bool probeInputOutputCoupled() override;
    bool probeIsUsingFallbackClockDevice() override { return false; }
    bool probeIsUsingAlternateClockSource() override { return false; }

private:
    using Completion = std::function<void(std::optional<CaptureError>)>;

    void emitMixedBlock(const DesktopAudioPipeline::MixedBlock &block);
    void handleSystemAudioData(const AudioBufferView &buffer, const AudioTime &time, uint64_t generation);
    void handleMicrophoneAudioData(const AudioBufferView &buffer, const AudioTime &time, uint64_t engineGeneration,
                                   uint64_t dapGeneration, uint32_t deviceID);
    void invoke(const std::string &method, const Value &arguments);
    void diagLog(const std::string &line, std::shared_ptr<std::atomic<int>> slots);

    void startSystemAudioCapture(Completion completion);
    void stopSystemAudio(bool userInitiated);
    void startMicrophoneCapture(uint32_t deviceID, bool isUnmuteStart, Completion completion);
    void stopMicrophone();
    struct MicReport {
        std::optional<CaptureError> error;
        Value details;  // a details map of the error, or null
        std::set<uint32_t> failed;
        std::optional<CaptureError> systemRestartError;
    };
    MicReport startMicrophoneWithFailover(std::set<uint32_t> failed, bool isUnmuteStart);
    void startCapture(bool requireSystemAudio, bool newSession, std::shared_ptr<MethodResult> result);
    void completeStartCapture(bool requireSystemAudio, uint32_t initialMic, int64_t t0, std::optional<CaptureError> systemError,
                              Value systemDetails, MicReport mic, std::shared_ptr<MethodResult> result);
    void stopCapture(std::shared_ptr<MethodResult> result);
    void refreshOutputRoute();
    void onDeviceEvent(DeviceEvent event, uint32_t device);
    // Interruptions (zuveziroz_plugin_interruptions.cpp): begun for the sources they hit, ended
    // once each flows again from a replaced stream, or as failed after a settle limit.
    void beginInterruption(const std::string &reason, bool mic, bool system, bool awaitingServer);
    void scheduleInterruptionPoll();
    bool interruptedSourceFlows(bool mic);
    void pollInterruptionEnd();
    void endInterruption(bool resetSucceeded);
    void forgetInterruption();
    void onServerLost();
    void onServerRestored();
    // The chosen microphone's ID on a restarted sound server (0: the default input), the
    // selection (and the App's) following it.
    uint32_t selectedMicrophoneOnNewServer();
    void notifyDeviceListChanged();
    void notifyActiveMicrophoneChanged(bool sessionLocal);
    bool setInputDevice(const std::string &deviceId);
    void coordinatorHandleEvent(const std::string &description, bool deviceChange, bool micConfigChange);
    void selectSessionMicrophone(uint32_t deviceID);
    void restoreSessionMicrophone();
    void scheduleBufferFlowWatchdog();
    void scheduleMicBufferWatchdog();
    void checkSystemBufferFlow();
    void checkMicBufferFlow();
    static std::string transportName(uint32_t code);
    int64_t msSince(std::optional<int64_t> ticks) const;
    Value permissionsStatus();
    Value forensics();
    bool hasAvailableMicrophone();
    CaptureError microphonePermissionError();
    std::string microphoneAuthorizationName();

    Dispatcher &dispatcher_;
    std::shared_ptr<AudioPlatform> platform_;
    std::shared_ptr<MethodChannel> channel_;
    std::shared_ptr<DesktopAudioPipeline> audioPipeline_;
    std::shared_ptr<DispatchQueue> mixingQueue_;
    std::shared_ptr<DispatchQueue> main_;
    std::shared_ptr<AudioCaptureReconciler> reconciler_;
    std::shared_ptr<RealStateProbe> stateProbe_;

    // Main-queue state.
    uint32_t systemOutputID_ = 0;
    uint32_t selectedMicrophoneID_ = 0;
    std::string selectedMicrophoneUID_;
    uint32_t preSessionSelectedMicrophoneID_ = 0;
    std::string preSessionSelectedMicrophoneUID_;
    bool sessionMicOverrideActive_ = false;
    bool micRestartPending_ = false;
    std::optional<uint64_t> micRestartGeneration_;
    std::optional<uint32_t> micRestartRequest_;
    bool micStartInProgress_ = false;
    bool captureStartInProgress_ = false;
    uint64_t captureStartGeneration_ = 0;
    uint32_t lastBoundMicrophoneID_ = 0;
    bool microphoneCaptureSucceededInProcess_ = false;
    bool lastMicStartTimedOut_ = false;
    int64_t micRestartCount_ = 0, deviceChangeCount_ = 0, micConfigChangeCount_ = 0;
    bool lastMicRestartSucceeded_ = false;
    std::vector<AudioInputDevice> availableInputDevices_;
    uint64_t systemStreamGeneration_ = 0;
    uint64_t micEngineSetupGeneration_ = 0;

    std::optional<std::string> captureStartFallbackReason_;
    std::optional<int64_t> lastOutputCallbackTicks_;
    Value lastSystemStartDetails_;
    std::shared_ptr<WorkItem> bufferFlowWatchdog_;
    std::shared_ptr<WorkItem> micBufferFlowWatchdog_;
    int64_t captureStartTicks_ = 0;
    std::optional<int64_t> lastDeviceChangeTicks_, lastMicConfigChangeTicks_, lastMicRestartTicks_;
    int64_t lastMicStartElapsedMs_ = -1;
    bool lastMicStartUsedSelectedDevice_ = false;

    // Shared with the capture threads: atomics, so that the I/O threads and the main queue never
    // race on them.
    std::atomic<bool> isCapturingSystemAudio_{false};
    std::atomic<bool> isCapturingMicrophone_{false};
    std::atomic<uint32_t> activeMicrophoneID_{0};
    std::atomic<uint32_t> activeOutputDeviceID_{0};
    std::atomic<bool> micAudioFlowing_{false};
    std::atomic<bool> systemAudioFlowing_{true};
    std::atomic<bool> systemFormatValid_{true};
    std::atomic<uint64_t> currentMicEngineGeneration_{0};
    std::atomic<int64_t> systemBufferCount_{0};
    std::atomic<int64_t> micBufferCount_{0};
    std::atomic<int64_t> lastSystemBufferTicks_{INT64_MIN};  // INT64_MIN: never
    std::atomic<int64_t> lastMicBufferTicks_{INT64_MIN};
    std::atomic<bool> tapPresent_{false};
    std::atomic<int64_t> unusableSystemBuffers_{0};
    std::atomic<bool> formatRestartRequested_{false};
    CaptureContentGapTracker micContentGap_;
    CaptureContentGapTracker systemContentGap_;
    std::mutex formatLock_;  // guards systemAudioFormat_
    std::optional<AudioStreamFormat> systemAudioFormat_;

    struct Interruption {
        std::string reason;
        bool mic = false, system = false;
        uint64_t micGeneration = 0, systemGeneration = 0;  // the streams that were interrupted
        std::optional<Ticks> micRestartSeen, systemRestartSeen;
        bool awaitingServer = false;  // the sound server is gone; no deadline runs
        bool restartFailed = false;
        Ticks deadline = 0;
    };
    std::optional<Interruption> interruption_;  // main queue
    std::shared_ptr<WorkItem> interruptionPoll_;

    SourceActivityLog sourceActivityLog_;  // mixing queue only
    std::shared_ptr<std::atomic<int>> pipelineLogSlots_;
};

}  // namespace zuv

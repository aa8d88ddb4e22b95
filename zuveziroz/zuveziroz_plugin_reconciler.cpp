// ZuvezirozPlugin: the reconciler delegate: restarts, stops and notifications it asks for.
#include "zuveziroz_plugin.h"

#include "system_log.h"
#include "zuveziroz_plugin_internal.h"

#include <algorithm>

namespace zuv {

using namespace plugin_detail;

// Carries out what the reconciler asks for: restarting or stopping either capture source, and
// telling the application about failures and fallbacks. A restart stops the source, waits on the
// main queue, starts it again and reports the outcome back to the reconciler. Microphone restarts
// run one at a time under micRestartPending_, with a single slot for a request that arrives
// meanwhile. captureStartGeneration_ ties a microphone restart or fallback notice to the capture
// session it began in, so a stop or a newer start cancels it.
void ZuvezirozPlugin::reconcilerRestartMic(bool useDefault) {
    systemLog(std::string("ZuvezirozPlugin: reconcilerRestartMic(useDefault=") + tf(useDefault) + ")");
    coordinatorRestartMic(reconciler()->activeRestartDeviceID());
}

// Restarts the microphone on device d in two parts: the stop and all decisions happen now, and the
// start follows 100 ms later. Every path that is not queued or superseded ends by telling the
// reconciler through micRestartCompleted, or by handing over to a queued request.
void ZuvezirozPlugin::coordinatorRestartMic(uint32_t d) {
    auto rec = reconciler();
    if (micRestartPending_ || micStartInProgress_) {
        // There is one slot, so a newer request overwrites an older one. It is looked at when the
        // running restart finishes.
        micRestartRequest_ = d;
        systemLog("ZuvezirozPlugin: queued mic restart for " + std::to_string(d));
        return;
    }
    // An unselectable device is reported as a failed restart at once, before the running capture
    // is touched.
    if (!rec->canSelectMic(d)) {
        ++micRestartCount_;
        lastMicRestartSucceeded_ = false;
        rec->micRestartCompleted(false, true, false, false, false);
        return;
    }
    micRestartPending_ = true;
    // The generation is copied, not advanced: a restart belongs to the current session, and only a
    // capture start or stop makes it stale.
    const uint64_t generation = captureStartGeneration_;
    micRestartGeneration_ = generation;
    if (rec->isAttemptingFallback()) selectSessionMicrophone(d);
    // The bound device is read before stopMicrophone below, with the last bound one as a stand-by
    // when no device is active.
    const uint32_t bound = activeMicrophoneID_.load() ? activeMicrophoneID_.load() : lastBoundMicrophoneID_;
    if (isCapturingMicrophone_.load()) stopMicrophone();
    const uint32_t selection = rec->desiredState().microphoneID;
    const uint32_t systemDefault = platform_->defaultInputDevice();
    const bool failover = rec->isAttemptingFallback();
    const bool systemRunning = isCapturingSystemAudio_.load();
    // The target counts as explicit unless nothing is selected and d is both the bound device and
    // the system default. With selection 0 and bound and default both 5, d = 5 is not explicit and
    // the start uses 0; d = 7 is explicit and the start uses 7.
    const bool explicitTarget = selection != 0 || d != bound || d != systemDefault;
    const bool stopSystem = (explicitTarget || failover) && systemRunning;
    // For an explicit target or a failover, running system audio is taken down too and brought
    // back after the microphone start.
    if (stopSystem) stopSystemAudio(false);
    const uint32_t startOn = (explicitTarget || failover) ? d : 0;
    std::weak_ptr<ZuvezirozPlugin> weak = weak_from_this();
    auto self = shared_from_this();  // delayed steps of a restart keep the plug-in alive
    main_->asyncAfter(100 * kTicksPerMs, [self, generation, startOn, stopSystem, d] {
        // Closes the restart: m is the microphone's error and r the error from restoring system
        // audio, each empty on success.
        auto finish = [self, generation, d](std::optional<CaptureError> m, std::optional<CaptureError> r) {
            // stopCapture resets micRestartGeneration_, so a restart it cancelled leaves here
            // without touching the flags of a later one.
            if (!self->micRestartGeneration_ || *self->micRestartGeneration_ != generation) return;
            self->micRestartGeneration_.reset();
            // Cleared before a queued request is run below; otherwise coordinatorRestartMic would
            // just queue that request again.
            self->micRestartPending_ = false;
            auto rec = self->reconciler();
            if (self->captureStartGeneration_ != generation) {
                if (rec->isActive()) {
                    ++self->micRestartCount_;
                    rec->micRestartCompleted(false, false, false, false, true);
                }
                return;
            }
            if (!rec->isActive()) return;
            const auto devices = self->getAudioInputDevices();
            // A start without error counts as a success only if d is still in the device list,
            // since it may have been unplugged during the restart.
            const bool present = std::any_of(devices.begin(), devices.end(), [d](const AudioInputDevice &x) { return x.deviceID == d; });
            const bool permission = m && (m->code == ERROR_CODE_PERMISSION_DENIED || m->code == ERROR_CODE_PERMISSION_UNDETERMINED);
            // A good start or a permission error drops the queued request: the first needs no
            // further restart, and a permission error would meet the next device as well.
            if ((!m && present) || permission) {
                self->micRestartRequest_.reset();
            } else if (auto queued = self->micRestartRequest_) {
                self->micRestartRequest_.reset();
                // The reconciler decides whether the queued device is still worth trying after d.
                // If so, this attempt reports no completion and the new restart does it instead.
                if (rec->prepareQueuedMicRestart(*queued, d)) {
                    self->coordinatorRestartMic(*queued);
                    return;
                }
            }
            if (r) self->coordinatorHandleEvent("systemAudioCaptureFailed", false, false);
            ++self->micRestartCount_;
            self->lastMicRestartTicks_ = self->dispatcher_.now();
            if (!m && present) {
                self->notifyActiveMicrophoneChanged(self->sessionMicOverrideActive_);
                self->lastMicRestartSucceeded_ = true;
                rec->micRestartCompleted(true, false, false, false, false);
            } else if (!m) {
                self->lastMicRestartSucceeded_ = false;
                rec->micRestartCompleted(false, true, false, false, false);
            } else {
                self->lastMicRestartSucceeded_ = false;
                // A missing device, a timed-out start and a permission refusal are passed as
                // separate flags, so the reconciler can tell them apart.
                rec->micRestartCompleted(false, !present, self->lastMicStartTimedOut_, permission, false);
            }
        };
        // The callback writes into this local, so the code relies on startMicrophoneCapture
        // calling it before returning.
        std::optional<CaptureError> micError;
        if (self->captureStartGeneration_ == generation && self->reconciler()->isActive()) {
            self->startMicrophoneCapture(startOn, false, [&](std::optional<CaptureError> e) { micError = e; });
        } else {
            self->reconciler()->handleEvent("cancelledMicRestart");
            micError = CaptureError{"CAPTURE_CANCELLED", "Microphone restart cancelled", ""};
        }
        std::optional<CaptureError> restoreError;
        if (stopSystem) {
            // Checked again because the session may have ended while the microphone was starting.
            if (self->captureStartGeneration_ == generation && self->reconciler()->isActive()) {
                self->startSystemAudioCapture([&](std::optional<CaptureError> e) { restoreError = e; });
            } else {
                self->reconciler()->handleEvent("cancelledMicRestartRestore");
                restoreError = CaptureError{"CAPTURE_CANCELLED", "Microphone restart cancelled", ""};
            }
        }
        finish(micError, restoreError);
    });
}

// Stops system audio if it runs and starts it again 50 ms later. Unlike the microphone restart, it
// holds only a weak reference and checks just that the reconciler is still active, so a plug-in
// destroyed in between ends the restart silently.
void ZuvezirozPlugin::reconcilerRestartSystemAudio() {
    systemLog("ZuvezirozPlugin: reconcilerRestartSystemAudio()");
    systemLog("ZuvezirozPlugin: coordinatorRestartSystemAudio - executing");
    if (isCapturingSystemAudio_.load()) stopSystemAudio(false);
    std::weak_ptr<ZuvezirozPlugin> weak = weak_from_this();
    main_->asyncAfter(50 * kTicksPerMs, [weak] {
        auto self = weak.lock();
        if (!self) return;
        if (!self->reconciler()->isActive()) {
            systemLog("ZuvezirozPlugin: coordinatorRestartSystemAudio cancelled - capture stopped");
            return;
        }
        std::optional<CaptureError> error;
        self->startSystemAudioCapture([&](std::optional<CaptureError> e) { error = e; });
        if (error) {
            systemLog("ZuvezirozPlugin: coordinatorRestartSystemAudio FAILED: " + error->message);
        } else {
            systemLog("ZuvezirozPlugin: coordinatorRestartSystemAudio SUCCESS");
            // The event is posted, so it reaches the application after systemRestartCompleted
            // below has run.
            self->main_->async([weak] {
                if (auto p = weak.lock()) p->invoke("onSystemAudioDeviceChanged", Value());
            });
        }
        self->reconciler()->systemRestartCompleted(!error);
    });
}

// Stops the microphone now and reports completion 50 ms later, so the reconciler's next step in a
// sequence does not run inside this call.
void ZuvezirozPlugin::reconcilerStopMic() {
    systemLog("ZuvezirozPlugin: reconcilerStopMic()");
    systemLog("ZuvezirozPlugin: coordinatorStopMic - executing");
    stopMicrophone();
    std::weak_ptr<ZuvezirozPlugin> weak = weak_from_this();
    main_->asyncAfter(50 * kTicksPerMs, [weak] {
        if (auto p = weak.lock()) p->reconciler()->sequentialStopMicCompleted();
    });
}

// Works like reconcilerStopMic, but waits 100 ms before the reconciler may go on.
void ZuvezirozPlugin::reconcilerStopSystemAudio() {
    systemLog("ZuvezirozPlugin: reconcilerStopSystemAudio()");
    systemLog("ZuvezirozPlugin: coordinatorStopSystemAudio - executing");
    stopSystemAudio(false);
    std::weak_ptr<ZuvezirozPlugin> weak = weak_from_this();
    main_->asyncAfter(100 * kTicksPerMs, [weak] {
        if (auto p = weak.lock()) p->reconciler()->sequentialStopSystemCompleted();
    });
}

void ZuvezirozPlugin::reconcilerNotifyMicFailure() {
    systemLog("ZuvezirozPlugin: reconcilerNotifyMicFailure()");
    systemLog("ZuvezirozPlugin: coordinatorNotifyMicFailure");
    std::weak_ptr<ZuvezirozPlugin> weak = weak_from_this();
    // Posting keeps the application's handler from running inside the reconciler's own call.
    main_->async([weak] {
        if (auto p = weak.lock()) p->invoke("onActiveMicrophoneDisconnected", Value());
    });
}

void ZuvezirozPlugin::reconcilerNotifySystemFailure() {
    systemLog("ZuvezirozPlugin: reconcilerNotifySystemFailure()");
    systemLog("ZuvezirozPlugin: coordinatorNotifySystemFailure");
    std::weak_ptr<ZuvezirozPlugin> weak = weak_from_this();
    main_->async([weak] {
        if (auto p = weak.lock()) p->invoke("onSystemAudioDeviceChangeFailed", Value());
    });
}

// Tells the application that capture moved from one microphone to another. The name stays empty if
// the new device is no longer listed; the ids are sent as strings.
void ZuvezirozPlugin::coordinatorNotifyMicFallback(uint32_t from, uint32_t to, const std::string &reason) {
    std::string toName;
    for (const auto &d : getAudioInputDevices()) {
        if (d.deviceID == to) toName = d.name;
    }
    systemLog("onMicrophoneFallback: " + std::to_string(from) + " -> " + std::to_string(to) + " toName=" + toName + " (" + reason + ")");
    const uint64_t generation = captureStartGeneration_;
    Value map(Value::Map{{"fromId", std::to_string(from)}, {"toId", std::to_string(to)}, {"toName", toName}, {"reason", reason}});
    std::weak_ptr<ZuvezirozPlugin> weak = weak_from_this();
    main_->async([weak, generation, map] {
        auto p = weak.lock();
        // A notice queued before a stop or a new start would describe the wrong session, so it is
        // dropped.
        if (!p || p->captureStartGeneration_ != generation || !p->reconciler()->isActive()) return;
        p->invoke("onMicrophoneFallback", map);
        p->notifyActiveMicrophoneChanged(true);
    });
}

}  // namespace zuv

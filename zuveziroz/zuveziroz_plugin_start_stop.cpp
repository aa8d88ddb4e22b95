// ZuvezirozPlugin: the combined capture start (with microphone failover) and stop.
#include "zuveziroz_plugin.h"

#include "system_log.h"
#include "zuveziroz_plugin_internal.h"

#include <set>

namespace zuv {

using namespace plugin_detail;

namespace {
// Starts microphone and system audio as one session, with retries and failover for the microphone,
// and stops them again. startCapture claims a new captureStartGeneration_, picks the order of the
// two sources and posts completeStartCapture, which either begins mixing or undoes what was
// started. stopCapture advances the same generation, so a start still waiting for its completion
// step answers with a cancellation. Mixing sessions begin and finish through mixingQueue_, and the
// session's microphone choice is restored when a start fails or capture stops.
Value errorValueCode(const CaptureError &e) { return Value(e.code); }
// A filled map wins over the error's own text; with neither, the details are null.
Value errorValueDetails(const CaptureError &e, const Value &map) {
    if (!map.isNull()) return map;
    return e.details.empty() ? Value() : Value(e.details);
}
int64_t elapsedMs(int64_t t0, int64_t now) { return (now - t0) / kTicksPerMs; }
}  // namespace

// Tries one microphone, then calls itself for the next candidate when that one fails for good.
// failed holds the devices already given up; the report returns the grown set, so the caller can
// tell whether the original device was among them.
ZuvezirozPlugin::MicReport ZuvezirozPlugin::startMicrophoneWithFailover(std::set<uint32_t> failed, bool isUnmuteStart) {
    const uint64_t generation = captureStartGeneration_;
    // Selection 0 means the system default. A recursive call finds its device here too, which is
    // why the session selection is changed before recursing.
    const uint32_t current = selectedMicrophoneID_ ? selectedMicrophoneID_ : platform_->defaultInputDevice();
    uint32_t candidate = current;
    if (failed.count(current)) {
        auto next = MicFallbackPolicy::nextCandidate(failed, automaticFallbackInputDeviceIDs(), builtInInputDeviceID());
        if (!next) {
            // Nothing has been started yet, hence the "preflight" stage in the details.
            return {CaptureError{ERROR_CODE_NO_MICROPHONE, "No unfailed microphone available", ""},
                    Value(Value::Map{{"message", "No unfailed microphone available"}, {"stage", "preflight"}}), failed, std::nullopt};
        }
        candidate = *next;
    }
    if (candidate != current) selectSessionMicrophone(candidate);
    auto present = [&](uint32_t id) {
        for (const auto &d : getAudioInputDevices()) {
            if (d.deviceID == id) return true;
        }
        return false;
    };
    std::optional<CaptureError> error;
    // Up to three starts on the same device: failures 1 and 2 may loop, and failure 3 satisfies
    // attempt > 2 and leaves.
    for (int attempt = 1;; ++attempt) {
        // A stop during an earlier attempt must not be followed by another start.
        if (captureStartGeneration_ != generation) {
            error = CaptureError{"CAPTURE_CANCELLED", "Capture start cancelled", ""};
            break;
        }
        // The callback's value from the previous attempt has to go, or a cancelled or successful
        // retry could be judged by an old error.
        error.reset();
        startMicrophoneCapture(candidate, isUnmuteStart, [&](std::optional<CaptureError> e) { error = e; });
        if (!error) break;
        const std::string reason = present(candidate) ? "startFailed" : "deviceMissing";
        const std::string &c = error->code;
        // A missing device, a busy or cancelled start and a permission error are not retried,
        // since the same device would fail again for the same reason.
        if (attempt > 2 || reason == "deviceMissing" || c == "CAPTURE_BUSY" || c == "CAPTURE_CANCELLED" ||
            c == ERROR_CODE_PERMISSION_DENIED || c == ERROR_CODE_PERMISSION_UNDETERMINED) {
            break;
        }
    }
    // Checked before success is reported, because the session may have been stopped during the
    // last attempt.
    if (captureStartGeneration_ != generation) return {CaptureError{"CAPTURE_CANCELLED", "Capture start cancelled", ""}, Value(), failed, std::nullopt};
    if (!error) return {std::nullopt, Value(), failed, std::nullopt};
    const std::string &c = error->code;
    // These errors do not come from the particular device, so they are returned without marking it
    // failed or moving to another.
    if (c == ERROR_CODE_PERMISSION_DENIED || c == ERROR_CODE_PERMISSION_UNDETERMINED || c == "CAPTURE_BUSY" || c == "CAPTURE_CANCELLED") {
        return {error, Value(), failed, std::nullopt};
    }
    // Looked up again, as the device may have vanished since the last attempt.
    const std::string reason = present(candidate) ? "startFailed" : "deviceMissing";
    // Only the first reason is kept through all levels of recursion, so it describes the
    // microphone the start began with.
    if (!captureStartFallbackReason_) captureStartFallbackReason_ = reason;
    reconciler()->recordStartFailover({candidate}, reason);
    // Id 0 stands for "no device" and is kept out of the set.
    if (candidate != 0) failed.insert(candidate);
    reconciler()->recordStartFailover(failed, std::nullopt);
    const auto next = MicFallbackPolicy::nextCandidate(failed, automaticFallbackInputDeviceIDs(), builtInInputDeviceID());
    if (!next) return {error, Value(), failed, std::nullopt};
    diagLog("handleStartCapture: mic start failed on " + std::to_string(candidate) + ", failing over to " + std::to_string(*next), nullptr);
    const bool wasSystem = isCapturingSystemAudio_.load();
    // System audio that is already running, as in the system-first order, is stopped before the
    // microphone changes and started again below by the same level.
    if (wasSystem) stopSystemAudio(false);
    selectSessionMicrophone(*next);
    MicReport inner = startMicrophoneWithFailover(failed, isUnmuteStart);
    // If the session was stopped meanwhile, system audio stays down instead of being restarted for
    // a dead session.
    if (captureStartGeneration_ != generation) {
        return {CaptureError{"CAPTURE_CANCELLED", "Capture start cancelled", ""}, Value(), inner.failed, std::nullopt};
    }
    if (wasSystem) {
        std::optional<CaptureError> restart;
        startSystemAudioCapture([&](std::optional<CaptureError> e) { restart = e; });
        // Kept apart from the microphone's error, so a working fallback microphone can still
        // report that system audio did not come back.
        inner.systemRestartError = restart;
    }
    return inner;
}

// Starts the sources one after the other and replies through result, either at once when busy or
// from the posted completion step. If requireSystemAudio is false, only the microphone is started.
void ZuvezirozPlugin::startCapture(bool requireSystemAudio, bool newSession, std::shared_ptr<MethodResult> result) {
    auto rec = reconciler();
    const std::set<uint32_t> failed = rec->prepareCaptureStart(newSession);
    // Any start, microphone restart or active session in progress refuses the call, and this
    // happens before the generation changes, so the running work is not cancelled.
    if (captureStartInProgress_ || micStartInProgress_ || micRestartPending_ || rec->isActive()) {
        return result->error("CAPTURE_BUSY", "Capture start already in progress", Value());
    }
    captureStartInProgress_ = true;
    captureStartFallbackReason_.reset();
    const int64_t t0 = dispatcher_.now();
    captureStartTicks_ = t0;
    // The microphone wanted before any failover is remembered, so completion can tell whether
    // capture ended up on another one.
    const uint32_t initialMic = selectedMicrophoneID_ ? selectedMicrophoneID_ : platform_->defaultInputDevice();
    if (!failed.empty()) {
        uint32_t c = initialMic;
        // If earlier failures rule out the wanted device, the next candidate is selected up front;
        // with no candidate the selection is left as it is.
        if (failed.count(c)) c = MicFallbackPolicy::nextCandidate(failed, automaticFallbackInputDeviceIDs(), builtInInputDeviceID()).value_or(0);
        if (c != 0) selectSessionMicrophone(c);
    }
    diagLog(std::string("handleStartCapture: START (requireSystemAudio=") + tf(requireSystemAudio) + ")", nullptr);
    // Advanced before either source starts, so the failover code below copies the new value and
    // sees a later stop as a change.
    const uint64_t generation = ++captureStartGeneration_;

    const bool coupled = probeInputOutputCoupled();
    // The microphone goes first when input and output are coupled or a device was explicitly
    // selected; with the default input and no coupling, system audio goes first.
    const bool micFirst = coupled || selectedMicrophoneID_ != 0;
    if (requireSystemAudio && coupled) {
        systemLog("handleStartCapture: Bluetooth coupling detected - using mic-first startup order");
    } else if (requireSystemAudio && micFirst) {
        systemLog("handleStartCapture: Selected mic device detected - using mic-first startup order");
    }
    std::optional<CaptureError> systemError;
    Value systemDetails;
    MicReport mic;
    auto startSystem = [&] {
        startSystemAudioCapture([&](std::optional<CaptureError> e) { systemError = e; });
        if (systemError) {
            systemLog("handleStartCapture: System audio FAILED after " + std::to_string(elapsedMs(t0, dispatcher_.now())) + "ms: " + systemError->message);
            // The extra details belong to tap failures, so they are attached for that code alone.
            if (systemError->code == ERROR_CODE_CAPTURE_TAP) systemDetails = lastSystemStartDetails_;
        } else {
            systemLog("handleStartCapture: System audio SUCCEEDED after " + std::to_string(elapsedMs(t0, dispatcher_.now())) + "ms");
        }
    };
    auto startMic = [&] {
        mic = startMicrophoneWithFailover(failed, false);
        systemLog(mic.error ? "handleStartCapture: Mic capture FAILED after " + std::to_string(elapsedMs(t0, dispatcher_.now())) + "ms: " + mic.error->message
                            : "handleStartCapture: Mic capture SUCCEEDED after " + std::to_string(elapsedMs(t0, dispatcher_.now())) + "ms");
    };
    if (!requireSystemAudio) {
        diagLog("handleStartCapture: No system audio required, starting mic only...", nullptr);
        startMic();
    } else if (micFirst) {
        diagLog("handleStartCapture: Phase 1 (mic-first) - Starting microphone capture first...", nullptr);
        startMic();
        diagLog("handleStartCapture: Phase 2 (mic-first) - Starting system audio capture...", nullptr);
        startSystem();
    } else {
        diagLog("handleStartCapture: Phase 1 - Starting system audio capture...", nullptr);
        startSystem();
        diagLog("handleStartCapture: Phase 2 - Starting microphone capture...", nullptr);
        startMic();
        // Only in this order can the microphone failover have stopped running system audio, so a
        // failed restart has to replace the earlier success.
        if (mic.systemRestartError) systemError = mic.systemRestartError;
    }

    // The completion step runs on a later turn of the main queue, as the chains hand over.
    std::weak_ptr<ZuvezirozPlugin> weak = weak_from_this();
    // Everything is captured by value because the locals are gone when this runs.
    main_->async([weak, generation, requireSystemAudio, initialMic, t0, systemError, systemDetails, mic, result] {
        auto self = weak.lock();
        // The caller gets an answer even if the plug-in is gone. captureStartInProgress_ is left
        // alone: stopCapture has cleared it, and a newer start may have set it again.
        if (!self || self->captureStartGeneration_ != generation) {
            if (self) self->diagLog("handleStartCapture: Stale at completion (gen=" + std::to_string(generation) + "), returning cancellation", nullptr);
            return result->error("CAPTURE_CANCELLED", "Capture start was superseded by stop or newer start", Value());
        }
        self->completeStartCapture(requireSystemAudio, initialMic, t0, systemError, systemDetails, mic, result);
    });
}

// Decides the outcome of a start. Required system audio must be running, while a failed microphone
// is tolerated next to it; without system audio the microphone itself is required.
void ZuvezirozPlugin::completeStartCapture(bool requireSystemAudio, uint32_t initialMic, int64_t t0,
                                          std::optional<CaptureError> systemError, Value systemDetails, MicReport mic,
                                          std::shared_ptr<MethodResult> result) {
    auto status = [](bool m, bool s, const Value &code, const Value &details) {
        return Value(Value::Map{{"micStarted", m}, {"systemStarted", s}, {"errorCode", code}, {"errorDetails", details}});
    };
    captureStartInProgress_ = false;
    diagLog("handleStartCapture: completing after " + std::to_string(elapsedMs(t0, dispatcher_.now())) + "ms - Mic Error=" +
                (mic.error ? mic.error->message : "nil") + ", System Error=" + (systemError ? systemError->message : "nil"),
            nullptr);
    // No error is not enough: the microphone may have stopped between its start and this later
    // turn of the queue.
    const bool micStarted = !mic.error && isCapturingMicrophone_.load();
    auto stopMixing = [this] {
        mixingQueue_->sync([this] { audioPipeline_->finishSession(nullptr); });
    };
    if (requireSystemAudio && (systemError || !isCapturingSystemAudio_.load())) {
        systemLog("System audio required but failed to start. Cleaning up partial state.");
        if (micStarted) stopMicrophone();
        if (isCapturingSystemAudio_.load()) stopSystemAudio(true);
        stopMixing();
        restoreSessionMicrophone();
        if (systemError) {
            // Sent as a success reply with both flags false and the code inside the map, unlike
            // the microphone-only failure below, which uses the error reply.
            return result->success(status(false, false, errorValueCode(*systemError), errorValueDetails(*systemError, systemDetails)));
        }
        return result->success(status(false, false, Value(ERROR_CODE_CAPTURE_START_ERROR), Value()));
    }
    if (!requireSystemAudio && !micStarted) {
        systemLog("Neither microphone nor system audio capture started successfully.");
        // The microphone may have stopped without an error, so a general start error stands in.
        const CaptureError e = mic.error.value_or(
            CaptureError{ERROR_CODE_CAPTURE_START_ERROR, "Failed to start any audio source. Check logs for details.", ""});
        systemLog("Attempting cleanup after startCapture failure...");
        stopMicrophone();
        stopSystemAudio(true);
        stopMixing();
        restoreSessionMicrophone();
        systemLog("Cleanup attempt finished.");
        return result->error(e.code.empty() ? ERROR_CODE_CAPTURE_START_ERROR : e.code, e.message, errorValueDetails(e, mic.details));
    }
    systemLog("At least one capture source started. Initializing mixing.");
    refreshOutputRoute();
    bool began = false;
    // sync makes sure that began is set before it is read, and the reset stamp is raised on both
    // sides of beginSession.
    mixingQueue_->sync([&] {
        sourceActivityLog_.raiseResetStamp();
        began = audioPipeline_->beginSession(mixingQueue_);
        sourceActivityLog_.raiseResetStamp();
    });
    // Without a mixing session the running sources would have nowhere to deliver, so both are
    // stopped again.
    if (!began) {
        stopSystemAudio(true);
        stopMicrophone();
        restoreSessionMicrophone();
        return result->success(status(false, false, Value(ERROR_CODE_CAPTURE_START_ERROR), Value()));
    }
    auto rec = reconciler();
    if (!mic.failed.empty()) rec->recordStartFailover(mic.failed, std::nullopt);
    rec->captureStarted(isCapturingSystemAudio_.load(), selectedMicrophoneID_);
    // The fallback is announced only if the wanted device itself failed. With initialMic 7, failed
    // {7} and capture now on 9, the notice says 7 to 9; if 7 worked in the end, nothing is sent.
    if (micStarted && mic.failed.count(initialMic)) {
        const std::string reason = rec->lastFailureReason(initialMic).value_or(captureStartFallbackReason_.value_or("startFailed"));
        coordinatorNotifyMicFallback(initialMic, selectedMicrophoneID_, reason);
    }
    Value code, details;
    // Reached with system audio running but no microphone: the reply is a success that still
    // carries the microphone's error.
    if (!micStarted && mic.error) {
        code = Value(mic.error->code);
        details = errorValueDetails(*mic.error, mic.details);
    }
    // Past the first check, required system audio is known to be running, so requireSystemAudio
    // doubles as systemStarted.
    result->success(status(micStarted, requireSystemAudio, code, details));
}

// Ends the session and replies with the last mixed bytes. It can be called during a start or
// restart, and it clears their flags so that a new start is not refused as busy.
void ZuvezirozPlugin::stopCapture(std::shared_ptr<MethodResult> result) {
    // Advanced first, so delayed starts and notices from the old session see a mismatch when they
    // run.
    ++captureStartGeneration_;
    forgetInterruption();  // the App's session no longer waits for it
    if (bufferFlowWatchdog_) bufferFlowWatchdog_->cancel();
    bufferFlowWatchdog_.reset();
    // Read before the sources are stopped, because the tail records below should show what was
    // capturing while that audio came in.
    const bool micWas = isCapturingMicrophone_.load();
    const bool sysWas = isCapturingSystemAudio_.load();
    reconciler()->captureStopped();
    micRestartPending_ = false;
    // An empty value makes the finish step of a pending microphone restart return at once.
    micRestartGeneration_.reset();
    micRestartRequest_.reset();
    captureStartInProgress_ = false;
    restoreSessionMicrophone();
    stopSystemAudio(true);
    stopMicrophone();
    std::optional<std::vector<uint8_t>> tail;
    // The tail is drained after both sources have been told to stop, and sync keeps tail and the
    // two flags alive while the lambda uses them by reference.
    mixingQueue_->sync([&] {
        tail = audioPipeline_->finishSession([&](const DesktopAudioPipeline::MixedBlock &b) {
            sourceActivityLog_.appendRecord(b, micWas, sysWas);
        });
    });
    // An empty optional means that the drain failed; an empty vector would still be a normal reply
    // with no bytes.
    if (!tail) return result->error(ERROR_CODE_CAPTURE_ERROR, "Desktop audio tail drain failed", Value());
    result->success(Value(std::move(*tail)));
}

}  // namespace zuv

// ZuvezirozPlugin: interruptions of capture by the platform. A sound server that goes away, or a
// default device that moves under a capture following it, interrupts capture; the App hears one
// "onAudioInterruption" when it begins and one when audio flows again from every source that was
// interrupted (or capture gave up on one of them).
#include "zuveziroz_plugin.h"

#include "system_log.h"

#include <algorithm>

namespace zuv {

namespace {
constexpr Ticks kInterruptionPollTicks = 100 * kTicksPerMs;
// How long a restarted source may take before the interruption ends as failed.
constexpr Ticks kInterruptionSettleTicks = 10 * kTicksPerSecond;
}  // namespace

void ZuvezirozPlugin::beginInterruption(const std::string &reason, bool mic, bool system, bool awaitingServer) {
    const Ticks now = dispatcher_.now();
    const bool fresh = !interruption_;
    if (fresh) interruption_ = Interruption{};
    Interruption &i = *interruption_;
    if (mic) {
        i.mic = true;
        i.micGeneration = micEngineSetupGeneration_;
        i.micRestartSeen.reset();
    }
    if (system) {
        i.system = true;
        i.systemGeneration = systemStreamGeneration_;
        i.systemRestartSeen.reset();
    }
    i.awaitingServer = i.awaitingServer || awaitingServer;
    i.deadline = now + kInterruptionSettleTicks;
    if (fresh) {
        i.reason = reason;
        systemLog("Audio interruption began (" + reason + ")");
        invoke("onAudioInterruption", Value(Value::Map{{"phase", "began"}, {"reason", reason}}));
    } else {
        systemLog("Audio interruption extended (" + reason + ")");
    }
    scheduleInterruptionPoll();
}

void ZuvezirozPlugin::scheduleInterruptionPoll() {
    if (interruptionPoll_) interruptionPoll_->cancel();
    interruptionPoll_.reset();
    if (!interruption_ || interruption_->awaitingServer) return;
    std::weak_ptr<ZuvezirozPlugin> weak = weak_from_this();
    interruptionPoll_ = main_->asyncAfter(kInterruptionPollTicks, [weak] {
        if (auto p = weak.lock()) p->pollInterruptionEnd();
    });
}

// A source has recovered once its stream was replaced and the replacement delivered a buffer. A
// muted microphone has nothing to deliver and counts as recovered.
bool ZuvezirozPlugin::interruptedSourceFlows(bool mic) {
    Interruption &i = *interruption_;
    if (mic && reconciler()->desiredState().microphoneMuted) return true;
    const bool capturing = mic ? isCapturingMicrophone_.load() : isCapturingSystemAudio_.load();
    if (!capturing) return false;
    const uint64_t generation = mic ? micEngineSetupGeneration_ : systemStreamGeneration_;
    if (generation == (mic ? i.micGeneration : i.systemGeneration)) return false;
    std::optional<Ticks> &seen = mic ? i.micRestartSeen : i.systemRestartSeen;
    if (!seen) seen = dispatcher_.now();
    const int64_t last = mic ? lastMicBufferTicks_.load() : lastSystemBufferTicks_.load();
    return last != INT64_MIN && last > *seen;
}

void ZuvezirozPlugin::pollInterruptionEnd() {
    interruptionPoll_.reset();
    if (!interruption_ || interruption_->awaitingServer) return;
    if (interruption_->restartFailed) return endInterruption(false);
    const bool micOk = !interruption_->mic || interruptedSourceFlows(true);
    const bool systemOk = !interruption_->system || interruptedSourceFlows(false);
    if (micOk && systemOk) return endInterruption(true);
    if (dispatcher_.now() >= interruption_->deadline) {
        systemLog(std::string("Audio interruption: capture did not come back (mic=") + (micOk ? "ok" : "silent") +
                  ", system=" + (systemOk ? "ok" : "silent") + ")");
        return endInterruption(false);
    }
    scheduleInterruptionPoll();
}

void ZuvezirozPlugin::endInterruption(bool resetSucceeded) {
    if (!interruption_) return;
    const std::string reason = interruption_->reason;
    interruption_.reset();
    if (interruptionPoll_) interruptionPoll_->cancel();
    interruptionPoll_.reset();
    systemLog(std::string("Audio interruption ended (") + reason + ", reset " + (resetSucceeded ? "succeeded" : "failed") + ")");
    invoke("onAudioInterruption",
           Value(Value::Map{{"phase", "ended"}, {"reason", reason}, {"resetSucceeded", resetSucceeded}}));
}

void ZuvezirozPlugin::forgetInterruption() {
    interruption_.reset();
    if (interruptionPoll_) interruptionPoll_->cancel();
    interruptionPoll_.reset();
}

void ZuvezirozPlugin::onServerLost() {
    const bool mic = isCapturingMicrophone_.load();
    const bool system = isCapturingSystemAudio_.load();
    systemLog(std::string("Sound server lost (mic=") + (mic ? "1" : "0") + ", system=" + (system ? "1" : "0") + ")");
    if (!mic && !system) return;
    beginInterruption("audio-server-lost", mic, system, true);
}

uint32_t ZuvezirozPlugin::selectedMicrophoneOnNewServer() {
    if (selectedMicrophoneID_ == 0) return 0;
    const auto devices = getAudioInputDevices();
    const auto same = [this](const AudioInputDevice &d) {
        return selectedMicrophoneUID_.empty() ? d.deviceID == selectedMicrophoneID_ : d.uid == selectedMicrophoneUID_;
    };
    const auto found = std::find_if(devices.begin(), devices.end(), same);
    if (found == devices.end()) {
        systemLog("Sound server restored: the chosen microphone is gone; the default input is used");
        return 0;
    }
    if (found->deviceID != selectedMicrophoneID_) {
        systemLog("Sound server restored: the chosen microphone is now ID " + std::to_string(found->deviceID) + " (was " +
                  std::to_string(selectedMicrophoneID_) + ")");
        selectedMicrophoneID_ = found->deviceID;
        reconciler()->setSelectedMic(found->deviceID, false);
        // The App keeps (and saves) the chosen ID: it follows the device too.
        notifyActiveMicrophoneChanged(sessionMicOverrideActive_);
    }
    return found->deviceID;
}

void ZuvezirozPlugin::onServerRestored() {
    systemLog("Sound server restored");
    if (!interruption_ || !interruption_->awaitingServer) {
        notifyDeviceListChanged();
        return;
    }
    interruption_->awaitingServer = false;
    interruption_->deadline = dispatcher_.now() + kInterruptionSettleTicks;
    // Device IDs of the new server are fresh: a chosen microphone is found again by its UID (its
    // old ID may now name another device), and one that is gone falls back to the default input.
    if (interruption_->system && isCapturingSystemAudio_.load()) {
        stopSystemAudio(false);
        startSystemAudioCapture([this](std::optional<CaptureError> e) {
            if (!e) return;
            systemLog("Sound server restored: system audio restart failed: " + e->message);
            if (interruption_) interruption_->restartFailed = true;
        });
    }
    if (interruption_->mic && isCapturingMicrophone_.load()) {
        const uint32_t chosen = selectedMicrophoneOnNewServer();
        startMicrophoneCapture(chosen, false, [this](std::optional<CaptureError> e) {
            if (!e) return;
            systemLog("Sound server restored: microphone restart failed: " + e->message);
            if (interruption_) interruption_->restartFailed = true;
        });
    }
    notifyDeviceListChanged();
    if (interruption_) scheduleInterruptionPoll();
}

}  // namespace zuv

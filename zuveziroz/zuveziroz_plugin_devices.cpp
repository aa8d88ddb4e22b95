// ZuvezirozPlugin: input devices, the output route, device events and the session microphone.
#include "zuveziroz_plugin.h"

#include "system_log.h"
#include "zuveziroz_plugin_internal.h"

#include <algorithm>
#include <set>

namespace zuv {

using namespace plugin_detail;

// Filters the platform's device list into usable inputs, keeps the user's microphone choice and
// turns device events into interruptions, route updates and reconciler events. An input needs at
// least one input channel and a UID, and a nameless one gets a label built from its ID. Events and
// user choices reach the reconciler through coordinatorHandleEvent, which updates the change
// counters first. The choice is an ID with its UID, where ID 0 means the system default; a
// failover override saves both and later puts them back.
std::vector<AudioInputDevice> ZuvezirozPlugin::getAudioInputDevices() {
    std::vector<AudioInputDevice> out;
    for (const auto &d : platform_->devices()) {
        if (d.inputChannels <= 0 || d.uid.empty()) continue;
        const std::string id = std::to_string(d.id);
        out.push_back({id, d.name.empty() ? "Unknown Device (" + id + ")" : d.name, d.uid, d.id});
    }
    return out;
}

bool ZuvezirozPlugin::hasAvailableMicrophone() {
    diagLog("hasAvailableMicrophone: Checking for available microphones...", nullptr);
    const auto all = platform_->devices();
    std::vector<AudioDeviceInfo> inputs;
    for (const auto &d : all) {
        if (d.inputChannels > 0 && !d.uid.empty()) inputs.push_back(d);
    }
    diagLog("hasAvailableMicrophone: Found " + std::to_string(inputs.size()) + " input device(s)", nullptr);
    if (inputs.empty()) {
        diagLog("hasAvailableMicrophone: NO devices found", nullptr);
        return false;
    }
    for (const auto &d : inputs) {
        // Being listed is not enough: a device must also report a sample rate. Two inputs that
        // both report 0 give false here, although getAudioInputDevices returns them.
        if (d.sampleRate > 0 && d.inputChannels > 0) {
            diagLog("hasAvailableMicrophone: Valid microphone found: '" + d.name + "'", nullptr);
            return true;
        }
    }
    diagLog("hasAvailableMicrophone: Devices exist but none report valid format", nullptr);
    return false;
}

std::vector<uint32_t> ZuvezirozPlugin::automaticFallbackInputDeviceIDs() {
    std::vector<uint32_t> out;
    const auto all = platform_->devices();
    for (const auto &d : getAudioInputDevices()) {
        // AudioInputDevice is matched back to the platform's entry by ID to learn its transport.
        // Virtual devices are dropped, the platform's order is kept, and a device that appeared
        // between the two queries has no entry and stays in.
        auto it = std::find_if(all.begin(), all.end(), [&](const AudioDeviceInfo &x) { return x.id == d.deviceID; });
        if (it != all.end() && it->transport == fourCC("virt")) continue;
        out.push_back(d.deviceID);
    }
    return out;
}

uint32_t ZuvezirozPlugin::builtInInputDeviceID() {
    for (const auto &d : platform_->devices()) {
        if (d.inputChannels > 0 && !d.uid.empty() && d.transport == fourCC("bltn")) return d.id;
    }
    // 0 means that no built-in input exists. Elsewhere 0 as a microphone ID stands for the system
    // default, so a caller has to test for it.
    return 0;
}

uint32_t ZuvezirozPlugin::defaultInputDeviceID() { return platform_->defaultInputDevice(); }

uint32_t ZuvezirozPlugin::probeSystemDefaultInputID() {
    const uint32_t id = platform_->defaultInputDevice();
    if (id == 0) systemLog("probeSystemDefaultInputID: Unknown default input device");
    return id;
}

std::set<uint32_t> ZuvezirozPlugin::probeAvailableInputDevices() {
    std::set<uint32_t> out;
    for (const auto &d : getAudioInputDevices()) out.insert(d.deviceID);
    return out;
}

// Tells whether the microphone in use and the default output are two sides of one Bluetooth
// device. Either side may list the other as related: input 41 with related {42} and output 42 give
// true. If neither does, a shared model UID decides.
bool ZuvezirozPlugin::probeInputOutputCoupled() {
    const auto all = platform_->devices();
    const uint32_t in = selectedMicrophoneID_ ? selectedMicrophoneID_ : platform_->defaultInputDevice();
    const uint32_t out = platform_->defaultOutputDevice();
    auto find = [&](uint32_t id) -> const AudioDeviceInfo * {
        for (const auto &d : all) {
            if (d.id == id) return &d;
        }
        return nullptr;
    };
    const AudioDeviceInfo *i = find(in), *o = find(out);
    if (!i || !o) return false;
    auto bt = [](uint32_t t) { return t == fourCC("blue") || t == fourCC("blea"); };
    if (!bt(i->transport) || !bt(o->transport)) return false;
    if (!i->related.empty() || !o->related.empty()) {
        if (std::count(i->related.begin(), i->related.end(), out) || std::count(o->related.begin(), o->related.end(), in)) {
            return true;
        }
    }
    // Without the emptiness check, two devices that report no model UID would compare as equal.
    return !i->modelUID.empty() && i->modelUID == o->modelUID;
}

// Compares the plugin's own flag with the platform's stream. A set flag over a stopped stream is
// logged and answered with false, but the flag itself stays set.
bool ZuvezirozPlugin::probeIsMicCapturing() {
    const bool flag = isCapturingMicrophone_.load();
    const bool running = platform_->microphoneRunning();
    if (flag && !running) {
        systemLog("probeIsMicCapturing: ZOMBIE DETECTED - flag=true, engine.isRunning=false");
        return false;
    }
    return flag && running;
}

bool ZuvezirozPlugin::probeIsSystemAudioCapturing() {
    if (!isCapturingSystemAudio_.load()) return false;
    if (tapPresent_.load()) return true;
    systemLog("probeIsSystemAudioCapturing: MISMATCH - flag=true, tap.isValid=false, agg.isValid=false");
    return false;
}

void ZuvezirozPlugin::refreshOutputRoute() {
    const uint32_t device = platform_->defaultOutputDevice();
    // With no default output, the empty route is still handed on, so the pipeline does not keep
    // the route of the previous device.
    OutputRouteBypass::Route route;
    if (device != 0) {
        for (const auto &d : platform_->devices()) {
            if (d.id != device) continue;
            if (d.terminal) route.terminal = d.terminal;
            route.transport = d.transport;
        }
    }
    // The pipeline's route is set on the mixing queue. The lambda may take the local route by
    // reference because sync returns after it has run.
    mixingQueue_->sync([&] { audioPipeline_->setRoute(route); });
}

void ZuvezirozPlugin::onDeviceEvent(DeviceEvent event, uint32_t device) {
    switch (event) {
    case DeviceEvent::DeviceList:
        notifyDeviceListChanged();
        break;
    case DeviceEvent::DefaultInput:
        systemLog("Default input device change detected (reason: default-input)");
        if (!isCapturingMicrophone_.load()) {
            systemLog("handleDefaultInputDeviceChange: Ignoring - mic capture not active");
        } else if (selectedMicrophoneID_ == 0) {
            // The interruption must begin before the reconciler hears of the event: it stores the
            // current stream generation, and recovery requires a different one. If the restart
            // came first, the new generation would be stored and the interruption would run into
            // its 10 second deadline. A muted microphone begins none.
            if (!reconciler()->desiredState().microphoneMuted) beginInterruption("default-input-changed", true, false, false);
            coordinatorHandleEvent("defaultInputDeviceChanged(" + std::to_string(platform_->defaultInputDevice()) + ")", true, false);
        } else {
            systemLog("handleDefaultInputDeviceChange: Ignoring - user has specific mic selected (" +
                      std::to_string(selectedMicrophoneID_) + ")");
        }
        break;
    case DeviceEvent::DefaultOutput: {
        // Changes within 0.1 s of the last full handling only refresh the route.
        const int64_t now = dispatcher_.now();
        // A deduped event does not move the stamp. With events at 0, 60 and 120 ms, the one at 60
        // just refreshes the route, and the one at 120 is measured from 0 and handled in full.
        if (lastOutputCallbackTicks_ && now - *lastOutputCallbackTicks_ < kTicksPerSecond / 10) {
            systemLog("OutputDeviceChangeObserver: Notification deduped (within 0.1s window)");
            refreshOutputRoute();
            break;
        }
        lastOutputCallbackTicks_ = now;
        systemLog("OutputDeviceChangeObserver: Notification received, calling callback");
        systemLog("Audio configuration change detected (reason: output-device)");
        // This comes before the capture check so that the pipeline learns the new output even
        // while system audio is not being captured.
        refreshOutputRoute();
        if (!isCapturingSystemAudio_.load()) {
            systemLog("handleAudioConfigurationChange: Ignoring - system audio capture not active");
            break;
        }
        beginInterruption("default-output-changed", false, true, false);
        coordinatorHandleEvent("defaultOutputDeviceChanged(" + std::to_string(platform_->defaultOutputDevice()) + ")", true, false);
        break;
    }
    case DeviceEvent::InputStreamFormat:
    case DeviceEvent::InputSampleRate: {
        systemLog(std::string("Mic configuration change detected (reason: ") +
                  (event == DeviceEvent::InputStreamFormat ? "stream-format" : "sample-rate") + ")");
        // While muted, a format change is no reason to rebuild the stream; one that is still open
        // is stopped instead.
        if (reconciler()->desiredState().microphoneMuted) {
            stopMicrophone();
            break;
        }
        if (!isCapturingMicrophone_.load()) {
            systemLog("handleMicConfigurationChange: Ignoring - mic capture not active");
            break;
        }
        const char *kind = event == DeviceEvent::InputStreamFormat ? "micFormatChanged(" : "micSampleRateChanged(";
        coordinatorHandleEvent(kind + std::to_string(device) + ")", false, true);
        break;
    }
    case DeviceEvent::OutputDataSource:
        refreshOutputRoute();
        break;
    case DeviceEvent::ServerLost:
        onServerLost();
        break;
    case DeviceEvent::ServerRestored:
        onServerRestored();
        break;
    }
}

void ZuvezirozPlugin::notifyDeviceListChanged() {
    // This snapshot is taken before the reconciler runs, and the same list is tested, cached and
    // sent to the App.
    const auto devices = getAudioInputDevices();
    coordinatorHandleEvent("deviceListChanged", true, false);
    scheduleBufferFlowWatchdog();
    scheduleMicBufferWatchdog();
    // Just an explicitly chosen microphone is looked up. With ID 0 the capture follows the default
    // input, whose changes arrive as their own event.
    if (isCapturingMicrophone_.load() && selectedMicrophoneID_ != 0 &&
        std::none_of(devices.begin(), devices.end(), [this](const AudioInputDevice &d) { return d.deviceID == selectedMicrophoneID_; })) {
        systemLog("Active microphone was disconnected - notifying coordinator");
        coordinatorHandleEvent("micCaptureFailed", false, false);
    }
    availableInputDevices_ = devices;
    std::weak_ptr<ZuvezirozPlugin> weak = weak_from_this();
    Value list = devicesValue(devices);
    main_->async([weak, list] {
        if (auto p = weak.lock()) p->invoke("onInputDevicesChanged", list);
    });
}

void ZuvezirozPlugin::notifyActiveMicrophoneChanged(bool sessionLocal) {
    std::string name = "Default System Input";
    if (selectedMicrophoneID_ != 0) {
        for (const auto &d : getAudioInputDevices()) {
            if (d.deviceID == selectedMicrophoneID_) name = d.name;
        }
    }
    invoke("onActiveMicrophoneChanged",
           Value(Value::Map{{"id", selectedMicrophoneID_ ? std::to_string(selectedMicrophoneID_) : std::string("default")},
                            {"uid", selectedMicrophoneUID_},
                            {"name", name},
                            {"sessionLocal", sessionLocal}}));
}

// Accepts "default" or a decimal ID and returns true once the choice is stored. Each refusal
// returns false before the stored ID and UID are touched.
bool ZuvezirozPlugin::setInputDevice(const std::string &deviceId) {
    uint32_t id = 0;
    const bool isDefault = deviceId == "default";
    if (!isDefault) {
        std::string digits = deviceId;
        if (!digits.empty() && digits[0] == '+') digits.erase(0, 1);
        // Ten digits are enough for the largest 32-bit ID, 4294967295, and keep stoull from
        // overflowing. "+42" becomes 42, while "", "-1" and "4a" are refused here; 4294967296
        // passes this test and fails the range check below.
        if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
        const unsigned long long v = std::stoull(digits);
        if (v > 0xFFFFFFFFull) return false;
        id = static_cast<uint32_t>(v);
    }
    auto rec = reconciler();
    if (!rec->canSelectMic(id)) {
        systemLog("ZuvezirozPlugin: Ignoring selection of failed mic " + std::to_string(id));
        // The App is told the microphone that is still selected, so its display can go back from
        // the refused choice.
        notifyActiveMicrophoneChanged(true);
        return false;
    }
    // The choice must not move during a start: startMicrophoneCapture compares the started device
    // with selectedMicrophoneID_ after the platform call.
    if (captureStartInProgress_ || micStartInProgress_ || micRestartPending_) return false;
    if (isDefault) {
        selectedMicrophoneID_ = 0;
        selectedMicrophoneUID_.clear();
        systemLog("Selected microphone set to system default.");
    } else {
        availableInputDevices_ = getAudioInputDevices();
        const AudioInputDevice *found = nullptr;
        for (const auto &d : availableInputDevices_) {
            // "0" parses as a number but is refused here, because ID 0 is reserved for the default
            // and is reached through "default".
            if (d.deviceID == id && id != 0) found = &d;
        }
        if (!found) {
            systemLog("Device ID not found or invalid: " + deviceId);
            return false;
        }
        selectedMicrophoneID_ = id;
        // The UID is kept next to the ID because a restarted sound server gives out new IDs;
        // selectedMicrophoneOnNewServer then finds the device by UID. found points into
        // availableInputDevices_, so it is read before that list can be replaced.
        selectedMicrophoneUID_ = found->uid;
        systemLog("Selected microphone set to: " + found->name + " (ID: " + std::to_string(id) + ")");
    }
    // The members are set before the reconciler is told, so a probe such as
    // probeInputOutputCoupled already answers for the new microphone.
    coordinatorHandleEvent("userSelectedMic(" + std::to_string(id) + ")", false, true);
    rec->setSelectedMic(id, true);
    return true;
}

// Counts and timestamps are updated before handleEvent, so they already include the event being
// handled. The flags are independent: a new default input counts as a device change, a user's pick
// as a microphone change, and "micCaptureFailed" as neither.
void ZuvezirozPlugin::coordinatorHandleEvent(const std::string &description, bool deviceChange, bool micConfigChange) {
    if (deviceChange) {
        ++deviceChangeCount_;
        lastDeviceChangeTicks_ = dispatcher_.now();
    }
    if (micConfigChange) {
        ++micConfigChangeCount_;
        lastMicConfigChangeTicks_ = dispatcher_.now();
    }
    reconciler()->handleEvent(description);
}

void ZuvezirozPlugin::selectSessionMicrophone(uint32_t deviceID) {
    // The user's choice is saved at the first override and not again. If the user chose 5 and
    // failover moves to 7 and then 9, the saved ID remains 5.
    if (!sessionMicOverrideActive_) {
        preSessionSelectedMicrophoneID_ = selectedMicrophoneID_;
        preSessionSelectedMicrophoneUID_ = selectedMicrophoneUID_;
        sessionMicOverrideActive_ = true;
    }
    selectedMicrophoneID_ = deviceID;
    // The UID is cleared first so that a device no longer listed does not keep its predecessor's
    // UID. With an empty UID, selectedMicrophoneOnNewServer compares IDs instead.
    selectedMicrophoneUID_.clear();
    for (const auto &d : getAudioInputDevices()) {
        if (d.deviceID == deviceID) selectedMicrophoneUID_ = d.uid;
    }
}

// Does nothing without an active override. It puts back the saved ID and UID and tells the App,
// but does not itself restart a running capture.
void ZuvezirozPlugin::restoreSessionMicrophone() {
    if (!sessionMicOverrideActive_) return;
    selectedMicrophoneID_ = preSessionSelectedMicrophoneID_;
    selectedMicrophoneUID_ = preSessionSelectedMicrophoneUID_;
    sessionMicOverrideActive_ = false;
    systemLog("Mic failover override released: selected=" + std::to_string(selectedMicrophoneID_));
    notifyActiveMicrophoneChanged(true);
}

}  // namespace zuv

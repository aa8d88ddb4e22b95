// ZuvezirozPlugin: permissions and capture diagnostics.
#include "zuveziroz_plugin.h"

#include "zuveziroz_plugin_internal.h"

#include <algorithm>
#include <cstdint>

namespace zuv {

using namespace plugin_detail;

// Reports permission states and a snapshot of capture health as maps for the application. Both
// reports read the platform's current microphone permission and combine it with
// microphoneCaptureSucceededInProcess_ to flag a denial that follows an earlier successful
// capture. The snapshot adds device transports, restart history and buffer statistics, with times
// given as ages in milliseconds and -1 meaning that the event has not been recorded. Nothing here
// starts, stops or changes capture.
Value ZuvezirozPlugin::permissionsStatus() {
    const PermissionStatus mic = platform_->microphonePermission();
    const PermissionStatus sys = platform_->systemAudioPermission();
    const std::string name = microphoneAuthorizationName();
    // Denied after a capture that already worked in this process is treated as a likely stuck
    // permission, not as an ordinary refusal.
    const bool stuck = mic == PermissionStatus::Denied && microphoneCaptureSucceededInProcess_;
    // The number is derived from the platform's enum: Granted gives 3, Denied gives 2 and every
    // other state gives 0, so 0 is also what an undetermined permission reports.
    const int64_t raw = mic == PermissionStatus::Granted ? 3 : mic == PermissionStatus::Denied ? 2 : 0;
    // The stuck reason replaces the plain authorization name here, while
    // microphoneAuthorizationStatus below still carries that name.
    const std::string reason = stuck ? "stuck_after_prior_success" : name;
    diagLog("getPermissionsStatus: microphone=" + permissionWord(mic) + " raw=" + std::to_string(raw) + " reason=" + reason +
                " priorSuccess=" + tf(microphoneCaptureSucceededInProcess_) + " likelyStuck=" + tf(stuck) +
                " micAuthMs=0 systemAudio=" + permissionWord(sys) + " systemAudioAuthMs=0",
            nullptr);
    return Value(Value::Map{{"source", "microphone"},
                            {"microphoneAuthorizationRawValue", raw},
                            {"microphoneAuthorizationStatus", name},
                            {"microphonePermissionReason", reason},
                            {"microphoneHadPriorSuccess", microphoneCaptureSucceededInProcess_},
                            {"microphoneLikelyStuckAfterPriorSuccess", stuck},
                            {"microphone", permissionWord(mic)},
                            {"systemAudio", permissionWord(sys)},
                            {"microphoneAuthCheckMs", 0},
                            {"systemAudioAuthCheckMs", 0}});
}

// Maps a four-character transport code to the word used in the reports. The comparison is exact,
// so "usb " needs its trailing space, and a code that is not listed, 0 included, becomes
// "unknown".
std::string ZuvezirozPlugin::transportName(uint32_t code) {
    if (code == fourCC("bltn")) return "builtin";
    if (code == fourCC("blue")) return "bluetooth";
    if (code == fourCC("blea")) return "bluetoothLE";
    if (code == fourCC("usb ")) return "usb";
    if (code == fourCC("virt")) return "virtual";
    if (code == fourCC("grup")) return "aggregate";
    return "unknown";
}

// Turns a stored tick value into its age in milliseconds. Both an empty optional and INT64_MIN
// mean "not recorded" and give -1; the second form serves the atomic tick fields, which hold a
// plain integer.
int64_t ZuvezirozPlugin::msSince(std::optional<int64_t> ticks) const {
    if (!ticks || *ticks == INT64_MIN) return -1;
    // The clamp keeps a tick stored by another thread just after now() was read from giving a
    // negative age, which could be mistaken for the -1 marker.
    return std::max<int64_t>(0, (dispatcher_.now() - *ticks) / kTicksPerMs);
}

// Builds the diagnostic snapshot. The atomics are loaded one by one without a common lock, so
// values written by the audio callbacks can differ by a buffer or so from each other.
Value ZuvezirozPlugin::forensics() {
    const auto all = platform_->devices();
    // A selected id of 0 means no explicit choice, so the system default input is examined
    // instead.
    const uint32_t in = selectedMicrophoneID_ ? selectedMicrophoneID_ : platform_->defaultInputDevice();
    const uint32_t out = platform_->defaultOutputDevice();
    // A device missing from the list leaves its transport at 0, which is reported as "unknown" and
    // as not Bluetooth.
    uint32_t inT = 0, outT = 0;
    for (const auto &d : all) {
        if (d.id == in) inT = d.transport;
        if (d.id == out) outT = d.transport;
    }
    // Classic and low-energy Bluetooth have separate codes, and both count as Bluetooth in the
    // report.
    auto bt = [](uint32_t t) { return t == fourCC("blue") || t == fourCC("blea"); };
    const PermissionStatus mic = platform_->microphonePermission();
    const bool stuck = mic == PermissionStatus::Denied && microphoneCaptureSucceededInProcess_;
    const int64_t lastMic = lastMicBufferTicks_.load();
    const int64_t lastSys = lastSystemBufferTicks_.load();
    const int64_t uptimeMs = dispatcher_.now() / kTicksPerMs;
    // Content times are already kept in milliseconds, unlike the tick fields given to msSince, so
    // they are compared with uptimeMs. With uptimeMs 5000 and last content at 4200 the result is
    // 800; kAbsent gives -1.
    auto sinceContent = [uptimeMs](const CaptureContentGapTracker &t) {
        const int64_t last = t.lastContentMs.load();
        return last == CaptureContentGapTracker::kAbsent ? int64_t(-1) : std::max<int64_t>(0, uptimeMs - last);
    };
    return Value(Value::Map{{"inputTransport", transportName(inT)},
                            {"outputTransport", transportName(outT)},
                            {"inputIsBluetooth", bt(inT)},
                            {"outputIsBluetooth", bt(outT)},
                            {"coupledBluetooth", probeInputOutputCoupled()},
                            {"micAuthorizationStatus", microphoneAuthorizationName()},
                            {"micHadPriorSuccess", microphoneCaptureSucceededInProcess_},
                            {"micLikelyStuckAfterPriorSuccess", stuck},
                            {"isCapturingMicrophone", isCapturingMicrophone_.load()},
                            {"isCapturingSystemAudio", isCapturingSystemAudio_.load()},
                            {"deviceChangeCount", deviceChangeCount_},
                            {"msSinceLastDeviceChange", msSince(lastDeviceChangeTicks_)},
                            {"micConfigChangeCount", micConfigChangeCount_},
                            {"msSinceLastMicConfigChange", msSince(lastMicConfigChangeTicks_)},
                            {"micRestartCount", micRestartCount_},
                            {"msSinceLastMicRestart", msSince(lastMicRestartTicks_)},
                            {"lastMicRestartSucceeded", lastMicRestartSucceeded_},
                            {"lastMicStartElapsedMs", lastMicStartElapsedMs_},
                            {"lastMicStartTimedOut", lastMicStartTimedOut_},
                            {"lastMicStartUsedSelectedDevice", lastMicStartUsedSelectedDevice_},
                            {"contentClassifierVersion", 1},
                            {"micContentGapMaxMs", micContentGap_.gapMaxMs.load()},
                            {"systemContentGapMaxMs", systemContentGap_.gapMaxMs.load()},
                            {"micMsSinceLastContent", sinceContent(micContentGap_)},
                            {"systemMsSinceLastContent", sinceContent(systemContentGap_)},
                            {"micStationaryBufferCount", micContentGap_.stationaryCount.load()},
                            {"systemStationaryBufferCount", systemContentGap_.stationaryCount.load()},
                            {"micBufferCount", micBufferCount_.load()},
                            {"msSinceLastMicBuffer", msSince(lastMic)},
                            {"systemBufferCount", systemBufferCount_.load()},
                            {"msSinceLastSystemBuffer", msSince(lastSys)}});
}

}  // namespace zuv

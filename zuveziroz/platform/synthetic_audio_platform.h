// A scripted audio platform for tests: devices, defaults and permissions are set by the test,
// each device plays a test signal (sine, noise, silence or samples from a WAV file), buffers are
// delivered every 10 ms on the dispatcher's time, and starts can be made to fail.
#pragma once

#include "../dispatch.h"
#include "audio_platform.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <vector>

namespace zuv {

struct SyntheticSignal {
    enum class Kind { Sine, Noise, Silence, Samples };
    Kind kind = Kind::Sine;
    double frequency = 440.0;
    double amplitude = 0.25;
    double sampleRate = 48000;
    int channels = 1;
    std::vector<float> samples;  // mono, looped, for Kind::Samples
};

// Reads a 16-bit PCM or 32-bit float WAV file as mono samples. False when it cannot.
bool loadWavMono(const std::string &path, std::vector<float> &samples, double &sampleRate);

class SyntheticAudioPlatform final : public AudioPlatform {
public:
    explicit SyntheticAudioPlatform(Dispatcher &dispatcher);
    ~SyntheticAudioPlatform() override;

    // ---- Script ----
    void addDevice(const AudioDeviceInfo &device, bool notify = true);
    void removeDevice(uint32_t id, bool notify = true);
    void setDefaultInput(uint32_t id, bool notify = true);
    void setDefaultOutput(uint32_t id, bool notify = true);
    void setSignal(uint32_t deviceID, SyntheticSignal signal);
    void setMicrophoneAuthorization(int rawValue) { micAuthorization_ = rawValue; }
    int microphoneAuthorization() const { return micAuthorization_; }
    void setSystemAudioPermission(PermissionStatus s) { systemPermission_ = s; }
    void setRequestAnswer(bool granted) { requestAnswer_ = granted; }
    void failNextSystemStart(int32_t status) { systemFailures_.push_back(status); }
    void failNextMicrophoneStart(int32_t status) { micFailures_.push_back(status); }
    // While set for a device, a microphone running on it delivers no buffers.
    void setMicrophoneStalled(uint32_t device, bool stalled);
    void fireEvent(DeviceEvent e, uint32_t device);
    // The sound server goes away: running streams go silent without being stopped, starts fail
    // until it is back, and ServerLost is fired; restoring fires ServerRestored.
    void loseServer();
    void restoreServer();
    // While the server is gone: the device `from` comes back as `to` (its UID, signal and default
    // role kept), as a restarted sound server numbers its devices anew. False when `from` is
    // unknown or `to` is taken.
    bool renumberDevice(uint32_t from, uint32_t to);
    // While set, system-audio buffers report an unusable format (rate 0).
    void setSystemFormatBroken(bool broken) { systemFormatBroken_.store(broken); }
    uint32_t systemCaptureDevice() const { return systemDevice_; }
    uint32_t microphoneDevice() const { return micDevice_; }
    bool systemRunning() const { return systemTimer_ != nullptr; }

    // ---- AudioPlatform ----
    std::vector<AudioDeviceInfo> devices() override;
    uint32_t defaultInputDevice() override;
    uint32_t defaultOutputDevice() override;
    PermissionStatus microphonePermission() override;
    PermissionStatus systemAudioPermission() override { return systemPermission_; }
    void requestMicrophonePermission(std::function<void(bool)> done) override;
    void requestSystemAudioPermission(std::function<void(bool)> done) override;
    int32_t startSystemCapture(uint32_t outputDevice, BufferCallback onBuffer) override;
    void stopSystemCapture() override;
    int32_t startMicrophone(uint32_t device, BufferCallback onBuffer) override;
    void stopMicrophone() override;
    bool microphoneRunning() override { return micTimer_ != nullptr; }
    void setDeviceListener(std::function<void(DeviceEvent, uint32_t)> listener) override;
    uint64_t hostTimeNs() override { return static_cast<uint64_t>(dispatcher_.now()) * 100; }

private:
    struct Stream {
        SyntheticSignal signal;
        int64_t position = 0;
        uint64_t noise = 0x9E3779B97F4A7C15ULL;
        std::vector<float> buffer;
        BufferCallback callback;
        std::atomic<bool> dead{false};  // its server went away
    };
    void deliver(Stream &s, bool stalled);
    SyntheticSignal signalFor(uint32_t device) const;

    Dispatcher &dispatcher_;
    mutable std::mutex lock_;
    std::vector<AudioDeviceInfo> devices_;
    uint32_t defaultInput_ = 0, defaultOutput_ = 0;
    std::map<uint32_t, SyntheticSignal> signals_;
    int micAuthorization_ = 3;
    PermissionStatus systemPermission_ = PermissionStatus::Granted;
    bool requestAnswer_ = true;
    std::vector<int32_t> systemFailures_, micFailures_;
    std::set<uint32_t> stalledMics_;  // guarded by lock_
    std::atomic<bool> systemFormatBroken_{false};
    bool serverLost_ = false;  // guarded by lock_
    std::function<void(DeviceEvent, uint32_t)> listener_;
    std::shared_ptr<DispatchQueue> systemQueue_, micQueue_, eventQueue_;
    std::unique_ptr<DispatchTimer> systemTimer_, micTimer_;
    std::shared_ptr<Stream> systemStream_, micStream_;
    uint32_t systemDevice_ = 0, micDevice_ = 0;
};

}  // namespace zuv

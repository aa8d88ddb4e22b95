// The seam between the plug-in and the machine's audio: device lists and properties, system
// audio (what an output device plays) and microphone capture, permissions, change listeners and
// host time. Backends: PulseAudio and a synthetic one for tests.
//
// Device IDs are 32-bit; 0 means "none" and, as a microphone choice, "follow the default input".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zuv {

enum class SampleFormat { Float32, Int16, Int32 };

struct AudioStreamFormat {
    double sampleRate = 0;
    int channels = 0;
    SampleFormat format = SampleFormat::Float32;
    bool interleaved = true;
};

// A read-only view of one buffer. Interleaved: planes[0] holds frames × stride samples.
// Planar: planes[c] holds channel c, frames × stride samples (stride 1 for packed planes).
struct AudioBufferView {
    AudioStreamFormat format;
    int frames = 0;
    int stride = 0;  // samples between consecutive frames within a plane
    const void *planes[8] = {};
};

struct AudioTime {
    static constexpr uint32_t kSampleTimeValid = 1;
    static constexpr uint32_t kHostTimeValid = 2;
    uint32_t flags = 0;
    double sampleTime = 0;   // frames of the stream
    uint64_t hostTimeNs = 0; // host clock, nanoseconds
};

inline constexpr uint32_t fourCC(const char (&s)[5]) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
           uint32_t(uint8_t(s[3]));
}

struct AudioDeviceInfo {
    uint32_t id = 0;
    std::string uid;
    std::string name;
    uint32_t transport = 0;  // four-character code: 'bltn', 'usb ', 'blue', 'blea', 'virt', ...
    std::string modelUID;
    std::vector<uint32_t> related;
    int inputChannels = 0;
    int outputChannels = 0;
    double sampleRate = 0;
    uint32_t terminal = 0;  // terminal type of the first output stream, 0 unknown
};

enum class PermissionStatus { Granted, Denied, Undetermined, Unavailable };

// ServerLost: the sound server went away (streams are dead, nothing is delivered); ServerRestored:
// the backend is connected again, with fresh device IDs, and streams can be opened anew.
enum class DeviceEvent {
    DeviceList,
    DefaultInput,
    DefaultOutput,
    InputStreamFormat,
    InputSampleRate,
    OutputDataSource,
    ServerLost,
    ServerRestored,
};

using BufferCallback = std::function<void(const AudioBufferView &, const AudioTime &)>;

class AudioPlatform {
public:
    virtual ~AudioPlatform() = default;

    virtual std::vector<AudioDeviceInfo> devices() = 0;
    virtual uint32_t defaultInputDevice() = 0;
    virtual uint32_t defaultOutputDevice() = 0;

    virtual PermissionStatus microphonePermission() = 0;
    virtual PermissionStatus systemAudioPermission() = 0;
    // Answers on an unspecified thread.
    virtual void requestMicrophonePermission(std::function<void(bool)> done) = 0;
    virtual void requestSystemAudioPermission(std::function<void(bool)> done) = 0;

    // Starts capturing what `outputDevice` plays (0: the default output). Buffers arrive on the
    // backend's capture thread. Returns 0, or a non-zero platform status.
    virtual int32_t startSystemCapture(uint32_t outputDevice, BufferCallback onBuffer) = 0;
    // Stops; when it returns no further buffer is delivered.
    virtual void stopSystemCapture() = 0;

    // Starts the microphone on `device` (0: the default input). Returns 0 or a platform status.
    virtual int32_t startMicrophone(uint32_t device, BufferCallback onBuffer) = 0;
    virtual void stopMicrophone() = 0;
    virtual bool microphoneRunning() = 0;

    // Device changes; called on the backend's thread with the event and the device it is about.
    // DefaultInput and DefaultOutput come only when that default really moved.
    virtual void setDeviceListener(std::function<void(DeviceEvent, uint32_t)> listener) = 0;

    // Host clock, nanoseconds (the clock of AudioTime::hostTimeNs).
    virtual uint64_t hostTimeNs() = 0;
};

// The PulseAudio backend, or null when no server can be reached.
std::unique_ptr<AudioPlatform> makePulseAudioPlatform(std::string *error = nullptr);

}  // namespace zuv

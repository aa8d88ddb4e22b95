/*
 * Simulates system-audio and microphone capture: a start looks up the device's signal, copies it
 * into a Stream and arms a 10 ms timer, and each tick synthesizes one buffer and hands it to the
 * callback. System ticks, microphone ticks and events run on three separate serial queues. The
 * lock covers the device list, the signals and the current streams, but is released before buffer
 * callbacks and listeners run, so these may call back into the platform. A stop takes the timer
 * out under the lock, then cancels it and waits for its queue with the lock released.
 */
#include "synthetic_audio_platform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>

namespace zuv {

// Walks the RIFF chunks and decodes the first "data" chunk, averaging the channels of each frame.
// The "fmt " chunk has to come first, since its fields decide how the data is read. The output
// arguments can already be changed when the result is false.
bool loadWavMono(const std::string &path, std::vector<float> &samples, double &sampleRate) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u16 = [&](size_t at) { return uint16_t(d[at] | (d[at + 1] << 8)); };
    // The top byte is widened to unsigned before the shift, because a byte of 0x80 or more would
    // otherwise move into the sign bit of an int.
    auto u32 = [&](size_t at) { return uint32_t(d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (uint32_t(d[at + 3]) << 24)); };
    // The size test comes first so that both comparisons stay inside the buffer.
    if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) != 0 || std::memcmp(d.data() + 8, "WAVE", 4) != 0) return false;
    int format = 0, channels = 0, bits = 0;
    size_t at = 12;
    while (at + 8 <= d.size()) {
        const uint32_t len = u32(at + 4);
        const size_t body = at + 8;
        // The loop condition ensures body <= d.size(), so the subtraction cannot wrap. A chunk
        // that claims more bytes than remain fails the whole load.
        if (len > d.size() - body) return false;
        if (std::memcmp(d.data() + at, "fmt ", 4) == 0 && len >= 16) {
            format = u16(body);
            channels = u16(body + 2);
            sampleRate = u32(body + 4);
            bits = u16(body + 14);
        } else if (std::memcmp(d.data() + at, "data", 4) == 0) {
            // A data chunk met before any "fmt " still sees channels == 0 and is refused here,
            // which also keeps frameBytes below from being zero.
            if (channels <= 0 || !((format == 1 && bits == 16) || (format == 3 && bits == 32))) return false;
            const size_t frameBytes = size_t(channels) * bits / 8;
            // A partial last frame is dropped: 16-bit stereo has 4-byte frames, so 10 bytes give 2
            // frames.
            const size_t frames = len / frameBytes;
            samples.assign(frames, 0.0f);
            for (size_t f = 0; f < frames; ++f) {
                float acc = 0;
                for (int c = 0; c < channels; ++c) {
                    const size_t p = body + f * frameBytes + size_t(c) * bits / 8;
                    if (bits == 16) {
                        // Maps -32768 to -1.0 and 32767 to just under 1.0.
                        acc += static_cast<int16_t>(u16(p)) / 32768.0f;
                    } else {
                        float v;
                        std::memcpy(&v, d.data() + p, 4);
                        acc += v;
                    }
                }
                // Dividing by the channel count keeps the mix within the range of its inputs.
                samples[f] = acc / channels;
            }
            return sampleRate > 0;
        }
        // RIFF pads chunks to an even length, so a chunk of 5 bytes is followed by one byte that
        // must be skipped.
        at = body + len + (len & 1);
    }
    return false;
}

SyntheticAudioPlatform::SyntheticAudioPlatform(Dispatcher &dispatcher)
    : dispatcher_(dispatcher),
      systemQueue_(dispatcher.makeSerialQueue("synthetic.system")),
      micQueue_(dispatcher.makeSerialQueue("synthetic.microphone")),
      eventQueue_(dispatcher.makeSerialQueue("synthetic.events")) {}

// The timer handlers capture this, so both captures are stopped before the members go away.
SyntheticAudioPlatform::~SyntheticAudioPlatform() {
    stopSystemCapture();
    stopMicrophone();
}

// Copies the listener under the lock and calls it later on the event queue. An event already
// posted still reaches the listener it was posted for, even if another is set meanwhile.
void SyntheticAudioPlatform::fireEvent(DeviceEvent e, uint32_t device) {
    std::function<void(DeviceEvent, uint32_t)> l;
    {
        std::lock_guard<std::mutex> g(lock_);
        l = listener_;
    }
    if (l) eventQueue_->async([l, e, device] { l(e, device); });
}

void SyntheticAudioPlatform::loseServer() {
    {
        std::lock_guard<std::mutex> g(lock_);
        // A repeated loss returns early, so ServerLost fires once per outage.
        if (serverLost_) return;
        serverLost_ = true;
        // The streams stay allocated (their owner still thinks them running) but deliver nothing.
        if (systemStream_) systemStream_->dead.store(true);
        if (micStream_) micStream_->dead.store(true);
    }
    fireEvent(DeviceEvent::ServerLost, 0);
}

void SyntheticAudioPlatform::restoreServer() {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!serverLost_) return;
        // Streams marked dead stay dead; after the restore a capture delivers again only once it
        // has been started anew.
        serverLost_ = false;
    }
    fireEvent(DeviceEvent::ServerRestored, 0);
}

bool SyntheticAudioPlatform::renumberDevice(uint32_t from, uint32_t to) {
    std::lock_guard<std::mutex> g(lock_);
    // Id 0 is refused because the start calls read it as "use the default". Renumbering a device
    // to its own id also fails, as that id is taken.
    if (to == 0 || std::any_of(devices_.begin(), devices_.end(), [to](const AudioDeviceInfo &d) { return d.id == to; })) return false;
    const auto device = std::find_if(devices_.begin(), devices_.end(), [from](const AudioDeviceInfo &d) { return d.id == from; });
    if (device == devices_.end()) return false;
    device->id = to;
    // The signal is copied to the new key before the old one is erased; inserting into a std::map
    // leaves the iterator valid.
    if (auto signal = signals_.find(from); signal != signals_.end()) {
        signals_[to] = signal->second;
        signals_.erase(from);
    }
    if (defaultInput_ == from) defaultInput_ = to;
    if (defaultOutput_ == from) defaultOutput_ = to;
    return true;
}

void SyntheticAudioPlatform::addDevice(const AudioDeviceInfo &device, bool notify) {
    {
        std::lock_guard<std::mutex> g(lock_);
        devices_.push_back(device);
    }
    if (notify) fireEvent(DeviceEvent::DeviceList, device.id);
}

void SyntheticAudioPlatform::removeDevice(uint32_t id, bool notify) {
    {
        std::lock_guard<std::mutex> g(lock_);
        // The signal and any default role of this id are left in place, so a device added again
        // under the same id plays the same signal.
        std::erase_if(devices_, [id](const AudioDeviceInfo &d) { return d.id == id; });
    }
    if (notify) fireEvent(DeviceEvent::DeviceList, id);
}

void SyntheticAudioPlatform::setDefaultInput(uint32_t id, bool notify) {
    {
        std::lock_guard<std::mutex> g(lock_);
        // The id is not checked against the device list; a microphone start that falls back to an
        // absent default fails there.
        defaultInput_ = id;
    }
    if (notify) fireEvent(DeviceEvent::DefaultInput, id);
}

void SyntheticAudioPlatform::setDefaultOutput(uint32_t id, bool notify) {
    {
        std::lock_guard<std::mutex> g(lock_);
        defaultOutput_ = id;
    }
    if (notify) fireEvent(DeviceEvent::DefaultOutput, id);
}

void SyntheticAudioPlatform::setSignal(uint32_t deviceID, SyntheticSignal signal) {
    std::lock_guard<std::mutex> g(lock_);
    // Affects later starts only, since a running stream holds its own copy of the signal.
    signals_[deviceID] = std::move(signal);
}

// Must be called with lock_ held. A device without a signal gets the default one: a 440 Hz mono
// sine at 48 kHz with amplitude 0.25.
SyntheticSignal SyntheticAudioPlatform::signalFor(uint32_t device) const {
    auto it = signals_.find(device);
    return it == signals_.end() ? SyntheticSignal{} : it->second;
}

std::vector<AudioDeviceInfo> SyntheticAudioPlatform::devices() {
    std::lock_guard<std::mutex> g(lock_);
    return devices_;
}

uint32_t SyntheticAudioPlatform::defaultInputDevice() {
    std::lock_guard<std::mutex> g(lock_);
    return defaultInput_;
}

uint32_t SyntheticAudioPlatform::defaultOutputDevice() {
    std::lock_guard<std::mutex> g(lock_);
    return defaultOutput_;
}

PermissionStatus SyntheticAudioPlatform::microphonePermission() {
    // Code 3 is granted and 1 and 2 are denied; other values, 0 among them, count as not yet
    // asked.
    switch (micAuthorization_) {
    case 3: return PermissionStatus::Granted;
    case 1:
    case 2: return PermissionStatus::Denied;
    default: return PermissionStatus::Undetermined;
    }
}

void SyntheticAudioPlatform::requestMicrophonePermission(std::function<void(bool)> done) {
    // Only the unasked state 0 takes the scripted answer; an earlier decision stands, as it would
    // with a real prompt.
    if (micAuthorization_ == 0) micAuthorization_ = requestAnswer_ ? 3 : 2;
    // The answer is fixed before it is queued, so changing the authorization afterwards does not
    // alter what done receives.
    const bool granted = micAuthorization_ == 3;
    eventQueue_->async([done, granted] { done(granted); });
}

void SyntheticAudioPlatform::requestSystemAudioPermission(std::function<void(bool)> done) {
    if (systemPermission_ == PermissionStatus::Undetermined) {
        systemPermission_ = requestAnswer_ ? PermissionStatus::Granted : PermissionStatus::Denied;
    }
    const bool granted = systemPermission_ == PermissionStatus::Granted;
    eventQueue_->async([done, granted] { done(granted); });
}

// Synthesizes 10 ms of the signal and passes it on. It runs on the stream's own timer queue, which
// is why position, noise and buffer need no lock. A stalled or dead stream still advances, so when
// a stall ends the sample time shows the gap.
void SyntheticAudioPlatform::deliver(Stream &s, bool stalled) {
    const SyntheticSignal &sig = s.signal;
    // A rate of 0 is synthesized as if it were 48000, while the view further down still reports
    // the 0.
    const double nominal = sig.sampleRate > 0 ? sig.sampleRate : 48000;
    // 48000 Hz gives 480 frames and 44100 Hz gives 441; 11025 Hz gives 110.25, rounded to 110.
    const int frames = static_cast<int>(std::lround(nominal / 100));
    const int ch = std::max(sig.channels, 1);
    s.buffer.resize(size_t(frames) * ch);
    for (int i = 0; i < frames; ++i) {
        float v = 0;
        const int64_t n = s.position + i;
        switch (sig.kind) {
        case SyntheticSignal::Kind::Sine:
            // The phase comes from the absolute sample position, so the wave continues smoothly
            // from one buffer to the next.
            v = static_cast<float>(sig.amplitude * std::sin(2 * std::numbers::pi * sig.frequency * n / nominal));
            break;
        case SyntheticSignal::Kind::Noise:
            // An xorshift step. Its state must not be zero, or it would stay zero; the fixed seed
            // in Stream makes every new stream repeat the same noise.
            s.noise ^= s.noise << 13;
            s.noise ^= s.noise >> 7;
            s.noise ^= s.noise << 17;
            // The shift keeps 53 bits, and scaling by 2 / 2^53 and subtracting 1 gives a value in
            // [-1, 1).
            v = static_cast<float>(sig.amplitude * ((s.noise >> 11) * (2.0 / 9007199254740992.0) - 1.0));
            break;
        case SyntheticSignal::Kind::Silence: break;
        case SyntheticSignal::Kind::Samples:
            // Loops by modulo: with 1000 samples, position 1203 plays sample 203. An empty list
            // stays silent instead of dividing by zero. Samples are not resampled, so the signal's
            // rate sets their pitch.
            if (!sig.samples.empty()) v = static_cast<float>(sig.amplitude * sig.samples[size_t(n % int64_t(sig.samples.size()))]);
            break;
        }
        for (int c = 0; c < ch; ++c) s.buffer[size_t(i) * ch + c] = v;
    }
    AudioBufferView view;
    view.format = {sig.sampleRate, ch, SampleFormat::Float32, true};
    view.frames = frames;
    view.stride = ch;
    // The view points into the stream's buffer, which the next tick overwrites, so a callback that
    // keeps audio must copy it.
    view.planes[0] = s.buffer.data();
    // Dispatcher time counts 100 ns ticks: 480 frames at 48 kHz last 480 * 1e7 / 48000 = 100000
    // ticks, subtracted from now and then multiplied by 100 for nanoseconds.
    AudioTime t;
    t.flags = AudioTime::kSampleTimeValid | AudioTime::kHostTimeValid;
    t.sampleTime = static_cast<double>(s.position);
    // The buffer ends now: its first frame was captured 10 ms ago.
    t.hostTimeNs = static_cast<uint64_t>(dispatcher_.now() - std::llround(frames * 1e7 / nominal)) * 100;
    s.position += frames;
    if (!stalled && !s.dead.load() && s.callback) s.callback(view, t);
}

int32_t SyntheticAudioPlatform::startSystemCapture(uint32_t outputDevice, BufferCallback onBuffer) {
    // Called before locking, since the stop takes the same non-recursive mutex. A start that then
    // fails leaves no capture running.
    stopSystemCapture();
    std::lock_guard<std::mutex> g(lock_);
    // Each start uses up one scripted failure, oldest first, even while the server is lost.
    if (!systemFailures_.empty()) {
        const int32_t status = systemFailures_.front();
        systemFailures_.erase(systemFailures_.begin());
        return status;
    }
    if (serverLost_) return -1;
    // Device 0 means the default output; with no default either, the start fails. Unlike the
    // microphone start, this does not look the device up in the list.
    const uint32_t dev = outputDevice ? outputDevice : defaultOutput_;
    if (dev == 0) return -1;
    auto stream = std::make_shared<Stream>();
    stream->signal = signalFor(dev);
    stream->callback = std::move(onBuffer);
    systemStream_ = stream;
    systemDevice_ = dev;
    // The handler shares ownership of the stream, so a stop that resets systemStream_ cannot free
    // it under a running tick.
    systemTimer_ = dispatcher_.makeTimer(systemQueue_, [this, stream] {
        const bool broken = systemFormatBroken_.load();
        const double rate = stream->signal.sampleRate;
        // The rate is zeroed for this one delivery and then put back, so clearing the flag brings
        // the real format back on the next tick.
        if (broken) stream->signal.sampleRate = 0;
        deliver(*stream, false);
        stream->signal.sampleRate = rate;
    });
    systemTimer_->start(10 * kTicksPerMs, 10 * kTicksPerMs);
    return 0;
}

void SyntheticAudioPlatform::stopSystemCapture() {
    std::unique_ptr<DispatchTimer> timer;
    {
        std::lock_guard<std::mutex> g(lock_);
        // Moved out so that the cancel and the wait below happen without the lock.
        timer = std::move(systemTimer_);
        systemStream_.reset();
        systemDevice_ = 0;
    }
    if (timer) {
        timer->cancel();
        // The empty sync waits for a tick in progress, so no callback is running once this
        // returns. From the queue itself it is skipped, because waiting there for itself would
        // deadlock.
        if (!systemQueue_->isCurrent()) systemQueue_->sync([] {});
    }
}

int32_t SyntheticAudioPlatform::startMicrophone(uint32_t device, BufferCallback onBuffer) {
    stopMicrophone();
    std::lock_guard<std::mutex> g(lock_);
    if (!micFailures_.empty()) {
        const int32_t status = micFailures_.front();
        micFailures_.erase(micFailures_.begin());
        return status;
    }
    if (serverLost_) return -1;
    const uint32_t dev = device ? device : defaultInput_;
    // The input must be listed and have input channels, so an output-only device is refused as
    // well.
    const bool present = std::any_of(devices_.begin(), devices_.end(),
                                     [dev](const AudioDeviceInfo &d) { return d.id == dev && d.inputChannels > 0; });
    if (!present) return -10851;  // invalid property value: no such input
    auto stream = std::make_shared<Stream>();
    stream->signal = signalFor(dev);
    stream->callback = std::move(onBuffer);
    micStream_ = stream;
    micDevice_ = dev;
    micTimer_ = dispatcher_.makeTimer(micQueue_, [this, stream, dev] {
        bool stalled;
        {
            // Looked up on every tick, so a stall takes effect on a running microphone. The lock
            // is released before deliver, since the callback may stop the capture.
            std::lock_guard<std::mutex> g(lock_);
            stalled = stalledMics_.count(dev) > 0;
        }
        deliver(*stream, stalled);
    });
    micTimer_->start(10 * kTicksPerMs, 10 * kTicksPerMs);
    return 0;
}

void SyntheticAudioPlatform::stopMicrophone() {
    std::unique_ptr<DispatchTimer> timer;
    {
        std::lock_guard<std::mutex> g(lock_);
        // Microphone ticks take lock_ themselves, so waiting for the queue while holding it would
        // deadlock.
        timer = std::move(micTimer_);
        micStream_.reset();
        micDevice_ = 0;
    }
    if (timer) {
        timer->cancel();
        if (!micQueue_->isCurrent()) micQueue_->sync([] {});
    }
}

void SyntheticAudioPlatform::setMicrophoneStalled(uint32_t device, bool stalled) {
    // Stalls are kept by device id, so one can be set before a start and lasts across restarts
    // until cleared.
    std::lock_guard<std::mutex> g(lock_);
    if (stalled) {
        stalledMics_.insert(device);
    } else {
        stalledMics_.erase(device);
    }
}

void SyntheticAudioPlatform::setDeviceListener(std::function<void(DeviceEvent, uint32_t)> listener) {
    std::lock_guard<std::mutex> g(lock_);
    listener_ = std::move(listener);
}

}  // namespace zuv

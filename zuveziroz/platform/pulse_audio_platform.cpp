// The PulseAudio backend: system audio is the monitor source of an output (the default sink
// unless one is named), the microphone is the default or the chosen source, device changes come
// from the server's subscription, and host times come from the stream's latency.
//
// A server that goes away (restart, crash) is reported as ServerLost; the backend then reconnects
// on its own, every kReconnectIntervalMs, and reports ServerRestored once a new connection is
// ready. Streams of the lost server stay dead until they are opened again.
//
// This file alone takes the threaded main loop's lock. Device IDs: sources map to index + 1,
// sinks to 0x80000000 | (index + 1), so that no device has ID 0.
#include "audio_platform.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

namespace zuv {

namespace {

// Sets a sink's ID apart from a source's, because the server numbers the two lists separately.
// Index 2 gives source ID 3 and sink ID 0x80000003.
constexpr uint32_t kSinkBit = 0x80000000u;
constexpr int kConnectTimeoutMs = 3000;
constexpr int kReconnectIntervalMs = 200;

uint64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// Holds copies of the strings, because the pa_source_info behind them is valid only while the
// server's callback runs.
struct SourceEntry {
    uint32_t index;
    std::string name;
    std::string description;
    bool monitor;
    int channels;
    uint32_t rate;
    std::string bus;
    std::string formFactor;
};

struct SinkEntry {
    uint32_t index;
    std::string name;
    std::string description;
    std::string monitorSource;
    int channels;
    uint32_t rate;
    std::string bus;
    std::string formFactor;
};

// A device property of the server's list, empty when the device has none.
std::string deviceProperty(const pa_proplist *props, const char *key) {
    // pa_proplist_gets returns null for a missing key, and building a std::string from null is
    // undefined, hence the fallback.
    const char *v = pa_proplist_gets(props, key);
    return v ? v : "";
}

// A source is a monitor when it names the sink it belongs to; an ordinary input carries
// PA_INVALID_INDEX there. Names and descriptions may be null and become empty strings.
SourceEntry sourceEntry(const pa_source_info &i) {
    return {i.index, i.name ? i.name : "", i.description ? i.description : "", i.monitor_of_sink != PA_INVALID_INDEX,
            i.sample_spec.channels, i.sample_spec.rate, deviceProperty(i.proplist, PA_PROP_DEVICE_BUS),
            deviceProperty(i.proplist, PA_PROP_DEVICE_FORM_FACTOR)};
}

// The monitor source's name is kept because startSystemCapture records from it rather than from
// the sink itself.
SinkEntry sinkEntry(const pa_sink_info &i) {
    return {i.index, i.name ? i.name : "", i.description ? i.description : "",
            i.monitor_source_name ? i.monitor_source_name : "", i.sample_spec.channels, i.sample_spec.rate,
            deviceProperty(i.proplist, PA_PROP_DEVICE_BUS), deviceProperty(i.proplist, PA_PROP_DEVICE_FORM_FACTOR)};
}

// The bus property decides first and the name is only a fallback, so a USB device with "virtual"
// in its name still gives 'usb '. A sink called "auto_null" with no bus gives 'virt'. With no
// match the result is 0, which Route::fourCCText shows as "unknown". The trailing space in "usb "
// is part of the code that Route::bypass() compares.
uint32_t transportOf(const std::string &bus, const std::string &name) {
    if (bus == "usb") return fourCC("usb ");
    if (bus == "bluetooth") return fourCC("blue");
    if (bus == "pci" || bus == "isa") return fourCC("bltn");
    if (name.find("null") != std::string::npos || name.find("virtual") != std::string::npos) return fourCC("virt");
    return 0;
}

class PulseAudioPlatform final : public AudioPlatform {
public:
    PulseAudioPlatform() : loop_(pa_threaded_mainloop_new()) {}

    // Order matters. The streams close first, while their context still exists, and closeStream
    // takes the loop's lock itself. The timer and context then go under the lock, so no loop
    // callback runs halfway through. pa_threaded_mainloop_stop joins the loop thread, which needs
    // the lock to finish, so it has to be called after unlocking. Freeing comes last.
    ~PulseAudioPlatform() override {
        stopSystemCapture();
        stopMicrophone();
        if (!loop_) return;
        pa_threaded_mainloop_lock(loop_);
        closing_ = true;
        if (reconnectTimer_) {
            pa_threaded_mainloop_get_api(loop_)->time_free(reconnectTimer_);
            reconnectTimer_ = nullptr;
        }
        dropContextLocked();
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    // The loop thread must be running before connectLocked, which sleeps until that thread signals
    // progress. On failure the caller destroys the object, and the destructor copes with a null
    // loop_.
    bool start(std::string *error) {
        if (!loop_ || pa_threaded_mainloop_start(loop_) < 0) {
            if (error) *error = "cannot start the PulseAudio main loop";
            return false;
        }
        Locked l(loop_);
        return connectLocked(error);
    }

    std::vector<AudioDeviceInfo> devices() override {
        std::vector<AudioDeviceInfo> out;
        Locked l(loop_);
        // While the server is away the list comes back empty at once, without waiting for a
        // reconnection.
        if (!ensureLocked()) return out;
        for (const auto &s : listSourcesLocked()) {
            // Monitors are not offered as microphones; they are reached through the monitorSource
            // of their sink.
            if (s.monitor) continue;
            AudioDeviceInfo d;
            d.id = s.index + 1;
            d.uid = s.name;
            d.name = s.description.empty() ? s.name : s.description;
            d.transport = transportOf(s.bus, s.name);
            d.inputChannels = s.channels;
            d.sampleRate = s.rate;
            out.push_back(d);
        }
        for (const auto &s : listSinksLocked()) {
            AudioDeviceInfo d;
            d.id = kSinkBit | (s.index + 1);
            d.uid = s.name;
            d.name = s.description.empty() ? s.name : s.description;
            d.transport = transportOf(s.bus, s.name);
            d.outputChannels = s.channels;
            d.sampleRate = s.rate;
            // Any other form factor leaves terminal at 0, unknown, and Route::bypass() needs
            // 'hdph'. A USB headset therefore gets 'hdph' with 'usb ', the pair that bypasses echo
            // cancellation.
            if (s.formFactor == "headphone" || s.formFactor == "headset") d.terminal = fourCC("hdph");
            else if (s.formFactor == "speaker" || s.formFactor == "internal") d.terminal = fourCC("spkr");
            out.push_back(d);
        }
        return out;
    }

    // Gives 0 when the server is away, when the default names no listed source, or when the
    // default source is a monitor, which devices() does not list either.
    uint32_t defaultInputDevice() override {
        Locked l(loop_);
        if (!ensureLocked()) return 0;
        const std::string name = serverDefaultLocked(false);
        for (const auto &s : listSourcesLocked()) {
            if (s.name == name && !s.monitor) return s.index + 1;
        }
        return 0;
    }

    // Matches the server's default by name, since the server reports names and not indexes, and
    // returns the same ID that devices() gives that sink.
    uint32_t defaultOutputDevice() override {
        Locked l(loop_);
        if (!ensureLocked()) return 0;
        const std::string name = serverDefaultLocked(true);
        for (const auto &s : listSinksLocked()) {
            if (s.name == name) return kSinkBit | (s.index + 1);
        }
        return 0;
    }

    // Linux has no capture authorisation: both answer granted.
    PermissionStatus microphonePermission() override { return PermissionStatus::Granted; }
    PermissionStatus systemAudioPermission() override { return PermissionStatus::Granted; }
    // The answer comes inline, on the caller's thread, before this returns. The caller must not
    // hold a lock that `done` also takes.
    void requestMicrophonePermission(std::function<void(bool)> done) override { done(true); }
    void requestSystemAudioPermission(std::function<void(bool)> done) override { done(true); }

    // Returns -1 when not connected and -2 when no sink matches; otherwise the result of
    // openLocked. The old stream is closed first because openLocked overwrites the slot without
    // releasing what is in it.
    int32_t startSystemCapture(uint32_t outputDevice, BufferCallback onBuffer) override {
        stopSystemCapture();
        Locked l(loop_);
        if (!ensureLocked()) return -1;
        const std::string defaultSink = serverDefaultLocked(true);
        for (const auto &s : listSinksLocked()) {
            // A named device is matched by its ID, so 0x80000003 picks the sink with index 2.
            // Indexes are not kept across a server restart, so IDs must be read again after
            // ServerRestored.
            const bool wanted = outputDevice ? (kSinkBit | (s.index + 1)) == outputDevice : s.name == defaultSink;
            if (wanted) return openLocked(system_, s.monitorSource, s.rate, s.channels, std::move(onBuffer));
        }
        return -2;
    }

    void stopSystemCapture() override { closeStream(system_); }

    int32_t startMicrophone(uint32_t device, BufferCallback onBuffer) override {
        stopMicrophone();
        Locked l(loop_);
        if (!ensureLocked()) return -1;
        const std::string defaultSource = serverDefaultLocked(false);
        for (const auto &s : listSourcesLocked()) {
            // Monitors are skipped before the match, so a default source that is a monitor ends in
            // -2 rather than recording the output as a microphone.
            if (s.monitor) continue;
            const bool wanted = device ? s.index + 1 == device : s.name == defaultSource;
            if (wanted) return openLocked(mic_, s.name, s.rate, s.channels, std::move(onBuffer));
        }
        return -2;
    }

    void stopMicrophone() override { closeStream(mic_); }

    // After a server loss mic_.stream may still be set, so its state is checked too. A dead stream
    // reports false until startMicrophone opens a new one.
    bool microphoneRunning() override {
        Locked l(loop_);
        return mic_.stream && pa_stream_get_state(mic_.stream) == PA_STREAM_READY;
    }

    // The listener runs on the loop thread with the loop's lock held. It must not call methods
    // here that lock the loop, such as devices() or startMicrophone(); it should pass the event to
    // another thread or queue.
    void setDeviceListener(std::function<void(DeviceEvent, uint32_t)> listener) override {
        std::lock_guard<std::mutex> g(listenerLock_);
        listener_ = std::move(listener);
    }

    uint64_t hostTimeNs() override { return monotonicNs(); }

private:
    // Holds the loop's lock for a scope, early returns included. It must not be used on the loop
    // thread, where PulseAudio forbids taking the lock; callbacks there already hold it.
    struct Locked {
        explicit Locked(pa_threaded_mainloop *l) : loop(l) { pa_threaded_mainloop_lock(loop); }
        ~Locked() { pa_threaded_mainloop_unlock(loop); }
        pa_threaded_mainloop *loop;
    };

    // One capture slot. Its address is the user data of onRead, so it must stay in place while
    // `stream` is set, which holds for the two members system_ and mic_.
    struct Stream {
        pa_stream *stream = nullptr;
        BufferCallback callback;
        uint32_t rate = 0;
        int channels = 0;
        int64_t frames = 0;
        PulseAudioPlatform *owner = nullptr;
    };

    // Waits for the main loop to signal, at most `ms` milliseconds in total.
    bool waitLocked(const std::function<bool()> &done, int ms) {
        // The deadline uses the monotonic clock, so setting the wall clock does not stretch or
        // shorten it.
        const uint64_t deadline = monotonicNs() + uint64_t(ms) * 1000000ull;
        while (!done()) {
            if (monotonicNs() >= deadline) return false;
            // pa_threaded_mainloop_wait has no time-out: wake it periodically with a timer.
            pa_mainloop_api *api = pa_threaded_mainloop_get_api(loop_);
            timeval tv;
            pa_gettimeofday(&tv);
            // The timer fires after 20000 µs, so `done` is tested again at least about every 20 ms
            // even without a signal, and the time-out can overrun by about that much.
            pa_timeval_add(&tv, 20000);
            pa_time_event *te = api->time_new(api, &tv, [](pa_mainloop_api *, pa_time_event *, const timeval *, void *u) {
                pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(u), 0);
            }, loop_);
            // Releases the lock while sleeping and holds it again on return, which lets the loop
            // thread run the callbacks being waited for. Calling this from a callback would block
            // the very thread that has to signal.
            pa_threaded_mainloop_wait(loop_);
            api->time_free(te);
        }
        return true;
    }

    void dropContextLocked() {
        if (!context_) return;
        // The callbacks are removed before disconnecting, because the disconnect itself changes
        // the state. onContextState would otherwise take a deliberate drop for a lost server,
        // report it and schedule a reconnection.
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
        connected_ = false;
    }

    // Starts connecting a new context; its state callback does the rest.
    bool beginConnectLocked(std::string *error) {
        dropContextLocked();
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Rozi capture");
        if (!context_) {
            if (error) *error = "cannot create a PulseAudio context";
            return false;
        }
        pa_context_set_state_callback(context_, &PulseAudioPlatform::onContextState, this);
        // With PA_CONTEXT_NOFAIL not set, a missing server makes the attempt fail instead of
        // waiting for one to appear. That failure is what drives the next retry.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
            if (error) *error = pa_strerror(pa_context_errno(context_));
            return false;
        }
        return true;
    }

    // The first connection, waited for.
    bool connectLocked(std::string *error) {
        if (!beginConnectLocked(error)) return false;
        // The wait ends on success or on a failed context, so a refused connection returns early
        // instead of using up the 3 seconds. connected_ is set by onContextState on the loop
        // thread.
        const bool settled = waitLocked([this] {
            const auto s = pa_context_get_state(context_);
            return connected_ || !PA_CONTEXT_IS_GOOD(s);
        }, kConnectTimeoutMs);
        if (!settled || !connected_) {
            if (error) *error = "PulseAudio server unreachable";
            return false;
        }
        return true;
    }

    // Usable only while connected; after a loss the reconnect timer owns the context.
    bool ensureLocked() const { return connected_ && context_ && pa_context_get_state(context_) == PA_CONTEXT_READY; }

    void notify(DeviceEvent e, uint32_t device) {
        std::function<void(DeviceEvent, uint32_t)> l;
        {
            // The listener is copied and called outside listenerLock_, so it may call
            // setDeviceListener itself without deadlocking.
            std::lock_guard<std::mutex> g(listenerLock_);
            l = listener_;
        }
        if (l) l(e, device);
    }

    // Main-loop thread, lock held.
    static void onContextState(pa_context *c, void *u) {
        auto *self = static_cast<PulseAudioPlatform *>(u);
        // Signalling before the state below is updated is fine: a waiter wakes only once it gets
        // the lock, which this thread holds until the callback has finished.
        pa_threaded_mainloop_signal(self->loop_, 0);
        if (c != self->context_ || self->closing_) return;
        const auto state = pa_context_get_state(c);
        if (state == PA_CONTEXT_READY && !self->connected_) {
            self->connected_ = true;
            // The subscription is requested before the defaults are read, so a default that moves
            // in between still raises an event.
            pa_context_set_subscribe_callback(c, &PulseAudioPlatform::onSubscription, self);
            pa_operation *op = pa_context_subscribe(
                c, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
                nullptr, nullptr);
            if (op) pa_operation_unref(op);
            // The first read of this connection will only record the defaults. A default that
            // changed during the outage gives no event of its own, so after ServerRestored a
            // listener has to ask for the defaults again.
            self->defaultsKnown_ = false;
            self->refreshDefaultsLocked();
            if (self->lost_) {
                self->lost_ = false;
                self->notify(DeviceEvent::ServerRestored, 0);
            }
        } else if (!PA_CONTEXT_IS_GOOD(state)) {
            const bool wasConnected = self->connected_;
            self->connected_ = false;
            // lost_ stays set through failed retries, so one outage gives one ServerLost however
            // many attempts it takes.
            if (wasConnected && !self->lost_) {
                self->lost_ = true;
                self->notify(DeviceEvent::ServerLost, 0);
            }
            // A first connection that fails leaves lost_ false and schedules nothing; start()
            // reports that failure instead.
            if (self->lost_) self->scheduleReconnectLocked();
        }
    }

    void scheduleReconnectLocked() {
        pa_mainloop_api *api = pa_threaded_mainloop_get_api(loop_);
        timeval tv;
        pa_gettimeofday(&tv);
        pa_timeval_add(&tv, pa_usec_t(kReconnectIntervalMs) * 1000);
        // A single timer event is kept and re-armed. One failed attempt can ask for a retry twice,
        // from the state callback and from beginConnectLocked returning false, and this merely
        // moves the same deadline.
        if (reconnectTimer_) {
            api->time_restart(reconnectTimer_, &tv);
            return;
        }
        reconnectTimer_ = api->time_new(api, &tv, [](pa_mainloop_api *, pa_time_event *, const timeval *, void *u) {
            auto *self = static_cast<PulseAudioPlatform *>(u);
            if (self->closing_ || self->connected_) return;
            // A failed attempt leaves the context failed, whose callback schedules the next one.
            if (!self->beginConnectLocked(nullptr)) self->scheduleReconnectLocked();
        }, this);
    }

    // Reads the server's defaults. The first read of a connection only learns them; every later
    // read announces the default that moved. Reads run in the order they were asked for.
    void refreshDefaultsLocked() {
        // This read does not wait, so it can run on the loop thread, where serverDefaultLocked
        // could not.
        pa_operation *op = pa_context_get_server_info(context_, [](pa_context *, const pa_server_info *i, void *u) {
            auto *self = static_cast<PulseAudioPlatform *>(u);
            if (!i || self->closing_) return;
            const std::string sink = i->default_sink_name ? i->default_sink_name : "";
            const std::string source = i->default_source_name ? i->default_source_name : "";
            // Taken before defaultsKnown_ is set below; otherwise the first read would announce
            // both defaults as moved.
            const bool report = self->defaultsKnown_;
            const bool sinkMoved = sink != self->lastDefaultSink_;
            const bool sourceMoved = source != self->lastDefaultSource_;
            self->lastDefaultSink_ = sink;
            self->lastDefaultSource_ = source;
            self->defaultsKnown_ = true;
            if (!report) return;
            // Device 0 is passed because finding the ID needs a list query that waits, which is
            // impossible on this thread.
            if (sinkMoved) self->notify(DeviceEvent::DefaultOutput, 0);
            if (sourceMoved) self->notify(DeviceEvent::DefaultInput, 0);
        }, this);
        if (op) pa_operation_unref(op);
    }

    // Turns an asynchronous query into a blocking one. When the operation cannot be started it
    // returns at once and the caller's result stays empty.
    template <class Op> void runLocked(Op start) {
        struct Done {
            std::atomic<bool> done{false};
        } state;
        pa_operation *op = start(&state);
        if (!op) return;
        // The operation's own state is tested, because a wake-up may come from the periodic timer
        // or from an unrelated callback.
        waitLocked([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, kConnectTimeoutMs);
        pa_operation_unref(op);
    }

    // Collects one info list of the server: each entry through `Make`, the list's end wakes the waiter.
    template <class Entry, class Info, Entry (*Make)(const Info &)> struct InfoList {
        std::vector<Entry> out;
        pa_threaded_mainloop *loop;
        static void collect(pa_context *, const Info *i, int eol, void *u) {
            auto *c = static_cast<InfoList *>(u);
            // Called once per entry and then once with eol set. An error also arrives with eol
            // non-zero and no entry, so a failed query ends the list in the same way.
            if (eol || !i) {
                pa_threaded_mainloop_signal(c->loop, 0);
                return;
            }
            c->out.push_back(Make(*i));
        }
    };

    std::vector<SourceEntry> listSourcesLocked() {
        InfoList<SourceEntry, pa_source_info, &sourceEntry> list{{}, loop_};
        runLocked([&](void *) { return pa_context_get_source_info_list(context_, &decltype(list)::collect, &list); });
        // The explicit move is needed: `out` is a member of a local, so a plain return would copy
        // the vector.
        return std::move(list.out);
    }

    std::vector<SinkEntry> listSinksLocked() {
        InfoList<SinkEntry, pa_sink_info, &sinkEntry> list{{}, loop_};
        runLocked([&](void *) { return pa_context_get_sink_info_list(context_, &decltype(list)::collect, &list); });
        return std::move(list.out);
    }

    // Asks the server each time instead of using lastDefaultSink_ and lastDefaultSource_, which
    // change only when a subscribed read completes.
    std::string serverDefaultLocked(bool sink) {
        struct Ctx { std::string sink, source; pa_threaded_mainloop *loop; } ctx{"", "", loop_};
        runLocked([&](void *) {
            return pa_context_get_server_info(context_, [](pa_context *, const pa_server_info *i, void *u) {
                auto *c = static_cast<Ctx *>(u);
                if (i) {
                    c->sink = i->default_sink_name ? i->default_sink_name : "";
                    c->source = i->default_source_name ? i->default_source_name : "";
                }
                pa_threaded_mainloop_signal(c->loop, 0);
            }, &ctx);
        });
        return sink ? ctx.sink : ctx.source;
    }

    int32_t openLocked(Stream &s, const std::string &source, uint32_t rate, int channels, BufferCallback cb) {
        pa_sample_spec spec;
        spec.format = PA_SAMPLE_FLOAT32LE;
        // The device's own rate and channel count are requested, within what an AudioBufferView
        // can describe: a 10-channel source is opened with 8, and a rate of 0 becomes 48000.
        spec.rate = rate ? rate : 48000;
        spec.channels = static_cast<uint8_t>(std::clamp(channels, 1, 8));
        pa_stream *st = pa_stream_new(context_, "Rozi capture", &spec, nullptr);
        if (!st) return pa_context_errno(context_);
        // The slot is filled before connecting, since onRead can run as soon as the waits below
        // release the lock.
        s.callback = std::move(cb);
        s.rate = spec.rate;
        s.channels = spec.channels;
        s.frames = 0;
        s.owner = this;
        s.stream = st;
        pa_stream_set_read_callback(st, &PulseAudioPlatform::onRead, &s);
        pa_stream_set_state_callback(st, [](pa_stream *, void *u) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(u), 0);
        }, loop_);
        pa_buffer_attr attr;
        // The value -1 leaves a field to the server. Only fragsize is chosen: at 48000 Hz with two
        // float channels 10 ms is 480 frames of 8 bytes, or 3840 bytes.
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10000, &spec));  // 10 ms
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                                          PA_STREAM_INTERPOLATE_TIMING);
        // Negative results are this backend's own, -3 for a connect that left no error code and -4
        // for a stream that did not become ready; positive ones are PulseAudio error codes.
        if (pa_stream_connect_record(st, source.c_str(), &attr, flags) < 0) {
            const int32_t err = pa_context_errno(context_);
            pa_stream_unref(st);
            s.stream = nullptr;
            return err ? err : -3;
        }
        waitLocked([st] {
            const auto state = pa_stream_get_state(st);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        }, kConnectTimeoutMs);
        if (pa_stream_get_state(st) != PA_STREAM_READY) {
            // Reading is switched off before the disconnect, and the slot is emptied so that
            // closeStream and microphoneRunning see no stream.
            pa_stream_set_read_callback(st, nullptr, nullptr);
            pa_stream_disconnect(st);
            pa_stream_unref(st);
            s.stream = nullptr;
            return -4;
        }
        return 0;
    }

    // onRead runs with the loop's lock held, so once the lock is taken here no delivery is in
    // progress, and none follows after the callbacks are removed. Closing an empty slot does
    // nothing. It must not be called from a buffer callback, which is on the loop thread.
    void closeStream(Stream &s) {
        if (!loop_) return;
        Locked l(loop_);
        if (!s.stream) return;
        pa_stream_set_read_callback(s.stream, nullptr, nullptr);
        pa_stream_set_state_callback(s.stream, nullptr, nullptr);
        pa_stream_disconnect(s.stream);
        pa_stream_unref(s.stream);
        s.stream = nullptr;
        s.callback = nullptr;
    }

    // Main-loop thread: one fragment of captured audio.
    static void onRead(pa_stream *st, size_t, void *u) {
        auto *s = static_cast<Stream *>(u);
        const void *data = nullptr;
        size_t bytes = 0;
        while (pa_stream_readable_size(st) > 0) {
            // Zero bytes means nothing is queued, and such a peek must not be followed by a drop.
            if (pa_stream_peek(st, &data, &bytes) < 0 || bytes == 0) return;
            const size_t frameBytes = sizeof(float) * s->channels;
            const int frames = static_cast<int>(bytes / frameBytes);
            // A null `data` with a non-zero size is a hole in the recording. No buffer is
            // delivered for it, but it is still counted and dropped below.
            if (data && frames > 0 && s->callback) {
                AudioBufferView view;
                view.format = {double(s->rate), s->channels, SampleFormat::Float32, true};
                view.frames = frames;
                view.stride = s->channels;
                // The view points into PulseAudio's own memory, valid until pa_stream_drop, so the
                // callback has to copy what it wants to keep.
                view.planes[0] = data;
                AudioTime t;
                t.flags = AudioTime::kSampleTimeValid;
                t.sampleTime = double(s->frames);
                pa_usec_t latency = 0;
                int negative = 0;
                if (pa_stream_get_latency(st, &latency, &negative) == 0) {
                    const uint64_t span = uint64_t(frames) * 1000000000ull / s->rate;
                    const uint64_t back = (negative ? 0 : latency * 1000ull) + span;
                    const uint64_t now = monotonicNs();
                    // Guards the unsigned subtraction against wrapping. Without a latency reading,
                    // or if this test fails, the buffer carries only its sample time, so receivers
                    // must check the flags before using hostTimeNs.
                    if (now > back) {
                        t.hostTimeNs = now - back;
                        t.flags |= AudioTime::kHostTimeValid;
                    }
                }
                s->callback(view, t);
            }
            // Holes advance the count too, so sampleTime jumps over them: after 480 frames and a
            // hole of 480, the next buffer starts at 960.
            if (frames > 0) s->frames += frames;
            pa_stream_drop(st);
        }
    }

    static void onSubscription(pa_context *c, pa_subscription_event_type_t t, uint32_t index, void *u) {
        auto *self = static_cast<PulseAudioPlatform *>(u);
        if (c != self->context_ || self->closing_) return;
        const auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto type = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        // Only appearing and disappearing devices count; CHANGE events, such as a volume step, are
        // ignored. The ID is built as in devices(), but a removed device is no longer listed
        // there.
        if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && type != PA_SUBSCRIPTION_EVENT_CHANGE) {
            self->notify(DeviceEvent::DeviceList, index + 1);
        } else if (facility == PA_SUBSCRIPTION_EVENT_SINK && type != PA_SUBSCRIPTION_EVENT_CHANGE) {
            self->notify(DeviceEvent::DeviceList, kSinkBit | (index + 1));
        } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
            // Any server change (volume, name, ...) lands here: only a default that moved counts.
            self->refreshDefaultsLocked();
        }
    }

    // Null when the loop could not be created, which is why the destructor, start() and
    // closeStream test it.
    pa_threaded_mainloop *loop_;
    pa_context *context_ = nullptr;
    Stream system_, mic_;
    std::mutex listenerLock_;
    std::function<void(DeviceEvent, uint32_t)> listener_;
    // Guarded by the main loop's lock.
    std::string lastDefaultSink_, lastDefaultSource_;
    bool defaultsKnown_ = false;  // the current connection has read them once
    // True from the moment a context becomes ready until it fails or is dropped. ensureLocked()
    // requires it, so public queries fail quickly during an outage.
    bool connected_ = false;
    bool lost_ = false;  // the server went away and no new connection is ready yet
    // Set once by the destructor, under the lock; context, subscription and timer callbacks that
    // see it return without acting.
    bool closing_ = false;
    pa_time_event *reconnectTimer_ = nullptr;
};

}  // namespace

// On failure the half-started object is destroyed here, which stops its loop thread. `error` is
// written only on failure.
std::unique_ptr<AudioPlatform> makePulseAudioPlatform(std::string *error) {
    auto p = std::make_unique<PulseAudioPlatform>();
    if (!p->start(error)) return nullptr;
    return p;
}

}  // namespace zuv

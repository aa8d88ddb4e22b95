/*
 * Follows which applications record or play sound, by keeping a connection to the PulseAudio
 * server and reporting both stream lists to an AudioStreamReports. When the context becomes ready
 * it subscribes to stream changes and reads the lists; a change event leads to another read, and
 * reads never overlap. The end of both lists triggers one report. A lost connection reports empty,
 * incomplete lists and then the loss; the watcher does not reconnect.
 */
#include "pulse_stream_watch.h"

#include <QByteArray>
#include <QHash>

#include <pulse/pulseaudio.h>

namespace {

AudioStreamInfo streamOf(const pa_proplist *properties, int corked) {
    QHash<QByteArray, QByteArray> read;
    if (properties) {
        for (const char *key : {PA_PROP_APPLICATION_PROCESS_ID, PA_PROP_APPLICATION_PROCESS_BINARY})
            if (const char *value = pa_proplist_gets(properties, key)) read.insert(key, value);
    }
    return audioStreamFromProperties(read, corked != 0);
}

// The audio server connection on its own thread (libpulse's threaded main loop). Every callback
// runs on that thread with the loop's lock held, and so do the reports.
class PulseWatcher final : public AudioStreamWatch {
public:
    // Each early return leaves started_ false and whatever was created in place for the destructor
    // to free. Connecting before the loop's thread starts needs no lock, as nothing else touches
    // the context yet.
    explicit PulseWatcher(AudioStreamReports *reports) : reports_(reports) {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return;
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Rozi meeting activity");
        if (!context_) return;
        pa_context_set_state_callback(context_, &PulseWatcher::onState, this);
        pa_context_set_subscribe_callback(context_, &PulseWatcher::onEvent, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
        if (pa_threaded_mainloop_start(loop_) < 0) return;
        started_ = true;
    }

    ~PulseWatcher() override {
        // Without a running thread there is nothing to lock against. With one, the lock keeps
        // callbacks out while the context is taken down.
        if (loop_ && started_) pa_threaded_mainloop_lock(loop_);
        if (context_) {
            // Cleared first, so that the disconnect's own state change is not reported as a lost
            // server.
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_set_subscribe_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        if (loop_ && started_) {
            // The stop waits for the loop's thread, which needs the lock to finish, so the lock
            // must be released first.
            pa_threaded_mainloop_unlock(loop_);
            pa_threaded_mainloop_stop(loop_);
        }
        if (loop_) pa_threaded_mainloop_free(loop_);
    }

    bool isStarted() const { return started_; }

private:
    static void onState(pa_context *c, void *self) {
        auto *w = static_cast<PulseWatcher *>(self);
        const pa_context_state_t state = pa_context_get_state(c);
        if (state == PA_CONTEXT_READY) {
            // Subscribed before the first read, so a change made during that read raises an event
            // and sets dirty_.
            pa_operation *op = pa_context_subscribe(
                c, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT | PA_SUBSCRIPTION_MASK_SINK_INPUT), nullptr,
                nullptr);
            if (op) pa_operation_unref(op);
            w->ready_ = true;
            w->refresh();
        } else if ((state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) && !w->lost_) {
            // The server went away: what is known now says nothing about the apps. A context does
            // not come back, so the owner replaces this watcher.
            w->lost_ = true;
            w->reports_->streams({}, {}, false);
            w->reports_->lost(w->ready_);
        }
    }

    static void onEvent(pa_context *, pa_subscription_event_type_t, uint32_t, void *self) {
        static_cast<PulseWatcher *>(self)->refresh();
    }

    // Reads both stream lists; a change during a read runs one more read after it.
    void refresh() {
        if (reading_) {
            dirty_ = true;
            return;
        }
        reading_ = true;
        dirty_ = false;
        recording_.clear();
        playback_.clear();
        complete_ = true;
        // Set before the requests, because one that fails calls listDone() at once.
        pending_ = 2;
        pa_operation *a = pa_context_get_source_output_info_list(context_, &PulseWatcher::onSourceOutput, this);
        pa_operation *b = pa_context_get_sink_input_info_list(context_, &PulseWatcher::onSinkInput, this);
        // The unref drops only our reference; the request goes on. A request that could not be
        // made counts as an ended, incomplete list, or pending_ would never reach 0.
        if (a) pa_operation_unref(a); else listDone(false);
        if (b) pa_operation_unref(b); else listDone(false);
    }

    static void onSourceOutput(pa_context *, const pa_source_output_info *info, int eol, void *self) {
        auto *w = static_cast<PulseWatcher *>(self);
        // eol is 0 for an entry, positive at the list's end and negative on an error, which makes
        // the whole report incomplete.
        if (eol != 0) {
            w->listDone(eol > 0);
            return;
        }
        if (info && w->recording_.size() < kMaxStreams) w->recording_.push_back(streamOf(info->proplist, info->corked));
    }

    static void onSinkInput(pa_context *, const pa_sink_input_info *info, int eol, void *self) {
        auto *w = static_cast<PulseWatcher *>(self);
        if (eol != 0) {
            w->listDone(eol > 0);
            return;
        }
        if (info && w->playback_.size() < kMaxStreams) w->playback_.push_back(streamOf(info->proplist, info->corked));
    }

    void listDone(bool whole) {
        if (!whole) complete_ = false;
        if (--pending_ > 0) return;
        reading_ = false;
        reports_->streams(std::move(recording_), std::move(playback_), complete_);
        recording_.clear();
        playback_.clear();
        if (dirty_) refresh();
    }

    static constexpr std::size_t kMaxStreams = 512;

    // Not owned; must outlive this object, whose callbacks use it from the loop's thread.
    AudioStreamReports *reports_;
    pa_threaded_mainloop *loop_ = nullptr;
    pa_context *context_ = nullptr;
    bool started_ = false;
    bool ready_ = false;  // the loop's thread only, like the read state below
    bool lost_ = false;
    bool reading_ = false;
    bool dirty_ = false;
    bool complete_ = true;
    int pending_ = 0;
    std::vector<AudioStreamInfo> recording_;
    std::vector<AudioStreamInfo> playback_;
};

}  // namespace

// A non-null watch means the attempt has begun, not that the server answered; a later failure to
// connect arrives as lost(false).
std::unique_ptr<AudioStreamWatch> watchPulseStreams(AudioStreamReports *reports) {
    auto watch = std::make_unique<PulseWatcher>(reports);
    if (!watch->isStarted()) return nullptr;
    return watch;
}

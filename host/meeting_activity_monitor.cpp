#include "meeting_activity_monitor.h"

#include "runtime/channel_registry.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/method_channel.h"
#include "runtime/task_helpers.h"

#include <QCoreApplication>

#include <algorithm>

#include <pulse/pulseaudio.h>


namespace {

// The waits before connecting again to a server that went away or is not there: doubled from the
// first to the last, and back to the first once a connection was made.
constexpr int kFirstRetryMs = 1'000;
constexpr int kLastRetryMs = 30'000;

AudioStreamInfo streamOf(const pa_proplist *properties, int corked) {
    QHash<QByteArray, QByteArray> read;
    if (properties) {
        for (const char *key : {PA_PROP_APPLICATION_PROCESS_ID, PA_PROP_APPLICATION_PROCESS_BINARY})
            if (const char *value = pa_proplist_gets(properties, key)) read.insert(key, value);
    }
    return audioStreamFromProperties(read, corked != 0);
}

}  // namespace

// The audio server connection on its own thread (libpulse's threaded main loop). Every callback
// runs on that thread with the loop's lock held; lists are posted to the main thread.
class MeetingActivityMonitor::PulseWatcher {
public:
    PulseWatcher(MeetingActivityMonitor *owner, quint64 generation) : owner_(owner), generation_(generation) {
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

    ~PulseWatcher() {
        if (loop_ && started_) pa_threaded_mainloop_lock(loop_);
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_set_subscribe_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        if (loop_ && started_) {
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
            w->post({}, {}, false);
            QPointer<MeetingActivityMonitor> owner(w->owner_);
            QMetaObject::invokeMethod(
                w->owner_, [owner, generation = w->generation_, ready = w->ready_] { if (owner) owner->lost(generation, ready); },
                Qt::QueuedConnection);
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
        pending_ = 2;
        pa_operation *a = pa_context_get_source_output_info_list(context_, &PulseWatcher::onSourceOutput, this);
        pa_operation *b = pa_context_get_sink_input_info_list(context_, &PulseWatcher::onSinkInput, this);
        if (a) pa_operation_unref(a); else listDone(false);
        if (b) pa_operation_unref(b); else listDone(false);
    }

    static void onSourceOutput(pa_context *, const pa_source_output_info *info, int eol, void *self) {
        auto *w = static_cast<PulseWatcher *>(self);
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
        post(std::move(recording_), std::move(playback_), complete_);
        recording_.clear();
        playback_.clear();
        if (dirty_) refresh();
    }

    void post(std::vector<AudioStreamInfo> recording, std::vector<AudioStreamInfo> playback, bool complete) {
        QPointer<MeetingActivityMonitor> owner(owner_);
        QMetaObject::invokeMethod(
            owner_,
            [owner, recording = std::move(recording), playback = std::move(playback), complete]() mutable {
                if (owner) owner->deliver(std::move(recording), std::move(playback), complete);
            },
            Qt::QueuedConnection);
    }

    static constexpr std::size_t kMaxStreams = 512;

    MeetingActivityMonitor *owner_;
    const quint64 generation_;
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

MeetingActivityMonitor::MeetingActivityMonitor(QObject *parent) : QObject(parent) { }

MeetingActivityMonitor::~MeetingActivityMonitor() = default;

void MeetingActivityMonitor::registerHandler() {
    QPointer<MeetingActivityMonitor> self(this);
    ChannelRegistry::instance().setMethodHandler(
        QString::fromLatin1(kChannel), [self](QString method, QVariant) -> QCoro::Task<QVariant> {
            if (method != QLatin1String("start") && method != QLatin1String("stop")) throw MissingPluginException(method);
            if (!self) throw PlatformException(QStringLiteral("unavailable"), QStringLiteral("The activity monitor is gone"));
            if (method == QLatin1String("start")) self->start();
            else self->stop();
            return [](QVariant v) -> QCoro::Task<QVariant> { co_return v; }(QVariant());
        });
}

void MeetingActivityMonitor::start() {
    if (running_) return;
    running_ = true;
    retryDelayMs_ = 0;
    connectWatcher();
}

void MeetingActivityMonitor::stop() {
    running_ = false;
    ++generation_;
    watcher_.reset();
}

void MeetingActivityMonitor::connectWatcher() {
    watcher_ = std::make_unique<PulseWatcher>(this, generation_);
    if (watcher_->isStarted()) return;
    watcher_.reset();
    if (retryDelayMs_ == 0) logger().w("[Host] The audio server cannot be watched for meeting applications");
    // Nothing can be seen: an incomplete, empty snapshot decides nothing.
    deliver({}, {}, false);
    retryLater();
}

void MeetingActivityMonitor::lost(quint64 generation, bool wasReady) {
    if (generation != generation_ || !running_) return;
    // Here on the main thread: the watcher's end stops its loop's thread.
    watcher_.reset();
    if (wasReady) {
        retryDelayMs_ = 0;
        logger().w("[Host] The audio server went away; meeting applications are watched again once it is back");
    }
    retryLater();
}

void MeetingActivityMonitor::retryLater() {
    const quint64 planned = ++generation_;
    retryDelayMs_ = retryDelayMs_ == 0 ? kFirstRetryMs : std::min(retryDelayMs_ * 2, kLastRetryMs);
    Clock::instance().singleShot(Clock::Duration(retryDelayMs_), this, [this, planned] {
        if (planned == generation_ && running_) connectWatcher();
    });
}

void MeetingActivityMonitor::deliver(std::vector<AudioStreamInfo> recording, std::vector<AudioStreamInfo> playback,
                                     bool complete) {
    const MethodChannel channel(QString::fromLatin1(kChannel));
    if (!channel.hasMethodCallHandler()) return;
    const QVariantMap snapshot =
        meetingActivitySnapshot(recording, playback, quint32(QCoreApplication::applicationPid()),
                                Clock::instance().now().toMSecsSinceEpoch(), complete);
    fireAndForget(channel.invokeAppMethod(QStringLiteral("snapshot"), snapshot),
                  QStringLiteral("[Host] The application failed to take a meeting activity snapshot"),
                  FailureLogLevel::Warning);
}

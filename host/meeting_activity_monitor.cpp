#include "meeting_activity_monitor.h"

#include "runtime/channel_registry.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/method_channel.h"
#include "runtime/task_helpers.h"

#include <QCoreApplication>

#include <algorithm>
#include <utility>


namespace {

// The waits before connecting again to a server that went away or is not there: doubled from the
// first to the last, and back to the first once a connection was made.
constexpr int kFirstRetryMs = 1'000;
constexpr int kLastRetryMs = 30'000;

}  // namespace

// A watch's reports, handed to the main thread: lists to deliver, a loss to the generation of the
// watch it ended.
class MeetingActivityMonitor::Reports final : public AudioStreamReports {
public:
    Reports(MeetingActivityMonitor *owner, quint64 generation) : owner_(owner), generation_(generation) {}

    void streams(std::vector<AudioStreamInfo> recording, std::vector<AudioStreamInfo> playback, bool complete) override {
        QPointer<MeetingActivityMonitor> owner(owner_);
        QMetaObject::invokeMethod(
            owner_,
            [owner, recording = std::move(recording), playback = std::move(playback), complete]() mutable {
                if (owner) owner->deliver(std::move(recording), std::move(playback), complete);
            },
            Qt::QueuedConnection);
    }

    void lost(bool wasReady) override {
        QPointer<MeetingActivityMonitor> owner(owner_);
        QMetaObject::invokeMethod(
            owner_, [owner, generation = generation_, wasReady] { if (owner) owner->lost(generation, wasReady); },
            Qt::QueuedConnection);
    }

private:
    MeetingActivityMonitor *owner_;
    const quint64 generation_;
};

MeetingActivityMonitor::MeetingActivityMonitor(WatchOpener openWatch, QObject *parent)
    : QObject(parent), openWatch_(std::move(openWatch)) {}

MeetingActivityMonitor::~MeetingActivityMonitor() { endWatch(); }

void MeetingActivityMonitor::endWatch() {
    // The watch first: its end waits for the server's thread, the last user of its reports.
    watcher_.reset();
    reports_.reset();
}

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
    if (!held_) connectWatcher();
}

void MeetingActivityMonitor::release() {
    if (!std::exchange(held_, false)) return;
    if (running_) connectWatcher();
}

void MeetingActivityMonitor::stop() {
    running_ = false;
    ++generation_;
    endWatch();
}

void MeetingActivityMonitor::connectWatcher() {
    endWatch();
    reports_ = std::make_unique<Reports>(this, generation_);
    watcher_ = openWatch_(reports_.get());
    if (watcher_) return;
    reports_.reset();
    if (retryDelayMs_ == 0) logger().w("[Host] The audio server cannot be watched for meeting applications");
    // Nothing can be seen: an incomplete, empty snapshot decides nothing.
    deliver({}, {}, false);
    retryLater();
}

void MeetingActivityMonitor::lost(quint64 generation, bool wasReady) {
    if (generation != generation_ || !running_) return;
    // Here on the main thread: the watcher's end stops its loop's thread.
    endWatch();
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

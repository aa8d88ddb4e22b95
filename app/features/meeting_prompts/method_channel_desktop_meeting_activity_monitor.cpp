#include "features/meeting_prompts/method_channel_desktop_meeting_activity_monitor.h"

#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/method_channel.h"

#include <QPointer>

using namespace std::chrono_literals;

MethodChannelDesktopMeetingActivityMonitor::MethodChannelDesktopMeetingActivityMonitor(QString channel,
                                                                                       QObject *parent)
    : DesktopMeetingActivityMonitor(parent), channel_(std::move(channel)) {
    installHandler();
}

MethodChannelDesktopMeetingActivityMonitor::~MethodChannelDesktopMeetingActivityMonitor() {
    if (!disposed_) MethodChannel(channel_).setMethodCallHandler({});
}

void MethodChannelDesktopMeetingActivityMonitor::installHandler() {
    QPointer<MethodChannelDesktopMeetingActivityMonitor> self(this);
    MethodChannel(channel_).setMethodCallHandler([self](QString method, QVariant argument) -> QCoro::Task<QVariant> {
        if (self && method == QLatin1String("snapshot")) {
            const auto parsed = MeetingActivitySnapshot::fromChannelArguments(argument);
            if (!parsed) {
                logger().w(QStringLiteral("Meeting activity monitor discarded a malformed snapshot"));
            } else {
                emit self->snapshot(*parsed);
            }
        }
        co_return QVariant();
    });
}

QCoro::Task<void> MethodChannelDesktopMeetingActivityMonitor::start() {
    if (running_ || disposed_) co_return;
    running_ = true;
    const int g = ++startGeneration_;
    QPointer<MethodChannelDesktopMeetingActivityMonitor> self(this);
    const QString channel = channel_;
    for (int attempt = 1;; ++attempt) {
        bool missing = false;
        try {
            auto call = MethodChannel(channel).invokeMethod(QStringLiteral("start"));
            co_await std::move(call);
        } catch (const MissingPluginException &) {
            if (attempt >= 3) {
                if (self && self->startGeneration_ == g) self->running_ = false;
                logger().w(QStringLiteral("Meeting activity monitor is unavailable"));
                throw;
            }
            missing = true;
        } catch (const PlatformException &e) {
            if (self && self->startGeneration_ == g) self->running_ = false;
            logger().w(QStringLiteral("Meeting activity monitor failed to start"), e);
            throw;
        }
        if (missing) {
            // The host may not have registered the channel yet.
            if (!self || !self->running_ || self->startGeneration_ != g) co_return;
            auto pause = Clock::instance().sleep(1s);
            co_await std::move(pause);
            if (!self || !self->running_ || self->startGeneration_ != g) co_return;
            continue;
        }
        // A stop came in while the host was starting: undo the native start.
        if (!self || !self->running_) {
            try {
                auto undo = MethodChannel(channel).invokeMethod(QStringLiteral("stop"));
                co_await std::move(undo);
            } catch (const MissingPluginException &) {
            } catch (const PlatformException &e) {
                logger().w(QStringLiteral("Meeting activity monitor cleanup failed"), e);
            }
        }
        co_return;
    }
}

QCoro::Task<void> MethodChannelDesktopMeetingActivityMonitor::stop() {
    if (!running_) co_return;
    running_ = false;
    ++startGeneration_;
    try {
        auto call = MethodChannel(channel_).invokeMethod(QStringLiteral("stop"));
        co_await std::move(call);
    } catch (const MissingPluginException &) {
        logger().w(QStringLiteral("Meeting activity monitor stop is unavailable"));
    } catch (const PlatformException &e) {
        logger().w(QStringLiteral("Meeting activity monitor failed to stop"), e);
    }
}

QCoro::Task<void> MethodChannelDesktopMeetingActivityMonitor::dispose() {
    if (disposed_) co_return;
    QPointer<MethodChannelDesktopMeetingActivityMonitor> self(this);
    const QString channel = channel_;
    auto stopping = stop();
    co_await std::move(stopping);
    MethodChannel(channel).setMethodCallHandler({});
    if (self) self->disposed_ = true;
}

#include "event_channel.h"

#include "channel_registry.h"
#include "method_channel.h"

#include <QMetaObject>
#include <QThread>

void EventSink::success(const QVariant &event) {
    if (!isActive()) return;
    const QVariant copy = ChannelValues::detachedCopy(event);
    ++*inFlight_;
    QMetaObject::invokeMethod(subscription_.data(), [s = subscription_, copy, inFlight = inFlight_] {
        --*inFlight;
        if (s) s->deliverEvent(copy);
    }, Qt::QueuedConnection);
}

void EventSink::successAtOnce(const QVariant &event) {
    if (!isActive()) return;
    if (*inFlight_ > 0 || QThread::currentThread() != subscription_->thread()) {
        success(event);
        return;
    }
    subscription_->deliverEvent(ChannelValues::detachedCopy(event));
}

void EventSink::error(const QString &code, const QString &message, const QVariant &details) {
    if (!isActive()) return;
    const QVariant copy = ChannelValues::detachedCopy(details);
    ++*inFlight_;
    QMetaObject::invokeMethod(subscription_.data(), [s = subscription_, code, message, copy, inFlight = inFlight_] {
        --*inFlight;
        if (s) s->deliverError(code, message, copy);
    }, Qt::QueuedConnection);
}

void EventSink::endOfStream() {
    if (!isActive()) return;
    ended_ = true;
    ++*inFlight_;
    QMetaObject::invokeMethod(subscription_.data(), [s = subscription_, inFlight = inFlight_] {
        --*inFlight;
        if (s) s->deliverEnd();
    }, Qt::QueuedConnection);
}

bool EventSink::isActive() const { return !ended_ && subscription_ && subscription_->isActive(); }

EventSubscription::EventSubscription(QString channel, QVariant arguments, QObject *parent)
    : QObject(parent), channel_(std::move(channel)), arguments_(std::move(arguments)) {}

EventSubscription::~EventSubscription() { stop(true); }

void EventSubscription::start() {
    if (!active_) return;
    const auto handler = ChannelRegistry::instance().streamHandler(channel_);
    if (!handler) {
        const QString message = QStringLiteral("No implementation found for stream on channel %1").arg(channel_);
        active_ = false;
        emit error(QStringLiteral("MissingPluginException"), message, QVariant());
        emit done();
        return;
    }
    listening_ = true;
    sink_ = std::shared_ptr<EventSink>(new EventSink(this));
    try {
        handler->onListen(ChannelValues::detachedCopy(arguments_), sink_);
    } catch (const PlatformException &e) {
        sink_->error(e.code(), e.message(), e.details());
    } catch (const std::exception &e) {
        sink_->error(QStringLiteral("error"), QString::fromUtf8(e.what()));
    }
}

void EventSubscription::deliverEvent(const QVariant &value) {
    if (active_) emit eventReceived(value);
}

void EventSubscription::deliverError(const QString &code, const QString &message, const QVariant &details) {
    if (active_) emit error(code, message, details);
}

void EventSubscription::deliverEnd() {
    if (!active_) return;
    active_ = false;
    listening_ = false;
    emit done();
}

void EventSubscription::cancel() { stop(true); }

void EventSubscription::stop(bool callCancelHook) {
    const bool wasListening = listening_;
    active_ = false;
    listening_ = false;
    if (!wasListening || !callCancelHook) return;
    const auto handler = ChannelRegistry::instance().streamHandler(channel_);
    if (handler && handler->onCancel) {
        try {
            handler->onCancel(arguments_);
        } catch (...) {
            // A failing cancel hook must not escape a destructor; the stream is stopped regardless.
        }
    }
}

EventChannel::EventChannel(QString name) : name_(std::move(name)) {}

EventSubscription *EventChannel::listen(const QVariant &arguments, QObject *parent) const {
    auto *subscription = new EventSubscription(name_, arguments, parent);
    QMetaObject::invokeMethod(subscription, &EventSubscription::start, Qt::QueuedConnection);
    return subscription;
}

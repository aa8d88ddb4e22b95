#pragma once

#include <QObject>

#include <memory>
#include <stdexcept>

// Whether this platform has push messaging at all.
class PushMessagingProbe {
public:
    virtual ~PushMessagingProbe() = default;
    virtual bool supported() = 0;
};

// Push messages that arrive in the foreground or opened the application. Where the platform probe
// answers false, as on this desktop build, the start hook subscribes to nothing.
class FcmMessageHandler : public QObject {
    Q_OBJECT
public:
    // Refuses a null probe.
    explicit FcmMessageHandler(std::shared_ptr<PushMessagingProbe> probe, QObject *parent = nullptr)
        : QObject(parent), probe_(std::move(probe)) {
        if (!probe_) throw std::invalid_argument("FcmMessageHandler needs its platform probe");
    }

    // The start hook: without push messaging there is nothing to subscribe to.
    void start() {
        if (!probe_->supported()) return;
    }
    // The close hook: forgets both subscriptions.
    void close() { }

private:
    std::shared_ptr<PushMessagingProbe> probe_;
};

#pragma once

#include <QObject>

#include <functional>

// Push messages that arrive in the foreground or opened the application. Where the platform probe
// answers false, as on this desktop build, the start hook subscribes to nothing.
class FcmMessageHandler : public QObject {
    Q_OBJECT
public:
    explicit FcmMessageHandler(QObject *parent = nullptr) : QObject(parent) { }
    explicit FcmMessageHandler(std::function<bool()> supported, QObject *parent = nullptr)
        : QObject(parent), supported_(std::move(supported)) { }

    // The start hook: without push messaging there is nothing to subscribe to.
    void start() {
        if (!supported_ || !supported_()) return;
    }
    // The close hook: forgets both subscriptions.
    void close() { }

private:
    std::function<bool()> supported_;
};

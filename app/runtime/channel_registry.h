#pragma once

#include <QHash>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class EventSink;

// The native side of every host channel, by channel name. The host shell registers its handlers at
// start-up; tests register fakes. Everything runs on the main event loop.
class ChannelRegistry {
public:
    // Answers one method call: returns the result, throws PlatformException for a failure or
    // MissingPluginException for a method it does not implement.
    using MethodHandler = std::function<QCoro::Task<QVariant>(QString method, QVariant argument)>;
    using SyncMethodHandler = std::function<QVariant(const QString &method, const QVariant &argument)>;

    struct StreamHandler {
        // Starts sending to `sink`; may keep the sink and push later.
        std::function<void(const QVariant &arguments, std::shared_ptr<EventSink> sink)> onListen;
        // The listener cancelled (optional).
        std::function<void(const QVariant &arguments)> onCancel;
    };

    static ChannelRegistry &instance();

    // Replaces the channel's handler; an empty handler removes it.
    void setMethodHandler(const QString &channel, MethodHandler handler);
    void setSyncMethodHandler(const QString &channel, SyncMethodHandler handler);
    void removeMethodHandler(const QString &channel);
    bool hasMethodHandler(const QString &channel) const;
    std::optional<MethodHandler> methodHandler(const QString &channel) const;

    void setStreamHandler(const QString &channel, StreamHandler handler);
    void removeStreamHandler(const QString &channel);
    bool hasStreamHandler(const QString &channel) const;
    std::optional<StreamHandler> streamHandler(const QString &channel) const;

    // Calls in the other direction, from the host into the App: the App's handler per channel
    // (set through MethodChannel::setMethodCallHandler; an empty handler removes it).
    void setAppMethodHandler(const QString &channel, MethodHandler handler);
    std::optional<MethodHandler> appMethodHandler(const QString &channel) const;

    // Removes every handler (tests).
    void clear();

private:
    QHash<QString, MethodHandler> methods_;
    QHash<QString, MethodHandler> appMethods_;
    QHash<QString, StreamHandler> streams_;
};

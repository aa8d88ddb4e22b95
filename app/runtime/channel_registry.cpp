/*
 * Holds three tables keyed by channel name: host method handlers, stream handlers and the App's
 * own handlers for calls from the host. Setting a handler replaces the previous one, and an empty
 * one removes the entry, so a stored handler is always callable. Lookups return copies, which stay
 * valid when the table changes during a call.
 */
#include "channel_registry.h"

ChannelRegistry &ChannelRegistry::instance() {
    static ChannelRegistry registry;
    return registry;
}

void ChannelRegistry::setMethodHandler(const QString &channel, MethodHandler handler) {
    if (!handler) {
        methods_.remove(channel);
        return;
    }
    methods_.insert(channel, std::move(handler));
}

void ChannelRegistry::setSyncMethodHandler(const QString &channel, SyncMethodHandler handler) {
    if (!handler) {
        methods_.remove(channel);
        return;
    }
    // Wrapped as an asynchronous handler and kept in the same table, so a channel has one method
    // handler of either kind.
    methods_.insert(channel, [handler = std::move(handler)](QString method, QVariant argument) -> QCoro::Task<QVariant> {
        // The handler is passed as a parameter because parameters are copied into the coroutine's
        // frame, while captures stay in the lambda object, which is gone after this statement.
        return [](SyncMethodHandler h, QString m, QVariant a) -> QCoro::Task<QVariant> { co_return h(m, a); }(
            handler, std::move(method), std::move(argument));
    });
}

void ChannelRegistry::removeMethodHandler(const QString &channel) { methods_.remove(channel); }

bool ChannelRegistry::hasMethodHandler(const QString &channel) const { return methods_.contains(channel); }

std::optional<ChannelRegistry::MethodHandler> ChannelRegistry::methodHandler(const QString &channel) const {
    const auto it = methods_.constFind(channel);
    if (it == methods_.constEnd()) return std::nullopt;
    return *it;
}

void ChannelRegistry::setStreamHandler(const QString &channel, StreamHandler handler) {
    // onListen alone decides: a handler with only onCancel removes the entry.
    if (!handler.onListen) {
        streams_.remove(channel);
        return;
    }
    streams_.insert(channel, std::move(handler));
}

void ChannelRegistry::removeStreamHandler(const QString &channel) { streams_.remove(channel); }

bool ChannelRegistry::hasStreamHandler(const QString &channel) const { return streams_.contains(channel); }

std::optional<ChannelRegistry::StreamHandler> ChannelRegistry::streamHandler(const QString &channel) const {
    const auto it = streams_.constFind(channel);
    if (it == streams_.constEnd()) return std::nullopt;
    return *it;
}

void ChannelRegistry::setAppMethodHandler(const QString &channel, MethodHandler handler) {
    if (!handler) {
        appMethods_.remove(channel);
        return;
    }
    appMethods_.insert(channel, std::move(handler));
}

std::optional<ChannelRegistry::MethodHandler> ChannelRegistry::appMethodHandler(const QString &channel) const {
    const auto it = appMethods_.constFind(channel);
    if (it == appMethods_.constEnd()) return std::nullopt;
    return *it;
}

void ChannelRegistry::clear() {
    methods_.clear();
    appMethods_.clear();
    streams_.clear();
}

#include "app_link_channel.h"

#include "single_instance.h"

#include "runtime/channel_registry.h"
#include "runtime/event_channel.h"
#include "runtime/method_channel.h"
#include "features/accounts/app_link.h"
#include "runtime/logger.h"

AppLinkChannel::AppLinkChannel(const QStringList &launchArguments, QObject *parent) : QObject(parent) {
    const QStringList links = linksOf(launchArguments);
    if (!links.isEmpty()) initial_ = links.first();
}

AppLinkChannel::~AppLinkChannel() {
    ChannelRegistry::instance().removeMethodHandler(QString::fromLatin1(kChannel));
    ChannelRegistry::instance().removeStreamHandler(QString::fromLatin1(kEventChannel));
}

QStringList AppLinkChannel::linksOf(const QStringList &arguments) {
    QStringList links;
    for (const QString &argument : arguments)
        if (isAcceptedLink(argument)) links << argument;
    return links;
}

void AppLinkChannel::registerChannels() {
    QPointer<AppLinkChannel> self(this);
    ChannelRegistry::instance().setSyncMethodHandler(
        QString::fromLatin1(kChannel), [self](const QString &method, const QVariant &) -> QVariant {
            if (!self) throw PlatformException(QStringLiteral("unavailable"), QStringLiteral("The host has ended"));
            if (method == QLatin1String("getInitialLink")) return self->initial_ ? QVariant(*self->initial_) : QVariant();
            throw MissingPluginException(method);
        });
    ChannelRegistry::StreamHandler handler;
    handler.onListen = [self](const QVariant &, std::shared_ptr<EventSink> sink) {
        if (!self) return;
        self->sink_ = std::move(sink);
        while (!self->pending_.empty() && self->sink_->isActive()) {
            self->sink_->success(self->pending_.front());
            self->pending_.pop_front();
        }
    };
    handler.onCancel = [self](const QVariant &) {
        if (self) self->sink_.reset();
    };
    ChannelRegistry::instance().setStreamHandler(QString::fromLatin1(kEventChannel), std::move(handler));
}

void AppLinkChannel::follow(SingleInstance *instance) {
    connect(instance, &SingleInstance::argumentsReceived, this, &AppLinkChannel::deliver);
}

void AppLinkChannel::deliver(const QStringList &arguments) {
    const QStringList links = linksOf(arguments);
    if (links.isEmpty()) return;
    logger().i(QStringLiteral("[Host] A later launch handed over %1 link(s)").arg(links.size()));
    for (const QString &link : links) {
        if (sink_ && sink_->isActive()) {
            sink_->success(link);
            continue;
        }
        pending_.push_back(link);
        if (pending_.size() > kMaxPending) {
            pending_.pop_front();
            logger().w("[Host] The application is not taking links; dropped the oldest");
        }
    }
}

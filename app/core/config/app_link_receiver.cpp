/*
 * Links a host channel to a Qt signal: it asks the host for the launch arguments and installs a
 * handler that turns the host's later calls into argumentsReceived. Both ways pass through
 * stringsOf, so one item of the wrong type refuses the whole list. The handler is set on the
 * channel's name and can outlive the object, so listening_ records whether the destructor must
 * remove it.
 */
#include "app_link_receiver.h"

#include "runtime/method_channel.h"
#include "runtime/variant_checks.h"

#include <QPointer>
#include <QVariantList>

namespace {

// A list of strings from the channel; nullopt for anything else.
std::optional<QStringList> stringsOf(const QVariant &value) {
    if (!ChannelValues::isList(value) && !ChannelValues::isTextList(value)) return std::nullopt;
    QStringList strings;
    for (const QVariant &item : value.toList()) {
        if (!ChannelValues::isText(item)) return std::nullopt;
        strings << item.toString();
    }
    return strings;
}

QCoro::Task<QVariant> answered() { co_return QVariant(); }

}  // namespace

AppLinkReceiver::AppLinkReceiver(QObject *parent) : QObject(parent) {}

AppLinkReceiver::~AppLinkReceiver() {
    if (listening_) MethodChannel(QString::fromLatin1(kChannel)).setMethodCallHandler({});
}

QCoro::Task<QStringList> AppLinkReceiver::launchArguments() {
    const MethodChannel channel(QString::fromLatin1(kChannel));
    const QVariant answer = co_await channel.invokeMethod(QStringLiteral("getLaunchArguments"));
    const auto strings = stringsOf(answer);
    if (!strings) throw PlatformException(QStringLiteral("bad_result"), QStringLiteral("Launch arguments are not a list of texts"));
    co_return *strings;
}

QCoro::Task<void> AppLinkReceiver::listen() {
    const MethodChannel channel(QString::fromLatin1(kChannel));
    QPointer<AppLinkReceiver> self(this);
    // Installed before the host is asked to listen, so that calls it makes at once find a handler.
    // The guarded pointer covers a call that arrives after the receiver is gone.
    channel.setMethodCallHandler([self](QString method, QVariant argument) -> QCoro::Task<QVariant> {
        if (method != QLatin1String("onArgumentsReceived")) throw MissingPluginException(method);
        const auto arguments = stringsOf(argument);
        if (!arguments) throw PlatformException(QStringLiteral("bad_args"), QStringLiteral("Arguments are not a list of texts"));
        if (self) emit self->argumentsReceived(*arguments);
        return answered();
    });
    // Set before the wait, so a receiver destroyed during it still removes its handler.
    listening_ = true;
    try {
        co_await channel.invokeMethod(QStringLiteral("listen"));
    } catch (...) {
        // Nobody will call: do not leave a handler that suggests otherwise.
        if (self && self->listening_) {
            // The receiver may have been destroyed during the wait, in which case its destructor
            // has already cleared the handler.
            channel.setMethodCallHandler({});
            self->listening_ = false;
        }
        throw;
    }
}

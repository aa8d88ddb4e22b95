/*
 * Answers the App's request for this process's launch arguments and passes on those that later
 * launches hand over. Arguments from another launch are sent at once if the App is listening;
 * otherwise they wait in pending_ until it calls "listen". A send that finds no handler in the App
 * puts its arguments back in the queue.
 */
#include "launch_arguments.h"

#include "single_instance.h"

#include "runtime/channel_registry.h"
#include "runtime/method_channel.h"
#include "runtime/task_helpers.h"
#include "runtime/logger.h"

#include <QFileInfo>
#include <QVariantList>

namespace {

QVariantList toList(const QStringList &strings) {
    QVariantList list;
    list.reserve(strings.size());
    for (const QString &s : strings) list << s;
    return list;
}

}  // namespace

// With an existing notes.txt in /home/u as the working directory, "notes.txt" becomes
// "/home/u/notes.txt". Options, URLs, absolute paths and names of no existing file stay as they
// are. The result depends on the working directory at the time of the call.
QStringList LaunchArguments::withAbsoluteFilePaths(const QStringList &arguments) {
    QStringList out;
    out.reserve(arguments.size());
    for (const QString &argument : arguments) {
        const QFileInfo file(argument);
        const bool relativeFile = !argument.isEmpty() && !argument.startsWith(QLatin1Char('-')) &&
                                  !argument.contains(QLatin1String("://")) && file.isRelative() && file.isFile();
        out << (relativeFile ? file.absoluteFilePath() : argument);
    }
    return out;
}

LaunchArguments::LaunchArguments(QStringList launchArguments, QObject *parent)
    : QObject(parent), launch_(std::move(launchArguments)) {}

LaunchArguments::~LaunchArguments() {
    ChannelRegistry::instance().removeMethodHandler(QString::fromLatin1(kChannel));
}

void LaunchArguments::registerChannel() {
    QPointer<LaunchArguments> self(this);
    ChannelRegistry::instance().setSyncMethodHandler(
        QString::fromLatin1(kChannel), [self](const QString &method, const QVariant &) -> QVariant {
            if (!self) throw PlatformException(QStringLiteral("unavailable"), QStringLiteral("The host has ended"));
            if (method == QLatin1String("getLaunchArguments")) return toList(self->launch_);
            if (method == QLatin1String("listen")) {
                self->startListening();
                return QVariant();
            }
            throw MissingPluginException(method);
        });
}

void LaunchArguments::follow(SingleInstance *instance) {
    connect(instance, &SingleInstance::argumentsReceived, this, &LaunchArguments::deliver);
}

void LaunchArguments::deliver(const QStringList &arguments) {
    logger().i(QStringLiteral("[Host] Another launch handed over %1 argument(s)").arg(arguments.size()));
    // Arguments also wait when others are already queued, so that they do not overtake them.
    if (appListens_ && pending_.empty() && MethodChannel(QString::fromLatin1(kChannel)).hasMethodCallHandler())
        fireAndForget(send(this, arguments), QStringLiteral("[Host] A later launch's arguments were not handed on"),
                      FailureLogLevel::Warning);
    else
        keep(arguments);
}

// Clears appListens_ so that later launches queue up too, until the App calls "listen" again.
// Beyond kMaxPending the oldest entry is lost.
void LaunchArguments::keep(QStringList arguments) {
    appListens_ = false;
    pending_.push_back(std::move(arguments));
    if (pending_.size() > kMaxPending) {
        pending_.pop_front();
        logger().w("[Host] The application is not taking later launches' arguments; dropped the oldest");
    }
}

void LaunchArguments::startListening() {
    // Set before sending, because a send that fails calls keep(), which must have the last word.
    appListens_ = true;
    // The queue is emptied into a local first, since keep() may add to pending_ while the loop
    // runs.
    auto kept = std::move(pending_);
    pending_.clear();
    for (QStringList &arguments : kept)
        fireAndForget(send(this, std::move(arguments)),
                      QStringLiteral("[Host] A later launch's arguments were not handed on"), FailureLogLevel::Warning);
}

// Takes a QPointer because the object may be gone when the App answers. A missing handler queues
// the arguments again; any other failure is logged and they are dropped.
QCoro::Task<void> LaunchArguments::send(QPointer<LaunchArguments> self, QStringList arguments) {
    try {
        const MethodChannel channel(QString::fromLatin1(kChannel));
        co_await channel.invokeAppMethod(QStringLiteral("onArgumentsReceived"), toList(arguments));
    } catch (const MissingPluginException &) {
        if (self) self->keep(std::move(arguments));
    } catch (const std::exception &e) {
        logger().w("[Host] The application failed to take a later launch's arguments", e);
    }
}

#include "method_channel.h"

#include "channel_registry.h"
#include "task_helpers.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QStringList>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>

#include <coroutine>
#include <unordered_set>

namespace {

std::string describe(const QVariant &v) {
    if (!v.isValid() || v.isNull()) return "null";
    if (v.canConvert<QString>()) return v.toString().toStdString();
    return v.typeName() ? v.typeName() : "?";
}

// Resumes the caller on a later turn of the event loop, like a reply from another process. The
// posted call carries only the coroutine's handle: every block of captured audio crosses a channel,
// so the hop stays at the one queued call.
// Calls whose next turn has not come yet. A call posted as the App quits never gets it; it stays
// listed (the set is never destroyed), a pending call rather than a frame nothing points at.
std::unordered_set<void *> &callsAwaitingTheirTurn() {
    static auto *calls = new std::unordered_set<void *>();
    return *calls;
}

struct NextTurn {
    QCoreApplication *app = QCoreApplication::instance();
    bool await_ready() const noexcept { return app == nullptr; }
    void await_suspend(std::coroutine_handle<> caller) const {
        callsAwaitingTheirTurn().insert(caller.address());
        QMetaObject::invokeMethod(app, [caller] {
            callsAwaitingTheirTurn().erase(caller.address());
            caller.resume();
        }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

}  // namespace

QString channelFailureText(const std::exception &error) {
    if (const auto *p = dynamic_cast<const PlatformException *>(&error)) return p->message().isEmpty() ? p->code() : p->message();
    return exceptionText(error);
}

PlatformException::PlatformException(QString code, QString message, QVariant details)
    : code_(std::move(code)), message_(std::move(message)), details_(std::move(details)) {
    what_ = "PlatformException(" + code_.toStdString() + ", " + (message_.isNull() ? std::string("null") : message_.toStdString()) +
            ", " + describe(details_) + ")";
}

MissingPluginException::MissingPluginException(QString message) : message_(std::move(message)) {
    what_ = "MissingPluginException(" + (message_.isNull() ? std::string("null") : message_.toStdString()) + ")";
}

MethodChannel::MethodChannel(QString name) : name_(std::move(name)) {}

namespace {

// Which side answers a call: the host's native handler or the App's own.
enum class Answerer { Host, App };
// Whether the handler starts on a later turn, like a reply from another process, or at once.
enum class Start { laterTurn, atOnce };

QCoro::Task<QVariant> invoke(QString channel, QString method, QVariant argument, Answerer answerer,
                             Start start = Start::laterTurn) {
    if (start == Start::laterTurn) {
        NextTurn turn;
        co_await turn;
    }
    const auto handler = answerer == Answerer::Host ? ChannelRegistry::instance().methodHandler(channel)
                                                    : ChannelRegistry::instance().appMethodHandler(channel);
    if (!handler) {
        throw MissingPluginException(QStringLiteral("No implementation found for method %1 on channel %2")
                                         .arg(method, channel));
    }
    QVariant result;
    try {
        // The argument is the call's own detached copy, handed on whole.
        result = co_await (*handler)(method, std::move(argument));
    } catch (const PlatformException &) {
        throw;
    } catch (const MissingPluginException &) {
        throw;
    } catch (const std::exception &e) {
        throw PlatformException(QStringLiteral("error"), QString::fromUtf8(e.what()));
    }
    co_return ChannelValues::detachedCopy(result);
}

}  // namespace

QCoro::Task<QVariant> MethodChannel::invokeMethod(QString method, QVariant argument) const {
    return invoke(name_, std::move(method), ChannelValues::detachedCopy(argument), Answerer::Host);
}

QCoro::Task<QVariant> MethodChannel::invokeMethodAtOnce(QString method, QVariant argument) const {
    return invoke(name_, std::move(method), ChannelValues::detachedCopy(argument), Answerer::Host, Start::atOnce);
}

void MethodChannel::setMethodCallHandler(
    std::function<QCoro::Task<QVariant>(QString method, QVariant argument)> handler) const {
    ChannelRegistry::instance().setAppMethodHandler(name_, std::move(handler));
}

QCoro::Task<QVariant> MethodChannel::invokeAppMethod(QString method, QVariant argument) const {
    return invoke(name_, std::move(method), ChannelValues::detachedCopy(argument), Answerer::App);
}

bool MethodChannel::hasMethodCallHandler() const {
    return ChannelRegistry::instance().appMethodHandler(name_).has_value();
}

namespace ChannelValues {

QVariant detachedCopy(const QVariant &value) {
    switch (value.typeId()) {
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return QVariant(QByteArray(bytes.constData(), bytes.size()));
    }
    case QMetaType::QVariantList: {
        QVariantList out;
        for (const QVariant &v : value.toList()) out.push_back(detachedCopy(v));
        return out;
    }
    case QMetaType::QVariantMap: {
        QVariantMap out;
        const QVariantMap in = value.toMap();
        for (auto it = in.cbegin(); it != in.cend(); ++it) out.insert(it.key(), detachedCopy(it.value()));
        return out;
    }
    case QMetaType::QVariantHash: {
        QVariantHash out;
        const QVariantHash in = value.toHash();
        for (auto it = in.cbegin(); it != in.cend(); ++it) out.insert(it.key(), detachedCopy(it.value()));
        return out;
    }
    default:
        return value;
    }
}

}  // namespace ChannelValues

#pragma once

#include <QString>
#include <QVariant>

#include <exception>
#include <functional>
#include <string>

#include <qcoro/qcorotask.h>

// A failure reported by the native side of a channel: a code, a message and optional details.
class PlatformException : public std::exception {
public:
    PlatformException(QString code, QString message = {}, QVariant details = {});
    const QString &code() const { return code_; }
    const QString &message() const { return message_; }
    const QVariant &details() const { return details_; }
    // "PlatformException(<code>, <message>, <details>)".
    const char *what() const noexcept override { return what_.c_str(); }

private:
    QString code_;
    QString message_;
    QVariant details_;
    std::string what_;
};

// The text of a failed host channel call: a PlatformException's message, or its code when it has
// none; any other exception's exceptionText.
QString channelFailureText(const std::exception &error);

// No native handler answers the channel, or the handler does not implement the method.
class MissingPluginException : public std::exception {
public:
    explicit MissingPluginException(QString message = {});
    const QString &message() const { return message_; }
    // "MissingPluginException(<message>)".
    const char *what() const noexcept override { return what_.c_str(); }

private:
    QString message_;
    std::string what_;
};

// The App's side of a named host channel. invokeMethod hands the method name and a copy of the
// argument to the handler registered for the channel (ChannelRegistry) on a later turn of the event
// loop, and completes with a copy of its result. Byte arrays inside arguments and results are deep
// copies owned by the receiver.
class MethodChannel {
public:
    explicit MethodChannel(QString name);
    const QString &name() const { return name_; }

    // Throws PlatformException when the handler reports a failure (any other exception thrown by
    // a handler arrives as PlatformException with code "error"), MissingPluginException when no
    // handler is registered or it does not implement `method`.
    QCoro::Task<QVariant> invokeMethod(QString method, QVariant argument = {}) const;
    // As invokeMethod, but the handler starts at once, on the caller's turn, and the call
    // completes without a turn of its own when the handler does not wait. For callers that rely
    // on nothing happening between the call and the handler's start (handing a frame to a pipe):
    // the handler must not call back into the caller synchronously.
    QCoro::Task<QVariant> invokeMethodAtOnce(QString method, QVariant argument = {}) const;

    // The App's answer to calls the host makes on this channel; an empty handler removes it.
    void setMethodCallHandler(std::function<QCoro::Task<QVariant>(QString method, QVariant argument)> handler) const;
    // The host's side of such a call (the host shell, and tests playing it): runs the App's handler
    // with the same copying and errors as invokeMethod, MissingPluginException when none is set.
    QCoro::Task<QVariant> invokeAppMethod(QString method, QVariant argument = {}) const;
    bool hasMethodCallHandler() const;

private:
    QString name_;
};

namespace ChannelValues {
// A copy of `value` that shares no byte buffer with it (nested lists and maps included).
QVariant detachedCopy(const QVariant &value);
}  // namespace ChannelValues

#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "closing.h"

namespace firebase {

// One streamed HTTP exchange: the status and headers arrive before the body, the body is read as
// it arrives, and the exchange can be aborted at any time (abort() from another coroutine wakes a
// pending read, which then throws "cancelled"). Owns its reply; destroying the stream aborts an
// unfinished exchange. Only one read may wait at a time. On an app's network, the app's close ends
// a pending wait there and then, and every read from then on, with "cancelled".
class HttpFunctionStream : public QObject {
    Q_OBJECT
public:
    explicit HttpFunctionStream(QNetworkReply *reply, QObject *parent = nullptr);
    ~HttpFunctionStream() override;

    // Waits until the status line and headers are in. Throws FirebaseFunctionsException
    // "unavailable" (connection failed, with the network error's text) or "cancelled" (aborted).
    QCoro::Task<void> waitForHeaders();
    int status() const { return status_; }
    QByteArray rawHeader(const QByteArray &name) const;
    bool hasRawHeader(const QByteArray &name) const;

    // The next bytes of the body as they arrive; nullopt at its clean end. Throws
    // FirebaseFunctionsException "unavailable" when the connection broke (the message names the
    // network error) and "cancelled" once aborted.
    QCoro::Task<std::optional<QByteArray>> read();

    void abort();
    bool aborted() const { return aborted_; }

private:
    QCoro::Task<void> waitForSignal();
    void wake();
    // The app's network has closed, or has gone; always false on a network of another kind.
    bool closed() const;
    [[noreturn]] void throwFailure() const;
    bool endedCleanly() const;

    QPointer<QNetworkReply> reply_;
    // The app's closing state, valid while network_ lives; null on a network of another kind.
    QPointer<QNetworkAccessManager> network_;
    Closing *closing_ = nullptr;
    std::shared_ptr<Closing::Waiter> waiter_;  // the pending wait
    int status_ = 0;
    bool aborted_ = false;
};

}  // namespace firebase

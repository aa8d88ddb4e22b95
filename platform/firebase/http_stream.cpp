#include "http_stream.h"

#include "errors.h"
#include "runtime/async_event.h"

namespace firebase {

HttpFunctionStream::HttpFunctionStream(QNetworkReply *reply, QObject *parent) : QObject(parent), reply_(reply) {
    // Queued, so an abort() or a finished reply never resumes a reader inside the caller's own stack.
    connect(reply, &QIODevice::readyRead, this, &HttpFunctionStream::wake, Qt::QueuedConnection);
    connect(reply, &QNetworkReply::finished, this, &HttpFunctionStream::wake, Qt::QueuedConnection);
    connect(reply, &QNetworkReply::metaDataChanged, this, &HttpFunctionStream::wake, Qt::QueuedConnection);
}

HttpFunctionStream::~HttpFunctionStream() {
    if (reply_) {
        reply_->disconnect(this);
        if (!reply_->isFinished()) reply_->abort();
        reply_->deleteLater();
    }
}

void HttpFunctionStream::wake() {
    if (waiter_) waiter_->set();
}

QCoro::Task<void> HttpFunctionStream::waitForSignal() {
    AsyncEvent event;
    waiter_ = &event;
    co_await event;
    waiter_ = nullptr;
}

void HttpFunctionStream::abort() {
    if (aborted_) return;
    aborted_ = true;
    if (reply_ && !reply_->isFinished()) reply_->abort();
    // Wake a pending read on a fresh turn of the event loop.
    QMetaObject::invokeMethod(this, &HttpFunctionStream::wake, Qt::QueuedConnection);
}

void HttpFunctionStream::throwFailure() const {
    if (aborted_) throw FirebaseFunctionsException(QStringLiteral("cancelled"), QStringLiteral("Request aborted"));
    const QString text = reply_ ? reply_->errorString() : QStringLiteral("connection closed");
    throw FirebaseFunctionsException(QStringLiteral("unavailable"), text);
}

bool HttpFunctionStream::endedCleanly() const {
    const QNetworkReply::NetworkError error = reply_->error();
    if (error == QNetworkReply::NoError) return true;
    // An answer with an error status is read to its end like any other; only transport failures
    // (codes below 200) and a broken framing count as failures.
    return status_ >= 400 && error >= QNetworkReply::ContentAccessDenied && error != QNetworkReply::ProtocolFailure;
}

QByteArray HttpFunctionStream::rawHeader(const QByteArray &name) const { return reply_ ? reply_->rawHeader(name) : QByteArray(); }

bool HttpFunctionStream::hasRawHeader(const QByteArray &name) const { return reply_ && reply_->hasRawHeader(name); }

QCoro::Task<void> HttpFunctionStream::waitForHeaders() {
    for (;;) {
        if (aborted_ || !reply_) throwFailure();
        const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid()) {
            status_ = status.toInt();
            co_return;
        }
        if (reply_->isFinished()) throwFailure();
        co_await waitForSignal();
    }
}

QCoro::Task<std::optional<QByteArray>> HttpFunctionStream::read() {
    for (;;) {
        if (aborted_ || !reply_) throwFailure();
        if (reply_->bytesAvailable() > 0) co_return reply_->readAll();
        if (reply_->isFinished()) {
            if (!endedCleanly()) throwFailure();
            co_return std::nullopt;
        }
        co_await waitForSignal();
    }
}

}  // namespace firebase

#include "http_stream.h"

#include <coroutine>

#include "errors.h"
#include "http_client.h"

namespace firebase {

HttpFunctionStream::HttpFunctionStream(QNetworkReply *reply, QObject *parent) : QObject(parent), reply_(reply) {
    if (auto *network = dynamic_cast<http::Network *>(reply->manager())) {
        network_ = network;
        closing_ = &network->closing();
    }
    // Queued, so an abort() or a finished reply never resumes a reader inside the caller's own stack.
    connect(reply, &QIODevice::readyRead, this, &HttpFunctionStream::wake, Qt::QueuedConnection);
    connect(reply, &QNetworkReply::finished, this, &HttpFunctionStream::wake, Qt::QueuedConnection);
    connect(reply, &QNetworkReply::metaDataChanged, this, &HttpFunctionStream::wake, Qt::QueuedConnection);
}

HttpFunctionStream::~HttpFunctionStream() {
    // A read still waiting on a stream deleted under it must never run on into it: not even the
    // app's close resumes it now.
    if (waiter_) waiter_->handle = {};
    if (reply_) {
        reply_->disconnect(this);
        if (!reply_->isFinished()) reply_->abort();
        reply_->deleteLater();
    }
}

void HttpFunctionStream::wake() {
    if (auto waiter = waiter_) waiter->wake();
}

bool HttpFunctionStream::closed() const { return closing_ && (!network_ || closing_->closed()); }

QCoro::Task<void> HttpFunctionStream::waitForSignal() {
    // Ends on the next wake, or inside the app's close: a read still waiting when the app goes
    // would otherwise never resume.
    struct Wait {
        HttpFunctionStream &stream;
        std::shared_ptr<Closing::Waiter> state = std::make_shared<Closing::Waiter>();
        bool await_ready() const noexcept { return stream.closed(); }
        void await_suspend(std::coroutine_handle<> handle) {
            state->handle = handle;
            stream.waiter_ = state;
            if (stream.closing_) stream.closing_->add(state);
        }
        void await_resume() noexcept { state->handle = {}; }
    };
    Wait wait{*this};
    co_await wait;
    waiter_.reset();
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
    if (closed()) throw FirebaseFunctionsException(QStringLiteral("cancelled"), QStringLiteral("Functions client closed."));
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
        if (aborted_ || closed() || !reply_) throwFailure();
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
        if (aborted_ || closed() || !reply_) throwFailure();
        if (reply_->bytesAvailable() > 0) co_return reply_->readAll();
        if (reply_->isFinished()) {
            if (!endedCleanly()) throwFailure();
            co_return std::nullopt;
        }
        co_await waitForSignal();
    }
}

}  // namespace firebase

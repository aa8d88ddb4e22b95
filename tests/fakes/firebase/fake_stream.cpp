// Streamed answers of the cloud fake, written on the test's schedule.
#include "fake_stream.h"

namespace firebase::fake {

// The disconnected handler also runs when this side closes the socket. Because finish(), drop()
// and reply() set ended_ before closing, such a close leaves clientClosed_ false, while
// clientDisconnected() is emitted in both cases.
StreamedExchange::StreamedExchange(RecordedRequest request, QTcpSocket *socket, QObject *parent)
    : QObject(parent), request_(std::move(request)), socket_(socket) {
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        if (!ended_) clientClosed_ = true;
        emit clientDisconnected();
    });
}

void StreamedExchange::begin(int status, QList<QPair<QByteArray, QByteArray>> headers, QByteArray contentType) {
    if (begun_ || !socket_) return;
    begun_ = true;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " Status\r\nContent-Type: " + contentType +
                      "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n";
    for (const auto &[k, v] : headers) head += k + ": " + v + "\r\n";
    socket_->write(head + "\r\n");
    socket_->flush();
}

void StreamedExchange::write(const QByteArray &bytes) {
    if (!begun_) begin();
    if (!socket_ || ended_ || bytes.isEmpty()) return;
    // A chunk is its size in hex, CRLF, the bytes, CRLF: 26 bytes go out under "1a". Empty input
    // has to be skipped above, since a chunk of size 0 would end the body.
    socket_->write(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
    socket_->flush();
}

void StreamedExchange::finish() {
    if (!begun_) begin();
    if (!socket_ || ended_) return;
    ended_ = true;
    socket_->write("0\r\n\r\n");
    socket_->flush();
    socket_->disconnectFromHost();
}

void StreamedExchange::drop() {
    if (!socket_ || ended_) return;
    // Set before abort(), which can emit disconnected() before it returns. No closing "0" chunk is
    // sent, so the client sees a body cut short.
    ended_ = true;
    socket_->flush();
    socket_->abort();
}

void StreamedExchange::reply(int status, const QByteArray &body, QByteArray contentType,
                             QList<QPair<QByteArray, QByteArray>> headers) {
    if (begun_ || !socket_) return;
    // Setting both flags turns later begin(), write(), finish() and drop() calls into no-ops.
    begun_ = true;
    ended_ = true;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " Status\r\nContent-Type: " + contentType +
                      "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n";
    for (const auto &[k, v] : headers) head += k + ": " + v + "\r\n";
    socket_->write(head + "\r\n" + body);
    socket_->flush();
    socket_->disconnectFromHost();
}

}  // namespace firebase::fake

/*
 * Serves one generated 4x4 PNG for whatever is requested, on a free loopback port. Each request is
 * logged before it is answered, and requestReceived() follows the write, so a slot already finds
 * the new entry in requests().
 */
#include "fake_image_host.h"

#include <QBuffer>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QImage>
#include <QTcpServer>

namespace {

QByteArray smallPng() {
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

}  // namespace

FakeImageHost::FakeImageHost(QObject *parent) : QObject(parent) {
    server_.setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        const QUrl url = request.url();
        // The "?" is added only when the URL has a query: "/a.png?w=2" is logged whole, "/a.png"
        // without a trailing mark.
        requests_ << url.path() + (url.hasQuery() ? QLatin1Char('?') + url.query() : QString());
        responder.write(smallPng(), QByteArrayLiteral("image/png"));
        emit requestReceived();
    });
    // Listening comes before the loop below, because servers() lists only listeners already bound.
    port_ = server_.listen(QHostAddress(QHostAddress::LocalHost), 0);
    // Counted before the server reads a byte: a connection that never sends a request counts too.
    for (QTcpServer *listener : server_.servers())
        connect(listener, &QTcpServer::newConnection, this, [this] { ++connections_; });
}

QUrl FakeImageHost::url(const QString &path) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(port_).arg(path));
}

/*
 * Puts its own TLS listener in front of a QWebSocketServer, so that each upgrade request is seen
 * before it is accepted. A new socket goes through onEncrypted() to onRequestBytes(), which waits
 * for the whole request head, records it and either refuses with an HTTP status or hands the
 * socket to webSockets_. Accepted sockets come back through newConnection and get a record in
 * connections_. The index used by signals and methods is the position there; records are not
 * removed, so it stays valid. Refused upgrades appear only in upgrades_, so positions in the two
 * lists can differ.
 */
#include "fake_stt_websocket_server.h"

#include <QSslConfiguration>
#include <QSslSocket>

namespace {

QByteArray reasonOf(int status) {
    switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

}  // namespace

QList<QPair<QString, QString>> FakeSttWebSocketServer::Upgrade::queryItems() const {
    // Keeps repeated keys and their order: "a=x%20y&a=z" gives ("a", "x y") and ("a", "z").
    return QUrlQuery(query).queryItems(QUrl::FullyDecoded);
}

// webSockets_ does not listen itself. It runs in non-secure mode because server_ has already done
// the TLS work on the sockets it is given.
FakeSttWebSocketServer::FakeSttWebSocketServer(const QSslCertificate &certificate, const QSslKey &key, QObject *parent)
    : QObject(parent), webSockets_(QStringLiteral("fake-stt"), QWebSocketServer::NonSecureMode) {
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setLocalCertificate(certificate);
    ssl.setPrivateKey(key);
    ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
    server_.setSslConfiguration(ssl);
    connect(&server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
        // One signal can stand for several waiting connections, so the queue is emptied each time.
        while (server_.hasPendingConnections()) {
            auto *socket = qobject_cast<QSslSocket *>(server_.nextPendingConnection());
            if (socket) onEncrypted(socket);
        }
    });
    connect(&webSockets_, &QWebSocketServer::newConnection, this, [this] {
        while (webSockets_.hasPendingConnections()) {
            QWebSocket *ws = webSockets_.nextPendingConnection();
            ws->setParent(this);
            // Taken before the push, so it is the new record's position. The handlers capture this
            // index and look the record up on each call.
            const int index = int(connections_.size());
            auto record = std::make_unique<Connection>();
            record->socket = ws;
            connections_.push_back(std::move(record));
            connect(ws, &QWebSocket::textMessageReceived, this, [this, index](const QString &text) {
                receivedBytes_ += text.size();
                ++receivedFrames_;
                // The counters above run either way; with recording off, no frame is stored and
                // frameReceived is not emitted.
                if (!recordFrames_) return;
                connections_[size_t(index)]->frames.push_back({false, text.toUtf8()});
                emit frameReceived(index);
            });
            connect(ws, &QWebSocket::binaryMessageReceived, this, [this, index](const QByteArray &bytes) {
                receivedBytes_ += bytes.size();
                ++receivedFrames_;
                if (!recordFrames_) return;
                connections_[size_t(index)]->frames.push_back({true, bytes});
                emit frameReceived(index);
            });
            connect(ws, &QWebSocket::disconnected, this, [this, index, ws] {
                auto &c = *connections_[size_t(index)];
                // Keeps connectionEnded to one emission per connection.
                if (c.ended) return;
                c.ended = true;
                c.clientCloseCode = int(ws->closeCode());
                emit connectionEnded(index);
            });
            // Comes after the record is stored and the handlers are connected, so a slot or the
            // callback can call sendText(index, ...) at once.
            emit connectionOpened(index);
            if (onConnection_) onConnection_(index);
        }
    });
    // A port of 0 means that listening failed.
    port_ = server_.listen(QHostAddress(QHostAddress::LocalHost), 0) ? server_.serverPort() : 0;
}

// Aborting here, while the members still exist, means that a disconnected signal raised by it
// still finds its record in connections_.
FakeSttWebSocketServer::~FakeSttWebSocketServer() {
    for (auto &c : connections_)
        if (c->socket) c->socket->abort();
}

void FakeSttWebSocketServer::onEncrypted(QSslSocket *socket) {
    socket->setParent(this);
    connect(socket, &QIODevice::readyRead, this, [this, socket] { onRequestBytes(socket); });
    // Bytes that arrived before the connect above may raise no further readyRead, so they are
    // handled now.
    if (socket->bytesAvailable() > 0) onRequestBytes(socket);
}

void FakeSttWebSocketServer::onRequestBytes(QSslSocket *socket) {
    // Peeking leaves the request in the buffer, since QWebSocketServer has to read the handshake
    // itself. An incomplete head just waits for the next readyRead, which looks again from the
    // start.
    const QByteArray head = socket->peek(64 * 1024);
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) return;
    socket->disconnect(this);  // the request is complete; whoever answers reads it
    Upgrade upgrade;
    const QList<QByteArray> lines = head.left(end).split('\n');
    // "GET /v1/x?y=1 HTTP/1.1" gives path "/v1/x" and query "y=1". value() turns a missing field
    // into an empty one instead of reading out of range.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    const QByteArray target = requestLine.value(1);
    const qsizetype mark = target.indexOf('?');
    upgrade.path = QString::fromUtf8(mark < 0 ? target : target.left(mark));
    upgrade.query = mark < 0 ? QString() : QString::fromUtf8(target.mid(mark + 1));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        // Only the first colon splits, so a value such as "localhost:443" stays whole. A repeated
        // header keeps its last value.
        const qsizetype colon = line.indexOf(':');
        if (colon > 0) upgrade.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    int status = upgradeStatus_;
    if (!queued_.empty()) {
        status = queued_.front();
        queued_.pop_front();
    }
    upgrade.answeredStatus = status;
    upgrades_.push_back(upgrade);
    // The status is already chosen, so a slot that changes it affects the next upgrade, not this
    // one.
    emit upgradeReceived();
    if (status == 101) {
        webSockets_.handleConnection(socket);
        return;
    }
    // Consumes the peeked head with its 4-byte blank line before the refusal is written.
    socket->read(end + 4);
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonOf(status) +
                  "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    socket->flush();
    socket->disconnectFromHost();
}

QStringList FakeSttWebSocketServer::textFramesOf(int index) const {
    QStringList out;
    for (const auto &f : connection(index).frames)
        if (!f.binary) out << QString::fromUtf8(f.data);
    return out;
}

// Joins the payloads in order of arrival, so frame boundaries are lost; framesOf() keeps them.
QByteArray FakeSttWebSocketServer::binaryBytesOf(int index) const {
    QByteArray out;
    for (const auto &f : connection(index).frames)
        if (f.binary) out += f.data;
    return out;
}

// Does nothing once the socket is gone, but an index that was never handed out throws
// std::out_of_range. The same holds for the three methods below.
void FakeSttWebSocketServer::sendText(int index, const QString &text) {
    if (auto &s = connections_.at(size_t(index))->socket) s->sendTextMessage(text);
}

void FakeSttWebSocketServer::sendBinary(int index, const QByteArray &bytes) {
    if (auto &s = connections_.at(size_t(index))->socket) s->sendBinaryMessage(bytes);
}

// Starts the closing handshake; the record is marked as ended only when the socket reports that it
// has disconnected.
void FakeSttWebSocketServer::closeConnection(int index, int code) {
    if (auto &s = connections_.at(size_t(index))->socket) s->close(QWebSocketProtocol::CloseCode(code));
}

void FakeSttWebSocketServer::drop(int index) {
    if (auto &s = connections_.at(size_t(index))->socket) s->abort();
}

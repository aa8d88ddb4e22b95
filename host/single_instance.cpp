#include "single_instance.h"

#include <QDataStream>
#include <QLocalSocket>
#include <QStandardPaths>

#include <unistd.h>

namespace {
// Arguments larger than this are refused: a peer cannot make us buffer without limit.
constexpr qint64 kMaxMessageBytes = 64 * 1024;
}  // namespace

SingleInstance::SingleInstance(QString key, QObject *parent) : QObject(parent), key_(std::move(key)) {
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                if (socket->bytesAvailable() > kMaxMessageBytes) {
                    socket->abort();
                    return;
                }
                QDataStream in(socket);
                in.startTransaction();
                QStringList arguments;
                in >> arguments;
                if (!in.commitTransaction()) return;  // wait for the rest
                socket->write("ok");
                socket->flush();
                emit argumentsReceived(arguments);
            });
        }
    });
}

QString SingleInstance::defaultKey() { return QStringLiteral("rozi-single-instance-%1").arg(getuid()); }

bool SingleInstance::handOver(const QStringList &arguments, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(key_);
    if (!socket.waitForConnected(timeoutMs)) return false;
    QByteArray block;
    QDataStream out(&block, QIODevice::WriteOnly);
    out << arguments;
    socket.write(block);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    if (!socket.waitForReadyRead(timeoutMs)) return false;
    return socket.readAll() == "ok";
}

bool SingleInstance::listen() {
    // Only this user may connect.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (server_.listen(key_)) return true;
    // A socket left by a crashed instance: nobody answers on it, so it can be replaced.
    QLocalServer::removeServer(key_);
    return server_.listen(key_);
}

#include "single_instance.h"

#include <QDataStream>
#include <QLocalSocket>
#include <QStandardPaths>

#include <unistd.h>

SingleInstance::SingleInstance(QString key, QObject *parent) : QObject(parent), key_(std::move(key)) {
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                if (socket->bytesAvailable() > kMaxMessageBytes) {
                    socket->abort();
                    return;
                }
                const HandOverMessage message = decodeHandOver(socket->peek(socket->bytesAvailable()));
                if (message.status == HandOverMessage::Status::Incomplete) return;  // wait for the rest
                if (message.status == HandOverMessage::Status::Malformed) {
                    socket->abort();
                    return;
                }
                socket->read(message.length);
                socket->write("ok");
                socket->flush();
                emit argumentsReceived(message.arguments);
            });
        }
    });
}

QString SingleInstance::defaultKey() { return QStringLiteral("rozi-single-instance-%1").arg(getuid()); }

QByteArray SingleInstance::encodeHandOver(const QStringList &arguments) {
    QByteArray block;
    QDataStream out(&block, QIODevice::WriteOnly);
    out << arguments;
    return block;
}

HandOverMessage SingleInstance::decodeHandOver(const QByteArray &bytes) {
    // The count is read on its own: QDataStream would reserve room for as many strings as it
    // claims before reading any of them.
    QDataStream in(bytes);
    HandOverMessage message;
    quint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok) return message;
    // Every string takes at least its 4-byte length.
    if (count > quint32((kMaxMessageBytes - 4) / 4)) {
        message.status = HandOverMessage::Status::Malformed;
        return message;
    }
    for (quint32 i = 0; i < count; ++i) {
        QString argument;
        in >> argument;
        if (in.status() == QDataStream::ReadPastEnd) return message;
        if (in.status() != QDataStream::Ok) {
            message.status = HandOverMessage::Status::Malformed;
            return message;
        }
        message.arguments.append(argument);
    }
    message.status = HandOverMessage::Status::Complete;
    message.length = qsizetype(in.device()->pos());
    return message;
}

bool SingleInstance::handOver(const QStringList &arguments, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(key_);
    if (!socket.waitForConnected(timeoutMs)) return false;
    socket.write(encodeHandOver(arguments));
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

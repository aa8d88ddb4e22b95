#include "single_instance.h"

#include "runtime/logger.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QtEndian>

#include <memory>

#include <unistd.h>

namespace {

// A launch that finds the lock held but nobody listening yet tries again after this pause.
constexpr unsigned long kRetryPauseMs = 50;

}  // namespace

namespace {

// The lock and the socket live in the per-user runtime folder; never in the working folder, and
// the socket never in the shared temporary folder, where another user could take its name first.
QString runtimeFolderOr(const QString &folder) {
    return folder.isEmpty() ? SingleInstance::defaultLockFolder() : folder;
}

}  // namespace

SingleInstance::SingleInstance(QString key, QString lockFolder, QObject *parent)
    : QObject(parent),
      key_(QDir(runtimeFolderOr(lockFolder)).filePath(key + QStringLiteral(".socket"))),
      lock_(QDir(runtimeFolderOr(lockFolder)).filePath(key + QStringLiteral(".lock"))) {
    // Only a gone owner makes the lock stale, however long it has been held.
    lock_.setStaleLockTime(0);
    QDir().mkpath(runtimeFolderOr(lockFolder));
    // Only this user may connect.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    serve();
}

QString SingleInstance::defaultKey() { return QStringLiteral("rozi-single-instance-%1").arg(getuid()); }

QString SingleInstance::defaultLockFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

std::optional<QByteArray> SingleInstance::encode(const QStringList &arguments) {
    QByteArray block;
    QDataStream out(&block, QIODevice::WriteOnly);
    out << arguments;
    if (block.size() > kMaxMessageBytes) return std::nullopt;
    return block;
}

SingleInstance::DecodeStatus SingleInstance::decode(const QByteArray &bytes, QStringList &arguments) {
    // The QDataStream form of a string list, read by hand so that a count or a length from the
    // peer is checked before anything is allocated for it.
    const char *data = bytes.constData();
    const qsizetype size = bytes.size();
    qsizetype pos = 0;
    auto readLength = [&](quint32 &value) {
        if (size - pos < 4) return false;
        value = qFromBigEndian<quint32>(data + pos);
        pos += 4;
        return true;
    };
    quint32 count = 0;
    if (!readLength(count)) return DecodeStatus::Incomplete;
    if (count > quint32(kMaxMessageBytes / 4)) return DecodeStatus::Bad;  // each string takes 4 bytes at least
    QStringList out;
    for (quint32 i = 0; i < count; ++i) {
        quint32 length = 0;
        if (!readLength(length)) return DecodeStatus::Incomplete;
        if (length == 0xffffffffu) {
            out << QString();
            continue;
        }
        if (length % 2 != 0 || length > quint32(kMaxMessageBytes)) return DecodeStatus::Bad;
        if (size - pos < qsizetype(length)) return DecodeStatus::Incomplete;
        QString text(qsizetype(length / 2), Qt::Uninitialized);
        for (qsizetype c = 0; c < text.size(); ++c) text[c] = QChar(qFromBigEndian<quint16>(data + pos + 2 * c));
        pos += length;
        out << text;
    }
    if (pos != size) return DecodeStatus::Bad;
    arguments = out;
    return DecodeStatus::Complete;
}

void SingleInstance::serve() {
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            auto received = std::make_shared<QByteArray>();
            auto done = std::make_shared<bool>(false);
            connect(socket, &QLocalSocket::readyRead, socket, [this, socket, received, done] {
                if (*done) {
                    socket->readAll();  // one hand-over per connection
                    return;
                }
                received->append(socket->read(kMaxMessageBytes + 1 - received->size()));
                if (received->size() > kMaxMessageBytes) {
                    logger().w(QStringLiteral("[Host] Refused a hand-over larger than %1 bytes").arg(kMaxMessageBytes));
                    socket->abort();
                    socket->deleteLater();
                    return;
                }
                QStringList arguments;
                switch (decode(*received, arguments)) {
                case DecodeStatus::Incomplete: return;  // wait for the rest
                case DecodeStatus::Bad:
                    logger().w("[Host] Refused a malformed hand-over");
                    socket->abort();
                    socket->deleteLater();
                    return;
                case DecodeStatus::Complete: break;
                }
                *done = true;
                received->clear();
                socket->write("ok");
                socket->flush();
                emit argumentsReceived(arguments);
            });
        }
    });
}

SingleInstance::Lock SingleInstance::takeLock() {
    if (lock_.isLocked() || lock_.tryLock(0)) return Lock::Taken;
    return lock_.error() == QLockFile::LockFailedError ? Lock::HeldElsewhere : Lock::Unusable;
}

bool SingleInstance::listenHoldingLock() {
    if (server_.isListening() || server_.listen(key_)) return true;
    // The lock is ours, so a socket under this name was left by an owner that is gone.
    QLocalServer::removeServer(key_);
    return server_.listen(key_);
}

bool SingleInstance::listen() {
    switch (takeLock()) {
    case Lock::Taken: return listenHoldingLock();
    case Lock::HeldElsewhere: return false;
    case Lock::Unusable: break;
    }
    // Without a usable lock nobody can tell a live socket from a stale one: never replace it.
    logger().w("[Host] The single-instance lock cannot be used", lock_.fileName());
    return server_.isListening() || server_.listen(key_);
}

bool SingleInstance::handOver(const QStringList &arguments, int timeoutMs) {
    const auto block = encode(arguments);
    if (!block) return false;
    QLocalSocket socket;
    socket.connectToServer(key_);
    if (!socket.waitForConnected(timeoutMs)) return false;
    socket.write(*block);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    if (!socket.waitForReadyRead(timeoutMs)) return false;
    return socket.readAll() == "ok";
}

SingleInstance::Role SingleInstance::claim(const QStringList &arguments, std::chrono::milliseconds slice,
                                           std::chrono::milliseconds patience) {
    auto block = encode(arguments);
    if (!block) {
        logger().e(QStringLiteral("[Host] This launch's arguments exceed %1 bytes and are not handed over")
                       .arg(kMaxMessageBytes));
        block = encode({});
    }
    const int sliceMs = int(slice.count());
    const QDeadlineTimer deadline(patience);
    for (;;) {
        switch (takeLock()) {
        case Lock::Taken:
            if (!listenHoldingLock()) logger().w("[Host] Single-instance socket unavailable; continuing without it");
            return Role::Primary;
        case Lock::Unusable:
            // Ownership cannot be decided: hand over when someone answers, else run without replacing
            // anybody's socket.
            if (handOver(arguments, sliceMs)) return Role::HandedOver;
            if (!listen()) logger().w("[Host] Single-instance socket unavailable; continuing without it");
            return Role::Primary;
        case Lock::HeldElsewhere: break;
        }

        QLocalSocket socket;
        socket.connectToServer(key_);
        if (socket.waitForConnected(sliceMs)) {
            socket.write(*block);
            socket.flush();
            // The owner answers once its event loop runs; it may be busy starting up for a while.
            QByteArray answer;
            while (socket.state() == QLocalSocket::ConnectedState) {
                if (socket.waitForReadyRead(sliceMs)) {
                    answer += socket.readAll();
                    if (answer.size() < 2) continue;
                    return answer.startsWith("ok") ? Role::HandedOver : Role::Unanswered;
                }
                if (socket.state() != QLocalSocket::ConnectedState) break;
                emit stillWaiting();
                if (deadline.hasExpired()) return Role::Unanswered;
            }
            // The owner closed the connection unanswered: it ended or refused. Decide again.
        }
        // Otherwise the owner is between taking the lock and listening, or has just gone.
        if (deadline.hasExpired()) return Role::Unanswered;
        QThread::msleep(kRetryPauseMs);
    }
}

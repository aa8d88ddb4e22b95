#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>

// One hand-over message as read so far: the arguments once it is complete, a wait while bytes are
// missing, a refusal when the bytes can never become a message.
struct HandOverMessage {
    enum class Status { Complete, Incomplete, Malformed };
    Status status = Status::Incomplete;
    QStringList arguments;  // Complete only
    qsizetype length = 0;   // bytes the complete message took
};

// One running instance per user: the first launch listens on a local socket; a later launch hands
// its arguments to it and exits.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // Messages larger than this are refused: a peer cannot make us buffer without limit.
    static constexpr qsizetype kMaxMessageBytes = 64 * 1024;

    // `key` names the socket (per user and application).
    explicit SingleInstance(QString key, QObject *parent = nullptr);

    // Sends `arguments` to a running instance; true when one received them (this launch then ends).
    bool handOver(const QStringList &arguments, int timeoutMs = 2000);
    // Starts listening; false when the socket could not be created.
    bool listen();

    static QString defaultKey();

    // The message a later launch sends (a QDataStream string list).
    static QByteArray encodeHandOver(const QStringList &arguments);
    // Reads the bytes received so far; memory stays bounded by their size whatever the counts say.
    static HandOverMessage decodeHandOver(const QByteArray &bytes);

signals:
    // A later launch handed over its arguments.
    void argumentsReceived(const QStringList &arguments);

private:
    QString key_;
    QLocalServer server_;
};

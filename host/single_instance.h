#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>

// One running instance per user: the first launch listens on a local socket; a later launch hands
// its arguments to it and exits.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `key` names the socket (per user and application).
    explicit SingleInstance(QString key, QObject *parent = nullptr);

    // Sends `arguments` to a running instance; true when one received them (this launch then ends).
    bool handOver(const QStringList &arguments, int timeoutMs = 2000);
    // Starts listening; false when the socket could not be created.
    bool listen();

    static QString defaultKey();

signals:
    // A later launch handed over its arguments.
    void argumentsReceived(const QStringList &arguments);

private:
    QString key_;
    QLocalServer server_;
};

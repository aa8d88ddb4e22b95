#pragma once

#include <QHttpServer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

// A loopback image host on 127.0.0.1 (a free port): answers every request with a small PNG and
// records the path and query of each, in arrival order, and counts the connections made to it, so a
// test can tell whether anything asked.
class FakeImageHost : public QObject {
    Q_OBJECT
public:
    explicit FakeImageHost(QObject *parent = nullptr);

    quint16 port() const { return port_; }
    // "http://127.0.0.1:<port>/<path>".
    QUrl url(const QString &path) const;
    const QStringList &requests() const { return requests_; }
    int connections() const { return connections_; }

signals:
    void requestReceived();

private:
    QHttpServer server_;
    quint16 port_ = 0;
    QStringList requests_;
    int connections_ = 0;
};

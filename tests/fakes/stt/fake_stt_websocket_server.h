#pragma once

// Loopback TLS WebSocket fake of the cloud speech-to-text services. A QSslServer accepts the
// connection, peeks at the upgrade request and records it, then either answers a scripted HTTP
// status (a refused upgrade) or hands the socket to QWebSocketServer. Every frame the client sends
// is recorded per connection; tests send text or binary frames, close or drop connections.
#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QString>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class FakeSttWebSocketServer : public QObject {
    Q_OBJECT
public:
    struct Upgrade {
        QString path;
        QString query;                         // as sent (still percent-encoded)
        QMap<QByteArray, QByteArray> headers;  // names in lower case
        int answeredStatus = 101;
        // The decoded query items in order.
        QList<QPair<QString, QString>> queryItems() const;
    };
    struct Frame {
        bool binary = false;
        QByteArray data;
    };
    struct Connection {
        QPointer<QWebSocket> socket;
        std::vector<Frame> frames;
        bool ended = false;
        std::optional<int> clientCloseCode;
    };

    FakeSttWebSocketServer(const QSslCertificate &certificate, const QSslKey &key, QObject *parent = nullptr);
    ~FakeSttWebSocketServer() override;

    quint16 port() const { return port_; }
    QString baseUrl() const { return QStringLiteral("https://localhost:%1").arg(port_); }

    // The status the following upgrades get (101 accepts); a queued status is used first.
    void setUpgradeStatus(int status) { upgradeStatus_ = status; }
    void queueUpgradeStatus(int status) { queued_.push_back(status); }
    // Runs for every accepted connection (its index), e.g. to send a greeting.
    void setOnConnection(std::function<void(int index)> fn) { onConnection_ = std::move(fn); }

    const std::vector<Upgrade> &upgrades() const { return upgrades_; }
    int connectionCount() const { return int(connections_.size()); }
    const Connection &connection(int index) const { return *connections_.at(size_t(index)); }
    std::vector<Frame> framesOf(int index) const { return connection(index).frames; }
    QStringList textFramesOf(int index) const;
    QByteArray binaryBytesOf(int index) const;

    // Benchmarks: count frames without keeping them (the counters may be read from any thread).
    void setRecordFrames(bool record) { recordFrames_ = record; }
    qint64 receivedFrames() const { return receivedFrames_.load(); }
    qint64 receivedBytes() const { return receivedBytes_.load(); }

    void sendText(int index, const QString &text);
    void sendBinary(int index, const QByteArray &bytes);
    void closeConnection(int index, int code = 1000);
    // Ends the connection without a close handshake.
    void drop(int index);

signals:
    void upgradeReceived();
    void connectionOpened(int index);
    void frameReceived(int index);
    void connectionEnded(int index);

private:
    void onEncrypted(QSslSocket *socket);
    void onRequestBytes(QSslSocket *socket);

    QSslServer server_;
    QWebSocketServer webSockets_;
    quint16 port_ = 0;
    int upgradeStatus_ = 101;
    std::deque<int> queued_;
    std::function<void(int)> onConnection_;
    std::vector<Upgrade> upgrades_;
    std::vector<std::unique_ptr<Connection>> connections_;
    bool recordFrames_ = true;
    std::atomic<qint64> receivedFrames_{0};
    std::atomic<qint64> receivedBytes_{0};
};

#pragma once

// The one secure WebSocket client of the speech-to-text providers, over QtWebSockets: request
// headers, an optional connect limit on the Clock, then open / text / binary / error / end
// signals. TLS verification is always on. A refused upgrade is reported once, as an error whose
// text contains "HTTP status code: " and the status. An incoming message over 16 MiB ends the
// socket with an error.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSslCertificate>
#include <QUrl>

#include <chrono>
#include <optional>

#include <qcoro/qcorotask.h>

class QWebSocket;
class ClockTimer;

class SecureWebSocket : public QObject {
    Q_OBJECT
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    static constexpr quint64 kMaxIncomingMessageBytes = 16ull * 1024 * 1024;
    static constexpr qsizetype kMaxPendingBytes = 16 * 1024 * 1024;

    explicit SecureWebSocket(QObject *parent = nullptr);
    ~SecureWebSocket() override;

    // Starts opening; the outcome arrives as opened() or errorOccurred() + finished().
    void open(const QUrl &url, const Headers &headers,
              std::optional<std::chrono::milliseconds> connectLimit = std::nullopt);
    bool isOpen() const;
    bool isFinished() const { return finished_; }
    // Sent now when open; while the socket is still opening, queued (up to kMaxPendingBytes) and
    // sent in order once it opens. False when the socket has ended or the queue is full.
    bool sendText(const QString &text);
    bool sendBinary(const QByteArray &bytes);
    // Closes with `code` and completes when the socket has ended (at once when it already has).
    QCoro::Task<void> close(int code = 1000);

    // Extra trusted roots for the TLS handshake (tests only: the fakes' certificate).
    static void setExtraCaCertificates(QList<QSslCertificate> certificates);
    static QList<QSslCertificate> extraCaCertificates();

signals:
    void opened();
    void textReceived(const QString &text);
    void binaryReceived(const QByteArray &bytes);
    void errorOccurred(const QString &error);
    // The end of the socket's stream; emitted once.
    void finished();

private:
    void reportError(const QString &text);
    void finish();
    void countIncoming(qsizetype bytes, bool lastFrame);

    QWebSocket *socket_ = nullptr;
    ClockTimer *connectTimer_ = nullptr;
    bool refusalReported_ = false;
    bool finished_ = false;
    bool wasOpen_ = false;
    bool tooLarge_ = false;  // an incoming message passed the bound; nothing more is passed on
    quint64 messageBytes_ = 0;  // of the incoming message so far
    struct Pending {
        bool binary;
        QByteArray data;
    };
    QList<Pending> pending_;
    qsizetype pendingBytes_ = 0;
    bool queue(bool binary, QByteArray data);
};

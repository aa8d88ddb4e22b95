#pragma once

#include <QByteArray>
#include <QHttpServer>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class QHttpServerResponder;

// A loopback HTTPS (or, without a certificate, plain HTTP) server of model files, for download tests: entity tags or Last-Modified,
// ranged answers (200, 206, 416) with If-Range or none at all, redirects, a connection dropped after a number of body
// bytes, a stalled body, a Content-Encoding header, and a log of every request.
class FakeModelServer : public QObject {
    Q_OBJECT
public:
    struct File {
        QByteArray body;
        QByteArray etag;          // sent when not empty
        QByteArray lastModified;  // sent when not empty
        QByteArray contentEncoding;
        std::optional<qint64> dropAt;   // file offset at which the connection is cut (once)
        std::optional<qint64> stallAt;  // file offset at which the body stops without ending
        std::optional<int> status;      // forces this status with an empty body
        QByteArray location;            // sent when not empty (with a forced 3xx status: a redirect)
        bool acceptRanges = true;       // "Accept-Ranges: bytes" is sent and ranges are answered
    };
    struct Request {
        QByteArray method;  // "GET", "HEAD", …
        QString path;
        std::map<QByteArray, QByteArray> headers;  // names lower-cased
        quint16 peerPort = 0;                      // the client's end of the connection it came on
        QByteArray header(const char *name) const;
    };

    FakeModelServer(const QSslCertificate &certificate, const QSslKey &key, QObject *parent = nullptr);
    // Plain HTTP, for a client in another process that cannot be given a trusted root.
    explicit FakeModelServer(QObject *parent = nullptr);
    ~FakeModelServer() override;

    void setFile(const QString &path, File file);
    File &file(const QString &path) { return files_[path]; }
    QString url(const QString &path) const;
    const std::vector<Request> &requests() const { return requests_; }
    void clearRequests() { requests_.clear(); }

private:
    void serve();
    void respond(const Request &request, QHttpServerResponder &&responder);

    QHttpServer server_;
    quint16 port_ = 0;
    bool tls_ = true;
    std::map<QString, File> files_;
    std::vector<Request> requests_;
    std::vector<std::unique_ptr<QHttpServerResponder>> stalled_;
    // Their sockets, which the server deletes once a client has gone.
    std::vector<QPointer<QTcpSocket>> stalledSockets_;
};

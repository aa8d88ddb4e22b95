#pragma once

// Loopback HTTPS fake of the cloud speech-to-text services' file transcription: every request is
// recorded (path, query, headers, body and, for multipart forms, the parts in order) and answered
// with the next scripted status and body, or the default answer.
#include <QByteArray>
#include <QHttpServer>
#include <QMap>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>

#include <deque>
#include <vector>

class FakeSttBatchServer : public QObject {
    Q_OBJECT
public:
    struct Part {
        QByteArray name;
        QByteArray fileName;  // empty for a plain field
        QByteArray contentType;
        QByteArray body;
    };
    struct Request {
        QString path;
        QString query;
        QMap<QByteArray, QByteArray> headers;  // names in lower case
        QByteArray body;
        std::vector<Part> parts;
    };
    struct Answer {
        int status = 200;
        QByteArray body;
    };

    FakeSttBatchServer(const QSslCertificate &certificate, const QSslKey &key, QObject *parent = nullptr);

    quint16 port() const { return port_; }
    QString baseUrl() const { return QStringLiteral("https://localhost:%1").arg(port_); }
    void queue(Answer answer) { answers_.push_back(std::move(answer)); }
    void setDefaultAnswer(Answer answer) { default_ = std::move(answer); }
    const std::vector<Request> &requests() const { return requests_; }

private:
    QHttpServer server_;
    quint16 port_ = 0;
    std::deque<Answer> answers_;
    Answer default_;
    std::vector<Request> requests_;
};

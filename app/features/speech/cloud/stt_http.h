#pragma once

// HTTPS for the cloud clients' file transcription: one shared network manager, TLS verification
// always on (with the extra roots tests install on SecureWebSocket), no redirects. An answer whose
// body passes kMaxResponseBytes is abandoned and comes back as a transport failure.
#include <QByteArray>
#include <QNetworkRequest>
#include <QString>

#include <chrono>
#include <optional>

#include <qcoro/qcorotask.h>

class QHttpMultiPart;
class QNetworkAccessManager;

namespace stt_http {

inline constexpr qint64 kMaxResponseBytes = 16 * 1024 * 1024;

struct Response {
    int status = 0;  // 0 when no HTTP answer arrived
    QByteArray body;
    QString errorText;  // the transport failure, when status is 0
    bool timedOut = false;
};

// Per-request limits on the App clock: for the answer to begin, then for its body. None: no limit.
struct Limits {
    std::optional<std::chrono::milliseconds> start;
    std::optional<std::chrono::milliseconds> body;
};

QNetworkAccessManager &network();
QNetworkRequest request(const QUrl &url);
// Never throws for network failures; they come back in the response.
QCoro::Task<Response> post(QNetworkRequest request, QByteArray body, Limits limits = {});
// Takes `multipart` (its file parts stream from disk) and deletes it with the reply.
QCoro::Task<Response> postMultipart(QNetworkRequest request, QHttpMultiPart *multipart, Limits limits = {});

}  // namespace stt_http

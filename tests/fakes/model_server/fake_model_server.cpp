/*
 * Serves in-memory files over loopback HTTP or TLS and logs each request before answering it. Both
 * constructors end in serve(), which installs one catch-all handler and then listens. The handler
 * copies the request into requests_ and passes it to respond(), which looks the path up in files_
 * and works out status, headers and body from that entry. Stalled answers are parked in stalled_,
 * with their sockets tracked beside them so that the destructor can cut them off.
 */
#include "fake_model_server.h"

#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QRegularExpression>
#include <QTcpSocket>

// The lookup is exact and serve() stores names in lower case, so `name` must be lower case too:
// "range" finds a Range header, "Range" finds nothing. An absent header and an empty one both give
// an empty array.
QByteArray FakeModelServer::Request::header(const char *name) const {
    const auto it = headers.find(QByteArray(name));
    return it == headers.end() ? QByteArray() : it->second;
}

FakeModelServer::FakeModelServer(const QSslCertificate &certificate, const QSslKey &key, QObject *parent)
    : QObject(parent) {
    // Has to come before serve(), because listen() opens a TLS or a plain listener according to
    // what is set up by then.
    server_.sslSetup(certificate, key);
    serve();
}

FakeModelServer::FakeModelServer(QObject *parent) : QObject(parent), tls_(false) { serve(); }

void FakeModelServer::serve() {
    // No routes are registered, so the missing handler receives every request.
    server_.setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        Request r;
        static const std::map<QHttpServerRequest::Method, QByteArray> kMethods = {
            {QHttpServerRequest::Method::Get, "GET"}, {QHttpServerRequest::Method::Head, "HEAD"},
            {QHttpServerRequest::Method::Post, "POST"}, {QHttpServerRequest::Method::Put, "PUT"}};
        const auto method = kMethods.find(request.method());
        r.method = method == kMethods.end() ? QByteArray("OTHER") : method->second;
        r.path = request.url().path();
        // A header sent twice keeps only its last value.
        for (const auto &h : request.headers()) r.headers[h.first.toLower()] = h.second;
        if (const QTcpSocket *socket = responder.socket()) r.peerPort = socket->peerPort();
        // Logged before the answer, so unknown paths and stalled or dropped transfers show up in
        // requests() as well.
        requests_.push_back(r);
        respond(r, std::move(responder));
    });
    port_ = server_.listen(QHostAddress(QHostAddress::LocalHost), 0);
}

FakeModelServer::~FakeModelServer() {
    for (const QPointer<QTcpSocket> &socket : stalledSockets_)
        if (socket) socket->abort();
}

void FakeModelServer::setFile(const QString &path, File file) { files_[path] = std::move(file); }

// The path is filled in last, so an escape such as %20 in it is not taken for a placeholder.
QString FakeModelServer::url(const QString &path) const {
    return (tls_ ? QStringLiteral("https://localhost:%1%2") : QStringLiteral("http://127.0.0.1:%1%2")).arg(port_).arg(path);
}

void FakeModelServer::respond(const Request &request, QHttpServerResponder &&responder) {
    const auto found = files_.find(request.path);
    if (found == files_.end()) {
        responder.write(QHttpServerResponder::StatusCode::NotFound);
        return;
    }
    // A reference, not a copy: clearing dropAt below must reach the stored entry.
    File &file = found->second;
    const qint64 size = file.body.size();
    // If-Range is compared byte for byte with the entity tag or, without one, with the
    // Last-Modified text; no date is parsed. On a mismatch the range is ignored and the whole file
    // goes out with 200.
    const QByteArray validator = !file.etag.isEmpty() ? file.etag : file.lastModified;
    qint64 start = 0;
    bool ranged = false;
    // Only open-ended ranges match: "bytes=100-" does, while "bytes=0-99" and "bytes=-5" get the
    // whole file.
    static const QRegularExpression rangePattern(QStringLiteral("^bytes=(\\d+)-$"));
    const auto match = rangePattern.match(QString::fromLatin1(request.header("range")));
    const QByteArray ifRange = request.header("if-range");
    if (file.acceptRanges && match.hasMatch() && (ifRange.isEmpty() || ifRange == validator)) {
        ranged = true;
        start = match.captured(1).toLongLong();
    }
    int status = ranged ? 206 : 200;
    // For a 10-byte file, start 9 still gives 206 with one byte and start 10 gives 416. An empty
    // file answers 416 even to "bytes=0-".
    if (ranged && start >= size) status = 416;
    if (file.status) status = *file.status;

    responder.writeStatusLine(QHttpServerResponder::StatusCode(status));
    if (!file.etag.isEmpty()) responder.writeHeader("ETag", file.etag);
    if (!file.lastModified.isEmpty()) responder.writeHeader("Last-Modified", file.lastModified);
    if (!file.contentEncoding.isEmpty()) responder.writeHeader("Content-Encoding", file.contentEncoding);
    if (!file.location.isEmpty()) responder.writeHeader("Location", file.location);
    if (file.acceptRanges) responder.writeHeader("Accept-Ranges", "bytes");
    responder.writeHeader("Connection", "close");
    QByteArray body;
    if (status == 416) {
        responder.writeHeader("Content-Range", "bytes */" + QByteArray::number(size));
    } else if (!file.status) {
        // With 10 bytes and start 4 this leaves 6, announced as "bytes 4-9/10".
        body = file.body.mid(start);
        if (status == 206)
            responder.writeHeader("Content-Range", "bytes " + QByteArray::number(start) + "-" + QByteArray::number(size - 1) +
                                                       "/" + QByteArray::number(size));
    }
    // The full remaining length is announced even when the body is cut below, which is how the
    // client can tell that bytes are missing.
    responder.writeHeader("Content-Length", QByteArray::number(body.size()));
    // Fetched here because the responder may be moved away below.
    QTcpSocket *socket = responder.socket();
    // Offsets count from the start of the file, not of this answer: stallAt 6 with start 4 sends 2
    // bytes. An offset before start or past the end does nothing, and a forced status has no body
    // to stall.
    if (file.stallAt && *file.stallAt >= start && *file.stallAt < start + body.size()) {
        responder.writeBody(body.left(*file.stallAt - start));
        socket->flush();
        stalledSockets_.emplace_back(socket);
        stalled_.push_back(std::make_unique<QHttpServerResponder>(std::move(responder)));
        return;
    }
    // Same offset rule as the stall, which wins if both apply. With dropAt 6, a first request gets
    // 6 bytes and a retry with "bytes=6-" gets the rest, as the offset is cleared by then.
    if (file.dropAt && *file.dropAt >= start && *file.dropAt < start + body.size()) {
        responder.writeBody(body.left(*file.dropAt - start));
        file.dropAt.reset();  // once
        socket->flush();
        socket->disconnectFromHost();
        return;
    }
    // A whole answer is left for the client to close, as its "Connection: close" asks: a server
    // that closes first can be seen closing before the answer is read, and Qt then sends the same
    // request again on a new connection, a GET the client never asked for.
    responder.writeBody(body);
    socket->flush();
}

/*
 * Records uploads arriving over loopback TLS and replies from a script. Multipart bodies are
 * broken up by splitMultipart() as the request is logged; the answer is then taken from the front
 * of answers_, or from default_ when that is empty. Path and content have no influence on the
 * answer, so answers must be queued in the order the requests will arrive.
 */
#include "fake_stt_batch_server.h"

#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QRegularExpression>

namespace {

// Walks from delimiter to delimiter. A part is kept only if its blank line and a following
// delimiter are both found, so a truncated body yields just the parts before the break.
std::vector<FakeSttBatchServer::Part> splitMultipart(const QByteArray &contentType, const QByteArray &body) {
    std::vector<FakeSttBatchServer::Part> parts;
    const qsizetype at = contentType.indexOf("boundary=");
    if (at < 0) return parts;
    // Everything after "boundary=" (9 characters) is taken, so the boundary has to be the last
    // parameter.
    QByteArray boundary = contentType.mid(at + 9).trimmed();
    if (boundary.startsWith('"')) boundary = boundary.mid(1, boundary.size() - 2);
    const QByteArray delimiter = "--" + boundary;
    qsizetype pos = body.indexOf(delimiter);
    while (pos >= 0) {
        pos += delimiter.size();
        // Two dashes right after a delimiter mark the end of the form.
        if (body.mid(pos, 2) == "--") break;
        pos += 2;  // CRLF
        const qsizetype headEnd = body.indexOf("\r\n\r\n", pos);
        if (headEnd < 0) break;
        const qsizetype next = body.indexOf("\r\n" + delimiter, headEnd + 4);
        if (next < 0) break;
        FakeSttBatchServer::Part part;
        for (const QByteArray &line : body.mid(pos, headEnd - pos).split('\n')) {
            const QByteArray l = line.trimmed();
            if (l.toLower().startsWith("content-type:")) part.contentType = l.mid(13).trimmed();
            static const QRegularExpression name(QStringLiteral(R"re(name="([^"]*)")re"));
            static const QRegularExpression file(QStringLiteral(R"re(filename="([^"]*)")re"));
            if (l.toLower().startsWith("content-disposition:")) {
                const QString text = QString::fromUtf8(l);
                if (auto m = file.match(text); m.hasMatch()) part.fileName = m.captured(1).toUtf8();
                // The `name` pattern also matches inside filename="...", so that piece is cut out
                // first; otherwise a header listing the file name first would give it as the field
                // name.
                const QString withoutFile = QString(text).remove(file);
                if (auto m = name.match(withoutFile); m.hasMatch()) part.name = m.captured(1).toUtf8();
            }
        }
        // The line break before the next delimiter is not part of the body: with headEnd 40 and
        // next 54, the body is the 10 bytes from 44.
        part.body = body.mid(headEnd + 4, next - headEnd - 4);
        parts.push_back(std::move(part));
        // Skips that line break, so pos is again at the start of a delimiter, as the loop expects.
        pos = next + 2;
    }
    return parts;
}

}  // namespace

FakeSttBatchServer::FakeSttBatchServer(const QSslCertificate &certificate, const QSslKey &key, QObject *parent)
    : QObject(parent) {
    server_.setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        Request r;
        r.path = request.url().path();
        // Kept percent-encoded, so tests can check the escaping the client used.
        r.query = request.url().query(QUrl::FullyEncoded);
        for (const auto &h : request.headers()) r.headers[h.first.toLower()] = h.second;
        r.body = request.body();
        if (r.headers.value("content-type").startsWith("multipart/"))
            r.parts = splitMultipart(r.headers.value("content-type"), r.body);
        requests_.push_back(r);
        Answer answer = default_;
        if (!answers_.empty()) {
            answer = answers_.front();
            answers_.pop_front();
        }
        responder.write(answer.body, "application/json", QHttpServerResponder::StatusCode(answer.status));
    });
    // TLS is set up before listen(), which would otherwise open a plain listener.
    server_.sslSetup(certificate, key);
    port_ = server_.listen(QHostAddress(QHostAddress::LocalHost), 0);
}

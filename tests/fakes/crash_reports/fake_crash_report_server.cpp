/*
 * Captures HTTP requests on a loopback port so that tests can inspect what a crash reporter sent.
 * Both constructors install one catch-all handler and then listen; the handler stores each
 * request, answers it and emits a signal. Envelope bodies are kept raw and parsed again on each
 * call to items().
 */
#include "fake_crash_report_server.h"

#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>

// Names match case-insensitively and the first of any duplicates wins; an absent header gives an
// empty array.
QByteArray FakeCrashReportServer::Request::header(const QByteArray &name) const {
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
    return {};
}

FakeCrashReportServer::FakeCrashReportServer(QObject *parent) : QObject(parent) {
    installHandler();
    listen();
}

FakeCrashReportServer::FakeCrashReportServer(const QSslCertificate &certificate, const QSslKey &key, QObject *parent)
    : QObject(parent), tls_(true) {
    installHandler();
    // Must come before listen(), which decides between a plain and a TLS socket when it binds.
    server_.sslSetup(certificate, key);
    listen();
}

void FakeCrashReportServer::installHandler() {
    // No routes are registered, so every method and path ends up here.
    server_.setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        Request r;
        switch (request.method()) {
        case QHttpServerRequest::Method::Post: r.method = QStringLiteral("POST"); break;
        case QHttpServerRequest::Method::Get: r.method = QStringLiteral("GET"); break;
        default: r.method = QStringLiteral("OTHER"); break;
        }
        r.path = request.url().path();
        r.headers = request.headers();
        r.body = request.body();
        requests_.push_back(std::move(r));
        responder.write(QByteArrayLiteral("{}"), QByteArrayLiteral("application/json"),
                        QHttpServerResponder::StatusCode(status_));
        // Emitted after the request is stored, so a directly connected slot already finds it in
        // requests().
        emit requestReceived();
    });
}

// Port 0 lets the system pick a free port; the one actually bound is kept for dsn().
void FakeCrashReportServer::listen() { port_ = server_.listen(QHostAddress(QHostAddress::LocalHost), 0); }

QString FakeCrashReportServer::dsn(const QString &publicKey, const QString &project) const {
    if (tls_) return QStringLiteral("https://%1@localhost:%2/%3").arg(publicKey).arg(port_).arg(project);
    return QStringLiteral("http://%1@127.0.0.1:%2/%3").arg(publicKey).arg(port_).arg(project);
}

std::vector<FakeCrashReportServer::Item> FakeCrashReportServer::parseEnvelope(const QByteArray &body) {
    std::vector<Item> out;
    qsizetype pos = body.indexOf('\n');
    if (pos < 0) return out;
    ++pos;
    while (pos < body.size()) {
        const qsizetype eol = body.indexOf('\n', pos);
        const QByteArray headerText = body.mid(pos, eol < 0 ? -1 : eol - pos);
        if (headerText.trimmed().isEmpty()) break;
        Item item;
        // With exceptions off, a malformed header becomes a discarded value, which is not an
        // object and so takes the newline-delimited path below.
        item.header = nlohmann::ordered_json::parse(headerText.toStdString(), nullptr, false);
        pos = eol < 0 ? body.size() : eol + 1;
        qsizetype length = -1;
        if (item.header.is_object() && item.header.contains("length")) length = item.header["length"].get<qsizetype>();
        // Without a length the payload runs to the next newline. With one it may contain newlines:
        // {"length":5} followed by "a\nb\nc" yields all five bytes.
        if (length < 0) {
            const qsizetype end = body.indexOf('\n', pos);
            length = (end < 0 ? body.size() : end) - pos;
        }
        item.payloadText = body.mid(pos, length);
        item.payload = nlohmann::ordered_json::parse(item.payloadText.toStdString(), nullptr, false);
        if (item.payload.is_discarded()) item.payload = nullptr;
        out.push_back(std::move(item));
        pos += length;
        // The newline after a payload is optional and not counted in its length; left in place, it
        // would read as a blank header and end the loop.
        if (pos < body.size() && body.at(pos) == '\n') ++pos;
    }
    return out;
}

std::vector<FakeCrashReportServer::Item> FakeCrashReportServer::items(const QString &type) const {
    std::vector<Item> out;
    for (const Request &r : requests_) {
        for (Item &item : parseEnvelope(r.body)) {
            if (!type.isEmpty() && item.header.value("type", std::string()) != type.toStdString()) continue;
            out.push_back(std::move(item));
        }
    }
    return out;
}

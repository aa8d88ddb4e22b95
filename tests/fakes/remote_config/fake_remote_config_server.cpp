/*
 * Plays a configuration service whose template is held in values_ and version_. One catch-all
 * handler takes each request through fixed stages: record, signal, hang, unknown path, injected
 * status, malformed body and, if none of these ended it, the regular answer. The setters only
 * change fields the handler reads, so they affect later requests and not ones already held.
 */
#include "fake_remote_config_server.h"

#include <QHostAddress>
#include <QHttpServerRequest>

QByteArray FakeRemoteConfigServer::Request::header(const QByteArray &name) const {
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
    return {};
}

FakeRemoteConfigServer::FakeRemoteConfigServer(QObject *parent)
    : QObject(parent), server_(std::make_unique<QHttpServer>()) {
    server_->setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        Request r{request.url().path(), request.headers(), request.body()};
        // Both tests read r.path, so they run before r is moved into the log.
        const bool fetch = r.isFetch();
        const bool stream = r.isStream();
        requests_.push_back(std::move(r));
        // A directly connected slot already finds the request in requests(), and can still change
        // the fault that this same request meets.
        emit requestReceived();
        if (hang_) {
            // Hanging comes before the path check, so unknown paths are held too. Turning it off
            // does not answer the held ones; they stay until shutDown() or destruction.
            held_.push_back(std::move(responder));
            return;
        }
        if (!fetch && !stream) {
            responder.write(QByteArrayLiteral(R"({"error":{"code":404}})"), QByteArrayLiteral("application/json"),
                            QHttpServerResponder::StatusCode::NotFound);
            return;
        }
        if (status_ != 200) {
            responder.write(QByteArrayLiteral(R"({"error":{"message":"injected"}})"),
                            QByteArrayLiteral("application/json"), QHttpServerResponder::StatusCode(status_));
            return;
        }
        if (malformedBody_) {
            responder.write(*malformedBody_, QByteArrayLiteral("application/json"),
                            QHttpServerResponder::StatusCode::Ok);
            return;
        }
        nlohmann::ordered_json answer;
        if (stream) {
            answer = {{"latestTemplateVersionNumber", std::to_string(version_)}};
        } else if (values_.empty()) {
            // Also the answer after setValues() with an empty map.
            answer = {{"state", "NO_TEMPLATE"}};
        } else {
            answer = {{"entries", values_}, {"state", "UPDATE"}, {"templateVersion", std::to_string(version_)}};
        }
        responder.write(QByteArray::fromStdString(answer.dump()), QByteArrayLiteral("application/json"),
                        QHttpServerResponder::StatusCode::Ok);
    });
    port_ = server_->listen(QHostAddress(QHostAddress::LocalHost), 0);
}

// Members are destroyed in reverse order of declaration, so held_ goes before server_, as in
// shutDown().
FakeRemoteConfigServer::~FakeRemoteConfigServer() = default;

QString FakeRemoteConfigServer::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

void FakeRemoteConfigServer::setValues(const std::map<QString, nlohmann::ordered_json> &values) {
    // Starting from a new object drops keys missing from `values`, whereas setValue() keeps the
    // others. The version rises even if nothing differs: the first call takes it from 1 to 2.
    values_ = nlohmann::ordered_json::object();
    for (const auto &[k, v] : values) values_[k.toStdString()] = v;
    ++version_;
}

void FakeRemoteConfigServer::setValue(const QString &key, nlohmann::ordered_json value) {
    values_[key.toStdString()] = std::move(value);
    ++version_;
}

void FakeRemoteConfigServer::shutDown() {
    // The held responders are released while the server they belong to still exists. port() and
    // baseUrl() keep giving the old port, so clients can go on trying it.
    held_.clear();
    server_.reset();
}

int FakeRemoteConfigServer::fetchCount() const {
    int n = 0;
    for (const Request &r : requests_) n += r.isFetch() ? 1 : 0;
    return n;
}

#pragma once

#include <QByteArray>
#include <QHttpServer>
#include <QHttpServerResponder>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

// A loopback remote configuration service on 127.0.0.1 (a free port). It answers fetches
// (POST /v1/projects/<p>/namespaces/firebase:fetch) from in-memory values and real-time stream
// requests (.../firebase:streamFetchInvalidations) with the latest template version, records
// every request, and injects faults: a status code, a malformed body, no answer, or no service.
class FakeRemoteConfigServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QString path;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        QByteArray header(const QByteArray &name) const;
        bool isFetch() const { return path.endsWith(QLatin1String("/namespaces/firebase:fetch")); }
        bool isStream() const { return path.endsWith(QLatin1String("/namespaces/firebase:streamFetchInvalidations")); }
    };

    explicit FakeRemoteConfigServer(QObject *parent = nullptr);
    ~FakeRemoteConfigServer() override;

    quint16 port() const { return port_; }
    QString baseUrl() const;

    // Replaces the template's values (JSON values as the entries carry them; normally strings)
    // and bumps its version.
    void setValues(const std::map<QString, nlohmann::ordered_json> &values);
    void setValue(const QString &key, nlohmann::ordered_json value);
    qint64 templateVersion() const { return version_; }

    // Faults, each until changed: answer with `status` (and an error body); answer 200 with
    // `body` verbatim; keep requests unanswered; refuse connections from now on.
    void setStatus(int status) { status_ = status; }
    void setMalformedBody(std::optional<QByteArray> body) { malformedBody_ = std::move(body); }
    void setHang(bool hang) { hang_ = hang; }
    void shutDown();

    const std::vector<Request> &requests() const { return requests_; }
    int fetchCount() const;
    void clear() { requests_.clear(); }

signals:
    void requestReceived();

private:
    std::unique_ptr<QHttpServer> server_;
    quint16 port_ = 0;
    int status_ = 200;
    std::optional<QByteArray> malformedBody_;
    bool hang_ = false;
    nlohmann::ordered_json values_ = nlohmann::ordered_json::object();
    qint64 version_ = 1;
    std::vector<Request> requests_;
    std::vector<QHttpServerResponder> held_;
};

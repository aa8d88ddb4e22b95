// The cloud fake: listening, routing of requests, injected faults and recorded requests.
#include "fake_cloud.h"

#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <memory>

#include "fake_cloud_internal.h"
#include "fake_stream.h"

namespace firebase::fake {

using rest::Json;
using namespace detail;

// The responder is shared so that it outlives handleRequest and the stream can stay unanswered.
// The socket is a guarded pointer that turns null once the connection object is deleted, so check
// it before use.
struct FakeCloud::HeldStream {
    std::shared_ptr<QHttpServerResponder> responder;
    QPointer<QTcpSocket> socket;
};

namespace {
// Real-time streams held open at once; a further one closes the oldest.
constexpr std::size_t kMaxHeldStreams = 16;
}  // namespace

FakeCloud::FakeCloud(QString projectId, QObject *parent)
    : QAbstractHttpServer(parent), projectId_(std::move(projectId)), secret_(randomText(32).toLatin1()) {}

// Defined here because the header only declares HeldStream, and the vector of them can be
// destroyed only where the type is complete.
FakeCloud::~FakeCloud() = default;

quint16 FakeCloud::start(quint16 port) {
    port_ = listen(QHostAddress::LocalHost, port);
    return port_;
}

// The port is 0 until start() succeeds, so take the origin, and the client options built from it,
// only afterwards.
QUrl FakeCloud::origin() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port_)); }

FirebaseOptions FakeCloud::clientOptions(const QString &cacheDirectory) const {
    FirebaseOptions o = FirebaseOptions::forLocalServer(origin(), projectId_);
    o.cacheDirectory = cacheDirectory;
    return o;
}

// Gives for example "projects/rozi-dev/databases/(default)/documents". Both arguments are filled
// in one pass, so a "%1" inside either is left as it is.
QString FakeCloud::documentsRoot(const QString &database) const {
    return QStringLiteral("projects/%1/databases/%2/documents").arg(projectId_, database);
}

// ---- dispatch ----------------------------------------------------------------------------------

void FakeCloud::addFault(Fault fault) { faults_.push_back(std::move(fault)); }

HttpReply FakeCloud::answer(const RecordedRequest &request) {
    // Runs the work directly: faults, the unavailable switch, the observer and stream routes are
    // all passed by. Only a null `raw` falls back to the JSON; an empty one that is not null goes
    // out as an empty body.
    const Answer a = dispatch(request);
    return {a.status, a.raw.isNull() ? QByteArray::fromStdString(a.json.dump()) : a.raw, a.contentType, a.location};
}

void FakeCloud::recordRequests(std::size_t limit) {
    // A limit of 0 would mean "not recording", so it is raised to 1.
    recordLimit_ = std::max<std::size_t>(limit, 1);
    // Keeps the newest entries: with 5 recorded and a limit of 3, the first 2 go.
    if (requests_.size() > recordLimit_) requests_.erase(requests_.begin(), requests_.end() - qsizetype(recordLimit_));
}

void FakeCloud::stopRecording() {
    recordLimit_ = 0;
    requests_.clear();
}

void FakeCloud::setRemoteConfigValues(std::map<QString, QString> values) {
    remoteConfig_ = std::move(values);
    // Counts calls, not changes: setting equal values again still gives clients a new template
    // version.
    ++remoteConfigVersion_;
}

FakeCloud::Answer FakeCloud::remoteConfigFetch() const {
    if (remoteConfig_.empty()) return {200, Json{{"state", "NO_TEMPLATE"}}};
    Json entries = Json::object();
    for (const auto &[k, v] : remoteConfig_) entries[s(k)] = s(v);
    return {200, Json{{"entries", entries}, {"state", "UPDATE"}, {"templateVersion", std::to_string(remoteConfigVersion_)}}};
}

void FakeCloud::holdStream(std::shared_ptr<QHttpServerResponder> responder, QTcpSocket *socket) {
    // Dead connections go first so that only live ones count towards the limit. Nothing removes
    // them earlier, so closed streams stay listed until the next one is held.
    heldStreams_.erase(std::remove_if(heldStreams_.begin(), heldStreams_.end(),
                                      [](const HeldStream &h) { return !h.socket || h.socket->state() != QAbstractSocket::ConnectedState; }),
                       heldStreams_.end());
    if (heldStreams_.size() >= kMaxHeldStreams) {
        // New streams are appended, so the front is the oldest. Removing one is enough, because
        // the list never grows beyond the limit.
        if (heldStreams_.front().socket) heldStreams_.front().socket->disconnectFromHost();
        heldStreams_.erase(heldStreams_.begin());
    }
    heldStreams_.push_back({std::move(responder), socket});
}

std::vector<RecordedRequest> FakeCloud::requestsTo(const QString &pathContains) const {
    std::vector<RecordedRequest> out;
    for (const auto &r : requests_)
        if (r.path.contains(pathContains)) out.push_back(r);
    return out;
}

// The first match wins, and the fixed services come before the routes a test sets, so a route
// under one of their paths is not reached. Each call does the work again: call it once per
// request.
FakeCloud::Answer FakeCloud::dispatch(const RecordedRequest &r) {
    const QString path = r.path;
    if (path.startsWith(QLatin1String("/identitytoolkit.googleapis.com/v1/accounts:")))
        return identity(path.mid(int(QStringLiteral("/identitytoolkit.googleapis.com/v1/accounts:").size())), r);
    if (path == QLatin1String("/securetoken.googleapis.com/v1/token")) return secureToken(r);
    if (path == QStringLiteral("/v1/projects/%1/namespaces/firebase:fetch").arg(projectId_) && r.method == "POST")
        return remoteConfigFetch();
    const QString docsPrefix = QStringLiteral("/v1/projects/") + projectId_ + QStringLiteral("/databases/");
    if (path.startsWith(docsPrefix)) {
        const QString rest = path.mid(docsPrefix.size());
        // For "(default)/documents/users/u1" the slash is at 9, the database is "(default)" and,
        // after the 9 letters of "documents", "/users/u1" is passed on. Without a slash the index
        // is -1 and the request ends in the 404 below.
        const int slash = int(rest.indexOf(QLatin1Char('/')));
        const QString database = rest.left(slash);
        const QString tail = rest.mid(slash + 1);
        if (slash > 0 && tail.startsWith(QLatin1String("documents"))) return documents(database, tail.mid(9), r);
        return {404, errorJson(404, QStringLiteral("NOT_FOUND"), QStringLiteral("Unknown route"))};
    }
    const QString callablePrefix = QLatin1Char('/') + projectId_ + QLatin1Char('/');
    if (path.startsWith(callablePrefix) && r.method == "POST") {
        // Exactly region and name are expected, as in "/rozi-dev/europe-west3/getUserRegion".
        // Another number of parts, or another method, falls through to the HTTP routes.
        const QStringList parts = path.mid(callablePrefix.size()).split(QLatin1Char('/'));
        if (parts.size() == 2) return callable(parts[0], parts[1], r);
    }
    // Matched on the whole decoded path with any method; a handler that cares about the method
    // must check it itself.
    if (auto h = httpRoutes_.find(path); h != httpRoutes_.end()) {
        const HttpReply reply = h->second(r);
        Answer a;
        a.status = reply.status;
        a.raw = reply.body;
        a.contentType = reply.contentType;
        a.location = reply.location;
        return a;
    }
    return {404, errorJson(404, QStringLiteral("NOT_FOUND"), QStringLiteral("Unknown route"))};
}

// The order matters: record, observe, faults, the unavailable switch, stream routes, remote
// configuration, then the ordinary work. Every path returns true, since each request is answered,
// held or deliberately dropped here.
bool FakeCloud::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) {
    RecordedRequest r;
    switch (request.method()) {
    case QHttpServerRequest::Method::Get: r.method = "GET"; break;
    case QHttpServerRequest::Method::Post: r.method = "POST"; break;
    case QHttpServerRequest::Method::Put: r.method = "PUT"; break;
    case QHttpServerRequest::Method::Delete: r.method = "DELETE"; break;
    case QHttpServerRequest::Method::Patch: r.method = "PATCH"; break;
    default: r.method = "OTHER"; break;
    }
    r.path = request.url().path(QUrl::FullyDecoded);
    // Left encoded so that an escaped "&" or "=" inside a value is not taken for a separator.
    r.query = request.url().query(QUrl::FullyEncoded);
    r.body = request.body();
    // Lookups must use lower-case names. When a header is repeated, the last value replaces the
    // earlier ones.
    for (const auto &[name, value] : request.headers()) r.headers.insert(name.toLower(), value);
    if (recordLimit_ > 0) {
        if (requests_.size() >= recordLimit_) requests_.erase(requests_.begin());
        requests_.push_back(r);
    }
    // Runs before the fault list is read, so a fault added by the observer can already hit this
    // request.
    if (requestObserver_) requestObserver_(r);

    // A responder can be moved but not copied, while `send` is copied into timers; sharing lets
    // each copy answer through the same one.
    auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
    auto send = [responder](const Answer &a) {
        const QByteArray body = a.raw.isNull() ? QByteArray::fromStdString(a.json.dump()) : a.raw;
        const auto status = QHttpServerResponder::StatusCode(a.status);
        if (a.location.isEmpty())
            responder->write(body, {{"Content-Type", a.contentType}}, status);
        else
            responder->write(body, {{"Content-Type", a.contentType}, {"Location", a.location}}, status);
    };

    // Faults are tried in the order they were added and only the first match applies. Two
    // single-use faults for one path therefore hit two successive requests.
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        Fault &f = *it;
        if (!f.method.isEmpty() && f.method != r.method) continue;
        if (!f.pathContains.isEmpty() && !r.path.contains(f.pathContains)) continue;
        // Copied because the erase below invalidates both `f` and `it`. The loop must not go on
        // after that, and every kind returns.
        const Fault fault = f;
        // A count of 2 drops to 1 and then the fault is removed; a negative count is never
        // lowered, so the fault stays.
        if (f.times > 0 && --f.times == 0) faults_.erase(it);
        switch (fault.kind) {
        case Fault::Kind::Status: {
            Answer a;
            a.status = fault.status;
            a.raw = fault.body.isNull() ? QByteArray::fromStdString(errorJson(fault.status, QStringLiteral("UNAVAILABLE"),
                                                                              QStringLiteral("Injected fault")).dump())
                                        : fault.body;
            send(a);
            return true;
        }
        case Fault::Kind::Drop: socket->abort(); return true;
        case Fault::Kind::Truncate: {
            const Answer a = dispatch(r);
            const QByteArray body = a.raw.isNull() ? QByteArray::fromStdString(a.json.dump()) : a.raw;
            // Written straight to the socket so that the announced length can be wrong: a 40-byte
            // body announces 140 and sends 20, leaving the client waiting for bytes that never
            // come. The status is 200 whatever the work answered.
            QByteArray raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                             QByteArray::number(body.size() + 100) + "\r\n\r\n" + body.left(std::max<qsizetype>(1, body.size() / 2));
            socket->write(raw);
            socket->flush();
            socket->disconnectFromHost();
            return true;
        }
        case Fault::Kind::Malformed: {
            dispatch(r);  // the server does the work; only its answer comes out garbled
            Answer a;
            a.status = 200;
            a.raw = fault.body.isNull() ? QByteArrayLiteral("{\"name\": \"projects/") : fault.body;
            send(a);
            return true;
        }
        case Fault::Kind::Delay: {
            QPointer<FakeCloud> self(this);
            QPointer<QTcpSocket> connection(socket);
            // The work waits for the timer, so it sees the state at that later moment and is not
            // done at all if the client has gone.
            QTimer::singleShot(fault.delayMs, this, [self, connection, r, send] {
                // The client may have given up and closed the connection meanwhile.
                if (self && connection && connection->state() == QAbstractSocket::ConnectedState) send(self->dispatch(r));
            });
            return true;
        }
        case Fault::Kind::Held: {
            // Done before the timer starts: a document read now and changed during the delay is
            // still answered with its old content. If the client leaves, the work stays done.
            const Answer found = dispatch(r);
            QPointer<QTcpSocket> connection(socket);
            QTimer::singleShot(fault.delayMs, this, [connection, found, send] {
                if (connection && connection->state() == QAbstractSocket::ConnectedState) send(found);
            });
            return true;
        }
        }
    }
    // Checked after the faults, so a matching fault still decides the answer while the service is
    // unavailable.
    if (unavailable_) {
        send({503, errorJson(503, QStringLiteral("UNAVAILABLE"), QStringLiteral("The service is currently unavailable."))});
        return true;
    }
    if (auto route = streamRoutes_.find(r.path); route != streamRoutes_.end()) {
        // The fake is the parent, so an exchange still alive when the fake goes is deleted with
        // it.
        auto *exchange = new StreamedExchange(r, socket, this);
        if (route->second.exchanges == Exchanges::Kept) {
            exchanges_.push_back(exchange);
        } else {
            // Nothing reads it later: it goes with its connection, so a long run keeps none.
            connect(exchange, &StreamedExchange::clientDisconnected, exchange, &QObject::deleteLater);
            // Covers a socket deleted without the signal above. If both arrive, the second
            // deleteLater changes nothing.
            connect(socket, &QObject::destroyed, exchange, &QObject::deleteLater);
        }
        // Called last, so a kept exchange is already listed when its handler runs.
        route->second.handler(*exchange);
        return true;
    }
    // Handled apart from the ordinary work because fetches are POSTs and would otherwise emit
    // stateMayHaveChanged.
    if (r.path.startsWith(QStringLiteral("/v1/projects/%1/namespaces/").arg(projectId_))) {
        if (r.path.endsWith(QLatin1String(":streamFetchInvalidations")))
            holdStream(responder, socket);
        else
            send(dispatch(r));
        return true;  // nothing stored changes
    }
    send(dispatch(r));
    // Judged by method alone, so a refused write or a query sent by POST also signals. It comes
    // after the work, so listeners see the new state.
    if (r.method != "GET") emit stateMayHaveChanged();
    return true;
}

// The base class calls this when handleRequest returns false, which it does not do here.
void FakeCloud::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) {
    makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
}

}  // namespace firebase::fake

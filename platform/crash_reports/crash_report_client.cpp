/*
 * Turns captured errors, messages and log records into Sentry-style envelopes and posts them over
 * HTTP. Captured events pick up the standing scope, then the options, an id and the stored
 * breadcrumbs, pass the caller's hook and are serialised by CrashEnvelope; log records take a
 * shorter path to the same post(). start() must run first, since until then breadcrumbs, events
 * and logs are dropped, and close() returns the client to that state. Sending also needs a parsed
 * DSN; without one, the hooks still run but nothing leaves the process. post() counts running
 * requests, and flush() waits for that count to reach zero.
 */
#include "crash_report_client.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QUuid>

#include <cstdio>

#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorosignal.h>

#include "net/service_url.h"

using nlohmann::ordered_json;

namespace {

// Not owned: setInstance() only stores the pointer, and the destructor clears it when the
// installed client dies.
CrashReportClient *g_installed = nullptr;

constexpr const char *kSdkName = "rozi.crash_reports";
constexpr const char *kSdkVersion = "0.1.0";
// Qt aborts a request that moves no data for this long; post() then reports status 0.
constexpr int kTransferTimeoutMs = 30'000;

std::string s8(const QString &s) { return s.toStdString(); }

// UTC with milliseconds, so 12:00 at +02:00 becomes 10:00:00.000Z on that day. An invalid time
// gives an empty string.
std::string isoTime(const QDateTime &t) {
    return s8(t.toUTC().toString(Qt::ISODateWithMs));
}

// Log records carry their time as a number, unlike events, which use isoTime(). Dividing by a
// double keeps the milliseconds: 1500 ms gives 1.5.
double unixSeconds(const QDateTime &t) { return double(t.toMSecsSinceEpoch()) / 1000.0; }

// Empty or unset optional fields are left out rather than sent as empty strings or null.
ordered_json breadcrumbJson(const CrashBreadcrumb &b) {
    ordered_json j = ordered_json::object();
    j["timestamp"] = isoTime(b.timestamp);
    j["level"] = crashLevelName(b.level);
    if (!b.category.isEmpty()) j["category"] = s8(b.category);
    if (b.message) j["message"] = s8(*b.message);
    if (b.data.is_object() && !b.data.empty()) j["data"] = b.data;
    return j;
}

// Builds three lines: envelope header, item header, payload. The callers pass the payload already
// dumped without indentation, so it holds no raw line breaks.
QByteArray envelope(const ordered_json &header, const ordered_json &itemHeader, const std::string &payload) {
    // The replace handler swaps invalid UTF-8 for a replacement character; the default handler
    // would throw and lose the report.
    const auto dump = [](const ordered_json &j) { return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace); };
    std::string out = dump(header);
    out += '\n';
    ordered_json ih = itemHeader;
    // Counts UTF-8 bytes, not characters, and leaves out the newline added after the payload:
    // {"a":1} gives 7. It has to be taken from the exact string appended below.
    ih["length"] = payload.size();
    out += dump(ih);
    out += '\n';
    out += payload;
    out += '\n';
    return QByteArray::fromStdString(out);
}

}  // namespace

const char *crashLevelName(CrashLevel level) {
    switch (level) {
    case CrashLevel::Debug: return "debug";
    case CrashLevel::Info: return "info";
    case CrashLevel::Warning: return "warning";
    case CrashLevel::Error: return "error";
    case CrashLevel::Fatal: return "fatal";
    }
    // Reached only by a value cast from outside the enum. Leaving out a default case lets the
    // compiler warn when a new level has no name.
    return "info";
}

// Kept apart from crashLevelName() because the names differ: the same severity is "warn" for logs
// and "warning" for events.
const char *crashLogLevelName(CrashLogLevel level) {
    switch (level) {
    case CrashLogLevel::Trace: return "trace";
    case CrashLogLevel::Debug: return "debug";
    case CrashLogLevel::Info: return "info";
    case CrashLogLevel::Warn: return "warn";
    case CrashLogLevel::Error: return "error";
    case CrashLogLevel::Fatal: return "fatal";
    }
    return "info";
}

// Splits a DSN into its public key, project id and the URL to post to. Failure gives nullopt with
// the reason in `problem`, which may be null.
std::optional<CrashDsn> CrashDsn::parse(const QString &dsn, QString *problem) {
    const auto refuse = [problem](const QString &why) -> std::optional<CrashDsn> {
        if (problem) *problem = why;
        return std::nullopt;
    };
    if (problem) problem->clear();
    // A blank DSN means sending is switched off, not a mistake: the result is nullopt but
    // `problem` stays empty, so start() prints nothing.
    if (dsn.trimmed().isEmpty()) return refuse(QString());
    const QUrl url(dsn.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return refuse(QStringLiteral("the DSN is not a valid URL"));
    const QString scheme = url.scheme().toLower();
    if (!net::isAllowedServiceUrl(url))
        return refuse(QStringLiteral("the DSN must use https (plain http only to a loopback host)"));
    if (url.userName().isEmpty()) return refuse(QStringLiteral("the DSN has no public key"));
    // Trailing slashes go first, otherwise the project id after the last slash would come out
    // empty. A path of only slashes ends up empty and is refused below.
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/'))) path.chop(1);
    // With no slash this is -1, and mid(0) then takes the whole path.
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString project = path.mid(slash + 1);
    if (project.isEmpty()) return refuse(QStringLiteral("the DSN has no project id"));
    CrashDsn out;
    out.publicKey = url.userName();
    out.projectId = project;
    QUrl endpoint;
    endpoint.setScheme(scheme);
    endpoint.setHost(url.host());
    if (url.port() != -1) endpoint.setPort(url.port());
    // Whatever precedes the project id is kept, so servers under a sub-path work: /a/b/42 becomes
    // /a/b/api/42/envelope/, and /42 becomes /api/42/envelope/.
    endpoint.setPath(path.left(slash + 1) + QStringLiteral("api/") + project + QStringLiteral("/envelope/"));
    out.envelopeUrl = endpoint;
    return out;
}

namespace CrashEnvelope {

// Optional parts appear only when set. The double braces make nlohmann build an object with one
// key, not an array.
ordered_json eventPayload(const CrashEvent &e) {
    ordered_json j = ordered_json::object();
    j["event_id"] = s8(e.eventId);
    j["timestamp"] = isoTime(e.timestamp);
    j["platform"] = "native";
    j["level"] = crashLevelName(e.level);
    if (e.release) j["release"] = s8(*e.release);
    if (!e.environment.isEmpty()) j["environment"] = s8(e.environment);
    if (e.message) j["message"] = {{"formatted", s8(*e.message)}};
    if (!e.exceptions.empty()) {
        ordered_json values = ordered_json::array();
        for (const CrashException &x : e.exceptions) {
            ordered_json v = ordered_json::object();
            v["type"] = s8(x.type);
            if (x.value) v["value"] = s8(*x.value);
            // A stack trace that is present but has no frames still yields an empty "frames"
            // array; only an unset one drops the key. Frame order is passed on unchanged.
            if (x.stackTrace) {
                ordered_json frames = ordered_json::array();
                for (const CrashStackFrame &f : *x.stackTrace) frames.push_back({{"function", s8(f.function)}});
                v["stacktrace"] = {{"frames", frames}};
            }
            values.push_back(std::move(v));
        }
        j["exception"] = {{"values", values}};
    }
    if (!e.breadcrumbs.empty()) {
        ordered_json values = ordered_json::array();
        for (const CrashBreadcrumb &b : e.breadcrumbs) values.push_back(breadcrumbJson(b));
        j["breadcrumbs"] = {{"values", values}};
    }
    if (e.user && e.user->id) j["user"] = {{"id", s8(*e.user->id)}};
    if (!e.tags.empty()) {
        ordered_json tags = ordered_json::object();
        for (const auto &[k, v] : e.tags) tags[s8(k)] = s8(v);
        j["tags"] = tags;
    }
    if (e.contexts.is_object() && !e.contexts.empty()) j["contexts"] = e.contexts;
    if (e.fingerprint) {
        ordered_json fp = ordered_json::array();
        for (const QString &part : *e.fingerprint) fp.push_back(s8(part));
        j["fingerprint"] = fp;
    }
    j["sdk"] = {{"name", kSdkName}, {"version", kSdkVersion}};
    return j;
}

// Each attribute becomes a value with its type name beside it.
ordered_json logPayload(const CrashLogRecord &r) {
    ordered_json attributes = ordered_json::object();
    for (const auto &[name, value] : r.attributes) {
        ordered_json a = ordered_json::object();
        std::visit(
            [&a](const auto &v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, QString>) {
                    a["value"] = v.toStdString();
                    a["type"] = "string";
                } else if constexpr (std::is_same_v<T, qint64>) {
                    // The cast gives the JSON library a standard 64-bit type, as qint64 may be a
                    // different built-in type of the same width.
                    a["value"] = std::int64_t(v);
                    a["type"] = "integer";
                } else if constexpr (std::is_same_v<T, double>) {
                    a["value"] = v;
                    a["type"] = "double";
                } else {
                    a["value"] = v;
                    a["type"] = "boolean";
                }
            },
            value);
        attributes[s8(name)] = std::move(a);
    }
    ordered_json item = ordered_json::object();
    item["timestamp"] = unixSeconds(r.timestamp);
    item["level"] = crashLogLevelName(r.level);
    item["body"] = s8(r.body);
    item["attributes"] = std::move(attributes);
    // array() is spelled out so that the single record is wrapped in a list; "items" must be a
    // list even for one.
    return {{"items", ordered_json::array({item})}};
}

QByteArray forEvent(const CrashEvent &event, const QString &dsn, const QDateTime &sentAt) {
    const ordered_json header = {{"event_id", s8(event.eventId)}, {"dsn", s8(dsn)}, {"sent_at", isoTime(sentAt)}};
    const std::string payload = eventPayload(event).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    return envelope(header, {{"type", "event"}}, payload);
}

QByteArray forLog(const CrashLogRecord &record, const QString &dsn, const QDateTime &sentAt) {
    const ordered_json header = {{"dsn", s8(dsn)}, {"sent_at", isoTime(sentAt)}};
    const std::string payload = logPayload(record).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    return envelope(header,
                    {{"type", "log"}, {"item_count", 1}, {"content_type", "application/vnd.sentry.items.log+json"}},
                    payload);
}

}  // namespace CrashEnvelope

CrashReportClient::CrashReportClient(QObject *parent) : QObject(parent) {}

CrashReportClient::~CrashReportClient() {
    // Without this, instance() would hand out a dangling pointer. A client that is not the
    // installed one leaves the pointer alone.
    if (g_installed == this) g_installed = nullptr;
}

// Callers get a usable object even when nothing is installed. The fallback ignores reports until
// someone starts it, and it is never deleted, so code running during static destruction can still
// call it.
CrashReportClient &CrashReportClient::instance() {
    if (g_installed) return *g_installed;
    static CrashReportClient *fallback = new CrashReportClient();  // lives for the whole process
    return *fallback;
}

void CrashReportClient::setInstance(CrashReportClient *client) { g_installed = client; }

QCoro::Task<void> CrashReportClient::init(Configure configure, AppRunner appRunner) {
    CrashReportOptions options;
    if (configure) {
        try {
            configure(options);
        } catch (const std::exception &e) {
            // Reporting must never stop the App from starting: go on without a DSN.
            debugLine(QStringLiteral("options callback failed: ") + QString::fromUtf8(e.what()));
            // The callback may have filled in some fields before it threw, so the half-made
            // options are discarded as a whole.
            options = CrashReportOptions();
        }
    }
    // Comes before appRunner so that failures during the App's own start can already be reported.
    start(std::move(options));
    if (appRunner) co_await appRunner();
}

// Marks the client started even when the DSN is missing or refused; breadcrumbs are still
// collected and hooks still called. options_ is stored first because debugLine() reads its debug
// flag.
void CrashReportClient::start(CrashReportOptions options) {
    options_ = std::move(options);
    started_ = true;
    dsn_ = CrashDsn::parse(options_.dsn, &dsnProblem_);
    if (!dsnProblem_.isEmpty()) debugLine(QStringLiteral("not sending: ") + dsnProblem_);
}

// Requests already under way carry on, and inFlight_ and drained_ are left alone so that a waiting
// flush() still ends.
void CrashReportClient::close() {
    started_ = false;
    dsn_.reset();
    dsnProblem_.clear();
    breadcrumbs_.clear();
    scope_ = CrashScope();
    options_ = CrashReportOptions();
}

QDateTime CrashReportClient::now() const {
    return options_.now ? options_.now().toUTC() : QDateTime::currentDateTimeUtc();
}

void CrashReportClient::debugLine(const QString &line) const {
    if (!options_.debug) return;
    std::fprintf(stderr, "[CrashReports] %s\n", line.toUtf8().constData());
}

// A manager supplied in the options is only borrowed. Otherwise one is made on first use, owned by
// this object and reused, even after close() and another start().
QNetworkAccessManager *CrashReportClient::network() {
    if (options_.network) return options_.network;
    if (!ownNetwork_) ownNetwork_ = new QNetworkAccessManager(this);
    return ownNetwork_;
}

// The hook may change the breadcrumb, drop it by returning nullopt, or throw, which also drops it.
// The time is filled in beforehand, so the hook sees a valid one.
void CrashReportClient::addBreadcrumb(CrashBreadcrumb breadcrumb) {
    if (!started_) return;
    if (!breadcrumb.timestamp.isValid()) breadcrumb.timestamp = now();
    if (options_.beforeBreadcrumb) {
        std::optional<CrashBreadcrumb> kept;
        try {
            kept = options_.beforeBreadcrumb(std::move(breadcrumb), CrashHint{});
        } catch (...) {
            return;
        }
        if (!kept) return;
        breadcrumb = std::move(*kept);
    }
    // Added first, then trimmed from the oldest end: with a limit of 100, the 101st pushes out the
    // first. A negative limit counts as 0, which keeps none and stops the loop at an empty queue.
    breadcrumbs_.push_back(std::move(breadcrumb));
    while (int(breadcrumbs_.size()) > std::max(0, options_.maxBreadcrumbs)) breadcrumbs_.pop_front();
}

QCoro::Task<QString> CrashReportClient::captureException(CrashException exception, ScopeEditor editScope) {
    CrashEvent event;
    event.level = CrashLevel::Error;
    event.exceptions.push_back(std::move(exception));
    return sendScopedEvent(std::move(event), editScope);
}

QCoro::Task<QString> CrashReportClient::captureMessage(QString message, CrashLevel level, ScopeEditor editScope) {
    CrashEvent event;
    event.level = level;
    event.message = std::move(message);
    return sendScopedEvent(std::move(event), editScope);
}

// Not a coroutine itself, so editScope runs before this returns and the reference need not outlive
// the call. The editor works on a copy, so its changes touch this event only.
QCoro::Task<QString> CrashReportClient::sendScopedEvent(CrashEvent event, const ScopeEditor &editScope) {
    CrashScope scope = scope_;
    if (editScope) {
        try {
            editScope(scope);
        } catch (...) {
            // Copies the standing scope again, since the editor may have changed part of it before
            // throwing. The event is still sent.
            scope = scope_;
        }
    }
    event.tags = scope.tags;
    if (scope.userId) event.user = CrashUser{scope.userId};
    event.fingerprint = scope.fingerprint;
    event.contexts = scope.contexts;
    return sendEvent(std::move(event));
}

// Gives the event id only after a 2xx answer. An empty string covers the rest: not started,
// dropped by the hook, hook threw, no DSN, or a failed post.
QCoro::Task<QString> CrashReportClient::sendEvent(CrashEvent event) {
    if (!started_) co_return QString();
    // Id128 writes 32 hex digits without braces or dashes.
    event.eventId = QUuid::createUuid().toString(QUuid::Id128);
    event.timestamp = now();
    event.release = options_.release;
    event.environment = options_.environment;
    // A copy: the breadcrumbs stay stored, so later events carry them too.
    event.breadcrumbs.assign(breadcrumbs_.begin(), breadcrumbs_.end());
    if (options_.beforeSend) {
        std::optional<CrashEvent> kept;
        try {
            kept = options_.beforeSend(std::move(event), CrashHint{});
        } catch (...) {
            co_return QString();
        }
        if (!kept) co_return QString();
        event = std::move(*kept);
    }
    if (!dsn_) co_return QString();
    // Read after the hook, which may have replaced the event, so the returned id matches the one
    // sent.
    const QString id = event.eventId;
    const QByteArray body = CrashEnvelope::forEvent(event, options_.dsn, now());
    const int status = co_await post(body);
    co_return (status >= 200 && status < 300) ? id : QString();
}

// Sends one envelope per record and does not wait for it.
void CrashReportClient::log(CrashLogLevel level, QString body, std::map<QString, CrashLogAttribute> attributes) {
    if (!started_ || !options_.enableLogs) return;
    CrashLogRecord record;
    record.level = level;
    record.body = std::move(body);
    record.attributes = std::move(attributes);
    record.timestamp = now();
    if (options_.beforeSendLog) {
        std::optional<CrashLogRecord> kept;
        try {
            kept = options_.beforeSendLog(std::move(record));
        } catch (...) {
            return;
        }
        if (!kept) return;
        record = std::move(*kept);
    }
    if (!dsn_) return;
    // The task is dropped on purpose: QCoro tasks start at once and run on without their handle.
    // The outcome shows only through envelopeFinished, and flush() still waits for the request.
    post(CrashEnvelope::forLog(record, options_.dsn, now()));
}

// Needs dsn_ to be set; both callers check it just before. Gives the HTTP status, or 0 when no
// HTTP answer came.
QCoro::Task<int> CrashReportClient::post(QByteArray body) {
    // Nothing is sent once the application is gone or going: no event loop would carry the
    // request, and Qt Network's globals may already be destroyed.
    if (!QCoreApplication::instance() || QCoreApplication::closingDown()) {
        debugLine(QStringLiteral("envelope dropped: the application is closing"));
        // Leaves before inFlight_ is raised, so flush() does not wait for a dropped envelope, and
        // envelopeFinished is not emitted.
        co_return 0;
    }
    QNetworkRequest request(dsn_->envelopeUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-sentry-envelope"));
    request.setRawHeader("X-Sentry-Auth", QByteArrayLiteral("Sentry sentry_version=7, sentry_client=") + kSdkName + "/" +
                                              kSdkVersion + ", sentry_key=" + dsn_->publicKey.toUtf8());
    request.setTransferTimeout(kTransferTimeoutMs);
    if (!options_.extraCaCertificates.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Adds to the default certificates rather than replacing them, so publicly signed servers
        // still work.
        tls.addCaCertificates(options_.extraCaCertificates);
        request.setSslConfiguration(tls);
    }
    // The client can be deleted while the request runs, so members may be touched after the wait
    // only if this pointer is still set.
    QPointer<CrashReportClient> self(this);
    ++inFlight_;
    QNetworkReply *reply = network()->post(request, body);
    co_await reply;
    // Qt reports HTTP errors as reply errors from ContentAccessDenied upwards, and these have a
    // real status: a 404 gives 404. Lower codes are network or proxy failures, such as a refused
    // connection or a timeout, and give 0.
    const int status = reply->error() == QNetworkReply::NoError || reply->error() >= QNetworkReply::ContentAccessDenied
                           ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()
                           : 0;
    reply->deleteLater();
    if (!self) co_return status;
    // Lowered before the signal, so a slot sees the finished request as gone. A slot that sends
    // again raises it, and flush() then waits for that request as well.
    --inFlight_;
    debugLine(QStringLiteral("envelope answered with status %1").arg(status));
    emit envelopeFinished(status);
    // self is tested again because a slot may have deleted the client. drained_ is emptied before
    // set() wakes the waiters, so a flush() called from one of them gets a new event, not one
    // already set.
    if (self && self->inFlight_ == 0 && self->drained_) std::exchange(self->drained_, nullptr)->set();
    co_return status;
}

QCoro::Task<void> CrashReportClient::flush() {
    // Waits on an event rather than on the signal: a signal awaiter re-armed in a loop can be
    // resumed by a delivery queued for its predecessor.
    if (inFlight_ == 0) co_return;
    // Waiters share one event. Each keeps its own reference, because post() lets go of drained_
    // when it sets it.
    if (!drained_) drained_ = std::make_shared<AsyncEvent>();
    const std::shared_ptr<AsyncEvent> drained = drained_;
    co_await *drained;
}

// These change the standing scope, so they affect events captured from now on, until close()
// resets it.
void CrashReportClient::setTag(const QString &key, const QString &value) { scope_.setTag(key, value); }
void CrashReportClient::setUser(const QString &userId) { scope_.setUser(userId); }
void CrashReportClient::clearUser() { scope_.clearUser(); }
// Edits in place: unlike an editor passed to a capture call, changes last, and an exception
// reaches the caller with earlier edits kept.
void CrashReportClient::configureScope(const ScopeEditor &edit) {
    if (edit) edit(scope_);
}

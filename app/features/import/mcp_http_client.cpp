/*
 * Calls MCP tools over HTTP, with one POST per message and the reply read as it arrives. A tool
 * call first obtains the shared session, opening it if needed, then sends its request; `send` adds
 * the id and token, and `request` does the network exchange. Two failures are retried once: a 401
 * with a refreshed token, and a 404 on a known session with a new session. Client and running
 * calls share one state object, through which `close` aborts pending requests and makes later ones
 * fail.
 */
#include "features/import/mcp_http_client.h"

#include "features/import/vendor_oauth_exception.h"

#include "runtime/async_event.h"
#include "runtime/shared_task.h"
#include "runtime/task_helpers.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <map>

namespace {

using Json = nlohmann::ordered_json;

}  // namespace

// Held by shared pointer, so a call still running when the client is destroyed keeps valid state.
struct McpHttpClient::State {
    Options options;
    std::unique_ptr<QNetworkAccessManager> ownNetwork;
    qint64 nextId = 0;
    bool closed = false;
    // Holds the set-up while it runs and after it succeeded. When empty, the next call opens a new
    // session.
    std::optional<SharedTask<std::optional<QString>>> session;
    // Goes up with each new session, so a call can tell whether the stored session is still the
    // one it used.
    qint64 sessionGeneration = 0;
    // One entry per request in flight, for `close` to end its wait.
    std::map<qint64, std::function<void()>> pendingAborts;
    qint64 nextAbort = 0;

    // Null once the given one is gone.
    QNetworkAccessManager *network() { return ownNetwork ? ownNetwork.get() : options.network.data(); }
};

namespace {

using State = McpHttpClient::State;

// One call's use of the token: at most one forced refresh.
struct Authorization {
    McpHttpClient::TokenProvider provider;
    // Shared by the session set-up and the tool call, so a refresh used by the first is not
    // available to the second.
    bool refreshed = false;
};

QCoro::Task<QString> tokenOf(std::shared_ptr<Authorization> auth, bool forceRefresh) {
    // Set before the provider runs, so a refresh that fails counts as used.
    if (forceRefresh) auth->refreshed = true;
    try {
        if (!auth->provider) throw McpException(QStringLiteral("network"));
        QCoro::Task<QString> getting = auth->provider(forceRefresh);
        co_return co_await std::move(getting);
    } catch (const McpException &) {
        // MCP and OAuth failures keep their type and details for the caller; other exceptions from
        // the provider are reported as "network".
        throw;
    } catch (const VendorOAuthException &) {
        throw;
    } catch (...) {
        throw McpException(QStringLiteral("network"));
    }
}

// The meeting point of the reply's signals and the waiting coroutine. It is shared, so a signal
// that arrives after the wait has ended still finds it alive.
struct Exchange {
    AsyncEvent done;
    std::optional<McpReplyReader> reader;
    std::exception_ptr error;
    bool aborted = false;
    bool answered = false;
    qint64 unusedBytes = 0;  // of a body that is not the answer, read only to drop it
};

QCoro::Task<void> waitFor(std::shared_ptr<Exchange> e) { co_await e->done; }

// One POST and its reply: the result object, or null for an accepted notification.
QCoro::Task<Json> request(std::shared_ptr<State> s, Json message, QString token, std::optional<qint64> id,
                          std::optional<QString> sessionId, bool initialize, std::shared_ptr<std::optional<QString>> sessionHeader) {
    if (s->closed) throw McpException(QStringLiteral("network"));
    QNetworkRequest req(s->options.endpoint);
    // Redirects are not followed, so the bearer token is not carried to another address. A 3xx
    // reply ends as "http_error".
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    req.setRawHeader("Accept", "application/json, text/event-stream");
    req.setRawHeader("Content-Type", "application/json");
    req.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    // The header states the agreed version, which does not exist until `initialize` has been
    // answered.
    if (!initialize) req.setRawHeader("MCP-Protocol-Version", McpHttpClient::kProtocolVersion);
    if (sessionId) req.setRawHeader("Mcp-Session-Id", sessionId->toUtf8());
    if (s->options.tls) req.setSslConfiguration(*s->options.tls);
    QNetworkAccessManager *network = s->network();
    if (!network) throw McpException(QStringLiteral("network"));
    QPointer<QNetworkReply> reply = network->post(req, QByteArray::fromStdString(message.dump()));
    const auto release = qScopeGuard([reply] {
        if (reply) reply->deleteLater();
    });

    auto e = std::make_shared<Exchange>();
    const bool notification = !id.has_value();
    auto statusOf = [](QNetworkReply *r) { return r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); };
    // Reads the body as it arrives, once the status says it is the answer.
    auto readSome = [e, reply, notification, id, statusOf] {
        if (!reply || e->answered || e->error) return;
        const int status = statusOf(reply);
        if (status < 200 || status > 299 || notification) {
            // Not the answer, but held by the reply until read: dropped, within the same bound.
            e->unusedBytes += reply->readAll().size();
            if (e->unusedBytes > McpReplyReader::kMaxBytes) {
                e->error = std::make_exception_ptr(McpException(QStringLiteral("protocol")));
                e->done.set();
            }
            return;
        }
        try {
            // The reader is created with the first body data, when the content type is already
            // known.
            if (!e->reader) e->reader.emplace(reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(), *id);
            // True means the answer is complete. The wait then ends without the reply finishing,
            // which matters for an event stream the server keeps open.
            if (e->reader->feed(reply->readAll())) {
                e->answered = true;
                e->done.set();
            }
        } catch (...) {
            // An exception must not leave a slot and enter Qt's event loop, so it is stored and
            // rethrown by the coroutine after the wait.
            e->error = std::current_exception();
            e->done.set();
        }
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, readSome);
    QObject::connect(reply, &QNetworkReply::finished, reply, [e] { e->done.set(); });
    // A reply whose network goes first is deleted without finishing: the wait ends then too, on the
    // next turn of the loop rather than inside the network's destruction.
    QObject::connect(reply, &QObject::destroyed, [e] {
        if (QCoreApplication *app = QCoreApplication::instance()) QMetaObject::invokeMethod(app, [e] { e->done.set(); }, Qt::QueuedConnection);
    });
    const qint64 abortKey = ++s->nextAbort;
    s->pendingAborts[abortKey] = [e, reply] {
        e->aborted = true;
        if (reply) reply->abort();
        e->done.set();
    };
    // Removes the entry on every way out, including exceptions, so the map holds running requests
    // only.
    const auto forget = qScopeGuard([s, abortKey] { s->pendingAborts.erase(abortKey); });
    // Covers a reply that finished before the signals were connected and would not report it
    // again.
    if (reply->isFinished()) e->done.set();

    try {
        // The limit covers the whole exchange, so a server that keeps sending small pieces does
        // not extend it.
        QCoro::Task<void> waiting = withTimeout(waitFor(e), std::chrono::duration_cast<Clock::Duration>(s->options.timeout));
        co_await std::move(waiting);
    } catch (const TimeoutError &) {
        e->aborted = true;
        if (reply) reply->abort();
        throw McpException(QStringLiteral("timeout"));
    }
    // Checked before the status, because an aborted reply may already carry a 200, and a null
    // reply was deleted with its network.
    if (e->aborted || !reply) throw McpException(QStringLiteral("network"));
    if (e->error) std::rethrow_exception(e->error);
    const int status = statusOf(reply);
    // No HTTP status was received, for example because the connection failed.
    if (status == 0) throw McpException(QStringLiteral("network"));
    if (status == 401) throw McpException(QStringLiteral("unauthorized"), 401);
    if (status < 200 || status > 299) throw McpException(QStringLiteral("http_error"), status);
    if (notification) co_return Json();
    // The reply can finish with bytes still unread. They are fed to the reader before `finish` is
    // asked for the result.
    if (!e->answered) readSome();
    if (e->error) std::rethrow_exception(e->error);
    if (!e->reader) e->reader.emplace(reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(), *id);
    const Json result = e->reader->finish();
    if (initialize && sessionHeader) {
        const QByteArray header = reply->rawHeader("mcp-session-id");
        if (!header.isEmpty()) *sessionHeader = QString::fromUtf8(header);
    }
    co_return result;
}

// Builds and sends one message, with one forced token refresh per call on a 401.
QCoro::Task<Json> send(std::shared_ptr<State> s, QString method, std::shared_ptr<Authorization> auth, std::optional<Json> params,
                       std::optional<QString> sessionId, bool notification, std::shared_ptr<std::optional<QString>> sessionHeader) {
    std::optional<qint64> id;
    // Assigned once per message, so the repeat after a 401 goes out with the same id.
    if (!notification) id = ++s->nextId;
    const Json message = mcpMessage(method, id, params);
    const bool initialize = method == QLatin1String("initialize");
    QCoro::Task<QString> getting = tokenOf(auth, false);
    QString token = co_await std::move(getting);
    try {
        QCoro::Task<Json> sending = request(s, message, token, id, sessionId, initialize, sessionHeader);
        co_return co_await std::move(sending);
    } catch (const McpException &e) {
        // Only the first 401 of a call passes this check. The retry stands after the handler
        // because C++ does not allow `co_await` inside one.
        if (e.code != QLatin1String("unauthorized") || auth->refreshed) throw;
    }
    QCoro::Task<QString> refreshing = tokenOf(auth, true);
    token = co_await std::move(refreshing);
    QCoro::Task<Json> again = request(s, message, token, id, sessionId, initialize, sessionHeader);
    co_return co_await std::move(again);
}

// The order is fixed: the request, the version check, then the notification that completes the
// set-up. The notification already carries the new session id. The result is none when the server
// gave no id, and later requests then omit the header.
QCoro::Task<std::optional<QString>> initialize(std::shared_ptr<State> s, std::shared_ptr<Authorization> auth) {
    auto header = std::make_shared<std::optional<QString>>();
    Json params = Json::object();
    params["protocolVersion"] = McpHttpClient::kProtocolVersion;
    params["capabilities"] = Json::object();
    params["clientInfo"] = Json{{"name", "Rozi"}, {"version", "1.0"}};
    QCoro::Task<Json> opening = send(s, QStringLiteral("initialize"), auth, params, std::nullopt, false, header);
    const Json result = co_await std::move(opening);
    const auto version = result.find("protocolVersion");
    if (version == result.end() || *version != McpHttpClient::kProtocolVersion) throw McpException(QStringLiteral("protocol"));
    QCoro::Task<Json> notifying = send(s, QStringLiteral("notifications/initialized"), auth, std::nullopt, *header, true, nullptr);
    co_await std::move(notifying);
    co_return *header;
}

// The session set-up, shared by the calls that need it while it runs; a failed one is forgotten.
QCoro::Task<std::pair<std::optional<QString>, qint64>> initializedSession(std::shared_ptr<State> s, std::shared_ptr<Authorization> auth) {
    if (!s->session) {
        s->session.emplace(initialize(s, auth));
        ++s->sessionGeneration;
    }
    const qint64 generation = s->sessionGeneration;
    // Copied, because another call may reset the stored session while this one waits.
    const SharedTask<std::optional<QString>> session = *s->session;
    try {
        QCoro::Task<std::optional<QString>> waiting = session.get();
        const std::optional<QString> id = co_await std::move(waiting);
        co_return std::make_pair(id, generation);
    } catch (...) {
        // Only the failed session is dropped. If calls A and B both wait on generation 3 and it
        // fails, A may clear it and open generation 4; B then sees 4 instead of 3 and leaves the
        // new session in place.
        if (s->sessionGeneration == generation) s->session.reset();
        throw;
    }
}

QCoro::Task<McpToolResult> callToolOn(std::shared_ptr<State> s, QString name, Json arguments) {
    auto auth = std::make_shared<Authorization>();
    auth->provider = s->options.token;
    Json params = Json::object();
    params["name"] = name.toStdString();
    params["arguments"] = arguments.is_object() ? arguments : Json::object();
    QCoro::Task<std::pair<std::optional<QString>, qint64>> opening = initializedSession(s, auth);
    auto [sessionId, generation] = co_await std::move(opening);
    try {
        QCoro::Task<Json> calling = send(s, QStringLiteral("tools/call"), auth, params, sessionId, false, nullptr);
        const Json result = co_await std::move(calling);
        co_return McpToolResult::fromResult(result);
    } catch (const McpException &e) {
        // A 404 means an expired session only if a session id was sent. Without one it is an
        // ordinary error and goes to the caller.
        if (e.statusCode != 404 || !sessionId) throw;
    }
    // The session expired: a new one, and the request once more.
    if (s->sessionGeneration == generation) s->session.reset();
    // Calls that met the same expired session join one new set-up here. A second 404 is not
    // caught, so the request is repeated once at most.
    QCoro::Task<std::pair<std::optional<QString>, qint64>> reopening = initializedSession(s, auth);
    const auto reopened = co_await std::move(reopening);
    QCoro::Task<Json> again = send(s, QStringLiteral("tools/call"), auth, params, reopened.first, false, nullptr);
    const Json result = co_await std::move(again);
    co_return McpToolResult::fromResult(result);
}

}  // namespace

McpHttpClient::McpHttpClient(Options options) : state_(std::make_shared<State>()) {
    state_->options = std::move(options);
    // A network manager passed in the options stays with its owner, who may delete it first;
    // `request` then fails with "network".
    if (!state_->options.network) state_->ownNetwork = std::make_unique<QNetworkAccessManager>();
}

McpHttpClient::~McpHttpClient() { close(); }

QCoro::Task<McpToolResult> McpHttpClient::callTool(QString name, nlohmann::ordered_json arguments) {
    std::shared_ptr<State> s = state_;
    QCoro::Task<McpToolResult> calling = callToolOn(s, std::move(name), std::move(arguments));
    co_return co_await std::move(calling);
}

void McpHttpClient::close() {
    if (state_->closed) return;
    // Set before the aborts run, so a call that resumes and tries to send again is refused at the
    // start of `request`.
    state_->closed = true;
    // Moved out first, because an abort can resume a call that erases its own entry, which would
    // disturb a loop over the live map.
    auto aborts = std::move(state_->pendingAborts);
    state_->pendingAborts.clear();
    for (auto &[key, abort] : aborts) abort();
}

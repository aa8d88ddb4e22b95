/*
 * Signs a user in to a meeting tool's server with the OAuth authorisation code flow and PKCE, then
 * refreshes and revokes the resulting tokens. A sign-in runs strictly in order: resource and
 * server discovery, redirect channel, client registration, browser consent, token exchange,
 * because each step feeds the next. Pure functions build the requests and check the answers, while
 * one coroutine performs the HTTP requests under a time and size limit. Failures end up as a
 * VendorOAuthException kind, taken from the exception itself or from the step that was running.
 * Coroutines hold the shared State, so a request under way does not depend on the VendorOAuth
 * object staying alive.
 */
#include "features/import/vendor_oauth.h"

#include "features/import/vendor_oauth_exception.h"

#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/json_variant.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <QCryptographicHash>
#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QUrlQuery>

using Json = nlohmann::ordered_json;

namespace {

QString hostUri(const QString &host) { return QStringLiteral("https://") + host + QStringLiteral("/mcp"); }

// Throws nlohmann's type error on a value that is not a string, so callers test is_string() first.
QString text(const Json &value) { return QString::fromStdString(value.get<std::string>()); }

[[noreturn]] void formatError(const char *message) { throw VendorOAuthFormatError(message); }

}  // namespace

// The empty scope list makes authorizationUri leave the "scope" parameter out altogether.
VendorOAuthConfig VendorOAuthConfig::granola(const QString &mcpHost) { return {MeetingSource::Granola, QUrl(hostUri(mcpHost)), {}}; }

VendorOAuthConfig VendorOAuthConfig::krisp(const QString &mcpHost) { return {MeetingSource::Krisp, QUrl(hostUri(mcpHost)), krispScopes()}; }

const QStringList &VendorOAuthConfig::krispScopes() {
    static const QStringList scopes{
        QStringLiteral("user::me::read"),
        QStringLiteral("user::meetings:metadata::read"),
        QStringLiteral("user::meetings:notes::read"),
        QStringLiteral("user::meetings:transcripts::read"),
        QStringLiteral("user::meetings::list"),
    };
    return scopes;
}

namespace vendor_oauth {

// Accepts an absolute https URL with a host and returns it parsed; user info or a fragment is
// refused. An empty value gets the same format error, so callers need no check of their own.
QUrl httpsEndpoint(const QString &value) {
    const QUrl uri(value, QUrl::StrictMode);
    if (value.isEmpty() || !uri.isValid() || uri.scheme() != QLatin1String("https") || uri.host().isEmpty() || !uri.userInfo().isEmpty() ||
        uri.hasFragment())
        formatError("Invalid OAuth endpoint");
    return uri;
}

// A missing field reaches this as a null Json, which is not a string, so an absent required
// endpoint fails just as a malformed one does.
QUrl httpsEndpoint(const Json &value) {
    if (!value.is_string()) formatError("Invalid OAuth endpoint");
    return httpsEndpoint(text(value));
}

// Treats a missing key, a value of another type and an empty string alike, as absent. Callers that
// need the field turn the nullopt into their own error. The value must be a JSON object, which
// responseObject guarantees.
std::optional<QString> nonEmptyText(const Json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string &>().empty()) return std::nullopt;
    return text(*it);
}

// Reads a lifetime in seconds given as a number or as decimal text: 3600 and "3600" both give
// 3600. Negative values, fractions such as 3600.5, other text and numbers beyond qint64 give
// nullopt, the same as a missing key.
std::optional<qint64> lifetime(const Json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number_integer()) {
        // The parser stores non-negative integers as unsigned, so this is the usual branch; the
        // range check has to precede the cast, which would otherwise turn a huge value negative.
        if (it->is_number_unsigned()) {
            const auto v = it->get<std::uint64_t>();
            if (v > std::uint64_t(std::numeric_limits<qint64>::max())) return std::nullopt;
            return qint64(v);
        }
        const auto v = it->get<std::int64_t>();
        return v < 0 ? std::nullopt : std::optional<qint64>(v);
    }
    if (it->is_string()) {
        bool ok = false;
        const qint64 v = text(*it).toLongLong(&ok);
        if (ok && v >= 0) return v;
    }
    return std::nullopt;
}

// Gate shared by the answer readers: it returns a JSON object or throws. The status is checked
// before the body is parsed, so an HTML error page with status 500 reports the caller's kind and
// not a format error.
Json responseObject(int status, const QByteArray &body, const QString &kind) {
    if (status < 200 || status > 299) throw VendorOAuthException(kind);
    std::optional<Json> parsed = JsonVariant::parseText(body);
    if (!parsed) formatError("OAuth answer is not JSON");
    if (!parsed->is_object()) throw VendorOAuthException(kind);
    return std::move(*parsed);
}

ProtectedResource readProtectedResource(int status, const QByteArray &body) {
    const QString kind = QStringLiteral("discovery_failed");
    const Json meta = responseObject(status, body, kind);
    ProtectedResource out;
    out.resource = nonEmptyText(meta, "resource");
    const auto servers = meta.find("authorization_servers");
    if (servers == meta.end() || !servers->is_array() || servers->empty()) throw VendorOAuthException(kind);
    // Only the first listed authorisation server is used; an unusable first entry fails discovery
    // even when others follow.
    out.issuer = httpsEndpoint((*servers)[0]);
    return out;
}

ServerMetadata readServerMetadata(int status, const QByteArray &body) {
    const QString kind = QStringLiteral("discovery_failed");
    const Json meta = responseObject(status, body, kind);
    // A server that does not list its challenge methods is accepted. One that does must include
    // "S256", since authorizationUri sends no other method: ["plain"] fails, ["plain", "S256"]
    // passes.
    const auto methods = meta.find("code_challenge_methods_supported");
    if (methods != meta.end()) {
        if (!methods->is_array()) throw VendorOAuthException(kind);
        bool s256 = false;
        for (const Json &m : *methods) s256 = s256 || (m.is_string() && m.get_ref<const std::string &>() == "S256");
        if (!s256) throw VendorOAuthException(kind);
    }
    ServerMetadata out;
    out.authorizationEndpoint = httpsEndpoint(meta.value("authorization_endpoint", Json()));
    out.tokenEndpoint = httpsEndpoint(meta.value("token_endpoint", Json()));
    out.registrationEndpoint = httpsEndpoint(meta.value("registration_endpoint", Json()));
    // Revocation is optional, so absent and null both leave it unset and revoke() then does
    // nothing. A value that is present but invalid still fails discovery.
    const Json revocation = meta.value("revocation_endpoint", Json());
    if (!revocation.is_null()) out.revocationEndpoint = httpsEndpoint(revocation);
    // Kept as raw JSON, null when absent, because registrationMethod treats "not stated"
    // differently from a list without a match.
    out.authMethods = meta.value("token_endpoint_auth_methods_supported", Json());
    return out;
}

// Picks how the client will authenticate at the token endpoint. The source's preferred method wins
// if the server offers it or states nothing; otherwise the first offered of "none" and
// "client_secret_post" is taken. For example, Granola prefers "none", but a server listing only
// "client_secret_post" gets that. A list with neither, including an empty one, fails.
QString registrationMethod(MeetingSource source, const Json &authMethods) {
    const QString preferred = source == MeetingSource::Granola ? QStringLiteral("none") : QStringLiteral("client_secret_post");
    if (authMethods.is_null()) return preferred;
    if (!authMethods.is_array()) throw VendorOAuthException(QStringLiteral("registration_failed"));
    auto holds = [&](const QString &method) {
        for (const Json &m : authMethods)
            if (m.is_string() && text(m) == method) return true;
        return false;
    };
    for (const QString &m : {preferred, QStringLiteral("none"), QStringLiteral("client_secret_post")})
        if (holds(m)) return m;
    throw VendorOAuthException(QStringLiteral("registration_failed"));
}

Json registrationRequest(const QUrl &redirectUri, const QString &method) {
    Json body = Json::object();
    body["client_name"] = "Rozi";
    // The fully encoded form is also what authorizationUri and the token exchange send. Servers
    // compare redirect URIs as strings, so all three places must keep the same encoding.
    body["redirect_uris"] = Json::array({redirectUri.toString(QUrl::FullyEncoded).toStdString()});
    body["grant_types"] = Json::array({"authorization_code", "refresh_token"});
    body["response_types"] = Json::array({"code"});
    body["token_endpoint_auth_method"] = method.toStdString();
    return body;
}

Registration readRegistration(int status, const QByteArray &body) {
    const QString kind = QStringLiteral("registration_failed");
    const Json answer = responseObject(status, body, kind);
    Registration out;
    const std::optional<QString> id = nonEmptyText(answer, "client_id");
    if (!id) throw VendorOAuthException(kind);
    out.clientId = *id;
    out.clientSecret = nonEmptyText(answer, "client_secret");
    const auto method = answer.find("token_endpoint_auth_method");
    if (method != answer.end()) {
        // The secret decides which method the answer must name: with a secret
        // "client_secret_post", without one "none". This matches exchange(), which sends a secret
        // whenever there is one. An answer that names no method is accepted.
        const char *expected = out.clientSecret ? "client_secret_post" : "none";
        if (!method->is_string() || method->get_ref<const std::string &>() != expected) throw VendorOAuthException(kind);
    }
    return out;
}

// Turns a token endpoint's answer into the sign-in to store. For a refresh, `earlier` is the
// sign-in being renewed and fills in what the answer leaves out; for a first exchange it is empty.
// `now` is the moment from which the lifetimes count.
VendorTokens readTokenAnswer(int status, const QByteArray &body, const ExchangeInputs &inputs, const std::optional<VendorTokens> &earlier,
                             const QDateTime &now) {
    const QString kind = QStringLiteral("token_failed");
    // Only a refresh can report "invalid_grant", which tells the caller that the refresh token
    // itself was refused. Any other failed status, or the same error during a first exchange,
    // becomes "token_failed" below.
    if (earlier && (status == 400 || status == 401)) {
        const std::optional<Json> parsed = JsonVariant::parseText(body);
        if (parsed && parsed->is_object()) {
            const auto error = parsed->find("error");
            if (error != parsed->end() && error->is_string() && error->get_ref<const std::string &>() == "invalid_grant")
                throw VendorOAuthException(QStringLiteral("invalid_grant"));
        }
    }
    const Json answer = responseObject(status, body, kind);
    const std::optional<QString> access = nonEmptyText(answer, "access_token");
    const std::optional<qint64> expiresIn = lifetime(answer, "expires_in");
    // The lifetime is as necessary as the token: an answer without a usable "expires_in" is
    // refused, because expiresAt could not be set.
    if (!access || !expiresIn) throw VendorOAuthException(kind);
    const QDateTime at = now.toUTC();
    // A longer lifetime is as good as endless; beyond it the expiry would leave the calendar the
    // stored sign-in is written in, and the sign-in would read back as damaged.
    static constexpr qint64 kLongestLifetime = qint64(100) * 365 * 24 * 3600;
    // Clamps before adding: an "expires_in" of 10000000000 counts as 3153600000 seconds, which is
    // 100 years of 365 days.
    const auto expiryAfter = [&at](qint64 seconds) { return at.addSecs(std::min(seconds, kLongestLifetime)); };
    VendorTokens out;
    out.clientId = inputs.clientId;
    out.clientSecret = inputs.clientSecret;
    out.tokenEndpoint = inputs.tokenEndpoint;
    out.revocationEndpoint = inputs.revocationEndpoint;
    out.resource = inputs.resource;
    out.accessToken = *access;
    out.expiresAt = expiryAfter(*expiresIn);
    const std::optional<QString> answered = nonEmptyText(answer, "refresh_token");
    // A server may renew the access token without repeating the refresh token; the earlier one
    // then stays in use. Dropping it here would make the next refresh() fail with "invalid_grant".
    out.refreshToken = answered ? answered : (earlier ? earlier->refreshToken : std::nullopt);
    // A stated lifetime always wins. Without one, the earlier expiry carries over only if the
    // refresh token is still the same, whether omitted or repeated. A new refresh token without a
    // lifetime leaves the expiry unset, since the old date belongs to the old token.
    if (const std::optional<qint64> refreshIn = lifetime(answer, "refresh_token_expires_in")) {
        out.refreshExpiresAt = expiryAfter(*refreshIn);
    } else if (!answered) {
        if (earlier) out.refreshExpiresAt = earlier->refreshExpiresAt;
    } else if (earlier && earlier->refreshToken == answered) {
        out.refreshExpiresAt = earlier->refreshExpiresAt;
    }
    return out;
}

// 32 bytes from the system's generator become 43 URL-safe characters without padding. That is also
// the shortest length PKCE allows for a verifier, so fewer bytes would break the use as one.
QString randomToken() {
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The S256 challenge: unpadded base64url of the SHA-256 of the verifier's characters. The hash
// covers the 43 characters of text, not the 32 bytes behind them, because the server repeats the
// computation on the text it receives.
QString codeChallenge(const QString &verifier) {
    const QByteArray digest = QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Adds the request's parameters to the endpoint's own query. Other parameters already there
// survive, while one with the same name is replaced, so that "state" or "client_id" cannot appear
// twice.
QUrl authorizationUri(const QUrl &endpoint, const QString &clientId, const QUrl &redirectUri, const QString &state, const QString &challenge,
                      const QStringList &scopes, const std::optional<QString> &resource) {
    QUrl uri = endpoint;
    QUrlQuery query(uri);
    auto set = [&query](const QString &key, const QString &value) {
        query.removeAllQueryItems(key);
        // Percent-encode every reserved character, so a value holding "&", "+" or "=" stays one value.
        query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    set(QStringLiteral("response_type"), QStringLiteral("code"));
    set(QStringLiteral("client_id"), clientId);
    set(QStringLiteral("redirect_uri"), redirectUri.toString(QUrl::FullyEncoded));
    set(QStringLiteral("state"), state);
    set(QStringLiteral("code_challenge"), challenge);
    set(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    if (!scopes.isEmpty()) set(QStringLiteral("scope"), scopes.join(QLatin1Char(' ')));
    if (resource) set(QStringLiteral("resource"), *resource);
    // The values are already percent-encoded, so the query is taken in strict mode as it stands; a
    // scope separator stays "%20" and a "+" stays "%2B".
    uri.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return uri;
}

// The well-known part goes in front of the endpoint's path, not after it: for a path of "/mcp" the
// result is "/.well-known/oauth-protected-resource/mcp", or without the suffix when withPath is
// false. Query and fragment are dropped.
QUrl protectedResourceUri(const QUrl &endpoint, bool withPath) {
    QUrl uri = endpoint;
    QString path = QStringLiteral("/.well-known/oauth-protected-resource");
    if (withPath) path += endpoint.path();
    uri.setPath(path);
    uri.setQuery(QString());
    uri.setFragment(QString());
    return uri;
}

QUrl authorizationServerUri(const QUrl &issuer) {
    QUrl uri = issuer;
    QString path = QStringLiteral("/.well-known/oauth-authorization-server");
    // An issuer path "/tenant" is appended after the well-known part, but a bare "/" is skipped,
    // as it would only leave a trailing slash.
    if (issuer.path() != QLatin1String("/")) path += issuer.path();
    uri.setPath(path);
    uri.setQuery(QString());
    uri.setFragment(QString());
    return uri;
}

}  // namespace vendor_oauth

struct VendorOAuth::State {
    Options options;
    // Remembered separately because the pointer to a given manager turns null when that manager is
    // destroyed. Without the flag, that case would look like "none given" and requests would
    // quietly move to an own manager.
    bool sharedNetwork = false;  // given one, which may go before this
    std::unique_ptr<QNetworkAccessManager> ownNetwork;
    // Null once the given one is gone.
    QNetworkAccessManager *network() {
        if (sharedNetwork) return options.network.data();
        if (!ownNetwork) ownNetwork = std::make_unique<QNetworkAccessManager>();
        return ownNetwork.get();
    }
};

namespace {

using State = VendorOAuth::State;

struct Answer {
    int status = 0;
    QByteArray body;
};

// An HTTP request that took longer than its limit.
struct RequestTimedOut : std::runtime_error {
    RequestTimedOut() : std::runtime_error("Vendor OAuth request timed out") {}
};

// What the reply's signal handlers and the waiting coroutine share. It is held by shared_ptr
// because a handler or a timed-out wait may still touch it after send() has left.
struct Exchange {
    AsyncEvent done;
    QByteArray body;
    bool tooLarge = false;
};

QCoro::Task<void> waitFor(std::shared_ptr<Exchange> e) { co_await e->done; }

// One request to an https endpoint; the whole answer, at most kMaxAnswerBytes.
QCoro::Task<Answer> send(std::shared_ptr<State> s, QByteArray method, QUrl uri, std::optional<QUrlQuery> form, std::optional<Json> json) {
    // Checked again here, at the single point through which requests leave, whatever the caller
    // did with the URL before.
    uri = vendor_oauth::httpsEndpoint(uri.toString(QUrl::FullyEncoded));
    QNetworkRequest req(uri);
    // Redirects are not followed: a 3xx comes back as the status, which responseObject then
    // refuses, so codes and secrets are not passed on to another address.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    req.setRawHeader("Accept", "application/json");
    if (s->options.tls) req.setSslConfiguration(*s->options.tls);
    QByteArray body;
    if (form) {
        req.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
        body = form->query(QUrl::FullyEncoded).toUtf8();
    } else if (json) {
        req.setRawHeader("Content-Type", "application/json");
        body = QByteArray::fromStdString(json->dump());
    }
    QNetworkAccessManager *network = s->network();
    if (!network) throw std::runtime_error("OAuth request failed");
    QPointer<QNetworkReply> reply = network->sendCustomRequest(req, method, body);
    // Runs on every way out, including the timeout and the exceptions below, so an abandoned
    // request is aborted and its reply freed. The QPointer covers a reply that was deleted along
    // with its network.
    const auto release = qScopeGuard([reply] {
        if (reply) {
            reply->abort();
            reply->deleteLater();
        }
    });
    auto e = std::make_shared<Exchange>();
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [e, reply] {
        if (!reply || e->tooLarge) return;
        e->body += reply->readAll();
        if (e->body.size() > vendor_oauth::kMaxAnswerBytes) {
            // Must be set before abort(), which emits finished() at once; that handler would
            // otherwise append to the body again.
            e->tooLarge = true;
            e->body.clear();
            reply->abort();
            e->done.set();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [e, reply] {
        if (reply && !e->tooLarge) e->body += reply->readAll();
        e->done.set();
    });
    // A reply whose network goes first is deleted without finishing: the wait ends then too, on the
    // next turn of the loop rather than inside the network's destruction.
    QObject::connect(reply, &QObject::destroyed, [e] {
        if (QCoreApplication *app = QCoreApplication::instance()) QMetaObject::invokeMethod(app, [e] { e->done.set(); }, Qt::QueuedConnection);
    });
    // A reply that had already finished before the handlers were connected emits no further
    // signal, and the wait would last until the timeout.
    if (reply->isFinished()) e->done.set();
    try {
        QCoro::Task<void> waiting = withTimeout(waitFor(e), std::chrono::duration_cast<Clock::Duration>(VendorOAuth::kRequestLimit));
        co_await std::move(waiting);
    } catch (const TimeoutError &) {
        throw RequestTimedOut();
    }
    if (!reply) throw std::runtime_error("OAuth request ended");
    // The size is tested again because the finished() handler appends the last bytes without a
    // check of its own.
    if (e->tooLarge || e->body.size() > vendor_oauth::kMaxAnswerBytes) throw VendorOAuthFormatError("OAuth answer too large");
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // No HTTP status means that no answer came, for instance after a failed connection. Real error
    // statuses are returned, since callers tell 404, 400 and 401 apart.
    if (status == 0) throw std::runtime_error("OAuth request failed");
    co_return Answer{status, e->body};
}

QCoro::Task<Answer> sendGet(std::shared_ptr<State> s, QUrl uri) {
    QCoro::Task<Answer> sending = send(std::move(s), "GET", std::move(uri), std::nullopt, std::nullopt);
    co_return co_await std::move(sending);
}

QCoro::Task<Answer> sendForm(std::shared_ptr<State> s, QUrl uri, QUrlQuery form) {
    QCoro::Task<Answer> sending = send(std::move(s), "POST", std::move(uri), std::move(form), std::nullopt);
    co_return co_await std::move(sending);
}

// Keys and values are encoded beforehand, since a form decoder reads a bare "+" as a space: a code
// "a+b" has to travel as "a%2Bb".
QUrlQuery formOf(const std::vector<std::pair<QString, QString>> &fields) {
    QUrlQuery form;
    for (const auto &[key, value] : fields)
        form.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(key)), QString::fromLatin1(QUrl::toPercentEncoding(value)));
    return form;
}

// Common end of sign-in and refresh: the caller supplies the grant's own fields, and the client's
// identity is added here. The clock is read after the answer has arrived, so expiries count from
// then.
QCoro::Task<VendorTokens> exchange(std::shared_ptr<State> s, vendor_oauth::ExchangeInputs inputs, std::vector<std::pair<QString, QString>> fields,
                                   std::optional<VendorTokens> earlier) {
    fields.emplace_back(QStringLiteral("client_id"), inputs.clientId);
    if (inputs.clientSecret) fields.emplace_back(QStringLiteral("client_secret"), *inputs.clientSecret);
    if (inputs.resource) fields.emplace_back(QStringLiteral("resource"), *inputs.resource);
    QCoro::Task<Answer> posting = sendForm(s, inputs.tokenEndpoint, formOf(fields));
    const Answer answer = co_await std::move(posting);
    co_return vendor_oauth::readTokenAnswer(answer.status, answer.body, inputs, earlier, Clock::instance().now());
}

QCoro::Task<void> launch(VendorOAuth::ConsentLauncher launcher, QUrl uri) {
    if (!launcher) throw VendorOAuthException(QStringLiteral("cancelled"));
    QCoro::Task<bool> launching = launcher(std::move(uri));
    const bool opened = co_await std::move(launching);
    if (!opened) throw VendorOAuthException(QStringLiteral("cancelled"));
}

// The redirect wait and the browser launch together; the first failure ends the wait, and the
// callback is the answer once both are done.
struct Consent {
    AsyncEvent settled;
    std::optional<OAuthCallback> callback;
    bool launched = false;
    std::exception_ptr error;
    // Called after either half ends. A callback may arrive before the launcher has returned, so
    // success needs both; an error settles at once, without waiting for the other half.
    void check() {
        if (error || (callback && launched)) settled.set();
    }
};

QCoro::Task<void> awaitCallback(std::shared_ptr<Consent> c, QCoro::Task<OAuthCallback> waiting) {
    try {
        OAuthCallback callback = co_await std::move(waiting);
        c->callback = std::move(callback);
    } catch (...) {
        // The first failure is kept, because the second is often just a consequence of it.
        if (!c->error) c->error = std::current_exception();
    }
    c->check();
}

QCoro::Task<void> awaitLaunch(std::shared_ptr<Consent> c, QCoro::Task<void> launching) {
    try {
        co_await std::move(launching);
        c->launched = true;
    } catch (...) {
        if (!c->error) c->error = std::current_exception();
    }
    c->check();
}

QCoro::Task<void> waitConsent(std::shared_ptr<Consent> c) { co_await c->settled; }

// Runs the whole sign-in. `kind` is shared with connect() and is updated before each step, so that
// an exception carrying no kind of its own, such as a failed connection, is reported as the
// failure of the step it struck.
QCoro::Task<VendorTokens> authorise(std::shared_ptr<State> s, VendorOAuthConfig config, std::shared_ptr<OAuthRedirectChannel> redirect,
                                    std::shared_ptr<QString> kind) {
    using namespace vendor_oauth;
    *kind = QStringLiteral("discovery_failed");
    const QUrl endpoint = httpsEndpoint(config.mcpEndpoint.toString(QUrl::FullyEncoded));
    QCoro::Task<Answer> gettingResource = sendGet(s, protectedResourceUri(endpoint, false));
    Answer resourceAnswer = co_await std::move(gettingResource);
    const QString endpointPath = endpoint.path();
    // Only a 404 leads to the second try, with the endpoint's path appended. With an empty path or
    // "/" there is nothing worth appending.
    if (resourceAnswer.status == 404 && !endpointPath.isEmpty() && endpointPath != QLatin1String("/")) {
        QCoro::Task<Answer> again = sendGet(s, protectedResourceUri(endpoint, true));
        resourceAnswer = co_await std::move(again);
    }
    const ProtectedResource resource = readProtectedResource(resourceAnswer.status, resourceAnswer.body);
    QCoro::Task<Answer> gettingServer = sendGet(s, authorizationServerUri(resource.issuer));
    const Answer serverAnswer = co_await std::move(gettingServer);
    const ServerMetadata server = readServerMetadata(serverAnswer.status, serverAnswer.body);

    *kind = QStringLiteral("cancelled");
    // The channel has to be ready before registration, because the redirect URI it yields is part
    // of the registration request.
    QCoro::Task<QUrl> preparing = redirect->prepare();
    const QUrl redirectUri = co_await std::move(preparing);

    *kind = QStringLiteral("registration_failed");
    const QString method = registrationMethod(config.source, server.authMethods);
    QCoro::Task<Answer> registering = send(s, "POST", server.registrationEndpoint, std::nullopt, registrationRequest(redirectUri, method));
    const Answer registrationAnswer = co_await std::move(registering);
    const Registration registration = readRegistration(registrationAnswer.status, registrationAnswer.body);

    *kind = QStringLiteral("cancelled");
    const QString state = randomToken();
    // The browser sees only the hash of the verifier; the verifier itself goes out with the token
    // exchange and proves that the same client began the flow.
    const QString verifier = randomToken();
    const QUrl authorization =
        authorizationUri(server.authorizationEndpoint, registration.clientId, redirectUri, state, codeChallenge(verifier), config.scopes, resource.resource);

    auto consent = std::make_shared<Consent>();
    // The wait starts before the browser opens, so a quick redirect finds its state awaited.
    // ConsentRedirect also ties its permission to launch to the state being waited for. Swapping
    // the two steps would break both.
    QCoro::Task<OAuthCallback> waiting = redirect->waitForCallback(state, std::chrono::duration_cast<std::chrono::milliseconds>(VendorOAuth::kConsentLimit));
    // The returned task is dropped on purpose: a QCoro coroutine keeps running without its handle
    // and reports through the shared Consent.
    awaitCallback(consent, std::move(waiting));
    QCoro::Task<void> launching = launch(s->options.launchConsent, authorization);
    awaitLaunch(consent, std::move(launching));
    try {
        // This limit spans both halves, so a launcher that never returns cannot hold the sign-in
        // open.
        QCoro::Task<void> joint = withTimeout(waitConsent(consent), std::chrono::duration_cast<Clock::Duration>(VendorOAuth::kConsentLimit));
        co_await std::move(joint);
    } catch (const TimeoutError &) {
        throw VendorOAuthException(QStringLiteral("sign_in_timeout"));
    }
    if (consent->error) {
        try {
            std::rethrow_exception(consent->error);
        } catch (const TimeoutError &) {
            throw VendorOAuthException(QStringLiteral("sign_in_timeout"));
        }
    }
    // Settling without an error implies that the callback is present, so the dereference holds.
    const OAuthCallback callback = *consent->callback;
    // Compared before anything else in the callback is used; a callback without a state is unequal
    // too and fails here.
    if (callback.state != state) throw VendorOAuthException(QStringLiteral("state_mismatch"));
    if (callback.error == QLatin1String("access_denied")) throw VendorOAuthException(QStringLiteral("access_denied"));
    if (callback.error || !callback.code || callback.code->isEmpty()) throw VendorOAuthException(QStringLiteral("cancelled"));

    *kind = QStringLiteral("token_failed");
    ExchangeInputs inputs{registration.clientId, registration.clientSecret, server.tokenEndpoint, server.revocationEndpoint, resource.resource};
    QCoro::Task<VendorTokens> exchanging = exchange(s, inputs,
                                                    {{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                                                     {QStringLiteral("code"), *callback.code},
                                                     {QStringLiteral("redirect_uri"), redirectUri.toString(QUrl::FullyEncoded)},
                                                     {QStringLiteral("code_verifier"), verifier}},
                                                    std::nullopt);
    co_return co_await std::move(exchanging);
}

// Failures are logged and swallowed, so that cleaning up cannot replace the outcome of the
// sign-in.
QCoro::Task<void> disposeRedirect(std::shared_ptr<OAuthRedirectChannel> redirect) {
    try {
        QCoro::Task<void> disposing = redirect->dispose();
        co_await std::move(disposing);
    } catch (...) {
        logger().w(QStringLiteral("Meeting import OAuth redirect: dispose_failed"));
    }
}

}  // namespace

VendorOAuth::VendorOAuth(Options options) : state_(std::make_shared<State>()) {
    // Read before the options are moved from on the next line.
    state_->sharedNetwork = !options.network.isNull();
    state_->options = std::move(options);
}

VendorOAuth::~VendorOAuth() = default;

// Uses up the redirect channel: it is disposed on success and on failure alike. The outcome is
// stored first and rethrown afterwards, because C++ does not allow co_await inside a catch
// handler.
QCoro::Task<VendorTokens> VendorOAuth::connect(VendorOAuthConfig config, std::shared_ptr<OAuthRedirectChannel> redirect) {
    std::shared_ptr<State> s = state_;
    auto kind = std::make_shared<QString>(QStringLiteral("discovery_failed"));
    std::exception_ptr failure;
    std::optional<VendorTokens> tokens;
    try {
        QCoro::Task<VendorTokens> authorising = authorise(s, std::move(config), redirect, kind);
        tokens = co_await std::move(authorising);
    } catch (const VendorOAuthException &) {
        failure = std::current_exception();
    } catch (const RequestTimedOut &) {
        failure = std::make_exception_ptr(VendorOAuthException(QStringLiteral("timeout")));
    } catch (const OAuthRedirectCancelled &) {
        failure = std::make_exception_ptr(VendorOAuthException(QStringLiteral("cancelled")));
    } catch (...) {
        failure = std::make_exception_ptr(VendorOAuthException(*kind));
    }
    QCoro::Task<void> disposing = disposeRedirect(redirect);
    co_await std::move(disposing);
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*tokens);
}

QCoro::Task<VendorTokens> VendorOAuth::refresh(VendorTokens tokens) {
    std::shared_ptr<State> s = state_;
    if (!tokens.refreshToken) throw VendorOAuthException(QStringLiteral("invalid_grant"));
    // A refresh token expiring exactly now counts as expired. Both checks answer without a request
    // to the server; an unset expiry means unknown, and the server decides.
    if (tokens.refreshExpiresAt && !(*tokens.refreshExpiresAt > Clock::instance().now())) throw VendorOAuthException(QStringLiteral("invalid_grant"));
    try {
        vendor_oauth::ExchangeInputs inputs{tokens.clientId, tokens.clientSecret, tokens.tokenEndpoint, tokens.revocationEndpoint, tokens.resource};
        QCoro::Task<VendorTokens> exchanging = exchange(
            s, inputs, {{QStringLiteral("grant_type"), QStringLiteral("refresh_token")}, {QStringLiteral("refresh_token"), *tokens.refreshToken}},
            tokens);
        co_return co_await std::move(exchanging);
    } catch (const VendorOAuthException &) {
        throw;
    } catch (const RequestTimedOut &) {
        throw VendorOAuthException(QStringLiteral("timeout"));
    } catch (...) {
        throw VendorOAuthException(QStringLiteral("token_failed"));
    }
}

// Best effort: the caller learns of no failure from the request, which is only logged, whether it
// threw or got a status outside 2xx. The refresh token is revoked if there is one, otherwise the
// access token, and the hint names the one sent.
QCoro::Task<void> VendorOAuth::revoke(VendorTokens tokens) {
    std::shared_ptr<State> s = state_;
    if (!tokens.revocationEndpoint) co_return;
    const bool refresh = tokens.refreshToken.has_value();
    std::vector<std::pair<QString, QString>> fields{
        {QStringLiteral("token"), refresh ? *tokens.refreshToken : tokens.accessToken},
        {QStringLiteral("token_type_hint"), refresh ? QStringLiteral("refresh_token") : QStringLiteral("access_token")},
        {QStringLiteral("client_id"), tokens.clientId},
    };
    if (tokens.clientSecret) fields.emplace_back(QStringLiteral("client_secret"), *tokens.clientSecret);
    try {
        QCoro::Task<Answer> posting = sendForm(s, *tokens.revocationEndpoint, formOf(fields));
        const Answer answer = co_await std::move(posting);
        if (answer.status >= 200 && answer.status <= 299) co_return;
    } catch (...) {
    }
    logger().w(QStringLiteral("Meeting import OAuth revocation: revocation_failed"));
}

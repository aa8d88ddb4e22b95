/*
 * Runs a browser sign-in as one coroutine, authorize(), on top of static helpers that build and
 * parse the messages. It listens on a loopback port, opens the authorization page, waits for the
 * redirect, checks the returned state and trades the code for tokens through exchangeCode(). The
 * server's handler, the cancel function and the waiting coroutine share one RedirectWait, whose
 * event ends the wait whichever of them acts first. Listening must come before the browser opens,
 * since the redirect address contains the port. The object may be destroyed during a wait, so a
 * QPointer to it is checked before its members are used again.
 */
#include "features/calendar/desktop_calendar_oauth.h"

#include "core/config/deployment_config.h"
#include "runtime/async_event.h"
#include "runtime/json_variant.h"
#include "runtime/logger.h"
#include "runtime/shared_task.h"
#include "runtime/task_helpers.h"
#include "runtime/signal_wait.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>

#include <qcoro/qcoronetworkreply.h>

#include <memory>
#include <stdexcept>

using Json = nlohmann::ordered_json;

namespace {

const QString kTag = QStringLiteral("[DesktopCalendarOAuth] ");
const char kUnreserved[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";

// What the loopback server hands back: the first request's query, or a cancel.
struct RedirectWait {
    // Set by a request, a cancel or the timeout; the fields below tell the woken flow which it
    // was.
    AsyncEvent done;
    std::optional<QUrlQuery> query;
    bool cancelled = false;
    // Marks that a request has won. A later cancel then does nothing, and a request arriving after
    // a cancel is aborted.
    bool taken = false;
};

QByteArray successPage() {
    return QByteArrayLiteral("<html><body><script>window.close();</script>\n        <p>You may now return to Rozi.</p></body></html>");
}

void respondSuccess(QTcpSocket *socket) {
    const QByteArray body = successPage();
    QByteArray answer = QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ");
    // Content-Length counts bytes, which is what size() returns for a QByteArray.
    answer += QByteArray::number(body.size()) + QByteArrayLiteral("\r\nConnection: close\r\n\r\n") + body;
    socket->write(answer);
    // Closes only after the pending bytes are written; abort() would throw the page away.
    socket->disconnectFromHost();
}

// Serves the first request that reaches the server; later ones are closed unanswered.
void serveRedirect(QTcpServer &server, const std::shared_ptr<RedirectWait> &wait) {
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, wait] {
        // One signal may stand for several queued connections, so the queue is drained each time.
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            // The answer may still be going out when the flow closes the server.
            socket->setParent(nullptr);
            // With its parent removed, the socket no longer goes away with the server and has to
            // delete itself once disconnected.
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // Each connection has its own buffer, because a request head may arrive in several
            // pieces.
            auto head = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, head, wait] {
                // Reads at most one byte beyond the limit. With 8000 bytes held, up to 193 more
                // are taken, and the resulting 8193 are enough for parseRedirectRequest() to
                // refuse the head.
                head->append(socket->read(DesktopCalendarOAuth::kMaxRequestHead + 1 - head->size()));
                const bool complete = head->contains("\r\n\r\n");
                if (!complete && head->size() <= DesktopCalendarOAuth::kMaxRequestHead) return;
                QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
                if (wait->taken || wait->cancelled) {
                    socket->abort();
                    return;
                }
                // Claimed only once a head is complete or too long, so a connection that opens and
                // sends nothing does not use up the single turn.
                wait->taken = true;
                // An unusable head becomes an empty query, which ends the flow at the state check
                // instead of leaving it to wait for the timeout.
                wait->query = DesktopCalendarOAuth::parseRedirectRequest(*head).value_or(QUrlQuery());
                respondSuccess(socket);
                // Set after the query is stored, so the woken flow finds it filled.
                wait->done.set();
            });
        }
    });
}

// Takes the pointer by value: the coroutine frame then keeps the event alive even when authorize()
// has timed out and let go of its own copy.
QCoro::Task<void> awaitRedirect(std::shared_ptr<RedirectWait> wait) { co_await wait->done; }

// Ends when the reply finishes or is destroyed unfinished (its network manager went first): a
// plain wait on a destroyed reply would never resume.
QCoro::Task<void> replyFinished(QPointer<QNetworkReply> reply) {
    // A reply that has already finished will not emit the signal again, so waiting for it would
    // last until the timeout.
    if (reply && !reply->isFinished()) co_await signalOrDestroyed(reply.data(), &QNetworkReply::finished);
}

}  // namespace

namespace {

class SystemBrowser final : public DesktopCalendarOAuth::Browser {
public:
    // True means the desktop accepted the request to open the address, not that the page has
    // loaded.
    bool open(const QUrl &url) override { return QDesktopServices::openUrl(url); }
};

}  // namespace

std::shared_ptr<DesktopCalendarOAuth::Browser> DesktopCalendarOAuth::systemBrowser() { return std::make_shared<SystemBrowser>(); }

DesktopCalendarOAuth::DesktopCalendarOAuth(QObject *parent) : DesktopCalendarOAuth(Environment{.browser = systemBrowser()}, parent) {}

DesktopCalendarOAuth::DesktopCalendarOAuth(Environment environment, QObject *parent)
    : QObject(parent), env_(std::move(environment)) {
    if (!env_.browser) throw std::invalid_argument("DesktopCalendarOAuth needs a browser");
    const DeploymentConfig &config = DeploymentConfig::current();
    // Only empty addresses are filled in, so a caller can replace one endpoint and keep the
    // deployment's other one.
    if (env_.authorizationUrl.isEmpty()) env_.authorizationUrl = config.googleOAuthAuthorizationUrl;
    if (env_.tokenUrl.isEmpty()) env_.tokenUrl = config.googleOAuthTokenUrl;
    if (!env_.network) {
        ownNetwork_ = std::make_unique<QNetworkAccessManager>();
        env_.network = ownNetwork_.get();
    }
}

DesktopCalendarOAuth::~DesktopCalendarOAuth() = default;

QString DesktopCalendarOAuth::generateRandomString(int length) {
    QString out;
    out.reserve(length);
    QRandomGenerator *secure = QRandomGenerator::system();
    // bounded(66) yields 0 to 65, exactly the indexes of the 66 characters in kUnreserved. The two
    // must change together: a larger bound would reach the terminating zero.
    for (int i = 0; i < length; ++i) out.append(QLatin1Char(kUnreserved[secure->bounded(66)]));
    return out;
}

QString DesktopCalendarOAuth::codeChallengeFor(const QString &verifier) {
    // The 32-byte digest becomes 43 characters once its single padding sign is left off.
    const QByteArray digest = QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

namespace {
// Form encoding of one value: unreserved characters as they are, a space as "+", the rest as %XX.
QByteArray formValue(const QString &value) {
    // The space is exempted from percent encoding so that it can be turned into "+" next. A real
    // plus is already %2B by then: "a b+c" becomes "a b%2Bc", then "a+b%2Bc".
    QByteArray out = value.toUtf8().toPercentEncoding(" ");
    out.replace(' ', '+');
    return out;
}
// Names are written as they are, so they must need no encoding; only values are encoded.
QByteArray formOf(const std::vector<std::pair<const char *, QString>> &fields) {
    QByteArray out;
    for (const auto &[name, value] : fields) {
        if (!out.isEmpty()) out += '&';
        out += name;
        out += '=';
        out += formValue(value);
    }
    return out;
}
}  // namespace

QUrl DesktopCalendarOAuth::authorizationRequestUrl(const QString &endpoint, const QString &clientId,
                                                   const QString &redirectUri, const QStringList &scopes,
                                                   bool selectAccount, const QString &challenge, const QString &state) {
    // Drops repeated scopes but keeps the order of first appearance.
    QStringList unique;
    for (const QString &scope : scopes)
        if (!unique.contains(scope)) unique << scope;
    // Offline access with a consent prompt is how Google is asked for a refresh token, and
    // authorize() fails without one.
    const QByteArray query = formOf({{"client_id", clientId},
                                     {"redirect_uri", redirectUri},
                                     {"response_type", QStringLiteral("code")},
                                     {"scope", unique.join(QLatin1Char(' '))},
                                     {"access_type", QStringLiteral("offline")},
                                     {"prompt", selectAccount ? QStringLiteral("select_account consent") : QStringLiteral("consent")},
                                     {"code_challenge", challenge},
                                     {"code_challenge_method", QStringLiteral("S256")},
                                     {"state", state}});
    // The query is already encoded, so it is taken as such. The endpoint must not bring a query of
    // its own, because a "?" is added here.
    return QUrl::fromEncoded(endpoint.toUtf8() + '?' + query);
}

QByteArray DesktopCalendarOAuth::tokenRequestForm(const QString &clientId, const QString &clientSecret, const QString &code,
                                                  const QString &verifier, const QString &redirectUri) {
    // The redirect address must equal the one in the authorization request, and the verifier must
    // be the text its challenge was hashed from.
    return formOf({{"client_id", clientId},
                   {"client_secret", clientSecret},
                   {"code", code},
                   {"code_verifier", verifier},
                   {"redirect_uri", redirectUri},
                   {"grant_type", QStringLiteral("authorization_code")}});
}

std::optional<QUrlQuery> DesktopCalendarOAuth::parseRedirectRequest(const QByteArray &head) {
    if (head.size() > kMaxRequestHead) return std::nullopt;
    const qsizetype lineEnd = head.indexOf("\r\n");
    const QByteArray line = lineEnd < 0 ? head : head.left(lineEnd);
    const QList<QByteArray> parts = line.split(' ');
    // The line must split into exactly three parts, so a doubled space is refused. The method may
    // be any non-empty word.
    if (parts.size() != 3 || parts[0].isEmpty() || !parts[2].startsWith("HTTP/")) return std::nullopt;
    const QByteArray &target = parts[1];
    if (!target.startsWith('/')) return std::nullopt;
    const qsizetype mark = target.indexOf('?');
    // A path without a query, such as "/favicon.ico", is still a valid request and gives an empty
    // query rather than none.
    if (mark < 0) return QUrlQuery();
    QByteArray query = target.mid(mark + 1);
    const qsizetype fragment = query.indexOf('#');
    if (fragment >= 0) query.truncate(fragment);
    // Must precede percent decoding: a plus sent as %2B would otherwise turn into a space as well.
    query.replace('+', ' ');
    QUrlQuery out;
    QStringList repeated;  // an ambiguous key (a second "state") is dropped, so its check fails
    for (const QByteArray &pair : query.split('&')) {
        if (pair.isEmpty()) continue;
        const qsizetype eq = pair.indexOf('=');
        // Decoding the key and encoding it again gives one spelling, so "st%61te" and "state"
        // count as the same key.
        const QString key = QUrl::fromPercentEncoding(eq < 0 ? pair : pair.left(eq));
        const QString value = eq < 0 ? QString() : QUrl::fromPercentEncoding(pair.mid(eq + 1));
        // Kept encoded, so a "%" in a value stays a character when it is read back decoded.
        const QString encodedKey = QString::fromLatin1(QUrl::toPercentEncoding(key));
        if (repeated.contains(encodedKey)) continue;
        // The second occurrence removes the first and records the key, so that a third is skipped
        // above instead of being added as if it were new.
        if (out.hasQueryItem(encodedKey)) {
            out.removeAllQueryItems(encodedKey);
            repeated << encodedKey;
            continue;
        }
        out.addQueryItem(encodedKey, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    }
    return out;
}

QCoro::Task<std::optional<QByteArray>> DesktopCalendarOAuth::exchangeCode(QString clientId, QString clientSecret, QString code,
                                                                          QString verifier, QString redirectUri) {
    QNetworkRequest request{QUrl(env_.tokenUrl)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    if (env_.tls) request.setSslConfiguration(*env_.tls);
    QPointer<DesktopCalendarOAuth> self(this);
    QPointer<QNetworkReply> reply = env_.network->post(request, tokenRequestForm(clientId, clientSecret, code, verifier, redirectUri));
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owned(reply.data(), [](QNetworkReply *r) {
        if (r) r->deleteLater();
    });
    try {
        QCoro::Task<void> finishing = withTimeout(replyFinished(reply), kExchangeLimit);
        co_await std::move(finishing);
    } catch (const TimeoutError &) {
        // Stops the transfer, which would otherwise go on after the flow has given up.
        if (reply) reply->abort();
        if (!self) co_return std::nullopt;
        logger().e(kTag + QStringLiteral("Failed to exchange authorization code"),
                   LogError(QStringLiteral("TimeoutError"), QStringLiteral("no answer within %1 s").arg(kExchangeLimit.count())));
        co_return std::nullopt;
    }
    if (!self || !reply) co_return std::nullopt;
    // Without an HTTP answer the attribute is unset and reads as 0, which separates a network
    // failure from a refusal by the server in the log below.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    if (status != 200) {
        if (status > 0)
            logger().e(kTag + QStringLiteral("Token exchange failed (%1): ").arg(status) + QString::fromUtf8(body.left(2048)));
        else
            logger().e(kTag + QStringLiteral("Failed to exchange authorization code"), LogError(reply->errorString()));
        co_return std::nullopt;
    }
    co_return body;
}

QCoro::Task<std::optional<DesktopCalendarOAuthResult>> DesktopCalendarOAuth::authorize(QString clientId, QString clientSecret,
                                                                                      RegisterCancel registerCancel,
                                                                                      QStringList scopes, bool selectAccount) {
    if (clientId.trimmed().isEmpty()) {
        logger().e(kTag + QStringLiteral("Desktop OAuth requires a configured desktop client ID"));
        co_return std::nullopt;
    }
    if (clientSecret.trimmed().isEmpty()) {
        logger().e(kTag + QStringLiteral("Desktop OAuth requires a configured desktop client secret"));
        co_return std::nullopt;
    }
    auto server = std::make_unique<QTcpServer>();
    // Port 0 lets the system pick a free port, so the redirect address can only be built after
    // listening has succeeded.
    if (!server->listen(QHostAddress::LocalHost, 0)) {
        logger().e(kTag + QStringLiteral("Failed to bind the loopback server"), LogError(server->errorString()));
        co_return std::nullopt;
    }
    const QString redirectUri = QStringLiteral("http://") + server->serverAddress().toString() + QLatin1Char(':') +
                                QString::number(server->serverPort());
    const QString state = generateRandomString(16);
    // PKCE allows verifiers of 43 to 128 characters; a shorter one than that would break the
    // standard.
    const QString verifier = generateRandomString(48);
    auto wait = std::make_shared<RedirectWait>();
    // Connected before the browser opens, so that even an immediate redirect finds its handler.
    serveRedirect(*server, wait);
    const QUrl url = authorizationRequestUrl(env_.authorizationUrl, clientId, redirectUri, scopes, selectAccount,
                                             codeChallengeFor(verifier), state);
    if (!env_.browser->open(url)) {
        logger().e(kTag + QStringLiteral("Failed to launch browser for desktop OAuth flow"));
        co_return std::nullopt;
    }
    // Registered only after the browser has opened, so a failed launch leaves no cancel function
    // to withdraw. The function holds the shared state itself and does nothing once the wait has
    // been decided.
    if (registerCancel) registerCancel([wait] {
            if (wait->cancelled || wait->taken) return;
            wait->cancelled = true;
            wait->done.set();
        });
    QPointer<DesktopCalendarOAuth> self(this);
    try {
        QCoro::Task<void> waiting = withTimeout(awaitRedirect(wait), kRedirectWait);
        co_await std::move(waiting);
    } catch (const TimeoutError &) {
        if (registerCancel) registerCancel({});
        // Wakes the abandoned wait so it ends instead of staying suspended for good.
        wait->cancelled = true;
        wait->done.set();
        throw TimeoutError("OAuth authorization timed out");
    }
    // From here the caller can no longer cancel. The exchange has its own limit, so the two waits
    // together last about 210 seconds at most.
    if (registerCancel) registerCancel({});
    if (!self) co_return std::nullopt;
    server.reset();  // later requests are refused
    if (wait->cancelled || !wait->query) co_return std::nullopt;
    const QUrlQuery &query = *wait->query;
    if (query.hasQueryItem(QStringLiteral("error"))) {
        logger().w(kTag + QStringLiteral("User cancelled desktop OAuth flow: ") + query.queryItemValue(QStringLiteral("error")));
        co_return std::nullopt;
    }
    // A state that is absent, given twice or different fails here, which ties the redirect to the
    // request made above.
    if (!query.hasQueryItem(QStringLiteral("state")) || query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) != state) {
        logger().e(kTag + QStringLiteral("State mismatch during desktop OAuth flow"));
        co_return std::nullopt;
    }
    // Values are stored encoded, so the code is decoded here: "4%2Fab" becomes "4/ab". Left
    // encoded, it would be encoded a second time in the token form and arrive as a different code.
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    if (code.isEmpty()) {
        logger().e(kTag + QStringLiteral("Authorization code missing in desktop OAuth response"));
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<QByteArray>> exchanging = exchangeCode(clientId, clientSecret, code, verifier, redirectUri);
    const std::optional<QByteArray> body = co_await std::move(exchanging);
    if (!self || !body) co_return std::nullopt;
    const std::optional<Json> answer = JsonVariant::parseText(*body);
    if (!answer || !answer->is_object()) {
        logger().e(kTag + QStringLiteral("Failed to exchange authorization code"), LogError(QStringLiteral("the answer is not a JSON object")));
        co_return std::nullopt;
    }
    // A field of another type, null included, counts as missing, so get() is not called on a value
    // that is no string.
    const auto textOf = [&](const char *key) -> std::optional<QString> {
        const auto it = answer->find(key);
        if (it == answer->end() || !it->is_string()) return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    };
    const auto expires = answer->find("expires_in");
    const std::optional<QString> refresh = textOf("refresh_token"), access = textOf("access_token");
    // The lifetime must be a JSON integer; 3599.5 or "3599" in quotes is refused.
    if (!refresh || !access || expires == answer->end() || !expires->is_number_integer()) {
        logger().e(kTag + QStringLiteral("Token exchange missing required fields"));
        co_return std::nullopt;
    }
    DesktopCalendarOAuthResult result;
    result.refreshToken = *refresh;
    result.accessToken = *access;
    // Turns a lifetime into a point in time: 3599 seconds read at 12:00:00 gives 12:59:59.
    result.expiresAt = Clock::instance().now().addSecs(expires->get<qint64>());
    const std::optional<QString> granted = textOf("scope");
    // The answer's scopes take precedence, since the user may grant fewer than were asked for;
    // without that field the requested list is used.
    result.scopes = granted ? granted->split(QLatin1Char(' ')) : scopes;
    // Optional: a missing ID token does not fail the sign-in.
    result.idToken = textOf("id_token");
    co_return result;
}

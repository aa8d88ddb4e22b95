/*
 * Holds the signed-in account in memory, keeps its refresh token in secure storage and hands out
 * ID tokens that are renewed shortly before they expire. The sign-in methods build a JSON body and
 * pass it to completeSignIn, which posts it, replaces session_ and persists the result. Token
 * requests end in getIdTokenResult, which runs refresh when needed. A coroutine may resume after
 * the object is gone or the session has changed, so the code compares a QPointer, and either
 * generation_ or the uid, with what it took before suspending. Sign-in, restoring, sign-out and
 * clearSession advance generation_; a token refresh does not.
 */
#include "auth.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QPointer>
#include <QUrlQuery>

#include "closing.h"
#include "errors.h"
#include "firebase_app.h"
#include "http_client.h"
#include "rest_codec.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/preferences_store.h"
#include "runtime/secure_storage.h"
#include "runtime/task_helpers.h"

namespace firebase {

using http::kFormType;
using http::kGet;
using http::kJsonType;
using http::kPost;

using rest::Json;

namespace {

// A token counts as stale this long before it expires, so that it does not run out on the way to a
// server: one that expires at 13:00 is refreshed from 12:55 on.
constexpr qint64 kRefreshMarginMs = 5 * 60 * 1000;

const QString kNoUser = QStringLiteral("no-current-user");

// What a sign-out leaves in secure storage when the keychain will not remove the entry: a value
// the kept-session reader refuses.
const QString kSignedOutEntry = QStringLiteral("{\"signedOut\":true}");
// After this many failed removals forgetKeptSession overwrites the entry instead.
constexpr int kRemoveAttempts = 2;
// Refresh tokens of the latest sign-outs, as SHA-256 digests (never the token itself).
constexpr qsizetype kSignedOutMarks = 8;

// The same token gives the same 64 hexadecimal digits each time, so a kept token can be compared
// with the marks without the token itself being stored in the preferences.
QString tokenMark(const QString &refreshToken) {
    return QString::fromLatin1(QCryptographicHash::hash(refreshToken.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// A preferences file without a list of marks means that no token is refused.
bool isMarkedSignedOut(const QString &marksKey, const QString &refreshToken) {
    const auto marks = PreferencesStore::instance().getStringList(marksKey);
    return marks && marks->contains(tokenMark(refreshToken));
}

// Whether the mark reached the preferences file.
bool markSignedOut(const QString &marksKey, const QString &refreshToken) {
    PreferencesStore &prefs = PreferencesStore::instance();
    QStringList marks = prefs.getStringList(marksKey).value_or(QStringList());
    const QString mark = tokenMark(refreshToken);
    // Taking the mark out before appending it makes a repeated sign-out the newest entry rather
    // than a duplicate. With eight marks stored, a ninth different one pushes out the first, which
    // is the oldest.
    marks.removeAll(mark);
    marks.append(mark);
    while (marks.size() > kSignedOutMarks) marks.removeFirst();
    return prefs.setStringList(marksKey, marks);
}

// The error of every request and wait once the app is closing: the session is kept (the code
// never signs the user out), and nothing retries it.
FirebaseAuthException closedError() {
    return FirebaseAuthException(QStringLiteral("cancelled"), QStringLiteral("Authentication closed."));
}

// The identity service's error names and the code texts callers test for.
QString authCodeFor(const QString &serverMessage) {
    // Some messages carry details after the name, so only the text before the first space is
    // compared: "WEAK_PASSWORD : too short" is looked up as "WEAK_PASSWORD".
    const QString name = serverMessage.section(QLatin1Char(' '), 0, 0).trimmed();
    static const std::pair<const char *, const char *> kCodes[] = {
        {"EMAIL_EXISTS", "email-already-in-use"},
        {"EMAIL_NOT_FOUND", "user-not-found"},
        {"INVALID_PASSWORD", "wrong-password"},
        {"INVALID_LOGIN_CREDENTIALS", "invalid-credential"},
        {"INVALID_IDP_RESPONSE", "invalid-credential"},
        {"USER_DISABLED", "user-disabled"},
        {"USER_NOT_FOUND", "user-not-found"},
        {"TOKEN_EXPIRED", "user-token-expired"},
        {"INVALID_ID_TOKEN", "invalid-user-token"},
        {"INVALID_REFRESH_TOKEN", "invalid-user-token"},
        {"CREDENTIAL_TOO_OLD_LOGIN_AGAIN", "requires-recent-login"},
        {"WEAK_PASSWORD", "weak-password"},
        {"INVALID_EMAIL", "invalid-email"},
        {"MISSING_EMAIL", "invalid-email"},
        {"INVALID_NEW_EMAIL", "invalid-email"},
        {"MISSING_NEW_EMAIL", "invalid-email"},
        {"MISSING_PASSWORD", "missing-password"},
        {"TOO_MANY_ATTEMPTS_TRY_LATER", "too-many-requests"},
        {"INVALID_CUSTOM_TOKEN", "invalid-custom-token"},
        {"CREDENTIAL_MISMATCH", "custom-token-mismatch"},
        {"OPERATION_NOT_ALLOWED", "operation-not-allowed"},
        {"INVALID_API_KEY", "invalid-api-key"},
    };
    for (const auto &[server, code] : kCodes)
        if (name == QLatin1String(server)) return QString::fromLatin1(code);
    // A name missing from the table gets a code that invalidatesSession does not list, so an
    // unfamiliar server error does not sign the user out.
    return QStringLiteral("internal-error");
}

// Codes after which the kept session can no longer be used.
bool invalidatesSession(const QString &code) {
    // Network failures, "internal-error" and "cancelled" are left out on purpose of keeping the
    // session: a refresh that fails with one of them can be tried again later with the same
    // refresh token.
    return code == QLatin1String("user-token-expired") || code == QLatin1String("user-disabled") ||
           code == QLatin1String("user-not-found") || code == QLatin1String("invalid-user-token");
}

// An absent key and a value of another type both read as an empty string, so callers need one
// isEmpty() test to cover missing, mistyped and empty fields.
QString jsonString(const Json &j, const char *key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return {};
    return QString::fromStdString(it->get<std::string>());
}

const QString kAuthMalformed = QStringLiteral("Malformed answer from the authentication service.");
const QString kTokenMalformed = QStringLiteral("Malformed answer from the token service.");

FirebaseAuthException malformed(const QString &message) { return FirebaseAuthException(QStringLiteral("internal-error"), message); }

// The body as a JSON object; anything else is a malformed answer.
Json answerObject(const QByteArray &body, const QString &malformedMessage) {
    auto j = rest::parse(body);
    if (!j || !j->is_object()) throw malformed(malformedMessage);
    return std::move(*j);
}

// A flag of the answer: `fallback` when absent or null; any other type makes the answer unusable.
bool jsonBool(const Json &j, const char *key, bool fallback, const QString &malformedMessage) {
    // Unlike jsonString, a wrong type is an error here, because a flag has no empty value that
    // would tell a caller it was unreadable.
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return fallback;
    if (!it->is_boolean()) throw malformed(malformedMessage);
    return it->get<bool>();
}

// A token lifetime in seconds, sent as text. An hour when absent or unreadable; a lifetime beyond
// a century reads the same, so that the expiry time in milliseconds cannot overflow.
qint64 lifetimeSecs(const Json &j, const char *key) {
    constexpr qint64 kCenturySecs = 100LL * 366 * 24 * 3600;
    bool ok = false;
    // "7200" gives 7200. A missing key, or a lifetime sent as a JSON number, arrives here as an
    // empty string, fails the conversion and gives 3600. A negative lifetime within the bounds is
    // kept and yields a token that is already stale.
    const qint64 secs = jsonString(j, key).toLongLong(&ok);
    return ok && secs > -kCenturySecs && secs < kCenturySecs ? secs : 3600;
}

}  // namespace

// The state of one signed-in account. A session restored from storage has only `info` and
// `refreshToken`; its empty ID token and zero expiry make it stale, so the first token request
// refreshes it.
struct FirebaseAuth::Session {
    UserInfo info;
    QString idToken;
    QString refreshToken;
    qint64 expiresAtMs = 0;  // App clock, epoch ms
    IdTokenResult decoded;
};

FirebaseAuth::FirebaseAuth(FirebaseApp &app, QObject *parent) : QObject(parent), app_(app) {}
// Defaulted below the definition of Session, so that the type is complete where the session is
// destroyed.
FirebaseAuth::~FirebaseAuth() = default;

// A store set on this object takes precedence over the shared one of the process.
SecureStorage &FirebaseAuth::storage() const { return storage_ ? *storage_ : SecureStorage::instance(); }

// "lookup" becomes "<authBaseUrl>/v1/accounts:lookup?key=<apiKey>". The key is percent-encoded so
// that a character such as "&" in it cannot end the query value early.
QString FirebaseAuth::identityUrl(const char *method) const {
    return app_.options().authBaseUrl + QStringLiteral("/v1/accounts:") + QLatin1String(method) +
           QStringLiteral("?key=") + QString::fromLatin1(QUrl::toPercentEncoding(app_.options().apiKey));
}

std::optional<UserInfo> FirebaseAuth::currentUser() const {
    if (!session_) return std::nullopt;
    return session_->info;
}

QString FirebaseAuth::currentUid() const { return session_ ? session_->info.uid : QString(); }

// Reads the claims from the middle part of "header.payload.signature". Text that is not such a
// token gives nullopt instead of an exception, and the decoders of server answers turn that into
// their own malformed-answer error.
std::optional<IdTokenResult> FirebaseAuth::decodeIdToken(const QString &token) {
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3) return std::nullopt;
    // Without the abort flag Qt skips characters outside the alphabet and would decode a damaged
    // payload into different bytes; with it the result is an error, tested below.
    auto payload = QByteArray::fromBase64Encoding(parts[1].toLatin1(),
                                                  QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!payload) return std::nullopt;
    auto json = rest::parse(*payload);
    if (!json || !json->is_object()) return std::nullopt;
    IdTokenResult r;
    r.token = token;
    try {
        r.claims = rest::decodePlain(*json).map();
    } catch (const rest::DecodeError &) {
        return std::nullopt;
    }
    // Turns a claim in epoch seconds into a UTC time; an absent or non-numeric claim gives an
    // invalid QDateTime, which leaves the rest of the token usable.
    auto secs = [&](const char *key) {
        const Value *v = r.claims.find(QString::fromLatin1(key));
        if (!v || !v->isNumber()) return QDateTime();
        // A time no 64-bit count of seconds holds reads as an absent claim.
        const double seconds = v->toDouble();
        // The range is tested in negated form so that NaN, for which both comparisons are false,
        // is refused as well; converting such a value to qint64 would be undefined.
        if (!(seconds > -9.2e18 && seconds < 9.2e18)) return QDateTime();
        return QDateTime::fromSecsSinceEpoch(qint64(seconds), Qt::UTC);
    };
    r.issuedAtTime = secs("iat");
    r.expirationTime = secs("exp");
    r.authTime = secs("auth_time");
    r.signInProvider = r.claims.value(u"firebase").map().value(u"sign_in_provider").toString();
    return r;
}

// Both tokens must be present and the ID token must decode, otherwise this throws. The profile
// fields are optional: uid and email fall back to the claims inside the ID token when the answer
// itself leaves them out.
SignInAnswer FirebaseAuth::decodeSignInAnswer(const QByteArray &body) {
    const Json j = answerObject(body, kAuthMalformed);
    SignInAnswer a;
    a.idToken = jsonString(j, "idToken");
    a.refreshToken = jsonString(j, "refreshToken");
    auto decoded = decodeIdToken(a.idToken);
    // Tested before `decoded` is dereferenced on the next line.
    if (a.idToken.isEmpty() || a.refreshToken.isEmpty() || !decoded) throw malformed(kAuthMalformed);
    a.decoded = std::move(*decoded);
    a.expiresInSecs = lifetimeSecs(j, "expiresIn");
    a.info.uid = jsonString(j, "localId");
    if (a.info.uid.isEmpty()) a.info.uid = a.decoded.claimString(QStringLiteral("user_id"));
    a.info.email = jsonString(j, "email");
    if (a.info.email.isEmpty()) a.info.email = a.decoded.claimString(QStringLiteral("email"));
    a.info.displayName = jsonString(j, "displayName");
    const auto newUser = j.find("isNewUser");
    // Only a JSON true counts; an absent flag or one of another type reads as false and does not
    // spoil an otherwise good sign-in.
    a.isNewUser = newUser != j.end() && newUser->is_boolean() && newUser->get<bool>();
    return a;
}

// The token service names its fields with underscores, unlike the sign-in answer. An empty
// refreshToken is allowed here and tells refresh() to go on using the one it has.
TokenAnswer FirebaseAuth::decodeTokenAnswer(const QByteArray &body) {
    const Json j = answerObject(body, kTokenMalformed);
    TokenAnswer a;
    a.idToken = jsonString(j, "id_token");
    auto decoded = decodeIdToken(a.idToken);
    if (!decoded) throw malformed(kTokenMalformed);
    a.decoded = std::move(*decoded);
    a.refreshToken = jsonString(j, "refresh_token");
    a.expiresInSecs = lifetimeSecs(j, "expires_in");
    return a;
}

// Merges the first user entry into a copy of `current`. An answer without such an entry gives
// nullopt, which applyLookup takes to mean that the account is gone, while a body that is not an
// object throws and leaves the session alone.
std::optional<UserInfo> FirebaseAuth::decodeLookupAnswer(const QByteArray &body, const UserInfo &current) {
    const Json j = answerObject(body, kAuthMalformed);
    auto users = j.find("users");
    if (users == j.end() || !users->is_array() || users->empty() || !users->front().is_object()) return std::nullopt;
    const Json &u = users->front();
    // Read into a copy: a malformed entry leaves the kept profile as it was.
    UserInfo info = current;
    // Email and display name are replaced even when absent, so a value removed on the server is
    // cleared here too; the uid stays that of `current`.
    info.email = jsonString(u, "email");
    info.displayName = jsonString(u, "displayName");
    info.emailVerified = jsonBool(u, "emailVerified", false, kAuthMalformed);
    info.disabled = jsonBool(u, "disabled", false, kAuthMalformed);
    bool createdOk = false;
    // The time is sent as text in milliseconds: "1500" gives 1.5 seconds after the epoch.
    // Unreadable text clears the creation time rather than failing the lookup.
    const qint64 createdAtMs = jsonString(u, "createdAt").toLongLong(&createdOk);
    info.creationTime = createdOk ? std::optional<QDateTime>(QDateTime::fromMSecsSinceEpoch(createdAtMs, Qt::UTC)) : std::nullopt;
    if (auto p = u.find("providerUserInfo"); p != u.end() && p->is_array()) {
        // The list is replaced, not extended, so unlinked providers disappear; an answer without
        // the array keeps the earlier list.
        info.providerIds.clear();
        for (const auto &e : *p)
            if (e.is_object()) info.providerIds << jsonString(e, "providerId");
    }
    return info;
}

// Reads what persist() wrote. Only uid and refreshToken are required, since without them no
// session can be rebuilt; the other fields may be missing.
KeptSession FirebaseAuth::decodeKeptSession(const QString &stored) {
    auto j = rest::parse(stored.toUtf8());
    if (!j || !j->is_object() || jsonString(*j, "uid").isEmpty() || jsonString(*j, "refreshToken").isEmpty())
        throw malformed(QStringLiteral("The kept session is unreadable."));
    KeptSession k;
    k.info.uid = jsonString(*j, "uid");
    k.info.email = jsonString(*j, "email");
    k.info.displayName = jsonString(*j, "displayName");
    if (auto it = j->find("providers"); it != j->end() && it->is_array())
        for (const auto &p : *it)
            if (p.is_string()) k.info.providerIds << QString::fromStdString(p.get<std::string>());
    k.refreshToken = jsonString(*j, "refreshToken");
    return k;
}

// Returns the body of a successful answer and turns each other outcome into an exception. The
// parameters are taken by value because the coroutine outlives the caller's temporaries. Nothing
// after the wait uses the object, so a request may finish after it is destroyed; callers check for
// that themselves.
QCoro::Task<QByteArray> FirebaseAuth::post(QString url, QByteArray body, QByteArray contentType, std::chrono::milliseconds limit) {
    QNetworkRequest request = http::jsonRequest(QUrl(url));
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    if (!app_.options().appId.isEmpty()) request.setRawHeader("X-Firebase-gmpid", app_.options().appId.toUtf8());
    // A limit of zero or less selects the timeout from the options.
    const auto timeLimit = limit.count() > 0 ? limit : app_.options().requestTimeout;
    auto sending = http::send(app_.network(), request, kPost, body, timeLimit);
    const http::Response r = co_await std::move(sending);
    // These outcomes bring no HTTP answer to judge, so they are sorted out before the status and
    // body are looked at.
    if (r.closed) throw closedError();
    if (r.timedOut) throw FirebaseAuthTimeout();
    if (r.transportFailed())
        throw FirebaseAuthException(QStringLiteral("network-request-failed"), QStringLiteral("A network error has occurred."));
    auto json = rest::parse(r.body);
    // Errors are expected as {"error": {"message": "EMAIL_EXISTS"}}. That one is thrown with the
    // code "email-already-in-use" and the server's text as its message; a body of another shape is
    // reported with its HTTP status.
    if (r.status < 200 || r.status >= 300) {
        QString message;
        if (json && json->is_object() && json->contains("error") && (*json)["error"].is_object())
            message = jsonString((*json)["error"], "message");
        if (message.isEmpty())
            throw FirebaseAuthException(QStringLiteral("internal-error"),
                                        QStringLiteral("Unexpected answer from the authentication service (HTTP %1).").arg(r.status));
        throw FirebaseAuthException(authCodeFor(message), message);
    }
    if (!json || !json->is_object()) throw malformed(kAuthMalformed);
    co_return r.body;
}

// The common end of every sign-in. It posts the body, builds a complete Session aside and swaps it
// in only after all checks have passed, so a failed attempt leaves the current session as it was.
// A non-empty `requiredUid` restricts the result to that account, which reauthentication uses.
QCoro::Task<UserInfo> FirebaseAuth::completeSignIn(QByteArray endpoint, QByteArray body, QString provider, QString requiredUid,
                                                   std::chrono::milliseconds exchangeLimit) {
    QPointer self(this);
    // Taken before the request, so that the latest of several overlapping attempts wins: if the
    // first takes 5 and the second 6, the first finds 6 when its answer arrives and throws. It
    // also makes a refresh already under way discard its answer.
    const quint64 generation = ++generation_;
    const QString url = identityUrl(endpoint.constData());
    const QByteArray answer = co_await post(url, body, kJsonType, exchangeLimit);
    if (!self) throw FirebaseAuthException(QStringLiteral("internal-error"), QStringLiteral("Authentication closed."));
    SignInAnswer a = decodeSignInAnswer(answer);
    auto session = std::make_unique<Session>();
    session->idToken = std::move(a.idToken);
    session->refreshToken = std::move(a.refreshToken);
    session->decoded = std::move(a.decoded);
    // Counted from the arrival of the answer by the app clock: 3600 seconds become now plus
    // 3,600,000 ms.
    session->expiresAtMs = Clock::instance().now().toMSecsSinceEpoch() + a.expiresInSecs * 1000;
    session->info = std::move(a.info);
    session->info.providerIds = QStringList{provider};
    if (generation != generation_)
        throw FirebaseAuthException(QStringLiteral("internal-error"), QStringLiteral("Another sign-in replaced this one."));
    // The answer must belong to the required account, and that account must still be the signed-in
    // one; a sign-out during the request is covered by the missing session_.
    if (!requiredUid.isEmpty() && (session->info.uid != requiredUid || !session_ || session_->info.uid != requiredUid))
        throw FirebaseAuthException(QStringLiteral("user-mismatch"),
                                    QStringLiteral("The supplied credentials do not correspond to the previously signed in user."));
    // The line above the checks recorded only the provider just used; reauthentication must not
    // lose the others already known for the account.
    if (!requiredUid.isEmpty()) session->info.providerIds = session_->info.providerIds;
    // Compared before session_ is replaced. Signing in again to the same account announces a new
    // token but no change of account.
    const bool uidChanged = !session_ || session_->info.uid != session->info.uid;
    session_ = std::move(session);
    // A copy, since session_ may be reset while persist() waits. The new-account flag is set on
    // this copy alone and does not become part of the session.
    UserInfo info = session_->info;
    // An account creation always makes a new account; a provider sign-in says so in its answer.
    info.isNewUser = endpoint == "signUp" || a.isNewUser;
    // persist() logs a storage failure instead of throwing, so the sign-in still holds for this
    // run; it is just not there to restore at the next start.
    co_await persist();
    if (!self) co_return info;
    if (uidChanged) emit authStateChanged();
    emit idTokenChanged();
    co_return info;
}

QCoro::Task<UserInfo> FirebaseAuth::signInWithEmailAndPassword(QString email, QString password,
                                                               std::chrono::milliseconds exchangeLimit) {
    // The email is trimmed because pasted addresses often carry spaces; the password goes out
    // exactly as typed, since a space may belong to it.
    Json body{{"email", email.trimmed().toStdString()}, {"password", password.toStdString()}, {"returnSecureToken", true}};
    const QByteArray endpoint("signInWithPassword");
    const QByteArray payload = QByteArray::fromStdString(body.dump());
    const QString provider = QStringLiteral("password");
    // An empty uid tells completeSignIn to accept whichever account the credentials belong to.
    const QString anyAccount;
    const UserInfo info = co_await completeSignIn(endpoint, payload, provider, anyAccount, exchangeLimit);
    co_return info;
}

// Signs in again with the password and replaces the tokens of the current session, provided the
// answer is for the same uid.
QCoro::Task<UserInfo> FirebaseAuth::reauthenticateWithEmailCredential(QString email, QString password) {
    const QString uid = currentUid();
    // Without this test the empty uid would reach completeSignIn, where it means any account, and
    // the call would become an ordinary sign-in.
    if (uid.isEmpty()) throw FirebaseAuthException(QStringLiteral("no-current-user"), QStringLiteral("No user is currently signed in."));
    Json body{{"email", email.trimmed().toStdString()}, {"password", password.toStdString()}, {"returnSecureToken", true}};
    const QByteArray endpoint("signInWithPassword");
    const QByteArray payload = QByteArray::fromStdString(body.dump());
    const QString provider = QStringLiteral("password");
    const UserInfo info = co_await completeSignIn(endpoint, payload, provider, uid);
    co_return info;
}

QCoro::Task<UserInfo> FirebaseAuth::createUserWithEmailAndPassword(QString email, QString password,
                                                                   std::chrono::milliseconds exchangeLimit) {
    Json body{{"email", email.trimmed().toStdString()}, {"password", password.toStdString()}, {"returnSecureToken", true}};
    // completeSignIn compares this name to decide that the account is new, so the two must stay
    // the same.
    const QByteArray endpoint("signUp");
    const QByteArray payload = QByteArray::fromStdString(body.dump());
    const QString provider = QStringLiteral("password");
    const QString anyAccount;
    const UserInfo info = co_await completeSignIn(endpoint, payload, provider, anyAccount, exchangeLimit);
    co_return info;
}

QCoro::Task<UserInfo> FirebaseAuth::signInWithCustomToken(QString token, std::chrono::milliseconds exchangeLimit) {
    Json body{{"token", token.toStdString()}, {"returnSecureToken", true}};
    const QByteArray endpoint("signInWithCustomToken");
    const QByteArray payload = QByteArray::fromStdString(body.dump());
    const QString provider = QStringLiteral("custom");
    const QString anyAccount;
    const UserInfo info = co_await completeSignIn(endpoint, payload, provider, anyAccount, exchangeLimit);
    co_return info;
}

QCoro::Task<UserInfo> FirebaseAuth::signInWithCredential(QString providerId, QString idToken, QString accessToken,
                                                         std::chrono::milliseconds exchangeLimit) {
    // The provider's tokens travel as a form inside one JSON string, such as
    // "id_token=abc&providerId=p". An empty token is left out rather than sent as an empty field.
    QUrlQuery postBody;
    if (!idToken.isEmpty()) postBody.addQueryItem(QStringLiteral("id_token"), idToken);
    if (!accessToken.isEmpty()) postBody.addQueryItem(QStringLiteral("access_token"), accessToken);
    postBody.addQueryItem(QStringLiteral("providerId"), providerId);
    Json body{{"postBody", postBody.toString(QUrl::FullyEncoded).toStdString()},
              {"requestUri", "http://localhost"},
              {"returnSecureToken", true},
              {"returnIdpCredential", true}};
    const QByteArray endpoint("signInWithIdp");
    const QByteArray payload = QByteArray::fromStdString(body.dump());
    const QString anyAccount;
    const UserInfo info = co_await completeSignIn(endpoint, payload, providerId, anyAccount, exchangeLimit);
    co_return info;
}

// Needs no session. The answer's content is ignored; a failure reaches the caller as an exception.
QCoro::Task<void> FirebaseAuth::sendPasswordResetEmail(QString email) {
    Json body{{"requestType", "PASSWORD_RESET"}, {"email", email.trimmed().toStdString()}};
    const QString url = identityUrl("sendOobCode");
    const QByteArray payload = QByteArray::fromStdString(body.dump());
    co_await post(url, payload, kJsonType);
}

// Only asks the service to send the message, so the email in the session does not change here; a
// later reload() picks up the new one. With nobody signed in, getIdToken throws before anything is
// sent.
QCoro::Task<void> FirebaseAuth::verifyBeforeUpdateEmail(QString newEmail) {
    const QString token = co_await getIdToken(false);
    Json body{{"requestType", "VERIFY_AND_CHANGE_EMAIL"}, {"idToken", token.toStdString()}, {"newEmail", newEmail.toStdString()}};
    const QString url = identityUrl("sendOobCode");
    const QByteArray payload = QByteArray::fromStdString(body.dump());
    co_await post(url, payload, kJsonType);
}

// Ends the session in memory and writes the mark before the first wait, so neither depends on the
// keychain. It fails only when the entry could be neither removed nor overwritten in time and no
// mark was stored.
QCoro::Task<void> FirebaseAuth::signOut() {
    QPointer self(this);
    // From here on a refresh or sign-in still waiting for its answer finds a newer generation and
    // drops it, instead of bringing the session back.
    const quint64 generation = ++generation_;
    const bool had = session_ != nullptr;
    // Copied before the reset, because the mark is made from it.
    const QString refreshToken = had ? session_->refreshToken : QString();
    session_.reset();
    // Whatever the keychain does next, a later start refuses this token.
    const bool marked = markTokenSignedOut(refreshToken);
    if (had) {
        emit authStateChanged();
        emit idTokenChanged();
    }
    bool forgotten = marked;
    // A listener to the signals above may have destroyed the object; the outcome then rests on the
    // mark alone.
    if (self) {
        try {
            // A keyring prompt left open keeps the keychain from answering: past the limit the
            // sign-out rests on the mark, and the keychain finishes (or fails) in the background.
            QCoro::Task<bool> forgetting = withTimeout(forgetKeptSession(refreshToken, generation, marked), kSignOutKeychainLimit);
            // On a timeout this assignment does not happen and `forgotten` keeps the value of
            // `marked`. When nobody was signed in there is no mark, so a keychain that stays
            // silent ends in the exception below.
            forgotten = co_await std::move(forgetting);
        } catch (const TimeoutError &) {
            logger().w(QStringLiteral("[Auth] The keychain has not answered the sign-out; the saved sign-in is left to it"));
        }
    }
    if (!forgotten) {
        logger().e(QStringLiteral("[Auth] Sign-out incomplete: the kept session could not be removed, overwritten or marked signed out"));
        throw FirebaseAuthException(QStringLiteral("sign-out-incomplete"),
                                    QStringLiteral("The kept session could not be removed; a later start may restore it."));
    }
}

QString FirebaseAuth::signedOutMarksKey() const { return app_.options().sessionStorageKey + QStringLiteral("_signed_out"); }

bool FirebaseAuth::markTokenSignedOut(const QString &refreshToken) const {
    // An empty token belongs to no session, so it is not stored and counts as not marked.
    return !refreshToken.isEmpty() && markSignedOut(signedOutMarksKey(), refreshToken);
}

// Tries ever weaker ways to keep the entry from being restored: removal, overwriting, then a mark
// for whatever token it holds. Returns true when one of them succeeded or the token was already
// marked. Storage errors are logged or absorbed here, not passed on.
QCoro::Task<bool> FirebaseAuth::forgetKeptSession(QString refreshToken, quint64 generation, bool marked) {
    QPointer self(this);
    // The store and the keys are kept in locals because the object may be gone after any of the
    // waits below.
    SecureStorage *store = &storage();
    const QString key = app_.options().sessionStorageKey;
    const QString marksKey = signedOutMarksKey();
    // A newer sign-in owns the entry from here on: it is not touched.
    auto superseded = [&] { return !self || generation != generation_; };
    for (int attempt = 1; attempt <= kRemoveAttempts; ++attempt) {
        // Tested before each step that changes the entry, since removing it now would delete the
        // session of the newer sign-in. The mark of the old token still stands, hence the return
        // value.
        if (superseded()) co_return marked;
        try {
            co_await store->remove(key);
            co_return true;
        } catch (const std::exception &) {
            logger().w(QStringLiteral("[Auth] Could not clear the kept session (attempt %1 of %2)").arg(attempt).arg(kRemoveAttempts));
        }
    }
    if (superseded()) co_return marked;
    try {
        co_await store->write(key, kSignedOutEntry);
        logger().w(QStringLiteral("[Auth] The kept session was overwritten with a signed-out entry"));
        co_return true;
    } catch (const std::exception &) {
        logger().w(QStringLiteral("[Auth] Could not overwrite the kept session"));
    }
    // Not known which token is kept (nobody was signed in here): the kept one is marked.
    if (!marked && refreshToken.isEmpty() && !superseded()) {
        try {
            const std::optional<QString> kept = co_await store->read(key);
            // A readable session gets its token marked, so that restoreSession refuses it. An
            // entry that turns out not to exist cannot be restored, which counts as forgotten.
            if (kept && *kept != kSignedOutEntry && !superseded())
                marked = markSignedOut(marksKey, decodeKeptSession(*kept).refreshToken);
            else if (!kept)
                co_return true;
        } catch (const std::exception &) {
        }
    }
    co_return marked;
}

// The form of signOut() for sessions found unusable: it does not wait for the keychain, and a
// failure to clean up is only logged. restoreSession passes false for `notify`, as it has
// announced no session yet.
void FirebaseAuth::clearSession(bool notify) {
    const quint64 generation = ++generation_;
    const bool had = session_ != nullptr;
    const QString refreshToken = had ? session_->refreshToken : QString();
    session_.reset();
    const bool marked = markTokenSignedOut(refreshToken);
    // In the background: the session is already gone from this run.
    auto forget = [](QPointer<FirebaseAuth> self, QString token, quint64 generation, bool marked) -> QCoro::Task<void> {
        // The state comes in as parameters and not as captures: the closure is destroyed when
        // clearSession returns, while the parameters are copied into the coroutine and live until
        // it ends.
        if (!self) co_return;
        const bool forgotten = co_await self->forgetKeptSession(token, generation, marked);
        if (!forgotten) logger().w(QStringLiteral("[Auth] The cleared session could not be removed from secure storage"));
    };
    // Not awaited; the task runs to its first suspension here and carries on by itself afterwards.
    forget(QPointer<FirebaseAuth>(this), refreshToken, generation, marked);
    if (had && notify) {
        emit authStateChanged();
        emit idTokenChanged();
    }
}

// The ID token and its expiry are not written, so a restored session starts with a refresh. The
// verified flag and creation time are not kept either and come back with the next reload().
QCoro::Task<void> FirebaseAuth::persist() {
    if (!session_) co_return;
    Json j{{"uid", session_->info.uid.toStdString()},
           {"email", session_->info.email.toStdString()},
           {"displayName", session_->info.displayName.toStdString()},
           {"providers", Json::array()},
           {"refreshToken", session_->refreshToken.toStdString()}};
    for (const auto &p : session_->info.providerIds) j["providers"].push_back(p.toStdString());
    try {
        const QString value = QString::fromStdString(j.dump());
        const QString key = app_.options().sessionStorageKey;
        co_await storage().write(key, value);
    } catch (const std::exception &) {
        logger().w(QStringLiteral("[Auth] Could not keep the session in secure storage"));
    }
}

// Meant for start-up: turns the kept entry into a session without contacting the server, so
// whether its refresh token still works shows only at the first token request.
QCoro::Task<void> FirebaseAuth::restoreSession() {
    QPointer self(this);
    // Read but not advanced, so that restoring gives way to a sign-in or sign-out instead of
    // cancelling it.
    const quint64 generation = generation_;
    std::optional<QString> stored;
    try {
        const QString key = app_.options().sessionStorageKey;
        stored = co_await storage().read(key);
    } catch (const std::exception &) {
        logger().w(QStringLiteral("[Auth] Could not read the kept session"));
        // The entry stays in place, since a keychain that cannot be read now may answer at the
        // next start; an entry that was read but makes no sense is cleared further down.
        co_return;
    }
    // A sign-in or sign-out made while the keychain was being read is newer than what it kept.
    if (!self || generation != generation_ || session_) co_return;
    if (!stored) co_return;
    if (*stored == kSignedOutEntry) {
        logger().i(QStringLiteral("[Auth] The kept session was signed out"));
        // Tries once more to remove the entry that an earlier sign-out could only overwrite.
        clearSession(false);
        co_return;
    }
    KeptSession kept;
    try {
        kept = decodeKeptSession(*stored);
    } catch (const FirebaseAuthException &) {
        logger().w(QStringLiteral("[Auth] The kept session is unreadable; signed out"));
        clearSession(false);
        co_return;
    }
    // A sign-out whose keychain removal failed: the token stays refused.
    if (isMarkedSignedOut(signedOutMarksKey(), kept.refreshToken)) {
        logger().w(QStringLiteral("[Auth] The kept session belongs to an earlier sign-out; not restored"));
        // The mark stays in the preferences, so the token is refused again at the next start
        // should this removal fail too.
        clearSession(false);
        co_return;
    }
    auto session = std::make_unique<Session>();
    session->info = std::move(kept.info);
    session->refreshToken = std::move(kept.refreshToken);
    session_ = std::move(session);
    // Marks the change of session for any operation that began while nobody was signed in.
    ++generation_;
    // idTokenChanged is not emitted, as there is no ID token until the first refresh.
    emit authStateChanged();
}

// Exchanges the refresh token for a new ID token. getIdTokenResult is the caller that maintains
// refreshing_ and wakes the waiters, so calling this directly would bypass both.
QCoro::Task<void> FirebaseAuth::refresh() {
    if (!session_) throw FirebaseAuthException(kNoUser, QStringLiteral("No user is signed in."));
    QPointer self(this);
    const quint64 generation = generation_;
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    // Encoded beforehand because QUrlQuery leaves "+" as it is and a form reader takes it for a
    // space: "a+b" is sent as "a%2Bb".
    form.addQueryItem(QStringLiteral("refresh_token"), QString::fromLatin1(QUrl::toPercentEncoding(session_->refreshToken)));
    const QString url = app_.options().secureTokenBaseUrl + QStringLiteral("/v1/token?key=") +
                        QString::fromLatin1(QUrl::toPercentEncoding(app_.options().apiKey));
    QByteArray answer;
    try {
        const QByteArray payload = form.toString(QUrl::FullyEncoded).toUtf8();
        answer = co_await post(url, payload, kFormType);
    } catch (const FirebaseAuthException &e) {
        // The session is ended only if it is still the one this request was made for. The error is
        // passed on in either case, so the caller learns why it got no token.
        if (self && generation == generation_ && invalidatesSession(e.code())) {
            logger().w(QStringLiteral("[Auth] Session no longer valid (%1); signing out").arg(e.code()));
            clearSession(true);
        }
        throw;
    }
    if (!self || generation != generation_ || !session_)
        throw FirebaseAuthException(kNoUser, QStringLiteral("The user signed out during the token refresh."));
    // Decoded before the session is touched: a malformed answer throws and leaves the previous
    // tokens in place.
    const TokenAnswer a = decodeTokenAnswer(answer);
    session_->idToken = a.idToken;
    session_->decoded = a.decoded;
    // The keychain is written only when the service has issued a different refresh token; if it
    // sent none or the same one, the kept entry is still right.
    if (!a.refreshToken.isEmpty() && a.refreshToken != session_->refreshToken) {
        session_->refreshToken = a.refreshToken;
        co_await persist();
    }
    if (!self || !session_) co_return;
    session_->expiresAtMs = Clock::instance().now().toMSecsSinceEpoch() + a.expiresInSecs * 1000;
    // Fills a gap only; an email already known is not overwritten by the claim.
    if (session_->info.email.isEmpty()) session_->info.email = a.decoded.claimString(QStringLiteral("email"));
    emit idTokenChanged();
}

QCoro::Task<QString> FirebaseAuth::getIdToken(bool forceRefresh) {
    const IdTokenResult result = co_await getIdTokenResult(forceRefresh);
    co_return result.token;
}

QCoro::Task<IdTokenResult> FirebaseAuth::getIdTokenResult(bool forceRefresh) {
    QPointer self(this);
    if (!session_) throw FirebaseAuthException(kNoUser, QStringLiteral("No user is signed in."));
    // Reads session_ without testing it, so each use must come after a check that a session
    // exists. A restored session is stale by its empty token alone.
    auto stale = [this] {
        return session_->idToken.isEmpty() || Clock::instance().now().toMSecsSinceEpoch() + kRefreshMarginMs >= session_->expiresAtMs;
    };
    // Requests that find the token stale while a refresh runs share its outcome.
    while (!forceRefresh && refreshing_ && session_ && stale()) {
        // The conditions are tested again after each wake. After a successful refresh the token is
        // no longer stale and is returned; after a failed one the first waiter to resume starts
        // its own refresh, and the others wait for that one.
        const bool ended = co_await signalOrClosed(&app_.closing(), this, &FirebaseAuth::refreshEnded);
        if (!self) throw FirebaseAuthException(kNoUser, QStringLiteral("Authentication closed."));
        if (!ended) throw closedError();
    }
    if (!session_) throw FirebaseAuthException(kNoUser, QStringLiteral("No user is signed in."));
    if (forceRefresh || stale()) {
        refreshing_ = true;
        try {
            co_await refresh();
        } catch (...) {
            // A failure must clear the flag and emit the signal as well, or the waiting requests
            // would sleep until the app closes. The flag is cleared first because the waiters test
            // it as soon as they wake.
            if (self) {
                refreshing_ = false;
                emit refreshEnded();
            }
            throw;
        }
        if (!self) throw FirebaseAuthException(kNoUser, QStringLiteral("Authentication closed."));
        refreshing_ = false;
        emit refreshEnded();
    }
    // A listener to the signals of the refresh may have signed the user out in the meantime.
    if (!session_) throw FirebaseAuthException(kNoUser, QStringLiteral("No user is signed in."));
    co_return IdTokenResult(session_->decoded);
}

// For requests that can also go out without a user: a failed refresh gives nullopt just like no
// session, so the caller cannot tell the two apart.
QCoro::Task<std::optional<QString>> FirebaseAuth::tokenForRequest() {
    if (!session_) co_return std::nullopt;
    try {
        const QString token = co_await getIdToken(false);
        co_return token;
    } catch (const FirebaseAuthException &) {
        co_return std::nullopt;
    }
}

// For requests tied to one account. Unlike tokenForRequest it throws when no token can be had, so
// that such a request is not sent anonymously or as somebody else; only an empty uid gives
// nullopt.
QCoro::Task<std::optional<QString>> FirebaseAuth::tokenForAccount(QString uid) {
    if (uid.isEmpty()) co_return std::nullopt;
    QPointer self(this);
    if (currentUid() != uid) throw FirebaseAuthException(kNoUser, QStringLiteral("The account is no longer signed in."));
    const QString token = co_await getIdToken(false);
    // Another account may have signed in while the token was refreshed.
    if (!self || currentUid() != uid) throw FirebaseAuthException(kNoUser, QStringLiteral("The account is no longer signed in."));
    co_return token;
}

QCoro::Task<void> FirebaseAuth::applyLookup(QString idToken) {
    QPointer self(this);
    // The uid is compared later instead of generation_, so a reauthentication of the same account
    // during the request does not discard the answer.
    const QString uid = currentUid();
    QByteArray answer;
    try {
        const QString url = identityUrl("lookup");
        const Json body{{"idToken", idToken.toStdString()}};
        const QByteArray payload = QByteArray::fromStdString(body.dump());
        answer = co_await post(url, payload, kJsonType);
    } catch (const FirebaseAuthException &e) {
        if (self && currentUid() == uid && invalidatesSession(e.code())) clearSession(true);
        throw;
    }
    if (!self || !session_ || session_->info.uid != uid) co_return;
    std::optional<UserInfo> updated = decodeLookupAnswer(answer, session_->info);
    if (!updated) {
        // The service answered but knows no such user, so the session is ended before the error is
        // thrown.
        clearSession(true);
        throw FirebaseAuthException(QStringLiteral("user-not-found"), QStringLiteral("The account no longer exists."));
    }
    session_->info = std::move(*updated);
    co_await persist();
    if (self) emit userChanged();
}

// Fetches a valid token first, because the lookup identifies the account by it.
QCoro::Task<UserInfo> FirebaseAuth::reload() {
    const QString token = co_await getIdToken(false);
    co_await applyLookup(token);
    if (!session_) throw FirebaseAuthException(kNoUser, QStringLiteral("No user is signed in."));
    co_return UserInfo(session_->info);
}

QCoro::Task<void> FirebaseAuth::updateDisplayName(QString displayName) {
    QPointer self(this);
    const QString uid = currentUid();
    const QString token = co_await getIdToken(false);
    Json body{{"idToken", token.toStdString()}, {"displayName", displayName.toStdString()}, {"returnSecureToken", false}};
    const QString url = identityUrl("update");
    const QByteArray payload = QByteArray::fromStdString(body.dump());
    co_await post(url, payload, kJsonType);
    // If another account has signed in meanwhile, the new name is already stored on the server for
    // the first one and must not be written into the profile of the second.
    if (!self || !session_ || session_->info.uid != uid) co_return;
    // The requested name is taken over directly, without a further lookup.
    session_->info.displayName = displayName;
    co_await persist();
    if (self) emit userChanged();
}

// The session is cleared only after the service has confirmed the deletion; if the request fails,
// the exception passes through and the user stays signed in, unless the token refresh found the
// session invalid.
QCoro::Task<void> FirebaseAuth::deleteUser() {
    QPointer self(this);
    const QString uid = currentUid();
    const QString token = co_await getIdToken(false);
    const QString url = identityUrl("delete");
    const Json body{{"idToken", token.toStdString()}};
    const QByteArray payload = QByteArray::fromStdString(body.dump());
    co_await post(url, payload, kJsonType);
    // An account that signed in during the request keeps its session.
    if (self && currentUid() == uid) clearSession(true);
}

}  // namespace firebase

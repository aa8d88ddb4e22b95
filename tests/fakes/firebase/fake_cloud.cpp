#include "fake_cloud.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSaveFile>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QMessageAuthenticationCode>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <memory>

#include <firebase/errors.h>
#include <firebase/query_definition.h>

#include "runtime/clock.h"

namespace firebase::fake {

using rest::Json;

namespace {

constexpr qint64 kTokenLifetimeSecs = 3600;
constexpr qint64 kRecentLoginSecs = 5 * 60;

QString randomText(int length) {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString out;
    for (int i = 0; i < length; ++i) out += QLatin1Char(kChars[QRandomGenerator::global()->bounded(62)]);
    return out;
}

QByteArray b64url(const QByteArray &data) {
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

qint64 nowSecs() { return Clock::instance().now().toSecsSinceEpoch(); }

QString hashPassword(const QString &salt, const QString &password) {
    return QString::fromLatin1(QCryptographicHash::hash((salt + password).toUtf8(), QCryptographicHash::Sha256).toHex());
}

std::string s(const QString &q) { return q.toStdString(); }

QString jsonText(const Json &j, const char *key) {
    if (!j.is_object()) return {};
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return {};
    return QString::fromStdString(it->get<std::string>());
}

Json errorJson(int code, const QString &status, const QString &message) {
    return Json{{"error", Json{{"code", code}, {"message", s(message)}, {"status", s(status)}}}};
}

// The identity service's error form: the message is the error name.
Json identityError(const QString &name) {
    return Json{{"error", Json{{"code", 400}, {"message", s(name)}, {"errors", Json::array({Json{{"message", s(name)}, {"domain", "global"}, {"reason", "invalid"}}})}}}};
}

}  // namespace

struct FakeCloud::User {
    QString uid;
    QString email;
    QString passwordHash;  // salted SHA-256; empty for accounts without a password
    QString salt;
    QString displayName;
    Map claims;
    bool disabled = false;
    bool requireRecentLogin = false;
    int tokenGeneration = 0;  // raised when the account's tokens are revoked
    qint64 lastSignIn = 0;
    QStringList providers;
    QString providerSubject;
};

struct FakeCloud::StoredDoc {
    Map fields;
    Timestamp createTime;
    Timestamp updateTime;
    quint64 version = 0;
};

struct FakeCloud::TransactionState {
    QString database;
    std::map<QString, quint64> reads;  // path → version read (0: missing)
};

FakeCloud::FakeCloud(QString projectId, QObject *parent)
    : QAbstractHttpServer(parent), projectId_(std::move(projectId)), secret_(randomText(32).toLatin1()) {}

FakeCloud::~FakeCloud() = default;

quint16 FakeCloud::start(quint16 port) {
    port_ = listen(QHostAddress::LocalHost, port);
    return port_;
}

QUrl FakeCloud::origin() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port_)); }

FirebaseOptions FakeCloud::clientOptions(const QString &cacheDirectory) const {
    FirebaseOptions o = FirebaseOptions::forLocalServer(origin(), projectId_);
    o.cacheDirectory = cacheDirectory;
    return o;
}

QString FakeCloud::documentsRoot(const QString &database) const {
    return QStringLiteral("projects/%1/databases/%2/documents").arg(projectId_, database);
}

// ---- tokens ------------------------------------------------------------------------------------

QString FakeCloud::signToken(const Json &payload) const {
    const QByteArray head = b64url(QByteArrayLiteral(R"({"alg":"HS256","typ":"JWT"})"));
    const QByteArray body = b64url(QByteArray::fromStdString(payload.dump()));
    const QByteArray mac = QMessageAuthenticationCode::hash(head + '.' + body, secret_, QCryptographicHash::Sha256);
    return QString::fromLatin1(head + '.' + body + '.' + b64url(mac));
}

std::optional<Json> FakeCloud::checkToken(const QString &token) const {
    const QList<QByteArray> parts = token.toLatin1().split('.');
    if (parts.size() != 3) return std::nullopt;
    const QByteArray mac = QMessageAuthenticationCode::hash(parts[0] + '.' + parts[1], secret_, QCryptographicHash::Sha256);
    if (b64url(mac) != parts[2]) return std::nullopt;
    auto payload = QByteArray::fromBase64Encoding(parts[1], QByteArray::Base64UrlEncoding);
    if (!payload) return std::nullopt;
    auto json = rest::parse(*payload);
    if (!json || !json->is_object()) return std::nullopt;
    return json;
}

QString FakeCloud::makeCustomToken(const QString &uid, const Map &claims) const {
    Json p{{"uid", s(uid)}, {"iat", nowSecs()}, {"exp", nowSecs() + 3600}, {"kind", "custom"}};
    if (!claims.isEmpty()) p["claims"] = rest::encodePlain(Value(claims));
    return signToken(p);
}

QString FakeCloud::makeProviderIdToken(const QString &subject, const QString &email) const {
    return signToken(Json{{"sub", s(subject)}, {"email", s(email)}, {"kind", "provider"}});
}

QString FakeCloud::idTokenFor(const QString &uid) const {
    auto it = users_.find(uid);
    if (it == users_.end()) return {};
    const User &u = it->second;
    Json p{{"iss", s(QStringLiteral("https://securetoken.google.com/") + projectId_)},
           {"aud", s(projectId_)},
           {"auth_time", u.lastSignIn},
           {"user_id", s(u.uid)},
           {"sub", s(u.uid)},
           {"iat", nowSecs()},
           {"exp", nowSecs() + kTokenLifetimeSecs},
           {"kind", "id"},
           {"rozi_gen", u.tokenGeneration},
           {"firebase", Json{{"sign_in_provider", u.providers.isEmpty() ? "password" : s(u.providers.last())}}}};
    if (!u.email.isEmpty()) p["email"] = s(u.email);
    for (const auto &[k, v] : u.claims) p[s(k)] = rest::encodePlain(v);
    return signToken(p);
}

std::optional<Caller> FakeCloud::verify(const QString &token, QString *errorName) const {
    auto payload = checkToken(token);
    if (!payload || jsonText(*payload, "kind") != QLatin1String("id")) {
        *errorName = QStringLiteral("INVALID_ID_TOKEN");
        return std::nullopt;
    }
    const qint64 exp = payload->value("exp", qint64(0));
    if (exp <= nowSecs()) {
        *errorName = QStringLiteral("TOKEN_EXPIRED");
        return std::nullopt;
    }
    const QString uid = jsonText(*payload, "user_id");
    auto it = users_.find(uid);
    if (it == users_.end()) {
        *errorName = QStringLiteral("USER_NOT_FOUND");
        return std::nullopt;
    }
    if (it->second.disabled) {
        *errorName = QStringLiteral("USER_DISABLED");
        return std::nullopt;
    }
    if (payload->value("rozi_gen", -1) != it->second.tokenGeneration) {
        *errorName = QStringLiteral("TOKEN_EXPIRED");
        return std::nullopt;
    }
    Caller c;
    c.uid = uid;
    c.claims = rest::decodePlain(*payload).map();
    return c;
}

// ---- accounts ----------------------------------------------------------------------------------

QString FakeCloud::createUser(const QString &email, const QString &password, const Map &customClaims, const QString &displayName) {
    User u;
    u.uid = randomText(28);
    u.email = email.toLower();
    if (!password.isEmpty()) {
        u.salt = randomText(16);
        u.passwordHash = hashPassword(u.salt, password);
    }
    u.claims = customClaims;
    u.displayName = displayName;
    u.providers = {QStringLiteral("password")};
    const QString uid = u.uid;
    users_[uid] = u;
    return uid;
}

void FakeCloud::setCustomClaims(const QString &uid, const Map &claims) {
    if (auto it = users_.find(uid); it != users_.end()) it->second.claims = claims;
}
void FakeCloud::setDisabled(const QString &uid, bool disabled) {
    if (auto it = users_.find(uid); it != users_.end()) it->second.disabled = disabled;
}
void FakeCloud::deleteUser(const QString &uid) { users_.erase(uid); }
void FakeCloud::revokeRefreshTokens(const QString &uid) {
    if (auto it = users_.find(uid); it != users_.end()) ++it->second.tokenGeneration;
}
void FakeCloud::requireRecentLogin(const QString &uid, bool required) {
    if (auto it = users_.find(uid); it != users_.end()) it->second.requireRecentLogin = required;
}
std::optional<QString> FakeCloud::uidForEmail(const QString &email) const {
    for (const auto &[uid, u] : users_)
        if (u.email == email.toLower()) return uid;
    return std::nullopt;
}
QString FakeCloud::displayNameOf(const QString &uid) const {
    auto it = users_.find(uid);
    return it == users_.end() ? QString() : it->second.displayName;
}
bool FakeCloud::userExists(const QString &uid) const { return users_.count(uid) != 0; }

Json FakeCloud::signInAnswer(User &user, const QString &provider) {
    user.lastSignIn = nowSecs();
    if (!user.providers.contains(provider)) user.providers << provider;
    const QString refresh = randomText(48);
    refreshTokens_[refresh] = {user.uid, user.tokenGeneration};
    return Json{{"kind", "identitytoolkit#VerifyPasswordResponse"},
                {"localId", s(user.uid)},
                {"email", s(user.email)},
                {"displayName", s(user.displayName)},
                {"idToken", s(idTokenFor(user.uid))},
                {"registered", true},
                {"refreshToken", s(refresh)},
                {"expiresIn", std::to_string(kTokenLifetimeSecs)}};
}

FakeCloud::Answer FakeCloud::identity(const QString &method, const RecordedRequest &r) {
    const QUrlQuery query(r.query);
    if (query.queryItemValue(QStringLiteral("key")).isEmpty()) return {400, identityError(QStringLiteral("API_KEY_INVALID"))};
    auto body = rest::parse(r.body);
    if (!body || !body->is_object()) return {400, identityError(QStringLiteral("INVALID_JSON_PAYLOAD"))};
    const QString email = jsonText(*body, "email").toLower();
    const QString password = jsonText(*body, "password");

    auto userFromIdToken = [&](Answer *error) -> User * {
        QString name;
        auto caller = verify(jsonText(*body, "idToken"), &name);
        if (!caller) {
            *error = {400, identityError(name)};
            return nullptr;
        }
        return &users_[caller->uid];
    };

    if (method == QLatin1String("signUp")) {
        if (!email.contains(QLatin1Char('@'))) return {400, identityError(QStringLiteral("INVALID_EMAIL"))};
        if (password.size() < 6) return {400, identityError(QStringLiteral("WEAK_PASSWORD : Password should be at least 6 characters"))};
        if (uidForEmail(email)) return {400, identityError(QStringLiteral("EMAIL_EXISTS"))};
        const QString uid = createUser(email, password);
        return {200, signInAnswer(users_[uid], QStringLiteral("password"))};
    }
    if (method == QLatin1String("signInWithPassword")) {
        if (!email.contains(QLatin1Char('@'))) return {400, identityError(QStringLiteral("INVALID_EMAIL"))};
        auto uid = uidForEmail(email);
        if (!uid) return {400, identityError(QStringLiteral("EMAIL_NOT_FOUND"))};
        User &u = users_[*uid];
        if (u.passwordHash.isEmpty() || u.passwordHash != hashPassword(u.salt, password))
            return {400, identityError(QStringLiteral("INVALID_PASSWORD"))};
        if (u.disabled) return {400, identityError(QStringLiteral("USER_DISABLED"))};
        return {200, signInAnswer(u, QStringLiteral("password"))};
    }
    if (method == QLatin1String("signInWithCustomToken")) {
        auto payload = checkToken(jsonText(*body, "token"));
        if (!payload || jsonText(*payload, "kind") != QLatin1String("custom") || jsonText(*payload, "uid").isEmpty())
            return {400, identityError(QStringLiteral("INVALID_CUSTOM_TOKEN"))};
        const QString uid = jsonText(*payload, "uid");
        User &u = users_[uid];
        u.uid = uid;
        if (u.disabled) return {400, identityError(QStringLiteral("USER_DISABLED"))};
        if (auto c = payload->find("claims"); c != payload->end() && c->is_object()) u.claims = rest::decodePlain(*c).map();
        return {200, signInAnswer(u, QStringLiteral("custom"))};
    }
    if (method == QLatin1String("signInWithIdp")) {
        const QUrlQuery postBody(jsonText(*body, "postBody"));
        const QString providerId = postBody.queryItemValue(QStringLiteral("providerId"));
        auto payload = checkToken(postBody.queryItemValue(QStringLiteral("id_token"), QUrl::FullyDecoded));
        if (providerId.isEmpty() || !payload || jsonText(*payload, "kind") != QLatin1String("provider"))
            return {400, identityError(QStringLiteral("INVALID_IDP_RESPONSE"))};
        const QString subject = providerId + QLatin1Char(':') + jsonText(*payload, "sub");
        User *user = nullptr;
        for (auto &[uid, u] : users_)
            if (u.providerSubject == subject) user = &u;
        if (!user) {
            const QString providerEmail = jsonText(*payload, "email").toLower();
            if (auto existing = uidForEmail(providerEmail)) {
                user = &users_[*existing];
            } else {
                const QString uid = createUser(providerEmail, QString());
                user = &users_[uid];
                user->providers.clear();
            }
            user->providerSubject = subject;
        }
        if (user->disabled) return {400, identityError(QStringLiteral("USER_DISABLED"))};
        Json answer = signInAnswer(*user, providerId);
        answer["providerId"] = s(providerId);
        return {200, answer};
    }
    if (method == QLatin1String("lookup")) {
        Answer error;
        User *u = userFromIdToken(&error);
        if (!u) return error;
        Json providers = Json::array();
        for (const auto &p : u->providers) providers.push_back(Json{{"providerId", s(p)}});
        Json user{{"localId", s(u->uid)}, {"email", s(u->email)}, {"displayName", s(u->displayName)},
                  {"emailVerified", false}, {"disabled", u->disabled}, {"providerUserInfo", providers}};
        return {200, Json{{"kind", "identitytoolkit#GetAccountInfoResponse"}, {"users", Json::array({user})}}};
    }
    if (method == QLatin1String("update")) {
        Answer error;
        User *u = userFromIdToken(&error);
        if (!u) return error;
        if (body->contains("displayName")) u->displayName = jsonText(*body, "displayName");
        return {200, Json{{"localId", s(u->uid)}, {"email", s(u->email)}, {"displayName", s(u->displayName)}}};
    }
    if (method == QLatin1String("delete")) {
        Answer error;
        User *u = userFromIdToken(&error);
        if (!u) return error;
        if (u->requireRecentLogin || nowSecs() - u->lastSignIn > kRecentLoginSecs)
            return {400, identityError(QStringLiteral("CREDENTIAL_TOO_OLD_LOGIN_AGAIN"))};
        revokeRefreshTokens(u->uid);
        users_.erase(u->uid);
        return {200, Json{{"kind", "identitytoolkit#DeleteAccountResponse"}}};
    }
    if (method == QLatin1String("sendOobCode")) {
        if (!uidForEmail(email)) return {400, identityError(QStringLiteral("EMAIL_NOT_FOUND"))};
        passwordResets_ << email;
        return {200, Json{{"email", s(email)}}};
    }
    return {404, errorJson(404, QStringLiteral("NOT_FOUND"), QStringLiteral("Unknown method"))};
}

FakeCloud::Answer FakeCloud::secureToken(const RecordedRequest &r) {
    const QUrlQuery form(QString::fromUtf8(r.body));
    if (form.queryItemValue(QStringLiteral("grant_type")) != QLatin1String("refresh_token"))
        return {400, identityError(QStringLiteral("INVALID_GRANT_TYPE"))};
    const QString token = form.queryItemValue(QStringLiteral("refresh_token"), QUrl::FullyDecoded);
    auto it = refreshTokens_.find(token);
    if (it == refreshTokens_.end()) {
        return {400, identityError(QStringLiteral("INVALID_REFRESH_TOKEN"))};
    }
    auto user = users_.find(it->second.first);
    if (user == users_.end()) return {400, identityError(QStringLiteral("USER_NOT_FOUND"))};
    if (user->second.disabled) return {400, identityError(QStringLiteral("USER_DISABLED"))};
    if (user->second.tokenGeneration != it->second.second) return {400, identityError(QStringLiteral("TOKEN_EXPIRED"))};
    const QString idToken = idTokenFor(user->first);
    return {200, Json{{"access_token", s(idToken)},
                      {"expires_in", std::to_string(kTokenLifetimeSecs)},
                      {"token_type", "Bearer"},
                      {"refresh_token", s(token)},
                      {"id_token", s(idToken)},
                      {"user_id", s(user->first)},
                      {"project_id", s(projectId_)}}};
}

// ---- access rule -------------------------------------------------------------------------------

bool FakeCloud::dataRuled(const QString &collectionPath) {
    return collectionPath == QLatin1String("shares") || collectionPath == QLatin1String("share_links");
}

bool FakeCloud::allowed(const Caller &caller, const QString &path, bool write, const Map *data) const {
    const QStringList seg = path.split(QLatin1Char('/'));
    if (seg.size() == 2 && dataRuled(seg[0]) && !write && data) {
        if (data->value(u"ownerId").toString() == caller.uid) return true;
        if (seg[0] == QLatin1String("shares") && data->value(u"sharedWithUserId").toString() == caller.uid) return true;
    }
    if (seg.size() >= 2 && seg[0] == QLatin1String("users") && seg[1] == caller.uid) return true;
    if (seg.size() == 2 && seg[0] == QLatin1String("routing") && seg[1] == caller.uid) return true;
    // Prompt-library translations are cached once for every account.
    if (seg.size() == 2 && seg[0] == QLatin1String("shared_translations_v3")) return true;
    const QString org = caller.orgId();
    if (!org.isEmpty() && seg.size() >= 2 && (seg[0] == QLatin1String("organizations") || seg[0] == QLatin1String("teams")) &&
        seg[1] == org)
        return true;
    if (auto g = grants_.find(caller.uid); g != grants_.end())
        for (const auto &[prefix, canWrite] : g->second)
            if ((path == prefix || path.startsWith(prefix + QLatin1Char('/'))) && (canWrite || !write)) return true;
    return false;
}

void FakeCloud::grantAccess(const QString &uid, const QString &pathPrefix, bool write) { grants_[uid].emplace_back(pathPrefix, write); }

// ---- documents ---------------------------------------------------------------------------------

Timestamp FakeCloud::nextCommitTime() {
    // Server time from the App clock, strictly increasing so every commit has its own version.
    Timestamp t = Timestamp::now();
    if (!(lastCommit_ < t)) t = Timestamp::fromMicroseconds(lastCommit_.toMicroseconds() + 1);
    lastCommit_ = t;
    return t;
}

void FakeCloud::putDocument(const QString &database, const QString &path, const Map &fields) {
    auto &docs = databases_[database];
    const Timestamp t = nextCommitTime();
    std::optional<Map> before;
    if (auto it = docs.find(path); it != docs.end()) before = it->second.fields;
    StoredDoc &d = docs[path];
    if (!before) d.createTime = t;
    d.fields = fields;
    d.updateTime = t;
    d.version = ++version_;
}

std::optional<Map> FakeCloud::document(const QString &database, const QString &path) const {
    auto db = databases_.find(database);
    if (db == databases_.end()) return std::nullopt;
    auto it = db->second.find(path);
    if (it == db->second.end()) return std::nullopt;
    return it->second.fields;
}

void FakeCloud::removeDocument(const QString &database, const QString &path) {
    if (auto db = databases_.find(database); db != databases_.end()) db->second.erase(path);
    ++version_;
}

QStringList FakeCloud::documentPaths(const QString &database, const QString &prefix) const {
    QStringList out;
    auto db = databases_.find(database);
    if (db == databases_.end()) return out;
    for (const auto &[path, d] : db->second)
        if (prefix.isEmpty() || path.startsWith(prefix)) out << path;
    return out;
}

FakeCloud::Answer FakeCloud::commit(const QString &database, const Json &body, const Caller &caller) {
    const QString root = documentsRoot(database);
    auto &docs = databases_[database];
    auto writes = body.find("writes");
    if (writes == body.end() || !writes->is_array()) return {400, errorJson(400, QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("writes required"))};
    // Contention: a transaction whose reads changed since is aborted.
    std::optional<QString> txId;
    if (body.contains("transaction")) {
        txId = jsonText(body, "transaction");
        auto tx = transactions_.find(*txId);
        if (tx == transactions_.end() || tx->second.database != database)
            return {400, errorJson(400, QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("Invalid transaction."))};
        for (const auto &[path, version] : tx->second.reads) {
            auto it = docs.find(path);
            const quint64 now = it == docs.end() ? 0 : it->second.version;
            if (now != version) {
                transactions_.erase(tx);
                ++abortedCommits_;
                return {409, errorJson(409, QStringLiteral("ABORTED"), QStringLiteral("Too much contention on these documents. Please try again."))};
            }
        }
        transactions_.erase(*txId);
    }
    // Validate everything first: a commit applies all of its writes or none.
    struct Staged {
        QString path;
        std::optional<Map> before;
        WriteOutcome outcome;
    };
    std::vector<Staged> staged;
    std::map<QString, std::optional<Map>> working;
    const Timestamp commitTime = nextCommitTime();
    try {
        for (const auto &w : *writes) {
            const QString path = writePath(w, root);
            const QStringList seg = path.split(QLatin1Char('/'));
            if (seg.size() % 2 != 0) return {400, errorJson(400, QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("Invalid document path"))};
            if (!allowed(caller, path, true, nullptr))
                return {403, errorJson(403, QStringLiteral("PERMISSION_DENIED"), QStringLiteral("Missing or insufficient permissions."))};
            std::optional<Map> current;
            if (auto wi = working.find(path); wi != working.end())
                current = wi->second;
            else if (auto it = docs.find(path); it != docs.end())
                current = it->second.fields;
            if (auto pre = w.find("currentDocument"); pre != w.end() && pre->is_object()) {
                if (pre->contains("exists")) {
                    const bool mustExist = (*pre)["exists"].is_boolean() && (*pre)["exists"].get<bool>();
                    if (mustExist && !current)
                        return {404, errorJson(404, QStringLiteral("NOT_FOUND"), QStringLiteral("No document to update: ") + root + QLatin1Char('/') + path)};
                    if (!mustExist && current)
                        return {409, errorJson(409, QStringLiteral("ALREADY_EXISTS"), QStringLiteral("Document already exists: ") + path)};
                }
                if (pre->contains("updateTime")) {
                    auto want = Timestamp::parseRfc3339(jsonText(*pre, "updateTime"));
                    auto it = docs.find(path);
                    if (!want || it == docs.end() || !(it->second.updateTime == *want))
                        return {400, errorJson(400, QStringLiteral("FAILED_PRECONDITION"), QStringLiteral("The document was changed."))};
                }
            }
            WriteOutcome out = applyWrite(w, current.has_value(), current.value_or(Map()), commitTime, true, root);
            for (const auto &[k, v] : out.fields)
                if (v.isTransform()) throw rest::DecodeError("sentinel stored");
            staged.push_back({path, current, out});
            working[path] = out.exists ? std::optional<Map>(out.fields) : std::nullopt;
        }
    } catch (const rest::DecodeError &e) {
        return {400, errorJson(400, QStringLiteral("INVALID_ARGUMENT"), QString::fromUtf8(e.what()))};
    } catch (const std::exception &e) {
        return {400, errorJson(400, QStringLiteral("INVALID_ARGUMENT"), QString::fromUtf8(e.what()))};
    }
    Json results = Json::array();
    for (auto &st : staged) {
        if (st.outcome.exists) {
            StoredDoc &d = docs[st.path];
            if (!st.before && d.version == 0) d.createTime = commitTime;
            d.fields = st.outcome.fields;
            d.updateTime = commitTime;
            d.version = ++version_;
        } else {
            docs.erase(st.path);
            ++version_;
        }
        Json result{{"updateTime", s(commitTime.toRfc3339())}};
        if (!st.outcome.transformResults.empty()) {
            Json tr = Json::array();
            for (const auto &v : st.outcome.transformResults) tr.push_back(rest::encodeValue(v, root));
            result["transformResults"] = tr;
        }
        results.push_back(result);
    }
    if (writeObserver_)
        for (const auto &st : staged)
            writeObserver_(database, st.path, st.before, st.outcome.exists ? std::optional<Map>(st.outcome.fields) : std::nullopt);
    return {200, Json{{"writeResults", results}, {"commitTime", s(commitTime.toRfc3339())}}};
}

FakeCloud::Answer FakeCloud::runQuery(const QString &database, const QString &parent, const Json &body, const Caller &caller, bool count) {
    const QString root = documentsRoot(database);
    QuerySpec spec;
    try {
        const Json *structured = nullptr;
        if (count) {
            auto agg = body.find("structuredAggregationQuery");
            if (agg == body.end() || !agg->contains("structuredQuery")) throw rest::DecodeError("structuredAggregationQuery required");
            structured = &(*agg)["structuredQuery"];
        } else {
            auto q = body.find("structuredQuery");
            if (q == body.end()) throw rest::DecodeError("structuredQuery required");
            structured = &*q;
        }
        spec = QuerySpec::fromJson(*structured, parent, root);
    } catch (const rest::DecodeError &e) {
        return {400, errorJson(400, QStringLiteral("INVALID_ARGUMENT"), QString::fromUtf8(e.what()))};
    }
    // A query may only reach documents the caller may read.
    const QString probe = (parent.isEmpty() ? QString() : parent + QLatin1Char('/')) + spec.collectionId + QStringLiteral("/probe");
    if (!spec.allDescendants && !dataRuled(probe.section(QLatin1Char('/'), 0, -2)) && !allowed(caller, probe, false, nullptr))
        return {403, errorJson(403, QStringLiteral("PERMISSION_DENIED"), QStringLiteral("Missing or insufficient permissions."))};
    std::vector<std::pair<QString, const StoredDoc *>> matches;
    for (const auto &[path, d] : databases_[database])
        if (spec.matches(path, d.fields)) matches.emplace_back(path, &d);
    for (const auto &[path, d] : matches)
        if (!allowed(caller, path, false, &d->fields))
            return {403, errorJson(403, QStringLiteral("PERMISSION_DENIED"), QStringLiteral("Missing or insufficient permissions."))};
    std::sort(matches.begin(), matches.end(), [&](const auto &a, const auto &b) {
        return spec.compare(a.first, a.second->fields, b.first, b.second->fields) < 0;
    });
    if (spec.limit && matches.size() > size_t(*spec.limit)) matches.resize(size_t(*spec.limit));
    const QString readTime = Timestamp::now().toRfc3339();
    if (count) {
        Json result{{"result", Json{{"aggregateFields", Json{{"count", Json{{"integerValue", std::to_string(matches.size())}}}}}}},
                    {"readTime", s(readTime)}};
        return {200, Json::array({result})};
    }
    Json out = Json::array();
    for (const auto &[path, d] : matches)
        out.push_back(Json{{"document", rest::encodeDocument({path, d->fields, d->createTime, d->updateTime}, root)}, {"readTime", s(readTime)}});
    if (out.empty()) out.push_back(Json{{"readTime", s(readTime)}});
    return {200, out};
}

FakeCloud::Answer FakeCloud::documents(const QString &database, const QString &rest, const RecordedRequest &r) {
    const QString root = documentsRoot(database);
    const QString auth = QString::fromUtf8(r.headers.value("authorization"));
    if (!auth.startsWith(QLatin1String("Bearer ")))
        return {403, errorJson(403, QStringLiteral("PERMISSION_DENIED"), QStringLiteral("Missing or insufficient permissions."))};
    QString errorName;
    auto caller = verify(auth.mid(7), &errorName);
    if (!caller)
        return {401, errorJson(401, QStringLiteral("UNAUTHENTICATED"),
                               QStringLiteral("Request had invalid authentication credentials."))};

    static const QStringList kMethods = {QStringLiteral("commit"), QStringLiteral("batchGet"), QStringLiteral("runQuery"),
                                         QStringLiteral("runAggregationQuery"), QStringLiteral("beginTransaction"),
                                         QStringLiteral("rollback")};
    QString path = rest;
    if (path.startsWith(QLatin1Char('/'))) path = path.mid(1);
    QString method;
    const int colon = int(path.lastIndexOf(QLatin1Char(':')));
    if (colon >= 0 && kMethods.contains(path.mid(colon + 1))) {
        method = path.mid(colon + 1);
        path = path.left(colon);
    }
    std::optional<Json> body;
    if (r.method == "POST") {
        body = rest::parse(r.body);
        if (!body || !body->is_object()) return {400, errorJson(400, QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("Invalid JSON payload."))};
    }
    auto &docs = databases_[database];

    if (method.isEmpty() && r.method == "GET") {
        if (path.split(QLatin1Char('/')).size() % 2 != 0)
            return {400, errorJson(400, QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("Invalid document path"))};
        auto it = docs.find(path);
        if (!allowed(*caller, path, false, it == docs.end() ? nullptr : &it->second.fields))
            return {403, errorJson(403, QStringLiteral("PERMISSION_DENIED"), QStringLiteral("Missing or insufficient permissions."))};
        const QString tx = QUrlQuery(r.query).queryItemValue(QStringLiteral("transaction"), QUrl::FullyDecoded);
        if (!tx.isEmpty()) {
            auto t = transactions_.find(tx);
            if (t == transactions_.end()) return {400, errorJson(400, QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("Invalid transaction."))};
            t->second.reads[path] = it == docs.end() ? 0 : it->second.version;
        }
        if (it == docs.end())
            return {404, errorJson(404, QStringLiteral("NOT_FOUND"), QStringLiteral("Document \"") + root + QLatin1Char('/') + path + QStringLiteral("\" not found."))};
        return {200, rest::encodeDocument({path, it->second.fields, it->second.createTime, it->second.updateTime}, root)};
    }
    if (r.method != "POST" || method.isEmpty())
        return {404, errorJson(404, QStringLiteral("NOT_FOUND"), QStringLiteral("Unknown route"))};

    if (method == QLatin1String("commit")) return commit(database, *body, *caller);
    if (method == QLatin1String("runQuery")) return runQuery(database, path, *body, *caller, false);
    if (method == QLatin1String("runAggregationQuery")) return runQuery(database, path, *body, *caller, true);
    if (method == QLatin1String("beginTransaction")) {
        const QString id = QString::fromLatin1(randomText(24).toLatin1().toBase64());
        transactions_[id] = TransactionState{database, {}};
        return {200, Json{{"transaction", s(id)}}};
    }
    if (method == QLatin1String("rollback")) {
        transactions_.erase(jsonText(*body, "transaction"));
        return {200, Json::object()};
    }
    if (method == QLatin1String("batchGet")) {
        auto names = body->find("documents");
        if (names == body->end() || !names->is_array())
            return {400, errorJson(400, QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("documents required"))};
        Json out = Json::array();
        const QString readTime = Timestamp::now().toRfc3339();
        for (const auto &n : *names) {
            QString p;
            try {
                p = rest::relativePath(rest::toQString(n), root);
            } catch (const rest::DecodeError &) {
                return {400, errorJson(400, QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("Invalid document name"))};
            }
            auto it = docs.find(p);
            if (!allowed(*caller, p, false, it == docs.end() ? nullptr : &it->second.fields))
                return {403, errorJson(403, QStringLiteral("PERMISSION_DENIED"), QStringLiteral("Missing or insufficient permissions."))};
            if (it == docs.end())
                out.push_back(Json{{"missing", s(root + QLatin1Char('/') + p)}, {"readTime", s(readTime)}});
            else
                out.push_back(Json{{"found", rest::encodeDocument({p, it->second.fields, it->second.createTime, it->second.updateTime}, root)},
                                   {"readTime", s(readTime)}});
        }
        return {200, out};
    }
    return {404, errorJson(404, QStringLiteral("NOT_FOUND"), QStringLiteral("Unknown route"))};
}

// ---- functions ---------------------------------------------------------------------------------

void FakeCloud::setCallable(const QString &region, const QString &name, CallableHandler handler) {
    callables_[region + QLatin1Char('/') + name] = std::move(handler);
}

void FakeCloud::setHttpRoute(const QString &path, HttpHandler handler) { httpRoutes_[path] = std::move(handler); }

FakeCloud::Answer FakeCloud::callable(const QString &region, const QString &name, const RecordedRequest &r) {
    auto it = callables_.find(region + QLatin1Char('/') + name);
    if (it == callables_.end()) return {404, Json{{"error", Json{{"status", "NOT_FOUND"}, {"message", "NOT_FOUND"}}}}};
    auto body = rest::parse(r.body);
    if (!body || !body->is_object() || !body->contains("data"))
        return {400, Json{{"error", Json{{"status", "INVALID_ARGUMENT"}, {"message", "Bad Request"}}}}};
    CallableRequest request;
    request.region = region;
    request.name = name;
    try {
        request.data = rest::decodePlain((*body)["data"]);
    } catch (const rest::DecodeError &) {
        return {400, Json{{"error", Json{{"status", "INVALID_ARGUMENT"}, {"message", "Bad Request"}}}}};
    }
    request.appCheckToken = r.headers.value("x-firebase-appcheck");
    const QString auth = QString::fromUtf8(r.headers.value("authorization"));
    if (auth.startsWith(QLatin1String("Bearer "))) {
        QString errorName;
        request.caller = verify(auth.mid(7), &errorName);
        if (!request.caller) return {401, Json{{"error", Json{{"status", "UNAUTHENTICATED"}, {"message", "Unauthenticated"}}}}};
    }
    const CallableReply reply = it->second(request);
    if (!reply.errorStatus.isEmpty()) {
        Json error{{"status", s(reply.errorStatus)}, {"message", s(reply.errorMessage)}};
        if (!reply.errorDetails.isNull()) error["details"] = rest::encodePlain(reply.errorDetails);
        static const std::map<QString, int> kHttp = {{QStringLiteral("INVALID_ARGUMENT"), 400}, {QStringLiteral("FAILED_PRECONDITION"), 400},
                                                     {QStringLiteral("OUT_OF_RANGE"), 400},      {QStringLiteral("UNAUTHENTICATED"), 401},
                                                     {QStringLiteral("PERMISSION_DENIED"), 403}, {QStringLiteral("NOT_FOUND"), 404},
                                                     {QStringLiteral("ALREADY_EXISTS"), 409},    {QStringLiteral("ABORTED"), 409},
                                                     {QStringLiteral("RESOURCE_EXHAUSTED"), 429}, {QStringLiteral("CANCELLED"), 499},
                                                     {QStringLiteral("UNIMPLEMENTED"), 501},      {QStringLiteral("UNAVAILABLE"), 503},
                                                     {QStringLiteral("DEADLINE_EXCEEDED"), 504}};
        auto code = kHttp.find(reply.errorStatus);
        return {code == kHttp.end() ? 500 : code->second, Json{{"error", error}}};
    }
    return {200, Json{{"result", rest::encodePlain(reply.result)}}};
}

void FakeCloud::installDevelopmentFunctions() {
    auto unauthenticated = [] { return CallableReply::error(QStringLiteral("UNAUTHENTICATED"), QStringLiteral("Sign in first.")); };
    setCallable(QStringLiteral("us-central1"), QStringLiteral("getUserRegion"), [this, unauthenticated](const CallableRequest &r) {
        if (!r.caller) return unauthenticated();
        const auto routing = document(QStringLiteral("(default)"), QStringLiteral("routing/") + r.caller->uid);
        if (!routing || !routing->value(u"region").isString())
            return CallableReply::error(QStringLiteral("NOT_FOUND"), QStringLiteral("No region for this account."));
        return CallableReply::ok(Value(Map{{QStringLiteral("region"), routing->value(u"region")}}));
    });
    for (const auto &[region, suffix] : {std::pair{QStringLiteral("us-central1"), QString()},
                                         std::pair{QStringLiteral("europe-west3"), QStringLiteral("EU")}}) {
        setCallable(region, QStringLiteral("signOutAllDevices") + suffix, [this, unauthenticated](const CallableRequest &r) {
            if (!r.caller) return unauthenticated();
            revokeRefreshTokens(r.caller->uid);
            return CallableReply::ok(Value(Map{{QStringLiteral("success"), Value(true)}}));
        });
        setCallable(region, QStringLiteral("onUserDeleted") + suffix, [this, unauthenticated](const CallableRequest &r) {
            if (!r.caller) return unauthenticated();
            const QString uid = r.caller->uid;
            for (auto &[database, docs] : databases_)
                for (auto it = docs.begin(); it != docs.end();)
                    it = it->first.startsWith(QStringLiteral("users/") + uid + QLatin1Char('/')) || it->first == QStringLiteral("users/") + uid
                             ? docs.erase(it)
                             : std::next(it);
            Map routing = document(QStringLiteral("(default)"), QStringLiteral("routing/") + uid).value_or(Map());
            routing.set(QStringLiteral("deleted"), Value(true));
            putDocument(QStringLiteral("(default)"), QStringLiteral("routing/") + uid, routing);
            return CallableReply::ok(Value(Map{{QStringLiteral("success"), Value(true)}}));
        });
        setCallable(region, QStringLiteral("verifyUserTreeDeletion") + suffix, [this, unauthenticated](const CallableRequest &r) {
            if (!r.caller) return unauthenticated();
            const bool deleteAuth = r.data.map().value(u"deleteAuthUser").toBool();
            if (deleteAuth) deleteUser(r.caller->uid);
            return CallableReply::ok(Value(Map{{QStringLiteral("userTreeVerified"), Value(true)},
                                               {QStringLiteral("reerasePending"), Value(false)},
                                               {QStringLiteral("retainedExceptionCount"), Value(0)},
                                               {QStringLiteral("authUserDeleted"), Value(deleteAuth)}}));
        });
    }
}

// ---- state file ---------------------------------------------------------------------------------

bool FakeCloud::saveState(const QString &filePath) const {
    Json users = Json::array();
    for (const auto &[uid, u] : users_) {
        Json providers = Json::array();
        for (const auto &p : u.providers) providers.push_back(s(p));
        users.push_back(Json{{"uid", s(u.uid)}, {"email", s(u.email)}, {"passwordHash", s(u.passwordHash)}, {"salt", s(u.salt)},
                             {"displayName", s(u.displayName)}, {"claims", rest::encodePlain(Value(u.claims))},
                             {"disabled", u.disabled}, {"tokenGeneration", u.tokenGeneration}, {"lastSignIn", u.lastSignIn},
                             {"providers", providers}, {"providerSubject", s(u.providerSubject)}});
    }
    Json refresh = Json::object();
    for (const auto &[token, owner] : refreshTokens_) refresh[s(token)] = Json{{"uid", s(owner.first)}, {"generation", owner.second}};
    Json databases = Json::object();
    for (const auto &[db, docs] : databases_) {
        Json list = Json::array();
        for (const auto &[path, d] : docs) list.push_back(rest::encodeDocument({path, d.fields, d.createTime, d.updateTime}, documentsRoot(db)));
        databases[s(db)] = list;
    }
    const Json state{{"version", 1}, {"projectId", s(projectId_)}, {"secret", secret_.toStdString()},
                     {"users", users}, {"refreshTokens", refresh}, {"databases", databases}};
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QByteArray::fromStdString(state.dump()));
    return file.commit();
}

bool FakeCloud::loadState(const QString &filePath) {
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) return false;
    auto state = rest::parse(file.readAll());
    if (!state || !state->is_object() || state->value("version", 0) != 1 || jsonText(*state, "projectId") != projectId_) return false;
    try {
        std::map<QString, User> users;
        for (const auto &j : state->at("users")) {
            User u;
            u.uid = jsonText(j, "uid");
            u.email = jsonText(j, "email");
            u.passwordHash = jsonText(j, "passwordHash");
            u.salt = jsonText(j, "salt");
            u.displayName = jsonText(j, "displayName");
            u.claims = rest::decodePlain(j.at("claims")).map();
            u.disabled = j.value("disabled", false);
            u.tokenGeneration = j.value("tokenGeneration", 0);
            u.lastSignIn = j.value("lastSignIn", qint64(0));
            for (const auto &p : j.at("providers")) u.providers << rest::toQString(p);
            u.providerSubject = jsonText(j, "providerSubject");
            if (u.uid.isEmpty()) throw rest::DecodeError("user without uid");
            users[u.uid] = u;
        }
        std::map<QString, std::pair<QString, int>> refresh;
        for (const auto &[token, owner] : state->at("refreshTokens").items())
            refresh[QString::fromStdString(token)] = {jsonText(owner, "uid"), owner.value("generation", 0)};
        std::map<QString, std::map<QString, StoredDoc>> databases;
        for (const auto &[db, list] : state->at("databases").items()) {
            const QString database = QString::fromStdString(db);
            for (const auto &j : list) {
                const auto doc = rest::decodeDocument(j, documentsRoot(database));
                databases[database][doc.path] = StoredDoc{doc.fields, doc.createTime, doc.updateTime, ++version_};
                if (lastCommit_ < doc.updateTime) lastCommit_ = doc.updateTime;
            }
        }
        const QString secret = jsonText(*state, "secret");
        if (secret.isEmpty()) throw rest::DecodeError("no secret");
        users_ = std::move(users);
        refreshTokens_ = std::move(refresh);
        databases_ = std::move(databases);
        secret_ = secret.toLatin1();
    } catch (const std::exception &) {
        return false;
    }
    return true;
}

// ---- dispatch ----------------------------------------------------------------------------------

void FakeCloud::addFault(Fault fault) { faults_.push_back(std::move(fault)); }

HttpReply FakeCloud::answer(const RecordedRequest &request) {
    const Answer a = dispatch(request);
    return {a.status, a.raw.isNull() ? QByteArray::fromStdString(a.json.dump()) : a.raw, a.contentType};
}

std::vector<RecordedRequest> FakeCloud::requestsTo(const QString &pathContains) const {
    std::vector<RecordedRequest> out;
    for (const auto &r : requests_)
        if (r.path.contains(pathContains)) out.push_back(r);
    return out;
}

FakeCloud::Answer FakeCloud::dispatch(const RecordedRequest &r) {
    const QString path = r.path;
    if (path.startsWith(QLatin1String("/identitytoolkit.googleapis.com/v1/accounts:")))
        return identity(path.mid(int(QStringLiteral("/identitytoolkit.googleapis.com/v1/accounts:").size())), r);
    if (path == QLatin1String("/securetoken.googleapis.com/v1/token")) return secureToken(r);
    const QString docsPrefix = QStringLiteral("/v1/projects/") + projectId_ + QStringLiteral("/databases/");
    if (path.startsWith(docsPrefix)) {
        const QString rest = path.mid(docsPrefix.size());
        const int slash = int(rest.indexOf(QLatin1Char('/')));
        const QString database = rest.left(slash);
        const QString tail = rest.mid(slash + 1);
        if (slash > 0 && tail.startsWith(QLatin1String("documents"))) return documents(database, tail.mid(9), r);
        return {404, errorJson(404, QStringLiteral("NOT_FOUND"), QStringLiteral("Unknown route"))};
    }
    const QString callablePrefix = QLatin1Char('/') + projectId_ + QLatin1Char('/');
    if (path.startsWith(callablePrefix) && r.method == "POST") {
        const QStringList parts = path.mid(callablePrefix.size()).split(QLatin1Char('/'));
        if (parts.size() == 2) return callable(parts[0], parts[1], r);
    }
    if (auto h = httpRoutes_.find(path); h != httpRoutes_.end()) {
        const HttpReply reply = h->second(r);
        Answer a;
        a.status = reply.status;
        a.raw = reply.body;
        a.contentType = reply.contentType;
        return a;
    }
    return {404, errorJson(404, QStringLiteral("NOT_FOUND"), QStringLiteral("Unknown route"))};
}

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
    r.query = request.url().query(QUrl::FullyEncoded);
    r.body = request.body();
    for (const auto &[name, value] : request.headers()) r.headers.insert(name.toLower(), value);
    requests_.push_back(r);

    auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
    auto send = [responder](const Answer &a) {
        const QByteArray body = a.raw.isNull() ? QByteArray::fromStdString(a.json.dump()) : a.raw;
        responder->write(body, {{"Content-Type", a.contentType}}, QHttpServerResponder::StatusCode(a.status));
    };

    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        Fault &f = *it;
        if (!f.method.isEmpty() && f.method != r.method) continue;
        if (!f.pathContains.isEmpty() && !r.path.contains(f.pathContains)) continue;
        const Fault fault = f;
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
            QTimer::singleShot(fault.delayMs, this, [self, connection, r, send] {
                // The client may have given up and closed the connection meanwhile.
                if (self && connection && connection->state() == QAbstractSocket::ConnectedState) send(self->dispatch(r));
            });
            return true;
        }
        }
    }
    if (unavailable_) {
        send({503, errorJson(503, QStringLiteral("UNAVAILABLE"), QStringLiteral("The service is currently unavailable."))});
        return true;
    }
    send(dispatch(r));
    if (r.method != "GET") emit stateMayHaveChanged();
    return true;
}

void FakeCloud::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) {
    makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
}

}  // namespace firebase::fake

// The cloud fake: signed tokens, the identity service and the token service.
#include "fake_cloud.h"

#include <QMessageAuthenticationCode>
#include <QUrlQuery>

#include "fake_cloud_internal.h"

namespace firebase::fake {

using rest::Json;
using namespace detail;

namespace {

// Issues and checks signed tokens over one account table, users_, which the test-side setters and
// the two request handlers share. Each successful sign-in ends in signInAnswer, which returns an
// ID token and files a refresh token under the account's current token generation. secureToken
// later trades that refresh token for a new ID token. verify compares an ID token with the account
// as it stands now, so disabling, deleting or revoking takes effect at once on tokens already
// handed out. The "kind" field keeps custom, provider and ID tokens from standing in for one
// another.
constexpr qint64 kRecentLoginSecs = 5 * 60;

}  // namespace

// ---- tokens ------------------------------------------------------------------------------------

QString FakeCloud::signToken(const Json &payload) const {
    // The signature covers the encoded text of the first two parts, not the JSON, so checkToken
    // can recompute it from the received token without serialising anything again.
    const QByteArray head = b64url(QByteArrayLiteral(R"({"alg":"HS256","typ":"JWT"})"));
    const QByteArray body = b64url(QByteArray::fromStdString(payload.dump()));
    const QByteArray mac = QMessageAuthenticationCode::hash(head + '.' + body, secret_, QCryptographicHash::Sha256);
    return QString::fromLatin1(head + '.' + body + '.' + b64url(mac));
}

// Proves only that the token was signed with secret_ and holds a JSON object. Expiry and "kind"
// are left to the caller, which must check the kind before it trusts a field. An empty string
// splits into one part and is refused by the count.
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

// Claims sit in their own "claims" object and are left out when empty. That lets the custom
// sign-in tell "no claims given", which keeps the account's present ones, from a new set.
QString FakeCloud::makeCustomToken(const QString &uid, const Map &claims) const {
    Json p{{"uid", s(uid)}, {"iat", nowSecs()}, {"exp", nowSecs() + 3600}, {"kind", "custom"}};
    if (!claims.isEmpty()) p["claims"] = rest::encodePlain(Value(claims));
    return signToken(p);
}

// The subject is the provider's own number for the person, not a uid here. signInWithIdp maps it
// to an account.
QString FakeCloud::makeProviderIdToken(const QString &subject, const QString &email) const {
    return signToken(Json{{"sub", s(subject)}, {"email", s(email)}, {"kind", "provider"}});
}

// Builds the token from the account's present state, so claims changed by setCustomClaims show up
// in the next token, while a token already issued keeps the old ones. An unknown uid gives an
// empty string.
QString FakeCloud::idTokenFor(const QString &uid) const {
    auto it = users_.find(uid);
    if (it == users_.end()) return {};
    const User &u = it->second;
    // rozi_gen copies the account's token generation into the token. verify compares the two,
    // which is how an unexpired token can still be revoked.
    Json p{{"iss", s(QStringLiteral("https://securetoken.google.com/") + projectId_)},
           {"aud", s(projectId_)},
           {"auth_time", u.lastSignIn},
           {"user_id", s(u.uid)},
           {"sub", s(u.uid)},
           {"iat", nowSecs()},
           {"exp", nowSecs() + tokenLifetimeSecs_},
           {"kind", "id"},
           {"rozi_gen", u.tokenGeneration},
           {"firebase", Json{{"sign_in_provider", u.providers.isEmpty() ? "password" : s(u.providers.last())}}}};
    if (!u.email.isEmpty()) p["email"] = s(u.email);
    // Custom claims become top-level fields beside the standard ones, which is how they reach
    // Caller.claims. They are written last, so a claim takes the place of a field with the same
    // name.
    for (const auto &[k, v] : u.claims) p[s(k)] = rest::encodePlain(v);
    return signToken(p);
}

// Tests signature and kind first, then expiry, account, disabled flag and generation; the first
// failure names the error. errorName must point to a string and is written only on failure.
std::optional<Caller> FakeCloud::verify(const QString &token, QString *errorName) const {
    auto payload = checkToken(token);
    if (!payload || jsonText(*payload, "kind") != QLatin1String("id")) {
        *errorName = QStringLiteral("INVALID_ID_TOKEN");
        return std::nullopt;
    }
    const qint64 exp = payload->value("exp", qint64(0));
    // The end second itself counts as expired: a token issued at 1000 with a lifetime of 3600
    // works at 4599 and fails at 4600. A token without "exp" reads as 0 and fails too.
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
    // A token signed at generation 2 fails once revokeRefreshTokens has moved the account to 3. It
    // shares its error name with real expiry, so a client can't tell the two apart.
    if (payload->value("rozi_gen", -1) != it->second.tokenGeneration) {
        *errorName = QStringLiteral("TOKEN_EXPIRED");
        return std::nullopt;
    }
    Caller c;
    c.uid = uid;
    // This is the whole payload, with fields such as "exp" and "user_id" in it, not just the
    // custom claims.
    c.claims = rest::decodePlain(*payload).map();
    return c;
}

// ---- accounts ----------------------------------------------------------------------------------

QString FakeCloud::createUser(const QString &email, const QString &password, const Map &customClaims, const QString &displayName) {
    // Adds the account without checking the address, its uniqueness or the password length; the
    // signUp branch does that before calling. Callers that come here directly must do so
    // themselves.
    User u;
    u.uid = randomText(28);
    // uidForEmail lowers only its argument, so stored addresses must already be lower case or they
    // would never be found.
    u.email = email.toLower();
    // Without a password the hash stays empty, and signInWithPassword refuses an empty hash.
    // Accounts first made by a provider sign-in rely on this.
    if (!password.isEmpty()) {
        u.salt = randomText(16);
        u.passwordHash = hashPassword(u.salt, password);
    }
    u.claims = customClaims;
    u.displayName = displayName;
    u.providers = {QStringLiteral("password")};
    u.createdAtMs = Clock::instance().now().toMSecsSinceEpoch();
    const QString uid = u.uid;
    users_[uid] = u;
    return uid;
}

// Replaces the whole claim map rather than merging into it. An unknown uid is ignored, as in the
// other setters here.
void FakeCloud::setCustomClaims(const QString &uid, const Map &claims) {
    if (auto it = users_.find(uid); it != users_.end()) it->second.claims = claims;
}
// Takes a new salt with each password. An empty password is ignored, so this can't remove one, and
// the token generation stays as it was, so existing sessions go on.
void FakeCloud::setPassword(const QString &uid, const QString &password) {
    auto it = users_.find(uid);
    if (it == users_.end() || password.isEmpty()) return;
    it->second.salt = randomText(16);
    it->second.passwordHash = hashPassword(it->second.salt, password);
}
// Sign-in, refresh and verify read this flag each time. Clearing it therefore brings unexpired
// tokens back to life, unlike revoking.
void FakeCloud::setDisabled(const QString &uid, bool disabled) {
    if (auto it = users_.find(uid); it != users_.end()) it->second.disabled = disabled;
}
// Refresh tokens of the account stay in refreshTokens_, but secureToken looks up the user as well
// and answers USER_NOT_FOUND.
void FakeCloud::deleteUser(const QString &uid) {
    users_.erase(uid);
    pendingEmailChanges_.erase(uid);
}
// Doesn't check for another holder. Callers must keep addresses distinct, since uidForEmail
// returns the first match it meets.
void FakeCloud::setEmail(const QString &uid, const QString &email) {
    if (auto it = users_.find(uid); it != users_.end()) it->second.email = email.toLower();
}
// Second half of the VERIFY_AND_CHANGE_EMAIL request, standing in for the click on the mailed
// link. Until it succeeds the account keeps its old address.
bool FakeCloud::confirmEmailChange(const QString &uid) {
    auto pending = pendingEmailChanges_.find(uid);
    auto user = users_.find(uid);
    if (pending == pendingEmailChanges_.end() || user == users_.end()) return false;
    // Another account may have taken the address since the request, so the check made there is
    // repeated. On this failure the pending entry stays, and a later call can succeed if the
    // address becomes free.
    if (auto holder = uidForEmail(pending->second); holder && *holder != uid) return false;
    // The address must be copied before the erase, which makes the iterator invalid.
    user->second.email = pending->second;
    pendingEmailChanges_.erase(pending);
    return true;
}
// Raising the counter outdates every refresh and ID token issued so far, with no need to search
// refreshTokens_ for them.
void FakeCloud::revokeRefreshTokens(const QString &uid) {
    if (auto it = users_.find(uid); it != users_.end()) ++it->second.tokenGeneration;
}
// Makes delete and email change fail as if the sign-in were old, without moving the clock. The
// next sign-in clears it.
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

// The user must already be stored in users_ under its uid, because idTokenFor looks it up there.
// The sign-in time and provider are set first so that the new ID token carries them.
Json FakeCloud::signInAnswer(User &user, const QString &provider) {
    user.lastSignIn = nowSecs();
    if (user.createdAtMs == 0) user.createdAtMs = Clock::instance().now().toMSecsSinceEpoch();  // created by this sign-in
    user.requireRecentLogin = false;  // this sign-in is the recent one
    if (!user.providers.contains(provider)) user.providers << provider;
    // Each sign-in adds a refresh token and leaves earlier ones usable, so several devices can be
    // signed in at once. The stored generation is what secureToken compares later.
    const QString refresh = randomText(48);
    refreshTokens_[refresh] = {user.uid, user.tokenGeneration};
    return Json{{"kind", "identitytoolkit#VerifyPasswordResponse"},
                {"localId", s(user.uid)},
                {"email", s(user.email)},
                {"displayName", s(user.displayName)},
                {"idToken", s(idTokenFor(user.uid))},
                {"registered", true},
                {"refreshToken", s(refresh)},
                {"expiresIn", std::to_string(tokenLifetimeSecs_)}};
}

// Runs one identity method by name. The key and a JSON object body are required before the method
// is looked at, so an unknown method without a key gets 400, not 404.
FakeCloud::Answer FakeCloud::identity(const QString &method, const RecordedRequest &r) {
    const QUrlQuery query(r.query);
    if (query.queryItemValue(QStringLiteral("key")).isEmpty()) return {400, identityError(QStringLiteral("API_KEY_INVALID"))};
    auto body = rest::parse(r.body);
    if (!body || !body->is_object()) return {400, identityError(QStringLiteral("INVALID_JSON_PAYLOAD"))};
    const QString email = jsonText(*body, "email").toLower();
    const QString password = jsonText(*body, "password");

    // On failure fills *error and returns null. verify has already found the account, so the []
    // lookup can't create one. The pointer holds until that account is erased.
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
        // The order of the checks decides which error the client sees: "bob" with password "123"
        // gives INVALID_EMAIL, not WEAK_PASSWORD.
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
        // The empty-hash test comes first so that an account without a password can't be entered
        // with any input, an empty one included.
        if (u.passwordHash.isEmpty() || u.passwordHash != hashPassword(u.salt, password))
            return {400, identityError(QStringLiteral("INVALID_PASSWORD"))};
        // Checked after the password, so a wrong password on a disabled account still answers
        // INVALID_PASSWORD.
        if (u.disabled) return {400, identityError(QStringLiteral("USER_DISABLED"))};
        return {200, signInAnswer(u, QStringLiteral("password"))};
    }
    if (method == QLatin1String("signInWithCustomToken")) {
        auto payload = checkToken(jsonText(*body, "token"));
        if (!payload || jsonText(*payload, "kind") != QLatin1String("custom") || jsonText(*payload, "uid").isEmpty())
            return {400, identityError(QStringLiteral("INVALID_CUSTOM_TOKEN"))};
        const QString uid = jsonText(*payload, "uid");
        // A custom token may name a uid that doesn't exist yet; [] then creates the account, and
        // signInAnswer fills in its creation time.
        User &u = users_[uid];
        u.uid = uid;
        if (u.disabled) return {400, identityError(QStringLiteral("USER_DISABLED"))};
        // Claims in the token replace the account's whole set. A token without them leaves the set
        // alone.
        if (auto c = payload->find("claims"); c != payload->end() && c->is_object()) u.claims = rest::decodePlain(*c).map();
        return {200, signInAnswer(u, QStringLiteral("custom"))};
    }
    if (method == QLatin1String("signInWithIdp")) {
        // postBody is a form-encoded string inside the JSON body, so it needs its own parsing.
        const QUrlQuery postBody(jsonText(*body, "postBody"));
        const QString providerId = postBody.queryItemValue(QStringLiteral("providerId"));
        auto payload = checkToken(postBody.queryItemValue(QStringLiteral("id_token"), QUrl::FullyDecoded));
        if (providerId.isEmpty() || !payload || jsonText(*payload, "kind") != QLatin1String("provider"))
            return {400, identityError(QStringLiteral("INVALID_IDP_RESPONSE"))};
        // The provider id in front keeps equal subjects of two providers apart, as in "a:42" and
        // "b:42".
        const QString subject = providerId + QLatin1Char(':') + jsonText(*payload, "sub");
        User *user = nullptr;
        bool created = false;
        // The subject is tried before the email, so a returning person reaches the same account
        // even after its address has changed.
        for (auto &[uid, u] : users_)
            if (u.providerSubject == subject) user = &u;
        if (!user) {
            const QString providerEmail = jsonText(*payload, "email").toLower();
            // A first provider sign-in joins an existing account with the same address instead of
            // making a second one. That account then reports isNewUser as false.
            if (auto existing = uidForEmail(providerEmail)) {
                user = &users_[*existing];
            } else {
                const QString uid = createUser(providerEmail, QString());
                user = &users_[uid];
                // createUser lists "password" by default. Clearing it leaves the provider that
                // signInAnswer adds as the only entry.
                user->providers.clear();
                created = true;
            }
            user->providerSubject = subject;
        }
        if (user->disabled) return {400, identityError(QStringLiteral("USER_DISABLED"))};
        Json answer = signInAnswer(*user, providerId);
        answer["providerId"] = s(providerId);
        answer["isNewUser"] = created;
        return {200, answer};
    }
    if (method == QLatin1String("lookup")) {
        Answer error;
        User *u = userFromIdToken(&error);
        if (!u) return error;
        Json providers = Json::array();
        for (const auto &p : u->providers) providers.push_back(Json{{"providerId", s(p)}});
        Json user{{"localId", s(u->uid)}, {"email", s(u->email)}, {"displayName", s(u->displayName)},
                  {"emailVerified", false}, {"disabled", u->disabled}, {"providerUserInfo", providers},
                  {"createdAt", std::to_string(u->createdAtMs)}};
        return {200, Json{{"kind", "identitytoolkit#GetAccountInfoResponse"}, {"users", Json::array({user})}}};
    }
    if (method == QLatin1String("update")) {
        Answer error;
        User *u = userFromIdToken(&error);
        if (!u) return error;
        // Testing for the key keeps "not sent" apart from "sent empty": the first leaves the name
        // alone, the second clears it.
        if (body->contains("displayName")) u->displayName = jsonText(*body, "displayName");
        return {200, Json{{"localId", s(u->uid)}, {"email", s(u->email)}, {"displayName", s(u->displayName)}}};
    }
    if (method == QLatin1String("delete")) {
        Answer error;
        User *u = userFromIdToken(&error);
        if (!u) return error;
        // Exactly 300 seconds still passes: after a sign-in at 1000, a delete works at 1300 and
        // fails at 1301. Only signing in again helps, as a token refresh doesn't touch lastSignIn.
        if (u->requireRecentLogin || nowSecs() - u->lastSignIn > kRecentLoginSecs)
            return {400, identityError(QStringLiteral("CREDENTIAL_TOO_OLD_LOGIN_AGAIN"))};
        // The account goes last, because u points into users_ and the two steps before still read
        // it.
        revokeRefreshTokens(u->uid);
        pendingEmailChanges_.erase(u->uid);
        users_.erase(u->uid);
        return {200, Json{{"kind", "identitytoolkit#DeleteAccountResponse"}}};
    }
    if (method == QLatin1String("sendOobCode")) {
        const QString requestType = jsonText(*body, "requestType");
        if (requestType == QLatin1String("VERIFY_AND_CHANGE_EMAIL")) {
            Answer error;
            User *u = userFromIdToken(&error);
            if (!u) return error;
            const QString newEmail = jsonText(*body, "newEmail").toLower();
            if (newEmail.isEmpty()) return {400, identityError(QStringLiteral("MISSING_NEW_EMAIL"))};
            if (!newEmail.contains(QLatin1Char('@')) || newEmail.contains(QLatin1Char(' ')))
                return {400, identityError(QStringLiteral("INVALID_NEW_EMAIL"))};
            if (u->requireRecentLogin || nowSecs() - u->lastSignIn > kRecentLoginSecs)
                return {400, identityError(QStringLiteral("CREDENTIAL_TOO_OLD_LOGIN_AGAIN"))};
            // The account's own present address is allowed; only another holder blocks the
            // request.
            if (auto holder = uidForEmail(newEmail); holder && *holder != u->uid)
                return {400, identityError(QStringLiteral("EMAIL_EXISTS"))};
            // Copied before the hook runs, since the hook may confirm the change or delete the
            // user, and u might then be changed or gone. The answer thus reports the address from
            // before the change.
            const QString uid = u->uid;
            const QString current = u->email;
            // Stored before the hook is called, so the hook can call confirmEmailChange straight
            // away.
            pendingEmailChanges_[uid] = newEmail;
            if (emailChangeHook_) emailChangeHook_(uid, newEmail);
            return {200, Json{{"kind", "identitytoolkit#GetOobConfirmationCodeResponse"}, {"email", s(current)}}};
        }
        if (requestType != QLatin1String("PASSWORD_RESET")) return {400, identityError(QStringLiteral("INVALID_REQ_TYPE"))};
        if (!uidForEmail(email)) return {400, identityError(QStringLiteral("EMAIL_NOT_FOUND"))};
        // A reset needs no ID token and changes no password; the address is only recorded in the
        // list.
        passwordResets_ << email;
        return {200, Json{{"email", s(email)}}};
    }
    return {404, errorJson(404, QStringLiteral("NOT_FOUND"), QStringLiteral("Unknown method"))};
}

// Trades a refresh token for a new ID token. The body is form-encoded, not JSON, and the refresh
// token isn't used up: the same one goes back to the client.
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
    // The refresh token carries the generation of its sign-in, so one revocation ends all earlier
    // sessions here as well.
    if (user->second.tokenGeneration != it->second.second) return {400, identityError(QStringLiteral("TOKEN_EXPIRED"))};
    // Built from the account as it is now, so this is where a client picks up changed claims.
    const QString idToken = idTokenFor(user->first);
    return {200, Json{{"access_token", s(idToken)},
                      {"expires_in", std::to_string(tokenLifetimeSecs_)},
                      {"token_type", "Bearer"},
                      {"refresh_token", s(token)},
                      {"id_token", s(idToken)},
                      {"user_id", s(user->first)},
                      {"project_id", s(projectId_)}}};
}

}  // namespace firebase::fake

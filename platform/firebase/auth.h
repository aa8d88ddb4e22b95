#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "errors.h"
#include "value.h"

class SecureStorage;

namespace firebase {

class FirebaseApp;

// The decoded ID token: the raw token and its claims ("orgId", "role", "email", …).
struct IdTokenResult {
    QString token;
    Map claims;
    QDateTime issuedAtTime;
    QDateTime expirationTime;
    QDateTime authTime;
    QString signInProvider;
    // The claim as text; empty when absent or not a string.
    QString claimString(const QString &key) const { return claims.value(key).toString(); }
};

// The profile of the signed-in account as last seen.
struct UserInfo {
    QString uid;
    QString email;
    QString displayName;
    bool emailVerified = false;
    bool disabled = false;
    QStringList providerIds;  // "password", "google.com", "apple.com", "custom"
    // When the account was created, as the last reload() read it (nullopt before one).
    std::optional<QDateTime> creationTime;
    // The sign-in that answered this created the account (only in a sign-in's own answer).
    bool isNewUser = false;
};

// A sign-in answer as read: the tokens and the profile it names (uid, email and display name;
// the caller sets the providers).
struct SignInAnswer {
    QString idToken;
    QString refreshToken;
    IdTokenResult decoded;
    qint64 expiresInSecs = 3600;
    UserInfo info;
    bool isNewUser = false;  // as the answer says; an account creation is new regardless
};

// A token service answer as read; refreshToken is empty when the answer keeps the old one.
struct TokenAnswer {
    QString idToken;
    QString refreshToken;
    IdTokenResult decoded;
    qint64 expiresInSecs = 3600;
};

// The session kept in secure storage, as read back.
struct KeptSession {
    UserInfo info;
    QString refreshToken;
};

// A request to the identity service got no answer within its limit; nothing was signed in or
// changed. Its code is "network-request-failed", as for any other transport failure.
class FirebaseAuthTimeout : public FirebaseAuthException {
public:
    FirebaseAuthTimeout() : FirebaseAuthException(QStringLiteral("network-request-failed"), QStringLiteral("The request timed out.")) {}
};

// Authentication against the identity service's REST protocol. One account at a time; the session
// (refresh token and profile) is kept in SecureStorage so it survives a restart. Failures throw
// FirebaseAuthException with the service's code texts: "email-already-in-use", "invalid-email",
// "wrong-password", "invalid-credential", "user-not-found", "user-disabled", "weak-password",
// "too-many-requests", "user-token-expired", "invalid-user-token", "requires-recent-login",
// "invalid-custom-token", "network-request-failed", "no-current-user", "internal-error".
// Tokens never reach a log line.
class FirebaseAuth : public QObject {
    Q_OBJECT
public:
    explicit FirebaseAuth(FirebaseApp &app, QObject *parent = nullptr);
    ~FirebaseAuth() override;

    // Restores the kept session (if any) without contacting the server; call once at start-up.
    QCoro::Task<void> restoreSession();

    std::optional<UserInfo> currentUser() const;
    QString currentUid() const;

    // The sign-ins. `exchangeLimit` bounds the request and its answer only (zero: the options'
    // requestTimeout); keeping the session in secure storage afterwards is not bounded by it, so a
    // keychain that asks the user first never turns a sign-in that succeeded into a time-out.
    // A request that runs out of time throws FirebaseAuthTimeout and signs nobody in.
    QCoro::Task<UserInfo> signInWithEmailAndPassword(QString email, QString password,
                                                     std::chrono::milliseconds exchangeLimit = {});
    QCoro::Task<UserInfo> createUserWithEmailAndPassword(QString email, QString password,
                                                         std::chrono::milliseconds exchangeLimit = {});
    QCoro::Task<UserInfo> signInWithCustomToken(QString token, std::chrono::milliseconds exchangeLimit = {});
    // An identity provider's ID token (and access token where the provider issues one).
    QCoro::Task<UserInfo> signInWithCredential(QString providerId, QString idToken, QString accessToken = {},
                                               std::chrono::milliseconds exchangeLimit = {});
    QCoro::Task<void> sendPasswordResetEmail(QString email);
    // Signs the account out of this run at once, then forgets the kept session: removed (tried
    // twice), else overwritten with an entry the reader refuses. Its refresh token is also marked
    // signed out in the preferences, and restoreSession never restores a marked token, so a
    // keychain that keeps the entry does not sign the account back in at the next start. When
    // neither the keychain nor the mark took it, throws FirebaseAuthException
    // "sign-out-incomplete" (the account is still signed out of this run).
    // The keychain is waited for at most kSignOutKeychainLimit (a keyring prompt may stay open):
    // past it the sign-out ends on the mark alone, and the keychain's late answer changes nothing.
    QCoro::Task<void> signOut();
    static constexpr std::chrono::seconds kSignOutKeychainLimit{10};

    // Operations on the signed-in account (throw "no-current-user" when nobody is signed in).
    // A token stays cached until five minutes before it expires unless forceRefresh is set.
    QCoro::Task<QString> getIdToken(bool forceRefresh = false);
    QCoro::Task<IdTokenResult> getIdTokenResult(bool forceRefresh = false);
    QCoro::Task<UserInfo> reload();
    QCoro::Task<void> updateDisplayName(QString displayName);
    QCoro::Task<void> deleteUser();
    // Signs the current account in again with its password (a recent sign-in for sensitive
    // operations). Fails "no-current-user" when nobody is signed in and "user-mismatch" when the
    // credential belongs to another account, which then stays signed out of nothing: the current
    // session is kept.
    QCoro::Task<UserInfo> reauthenticateWithEmailCredential(QString email, QString password);
    // Asks the service to send a verification link to `newEmail`; the sign-in address changes only
    // when that link is opened, so the kept profile is left as it is. Fails "invalid-email",
    // "email-already-in-use" or "requires-recent-login" as the service answers.
    QCoro::Task<void> verifyBeforeUpdateEmail(QString newEmail);

    // The token for a request header, refreshed when needed; nullopt when nobody is signed in or
    // no token can be had right now (callers then send the request without one).
    QCoro::Task<std::optional<QString>> tokenForRequest();
    // The token for a request made on behalf of account `uid`: nullopt when `uid` is empty (a
    // request of nobody signed in, sent without one). Throws FirebaseAuthException when `uid` is not
    // the signed-in account, before or after a refresh ("no-current-user"), or when its token cannot
    // be had now (the refresh's own error): such a request must not be sent, least of all without a
    // token or with another account's.
    QCoro::Task<std::optional<QString>> tokenForAccount(QString uid);

    // The secure storage used for the session; SecureStorage::instance() unless set.
    void setSecureStorage(SecureStorage *storage) { storage_ = storage; }

    // Decodes a token's payload without verifying it (the server verifies).
    static std::optional<IdTokenResult> decodeIdToken(const QString &token);

    // Readers of the services' answer bodies and of the kept session. Each throws
    // FirebaseAuthException "internal-error" for a body it cannot use and changes nothing.
    static SignInAnswer decodeSignInAnswer(const QByteArray &body);
    static TokenAnswer decodeTokenAnswer(const QByteArray &body);
    // `current` updated from the account lookup's answer; nullopt when it names no account.
    static std::optional<UserInfo> decodeLookupAnswer(const QByteArray &body, const UserInfo &current);
    static KeptSession decodeKeptSession(const QString &stored);

signals:
    // Someone signed in or out (the signed-in uid changed).
    void authStateChanged();
    // The ID token changed (sign-in, refresh, sign-out).
    void idTokenChanged();
    // The profile changed (display name, reload).
    void userChanged();
    // A token refresh ended (successfully or not); waiting callers look again.
    void refreshEnded();

private:
    struct Session;
    // `requiredUid`: when set, an answer for another account fails "user-mismatch" and changes nothing.
    QCoro::Task<UserInfo> completeSignIn(QByteArray endpoint, QByteArray body, QString provider, QString requiredUid = {},
                                         std::chrono::milliseconds exchangeLimit = {});
    // `limit` zero: the options' requestTimeout.
    QCoro::Task<QByteArray> post(QString url, QByteArray body, QByteArray contentType, std::chrono::milliseconds limit = {});
    QCoro::Task<void> refresh();
    QCoro::Task<void> persist();
    QCoro::Task<void> applyLookup(QString idToken);
    void clearSession(bool notify);
    // Marks `refreshToken` signed out in the preferences; answers whether the mark was stored.
    bool markTokenSignedOut(const QString &refreshToken) const;
    // Forgets the kept session whose refresh token is `refreshToken` (empty: whatever is kept),
    // already marked signed out when `marked`: removes the entry or overwrites it with a refused
    // one. Answers whether the token can no longer be restored. Stops at a newer sign-in
    // (generation moved).
    QCoro::Task<bool> forgetKeptSession(QString refreshToken, quint64 generation, bool marked);
    QString signedOutMarksKey() const;
    SecureStorage &storage() const;
    QString identityUrl(const char *method) const;

    FirebaseApp &app_;
    SecureStorage *storage_ = nullptr;
    std::unique_ptr<Session> session_;
    quint64 generation_ = 0;
    bool refreshing_ = false;
};

}  // namespace firebase

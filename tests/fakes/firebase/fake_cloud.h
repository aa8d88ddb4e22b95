#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <firebase/firebase_app.h>
#include <firebase/rest_codec.h>
#include <firebase/value.h>

class QHttpServerRequest;
namespace firebase::fake {
class StreamedExchange;
}
class QHttpServerResponder;
class QTcpSocket;

namespace firebase::fake {

// The verified identity of a request.
struct Caller {
    QString uid;
    Map claims;  // every claim of the ID token, custom ones ("orgId", "role") included
    QString orgId() const { return claims.value(u"orgId").toString(); }
};

struct CallableRequest {
    QString region;
    QString name;
    Value data;
    std::optional<Caller> caller;  // absent without a valid ID token
    QByteArray appCheckToken;      // empty when the header was not sent
};

struct CallableReply {
    Value result;
    // When set, the function fails with this status ("NOT_FOUND", "PERMISSION_DENIED", …).
    QString errorStatus;
    QString errorMessage;
    Value errorDetails;
    static CallableReply ok(Value result) { return {std::move(result), {}, {}, {}}; }
    static CallableReply error(QString status, QString message, Value details = {}) {
        return {{}, std::move(status), std::move(message), std::move(details)};
    }
};

struct HttpReply {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QByteArray location;  // sent as the Location header when set (redirects)
};

struct RecordedRequest {
    QByteArray method;
    QString path;  // decoded path
    QString query;
    QByteArray body;
    QHash<QByteArray, QByteArray> headers;  // lower-case names
};

// One injected fault, matched by method and a part of the path, used `times` times (-1: always).
// Status answers without doing the work; Drop closes the connection unanswered; Truncate and
// Malformed do the work and then cut the answer short or replace it with `body` (status 200);
// Delay answers normally after `delayMs` of real time; Held does the work at once and sends what
// it found after `delayMs` (an answer that later writes overtake on the way).
struct Fault {
    enum class Kind { Status, Drop, Truncate, Malformed, Delay, Held };
    Kind kind = Kind::Status;
    QByteArray method;      // empty: any
    QString pathContains;   // empty: any
    int status = 503;       // Status
    QByteArray body;        // Status / Malformed body
    int delayMs = 0;        // Delay (real time), then the normal answer
    int times = 1;
};

// A loopback stand-in for the cloud project: the identity and token services, the document
// database (REST), callable functions, HTTP functions and remote configuration, on 127.0.0.1
// with an ephemeral port. It enforces the access rule of the product's security rules, records
// requests when a test asks, and can inject faults. Time comes from the App clock, so tests with
// a virtual clock see token expiry, server timestamps and transaction expiry in virtual time.
// Bodies nested deeper than the cloud layer decodes are refused with 400 INVALID_ARGUMENT.
class FakeCloud : public QAbstractHttpServer {
    Q_OBJECT
public:
    explicit FakeCloud(QString projectId = QStringLiteral("rozi-dev"), QObject *parent = nullptr);
    ~FakeCloud() override;

    // Listens on 127.0.0.1 (port 0: any free port); returns the port, 0 on failure.
    quint16 start(quint16 port = 0);
    QUrl origin() const;
    const QString &projectId() const { return projectId_; }
    // Client options that point every service here.
    FirebaseOptions clientOptions(const QString &cacheDirectory) const;

    // ---- accounts
    QString createUser(const QString &email, const QString &password, const Map &customClaims = {},
                       const QString &displayName = {});
    void setCustomClaims(const QString &uid, const Map &claims);
    // How long ID tokens issued from now on stay valid (an hour unless set; clients refresh a
    // token five minutes before it expires, so five minutes or less means a refresh per request).
    void setTokenLifetime(qint64 seconds) { tokenLifetimeSecs_ = seconds; }
    // Replaces the account's password (the demo account of rozi-cloud-dev gets a new one per run).
    void setPassword(const QString &uid, const QString &password);
    void setDisabled(const QString &uid, bool disabled);
    void deleteUser(const QString &uid);
    // The account's address changes (a verified e-mail change confirmed from the link).
    void setEmail(const QString &uid, const QString &email);
    // Refresh tokens issued before now stop working ("user-token-expired").
    void revokeRefreshTokens(const QString &uid);
    // Account deletions of `uid` ask for a recent sign-in until it signs in again.
    void requireRecentLogin(const QString &uid, bool required = true);
    // A custom token the identity service accepts for `uid`.
    QString makeCustomToken(const QString &uid, const Map &claims = {}) const;
    // An identity provider's ID token for signInWithIdp.
    QString makeProviderIdToken(const QString &subject, const QString &email) const;
    // A valid ID token for `uid` (tests that call the REST endpoints directly).
    QString idTokenFor(const QString &uid) const;
    std::optional<QString> uidForEmail(const QString &email) const;
    QString displayNameOf(const QString &uid) const;
    bool userExists(const QString &uid) const;
    QStringList passwordResetEmails() const { return passwordResets_; }
    // Verified e-mail changes asked for (sendOobCode VERIFY_AND_CHANGE_EMAIL) and not yet
    // confirmed: uid → the new address. A later request of the same account replaces its entry.
    const std::map<QString, QString> &pendingEmailChanges() const { return pendingEmailChanges_; }
    // The verification link is opened: the account's address becomes the pending one. False when
    // nothing is pending or another account took the address meanwhile (the request then stays).
    bool confirmEmailChange(const QString &uid);
    // Called as each change request is accepted (after it is pending); may confirm it at once.
    using EmailChangeHook = std::function<void(const QString &uid, const QString &newEmail)>;
    void setEmailChangeHook(EmailChangeHook hook) { emailChangeHook_ = std::move(hook); }

    // ---- documents (server side: rules do not apply)
    void putDocument(const QString &database, const QString &path, const Map &fields);
    std::optional<Map> document(const QString &database, const QString &path) const;
    void removeDocument(const QString &database, const QString &path);
    QStringList documentPaths(const QString &database, const QString &prefix = {}) const;
    // Shares (`shares/{id}`: ownerId or sharedWithUserId) and share links (`share_links/{id}`:
    // ownerId) are readable by the uids they name and written only here (by the cloud side).
    // Extra access: `uid` may read (and write when `write`) everything under `pathPrefix`.
    void grantAccess(const QString &uid, const QString &pathPrefix, bool write);
    // Writes (commits) touching a document under `pathPrefix` are refused with PERMISSION_DENIED,
    // as the product's rules refuse writes to a context deleted on another device.
    void refuseWrites(const QString &pathPrefix) { refusedWrites_.push_back(pathPrefix); }
    // Called after each committed write (the server-maintained projections of a test).
    using WriteObserver = std::function<void(const QString &database, const QString &path, const std::optional<Map> &before,
                                             const std::optional<Map> &after)>;
    void setWriteObserver(WriteObserver observer) { writeObserver_ = std::move(observer); }
    // Called with every request as it arrives, before faults and before the work: lets a test act
    // as a second writer at an exact point of a client's sequence.
    using RequestObserver = std::function<void(const RecordedRequest &)>;
    void setRequestObserver(RequestObserver observer) { requestObserver_ = std::move(observer); }

    // ---- functions
    using CallableHandler = std::function<CallableReply(const CallableRequest &)>;
    void setCallable(const QString &region, const QString &name, CallableHandler handler);
    using HttpHandler = std::function<HttpReply(const RecordedRequest &)>;
    // An HTTP function at `path` ("/proxyPortkeyHttp").
    void setHttpRoute(const QString &path, HttpHandler handler);

    // An HTTP function at `path` whose answer the test writes itself, on its own schedule; the
    // handler gets each exchange as its request arrives (faults still apply first). A kept
    // exchange stays, in arrival order in streamedExchanges(), until the fake goes; an unkept one
    // (a long-running server's route that no test reads) is listed nowhere and is deleted once
    // its answer has ended or its client has gone.
    using StreamHandler = std::function<void(StreamedExchange &)>;
    enum class Exchanges { Kept, Unkept };
    void setStreamRoute(const QString &path, StreamHandler handler, Exchanges exchanges = Exchanges::Kept);
    const std::vector<QPointer<StreamedExchange>> &streamedExchanges() const { return exchanges_; }

    // ---- remote configuration: fetches (POST /v1/projects/{p}/namespaces/firebase:fetch) answer
    // these values ("NO_TEMPLATE" while there are none); the real-time stream
    // (…/firebase:streamFetchInvalidations) is held open without notices.
    void setRemoteConfigValues(std::map<QString, QString> values);

    // The functions the application calls on its own during sign-up, sign-in and account deletion,
    // answered from this server's state (rozi-cloud-dev): "getUserRegion", "signOutAllDevices",
    // "onUserDeleted" and "verifyUserTreeDeletion", each also as the EU copy in europe-west3.
    void installDevelopmentFunctions();
    // The sharing functions of the development cloud (installDevelopmentFunctions installs them),
    // each also as the EU copy in europe-west3, over `shares/{id}` and `share_links/{id}` of
    // "(default)" and the owners' session documents: "createShareLink" (a single-use link; with
    // shareMethod "email" an invitation, reported to the invitation hook), "createPublicShareLink",
    // "revokeShare", "revokeShareLink", "validateShareLink", "accessShareLink" (the opener gets a
    // share) and "getSharedSessions" (the caller's shared sessions with their owners' documents,
    // timestamps as milliseconds). Links are made on these hosts.
    void setShareHosts(QString webAppOrigin, QString publicHost, QString publicHostEu);
    // Called with the address and the link of each invitation (no mail leaves the machine).
    using InvitationHook = std::function<void(const QString &address, const QString &url)>;
    void setInvitationHook(InvitationHook hook) { invitationHook_ = std::move(hook); }
    // An organisation's team state (orgs/{orgId} of "(default)", read only by the functions below):
    // its name and cloud-sync policy ("membersChoice", "enforceOn", "enforceOff"), and its members
    // (orgs/{orgId}/members/{uid}) whose accounts get the "orgId" and "role" claims.
    void seedOrganization(const QString &orgId, const QString &name, const QString &policy);
    void addOrganizationMember(const QString &orgId, const QString &uid, const QString &role);
    // The team functions (installDevelopmentFunctions installs them), each also as the EU copy in
    // europe-west3, for members of the organisation their request names: "teamGetAccessState",
    // "teamSetCloudSyncPreference" (refused unless the policy is members' choice), and
    // "teammateShareRead" (list, get, access) and "teammateShareManage" (add, remove, setEveryone)
    // over orgs/{orgId}/teammate_shares/{ownerUid}__{sessionId} and the owners' session documents.
    // The company contexts functions "teamListOrgContexts", "teamGetOrgContextChunks" and
    // "teamGetOrgContextVectors" (also installed by installTeamFunctions) answer from these
    // server-side documents: the context's listing map (id, name, text, revision, updatedBy,
    // updatedAtMs, files) at orgs/{orgId}/contexts/{id}, each file's chunk pages by page number, and
    // a file's vector page for one model tag ({"status", "firstOrdinal", "entries"}; a page not
    // seeded answers "missing"). A revision other than the file's published one is refused with
    // "Revision is no longer published", a page beyond `pageCount` with "Published page is unavailable".
    void seedOrgContext(const QString &orgId, const Map &context, const std::map<QString, std::vector<Array>> &chunkPages);
    void seedOrgContextVectors(const QString &orgId, const QString &contextId, const QString &fileId, const QString &modelTag, qint64 page,
                               const Map &answer);
    void installTeamFunctions();
    // The calendar functions, each also as the EU copy in europe-west3, over the calendar fields of
    // users/{uid} in "(default)": "manageCalendarConnections" (addGoogle, reconnectGoogle, remove,
    // beginMicrosoft), "connectMicrosoftCalendar" (a pending attempt with a sign-in address on
    // `microsoftSignInHost`), "disconnectCalendar", and "fetchNextCalendarEvent" answered from the
    // events set with setCalendarEvents (the next, one by reference, or a window).
    void installCalendarFunctions(const QString &microsoftSignInHost = QStringLiteral("login.microsoftonline.com"));
    // Cloud event maps of `uid` ("id", "summary", "start"/"end" as {"dateTime": RFC 3339 text}, …).
    void setCalendarEvents(const QString &uid, std::vector<Map> events);
    // The events of `uid`, by start.
    std::vector<Map> calendarEvents(const QString &uid) const;
    // The calendar token store at `path` (installCalendarFunctions installs it): a POST with the
    // caller's ID token as its bearer and {"refreshToken", "accessToken", "clientType", "uid",
    // "idToken", "email"?} connects the caller's primary Google calendar in users/{uid} and answers
    // {"success":true}; no refresh token answers 400 {"code":"failed-precondition"}, a missing or
    // foreign token 401, another uid in the body 403. The tokens are not kept.
    void installCalendarTokenStore(const QString &path = QStringLiteral("/storeCalendarTokensHttp"));
    // The development cloud's stand-ins for the providers' sign-in pages, on this server's origin:
    // Google's "/o/oauth2/v2/auth" (PKCE with S256 and a loopback redirect; it approves at once and
    // redirects with a one-time code, for `login_hint` or "calendar.user@dev.example") and "/token"
    // (the code exchange: client, redirect and verifier checked, the client secret must be the
    // sign-in secret); Outlook attempts get their sign-in address here
    // ("/common/oauth2/v2.0/authorize?state=<attempt id>"), whose visit connects the calendar.
    void installCalendarSignInPages();
    // The language-model proxy of the development cloud at "/us-central1/proxyPortkeyHttp" and
    // "/europe-west3/proxyPortkeyHttp": a POST with the caller's ID token as its bearer and the
    // App's proxy payload ({"body": chat request, "headers": {"v-urer-azazad": intent}}) gets a
    // short canned answer fit for the intent (a recap, notes, a topic overview, a highlight's note,
    // else one sentence), streamed as chat-completion deltas ending "[DONE]" or, with
    // "stream": false, as one completion. A stream goes out as the real proxy's does: each delta
    // its own chunk, kProxyStreamPauseMs apart. A missing or foreign token answers 401, a body over
    // kMaxProxyBodyBytes 413, a body that is not such a payload 400. `record`, when set, gets one
    // compact JSON line per accepted request: {"path", "uid", "intent", "stream", "body"}.
    static constexpr qsizetype kMaxProxyBodyBytes = 8 * 1024 * 1024;
    static constexpr int kProxyStreamPauseMs = 200;
    using ProxyRecorder = std::function<void(const QByteArray &line)>;
    void installDevelopmentProxy(ProxyRecorder record = {});
    // The token-exchange HTTP function at `path`: {"data":{"idToken": <makeProviderIdToken token>}}
    // answers {"result":{"customToken": …}} for the account of the token's address (created when
    // new); any other body answers 400, a token this server did not sign 401.
    void installTokenExchange(const QString &path = QStringLiteral("/exchangeTokenForCustomToken"));
    // The web application's browser sign-in pages "/google-auth" and "/apple-auth" on loopback: a
    // form that asks for an address, then a redirect to
    // "<redirect>?provider=…&id_token=…&state=…" (the redirect must be a davezuv:// link).
    void installBrowserSignInPages();
    // From now on the sign-in pages serve only a request with `secret` as their "secret" query
    // item, and the token exchange only one with it in the "X-Rozi-Dev-Secret" header; any other
    // is refused with 403 and a page (or JSON error) that says why. Empty: no secret is asked for.
    void requireSignInSecret(QString secret) { signInSecret_ = std::move(secret); }

    // ---- state across restarts (rozi-cloud-dev): accounts, signing key, sessions and documents.
    // The file holds salted password hashes, never passwords; it is written owner-only.
    bool saveState(const QString &filePath) const;
    // False (and nothing changed) when the file is missing, unreadable or of another project.
    bool loadState(const QString &filePath);

    // ---- transactions: one not committed or rolled back within kTransactionLifetimeMs of its
    // start expires (commits and reads in it then fail "Invalid transaction."); at most
    // kMaxOpenTransactions are open, the oldest expiring first.
    static constexpr qint64 kTransactionLifetimeMs = 270'000;
    static constexpr std::size_t kMaxOpenTransactions = 1000;
    int openTransactions() const { return int(transactions_.size()); }

    // ---- faults and records
    void addFault(Fault fault);
    void clearFaults() { faults_.clear(); }
    // While set, every request is answered 503 UNAVAILABLE.
    void setUnavailable(bool unavailable) { unavailable_ = unavailable; }
    // Requests carry tokens and passwords, so none are kept until a test asks: from then on the
    // latest `limit` are (oldest dropped first).
    void recordRequests(std::size_t limit = 10'000);
    void stopRecording();
    const std::vector<RecordedRequest> &requests() const { return requests_; }
    std::vector<RecordedRequest> requestsTo(const QString &pathContains) const;
    void clearRequests() { requests_.clear(); }
    int abortedCommits() const { return abortedCommits_; }

    // Answers one request as the server would, without faults or recording: the request parsing
    // and dispatch on their own, for callers that hold the request's parts rather than a socket.
    HttpReply answer(const RecordedRequest &request);

signals:
    // A request that may have changed accounts or documents was answered.
    void stateMayHaveChanged();

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    struct User;
    struct StoredDoc;
    struct TransactionState;
    struct Answer {
        Answer(int s = 200, rest::Json j = {}) : status(s), json(std::move(j)) {}
        int status = 200;
        rest::Json json;
        QByteArray raw;  // used instead of json when set
        QByteArray contentType = "application/json";
        QByteArray location;
    };

    Answer dispatch(const RecordedRequest &r);
    Answer identity(const QString &method, const RecordedRequest &r);
    Answer secureToken(const RecordedRequest &r);
    Answer documents(const QString &database, const QString &rest, const RecordedRequest &r);
    Answer callable(const QString &region, const QString &name, const RecordedRequest &r);
    Answer remoteConfigFetch() const;
    void holdStream(std::shared_ptr<QHttpServerResponder> responder, QTcpSocket *socket);
    void expireTransactions();

    Answer commit(const QString &database, const rest::Json &body, const Caller &caller);
    Answer runQuery(const QString &database, const QString &parent, const rest::Json &body, const Caller &caller, bool count);

    // Verifies the bearer token: the caller, or an error answer.
    std::optional<Caller> verify(const QString &token, QString *errorName) const;
    // The security rules: own tree, own routing document, the shared translation cache, the
    // organisation's data by claim,
    // shares and share links by the uids they name (read only), and explicit grants.
    // `data` is the stored document for rules that look at it (nullptr when absent).
    bool allowed(const Caller &caller, const QString &path, bool write, const Map *data) const;
    static bool dataRuled(const QString &collectionPath);
    QString signToken(const rest::Json &payload) const;
    std::optional<rest::Json> checkToken(const QString &token) const;
    rest::Json signInAnswer(User &user, const QString &provider);
    Timestamp nextCommitTime();
    // The time reads are answered at: later than every commit so far.
    Timestamp currentReadTime() const;
    QString documentsRoot(const QString &database) const;

    QString projectId_;
    QByteArray secret_;
    quint16 port_ = 0;
    std::map<QString, User> users_;                                  // uid → user
    std::map<QString, std::pair<QString, int>> refreshTokens_;       // token → uid, token generation
    std::map<QString, std::map<QString, StoredDoc>> databases_;      // database → path → document
    std::map<QString, TransactionState> transactions_;
    std::map<QString, std::vector<std::pair<QString, bool>>> grants_;  // uid → (prefix, write)
    std::map<QString, CallableHandler> callables_;                   // region/name → handler
    std::map<QString, std::vector<Map>> calendarEvents_;             // uid → events
    struct OAuthCode {
        QString clientId, redirectUri, challenge, email;
    };
    std::map<QString, OAuthCode> oauthCodes_;                        // one-time code → its grant
    struct OutlookAttempt {
        QString uid;
        bool extra = false;
        Value connectionId;
    };
    std::map<QString, OutlookAttempt> outlookAttempts_;              // attempt id → its start
    bool calendarSignInOnOrigin_ = false;
    std::map<QString, HttpHandler> httpRoutes_;
    struct StreamRoute {
        StreamHandler handler;
        Exchanges exchanges = Exchanges::Kept;
    };
    std::map<QString, StreamRoute> streamRoutes_;
    std::vector<QPointer<StreamedExchange>> exchanges_;
    std::vector<Fault> faults_;
    std::vector<RecordedRequest> requests_;
    std::size_t recordLimit_ = 0;  // 0: not recording
    std::map<QString, QString> remoteConfig_;
    quint64 remoteConfigVersion_ = 0;
    struct HeldStream;
    std::vector<HeldStream> heldStreams_;
    QStringList passwordResets_;
    std::map<QString, QString> pendingEmailChanges_;
    EmailChangeHook emailChangeHook_;
    InvitationHook invitationHook_;
    QString shareWebAppOrigin_ = QStringLiteral("https://app.rozi.invalid");
    QString sharePublicHost_ = QStringLiteral("share.rozi.invalid");
    QString sharePublicHostEu_ = QStringLiteral("share-eu.rozi.invalid");
    void installSharingFunctions();
    // The team topic functions ("sharedTopicList" … "sharedTopicManageAccess", each also as the EU
    // copy), over orgs/{orgId}/shared_topics/{topicId} of "(default)"; the caller's `orgId` and
    // `role` claims decide what it may see and change.
    void installSharedTopicFunctions();
    WriteObserver writeObserver_;
    RequestObserver requestObserver_;
    std::vector<QString> refusedWrites_;
    Timestamp lastCommit_;
    quint64 version_ = 0;
    bool unavailable_ = false;
    qint64 tokenLifetimeSecs_ = 3600;
    QString signInSecret_;
    // Whether `offered` is the sign-in secret (always, while none is asked for).
    bool signInSecretMatches(const QString &offered) const;
    int abortedCommits_ = 0;
};

}  // namespace firebase::fake

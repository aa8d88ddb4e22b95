// A meeting tool's connection and its stored credential: the keychain form, damaged and foreign
// items, token refresh (shared, refused, forced), disconnect and the sign-out wipe.
#include "features/import/meeting_import_connection.h"

#include "features/import/vendor_oauth_exception.h"
#include "fake_mcp_server.h"
#include "runtime/secure_storage.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/scripted_secure_storage.h"
#include "support/test_certificate.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <qcoro/qcoronetworkreply.h>

#include "runtime/clock.h"

#include <gtest/gtest.h>

using Json = nlohmann::ordered_json;
using namespace rozi::test;

namespace {

const QString kUid = QStringLiteral("uid-1");
// The tests read and write this item directly, behind the store, so it must stay equal to the key
// the store uses for Krisp.
const QString kKrispKey = QStringLiteral("meeting_import_credential_krisp");

// Turns the outcome of a call into a text to compare: the exception's kind, or "none" if nothing
// was thrown. Exceptions of other types pass through and fail the test.
QString kindOf(const std::function<void()> &f) {
    try {
        f();
    } catch (const VendorOAuthException &e) {
        return e.kind;
    }
    return QStringLiteral("none");
}

// One user's connection setup against the fake server. The store keeps a pointer to `storage`, and
// the sign-in options point to `network` and capture `this`, so the object must stay where it was
// built. Members are destroyed in reverse order, which lets `oauth` and `store` go before what
// they point to; tests declare their connections after the world for the same reason.
struct ConnectionWorld {
    std::optional<TestCertificate> cert;
    std::unique_ptr<FakeMcpServer> server;
    QNetworkAccessManager network;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    InMemorySecureStorage storage;
    std::shared_ptr<MeetingImportCredentialStore> store = std::make_shared<MeetingImportCredentialStore>(&storage);
    std::shared_ptr<VendorOAuth> oauth;

    ConnectionWorld() {
        QString error;
        cert = makeTestCertificate(&error);
        EXPECT_TRUE(cert) << error.toStdString();
        server = std::make_unique<FakeMcpServer>(cert->certificate, cert->key);
        // This replaces the list of authorities, so a request to the fake is accepted only if it
        // carries `tls`.
        tls.setCaCertificates({cert->certificate});
        VendorOAuth::Options o;
        o.network = &network;
        o.tls = tls;
        o.launchConsent = [this](QUrl uri) { return browse(this, std::move(uri)); };
        oauth = std::make_shared<VendorOAuth>(std::move(o));
    }

    // Plays the user's browser: it loads the consent page, then visits the address that page
    // redirects to. It is a static function with its arguments by value, because a coroutine keeps
    // copies of its parameters across each wait; only the world behind `w` has to outlive it.
    static QCoro::Task<bool> browse(ConnectionWorld *w, QUrl uri) {
        QNetworkRequest page(uri);
        page.setSslConfiguration(w->tls);
        QNetworkReply *reply = w->network.get(page);
        co_await qCoro(reply).waitForFinished();
        // The redirect target is taken from the header and requested on its own, without the
        // test's TLS settings, as it leads to the loopback channel and not to the fake.
        const QUrl target(QString::fromUtf8(reply->rawHeader("Location")));
        reply->deleteLater();
        QNetworkReply *back = w->network.get(QNetworkRequest(target));
        co_await qCoro(back).waitForFinished();
        back->deleteLater();
        co_return true;
    }

    // Each call builds a new connection over the same store, sign-in and storage, so a second one
    // sees what the first has saved.
    std::unique_ptr<MeetingImportConnection> connection(QString uid = kUid) {
        MeetingImportConnection::Options o;
        o.uid = uid;
        // The authority is host and port without the scheme, which is needed because the fake does
        // not listen on the default port.
        o.config = VendorOAuthConfig::krisp(QUrl(server->base()).authority());
        o.oauth = oauth;
        o.store = store;
        o.makeRedirect = [] { return std::shared_ptr<OAuthRedirectChannel>(createLoopbackRedirectChannel()); };
        o.network = &network;
        o.tls = tls;
        return std::make_unique<MeetingImportConnection>(std::move(o));
    }

    // A stored credential against the fake's token endpoint.
    MeetingImportCredential stored(qint64 expiresInSecs, bool withRefresh = true) {
        MeetingImportCredential c;
        c.ownerUid = kUid;
        c.tokens.clientId = "client-1";
        c.tokens.tokenEndpoint = QUrl(server->base() + "/token");
        c.tokens.revocationEndpoint = QUrl(server->base() + "/revoke");
        c.tokens.accessToken = "access-old";
        // The lifetime is counted from Clock::instance(), the same clock the expiry assertions
        // use, so a test on virtual time gets a matching expiry.
        c.tokens.expiresAt = Clock::instance().now().addSecs(expiresInSecs);
        if (withRefresh) c.tokens.refreshToken = "refresh-old";
        return c;
    }
    // Writes past the store and the connection, so a connection already open finds the new item
    // only by reading the storage again.
    void put(const MeetingImportCredential &c) { runTask(storage.write(kKrispKey, meeting_import_credential::encode(c))); }
    // An empty answer means that no item is stored. Tests that dereference the answer directly
    // rely on one being there.
    std::optional<MeetingImportCredential> kept() {
        const std::optional<QString> text = runTask(storage.read(kKrispKey));
        if (!text) return std::nullopt;
        return meeting_import_credential::decode(*text);
    }
    // Despite its name this answers the text of a tool call, "ok" from the fake by default. The
    // token itself is then checked in the authorization of the last request the server received.
    QString tokenOf(MeetingImportConnection &c) {
        std::shared_ptr<McpHttpClient> client = runTask(c.openClient());
        return runTask(client->callTool("search_meetings", Json::object())).textContent.join(QString());
    }
};

}  // namespace

TEST(MeetingImportConnection, ConnectStoresTheCredentialInItsFixedForm) {
    ConnectionWorld w;
    auto c = w.connection();
    EXPECT_EQ(runTask(c->state()), MeetingImportConnectionState::NotConnected);
    runTask(c->connect());
    EXPECT_EQ(runTask(c->state()), MeetingImportConnectionState::Connected);
    // Signing in alone gives no address; it is absent until setAccountEmail stores one.
    EXPECT_FALSE(runTask(c->accountEmail()));

    const QString text = *runTask(w.storage.read(kKrispKey));
    const Json parsed = Json::parse(text.toStdString());
    std::vector<std::string> keys;
    for (const auto &[k, v] : parsed.items()) keys.push_back(k);
    // Parsing into ordered_json keeps the written order, so this checks the order of the keys as
    // well as their presence. reconnectNeeded is missing because it is not set.
    EXPECT_EQ(keys, (std::vector<std::string>{"ownerUid", "accountEmail", "clientId", "clientSecret", "tokenEndpoint", "revocationEndpoint", "resource",
                                              "accessToken", "expiresAt", "refreshToken", "refreshExpiresAt"}));
    runTask(c->setAccountEmail("ann@example.com"));
    EXPECT_EQ(runTask(c->accountEmail()), QString("ann@example.com"));
    // Storing the address rewrites the item, and the tokens must survive that.
    EXPECT_EQ(w.kept()->tokens.accessToken, "access-1");
}

// A token lifetime far beyond any calendar (a number or a text) still leaves a sign-in that reads
// back as connected, rather than one the next read throws away as damaged.
TEST(MeetingImportConnection, AnEndlessTokenLifetimeStillStoresASignInThatReadsBack) {
    // 10^12 seconds is more than 31,000 years. The text holds the largest signed 64-bit number, so
    // adding it to the present time, or turning it into milliseconds, would overflow.
    for (const Json &lifetime : {Json(1'000'000'000'000LL), Json("9223372036854775807")}) {
        SCOPED_TRACE(lifetime.dump());
        ConnectionWorld w;
        w.server->oauth.expiresIn = lifetime;
        auto c = w.connection();
        runTask(c->connect());
        EXPECT_EQ(runTask(c->state()), MeetingImportConnectionState::Connected);
        ASSERT_TRUE(runTask(w.storage.read(kKrispKey)));
        // Only a distant expiry is required here, not an exact cap.
        EXPECT_GT(w.kept()->tokens.expiresAt, Clock::instance().now().addYears(50));
    }
}

TEST(MeetingImportConnection, DamagedOrForeignItemsReadAsAbsentAndAreDeleted) {
    ConnectionWorld w;
    MeetingImportCredential foreign = w.stored(3600);
    // All else in this item is valid, so only the owner can be the reason for refusing it. The
    // cases below likewise start from a valid encoding and change one member.
    foreign.ownerUid = "someone-else";
    Json noAccess = Json::parse(meeting_import_credential::encode(w.stored(3600)).toStdString());
    noAccess.erase("accessToken");
    Json plainHttp = Json::parse(meeting_import_credential::encode(w.stored(3600)).toStdString());
    plainHttp["tokenEndpoint"] = "http://localhost/token";
    Json badFlag = Json::parse(meeting_import_credential::encode(w.stored(3600)).toStdString());
    badFlag["reconnectNeeded"] = "yes";
    const std::vector<std::pair<const char *, QString>> cases{
        {"another user", meeting_import_credential::encode(foreign)},
        {"not JSON", "{oops"},
        {"no access token", QString::fromStdString(noAccess.dump())},
        {"plain-http endpoint", QString::fromStdString(plainHttp.dump())},
        {"flag not a boolean", QString::fromStdString(badFlag.dump())},
    };
    for (const auto &[name, text] : cases) {
        SCOPED_TRACE(name);
        // The item is written anew for each case, since the read before has deleted the last one.
        runTask(w.storage.write(kKrispKey, text));
        EXPECT_FALSE(runTask(w.store->read(MeetingSource::Krisp, kUid)));
        // Looks in the storage directly: an empty answer from the store alone would not show that
        // the item is gone.
        EXPECT_FALSE(runTask(w.storage.read(kKrispKey)));
    }
    // The flag is written only when set, and a credential without it decodes clear.
    MeetingImportCredential flagged = w.stored(3600);
    EXPECT_EQ(QString(meeting_import_credential::encode(flagged)).contains("reconnectNeeded"), false);
    flagged.reconnectNeeded = true;
    EXPECT_TRUE(meeting_import_credential::decode(meeting_import_credential::encode(flagged)).reconnectNeeded);
}

TEST(MeetingImportConnection, TokensAreRefreshedWhenDueAndSharedByConcurrentRequests) {
    ConnectionWorld w;
    auto c = w.connection();
    // Not due: handed out as stored, no refresh.
    w.put(w.stored(3600));
    // 3600 s is well outside the 300 s window, so the stored token goes out unchanged.
    EXPECT_EQ(w.tokenOf(*c), "ok");
    EXPECT_EQ(w.server->received().back().authorization, "Bearer access-old");
    EXPECT_EQ(w.server->httpCount("/token"), 0);

    // Due within 300 s with no refresh token: still handed out.
    w.put(w.stored(200, false));
    w.tokenOf(*c);
    EXPECT_EQ(w.server->received().back().authorization, "Bearer access-old");
    EXPECT_EQ(w.server->httpCount("/token"), 0);

    // Due with a refresh token: two requests at once share one refresh.
    w.put(w.stored(200));
    // Both calls are started before either is awaited. Run one after the other, the first would
    // finish its refresh and the second would find a new token, which proves nothing about
    // sharing.
    auto a = startTask(c->openClient());
    auto b = startTask(c->openClient());
    ASSERT_TRUE(spinUntil([&] { return a->done() && b->done(); }));
    // done() is also true for a task that failed; result() throws its exception here.
    a->result();
    b->result();
    EXPECT_EQ(w.server->httpCount("/token"), 1);
    EXPECT_EQ(w.kept()->tokens.accessToken, "access-1");
    // The refresh token is replaced along with the access token, so both new values have to be
    // stored.
    EXPECT_EQ(w.kept()->tokens.refreshToken, QString("refresh-1"));
}

TEST(MeetingImportConnection, ARejectedTokenIsRefreshedOnceAndARefusedRefreshNeedsReconnect) {
    ConnectionWorld w;
    auto c = w.connection();
    w.put(w.stored(3600));
    // The server rejects the first token: the client forces one refresh and retries.
    w.server->handler = [&w](const FakeMcpServer::Received &r) {
        // Only the old token is refused, so the retry with access-1 reaches the normal answer.
        if (r.authorization == "Bearer access-old") return FakeMcpServer::Answer{401, {}, "application/json", {}};
        return w.server->defaultAnswer(r);
    };
    EXPECT_EQ(w.tokenOf(*c), "ok");
    // The stored token had an hour left, so this one refresh comes from the 401 and not from the
    // expiry.
    EXPECT_EQ(w.server->httpCount("/token"), 1);
    EXPECT_EQ(w.server->received().back().authorization, "Bearer access-1");

    w.server->handler = nullptr;
    // Puts the old token back with 200 s left, so that openClient itself has to refresh and meets
    // the refusal.
    w.put(w.stored(200));
    w.server->oauth.refuseRefresh = true;
    EXPECT_EQ(kindOf([&] { runTask(c->openClient()); }), "invalid_grant");
    // The item stays, marked, instead of being deleted. That is what lets the state say
    // ReconnectNeeded and not NotConnected.
    EXPECT_TRUE(w.kept()->reconnectNeeded);
    EXPECT_EQ(runTask(c->state()), MeetingImportConnectionState::ReconnectNeeded);
    // From now on no request is sent.
    const int sent = w.server->httpCount("/token");
    EXPECT_EQ(kindOf([&] { runTask(c->openClient()); }), "invalid_grant");
    // The stored mark alone produces the second failure, with the same kind as the first.
    EXPECT_EQ(w.server->httpCount("/token"), sent);

    // A passed refresh expiry needs a reconnect by time alone.
    MeetingImportCredential lapsed = w.stored(3600);
    // The access token is still good for an hour and the mark is not set; the passed refresh
    // expiry decides by itself.
    lapsed.tokens.refreshExpiresAt = Clock::instance().now().addSecs(-1);
    w.put(lapsed);
    EXPECT_EQ(runTask(c->state()), MeetingImportConnectionState::ReconnectNeeded);
}

TEST(MeetingImportConnection, DisconnectRevokesDeletesAndSupersedesAnOpenClient) {
    ConnectionWorld w;
    auto c = w.connection();
    w.put(w.stored(3600));
    std::shared_ptr<McpHttpClient> client = runTask(c->openClient());
    runTask(c->disconnect());
    EXPECT_EQ(w.server->httpCount("/revoke"), 1);
    EXPECT_FALSE(runTask(w.storage.read(kKrispKey)));
    EXPECT_EQ(runTask(c->state()), MeetingImportConnectionState::NotConnected);
    // The client opened before the disconnect fails its next token request.
    w.put(w.stored(3600));
    w.server->handler = [&w](const FakeMcpServer::Received &r) {
        // The 401 makes the client ask for another token, and that request is where it learns that
        // it was superseded.
        if (r.method() == "tools/call") return FakeMcpServer::Answer{401, {}, "application/json", {}};
        return w.server->defaultAnswer(r);
    };
    EXPECT_EQ(kindOf([&] { runTask(client->callTool("x", Json::object())); }), "cancelled");
}

TEST(MeetingImportConnection, ALaterConnectSupersedesOneWaitingInTheBrowser) {
    ConnectionWorld w;
    // The first connect's browser is held back until the second has connected.
    std::vector<QUrl> held;
    VendorOAuth::Options o;
    o.network = &w.network;
    o.tls = w.tls;
    o.launchConsent = [&](QUrl uri) -> QCoro::Task<bool> {
        if (held.empty()) {
            held.push_back(uri);
            // The first launch reports success at once, so that flow goes on waiting for its
            // redirect. The inner lambda captures nothing on purpose of lifetime: captures would
            // live in the temporary closure, which is gone after this statement.
            return []() -> QCoro::Task<bool> { co_return true; }();
        }
        return ConnectionWorld::browse(&w, std::move(uri));
    };
    // This must come before connection(), which copies the pointer.
    w.oauth = std::make_shared<VendorOAuth>(std::move(o));
    auto c = w.connection();
    auto first = startTask(c->connect());
    // Without this wait the second connect could reach the browser first and be the one held back.
    ASSERT_TRUE(spinUntil([&] { return !held.empty(); }));
    runTask(c->connect());
    EXPECT_EQ(w.kept()->tokens.accessToken, "access-1");

    // The first browser now finishes late, with a valid redirect.
    auto browsing = startTask(ConnectionWorld::browse(&w, held[0]));
    ASSERT_TRUE(spinUntil([&] { return first->done() && browsing->done(); }));
    EXPECT_EQ(kindOf([&] { first->result(); }), "cancelled");
    EXPECT_EQ(w.server->issued, 2);  // the first flow did get tokens, but stored none
    EXPECT_EQ(w.kept()->tokens.accessToken, "access-1");
    EXPECT_EQ(runTask(c->state()), MeetingImportConnectionState::Connected);
}

TEST(MeetingImportConnection, SignOutWipesBothItemsWithinFourSecondsAgainstAHungKeychain) {
    ScopedVirtualClock clock;
    ConnectionWorld w;
    // The wipe below runs on this separate storage, so the credential in w.storage stays. When the
    // connection then reads as NotConnected, it is because the wipe closed it and not because its
    // item is missing.
    ScriptedSecureStorage hung;
    auto c = w.connection();
    w.put(w.stored(3600));
    EXPECT_EQ(runTask(c->state()), MeetingImportConnectionState::Connected);

    ScopedLogCapture logs;
    hung.holdRemoves();
    const qint64 before = clock->monotonicMs();
    // Time moves 100 ms at each turn of the wait, so the timeouts pass without real waiting.
    runTaskAdvancing(MeetingImportCredentialStore::deleteAllForSignOut(&hung), [&] { clock->advance(std::chrono::milliseconds(100)); });
    // Four seconds plus the one step by which the loop may overshoot.
    EXPECT_LE(clock->monotonicMs() - before, 4100);
    EXPECT_TRUE(logs->contains("Meeting import credentials: delete_"));
    // Lets the held removals end while `hung` still exists.
    hung.releaseRemoves();

    // Every connection made before it refuses.
    EXPECT_EQ(runTask(c->state()), MeetingImportConnectionState::NotConnected);
    EXPECT_EQ(kindOf([&] { runTask(c->connect()); }), "cancelled");
    EXPECT_EQ(kindOf([&] { runTask(c->openClient()); }), "cancelled");
    EXPECT_FALSE(runTask(c->accountEmail()));

    // A healthy keychain loses both items.
    runTask(w.storage.write("meeting_import_credential_granola", "{}"));
    runTaskAdvancing(MeetingImportCredentialStore::deleteAllForSignOut(&w.storage), [&] { clock->advance(std::chrono::milliseconds(100)); });
    EXPECT_EQ(w.storage.size(), 0);
    // This connection is made after the wipe and so is not refused; it is not connected simply
    // because the storage is empty.
    EXPECT_EQ(runTask(w.connection()->state()), MeetingImportConnectionState::NotConnected);
}

// The link format, the sign-in state and the sign-in diagnostics: pure rules, read from tables.
#include "features/accounts/app_link.h"
#include "shell/account_wiring.h"
#include "features/accounts/app_links_service.h"
#include "features/import/oauth_redirect_channels.h"
#include "features/import/ports.h"
#include "features/accounts/auth_diagnostics.h"
#include "features/accounts/secure_auth_handler.h"

#include "runtime/secure_storage.h"

#include "support/run_task.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

using Kind = AppLinkAction::Kind;
// The same path can mean different things on different hosts, so these three stay distinct:
// /oauth/callback is OAuth on app.rozi.test but Session on web.rozi.test, and /session/abc is
// Session on both yet Unhandled on claim.rozi.test.
const AppLinkHosts kHosts{"app.rozi.test", "web.rozi.test", "claim.rozi.test"};

TEST(AccountsAppLink, EachLinkFindsTheFirstRuleThatMatches) {
    const std::pair<const char *, Kind> cases[] = {
        {"davezuv://omi/auth?uid=u1", Kind::OmiAuth},
        {"https://claim.rozi.test/omi/auth?uid=u1", Kind::OmiAuth},
        {"https://app.rozi.test/#/omi/auth?uid=u1", Kind::OmiAuth},
        {"https://other.test/omi/auth?uid=u1", Kind::Unhandled},
        {"davezuv://auth?provider=google&id_token=t&state=s", Kind::Auth},
        {"davezuv://shared/abc", Kind::SharedCustom},
        {"davezuv://session/abc", Kind::Session},
        {"davezuv://quickstart", Kind::QuickStart},
        {"davezuv://stop", Kind::Stop},
        {"davezuv://calendar", Kind::Calendar},
        {"davezuv://oauth?state=s&code=c", Kind::OAuth},
        {"davezuv://x/shared/abc", Kind::SharedCustom},
        {"davezuv://x/session/abc", Kind::Session},
        {"davezuv://somewhere", Kind::UnknownDavezuv},
        {"https://app.rozi.test/oauth/callback?code=c", Kind::OAuth},
        {"https://web.rozi.test/oauth/callback", Kind::Session},  // /oauth/ only on the primary host
        {"https://web.rozi.test/session/abc", Kind::Session},
        {"https://claim.rozi.test/session/abc", Kind::Unhandled},  // the claim host carries only the wearable link
        {"http://app.rozi.test/session/abc", Kind::Unhandled},
        {"mailto:someone@rozi.test", Kind::Unhandled},
    };
    for (const auto &[link, kind] : cases) EXPECT_EQ(classifyAppLink(QUrl(link), kHosts), kind) << link;
    // A configuration without hosts never matches an https link by accident.
    EXPECT_EQ(classifyAppLink(QUrl("https:///session/abc"), AppLinkHosts{}), Kind::Unhandled);
}

TEST(AccountsAppLink, SessionAndShareIdsComeFromHostPathOrFragmentAndAreNormalised) {
    struct Case {
        const char *link;
        const char *session;  // nullptr: none
        const char *share;
    };
    // The ids come back raw. For the fragment link the id is still "abc?x=1", because the
    // fragment's own query is not split off at this step; normalizeLinkId below cuts it down to
    // "abc".
    const Case cases[] = {
        {"davezuv://session/abc", "abc", nullptr},
        {"davezuv://shared/xyz", nullptr, "xyz"},
        {"davezuv://session/", "", nullptr},
        {"https://app.rozi.test/session/abc", "abc", nullptr},
        {"https://app.rozi.test/shared/s1", nullptr, "s1"},
        {"https://app.rozi.test/#/session/abc?x=1", "abc?x=1", nullptr},
        {"https://app.rozi.test/about", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        const SessionLinkIds ids = sessionLinkIds(QUrl(c.link));
        EXPECT_EQ(ids.sessionId.has_value(), c.session != nullptr) << c.link;
        EXPECT_EQ(ids.shareId.has_value(), c.share != nullptr) << c.link;
        // The presence checks above are EXPECTs, which do not stop the test, so the optional is
        // tested again before it is dereferenced.
        if (c.session && ids.sessionId) {
            EXPECT_EQ(*ids.sessionId, c.session) << c.link;
        }
        if (c.share && ids.shareId) {
            EXPECT_EQ(*ids.shareId, c.share) << c.link;
        }
    }
    // Normalising drops a query, surrounding slashes and surrounding spaces, and decodes percent
    // escapes, so "/a%20b/" becomes "a b". Bytes that are not valid UTF-8, such as %FF%FE, give an
    // empty id rather than replacement characters.
    const std::pair<const char *, const char *> normalised[] = {
        {"abc?x=1", "abc"}, {"/a%20b/", "a b"}, {"  id  ", "id"}, {"%FF%FE", ""}, {"", ""}, {"///", ""},
    };
    for (const auto &[raw, expected] : normalised) EXPECT_EQ(normalizeLinkId(raw), expected) << raw;
}

// In the web form the whole route, query included, sits behind the "#", so QUrl's own query is
// empty and the uid has to be read from the fragment. An empty uid counts as no uid.
TEST(AccountsAppLink, WearableUidFromQueryOrFragmentQuery) {
    EXPECT_EQ(omiUidOf(QUrl("davezuv://omi/auth?uid=u%201")), "u 1");
    EXPECT_EQ(omiUidOf(QUrl("https://app.rozi.test/#/omi/auth?uid=u2")), "u2");
    EXPECT_FALSE(omiUidOf(QUrl("davezuv://omi/auth?uid=")));
    EXPECT_FALSE(omiUidOf(QUrl("davezuv://omi/auth")));
}

// Wraps a payload in the three dot-separated parts of a JWT, with the URL-safe, unpadded Base64
// that format uses. The last part is no real signature, so these cases also show that reading the
// expiry does not depend on one.
QString tokenWithPayload(const QByteArray &payload) {
    return "eyJhbGciOiJub25lIn0." + QString::fromLatin1(payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
           ".sig";
}

// The answer has three states: true for expired, false for still valid, and nullopt when no expiry
// can be read. A caller must not take nullopt for either of the others.
TEST(AccountsAppLink, IdTokenExpiryIsReadOnlyFromAThreePartTokenWithANumericExp) {
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    struct Case {
        const char *name;
        QString token;
        std::optional<bool> expired;
    };
    // A token expires only once its exp is strictly before now: 1699999999 is expired at
    // 1700000000, but 1700000000 itself is not. An exp of 1e300 does not fit a 64-bit integer and
    // must still count as far in the future instead of wrapping into the past.
    const Case cases[] = {
        {"past", tokenWithPayload(R"({"exp":1699999999})"), true},
        {"future", tokenWithPayload(R"({"exp":1700000100})"), false},
        {"same_second", tokenWithPayload(R"({"exp":1700000000})"), false},
        {"exp_as_text", tokenWithPayload(R"({"exp":"1699999999"})"), std::nullopt},
        {"no_exp", tokenWithPayload(R"({"sub":"x"})"), std::nullopt},
        {"not_json", tokenWithPayload("not json"), std::nullopt},
        {"two_parts", "a.b", std::nullopt},
        {"four_parts", "a.b.c.d", std::nullopt},
        {"bad_base64", "a.@@@.c", std::nullopt},
        {"huge_exp", tokenWithPayload(R"({"exp":1e300})"), false},
    };
    for (const auto &c : cases) EXPECT_EQ(idTokenExpired(c.token, now), c.expired) << c.name;
}

TEST(AccountsAppLink, OnlyAbsoluteDavezuvAndHttpsUrisAreLinks) {
    // Only the scheme counts, so a bare "davezuv:" passes. Plain file paths, option-like text such
    // as --minimized, and http or file URLs are refused.
    const std::pair<const char *, bool> cases[] = {
        {"davezuv://session/abc", true}, {"https://app.rozi.test/session/a", true}, {"http://app.rozi.test", false},
        {"/home/me/meeting.m4a", false}, {"--minimized", false},             {"file:///tmp/x", false},
        {"", false},                     {"davezuv:", true},                   {"session/abc", false},
    };
    for (const auto &[text, accepted] : cases) EXPECT_EQ(isAcceptedLink(text), accepted) << text;
}

TEST(AccountsAppLink, AuthCallbackReadsItsFourKeys) {
    // The escaped %3D%3D must come back as "==", since a generated state ends in that padding and
    // is later compared with the stored one.
    const AuthCallback c = authCallbackOf(QUrl("davezuv://auth?provider=google&id_token=a.b.c&state=AbC-_w%3D%3D"));
    EXPECT_TRUE(c.hasProvider);
    EXPECT_EQ(c.provider, "google");
    EXPECT_EQ(c.idToken, "a.b.c");
    EXPECT_EQ(c.state, "AbC-_w==");
    EXPECT_FALSE(authCallbackOf(QUrl("davezuv://auth?state=s")).hasProvider);
}

// ---- the browser sign-in's state

class AccountsSignInState : public ::testing::Test {
protected:
    void SetUp() override { SecureStorage::setInstance(&storage_); }
    // The instance points at a member of this fixture, so it is cleared before the fixture and its
    // storage are destroyed.
    void TearDown() override { SecureStorage::setInstance(nullptr); }
    InMemorySecureStorage storage_;
};

// 22 Base64 characters followed by "==" are the encoding of exactly 16 bytes.
TEST_F(AccountsSignInState, AStateIs24Base64UrlCharactersAndGoodForOneCallback) {
    const QString first = rozi::test::runTask(SecureAuthHandler::generateState());
    EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9_-]{22}==$").match(first).hasMatch()) << first.toStdString();
    const QString second = rozi::test::runTask(SecureAuthHandler::generateState());
    EXPECT_NE(first, second);
    // Only the last launch's state passes, once.
    EXPECT_FALSE(rozi::test::runTask(SecureAuthHandler::verifyState(first)));
    // Neither refused attempt, the older state or the empty one, uses up the stored state: the
    // second one still passes on the next line. Only a successful check consumes it.
    EXPECT_FALSE(rozi::test::runTask(SecureAuthHandler::verifyState("")));
    EXPECT_TRUE(rozi::test::runTask(SecureAuthHandler::verifyState(second)));
    EXPECT_FALSE(rozi::test::runTask(SecureAuthHandler::verifyState(second)));
}

TEST_F(AccountsSignInState, AKeychainThatFailsRefusesEveryState) {
    const QString state = rozi::test::runTask(SecureAuthHandler::generateState());
    // The storage fails only after the state was written, so this covers a failing check and not a
    // failing launch. The check answers false instead of throwing.
    storage_.setFailing(true);
    EXPECT_FALSE(rozi::test::runTask(SecureAuthHandler::verifyState(state)));
    storage_.setFailing(false);
    // The refused state is still stored: the real callback can still pass.
    EXPECT_TRUE(rozi::test::runTask(SecureAuthHandler::verifyState(state)));
}

// ---- sign-in diagnostics

TEST(AccountsAuthDiagnostics, ScrubbingRemovesAddressesCodesTokensAndSecretQueryValues) {
    // For query values the key stays and only the value goes, up to the next "&" or space, so x=1
    // survives. A value that opens with a quote is left as it is, and a token inside id_token=
    // ends up as [redacted], not [jwt].
    const std::pair<const char *, const char *> cases[] = {
        {"user ann.lee+x@mail.example.com failed", "user [email] failed"},
        {"code 4/0AbCdEfGh-ij rejected", "code [code] rejected"},
        {"bearer ya29.a0Af_x-y.z", "bearer [token]"},
        {"jwt eyJhbGci.eyJzdWIi.c2ln end", "jwt [jwt] end"},
        {"frag eyJabcdefgh", "frag [jwt]"},
        {"url ?id_token=eyJa.eyJb.sig&state=AbC%3D%3D&x=1", "url ?id_token=[redacted]&state=[redacted]&x=1"},
        {"PASSWORD=hunter2 \"x\"", "PASSWORD=[redacted] \"x\""},
        {"password=\"quoted\"", "password=\"quoted\""},
        {"nothing secret here", "nothing secret here"},
    };
    for (const auto &[in, out] : cases) EXPECT_EQ(AuthDiagnostics::scrub(in), out) << in;
}

TEST(AccountsAuthDiagnostics, CategoriesFollowTheirRuleOrder) {
    // Both the type and the message are searched, and the first matching category wins. TLS comes
    // before network, so a SocketException during a handshake is Tls; network comes before
    // timeout, so a TimeoutError that mentions a SocketException is Network.
    const std::tuple<const char *, const char *, AuthFailureCategory> cases[] = {
        {"HandshakeException", "x", AuthFailureCategory::Tls},
        {"X", "SocketException during handshake", AuthFailureCategory::Tls},
        {"X", "CERTIFICATE_VERIFY_FAILED", AuthFailureCategory::Tls},
        {"SocketException", "x", AuthFailureCategory::Network},
        {"TimeoutError", "SocketException: reset", AuthFailureCategory::Network},
        {"X", "Connection refused", AuthFailureCategory::Network},
        {"TimeoutError", "slow", AuthFailureCategory::Timeout},
        {"FirebaseAuthException", "wrong", AuthFailureCategory::Firebase},
        {"X", "[firebase_auth/wrong-password] no", AuthFailureCategory::Firebase},
        {"X", "failed_to_recover_auth TimeoutError", AuthFailureCategory::Timeout},
        {"X", "odd", AuthFailureCategory::Unknown},
    };
    for (const auto &[type, message, category] : cases)
        EXPECT_EQ(AuthDiagnostics::categorize(type, message), category) << type << " / " << message;
}

TEST(AccountsAuthDiagnostics, CopyTextListsTheRecordInItsOrder) {
    struct Case {
        const char *name;
        AuthDiagnostic diagnostic;
        const char *text;
    };
    // The address in the message is scrubbed on the way into the record: the expected text ends in
    // "for [email]".
    AuthDiagnostic firebase = AuthDiagnostics::describe("FirebaseAuthException", "[firebase_auth/user-not-found] for a@b.io",
                                                        QString("user-not-found"), AuthStage::EmailPassword);
    firebase.context = {{"platform", "linux"}, {"appVersion", "1.2+3"}};
    // The code passed here is dropped because the category is not firebase, so the text has no
    // FirebaseCode line. The trailing spaces of the message are trimmed too.
    const AuthDiagnostic unknown =
        AuthDiagnostics::describe("StateError", "detail  ", QString("ignored"), AuthStage::GoogleCredential);
    const Case cases[] = {
        {"firebase_with_context", firebase,
         "Rozi sign-in diagnostic\nCode: ROZI-WINAUTH-EMAIL-FB\nStage: emailPassword\nCategory: firebase\n"
         "Type: FirebaseAuthException\nFirebaseCode: user-not-found\nPlatform: linux\nAppVersion: 1.2+3\n"
         "Detail: [firebase_auth/user-not-found] for [email]"},
        {"unknown_without_code", unknown,
         "Rozi sign-in diagnostic\nCode: ROZI-WINAUTH-GCRED-UNK\nStage: googleCredential\nCategory: unknown\n"
         "Type: StateError\nDetail: detail"},
    };
    for (const auto &c : cases) EXPECT_EQ(c.diagnostic.copyText(), c.text) << c.name;
    // Enrichment keeps a platform that is already there.
    AuthDiagnostic given = unknown;
    given.context = {{"platform", "custom"}};
    const AuthDiagnostic enriched = AuthDiagnosticReporter::enrich(given);
    // Calling front() on an empty list is undefined, so this has to stop the test rather than
    // merely record a failure.
    ASSERT_FALSE(enriched.context.empty());
    EXPECT_EQ(enriched.context.front().second, "custom");
}

// A meeting-import callback goes to the sign-in flow waiting for its state, once.
TEST(AppLinksOAuth, HandsTheMeetingImportCallbackToItsWaitingFlow) {
    // The wait is started but not run to its end, because only the link handled below can finish
    // it. It must be registered first, or the callback would find no flow for its state.
    auto waiting = rozi::test::startTask(OAuthRedirectRegistry::instance().expect(QStringLiteral("link-state")));
    AppLinksService links{externalSessionActions()};
    links.handleAppLink(QUrl("davezuv://oauth/granola?state=link-state&code=the-code"), AppLinksService::LinkSource::Stream);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return waiting->done(); }));
    EXPECT_EQ(waiting->result().code, QStringLiteral("the-code"));
    // The first delivery used up the waiting entry, so a second callback with the same state is
    // turned away even though it carries a different code.
    EXPECT_FALSE(OAuthRedirectRegistry::instance().deliver(QUrl("davezuv://oauth/granola?state=link-state&code=again")));
}

}  // namespace

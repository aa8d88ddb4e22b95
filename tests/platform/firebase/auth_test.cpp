// Authentication against the loopback identity service: sign-in paths, the error codes callers
// test for, claims and forced refresh, the kept session across a restart, and no token in logs.
#include <QSignalSpy>

#include <functional>
#include <vector>

#include <firebase/errors.h>

#include "cloud_fixture.h"
#include "runtime/logger.h"
#include "runtime/preferences_store.h"
#include "support/scripted_secure_storage.h"

using namespace firebase;
using firebase::testing::CloudFixture;

namespace {

// Drives FirebaseAuth clients against a fake cloud and checks what their calls return, throw,
// signal and keep in secure storage. A typical test takes a client from the fixture, signs an
// account in, changes something in the cloud, the clock or the storage, and looks at the next
// call. Expected failures mostly go through authCode, which turns a thrown FirebaseAuthException
// into its code. To look at a call halfway, a test starts it as a coroutine, holds the scripted
// storage, waits with settle and moves the shared clock. Scripted storage and preferences are
// owned by the test and passed as raw pointers, so they have to outlive their use. The decoder
// tests need no cloud and call the static readers directly.
class FirebaseAuthTest : public CloudFixture {};

// Runs a call that is expected to fail and gives back its code, or "no error" when it returned
// normally, so a missing failure shows up as a plain string mismatch. Only FirebaseAuthException
// is caught: another exception type leaves the function and fails the test itself.
QString authCode(const std::function<void()> &fn) {
    try {
        fn();
    } catch (const FirebaseAuthException &e) {
        return e.code();
    }
    return QStringLiteral("no error");
}

// One row of the error table. The name becomes the suffix of the test's name, so it has to be
// unique and made of letters, digits and underscores only.
struct AuthErrorCase {
    const char *name;
    // Prepares the fake and makes the failing call through `auth`.
    std::function<void(fake::FakeCloud &, FirebaseAuth &)> call;
    // The expected code, compared as a whole string with what authCode returns.
    const char *code;
};

const AuthErrorCase kAuthErrors[] = {
    {"wrong_password",
     [](fake::FakeCloud &c, FirebaseAuth &a) {
         c.createUser("ann@example.com", "right-pw");
         rozi::test::runTask(a.signInWithEmailAndPassword("ann@example.com", "wrong-pw"));
     },
     "wrong-password"},
    {"unknown_email",
     [](fake::FakeCloud &, FirebaseAuth &a) { rozi::test::runTask(a.signInWithEmailAndPassword("nobody@example.com", "pw123456")); },
     "user-not-found"},
    {"email_taken",
     [](fake::FakeCloud &c, FirebaseAuth &a) {
         c.createUser("ann@example.com", "right-pw");
         rozi::test::runTask(a.createUserWithEmailAndPassword("Ann@Example.com", "another-pw"));
     },
     "email-already-in-use"},
    {"weak_password",
     [](fake::FakeCloud &, FirebaseAuth &a) { rozi::test::runTask(a.createUserWithEmailAndPassword("ann@example.com", "123")); },
     "weak-password"},
    {"invalid_email",
     [](fake::FakeCloud &, FirebaseAuth &a) { rozi::test::runTask(a.createUserWithEmailAndPassword("not-an-address", "pw123456")); },
     "invalid-email"},
    {"disabled_account",
     [](fake::FakeCloud &c, FirebaseAuth &a) {
         // createUser returns the uid that setDisabled needs. The password used afterwards is the
         // right one, so the disabled flag is the only reason left for the refusal.
         c.setDisabled(c.createUser("ann@example.com", "right-pw"), true);
         rozi::test::runTask(a.signInWithEmailAndPassword("ann@example.com", "right-pw"));
     },
     "user-disabled"},
    {"forged_custom_token",
     [](fake::FakeCloud &, FirebaseAuth &a) { rozi::test::runTask(a.signInWithCustomToken("eyJhbGciOiJIUzI1NiJ9.e30.forged")); },
     "invalid-custom-token"},
    {"no_user_for_token", [](fake::FakeCloud &, FirebaseAuth &a) { rozi::test::runTask(a.getIdToken(true)); }, "no-current-user"},
    {"malformed_answer",
     [](fake::FakeCloud &c, FirebaseAuth &a) {
         c.createUser("ann@example.com", "right-pw");
         // The body stops in the middle of an object, so it fails at JSON parsing. The account and
         // password are valid; without the fault this sign-in would succeed.
         c.addFault({fake::Fault::Kind::Malformed, "POST", "signInWithPassword", 0, "{\"idToken\": 12", 0, 1});
         rozi::test::runTask(a.signInWithEmailAndPassword("ann@example.com", "right-pw"));
     },
     "internal-error"},
    {"answer_without_tokens",
     [](fake::FakeCloud &c, FirebaseAuth &a) {
         c.createUser("ann@example.com", "right-pw");
         // This body does parse as an object but carries no token, so the refusal has to come from
         // checking the fields and not from the JSON parser.
         c.addFault({fake::Fault::Kind::Malformed, "POST", "signInWithPassword", 0, "{\"localId\": \"x\"}", 0, 1});
         rozi::test::runTask(a.signInWithEmailAndPassword("ann@example.com", "right-pw"));
     },
     "internal-error"},
    {"truncated_answer",
     [](fake::FakeCloud &c, FirebaseAuth &a) {
         c.createUser("ann@example.com", "right-pw");
         // Unlike the two malformed rows, the answer is cut short in transfer. Callers see that as
         // a network failure, which they can tell apart from a complete but unusable answer.
         c.addFault({fake::Fault::Kind::Truncate, "POST", "signInWithPassword", 0, {}, 0, -1});
         rozi::test::runTask(a.signInWithEmailAndPassword("ann@example.com", "right-pw"));
     },
     "network-request-failed"},
};

// Joins the cloud fixture with the table row, so the test body reaches both cloud_ and GetParam().
class FirebaseAuthErrors : public CloudFixture, public ::testing::WithParamInterface<AuthErrorCase> {};

// Runs one row: its call prepares the cloud and makes the failing request in one go, and whatever
// the reason for the failure, nobody may be signed in afterwards.
TEST_P(FirebaseAuthErrors, CarryTheCodeCallersTestFor) {
    auto app = client();
    EXPECT_EQ(authCode([&] { GetParam().call(cloud_, app->auth()); }), QString::fromLatin1(GetParam().code));
    EXPECT_FALSE(app->auth().currentUser().has_value());
}

// The generator turns the row name into the test name, for example
// Firebase/FirebaseAuthErrors.CarryTheCodeCallersTestFor/wrong_password, so that a single row can
// be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Firebase, FirebaseAuthErrors, ::testing::ValuesIn(kAuthErrors),
                         [](const auto &info) { return std::string(info.param.name); });

// The address is given with a space on both sides and has to come back, and be registered, without
// them. Sign-up counts as one sign-in: exactly one authStateChanged, not one for the account and
// another for the session.
TEST_F(FirebaseAuthTest, SignUpSignsInAndTheTokenNamesTheAccount) {
    auto app = client();
    QSignalSpy states(&app->auth(), &FirebaseAuth::authStateChanged);
    const UserInfo user = run(app->auth().createUserWithEmailAndPassword(" ann@example.com ", "pw123456"));
    EXPECT_EQ(states.count(), 1);
    EXPECT_EQ(user.email, QStringLiteral("ann@example.com"));
    EXPECT_EQ(cloud_.uidForEmail("ann@example.com"), user.uid);
    const IdTokenResult token = run(app->auth().getIdTokenResult());
    EXPECT_EQ(token.claimString("email"), QStringLiteral("ann@example.com"));
    EXPECT_EQ(token.claimString("user_id"), user.uid);
    EXPECT_EQ(token.signInProvider, QStringLiteral("password"));
}

TEST_F(FirebaseAuthTest, NewClaimsAppearOnlyAfterAForcedRefresh) {
    auto app = client();
    const QString uid = signIn(*app, "member@example.com");
    // The claims are set after the sign-in, so the token the client already holds was issued
    // without them.
    cloud_.setCustomClaims(uid, Map{{"orgId", Value("org-1")}, {"role", Value("admin")}});
    // Without force the cached token is decoded as it is, and a claim it lacks reads as an empty
    // string.
    EXPECT_TRUE(run(app->auth().getIdTokenResult(false)).claimString("orgId").isEmpty());
    const IdTokenResult fresh = run(app->auth().getIdTokenResult(true));
    EXPECT_EQ(fresh.claimString("orgId"), QStringLiteral("org-1"));
    EXPECT_EQ(fresh.claimString("role"), QStringLiteral("admin"));
    // The new claims are added to the standard ones; the address must still be there after the
    // refresh.
    EXPECT_EQ(fresh.claimString("email"), QStringLiteral("member@example.com"));
}

// Pins the refresh margin from both sides. The token lives for an hour: at 50 minutes it is still
// served from the cache, at 50 + 6 = 56 minutes, with four left, it is replaced. The margin can
// therefore be tuned between four and ten minutes without breaking this test.
TEST_F(FirebaseAuthTest, TokenIsRefreshedShortlyBeforeItExpires) {
    auto app = client();
    signIn(*app, "ann@example.com");
    const QString first = run(app->auth().getIdToken());
    // Drops the requests made by the sign-in, so the counts below cover only what getIdToken
    // sends.
    cloud_.clearRequests();
    clock_->advance(std::chrono::minutes(50));
    EXPECT_EQ(run(app->auth().getIdToken()), first);  // ten minutes left: still cached
    EXPECT_TRUE(cloud_.requestsTo("securetoken").empty());
    clock_->advance(std::chrono::minutes(6));
    EXPECT_NE(run(app->auth().getIdToken()), first);
    EXPECT_EQ(cloud_.requestsTo("securetoken").size(), 1u);
}

TEST_F(FirebaseAuthTest, ConcurrentRequestsShareOneTokenRefresh) {
    auto app = client();
    signIn(*app, "ann@example.com");
    // Two minutes of the hour are left, which is inside the refresh margin, so each of the three
    // calls finds a token that needs replacing.
    clock_->advance(std::chrono::minutes(58));
    cloud_.clearRequests();
    // All three calls are made before the first co_await. QCoro tasks start running when they are
    // created, so the second and third call arrive while the first refresh is still under way;
    // awaiting each call in turn would test the cache instead. The auth pointer is a parameter
    // because parameters are copied into the coroutine's frame.
    auto many = [](FirebaseAuth *auth) -> QCoro::Task<QStringList> {
        auto a = auth->getIdToken();
        auto b = auth->getIdToken();
        auto c = auth->getIdToken();
        QStringList out;
        out << co_await a;
        out << co_await b;
        out << co_await c;
        co_return out;
    };
    const QStringList tokens = run(many(&app->auth()));
    EXPECT_EQ(tokens.size(), 3);
    EXPECT_EQ(tokens.count(tokens[0]), 3);
    // Equal tokens alone could also come from three requests answered alike; the request count
    // proves that the refresh was shared.
    EXPECT_EQ(cloud_.requestsTo("securetoken").size(), 1u);
}

// A custom token decides the uid itself and its claims end up in the ID token. A provider sign-in
// gets its uid from the service, so here the test compares two sign-ins with each other.
TEST_F(FirebaseAuthTest, CustomTokenAndProviderSignInsCarryTheirClaims) {
    auto app = client();
    const UserInfo custom =
        run(app->auth().signInWithCustomToken(cloud_.makeCustomToken("org-user-1", Map{{"orgId", Value("o9")}, {"role", Value("member")}})));
    EXPECT_EQ(custom.uid, QStringLiteral("org-user-1"));
    const IdTokenResult token = run(app->auth().getIdTokenResult());
    EXPECT_EQ(token.claimString("orgId"), QStringLiteral("o9"));
    EXPECT_EQ(token.signInProvider, QStringLiteral("custom"));

    run(app->auth().signOut());
    const UserInfo google = run(app->auth().signInWithCredential("google.com", cloud_.makeProviderIdToken("g-123", "gina@example.com")));
    EXPECT_EQ(google.email, QStringLiteral("gina@example.com"));
    // The same provider account signs in a second time and must map to the account made the first
    // time, not to a new one.
    const UserInfo again = run(app->auth().signInWithCredential("google.com", cloud_.makeProviderIdToken("g-123", "gina@example.com")));
    EXPECT_EQ(again.uid, google.uid);
    EXPECT_EQ(authCode([&] { run(app->auth().signInWithCredential("google.com", "garbage")); }), QStringLiteral("invalid-credential"));
}

TEST_F(FirebaseAuthTest, SessionSurvivesARestartOfTheClient) {
    QString uid;
    {
        // The inner block destroys the first client, so the second one has nothing to go on but
        // the storage kept under the same name, "laptop".
        auto app = client("laptop");
        uid = signIn(*app, "ann@example.com");
        // The name is changed after the sign-in, so the restored session has to show the later
        // profile and not the one from the moment of signing in.
        run(app->auth().updateDisplayName("Ann"));
    }
    EXPECT_EQ(storageOf("laptop").size(), 1);
    auto app = client("laptop");
    // A new client starts signed out, even with a kept session in its storage, until
    // restoreSession has run.
    EXPECT_FALSE(app->auth().currentUser().has_value());
    run(app->auth().restoreSession());
    ASSERT_TRUE(app->auth().currentUser().has_value());
    EXPECT_EQ(app->auth().currentUid(), uid);
    EXPECT_EQ(app->auth().currentUser()->displayName, QStringLiteral("Ann"));
    // Knowing the uid is not enough: the restored session must also be able to supply an ID token
    // for the same account.
    EXPECT_EQ(run(app->auth().getIdTokenResult()).claimString("user_id"), uid);
}

// Revoking happens on the server only, so the client learns of it at the next refresh, which is
// why the call forces one. The refusal ends the session: the caller gets the code, the user is
// gone and one state change is signalled.
TEST_F(FirebaseAuthTest, RevokedSessionSignsOutWithUserTokenExpired) {
    auto app = client("laptop");
    const QString uid = signIn(*app, "ann@example.com");
    QSignalSpy states(&app->auth(), &FirebaseAuth::authStateChanged);
    cloud_.revokeRefreshTokens(uid);
    EXPECT_EQ(authCode([&] { run(app->auth().getIdToken(true)); }), QStringLiteral("user-token-expired"));
    EXPECT_FALSE(app->auth().currentUser().has_value());
    EXPECT_EQ(states.count(), 1);
    // The call may fail before the storage entry is gone, so the test waits for the removal
    // instead of checking at once.
    settle([&] { return storageOf("laptop").size() == 0; });
}

// Same path as a revoked session, but the code stays distinct, so that an interface can tell a
// blocked member from one who just has to sign in again.
TEST_F(FirebaseAuthTest, DisabledMemberFailsTheRefreshWithUserDisabled) {
    auto app = client();
    const QString uid = signIn(*app, "member@example.com", Map{{"orgId", Value("o1")}});
    cloud_.setDisabled(uid, true);
    EXPECT_EQ(authCode([&] { run(app->auth().getIdTokenResult(true)); }), QStringLiteral("user-disabled"));
    EXPECT_FALSE(app->auth().currentUser().has_value());
}

TEST_F(FirebaseAuthTest, ProfileChangesReachTheServerAndReloadReadsThemBack) {
    auto app = client();
    const QString uid = signIn(*app, "ann@example.com");
    QSignalSpy changes(&app->auth(), &FirebaseAuth::userChanged);
    run(app->auth().updateDisplayName("Ann B."));
    EXPECT_EQ(cloud_.displayNameOf(uid), QStringLiteral("Ann B."));
    // Counted before reload, so that only the signal of the name change is expected here.
    EXPECT_EQ(changes.count(), 1);
    const UserInfo reloaded = run(app->auth().reload());
    EXPECT_EQ(reloaded.displayName, QStringLiteral("Ann B."));
    EXPECT_EQ(reloaded.providerIds, QStringList{"password"});
    run(app->auth().sendPasswordResetEmail("ann@example.com"));
    EXPECT_EQ(cloud_.passwordResetEmails(), QStringList{"ann@example.com"});
}

// Ten minutes after the sign-in the deletion is refused, and the refusal must cost nothing: the
// account still exists and the user stays signed in. Signing in again renews the time and the same
// call then succeeds.
TEST_F(FirebaseAuthTest, DeleteNeedsARecentSignInThenRemovesTheAccount) {
    auto app = client();
    const QString uid = signIn(*app, "ann@example.com");
    clock_->advance(std::chrono::minutes(10));
    EXPECT_EQ(authCode([&] { run(app->auth().deleteUser()); }), QStringLiteral("requires-recent-login"));
    EXPECT_TRUE(cloud_.userExists(uid));
    EXPECT_TRUE(app->auth().currentUser().has_value());
    run(app->auth().signInWithEmailAndPassword("ann@example.com", "secret-pw"));
    // Made after the second sign-in, so the single state change counted below belongs to the
    // deletion.
    QSignalSpy states(&app->auth(), &FirebaseAuth::authStateChanged);
    run(app->auth().deleteUser());
    EXPECT_FALSE(cloud_.userExists(uid));
    EXPECT_FALSE(app->auth().currentUser().has_value());
    EXPECT_EQ(states.count(), 1);
}

TEST_F(FirebaseAuthTest, EmailChangeWaitsForTheLinkAndRefusesWhatTheServiceRefuses) {
    auto app = client();
    const QString uid = signIn(*app, "ann@example.com");
    cloud_.createUser("bob@example.com", "bob-pw-123");
    cloud_.clearRequests();
    run(app->auth().verifyBeforeUpdateEmail("ann@new.example"));
    // The request the identity service documents for a verified change.
    const auto sent = cloud_.requestsTo("accounts:sendOobCode");
    // ASSERT and not EXPECT, because the next line indexes the first request and would read past
    // the end of an empty list.
    ASSERT_EQ(sent.size(), 1u);
    const auto body = rest::parse(sent[0].body);
    ASSERT_TRUE(body && body->is_object());
    EXPECT_EQ(body->value("requestType", std::string()), "VERIFY_AND_CHANGE_EMAIL");
    EXPECT_EQ(body->value("newEmail", std::string()), "ann@new.example");
    EXPECT_FALSE(body->value("idToken", std::string()).empty());
    // Nothing changes until the link is opened.
    EXPECT_EQ(app->auth().currentUser()->email, QStringLiteral("ann@example.com"));
    EXPECT_EQ(cloud_.uidForEmail("ann@example.com"), uid);
    EXPECT_EQ(cloud_.pendingEmailChanges().at(uid), QStringLiteral("ann@new.example"));
    // Stands for opening the link in the mail. The address moves on the server; the client sees it
    // only after the reload below.
    ASSERT_TRUE(cloud_.confirmEmailChange(uid));
    EXPECT_EQ(cloud_.uidForEmail("ann@new.example"), uid);
    EXPECT_TRUE(cloud_.pendingEmailChanges().empty());
    EXPECT_EQ(run(app->auth().reload()).email, QStringLiteral("ann@new.example"));

    EXPECT_EQ(authCode([&] { run(app->auth().verifyBeforeUpdateEmail("bob@example.com")); }), QStringLiteral("email-already-in-use"));
    EXPECT_EQ(authCode([&] { run(app->auth().verifyBeforeUpdateEmail("not-an-address")); }), QStringLiteral("invalid-email"));
    EXPECT_EQ(authCode([&] { run(app->auth().verifyBeforeUpdateEmail("")); }), QStringLiteral("invalid-email"));
    // The refusals above came within the recent sign-in period. Now the address itself is
    // acceptable and only the age of the sign-in stands in the way.
    clock_->advance(std::chrono::minutes(10));
    EXPECT_EQ(authCode([&] { run(app->auth().verifyBeforeUpdateEmail("ann@third.example")); }), QStringLiteral("requires-recent-login"));
    // None of the refused requests may leave a change waiting that a link could later complete.
    EXPECT_TRUE(cloud_.pendingEmailChanges().empty());
    run(app->auth().signOut());
    EXPECT_EQ(authCode([&] { run(app->auth().verifyBeforeUpdateEmail("ann@third.example")); }), QStringLiteral("no-current-user"));
}

// A keychain that answers the start-up's read late: a sign-in, or a sign-in and sign-out, made
// meanwhile is newer than what it kept, and the late answer changes nothing.
TEST_F(FirebaseAuthTest, AKeptSessionReadLateLosesToWhatTheUserDidMeanwhile) {
    {
        auto app = client("laptop");
        signIn(*app, "ann@example.com");
    }
    // Takes the stored text of Ann's session to plant it in other storages. The dereference relies
    // on the sign-in above having kept an entry under this key.
    const QString kept = *run(storageOf("laptop").read(QStringLiteral("firebase_auth_session")));
    // Bob has a different uid from Ann, so the final check can tell which of the two sessions won.
    const QString bobUid = cloud_.createUser("bob@example.com", QStringLiteral("secret-pw"));
    for (const bool signOutToo : {false, true}) {
        SCOPED_TRACE(signOutToo ? "signed in and out meanwhile" : "signed in meanwhile");
        // Declared before the client, so it is destroyed after it; the client holds only a pointer
        // to it.
        ScriptedSecureStorage storage;
        run(storage.kept().write(QStringLiteral("firebase_auth_session"), kept));
        auto app = client(signOutToo ? "desk-2" : "desk-1");
        app->auth().setSecureStorage(&storage);
        // Has to come before restoreSession, or the read could finish before the sign-in that is
        // meant to overtake it.
        storage.holdReads();
        auto restoring = rozi::test::startTask(app->auth().restoreSession());
        run(app->auth().signInWithEmailAndPassword("bob@example.com", "secret-pw"));
        if (signOutToo) run(app->auth().signOut());
        storage.releaseReads();
        ASSERT_TRUE(rozi::test::spinUntil([&] { return restoring->done(); }));
        // In the first pass Bob stays signed in. In the second the uid must be empty: the late
        // read may not take "nobody signed in" as leave to bring Ann back.
        EXPECT_EQ(app->auth().currentUid(), signOutToo ? QString() : bobUid);
    }
}

TEST_F(FirebaseAuthTest, SignOutForgetsTheKeptSession) {
    auto app = client("laptop");
    signIn(*app, "ann@example.com");
    QSignalSpy states(&app->auth(), &FirebaseAuth::authStateChanged);
    run(app->auth().signOut());
    // Spied on from after the sign-in, so one signal means that the sign-out announces itself
    // once.
    EXPECT_EQ(states.count(), 1);
    EXPECT_EQ(storageOf("laptop").size(), 0);
    auto restarted = client("laptop");
    run(restarted->auth().restoreSession());
    EXPECT_FALSE(restarted->auth().currentUser().has_value());
}

// A keychain that will not let go of the kept session: the sign-out retries, overwrites the entry
// with one the reader refuses, or marks the token signed out in the preferences; the next start
// never signs the account back in, and only when nothing took does the sign-out say so.
struct KeptSignOutCase {
    const char *name;
    // How many removals fail before one succeeds; kAlways lets none succeed. failWrites does the
    // same for the overwrite.
    int failRemoves;
    int failWrites;
    bool preferencesWritable;
    // Whether the sign-out is expected to finish without an error, and with it whether the next
    // start must find nobody signed in.
    bool complete;
};
// Each row takes away one more way out: first the retry is enough, then the overwrite has to do
// it, then the mark in the preferences, and in the last row nothing can be stored at all.
const KeptSignOutCase kKeptSignOuts[] = {
    {"removal_fails_once", 1, 0, true, true},
    {"removal_refused", ScriptedSecureStorage::kAlways, 0, true, true},
    {"removal_and_overwrite_refused", ScriptedSecureStorage::kAlways, ScriptedSecureStorage::kAlways, true, true},
    {"nothing_takes", ScriptedSecureStorage::kAlways, ScriptedSecureStorage::kAlways, false, false},
};

// Combines the cloud with one row of kKeptSignOuts.
class FirebaseSignOutKept : public CloudFixture, public ::testing::WithParamInterface<KeptSignOutCase> {};

TEST_P(FirebaseSignOutKept, NeverLeavesATokenTheNextStartRestores) {
    const KeptSignOutCase &c = GetParam();
    QTemporaryDir prefsDir;
    ASSERT_TRUE(prefsDir.isValid());
    // An unwritable preferences file: its folder is a plain file.
    QFile blocker(prefsDir.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A path below a plain file cannot be created, so every save fails there, without depending on
    // permissions that an administrator account would override.
    const QString prefsPath = c.preferencesWritable ? prefsDir.filePath("prefs.json") : prefsDir.filePath("blocker/prefs.json");
    auto prefs = std::make_unique<PreferencesStore>(prefsPath);
    // The store is registered as a raw pointer while prefs keeps the ownership, so a replacement
    // has to be registered again and the pointer cleared before the test returns.
    PreferencesStore::setInstance(prefs.get());
    // Lives outside the block of the first client, because its contents are what the restarted
    // client finds.
    ScriptedSecureStorage keychain;
    QString uid;
    QString signOutCode = QStringLiteral("no error");
    {
        auto app = client("laptop");
        app->auth().setSecureStorage(&keychain);
        uid = signIn(*app, "ann@example.com");
        // The failures are set only after the sign-in; set earlier, they would stop the session
        // from being kept in the first place.
        keychain.failRemoves = c.failRemoves;
        keychain.failWrites = c.failWrites;
        QSignalSpy states(&app->auth(), &FirebaseAuth::authStateChanged);
        signOutCode = authCode([&] { run(app->auth().signOut()); });
        EXPECT_FALSE(app->auth().currentUser().has_value()) << "signed out of this run in every case";
        EXPECT_EQ(states.count(), 1);
    }
    EXPECT_EQ(signOutCode, c.complete ? QStringLiteral("no error") : QStringLiteral("sign-out-incomplete"));
    // With one failing removal there must be at least two calls, the failed one and the retry. In
    // the other rows one attempt is enough, since the number of retries is not fixed here.
    EXPECT_GE(keychain.removeCalls, c.failRemoves == 1 ? 2 : 1);
    // The next start, with the keychain and the preferences file as they are now.
    prefs = std::make_unique<PreferencesStore>(prefsPath);
    // The new store reads the file again, so a mark that existed only in the memory of the old one
    // would not count.
    PreferencesStore::setInstance(prefs.get());
    auto restarted = client("laptop");
    restarted->auth().setSecureStorage(&keychain);
    run(restarted->auth().restoreSession());
    // In the nothing_takes row the account does come back, which is exactly what the
    // sign-out-incomplete code warned about; in the other rows nobody is signed in.
    EXPECT_EQ(restarted->auth().currentUser().has_value(), !c.complete);
    if (c.complete) {
        // A new sign-in on this computer is kept and restored as usual.
        keychain.failRemoves = keychain.failWrites = 0;
        // The refusal must apply to the old token and not to the account: the same user signs in
        // again, and the client after that restores the session with the same uid.
        run(restarted->auth().signInWithEmailAndPassword("ann@example.com", "secret-pw"));
        auto again = client("laptop");
        again->auth().setSecureStorage(&keychain);
        run(again->auth().restoreSession());
        EXPECT_EQ(again->auth().currentUid(), uid);
    }
    PreferencesStore::setInstance(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Firebase, FirebaseSignOutKept, ::testing::ValuesIn(kKeptSignOuts),
                         [](const auto &info) { return std::string(info.param.name); });

// A keyring prompt nobody answers holds the removal of the kept session: the sign-out ends after
// its limit on the signed-out mark alone (so the next start restores nothing), or says it was
// incomplete when the mark could not be stored; the keychain's late answer changes nothing.
TEST_F(FirebaseAuthTest, ASignOutEndsWhileTheKeychainDoesNotAnswer) {
    // Only the preferences differ between the two cases; the keychain is stuck in both, so the
    // mark alone decides the outcome.
    struct Case {
        const char *name;
        bool preferencesWritable;
        bool complete;
    };
    for (const Case c : {Case{"marked", true, true}, Case{"mark not stored", false, false}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir prefsDir;
        ASSERT_TRUE(prefsDir.isValid());
        QFile blocker(prefsDir.filePath("blocker"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString prefsPath = c.preferencesWritable ? prefsDir.filePath("prefs.json") : prefsDir.filePath("blocker/prefs.json");
        auto prefs = std::make_unique<PreferencesStore>(prefsPath);
        PreferencesStore::setInstance(prefs.get());
        ScriptedSecureStorage keychain;
        auto app = client("laptop");
        app->auth().setSecureStorage(&keychain);
        signIn(*app, "ann@example.com");
        // Set after the sign-in, so that only the sign-out's removal gets stuck.
        keychain.holdRemoves();
        QSignalSpy states(&app->auth(), &FirebaseAuth::authStateChanged);
        std::optional<QString> code;
        // The lambda object is gone at the end of this statement while the coroutine is still
        // suspended, so everything it needs is passed as parameters, which live in the coroutine's
        // frame; captures would dangle.
        auto signingOut = [](FirebaseAuth *auth, std::optional<QString> *code) -> QCoro::Task<void> {
            try {
                co_await auth->signOut();
                *code = QStringLiteral("no error");
            } catch (const FirebaseAuthException &e) {
                *code = e.code();
            }
        }(&app->auth(), &code);
        // Waits until the removal is really pending. The user must already be signed out at this
        // point, so the sign-out of this run does not depend on the keychain.
        settle([&] { return keychain.heldRemoves() == 1; });
        EXPECT_FALSE(app->auth().currentUser().has_value()) << "signed out of this run before the keychain answers";
        EXPECT_EQ(states.count(), 1);
        // Tests the limit from both sides: one second before it the sign-out still waits, and the
        // two seconds added below bring the clock to one second after it.
        clock_->advance(FirebaseAuth::kSignOutKeychainLimit - std::chrono::seconds(1));
        QCoreApplication::processEvents();
        EXPECT_FALSE(code.has_value()) << "the keychain is given its time";
        clock_->advance(std::chrono::seconds(2));
        settle([&] { return code.has_value(); });
        EXPECT_EQ(code, c.complete ? QStringLiteral("no error") : QStringLiteral("sign-out-incomplete"));
        // The entry is still there, so a start that restores nothing can only owe that to the
        // mark.
        EXPECT_TRUE(run(keychain.kept().read(app->options().sessionStorageKey)).has_value()) << "the entry is still kept";

        std::unique_ptr<FirebaseApp> restarted;
        if (c.complete) {
            // The next start, while the prompt is still open: the kept token is refused.
            restarted = client("laptop");
            restarted->auth().setSecureStorage(&keychain);
            run(restarted->auth().restoreSession());
            EXPECT_FALSE(restarted->auth().currentUser().has_value());
        }
        keychain.releaseRemoves();
        // After the release the removal goes through at last. It must neither sign anybody in nor
        // signal a second state change.
        settle([&] { return keychain.heldRemoves() == 0; });
        QCoreApplication::processEvents();
        EXPECT_FALSE(app->auth().currentUser().has_value()) << "the late answer brings nothing back";
        EXPECT_EQ(states.count(), 1);
        EXPECT_FALSE(run(keychain.kept().read(app->options().sessionStorageKey)).has_value()) << "the late removal took";
        // Both clients are destroyed before the preferences pointer is cleared and before the
        // keychain and store of this pass go out of scope.
        restarted.reset();
        app.reset();
        PreferencesStore::setInstance(nullptr);
    }
}

// The sign-in's limit is the service's answer: a keychain that holds the session's write open past
// it (a keyring prompt) still signs in, and a service that does not answer in time signs nobody in.
TEST_F(FirebaseAuthTest, TheSignInLimitCoversTheServiceNotTheKeychain) {
    using namespace std::chrono_literals;
    auto app = client();
    ScriptedSecureStorage keychain;
    app->auth().setSecureStorage(&keychain);
    // The account is made directly in the cloud and not through signIn, since the sign-in itself
    // is the call to be held here.
    cloud_.createUser("ann@example.com", "secret-pw");
    keychain.holdWrites();
    bool done = false;
    QString code;
    // Pointers are passed as parameters for the same reason as in the sign-out test: the coroutine
    // outlives the lambda.
    auto signing = [](FirebaseAuth *auth, bool *done, QString *code) -> QCoro::Task<void> {
        try {
            co_await auth->signInWithEmailAndPassword("ann@example.com", "secret-pw", 1s);
        } catch (const FirebaseAuthException &e) {
            *code = e.code();
        }
        *done = true;
    }(&app->auth(), &done, &code);
    // A pending write means that the service has answered, so the one-second limit has done its
    // job from here on.
    settle([&] { return keychain.heldWrites() == 1; });
    // Five seconds against a limit of one: if the limit also covered the keychain, the call would
    // have ended with an error by now.
    clock_->advance(5s);
    settle([] { return true; });
    EXPECT_FALSE(done) << "waiting for the keychain, not timed out";
    keychain.release();
    settle([&] { return done; });
    EXPECT_TRUE(code.isEmpty()) << code.toStdString();
    EXPECT_TRUE(run(keychain.kept().read(app->options().sessionStorageKey)).has_value());

    // Without this sign-out the user from the first half would still be there, and the last check
    // could not show that the timed-out sign-in left nobody signed in.
    run(app->auth().signOut());
    cloud_.addFault({fake::Fault::Kind::Delay, "POST", "signInWithPassword", 0, {}, 60'000, 1});
    bool timedOut = false;
    // Catches only the timeout type, so another failure would leave timedOut false and not pass
    // for a timeout.
    auto late = [](FirebaseAuth *auth, bool *timedOut) -> QCoro::Task<void> {
        try {
            co_await auth->signInWithEmailAndPassword("ann@example.com", "secret-pw", 1s);
        } catch (const FirebaseAuthTimeout &) {
            *timedOut = true;
        }
    }(&app->auth(), &timedOut);
    settle([&] { return !cloud_.requestsTo("signInWithPassword").empty(); });
    clock_->advance(2s);
    settle([&] { return timedOut; });
    EXPECT_FALSE(app->auth().currentUser().has_value());
}

// Records everything the logger prints or hands to the crash-report side.
class RecordingSink final : public LogSink {
public:
    // All three ways into the sink append to this one list, so a single pass over it covers
    // breadcrumbs, exceptions and sent messages.
    QStringList seen;
    void addBreadcrumb(const QString &message, const QDateTime &, CrashLevel) override { seen << message; }
    // Keeps the stack trace next to the exception text, because a token could show up in either.
    QCoro::Task<QString> captureException(LogError exception, std::optional<LogScope>, QString stackTrace) override {
        seen << exception.text() << stackTrace;
        co_return QString();
    }
    void send(CrashLogLevel, const QString &message, const std::map<QString, CrashLogAttribute> &) override { seen << message; }
};

TEST_F(FirebaseAuthTest, TokensNeverReachTheLog) {
    auto sink = std::make_shared<RecordingSink>();
    QStringList printed;
    logger().setSink(sink);
    logger().setPrinter([&](const QString &line) { printed << line; });
    auto app = client("laptop");
    const QString uid = signIn(*app, "ann@example.com");
    // Both tokens are fetched before the revocation, as the forced sign-out discards the session
    // they belong to.
    const QString idToken = run(app->auth().getIdToken());
    const QString stored = run(storageOf("laptop").read(app->options().sessionStorageKey)).value_or(QString());
    cloud_.revokeRefreshTokens(uid);
    authCode([&] { run(app->auth().getIdToken(true)); });  // logs the forced sign-out
    // Detached before the first ASSERT, which returns from the test on failure: the printer refers
    // to the local list and must not stay registered after it is gone.
    logger().setSink(nullptr);
    logger().setPrinter(nullptr);
    // With nothing recorded the loop below would pass without having checked a single line.
    ASSERT_FALSE(sink->seen.isEmpty());
    const QString refreshToken = QString::fromStdString(rest::parse(stored.toUtf8()).value()["refreshToken"].get<std::string>());
    // An empty string is contained in every line, so a missing token is reported here and not as a
    // leak in each line.
    ASSERT_FALSE(refreshToken.isEmpty());
    for (const QString &line : sink->seen + printed) {
        EXPECT_FALSE(line.contains(refreshToken)) << line.toStdString();
        EXPECT_FALSE(line.contains(idToken)) << line.toStdString();
    }
}

// Token times come from the cloud as any JSON number; one no date holds reads as an absent claim
// instead of an out-of-range conversion.
TEST(FirebaseAuthTokenTest, ClaimTimesBeyondAnyDateReadAsAbsent) {
    struct Case {
        const char *name;
        // Raw JSON text and not a number, so that values can be written which no C++ integer type
        // holds.
        const char *iat;
        bool valid;
    };
    // The largest whole number fits 64 bits as seconds but not once it is turned into
    // milliseconds, which is how QDateTime counts. The next value is already above 9.2e18 and does
    // not fit as seconds either.
    const std::vector<Case> cases{
        {"whole seconds", "1714557600", true},
        {"fractional seconds", "1714557600.5", true},
        {"largest whole number", "9223372036854775807", false},
        {"beyond the whole numbers", "1.7145576555555555e19", false},
        {"far before any date", "-1e300", false},
    };
    for (const auto &c : cases) {
        const QByteArray payload = QByteArray("{\"iat\":") + c.iat + "}";
        // Only the middle part of the token varies. It is encoded the way JWTs require, with the
        // URL alphabet and without padding.
        const auto token = FirebaseAuth::decodeIdToken(QString::fromLatin1(
            "eyJhbGciOiJSUzI1NiJ9." + payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) +
            ".c2ln"));
        // An unusable time costs only that claim; the token as a whole must still decode.
        ASSERT_TRUE(token.has_value()) << c.name;
        EXPECT_EQ(token->issuedAtTime.isValid(), c.valid) << c.name;
        // The fraction is dropped: 1714557600.5 gives the same second as the whole number.
        if (c.valid) EXPECT_EQ(token->issuedAtTime.toSecsSinceEpoch(), 1714557600) << c.name;
    }
}

// A malformed answer fails with the typed error and leaves the earlier session as it was: the
// account, its profile and its tokens.
TEST_F(FirebaseAuthTest, MalformedAnswersKeepTheEarlierSession) {
    // Pairs a path and the bad body returned for it with the call that asks for that path.
    struct Case {
        const char *name;
        const char *path;
        const char *body;
        std::function<void(FirebaseAuth &, const QString &)> call;
    };
    // The lookup bodies name "Eve" and one sets emailVerified to true, values the signed-in
    // account does not have. A reader that applied fields before checking them all would therefore
    // leave visible traces.
    const std::vector<Case> cases{
        {"sign-in token not a text", "accounts:signInWithPassword", R"({"idToken":5,"refreshToken":"r","localId":"eve"})",
         [](FirebaseAuth &a, const QString &email) { rozi::test::runTask(a.signInWithEmailAndPassword(email, "secret-pw")); }},
        {"sign-in answer not an object", "accounts:signInWithPassword", R"(["idToken"])",
         [](FirebaseAuth &a, const QString &email) { rozi::test::runTask(a.signInWithEmailAndPassword(email, "secret-pw")); }},
        {"refreshed token not a text", "securetoken", R"({"id_token":["x"],"refresh_token":"r2"})",
         [](FirebaseAuth &a, const QString &) { rozi::test::runTask(a.getIdToken(true)); }},
        {"lookup verified flag as text", "accounts:lookup",
         R"({"users":[{"email":"eve@example.com","displayName":"Eve","emailVerified":"yes"}]})",
         [](FirebaseAuth &a, const QString &) { rozi::test::runTask(a.reload()); }},
        {"lookup disabled flag as number", "accounts:lookup",
         R"({"users":[{"email":"eve@example.com","displayName":"Eve","emailVerified":true,"disabled":1}]})",
         [](FirebaseAuth &a, const QString &) { rozi::test::runTask(a.reload()); }},
        {"lookup verified flag as object", "accounts:lookup", R"({"users":[{"email":"eve@example.com","emailVerified":{}}]})",
         [](FirebaseAuth &a, const QString &) { rozi::test::runTask(a.reload()); }},
    };
    for (const auto &c : cases) {
        auto app = client();
        // The distance from the first element is the row's index, giving ann-0, ann-1 and so on.
        // The cloud is shared by all rows, so each needs its own account. This works only while c
        // is a reference into the vector.
        const QString email = QStringLiteral("ann-%1@example.com").arg(&c - cases.data());
        const QString uid = signIn(*app, email);
        run(app->auth().updateDisplayName("Ann"));
        const QString token = run(app->auth().getIdToken());
        // Added after the set-up calls, so that the bad answer meets the call under test and not
        // the sign-in before it.
        cloud_.addFault({fake::Fault::Kind::Malformed, "POST", QString::fromLatin1(c.path), 0, QByteArray(c.body), 0, 1});
        QString code;
        try {
            c.call(app->auth(), email);
            code = QStringLiteral("no error");
        } catch (const FirebaseAuthException &e) {
            code = e.code();
        } catch (const std::exception &e) {
            // Another exception type is recorded by its text, so the failed comparison shows what
            // escaped and the remaining rows still run.
            code = QString::fromUtf8(e.what());
        }
        EXPECT_EQ(code, QStringLiteral("internal-error")) << c.name;
        const auto user = app->auth().currentUser();
        ASSERT_TRUE(user.has_value()) << c.name;
        EXPECT_EQ(user->uid, uid) << c.name;
        EXPECT_EQ(user->email, email) << c.name;
        EXPECT_EQ(user->displayName, QStringLiteral("Ann")) << c.name;
        EXPECT_FALSE(user->emailVerified) << c.name;
        // Asked for without force, so getting the same token back shows that the cached one was
        // left in place.
        EXPECT_EQ(run(app->auth().getIdToken()), token) << c.name;
        // A fault that its row did not use up must not hit the next row's sign-in.
        cloud_.clearFaults();
    }
}

// The readers of each answer body on their own: what they refuse with the typed error, and what
// they read in place of a value out of range.
TEST(FirebaseAuthAnswerTest, ReadersRefuseMalformedBodiesWithTheTypedError) {
    const QByteArray token = "eyJhbGciOiJSUzI1NiJ9." +
                             QByteArray(R"({"user_id":"u1","email":"ann@example.com"})")
                                 .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) +
                             ".c2ln";
    // Puts a decodable token in place of the word TOKEN, so that a body fails for the one defect
    // its row names and not because of its token.
    auto withToken = [&](const char *body) { return QByteArray(body).replace("TOKEN", token); };
    // The account a lookup answer is read against; it supplies what the answer leaves out.
    UserInfo current;
    current.uid = QStringLiteral("u1");
    current.email = QStringLiteral("ann@example.com");
    struct Case {
        const char *name;
        char reader;  // s: sign-in, t: token refresh, l: account lookup, k: kept session
        const char *body;
    };
    const std::vector<Case> refused{
        {"sign-in not JSON", 's', "{\"idToken\": 12"},
        {"sign-in array", 's', R"([{"idToken":"TOKEN"}])"},
        {"sign-in token a number", 's', R"({"idToken":12,"refreshToken":"r"})"},
        {"sign-in without refresh token", 's', R"({"idToken":"TOKEN","refreshToken":null})"},
        {"sign-in token not a token", 's', R"({"idToken":"abc","refreshToken":"r"})"},
        {"refresh not an object", 't', R"("TOKEN")"},
        {"refresh token an array", 't', R"({"id_token":["TOKEN"]})"},
        {"lookup not JSON", 'l', "users"},
        {"lookup verified as text", 'l', R"({"users":[{"email":"eve@example.com","emailVerified":"true"}]})"},
        {"lookup verified as number", 'l', R"({"users":[{"emailVerified":1}]})"},
        {"lookup disabled as array", 'l', R"({"users":[{"disabled":[true]}]})"},
        {"kept session uid a number", 'k', R"({"uid":7,"refreshToken":"r"})"},
        {"kept session without refresh token", 'k', R"({"uid":"u1"})"},
        {"kept session not an object", 'k', R"(["u1"])"},
    };
    for (const auto &c : refused) {
        // Bodies without the placeholder, such as the one with the token "abc", pass through
        // unchanged.
        const QByteArray body = withToken(c.body);
        QString code;
        try {
            // Each reader throws before its result is used, so the results are dropped; reaching
            // the line after the switch means that the body was accepted.
            switch (c.reader) {
            case 's': FirebaseAuth::decodeSignInAnswer(body); break;
            case 't': FirebaseAuth::decodeTokenAnswer(body); break;
            case 'l': FirebaseAuth::decodeLookupAnswer(body, current); break;
            case 'k': FirebaseAuth::decodeKeptSession(QString::fromUtf8(body)); break;
            }
            code = QStringLiteral("no error");
        } catch (const FirebaseAuthException &e) {
            code = e.code();
        } catch (const std::exception &e) {
            code = QString::fromUtf8(e.what());
        }
        EXPECT_EQ(code, QStringLiteral("internal-error")) << c.name;
    }

    // Token lifetimes no expiry time holds read as the usual hour.
    struct Lifetime {
        // JSON text again, with the quotes included where the value is a string: "1800" in quotes
        // is read as 1800 seconds, while the bare number 1800 falls back to 3600.
        const char *expiresIn;
        qint64 secs;
    };
    const std::vector<Lifetime> lifetimes{
        {"\"1800\"", 1800}, {"\"9223372036854775807\"", 3600}, {"\"-9223372036854775808\"", 3600}, {"1800", 3600}, {"\"soon\"", 3600},
    };
    for (const auto &l : lifetimes) {
        // The body is left open after the field name, then the lifetime and the closing brace are
        // added. The two answers spell the field differently, expiresIn and expires_in, so each
        // reader is checked with every lifetime.
        const QByteArray signIn = withToken(R"({"idToken":"TOKEN","refreshToken":"r","expiresIn":)") + l.expiresIn + "}";
        EXPECT_EQ(FirebaseAuth::decodeSignInAnswer(signIn).expiresInSecs, l.secs) << l.expiresIn;
        const QByteArray refresh = withToken(R"({"id_token":"TOKEN","expires_in":)") + l.expiresIn + "}";
        EXPECT_EQ(FirebaseAuth::decodeTokenAnswer(refresh).expiresInSecs, l.secs) << l.expiresIn;
    }

    // Absent or null flags read as false; a lookup naming no account is no account.
    const auto info = FirebaseAuth::decodeLookupAnswer(R"({"users":[{"email":"eve@example.com","emailVerified":null}]})", current);
    ASSERT_TRUE(info.has_value());
    // The answer has no uid, so this one comes from current, while the address is taken from the
    // answer.
    EXPECT_EQ(info->uid, QStringLiteral("u1"));
    EXPECT_EQ(info->email, QStringLiteral("eve@example.com"));
    EXPECT_FALSE(info->emailVerified);
    EXPECT_FALSE(info->disabled);
    // No list, an empty list, an entry that is not an object, and an object where the list should
    // be: each gives an empty result and not an exception, unlike the flags of the wrong type
    // above.
    for (const char *none : {R"({})", R"({"users":[]})", R"({"users":[1]})", R"({"users":{"0":{}}})"})
        EXPECT_FALSE(FirebaseAuth::decodeLookupAnswer(none, current).has_value()) << none;
}

}  // namespace

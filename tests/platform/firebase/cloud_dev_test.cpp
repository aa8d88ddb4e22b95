// rozi-cloud-dev as a separate process: it announces its loopback origin, and a client signs up,
// writes its routing document, reads its region back through the callable, and stays inside
// its own tree; shares are readable by the uids they name.
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <firebase/errors.h>
#include <firebase/functions.h>

#include "cloud_fixture.h"

using namespace firebase;

namespace {

TEST(FirebaseCloudDev, ServesSignUpSyncAndTheStartUpFunctions) {
    QTemporaryDir dir;
    QProcess server;
    server.start(QStringLiteral(ROZI_CLOUD_DEV_PATH), {QStringLiteral("--port"), QStringLiteral("0")});
    ASSERT_TRUE(server.waitForStarted(10'000));
    QString origin;
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        const QString line = QString::fromUtf8(server.readAllStandardOutput());
        const auto m = QRegularExpression(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+)")).match(line);
        if (m.hasMatch()) origin = m.captured(1);
        return !origin.isEmpty();
    }));
    FirebaseOptions options = FirebaseOptions::forLocalServer(QUrl(origin));
    options.cacheDirectory = dir.path();
    InMemorySecureStorage storage;
    {
        FirebaseApp app(options);
        app.auth().setSecureStorage(&storage);
        const UserInfo user = rozi::test::runTask(app.auth().createUserWithEmailAndPassword("dev@example.com", "pw123456"));
        rozi::test::runTask(app.firestore().doc("routing/" + user.uid).set(Map{{"region", Value("eu")}, {"createdAt", FieldValue::serverTimestamp()}}));
        const Value region = rozi::test::runTask(app.functions().httpsCallable("getUserRegion").call());
        EXPECT_EQ(region.map().value(u"region").toString(), QStringLiteral("eu"));
        rozi::test::runTask(app.firestore("rozi-eu").doc("users/" + user.uid + "/sessions/s1").set(Map{{"title", Value("Kick-off")}}));
        try {
            rozi::test::runTask(app.firestore().doc("users/someone/sessions/s1").get(Source::Server));
            ADD_FAILURE() << "read another account's data";
        } catch (const FirestoreException &e) {
            EXPECT_EQ(e.code(), QStringLiteral("permission-denied"));
        }
        const Value erased = rozi::test::runTask(app.functions("europe-west3").httpsCallable("onUserDeletedEU").call(Value(Map{{"userId", Value(user.uid)}})));
        EXPECT_TRUE(erased.map().value(u"success").toBool());
        EXPECT_TRUE(rozi::test::runTask(app.firestore().doc("routing/" + user.uid).get(Source::Server)).get("deleted").toBool());
        EXPECT_FALSE(rozi::test::runTask(app.firestore("rozi-eu").doc("users/" + user.uid + "/sessions/s1").get(Source::Server)).exists());
    }
    server.kill();
    server.waitForFinished(10'000);
}

TEST(FirebaseCloudDev, StateFileKeepsAccountsSessionsAndDocumentsAcrossARestart) {
    QTemporaryDir dir;
    const QString stateFile = dir.path() + "/state.json";
    QString uid, refreshProbe;
    {
        fake::FakeCloud cloud;
        ASSERT_NE(cloud.start(), 0);
        uid = cloud.createUser("dev@example.com", "pw123456", Map{{"orgId", Value("o1")}});
        cloud.putDocument("(default)", "users/" + uid + "/topics/t1", Map{{"n", Value(3.0)}});
        ASSERT_TRUE(cloud.saveState(stateFile));
    }
    QFile raw(stateFile);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    EXPECT_FALSE(raw.readAll().contains("pw123456"));
    EXPECT_EQ(raw.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());

    fake::FakeCloud restarted;
    ASSERT_TRUE(restarted.loadState(stateFile));
    ASSERT_NE(restarted.start(), 0);
    EXPECT_TRUE(restarted.document("(default)", "users/" + uid + "/topics/t1").value().value(u"n").isDouble());
    FirebaseOptions options = restarted.clientOptions(dir.path() + "/cache");
    InMemorySecureStorage storage;
    FirebaseApp app(options);
    app.auth().setSecureStorage(&storage);
    rozi::test::runTask(app.auth().signInWithEmailAndPassword("dev@example.com", "pw123456"));
    EXPECT_EQ(app.auth().currentUid(), uid);
    EXPECT_EQ(rozi::test::runTask(app.auth().getIdTokenResult()).claimString("orgId"), QStringLiteral("o1"));

    fake::FakeCloud other(QStringLiteral("another-project"));
    EXPECT_FALSE(other.loadState(stateFile));
}

class FirebaseShareRules : public firebase::testing::CloudFixture {};

TEST_F(FirebaseShareRules, SharesAreReadableByTheUidsTheyNameOnly) {
    auto app = client();
    const QString uid = signIn(*app, "ann@example.com");
    cloud_.putDocument("(default)", "shares/mine", Map{{"ownerId", Value(uid)}, {"active", Value(true)}});
    cloud_.putDocument("(default)", "shares/tome", Map{{"sharedWithUserId", Value(uid)}, {"active", Value(true)}});
    cloud_.putDocument("(default)", "shares/other", Map{{"ownerId", Value("bob")}, {"sharedWithUserId", Value("carl")}});
    cloud_.putDocument("(default)", "share_links/l1", Map{{"ownerId", Value(uid)}});
    Firestore &db = app->firestore();
    EXPECT_EQ(run(db.collection("shares").where("ownerId", Query::Op::Equal, Value(uid)).get(Source::Server)).size(), 1);
    EXPECT_EQ(run(db.collection("shares").where("sharedWithUserId", Query::Op::Equal, Value(uid)).get(Source::Server)).size(), 1);
    EXPECT_TRUE(run(db.doc("share_links/l1").get(Source::Server)).exists());
    run(db.doc("shared_translations_v3/de-prompt-1").set(Map{{"text", Value("Hallo")}}));
    EXPECT_TRUE(cloud_.document("(default)", "shared_translations_v3/de-prompt-1").has_value());
    for (const char *forbidden : {"shares/other", "shares/absent"}) {
        try {
            run(db.doc(forbidden).get(Source::Server));
            ADD_FAILURE() << forbidden;
        } catch (const FirestoreException &e) {
            EXPECT_EQ(e.code(), QStringLiteral("permission-denied"));
        }
    }
    try {
        run(db.collection("shares").get(Source::Server));  // would include others' shares
        ADD_FAILURE();
    } catch (const FirestoreException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("permission-denied"));
    }
    try {
        run(db.doc("shares/mine").set(Map{{"ownerId", Value(uid)}}));  // written by the cloud side only
        ADD_FAILURE();
    } catch (const FirestoreException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("permission-denied"));
    }
}

}  // namespace

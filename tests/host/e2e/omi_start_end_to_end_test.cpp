// End to end, an Omi session started in the shipped window: the development cloud's demo account
// with its Omi account linked (--demo-omi), and the `rozi` executable offscreen, driven through the
// UI driver plugin (ui_driver_plugin.cpp). The start sheet offers the wearable as the source; Start
// binds the wearable to the new session in the cloud without capturing here, and the segments the
// wearable writes (the test plays it) reach the session's transcript on the device.
#include "app_database.h"
#include "app_process.h"
#include "cloud_state.h"
#include "driven_app.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include <gtest/gtest.h>

namespace {

using rozi::test::cloudDocuments;
using rozi::test::DevCloud;
using rozi::test::spinUntil;
using namespace std::chrono_literals;

// The binding of the wearable to a session, as the cloud keeps it: {status, roziSessionId}.
std::pair<QString, QString> omiBinding(const QString &stateFile) {
    for (const auto &[name, fields] : cloudDocuments(stateFile, "/omi-binding/current"))
        return {fields.value("status").toObject().value("stringValue").toString(),
                fields.value("roziSessionId").toObject().value("stringValue").toString()};
    return {};
}

TEST(HostOmiStartEndToEnd, ALinkedAccountStartsAnOmiSessionThatTakesTheWearablesTranscript) {
    QTemporaryDir cloudDir;
    const QString cloudState = cloudDir.filePath("state.json");
    DevCloud cloud;
    ASSERT_TRUE(cloud.start(true, {"--demo-omi", "--state", cloudState}));
    QTemporaryDir home;
    ASSERT_TRUE(rozi::test::writeFirstRunSeen(home.path(), ROZI_APP_VERSION));
    rozi::test::RunningApp app;
    QProcessEnvironment env = rozi::test::appEnvironment(cloud, home);
    env.insert("ROZI_DEV_CLOUD_SYNC", "on");
    ASSERT_TRUE(app.startDriven(QStringLiteral(ROZI_HOST_PATH), env, QStringLiteral(ROZI_UI_DRIVER_PLUGIN_PATH)))
        << "the UI driver was not loaded\n" << app.text().toStdString();

    // The sheet offers the wearable once the account's link is known.
    ASSERT_TRUE(app.did("waitProp startSessionButton text Start Session")) << app.text().toStdString();
    ASSERT_TRUE(app.did("click startSessionButton"));
    ASSERT_TRUE(app.did("wait startSheetStartButton"));
    ASSERT_TRUE(app.did("click session-config-more-options"));
    ASSERT_TRUE(app.did("wait startSheetSourceDropdown")) << "the wearable is not offered\n" << app.text().toStdString();
    ASSERT_TRUE(app.did("click startSheetSourceDropdown"));
    ASSERT_TRUE(app.did("click customDropdownItem1")) << app.text().toStdString();
    ASSERT_TRUE(app.did("click startSheetStartButton"));

    // The session starts bound to the wearable and waits for it.
    spinUntil([&] { return omiBinding(cloudState).first == "waiting" || app.process.state() == QProcess::NotRunning; }, 60s);
    const auto [status, sessionId] = omiBinding(cloudState);
    ASSERT_EQ(status, "waiting") << app.text().toStdString();
    ASSERT_FALSE(sessionId.isEmpty());
    EXPECT_TRUE(app.did("wait omiTile")) << "the session controls show the wearable\n" << app.text().toStdString();

    // The wearable writes its segments; the session's transcript on the device takes them in order.
    QTemporaryDir wearableCache;
    firebase::FirebaseOptions options = firebase::FirebaseOptions::forLocalServer(QUrl(cloud.origin), QStringLiteral("rozi-dev"));
    options.cacheDirectory = wearableCache.path();
    firebase::FirebaseApp wearable(options);
    const QString uid = rozi::test::runTask(wearable.auth().signInWithEmailAndPassword(cloud.email, cloud.password)).uid;
    const QString segments = "users/" + uid + "/sessions/" + sessionId + "/omiSegments/";
    rozi::test::runTask(wearable.firestore().doc(segments + "b").set(
        firebase::Map{{QStringLiteral("text"), firebase::Value(QStringLiteral("for the next quarter."))},
                      {QStringLiteral("startTime"), firebase::Value(2.0)}}));
    rozi::test::runTask(wearable.firestore().doc(segments + "a").set(
        firebase::Map{{QStringLiteral("text"), firebase::Value(QStringLiteral("Let us review the budget"))},
                      {QStringLiteral("startTime"), firebase::Value(1.0)}}));
    const auto transcripts = [&] {
        return rozi::test::storedRows(home.path(), "sessions", "SELECT COALESCE(transcript, '') FROM sessions");
    };
    spinUntil([&] {
        return transcripts().contains("Let us review the budget for the next quarter.") || app.process.state() == QProcess::NotRunning;
    }, 60s);
    EXPECT_TRUE(transcripts().contains("Let us review the budget for the next quarter."))
        << transcripts().join('|').toStdString() << "\n" << app.text().toStdString();
    EXPECT_EQ(app.process.state(), QProcess::Running) << "the App ended during the session\n" << app.text().toStdString();
}

}  // namespace

// End to end, a start while the account records on another device: the development cloud's demo
// account, whose user document names a live session of "Ada's iPhone" (written by the test as
// that phone would), and the `rozi` executable offscreen with a private PulseAudio and a loopback
// server of the speech model, driven through the UI driver plugin (ui_driver_plugin.cpp). The
// first Start asks in the window and Cancel leaves the phone's session alone; the second Start
// ends it with "End & Start Here" and this device's session takes its place.
#include "app_database.h"
#include "app_process.h"
#include "driven_app.h"
#include "fake_model_server.h"
#include "served_speech_model.h"
#include "support/private_pulse_server.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include <gtest/gtest.h>

namespace {

using rozi::test::DevCloud;
using rozi::test::spinUntil;
using namespace std::chrono_literals;

const QString kPhoneSession = QStringLiteral("phone-session-1");

// The demo account as its phone sees the cloud.
struct Phone {
    QTemporaryDir cache;
    std::unique_ptr<firebase::FirebaseApp> app;
    QString uid;
    bool signIn(const DevCloud &cloud) {
        firebase::FirebaseOptions options = firebase::FirebaseOptions::forLocalServer(QUrl(cloud.origin), QStringLiteral("rozi-dev"));
        options.cacheDirectory = cache.path();
        app = std::make_unique<firebase::FirebaseApp>(options);
        try {
            uid = rozi::test::runTask(app->auth().signInWithEmailAndPassword(cloud.email, cloud.password)).uid;
        } catch (const std::exception &e) {
            ADD_FAILURE() << "the demo account could not sign in: " << e.what();
        }
        return !uid.isEmpty();
    }
    // The phone's session is live: its document has just started and the markers name it.
    void startRecording() {
        rozi::test::runTask(app->firestore().doc("users/" + uid + "/sessions/" + kPhoneSession).set(firebase::Map{
            {QStringLiteral("startTime"), firebase::FieldValue::serverTimestamp()},
            {QStringLiteral("title"), firebase::Value(QStringLiteral("On the phone"))}}));
        rozi::test::runTask(app->firestore().doc("users/" + uid).update(firebase::Map{
            {QStringLiteral("activeSessionId"), firebase::Value(kPhoneSession)},
            {QStringLiteral("activeSessionDevice"),
             firebase::Map{{QStringLiteral("deviceType"), firebase::Value(QStringLiteral("Ada's iPhone"))},
                           {QStringLiteral("deviceId"), firebase::Value(QStringLiteral("phone-1"))}}},
            {QStringLiteral("activeSessionSetTime"), firebase::FieldValue::serverTimestamp()}}));
    }
    // The session the user document names as live now ("" for none).
    QString liveSession() {
        const firebase::DocumentSnapshot user =
            rozi::test::runTask(app->firestore().doc("users/" + uid).get(firebase::Source::Server));
        const firebase::Value *id = user.data().find(QStringLiteral("activeSessionId"));
        return id && id->isString() ? id->toString() : QString();
    }
};

// This device's own session rows (the phone's session may be listed from the cloud too).
int sessionRows(const QString &home) {
    return rozi::test::storedRows(home, "sessions", "SELECT id FROM sessions WHERE COALESCE(firestore_id, '') != 'phone-session-1'").size();
}

TEST(HostSessionConflictEndToEnd, TheWindowAsksAboutThePhonesSessionAndOnlyEndAndStartHereEndsIt) {
    rozi::test::PrivatePulseServer pulse;  // the App's capture; PULSE_SERVER names it
    ASSERT_TRUE(pulse.start()) << "PulseAudio did not start";
    FakeModelServer models;
    const std::optional<QString> speechModels = rozi::test::serveSpeechModelFixture(models);
    ASSERT_TRUE(speechModels) << "the generated Whisper fixture is missing";
    DevCloud cloud;
    ASSERT_TRUE(cloud.start(true));
    Phone phone;
    ASSERT_TRUE(phone.signIn(cloud));
    QTemporaryDir home;
    ASSERT_TRUE(rozi::test::writeFirstRunSeen(home.path(), ROZI_APP_VERSION));

    rozi::test::RunningApp app;
    QProcessEnvironment env = rozi::test::appEnvironment(cloud, home);
    env.insert("ROZI_DEV_SPEECH_MODELS", *speechModels);
    env.insert("ROZI_DEV_CLOUD_SYNC", "on");
    env.insert("TMPDIR", home.path() + "/tmp");
    QDir().mkpath(home.path() + "/tmp");
    ASSERT_TRUE(app.startDriven(QStringLiteral(ROZI_HOST_PATH), env, QStringLiteral(ROZI_UI_DRIVER_PLUGIN_PATH)))
        << "the UI driver was not loaded\n" << app.text().toStdString();
    phone.startRecording();
    ASSERT_EQ(phone.liveSession(), kPhoneSession);

    const auto pressStart = [&] {
        ASSERT_TRUE(app.did("waitProp startSessionButton text Start Session")) << app.text().toStdString();
        ASSERT_TRUE(app.did("click startSessionButton"));
        ASSERT_TRUE(app.did("wait startSheetStartButton"));
        ASSERT_TRUE(app.did("click startSheetStartButton"));
        ASSERT_TRUE(app.did("waitProp sessionConflictMessage text A session is currently active on Ada's iPhone. Would you "
                            "like to end it and start a new session here?"))
            << app.text().toStdString();
        EXPECT_TRUE(app.did("wait sessionConflictEndAndStart"));
    };

    // Cancel: nothing starts here and the phone's session stays live.
    pressStart();
    ASSERT_TRUE(app.did("click sessionConflictCancel"));
    EXPECT_TRUE(app.did("waitGone sessionConflictMessage")) << app.text().toStdString();
    EXPECT_TRUE(app.did("waitProp startSessionButton text Start Session"));
    EXPECT_EQ(sessionRows(home.path()), 0);
    EXPECT_EQ(phone.liveSession(), kPhoneSession);

    // End & Start Here: the phone's markers go and this device's session is the live one.
    pressStart();
    ASSERT_TRUE(app.did("click sessionConflictEndAndStart"));
    spinUntil([&] { return sessionRows(home.path()) > 0 || app.process.state() == QProcess::NotRunning; }, 90s);
    EXPECT_EQ(sessionRows(home.path()), 1) << app.text().toStdString();
    spinUntil([&] {
        const QString live = phone.liveSession();
        return (!live.isEmpty() && live != kPhoneSession) || app.process.state() == QProcess::NotRunning;
    }, 60s);
    const QString live = phone.liveSession();
    EXPECT_FALSE(live.isEmpty());
    EXPECT_NE(live, kPhoneSession) << app.text().toStdString();
    EXPECT_TRUE(app.text().contains("Clearing remote Session markers: " + kPhoneSession)) << app.text().toStdString();
    EXPECT_EQ(app.process.state(), QProcess::Running) << "the App ended during the session\n" << app.text().toStdString();
}

}  // namespace

// End to end, a session that cannot keep capturing: the `rozi` executable offscreen in a temporary
// home signed in to the development cloud's demo account, on a private session bus where the test
// is the desktop's notification server, with a private PulseAudio and the served speech model. A
// meeting application's prompt starts the session; the sound server then dies for good: after the
// interruption's two minutes the App cannot reopen capture, the user closes the capture failure
// dialog (through the UI driver), and the session ends itself and says so in a notification that
// stays until it is dismissed. With the server back, meeting applications are offered again, and
// the next session's start withdraws the notice.
#include "app_process.h"
#include "fake_notification_server.h"
#include "served_speech_model.h"
#include "support/private_pulse_server.h"
#include "support/private_session_bus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

using rozi::test::spinUntil;
using namespace std::chrono_literals;

// A recording stream of a meeting application on the private server, ended with the test.
std::unique_ptr<QProcess> meetingAppRecording(const QString &binary) {
    auto recording = std::make_unique<QProcess>();
    rozi::test::dieWithParent(*recording);
    recording->start("pacat", {"--record", "-d", "rozi_mic_a", "--property=application.process.binary=" + binary, "/dev/null"});
    if (!recording->waitForStarted(10'000)) return nullptr;
    return recording;
}

void stop(std::unique_ptr<QProcess> &process) {
    if (!process) return;
    process->kill();
    process->waitForFinished(5'000);
    process.reset();
}

TEST(HostSessionEndedEndToEnd, ASessionWhoseSoundServerDiesForGoodEndsItselfAndTheNextStartWithdrawsTheNotice) {
    rozi::test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.start()) << "dbus-daemon did not start";
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address, QStringLiteral("rozi-e2e-session-ended"));
    ASSERT_TRUE(connection.isConnected()) << connection.lastError().message().toStdString();
    FakeNotificationServer server;
    ASSERT_TRUE(connection.registerObject("/org/freedesktop/Notifications", &server, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(connection.registerService("org.freedesktop.Notifications"));

    rozi::test::PrivatePulseServer pulse;  // the App's capture; PULSE_SERVER names it
    ASSERT_TRUE(pulse.start()) << "PulseAudio did not start";
    FakeModelServer models;
    const std::optional<QString> speechModels = rozi::test::serveSpeechModelFixture(models);
    ASSERT_TRUE(speechModels) << "the generated Whisper fixture is missing";
    rozi::test::DevCloud cloud;
    ASSERT_TRUE(cloud.start(true));
    QTemporaryDir home;
    QDir().mkpath(home.path() + "/data/Rozi/Rozi");
    QFile prefs(home.path() + "/data/Rozi/Rozi/preferences.json");
    ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
    prefs.write(QStringLiteral(R"({"isFirstTime": false, "last_shown_update": "%1", "auto_detect_meetings_enabled": true})")
                    .arg(ROZI_APP_VERSION)
                    .toUtf8());
    prefs.close();

    rozi::test::RunningApp app;
    QProcessEnvironment env = rozi::test::appEnvironment(cloud, home);
    env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address);
    env.insert("ROZI_DEV_SPEECH_MODELS", *speechModels);
    env.insert("TMPDIR", home.path() + "/tmp");
    QDir().mkpath(home.path() + "/tmp");
    ASSERT_TRUE(app.startDriven(QStringLiteral(ROZI_HOST_PATH), env, QStringLiteral(ROZI_UI_DRIVER_PLUGIN_PATH), 60s))
        << "the UI driver was not loaded\n" << app.text().toStdString();
    const auto gone = [&] { return app.process.state() == QProcess::NotRunning; };

    const auto recording = [&] { return app.text().contains("[SessionStart] Setting session to ACTIVE state."); };
    // The App knows a prompt's id only once the Notify answer has reached it, and drops an answer
    // for an id it does not know yet; once taken, the id is forgotten and a repeat is dropped. So
    // the answer is repeated until the session records, however slowly a loaded machine goes.
    const auto takeNotes = [&](const QString &summary) {
        const FakeNotificationServer::Request *prompt = nullptr;
        const bool offered = spinUntil([&] { return (prompt = server.find(summary)) != nullptr || gone(); }, 120s) && prompt;
        if (!offered) return false;
        const uint id = prompt->id;  // a later request may move the stored ones
        QElapsedTimer waited;
        waited.start();
        while (!recording() && !gone() && waited.elapsed() < 120'000) {
            QDBusMessage invoked =
                QDBusMessage::createSignal("/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked");
            invoked << id << QStringLiteral("take_notes");
            if (!connection.send(invoked)) return false;
            QElapsedTimer settled;
            settled.start();
            spinUntil([&] { return recording() || gone() || settled.elapsed() > 3000; }, 10s);
        }
        return recording();
    };

    ASSERT_TRUE(spinUntil([&] { return app.text().contains("[DevSignIn] Signed in") || gone(); }, 120s)) << app.text().toStdString();
    std::unique_ptr<QProcess> zoom = meetingAppRecording("zoom");
    ASSERT_TRUE(zoom);
    const auto stopApps = qScopeGuard([&] { stop(zoom); });
    ASSERT_TRUE(takeNotes(QStringLiteral("Zoom"))) << app.text().toStdString();

    // The sound server dies and stays away: the session ends itself and says so, until dismissed.
    stop(zoom);
    pulse.kill9();
    // After the interruption's two minutes the App tries to reopen capture once and asks what to do
    // (the wait leaves room for a loaded machine).
    ASSERT_TRUE(spinUntil([&] { return app.text().contains("[macOS-Diag] System audio capture failed") || gone(); }, 300s))
        << app.text().toStdString();
    ASSERT_TRUE(app.did("click audioDialogButton_cancelled")) << app.text().toStdString();
    ASSERT_TRUE(spinUntil([&] { return server.find(QStringLiteral("Session ended")) != nullptr || gone(); }, 60s))
        << app.text().toStdString();
    const FakeNotificationServer::Request ended = *server.find(QStringLiteral("Session ended"));
    EXPECT_EQ(ended.body, "Rozi couldn't keep capturing audio, so it ended your session. Open Rozi to start a new one.");
    EXPECT_EQ(ended.timeout, 0) << "it stays until the user dismisses it";
    EXPECT_TRUE(server.closed.empty());

    // The server is back: the App watches it again, and a meeting application that records there
    // is offered. The user starts the next session from the dashboard instead: its start withdraws
    // the notice.
    ASSERT_TRUE(pulse.restart()) << "PulseAudio did not start again";
    std::unique_ptr<QProcess> teams = meetingAppRecording("teams");
    ASSERT_TRUE(teams);
    const auto stopTeams = qScopeGuard([&] { stop(teams); });
    EXPECT_TRUE(spinUntil([&] { return server.find(QStringLiteral("Microsoft Teams")) != nullptr || gone(); }, 120s))
        << "no offer after the sound server came back\n" << app.text().toStdString();
    stop(teams);
    ASSERT_TRUE(app.did("waitProp startSessionButton text Start Session")) << app.text().toStdString();
    ASSERT_TRUE(app.did("click startSessionButton"));
    ASSERT_TRUE(app.did("click startSheetStartButton")) << app.text().toStdString();
    EXPECT_TRUE(spinUntil([&] {
        return std::find(server.closed.begin(), server.closed.end(), ended.id) != server.closed.end() || gone();
    }, 60s)) << app.text().toStdString();
    EXPECT_FALSE(app.text().contains(cloud.password)) << "the password reached the output";
}

}  // namespace

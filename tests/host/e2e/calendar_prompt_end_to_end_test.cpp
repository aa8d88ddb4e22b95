// End to end, a calendar meeting prompt: the development cloud with its demo account and demo
// calendar (a "Standup" starting 30 s after the cloud), and the `rozi` executable offscreen in a
// temporary home with meeting reminders on, on a private session bus where the test itself is the
// desktop's notification server, with a private PulseAudio and a loopback server of the speech
// model. A recording by "zoom" is offered first, and the test turns the offers off for Zoom from
// the notification; then the App offers the meeting, the test answers "take_notes" the way the
// desktop does, and the session the App starts carries the event's title and calendar context, in
// its row and in its cloud document.
#include "app_process.h"
#include "fake_model_server.h"
#include "fake_notification_server.h"
#include "served_speech_model.h"
#include "support/private_pulse_server.h"
#include "support/private_session_bus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

namespace {

using rozi::test::DevCloud;
using rozi::test::spinUntil;
using namespace std::chrono_literals;

TEST(HostCalendarPromptEndToEnd, AMeetingAppAndAStartingEventAreOfferedAndTakingNotesStartsTheEventsSession) {
    rozi::test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.start()) << "dbus-daemon did not start";
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address, QStringLiteral("rozi-e2e-notifications"));
    ASSERT_TRUE(connection.isConnected()) << connection.lastError().message().toStdString();
    FakeNotificationServer server;
    ASSERT_TRUE(connection.registerObject("/org/freedesktop/Notifications", &server, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(connection.registerService("org.freedesktop.Notifications"));

    rozi::test::PrivatePulseServer pulse;  // the App's capture; PULSE_SERVER names it
    ASSERT_TRUE(pulse.start()) << "PulseAudio did not start";
    // The speech model the session's start fetches.
    FakeModelServer models;
    const std::optional<QString> speechModels = rozi::test::serveSpeechModelFixture(models);
    ASSERT_TRUE(speechModels) << "the generated Whisper fixture is missing";

    // The cloud keeps its documents in a state file, where the test reads the session's document.
    QTemporaryDir cloudDir;
    const QString cloudState = cloudDir.filePath("state.json");
    DevCloud cloud;
    ASSERT_TRUE(cloud.start(true, {"--demo-calendar", "--state", cloudState}));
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
    env.insert("ROZI_DEV_CLOUD_SYNC", "on");  // the session also goes to the cloud
    env.insert("TMPDIR", home.path() + "/tmp");
    QDir().mkpath(home.path() + "/tmp");
    app.process.setProcessEnvironment(env);
    app.process.start(QStringLiteral(ROZI_HOST_PATH), {});
    ASSERT_TRUE(app.process.waitForStarted(10'000));

    auto notified = [&](const QString &summary) { return server.find(summary); };
    auto answer = [&](uint id, const QString &action) {
        QDBusMessage invoked = QDBusMessage::createSignal("/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                                          "ActionInvoked");
        invoked << id << action;
        return connection.send(invoked);
    };
    // The desktop answers a notification only after its Notify answer has reached the App.
    auto pause = [] {
        QElapsedTimer settled;
        settled.start();
        spinUntil([&] { return settled.elapsed() > 1000; }, 5s);
    };

    // A meeting application takes the microphone: after 2 s the App offers a session for it, with
    // the entry that turns the offers off for that application.
    ASSERT_TRUE(spinUntil([&] { return app.text().contains("[DevSignIn] Signed in") || app.process.state() == QProcess::NotRunning; }, 60s));
    QProcess zoom;
    rozi::test::dieWithParent(zoom);
    zoom.start("pacat", {"--record", "-d", "rozi_mic_a", "--property=application.process.binary=zoom", "/dev/null"});
    ASSERT_TRUE(zoom.waitForStarted(10'000));
    const auto stopZoom = qScopeGuard([&] {
        zoom.kill();
        zoom.waitForFinished(5'000);
    });
    ASSERT_TRUE(spinUntil([&] { return notified("Zoom") != nullptr || app.process.state() == QProcess::NotRunning; }, 60s))
        << app.text().toStdString();
    ASSERT_NE(notified("Zoom"), nullptr) << app.text().toStdString();
    const FakeNotificationServer::Request zoomPrompt = *notified("Zoom");
    EXPECT_EQ(zoomPrompt.body, "Want Rozi in this meeting?");
    EXPECT_EQ(zoomPrompt.actions, (QStringList{"take_notes", "Start session", "ignore_app", "Don't offer sessions for Zoom"}));
    pause();
    ASSERT_TRUE(answer(zoomPrompt.id, QStringLiteral("ignore_app")));
    ASSERT_TRUE(spinUntil([&] { return notified("Session offers are off") != nullptr || app.process.state() == QProcess::NotRunning; }, 30s))
        << app.text().toStdString();
    EXPECT_EQ(notified("Session offers are off")->body, "For Zoom. Turn them back on in Settings → Automation & Data.");
    auto storedIgnored = [&] {
        QFile stored(prefs.fileName());
        if (!stored.open(QIODevice::ReadOnly)) return QJsonValue();
        return QJsonDocument::fromJson(stored.readAll()).object().value("ignored_meeting_activity_apps");
    };
    EXPECT_TRUE(spinUntil([&] { return storedIgnored() == QJsonValue(QJsonArray{"zoom"}); }, 10s))
        << "the choice is stored: " << QJsonDocument(QJsonArray{storedIgnored()}).toJson().toStdString();

    // The event starts 30 s after the cloud; a poll after sign-in offers it.
    auto prompt = [&] { return notified(QStringLiteral("Standup")); };
    ASSERT_TRUE(spinUntil([&] { return prompt() != nullptr || app.process.state() == QProcess::NotRunning; }, 120s))
        << app.text().toStdString();
    ASSERT_NE(prompt(), nullptr) << app.text().toStdString();
    const FakeNotificationServer::Request offered = *prompt();
    EXPECT_EQ(offered.body, "Want Rozi in this meeting?");
    EXPECT_GT(offered.timeout, 0) << "a calendar prompt goes when the meeting is long under way";
    EXPECT_LE(offered.timeout, 330'000);
    ASSERT_GE(offered.actions.size(), 2);
    EXPECT_EQ(offered.actions[0], "take_notes");
    EXPECT_EQ(offered.actions[1], "Start session");

    // The desktop reports the chosen action once the App has the server's id for its prompt; the
    // App starts a session for the event, titled after it and carrying its calendar context.
    pause();
    ASSERT_TRUE(answer(offered.id, QStringLiteral("take_notes")));
    struct Row {
        QString title, context;
    };
    auto sessionRows = [&] {
        std::vector<Row> rows;
        QDirIterator it(home.path() + "/data", {"*.db", "*.sqlite"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            try {
                SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
                if (!db.tableExists("sessions")) continue;
                SQLite::Statement q(db, "SELECT COALESCE(title, ''), COALESCE(calendar_context_json, '') FROM sessions");
                while (q.executeStep())
                    rows.push_back({QString::fromStdString(q.getColumn(0).getString()),
                                    QString::fromStdString(q.getColumn(1).getString())});
            } catch (const std::exception &) {
                // being written: read again on the next turn
            }
        }
        return rows;
    };
    auto standup = [&]() -> std::optional<Row> {
        for (const Row &r : sessionRows())
            if (r.title == QLatin1String("Standup") && !r.context.isEmpty()) return r;
        return std::nullopt;
    };
    EXPECT_TRUE(spinUntil([&] { return standup().has_value() || app.process.state() == QProcess::NotRunning; }, 90s))
        << app.text().toStdString();
    const std::optional<Row> row = standup();
    ASSERT_TRUE(row.has_value()) << app.text().toStdString();
    EXPECT_TRUE(row->context.startsWith(R"({"eventId":)")) << row->context.toStdString();

    // Its cloud document carries the context as a map, without "source" for a Google event.
    auto cloudContext = [&]() -> QJsonObject {
        QFile stored(cloudState);
        if (!stored.open(QIODevice::ReadOnly)) return {};
        const QJsonDocument state = QJsonDocument::fromJson(stored.readAll());
        std::function<QJsonObject(const QJsonValue &)> find = [&](const QJsonValue &v) -> QJsonObject {
            if (v.isObject()) {
                const QJsonObject o = v.toObject();
                const QJsonObject fields = o.value("fields").toObject();
                const QJsonObject context = fields.value("calendarContext").toObject().value("mapValue").toObject();
                if (o.value("name").toString().contains("/sessions/") && !context.isEmpty())
                    return context.value("fields").toObject();
                for (const QJsonValue &child : o)
                    if (QJsonObject found = find(child); !found.isEmpty()) return found;
            } else if (v.isArray()) {
                for (const QJsonValue &child : v.toArray())
                    if (QJsonObject found = find(child); !found.isEmpty()) return found;
            }
            return {};
        };
        return find(state.object());
    };
    EXPECT_TRUE(spinUntil([&] { return !cloudContext().isEmpty(); }, 60s)) << app.text().toStdString();
    const QJsonObject context = cloudContext();
    EXPECT_EQ(context.value("eventId").toObject().value("stringValue").toString(), "demo-standup");
    EXPECT_FALSE(context.contains("source")) << QJsonDocument(context).toJson().toStdString();
    EXPECT_FALSE(app.text().contains(cloud.password)) << "the password reached the output";
}

}  // namespace

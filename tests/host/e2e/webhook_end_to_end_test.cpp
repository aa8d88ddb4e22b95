// End to end, webhooks in the shipped program: the development cloud with its demo account (and,
// for the recorded session, its demo calendar), and the `rozi` executable offscreen in a temporary
// home with cloud sync on, driven through the UI driver plugin (ui_driver_plugin.cpp). The test
// makes a webhook on Settings → Automation & Data → Manage Webhooks, copies its signing secret
// from the dialog, and then records a session, at whose end the cloud holds exactly one queued
// event. An EU account makes its webhook through the EU functions, in the EU database.
#include "app_process.h"
#include "cloud_state.h"
#include "fake_model_server.h"
#include "served_speech_model.h"
#include "speaking_pulse_server.h"
#include "support/synthesized_speech.h"

#include <QJsonArray>
#include <QSaveFile>

#include <gtest/gtest.h>

namespace {

using rozi::test::cloudDocuments;
using rozi::test::DevCloud;
using rozi::test::spinUntil;
using namespace std::chrono_literals;

QString stringField(const QJsonObject &fields, const QString &key) {
    return fields.value(key).toObject().value("stringValue").toString();
}

class HostWebhookEndToEnd : public ::testing::Test {
protected:
    // The cloud with `options` beside its demo account, keeping its state in a file the test reads.
    void startCloud(const QStringList &options) {
        ASSERT_TRUE(cloud_.start(true, QStringList(options) << "--state" << cloudState()));
        QDir().mkpath(home_.path() + "/data/Rozi/Rozi");
        QFile prefs(home_.path() + "/data/Rozi/Rozi/preferences.json");
        ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
        prefs.write(QStringLiteral(R"({"isFirstTime": false, "last_shown_update": "%1"})").arg(ROZI_APP_VERSION).toUtf8());
    }

    void startApp(const QProcessEnvironment &extra = {}) {
        QProcessEnvironment env = rozi::test::appEnvironment(cloud_, home_);
        env.insert("ROZI_DEV_CLOUD_SYNC", "on");
        env.insert("TMPDIR", home_.path() + "/tmp");
        QDir().mkpath(home_.path() + "/tmp");
        for (const QString &key : extra.keys()) env.insert(key, extra.value(key));
        ASSERT_TRUE(app_.startDriven(QStringLiteral(ROZI_HOST_PATH), env, QStringLiteral(ROZI_UI_DRIVER_PLUGIN_PATH)))
            << "the UI driver was not loaded\n" << app_.text().toStdString();
    }

    // Settings → Automation & Data → Manage Webhooks, from the empty list through the form to the
    // secret dialog; answers the secret the dialog shows.
    QString createWebhookOnScreen(const QString &url, const QString &event) {
        EXPECT_TRUE(app_.did("click railSettings")) << app_.text().toStdString();
        EXPECT_TRUE(app_.did("click settingsCategory_automation_data"));
        EXPECT_TRUE(app_.did("click manageWebhooksButton"));
        EXPECT_TRUE(app_.did("wait webhooksEmpty")) << "the list of a new account is not empty\n" << app_.text().toStdString();
        EXPECT_TRUE(app_.did("waitText No webhooks yet"));
        EXPECT_TRUE(app_.did("click webhooksEmptyCreate"));
        EXPECT_TRUE(app_.did("click webhookUrlField"));
        EXPECT_TRUE(app_.did("type " + url));
        EXPECT_TRUE(app_.did("click webhookEvent-" + event));
        EXPECT_TRUE(app_.did("click webhookFormSave"));
        EXPECT_TRUE(app_.did("wait webhookSecretText")) << "no secret dialog\n" << app_.text().toStdString();
        const QString shown = app_.ask("print webhookSecretText text");
        EXPECT_TRUE(shown.startsWith("ok ")) << shown.toStdString();
        return shown.section(QStringLiteral("print webhookSecretText text "), 1);
    }

    // The webhooks stored in the cloud's database `database`, as name → fields.
    std::map<QString, QJsonObject> webhooks(const QString &database) const {
        std::map<QString, QJsonObject> out;
        for (const auto &[name, fields] : cloudDocuments(cloudState(), "/webhooks/"))
            if (name.contains("/databases/" + database + "/documents/users/")) out[name] = fields;
        return out;
    }

    // Once the cloud has written its state file after the creation (shortly after each change).
    std::map<QString, QJsonObject> webhooksOnceWritten(const QString &database) const {
        spinUntil([&] { return !cloudDocuments(cloudState(), "/webhooks/").empty(); }, 10s);
        return webhooks(database);
    }

    QString cloudState() const { return cloudDir_.filePath("state.json"); }

    void TearDown() override {
        if (HasFailure()) std::cerr << "--- the App's log ---\n" << app_.text().toStdString() << "\n";
    }

    QTemporaryDir cloudDir_;
    DevCloud cloud_;
    QTemporaryDir home_;
    rozi::test::RunningApp app_;
};

// The screen sends {url, events} without a name, shows the cloud's secret, the copy button puts
// exactly that secret on the clipboard, and the next recorded session's end queues one event.
TEST_F(HostWebhookEndToEnd, AWebhookMadeOnScreenGetsOneEventWhenTheNextSessionEnds) {
    rozi::test::PulseServer pulse;
    ASSERT_TRUE(pulse.start()) << "PulseAudio did not start";
    const std::vector<float> speech = rozi::test::synthesizeSpeech("Good morning everyone. Let us agree on the launch date.");
    ASSERT_FALSE(speech.empty()) << "espeak-ng made no speech";
    const QString wav = pulse.dir.filePath("speech.wav");
    {
        QSaveFile f(wav);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(rozi::test::wavOf(rozi::test::pcm16(speech)));
        ASSERT_TRUE(f.commit());
    }
    rozi::test::SpeechFeed feed(pulse, wav, rozi::test::pcm16(speech));
    feed.start();
    FakeModelServer models;
    const std::optional<QString> speechModels = rozi::test::serveSpeechModelFixture(models);
    ASSERT_TRUE(speechModels) << "the generated Whisper fixture is missing";

    // The calendar's plan gives the session a title of its own: without a language model here,
    // an untitled session sends no "session.ended".
    startCloud({"--demo-calendar"});
    QProcessEnvironment extra;
    extra.insert("PULSE_SERVER", "unix:" + pulse.socket);
    extra.insert("ROZI_DEV_SPEECH_MODELS", *speechModels);
    startApp(extra);

    const QString url = "https://hooks.test/webhook";
    const QString secret = createWebhookOnScreen(url, "session.ended");
    const auto made = webhooksOnceWritten("(default)");
    ASSERT_EQ(made.size(), 1u) << app_.text().toStdString();
    const QJsonObject &fields = made.begin()->second;
    EXPECT_EQ(stringField(fields, "url"), url);
    const QJsonArray events = fields.value("events").toObject().value("arrayValue").toObject().value("values").toArray();
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].toObject().value("stringValue").toString(), "session.ended");
    EXPECT_FALSE(fields.contains("name")) << "a webhook made without a name was sent one";
    EXPECT_EQ(secret, "whsec_dev_" + made.begin()->first.section('/', -1)) << "the dialog shows another secret";

    ASSERT_TRUE(app_.did("click webhook-secret-copy-button"));
    EXPECT_EQ(app_.ask("clipboard"), "ok clipboard " + secret);
    ASSERT_TRUE(app_.did("click webhookSecretClose"));
    EXPECT_TRUE(app_.did("wait webhookRow-0"));
    EXPECT_TRUE(app_.did("click settingsCloseButton"));

    // A session titled after its plan: prepared from the calendar, started from the plan, recorded
    // for some seconds of speech and ended.
    ASSERT_TRUE(app_.did("click railNav_1"));
    ASSERT_TRUE(app_.did("click planned-event-prep-*-demo-standup-*")) << app_.text().toStdString();
    ASSERT_TRUE(app_.did("click planned-editor-title"));
    ASSERT_TRUE(app_.did("type  review"));
    ASSERT_TRUE(app_.did("waitProp planned-editor-heading text Standup review"));
    ASSERT_TRUE(app_.did("click planned-editor-start"));
    ASSERT_TRUE(app_.did("wait sessionEndButton")) << "no recording began\n" << app_.text().toStdString();
    QElapsedTimer recording;
    recording.start();
    spinUntil([&] { return recording.elapsed() > 8'000; }, 20s);
    ASSERT_TRUE(app_.did("click sessionEndButton"));
    ASSERT_TRUE(app_.did("click stopSheetEndButton"));
    EXPECT_TRUE(app_.did("waitProp startSessionButton text Start Session"));
    feed.stop();

    auto queued = [&] { return cloudDocuments(cloudState(), "/documents/webhook-events/"); };
    spinUntil([&] { return !queued().empty() || app_.process.state() == QProcess::NotRunning; }, 90s);
    // A second event would come within moments of the first.
    QElapsedTimer settle;
    settle.start();
    spinUntil([&] { return settle.elapsed() > 3'000; }, 10s);
    const auto documents = queued();
    ASSERT_EQ(documents.size(), 1u) << app_.text().toStdString();
    const QJsonObject event = documents.begin()->second;
    QStringList keys = event.keys();
    keys.sort();
    EXPECT_EQ(keys, QStringList({"attempts", "data", "event", "status", "timestamp", "userId"}));
    EXPECT_EQ(stringField(event, "event"), "session.ended");
    EXPECT_EQ(stringField(event, "status"), "pending");
    EXPECT_EQ(event.value("attempts").toObject().value("integerValue").toString(), "0");
    EXPECT_FALSE(stringField(event, "userId").isEmpty());
    const QJsonObject data = event.value("data").toObject().value("mapValue").toObject().value("fields").toObject();
    EXPECT_EQ(stringField(data, "title"), "Standup review");
    EXPECT_FALSE(stringField(data, "transcript").isEmpty()) << "the event carries no transcript";
    // The App's own output, without the driver's answers (which print the secret it read).
    app_.pump();
    QByteArray logged = app_.out;
    for (const QByteArray &line : app_.err.split('\n'))
        if (!line.startsWith("ROZI_DRIVER ")) logged += line + '\n';
    EXPECT_FALSE(logged.contains(secret.toUtf8())) << "the signing secret reached the log";
}

// An EU account's webhook is made through the EU function and stored in the EU database only.
TEST_F(HostWebhookEndToEnd, AnEuAccountsWebhookIsMadeInTheEuDatabase) {
    startCloud({"--demo-region", "eu"});
    startApp();
    const QString secret = createWebhookOnScreen("https://hooks.test/eu", "todo.exported");
    const auto made = webhooksOnceWritten("rozi-eu");
    EXPECT_TRUE(webhooks("(default)").empty()) << "the webhook went to the US database";
    ASSERT_EQ(made.size(), 1u) << app_.text().toStdString();
    EXPECT_EQ(stringField(made.begin()->second, "url"), "https://hooks.test/eu");
    EXPECT_EQ(secret, "whsec_dev_" + made.begin()->first.section('/', -1));
    ASSERT_TRUE(app_.did("click webhookSecretClose"));
    EXPECT_TRUE(app_.did("wait webhookRow-0")) << "the EU list does not show the new webhook";
}

}  // namespace

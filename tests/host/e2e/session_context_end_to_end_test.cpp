// End to end, what a recap is told about its session: the development cloud with the demo account,
// its seeded meetings and topics, the topic "Budget" holding one file read on another device
// (rozi-seed-meeting --budget-file), the demo calendar (a "Standup" starting 30 s after the cloud)
// and the demo personalization (the saved context "Sales discovery calls"); the `rozi` executable
// offscreen with cloud sync on, a private PulseAudio that hears speech and the served speech model,
// driven through the UI driver plugin (ui_driver_plugin.cpp). A session started from the start
// sheet with that context, the Standup's invite and the topic Budget records a few seconds; its
// recap, asked of the development cloud's language-model proxy and recorded there
// (--record-proxy), carries the context the user gave, the invite and Budget's file, in the order
// the recap prompt gives them.
#include "app_database.h"
#include "app_process.h"
#include "cloud_state.h"
#include "driven_app.h"
#include "fake_model_server.h"
#include "served_speech_model.h"
#include "speaking_pulse_server.h"
#include "support/synthesized_speech.h"

#include <QElapsedTimer>
#include <QSaveFile>

#include <gtest/gtest.h>

#include <iostream>

namespace {

using rozi::test::DevCloud;
using rozi::test::messagesText;
using rozi::test::proxyRequests;
using rozi::test::spinUntil;
using namespace std::chrono_literals;

const QString kContextText = QStringLiteral("I'm Dana Reyes, account executive at Northwind.");
const QString kBudgetFileText = QStringLiteral("Forecast for the quarter: travel spending stays at forty thousand euros.");

class HostSessionContextEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        speechModels_ = rozi::test::serveSpeechModelFixture(speech_);
        ASSERT_TRUE(speechModels_) << "the generated Whisper fixture is missing";
        ASSERT_TRUE(pulse_.start()) << "PulseAudio did not start";
        const std::vector<float> speech =
            rozi::test::synthesizeSpeech("Good morning everyone. Let us go through the travel budget and agree who owns the forecast.");
        ASSERT_FALSE(speech.empty()) << "espeak-ng made no speech";
        const QString wav = pulse_.dir.filePath("speech.wav");
        QSaveFile f(wav);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(rozi::test::wavOf(rozi::test::pcm16(speech)));
        ASSERT_TRUE(f.commit());
        feed_ = std::make_unique<rozi::test::SpeechFeed>(pulse_, wav, rozi::test::pcm16(speech));
        feed_->start();
    }

    void TearDown() override {
        if (!HasFailure()) return;
        QFile log(home_.path() + "/app.log");
        if (log.open(QIODevice::WriteOnly)) log.write(app_.text().toUtf8());
        home_.setAutoRemove(false);
        std::cerr << "The home is kept at " << home_.path().toStdString() << "\n";
    }

    bool running() { return app_.process.state() == QProcess::Running; }
    std::string log() { return app_.text().toStdString(); }

    // The newest session row's column, empty while there is none.
    QString newestSession(const char *column) {
        const QString query = QStringLiteral("SELECT COALESCE(%1, '') FROM sessions ORDER BY id DESC LIMIT 1").arg(QLatin1String(column));
        const QStringList rows = rozi::test::storedRows(home_.path(), "sessions", query.toUtf8().constData());
        return rows.value(0);
    }

    QTemporaryDir cloudDir_, home_;
    FakeModelServer speech_;
    std::optional<QString> speechModels_;
    rozi::test::PulseServer pulse_;
    std::unique_ptr<rozi::test::SpeechFeed> feed_;
    DevCloud cloud_;
    rozi::test::RunningApp app_;
};

TEST_F(HostSessionContextEndToEnd, ARecapCarriesTheUserContextTheInviteAndTheTopicsFiles) {
    const QString cloudState = cloudDir_.filePath("state.json");
    const QString proxyRecord = cloudDir_.filePath("proxy.jsonl");
    const std::optional<QByteArray> seeded = rozi::test::run(QStringLiteral(ROZI_SEED_MEETING_PATH), {"--state", cloudState, "--budget-file"},
                                                             QProcessEnvironment::systemEnvironment(), 120s);
    ASSERT_TRUE(seeded) << "the meetings could not be seeded";
    ASSERT_TRUE(cloud_.start(true, {"--state", cloudState, "--demo-calendar", "--demo-personalization", "--record-proxy", proxyRecord}));

    // Meeting detection on: the calendar prompter keeps the next event the start sheet offers.
    ASSERT_TRUE(rozi::test::writeFirstRunSeen(home_.path(), ROZI_APP_VERSION, R"("theme_mode": "ThemeMode.light", "auto_detect_meetings_enabled": true)"));
    QProcessEnvironment env = rozi::test::appEnvironment(cloud_, home_);
    env.insert("ROZI_DEV_SPEECH_MODELS", *speechModels_);
    env.insert("ROZI_DEV_CLOUD_SYNC", "on");
    env.insert("PULSE_SERVER", "unix:" + pulse_.socket);
    env.insert("TMPDIR", home_.path() + "/tmp");
    QDir().mkpath(home_.path() + "/tmp");
    ASSERT_TRUE(app_.startDriven(QStringLiteral(ROZI_HOST_PATH), env, QStringLiteral(ROZI_UI_DRIVER_PLUGIN_PATH)))
        << "the UI driver was not loaded\n" << log();
    ASSERT_TRUE(app_.did("waitProp startSessionButton text Start Session")) << log();

    // The start sheet offers the Standup's invite once the calendar has been read; until then it is
    // opened again.
    bool invite = false;
    for (int attempt = 0; attempt < 6 && !invite && running(); ++attempt) {
        ASSERT_TRUE(app_.did("click startSessionButton")) << log();
        ASSERT_TRUE(app_.did("wait startSheetStartButton")) << log();
        // A plan of the demo calendar due soon is picked for the session: none is used here.
        if (app_.ask("print start-sheet-plan-picker visible").trimmed().endsWith("true")) {
            ASSERT_TRUE(app_.did("click start-sheet-plan-picker")) << log();
            ASSERT_TRUE(app_.did("click customDropdownItem0")) << log();
            ASSERT_TRUE(app_.did("waitGone customDropdownItem1")) << log();
        }
        invite = app_.did("wait startSheetCalendarChip");
        if (!invite) ASSERT_TRUE(app_.did("click startSheetCancelButton")) << log();
    }
    ASSERT_TRUE(invite) << "the start sheet offers no invite\n" << log();
    ASSERT_TRUE(app_.did("click startSheetContextDropdown")) << log();
    ASSERT_TRUE(app_.did("clickWhere customDropdownItem* label Sales discovery calls")) << "the saved context is not offered\n" << log();
    ASSERT_TRUE(app_.did("waitGone customDropdownItem1")) << log();
    ASSERT_TRUE(app_.did("click startSheetTopicDropdown")) << log();
    ASSERT_TRUE(app_.did("clickWhere customDropdownItem* label Budget")) << "Budget is not offered\n" << log();
    ASSERT_TRUE(app_.did("waitGone customDropdownItem1")) << log();
    ASSERT_TRUE(app_.did("click startSheetStartButton")) << log();
    ASSERT_TRUE(app_.did("wait sessionEndButton")) << "no recording began\n" << log();

    // The session holds the context, the invite and its topic.
    QString cloudId;
    spinUntil([&] { return !(cloudId = newestSession("firestore_id")).isEmpty() || !running(); }, 60s);
    ASSERT_FALSE(cloudId.isEmpty()) << "the recording has no cloud id\n" << log();
    spinUntil([&] { return newestSession("calendar_context_json").contains("Standup") || !running(); }, 30s);
    EXPECT_TRUE(newestSession("session_context_snapshot").contains(kContextText)) << newestSession("session_context_snapshot").toStdString();
    EXPECT_TRUE(newestSession("calendar_context_json").contains("Standup")) << newestSession("calendar_context_json").toStdString();
    EXPECT_FALSE(newestSession("topic_firestore_id").isEmpty()) << "the session is not filed under Budget";

    QElapsedTimer recording;
    recording.start();
    spinUntil([&] { return recording.elapsed() > 10'000 || !running(); }, 30s);
    ASSERT_TRUE(app_.did("click sessionEndButton")) << log();
    ASSERT_TRUE(app_.did("click stopSheetEndButton")) << log();

    // The recap request, once the recap is stored.
    QJsonObject recap;
    spinUntil([&] {
        for (const QJsonObject &request : proxyRequests(proxyRecord))
            if (request.value("intent").toString() == "summary") recap = request;
        return (!recap.isEmpty() && !newestSession("recap").isEmpty()) || !running();
    }, 180s);
    ASSERT_FALSE(recap.isEmpty()) << "no recap was asked of the proxy\n" << log();
    const QString asked = messagesText(recap);
    const qsizetype user = asked.indexOf("<user_context>\n" + kContextText);
    const qsizetype calendar = asked.indexOf("<calendar_context trust=");
    const qsizetype files = asked.indexOf("<reference_documents>");
    EXPECT_GE(user, 0) << "no user context in the recap:\n" << asked.toStdString();
    EXPECT_GE(calendar, 0) << "no invite in the recap:\n" << asked.toStdString();
    EXPECT_TRUE(asked.contains("Standup")) << asked.toStdString();
    EXPECT_TRUE(asked.contains("SESSION TITLE: <calendar_context> carries the invite's Title line.")) << "no title rule for the invite";
    EXPECT_GE(files, 0) << "no reference documents in the recap:\n" << asked.toStdString();
    EXPECT_TRUE(asked.contains("file=\"forecast.txt\"")) << "Budget's file is not named:\n" << asked.toStdString();
    EXPECT_TRUE(asked.contains(kBudgetFileText)) << "Budget's file is not in the recap";
    EXPECT_LT(user, calendar) << "the user context comes before the invite";
    EXPECT_LT(calendar, files) << "the invite comes before the files";
    EXPECT_EQ(app_.process.state(), QProcess::Running) << "the App ended\n" << log();
    EXPECT_FALSE(app_.text().contains(cloud_.password)) << "the password reached the output";
}

}  // namespace

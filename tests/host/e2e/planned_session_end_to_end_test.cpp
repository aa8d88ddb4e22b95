// End to end, a plan prepared from today's calendar: the development cloud with its demo account
// and demo calendar (a "Standup" starting 30 s after the cloud, and two seeded plans), and the
// `rozi` executable offscreen in a temporary home with cloud sync on, a private PulseAudio and a
// loopback server of the speech model, driven through the UI driver plugin (ui_driver_plugin.cpp).
// On the sessions page the test finds today's three events and the seeded plans, presses "Prep" on
// the Standup, types a title into the editor, finds the plan in the cloud and on the device,
// presses Start, and then finds the session titled after the plan, the plan gone from the cloud and
// the device, and the Standup's row (recorded now) gone from the list with it.
#include "app_database.h"
#include "app_process.h"
#include "cloud_state.h"
#include "driven_app.h"
#include "fake_model_server.h"
#include "served_speech_model.h"
#include "support/private_pulse_server.h"

#include <gtest/gtest.h>

namespace {

using rozi::test::cloudDocuments;
using rozi::test::DevCloud;
using rozi::test::spinUntil;
using namespace std::chrono_literals;

QStringList sessionTitles(const QString &home) {
    return rozi::test::storedRows(home, "sessions", "SELECT COALESCE(title, '') FROM sessions");
}

// The titles of the plans the App keeps on the device and has not removed.
QStringList localPlanTitles(const QString &home) {
    return rozi::test::storedRows(home, "personalization_records",
                                "SELECT COALESCE(json_extract(payload_json, '$.title'), '') FROM personalization_records "
                                "WHERE kind = 'plannedSession' AND deleted_at IS NULL");
}

TEST(HostPlannedSessionEndToEnd, APlanPreppedFromTheCalendarReachesTheCloudAndItsSessionUsesItUp) {
    rozi::test::PrivatePulseServer pulse;  // the App's capture; PULSE_SERVER names it
    ASSERT_TRUE(pulse.start()) << "PulseAudio did not start";
    FakeModelServer models;
    const std::optional<QString> speechModels = rozi::test::serveSpeechModelFixture(models);
    ASSERT_TRUE(speechModels) << "the generated Whisper fixture is missing";

    QTemporaryDir cloudDir;
    const QString cloudState = cloudDir.filePath("state.json");
    DevCloud cloud;
    ASSERT_TRUE(cloud.start(true, {"--demo-calendar", "--state", cloudState}));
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

    // The sessions page lists today's three events with the seeded plans.
    ASSERT_TRUE(app.did("click railNav_1")) << app.text().toStdString();
    ASSERT_TRUE(app.did("wait planned-sessions-section")) << app.text().toStdString();
    ASSERT_TRUE(app.did("wait planned-card-demo-plan-oneonone")) << "the plan without an event";
    // An event's card is named after the event alone while no plan is attached to it.
    EXPECT_TRUE(app.did("wait planned-event-*-demo-standup-*-row")) << "the standup, without a plan";
    EXPECT_TRUE(app.did("wait planned-event-*-demo-review-*")) << "the budget review";
    EXPECT_TRUE(app.did("wait planned-dismiss-demo-plan-review")) << "the budget review carries its seeded plan";
    EXPECT_TRUE(app.did("wait planned-event-*-demo-retro-*-row")) << "the retro";
    ASSERT_TRUE(app.did("click planned-event-prep-*-demo-standup-*")) << app.text().toStdString();
    ASSERT_TRUE(app.did("wait planned-page-drawer"));
    ASSERT_TRUE(app.did("click planned-editor-title"));
    ASSERT_TRUE(app.did("type  weekly"));
    ASSERT_TRUE(app.did("waitProp planned-editor-heading text Standup weekly"));

    // After the autosave the plan is in the cloud, linked to the event and prepared.
    auto plan = [&]() -> std::optional<QJsonObject> {
        for (const auto &[name, fields] : cloudDocuments(cloudState, "/plannedSessions/"))
            if (fields.value("title").toObject().value("stringValue").toString() == "Standup weekly") return fields;
        return std::nullopt;
    };
    spinUntil([&] { return plan().has_value() || app.process.state() == QProcess::NotRunning; }, 60s);
    const std::optional<QJsonObject> written = plan();
    ASSERT_TRUE(written) << app.text().toStdString();
    const QJsonObject fields = *written;
    EXPECT_EQ(fields.value("calendarLink").toObject().value("mapValue").toObject().value("fields").toObject()
                  .value("eventId").toObject().value("stringValue").toString(), "demo-standup");
    EXPECT_TRUE(fields.value("prepped").toObject().value("booleanValue").toBool());

    // Start closes the drawer and starts the session, titled after the plan; once it runs, the
    // plan is used up in the cloud.
    // A wait ends early when the App is gone, which fails the check after it.
    EXPECT_TRUE(localPlanTitles(home.path()).contains("Standup weekly")) << localPlanTitles(home.path()).join('|').toStdString();
    const QString planId = fields.value("id").toObject().value("stringValue").toString();
    EXPECT_TRUE(app.did("wait planned-dismiss-" + planId)) << "the Standup's card carries the plan";
    ASSERT_TRUE(app.did("click planned-editor-start"));
    spinUntil([&] { return sessionTitles(home.path()).contains("Standup weekly") || app.process.state() == QProcess::NotRunning; }, 90s);
    EXPECT_TRUE(sessionTitles(home.path()).contains("Standup weekly"))
        << sessionTitles(home.path()).join('|').toStdString() << "\n" << app.text().toStdString();
    spinUntil([&] { return !plan().has_value() || app.process.state() == QProcess::NotRunning; }, 90s);
    EXPECT_FALSE(plan().has_value()) << "the plan's cloud document is still there\n" << app.text().toStdString();
    // On the device the plan is removed too. Back on the list, the Standup, now recorded today,
    // has left the calendar's rows with its plan, and the other two events are still there.
    EXPECT_FALSE(localPlanTitles(home.path()).contains("Standup weekly")) << localPlanTitles(home.path()).join('|').toStdString();
    ASSERT_TRUE(app.did("click sessionDetailsBack"));
    ASSERT_TRUE(app.did("wait planned-sessions-section"));
    EXPECT_TRUE(app.did("waitGone planned-dismiss-" + planId)) << "the used plan is still listed";
    EXPECT_TRUE(app.did("waitGone planned-event-*-demo-standup-*")) << "the recorded Standup is still listed";
    EXPECT_TRUE(app.did("wait planned-event-*-demo-review-*"));
    EXPECT_TRUE(app.did("wait planned-event-*-demo-retro-*-row"));
    EXPECT_EQ(app.process.state(), QProcess::Running) << "the App ended during the session\n" << app.text().toStdString();
    EXPECT_FALSE(app.text().contains(cloud.password)) << "the password reached the output";
}

}  // namespace

// End to end, the topics page in the shipped program as a new user finds it: the development cloud's
// demo account with the seeded meetings and the topics "Budget" ("Weekly sync" filed under it) and
// "Hiring" (made in 2024) (tools/seed_meeting), and the `rozi` executable offscreen with cloud sync
// on, a private PulseAudio and the served speech model, driven through the UI driver plugin
// (ui_driver_plugin.cpp). The page lists the two under the count, Hiring under its year; wide, the
// open topic sits beside a 300-pixel list. A new topic "Roadmap" is stored with the default colour
// and icon and uploaded under a fresh 20-character id, its cloud document written with its keys in
// order, and it leads the list and the sidebar. A sidebar row opens its topic on the page. The
// start sheet offers "No topic" and the topics; a session started under "Budget" is filed under it
// on the device, and once it ends Budget counts two sessions. A topic with an emoji stores the
// emoji's code point. Pictures of each step go to
// ROZI_E2E_PICTURES when it names a folder (ROZI_E2E_DARK=1 for the dark theme).
#include "app_database.h"
#include "app_process.h"
#include "cloud_state.h"
#include "driven_app.h"
#include "fake_model_server.h"
#include "served_speech_model.h"
#include "speaking_pulse_server.h"
#include "support/private_pulse_server.h"

#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using rozi::test::DevCloud;
using rozi::test::spinUntil;
using namespace std::chrono_literals;

using rozi::test::appDatabaseRows;

// The stored topic named `name`: id, color, icon_name, firestore_id, sync_doc_id, session_count.
std::optional<QStringList> topicRow(const QString &home, const QString &name) {
    for (const QStringList &row : appDatabaseRows(home, "topics", "SELECT name, id, color, icon_name, firestore_id, sync_doc_id, session_count FROM topics"))
        if (row.value(0) == name) return row.mid(1);
    return std::nullopt;
}

// The keys of the cloud document `users/{uid}/topics/{id}` in the order the state file keeps them.
QStringList cloudTopicKeys(const QString &stateFile, const QString &topicCloudId) {
    QFile stored(stateFile);
    if (!stored.open(QIODevice::ReadOnly)) return {};
    const auto state = nlohmann::ordered_json::parse(stored.readAll().toStdString(), nullptr, false);
    if (!state.is_object() || !state.contains("databases")) return {};
    const std::string suffix = "/topics/" + topicCloudId.toStdString();
    for (const auto &[db, docs] : state["databases"].items()) {
        if (!docs.is_array()) continue;
        for (const auto &doc : docs) {
            const std::string name = doc.value("name", std::string());
            if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
            if (name.find("/users/") == std::string::npos || !doc.contains("fields")) continue;
            QStringList keys;
            for (const auto &[key, value] : doc["fields"].items()) keys << QString::fromStdString(key);
            return keys;
        }
    }
    return {};
}

// The property `property` of the item `name` as the driver prints it (shown or not).
QString printed(rozi::test::RunningApp &app, const QString &name, const QString &property) {
    const QString command = QStringLiteral("print %1 %2").arg(name, property);
    const QString answer = app.ask(command);
    return answer.startsWith("ok " + command + " ") ? answer.mid(command.size() + 4).trimmed() : QString();
}

// The vertical place of the topics page's row whose title is `title` (a topic's name or a
// divider's year); -1 when it is not shown.
double rowY(rozi::test::RunningApp &app, const QString &title) {
    const QString command = "printWhere topicsListRow title " + title + " y";
    const QString answer = app.ask(command);
    bool ok = false;
    const double y = answer.startsWith("ok " + command + " ") ? answer.mid(command.size() + 4).trimmed().toDouble(&ok) : -1;
    return ok ? y : -1;
}

TEST(HostTopicsEndToEnd, ANewUserFindsTheSeededTopicsMakesOneAndFilesASessionUnderBudget) {
    const QString pictures = qEnvironmentVariable("ROZI_E2E_PICTURES");
    const bool dark = qEnvironmentVariable("ROZI_E2E_DARK") == QLatin1String("1");
    rozi::test::PrivatePulseServer pulse;  // the App's capture; PULSE_SERVER names it
    ASSERT_TRUE(pulse.start()) << "PulseAudio did not start";
    FakeModelServer models;
    const std::optional<QString> speechModels = rozi::test::serveSpeechModelFixture(models);
    ASSERT_TRUE(speechModels) << "the generated Whisper fixture is missing";

    QTemporaryDir cloudDir;
    const QString cloudState = cloudDir.filePath("state.json");
    const std::optional<QByteArray> seeded =
        rozi::test::run(QStringLiteral(ROZI_SEED_MEETING_PATH), {"--state", cloudState}, QProcessEnvironment::systemEnvironment(), 120s);
    ASSERT_TRUE(seeded) << "the meetings could not be seeded";
    DevCloud cloud;
    ASSERT_TRUE(cloud.start(true, {"--state", cloudState}));

    QTemporaryDir home;
    const QString theme = QStringLiteral(R"("theme_mode": "%1")").arg(dark ? "ThemeMode.dark" : "ThemeMode.light");
    ASSERT_TRUE(rozi::test::writeFirstRunSeen(home.path(), ROZI_APP_VERSION, theme));
    rozi::test::RunningApp app;
    const auto picture = [&](const char *name) {
        if (!pictures.isEmpty())
            app.did(QStringLiteral("shot %1/%2-%3.png").arg(pictures, QString::fromLatin1(name), dark ? "dark" : "light"));
    };
    QProcessEnvironment env = rozi::test::appEnvironment(cloud, home);
    env.insert("ROZI_DEV_SPEECH_MODELS", *speechModels);
    env.insert("ROZI_DEV_CLOUD_SYNC", "on");
    env.insert("TMPDIR", home.path() + "/tmp");
    QDir().mkpath(home.path() + "/tmp");
    ASSERT_TRUE(app.startDriven(QStringLiteral(ROZI_HOST_PATH), env, QStringLiteral(ROZI_UI_DRIVER_PLUGIN_PATH)))
        << "the UI driver was not loaded\n" << app.text().toStdString();
    const auto log = [&] { return app.text().toStdString(); };

    // The list: the title with its count, Budget, then Hiring under its year.
    ASSERT_TRUE(app.did("click railNav_2")) << log();
    ASSERT_TRUE(app.did("waitProp topicsListRow title Hiring")) << "the seeded topics are not listed\n" << log();
    EXPECT_EQ(printed(app, "topicsScreen", "layout"), QStringLiteral("topics-list"));
    EXPECT_EQ(printed(app, "topicsTitle", "text"), QStringLiteral("Topics"));
    EXPECT_TRUE(app.did("waitProp topicsCount count 2")) << log();
    const double budget = rowY(app, "Budget"), divider = rowY(app, "2024"), hiring = rowY(app, "Hiring");
    EXPECT_GE(budget, 0);
    EXPECT_LT(budget, divider) << "Budget, then the year of Hiring";
    EXPECT_LT(divider, hiring);
    picture("topics-list");

    // Wide: the open topic beside a list of 300 pixels, with its session.
    ASSERT_TRUE(app.did("resize 1600 1000")) << log();
    ASSERT_TRUE(app.did("clickWhere topicRowName text Budget")) << log();
    EXPECT_TRUE(app.did("waitProp topicsScreen layout topics-split")) << log();
    EXPECT_EQ(printed(app, "topicsListPane", "width"), QStringLiteral("300"));
    ASSERT_TRUE(app.did("wait topicTab_overview")) << log();
    // The wide screen leaves the name to the list beside it; its header line is the same.
    EXPECT_EQ(printed(app, "topicDetailsName", "text"), QStringLiteral("Budget"));
    EXPECT_EQ(printed(app, "topicDetailsMetadata", "text"), QStringLiteral("1 session \u2022 Today"));
    ASSERT_TRUE(app.did("click topicTab_sessions")) << log();
    ASSERT_TRUE(app.did("click topicSessionSelect")) << log();
    EXPECT_TRUE(app.did("waitProp topicSessionMenuItem_* text Weekly sync")) << "Budget's session is not listed\n" << log();
    ASSERT_TRUE(app.did("clickWhere topicSessionMenuItem_* text Weekly sync")) << log();
    EXPECT_TRUE(app.did("waitGone topicSessionMenuItem_*"));
    picture("topics-split");

    // New Topic "Roadmap": stored with the default colour and icon, then uploaded under a new id.
    ASSERT_TRUE(app.did("click topicsNewTopic")) << log();
    ASSERT_TRUE(app.did("click topic-name-field")) << log();
    ASSERT_TRUE(app.did("type Roadmap"));
    ASSERT_TRUE(app.did("click topic-save")) << log();
    ASSERT_TRUE(app.did("waitGone topic-save")) << "the dialog stays open\n" << log();
    const auto uploaded = [&] {
        const std::optional<QStringList> row = topicRow(home.path(), "Roadmap");
        return row && row->value(3) != QLatin1String("<null>");
    };
    ASSERT_TRUE(spinUntil(uploaded, 60s)) << "Roadmap has no cloud id\n" << log();
    const QStringList roadmap = *topicRow(home.path(), "Roadmap");
    EXPECT_EQ(roadmap.value(1), QStringLiteral("fde68a"));
    EXPECT_EQ(roadmap.value(2), QStringLiteral("57559"));
    const QString roadmapId = roadmap.value(3);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9]{20}$")).match(roadmapId).hasMatch()) << roadmapId.toStdString();
    EXPECT_EQ(roadmap.value(4), roadmapId) << "the cloud id is the one reserved for it";
    const QStringList wantKeys = {"userId",      "name",         "description",      "color",       "iconName",
                                  "createdAt",   "updatedAt",    "sessionCount",     "lastSessionDate", "topicContext",
                                  "topicContextUpdatedAt", "dominantSessionType", "isStarred"};
    EXPECT_TRUE(spinUntil([&] { return !cloudTopicKeys(cloudState, roadmapId).isEmpty(); }, 30s)) << "no cloud document of Roadmap";
    EXPECT_EQ(cloudTopicKeys(cloudState, roadmapId), wantKeys);
    // It leads the list and the sidebar.
    EXPECT_TRUE(app.did("waitProp topicsCount count 3")) << log();
    EXPECT_TRUE(app.did("waitProp topicsListRow title Roadmap")) << log();
    EXPECT_LT(rowY(app, "Roadmap"), rowY(app, "Budget")) << "Roadmap is not first";
    if (printed(app, "expandedSidebar", "visible") != QLatin1String("true")) ASSERT_TRUE(app.did("click sidebarToggle")) << log();
    EXPECT_TRUE(app.did("waitProp sidebarTopicRow_0 label Roadmap")) << log();
    picture("topics-created");

    // From another page a sidebar row opens its topic on the topics page.
    ASSERT_TRUE(app.did("clickWhere topicRowName text Hiring")) << log();
    ASSERT_TRUE(app.did("click sidebarSection_highlights")) << log();
    ASSERT_TRUE(app.did("waitGone topicsScreen")) << log();
    ASSERT_TRUE(app.did("clickWhere sidebarTopicRow_* label Budget")) << log();
    EXPECT_TRUE(app.did("wait topicsScreen")) << log();
    EXPECT_TRUE(app.did("wait topicTab_overview")) << log();
    EXPECT_TRUE(spinUntil([&] { return printed(app, "topicDetailsName", "text") == QLatin1String("Budget"); }, 10s))
        << "Budget is not open: " << printed(app, "topicDetailsName", "text").toStdString();

    // The start sheet offers no topic, then the three topics in the list's order.
    ASSERT_TRUE(app.did("waitProp startSessionButton text Start Session")) << log();
    ASSERT_TRUE(app.did("click startSessionButton")) << log();
    ASSERT_TRUE(app.did("wait startSheetStartButton")) << log();
    ASSERT_TRUE(app.did("click startSheetTopicDropdown")) << log();
    ASSERT_TRUE(app.did("wait customDropdownItem3")) << log();
    QStringList offered;
    for (int i = 0; i < 4; ++i) offered << printed(app, QStringLiteral("customDropdownItem%1").arg(i), "label");
    EXPECT_EQ(offered, (QStringList{"No topic", "Roadmap", "Budget", "Hiring"}));
    picture("start-sheet-topics");
    ASSERT_TRUE(app.did("clickWhere customDropdownItem* label Budget")) << log();
    EXPECT_TRUE(app.did("waitGone customDropdownItem1")) << log();
    ASSERT_TRUE(app.did("click startSheetStartButton")) << log();

    // The session is filed under Budget as it starts; once it ends Budget counts two.
    ASSERT_TRUE(app.did("wait sessionEndButton")) << "no recording began\n" << log();
    const std::optional<QStringList> budgetRow = topicRow(home.path(), "Budget");
    ASSERT_TRUE(budgetRow);
    const char *newest = "SELECT COALESCE(CAST(topic_id AS TEXT), '<null>'), COALESCE(topic_firestore_id, '<null>'), COALESCE(title, '') "
                         "FROM sessions ORDER BY id DESC LIMIT 1";
    const auto filed = [&] {
        const std::vector<QStringList> rows = appDatabaseRows(home.path(), "sessions", newest);
        return !rows.empty() && rows.front().value(0) == budgetRow->value(0);
    };
    EXPECT_TRUE(spinUntil(filed, 30s)) << log();
    rozi::test::processEventsFor(3s);
    ASSERT_TRUE(app.did("click sessionEndButton")) << log();
    ASSERT_TRUE(app.did("click stopSheetEndButton")) << log();
    EXPECT_TRUE(app.did("waitProp startSessionButton text Start Session")) << log();
    const std::vector<QStringList> rows = appDatabaseRows(home.path(), "sessions", newest);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front().value(0), budgetRow->value(0)) << "topic_id";
    EXPECT_EQ(rows.front().value(1), budgetRow->value(3)) << "topic_firestore_id";
    const auto counted = [&] {
        const std::optional<QStringList> row = topicRow(home.path(), "Budget");
        return row && row->value(5) == QLatin1String("2");
    };
    EXPECT_TRUE(spinUntil(counted, 30s)) << "Budget's session_count is " << topicRow(home.path(), "Budget").value_or(QStringList{}).value(5).toStdString();

    // A topic with an emoji for its icon: the emoji's code point is stored, and its tile shows it.
    ASSERT_TRUE(app.did("click sidebarSection_topics")) << log();
    ASSERT_TRUE(app.did("click topicsNewTopic")) << log();
    ASSERT_TRUE(app.did("click topic-name-field")) << log();
    ASSERT_TRUE(app.did("type Trips"));
    ASSERT_TRUE(app.did("click topic-icon-mode_1")) << log();
    ASSERT_TRUE(app.did("click topic-emoji-option-15")) << "no \u2708\ufe0f among the emoji\n" << log();
    picture("topic-emoji-dialog");
    ASSERT_TRUE(app.did("click topic-save")) << log();
    ASSERT_TRUE(app.did("waitGone topic-save")) << log();
    EXPECT_TRUE(spinUntil([&] { return topicRow(home.path(), "Trips").has_value(); }, 30s));
    EXPECT_EQ(topicRow(home.path(), "Trips").value_or(QStringList{}).value(2), QStringLiteral("9992"));
    EXPECT_TRUE(app.did("waitProp topicsListRow title Trips")) << log();
    picture("topics-emoji");
    EXPECT_EQ(app.process.state(), QProcess::Running) << "the App ended\n" << log();
    EXPECT_FALSE(app.text().contains(cloud.password)) << "the password reached the output";
}

}  // namespace

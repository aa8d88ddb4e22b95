// End to end, one topic's screen in the shipped program: the development cloud's demo account with
// the seeded meetings, both filed under the topic "Budget" (tools/seed_meeting --both-in-budget), and
// the `rozi` executable offscreen with cloud sync on, driven through the UI driver plugin
// (ui_driver_plugin.cpp). From the topics page the topic opens in a wide window with its header line,
// its tabs and the chat beside them (asked and answered by the cloud's model proxy, both stored on the
// device and in the cloud) and its overview made by that proxy, growing paragraph by paragraph as
// the proxy streams it, and kept on the device and in the cloud; a session opens in the session details beside the list, made once; the highlights and the
// to-dos (by session) show, and ticking the to-do reaches the cloud; a new name typed in the
// settings is saved by itself in one write. A narrow window then shows Chat among the tabs. With
// cloud sync switched off, a regenerated overview is kept on the device only and shown again from
// there. Pictures of each step go to ROZI_E2E_PICTURES when it names a folder (ROZI_E2E_DARK=1 for
// the dark theme).
#include "app_process.h"
#include "cloud_state.h"
#include "driven_app.h"
#include "speaking_pulse_server.h"
#include "app_database.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

using rozi::test::DevCloud;
using rozi::test::spinUntil;
using namespace std::chrono_literals;

// The cloud's topic documents of the state file, as name → fields.
std::map<QString, QJsonObject> topicDocuments(const QString &stateFile) { return rozi::test::cloudDocuments(stateFile, "/topics/"); }

QString stringField(const QJsonObject &fields, const char *key) { return fields.value(key).toObject().value("stringValue").toString(); }

// The property `property` of the item `name` as the driver prints it (shown or not).
QString printed(rozi::test::RunningApp &app, const QString &name, const QString &property) {
    const QString command = QStringLiteral("print %1 %2").arg(name, property);
    const QString answer = app.ask(command);
    return answer.startsWith("ok " + command + " ") ? answer.mid(command.size() + 4).trimmed() : QString();
}

// What the driver noted of `what` ("NAME PROP" since `record`, or "NAME" since `count`).
QString noted(rozi::test::RunningApp &app, const QString &verb, const QString &what) {
    const QString command = verb + u' ' + what;
    const QString answer = app.ask(command);
    return answer.startsWith("ok " + command + " ") ? answer.mid(command.size() + 4) : QString();
}

// The cached overview of the topic `name` in the App's own topics table ("" when none is stored).
QString deviceOverview(const QString &home, const QString &name) {
    const QString query = QStringLiteral("SELECT COALESCE(cached_overview, '') FROM topics WHERE name = '%1'").arg(name);
    const QStringList rows = rozi::test::storedRows(home, "topics", query.toUtf8().constData());
    return rows.value(0);
}

TEST(HostTopicDetailsEndToEnd, ATopicOpensFromTheTopicsPageWithItsSessionsToDosAndSettings) {
    const QString pictures = qEnvironmentVariable("ROZI_E2E_PICTURES");
    const bool dark = qEnvironmentVariable("ROZI_E2E_DARK") == QLatin1String("1");
    rozi::test::RunningApp app;
    const auto picture = [&](const char *name) {
        if (!pictures.isEmpty())
            app.did(QStringLiteral("shot %1/%2-%3.png").arg(pictures, QString::fromLatin1(name), dark ? "dark" : "light"));
    };
    QTemporaryDir cloudDir;
    const QString cloudState = cloudDir.filePath("state.json");
    const std::optional<QByteArray> seeded = rozi::test::run(QStringLiteral(ROZI_SEED_MEETING_PATH), {"--state", cloudState, "--both-in-budget"},
                                                             QProcessEnvironment::systemEnvironment(), 120s);
    ASSERT_TRUE(seeded) << "the meetings could not be seeded";
    DevCloud cloud;
    const QString proxyRecord = cloudDir.filePath("proxy.jsonl");
    const QString writesRecord = cloudDir.filePath("writes.jsonl");
    ASSERT_TRUE(cloud.start(true, {"--state", cloudState, "--record-proxy", proxyRecord, "--record-writes", writesRecord}));
    const auto proxyRequests = [&] {
        QFile record(proxyRecord);
        return record.open(QIODevice::ReadOnly) ? record.readAll().count('\n') : qsizetype(-1);
    };

    QTemporaryDir home;
    const QString theme = QStringLiteral(R"("theme_mode": "%1")").arg(dark ? "ThemeMode.dark" : "ThemeMode.light");
    ASSERT_TRUE(rozi::test::writeFirstRunSeen(home.path(), ROZI_APP_VERSION, theme));
    QProcessEnvironment env = rozi::test::appEnvironment(cloud, home);
    env.insert("ROZI_DEV_CLOUD_SYNC", "on");
    ASSERT_TRUE(app.startDriven(QStringLiteral(ROZI_HOST_PATH), env, QStringLiteral(ROZI_UI_DRIVER_PLUGIN_PATH)))
        << "the UI driver was not loaded\n" << app.text().toStdString();
    ASSERT_TRUE(app.did("resize 1600 1000")) << app.text().toStdString();

    // The topics page lists Budget; it opens beside the list, wide, with both meetings.
    ASSERT_TRUE(app.did("click railNav_2")) << app.text().toStdString();
    // The overview's paragraphs as the screen shows them, from before the topic opens.
    ASSERT_TRUE(app.did("record topicOverviewParagraph_* text"));
    ASSERT_TRUE(app.did("clickWhere topicRowName text Budget")) << "the seeded topic is not listed\n" << app.text().toStdString();
    ASSERT_TRUE(app.did("wait topicTab_overview")) << app.text().toStdString();
    EXPECT_TRUE(app.did("waitProp topicDetailsOverlay layout wide")) << app.text().toStdString();
    // The wide screen leaves the name to the list beside it; its header line is the same.
    EXPECT_EQ(printed(app, "topicDetailsName", "text"), QStringLiteral("Budget"));
    EXPECT_EQ(printed(app, "topicDetailsMetadata", "text"), QStringLiteral("2 sessions \u2022 Today"));
    for (const char *tab : {"overview", "sessions", "todos", "highlights", "settings"})
        EXPECT_TRUE(app.did(QStringLiteral("wait topicTab_") + QString::fromLatin1(tab))) << tab;
    EXPECT_TRUE(app.did("waitGone topicTab_chat")) << "the chat has its column in a wide window";
    EXPECT_TRUE(app.did("wait topicChatColumn"));

    // The overview comes from the cloud's model proxy and is stored with the cloud's topic.
    EXPECT_TRUE(app.did("waitProp topicOverviewParagraph_1 text Its second paragraph.")) << app.text().toStdString();
    // It grew as it streamed: the first paragraph was shown whole while the second had
    // not arrived, and the whole overview shows at the end.
    const QString first = QStringLiteral("A canned overview from the development cloud.");
    const QString whole = first + QStringLiteral(" + Its second paragraph.");
    const QStringList shown = noted(app, "recorded", "topicOverviewParagraph_* text").split(QStringLiteral(" | "));
    EXPECT_TRUE(shown.contains(first) && shown.indexOf(first) < shown.lastIndexOf(whole))
        << "the paragraphs did not come one after the other: " << shown.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(shown.last(), whole);
    const auto storedOverview = [&] {
        for (const auto &[name, fields] : topicDocuments(cloudState))
            if (stringField(fields, "name") == QLatin1String("Budget")) return !stringField(fields, "cachedOverview").isEmpty();
        return false;
    };
    EXPECT_TRUE(spinUntil(storedOverview, 30s)) << "the cloud's topic has no stored overview";
    // On the device too, marked as made only of what may leave it.
    EXPECT_TRUE(spinUntil([&] { return deviceOverview(home.path(), "Budget").endsWith(R"("bg":"uploadable"})"); }, 30s))
        << "the device's topic row holds " << deviceOverview(home.path(), "Budget").toStdString();
    QString topicPath, cloudOverview;
    for (const auto &[name, fields] : topicDocuments(cloudState))
        if (stringField(fields, "name") == QLatin1String("Budget")) {
            topicPath = name.mid(name.indexOf("/topics/"));
            cloudOverview = stringField(fields, "cachedOverview");
        }
    ASSERT_FALSE(topicPath.isEmpty());
    // Opened again, the stored overview is still valid: it shows without asking the model.
    const qsizetype asked = proxyRequests();
    EXPECT_GE(asked, 1) << "the overview was not asked of the proxy";
    // Asked as a stream, and once: no one-shot request followed it.
    QStringList overviewRequests;
    for (const QJsonObject &request : rozi::test::proxyRequests(proxyRecord))
        if (request.value("intent").toString() == QLatin1String("topic_overview"))
            overviewRequests << (request.value("stream").toBool() ? "stream" : "one-shot");
    EXPECT_EQ(overviewRequests, QStringList{"stream"});
    ASSERT_TRUE(app.did("clickWhere topicRowName text Hiring")) << app.text().toStdString();
    ASSERT_TRUE(app.did("clickWhere topicRowName text Budget")) << app.text().toStdString();
    EXPECT_TRUE(app.did("wait topicOverviewParagraph_0")) << app.text().toStdString();
    // A request would follow the listing at once; two seconds of the App's own time show none came.
    rozi::test::processEventsFor(2s);
    EXPECT_EQ(proxyRequests(), asked) << "reopening asked the model again";
    EXPECT_TRUE(app.did("click topicOverviewHeading")) << "the screen, once it rests";
    picture("topic-overview-1600");

    // The chat beside the tabs: a question and the cloud model's answer.
    ASSERT_TRUE(app.did("click topicChatInput")) << app.text().toStdString();
    ASSERT_TRUE(app.did("type What was decided?"));
    ASSERT_TRUE(app.did("click chatSendButton")) << app.text().toStdString();
    EXPECT_TRUE(app.did("waitText What was decided?")) << app.text().toStdString();
    EXPECT_TRUE(app.did("wait topicChatItem_1")) << "no answer\n" << app.text().toStdString();
    const auto answered = [&] {
        return !printed(app, "topicChatItem_0", "text").isEmpty() || !printed(app, "topicChatItem_1", "text").isEmpty();
    };
    EXPECT_TRUE(spinUntil(answered, 30s)) << "the answer stays empty\n" << app.text().toStdString();
    picture("topic-chat-1600");
    // Both are stored on the device under the topic, the question sent; and, with cloud sync on,
    // both go to the topic's cloud chat, marked as made only of what may leave the device.
    const auto chatRows = [&] {
        return rozi::test::storedRows(home.path(), "topic_chat_items",
                                      "SELECT c.sender, c.is_sent, COALESCE(c.metadata, '') FROM topic_chat_items c "
                                      "JOIN topics t ON t.id = c.topic_id WHERE t.name = 'Budget' ORDER BY c.local_db_id");
    };
    const QStringList wantedRows{R"(ChatItemSender.user | 1 | {"bg":"uploadable"})", R"(ChatItemSender.ai | 1 | {"bg":"uploadable"})"};
    EXPECT_TRUE(spinUntil([&] { return chatRows() == wantedRows; }, 30s)) << chatRows().join("\n").toStdString();
    const auto cloudChat = [&] {
        QStringList senders;
        for (const auto &[name, fields] : rozi::test::cloudDocuments(cloudState, topicPath + "/chat_items/")) {
            const QJsonObject metadata = fields.value("metadata").toObject().value("mapValue").toObject().value("fields").toObject();
            senders << stringField(fields, "sender") + u' ' + metadata.value("bg").toObject().value("stringValue").toString();
        }
        senders.sort();
        return senders;
    };
    const QStringList wantedChat{"ChatItemSender.ai uploadable", "ChatItemSender.user uploadable"};
    EXPECT_TRUE(spinUntil([&] { return cloudChat() == wantedChat; }, 30s)) << cloudChat().join("\n").toStdString();

    // Sessions: beside the topics list and the chat the tab is too narrow for its list, so the
    // drop-down names the sessions; "Weekly sync" opens in the session details under it.
    // The newest, "Follow-up call", opens by itself; each session chosen is selected once, its
    // session details made once.
    ASSERT_TRUE(app.did("record topicSessionSelectTitle text"));
    ASSERT_TRUE(app.did("count topicSessionDetails"));
    ASSERT_TRUE(app.did("click topicTab_sessions")) << app.text().toStdString();
    EXPECT_TRUE(app.did("waitProp topicSessionSelectTitle text Follow-up call")) << app.text().toStdString();
    EXPECT_TRUE(app.did("wait topicSessionDetails")) << app.text().toStdString();
    ASSERT_TRUE(app.did("click topicSessionSelect")) << app.text().toStdString();
    EXPECT_TRUE(app.did("waitProp topicSessionMenuItem_* text Follow-up call")) << app.text().toStdString();
    ASSERT_TRUE(app.did("clickWhere topicSessionMenuItem_* text Weekly sync")) << app.text().toStdString();
    ASSERT_TRUE(app.did("wait topicSessionDetails")) << app.text().toStdString();
    EXPECT_TRUE(app.did("waitText Budget review.")) << app.text().toStdString();
    EXPECT_EQ(printed(app, "topicSessionSelect", "visible"), QStringLiteral("true")) << "the drop-down stays over the session";
    EXPECT_TRUE(app.did("waitGone topicSessionMenuItem_*")) << "the drop-down's menu stays open";
    rozi::test::processEventsFor(2s);  // a repeated selection would follow at once
    EXPECT_EQ(noted(app, "recorded", "topicSessionSelectTitle text"), QStringLiteral("Follow-up call | Weekly sync"));
    EXPECT_EQ(noted(app, "counted", "topicSessionDetails"), QStringLiteral("2")) << "a session's details were made more than once";
    picture("topic-sessions-1600");
    // Renamed in its settings (saved as the field is left), the session's entry of the drop-down
    // reads the new title at once.
    ASSERT_TRUE(app.did("click sessionDetailsTab_settings")) << app.text().toStdString();
    ASSERT_TRUE(app.did("click sessionTitleField")) << app.text().toStdString();
    ASSERT_TRUE(app.did("type  notes"));
    ASSERT_TRUE(app.did("click sessionDetailsTab_details")) << app.text().toStdString();
    ASSERT_TRUE(app.did("click topicSessionSelect")) << app.text().toStdString();
    EXPECT_TRUE(app.did("waitProp topicSessionMenuItem_* text Weekly sync notes")) << "the list keeps the old title\n" << app.text().toStdString();
    // The session's details stay as they were through the rename.
    EXPECT_EQ(noted(app, "counted", "topicSessionDetails"), QStringLiteral("2")) << "the session's details were made anew";
    ASSERT_TRUE(app.did("clickWhere topicSessionMenuItem_* text Weekly sync notes")) << app.text().toStdString();
    EXPECT_TRUE(app.did("waitGone topicSessionMenuItem_*"));

    // Highlights: the meeting's two.
    ASSERT_TRUE(app.did("click topicTab_highlights")) << app.text().toStdString();
    EXPECT_TRUE(app.did("wait topicHighlightRow_1")) << app.text().toStdString();
    picture("topic-highlights-1600");

    // To-Dos: the meeting's to-do; ticking it greys it and reaches the cloud's session.
    ASSERT_TRUE(app.did("click topicTab_todos")) << app.text().toStdString();
    ASSERT_TRUE(app.did("waitProp todoItemText text Send the budget")) << app.text().toStdString();
    // Due tomorrow, it opens grouped by due date; grouped by session, it is under the meeting's new
    // title.
    EXPECT_TRUE(app.did("waitProp topic-todos-organization-label text By due date")) << app.text().toStdString();
    EXPECT_TRUE(app.did("waitProp topic-todos-section-title text Next 7 days")) << app.text().toStdString();
    ASSERT_TRUE(app.did("click topic-todos-organization")) << app.text().toStdString();
    ASSERT_TRUE(app.did("click topic-todos-organize-session")) << app.text().toStdString();
    EXPECT_TRUE(app.did("waitProp topic-todos-organization-label text By session")) << app.text().toStdString();
    EXPECT_TRUE(app.did("waitProp topic-todos-section-title text Weekly sync notes")) << app.text().toStdString();
    EXPECT_TRUE(app.did("waitProp todoItemText text Send the budget")) << app.text().toStdString();
    picture("topic-todos-1600");
    ASSERT_TRUE(app.did("click todoItemCheckbox")) << app.text().toStdString();
    // Done, it moves under the folded list of completed to-dos, greyed.
    ASSERT_TRUE(app.did("click topic-todos-completed-toggle")) << app.text().toStdString();
    EXPECT_TRUE(app.did("waitProp todoItemCheckbox value true")) << app.text().toStdString();
    picture("topic-todos-ticked-1600");
    const auto tickedInTheCloud = [&] {
        for (const auto &[name, fields] : rozi::test::cloudDocuments(cloudState, "/sessions/")) {
            if (!stringField(fields, "title").startsWith(QLatin1String("Weekly sync"))) continue;
            const QString text = QString::fromUtf8(QJsonDocument(fields).toJson(QJsonDocument::Compact));
            if (text.contains("Send the budget") &&
                (text.contains(R"("completed":{"booleanValue":true})") || text.contains(R"(\"completed\":true)")))
                return true;
        }
        return false;
    };
    EXPECT_TRUE(spinUntil(tickedInTheCloud, 30s)) << "the cloud's session does not hold the ticked to-do";

    // Settings: a new name is saved by itself, shown in the header and stored in the cloud.
    ASSERT_TRUE(app.did("click topicTab_settings")) << app.text().toStdString();
    ASSERT_TRUE(app.did("click topicSettingsName")) << app.text().toStdString();
    const int writesBefore = rozi::test::documentWrites(writesRecord, topicPath);
    ASSERT_TRUE(app.did("record topicSettingsStatusText text"));
    // Saved 2 s after the typing and "Saved" gone 3 s later: at least 5 s from before the typing was
    // sent (a lower bound only, counted from before the App can act, so no delay of this process
    // or the App can shorten it; 4.5 s leaves room for a timer that fires a little early).
    QElapsedTimer sinceTyping;
    sinceTyping.start();
    ASSERT_TRUE(app.did("type  2027"));
    EXPECT_TRUE(app.did("waitProp topicSettingsStatusText text Saved")) << app.text().toStdString();
    EXPECT_TRUE(app.did("waitGone topicSettingsStatusText")) << app.text().toStdString();
    EXPECT_GE(sinceTyping.elapsed(), 4500) << "\"Saved\" went too soon";
    EXPECT_EQ(noted(app, "recorded", "topicSettingsStatusText text"), QStringLiteral("Saving... | Saved"));
    EXPECT_TRUE(app.did("waitProp topicRowName text Budget 2027")) << "the list beside keeps the old name\n" << app.text().toStdString();
    const auto renamedInTheCloud = [&] {
        for (const auto &[name, fields] : topicDocuments(cloudState))
            if (stringField(fields, "name") == QLatin1String("Budget 2027")) return true;
        return false;
    };
    EXPECT_TRUE(spinUntil(renamedInTheCloud, 30s)) << "the cloud's topic keeps its old name";
    EXPECT_EQ(rozi::test::documentWrites(writesRecord, topicPath) - writesBefore, 1) << "the typed name was not saved in one write";
    picture("topic-settings-1600");

    // Narrow: the tabs as pills, with Chat among them.
    ASSERT_TRUE(app.did("resize 700 1000")) << app.text().toStdString();
    EXPECT_TRUE(app.did("waitProp topicDetailsOverlay layout narrow")) << app.text().toStdString();
    EXPECT_TRUE(app.did("wait topicTab_chat")) << app.text().toStdString();
    EXPECT_TRUE(app.did("waitProp topicDetailsName text Budget 2027")) << app.text().toStdString();
    EXPECT_TRUE(app.did("waitText 2 sessions \u2022 Today")) << app.text().toStdString();
    // Each tab, for the pictures.
    const std::pair<const char *, const char *> narrowTabs[] = {
        {"chat", "topicChatInput"}, {"todos", "todoItemText"}, {"highlights", "topicHighlightRow_1"}, {"settings", "topicSettingsName"}};
    for (const auto &[tab, shown] : narrowTabs) {
        ASSERT_TRUE(app.did(QStringLiteral("click topicTab_") + QString::fromLatin1(tab))) << app.text().toStdString();
        EXPECT_TRUE(app.did(QStringLiteral("wait ") + QString::fromLatin1(shown))) << tab << "\n" << app.text().toStdString();
        picture(QStringLiteral("topic-%1-700").arg(QString::fromLatin1(tab)).toLatin1().constData());
    }
    ASSERT_TRUE(app.did("click topicTab_overview")) << app.text().toStdString();
    EXPECT_TRUE(app.did("wait topicOverviewParagraph_0")) << app.text().toStdString();
    picture("topic-overview-700");
    ASSERT_TRUE(app.did("click topicTab_sessions")) << app.text().toStdString();
    EXPECT_TRUE(app.did("wait topicSessionRow_1")) << app.text().toStdString();
    // The session opened again shows the to-do ticked in the To-Dos tab.
    EXPECT_TRUE(app.did("waitProp todoItemText text Send the budget")) << app.text().toStdString();
    EXPECT_TRUE(app.did("waitProp todoItemCheckbox value true")) << "the session details show the to-do unticked\n" << app.text().toStdString();
    picture("topic-sessions-700");

    // Cloud sync switched off: a regenerated overview may use every session, carries no marker, is
    // kept on the device only and shows again from there without a new request.
    ASSERT_TRUE(app.did("resize 1600 1000")) << app.text().toStdString();
    ASSERT_TRUE(app.did("click railSettings")) << app.text().toStdString();
    ASSERT_TRUE(app.did("click settingsCategory_privacy")) << app.text().toStdString();
    ASSERT_TRUE(app.did("click system-cloud-sync-toggle")) << app.text().toStdString();
    ASSERT_TRUE(app.did("waitProp cloudSyncSwitch value false")) << app.text().toStdString();
    const int writesWhileSyncing = rozi::test::documentWrites(writesRecord, topicPath);
    ASSERT_TRUE(app.did("click railNav_2")) << app.text().toStdString();
    ASSERT_TRUE(app.did("clickWhere topicRowName text Budget 2027")) << app.text().toStdString();
    ASSERT_TRUE(app.did("click topicTab_overview")) << app.text().toStdString();
    EXPECT_TRUE(app.did("wait topicOverviewParagraph_0")) << app.text().toStdString();
    const qsizetype beforeRegenerating = proxyRequests();
    ASSERT_TRUE(app.did("click topicOverviewRegenerateButton")) << app.text().toStdString();
    EXPECT_TRUE(spinUntil([&] { return proxyRequests() > beforeRegenerating; }, 30s)) << "the regenerate asked nothing";
    const auto storedWithoutMarker = [&] {
        const QString stored = deviceOverview(home.path(), "Budget 2027");
        return stored.startsWith(u'{') && stored.contains("overviewParagraphs") && !stored.contains(R"("bg")");
    };
    EXPECT_TRUE(spinUntil(storedWithoutMarker, 30s)) << "the device's topic row holds "
                                                     << deviceOverview(home.path(), "Budget 2027").toStdString();
    EXPECT_TRUE(app.did("wait topicOverviewParagraph_0")) << app.text().toStdString();
    rozi::test::processEventsFor(2s);  // what a write to the cloud would take
    EXPECT_EQ(rozi::test::documentWrites(writesRecord, topicPath), writesWhileSyncing) << "the cloud's topic was written with sync off";
    for (const auto &[name, fields] : topicDocuments(cloudState))
        if (name.endsWith(topicPath)) EXPECT_EQ(stringField(fields, "cachedOverview"), cloudOverview);
    const qsizetype regenerated = proxyRequests();
    ASSERT_TRUE(app.did("clickWhere topicRowName text Hiring")) << app.text().toStdString();
    ASSERT_TRUE(app.did("clickWhere topicRowName text Budget 2027")) << app.text().toStdString();
    EXPECT_TRUE(app.did("wait topicOverviewParagraph_0")) << app.text().toStdString();
    rozi::test::processEventsFor(2s);
    EXPECT_EQ(proxyRequests(), regenerated) << "the overview kept on the device was not used";
    EXPECT_TRUE(app.did("click topicOverviewHeading")) << "the screen, once it rests";
    picture("topic-overview-sync-off-1600");
}

}  // namespace

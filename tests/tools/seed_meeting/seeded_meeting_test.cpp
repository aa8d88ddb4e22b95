// The demo meeting recorded through the App's own chain, as the App reads it back: its
// entry in the cloud session list and its session document, through the App's own mappers, after
// the state file round trip that the development cloud loads; and the seeding program keeps what
// the file held.
#include "support/weekly_sync_recording.h"

#include "features/history/session_list_projection_mapper.h"
#include "runtime/json_variant.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;
const QString kDatabase = QStringLiteral("(default)");

Json readBack(firebase::fake::FakeCloud &cloud, const QString &uid, const QString &id) {
    const std::optional<firebase::Map> document = cloud.document(kDatabase, "users/" + uid + "/sessions/" + id);
    if (!document) return nullptr;
    session_list_projection::SessionDocumentContext context;
    context.uid = uid;
    return session_list_projection::mapFirestoreSessionDocument(document, id, context).value_or(Json(nullptr));
}

}  // namespace

TEST(ToolsSeedMeeting, TheChainLeavesTheWeeklySyncWithItsRecapToDoAndNotesInTheCloud) {
    firebase::fake::FakeCloud cloud;
    ASSERT_NE(cloud.start(), 0);
    const QString uid = cloud.createUser("demo@rozi.dev", "pw");
    QTemporaryDir work;
    QString error;
    // A caller's extras run while the session records and once the meeting is in the cloud.
    int hooked = 0, whileRecording = 0;
    rozi::test::WeeklySyncExtras extras;
    extras.whileRecording = [&](SessionController &controller, const std::function<void()> &step) {
        ++whileRecording;
        EXPECT_TRUE(controller.isActive());
        step();
    };
    extras.afterRecording = [&](firebase::fake::FakeCloud &, const QString &database, const QString &owner, const rozi::test::SeededMeeting &m) {
        ++hooked;
        EXPECT_EQ(database, kDatabase);
        EXPECT_EQ(owner, uid);
        EXPECT_FALSE(m.sessionId.isEmpty());
    };
    const std::optional<rozi::test::SeededMeeting> meeting =
        rozi::test::recordWeeklySync(cloud, "demo@rozi.dev", "pw", QStringLiteral(ZUVEZIROZ_LIBRARY), work.path(), &error, extras);
    ASSERT_TRUE(meeting) << error.toStdString();
    EXPECT_EQ(hooked, 1);
    EXPECT_EQ(whileRecording, 1);
    // The two sentences reached the session row and its cloud document through Deepgram; the recap,
    // then the notes, came through the model proxy.
    EXPECT_TRUE(meeting->document.value(u"transcript").toString().contains("send the budget tomorrow")) << meeting->document.value(u"transcript").toString().toStdString();
    ASSERT_EQ(cloud.streamedExchanges().size(), 2u);
    EXPECT_TRUE(cloud.streamedExchanges()[0]->request().body.contains(R"("v-urer-azazad":"summary")"));
    EXPECT_TRUE(cloud.streamedExchanges()[1]->request().body.contains(R"("v-urer-azazad":"meeting_minutes")"));

    // The state file round trip the development cloud loads.
    QTemporaryDir dir;
    const QString state = dir.filePath("state.json");
    ASSERT_TRUE(cloud.saveState(state));
    firebase::fake::FakeCloud loaded;
    ASSERT_TRUE(loaded.loadState(state));

    const std::optional<firebase::Map> entry = loaded.document(kDatabase, "users/" + uid + "/sessionList/" + meeting->sessionId);
    ASSERT_TRUE(entry);
    const Json row = session_list_projection::mapSessionListProjection(*entry, meeting->sessionId, uid);
    EXPECT_EQ(row["title"], "Weekly sync");
    EXPECT_EQ(row["firestore_id"], meeting->sessionId.toStdString());
    EXPECT_EQ(row["session_type"], "business_meetings");

    const Json session = readBack(loaded, uid, meeting->sessionId);
    ASSERT_TRUE(session.is_object());
    EXPECT_EQ(session["title"], "Weekly sync");
    EXPECT_EQ(session["recap"], "## Overview\nBudget review.");
    EXPECT_EQ(session["meeting_minutes"], "# Weekly sync\n\n## Agenda\n- Budget");
    Json todos = session["user_todos"];
    if (todos.is_string()) todos = JsonVariant::parseText<Json>(todos.get<std::string>()).value_or(Json());
    ASSERT_TRUE(todos.is_array()) << session["user_todos"].dump();
    ASSERT_EQ(todos.size(), 1u);
    const Json &todo = todos[0];
    EXPECT_EQ(todo["text"], "Send the budget");
    EXPECT_EQ(todo["dueDate"], "tomorrow");
    EXPECT_EQ(todo["completed"], false);
    EXPECT_EQ(todo["is_exported"], false);
    EXPECT_EQ(todo["id"].get<std::string>().size(), 36u) << "a uuid";
}

TEST(ToolsSeedMeeting, TheProgramAddsTheMeetingAndKeepsWhatTheStateHeld) {
    QTemporaryDir dir;
    const QString state = dir.filePath("state.json");
    QString uid;
    {
        firebase::fake::FakeCloud cloud(QStringLiteral("rozi-dev"));
        uid = cloud.createUser("demo@rozi.dev", "pw");
        cloud.putDocument(kDatabase, "users/" + uid + "/settings/kept", firebase::Map{{"x", firebase::Value(1)}});
        ASSERT_TRUE(cloud.saveState(state));
    }
    {
        QProcess seed;
        seed.start(QStringLiteral(SEED_MEETING_PROGRAM), {QStringLiteral("--state"), state});
        ASSERT_TRUE(seed.waitForFinished(60'000));
        EXPECT_EQ(seed.exitCode(), 0) << seed.readAllStandardError().toStdString();
    }
    firebase::fake::FakeCloud cloud(QStringLiteral("rozi-dev"));
    ASSERT_TRUE(cloud.loadState(state));
    EXPECT_EQ(cloud.uidForEmail("demo@rozi.dev"), uid) << "the same demo user";
    EXPECT_TRUE(cloud.document(kDatabase, "users/" + uid + "/settings/kept"));
    EXPECT_TRUE(cloud.document(kDatabase, "users/" + uid).has_value()) << "the onboarded user document";
    int listed = 0;
    for (const QString &path : cloud.documentPaths(kDatabase, "users/" + uid + "/sessionList/")) {
        const QString id = path.section('/', -1);
        EXPECT_EQ(readBack(cloud, uid, id)["title"], "Weekly sync");
        ++listed;
    }
    EXPECT_EQ(listed, 1);

    // A state file that cannot be read is left as it is.
    QFile broken(dir.filePath("broken.json"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("{not json");
    broken.close();
    QProcess seed;
    seed.start(QStringLiteral(SEED_MEETING_PROGRAM), {QStringLiteral("--state"), broken.fileName()});
    ASSERT_TRUE(seed.waitForFinished(30'000));
    EXPECT_NE(seed.exitCode(), 0);
    ASSERT_TRUE(broken.open(QIODevice::ReadOnly));
    EXPECT_EQ(broken.readAll(), "{not json");
}

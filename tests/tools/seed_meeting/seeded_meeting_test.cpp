// The demo meeting as the App reads it back: its entry in the cloud session list and its session
// document, through the App's own mappers, after the state file round trip that the development
// cloud loads; and the seeding program keeps what the file held.
#include "support/seeded_meeting.h"

#include "features/history/session_list_projection_mapper.h"

#include <QFile>
#include <QProcess>
#include <QTimeZone>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;
const QString kDatabase = QStringLiteral("(default)");
const QDateTime kStart(QDate(2026, 12, 17), QTime(10, 0), QTimeZone::utc());

Json readBack(firebase::fake::FakeCloud &cloud, const QString &uid, const QString &id) {
    const std::optional<firebase::Map> document = cloud.document(kDatabase, "users/" + uid + "/sessions/" + id);
    if (!document) return nullptr;
    session_list_projection::SessionDocumentContext context;
    context.uid = uid;
    return session_list_projection::mapFirestoreSessionDocument(document, id, context).value_or(Json(nullptr));
}

}  // namespace

TEST(ToolsSeedMeeting, TheAppReadsTheWeeklySyncWithItsRecapToDoAndNotes) {
    firebase::fake::FakeCloud cloud;
    const QString uid = cloud.createUser("demo@rozi.dev", "pw");
    int hooked = 0;
    const rozi::test::SeededMeeting meeting = rozi::test::seedWeeklySync(
        cloud, kDatabase, uid, kStart, [&](firebase::fake::FakeCloud &, const QString &database, const QString &owner, const rozi::test::SeededMeeting &m) {
            ++hooked;
            EXPECT_EQ(database, kDatabase);
            EXPECT_EQ(owner, uid);
            EXPECT_EQ(m.sessionId, rozi::test::kWeeklySyncSessionId);
        });
    EXPECT_EQ(hooked, 1);

    // The state file round trip the development cloud loads.
    QTemporaryDir dir;
    const QString state = dir.filePath("state.json");
    ASSERT_TRUE(cloud.saveState(state));
    firebase::fake::FakeCloud loaded;
    ASSERT_TRUE(loaded.loadState(state));

    const std::optional<firebase::Map> entry = loaded.document(kDatabase, "users/" + uid + "/sessionList/" + meeting.sessionId);
    ASSERT_TRUE(entry);
    const Json row = session_list_projection::mapSessionListProjection(*entry, meeting.sessionId, uid);
    EXPECT_EQ(row["title"], "Weekly sync");
    EXPECT_EQ(row["firestore_id"], meeting.sessionId.toStdString());
    EXPECT_EQ(row["duration"], 25);
    EXPECT_EQ(row["session_type"], "business_meetings");

    const Json session = readBack(loaded, uid, meeting.sessionId);
    ASSERT_TRUE(session.is_object());
    EXPECT_EQ(session["title"], "Weekly sync");
    EXPECT_EQ(session["recap"], "## Overview\nBudget review.");
    EXPECT_EQ(session["meeting_minutes"], "# Weekly sync\n\n## Agenda\n- Budget");
    ASSERT_TRUE(session["user_todos"].is_array());
    ASSERT_EQ(session["user_todos"].size(), 1u);
    const Json &todo = session["user_todos"][0];
    EXPECT_EQ(todo["text"], "Send the budget");
    EXPECT_EQ(todo["dueDate"], "tomorrow");
    EXPECT_EQ(todo["completed"], false);
    EXPECT_EQ(todo["is_exported"], false);
    EXPECT_EQ(todo["id"].get<std::string>().size(), 36u) << "a uuid";
}

TEST(ToolsSeedMeeting, TheProgramAddsTheMeetingOnceAndKeepsWhatTheStateHeld) {
    QTemporaryDir dir;
    const QString state = dir.filePath("state.json");
    QString uid;
    {
        firebase::fake::FakeCloud cloud(QStringLiteral("rozi-dev"));
        uid = cloud.createUser("demo@rozi.dev", "pw");
        cloud.putDocument(kDatabase, "users/" + uid + "/settings/kept", firebase::Map{{"x", firebase::Value(1)}});
        ASSERT_TRUE(cloud.saveState(state));
    }
    for (int run = 0; run < 2; ++run) {
        QProcess seed;
        seed.start(QStringLiteral(SEED_MEETING_PROGRAM), {QStringLiteral("--state"), state});
        ASSERT_TRUE(seed.waitForFinished(30'000));
        EXPECT_EQ(seed.exitCode(), 0) << seed.readAllStandardError().toStdString();
    }
    firebase::fake::FakeCloud cloud(QStringLiteral("rozi-dev"));
    ASSERT_TRUE(cloud.loadState(state));
    EXPECT_EQ(cloud.uidForEmail("demo@rozi.dev"), uid) << "the same demo user";
    EXPECT_TRUE(cloud.document(kDatabase, "users/" + uid + "/settings/kept"));
    EXPECT_TRUE(cloud.document(kDatabase, "users/" + uid).has_value()) << "the onboarded user document";
    EXPECT_EQ(readBack(cloud, uid, rozi::test::kWeeklySyncSessionId)["title"], "Weekly sync");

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

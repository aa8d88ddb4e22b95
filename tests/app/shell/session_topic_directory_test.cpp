// The session start's view of the topics: the registered topic controller's topics, and the touch
// that moves the started session's topic's last activity and recounts it; the start sheet's keys.
#include "shell/topics_wiring.h"
#include "shell/topic_services.h"
#include "support/topic_controller_twin.h"

#include "shell/start_sheet_wiring.h"
#include "features/topics/app_services.h"
#include "features/topics/ports.h"

#include "runtime/clock.h"
#include "runtime/service_registry.h"
#include "support/run_task.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

namespace {

// The columns of the `topics` table the controller reads.
void createTopicsTable(SQLite::Database &db) {
    db.exec("CREATE TABLE topics (id INTEGER PRIMARY KEY, user_id TEXT NOT NULL, firestore_id TEXT, sync_doc_id TEXT, name TEXT NOT NULL, "
            "description TEXT, color TEXT, icon_name TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, session_count INTEGER "
            "DEFAULT 0, last_session_date TEXT, cached_overview TEXT, overview_updated_at TEXT, topic_context TEXT, "
            "topic_context_updated_at TEXT, is_shared INTEGER NOT NULL DEFAULT 0, share_meta TEXT, owner_id TEXT, "
            "dominant_session_type TEXT, is_starred INTEGER NOT NULL DEFAULT 0)");
}

// A topic controller of the user "ada" over `db`, registered, handed to the topics' ports as
// start-up does, and loaded.
TopicController *loadedTopicController(SQLite::Database &db) {
    TopicControllerTwin::Script environment;
    environment.currentUid = [] { return QStringLiteral("ada"); };
    environment.database = [&db]() -> QCoro::Task<SQLite::Database *> { co_return &db; };
    auto *controller = registry().put(std::make_unique<TopicController>(environment));
    topics::installController(controller);
    topicServices().topics = controller;
    rozi::test::runTask(controller->loadTopics());
    return controller;
}

TEST(AppTopicsSessionTopicDirectory, TheStartTouchesItsTopicAndRecountsIt) {
    registry().removeAll();
    SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    createTopicsTable(db);
    // The columns the topic's session list reads.
    db.exec("CREATE TABLE sessions (id INTEGER PRIMARY KEY, user_id TEXT, firestore_id TEXT, date TEXT, session_type TEXT, topic_id INTEGER, "
            "topic_org_id TEXT, duration INTEGER, title TEXT, device_id TEXT, audio_file_path TEXT, cleaned_at TEXT, "
            "topic_firestore_id TEXT, has_modern_chat INTEGER, needs_icloud_upload INTEGER, icloud_audio_key TEXT, "
            "custom_session_type_id TEXT, transcript TEXT, cleaned_transcript TEXT, user_todos TEXT)");
    db.exec("INSERT INTO topics(id, user_id, firestore_id, sync_doc_id, name, created_at, updated_at) VALUES (1, 'ada', 't-budget', "
            "'t-budget', 'Budget', '2024-01-02T10:00:00', '2024-01-02T10:00:00')");
    db.exec("INSERT INTO sessions(user_id, firestore_id, date, topic_id) VALUES ('ada', 's1', '2024-05-01T10:00:00', 1), "
            "('ada', 's2', '2024-05-02T10:00:00', 1)");
    loadedTopicController(db);

    const std::shared_ptr<SessionTopicDirectory> directory = sessionTopicDirectory();
    const std::vector<SessionTopicRef> refs = directory->topics();
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(refs[0].localId, 1);
    EXPECT_EQ(refs[0].cloudId, QStringLiteral("t-budget"));
    const QDateTime started(QDate(2026, 3, 5), QTime(9, 30));
    rozi::test::runTask(directory->updateTopic(refs[0], started));
    EXPECT_EQ(db.execAndGet("SELECT updated_at FROM topics WHERE id = 1").getString(), topic_forms::rowDate(started).toStdString());
    rozi::test::runTask(directory->updateTopicStats(1, true));
    EXPECT_EQ(db.execAndGet("SELECT session_count FROM topics WHERE id = 1").getInt(), 2);
    registry().removeAll();
}

// The start sheet offers the own topics, not one another user shared, and finds a picked topic by
// its key at the start: the cloud id, or the local id, which still names a topic uploaded since
// it was picked; a shared topic is found by neither.
TEST(AppTopicsSessionTopicDirectory, TheSheetOffersOwnTopicsAndFindsAPickByEitherIdButNeverASharedOne) {
    registry().removeAll();
    SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    createTopicsTable(db);
    db.exec("INSERT INTO topics(id, user_id, firestore_id, sync_doc_id, name, created_at, updated_at, is_shared, owner_id) VALUES "
            "(1, 'ada', 't-budget', 't-budget', 'Budget', '2024-01-02T10:00:00', '2024-01-02T10:00:00', 0, NULL), "
            "(2, 'ada', NULL, NULL, 'Local', '2024-01-03T10:00:00', '2024-01-03T10:00:00', 0, NULL), "
            "(3, 'ada', 't-shared', 't-shared', 'Shared', '2024-01-04T10:00:00', '2024-01-04T10:00:00', 1, 'bob')");
    TopicController *controller = loadedTopicController(db);
    ASSERT_EQ(controller->topics().size(), 3u);

    start_sheet::Topics &sheet = *start_sheet_wiring::appPorts().topics;
    QStringList offered;
    for (const SheetTopic &t : rozi::test::runTask(sheet.load())) offered << t.name;
    offered.sort();
    EXPECT_EQ(offered, (QStringList{"Budget", "Local"}));

    // Local is uploaded after it was picked by its local id.
    db.exec("UPDATE topics SET firestore_id = 't-local', sync_doc_id = 't-local' WHERE id = 2");
    rozi::test::runTask(controller->loadTopics());
    const struct {
        const char *key;
        const char *found;  // "" for none
    } cases[] = {
        {"t-budget", "Budget"}, {"1", "Budget"}, {"2", "Local"}, {"t-local", "Local"},
        {"t-shared", ""},       {"3", ""},       {"gone", ""},   {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        const std::optional<SheetTopic> topic = sheet.resolveSelection(QString::fromLatin1(c.key));
        EXPECT_EQ(topic ? topic->name : QString(), QString::fromLatin1(c.found));
    }
    registry().removeAll();
}

// The topic a plan started from the sheet is filed under: by its cloud id, by the id reserved for
// it before its upload, or by its local id; a team topic is not offered.
TEST(AppTopicsSessionTopicDirectory, ThePlansTopicIsFoundByItsCloudIdItsReservedIdOrItsLocalId) {
    registry().removeAll();
    SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    createTopicsTable(db);
    db.exec("INSERT INTO topics(id, user_id, firestore_id, sync_doc_id, name, created_at, updated_at) VALUES "
            "(1, 'ada', 't-budget', 't-budget', 'Budget', '2024-01-02T10:00:00', '2024-01-02T10:00:00'), "
            "(2, 'ada', NULL, NULL, 'Local', '2024-01-03T10:00:00', '2024-01-03T10:00:00'), "
            "(3, 'ada', NULL, 'Rsv00000000000000003', 'Reserved', '2024-01-04T10:00:00', '2024-01-04T10:00:00')");
    TopicController *controller = loadedTopicController(db);
    ASSERT_EQ(controller->topics().size(), 3u);

    struct Case {
        const char *orgId;
        const char *cloudId;
        std::optional<qint64> localId;
        const char *found;  // "" for none
    };
    const Case cases[] = {
        {"", "t-budget", std::nullopt, "Budget"},
        {"", "Rsv00000000000000003", std::nullopt, "Reserved"},
        {"", "", 2, "Local"},
        {"", "gone", std::nullopt, ""},
        {"org-1", "t-budget", std::nullopt, ""},
    };
    start_sheet::Topics &sheet = *start_sheet_wiring::appPorts().topics;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cloudId);
        const auto topic = sheet.resolveTopic(QString::fromLatin1(c.orgId), QString::fromLatin1(c.cloudId), c.localId);
        EXPECT_EQ(topic ? topic->name : QString(), QString::fromLatin1(c.found));
    }
    registry().removeAll();
}

}  // namespace

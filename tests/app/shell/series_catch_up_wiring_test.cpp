// The assignment toast's "Move" over the App's session store: the earlier unfiled sessions of the
// series are filed one by one, and the result toast counts only those the store really wrote.
#include "features/topics/topic_controller.h"
#include "support/topic_controller_twin.h"
#include "shell/topic_assignment_wiring.h"
#include "shell/topics_wiring.h"

#include "runtime/service_registry.h"
#include "shell/topic_services.h"
#include "support/log_capture.h"
#include "support/toast_capture.h"

#include "cloud_fixture.h"
#include "session_history_fixture.h"

namespace {

using namespace rozi::test;

class SeriesCatchUpWiring : public firebase::testing::CloudFixture {};

TEST_F(SeriesCatchUpWiring, MoveCountsOnlyTheSessionsFiledAndReportsAFailedOneAsAnError) {
    ScopedLogCapture logs;
    ServiceRegistry::instance().removeAll();
    std::unique_ptr<firebase::FirebaseApp> app = client();
    const QString uid = signIn(*app, QStringLiteral("ann@example.com"));
    firebase::FirebaseApp::setInstance(app.get());
    StoreFixture f;
    f.account->uid = uid;
    f.open();
    SQLite::Database &db = f.store->database();
    {
        SQLite::Statement topic(db, "INSERT INTO topics(id, user_id, name, created_at, updated_at) VALUES (5, ?, 'Standups', "
                                    "'2026-01-01T08:00:00', '2026-01-01T08:00:00')");
        topic.bind(1, uid.toStdString());
        topic.exec();
    }
    const auto session = [&](const char *date, std::optional<qint64> topicId) {
        SQLite::Statement insert(db, "INSERT INTO sessions(user_id, date, duration, title, transcript, topic_id, calendar_context_json) "
                                     "VALUES (?, ?, 20, 'Standup', 'words', ?, '{\"title\":\"Standup\",\"recurringEventId\":\"s1\"}')");
        insert.bind(1, uid.toStdString());
        insert.bind(2, date);
        if (topicId) insert.bind(3, static_cast<int64_t>(*topicId));
        else insert.bind(3);
        insert.exec();
        return db.getLastInsertRowid();
    };
    const qint64 refused = session("2026-01-01T09:00:00", std::nullopt);
    const qint64 earlier = session("2026-01-02T09:00:00", std::nullopt);
    const qint64 filed = session("2026-01-03T09:00:00", 5);
    // The store cannot write the oldest one.
    db.exec("CREATE TRIGGER refuse_filing BEFORE UPDATE OF topic_id ON sessions WHEN old.id = " + std::to_string(refused) +
            " BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
    SessionHistoryController *store = ServiceRegistry::instance().put<SessionHistoryController>(std::move(f.store));
    runTask(store->loadSessions());
    TopicControllerTwin::Script topicsEnv;
    topicsEnv.base = appTopicControllerNeighbours({.history = store});
    topicsEnv.currentUid = [uid] { return uid; };
    topicsEnv.cloudSyncEnabled = [] { return false; };
    TopicController *topics = ServiceRegistry::instance().put<TopicController>(std::make_unique<TopicController>(std::move(topicsEnv)));
    topicServices() = TopicServices{.history = store, .topics = topics};
    runTask(topics->loadTopics());
    ASSERT_EQ(topics->topics().size(), 1u);

    ToastCapture toasts;
    topics::AssignableTopic standups;
    standups.localId = 5;
    standups.name = QStringLiteral("Standups");
    appTopicAssignment()->showAfterAssign(QStringLiteral("Topic assigned"), QString::number(filed), standups, false);
    QString offer;
    for (const QString &id : toasts.overlay.ids())
        if (toasts.overlay.card(id)->hasAction) offer = id;
    ASSERT_FALSE(offer.isEmpty()) << toasts.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(toasts.texts().contains(QStringLiteral("Success: Topic assigned\nAlso move 2 earlier sessions from this meeting?")));
    toasts.overlay.actionPressed(offer);
    ASSERT_TRUE(spinUntil([&] { return toasts.texts().filter(QStringLiteral("Moved")).size() == 1; }));

    const QStringList shown = toasts.texts();
    EXPECT_TRUE(shown.contains(QStringLiteral("Success: Moved 1 session to Standups"))) << shown.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("Error: Could not update topic assignment. Please try again.")))
        << shown.join(QLatin1Char('|')).toStdString();
    const auto topicOf = [&](qint64 id) {
        SQLite::Statement q(db, "SELECT topic_id FROM sessions WHERE id = ?");
        q.bind(1, static_cast<int64_t>(id));
        q.executeStep();
        return q.getColumn(0).isNull() ? std::optional<qint64>() : std::optional<qint64>(q.getColumn(0).getInt64());
    };
    EXPECT_EQ(topicOf(earlier), 5);
    EXPECT_EQ(topicOf(refused), std::nullopt);

    toasts.reset();
    ServiceRegistry::instance().removeAll();
    firebase::FirebaseApp::setInstance(nullptr);
}

}  // namespace

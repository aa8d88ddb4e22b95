// The merge's topic choice over the App's topic list: the own topics are offered under the key the
// first session's `topic_id` preselects, and a chosen key leads back to the topic the merge files
// the new session under.
#include "shell/session_merger_wiring.h"
#include "support/topic_controller_twin.h"

#include "features/topics/topic_controller.h"
#include "runtime/preferences_store.h"
#include "support/run_task.h"

#include <QTemporaryDir>

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

namespace {

// Loads two topics from an in-memory database into a topic controller, then hands one services
// value, which carries only a pointer to that controller, to two factories. The first result lists
// the topics as key and name pairs; the second turns a key back into a topic with its ids. The
// controller has to finish loading before either is asked, because they have no other source of
// topics here.
TEST(SessionMergerWiring, OffersTheOwnTopicsAndResolvesTheChosenOne) {
    QTemporaryDir dir;
    PreferencesStore prefs(dir.filePath("prefs.json"));
    PreferencesStore::setInstance(&prefs);
    SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE topics (id INTEGER PRIMARY KEY, user_id TEXT NOT NULL, firestore_id TEXT, sync_doc_id TEXT, name TEXT NOT NULL, "
            "created_at TEXT NOT NULL, updated_at TEXT NOT NULL, is_starred INTEGER NOT NULL DEFAULT 0)");
    db.exec("INSERT INTO topics(id, user_id, firestore_id, name, created_at, updated_at) VALUES "
            "(1, 'ada', NULL, 'Budget', '2026-01-02T10:00:00', '2026-01-02T10:00:00'), "
            "(2, 'ada', 'cloud-2', 'Hiring', '2024-05-02T10:00:00', '2024-05-02T10:00:00')");
    TopicControllerTwin::Script environment;
    environment.currentUid = [] { return QStringLiteral("ada"); };
    // The lambda holds a reference to db, which is declared before the controller and so outlives
    // it.
    environment.database = [&db]() -> QCoro::Task<SQLite::Database *> { co_return &db; };
    TopicController topics(environment);
    rozi::test::runTask(topics.loadTopics());

    const SessionMergerServices services{.topics = &topics};
    const std::shared_ptr<MergeSessionsSources> flow = makeMergeSessionsSources(MergeScreenServices{.merger = services});
    ASSERT_TRUE(flow);
    std::vector<MergeSessionsFlow::Choice> choices = flow->topics();
    // The order in which topics are offered is not part of the check; a duplicate or a missing
    // topic still fails the comparison.
    std::sort(choices.begin(), choices.end());
    EXPECT_EQ(choices, (std::vector<MergeSessionsFlow::Choice>{{"1", "Budget"}, {"2", "Hiring"}}));

    const std::shared_ptr<SessionMergeSources> merger = makeSessionMergeSources(services);
    ASSERT_TRUE(merger);
    struct Case {
        const char *key;
        std::optional<qint64> localId;
        std::optional<QString> cloudId;
    };
    // Topic 2 is found by its local id "2" and by its cloud id "cloud-2", with the same result.
    // Topic 1 has a NULL cloud id, which must come back as no value, and "9" matches neither kind
    // of id.
    for (const Case &c : {Case{"1", 1, std::nullopt}, Case{"2", 2, QStringLiteral("cloud-2")}, Case{"cloud-2", 2, QStringLiteral("cloud-2")},
                          Case{"9", std::nullopt, std::nullopt}}) {
        const std::optional<SessionMerger::MergeTopic> topic = merger->resolveTopic(QString::fromLatin1(c.key));
        EXPECT_EQ(topic.has_value(), c.localId.has_value()) << c.key;
        if (!topic) continue;
        EXPECT_EQ(topic->localId, c.localId) << c.key;
        EXPECT_EQ(topic->firestoreId, c.cloudId) << c.key;
        EXPECT_FALSE(topic->orgId) << c.key;
    }
    PreferencesStore::setInstance(nullptr);
}

}  // namespace

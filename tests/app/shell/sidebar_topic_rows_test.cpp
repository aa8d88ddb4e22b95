// The expanded sidebar's topic rows: the topic list's order, open only while the topics page shows
// the open topic; a tap opens the topics page with that topic open.
#include "shell/shell_services.h"
#include "shell/sidebar_topic_list.h"
#include "shell/topic_services.h"
#include "support/topic_controller_twin.h"

#include "features/topics/topic_controller.h"
#include "runtime/preferences_store.h"
#include "runtime/service_registry.h"
#include "shell/dashboard_controller.h"
#include "support/run_task.h"

#include <QTemporaryDir>

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

namespace {

TEST(AppComponentsSidebarTopicRows, ATapOpensTheTopicsPageWithThatTopicOpen) {
    QTemporaryDir dir;
    PreferencesStore prefs(dir.filePath("prefs.json"));
    PreferencesStore::setInstance(&prefs);
    registry().removeAll();
    SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE topics (id INTEGER PRIMARY KEY, user_id TEXT NOT NULL, firestore_id TEXT, sync_doc_id TEXT, name TEXT NOT NULL, "
            "created_at TEXT NOT NULL, updated_at TEXT NOT NULL, is_starred INTEGER NOT NULL DEFAULT 0)");
    db.exec("INSERT INTO topics(id, user_id, name, created_at, updated_at) VALUES (1, 'ada', 'Budget', '2026-01-02T10:00:00', "
            "'2026-01-02T10:00:00'), (2, 'ada', 'Hiring', '2024-05-02T10:00:00', '2024-05-02T10:00:00')");
    TopicControllerTwin::Script environment;
    environment.currentUid = [] { return QStringLiteral("ada"); };
    environment.database = [&db]() -> QCoro::Task<SQLite::Database *> { co_return &db; };
    auto *dashboard = ShellServicesHost::app().name(&ShellServices::dashboard, registry().put(std::make_unique<DashboardController>()));
    auto *topics = ShellServicesHost::app().name(&ShellServices::topics, registry().put(std::make_unique<TopicController>(environment)));
    topicServices() = TopicServices{.topics = topics, .dashboard = dashboard};
    rozi::test::runTask(topics->loadTopics());
    SidebarTopicList list;
    list.setSectionSelected(true);
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.rows()[0].toMap().value("title").toString(), QStringLiteral("Budget"));
    EXPECT_FALSE(list.rows()[0].toMap().value("open").toBool());
    list.tap(0);
    EXPECT_EQ(dashboard->navigationIndex(), 2);
    ASSERT_TRUE(topics->selectedTopic());
    EXPECT_EQ(topics->selectedTopic()->name, QStringLiteral("Budget"));
    EXPECT_TRUE(list.rows()[0].toMap().value("open").toBool());
    list.setSectionSelected(false);
    EXPECT_FALSE(list.rows()[0].toMap().value("open").toBool()) << "open only while the topics page shows";
    list.showSection();
    EXPECT_FALSE(topics->selectedTopic());

    // The sidebar is told of a change of what it shows only: an order that keeps its rows is none,
    // the page coming or going with no topic open is one.
    int told = 0;
    QObject::connect(&list, &SidebarTopicList::changed, [&told] { ++told; });
    rozi::test::runTask(topics->setSortType(TopicSortType::nameAZ));
    EXPECT_EQ(told, 0) << "Budget, Hiring by name too";
    EXPECT_EQ(list.rows()[1].toMap().value("title").toString(), QStringLiteral("Hiring"));
    list.setSectionSelected(true);
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(list.sectionSelected());
    // A topic opened on the page shows as the open row.
    topics->setSelectedTopic(topics->topics()[1]);
    EXPECT_EQ(told, 2);
    EXPECT_TRUE(list.rows()[1].toMap().value("open").toBool());

    // While the sidebar is hidden its rows wait: nothing is told, and showing it brings them up to
    // date at once, in one signal.
    list.setShown(false);
    topics->setSelectedTopic(topics->topics()[0]);
    rozi::test::runTask(topics->setSortType(TopicSortType::recentlyCreated));
    EXPECT_EQ(told, 2) << "told while hidden";
    list.setShown(true);
    EXPECT_EQ(told, 3);
    EXPECT_TRUE(list.rows()[0].toMap().value("open").toBool()) << "the open row is the one opened while hidden";
    EXPECT_FALSE(list.rows()[1].toMap().value("open").toBool());
    list.setShown(false);
    list.setShown(true);
    EXPECT_EQ(told, 3) << "nothing changed meanwhile";
    registry().removeAll();
    PreferencesStore::setInstance(nullptr);
}

}  // namespace

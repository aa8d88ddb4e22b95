// The topic details screen's sources over the App's services: an own topic's sessions come from the
// topic controller's owned-topic list over the stored rows (the history store's list carries no
// bodies), each with the to-dos its stored row holds.
#include "features/topic_details/topic_details_overlay_state.h"
#include "support/topic_controller_twin.h"
#include "features/topics/topic_controller.h"
#include "shell/topic_details_wiring.h"
#include "shell/topics_wiring.h"
#include "shell/topic_services.h"

#include "runtime/clock.h"
#include "runtime/service_registry.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include "session_history_fixture.h"

#include <gtest/gtest.h>

using namespace rozi::test;
using Json = nlohmann::ordered_json;

TEST(TopicDetailsWiring, AnOwnTopicsSessionsCarryTheirStoredToDos) {
    ScopedLogCapture logs;
    ScopedVirtualClock clock;
    ServiceRegistry::instance().removeAll();
    StoreFixture f;
    f.account->uid = QStringLiteral("user-a");
    f.open();
    auto &db = f.store->database();
    db.exec("INSERT INTO sessions(user_id, date, title, duration, transcript, topic_id, user_todos) VALUES "
            "('user-a', '2024-05-02T10:00:00', 'Filed', 5, 'words', 7, '[{\"id\":\"t1\",\"text\":\"Send the budget\"}]'), "
            "('user-a', '2024-05-01T10:00:00', 'Filed, no to-dos', 5, 'words', 7, NULL), "
            "('user-a', '2024-05-03T10:00:00', 'Elsewhere', 5, 'words', 8, '[{\"id\":\"t2\",\"text\":\"Other\"}]')");
    SessionHistoryController *store = ServiceRegistry::instance().put<SessionHistoryController>(std::move(f.store));
    runTask(store->loadSessions());
    ASSERT_EQ(store->sessions().size(), 3u);
    // The list's rows hold no to-dos of their own: that is what the screen must not show.
    for (const Json &row : toJsonList(store->sessions())) EXPECT_TRUE(!row.contains("user_todos") || row["user_todos"].is_null());

    TopicControllerTwin::Script topicsEnv;
    topicsEnv.base = appTopicControllerNeighbours({.history = store});
    topicsEnv.currentUid = [] { return QStringLiteral("user-a"); };
    topicsEnv.cloudSyncEnabled = [] { return false; };
    auto *topics = ServiceRegistry::instance().put<TopicController>(std::make_unique<TopicController>(std::move(topicsEnv)));
    installTopicDetailsServices(std::make_shared<TopicDetailsServices>(TopicDetailsServices{.topics = topics, .store = store}));
    topicServices() = TopicServices{.history = store, .topics = topics};

    Topic topic;
    topic.id = 7;
    const TopicDetailsOverlayState::Environment env = TopicDetailsOverlayState::appEnvironment();
    const TopicDetailsOverlayState::SessionLoad load = runTask(env.sources->loadOwnSessions(topic, {}));
    ASSERT_EQ(load.rows.size(), 2u);
    EXPECT_EQ(load.rows[0].value("title", Json()), "Filed");
    const Json todos = load.rows[0].value("user_todos", Json());
    ASSERT_TRUE(todos.is_string());
    EXPECT_NE(todos.get<std::string>().find("Send the budget"), std::string::npos);
    EXPECT_TRUE(load.rows[1].value("user_todos", Json()).is_null());
    ServiceRegistry::instance().removeAll();
}

// The topic lists' merge of a cloud session's to-dos: any stored list form read as to-do maps, with
// the cloud state laid over them; a document without a list gives none, so the stored row's stays.
TEST(TopicDetailsWiring, TheTopicListsLayTheCloudToDoStateOverAnyStoredListForm) {
    ScopedLogCapture logs;
    const auto merge = [neighbours = appTopicControllerNeighbours({})](const Json &document) { return neighbours->mergeTodoState(document); };
    const Json state = Json::parse(R"({"b":{"completed":true,"dueDate":"2024-06-01"},"a":{"completed":"yes"}})");
    const Json merged = Json::parse(R"([{"id":"a","completed":false},{"id":"b","completed":true,"dueDate":"2024-06-01"}])");
    struct Case {
        const char *name;
        Json document;
        std::optional<Json> want;
    };
    const Case cases[] = {
        {"a list with non-maps", {{"user_todos", Json::parse(R"([{"id":"a","completed":false},3,{"id":"b","completed":false}])")}, {"todo_state", state}}, merged},
        {"a stored text list", {{"user_todos", R"([{"id":"a","completed":false},{"id":"b","completed":false}])"}, {"todo_state", state}}, merged},
        {"a state that is not a map", {{"user_todos", Json::parse(R"([{"id":"b","completed":false}])")}, {"todo_state", "x"}},
         Json::parse(R"([{"id":"b","completed":false}])")},
        {"no list", {{"user_todos", nullptr}, {"todo_state", state}}, std::nullopt},
        {"a text that is not a list", {{"user_todos", "[oops"}, {"todo_state", state}}, std::nullopt},
    };
    for (const Case &c : cases) EXPECT_EQ(merge(c.document), c.want) << c.name;
}

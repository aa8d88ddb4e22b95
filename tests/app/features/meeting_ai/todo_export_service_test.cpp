// The to-do export over scripted stores and webhook events: which to-dos of a session go out and
// how the list is marked, and the single export whose answer is true once its event was queued,
// also when the mark cannot then be stored (so a retry never sends a second event).
#include "features/meeting_ai/todo_export_service.h"

#include "support/todo_export_neighbours_twin.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <memory>

using namespace rozi::test;
using Json = nlohmann::ordered_json;

namespace {

struct Event {
    bool checkUpload;
    QString dueDate, sessionId, todoId, text, userId;
};
struct Write {
    QVariant sessionId;
    Json todos;
    std::optional<QString> markExported;
};

// Every answer set by the test; every call recorded.
struct Scripted {
    std::vector<Event> events;
    std::vector<Write> writes;
    Json storedSession = Json::object();
    bool eventAnswer = true;
    bool eventThrows = false;
    bool readThrows = false;
    bool writeThrows = false;

    TodoExportService service(std::shared_ptr<Scripted> self) {
        rozi::test::TodoExportNeighboursTwin::Script e;
        e.getSession = [self](qint64) -> QCoro::Task<Json> {
            if (self->readThrows) throw std::runtime_error("Session not found");
            co_return self->storedSession;
        };
        e.updateUserTodos = [self](QVariant id, Json todos, std::optional<QString> mark) -> QCoro::Task<void> {
            if (self->writeThrows) throw std::runtime_error("disk full");
            self->writes.push_back({id, todos, mark});
            co_return;
        };
        e.createTodoExportedEvent = [self](bool check, QString due, QString session, QString id, QString text,
                                           QString uid) -> QCoro::Task<bool> {
            if (self->eventThrows) throw std::runtime_error("queue refused");
            self->events.push_back({check, due, session, id, text, uid});
            co_return self->eventAnswer;
        };
        return TodoExportService(std::move(e));
    }
};

const Json kList = Json::parse(R"([
    {"id": "a", "text": "Already sent", "completed": false, "is_exported": true},
    {"id": "b", "text": "Send the budget", "dueDate": "tomorrow", "completed": false, "is_exported": false},
    {"text": "No id", "completed": false}
])");

TEST(TodoExport, ASessionSendsItsOpenToDosWithIdsAndWritesTheMarksOnce) {
    auto scripted = std::make_shared<Scripted>();
    TodoExportService service = scripted->service(scripted);
    const TodoExportService::Result result = runTask(service.exportSelectedTodos(kList, 7, "cloud-7", "uid-1"));
    EXPECT_EQ(result.success, std::vector<int>{1});
    EXPECT_EQ(result.failure, std::vector<int>{2});
    ASSERT_EQ(scripted->events.size(), 1u);
    const Event &event = scripted->events[0];
    EXPECT_TRUE(event.checkUpload);
    EXPECT_EQ(event.sessionId, "cloud-7");
    EXPECT_EQ(event.todoId, "b");
    EXPECT_EQ(event.text, "Send the budget");
    EXPECT_EQ(event.dueDate, "tomorrow");
    EXPECT_EQ(event.userId, "uid-1");
    ASSERT_EQ(scripted->writes.size(), 1u);
    EXPECT_EQ(scripted->writes[0].sessionId.toLongLong(), 7);
    const Json &stored = scripted->writes[0].todos;
    EXPECT_EQ(stored[0]["is_exported"], true);
    EXPECT_EQ(stored[1]["is_exported"], true);
    EXPECT_FALSE(stored[2].contains("is_exported"));

    // Nothing went out (the session may not leave the device, or the queue fails): nothing written.
    struct Case {
        const char *name;
        bool answer, throws;
        std::vector<int> failure;
    };
    for (const Case &c : {Case{"may_not_upload", false, false, {2}}, Case{"queue_fails", true, true, {1, 2}}}) {
        auto quiet = std::make_shared<Scripted>();
        quiet->eventAnswer = c.answer;
        quiet->eventThrows = c.throws;
        TodoExportService refused = quiet->service(quiet);
        const TodoExportService::Result r = runTask(refused.exportSelectedTodos(kList, 7, "cloud-7", "uid-1"));
        EXPECT_TRUE(r.success.empty()) << c.name;
        EXPECT_EQ(r.failure, c.failure) << c.name;
        EXPECT_TRUE(quiet->writes.empty()) << c.name;
    }

    // Without a cloud id every not yet exported to-do fails and nothing is queued.
    auto noCloud = std::make_shared<Scripted>();
    TodoExportService local = noCloud->service(noCloud);
    EXPECT_EQ(runTask(local.exportSelectedTodos(kList, 7, "", "uid-1")).failure, (std::vector<int>{1, 2}));
    EXPECT_TRUE(noCloud->events.empty());
}

TEST(TodoExport, ASingleToDoIsTrueOnceItsEventWasQueuedEvenWhenItsMarkFails) {
    const Json todo = kList[1];
    struct Case {
        const char *name;
        QVariant sessionId;
        Json stored;
        bool readThrows, writeThrows;
        bool wantWrite;
        const char *log;
    };
    const Json storedList = {{"user_todos", kList.dump()}};
    const Json withoutIt = {{"user_todos", Json::array({kList[0]}).dump()}};
    const Case cases[] = {
        {"local_marked", QVariant::fromValue(qint64(7)), storedList, false, false, true,
         "Successfully updated persistence for exported todo ID b in local session 7"},
        {"local_list_lost_the_id", QVariant::fromValue(qint64(7)), withoutIt, false, false, false,
         "Error updating persistence for exported todo ID b in local session 7"},
        {"local_list_unreadable", QVariant::fromValue(qint64(7)), Json{{"user_todos", "not json"}}, false, false, false,
         "Error updating persistence for exported todo ID b in local session 7"},
        {"local_read_fails", QVariant::fromValue(qint64(7)), storedList, true, false, false,
         "Error updating persistence for exported todo ID b in local session 7"},
        {"local_write_fails", QVariant::fromValue(qint64(7)), storedList, false, true, false,
         "Error updating persistence for exported todo ID b in local session 7"},
        {"cloud_only_marks_in_the_cloud", QVariant(QString("cloud-7")), Json::object(), false, false, true,
         "Successfully triggered targeted Firestore update for exported todo ID b in cloud session cloud-7"},
        {"unknown_id_kind", QVariant(3.5), Json::object(), false, false, false, "Invalid sessionId type (double)"},
    };
    for (const Case &c : cases) {
        ScopedLogCapture logs;
        auto scripted = std::make_shared<Scripted>();
        scripted->storedSession = c.stored;
        scripted->readThrows = c.readThrows;
        scripted->writeThrows = c.writeThrows;
        TodoExportService service = scripted->service(scripted);
        EXPECT_TRUE(runTask(service.exportSingleTodo(QString("cloud-7"), c.sessionId, todo, "uid-1"))) << c.name;
        ASSERT_EQ(scripted->events.size(), 1u) << c.name;
        EXPECT_FALSE(scripted->events[0].checkUpload) << c.name;
        EXPECT_EQ(scripted->writes.size(), c.wantWrite ? 1u : 0u) << c.name;
        EXPECT_TRUE(logs->contains(c.log)) << c.name;
        if (c.wantWrite && c.sessionId.typeId() == QMetaType::QString) {
            EXPECT_EQ(scripted->writes[0].markExported, QString("b"));
            EXPECT_TRUE(scripted->writes[0].todos.empty());
        } else if (c.wantWrite) {
            EXPECT_EQ(scripted->writes[0].todos[1]["is_exported"], true);
            EXPECT_EQ(scripted->writes[0].todos[0]["is_exported"], true);
        }
    }
}

TEST(TodoExport, ASingleToDoWithoutIdsOrWhoseEventFailsIsFalse) {
    struct Case {
        const char *name;
        std::optional<QString> cloudId;
        Json todo;
        bool answer, throws;
        std::size_t events;
    };
    const Case cases[] = {
        {"no_cloud_id", std::nullopt, kList[1], true, false, 0},
        {"empty_cloud_id", QString(""), kList[1], true, false, 0},
        {"no_todo_id", QString("cloud-7"), kList[2], true, false, 0},
        {"may_not_be_sent", QString("cloud-7"), kList[1], false, false, 1},
        {"queue_fails", QString("cloud-7"), kList[1], true, true, 0},
    };
    for (const Case &c : cases) {
        auto scripted = std::make_shared<Scripted>();
        scripted->eventAnswer = c.answer;
        scripted->eventThrows = c.throws;
        TodoExportService service = scripted->service(scripted);
        EXPECT_FALSE(runTask(service.exportSingleTodo(c.cloudId, QVariant::fromValue(qint64(7)), c.todo, "uid-1"))) << c.name;
        EXPECT_EQ(scripted->events.size(), c.events) << c.name;
        EXPECT_TRUE(scripted->writes.empty()) << c.name;
    }
}

// The neighbours are required: an export made without them is refused.
TEST(TodoExportConstruction, IsRefusedWithoutNeighbours) {
    EXPECT_THROW(TodoExportService(nullptr), std::invalid_argument);
}

}  // namespace

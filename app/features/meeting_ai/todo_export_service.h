#pragma once

// Sends to-dos to the user's own integrations as "todo.exported" webhook events and marks them
// exported (`is_exported`) in the session's stored list: one to-do from a row's menu, or every not
// yet exported to-do of a session after a meeting. Never throws: failures are logged and become a
// false answer or a failure position.

#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

// What the to-do export reads and writes of the App: the stored session, its to-do list and the
// webhook event of an exported to-do. The shell implements it over the history store and the
// webhook events.
class TodoExportNeighbours {
public:
    using Json = nlohmann::ordered_json;
    virtual ~TodoExportNeighbours() = default;
    // The user's stored session by local id; throws when it cannot be read.
    virtual QCoro::Task<Json> getSession(qint64 localId) = 0;
    // Writes a session's whole list (a local id or a cloud id), or with `markExported` and an
    // empty list marks that one to-do in the cloud document; throws when nothing was written.
    virtual QCoro::Task<void> updateUserTodos(QVariant sessionId, Json todos, std::optional<QString> markExported) = 0;
    // Queues the event; true also when none is needed (sync off, no subscribed webhook), false
    // when `checkUpload` is set and the session may not leave the device; throws when queueing
    // fails.
    virtual QCoro::Task<bool> createTodoExportedEvent(bool checkUpload, QString dueDate, QString sessionId, QString todoId, QString text,
                                                      QString userId) = 0;
};

class TodoExportService : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    // Positions in the given list.
    struct Result {
        std::vector<int> success;
        std::vector<int> failure;
    };

    // Null neighbours throw std::invalid_argument.
    explicit TodoExportService(std::shared_ptr<TodoExportNeighbours> neighbours, QObject *parent = nullptr);

    // One to-do. `sessionId` is the local integer id, or the cloud id of a cloud-only session.
    // True once the event was queued: a mark that then cannot be stored is logged, and the
    // screen's own copy carries it to the next whole-list write, so a retry sends no second event.
    QCoro::Task<bool> exportSingleTodo(std::optional<QString> sessionFirestoreId, QVariant sessionId, Json todo,
                                       QString userId);
    // Every not yet exported to-do, one event after the other, then the list written once.
    QCoro::Task<Result> exportSelectedTodos(Json userTodos, qint64 localSessionId, QString sessionFirestoreId,
                                            QString userId);

private:
    std::shared_ptr<TodoExportNeighbours> neighbours_;
};

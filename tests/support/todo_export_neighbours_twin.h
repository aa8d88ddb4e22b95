#pragma once

// The to-do export's neighbours, scripted with the old member names. An unset one fails as a
// missing neighbour did: no session to read, no list to write, no webhook event service. The
// script converts to the neighbours.
#include "features/meeting_ai/todo_export_service.h"

#include <functional>
#include <memory>
#include <stdexcept>

namespace rozi::test {

struct TodoExportNeighboursTwin final : TodoExportNeighbours {
    struct Script {
        std::function<QCoro::Task<Json>(qint64 localId)> getSession;
        std::function<QCoro::Task<void>(QVariant sessionId, Json todos, std::optional<QString> markExported)> updateUserTodos;
        std::function<QCoro::Task<bool>(bool checkUpload, QString dueDate, QString sessionId, QString todoId, QString text, QString userId)>
            createTodoExportedEvent;
        operator std::shared_ptr<TodoExportNeighbours>() const { return std::make_shared<TodoExportNeighboursTwin>(*this); }
    };
    explicit TodoExportNeighboursTwin(Script script) : s(std::move(script)) {}

    QCoro::Task<Json> getSession(qint64 localId) override {
        if (!s.getSession) throw std::runtime_error("No session store");
        QCoro::Task<Json> reading = s.getSession(localId);
        co_return co_await std::move(reading);
    }
    QCoro::Task<void> updateUserTodos(QVariant sessionId, Json todos, std::optional<QString> markExported) override {
        if (!s.updateUserTodos) throw std::runtime_error("No session store");
        QCoro::Task<void> writing = s.updateUserTodos(std::move(sessionId), std::move(todos), std::move(markExported));
        co_await std::move(writing);
    }
    QCoro::Task<bool> createTodoExportedEvent(bool checkUpload, QString dueDate, QString sessionId, QString todoId, QString text,
                                              QString userId) override {
        if (!s.createTodoExportedEvent) throw std::runtime_error("No webhook event service");
        QCoro::Task<bool> queueing = s.createTodoExportedEvent(checkUpload, std::move(dueDate), std::move(sessionId), std::move(todoId),
                                                               std::move(text), std::move(userId));
        co_return co_await std::move(queueing);
    }

    Script s;
};

}  // namespace rozi::test

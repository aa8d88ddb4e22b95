#include "shell/todo_export_wiring.h"

#include "features/history/session_history_controller.h"
#include "features/notifications/webhook_event_service.h"

#include <QPointer>

TodoExportService::Environment todoExportEnvironment(SessionHistoryController *store, WebhookEventService *webhookEvents) {
    TodoExportService::Environment e;
    const QPointer<SessionHistoryController> storeHeld(store);
    const QPointer<WebhookEventService> webhooksHeld(webhookEvents);
    e.getSession = [storeHeld](qint64 localId) -> QCoro::Task<nlohmann::ordered_json> {
        QPointer<SessionHistoryController> history = storeHeld;
        if (!history) throw std::runtime_error("SessionHistoryController is not registered");
        QCoro::Task<SessionMap> reading = history->getSession(localId);
        co_return co_await std::move(reading);
    };
    e.updateUserTodos = [storeHeld](QVariant sessionId, nlohmann::ordered_json todos, std::optional<QString> markExported) -> QCoro::Task<void> {
        QPointer<SessionHistoryController> history = storeHeld;
        if (!history) throw std::runtime_error("SessionHistoryController is not registered");
        QCoro::Task<void> writing = history->updateUserTodos(std::move(sessionId), std::move(todos), std::move(markExported), true);
        co_await std::move(writing);
    };
    e.createTodoExportedEvent = [webhooksHeld](bool checkUpload, QString dueDate, QString sessionId, QString todoId, QString text,
                                   QString userId) -> QCoro::Task<bool> {
        QPointer<WebhookEventService> webhooks = webhooksHeld;
        if (!webhooks) throw std::runtime_error("WebhookEventService is not registered");
        QCoro::Task<bool> queueing = webhooks->createTodoExportedEvent(checkUpload, std::move(dueDate), std::move(sessionId),
                                                                       std::move(todoId), std::move(text), std::move(userId));
        co_return co_await std::move(queueing);
    };
    return e;
}

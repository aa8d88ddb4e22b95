/*
 * Adapts the session history controller and the webhook service to the interface the to-do export
 * calls. Each method checks that its target still exists, starts the target's own task and awaits
 * it, so results and exceptions pass through to the export unchanged.
 */
#include "shell/todo_export_wiring.h"

#include "features/history/session_history_controller.h"
#include "features/notifications/webhook_event_service.h"

#include <QPointer>

namespace {

// The App's neighbours of the to-do export over the history store and the webhook events start-up
// made; one gone throws.
class AppTodoExportNeighbours final : public TodoExportNeighbours {
public:
    AppTodoExportNeighbours(SessionHistoryController *store, WebhookEventService *webhookEvents) : store_(store), webhooks_(webhookEvents) {}

    QCoro::Task<Json> getSession(qint64 localId) override {
        // The member QPointer turns null when the controller is destroyed, so the check holds for
        // the moment of the call, not for construction. The throw happens inside a coroutine and
        // therefore reaches the caller when it awaits the task.
        QPointer<SessionHistoryController> history = store_;
        if (!history) throw std::runtime_error("SessionHistoryController is not registered");
        QCoro::Task<SessionMap> reading = history->getSession(localId);
        co_return co_await std::move(reading);
    }
    QCoro::Task<void> updateUserTodos(QVariant sessionId, Json todos, std::optional<QString> markExported) override {
        QPointer<SessionHistoryController> history = store_;
        if (!history) throw std::runtime_error("SessionHistoryController is not registered");
        QCoro::Task<void> writing = history->updateUserTodos(std::move(sessionId), std::move(todos), std::move(markExported), true);
        co_await std::move(writing);
    }
    QCoro::Task<bool> createTodoExportedEvent(bool checkUpload, QString dueDate, QString sessionId, QString todoId, QString text,
                                              QString userId) override {
        // Only the webhook service is needed here; a missing history store does not stop this
        // call.
        QPointer<WebhookEventService> webhooks = webhooks_;
        if (!webhooks) throw std::runtime_error("WebhookEventService is not registered");
        QCoro::Task<bool> queueing = webhooks->createTodoExportedEvent(checkUpload, std::move(dueDate), std::move(sessionId),
                                                                       std::move(todoId), std::move(text), std::move(userId));
        co_return co_await std::move(queueing);
    }

private:
    QPointer<SessionHistoryController> store_;
    QPointer<WebhookEventService> webhooks_;
};

}  // namespace

// Neither pointer is owned, and null is accepted: the failure then comes from the first call that
// needs it.
std::shared_ptr<TodoExportNeighbours> todoExportNeighbours(SessionHistoryController *store, WebhookEventService *webhookEvents) {
    return std::make_shared<AppTodoExportNeighbours>(store, webhookEvents);
}

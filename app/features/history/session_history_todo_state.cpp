// SessionHistoryController: the state of one to-do (completion, the removal of a due-date override),
// written through a SessionTodoStateWriter made for each call over the store's own parts.
#include "features/history/session_history_controller.h"
#include "features/history/session_history_sql.h"

#include "features/history/session_todo_state_writer.h"
#include "runtime/logger.h"

namespace {

using Json = nlohmann::ordered_json;

}  // namespace

SessionTodoStateWriter SessionHistoryController::todoStateWriter(AccountGuard::Ticket ticket) {
    QPointer self(this);
    SessionTodoStateWriter::Dependencies d;
    d.database = [this]() -> SQLite::Database & { return database(); };
    d.cloud = [account = options_.cloud.account] { return account->regionalDatabase(); };
    d.mayUpload = [this](QString uid, std::optional<qint64> localId, std::optional<QString> cloudId) {
        return uploadEligibility_->mayUpload(std::move(uid), localId, std::move(cloudId));
    };
    d.currentSession = {[this]() -> const std::optional<SessionMap> & { return currentSession_; },
                        [this](std::optional<SessionMap> session) { setCurrentSession(std::move(session)); }};
    d.selectedSession = {[this]() -> const std::optional<SessionMap> & { return selectedSession_; },
                         [this](std::optional<SessionMap> session) { setSelectedSession(std::move(session)); }};
    d.normalizeUserTodos = [](const Json &value) { return normalizeUserTodos(value); };
    d.updateUserTodos = [this](QVariant sessionId, Json todos) -> QCoro::Task<bool> {
        return [](QPointer<SessionHistoryController> store, QVariant id, Json list) -> QCoro::Task<bool> {
            if (!store) co_return false;
            try {
                auto writing = store->updateUserTodos(std::move(id), std::move(list), std::nullopt, true);
                co_await std::move(writing);
                co_return true;
            } catch (const std::exception &) {
                co_return false;  // logged by the write
            }
        }(QPointer(this), std::move(sessionId), std::move(todos));
    };
    d.stillCurrent = [self, ticket] { return self && self->stillCurrent(ticket); };
    return SessionTodoStateWriter(std::move(d));
}

QCoro::Task<void> SessionHistoryController::setTodoCompletion(QVariant sessionId, QString todoId, bool completed, bool rethrowOnError) {
    sessionId = todoSessionId(sessionId);
    const QString uid = currentUid();
    if (uid.isEmpty()) {
        logger().w(QStringLiteral("Cannot update todo completion: no user logged in"));
        if (rethrowOnError) throw std::runtime_error("No user logged in");
        co_return;
    }
    const bool switchOn = options_.cloud.cloudSync->isRegistered() && options_.cloud.cloudSync->isEnabled();
    SessionTodoStateWriter writer = todoStateWriter(captureTicket());
    auto writing = writer.write(switchOn, completed, std::move(sessionId), std::move(todoId), uid);
    const bool kept = co_await std::move(writing);
    if (!kept && rethrowOnError) throw std::runtime_error("To-do completion not stored");
}

QCoro::Task<void> SessionHistoryController::clearTodoDueDateOverride(QVariant sessionId, QString todoId) {
    const QString uid = currentUid();
    if (uid.isEmpty()) co_return;
    const bool switchOn = options_.cloud.cloudSync->isRegistered() && options_.cloud.cloudSync->isEnabled();
    SessionTodoStateWriter writer = todoStateWriter(captureTicket());
    auto clearing = writer.clearDueDateOverride(switchOn, todoSessionId(sessionId), std::move(todoId), uid);
    co_await std::move(clearing);
}

// SessionHistoryController: the state of one to-do (completion, the removal of a due-date override),
// written through a SessionTodoStateWriter made for each call over the store's own parts.
#include "features/history/session_history_controller.h"
#include "features/history/session_history_sql.h"

#include "features/history/session_todo_state_writer.h"
#include "runtime/logger.h"

namespace {

using Json = nlohmann::ordered_json;

}  // namespace

// The store's side of one to-do state write; its account check uses the ticket the call began with.
class SessionHistoryController::TodoStateStore final : public SessionTodoStateWriter::Store {
public:
    TodoStateStore(SessionHistoryController *store, AccountGuard::Ticket ticket) : store_(store), self_(store), ticket_(std::move(ticket)) {}

    SQLite::Database &database() override { return store_->database(); }
    firebase::Firestore *cloud() override { return store_->options_.cloud.account->regionalDatabase(); }
    QCoro::Task<bool> mayUpload(QString uid, std::optional<qint64> localId, std::optional<QString> cloudId) override {
        return store_->uploadEligibility_->mayUpload(std::move(uid), localId, std::move(cloudId));
    }
    // Returns a reference to the controller's own value, so it does not keep the old session after
    // setHeldSession replaces it.
    const std::optional<Json> &heldSession(SessionTodoStateWriter::HeldSession which) const override {
        return which == SessionTodoStateWriter::HeldSession::current ? store_->currentRecord_->session() : store_->selectedSession_;
    }
    // Goes through the controller's setters instead of assigning the members directly.
    void setHeldSession(SessionTodoStateWriter::HeldSession which, std::optional<Json> session) override {
        if (which == SessionTodoStateWriter::HeldSession::current)
            store_->setCurrentSession(std::move(session));
        else
            store_->setSelectedSession(std::move(session));
    }
    std::optional<Json> normalizeUserTodos(const Json &value) const override { return SessionHistoryController::normalizeUserTodos(value); }
    QCoro::Task<bool> updateUserTodos(QVariant sessionId, Json todos) override {
        QPointer<SessionHistoryController> store = store_;
        if (!store) co_return false;
        // Turns the outcome of the controller's write into a boolean: an exception becomes false
        // and does not reach the writer.
        try {
            auto writing = store->updateUserTodos(std::move(sessionId), std::move(todos), std::nullopt, true);
            co_await std::move(writing);
            co_return true;
        } catch (const std::exception &) {
            co_return false;  // logged by the write
        }
    }
    // False once the controller is gone or the account has changed since the ticket was taken, so
    // the writer can ask it after a suspension.
    bool stillCurrent() const override { return self_ && self_->stillCurrent(ticket_); }

private:
    SessionHistoryController *store_;
    QPointer<SessionHistoryController> self_;
    AccountGuard::Ticket ticket_;
};

// Each call gets its own writer and store, which ties the ticket to that one write.
SessionTodoStateWriter SessionHistoryController::todoStateWriter(AccountGuard::Ticket ticket) {
    return SessionTodoStateWriter(std::make_shared<TodoStateStore>(this, std::move(ticket)));
}

// Passes the change to a writer and reports failure according to rethrowOnError. When it is false,
// a missing user or a result that was not kept ends quietly for the caller; exceptions from the
// writer itself are not caught here.
QCoro::Task<void> SessionHistoryController::setTodoCompletion(QVariant sessionId, QString todoId, bool completed, bool rethrowOnError) {
    sessionId = todoSessionId(sessionId);
    const QString uid = currentUid();
    if (uid.isEmpty()) {
        logger().w(QStringLiteral("Cannot update todo completion: no user logged in"));
        if (rethrowOnError) throw std::runtime_error("No user logged in");
        co_return;
    }
    // Read once before the write starts, so the whole write works with one answer even if the
    // switch changes meanwhile. A switch that is not registered counts as off.
    const bool switchOn = options_.cloud.cloudSync->isRegistered() && options_.cloud.cloudSync->isEnabled();
    // The ticket is taken before anything suspends, so the store can notice an account change
    // during the write.
    SessionTodoStateWriter writer = todoStateWriter(captureTicket());
    auto writing = writer.write(switchOn, completed, std::move(sessionId), std::move(todoId), uid);
    // No member is used after this await, so the controller's lifetime need not be checked again
    // here.
    const bool kept = co_await std::move(writing);
    if (!kept && rethrowOnError) throw std::runtime_error("To-do completion not stored");
}

// Takes the same path as the completion, but a missing user ends it without a log entry, and the
// caller is not told whether the removal was kept.
QCoro::Task<void> SessionHistoryController::clearTodoDueDateOverride(QVariant sessionId, QString todoId) {
    const QString uid = currentUid();
    if (uid.isEmpty()) co_return;
    const bool switchOn = options_.cloud.cloudSync->isRegistered() && options_.cloud.cloudSync->isEnabled();
    SessionTodoStateWriter writer = todoStateWriter(captureTicket());
    auto clearing = writer.clearDueDateOverride(switchOn, todoSessionId(sessionId), std::move(todoId), uid);
    co_await std::move(clearing);
}

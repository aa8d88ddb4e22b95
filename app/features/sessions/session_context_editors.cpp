/*
 * Opens the one context editor and waits for it to end. Both entry points feed open(), which
 * publishes a state through current_, asks the views to show it, suspends until it finishes and
 * then hands back its result.
 */
#include "features/sessions/session_context_editors.h"

#include "features/sessions/session_context_controller.h"
#include "runtime/signal_wait.h"
#include "runtime/task_helpers.h"

#include <stdexcept>

SessionContextEditors::SessionContextEditors(std::shared_ptr<SessionContextEditorNeighbours> neighbours, QObject *parent)
    : QObject(parent), neighbours_(std::move(neighbours)) {
    if (!neighbours_) throw std::invalid_argument("SessionContextEditors needs its neighbours");
}

void SessionContextEditors::openNew() {
    fireAndForget(open(std::nullopt), QStringLiteral("[SessionContexts] The editor could not open"), FailureLogLevel::Warning);
}

void SessionContextEditors::openEdit(const QString &id) {
    SessionContextController *controller = neighbours_->controller();
    std::optional<SessionContext> context = controller ? controller->findById(id) : std::nullopt;
    if (!context) return;
    fireAndForget(open(std::move(context)), QStringLiteral("[SessionContexts] The editor could not open"), FailureLogLevel::Warning);
}

QCoro::Task<std::optional<QString>> SessionContextEditors::open(std::optional<SessionContext> editing) {
    // A finished state that has not been cleared yet does not block a new editor.
    if (current_ && !current_->isFinished()) co_return std::nullopt;
    QPointer self(this);
    auto *state = new SessionContextEditorState(neighbours_, std::move(editing), this);
    current_ = state;
    emit currentChanged();
    emit dialogRequested(state);
    // No view to show it: the editor ends at once instead of waiting for good.
    if (!state->isClaimed()) state->close();
    auto ending = signalOrDestroyed(state, &SessionContextEditorState::finished);
    const bool ended = (co_await std::move(ending)).has_value();
    // Without an ending the state may be gone, so it is not touched.
    if (!self || !ended) co_return std::nullopt;
    // A newer editor may have taken current_ meanwhile; it must not be cleared.
    if (current_ == state) {
        current_ = nullptr;
        emit currentChanged();
    }
    const std::optional<QString> result = state->result();
    // The deletion waits for the event loop, so code still handling the finish can use the state.
    state->deleteLater();
    co_return result;
}

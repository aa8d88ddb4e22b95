/*
 * Shows at most one custom session type dialog at a time and hands its outcome to whoever awaits
 * open(). openNew() and openEdit() start the same coroutine without waiting for it. open() creates
 * the state, publishes it through current and dialogRequested, then sleeps until the state
 * finishes or is destroyed.
 */
#include "features/meeting_types/custom_session_type_dialogs.h"

#include <stdexcept>

#include "features/meeting_types/custom_session_type_controller.h"
#include "runtime/signal_wait.h"
#include "runtime/task_helpers.h"

namespace {

const QString kTag = QStringLiteral("[CustomSessionTypeDialog] ");

}  // namespace

CustomSessionTypeDialogs::CustomSessionTypeDialogs(std::shared_ptr<CustomSessionTypeDialogState::Neighbours> neighbours, QObject *parent)
    : QObject(parent), neighbours_(std::move(neighbours)) {
    if (!neighbours_) throw std::invalid_argument("CustomSessionTypeDialogs needs its neighbours");
}

QString CustomSessionTypeDialogs::baseTypeName(const QString &id) const {
    const QString name = neighbours_->baseTypeName(id);
    return name.isEmpty() ? id : name;
}

void CustomSessionTypeDialogs::openNew() {
    fireAndForget(open(std::nullopt), kTag + QStringLiteral("could not open"), FailureLogLevel::Warning);
}

void CustomSessionTypeDialogs::openEdit(const QString &id) {
    CustomSessionTypeController *controller = neighbours_->controller();
    // Without a controller the lookup yields none, the same as an unknown id.
    const std::optional<CustomSessionType> type = controller ? controller->findById(id) : std::nullopt;
    if (!type) return;
    fireAndForget(open(type), kTag + QStringLiteral("could not open"), FailureLogLevel::Warning);
}

QCoro::Task<std::optional<QString>> CustomSessionTypeDialogs::open(std::optional<CustomSessionType> editing) {
    // A finished state does not block a new request, even if its own open() has yet to resume and
    // clear current_.
    if (current_ && !current_->isFinished()) co_return std::nullopt;
    QPointer self(this);
    auto *state = new CustomSessionTypeDialogState(neighbours_, std::move(editing), this);
    current_ = state;
    emit currentChanged();
    emit dialogRequested(state);
    QCoro::Task<std::optional<std::tuple<>>> ending = signalOrDestroyed(state, &CustomSessionTypeDialogState::finished);
    const bool ended = (co_await std::move(ending)).has_value();
    // Either this object went away during the wait or the state was destroyed without finishing;
    // in both cases the state must not be read.
    if (!self || !ended) co_return std::nullopt;
    // Another open() may have put a newer dialog here after this one finished; clearing without
    // the check would drop that one.
    if (current_ == state) {
        current_ = nullptr;
        emit currentChanged();
    }
    const std::optional<QString> result = state->result();
    // The view may still read the state while it closes.
    state->deleteLater();
    co_return result;
}

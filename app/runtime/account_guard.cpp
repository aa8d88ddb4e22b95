/*
 * Keeps generation and user id in one shared state, which tickets hold only weakly and compare
 * with their own copies.
 */
#include "account_guard.h"

struct AccountGuardState {
    quint64 generation = 0;
    QString userId;
};

bool AccountGuard::Ticket::stillCurrent() const {
    // An expired or default-made ticket locks to null and is never current.
    const auto state = state_.lock();
    return state && state->generation == generation_ && state->userId == userId_;
}

AccountGuard::AccountGuard() : state_(std::make_shared<AccountGuardState>()) {}

AccountGuard::Ticket AccountGuard::capture() const {
    Ticket t;
    t.state_ = state_;
    t.generation_ = state_->generation;
    t.userId_ = state_->userId;
    return t;
}

quint64 AccountGuard::generation() const { return state_->generation; }
QString AccountGuard::userId() const { return state_->userId; }

quint64 AccountGuard::bump() { return ++state_->generation; }

void AccountGuard::setUserId(const QString &userId) { state_->userId = userId; }

quint64 AccountGuard::bump(const QString &userId) {
    // A ticket taken at generation 3 is stale once this makes it 4, even for the same user.
    state_->userId = userId;
    return ++state_->generation;
}

AccountGuard &AccountGuard::instance() {
    static AccountGuard guard;
    return guard;
}

/*
 * Keeps the open question in a shared Pending record that the waiting start also holds, so close()
 * can detach it with its answer before resume() sets the event that wakes answered().
 */
#include "features/live_session/session_conflict_question.h"

#include "runtime/async_event.h"

struct SessionConflictQuestion::Pending {
    QString deviceType;
    bool endItHere = false;
    AsyncEvent answered;
};

QString SessionConflictQuestion::deviceType() const {
    return open_ ? open_->deviceType : QString();
}

void SessionConflictQuestion::open(QString deviceType) {
    auto question = std::make_shared<Pending>();
    question->deviceType = std::move(deviceType);
    open_ = std::move(question);
}

std::shared_ptr<SessionConflictQuestion::Pending> SessionConflictQuestion::close(bool endItHere) {
    if (!open_) return nullptr;
    std::shared_ptr<Pending> question = std::move(open_);
    open_.reset();
    // The answer is stored before the event is set, because the waiter reads it once it wakes.
    question->endItHere = endItHere;
    return question;
}

void SessionConflictQuestion::resume(const std::shared_ptr<Pending> &closed) {
    if (closed) closed->answered.set();
}

QCoro::Task<bool> SessionConflictQuestion::answered() {
    const std::shared_ptr<Pending> question = open_;
    if (!question) co_return false;
    co_await question->answered;
    co_return question->endItHere;
}

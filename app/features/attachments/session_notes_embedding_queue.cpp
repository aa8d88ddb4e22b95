#include "features/attachments/session_notes_embedding_queue.h"

#include "features/attachments/session_notes_index.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <chrono>

namespace {

constexpr std::chrono::seconds kStartDelay{60};
constexpr std::chrono::seconds kRetryDelay{300};

}  // namespace

SessionNotesEmbeddingQueue::SessionNotesEmbeddingQueue(Environment environment, QObject *parent)
    : QObject(parent), env_(std::move(environment)) {}

void SessionNotesEmbeddingQueue::start() {
    if (started_) return;
    started_ = true;
    stopped_ = false;
    const int generation = generation_;
    startTimer_ = Clock::instance().createTimer(this);
    startTimer_->setSingleShot(true);
    connect(startTimer_, &ClockTimer::timeout, this, [this, generation] {
        if (stopped_ || generation != generation_) return;
        if (startTimer_) startTimer_->deleteLater();
        startPass();
    });
    startTimer_->start(std::chrono::duration_cast<Clock::Duration>(kStartDelay));
}

void SessionNotesEmbeddingQueue::scheduleRetry() {
    if (stopped_ || retryTimer_) return;
    const int generation = generation_;
    retryTimer_ = Clock::instance().createTimer(this);
    retryTimer_->setSingleShot(true);
    connect(retryTimer_, &ClockTimer::timeout, this, [this, generation] {
        if (stopped_ || generation != generation_) return;
        if (retryTimer_) retryTimer_->deleteLater();
        retryTimer_ = nullptr;
        startPass();
    });
    retryTimer_->start(std::chrono::duration_cast<Clock::Duration>(kRetryDelay));
}

void SessionNotesEmbeddingQueue::startPass() {
    if (stopped_ || passRunning_) return;
    passRunning_ = true;
    fireAndForget(runPass(QPointer<SessionNotesEmbeddingQueue>(this), generation_), QStringLiteral("[TopicNotes] startup pass failed"),
                  FailureLogLevel::Warning);
}

QCoro::Task<void> SessionNotesEmbeddingQueue::runPass(QPointer<SessionNotesEmbeddingQueue> self, int generation) {
    const auto current = [&self, generation] { return self && !self->stopped_ && self->generation_ == generation; };
    const auto finish = [&self, generation] {
        if (self && self->generation_ == generation) self->passRunning_ = false;
    };
    if (!current()) {
        finish();
        co_return;
    }
    if (self->speechBusyNow()) {
        self->scheduleRetry();
        finish();
        co_return;
    }
    QPointer<SessionNotesIndex> index = self->env_.index ? self->env_.index() : nullptr;
    if (index) {
        try {
            QCoro::Task<void> sweeping = index->sweepOrphans();
            co_await std::move(sweeping);
            if (!current() || !index) {
                finish();
                co_return;
            }
            if (self->speechBusyNow()) {
                self->scheduleRetry();
            } else {
                QCoro::Task<bool> preparing = index->prepareKeywordIndex();
                co_await std::move(preparing);
            }
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[TopicNotes] startup index preparation failed (") + LogError::typeNameOf(e) + QStringLiteral(")"));
        }
    }
    if (!current()) {
        finish();
        co_return;
    }
    self->passRunning_ = false;
    emit self->prepared();
    self->wake();
}

QCoro::Task<void> SessionNotesEmbeddingQueue::resetUserData() {
    stopped_ = true;
    started_ = false;
    ++generation_;
    passRunning_ = false;
    if (startTimer_) startTimer_->deleteLater();
    if (retryTimer_) retryTimer_->deleteLater();
    startTimer_ = nullptr;
    retryTimer_ = nullptr;
    co_return;
}

/*
 * Takes jobs from a waiting list one at a time: append() posts a start through schedule(),
 * startNext() takes the front job, and finished() posts the next start or reports the queue idle.
 * running_ and scheduled_ keep it to one job in progress and one posted start.
 */
#include "serial_queue.h"

#include <QMetaObject>

SerialQueue::SerialQueue(QObject *parent) : QObject(parent) {}

SerialQueue::~SerialQueue() {
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto &job : waiting) job->cancel();
    if (idle_) idle_->set();
}

void SerialQueue::append(std::unique_ptr<JobBase> job) {
    waiting_.push_back(std::move(job));
    schedule();
}

void SerialQueue::schedule() {
    if (running_ || scheduled_ || waiting_.empty()) return;
    scheduled_ = true;
    QMetaObject::invokeMethod(this, &SerialQueue::startNext, Qt::QueuedConnection);
}

void SerialQueue::startNext() {
    scheduled_ = false;
    if (running_ || waiting_.empty()) return;
    std::unique_ptr<JobBase> job = std::move(waiting_.front());
    waiting_.pop_front();
    running_ = true;
    execute(QPointer<SerialQueue>(this), std::move(job));
}

// Static and given a QPointer because a running job may outlive the queue: the coroutine owns the
// job, and finished() is called only if the queue still exists.
QCoro::Task<void> SerialQueue::execute(QPointer<SerialQueue> queue, std::unique_ptr<JobBase> job) {
    co_await job->start();
    if (queue) queue->finished();
}

void SerialQueue::finished() {
    running_ = false;
    if (!waiting_.empty()) {
        schedule();
        return;
    }
    if (idle_) {
        auto idle = std::move(idle_);
        idle->set();
    }
    emit becameIdle();
}

void SerialQueue::clearPending() {
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto &job : waiting) job->cancel();
    if (!running_ && idle_) {
        auto idle = std::move(idle_);
        idle->set();
    }
}

QCoro::Task<void> SerialQueue::whenIdle() {
    if (isIdle()) co_return;
    if (!idle_) idle_ = std::make_shared<AsyncEvent>();
    auto idle = idle_;
    co_await *idle;
}

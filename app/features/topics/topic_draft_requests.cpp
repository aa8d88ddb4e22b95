/*
 * Lets a caller await a topic draft that a dialog may end early. `run` registers a request,
 * announces it, starts `drive` detached and waits on the request's event. The end of `drive`, a
 * `cancel` and a newer `run` all go through `finish`; whichever comes first decides the result,
 * since later calls no longer find the request.
 */
#include "features/topics/topic_draft_requests.h"

#include "runtime/async_event.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <QMetaMethod>
#include <QPointer>

struct TopicDraftRequests::Pending {
    AsyncEvent closed;
    std::optional<SessionTopicDraft> draft;
};

TopicDraftRequests &TopicDraftRequests::instance() {
    static TopicDraftRequests *requests = new TopicDraftRequests();
    return *requests;
}

bool TopicDraftRequests::hasView() const { return isSignalConnected(QMetaMethod::fromSignal(&TopicDraftRequests::requested)); }

QCoro::Task<std::optional<SessionTopicDraft>> TopicDraftRequests::run(
    std::function<QCoro::Task<SessionTopicDraft>(std::function<bool()> stillShown)> generate) {
    if (!hasView()) co_return std::nullopt;
    // Walks a copy, because `finish` erases from `pending_` and would invalidate the loop's
    // iterator.
    for (const auto &[id, earlier] : std::map(pending_)) {
        emit closeRequested(id);
        finish(id, std::nullopt);
    }
    const int request = ++nextRequest_;
    auto pending = std::make_shared<Pending>();
    pending_[request] = pending;
    // The entry is already in `pending_`, so a listener that cancels while handling this signal
    // still reaches it.
    emit requested(request);
    fireAndForget(drive(QPointer(this), request, pending, std::move(generate)), QStringLiteral("Session Topic draft failed"),
                  FailureLogLevel::Warning);
    co_await pending->closed;
    co_return pending->draft;
}

QCoro::Task<void> TopicDraftRequests::drive(QPointer<TopicDraftRequests> self, int request, std::shared_ptr<Pending> pending,
                                            std::function<QCoro::Task<SessionTopicDraft>(std::function<bool()>)> generate) {
    // Holds the request's shared state rather than its id, so the check still answers after
    // `finish` has erased the entry.
    std::function<bool()> stillShown = [pending] { return !pending->closed.isSet(); };
    auto generating = generate(std::move(stillShown));
    SessionTopicDraft draft = co_await std::move(generating);
    // Closed meanwhile (cancelled, dismissed, replaced): the draft is dropped.
    if (!self || pending->closed.isSet()) co_return;
    emit self->closeRequested(request);
    self->finish(request, std::move(draft));
}

void TopicDraftRequests::cancel(int request) { finish(request, std::nullopt); }

void TopicDraftRequests::finish(int request, std::optional<SessionTopicDraft> draft) {
    const auto found = pending_.find(request);
    if (found == pending_.end()) return;
    std::shared_ptr<Pending> pending = found->second;
    // Entry removed and draft stored before the event is set, so whoever resumes on it finds both
    // settled.
    pending_.erase(found);
    pending->draft = std::move(draft);
    pending->closed.set();
}

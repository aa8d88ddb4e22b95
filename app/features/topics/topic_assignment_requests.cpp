/*
 * Turns a dialog shown by signal and answered by callback into one awaitable call: choose() files
 * a waiting entry under a new number, emits the signal and suspends until finish() sets that
 * entry's event.
 */
#include "features/topics/topic_assignment_requests.h"

#include "runtime/async_event.h"

struct TopicAssignmentRequests::Pending {
    AsyncEvent closed;
    std::optional<Choice> choice;
};

TopicAssignmentRequests &TopicAssignmentRequests::instance() {
    static TopicAssignmentRequests *requests = new TopicAssignmentRequests();
    return *requests;
}

QCoro::Task<std::optional<TopicAssignmentRequests::Choice>> TopicAssignmentRequests::choose(QVariantList rows, QVariantList sessions) {
    if (!hasView()) co_return std::nullopt;
    // One dialog at a time: an earlier request still waiting ends with none.
    for (const auto &[id, earlier] : std::map(pending_)) finish(id, QString());
    const int request = ++nextRequest_;
    auto pending = std::make_shared<Pending>();
    // Filed before the signal goes out, so a view that answers from within the signal already
    // finds its request.
    pending_[request] = pending;
    emit requested(request, rows, sessions);
    co_await pending->closed;
    co_return pending->choice;
}

void TopicAssignmentRequests::finish(int request, const QString &result) {
    const auto found = pending_.find(request);
    if (found == pending_.end()) return;
    std::shared_ptr<Pending> pending = found->second;
    // Erased before the event is set, so a second answer is ignored; choose() loops over a copy of
    // the map because of this erase.
    pending_.erase(found);
    if (result == QLatin1String("no-topic")) pending->choice = Choice{true, QString()};
    else if (result.startsWith(QLatin1String("topic:"))) pending->choice = Choice{false, result.mid(6)};
    pending->closed.set();
}

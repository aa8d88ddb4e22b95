// Preparing a parent before it is shown or used: the cloud copies of its attachments are read in
// (other devices' files and deletions) and its own local changes pushed. A preparation that finds
// the sync not allowed now is owed, and the next account ready replays it.
#include "features/attachments/attachment_service.h"

#include "features/attachments/attachment_embedding_queue.h"
#include "features/attachments/attachment_failure_log.h"
#include "features/attachments/attachment_run_state.h"
#include "features/attachments/attachment_store.h"
#include "features/attachments/attachment_sync.h"

#include <QPointer>

#include "runtime/task_helpers.h"

namespace {

// Wraps a value already known in a task, so that the methods here that are not coroutines can
// refuse early and still return what their callers await.
QCoro::Task<std::optional<bool>> answered(std::optional<bool> value) { co_return value; }

// Drops the outcome because the live preparation is shared as a SharedTask<void>; an exception
// still passes through to whoever waits.
QCoro::Task<void> discardResult(QCoro::Task<std::optional<bool>> preparing) { co_await std::move(preparing); }

// The separator keeps pairs apart that plain joining would merge: "ab" with "c" and "a" with "bc"
// would both give "abc". This holds as long as neither part contains the character itself.
QString joinedKey(const QString &uid, const QString &id) { return uid + QChar(0x1f) + id; }

}  // namespace

// Empty when there is no run state or it begins no run for the current user; the preparations then
// answer false.
std::optional<AttachmentRunToken> AttachmentService::beginRun() const {
    AttachmentRunState *state = parts_->runState();
    return state ? state->begin(currentUid()) : std::nullopt;
}

void AttachmentService::wakeEmbeddings(const AttachmentRunToken &token) {
    // The steps before may have taken long enough for the account to change; a token that is no
    // longer current wakes nothing.
    if (!isCurrent(token)) return;
    // The queue pushes what it embedded after its pass.
    if (AttachmentEmbeddingQueue *embedding = parts_->embedding()) embedding->wakeSoon();
}

// Wakes the embeddings whatever the steps answered, since a preparation that stopped halfway may
// already have read something in. The service can be destroyed during the wait, so it is reached
// through the guarded pointer afterwards, while the result still goes to the caller.
QCoro::Task<std::optional<bool>> AttachmentService::thenWakeEmbeddings(AttachmentRunToken token, QCoro::Task<std::optional<bool>> steps) {
    QPointer<AttachmentService> self(this);
    const std::optional<bool> result = co_await std::move(steps);
    if (self) self->wakeEmbeddings(token);
    co_return result;
}

// ---- topic

QCoro::Task<std::optional<bool>> AttachmentService::prepareTopic(QString topicParentId) {
    // Three answers are possible: true when everything was read in and pushed, false when the
    // preparation could not start or had to stop (no run, topic gone, sync not allowed), and none
    // when reading in failed or something threw.
    const std::optional<AttachmentRunToken> token = beginRun();
    if (!token || topicParentId.isEmpty()) return answered(false);
    return thenWakeEmbeddings(*token, runTopicPreparation(*token, std::move(topicParentId)));
}

QCoro::Task<std::optional<bool>> AttachmentService::prepareLiveSessionTopic() {
    const std::optional<QString> parentId = topics_->liveSessionParentId();
    if (!parentId) return answered(false);
    return prepareTopic(*parentId);
}

// The topic can be deleted, the user can change and the service can go away during a wait, so
// live() is tested again before the service is used after one. The store and the sync are fetched
// from parts_ anew each time and not kept across a wait.
QCoro::Task<std::optional<bool>> AttachmentService::runTopicPreparation(AttachmentRunToken token, QString topicParentId) {
    QPointer<AttachmentService> self(this);
    const QString uid = token.userId;
    try {
        // The topic still exists here and is the user's own, for the same signed-in user.
        const auto live = [self, token, topicParentId] {
            if (!self || !self->isCurrent(token)) return false;
            AttachmentSync *sync = self->parts_->sync();
            AttachmentStore *store = self->parts_->store();
            return sync && store && self->topics_->topicExists(token.userId, topicParentId);
        };
        if (!live()) co_return false;
        // Asked after live() has shown that the sync exists. The debt is noted under this user and
        // topic, which is where replayOwedPreparations looks for it.
        if (!parts_->sync()->canSyncNow(uid)) {
            pendingTopics_.insert({uid, topicParentId});
            co_return false;
        }
        QCoro::Task<bool> hydrating = parts_->sync()->hydrateParent(uid, AttachmentParentKind::topic, topicParentId);
        // False does not end the preparation: the local changes are still pushed below, and only
        // the final answer becomes none, with an owed entry left in place.
        const bool hydrated = co_await std::move(hydrating);
        if (!live()) co_return false;
        // The last argument includes tombstones, so a deletion made here that is still dirty is
        // pushed like any other change.
        QCoro::Task<QList<ContextAttachment>> listing = self->parts_->store()->forParent(uid, AttachmentParentKind::topic, topicParentId, true);
        const QList<ContextAttachment> rows = co_await std::move(listing);
        for (const ContextAttachment &row : rows) {
            if (!row.dirty) continue;
            if (!live()) co_return false;
            QCoro::Task<void> pushing = self->parts_->sync()->pushAttachment(uid, row.id);
            co_await std::move(pushing);
        }
        if (!live()) co_return false;
        // Takes the user alone, not the topic, so it runs once after the loop rather than for each
        // row.
        QCoro::Task<void> vectors = self->parts_->sync()->pushVectors(uid);
        co_await std::move(vectors);
        if (!live()) co_return false;
        if (!hydrated) co_return std::nullopt;
        // The debt is cleared only here, past the early returns, so an interrupted or failed
        // replay is tried again at the next one. Erasing an entry that was not owed does nothing.
        self->pendingTopics_.erase({uid, topicParentId});
        co_return true;
    } catch (...) {
        // An exception becomes none instead of reaching the caller, and an entry already owed
        // stays owed.
        logAttachmentFailure(QStringLiteral("prepareTopic"), std::current_exception());
        co_return std::nullopt;
    }
}

// ---- context

QCoro::Task<std::optional<bool>> AttachmentService::prepareContext(QString contextId) {
    const std::optional<AttachmentRunToken> token = beginRun();
    // Trimmed before the key is built, so that " c1 " and "c1" join the same preparation and leave
    // the same owed entry.
    contextId = contextId.trimmed();
    if (!token || contextId.isEmpty()) return answered(false);
    const QString key = joinedKey(token->userId, contextId);
    // A caller that comes while this context is being prepared for the same user gets the result
    // of that run, instead of reading in and pushing the same rows twice.
    if (auto running = contextPreparations_.find(key); running != contextPreparations_.end()) return running->second->get();
    auto shared = std::make_shared<SharedTask<std::optional<bool>>>(thenWakeEmbeddings(*token, runContextPreparation(*token, contextId)));
    // The entry must be in the map before the cleanup below starts. If the preparation has already
    // finished, that cleanup can run to its end inside fireAndForget; in the reverse order it
    // would find nothing to remove, and the finished result would stay in the map and answer later
    // callers.
    contextPreparations_[key] = shared;
    QPointer<AttachmentService> self(this);
    fireAndForget(
        [self, key, shared]() -> QCoro::Task<void> {
            QCoro::Task<std::optional<bool>> waiting = shared->get();
            co_await std::move(waiting);
            if (!self) co_return;
            // Looked up again because the map may have changed during the wait. Comparing the
            // pointers makes sure that the entry removed is this run's own and not a later one
            // under the same key.
            auto it = self->contextPreparations_.find(key);
            if (it != self->contextPreparations_.end() && it->second == shared) self->contextPreparations_.erase(it);
        },
        QStringLiteral("[Attachments] prepareContext failed"), FailureLogLevel::Warning);
    return shared->get();
}

QCoro::Task<std::optional<bool>> AttachmentService::runContextPreparation(AttachmentRunToken token, QString contextId) {
    QPointer<AttachmentService> self(this);
    const QString uid = token.userId;
    try {
        // Unlike the topic's test, this asks for the sync permission at each call, so losing it
        // halfway also notes the context as owed. A changed user or a missing store or sync
        // answers false without a debt.
        const auto ready = [self, token, contextId] {
            if (!self || !self->isCurrent(token)) return false;
            AttachmentSync *sync = self->parts_->sync();
            AttachmentStore *store = self->parts_->store();
            if (!sync || !store) return false;
            if (!sync->canSyncNow(token.userId)) {
                self->pendingContexts_.insert({token.userId, contextId});
                return false;
            }
            return true;
        };
        if (!ready()) co_return false;
        // No wait has happened yet, so parts_ is reached directly; after this one the code goes
        // through self.
        QCoro::Task<void> readying = parts_->store()->prepareContext(uid, contextId);
        co_await std::move(readying);
        if (!ready()) co_return false;
        QCoro::Task<bool> hydrating = self->parts_->sync()->hydrateParent(uid, AttachmentParentKind::context, contextId);
        const bool hydrated = co_await std::move(hydrating);
        if (!ready()) co_return false;
        QCoro::Task<QList<ContextAttachment>> listing = self->parts_->store()->forParent(uid, AttachmentParentKind::context, contextId, true);
        const QList<ContextAttachment> rows = co_await std::move(listing);
        if (!ready()) co_return false;
        for (const ContextAttachment &row : rows) {
            if (!row.dirty) continue;
            QCoro::Task<void> pushing = self->parts_->sync()->pushAttachment(uid, row.id);
            co_await std::move(pushing);
            // Testing after the push gives the next round, or the vector push behind the loop, a
            // fresh answer; the first round relies on the test before the loop.
            if (!ready()) co_return false;
        }
        QCoro::Task<void> vectors = self->parts_->sync()->pushVectors(uid);
        co_await std::move(vectors);
        if (!ready()) co_return false;
        if (!hydrated) co_return std::nullopt;
        self->pendingContexts_.erase({uid, contextId});
        co_return true;
    } catch (...) {
        logAttachmentFailure(QStringLiteral("prepareContext"), std::current_exception());
        co_return std::nullopt;
    }
}

// ---- session

QCoro::Task<std::optional<bool>> AttachmentService::prepareSession(QString sessionId, std::optional<QString> contextId) {
    // No initial topic is passed, so a session for which no topic is found gets just its context
    // prepared; prepareLiveSession is the caller that supplies one.
    return runSessionPreparation(std::move(sessionId), std::move(contextId), std::nullopt);
}

QCoro::Task<std::optional<bool>> AttachmentService::runSessionPreparation(QString sessionId, std::optional<QString> contextId,
                                                                          std::optional<QString> initialTopicParentId) {
    const std::optional<AttachmentRunToken> token = beginRun();
    if (!token || sessionId.isEmpty()) return answered(false);
    return thenWakeEmbeddings(*token, sessionPreparationSteps(*token, std::move(sessionId), std::move(contextId), std::move(initialTopicParentId)));
}

QCoro::Task<std::optional<bool>> AttachmentService::sessionPreparationSteps(AttachmentRunToken token, QString sessionId,
                                                                            std::optional<QString> contextId,
                                                                            std::optional<QString> initialTopicParentId) {
    QPointer<AttachmentService> self(this);
    const QString uid = token.userId;
    try {
        if (contextId) *contextId = contextId->trimmed();
        // A blank context id counts as none: "  " trims to "" and is reset, so the session's own
        // context is looked up below. The id found there is treated the same way.
        if (contextId && contextId->isEmpty()) contextId.reset();
        if (!contextId) {
            AttachmentStore *store = parts_->store();
            if (!store) co_return false;
            QCoro::Task<std::optional<QString>> looking = store->contextIdForSession(uid, sessionId);
            contextId = co_await std::move(looking);
            if (contextId) *contextId = contextId->trimmed();
            if (contextId && contextId->isEmpty()) contextId.reset();
        }
        // Built after the lookup, so the entry names the context really used. An empty string
        // stands for no context, as in {u1, s1, ""}, and the replay turns it back into none.
        const std::tuple<QString, QString, QString> owed{uid, sessionId, contextId.value_or(QString())};
        const auto ready = [self, token, owed] {
            if (!self || !self->isCurrent(token)) return false;
            AttachmentSync *sync = self->parts_->sync();
            AttachmentStore *store = self->parts_->store();
            if (!sync || !store) return false;
            if (!sync->canSyncNow(token.userId)) {
                self->pendingSessions_.insert(owed);
                return false;
            }
            return true;
        };
        // This is the first test after the lookup's wait, so nothing of the service may be touched
        // between that wait and here.
        if (!ready()) co_return false;
        QCoro::Task<bool> hydrating = self->parts_->sync()->hydrateSession(uid, sessionId);
        const bool hydrated = co_await std::move(hydrating);
        if (!ready()) co_return false;
        QCoro::Task<void> vectors = self->parts_->sync()->pushVectors(uid);
        co_await std::move(vectors);
        if (!ready()) co_return false;
        // Stays true when the session has no context, so that an absent part does not count
        // against the whole; topicResult below starts the same way.
        std::optional<bool> contextResult = true;
        if (contextId) {
            // Goes through the shared entry point and so joins a run of this context already under
            // way. The context notes its own debt, apart from the session's.
            QCoro::Task<std::optional<bool>> preparing = self->prepareContext(*contextId);
            contextResult = co_await std::move(preparing);
        }
        if (!ready()) co_return false;
        std::optional<QString> topicParentId;
        {
            QCoro::Task<std::optional<QString>> finding = self->topics_->parentIdForSession(sessionId);
            topicParentId = co_await std::move(finding);
            if (!ready()) co_return false;
        }
        if (topicParentId && topicParentId->isEmpty()) topicParentId.reset();
        // A live session whose row is not stored yet has the topic chosen for it.
        if (!topicParentId && initialTopicParentId && !initialTopicParentId->isEmpty()) {
            QCoro::Task<bool> checking = self->parts_->store()->parentAlive(uid, AttachmentParentKind::session, sessionId);
            const bool stored = co_await std::move(checking);
            if (!ready()) co_return false;
            if (!stored) topicParentId = initialTopicParentId;
        }
        std::optional<bool> topicResult = true;
        if (topicParentId) {
            QCoro::Task<std::optional<bool>> preparing = self->prepareTopic(*topicParentId);
            topicResult = co_await std::move(preparing);
        }
        if (!ready()) co_return false;
        // The comparison with true is needed: as a plain condition, an optional that holds false
        // would pass. None compares unequal too, so the debt goes only when all three parts
        // succeeded.
        if (hydrated && contextResult == true && topicResult == true) self->pendingSessions_.erase(owed);
        // None outranks false: a context of false and a topic of none give none, while false and
        // true give false. Past this line both optionals hold a value, so they can be
        // dereferenced.
        if (!hydrated || !contextResult || !topicResult) co_return std::nullopt;
        co_return *contextResult && *topicResult;
    } catch (...) {
        logAttachmentFailure(QStringLiteral("prepareSession"), std::current_exception());
        co_return std::nullopt;
    }
}

// ---- live session

QCoro::Task<void> AttachmentService::waitForPreparation(SharedTask<void> preparation) {
    // Callers pass an empty task when there is nothing to wait for. A timeout and a failure both
    // end in the handlers below, so the caller sees neither.
    if (!preparation.isValid()) co_return;
    try {
        QCoro::Task<void> waiting = preparation.get(kPreparationWait);
        co_await std::move(waiting);
    } catch (const TimeoutError &) {
        // The preparation goes on; only the wait ended.
    } catch (...) {
        logAttachmentFailure(QStringLiteral("prepareLiveSession"), std::current_exception());
    }
}

QCoro::Task<void> AttachmentService::prepareLiveSession(QString sessionId, std::optional<QString> contextId) {
    const QString uid = currentUid();
    if (uid.isEmpty() || sessionId.isEmpty()) return waitForPreparation(SharedTask<void>());
    const QString key = joinedKey(uid, sessionId);
    // The wait holds the preparation itself, not the map entry: a preparation that ends at once
    // has already removed its entry when fireAndForget returns.
    std::shared_ptr<SharedTask<void>> work;
    if (auto running = livePreparations_.find(key); running != livePreparations_.end()) {
        // The context id of this later caller is not used; it waits for the run already begun for
        // the same user and session.
        work = running->second;
    } else {
        std::optional<QString> initialTopic = topics_->liveSessionParentId();
        work = std::make_shared<SharedTask<void>>(discardResult(runSessionPreparation(sessionId, std::move(contextId), std::move(initialTopic))));
        livePreparations_.emplace(key, work);
        QPointer<AttachmentService> self(this);
        fireAndForget(
            [self, key, work]() -> QCoro::Task<void> {
                try {
                    QCoro::Task<void> waiting = work->get();
                    co_await std::move(waiting);
                } catch (...) {
                    // Logged by the waits; the entry goes either way.
                }
                if (!self) co_return;
                auto it = self->livePreparations_.find(key);
                if (it != self->livePreparations_.end() && it->second == work) self->livePreparations_.erase(it);
            },
            QStringLiteral("[Attachments] prepareLiveSession failed"), FailureLogLevel::Warning);
    }
    return waitForPreparation(*work);
}

// Waits for a preparation under way and starts none; an id without one returns at once. The key is
// built with the current user, so a run begun for another account is not waited for.
QCoro::Task<void> AttachmentService::waitForLiveSession(std::optional<QString> firestoreId) {
    if (livePreparations_.empty() || !firestoreId || firestoreId->isEmpty()) return waitForPreparation(SharedTask<void>());
    const auto running = livePreparations_.find(joinedKey(currentUid(), *firestoreId));
    return waitForPreparation(running == livePreparations_.end() ? SharedTask<void>() : *running->second);
}

// ---- replay at account ready

QCoro::Task<void> AttachmentService::replayOwedPreparations(AttachmentRunToken token) {
    QPointer<AttachmentService> self(this);
    const QString uid = token.userId;
    // A copy is walked because the awaited preparations add to and remove from pendingSessions_
    // themselves, which could invalidate an iteration over the member.
    const auto sessions = pendingSessions_;
    for (const auto &[owner, sessionId, contextId] : sessions) {
        if (!self || !self->isCurrent(token)) co_return;
        // Entries of other users stay owed until a replay runs with a token of theirs.
        if (owner != uid) continue;
        // The result is not looked at: a preparation that succeeds clears its debt, and one that
        // does not leaves it for the next replay.
        QCoro::Task<std::optional<bool>> preparing =
            self->runSessionPreparation(sessionId, contextId.isEmpty() ? std::nullopt : std::optional<QString>(contextId), std::nullopt);
        co_await std::move(preparing);
    }
    if (!self) co_return;
    // Copied only now, after the sessions: contexts that a session's replay has settled are gone
    // from it, and newly owed ones are included.
    const auto contexts = self->pendingContexts_;
    for (const auto &[owner, contextId] : contexts) {
        if (!self || !self->isCurrent(token)) co_return;
        if (owner != uid) continue;
        QCoro::Task<std::optional<bool>> preparing = self->prepareContext(contextId);
        co_await std::move(preparing);
    }
    if (!self) co_return;
    // Copied last for the same reason, since session preparations prepare topics as well.
    const auto topics = self->pendingTopics_;
    for (const auto &[owner, topicParentId] : topics) {
        if (!self || !self->isCurrent(token)) co_return;
        if (owner != uid) continue;
        QCoro::Task<std::optional<bool>> preparing = self->prepareTopic(topicParentId);
        co_await std::move(preparing);
    }
}

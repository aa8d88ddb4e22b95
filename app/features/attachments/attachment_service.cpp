// The attachment service's life cycle: account ready, stop, reset and the clean-up of tombstoned
// originals.
#include "features/attachments/attachment_service.h"

#include "features/attachments/attachment_failure_log.h"
#include "features/attachments/attachment_embedding_queue.h"
#include "features/attachments/attachment_indexing_queue.h"
#include "features/attachments/attachment_run_state.h"
#include "features/attachments/attachment_staging.h"
#include "features/attachments/attachment_store.h"
#include "features/attachments/attachment_sync.h"
#include "features/attachments/session_photo_service.h"
#include "runtime/preferences_store.h"
#include "runtime/task_helpers.h"

#include <QPointer>

#include <stdexcept>

// Drives attachment work through sign-in, stop and reset. Becoming ready waits for running
// erasures, reopens the run state, takes a token for the signed-in user, and then recovers, cleans
// up, starts the queues and replays owed work. After a wait, those steps ask again whether the
// service still exists and the token is current, so a stop or a change of user ends the sequence.
// A stop makes the tokens stale before it halts the queues and waits briefly for the indexing to
// drain. The session photo service reaches the same parts through an adapter that holds the
// service weakly.
QString addFileOutcomeName(AddFileOutcome outcome) {
    switch (outcome) {
    case AddFileOutcome::added: return QStringLiteral("added");
    case AddFileOutcome::duplicate: return QStringLiteral("duplicate");
    case AddFileOutcome::legacyFormat: return QStringLiteral("legacyFormat");
    case AddFileOutcome::iworkPackage: return QStringLiteral("iworkPackage");
    case AddFileOutcome::unsupportedType: return QStringLiteral("unsupportedType");
    case AddFileOutcome::sessionGone: return QStringLiteral("sessionGone");
    case AddFileOutcome::contextGone: return QStringLiteral("contextGone");
    case AddFileOutcome::topicGone: return QStringLiteral("topicGone");
    case AddFileOutcome::notSignedIn: return QStringLiteral("notSignedIn");
    case AddFileOutcome::stopped: return QStringLiteral("stopped");
    case AddFileOutcome::failed: return QStringLiteral("failed");
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new outcome lacks a case.
    return QStringLiteral("failed");
}

namespace {

// The session photo service's neighbours: the attachment service's own parts, surroundings and
// deletion of a session's attachments, while the service is there.
class PhotoNeighbours final : public SessionPhotoService::Neighbours {
public:
    // The service is held weakly, while the parts and surroundings are shared and stay usable here
    // after the service is gone.
    PhotoNeighbours(AttachmentService *service, std::shared_ptr<AttachmentService::Parts> parts,
                    std::shared_ptr<AttachmentService::Surroundings> surroundings)
        : service_(service), parts_(std::move(parts)), surroundings_(std::move(surroundings)) {}
    QString currentUid() const override { return service_ ? service_->currentUid() : QString(); }
    // The two ids arrive as user, session but are passed on as session, user. Both are strings, so
    // the compiler would not catch a swap.
    QCoro::Task<void> onSessionGone(QString uid, QString sessionId) override {
        QPointer<AttachmentService> service = service_;
        if (!service) co_return;
        QCoro::Task<void> deleting = service->onSessionDeleted(std::move(sessionId), std::move(uid));
        co_await std::move(deleting);
    }
    AttachmentRunState *runState() const override { return parts_->runState(); }
    AttachmentStore *store() const override { return parts_->store(); }
    AttachmentSync *sync() const override { return parts_->sync(); }
    // Answers true once the service is gone, without asking the surroundings.
    bool effectiveSync() const override { return !service_ || surroundings_->effectiveSync(); }
    QMetaObject::Connection observeSync(QObject *context, std::function<void()> changed) override {
        if (!service_) return {};
        return surroundings_->observeSync(context, std::move(changed));
    }

private:
    QPointer<AttachmentService> service_;
    std::shared_ptr<AttachmentService::Parts> parts_;
    std::shared_ptr<AttachmentService::Surroundings> surroundings_;
};

}  // namespace

AttachmentService::AttachmentService(Environment environment, PreferencesStore &preferences, QObject *parent)
    : QObject(parent),
      parts_(std::move(environment.parts)),
      surroundings_(std::move(environment.surroundings)),
      topics_(std::move(environment.topics)),
      photoCloud_(std::move(environment.photoCloud)),
      preferences_(preferences) {
    // The ports have already been moved into the members, so the members are tested. These checks
    // must come before connectQueues, which dereferences the parts.
    if (!parts_) throw std::invalid_argument("the attachment service needs its parts");
    if (!surroundings_) throw std::invalid_argument("the attachment service needs its surroundings");
    if (!topics_) throw std::invalid_argument("the attachment service needs its topics");
    if (!photoCloud_) throw std::invalid_argument("the attachment service needs the session photos' cloud");
    connectQueues();
}

// Defined here because the header only forward-declares SessionPhotoService, and destroying the
// unique_ptr needs the complete type.
AttachmentService::~AttachmentService() = default;

// Creation happens only here. The life-cycle methods test the pointer directly, so a stop or an
// account becoming ready does not create the photo service.
SessionPhotoService &AttachmentService::sessionPhotos() {
    if (!sessionPhotos_)
        sessionPhotos_ = std::make_unique<SessionPhotoService>(std::make_shared<PhotoNeighbours>(this, parts_, surroundings_), photoCloud_);
    return *sessionPhotos_;
}

// The user id is read afresh on each call, so a change of user makes a token stale even without a
// stop. A token of generation 3 also stays stale after a stop and resume, because the generation
// is then 4.
bool AttachmentService::isCurrent(const AttachmentRunToken &token) const {
    AttachmentRunState *state = parts_->runState();
    return state && state->isCurrent(token, currentUid());
}

// Assigns the queue's single callback, so calling this again replaces the wiring instead of
// doubling it. Without an indexing queue nothing is wired.
void AttachmentService::connectQueues() {
    AttachmentIndexingQueue *queue = parts_->indexing();
    if (!queue) return;
    QPointer<AttachmentService> self(this);
    // Every attachment whose indexing ended goes to the cloud.
    queue->onIndexed = [self](QString uid, QString) -> QCoro::Task<void> {
        // This lambda is a plain function that returns a task, so its checks and the wake-up run
        // at once when it is called. The queue may outlive the service, hence the weak pointer;
        // the empty coroutine gives the caller something to await.
        if (!self) return []() -> QCoro::Task<void> { co_return; }();
        // New chunks: the embedding queue walks them next.
        if (AttachmentEmbeddingQueue *embedding = self->parts_->embedding()) embedding->wakeSoon();
        AttachmentSync *sync = self->parts_->sync();
        if (!sync) return []() -> QCoro::Task<void> { co_return; }();
        return sync->pushPending(std::move(uid));
    };
}

// Does not hold up the caller: the push runs on its own and its failure is reported as a warning.
void AttachmentService::pushSoon(const QString &uid) {
    AttachmentSync *sync = parts_->sync();
    if (!sync) return;
    fireAndForget(sync->pushPending(uid), QStringLiteral("[Attachments] pushAttachment failed"), FailureLogLevel::Warning);
}

// Ends only when no erasure is listed, so an ended erasure has to leave the hash. If a third one
// starts while two are awaited, the next pass picks it up.
QCoro::Task<void> AttachmentService::settleErasures() {
    QPointer<AttachmentService> self(this);
    while (self && !self->erasures_.isEmpty()) {
        // A copy, because the hash can change during the waits below and would invalidate a direct
        // iteration.
        const QList<SharedTask<void>> running = self->erasures_.values();
        for (const SharedTask<void> &erasure : running) {
            // A failed erasure counts as settled here; its error is swallowed so that the
            // remaining ones are still awaited.
            try {
                QCoro::Task<void> waiting = erasure.get();
                co_await std::move(waiting);
            } catch (...) {
            }
        }
    }
}

QCoro::Task<void> AttachmentService::onAccountReady() {
    QPointer<AttachmentService> self(this);
    QCoro::Task<void> settling = settleErasures();
    co_await std::move(settling);
    if (!self) co_return;
    QPointer<AttachmentRunState> state = parts_->runState();
    if (!state || state->heldForDeletion()) co_return;
    // Read after the wait for erasures, so the run belongs to whoever is signed in now, not at the
    // time of the call.
    const QString uid = currentUid();
    if (uid.isEmpty()) co_return;
    // Must precede begin, which gives no token while the state is stopped.
    state->resume();
    if (sessionPhotos_) sessionPhotos_->onAccountReady();
    const std::optional<AttachmentRunToken> token = state->begin(uid);
    if (!token) co_return;
    try {
        if (QPointer<AttachmentStaging> staging = parts_->staging()) {
            QCoro::Task<void> recovering = staging->ready();
            co_await std::move(recovering);
            if (!self || !isCurrent(*token)) co_return;
        }
        QCoro::Task<void> cleaning = cleanupTombstonedOriginals(uid);
        co_await std::move(cleaning);
        if (!self || !isCurrent(*token)) co_return;
        // Contexts whose record is gone but whose attachments stay may have been deleted on another
        // device: their context markers purge them.
        if (AttachmentStore *store = parts_->store()) {
            QCoro::Task<QStringList> listing = store->orphanContextIds(uid);
            const QStringList orphans = co_await std::move(listing);
            if (!self || !isCurrent(*token)) co_return;
            AttachmentSync *sync = parts_->sync();
            if (!orphans.isEmpty() && sync) {
                QCoro::Task<ContextDiscovery> discovering = sync->discoverContextMarkers(uid);
                co_await std::move(discovering);
                if (!self || !isCurrent(*token)) co_return;
            }
        }
        // Indexing is started without waiting, so a long backlog does not delay the embedding
        // queue, the push or the replay.
        if (QPointer<AttachmentIndexingQueue> queue = parts_->indexing())
            fireAndForget(queue->resumePending(uid), QStringLiteral("[Attachments] attachmentsAccountReady failed"), FailureLogLevel::Warning);
        if (QPointer<AttachmentEmbeddingQueue> embedding = parts_->embedding()) {
            QCoro::Task<void> preparing = embedding->prepareAccount();
            co_await std::move(preparing);
            if (!self || !isCurrent(*token)) co_return;
            // The queue is tested again because it may have been destroyed while prepareAccount
            // was awaited.
            if (embedding) embedding->wakeSoon();
        }
        pushSoon(uid);
        // What could not be prepared while the sync was not allowed is prepared now.
        QCoro::Task<void> replaying = replayOwedPreparations(*token);
        co_await std::move(replaying);
    } catch (const std::exception &e) {
        // A failure in one awaited step skips all steps after it; they run again only with another
        // call.
        logAttachmentFailure(QStringLiteral("attachmentsAccountReady"), e);
    }
}

QCoro::Task<void> AttachmentService::cleanupTombstonedOriginals(QString uid) {
    QPointer<AttachmentService> self(this);
    QPointer<AttachmentStore> store = parts_->store();
    if (!store) co_return;
    QList<ContextAttachment> rows;
    // The rows are gathered first and removed after the read has ended, so no removal runs inside
    // the batch callback. The list lives in the coroutine frame, which keeps the captured
    // reference valid across the wait.
    QCoro::Task<void> reading = store->tombstonedBatches(uid, [&rows](const QList<ContextAttachment> &batch) {
        rows += batch;
        return true;
    });
    co_await std::move(reading);
    for (const ContextAttachment &row : rows) {
        if (!self) co_return;
        try {
            QCoro::Task<void> removing = removeTombstonedOriginal(row, true);
            co_await std::move(removing);
        } catch (const std::exception &e) {
            // A failure concerns this row alone; the next one is still tried.
            logAttachmentFailure(QStringLiteral("cleanupTombstonedOriginal"), e);
        }
    }
}

// QCoro tasks start eagerly, so everything up to the drain has happened by the time the call
// returns, even if the caller has not awaited it yet.
QCoro::Task<void> AttachmentService::stop(bool forDeletion) {
    QPointer<AttachmentService> self(this);
    if (sessionPhotos_) sessionPhotos_->stop();
    if (AttachmentRunState *state = parts_->runState()) {
        // The hold is only ever set here. A later plain stop leaves it in place, so stop(true)
        // followed by stop(false) still blocks a resume.
        if (forDeletion) state->setHeldForDeletion(true);
        state->stop();
    }
    // Owed and running preparations belong to the account that stopped.
    pendingSessions_.clear();
    pendingContexts_.clear();
    pendingTopics_.clear();
    contextPreparations_.clear();
    livePreparations_.clear();
    if (AttachmentEmbeddingQueue *embedding = parts_->embedding()) embedding->stopWork();
    QPointer<AttachmentIndexingQueue> queue = parts_->indexing();
    if (!queue) co_return;
    queue->stopWork();
    try {
        // The wait is bounded by kStopDrain, 2 seconds, so a slow indexing job cannot block a
        // sign-out indefinitely.
        QCoro::Task<void> draining = withTimeout(queue->drain(), kStopDrain);
        co_await std::move(draining);
    } catch (const TimeoutError &) {
        // Work that has not drained runs on, fenced by its stale tokens.
    } catch (const std::exception &e) {
        logAttachmentFailure(QStringLiteral("stopAttachments"), e);
    }
}

// Stopping comes first so that no new token is given while the erasures settle.
QCoro::Task<void> AttachmentService::resetUserData() {
    QPointer<AttachmentService> self(this);
    QCoro::Task<void> stopping = stop(false);
    co_await std::move(stopping);
    if (!self) co_return;
    QCoro::Task<void> settling = settleErasures();
    co_await std::move(settling);
    if (!self) co_return;
    if (AttachmentSync *sync = parts_->sync()) sync->clearThrottles();
    // Lifting the hold does not restart anything: the state stays stopped until onAccountReady
    // resumes it.
    if (AttachmentRunState *state = parts_->runState()) state->setHeldForDeletion(false);
}

QCoro::Task<void> AttachmentService::resumeAfterAbortedDeletion() {
    // Has to come first, since onAccountReady returns early while the hold is set.
    if (AttachmentRunState *state = parts_->runState()) state->setHeldForDeletion(false);
    QCoro::Task<void> ready = onAccountReady();
    co_await std::move(ready);
}

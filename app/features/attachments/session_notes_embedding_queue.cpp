/*
 * Keeps the vectors of note passages up to date in the background for one account at a time.
 * start() arms a timer whose pass sweeps and prepares the index and then calls wake(); signals of
 * the index and the embedding service call wake() too. wake() sets pending_ and joins or starts
 * the single run, which works through batches of candidates under a lease and hands each passage
 * to embedOne. generation_ ties timers, passes and runs to the account they began under:
 * resetUserData raises it, and work resumed after a wait compares its own number before touching
 * shared state.
 */
#include "features/attachments/session_notes_embedding_queue.h"

#include "features/attachments/embedding_service.h"
#include "features/attachments/session_notes_index.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <QTimer>

#include <chrono>
#include <stdexcept>

namespace {

constexpr std::chrono::seconds kStartDelay{60};
constexpr std::chrono::seconds kRetryDelay{300};
// Handed to the embedding service as the time limit of one embed call, so it applies to a passage
// and not to a batch.
constexpr std::chrono::seconds kEmbedLimit{60};

// Gives the batch's lease back on every way out.
struct LeaseRelease {
    EmbeddingLeasePtr lease;
    ~LeaseRelease() {
        if (lease) lease->release();
    }
};

}  // namespace

namespace {

// With these answers the queue still runs but does no work: the gate is open, a pass skips the
// sweep, and runPasses leaves at the missing uid.
class NoNotesEmbeddingNeighbours final : public SessionNotesEmbeddingQueue::Neighbours {
public:
    SessionNotesIndex *index() const override { return nullptr; }
    bool speechBusy() const override { return false; }
    EmbeddingService *embeddings() const override { return nullptr; }
};

}  // namespace

SessionNotesEmbeddingQueue::SessionNotesEmbeddingQueue(QObject *parent)
    : SessionNotesEmbeddingQueue(std::make_shared<NoNotesEmbeddingNeighbours>(), parent) {}

SessionNotesEmbeddingQueue::SessionNotesEmbeddingQueue(std::shared_ptr<Neighbours> neighbours, QObject *parent)
    : QObject(parent), neighbours_(std::move(neighbours)) {
    if (!neighbours_) throw std::invalid_argument("The notes upkeep needs its neighbours");
}

std::optional<QString> SessionNotesEmbeddingQueue::uid() const {
    SessionNotesIndex *index = neighbours_->index();
    return index ? index->currentUid() : std::nullopt;
}

bool SessionNotesEmbeddingQueue::gated() const {
    // Busy speech alone closes the gate. Without an embedding service there is no pause to
    // respect, so an absent service does not close it.
    if (speechBusyNow()) return true;
    EmbeddingService *service = neighbours_->embeddings();
    return service && service->isPausedForResources();
}

void SessionNotesEmbeddingQueue::start() {
    // A second call for the same account would connect the signals twice and arm a second timer;
    // resetUserData clears the flag so the next account can start.
    if (started_) return;
    started_ = true;
    stopped_ = false;
    const auto wakeUp = [this] { fireAndForget(wake(), QStringLiteral("[TopicNotes] note embedding failed"), FailureLogLevel::Warning); };
    // The neighbours are asked at this moment. One that answers null gets no subscription from
    // this start.
    if (SessionNotesIndex *index = neighbours_->index())
        subscriptions_.push_back(connect(index, &SessionNotesIndex::changes, this, wakeUp));
    if (EmbeddingService *service = neighbours_->embeddings())
        subscriptions_.push_back(connect(service, &EmbeddingService::changes, this, wakeUp));
    const int generation = generation_;
    startTimer_ = Clock::instance().createTimer(this);
    startTimer_->setSingleShot(true);
    connect(startTimer_, &ClockTimer::timeout, this, [this, generation] {
        // deleteLater leaves a timer alive until the event loop deletes it, so a timeout can still
        // arrive after a reset. The captured number tells it apart from the timer of a newer
        // start.
        if (stopped_ || generation != generation_) return;
        if (startTimer_) startTimer_->deleteLater();
        startPass();
    });
    startTimer_->start(std::chrono::duration_cast<Clock::Duration>(kStartDelay));
}

void SessionNotesEmbeddingQueue::scheduleRetry() {
    // One retry at a time: a request while the timer is armed neither adds another nor pushes the
    // first one back.
    if (stopped_ || retryTimer_) return;
    const int generation = generation_;
    retryTimer_ = Clock::instance().createTimer(this);
    retryTimer_->setSingleShot(true);
    connect(retryTimer_, &ClockTimer::timeout, this, [this, generation] {
        if (stopped_ || generation != generation_) return;
        if (retryTimer_) retryTimer_->deleteLater();
        // Cleared before the pass starts, because a pass that finds the gate closed calls
        // scheduleRetry, which refuses while a timer is set.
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

// Static with a guarded pointer, since the queue may be destroyed while the coroutine waits; self
// is therefore tested again after each wait on the index. The lambdas can capture it by reference
// because they stay inside this coroutine's frame.
QCoro::Task<void> SessionNotesEmbeddingQueue::runPass(QPointer<SessionNotesEmbeddingQueue> self, int generation) {
    const auto current = [&self, generation] { return self && !self->stopped_ && self->generation_ == generation; };
    const auto finish = [&self, generation] {
        // The flag is cleared for the pass's own generation only. After a reset and a new start,
        // passRunning_ belongs to the newer pass, and an old one that clears it would let two run
        // together.
        if (self && self->generation_ == generation) self->passRunning_ = false;
    };
    if (!current()) {
        finish();
        co_return;
    }
    if (self->gated()) {
        self->scheduleRetry();
        finish();
        co_return;
    }
    QPointer<SessionNotesIndex> index = self->neighbours_->index();
    if (index) {
        try {
            QCoro::Task<void> sweeping = index->sweepOrphans();
            co_await std::move(sweeping);
            if (!current() || !index) {
                finish();
                co_return;
            }
            // The sweep may have taken a while, so the gate is read again before the keyword work.
            // A closed gate skips that step and arms the retry.
            if (self->gated()) {
                self->scheduleRetry();
            } else {
                QCoro::Task<bool> preparing = index->prepareKeywordIndex();
                co_await std::move(preparing);
            }
        } catch (const std::exception &e) {
            // A failure here does not end the pass: it goes on to prepared() and wake(), so
            // passages can still be embedded.
            logger().w(QStringLiteral("[TopicNotes] startup index preparation failed (") + LogError::typeNameOf(e) + QStringLiteral(")"));
        }
    }
    if (!current()) {
        finish();
        co_return;
    }
    // Cleared before the signal and the wait for the run, so a retry that falls due during a long
    // run can start a new pass.
    self->passRunning_ = false;
    emit self->prepared();
    QCoro::Task<void> waking = self->wake();
    co_await std::move(waking);
}

QCoro::Task<void> SessionNotesEmbeddingQueue::wake() {
    if (stopped_) co_return;
    // Set even when a run is already going: its loop reads the flag again after a batch, and run()
    // checks it once more at the end, so a wake in mid-run is not lost.
    pending_ = true;
    // A run left from before a reset does nothing more: this account gets a run of its own.
    if (!run_.isValid() || run_.isReady() || runGeneration_ != generation_) {
        runGeneration_ = generation_;
        run_ = SharedTask<void>(run(QPointer<SessionNotesEmbeddingQueue>(this), generation_));
    }
    // The wait goes through a local copy, because a wake after a reset may replace run_ in the
    // meantime.
    const SharedTask<void> running = run_;
    QCoro::Task<void> waiting = running.get();
    co_await std::move(waiting);
}

QCoro::Task<void> SessionNotesEmbeddingQueue::run(QPointer<SessionNotesEmbeddingQueue> self, int generation) {
    // Passages that failed in this run, by session key and ordinal. It is held here rather than in
    // runPasses so that it survives an exception there; a later run begins with an empty set and
    // so tries them again.
    auto skip = std::make_shared<Skip>();
    try {
        QCoro::Task<void> passes = runPasses(self, generation, skip);
        co_await std::move(passes);
        if (self && self->generation_ == generation && !skip->empty()) self->scheduleRetry();
    } catch (const std::exception &e) {
        if (self && self->generation_ == generation && !skip->empty()) self->scheduleRetry();
        logger().w(QStringLiteral("[TopicNotes] note embedding failed (") + LogError::typeNameOf(e) + QStringLiteral(")"));
    }
    if (!self || self->generation_ != generation || self->stopped_ || !self->pending_) co_return;
    // A wake that came after the passes ended starts the next run once this one is over.
    QPointer<SessionNotesEmbeddingQueue> queue = self;
    // A direct call would find run_ still unfinished and wait for this very run. The zero timer
    // lets it finish first.
    QTimer::singleShot(0, queue, [queue] {
        if (queue) fireAndForget(queue->wake(), QStringLiteral("[TopicNotes] note embedding failed"), FailureLogLevel::Warning);
    });
}

QCoro::Task<void> SessionNotesEmbeddingQueue::runPasses(QPointer<SessionNotesEmbeddingQueue> self, int generation, std::shared_ptr<Skip> skip) {
    // These lambdas hold their own copy of self, unlike those in runPass, since they are handed to
    // the embedding service and may be called after this frame is gone.
    const auto live = [self, generation] { return self && !self->stopped_ && self->generation_ == generation; };
    const auto retry = [self, generation] {
        if (self && self->generation_ == generation) self->scheduleRetry();
    };
    while (live() && self->pending_) {
        // Taken down before the work, so a wake that arrives during the batch raises it again. A
        // completed batch raises it as well: 120 passages that all embed at the first try go as
        // 50, 50 and 20, and a fourth look that finds none ends the run.
        self->pending_ = false;
        const std::optional<QString> uid = self->uid();
        QPointer<EmbeddingService> service = self->neighbours_->embeddings();
        QPointer<SessionNotesIndex> index = self->neighbours_->index();
        const std::optional<EmbeddingProfile> profile = service ? service->selectedProfile() : std::nullopt;
        // No retry is armed here: waiting would not bring an account, model or index, and a change
        // signal wakes the queue when one arrives.
        if (!uid || !profile || !index) co_return;
        if (self->gated()) {
            retry();
            co_return;
        }
        const std::vector<NoteVectorCandidate> candidates = index->vectorCandidates(*uid, *profile, *skip);
        const QString user = *uid;
        const QString tag = profile->tag();
        // The batch holds while the account, the model and the gate are as they were.
        const std::function<bool()> current = [live, self, service, user, tag] {
            if (!live() || self->gated() || self->uid() != user || !service) return false;
            const std::optional<EmbeddingProfile> selected = service->selectedProfile();
            return selected && selected->tag() == tag;
        };
        if (candidates.empty() || !current()) co_return;
        EmbeddingService::AcquireOptions options;
        options.indexing = true;
        options.uid = user;
        options.onDeferred = retry;
        QCoro::Task<EmbeddingLeasePtr> acquiring = service->acquire(current, std::move(options));
        EmbeddingLeasePtr acquired = co_await std::move(acquiring);
        LeaseRelease hold;
        hold.lease = std::move(acquired);
        if (!live()) co_return;
        if (!hold.lease || !hold.lease->isCurrent()) {
            retry();
            co_return;
        }
        for (const NoteVectorCandidate &candidate : candidates) {
            if (!live()) co_return;
            // The gate is tested before current(), which is also false while the gate is closed.
            // This order leaves current() to mean a changed account or model, which ends the run
            // without a retry.
            if (self->gated()) {
                retry();
                co_return;
            }
            if (!current()) co_return;
            QCoro::Task<Outcome> embedding = embedOne(self, candidate, hold.lease, current);
            const Outcome outcome = co_await std::move(embedding);
            if (!live()) co_return;
            if (outcome == Outcome::stop) {
                retry();
                co_return;
            }
            // Without this entry the next batch would ask for the same passage again, and the loop
            // might never run out of candidates.
            if (outcome == Outcome::failed) skip->insert({candidate.sessionKey, candidate.ordinal});
        }
        hold.lease->release();
        hold.lease.reset();
        self->pending_ = true;
    }
}

QCoro::Task<SessionNotesEmbeddingQueue::Outcome> SessionNotesEmbeddingQueue::embedOne(QPointer<SessionNotesEmbeddingQueue> self,
                                                                                      NoteVectorCandidate candidate, EmbeddingLeasePtr lease,
                                                                                      std::function<bool()> current) {
    QPointer<EmbeddingService> service = self->neighbours_->embeddings();
    QPointer<SessionNotesIndex> index = self->neighbours_->index();
    if (!service || !index) co_return Outcome::stop;
    const AttachmentVectorCandidate document{
        AttachmentChunk{candidate.userId, candidate.sessionKey, candidate.ordinal, ChunkSource::text, QString(), candidate.text},
        AttachmentParentKind::session,
        candidate.sessionKey,
        candidate.title,
        0,
        candidate.profile,
        0,
        candidate.inputHash()};
    QCoro::Task<DocumentPassageFit> fitting = service->fitDocument(document, lease);
    const DocumentPassageFit fit = co_await std::move(fitting);
    // The wait may have outlived the account, the model or either service, so nothing is written
    // unless they all still hold.
    if (!current() || !service || !index) co_return Outcome::stop;
    if (fit.failure) {
        switch (*fit.failure) {
        case DocumentEmbeddingFailure::inputTooLong:
        case DocumentEmbeddingFailure::unfitTitle: {
            // The passage cannot be embedded by this model at all: a marker keeps it from coming back.
            QCoro::Task<bool> marking = index->commitVector(candidate, std::nullopt);
            co_await std::move(marking);
            co_return Outcome::done;
        }
        // A passing fault costs this passage its turn and the run goes on; failures not listed
        // here stop the whole run, which is tried again later.
        case DocumentEmbeddingFailure::transient:
            co_return current() ? Outcome::failed : Outcome::stop;
        default:
            co_return Outcome::stop;
        }
    }
    // Text that needs several passages is split in the index and not embedded here. Answering done
    // keeps it out of skip, so the next look for candidates can pick up the result.
    if (fit.passages && fit.passages->size() > 1) {
        QCoro::Task<bool> refining = index->refinePassage(candidate, *fit.passages);
        co_await std::move(refining);
        co_return Outcome::done;
    }
    QCoro::Task<std::optional<std::vector<float>>> embedding =
        service->embed(candidate.profile.documentInput(candidate.title, candidate.text), std::chrono::duration_cast<Clock::Duration>(kEmbedLimit),
                       false, current, lease, EmbeddingService::EmbedOptions{});
    const std::optional<std::vector<float>> floats = co_await std::move(embedding);
    // Tested before the result: an embed that came back empty because of a pause or an account
    // change must stop the run and not count as a failure of this passage.
    if (!current() || !service || !index || service->isPausedForResources()) co_return Outcome::stop;
    if (!floats) co_return Outcome::failed;
    std::optional<QuantizedEmbedding> vector;
    try {
        vector = QuantizedEmbedding::fromFloat32(candidate.profile, *floats);
    } catch (const EmbeddingFormatError &) {
        co_return Outcome::failed;
    }
    QCoro::Task<bool> committing = index->commitVector(candidate, vector);
    co_await std::move(committing);
    co_return Outcome::done;
}

QCoro::Task<void> SessionNotesEmbeddingQueue::resetUserData() {
    stopped_ = true;
    started_ = false;
    // Needed besides stopped_, which the next start() sets back to false. A pass of generation 0
    // still waiting in the sweep then finds 1 and leaves the new account's flags alone.
    ++generation_;
    passRunning_ = false;
    pending_ = false;
    if (startTimer_) startTimer_->deleteLater();
    if (retryTimer_) retryTimer_->deleteLater();
    startTimer_ = nullptr;
    retryTimer_ = nullptr;
    for (const QMetaObject::Connection &c : subscriptions_) disconnect(c);
    subscriptions_.clear();
    co_return;
}

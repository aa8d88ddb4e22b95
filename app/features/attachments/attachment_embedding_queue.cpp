/*
 * Runs embedding passes one at a time: wake() sets rerunRequested_ and starts or joins
 * activeWork_, run() loops while that flag comes back, and traverse() walks the store's candidates
 * page by page behind cursor_. Each pass carries a run token, an epoch and a profile tag, and
 * checks them again after its waits, because sign-out, stopWork() or a new profile can happen
 * during any suspension. Retries go through retryNeeded_, retryAt_ and a single timer that calls
 * wakeSoon(). After stopWork(), prepareAccount() has to run before wake() does anything again.
 */
#include "features/attachments/attachment_embedding_queue.h"

#include "features/attachments/attachment_failure_log.h"
#include "features/attachments/embedding_service.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

using namespace std::chrono_literals;

// The store, service and run state are held as QPointers and may vanish, which later code checks
// for. The account is kept as a plain reference, so it must outlive the queue.
AttachmentEmbeddingQueue::AttachmentEmbeddingQueue(Collaborators collaborators, QObject *parent)
    : QObject(parent),
      store_(&collaborators.store),
      embeddings_(&collaborators.embeddings),
      runState_(&collaborators.runState),
      account_(collaborators.account),
      sync_(std::move(collaborators.sync)) {
    if (EmbeddingService *service = embeddings())
        changes_ = connect(service, &EmbeddingService::changes, this, &AttachmentEmbeddingQueue::wakeSoon);
}

EmbeddingService *AttachmentEmbeddingQueue::embeddings() const { return embeddings_; }

// No token without a run state or a signed-in user; callers take that as nothing to do, not as an
// error.
std::optional<AttachmentRunToken> AttachmentEmbeddingQueue::takeToken() const {
    AttachmentRunState *state = runState_.data();
    const QString uid = currentUid();
    if (!state || uid.isEmpty()) return std::nullopt;
    return state->begin(uid);
}

// The epoch is compared as well as stopped_, because prepareAccount() clears stopped_ again. A
// pass begun at epoch 0 stays dead after stopWork() has made it 1, even once the queue is running
// for the same user.
bool AttachmentEmbeddingQueue::passLive(const AttachmentRunToken &token, quint64 epoch) const {
    AttachmentRunState *state = runState_.data();
    return !stopped_ && epoch == epoch_ && state && state->isCurrent(token, currentUid());
}

void AttachmentEmbeddingQueue::wakeSoon() {
    fireAndForget(wake(), QStringLiteral("[Attachments] embeddingQueue failed"), FailureLogLevel::Warning);
}

// Callers that arrive during a pass share its task instead of starting a second one. The flag they
// set makes the running pass start its walk over, so chunks added behind the cursor are still
// found.
QCoro::Task<void> AttachmentEmbeddingQueue::wake() {
    QPointer<AttachmentEmbeddingQueue> self(this);
    EmbeddingService *service = embeddings();
    const auto token = takeToken();
    if (stopped_ || !token || !service || !service->selectedProfile()) co_return;
    rerunRequested_ = true;
    if (!activeWork_.isValid() || activeWork_.isReady()) {
        // The lambda takes its state as parameters, not captures: the coroutine frame keeps copies
        // of parameters, whereas captures would die with the temporary lambda.
        activeWork_ = SharedTask<void>([](QPointer<AttachmentEmbeddingQueue> q, AttachmentRunToken t, quint64 epoch) -> QCoro::Task<void> {
            try {
                QCoro::Task<void> running = q->run(t, epoch);
                co_await std::move(running);
            } catch (...) {
                // Without this reset the check after the wait would see the request still open and
                // start a failing pass again at once, without end.
                if (q) q->rerunRequested_ = false;
                logAttachmentFailure(QStringLiteral("embeddingQueue"), std::current_exception());
            }
        }(self, *token, epoch_));
    }
    // A local copy keeps the awaited task alive even if another caller replaces activeWork_ during
    // the wait.
    SharedTask<void> work = activeWork_;
    co_await work.get();
    if (!self) co_return;
    // Catches a request made after run() last looked at the flag but before its task finished;
    // otherwise that wake would be lost.
    if (self->activeWork_.isValid() && self->activeWork_.isReady() && self->rerunRequested_ && !self->stopped_ && self->takeToken()) {
        QCoro::Task<void> again = self->wake();
        co_await std::move(again);
    }
}

// The one place that clears stopped_. The model check at the end runs detached, so the caller
// waits for initialize() but not for the check, whose failure is logged and not passed on. A
// failure of initialize() does reach the caller.
QCoro::Task<void> AttachmentEmbeddingQueue::prepareAccount() {
    QPointer<AttachmentEmbeddingQueue> self(this);
    stopped_ = false;
    const auto token = takeToken();
    if (!token) co_return;
    const quint64 epoch = epoch_;
    QCoro::Task<void> initializing = initialize(*token, epoch);
    co_await std::move(initializing);
    if (!self || !self->passLive(*token, epoch)) co_return;
    if (EmbeddingService *service = self->embeddings()) {
        QPointer<EmbeddingService> embedding = service;
        fireAndForget([](QPointer<EmbeddingService> s, QString uid) -> QCoro::Task<void> {
            if (!s) co_return;
            try {
                QCoro::Task<EmbeddingPreparationResult> preparing = s->prepareForExistingAttachments(uid);
                co_await std::move(preparing);
            } catch (...) {
                logAttachmentFailure(QStringLiteral("prepareEmbeddingAccount"), std::current_exception());
            }
        }(embedding, token->userId), QStringLiteral("[Attachments] prepareEmbeddingAccount failed"), FailureLogLevel::Warning);
    }
}

// Does its work once per run, a run being the user id with the token's generation. A second caller
// for the same run waits for the same orphan cleanup and shares its failure; run() compares the
// profile tag itself, so it needs nothing more from here.
QCoro::Task<void> AttachmentEmbeddingQueue::initialize(AttachmentRunToken token, quint64 epoch) {
    QPointer<AttachmentEmbeddingQueue> self(this);
    const std::pair<QString, quint64> runKey{token.userId, token.generation};
    if (initializedRun_ == runKey && initialization_.isValid()) {
        SharedTask<void> waiting = initialization_;
        co_await waiting.get();
        co_return;
    }
    // Recorded before the first suspension, so that a concurrent call for this run finds it and
    // waits instead of cleaning up twice.
    initializedRun_ = runKey;
    resetPass();
    if (EmbeddingService *service = embeddings()) {
        QPointer<AttachmentEmbeddingQueue> weak(this);
        // The service keeps a predicate, not a fixed answer: it turns false as soon as the queue
        // is gone or the token is no longer current.
        service->resumeForRun([weak, token] {
            if (!weak) return false;
            AttachmentRunState *state = weak->runState_.data();
            return state && state->isCurrent(token, weak->currentUid());
        });
    }
    AttachmentStore *attachments = store();
    if (attachments) {
        SharedTask<void> cleaning(attachments->cleanupEmbeddingOrphans(token.userId));
        initialization_ = cleaning;
        try {
            co_await cleaning.get();
        } catch (...) {
            // Forgets the failed cleanup so that the next call tries again, but leaves the state
            // alone if another run has taken it over in the meantime.
            if (self && self->initialization_.isValid() && self->initialization_.isReady() && self->initializedRun_ == runKey) {
                self->initialization_ = {};
                self->initializedRun_.reset();
            }
            throw;
        }
    }
    if (!self || !self->passLive(token, epoch)) co_return;
    EmbeddingService *service = self->embeddings();
    const auto profile = service ? service->selectedProfile() : std::nullopt;
    if (AttachmentStore *s = self->store()) s->activateEmbeddingProfile(profile);
    self->activeTag_ = profile ? std::optional<QString>(profile->tag()) : std::nullopt;
}

// Each turn of the loop answers one request. Clearing the flag before the work means that a wake
// during the pass sets it anew and leads to another turn.
QCoro::Task<void> AttachmentEmbeddingQueue::run(AttachmentRunToken token, quint64 epoch) {
    QPointer<AttachmentEmbeddingQueue> self(this);
    QCoro::Task<void> initializing = initialize(token, epoch);
    co_await std::move(initializing);
    while (self && self->rerunRequested_ && self->passLive(token, epoch)) {
        self->rerunRequested_ = false;
        QPointer<EmbeddingService> service = self->embeddings();
        const auto profile = service ? service->selectedProfile() : std::nullopt;
        if (!profile) co_return;
        const QString tag = profile->tag();
        // A cursor and retry time gathered under another profile say nothing about this one, so a
        // changed tag starts the walk from the beginning.
        if (self->activeTag_ != tag) {
            self->resetPass();
            self->activeTag_ = tag;
            if (AttachmentStore *s = self->store()) s->activateEmbeddingProfile(profile);
        }
        // The second lambda lets the service ask whether the announcement still holds: the pass
        // must be live and the same tag still selected.
        const auto announce = [self, service, token, epoch, tag] {
            if (!self || !service) return;
            service->notifyEmbeddingPass(tag, [self, service, token, epoch, tag] {
                const auto selected = service ? service->selectedProfile() : std::nullopt;
                return self && self->passLive(token, epoch) && selected && selected->tag() == tag;
            });
        };
        const qint64 now = Clock::instance().monotonicMs();
        // A wake during the waiting time does not start a walk. With retryAt_ at 160000 and now at
        // 120000, the timer is set for the remaining 40000 ms, unless one is already running.
        if (self->retryAt_ && *self->retryAt_ > now) {
            self->scheduleRetry(token, epoch, std::chrono::milliseconds(*self->retryAt_ - now));
            announce();
            co_return;
        }
        // The pass that starts now takes the place of the pending retry. The pointer must be
        // cleared, since scheduleRetry() does nothing while a timer is set.
        if (self->retryTimer_) self->retryTimer_->deleteLater();
        self->retryTimer_ = nullptr;
        self->retryAt_.reset();
        try {
            QCoro::Task<void> walking = self->traverse(token, epoch, tag);
            co_await std::move(walking);
            // The push also follows a walk that ended early, as long as the run is still live, so
            // vectors committed so far are not held back.
            if (self && self->passLive(token, epoch) && self->sync_) {
                QCoro::Task<void> pushing = self->sync_->afterPass(token.userId);
                co_await std::move(pushing);
            }
        } catch (...) {
            // Listeners are told about a failed pass too; the error then goes on to wake(), which
            // logs it and drops the open request.
            announce();
            throw;
        }
        announce();
    }
}

// The cursor names the last candidate dealt with, and the next page is read from after it. Leaving
// it unmoved makes the same candidate come up again.
void AttachmentEmbeddingQueue::moveCursor(const AttachmentVectorCandidate &c) { cursor_ = Cursor{c.createdAt, c.chunk.attachmentId, c.chunk.ordinal}; }

// Breaking out keeps cursor_, so a walk ended by a lack of resources goes on from there in the
// next pass. Reaching an empty page or finding rerunRequested_ set clears it.
QCoro::Task<void> AttachmentEmbeddingQueue::traverse(AttachmentRunToken token, quint64 epoch, QString tag) {
    QPointer<AttachmentEmbeddingQueue> self(this);
    QPointer<EmbeddingService> service = embeddings();
    AttachmentStore *attachments = store();
    if (!service || !attachments) co_return;
    const auto tagCurrent = [service, tag] {
        const auto selected = service ? service->selectedProfile() : std::nullopt;
        return selected && selected->tag() == tag;
    };
    const auto live = [self, token, epoch, tagCurrent] { return self && self->passLive(token, epoch) && tagCurrent(); };
    // One lease for the whole traversal, given back on every way out.
    EmbeddingLeasePtr lease;
    // Declared after the lease and so destroyed before it, while the pointer is still readable.
    // The lease stays null if no candidate turned up or none was granted, hence the check.
    struct LeaseRelease {
        EmbeddingLeasePtr *lease;
        ~LeaseRelease() {
            if (*lease) (*lease)->release();
        }
    } releaseAtEnd{&lease};
    {
        for (;;) {
            if (!live()) break;
            if (self->rerunRequested_) {
                self->cursor_.reset();
                // Candidates that failed earlier in this walk would fail again straight away if it
                // started over now. The request is left set on purpose: run() takes another turn,
                // sees retryAt_ 60 seconds ahead and sets the timer.
                if (self->retryNeeded_) {
                    self->retryNeeded_ = false;
                    self->retryAt_ = Clock::instance().monotonicMs() + std::chrono::milliseconds(kRetry).count();
                    break;
                }
                self->rerunRequested_ = false;
            }
            std::optional<AttachmentStore::CandidateCursor> after;
            if (self->cursor_) after = AttachmentStore::CandidateCursor{self->cursor_->createdAt, self->cursor_->attachmentId, self->cursor_->ordinal};
            QCoro::Task<std::vector<AttachmentVectorCandidate>> reading = attachments->embeddingCandidates(token.userId, tag, after);
            const std::vector<AttachmentVectorCandidate> page = co_await std::move(reading);
            if (!live()) break;
            // An empty page is the end of the walk. Failures noted on the way lead to one new walk
            // from the start after kRetry.
            if (page.empty()) {
                self->cursor_.reset();
                if (self->retryNeeded_) {
                    self->retryNeeded_ = false;
                    self->retryAt_ = Clock::instance().monotonicMs() + std::chrono::milliseconds(kRetry).count();
                    self->scheduleRetry(token, epoch, kRetry);
                }
                break;
            }
            // Acquired on the first page that has candidates, so a pass with nothing to embed
            // takes no lease.
            if (!lease) {
                EmbeddingService::AcquireOptions options;
                options.indexing = true;
                options.uid = token.userId;
                options.onDeferred = [self, token, epoch] {
                    if (self) self->scheduleRetry(token, epoch, kRetry);
                };
                QCoro::Task<EmbeddingLeasePtr> acquiring = service->acquire(live, std::move(options));
                lease = co_await std::move(acquiring);
                if (!lease || !lease->isCurrent()) break;
            }
            // Both flags leave the page: end finishes the traversal, while restart goes back to
            // the outer loop, which reads a new page from wherever cursor_ then stands.
            bool restart = false, end = false;
            for (const AttachmentVectorCandidate &candidate : page) {
                if (!live()) {
                    end = true;
                    break;
                }
                if (self->rerunRequested_) {
                    restart = true;
                    break;
                }
                // Taken afresh for each candidate, so an interruption between two candidates is no
                // obstacle, but one during this candidate's work makes stillCurrent false. The
                // store calls that write get the same predicate.
                const quint64 interruption = service->interruptionGeneration();
                const std::function<bool()> stillCurrent = [live, service, interruption] {
                    return live() && service && service->interruptionGeneration() == interruption;
                };
                QCoro::Task<bool> checking = attachments->evidenceStillCurrent(candidate, stillCurrent);
                const bool evidenceCurrent = co_await std::move(checking);
                if (!live()) {
                    end = true;
                    break;
                }
                // Outdated evidence is passed over without asking for a retry, as is a candidate
                // whose attachment row is gone.
                if (!evidenceCurrent) {
                    self->moveCursor(candidate);
                    continue;
                }
                QCoro::Task<std::optional<ContextAttachment>> getting = attachments->get(token.userId, candidate.chunk.attachmentId);
                const std::optional<ContextAttachment> row = co_await std::move(getting);
                if (!stillCurrent()) {
                    end = true;
                    break;
                }
                if (!row) {
                    self->moveCursor(candidate);
                    continue;
                }
                QCoro::Task<DocumentPassageFit> fitting = service->fitDocument(candidate, lease);
                const DocumentPassageFit fit = co_await std::move(fitting);
                if (!stillCurrent()) {
                    end = true;
                    break;
                }
                if (fit.failure) {
                    // These concern the model rather than this chunk, so the cursor stays on the
                    // candidate and no timer is set; a later wake resumes here.
                    if (*fit.failure == DocumentEmbeddingFailure::resources || *fit.failure == DocumentEmbeddingFailure::unavailable) {
                        end = true;
                        break;
                    }
                    // The cursor stays here as well, but the timer brings the pass back after
                    // kRetry.
                    if (*fit.failure == DocumentEmbeddingFailure::deferred) {
                        self->scheduleRetry(token, epoch, kRetry);
                        end = true;
                        break;
                    }
                    // Any other failure belongs to this chunk alone: the walk goes on and a retry
                    // is due at its end.
                    self->retryNeeded_ = true;
                    self->moveCursor(candidate);
                    continue;
                }
                // A chunk that fits is embedded whole. With two or more passages it goes on to the
                // refinement below and gets no vector itself.
                if (fit.passages->size() <= 1) {
                    QCoro::Task<DocumentEmbeddingResult> embedding = service->embedDocument(candidate);
                    const DocumentEmbeddingResult result = co_await std::move(embedding);
                    if (!stillCurrent()) {
                        end = true;
                        break;
                    }
                    // The failure is an optional, and an empty one equals no value, so a success
                    // falls through these comparisons.
                    if (result.failure == DocumentEmbeddingFailure::deferred) {
                        self->scheduleRetry(token, epoch, kRetry);
                        end = true;
                        break;
                    }
                    if (result.failure == DocumentEmbeddingFailure::resources || result.failure == DocumentEmbeddingFailure::unavailable) {
                        end = true;
                        break;
                    }
                    if (result.failure) {
                        self->retryNeeded_ = true;
                    } else {
                        QCoro::Task<bool> committing = attachments->commitVector(candidate, result.vector, true, stillCurrent);
                        co_await std::move(committing);
                        if (!self) co_return;
                    }
                    self->moveCursor(candidate);
                    // A pause between embeddings, so a long page does not run in one stretch. The
                    // queue may be deleted during it, hence the check before the loop touches self
                    // again.
                    co_await Clock::instance().sleep(0ms);
                    if (!self) co_return;
                    continue;
                }
                // A chunk too long for the model is replaced by its pieces, only once extraction ended.
                if (row->status != AttachmentStatus::ready && row->status != AttachmentStatus::partial) {
                    self->retryNeeded_ = true;
                    self->moveCursor(candidate);
                    continue;
                }
                // The row is read again because fitting took time. An updatedAt equal to the first
                // reading is the sign that the attachment has not changed under the passages.
                QCoro::Task<std::optional<ContextAttachment>> rereading = attachments->get(token.userId, candidate.chunk.attachmentId);
                const std::optional<ContextAttachment> again = co_await std::move(rereading);
                if (!stillCurrent()) {
                    end = true;
                    break;
                }
                bool refined = false;
                std::optional<ContextAttachment> snapshot = again;
                if (snapshot && snapshot->updatedAt == row->updatedAt && self->sync_) {
                    // A differing cloud copy of the attachment wins over a local refinement.
                    bool mayRefine = false;
                    // A failure here is logged and counts as a refusal, so mayRefine stays false
                    // and the pass itself goes on.
                    try {
                        QCoro::Task<bool> checking = self->sync_->beforeRefinement(*snapshot);
                        mayRefine = co_await std::move(checking);
                    } catch (...) {
                        logAttachmentFailure(QStringLiteral("refinementBase"), std::current_exception());
                    }
                    if (!self) co_return;
                    if (!stillCurrent()) {
                        end = true;
                        break;
                    }
                    if (mayRefine) {
                        // The sync step may have suspended for long, so the row is read a third
                        // time. If updatedAt was 500 before and is 510 now, the comparison below
                        // fails and the chunk is left for a retry.
                        QCoro::Task<std::optional<ContextAttachment>> checkingRow = attachments->get(token.userId, candidate.chunk.attachmentId);
                        snapshot = co_await std::move(checkingRow);
                        if (!self) co_return;
                        if (!stillCurrent()) {
                            end = true;
                            break;
                        }
                    } else {
                        // An empty snapshot skips the refinement below and ends in the same retry
                        // path as a changed row.
                        snapshot.reset();
                    }
                }
                if (snapshot && snapshot->updatedAt == row->updatedAt) {
                    QCoro::Task<bool> refining = attachments->refineChunkForEmbedding(candidate, *snapshot, *fit.passages,
                                                                                      Clock::instance().now().toMSecsSinceEpoch(), stillCurrent);
                    refined = co_await std::move(refining);
                    if (!self) co_return;
                }
                // The pieces are new candidates that may lie before the cursor, and the rest of
                // this page was read before they existed, so the walk starts over with a fresh
                // page.
                if (refined) {
                    self->cursor_.reset();
                    restart = true;
                    break;
                }
                self->retryNeeded_ = true;
                self->moveCursor(candidate);
            }
            if (end) break;
            (void)restart;
        }
    }
}

// The first timer set wins, and later calls do not shorten or extend it.
void AttachmentEmbeddingQueue::scheduleRetry(AttachmentRunToken token, quint64 epoch, std::chrono::milliseconds delay) {
    if (retryTimer_) return;
    retryTimer_ = Clock::instance().createTimer(this);
    retryTimer_->setSingleShot(true);
    connect(retryTimer_, &ClockTimer::timeout, this, [this, token, epoch] {
        // Cleared before wakeSoon(), because the pass it starts may need to set a timer of its
        // own. A timer from an ended run fires without effect.
        if (retryTimer_) retryTimer_->deleteLater();
        retryTimer_ = nullptr;
        if (passLive(token, epoch)) wakeSoon();
    });
    retryTimer_->start(delay);
}

void AttachmentEmbeddingQueue::resetPass() {
    cursor_.reset();
    retryNeeded_ = false;
    retryAt_.reset();
    if (retryTimer_) {
        // Stopped first, since deleteLater() leaves the timer alive until control returns to the
        // event loop.
        retryTimer_->stop();
        retryTimer_->deleteLater();
    }
    retryTimer_ = nullptr;
}

// Does not wait: a pass in progress notices at its next check, and drain() waits for its end. The
// flags and the epoch change before the service is called, so whatever resumes meanwhile already
// finds its pass dead. Clearing initializedRun_ makes the next prepareAccount() go through the
// whole of initialize() and activate the profile again.
void AttachmentEmbeddingQueue::stopWork() {
    stopped_ = true;
    ++epoch_;
    rerunRequested_ = false;
    initializedRun_.reset();
    resetPass();
    if (EmbeddingService *service = embeddings()) service->stopWork();
    if (AttachmentStore *s = store()) s->activateEmbeddingProfile(std::nullopt);
}

// Waits but does not stop anything, so without stopWork() first it lasts as long as the pass does.
// It loops because a new pass may have started during the wait, and failures of the service's own
// drain are ignored.
QCoro::Task<void> AttachmentEmbeddingQueue::drain() {
    QPointer<AttachmentEmbeddingQueue> self(this);
    while (self && self->activeWork_.isValid() && !self->activeWork_.isReady()) {
        SharedTask<void> work = self->activeWork_;
        co_await work.get();
        if (!self) co_return;
        if (QPointer<EmbeddingService> service = self->embeddings()) {
            try {
                QCoro::Task<void> draining = service->drain();
                co_await std::move(draining);
            } catch (...) {
            }
        }
    }
}

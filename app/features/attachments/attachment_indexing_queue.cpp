/*
 * Turns attached photos and documents into text chunks in the store, one job at a time. A request
 * gets a run token, is sorted into the photo or the document queue, and is worked off by a single
 * pass that takes photos first and lets them in between the units of a document. Recognitions are
 * chained through one tail event, so the next waits until the host has answered the last or has
 * been given up on. After a wait the code checks again that the queue, the store and the job's
 * token still hold, because each can go away meanwhile.
 */
#include "features/attachments/attachment_indexing_queue.h"

#include "features/attachments/attachment_chunker.h"
#include "features/attachments/attachment_failure_log.h"
#include "features/attachments/attachment_files.h"
#include "features/attachments/attachment_store.h"
#include "features/attachments/file_context_telemetry.h"
#include "features/attachments/extraction/extraction_worker.h"
#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/shared_task.h"
#include "runtime/task_helpers.h"

#include <QDateTime>
#include <QTimer>

#include <stdexcept>

#include <qcoro/qcorotimer.h>

// Shared by the queue that holds it, the coroutine that runs it and the callers that wait on
// `done`. Each way a job can end has to set `done`, or enqueue() and resumePending() wait for
// ever: the pass, a refused admission, stopWork() and the destructor do so.
struct AttachmentIndexingQueue::Job {
    AttachmentRunToken token;
    QString attachmentId;
    std::shared_ptr<AsyncEvent> done = std::make_shared<AsyncEvent>();
};

// What a document read has not written yet: its finished units and the open unit's chunks.
struct AttachmentIndexingQueue::Pending {
    QList<AttachmentStore::UnitWrite> units;
    QList<AttachmentChunk> current;
    qint64 sinceMs = 0;  // when units were last committed
    // Counts finished units and the open unit together, since both are held in memory until
    // written. With units of 3 and 5 chunks and 2 open ones it gives 10.
    qsizetype chunks() const {
        qsizetype n = current.size();
        for (const AttachmentStore::UnitWrite &unit : units) n += unit.chunks.size();
        return n;
    }
};

namespace {

// An event that is already set lets its waiter pass at once. It starts both tails, and it answers
// requests that are not taken on.
std::shared_ptr<AsyncEvent> settledEvent() {
    auto event = std::make_shared<AsyncEvent>();
    event->set();
    return event;
}

// A zero timer fires on the next turn of the event loop, so events already waiting are handled
// before the caller goes on.
QCoro::Task<void> yieldOnce() {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await timer;
}

// The OCR tail settles when the host answers.
QCoro::Task<void> settleOnAnswer(SharedTask<OcrResult> request, std::shared_ptr<AsyncEvent> settled) {
    // The result and any error are dropped here, because just the arrival of the answer counts.
    // recognizeTracked() waits on the same shared request and passes the outcome on.
    try {
        QCoro::Task<OcrResult> answer = request.get();
        co_await std::move(answer);
    } catch (...) {
    }
    settled->set();
}

// The index is taken as the chunker gives it for this one text; the call knows nothing of chunks
// cut from earlier passages.
QList<AttachmentChunk> chunksOf(const QString &uid, const QString &id, const QString &text, const QString &locator,
                                ChunkSource source) {
    QList<AttachmentChunk> chunks;
    for (const AttachmentChunker::Chunk &piece : AttachmentChunker::chunk(text, locator))
        chunks.push_back(AttachmentChunk{uid, id, piece.index, source, piece.locator, piece.text});
    return chunks;
}

}  // namespace

namespace {

// The extraction worker as the document reader; a worker gone fails every read and closes nothing.
class WorkerReader final : public AttachmentIndexingQueue::Reader {
public:
    explicit WorkerReader(ExtractionWorker *worker) : worker_(worker) {}
    QCoro::Task<ExtractionOpenResult> open(QString path, QString mime) override {
        // This override and next() are plain functions, so with the worker gone they throw from
        // the call itself and not from the awaited task. A caller has to make the call, and not
        // just the wait, inside its try.
        if (!worker_) throw ExtractionException(AttachmentFailureReason::extractFailed, true);
        return worker_->open(std::move(path), std::move(mime));
    }
    QCoro::Task<UnitBatch> next(qint64 index) override {
        if (!worker_) throw ExtractionException(AttachmentFailureReason::extractFailed, true);
        return worker_->next(index);
    }
    QCoro::Task<void> close() override {
        // An empty coroutine supplies a finished task, so the caller can await the result either
        // way.
        if (!worker_) return []() -> QCoro::Task<void> { co_return; }();
        return worker_->close();
    }
    void cancel() override {
        if (worker_) worker_->cancel();
    }

private:
    // Not owned: the pointer turns null when the worker is destroyed, which is why each method
    // tests it.
    QPointer<ExtractionWorker> worker_;
};

}  // namespace

std::shared_ptr<AttachmentIndexingQueue::Reader> AttachmentIndexingQueue::workerReader(ExtractionWorker *worker) {
    return std::make_shared<WorkerReader>(worker);
}

AttachmentIndexingQueue::AttachmentIndexingQueue(std::shared_ptr<Reader> reader, std::shared_ptr<Neighbours> neighbours, QObject *parent)
    : QObject(parent), reader_(std::move(reader)), neighbours_(std::move(neighbours)), admissionTail_(settledEvent()),
      ocrTail_(settledEvent()) {
    // The members are tested and not the parameters, which were moved from and are empty by now.
    if (!reader_) throw std::invalid_argument("The indexing queue needs its document reader");
    if (!neighbours_) throw std::invalid_argument("The indexing queue needs its neighbours");
}

// Releases the callers of jobs that have not started. A running job is in neither queue; the
// coroutine that runs it keeps it alive and sets its event itself.
AttachmentIndexingQueue::~AttachmentIndexingQueue() {
    for (auto &job : photoJobs_) job->done->set();
    for (auto &job : documentJobs_) job->done->set();
}

// True while the job's token is still current for the present user. It is false when there is no
// token keeper, so work stops instead of going on unchecked.
bool AttachmentIndexingQueue::live(const Job &job) const {
    AttachmentRunTokens *tokens = neighbours_->runTokens();
    return tokens && tokens->isCurrent(job.token, neighbours_->currentUid());
}

void AttachmentIndexingQueue::wake() {
    if (wakeSignal_) {
        auto signal = wakeSignal_;
        // Cleared before it is set, so that a waiter who resumes makes a fresh signal and does not
        // wait on this used one.
        wakeSignal_.reset();
        signal->set();
    }
}

// Starts a job and returns the event that is set when it ends, however it ends. A known image is
// queued at once; for anything else the row has to be read first to learn its type. Without a
// token nothing is queued and the returned event is already set.
std::shared_ptr<AsyncEvent> AttachmentIndexingQueue::admit(const QString &userId, const QString &attachmentId, bool knownImage) {
    AttachmentRunTokens *tokens = neighbours_->runTokens();
    const std::optional<AttachmentRunToken> token = tokens ? tokens->begin(userId) : std::nullopt;
    if (!token) return settledEvent();
    auto job = std::make_shared<Job>();
    job->token = *token;
    job->attachmentId = attachmentId;
    if (knownImage) {
        photoJobs_.push_back(job);
        // Wakes a document that is waiting for its open reply, so that it can serve this photo. If
        // no pass runs, kick() starts one.
        wake();
        kick();
        return job->done;
    }
    // Each admission waits for the event of the one before it. If A and B are admitted in that
    // order, B reads its row after A has been queued or dropped, so a faster store read cannot put
    // B ahead.
    auto previous = admissionTail_;
    auto mine = std::make_shared<AsyncEvent>();
    admissionTail_ = mine;
    ++admissions_;
    // Not awaited: the task starts running with the call, and the job's event tells the caller
    // when it is over.
    admitLater(QPointer<AttachmentIndexingQueue>(this), previous, mine, job);
    return job->done;
}

// Works through `self` and not `this`, because the queue may be destroyed during either wait.
QCoro::Task<void> AttachmentIndexingQueue::admitLater(QPointer<AttachmentIndexingQueue> self, std::shared_ptr<AsyncEvent> previous,
                                                      std::shared_ptr<AsyncEvent> mine, JobPtr job) {
    co_await *previous;
    bool queued = false;
    try {
        if (self && self->live(*job)) {
            QPointer<AttachmentStore> store = self->neighbours_->store();
            if (store) {
                QCoro::Task<std::optional<ContextAttachment>> reading = store->get(job->token.userId, job->attachmentId);
                const std::optional<ContextAttachment> row = co_await std::move(reading);
                // Checked again after the read: the token may have ended meanwhile, and a row that
                // no longer exists leaves nothing to index.
                if (self && self->live(*job) && row) {
                    if (row->mimeType.startsWith(QLatin1String("image/")))
                        self->photoJobs_.push_back(job);
                    else
                        self->documentJobs_.push_back(job);
                    queued = true;
                    self->wake();
                    self->kick();
                }
            }
        }
    } catch (const std::exception &e) {
        logAttachmentFailure(QStringLiteral("enqueueAttachment"), e);
    }
    // A job that reached no queue is seen by no pass, so its waiter is released here. A queued job
    // is left to the pass.
    if (!queued) job->done->set();
    // Lowered before `mine` is set, so that a drain() resumed by the event no longer counts this
    // admission. `mine` is set even after a failure, or later admissions would be stuck behind it.
    if (self) --self->admissions_;
    mine->set();
}

// Returns when the job is over, with no word on success: failures go to the log and the row. The
// event is held locally, so the wait also ends properly when the queue is destroyed.
QCoro::Task<void> AttachmentIndexingQueue::enqueue(QString userId, QString attachmentId, bool knownImage) {
    const std::shared_ptr<AsyncEvent> done = admit(userId, attachmentId, knownImage);
    co_await *done;
}

// Admits again the rows that the store reports as resumable, and returns when all the admitted
// jobs have ended.
QCoro::Task<void> AttachmentIndexingQueue::resumePending(QString userId) {
    AttachmentRunTokens *tokens = neighbours_->runTokens();
    const std::optional<AttachmentRunToken> token = tokens ? tokens->begin(userId) : std::nullopt;
    if (!token) co_return;
    QPointer<AttachmentIndexingQueue> self(this);
    QPointer<AttachmentStore> store = neighbours_->store();
    if (!store) co_return;
    QCoro::Task<QList<ContextAttachment>> reading = store->resumable(userId);
    const QList<ContextAttachment> rows = co_await std::move(reading);
    if (!self) co_return;
    std::vector<std::shared_ptr<AsyncEvent>> waits;
    // A job without an attachment, used just to ask live() whether this run still counts. Each
    // admit() below begins a token of its own.
    Job probe{*token, QString()};
    for (const ContextAttachment &row : rows) {
        // Stops admitting once the run has ended; the jobs admitted before that are still waited
        // for below.
        if (!self->live(probe)) break;
        // The row is at hand, so photos are marked as known and skip the second read in
        // admitLater().
        waits.push_back(self->admit(userId, row.id, row.mimeType.startsWith(QLatin1String("image/"))));
    }
    for (const auto &done : waits) co_await *done;
}

// Drops the jobs that have not started and releases their waiters. The running job is in neither
// queue and ends through the reader's cancel or at its next live() check.
void AttachmentIndexingQueue::stopWork() {
    reader_->cancel();
    // Both queues are emptied into locals before any event is set, so a waiter that resumes and
    // admits new work does not change the lists being walked. The clear() calls are needed because
    // a moved-from container need not be empty.
    auto photos = std::move(photoJobs_);
    auto documents = std::move(documentJobs_);
    photoJobs_.clear();
    documentJobs_.clear();
    for (auto &job : photos) job->done->set();
    for (auto &job : documents) job->done->set();
    // A document waiting for its open reply checks its token again at once, instead of when the
    // reply comes.
    wake();
}

// Returns once no admission, pass, recognition or queued job is left. New work can arrive during
// each wait, so after one the loop starts over instead of going on to the next check.
QCoro::Task<void> AttachmentIndexingQueue::drain() {
    QPointer<AttachmentIndexingQueue> self(this);
    while (self) {
        const auto tail = self->admissionTail_;
        co_await *tail;
        if (!self) co_return;
        if (auto pass = self->passDone_) {
            co_await *pass;
            continue;
        }
        // A recognition that timed out may still be open after its pass has ended, so the tail is
        // awaited separately.
        if (auto ocr = self->ocrTail_; !ocr->isSet()) {
            co_await *ocr;
            continue;
        }
        // No wait lies between this check and the return below, so a quiet state seen here still
        // holds when the call returns.
        if (self->admissionTail_ != tail || self->admissions_ > 0) continue;
        if (self->photoJobs_.empty() && self->documentJobs_.empty()) co_return;
        // Jobs wait for a pass that starts on the next turn.
        QCoro::Task<void> later = yieldOnce();
        // Gives the event loop a turn; without it the loop would spin and the pass could not
        // start.
        co_await std::move(later);
    }
}

void AttachmentIndexingQueue::kick() {
    // A set passDone_ means that a pass is running. That pass looks at both queues before it ends
    // and will find the new job.
    if (passDone_) return;
    if (photoJobs_.empty() && documentJobs_.empty()) return;
    // Set before the pass starts, because runPass() runs at once up to its first wait, and a
    // kick() during that time must not start a second pass.
    passDone_ = std::make_shared<AsyncEvent>();
    runPass(QPointer<AttachmentIndexingQueue>(this));
}

// Works until both queues are empty. The photo queue is looked at before each document, so a
// document starts when no photo is waiting.
QCoro::Task<void> AttachmentIndexingQueue::runPass(QPointer<AttachmentIndexingQueue> self) {
    while (self && (!self->photoJobs_.empty() || !self->documentJobs_.empty())) {
        if (!self->photoJobs_.empty()) {
            JobPtr job = self->photoJobs_.front();
            self->photoJobs_.pop_front();
            QCoro::Task<void> running = self->photo(job);
            co_await std::move(running);
            // The job is held here, so its waiter is released even when the queue was destroyed
            // during the wait.
            job->done->set();
            continue;
        }
        JobPtr job = self->documentJobs_.front();
        self->documentJobs_.pop_front();
        // A job whose token ended while it was queued is just settled; its row is not touched.
        if (self->live(*job)) {
            try {
                QCoro::Task<void> running = self->document(job);
                co_await std::move(running);
            } catch (const std::exception &e) {
                // An error from one document is logged and the pass goes on, since a throw here
                // would leave passDone_ set and block later passes.
                logAttachmentFailure(QStringLiteral("indexDocument"), e);
            }
        }
        job->done->set();
    }
    if (!self) co_return;
    auto done = self->passDone_;
    // Reset before the event is set, so that a resumed drain() sees no pass. The kick() that
    // follows takes up jobs that were queued while passDone_ still held back a new pass.
    self->passDone_.reset();
    if (done) done->set();
    self->kick();
}

// Runs the waiting photos inside the document's own flow, so a photo need not wait for a long
// document to end and the two do not work at the same time. Returns without waiting when there are
// none.
QCoro::Task<void> AttachmentIndexingQueue::servePhotos() {
    QPointer<AttachmentIndexingQueue> self(this);
    while (self && !self->photoJobs_.empty()) {
        JobPtr job = self->photoJobs_.front();
        self->photoJobs_.pop_front();
        QCoro::Task<void> running = self->photo(job);
        co_await std::move(running);
        job->done->set();
    }
}

QCoro::Task<void> AttachmentIndexingQueue::waitOcrTail() {
    // The tail is copied, so this waits for the recognition known now and not for one that starts
    // later.
    const auto tail = ocrTail_;
    co_await *tail;
}

// Runs one recognition and makes it the new tail. The caller has to await waitOcrTail() first,
// with no other wait in between, or two recognitions could be open at the host.
QCoro::Task<OcrResult> AttachmentIndexingQueue::recognizeTracked(QString path) {
    auto settled = std::make_shared<AsyncEvent>();
    ocrTail_ = settled;
    SharedTask<OcrResult> request(neighbours_->recognize(path));
    // A second, unlimited wait on the same request. It settles the tail when the answer really
    // comes, even if the limited wait below has long given up.
    settleOnAnswer(request, settled);
    try {
        QCoro::Task<OcrResult> waiting = request.get(kOcrWait);
        co_return co_await std::move(waiting);
    } catch (const TimeoutError &) {
        // A host that never answers must not hold every later recognition, release and close.
        std::weak_ptr<AsyncEvent> weak = settled;
        // The tail stays open after the timeout, since the host may still be reading the image. It
        // is held for at most kOcrWait plus kOcrAnswerGrace; the weak pointer lets the event go
        // earlier when nobody else needs it.
        Clock::instance().singleShot(kOcrAnswerGrace, this, [weak] {
            auto event = weak.lock();
            if (!event || event->isSet()) return;
            logger().w(QStringLiteral("[OCR] no answer from the host"));
            event->set();
        });
        // The caller can record the timeout now, while the tail goes on holding back the next
        // recognition.
        throw;
    }
}

void AttachmentIndexingQueue::indexed(const Job &job) {
    // The callback is optional, and a job whose run has ended is not reported.
    if (!live(job) || !onIndexed) return;
    fireAndForget(onIndexed(job.token.userId, job.attachmentId), QStringLiteral("[Attachments] indexAttachment failed"),
                  FailureLogLevel::Warning);
}

// Indexes one photo: read the row, recognize the text, then publish chunks and status in one store
// call. Standard exceptions are logged here, so the pass and servePhotos() can go on with the next
// photo. An early return leaves the row's status as it is; the caller still settles the job.
QCoro::Task<void> AttachmentIndexingQueue::photo(JobPtr job) {
    QPointer<AttachmentIndexingQueue> self(this);
    const QString uid = job->token.userId;
    const QString id = job->attachmentId;
    try {
        const qint64 started = neighbours_->nowMs();
        QCoro::Task<void> first = yieldOnce();
        co_await std::move(first);
        if (!self || !live(*job)) co_return;
        QPointer<AttachmentStore> store = neighbours_->store();
        if (!store) co_return;
        QCoro::Task<std::optional<ContextAttachment>> reading = store->get(uid, id);
        std::optional<ContextAttachment> row = co_await std::move(reading);
        if (!self || !live(*job) || !store || !row || row->tombstone) co_return;
        // "extracting" is accepted as well, so that a row left in that state by an interrupted run
        // can be taken up again. Finished rows are not done twice.
        if (row->status != AttachmentStatus::queued && row->status != AttachmentStatus::extracting) co_return;
        QCoro::Task<QString> rooting = neighbours_->root();
        const QString root = co_await std::move(rooting);
        if (!self || !live(*job) || !store) co_return;
        const std::optional<QString> original = IoAttachmentFiles::resolveOriginal(row->localPath, root);
        QList<AttachmentChunk> chunks;
        std::optional<AttachmentFailureReason> reason;
        if (!original) {
            // No recognition is tried; the flow goes straight to publishing a failed status with
            // this reason.
            reason = AttachmentFailureReason::originalMissing;
        } else {
            QCoro::Task<void> second = yieldOnce();
            co_await std::move(second);
            if (!self || !live(*job) || !store) co_return;
            QCoro::Task<bool> marking = store->markExtracting(uid, id, neighbours_->nowMs());
            if (!co_await std::move(marking)) co_return;
            QCoro::Task<void> third = yieldOnce();
            co_await std::move(third);
            if (!self) co_return;
            // An earlier recognition may have timed out and still be open at the host, so this one
            // waits its turn.
            QCoro::Task<void> tail = waitOcrTail();
            co_await std::move(tail);
            if (!self || !live(*job) || !store) co_return;
            // The wait for the tail can be long, so the row is read again: it may have been
            // deleted meanwhile.
            QCoro::Task<std::optional<ContextAttachment>> again = store->get(uid, id);
            row = co_await std::move(again);
            if (!self || !live(*job) || !store || !row || row->tombstone) co_return;
            try {
                QCoro::Task<OcrResult> recognizing = recognizeTracked(*original);
                const OcrResult result = co_await std::move(recognizing);
                // The lines become one text: "Total" and "42" give "Total\n42". A photo in which
                // nothing was recognized has no reason set and so still ends as ready.
                chunks = chunksOf(uid, id, result.lines.join(QLatin1Char('\n')), QStringLiteral("photo"), ChunkSource::ocr);
            } catch (const TimeoutError &) {
                // A timeout has its own reason for photos, whereas document() records it as
                // ocrFailed.
                reason = AttachmentFailureReason::ocrTimeout;
            } catch (const OcrException &e) {
                reason = e.reason;
            } catch (const std::exception &e) {
                logAttachmentFailure(QStringLiteral("indexOCR"), e);
                reason = AttachmentFailureReason::ocrFailed;
            }
        }
        if (!self) co_return;
        QCoro::Task<void> fourth = yieldOnce();
        co_await std::move(fourth);
        if (!self || !live(*job) || !store) co_return;
        // `reason` decides the status: with one the row is failed and `chunks` is empty, without
        // one it is ready.
        QCoro::Task<bool> publishing =
            store->publishIndexResult(uid, id, chunks, reason, neighbours_->nowMs(), reason ? AttachmentStatus::failed : AttachmentStatus::ready);
        const bool published = co_await std::move(publishing);
        // A refused write or an ended run is neither counted nor announced. A photo published as
        // failed is.
        if (!self || !published || !live(*job)) co_return;
        FileContextTelemetry::extracted(neighbours_->nowMs() - started, reason ? std::optional<QString>(attachmentFailureReasonName(*reason)) : std::nullopt,
                                        row->mimeType, original.has_value(), chunks.size(),
                                        reason ? QStringLiteral("failed") : QStringLiteral("ready"));
        neighbours_->chunksCommitted();
        indexed(*job);
    } catch (const std::exception &e) {
        logAttachmentFailure(QStringLiteral("indexAttachment"), e);
    }
}

// Opens the document and serves photos while the reply is pending. Gives none when the queue is
// gone or the run has ended; an open that failed is thrown to document().
QCoro::Task<std::optional<ExtractionOpenResult>> AttachmentIndexingQueue::openDocument(JobPtr job, QString path, QString mime) {
    QPointer<AttachmentIndexingQueue> self(this);
    SharedTask<ExtractionOpenResult> opening(reader_->open(path, mime));
    while (self && !opening.isReady() && live(*job)) {
        QCoro::Task<void> photos = servePhotos();
        co_await std::move(photos);
        // Serving photos takes time, so each condition is checked again before going to sleep. If
        // one has changed, the loop head decides what to do.
        if (!self || opening.isReady() || !live(*job) || !photoJobs_.empty()) continue;
        // Three things set this signal: a new photo, stopWork() and the reply itself.
        if (!wakeSignal_) wakeSignal_ = std::make_shared<AsyncEvent>();
        auto signal = wakeSignal_;
        // The reply's arrival wakes this wait too.
        fireAndForget(
            [](SharedTask<ExtractionOpenResult> open, std::shared_ptr<AsyncEvent> wakeUp) -> QCoro::Task<void> {
                // An error counts as an arrival too. It is dropped here and thrown by the get() at
                // the end of the function.
                try {
                    QCoro::Task<ExtractionOpenResult> answer = open.get();
                    co_await std::move(answer);
                } catch (...) {
                }
                wakeUp->set();
            }(opening, signal),
            QStringLiteral("[Attachments] open wait failed"), FailureLogLevel::Warning);
        co_await *signal;
        // wake() has already cleared the member, but the reply sets the event alone. The
        // comparison keeps a newer signal from being removed.
        if (self && self->wakeSignal_ == signal) self->wakeSignal_.reset();
    }
    if (!self || !live(*job)) co_return std::nullopt;
    // The loop ended with the queue alive and the job live, so the reply is there and this returns
    // or throws without a long wait.
    QCoro::Task<ExtractionOpenResult> result = opening.get();
    co_return co_await std::move(result);
}

// Cuts passages into chunks for the open unit and writes to the store whenever a full batch has
// gathered. False tells document() to stop. `pending` belongs to the frame of document(), which
// awaits this call, so the reference stays valid across the waits.
QCoro::Task<bool> AttachmentIndexingQueue::append(std::shared_ptr<Job> job, qint64 unit, QList<ExtractedPassage> passages, ChunkSource source,
                                                  Pending &pending) {
    QPointer<AttachmentIndexingQueue> self(this);
    QPointer<AttachmentStore> store = neighbours_->store();
    if (!store) co_return false;
    const QString uid = job->token.userId;
    const QString id = job->attachmentId;
    // Handed to the store so that it can ask whether the write is still wanted. It holds the job
    // and a weak link to the queue, so it can be called after the queue is gone and then says no.
    auto stillLive = [self, job] { return self && self->live(*job); };
    for (const ExtractedPassage &passage : passages) {
        for (AttachmentChunk &chunk : chunksOf(uid, id, passage.text, passage.locator, source)) {
            pending.current.push_back(std::move(chunk));
            if (pending.chunks() < AttachmentStore::kChunkBatch) continue;
            // A full batch: the finished units go first, then a long unit's chunks on their own.
            QCoro::Task<bool> committing = commitPending(job, pending);
            if (!co_await std::move(committing)) co_return false;
            if (!self || !store) co_return false;
            // If kChunkBatch were 100, with 70 chunks in finished units and 30 open, the commit
            // writes the 70 and the 30 stay. An open unit that has 100 by itself is written below.
            if (pending.current.size() < AttachmentStore::kChunkBatch) continue;
            QList<AttachmentChunk> batch = std::move(pending.current);
            pending.current.clear();
            // Writes part of a unit without finishing it. The unit's remaining chunks follow in
            // the UnitWrite that document() makes at its end.
            QCoro::Task<bool> writing = store->appendUnitChunks(uid, id, std::move(batch), stillLive, unit);
            if (!co_await std::move(writing)) co_return false;
            if (!self || !store) co_return false;
        }
    }
    co_return stillLive();
}

// Writes the finished units; the open unit's chunks stay in `pending`. True also when there was
// nothing to write. False means stop: the store is gone, it refused the write, or the run has
// ended.
QCoro::Task<bool> AttachmentIndexingQueue::commitPending(JobPtr job, Pending &pending) {
    if (pending.units.isEmpty()) co_return true;
    QPointer<AttachmentIndexingQueue> self(this);
    QPointer<AttachmentStore> store = neighbours_->store();
    // Taken out before the wait, so the same units cannot be written twice. A commit that fails is
    // not tried again.
    QList<AttachmentStore::UnitWrite> units = std::move(pending.units);
    pending.units.clear();
    // Restarts the clock for the next timed commit in document().
    pending.sinceMs = neighbours_->nowMs();
    if (!store) co_return false;
    auto stillLive = [self, job] { return self && self->live(*job); };
    QCoro::Task<bool> committing = store->commitUnits(job->token.userId, job->attachmentId, neighbours_->nowMs(), stillLive, std::move(units));
    const bool committed = co_await std::move(committing);
    if (!self || !committed || !live(*job)) co_return false;
    neighbours_->chunksCommitted();
    co_return true;
}

QCoro::Task<void> AttachmentIndexingQueue::closeDocument() {
    QPointer<AttachmentIndexingQueue> self(this);
    // A recognition may still be reading an image of this document, so the reader is closed after
    // the tail settles.
    QCoro::Task<void> tail = waitOcrTail();
    co_await std::move(tail);
    if (!self) co_return;
    try {
        QCoro::Task<void> closing = reader_->close();
        co_await std::move(closing);
    } catch (const std::exception &e) {
        // Logged and not thrown, since by this point the document's outcome has been decided.
        logAttachmentFailure(QStringLiteral("closeDocument"), e);
    }
}

// Writes the end of an extraction and then reports it. `failure` is none for a document read to
// its end. An error from the write itself is thrown; one from the report is not.
QCoro::Task<void> AttachmentIndexingQueue::finishDocument(JobPtr job, qint64 startedMs, bool ocrUsed,
                                                          std::optional<AttachmentFailureReason> failure) {
    QPointer<AttachmentIndexingQueue> self(this);
    QPointer<AttachmentStore> store = neighbours_->store();
    if (!store) co_return;
    const QString uid = job->token.userId;
    const QString id = job->attachmentId;
    QCoro::Task<bool> finishing = store->finishExtraction(uid, id, neighbours_->nowMs(), failure);
    if (!co_await std::move(finishing)) co_return;
    // An error in the reporting must not reach document(), which would take it for a failed
    // extraction and finish the stored document a second time with extractFailed.
    try {
        if (!self || !store) co_return;
        QCoro::Task<std::optional<ContextAttachment>> reading = store->get(uid, id);
        // The row is read back because the store sets the final status and reason; the report uses
        // those and not `failure`.
        const std::optional<ContextAttachment> row = co_await std::move(reading);
        if (!self || !store || !row) co_return;
        QCoro::Task<QHash<QString, qint64>> counting = store->chunkCounts(uid, {id});
        const QHash<QString, qint64> counts = co_await std::move(counting);
        const bool final = row->status == AttachmentStatus::ready || row->status == AttachmentStatus::partial ||
                           row->status == AttachmentStatus::failed;
        if (!self || !live(*job) || row->tombstone || !final) co_return;
        FileContextTelemetry::extracted(neighbours_->nowMs() - startedMs,
                                        row->failureReason ? std::optional<QString>(attachmentFailureReasonName(*row->failureReason)) : std::nullopt,
                                        row->mimeType, ocrUsed, counts.value(id), attachmentStatusName(row->status));
    } catch (...) {
        // What follows the finish only reports.
    }
}

// Indexes one document: check the row, open the file, read it unit by unit, finish, close. Units
// are stored as the work goes on, so a later run can continue from the progress in the row. When
// the run ends midway, the function stops without writing a final status.
QCoro::Task<void> AttachmentIndexingQueue::document(JobPtr job) {
    QPointer<AttachmentIndexingQueue> self(this);
    const QString uid = job->token.userId;
    const QString id = job->attachmentId;
    const qint64 started = neighbours_->nowMs();
    QPointer<AttachmentStore> store = neighbours_->store();
    if (!store) co_return;
    QCoro::Task<std::optional<ContextAttachment>> reading = store->get(uid, id);
    std::optional<ContextAttachment> row = co_await std::move(reading);
    if (!self || !live(*job) || !store || !row || row->tombstone) co_return;
    if (row->status != AttachmentStatus::queued && row->status != AttachmentStatus::extracting) co_return;
    QCoro::Task<QString> rooting = neighbours_->root();
    const QString root = co_await std::move(rooting);
    if (!self || !live(*job) || !store) co_return;
    QCoro::Task<bool> marking = store->markExtracting(uid, id, neighbours_->nowMs());
    if (!co_await std::move(marking) || !self || !live(*job) || !store) co_return;
    const std::optional<QString> original = IoAttachmentFiles::resolveOriginal(row->localPath, root);
    if (!original) {
        // The reader has not been opened yet, so this path returns without the close at the end.
        QCoro::Task<void> finishing = finishDocument(job, started, false, AttachmentFailureReason::originalMissing);
        co_await std::move(finishing);
        co_return;
    }

    bool held = true;  // the worker holds the document from here on
    Pending pending;
    bool ocrUsed = false;
    // C++ does not allow co_await inside a catch block, so the exception is kept and dealt with
    // after it.
    std::exception_ptr failure;
    bool finishedOrStopped = false;
    try {
        QCoro::Task<std::optional<ExtractionOpenResult>> opening = openDocument(job, *original, row->mimeType);
        const std::optional<ExtractionOpenResult> opened = co_await std::move(opening);
        if (!self) co_return;
        if (!opened || !live(*job) || !store) {
            finishedOrStopped = true;
        } else {
            // Tells the store how many units there are. If it refuses, the document is closed
            // without a final status.
            QCoro::Task<bool> beginning = store->beginExtraction(uid, id, neighbours_->nowMs(), opened->count);
            const bool begun = co_await std::move(beginning);
            if (!self) co_return;
            std::optional<ContextAttachment> current;
            if (begun && live(*job) && store) {
                QCoro::Task<std::optional<ContextAttachment>> again = store->get(uid, id);
                current = co_await std::move(again);
                if (!self) co_return;
            }
            if (!current || current->tombstone || !live(*job) || !store) {
                finishedOrStopped = true;
            } else {
                // Continues where an earlier run stopped: with 12 units and a progress of 5, units
                // 5 to 11 are read. The row was read again after beginExtraction() so that this
                // number is current.
                qint64 unit = current->progressDone;
                pending.sinceMs = neighbours_->nowMs();
                int consecutiveFailures = 0;
                bool stoppedHere = false;
                while (unit < opened->count && live(*job) && !stoppedHere) {
                    if (!photoJobs_.empty()) {
                        // A photo may keep the worker a while: what was read is stored first.
                        QCoro::Task<bool> committing = commitPending(job, pending);
                        if (!co_await std::move(committing)) {
                            stoppedHere = true;
                            break;
                        }
                        if (!self) co_return;
                    }
                    // Photos get their turn before each unit, so they wait for one unit and not
                    // for the whole document.
                    QCoro::Task<void> photos = servePhotos();
                    co_await std::move(photos);
                    if (!self) co_return;
                    // Declared afresh for each unit. `unitFailed` is set just by a read error; a
                    // recognition error sets `unitFailure` alone and so does not count towards the
                    // three failures in a row.
                    std::optional<AttachmentFailureReason> unitFailure;
                    bool unitFailed = false;
                    bool unitOcrUnavailable = false;
                    // A unit arrives in pieces: the same index is asked for until the reader
                    // answers with UnitEnd. Passages and recognition requests may come in any
                    // order before it.
                    while (true) {
                        UnitBatch piece = UnitEnd{};
                        try {
                            QCoro::Task<UnitBatch> asking = reader_->next(unit);
                            piece = co_await std::move(asking);
                        } catch (const ExtractionException &e) {
                            // A fatal error ends the document through the outer catch. Any other
                            // ends this unit, which is stored with its reason.
                            if (e.fatal()) throw;
                            unitFailure = e.reason();
                            unitFailed = true;
                            break;
                        }
                        if (!self) co_return;
                        if (!live(*job)) {
                            stoppedHere = true;
                            break;
                        }
                        if (std::holds_alternative<UnitEnd>(piece)) break;
                        if (const auto *batch = std::get_if<PassageBatch>(&piece)) {
                            QCoro::Task<bool> appending = append(job, unit, batch->passages(), ChunkSource::text, pending);
                            if (!co_await std::move(appending)) {
                                stoppedHere = true;
                                break;
                            }
                            if (!self) co_return;
                            continue;
                        }
                        // The end marker and passages were ruled out above, so the piece has to be
                        // a recognition request.
                        const OcrRequest request = std::get<OcrRequest>(piece);
                        // The host may take long to answer: what was read is stored first.
                        QCoro::Task<bool> storing = commitPending(job, pending);
                        const bool stored = co_await std::move(storing);
                        if (!self) co_return;
                        if (!stored) {
                            // The request named an image that will not be recognized now, so it is
                            // given back before stopping.
                            QCoro::Task<void> releasing = neighbours_->release(request.path);
                            co_await std::move(releasing);
                            stoppedHere = true;
                            break;
                        }
                        QCoro::Task<void> before = servePhotos();
                        co_await std::move(before);
                        if (!self) co_return;
                        // Awaited after the photos, because they run recognitions of their own and
                        // leave a new tail.
                        QCoro::Task<void> tail = waitOcrTail();
                        co_await std::move(tail);
                        if (!self) co_return;
                        bool go = live(*job) && store;
                        if (go) {
                            // The commit, the photos and the tail may have taken long, so the row
                            // is checked for deletion before the host is asked.
                            QCoro::Task<std::optional<ContextAttachment>> check = store->get(uid, id);
                            const std::optional<ContextAttachment> now = co_await std::move(check);
                            if (!self) co_return;
                            go = live(*job) && now && !now->tombstone;
                        }
                        if (!go) {
                            QCoro::Task<void> releasing = neighbours_->release(request.path);
                            co_await std::move(releasing);
                            stoppedHere = true;
                            break;
                        }
                        // Marks that the unit is to be left. The image still has to be released
                        // first, and that needs waits which cannot stand in a catch block.
                        bool leaveUnit = false;
                        try {
                            QCoro::Task<OcrResult> recognizing = recognizeTracked(request.path);
                            const OcrResult result = co_await std::move(recognizing);
                            if (!self) co_return;
                            bool appended = false;
                            if (live(*job)) {
                                // The recognized lines go in as one passage with the locator of
                                // the request, so they pass through the same batching as plain
                                // text.
                                QCoro::Task<bool> appending = append(
                                    job, unit, {ExtractedPassage{result.lines.join(QLatin1Char('\n')), request.locator}}, ChunkSource::ocr,
                                    pending);
                                appended = co_await std::move(appending);
                                if (!self) co_return;
                            }
                            QCoro::Task<void> tailAgain = waitOcrTail();
                            co_await std::move(tailAgain);
                            QCoro::Task<void> releasing = neighbours_->release(request.path);
                            co_await std::move(releasing);
                            if (!self) co_return;
                            if (!appended) {
                                stoppedHere = true;
                                break;
                            }
                            // Used for the telemetry of finishDocument().
                            ocrUsed = true;
                            // Asks for the next piece of the same unit, which may hold more text
                            // or further images.
                            continue;
                        } catch (const TimeoutError &) {
                            // The unit keeps the text it already has and reading goes on with its
                            // next piece. The reason stays with the unit even if a later image in
                            // it succeeds.
                            unitFailure = AttachmentFailureReason::ocrFailed;
                        } catch (const OcrException &e) {
                            // With no recognition to be had, later images would fail too. The unit
                            // is ended here, and the document once that unit is stored.
                            if (e.reason == AttachmentFailureReason::ocrUnavailable) {
                                unitFailure = AttachmentFailureReason::ocrUnavailable;
                                unitOcrUnavailable = true;
                                leaveUnit = true;
                            } else {
                                unitFailure = AttachmentFailureReason::ocrFailed;
                            }
                        }
                        if (!self) co_return;
                        // The image goes only once the host no longer reads it.
                        QCoro::Task<void> tailAgain = waitOcrTail();
                        co_await std::move(tailAgain);
                        QCoro::Task<void> releasing = neighbours_->release(request.path);
                        co_await std::move(releasing);
                        if (!self) co_return;
                        if (leaveUnit) break;
                    }
                    // The open unit is dropped without a UnitWrite, so it is not recorded as
                    // finished.
                    if (stoppedHere || !live(*job) || !store) {
                        stoppedHere = true;
                        break;
                    }
                    // A failed unit is recorded as well, with its reason and the chunks read
                    // before the failure, so progress can move past it.
                    pending.units.push_back(AttachmentStore::UnitWrite{unit, std::move(pending.current), unitFailure});
                    pending.current.clear();
                    // Counts read errors in a row: fail, fail, good, fail gives 1, 2, 0, 1 and the
                    // document goes on.
                    consecutiveFailures = unitFailed ? consecutiveFailures + 1 : 0;
                    // Forces a commit when this is the last unit to be read, so nothing is left in
                    // `pending` when the document finishes or one of the throws below is reached.
                    const bool last = unitOcrUnavailable || consecutiveFailures >= 3 || unit + 1 >= opened->count;
                    // Otherwise a commit is due when enough units or chunks have gathered or
                    // enough time has passed. The time is looked at when a unit ends, so one long
                    // unit can exceed it.
                    if (last || pending.units.size() >= kUnitsPerCommit || pending.chunks() >= AttachmentStore::kChunkBatch ||
                        neighbours_->nowMs() - pending.sinceMs >= kCommitEvery) {
                        QCoro::Task<bool> committing = commitPending(job, pending);
                        const bool committed = co_await std::move(committing);
                        if (!self) co_return;
                        if (!committed || !live(*job)) {
                            stoppedHere = true;
                            break;
                        }
                    }
                    // Thrown after the commit, so the units read so far are kept. It lies outside
                    // the inner try and so reaches the outer catch.
                    if (unitOcrUnavailable) throw ExtractionException(AttachmentFailureReason::ocrUnavailable, true);
                    ++unit;
                    // `unitFailure` has a value here: the count reaches three just when this unit
                    // failed to read, and that sets the reason too.
                    if (consecutiveFailures >= 3) throw ExtractionException(*unitFailure, true);
                }
                // A document with no units, or one whose progress already covers them all, skips
                // the loop and is finished at once.
                if (!stoppedHere && live(*job) && unit >= opened->count) {
                    QCoro::Task<void> finishing = finishDocument(job, started, ocrUsed, std::nullopt);
                    co_await std::move(finishing);
                    if (!self) co_return;
                    // Announced after the finish, so that whoever listens finds the final row.
                    indexed(*job);
                }
                finishedOrStopped = true;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        // What the failure leaves: the reason to finish with, and whether the push follows.
        std::optional<AttachmentFailureReason> reason;
        bool push = false;
        try {
            // Thrown again just to sort it by type. A cancelled read and an unexpected error both
            // end as extractFailed without a push; an extraction error keeps its own reason and is
            // announced.
            std::rethrow_exception(failure);
        } catch (const ExtractionCancelled &) {
            reason = AttachmentFailureReason::extractFailed;
        } catch (const ExtractionException &e) {
            reason = e.reason();
            push = true;
        } catch (const std::exception &e) {
            logAttachmentFailure(QStringLiteral("indexDocument"), e);
            reason = AttachmentFailureReason::extractFailed;
        } catch (...) {
            reason = AttachmentFailureReason::extractFailed;
        }
        std::exception_ptr handlerFailure;
        // Units can still be waiting here when the reader failed between two commits. The open
        // unit's chunks are not among them and are dropped.
        if (live(*job) && !pending.units.isEmpty()) {
            // The units finished before the failure are kept, as if each had been stored at once.
            try {
                QCoro::Task<bool> committing = commitPending(job, pending);
                // The result is not used: whether to finish depends on the live() check that
                // follows.
                co_await std::move(committing);
            } catch (const std::exception &e) {
                logAttachmentFailure(QStringLiteral("commitUnits"), e);
            }
            if (!self) co_return;
        }
        // Once the run has ended, no failure is written, so a read that was cancelled for that
        // reason does not mark the row as failed.
        if (live(*job)) {
            try {
                QCoro::Task<void> finishing = finishDocument(job, started, ocrUsed, reason);
                co_await std::move(finishing);
            } catch (...) {
                // Kept for the same reason as above: the close that has to come first needs a
                // wait.
                handlerFailure = std::current_exception();
            }
            if (!self) co_return;
            // Announced when the failure was stored; a finish that threw has nothing settled to
            // tell.
            if (!handlerFailure && push) indexed(*job);
        }
        if (handlerFailure) {
            // The worker's document is closed before the failure reaches the scheduler.
            QCoro::Task<void> closing = closeDocument();
            co_await std::move(closing);
            // Leaves before the close below, so the document is not closed twice. runPass() logs
            // the error and goes on with the next job.
            std::rethrow_exception(handlerFailure);
        }
    }
    Q_UNUSED(finishedOrStopped);
    // Success, a stop midway and a handled failure all come through here, so the reader is free
    // before the pass opens the next document.
    if (self && held) {
        QCoro::Task<void> closing = closeDocument();
        co_await std::move(closing);
    }
}

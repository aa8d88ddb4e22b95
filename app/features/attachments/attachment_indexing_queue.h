#pragma once

#include "features/attachments/context_attachment.h"
#include "features/attachments/extraction/extraction_types.h"
#include "features/attachments/ocr_service.h"
#include "features/attachments/reference_sources.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class AsyncEvent;
class AttachmentStore;
class ExtractionWorker;

// Turns stored originals into passages. Photos are recognised in one step by the host's OCR and
// are served first; documents are read one at a time, unit by unit, through the extraction worker.
// Finished units are committed a few at a time in one transaction (at most kUnitsPerCommit units,
// AttachmentStore::kChunkBatch chunks or kCommitEvery after the last commit, and always before
// the worker waits on the host or a photo), so an interrupted document resumes at its first
// uncommitted unit and a failed write takes back only units never reported stored. Photos also run in the worker's free moments of a document: before each unit, before each
// page recognition and while a document opens. At most one OCR request is in the host at a time;
// a page image is released and a document closed only once the host answered (or 30 s after the
// 300 s wait ended, for a host that never answers). Every step runs under a run token and stops
// without writing once it is stale.
class AttachmentIndexingQueue : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kOcrWait{300'000};
    static constexpr std::chrono::milliseconds kOcrAnswerGrace{30'000};
    static constexpr int kUnitsPerCommit = 32;
    static constexpr qint64 kCommitEvery = 250;  // ms

    // The document reader (the extraction worker's open, next, close and cancel).
    class Reader {
    public:
        virtual ~Reader() = default;
        virtual QCoro::Task<ExtractionOpenResult> open(QString path, QString mime) = 0;
        virtual QCoro::Task<UnitBatch> next(qint64 index) = 0;
        virtual QCoro::Task<void> close() = 0;
        virtual void cancel() = 0;
    };
    // What the queue reads and drives around it: the store, the run tokens and the signed-in user
    // (read afresh at every check), the host's recognition, the attachment root, the staged page
    // images and the clock.
    class Neighbours {
    public:
        virtual ~Neighbours() = default;
        // Null while there is none.
        virtual AttachmentStore *store() const = 0;
        virtual AttachmentRunTokens *runTokens() const = 0;
        virtual QString currentUid() const = 0;
        virtual QCoro::Task<OcrResult> recognize(QString path) = 0;
        // The attachment root.
        virtual QCoro::Task<QString> root() = 0;
        // Releases a staged page image.
        virtual QCoro::Task<void> release(QString path) = 0;
        virtual qint64 nowMs() const = 0;
        // Chunks were committed: embedding work may follow.
        virtual void chunksCommitted() = 0;
    };

    // `reader` and `neighbours` are required (std::invalid_argument otherwise).
    AttachmentIndexingQueue(std::shared_ptr<Reader> reader, std::shared_ptr<Neighbours> neighbours, QObject *parent = nullptr);
    static std::shared_ptr<Reader> workerReader(ExtractionWorker *worker);
    ~AttachmentIndexingQueue() override;

    // Admits one attachment; the event is set when its job finished, was skipped or dropped.
    std::shared_ptr<AsyncEvent> admit(const QString &userId, const QString &attachmentId, bool knownImage);
    QCoro::Task<void> enqueue(QString userId, QString attachmentId, bool knownImage);
    // Admits every attachment of the user still waiting for indexing, oldest first; completes
    // when all of them are done.
    QCoro::Task<void> resumePending(QString userId);
    // Cancels the worker's request, drops every queued job and wakes a waiting document.
    void stopWork();
    // Completes when no admission, pass or OCR request is outstanding and both lanes are empty.
    QCoro::Task<void> drain();

    // Called when an attachment's indexing ended (the cloud push).
    std::function<QCoro::Task<void>(QString userId, QString attachmentId)> onIndexed;

private:
    struct Job;
    using JobPtr = std::shared_ptr<Job>;
    struct Pending;

    bool live(const Job &job) const;
    void kick();
    void wake();
    static QCoro::Task<void> admitLater(QPointer<AttachmentIndexingQueue> self, std::shared_ptr<AsyncEvent> previous,
                                        std::shared_ptr<AsyncEvent> mine, JobPtr job);
    static QCoro::Task<void> runPass(QPointer<AttachmentIndexingQueue> self);
    QCoro::Task<void> servePhotos();
    QCoro::Task<void> photo(JobPtr job);
    QCoro::Task<void> document(JobPtr job);
    QCoro::Task<void> finishDocument(JobPtr job, qint64 startedMs, bool ocrUsed, std::optional<AttachmentFailureReason> failure);
    QCoro::Task<std::optional<ExtractionOpenResult>> openDocument(JobPtr job, QString path, QString mime);
    QCoro::Task<bool> append(JobPtr job, qint64 unit, QList<ExtractedPassage> passages, ChunkSource source, Pending &pending);
    // Commits the finished units of `pending`; false when the store refused them.
    QCoro::Task<bool> commitPending(JobPtr job, Pending &pending);
    QCoro::Task<void> closeDocument();
    QCoro::Task<void> waitOcrTail();
    // Starts one recognition as the OCR tail and waits for it at most kOcrWait.
    QCoro::Task<OcrResult> recognizeTracked(QString path);
    void indexed(const Job &job);

    std::shared_ptr<Reader> reader_;
    std::shared_ptr<Neighbours> neighbours_;
    std::deque<JobPtr> photoJobs_;
    std::deque<JobPtr> documentJobs_;
    std::shared_ptr<AsyncEvent> admissionTail_;
    std::shared_ptr<AsyncEvent> passDone_;    // set when the running pass ended; none while idle
    std::shared_ptr<AsyncEvent> wakeSignal_;
    std::shared_ptr<AsyncEvent> ocrTail_;
    quint64 admissions_ = 0;                  // admissions whose lane is not known yet
};

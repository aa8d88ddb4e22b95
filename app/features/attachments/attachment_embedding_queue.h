#pragma once

#include "features/attachments/attachment_run_state.h"
#include "features/attachments/attachment_neighbours.h"
#include "features/attachments/attachment_store.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>
#include "runtime/shared_task.h"

class ClockTimer;
class EmbeddingService;

// Gives every visible chunk of the account's live attachments a vector of the selected profile:
// a resumable walk over the store's candidates, newest attachment first. A chunk too long for the
// model is replaced by its fitted pieces, which later become candidates themselves. Failures that
// may clear up are retried a minute after the pass; model and resource failures end the pass
// until the embedding service announces a change.
class AttachmentEmbeddingQueue : public QObject {
    Q_OBJECT
public:
    static constexpr auto kRetry = std::chrono::seconds(60);

    // The attachment sync, as far as the queue involves it.
    class SyncSteps {
    public:
        virtual ~SyncSteps() = default;
        // After each pass: the push of the account's dirty rows.
        virtual QCoro::Task<void> afterPass(QString uid) = 0;
        // Before a chunk of the attachment is replaced by its pieces: false (or a failure) keeps the
        // chunk as it is for now (no differing cloud copy should win).
        virtual QCoro::Task<bool> beforeRefinement(ContextAttachment attachment) = 0;
    };
    // The queue's collaborators: the store, the embedding service and the run state of this
    // feature, the signed-in account, and the sync's steps (none: nothing is pushed and every
    // refinement goes ahead).
    struct Collaborators {
        AttachmentStore &store;
        EmbeddingService &embeddings;
        AttachmentRunState &runState;
        attachments::SignedInAccount &account;
        std::unique_ptr<SyncSteps> sync;
    };

    explicit AttachmentEmbeddingQueue(Collaborators collaborators, QObject *parent = nullptr);

    // Readies the queue for the signed-in account and verifies an existing model file.
    QCoro::Task<void> prepareAccount();
    // Asks for a pass; completes when the pass chain in progress ends. Never fails.
    QCoro::Task<void> wake();
    void wakeSoon();
    // Stops every embedding at once.
    void stopWork();
    QCoro::Task<void> drain();

private:
    struct Cursor {
        qint64 createdAt = 0;
        QString attachmentId;
        qint64 ordinal = 0;
    };
    bool passLive(const AttachmentRunToken &token, quint64 epoch) const;
    std::optional<AttachmentRunToken> takeToken() const;
    QCoro::Task<void> initialize(AttachmentRunToken token, quint64 epoch);
    QCoro::Task<void> run(AttachmentRunToken token, quint64 epoch);
    QCoro::Task<void> traverse(AttachmentRunToken token, quint64 epoch, QString tag);
    void scheduleRetry(AttachmentRunToken token, quint64 epoch, std::chrono::milliseconds delay);
    void resetPass();
    void moveCursor(const AttachmentVectorCandidate &c);
    AttachmentStore *store() const { return store_; }
    EmbeddingService *embeddings() const;
    QString currentUid() const { return account_.currentUserId().value_or(QString()); }

    QPointer<AttachmentStore> store_;
    QPointer<EmbeddingService> embeddings_;
    QPointer<AttachmentRunState> runState_;
    attachments::SignedInAccount &account_;
    std::unique_ptr<SyncSteps> sync_;
    SharedTask<void> activeWork_;
    SharedTask<void> initialization_;
    std::optional<std::pair<QString, quint64>> initializedRun_;
    std::optional<QString> activeTag_;
    std::optional<Cursor> cursor_;
    bool retryNeeded_ = false;
    std::optional<qint64> retryAt_;
    QPointer<ClockTimer> retryTimer_;
    bool rerunRequested_ = false;
    bool stopped_ = false;
    quint64 epoch_ = 0;
    QMetaObject::Connection changes_;
};

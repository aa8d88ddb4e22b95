#pragma once

#include "features/attachments/attachment_files.h"
#include "features/attachments/context_attachment.h"
#include "features/attachments/reference_sources.h"
#include "runtime/shared_task.h"
#include "runtime/user_data_resettable.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <qcoro/qcorotask.h>

class AttachmentEmbeddingQueue;
class AttachmentIndexingQueue;
class AttachmentRunState;
class AttachmentStaging;
class AttachmentStore;
class AttachmentSync;
class PreferencesStore;

// The result of taking in one file.
enum class AddFileOutcome {
    added,
    duplicate,
    legacyFormat,
    iworkPackage,
    unsupportedType,
    sessionGone,
    contextGone,
    topicGone,
    notSignedIn,
    stopped,
    failed,
};
QString addFileOutcomeName(AddFileOutcome outcome);

// This device's name on the attachments it adds: the machine model, "Mac" when unknown.
QCoro::Task<QString> attachmentOriginDeviceName();

// The local erasure of an account's attachments did not complete; the user id stays listed in
// "attachments.pendingLocalErasure" and the next start finishes it.
class LocalErasureIncomplete : public std::runtime_error {
public:
    LocalErasureIncomplete() : std::runtime_error("Attachment local erasure incomplete") {}
};

// The front door of attachments: files taken in for a session, topic or session context, retry,
// deletion of one attachment or of a deleted parent's, the local erasure of an account, and the
// start, stop and reset of all attachment work with the account.
class AttachmentService : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    struct Environment {
        std::function<QString()> currentUid;
        std::function<QCoro::Task<QString>()> deviceId;
        std::function<QCoro::Task<QString>()> originDeviceName;
        std::function<AttachmentRunState *()> runState;
        std::function<AttachmentStore *()> store;
        std::function<AttachmentSync *()> sync;
        std::function<AttachmentIndexingQueue *()> indexing;
        std::function<AttachmentStaging *()> staging;
        std::function<AttachmentEmbeddingQueue *()> embedding;
        std::function<PreferencesStore *()> preferences;
        std::function<qint64()> nowMs;
    };

    static constexpr std::chrono::milliseconds kStopDrain{2'000};
    static constexpr std::chrono::milliseconds kQueueDrain{60'000};
    static constexpr std::chrono::milliseconds kSyncDrain{30'000};
    static constexpr std::chrono::milliseconds kErasureLimit{90'000};

    // The App's service: collaborators from the service registry.
    explicit AttachmentService(QObject *parent = nullptr);
    AttachmentService(Environment environment, QObject *parent = nullptr);
    ~AttachmentService() override;

    // Wires the indexing queue's callbacks (the push after indexing).
    void connectQueues();
    void setCurrentUid(std::function<QString()> currentUid) { env_.currentUid = std::move(currentUid); }
    QString currentUid() const { return env_.currentUid ? env_.currentUid() : QString(); }
    void setDevice(std::function<QCoro::Task<QString>()> deviceId, std::function<QCoro::Task<QString>()> originDeviceName) {
        env_.deviceId = std::move(deviceId);
        env_.originDeviceName = std::move(originDeviceName);
    }

    // ---- life cycle
    // Never fails (a failure is logged); virtual for the account fan-out's tests.
    virtual QCoro::Task<void> onAccountReady();
    QCoro::Task<void> stop(bool forDeletion = false);
    QCoro::Task<void> resetUserData() override;
    QCoro::Task<void> resumeAfterAbortedDeletion();
    QCoro::Task<void> cleanupTombstonedOriginals(QString uid);

    // ---- intake and retry
    QCoro::Task<QList<AddFileOutcome>> addFiles(QString contextId, QStringList paths);
    QCoro::Task<QList<AddFileOutcome>> addTopicFiles(QString topicParentId, QStringList paths);
    QCoro::Task<QList<AddFileOutcome>> addSessionFiles(QStringList paths, QString sessionId);
    QCoro::Task<void> retry(QString attachmentId);

    // ---- deletion and erasure
    QCoro::Task<void> deleteAttachment(QString attachmentId);
    QCoro::Task<void> onSessionDeleted(QString sessionId, QString uid);
    QCoro::Task<void> onContextDeleted(QString contextId, QString uid);
    QCoro::Task<void> onTopicDeleted(QString topicParentId, QString uid);
    QCoro::Task<void> eraseLocal(QString uid);
    QCoro::Task<void> deleteForUser(QString uid);

    // ---- preparation: the cloud copies of a parent's attachments are read in and its own local
    // changes pushed before it is shown. Answers true when everything was read, false when the
    // sync may not run now, none on a failure (logged); never throws.
    QCoro::Task<std::optional<bool>> prepareSession(QString sessionId);
    QCoro::Task<std::optional<bool>> prepareContext(QString contextId);

    // Waits at most 2 s for the attachments being prepared for the live session; never throws.
    // No live preparation runs yet, so it completes at once.
    QCoro::Task<void> waitForLiveSession(std::optional<QString> firestoreId) {
        Q_UNUSED(firestoreId);
        co_return;
    }

    IoAttachmentFiles &files() { return files_; }

private:
    QCoro::Task<QList<AddFileOutcome>> addBatch(AttachmentParentKind kind, QString parentId, QStringList paths);
    QCoro::Task<QList<AddFileOutcome>> addTracked(AttachmentParentKind kind, QString parentId, QStringList paths);
    // `stored` receives the copy once one exists (for the intake's telemetry).
    QCoro::Task<AddFileOutcome> addFile(AttachmentParentKind kind, QString parentId, QString path, AttachmentRunToken token,
                                        std::shared_ptr<std::optional<CopiedOriginal>> stored);
    QCoro::Task<void> rollbackOriginal(QString uid, QString attachmentId, AttachmentParentKind kind, QString parentId,
                                       QString displayName, CopiedOriginal copied);
    QCoro::Task<void> removeTombstonedOriginal(ContextAttachment row, bool keepUnsynced);
    QCoro::Task<void> deleteParent(AttachmentParentKind kind, QString parentId, QString uid);
    QCoro::Task<void> eraseLocalNow(QString uid);
    QCoro::Task<void> settleErasures();
    QCoro::Task<void> trackIntake(SharedTask<QList<AddFileOutcome>> intake);
    bool isCurrent(const AttachmentRunToken &token) const;
    QCoro::Task<std::optional<bool>> runContextPreparation(AttachmentRunToken token, QString contextId);
    // One context preparation per (user, context) at a time.
    std::map<QString, std::shared_ptr<SharedTask<std::optional<bool>>>> contextPreparations_;
    void pushSoon(const QString &uid);
    PreferencesStore &preferences();

    Environment env_;
    IoAttachmentFiles files_;
    QHash<QString, SharedTask<void>> erasures_;
    std::vector<SharedTask<QList<AddFileOutcome>>> intakes_;
};

#pragma once

#include "features/attachments/attachment_files.h"
#include "features/attachments/context_attachment.h"
#include "features/attachments/reference_sources.h"
#include "features/attachments/session_photo_cloud.h"
#include "runtime/shared_task.h"
#include "runtime/user_data_resettable.h"

#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <qcoro/qcorotask.h>

class AttachmentEmbeddingQueue;
class SessionPhotoService;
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

// The result of taking in one photo for a session.
enum class AddPhotoOutcome { added, duplicate, sessionGone, stopped, notSignedIn, failed };
QString addPhotoOutcomeName(AddPhotoOutcome outcome);

// This device's name on the attachments it adds, as other devices say where a photo stays: the
// computer's host name, else its model, else "Linux computer"; at most 64 characters.
QString originDeviceNameOf(const QString &hostName, const QString &productName);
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
    // The feature's own services the service drives; each none while it is not there or gone.
    class Parts {
    public:
        virtual ~Parts() = default;
        virtual AttachmentRunState *runState() const = 0;
        virtual AttachmentStore *store() const = 0;
        virtual AttachmentSync *sync() const = 0;
        virtual AttachmentIndexingQueue *indexing() const = 0;
        virtual AttachmentStaging *staging() const = 0;
        virtual AttachmentEmbeddingQueue *embedding() const = 0;
    };
    // The signed-in user, this device, the clock and the cloud-sync switch the session photos
    // follow.
    class Surroundings {
    public:
        virtual ~Surroundings() = default;
        virtual QString currentUid() const = 0;
        virtual QCoro::Task<QString> deviceId() = 0;
        virtual QCoro::Task<QString> originDeviceName() = 0;
        virtual qint64 nowMs() const = 0;
        virtual bool effectiveSync() const = 0;
        // Calls `changed` on every change of the switch until the connection is dropped; an empty
        // connection when there is nothing to observe.
        virtual QMetaObject::Connection observeSync(QObject *context, std::function<void()> changed) = 0;
    };
    // The topics a preparation reads.
    class Topics {
    public:
        virtual ~Topics() = default;
        // An owned topic of this user with this file parent id exists on this device.
        virtual bool topicExists(const QString &uid, const QString &topicParentId) const = 0;
        // The file parent id of the topic of the session stored under this cloud id, or none.
        virtual QCoro::Task<std::optional<QString>> parentIdForSession(QString sessionId) = 0;
        // The file parent id of the topic chosen for the live session, or none.
        virtual std::optional<QString> liveSessionParentId() const = 0;
    };
    // The service's ports by role, each required; the photo cloud completes the session photo
    // service when it is made.
    struct Environment {
        std::shared_ptr<Parts> parts;
        std::shared_ptr<Surroundings> surroundings;
        std::shared_ptr<Topics> topics;
        std::shared_ptr<SessionPhotoCloud> photoCloud;
    };

    static constexpr std::chrono::milliseconds kStopDrain{2'000};
    static constexpr std::chrono::milliseconds kQueueDrain{60'000};
    static constexpr std::chrono::milliseconds kSyncDrain{30'000};
    static constexpr std::chrono::milliseconds kErasureLimit{90'000};

    // `preferences` keeps the accounts whose local erasure is owed ("attachments.pendingLocalErasure").
    // Refuses a null port.
    AttachmentService(Environment environment, PreferencesStore &preferences, QObject *parent = nullptr);
    ~AttachmentService() override;

    // Wires the indexing queue's callbacks (the push after indexing).
    void connectQueues();
    // The photos of the session captured here; made on first use.
    SessionPhotoService &sessionPhotos();
    QString currentUid() const { return surroundings_->currentUid(); }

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

    // ---- photos: one image for a session (picked, pasted or dropped) under the caller's name,
    // read by text recognition; a running intake until it ends. Only image extensions are taken.
    QCoro::Task<AddPhotoOutcome> addPhoto(QString name, QString sessionId, QString path);
    // Runs `body` in a later turn of the event loop as one tracked intake; `intakeCurrent` says
    // whether the run taken now is still current for the signed-in user. A failure of the body
    // reaches the caller.
    using PhotoIntakeBody = std::function<QCoro::Task<void>(std::function<bool()> intakeCurrent)>;
    QCoro::Task<void> runPhotoIntake(PhotoIntakeBody body);
    std::optional<QString> currentPhotoUid() const {
        const QString uid = currentUid();
        return uid.isEmpty() ? std::nullopt : std::optional<QString>(uid);
    }

    // ---- deletion and erasure
    QCoro::Task<void> deleteAttachment(QString attachmentId);
    QCoro::Task<void> onSessionDeleted(QString sessionId, QString uid);
    QCoro::Task<void> onContextDeleted(QString contextId, QString uid);
    QCoro::Task<void> onTopicDeleted(QString topicParentId, QString uid);
    QCoro::Task<void> eraseLocal(QString uid);
    QCoro::Task<void> deleteForUser(QString uid);

    // ---- preparation: the cloud copies of a parent's attachments are read in and its own local
    // changes pushed before it is shown. Answers true when everything was read, false when nothing
    // more could be done now (stopped, parent gone, or owed until the sync may run: the next account
    // ready replays it), none when a read did not complete or failed (logged); never throws.
    QCoro::Task<std::optional<bool>> prepareSession(QString sessionId, std::optional<QString> contextId = std::nullopt);
    QCoro::Task<std::optional<bool>> prepareContext(QString contextId);
    QCoro::Task<std::optional<bool>> prepareTopic(QString topicParentId);

    // The topic chosen for the live session; false without one.
    QCoro::Task<std::optional<bool>> prepareLiveSessionTopic();

    static constexpr std::chrono::milliseconds kPreparationWait{2'000};
    // Waits for a parent's preparation at most 2 s; the preparation goes on. Failures are logged,
    // never passed on; an empty task ends the wait at once.
    static QCoro::Task<void> waitForPreparation(SharedTask<void> preparation);
    // Starts (or joins) the preparation of the live session, its context and the topic chosen for
    // it, and waits for it at most 2 s; the preparation goes on in the background. Never throws.
    QCoro::Task<void> prepareLiveSession(QString sessionId, std::optional<QString> contextId);
    // Waits at most 2 s for the signed-in user's running preparation of this live session; at
    // once when none runs. Never throws.
    QCoro::Task<void> waitForLiveSession(std::optional<QString> firestoreId);

    IoAttachmentFiles &files() { return files_; }

private:
    // Waits for the staging folder's recovery before an intake; false (the failure logged under
    // `operation`) when it failed. True at once without a staging folder.
    QCoro::Task<bool> stagingReadyForIntake(QString operation);
    QCoro::Task<QList<AddFileOutcome>> addBatch(AttachmentParentKind kind, QString parentId, QStringList paths);
    QCoro::Task<QList<AddFileOutcome>> addTracked(AttachmentParentKind kind, QString parentId, QStringList paths);
    // `stored` receives the copy once one exists (for the intake's telemetry).
    QCoro::Task<AddFileOutcome> addFile(AttachmentParentKind kind, QString parentId, QString path, AttachmentRunToken token,
                                        std::shared_ptr<std::optional<CopiedOriginal>> stored);
    // How taking one original in for a parent ended.
    enum class TakeInResult { added, duplicate, parentGone, stopped, failed };
    struct TakenIn {
        TakeInResult result = TakeInResult::failed;
        // The stored copy once one exists (also the one a failed copy left), for telemetry.
        std::optional<CopiedOriginal> copied;
    };
    // The steps a file and a photo share, from the digest on: the duplicate test, the copy (only
    // `extensions`), this device's id and name, the row and the indexing queue (`knownImage`, or
    // from the copy's type). A stale token, a duplicate or a failure rolls the copy back; failures
    // are logged under `operation`.
    QCoro::Task<TakenIn> takeIn(AttachmentRunToken token, AttachmentParentKind kind, QString parentId, QString displayName, QString path,
                                QStringList extensions, std::optional<bool> knownImage, QString operation);
    QCoro::Task<void> rollbackOriginal(QString uid, QString attachmentId, AttachmentParentKind kind, QString parentId,
                                       QString displayName, CopiedOriginal copied);
    QCoro::Task<void> removeTombstonedOriginal(ContextAttachment row, bool keepUnsynced);
    QCoro::Task<void> deleteParent(AttachmentParentKind kind, QString parentId, QString uid);
    QCoro::Task<void> eraseLocalNow(QString uid);
    QCoro::Task<void> settleErasures();
    QCoro::Task<void> trackIntake(SharedTask<QList<AddFileOutcome>> intake);
    QCoro::Task<AddPhotoOutcome> addPhotoNow(QString name, QString sessionId, QString path);
    // Lists a running intake until it ends, with a value or an error.
    void ownIntake(SharedTask<void> intake);
    bool isCurrent(const AttachmentRunToken &token) const;
    QCoro::Task<std::optional<bool>> runContextPreparation(AttachmentRunToken token, QString contextId);
    QCoro::Task<std::optional<bool>> runSessionPreparation(QString sessionId, std::optional<QString> contextId,
                                                           std::optional<QString> initialTopicParentId);
    QCoro::Task<std::optional<bool>> sessionPreparationSteps(AttachmentRunToken token, QString sessionId, std::optional<QString> contextId,
                                                             std::optional<QString> initialTopicParentId);
    QCoro::Task<std::optional<bool>> contextPreparationSteps(AttachmentRunToken token, QString contextId);
    // Waits for a preparation's steps, then wakes the embedding queue while the token is current.
    QCoro::Task<std::optional<bool>> thenWakeEmbeddings(AttachmentRunToken token, QCoro::Task<std::optional<bool>> steps);
    QCoro::Task<std::optional<bool>> runTopicPreparation(AttachmentRunToken token, QString topicParentId);
    std::optional<AttachmentRunToken> beginRun() const;
    QCoro::Task<void> replayOwedPreparations(AttachmentRunToken token);
    // A pass of the embedding queue for fresh passages, while the token is current.
    void wakeEmbeddings(const AttachmentRunToken &token);
    // Preparations owed until the sync may run: (uid, session, context or empty), (uid, context),
    // (uid, topic parent). Emptied by every stop.
    std::set<std::tuple<QString, QString, QString>> pendingSessions_;
    std::set<std::pair<QString, QString>> pendingContexts_;
    std::set<std::pair<QString, QString>> pendingTopics_;
    // One live-session preparation per (user, session) at a time.
    std::map<QString, std::shared_ptr<SharedTask<void>>> livePreparations_;
    // One context preparation per (user, context) at a time.
    std::map<QString, std::shared_ptr<SharedTask<std::optional<bool>>>> contextPreparations_;
    void pushSoon(const QString &uid);
    PreferencesStore &preferences() { return preferences_; }

    std::shared_ptr<Parts> parts_;
    std::shared_ptr<Surroundings> surroundings_;
    std::shared_ptr<Topics> topics_;
    std::shared_ptr<SessionPhotoCloud> photoCloud_;
    PreferencesStore &preferences_;
    std::unique_ptr<SessionPhotoService> sessionPhotos_;
    IoAttachmentFiles files_;
    QHash<QString, SharedTask<void>> erasures_;
    std::vector<SharedTask<QList<AddFileOutcome>>> intakes_;
    std::vector<SharedTask<void>> photoIntakes_;
};

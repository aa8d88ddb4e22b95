#pragma once

// Keeps the user-scope attachment rows in step with the user's cloud documents: a changed row is
// written as a new revision of text pages followed by its attachment document, a deleted one as a
// deletion marker, vectors as vector pages; the cloud copies of a parent's attachments are read
// back, markers honoured, and a local refinement yields to a differing cloud copy.
//
// Every operation takes the user explicitly and works only while that user is the signed-in one,
// cloud sync is on and no account deletion runs (the sync gate); the gate is asked again after
// every wait, and a failed gate ends the work quietly with the local dirty flags kept.
#include "features/attachments/attachment_store.h"
#include "features/attachments/context_attachment.h"
#include "features/attachments/reference_sources.h"

#include "runtime/async_event.h"
#include "runtime/clock.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <firebase/firestore.h>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace attachment_cloud {
struct SourcePointer;
}

// A state error of the refinement protocol ("refinement_source_changed",
// "refinement_adoption_incomplete").
class AttachmentSyncStateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The result of a context marker discovery; it carries no data.
struct ContextDiscovery {};

class AttachmentSync : public QObject {
    Q_OBJECT
public:
    // The cloud side of the signed-in account: who is signed in, whether their data may go to the
    // cloud now, and where.
    class CloudAccount {
    public:
        virtual ~CloudAccount() = default;
        // The signed-in user's id; empty when nobody is signed in.
        virtual QString currentUid() const = 0;
        // The controller's sync flag and the user's current cloud-sync setting, both on.
        virtual bool cloudSyncOn() const = 0;
        // True while the account is being deleted.
        virtual bool deletionInProgress() const = 0;
        // The regional database, only when it was initialised for `uid`.
        virtual firebase::Firestore *firestoreFor(const QString &uid) = 0;
    };
    // The sessions' upload decisions.
    class SessionUploads {
    public:
        virtual ~SessionUploads() = default;
        // Whether a session's data may go to the cloud.
        virtual QCoro::Task<bool> mayUpload(QString uid, QString sessionId) = 0;
    };
    // The originals kept on this device.
    class OriginalFiles {
    public:
        virtual ~OriginalFiles() = default;
        // The storage root of originals; none where the platform keeps no attachment files.
        virtual QCoro::Task<std::optional<QString>> root() = 0;
        virtual QCoro::Task<void> deleteOriginal(std::optional<QString> localPath, QString root) = 0;
    };
    // The sync's collaborators: the store and run tokens of this feature, the account's cloud
    // side, the upload decisions, and the originals (none: no original is ever deleted).
    struct Collaborators {
        AttachmentStore &store;
        AttachmentRunTokens &runTokens;
        CloudAccount &account;
        SessionUploads &uploads;
        std::unique_ptr<OriginalFiles> originals;
    };

    explicit AttachmentSync(Collaborators collaborators, QObject *parent = nullptr);
    ~AttachmentSync() override;

    // Pushes every dirty user-scope row of `uid`, then its vectors; never fails.
    QCoro::Task<void> pushPending(QString uid);
    QCoro::Task<void> pushAttachment(QString uid, QString attachmentId);
    // One vector push per user; calls while one runs join it and ask for one more pass.
    QCoro::Task<void> pushVectors(QString uid);
    bool canSyncNow(const QString &uid);
    // Waits for every operation running at the moment of the call; a failure of one is passed on.
    QCoro::Task<void> drain();
    void clearThrottles();

    // Reads the parent's attachment documents and applies them; false when not everything could be
    // applied (or the gate failed).
    QCoro::Task<bool> hydrateParent(QString uid, AttachmentParentKind parentKind, QString parentId, bool force = false);
    QCoro::Task<bool> hydrateSession(QString uid, QString sessionId, bool force = false);
    void invalidateSessionHydration(const QString &uid, const QString &sessionId);
    // A live watch of one session's attachment documents while this device captures it: other
    // devices' photos and files are applied as they arrive (each retried after 1, 2 and 3 s), a
    // server-confirmed snapshot hydrates the whole session, and a removal proven to be the
    // session's deletion awaits the owner's `sessionRemoved` (unless the local row carries the
    // restore mark). It runs while the owner is still bound, the gate passes and the regional
    // database stays the same; the owner gets listener errors. Nothing of it runs after cancel().
    class SessionWatch;
    class SessionWatchOwner {
    public:
        virtual ~SessionWatchOwner() = default;
        virtual QCoro::Task<void> sessionRemoved() = 0;
        virtual bool stillBound() const = 0;
        virtual void watchFailed(std::exception_ptr error) = 0;
    };
    // Refuses a null owner.
    std::shared_ptr<SessionWatch> watchSessionAttachments(QString uid, QString sessionId, std::shared_ptr<SessionWatchOwner> owner);
    static constexpr int kWatchRetries = 3;

    // A session's cloud document and its deletion marker, read in one transaction of one attempt
    // within `limit`: the session's fields (none when it is missing), whether the marker exists,
    // and whether either answer came only from the local cache. The live watch proves a removal
    // with it, the session photo admission a session.
    struct SessionDeletionProof {
        std::optional<firebase::Map> session;
        bool deleted = false;
        bool fromCache = false;
    };
    static QCoro::Task<SessionDeletionProof> readSessionDeletionProof(firebase::Firestore *db, QString uid, QString sessionId,
                                                                     Clock::Duration limit = kReadLimit);

    // Honours the context markers of saved contexts deleted on other devices (30 s at most).
    QCoro::Task<ContextDiscovery> discoverContextMarkers(QString uid);

    // Called before a local refinement of the attachment's chunks; true when it may go ahead.
    QCoro::Task<bool> captureRefinementBase(ContextAttachment attachment);
signals:
    // A cloud copy replaced a local refinement (the embedding queue wakes on it).
    void remoteAdopted();

public:

    static constexpr Clock::Duration kReadLimit = std::chrono::seconds(10);
    static constexpr Clock::Duration kHydrationThrottle = std::chrono::seconds(30);
    static constexpr Clock::Duration kDiscoveryLimit = std::chrono::seconds(30);

private:
    friend class SessionWatch;
    using Token = AttachmentRunToken;
    using Deadline = std::optional<QDateTime>;
    using Live = std::function<bool()>;
    struct Tracked;
    struct Epoch {};

    // The gate and its parts.
    std::optional<Token> issue(const QString &uid);
    bool canSync(const Token &token);
    bool currentBefore(const Token &token, const Deadline &deadline);
    firebase::Firestore *database(const Token &token);
    AttachmentStore *store() const;

    // Runs `action` after the previous action of (uid, id, hydrate) has finished.
    template <typename T>
    QCoro::Task<T> serialized(QString uid, QString id, bool hydrate, std::function<QCoro::Task<T>()> action);
    // Counts the operation for drain(); a failure is also logged as "syncAttachment".
    template <typename T>
    QCoro::Task<T> track(QCoro::Task<T> operation);
    QCoro::Task<void> cleanupStages(Token token);

    // Pushing.
    QCoro::Task<bool> sessionMayUpload(QString uid, QString sessionId);
    QCoro::Task<void> pushPendingRun(QString uid);
    QCoro::Task<void> push(Token token, QString id);
    QCoro::Task<bool> stillWritable(Token token, ContextAttachment first);
    QCoro::Task<bool> writePointer(Token token, ContextAttachment row, attachment_cloud::SourcePointer pointer, qint64 pageCount,
                                   QString revision);
    QCoro::Task<bool> sweepRevision(Token token, ContextAttachment row, QString revision, std::optional<QString> newRevision);
    QCoro::Task<bool> writeMarker(Token token, ContextAttachment row);
    QCoro::Task<void> vectorPushLoop(QString uid);
    QCoro::Task<void> pushVectorPass(Token token);
    QCoro::Task<bool> writeVectorPage(Token token, EmbeddingProfile profile, quint64 generation, ContextAttachment row,
                                      firebase::DocumentSnapshot document, qint64 page, std::vector<AttachmentVectorRecord> kept,
                                      firebase::Map pageData);

    // Hydration and markers.
    QCoro::Task<bool> hydrate(Token token, AttachmentParentKind kind, QString parentId, bool force, Live stillCurrent);
    QCoro::Task<bool> applyMarker(Token token, firebase::DocumentSnapshot document, Deadline deadline, bool skipAbsent);
    QCoro::Task<bool> honorMarker(Token token, QString attachmentId, Deadline deadline);
    QCoro::Task<bool> honorContextMarker(Token token, QString contextId, Deadline deadline);
    QCoro::Task<ContextDiscovery> discover(QString uid);

    // Applying a cloud document.
    QCoro::Task<bool> applyDoc(Token token, AttachmentParentKind kind, QString parentId, firebase::DocumentSnapshot document, Live stillCurrent);
    QCoro::Task<bool> importDoc(Token token, ContextAttachment remote, firebase::Map data, Live live);
    QCoro::Task<bool> hydrateVectors(Token token, ContextAttachment attachment, Live live);
    QCoro::Task<bool> sameRemoteText(Token token, ContextAttachment attachment, firebase::Map data);
    QCoro::Task<void> adoptRefinement(Token token, ContextAttachment attachment, firebase::DocumentSnapshot document);

    // Cloud paths of the token's user.
    firebase::DocumentReference attachmentDoc(firebase::Firestore &db, const QString &uid, const QString &id) const;
    firebase::DocumentReference pageDoc(firebase::Firestore &db, const QString &uid, const QString &pageId) const;
    firebase::DocumentReference parentDoc(firebase::Firestore &db, const QString &uid, AttachmentParentKind kind, const QString &parentId) const;
    std::optional<firebase::DocumentReference> deletionProof(firebase::Firestore &db, const QString &uid, AttachmentParentKind kind,
                                                             const QString &parentId) const;
    static QCoro::Task<firebase::DocumentSnapshot> serverRead(firebase::DocumentReference ref, Clock::Duration limit = kReadLimit);
    static QCoro::Task<firebase::QuerySnapshot> serverQuery(firebase::Query query, Clock::Duration limit = kReadLimit);

    QPointer<AttachmentStore> store_;
    AttachmentRunTokens &runTokens_;
    CloudAccount &account_;
    SessionUploads &uploads_;
    std::unique_ptr<OriginalFiles> originals_;
    std::map<QString, std::shared_ptr<AsyncEvent>> chains_;
    std::set<std::shared_ptr<Tracked>> inFlight_;
    struct Stamp {
        QDateTime at;
        quint64 generation = 0;
    };
    std::map<QString, Stamp> hydratedAt_;
    std::map<QString, std::shared_ptr<Epoch>> hydrationEpochs_;
    std::map<QString, std::shared_ptr<Tracked>> stageCleanups_;
    std::map<QString, std::shared_ptr<Tracked>> vectorPushes_;
    std::set<QString> vectorRerun_;
    std::map<QString, std::shared_ptr<const attachment_cloud::SourcePointer>> refinementBases_;
};

class AttachmentSync::SessionWatch : public QObject {
    Q_OBJECT
public:
    ~SessionWatch() override;
    // Ends the watch: the listener, the retries and the pending documents go, and the session's
    // hydration throttle is forgotten; completes once the running apply has ended.
    QCoro::Task<void> cancel();
    bool isOpen() const { return !cancelled_ && listener_.isActive(); }

private:
    friend class AttachmentSync;
    SessionWatch(AttachmentSync *sync, QString uid, QString sessionId, std::shared_ptr<SessionWatchOwner> owner);
    void open();
    bool live() const;
    void onSnapshot(const firebase::QuerySnapshot &snapshot);
    void schedule();
    QCoro::Task<void> applyPending();
    QCoro::Task<bool> removalProven(firebase::Firestore *db);
    void retryLater(const QString &id, const firebase::DocumentSnapshot &document);
    void dropRetry(const QString &id);

    QPointer<AttachmentSync> sync_;
    QString uid_;
    QString sessionId_;
    std::shared_ptr<SessionWatchOwner> owner_;
    std::optional<AttachmentRunToken> token_;
    firebase::Firestore *database_ = nullptr;
    firebase::ListenerRegistration listener_;
    QStringList pendingOrder_;
    std::map<QString, firebase::DocumentSnapshot> pending_;
    std::map<QString, int> attempts_;
    std::map<QString, std::pair<firebase::Value, firebase::Value>> versions_;
    std::set<QString> markersSeen_;
    std::map<QString, ClockTimer *> timers_;
    bool cancelled_ = false;
    bool applying_ = false;
    bool removalSeen_ = false;
    bool serverConfirmed_ = false;
    bool lastFromCache_ = true;
    std::shared_ptr<AsyncEvent> applyDone_;
};

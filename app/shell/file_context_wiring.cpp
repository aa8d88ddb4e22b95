/*
 * Connects the attachment, notes, embedding and prompt services to the rest of the App through
 * small adapters, each implementing a port that a service declares. Factory functions build an
 * adapter from the objects start-up already has. Objects made later are reached through a shared
 * holder that start-up fills in, so an adapter looks them up at the time of a call and has an
 * answer for their absence. Controllers and services are held as QPointers, which neither own them
 * nor dangle after their destruction. Some adapters are statics that live as long as the process
 * and are pointed at new controllers when their factory runs again.
 */
#include "shell/file_context_wiring.h"

#include "features/attachments/ports.h"
#include "features/attachments/attachment_embedding_queue.h"
#include "features/attachments/attachment_run_state.h"
#include "features/attachments/attachment_files.h"
#include "features/attachments/attachment_indexing_queue.h"
#include "features/attachments/attachment_staging.h"
#include "features/attachments/ocr_service.h"
#include "features/attachments/attachment_store.h"
#include "features/attachments/session_notes_embedding_queue.h"
#include "features/attachments/session_notes_index.h"
#include "features/attachments/session_photo_service.h"
#include "features/accounts/account_settings_controller.h"
#include "features/periphery/device_info_service.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/cloud/regional_firestore_service.h"
#include "features/history/session_history_controller.h"
#include "features/history/session_upload_eligibility.h"
#include "features/live_session/session_controller.h"
#include "features/attachments/embedding_service.h"
#include "features/sessions/session_context_controller.h"
#include "features/topics/topic_controller.h"
#include "features/topics/topic_selection.h"
#include "features/live_session/session_controller.h"
#include "shell/topics_wiring.h"
#include "core/files/storage_checker.h"
#include "core/config/development_network.h"
#include "core/config/settings.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"

#include <QDateTime>

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

#include <stdexcept>

namespace {

// Answers an empty string both when there is no Firebase app and when the auth object reports no
// user, so callers have one case to test for.
QString currentUid() {
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    return app ? app->auth().currentUid() : QString();
}

// Turns the empty uid into nullopt for ports that take an optional; an engaged result therefore
// holds a non-empty uid.
std::optional<QString> signedInUser() {
    const QString uid = currentUid();
    return uid.isEmpty() ? std::nullopt : std::optional<QString>(uid);
}

}  // namespace

namespace {

// The App around the retrieval service: its store, run state and embedding service, the signed-in
// user, and the saved contexts, topics and company contexts it names once made.
class AppRetrievalNeighbours final : public ContextRetrievalService::Neighbours {
public:
    // `neighbours` is dereferenced later without a check, so it must not be null;
    // contextRetrievalNeighbours() refuses a null one before it gets here. The objects inside the
    // holder may still be missing, and the methods below test for that.
    AppRetrievalNeighbours(AttachmentStore &store, AttachmentRunState &runState, EmbeddingService &embeddings,
                           std::shared_ptr<const AttachmentNeighbours> neighbours)
        : store_(&store), runState_(&runState), embeddings_(&embeddings), neighbours_(std::move(neighbours)) {}
    AttachmentStore *store() const override { return store_.data(); }
    AttachmentRunTokens *runTokens() const override { return runState_.data(); }
    std::optional<QString> currentUserId() const override { return signedInUser(); }
    bool sessionContextExists(const QString &id) const override {
        const SessionContextController *contexts = neighbours_->savedContexts.data();
        if (!contexts) return false;
        // A context without an id is passed over, so it cannot match, not even when the id asked
        // for is empty.
        for (const SessionContext &c : contexts->contexts())
            if (c.id && *c.id == id) return true;
        return false;
    }
    bool topicFileParentExists(const QString &id) const override {
        const TopicController *topics = neighbours_->topics.data();
        if (!topics) return false;
        const QString uid = currentUid();
        // A topic's file parent id is worked out from the topic and the user, not read from a
        // field, so the search has to derive it for one topic after another. The uid is read once
        // before the loop, which keeps the whole search on one account.
        for (const Topic &t : topics->topics())
            if (topic_selection::topicFileParentId(t, uid) == id) return true;
        return false;
    }
    // The namespace is needed: inside this class the bare name finds this method first, and the
    // call would recurse without end.
    QStringList companyContextIds() const override { return attachments::companyContextIds(); }
    EmbeddingService *embeddings() const override { return embeddings_.data(); }

private:
    QPointer<AttachmentStore> store_;
    QPointer<AttachmentRunState> runState_;
    QPointer<EmbeddingService> embeddings_;
    std::shared_ptr<const AttachmentNeighbours> neighbours_;
};

// The App around the notes upkeep: the notes index and embedding service start-up made before it,
// and the live session it names once made.
class AppNotesEmbeddingNeighbours final : public SessionNotesEmbeddingQueue::Neighbours {
public:
    AppNotesEmbeddingNeighbours(SessionNotesIndex &index, EmbeddingService &embeddings, std::shared_ptr<const AttachmentNeighbours> neighbours)
        : index_(&index), embeddings_(&embeddings), neighbours_(std::move(neighbours)) {}
    SessionNotesIndex *index() const override { return index_.data(); }
    // The session is looked up at the time of the question. Before start-up has named it, or after
    // it is destroyed, the pointer is null and the helper answers that speech is not busy.
    bool speechBusy() const override { return sessionNotesSpeechBusy(neighbours_->session.data()); }
    EmbeddingService *embeddings() const override { return embeddings_.data(); }

private:
    QPointer<SessionNotesIndex> index_;
    QPointer<EmbeddingService> embeddings_;
    std::shared_ptr<const AttachmentNeighbours> neighbours_;
};

// The App around the notes index: the session database, the signed-in user, the search profile
// of the embedding service start-up names once made, and the pending erasures in the preferences.
class AppNotesIndexNeighbours final : public SessionNotesIndex::Neighbours {
public:
    // `embeddings` has two levels: the shared holder must exist from the start, while the QPointer
    // in it may be empty until the embedding service is made. This lets the notes index be built
    // before that service.
    AppNotesIndexNeighbours(std::function<SQLite::Database &()> database, std::shared_ptr<const QPointer<EmbeddingService>> embeddings)
        : database_(std::move(database)), embeddings_(std::move(embeddings)) {}
    SQLite::Database &database() override { return database_(); }
    std::optional<QString> currentUid() const override { return signedInUser(); }
    // Until the embedding service exists the answer is nullopt, the same as when the service has
    // no profile selected, so the caller cannot tell the two apart.
    std::optional<EmbeddingProfile> profile() const override {
        const EmbeddingService *embedding = embeddings_->data();
        return embedding ? embedding->selectedProfile() : std::nullopt;
    }
    // A notes erasure of a deleted account that failed is finished by a later sweep.
    std::optional<QStringList> readPendingErasures() const override {
        // A key that was never stored reads as an engaged, empty list: nothing is pending. This
        // implementation does not use the port's nullopt.
        return PreferencesStore::instance().getStringList(kPendingErasures).value_or(QStringList());
    }
    bool writePendingErasures(const QStringList &uids) override {
        // An empty list removes the key instead of storing an empty value, which reads back the
        // same way through readPendingErasures(). The result passes on whether the preferences
        // accepted the change.
        return uids.isEmpty() ? PreferencesStore::instance().remove(kPendingErasures)
                              : PreferencesStore::instance().setStringList(kPendingErasures, uids);
    }

private:
    // Erasures left over from an earlier run are found again under this key. Changing it would
    // orphan the uids already stored, and their pending erasures would no longer be seen.
    static inline const QString kPendingErasures = QStringLiteral("sessionNotes.pendingErasure");
    std::function<SQLite::Database &()> database_;
    std::shared_ptr<const QPointer<EmbeddingService>> embeddings_;
};

}  // namespace

std::shared_ptr<SessionNotesIndex::Neighbours> sessionNotesIndexNeighbours(std::function<SQLite::Database &()> database,
                                                                           std::shared_ptr<const QPointer<EmbeddingService>> embeddings) {
    // Checked here because both would otherwise fail far from their cause: an empty function
    // throws when the index first asks for its database, and a null holder is dereferenced in
    // profile(). The holder's QPointer may be empty at this point.
    if (!database || !embeddings) throw std::invalid_argument("the notes index needs the session database and the embedding service's holder");
    return std::make_shared<AppNotesIndexNeighbours>(std::move(database), std::move(embeddings));
}

std::shared_ptr<SessionNotesEmbeddingQueue::Neighbours> sessionNotesEmbeddingNeighbours(SessionNotesIndex &index, EmbeddingService &embeddings,
                                                                                       std::shared_ptr<const AttachmentNeighbours> neighbours) {
    if (!neighbours) throw std::invalid_argument("the notes upkeep needs the App's neighbours");
    return std::make_shared<AppNotesEmbeddingNeighbours>(index, embeddings, std::move(neighbours));
}

std::shared_ptr<ContextRetrievalService::Neighbours> contextRetrievalNeighbours(AttachmentStore &store, AttachmentRunState &runState,
                                                                               EmbeddingService &embeddings,
                                                                               std::shared_ptr<const AttachmentNeighbours> neighbours) {
    if (!neighbours) throw std::invalid_argument("the retrieval service needs the App's neighbours");
    return std::make_shared<AppRetrievalNeighbours>(store, runState, embeddings, std::move(neighbours));
}

// Covers a session from capture until its speech work is finished. With the capture engines
// released and stopping over but one finalising phase still in flight, the count is 1 and the
// answer is still true; at 0 it becomes false. No session means not busy.
bool sessionNotesSpeechBusy(const SessionController *session) {
    return session && (session->ownsCaptureEngines() || session->isStopping() || session->finalizeSpeechPhasesInFlight() > 0);
}

namespace {

firebase::Firestore *regionalFirestoreFor(const QString &uid) {
    // The regional service is initialised for one user at a time. After a change of account it may
    // still belong to the previous one, and comparing uids keeps one user's data out of a database
    // opened for another. isInitialized() is asked first, so the uid comparison is reached only
    // for an initialised service.
    if (uid.isEmpty() || !RegionalFirestoreService::isInitialized() || RegionalFirestoreService::initializedForUid() != uid) return nullptr;
    try {
        return RegionalFirestoreService::instance().firestore;
    } catch (const std::exception &) {
        // A failure to reach the instance looks the same to callers as a region that is not ready:
        // they get no database.
        return nullptr;
    }
}

// The cloud-sync controller is handed over at composition; the account settings controller is
// built after the sync and named in `neighbours` once it is.
class AppAttachmentCloudAccount final : public AttachmentSync::CloudAccount {
public:
    QPointer<CloudSyncController> cloudSync;
    std::shared_ptr<const AttachmentNeighbours> neighbours;
    QString currentUid() const override { return ::currentUid(); }
    // Needs the controller, its enabled state and its preference check together; a missing
    // controller means off. The notes cloud further down asks for the enabled state alone, so the
    // two can differ for the same controller.
    bool cloudSyncOn() const override { return cloudSync && cloudSync->isCloudSyncEnabled() && cloudSync->checkCloudSyncPreference(); }
    // The account settings controller is made after the sync. Until it is named in the holder, no
    // deletion can be running through it, and the answer is false.
    bool deletionInProgress() const override {
        const AccountSettingsController *settings = neighbours ? neighbours->accountSettings.data() : nullptr;
        return settings && settings->isDeletingAccount();
    }
    firebase::Firestore *firestoreFor(const QString &uid) override { return regionalFirestoreFor(uid); }
};

class AppAttachmentSessionUploads final : public AttachmentSync::SessionUploads {
public:
    QPointer<SessionHistoryController> history;
    // Refuses the upload when the history controller is gone, since eligibility can then not be
    // determined. Both strings are taken by value, so they live in this coroutine's frame until
    // the awaited answer has arrived.
    QCoro::Task<bool> mayUpload(QString uid, QString sessionId) override {
        QPointer<SessionHistoryController> history = this->history;
        if (!history) co_return false;
        QCoro::Task<bool> asking = history->uploadEligibility().mayUpload(uid, std::nullopt, sessionId);
        co_return co_await std::move(asking);
    }
};

class AppAttachmentOriginals final : public AttachmentSync::OriginalFiles {
public:
    QCoro::Task<std::optional<QString>> root() override {
        try {
            QCoro::Task<QString> rooting = files_.root();
            const QString root = co_await std::move(rooting);
            // An empty path is turned into nullopt, so a caller never receives an engaged but
            // empty root from which it might build a path to a file.
            co_return root.isEmpty() ? std::nullopt : std::optional<QString>(root);
        } catch (const std::exception &) {
            // No attachment files on this platform: not an error.
            co_return std::nullopt;
        }
    }
    QCoro::Task<void> deleteOriginal(std::optional<QString> localPath, QString root) override {
        return IoAttachmentFiles::deleteOriginal(std::move(localPath), std::move(root));
    }

private:
    IoAttachmentFiles files_;
};

}  // namespace

namespace {

class AppSessionNotesCloud final : public SessionNotesCloudFill::Cloud {
public:
    QPointer<CloudSyncController> cloudSync;
    QString currentUid() const override { return ::currentUid(); }
    bool cloudSyncOn() const override { return cloudSync && cloudSync->isCloudSyncEnabled(); }
    firebase::Firestore *firestoreFor(const QString &uid) override { return regionalFirestoreFor(uid); }
    // Source::Server asks for the page from the server and not from the local cache, so cached
    // documents are not taken for the current state of the cloud.
    QCoro::Task<firebase::QuerySnapshot> readPage(firebase::Query query) override { return query.get(firebase::Source::Server); }
};

}  // namespace

// The App's cloud sides last as long as the process; each start-up hands them its controllers.
SessionNotesCloudFill::Cloud &sessionNotesCloud(CloudSyncController &cloudSync) {
    // There is one object for the process, and a later call points that same object at the new
    // controller. A reference handed out earlier therefore follows the latest `cloudSync` as well.
    static AppSessionNotesCloud cloud;
    cloud.cloudSync = &cloudSync;
    return cloud;
}

AttachmentSync::Collaborators attachmentSyncCollaborators(AttachmentStore &store, AttachmentRunTokens &runTokens, CloudSyncController &cloudSync,
                                                          SessionHistoryController &history,
                                                          std::shared_ptr<const AttachmentNeighbours> neighbours) {
    // Both statics are shared by all results of this function. Calling it again redirects the
    // account and the uploads of collaborators made before, so two syncs with different
    // controllers cannot exist side by side. The originals adapter is made anew and belongs to the
    // returned struct.
    static AppAttachmentCloudAccount account;
    static AppAttachmentSessionUploads uploads;
    account.cloudSync = &cloudSync;
    account.neighbours = std::move(neighbours);
    uploads.history = &history;
    return AttachmentSync::Collaborators{
        .store = store, .runTokens = runTokens, .account = account, .uploads = uploads, .originals = std::make_unique<AppAttachmentOriginals>()};
}

namespace {

// The App around the indexing queue: its store, run state and staging, the signed-in user, the
// host's OCR and the App's clock. Nothing follows committed chunks here: the embedding queue is
// woken when an attachment's indexing ended.
class AppIndexingNeighbours final : public AttachmentIndexingQueue::Neighbours {
public:
    AppIndexingNeighbours(AttachmentStore &store, AttachmentRunState &runState, AttachmentStaging &staging)
        : store_(&store), runState_(&runState), staging_(&staging) {}
    AttachmentStore *store() const override { return store_.data(); }
    AttachmentRunTokens *runTokens() const override { return runState_.data(); }
    QString currentUid() const override { return ::currentUid(); }
    QCoro::Task<OcrResult> recognize(QString path) override {
        // The service is a local of this coroutine and must outlive the recognition it starts.
        // Awaiting the task here keeps the frame, and the service in it, alive until the text is
        // ready; returning the task directly would destroy the service first.
        OcrService ocr;
        QCoro::Task<OcrResult> recognizing = ocr.recognizeText(std::move(path));
        co_return co_await std::move(recognizing);
    }
    QCoro::Task<QString> root() override { return files_.root(); }
    QCoro::Task<void> release(QString path) override {
        // The same pattern recurs in the coroutines of this file: copy the QPointer, test it, and
        // start the call with no suspension in between, so the object cannot vanish between test
        // and call. Here a missing staging ends the task with nothing released.
        QPointer<AttachmentStaging> staging = staging_;
        if (!staging) co_return;
        QCoro::Task<void> releasing = staging->release(std::move(path));
        co_await std::move(releasing);
    }
    qint64 nowMs() const override { return Clock::instance().now().toMSecsSinceEpoch(); }
    void chunksCommitted() override {}

private:
    QPointer<AttachmentStore> store_;
    QPointer<AttachmentRunState> runState_;
    QPointer<AttachmentStaging> staging_;
    IoAttachmentFiles files_;
};

// The App around the embedding service: its store, and the machine's connections, or those a
// development run beside the loopback cloud scripts when it was started with them.
class AppEmbeddingNeighbours final : public EmbeddingService::Neighbours {
public:
    // Whether the run is scripted is decided once, at construction. The choice between real and
    // scripted connections thus stays fixed for the life of the adapter, even if the environment
    // changes later.
    explicit AppEmbeddingNeighbours(AttachmentStore &store) : store_(&store), scripted_(DevelopmentNetwork::fromEnvironment().has_value()) {}
    AttachmentStore *store() const override { return store_.data(); }
    QStringList connectionKinds() const override {
        if (!scripted_) return EmbeddingService::machineConnectionKinds();
        // The script is read again at each call, so changed kinds take effect without a restart.
        // If it can no longer be read, the answer is "none" and not the machine's real
        // connections: a scripted run must not slip onto the real network.
        const std::optional<DevelopmentNetwork> network = DevelopmentNetwork::fromEnvironment();
        return network ? network->kinds : QStringList{QStringLiteral("none")};
    }

private:
    QPointer<AttachmentStore> store_;
    bool scripted_;
};

}  // namespace

std::shared_ptr<EmbeddingService::Neighbours> embeddingNeighbours(AttachmentStore &store) {
    return std::make_shared<AppEmbeddingNeighbours>(store);
}

std::shared_ptr<AttachmentIndexingQueue::Neighbours> attachmentIndexingNeighbours(AttachmentStore &store, AttachmentRunState &runState,
                                                                                 AttachmentStaging &staging) {
    return std::make_shared<AppIndexingNeighbours>(store, runState, staging);
}

namespace {

class AppStagedUserErasure final : public AttachmentStaging::UserErasure {
public:
    explicit AppStagedUserErasure(std::shared_ptr<const QPointer<AttachmentService>> service) : service_(std::move(service)) {}
    QCoro::Task<void> eraseUser(QString uid) override {
        QPointer<AttachmentService> service;
        // Two things may be missing: the holder itself and the service in it, which is named after
        // the staging is made. In either case the task ends without erasing anything.
        // attachmentStagingErasure() accepts a null holder for this reason, unlike the factories
        // that throw.
        if (service_) service = *service_;
        if (!service) co_return;
        QCoro::Task<void> erasing = service->deleteForUser(std::move(uid));
        co_await std::move(erasing);
    }

private:
    std::shared_ptr<const QPointer<AttachmentService>> service_;
};

}  // namespace

std::shared_ptr<AttachmentStaging::UserErasure> attachmentStagingErasure(std::shared_ptr<const QPointer<AttachmentService>> service) {
    return std::make_shared<AppStagedUserErasure>(std::move(service));
}

namespace {

class AppAttachmentStoreSurroundings final : public AttachmentStore::Surroundings {
public:
    explicit AppAttachmentStoreSurroundings(SessionHistoryController *history) : history_(history) {}
    SQLite::Database &database() override {
        // Tested at each access and not in the constructor, so the store can be given its
        // surroundings before the database is open. Using it too early, or after the history
        // controller is gone, raises this error in place of a null dereference.
        if (!history_ || !history_->isDatabaseReady()) throw std::runtime_error("The session database is not open");
        return history_->database();
    }
    qint64 nowMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
    // A flag that was never written reads as false: no purge is pending.
    bool readPurgeFlag() const override { return PreferencesStore::instance().getBool(kPurgeFlagKey).value_or(false); }
    bool writePurgeFlag(bool value) override { return PreferencesStore::instance().setBool(kPurgeFlagKey, value); }

private:
    static inline const QString kPurgeFlagKey = QStringLiteral("attachments.ftsPurgePending");
    QPointer<SessionHistoryController> history_;
};

}  // namespace

std::shared_ptr<AttachmentStore::Surroundings> attachmentStoreSurroundings(SessionHistoryController *history) {
    return std::make_shared<AppAttachmentStoreSurroundings>(history);
}

namespace {

// The attachment service reaches its fellow services through this object without owning them. Any
// getter may return null once the service behind it has been destroyed, so a pointer should be
// fetched again and not kept across a suspension.
class AppAttachmentServiceParts final : public AttachmentService::Parts {
public:
    QPointer<AttachmentRunState> runState_;
    QPointer<AttachmentStore> store_;
    QPointer<AttachmentSync> sync_;
    QPointer<AttachmentIndexingQueue> indexing_;
    QPointer<AttachmentStaging> staging_;
    QPointer<AttachmentEmbeddingQueue> embedding_;
    AttachmentRunState *runState() const override { return runState_.data(); }
    AttachmentStore *store() const override { return store_.data(); }
    AttachmentSync *sync() const override { return sync_.data(); }
    AttachmentIndexingQueue *indexing() const override { return indexing_.data(); }
    AttachmentStaging *staging() const override { return staging_.data(); }
    AttachmentEmbeddingQueue *embedding() const override { return embedding_.data(); }
};

class AppAttachmentSurroundings final : public AttachmentService::Surroundings {
public:
    QPointer<DeviceInfoService> device;
    QPointer<CloudSyncController> cloudSync;
    QString currentUid() const override { return ::currentUid(); }
    QCoro::Task<QString> deviceId() override {
        QPointer<DeviceInfoService> device = this->device;
        // Without the device service the id is an empty string, not an error; the caller must be
        // ready for that value.
        if (!device) co_return QString();
        QCoro::Task<QString> reading = device->getDeviceId();
        co_return co_await std::move(reading);
    }
    QCoro::Task<QString> originDeviceName() override { return attachmentOriginDeviceName(); }
    qint64 nowMs() const override { return Clock::instance().now().toMSecsSinceEpoch(); }
    // A missing controller counts as sync being on here, the opposite of cloudSyncOn() in the
    // sync's own account adapter. Keep the two apart when changing either.
    bool effectiveSync() const override { return !cloudSync || cloudSync->isCloudSyncEnabled(); }
    QMetaObject::Connection observeSync(QObject *context, std::function<void()> changed) override {
        // Without a controller the returned connection is invalid and `changed` is never called.
        // Otherwise `context` limits the connection's life, so the callback does not run after
        // that object is destroyed.
        if (!cloudSync) return {};
        return QObject::connect(cloudSync.data(), &CloudSyncController::isCloudSyncEnabledChanged, context, std::move(changed));
    }
};

class AppAttachmentTopics final : public AttachmentService::Topics {
public:
    explicit AppAttachmentTopics(std::shared_ptr<const AttachmentNeighbours> neighbours) : neighbours_(std::move(neighbours)) {}
    bool topicExists(const QString &uid, const QString &parentId) const override {
        const TopicController *topics = neighbours_->topics.data();
        // Empty ids are turned away before the search, so an empty parent id cannot count as an
        // existing topic. The uid compared is the caller's, not the one signed in at the moment.
        if (!topics || uid.isEmpty() || parentId.isEmpty()) return false;
        for (const Topic &topic : topics->topics())
            if (topic_selection::topicFileParentId(topic, uid) == parentId) return true;
        return false;
    }
    QCoro::Task<std::optional<QString>> parentIdForSession(QString sessionId) override {
        // The shared pointer stays in this frame during the await, so the source outlives the
        // lookup running on it.
        const std::shared_ptr<topics::ArtifactTopicSource> source = appSessionTopicContext();
        QCoro::Task<std::optional<QString>> finding = source->topicFileParentIdForSession(std::move(sessionId), std::nullopt);
        co_return co_await std::move(finding);
    }
    std::optional<QString> liveSessionParentId() const override {
        const SessionController *session = neighbours_->session.data();
        const TopicController *topics = neighbours_->topics.data();
        if (!session || !topics) return std::nullopt;
        const std::optional<QString> cloudId = session->currentTopicFirestoreId();
        const std::optional<qint64> localId = session->currentTopicLocalId();
        if (!cloudId && !localId) return std::nullopt;
        for (const Topic &topic : topics->topics()) {
            // The cloud id takes precedence, and the local id counts only when there is no cloud
            // id. With cloud id "a" and local id 7, a topic whose local id is 7 but whose cloud id
            // differs is not taken, and without a topic "a" the result is nullopt. With no cloud
            // id, the topic with local id 7 matches.
            const bool same = (cloudId && topic.firestoreId == cloudId) || (!cloudId && localId && topic.id == localId);
            if (same) return topic_selection::topicFileParentId(topic, currentUid());
        }
        return std::nullopt;
    }

private:
    std::shared_ptr<const AttachmentNeighbours> neighbours_;
};

class AppSessionPhotoCloud final : public SessionPhotoCloud {
public:
    explicit AppSessionPhotoCloud(SessionHistoryController &history) : history_(&history) {}
    firebase::Firestore *regionalDatabase(const QString &uid) override { return regionalFirestoreFor(uid); }
    bool makesSessionRows() const override { return true; }
    QCoro::Task<std::optional<OwnedRow>> ensureOwnedSession(std::function<bool()> fenced, QString sessionId, std::function<bool()> onlineCurrent,
                                                            QString uid, firebase::Map data) override {
        QPointer<SessionHistoryController> history = history_;
        if (!history) co_return std::nullopt;
        QCoro::Task<std::optional<SessionHistoryController::OwnedSessionRow>> ensuring = history->ensureOwnedSessionForAttachment(
            std::move(fenced), std::move(sessionId), std::move(onlineCurrent), std::move(uid), std::move(data));
        const std::optional<SessionHistoryController::OwnedSessionRow> row = co_await std::move(ensuring);
        // No row from the history controller and no history controller at all give the same
        // nullopt. A row is translated into the port's own type, with its local id, the kind of id
        // removePreparedSession() takes.
        if (!row) co_return std::nullopt;
        co_return OwnedRow{row->inserted, row->localId};
    }
    QCoro::Task<void> removePreparedSession(qint64 localId, QString sessionId, std::function<bool()> onlineCurrent, QString uid) override {
        QPointer<SessionHistoryController> history = history_;
        if (!history) co_return;
        QCoro::Task<void> removing =
            history->removePreparedSessionForAttachment(localId, std::move(sessionId), std::move(onlineCurrent), std::move(uid));
        co_await std::move(removing);
    }

private:
    QPointer<SessionHistoryController> history_;
};

}  // namespace

// The parameters are references, so all six pointers are set when the service first sees them; a
// getter can turn null only through a later destruction.
std::shared_ptr<AttachmentService::Parts> attachmentServiceParts(AttachmentRunState &runState, AttachmentStore &store, AttachmentSync &sync,
                                                                 AttachmentIndexingQueue &indexing, AttachmentStaging &staging,
                                                                 AttachmentEmbeddingQueue &embedding) {
    auto parts = std::make_shared<AppAttachmentServiceParts>();
    parts->runState_ = &runState;
    parts->store_ = &store;
    parts->sync_ = &sync;
    parts->indexing_ = &indexing;
    parts->staging_ = &staging;
    parts->embedding_ = &embedding;
    return parts;
}

// Both pointers may be null. The service then gets an empty device id, sync counted as on and no
// notice of sync changes.
std::shared_ptr<AttachmentService::Surroundings> attachmentServiceSurroundings(DeviceInfoService *device, CloudSyncController *cloudSync) {
    auto surroundings = std::make_shared<AppAttachmentSurroundings>();
    surroundings->device = device;
    surroundings->cloudSync = cloudSync;
    return surroundings;
}

std::shared_ptr<AttachmentService::Topics> attachmentServiceTopics(std::shared_ptr<const AttachmentNeighbours> neighbours) {
    if (!neighbours) throw std::invalid_argument("the attachment topics need the App's neighbours");
    return std::make_shared<AppAttachmentTopics>(std::move(neighbours));
}

std::shared_ptr<SessionPhotoCloud> sessionPhotosCloud(SessionHistoryController &history) {
    return std::make_shared<AppSessionPhotoCloud>(history);
}

namespace {

class AppSignedInAccount final : public attachments::SignedInAccount {
public:
    std::optional<QString> currentUserId() const override { return signedInUser(); }
    QMetaObject::Connection observeUser(QObject *receiver, std::function<void()> onChange) override {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        // With no Firebase app the connection is invalid, and an app created afterwards is not
        // picked up: the caller would have to observe again. The receiver's destruction ends a
        // valid connection.
        return app ? QObject::connect(&app->auth(), &firebase::FirebaseAuth::authStateChanged, receiver, std::move(onChange))
                   : QMetaObject::Connection();
    }
};

// The session controller is built after the attachment services: start-up names it in `neighbours`.
class AppLiveSessionActivity final : public attachments::LiveSessionActivity {
public:
    std::shared_ptr<const AttachmentNeighbours> neighbours;
    // Not the reverse of ownsMachine(). With no session controller both are true, and a stopped
    // session that still has a former active id, with all the other states false, is idle yet owns
    // the machine. Choose between them by how a missing or finalising session should count.
    bool idle() const override {
        const SessionController *s = session();
        return !s || !(s->ownsCaptureEngines() || s->isInitializing() || s->isActive() || s->isPaused());
    }
    // No session controller counts as busy; so does a stopped session still being finalised.
    bool ownsMachine() const override {
        const SessionController *s = session();
        return !s || s->ownsCaptureEngines() || s->isActive() || s->isInitializing() || s->isResuming() || s->isPaused() ||
               !s->formerActiveSessionId().isEmpty();
    }
    QList<QMetaObject::Connection> observe(QObject *receiver, std::function<void()> onChange) override {
        QList<QMetaObject::Connection> out;
        SessionController *s = session();
        // The list is empty when the session is not yet named, and naming it later adds no
        // connection. `onChange` is copied into both connections below, so it must not be moved
        // into the first.
        if (!s) return out;
        out << QObject::connect(s, &SessionController::stateChanged, receiver, onChange);
        out << QObject::connect(s, &SessionController::processingChanged, receiver, onChange);
        return out;
    }

private:
    SessionController *session() const { return neighbours ? neighbours->session.data() : nullptr; }
};

class AppSessionTopicFiles final : public attachments::SessionTopicFiles {
public:
    QCoro::Task<std::optional<QString>> topicFileParentIdForSession(QString sessionId) override {
        const std::shared_ptr<topics::ArtifactTopicSource> topics = appSessionTopicContext();
        QCoro::Task<std::optional<QString>> finding = topics->topicFileParentIdForSession(std::move(sessionId), std::nullopt);
        co_return co_await std::move(finding);
    }
};

class AppCompanyContextVisibility final : public attachments::CompanyContextVisibility {
public:
    std::optional<QStringList> shownContextIds() const override { return attachments::shownCompanyContextIds(); }
    QString organisationId() const override { return attachments::companyOrgId(); }
};

class AppSearchModelDownloadConditions final : public SearchModelAutoDownload::DownloadConditions {
public:
    bool promptDismissed() const override { return Settings::instance().fileContextPromptDismissed(); }
    std::optional<SearchModelAutoDownload::SpaceCheck> checkSpace(QString fileName, QString directory) const override {
        const StorageCheckResult result = StorageChecker::checkAvailableSpace(fileName, directory);
        // Nullopt means the space is unknown, which is kept apart from too little space. An
        // available amount of -1 gives nullopt, while 0 from a successful check gives a result
        // carrying 0 and the checker's verdict.
        if (result.checkFailed || result.availableMB < 0) return std::nullopt;
        return SearchModelAutoDownload::SpaceCheck{result.hasEnoughSpace, result.availableMB};
    }
};

// The App's neighbours hold no state of their own and last as long as the process.
AppSignedInAccount &appSignedInAccount() {
    static AppSignedInAccount account;
    return account;
}

// One activity serves both the file context prompt and the model download. Either of their
// factories replaces its `neighbours`, and the last holder set applies to both, so they should be
// given the same one.
AppLiveSessionActivity &appLiveSessionActivity() {
    static AppLiveSessionActivity session;
    return session;
}

}  // namespace

namespace {

// The sync's steps around an embedding pass.
class AppEmbeddingPassSync final : public AttachmentEmbeddingQueue::SyncSteps {
public:
    explicit AppEmbeddingPassSync(AttachmentSync &sync) : sync_(&sync) {}
    QCoro::Task<void> afterPass(QString uid) override {
        QPointer<AttachmentSync> sync = sync_;
        if (!sync) co_return;
        QCoro::Task<void> pushing = sync->pushPending(std::move(uid));
        co_await std::move(pushing);
    }
    QCoro::Task<bool> beforeRefinement(ContextAttachment attachment) override {
        QPointer<AttachmentSync> sync = sync_;
        // With the sync gone there is no base to capture, and the answer is true; otherwise the
        // sync's own answer is passed on.
        if (!sync) co_return true;
        QCoro::Task<bool> capturing = sync->captureRefinementBase(std::move(attachment));
        co_return co_await std::move(capturing);
    }

private:
    QPointer<AttachmentSync> sync_;
};

}  // namespace

AttachmentEmbeddingQueue::Collaborators attachmentEmbeddingQueueCollaborators(AttachmentStore &store, EmbeddingService &embeddings,
                                                                              AttachmentRunState &runState, AttachmentSync &sync) {
    // The pass steps belong to the returned struct but hold the sync weakly, so the queue does not
    // depend on the sync outliving it. The account is the process-wide one shared with the prompt
    // and the download.
    return AttachmentEmbeddingQueue::Collaborators{.store = store,
                                                   .embeddings = embeddings,
                                                   .runState = runState,
                                                   .account = appSignedInAccount(),
                                                   .sync = std::make_unique<AppEmbeddingPassSync>(sync)};
}

void wakeOnRemoteAdoption(AttachmentSync &sync, AttachmentEmbeddingQueue &queue) {
    // A cloud copy that replaced a local refinement needs vectors of its own.
    QObject::connect(&sync, &AttachmentSync::remoteAdopted, &queue, &AttachmentEmbeddingQueue::wakeSoon);
}

FileContextPromptService::Collaborators fileContextPromptCollaborators(AttachmentStore &store, EmbeddingService &embeddings,
                                                                      std::shared_ptr<const AttachmentNeighbours> neighbours) {
    // Set before the struct is built, so the session activity it refers to can already find the
    // live session. A null holder is accepted: the activity then reports no session, which counts
    // as idle and as owning the machine.
    appLiveSessionActivity().neighbours = std::move(neighbours);
    static AppSessionTopicFiles topics;
    static AppCompanyContextVisibility companyContexts;
    return FileContextPromptService::Collaborators{.store = store,
                                                   .embeddings = &embeddings,
                                                   .account = appSignedInAccount(),
                                                   .topics = topics,
                                                   .companyContexts = companyContexts,
                                                   .session = appLiveSessionActivity()};
}

SearchModelAutoDownload::Collaborators searchModelAutoDownloadCollaborators(EmbeddingService &embeddings, AttachmentStore &store,
                                                                          std::shared_ptr<const AttachmentNeighbours> neighbours) {
    appLiveSessionActivity().neighbours = std::move(neighbours);
    static AppSearchModelDownloadConditions conditions;
    return SearchModelAutoDownload::Collaborators{.embeddings = embeddings,
                                                  .store = store,
                                                  .preferences = PreferencesStore::instance(),
                                                  .account = appSignedInAccount(),
                                                  .session = appLiveSessionActivity(),
                                                  .conditions = conditions};
}

#include "shell/file_context_wiring.h"

#include "features/attachments/ports.h"
#include "features/attachments/attachment_run_state.h"
#include "features/attachments/attachment_files.h"
#include "features/attachments/attachment_store.h"
#include "features/attachments/session_photo_service.h"
#include "features/accounts/account_settings_controller.h"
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
#include "features/speech/models/storage_checker.h"
#include "core/config/settings.h"
#include "runtime/preferences_store.h"
#include "runtime/service_registry.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

namespace {

QString currentUid() {
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    return app ? app->auth().currentUid() : QString();
}

std::optional<QString> signedInUser() {
    const QString uid = currentUid();
    return uid.isEmpty() ? std::nullopt : std::optional<QString>(uid);
}

}  // namespace

ContextRetrievalService::Environment contextRetrievalEnvironment() {
    ContextRetrievalService::Environment e;
    e.store = [] { return registry().find<AttachmentStore>(); };
    e.runTokens = []() -> AttachmentRunTokens * { return registry().find<AttachmentRunState>(); };
    e.currentUserId = []() -> std::optional<QString> {
        const QString uid = currentUid();
        return uid.isEmpty() ? std::nullopt : std::optional<QString>(uid);
    };
    e.sessionContextExists = [](const QString &id) {
        auto *contexts = registry().find<SessionContextController>();
        if (!contexts) return false;
        for (const SessionContext &c : contexts->contexts())
            if (c.id && *c.id == id) return true;
        return false;
    };
    e.topicFileParentExists = [](const QString &id) {
        auto *topics = registry().find<TopicController>();
        if (!topics) return false;
        const QString uid = currentUid();
        for (const Topic &t : topics->topics())
            if (topic_selection::topicFileParentId(t, uid) == id) return true;
        return false;
    };
    e.companyContextIds = [] { return attachments::companyContextIds(); };
    e.embeddings = [] { return registry().find<EmbeddingService>(); };
    return e;
}

SessionNotesCloudFill::Environment sessionNotesCloudFillEnvironment() {
    SessionNotesCloudFill::Environment e;
    e.currentUid = [] { return currentUid(); };
    e.cloudSyncOn = [] {
        CloudSyncController *sync = registry().find<CloudSyncController>();
        return sync && sync->isCloudSyncEnabled();
    };
    e.firestoreFor = [](const QString &uid) -> firebase::Firestore * {
        if (uid.isEmpty() || !RegionalFirestoreService::isInitialized() || RegionalFirestoreService::initializedForUid() != uid) return nullptr;
        try {
            return RegionalFirestoreService::instance().firestore;
        } catch (const std::exception &) {
            return nullptr;
        }
    };
    return e;
}

bool sessionNotesSpeechBusy() {
    const auto *session = registry().find<SessionController>();
    return session && (session->ownsCaptureEngines() || session->isStopping() || session->finalizeSpeechPhasesInFlight() > 0);
}

AttachmentSync::Environment attachmentSyncEnvironment() {
    AttachmentSync::Environment e;
    e.currentUid = [] { return currentUid(); };
    e.cloudSyncOn = [] {
        CloudSyncController *sync = registry().find<CloudSyncController>();
        return sync && sync->isCloudSyncEnabled() && sync->checkCloudSyncPreference();
    };
    e.deletionInProgress = [] {
        AccountSettingsController *settings = registry().find<AccountSettingsController>();
        return settings && settings->isDeletingAccount();
    };
    e.firestoreFor = [](const QString &uid) -> firebase::Firestore * {
        if (uid.isEmpty() || !RegionalFirestoreService::isInitialized() || RegionalFirestoreService::initializedForUid() != uid) return nullptr;
        try {
            return RegionalFirestoreService::instance().firestore;
        } catch (const std::exception &) {
            return nullptr;
        }
    };
    e.runTokens = []() -> AttachmentRunTokens * { return registry().find<AttachmentRunState>(); };
    e.store = [] { return registry().find<AttachmentStore>(); };
    e.mayUpload = [](QString uid, QString sessionId) -> QCoro::Task<bool> {
        QPointer<SessionHistoryController> history = registry().find<SessionHistoryController>();
        if (!history) co_return false;
        QCoro::Task<bool> asking = history->uploadEligibility().mayUpload(uid, std::nullopt, sessionId);
        co_return co_await std::move(asking);
    };
    auto files = std::make_shared<IoAttachmentFiles>();
    e.root = [files]() -> QCoro::Task<std::optional<QString>> {
        try {
            QCoro::Task<QString> rooting = files->root();
            const QString root = co_await std::move(rooting);
            co_return root.isEmpty() ? std::nullopt : std::optional<QString>(root);
        } catch (const std::exception &) {
            // No attachment files on this platform: not an error.
            co_return std::nullopt;
        }
    };
    e.deleteOriginal = [](std::optional<QString> localPath, QString root) { return IoAttachmentFiles::deleteOriginal(std::move(localPath), std::move(root)); };
    return e;
}

AttachmentService::Environment::Topics attachmentServiceTopics() {
    AttachmentService::Environment::Topics t;
    t.topicExists = [](const QString &uid, const QString &parentId) {
        auto *topics = registry().find<TopicController>();
        if (!topics || uid.isEmpty() || parentId.isEmpty()) return false;
        for (const Topic &topic : topics->topics())
            if (topic_selection::topicFileParentId(topic, uid) == parentId) return true;
        return false;
    };
    t.parentIdForSession = [](QString sessionId) -> QCoro::Task<std::optional<QString>> {
        const std::shared_ptr<topics::ArtifactTopicSource> source = appSessionTopicContext();
        QCoro::Task<std::optional<QString>> finding = source->topicFileParentIdForSession(std::move(sessionId), std::nullopt);
        co_return co_await std::move(finding);
    };
    t.liveSessionParentId = []() -> std::optional<QString> {
        auto *session = registry().find<SessionController>();
        auto *topics = registry().find<TopicController>();
        if (!session || !topics) return std::nullopt;
        const std::optional<QString> cloudId = session->currentTopicFirestoreId();
        const std::optional<qint64> localId = session->currentTopicLocalId();
        if (!cloudId && !localId) return std::nullopt;
        for (const Topic &topic : topics->topics()) {
            const bool same = (cloudId && topic.firestoreId == cloudId) || (!cloudId && localId && topic.id == localId);
            if (same) return topic_selection::topicFileParentId(topic, currentUid());
        }
        return std::nullopt;
    };
    return t;
}

void configureSessionPhotos(SessionPhotoService &photos) {
    using OwnedRow = SessionPhotoService::Environment::OwnedRow;
    photos.setCloud(
        [](const QString &uid) -> firebase::Firestore * {
            if (uid.isEmpty() || !RegionalFirestoreService::isInitialized() || RegionalFirestoreService::initializedForUid() != uid) return nullptr;
            try {
                return RegionalFirestoreService::instance().firestore;
            } catch (const std::exception &) {
                return nullptr;
            }
        },
        [](std::function<bool()> fenced, QString sessionId, std::function<bool()> onlineCurrent, QString uid,
           firebase::Map data) -> QCoro::Task<std::optional<OwnedRow>> {
            QPointer<SessionHistoryController> history = registry().find<SessionHistoryController>();
            if (!history) co_return std::nullopt;
            QCoro::Task<std::optional<SessionHistoryController::OwnedSessionRow>> ensuring =
                history->ensureOwnedSessionForAttachment(std::move(fenced), std::move(sessionId), std::move(onlineCurrent), std::move(uid), std::move(data));
            const std::optional<SessionHistoryController::OwnedSessionRow> row = co_await std::move(ensuring);
            if (!row) co_return std::nullopt;
            co_return OwnedRow{row->inserted, row->localId};
        },
        [](qint64 localId, QString sessionId, std::function<bool()> onlineCurrent, QString uid) -> QCoro::Task<void> {
            QPointer<SessionHistoryController> history = registry().find<SessionHistoryController>();
            if (!history) co_return;
            QCoro::Task<void> removing = history->removePreparedSessionForAttachment(localId, std::move(sessionId), std::move(onlineCurrent), std::move(uid));
            co_await std::move(removing);
        });
}

FileContextPromptService::Environment fileContextPromptEnvironment() {
    FileContextPromptService::Environment e;
    e.currentUserId = [] { return signedInUser(); };
    e.store = [] { return registry().find<AttachmentStore>(); };
    e.embeddings = [] { return registry().find<EmbeddingService>(); };
    e.topicFileParentIdForSession = [](QString sessionId) -> QCoro::Task<std::optional<QString>> {
        const std::shared_ptr<topics::ArtifactTopicSource> topics = appSessionTopicContext();
        QCoro::Task<std::optional<QString>> finding = topics->topicFileParentIdForSession(sessionId, std::nullopt);
        co_return co_await std::move(finding);
    };
    e.companyContextIds = [] { return attachments::shownCompanyContextIds(); };
    e.organisationId = [] { return attachments::companyOrgId(); };
    e.sessionIdle = [] {
        auto *session = registry().find<SessionController>();
        return !session || !(session->ownsCaptureEngines() || session->isInitializing() || session->isActive() || session->isPaused());
    };
    return e;
}

SearchModelAutoDownload::Environment searchModelAutoDownloadEnvironment() {
    SearchModelAutoDownload::Environment e;
    e.embeddings = [] { return registry().find<EmbeddingService>(); };
    e.store = [] { return registry().find<AttachmentStore>(); };
    e.currentUserId = [] { return signedInUser(); };
    // No session controller counts as busy; so does a stopped session still being finalised.
    e.sessionBusyNow = [] {
        auto *session = registry().find<SessionController>();
        return !session || session->ownsCaptureEngines() || session->isActive() || session->isInitializing() || session->isResuming() ||
               session->isPaused() || !session->formerActiveSessionId().isEmpty();
    };
    e.promptDismissed = [] { return Settings::instance().fileContextPromptDismissed(); };
    e.checkSpace = [](QString fileName, QString directory) -> std::optional<SearchModelAutoDownload::SpaceCheck> {
        const StorageCheckResult result = StorageChecker::checkAvailableSpace(fileName, directory);
        if (result.checkFailed || result.availableMB < 0) return std::nullopt;
        return SearchModelAutoDownload::SpaceCheck{result.hasEnoughSpace, result.availableMB};
    };
    e.preferences = [] { return &PreferencesStore::instance(); };
    e.observeUser = [](QObject *receiver, std::function<void()> changed) {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        return app ? QObject::connect(&app->auth(), &firebase::FirebaseAuth::authStateChanged, receiver, std::move(changed))
                   : QMetaObject::Connection();
    };
    e.observeSession = [](QObject *receiver, std::function<void()> changed) {
        QList<QMetaObject::Connection> out;
        auto *session = registry().find<SessionController>();
        if (!session) return out;
        out << QObject::connect(session, &SessionController::stateChanged, receiver, changed);
        out << QObject::connect(session, &SessionController::processingChanged, receiver, changed);
        return out;
    };
    return e;
}

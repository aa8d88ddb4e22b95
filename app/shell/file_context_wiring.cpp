#include "shell/file_context_wiring.h"

#include "features/attachments/attachment_run_state.h"
#include "features/attachments/attachment_files.h"
#include "features/attachments/attachment_store.h"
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
#include "runtime/service_registry.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

namespace {

QString currentUid() {
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    return app ? app->auth().currentUid() : QString();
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
    // Company contexts are not kept in this build: none is visible.
    e.companyContextIds = [] { return QStringList(); };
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

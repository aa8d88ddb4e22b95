#include "shell/chat_wiring.h"

#include "shell/live_session_wiring.h"

#include "features/accounts/authentication_repository.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/history/session_history_cloud_access.h"
#include "features/history/session_history_controller.h"
#include "features/history/session_upload_eligibility.h"
#include "features/live_session/active_session_controller.h"
#include "l10n/localization_manager.h"
#include "runtime/service_registry.h"
#include "ui/theme/toast_service.h"

namespace chat_wiring {
namespace {

SQLite::Database *sessionDatabase() {
    auto *store = registry().find<SessionHistoryController>();
    return store && store->isDatabaseReady() ? &store->database() : nullptr;
}

}  // namespace

RealtimeChatService::Environment realtimeChatEnvironment() {
    const SessionHistoryCloudAccess cloud = SessionHistoryCloudAccess::appDefaults();
    std::shared_ptr<SessionHistoryAccount> account = cloud.account;
    auto eligibility = std::make_shared<SessionUploadEligibility>(&sessionDatabase, cloud.account, cloud.cloudSync);
    FirestoreChatRepository::Environment repository;
    repository.database = [account] { return account->regionalDatabase(); };
    repository.mayUpload = [eligibility](QString uid, QString sessionId) {
        return eligibility->mayUpload(std::move(uid), std::nullopt, std::move(sessionId));
    };
    repository.currentUid = [account] { return account->currentUid(); };
    RealtimeChatService::Environment env;
    env.currentUid = [account] { return account->currentUid(); };
    env.activeSessionId = []() -> std::optional<QString> {
        auto *active = registry().find<ActiveSessionController>();
        return active ? active->activeSessionId() : std::nullopt;
    };
    std::shared_ptr<SessionDeviceIdentity> device = live_session_wiring::deviceIdentity();
    env.deviceId = [device] { return device->getDeviceId(); };
    env.repository = std::make_shared<FirestoreChatRepository>(std::move(repository));
    env.showSendFailure = [] {
        const AppLocalizations texts = LocalizationManager::currentOrEnglish();
        (void)ToastService::showError(texts.error(), ToastService::described(texts.failedToSendMessage()));
    };
    return env;
}

ConversationSyncService::Environment conversationSyncEnvironment() {
    ConversationSyncService::Environment env;
    env.currentUid = []() -> QString {
        auto *auth = registry().find<AuthenticationRepository>();
        if (!auth) throw std::runtime_error("The authentication repository is not registered");
        return auth->firebaseUserUid();
    };
    env.isCloudSyncEnabled = [] {
        auto *sync = registry().find<CloudSyncController>();
        return sync && sync->isCloudSyncEnabled();
    };
    return env;
}

void followActiveSession(RealtimeChatService *realtimeChat) {
    auto *active = registry().find<ActiveSessionController>();
    if (!active || !realtimeChat) return;
    QObject::connect(active, &ActiveSessionController::stateChanged, realtimeChat, &RealtimeChatService::onActiveSessionIdChanged);
    realtimeChat->onActiveSessionIdChanged();
}

}  // namespace chat_wiring

#include "shell/chat_wiring.h"

#include "shell/live_session_wiring.h"

#include "features/accounts/authentication_repository.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/history/session_history_cloud_access.h"
#include "features/history/session_history_controller.h"
#include "features/history/session_upload_eligibility.h"
#include "features/live_session/active_session_controller.h"
#include "features/live_session/session_controller.h"
#include "l10n/localization_manager.h"
#include "runtime/service_registry.h"

#include <QPointer>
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

std::vector<QuestionAnswerModel> liveChatExchanges(const std::vector<LiveChatItem> &items) {
    std::vector<QuestionAnswerModel> out;
    out.reserve(items.size());
    for (const LiveChatItem &item : items) {
        QuestionAnswerModel qa;
        if (!item.question.isEmpty()) qa.question = item.question;
        qa.answer = item.answer;
        qa.requestId = item.id;
        qa.followUps = item.followups;
        qa.shortMessage = item.shortText;
        qa.isWelcomeMessage = item.isWelcomeMessage;
        qa.isSystemMessage = item.question.isEmpty();
        qa.isStreaming = item.revealed < item.answer.size();
        out.push_back(std::move(qa));
    }
    return out;
}

ChatHistoryRepository::Environment chatHistoryEnvironment() {
    ChatHistoryRepository::Environment env;
    env.account = SessionHistoryCloudAccess::appDefaults().account;
    env.fullSessionData = [](std::optional<qint64> localId, std::optional<QString> cloudId) -> QCoro::Task<std::optional<nlohmann::ordered_json>> {
        QPointer<SessionHistoryController> store = registry().find<SessionHistoryController>();
        if (!store) throw std::runtime_error("SessionHistoryController not available when accessing ChatHistoryRepository");
        std::optional<QVariant> id;
        if (localId) id = QVariant::fromValue(*localId);
        QCoro::Task<std::optional<SessionMap>> reading = store->getFullSessionData(std::move(id), std::move(cloudId));
        co_return co_await std::move(reading);
    };
    env.session = [](qint64 localId) -> QCoro::Task<nlohmann::ordered_json> {
        QPointer<SessionHistoryController> store = registry().find<SessionHistoryController>();
        if (!store) throw std::runtime_error("SessionHistoryController not available when accessing ChatHistoryRepository");
        QCoro::Task<SessionMap> reading = store->getSession(localId);
        co_return co_await std::move(reading);
    };
    env.sessionChatInputs = [](qint64 localId) -> QCoro::Task<nlohmann::ordered_json> {
        QPointer<SessionHistoryController> store = registry().find<SessionHistoryController>();
        if (!store) throw std::runtime_error("SessionHistoryController not available when accessing ChatHistoryRepository");
        QCoro::Task<SessionMap> reading = store->getSessionChatInputs(localId);
        co_return co_await std::move(reading);
    };
    env.liveState = [] {
        ChatHistoryLiveState state;
        if (auto *live = registry().find<ConversationHistoryController>()) state.liveList = liveChatExchanges(live->liveItems());
        if (auto *active = registry().find<ActiveSessionController>()) {
            state.activeSessionKnown = true;
            state.isRemoteSession = active->isRemoteSession();
            state.activeSessionId = active->activeSessionId();
        }
        if (auto *session = registry().find<SessionController>()) {
            state.sessionControllerRegistered = true;
            state.sessionActive = session->isActive();
            state.lastCompletedSession = session->lastCompletedSession();
        }
        if (auto *store = registry().find<SessionHistoryController>()) state.currentSession = store->currentSession();
        auto *sync = registry().find<CloudSyncController>();
        state.cloudSyncEnabled = !sync || sync->isCloudSyncEnabled();
        return state;
    };
    return env;
}

std::shared_ptr<ChatHistoryRepository> chatHistory() { return std::make_shared<ChatHistoryRepository>(chatHistoryEnvironment()); }

void followActiveSession(RealtimeChatService *realtimeChat) {
    auto *active = registry().find<ActiveSessionController>();
    if (!active || !realtimeChat) return;
    QObject::connect(active, &ActiveSessionController::stateChanged, realtimeChat, &RealtimeChatService::onActiveSessionIdChanged);
    realtimeChat->onActiveSessionIdChanged();
}

}  // namespace chat_wiring

#include "shell/chat_wiring.h"
#include "shell/cloud_wiring.h"
#include "shell/session_notes_wiring.h"

#include "shell/live_session_wiring.h"
#include "shell/topics_wiring.h"

#include "features/accounts/authentication_repository.h"
#include "features/attachments/ports.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/history/session_history_cloud_ports.h"
#include "features/history/session_history_controller.h"
#include "features/history/session_upload_eligibility.h"
#include "features/live_session/active_session_controller.h"
#include "features/live_session/session_controller.h"
#include "features/periphery/device_info_service.h"
#include "l10n/localization_manager.h"
#include "features/accounts/user_repository.h"
#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "features/chat/session_chat_store.h"
#include "features/cloud/regional_firestore_service.h"
#include "core/session/session_health_telemetry.h"
#include "core/config/settings.h"
#include "core/prompts/date_context_helper.h"
#include "features/assistant/llm_controller.h"
#include "features/calendar/calendar_context_prompt_renderer.h"
#include "features/cloud/custom_vocabulary_controller.h"
#include "features/meeting_types/custom_session_type_controller.h"
#include "features/speech/cloud/stt_provider_manager.h"
#include "l10n/language_tables.h"
#include "runtime/service_registry.h"
#include "runtime/task_helpers.h"

#include <QPointer>
#include "ui/theme/toast_service.h"

namespace chat_wiring {
namespace {

// The chat history readers are made by several services, some before the session controller and
// the live chat exist, so they reach these at each use: each looked up here, in one place.
SessionHistoryController *historyStore() { return registry().find<SessionHistoryController>(); }
ConversationHistoryController *liveChat() { return registry().find<ConversationHistoryController>(); }
ActiveSessionController *activeSession() { return registry().find<ActiveSessionController>(); }
SessionController *sessionController() { return registry().find<SessionController>(); }
CloudSyncController *cloudSyncSwitch() { return registry().find<CloudSyncController>(); }
AuthenticationRepository *authentication() { return registry().find<AuthenticationRepository>(); }

}  // namespace

RealtimeChatService::Environment realtimeChatEnvironment(SessionHistoryController *sessionStore, ActiveSessionController *activeSessionGuard) {
    const QPointer<SessionHistoryController> store(sessionStore);
    const QPointer<ActiveSessionController> active(activeSessionGuard);
    const SessionHistoryCloudAccess cloud = SessionHistoryCloudAccess::appDefaults();
    std::shared_ptr<SessionHistoryAccount> account = cloud.account;
    auto sessionDatabase = [store]() -> SQLite::Database * { return store && store->isDatabaseReady() ? &store->database() : nullptr; };
    auto eligibility = std::make_shared<SessionUploadEligibility>(sessionDatabase, cloud.account, cloud.cloudSync);
    FirestoreChatRepository::Environment repository;
    repository.database = [account] { return account->regionalDatabase(); };
    repository.mayUpload = [eligibility](QString uid, QString sessionId) {
        return eligibility->mayUpload(std::move(uid), std::nullopt, std::move(sessionId));
    };
    repository.currentUid = [account] { return account->currentUid(); };
    RealtimeChatService::Environment env;
    env.currentUid = [account] { return account->currentUid(); };
    env.activeSessionId = [active]() -> std::optional<QString> { return active ? active->activeSessionId() : std::nullopt; };
    std::shared_ptr<SessionDeviceIdentity> device = live_session_wiring::deviceIdentity();
    env.deviceId = [device] { return device->getDeviceId(); };
    env.repository = std::make_shared<FirestoreChatRepository>(std::move(repository));
    env.showSendFailure = [] {
        const AppLocalizations texts = LocalizationManager::currentOrEnglish();
        (void)ToastService::showError(texts.error(), ToastService::described(texts.failedToSendMessage()));
    };
    return env;
}

namespace {

// The chat sync's account: the authentication repository's user and the cloud-sync switch.
class AppChatSyncAccount final : public ChatSyncAccount {
public:
    AppChatSyncAccount(AuthenticationRepository *auth, CloudSyncController *cloudSync) : auth_(auth), cloudSync_(cloudSync) { }
    QString currentUid() const override {
        if (!auth_) throw std::runtime_error("The authentication repository is not registered");
        return auth_->firebaseUserUid();
    }
    bool isCloudSyncEnabled() const override { return cloudSync_ && cloudSync_->isCloudSyncEnabled(); }

private:
    QPointer<AuthenticationRepository> auth_;
    QPointer<CloudSyncController> cloudSync_;
};

}  // namespace

std::shared_ptr<const ChatSyncAccount> chatSyncAccount(AuthenticationRepository *auth, CloudSyncController *cloudSync) {
    return std::make_shared<AppChatSyncAccount>(auth, cloudSync);
}

std::vector<QuestionAnswerModel> liveChatExchanges(const ChatItemList &items) {
    std::vector<QuestionAnswerModel> out;
    out.reserve(items.size());
    for (const ChatItemPtr &item : items)
        if (item) out.push_back(*item);
    return out;
}

ChatHistoryRepository::Environment chatHistoryEnvironment() {
    ChatHistoryRepository::Environment env;
    env.account = SessionHistoryCloudAccess::appDefaults().account;
    env.fullSessionData = [](std::optional<qint64> localId, std::optional<QString> cloudId) -> QCoro::Task<std::optional<nlohmann::ordered_json>> {
        QPointer<SessionHistoryController> store = historyStore();
        if (!store) throw std::runtime_error("SessionHistoryController not available when accessing ChatHistoryRepository");
        std::optional<QVariant> id;
        if (localId) id = QVariant::fromValue(*localId);
        QCoro::Task<std::optional<SessionMap>> reading = store->getFullSessionData(std::move(id), std::move(cloudId));
        co_return co_await std::move(reading);
    };
    env.session = [](qint64 localId) -> QCoro::Task<nlohmann::ordered_json> {
        QPointer<SessionHistoryController> store = historyStore();
        if (!store) throw std::runtime_error("SessionHistoryController not available when accessing ChatHistoryRepository");
        QCoro::Task<SessionMap> reading = store->getSession(localId);
        co_return co_await std::move(reading);
    };
    env.sessionChatInputs = [](qint64 localId) -> QCoro::Task<nlohmann::ordered_json> {
        QPointer<SessionHistoryController> store = historyStore();
        if (!store) throw std::runtime_error("SessionHistoryController not available when accessing ChatHistoryRepository");
        QCoro::Task<SessionMap> reading = store->getSessionChatInputs(localId);
        co_return co_await std::move(reading);
    };
    env.liveState = [] {
        ChatHistoryLiveState state;
        if (auto *live = liveChat()) state.liveList = liveChatExchanges(live->conversationHistory());
        if (auto *active = activeSession()) {
            state.activeSessionKnown = true;
            state.isRemoteSession = active->isRemoteSession();
            state.activeSessionId = active->activeSessionId();
        }
        if (auto *session = sessionController()) {
            state.sessionControllerRegistered = true;
            state.sessionActive = session->isActive();
            state.lastCompletedSession = session->lastCompletedSession();
        }
        if (auto *store = historyStore()) state.currentSession = store->currentSession();
        auto *sync = cloudSyncSwitch();
        state.cloudSyncEnabled = !sync || sync->isCloudSyncEnabled();
        return state;
    };
    env.onSessionListChanged = [](QObject *receiver, std::function<void()> changed) -> QMetaObject::Connection {
        auto *store = historyStore();
        if (!store) return {};
        return QObject::connect(store, &SessionHistoryController::sessionsChanged, receiver, std::move(changed));
    };
    env.onSignInChanged = [](QObject *receiver, std::function<void()> changed) -> QMetaObject::Connection {
        auto *auth = authentication();
        if (!auth) return {};
        return QObject::connect(auth, &AuthenticationRepository::firebaseUserChanged, receiver, std::move(changed));
    };
    return env;
}

ConversationHistoryController::Environment conversationHistoryEnvironment(const LiveChatServices &services) {
    ConversationHistoryController::Environment env;
    env.regionalReady = [] { return RegionalFirestoreService::isInitialized(); };
    env.signedInUid = [auth = services.auth]() -> QString { return auth ? auth->firebaseUserUid() : QString(); };
    env.userDisplayName = []() -> QString {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        const auto user = app ? app->auth().currentUser() : std::nullopt;
        return user ? user->displayName : QString();
    };
    env.userLanguage = [languages = services.users]() -> QCoro::Task<QString> {
        QPointer<UserRepository> users = languages;
        if (!users) co_return QStringLiteral("en");
        QCoro::Task<QString> reading = users->getCurrentUserLanguage();
        co_return co_await std::move(reading);
    };
    env.activeSessionId = [active = services.active]() -> std::optional<QString> { return active ? active->activeSessionId() : std::nullopt; };
    env.activeSessionIsRemote = [active = services.active] { return active && active->isRemoteSession(); };
    env.deviceId = [info = services.device]() -> QCoro::Task<QString> {
        QPointer<DeviceInfoService> device = info;
        if (!device) throw std::runtime_error("DeviceInfoService not registered");
        QCoro::Task<QString> lookup = device->getDeviceId();
        co_return co_await std::move(lookup);
    };
    env.currentStoredSession = [store = services.store]() -> std::optional<std::pair<std::optional<qint64>, QString>> {
        if (!store || !store->currentSession()) return std::nullopt;
        const SessionMap &row = *store->currentSession();
        std::optional<qint64> localId;
        if (row.contains("id") && row["id"].is_number_integer()) localId = row["id"].get<qint64>();
        QString cloudId;
        if (row.contains("firestore_id") && row["firestore_id"].is_string()) cloudId = QString::fromStdString(row["firestore_id"].get<std::string>());
        return std::make_pair(localId, cloudId);
    };
    env.cloudSyncEnabled = [sync = services.cloudSync] { return sync && sync->isCloudSyncEnabled(); };
    env.sendCloudMessage = [cloudChat = services.realtime](bool isUser, firebase::Map metadata, QString sessionId, QString text) -> QCoro::Task<void> {
        QPointer<RealtimeChatService> realtime = cloudChat;
        if (!realtime) throw std::runtime_error("RealtimeChatService not registered");
        QCoro::Task<void> sending = realtime->sendMessage(isUser, std::move(metadata), std::move(sessionId), std::move(text));
        co_await std::move(sending);
    };
    env.cloudMessages = [realtime = services.realtime]() -> std::optional<std::vector<ChatMessage>> {
        if (!realtime) return std::nullopt;
        return realtime->messages();
    };
    env.syncUserQuestion = [conversationSync = services.sync](QuestionAnswerModel item, QString sessionId) -> QCoro::Task<void> {
        QPointer<ConversationSyncService> sync = conversationSync;
        if (!sync) co_return;
        QCoro::Task<void> syncing = sync->syncUserQuestion(std::move(item), std::move(sessionId));
        co_await std::move(syncing);
    };
    env.syncCompletedResponse = [conversationSync = services.sync](QuestionAnswerModel item, QString sessionId) -> QCoro::Task<void> {
        QPointer<ConversationSyncService> sync = conversationSync;
        if (!sync) co_return;
        QCoro::Task<void> syncing = sync->syncCompletedResponse(std::move(item), std::move(sessionId));
        co_await std::move(syncing);
    };
    env.recordSystemMessage = [](QuestionAnswerModel item) -> QCoro::Task<void> {
        QCoro::Task<void> recording = SessionChatStore::instance().recordSystemMessage(SessionChatStore::captureCurrentSession(), std::move(item));
        co_await std::move(recording);
    };
    env.appendConversationEntry = [history = services.store](qint64 localId, QString block) -> QCoro::Task<void> {
        QPointer<SessionHistoryController> store = history;
        if (!store) co_return;
        QCoro::Task<void> appending = store->appendConversationEntry(localId, std::move(block));
        co_await std::move(appending);
    };
    env.recordWipe = [](nlohmann::ordered_json data) {
        SessionHealthTelemetry::record(SessionHealthEventKind::chatHistoryCleared, data);
    };
    return env;
}

std::shared_ptr<ChatHistoryRepository> chatHistory() { return std::make_shared<ChatHistoryRepository>(chatHistoryEnvironment(), SessionChatStore::instance()); }

MessageService::Environment messageServiceEnvironment(const MessageServices &services) {
    const QPointer<SessionController> session = services.session;
    MessageService::Environment env;
    env.sendToModel = [model = services.llm](std::vector<Message> messages, ChatCallbacks callbacks) -> QCoro::Task<void> {
        QPointer<LLMController> llm = model;
        if (!llm) throw std::runtime_error("LLMController not registered");
        QCoro::Task<void> sending = llm->sendRequest(std::move(messages), std::move(callbacks));
        co_await std::move(sending);
    };
    env.llmRoute = [] { return Settings::instance().llmAPI(); };
    // The session's files, answered within 3,000 tokens of the question.
    env.referenceDocumentsBlock = [](QString sessionId, std::optional<QString> contextId, std::optional<QString> topicParentId, QString purpose,
                                     QString question) -> QCoro::Task<QString> {
        // Without the caller's topic files, the session's own topic gives them.
        if (!topicParentId && !sessionId.isEmpty()) {
            const std::shared_ptr<topics::ArtifactTopicSource> topics = appSessionTopicContext();
            QCoro::Task<std::optional<QString>> finding = topics->topicFileParentIdForSession(sessionId, std::nullopt);
            topicParentId = co_await std::move(finding);
        }
        QCoro::Task<QString> reading = attachments::referenceDocumentsPromptForSession(std::move(sessionId), std::move(contextId), std::move(topicParentId),
                                                                                      std::move(purpose), std::move(question), false, 3000);
        co_return co_await std::move(reading);
    };
    // The organisation's company context, within 3,000 tokens of the question.
    env.companyContext = [](QString question) {
        return attachments::companyPromptForSession(QStringLiteral("chat"), std::move(question), 3000, false, std::nullopt);
    };
    env.effectiveSessionType = [session]() -> QString {
        if (session && session->currentSessionType() && !session->currentSessionType()->isEmpty()) return *session->currentSessionType();
        return QStringLiteral("business_meetings");
    };
    env.liveCustomSessionTypeSnapshot = [session]() -> std::optional<CustomSessionTypeSnapshot> {
        return session ? session->currentCustomSessionTypeSnapshot() : std::nullopt;
    };
    env.customSessionTypeNames = [sessionTypes = services.sessionTypes] {
        QStringList names;
        if (CustomSessionTypeController *types = sessionTypes)
            for (const CustomSessionType &type : types->customSessionTypes()) names << type.name;
        return names;
    };
    env.userDisplayName = []() -> QString {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        const auto user = app ? app->auth().currentUser() : std::nullopt;
        return user ? user->displayName : QString();
    };
    env.userLanguage = [languages = services.users]() -> QCoro::Task<QString> {
        QPointer<UserRepository> users = languages;
        if (!users) co_return QStringLiteral("en");
        QCoro::Task<QString> reading = users->getCurrentUserLanguage();
        co_return co_await std::move(reading);
    };
    env.transcriptLanguageName = [speech = services.stt, languages = services.users]() -> QCoro::Task<std::optional<QString>> {
        QPointer<STTProviderManager> stt = speech;
        QPointer<UserRepository> users = languages;
        if (stt && stt->selectedProviderAutoDetectsLanguage()) co_return std::nullopt;
        QString code = QStringLiteral("en");
        if (users) {
            QCoro::Task<QString> reading = users->getCurrentUserMeetingLanguage();
            code = co_await std::move(reading);
        }
        const QString name = language_tables::englishName(code);
        co_return name.isEmpty() ? std::nullopt : std::optional<QString>(name);
    };
    env.isSessionActive = [session] { return session && session->isActive(); };
    env.isSessionPaused = [session] { return session && session->isPaused(); };
    env.pausedSessionTranscript = [store = services.store]() -> QString {
        if (!store || !store->currentSession()) return QString();
        const SessionMap &row = *store->currentSession();
        return row.contains("transcript") && row["transcript"].is_string() ? QString::fromStdString(row["transcript"].get<std::string>())
                                                                          : QString();
    };
    env.vocabularyBlock = [] { return vocabularyContextPrompt(); };
    env.notesBlock = [](QString notesJson) { return session_notes_wiring::chatNotesSegment(std::move(notesJson)); };
    env.calendarSegment = [session](std::optional<QString> json) -> QString {
        if (json && !json->isEmpty()) return calendarContextPromptSegmentFromJson(json, Settings::instance());
        return session ? calendarContextPromptSegment(session->currentCalendarContext(), Settings::instance()) : QString();
    };
    env.dateBlock = [] { return DateContextHelper::getCompactDateContext(); };
    env.tooLargeText = [] { return LocalizationManager::currentOrEnglish().aiRequestTooLargeError(); };
    env.saveConversationText = [history = services.store](qint64 localId, QString text) -> QCoro::Task<void> {
        QPointer<SessionHistoryController> store = history;
        if (!store) throw std::runtime_error("SessionHistoryController not registered");
        QCoro::Task<void> saving = store->saveConversationHistory(localId, std::move(text));
        co_await std::move(saving);
    };
    env.appendConversationText = [history = services.store](qint64 localId, QString text) -> QCoro::Task<void> {
        QPointer<SessionHistoryController> store = history;
        if (!store) throw std::runtime_error("SessionHistoryController not registered");
        QCoro::Task<void> appending = store->appendConversationEntry(localId, std::move(text));
        co_await std::move(appending);
    };
    return env;
}

void followSignIn(ConversationHistoryController *chat, AuthenticationRepository *auth) {
    if (!auth || !chat) return;
    QObject::connect(auth, &AuthenticationRepository::firebaseUserChanged, chat, &ConversationHistoryController::onSignedInUserChanged);
}

void followCloudMessages(ConversationHistoryController *chat, ActiveSessionController *active, RealtimeChatService *realtime) {
    if (!chat) return;
    if (active) QObject::connect(active, &ActiveSessionController::stateChanged, chat, &ConversationHistoryController::onActiveSessionIdChanged);
    if (realtime) QObject::connect(realtime, &RealtimeChatService::messagesChanged, chat, &ConversationHistoryController::onCloudMessagesChanged);
    fireAndForget(chat->initializeDeviceId(), QStringLiteral("Failed to initialize device ID"));
    chat->onActiveSessionIdChanged();
}

void followActiveSession(RealtimeChatService *realtimeChat, ActiveSessionController *active) {
    if (!active || !realtimeChat) return;
    QObject::connect(active, &ActiveSessionController::stateChanged, realtimeChat, &RealtimeChatService::onActiveSessionIdChanged);
    realtimeChat->onActiveSessionIdChanged();
}

}  // namespace chat_wiring

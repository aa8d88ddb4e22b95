#include "shell/initialize_app.h"
#include "shell/team_topic_choice_wiring.h"

#include "shell/app_root.h"
#include "shell/account_wiring.h"
#include "features/assistant/ai_processing_settings_model.h"
#include "shell/audio_import_wiring.h"
#include "shell/meeting_import_wiring.h"
#include "shell/dashboard_wiring.h"
#include "shell/desktop_drop.h"
#include "shell/shared_topic_wiring.h"
#include "shell/topic_overview_wiring.h"
#include "shell/topic_services.h"
#include "shell/topics_wiring.h"
#include "shell/highlight_capture_wiring.h"
#include "shell/highlights_wiring.h"
#include "shell/live_context_wiring.h"
#include "shell/file_context_wiring.h"
#include "shell/chat_wiring.h"
#include "shell/session_chat_wiring.h"
#include "shell/topic_chat_wiring.h"
#include "shell/live_session_wiring.h"
#include "shell/start_sheet_wiring.h"
#include "shell/session_history_cloud_wiring.h"
#include "shell/session_history_wiring.h"
#include "shell/meeting_minutes_wiring.h"
#include "shell/live_suggestion_wiring.h"
#include "shell/live_topic_context.h"
#include "shell/meeting_prompt_wiring.h"
#include "shell/local_ai_wiring.h"
#include "shell/shell_services.h"
#include "features/local_ai/app_local_ai.h"
#include "shell/meeting_ai_wiring.h"
#include "shell/meeting_types_wiring.h"
#include "shell/session_context_wiring.h"
#include "shell/planned_sessions_wiring.h"
#include "shell/context_attachments_wiring.h"
#include "shell/session_details_wiring.h"
#include "shell/session_list_actions_wiring.h"
#include "shell/session_merger_wiring.h"
#include "shell/cloud_wiring.h"
#include "shell/sharing_wiring.h"
#include "shell/quick_prompt_wiring.h"
#include "shell/session_recap_wiring.h"
#include "shell/quit_flow.h"
#include "shell/recordings_wiring.h"
#include "shell/search_wiring.h"
#include "shell/topic_details_wiring.h"
#include "runtime/preferences_store.h"
#include "runtime/service_registry.h"
#include "shell/session_controller_wiring.h"
#include "shell/app_update_wiring.h"
#include "shell/device_info_wiring.h"
#include "shell/engagement_prompt_wiring.h"
#include "shell/prompt_cloud_wiring.h"
#include "shell/settings_wiring.h"
#include "shell/tray_wiring.h"
#include "shell/webhook_wiring.h"
#include "shell/wearable_wiring.h"
#include "shell/answer_speech_wiring.h"
#include "shell/session_webhook_export.h"
#include "features/read_aloud/ports.h"
#include "shell/speech_default_wiring.h"
#include "shell/transcripts_wiring.h"
#include "shell/transcript_screen_wiring.h"
#include "core/config/startup_texts.h"
#include "features/accounts/account_settings_controller.h"
#include "features/live_session/active_session_controller.h"
#include "features/assistant/ai_processing_controller.h"
#include "shell/ai_permission_feed.h"
#include "features/periphery/app_update_controller.h"
#include "features/calendar/app_plans.h"
#include "features/calendar/calendar_connect_controller.h"
#include "features/calendar/calendar_section_model.h"
#include "shell/calendar_wiring.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/cloud/cloud_sync_opt_in_model.h"
#include "features/cloud/org_cloud_sync_policy_service.h"
#include "features/chat/conversation_history_controller.h"
#include "features/meeting_types/app_services.h"
#include "features/meeting_types/custom_prompt_controller.h"
#include "features/meeting_types/custom_session_type_controller.h"
#include "features/cloud/custom_vocabulary_controller.h"
#include "shell/dashboard_controller.h"
#include "features/chat/feedback_controller.h"
#include "features/highlights/highlight_controller.h"
#include "features/assistant/llm_controller.h"
#include "features/assistant/llm_model_requests.h"
#include "features/local_ai/local_llm_controller.h"
#include "features/live_session/local_session_settings_controller.h"
#include "features/wearable/omi_controller.h"
#include "features/calendar/planned_sessions_controller.h"
#include "features/meeting_types/prompt_translation_controller.h"
#include "features/sessions/session_context_controller.h"
#include "features/live_session/session_controller.h"
#include "features/history/session_history_controller.h"
#include "features/sharing/share_controller.h"
#include "features/sharing/share_dialog_model.h"
#include "features/sharing/share_management_model.h"
#include "shell/sidebar_controller.h"
#include "features/calendar/today_calendar_controller.h"
#include "features/topics/app_services.h"
#include "features/topics/shared_topic_controller.h"
#include "features/topics/topic_controller.h"
#include "features/transcripts/transcript_cleaner_controller.h"
#include "features/live_session/watch_controller.h"
#include "features/accounts/app_check_service.h"
#include "features/periphery/app_update_service.h"
#include "features/assistant/apple_pcc_service.h"
#include "features/attachments/app_services.h"
#include "features/attachments/attachment_embedding_queue.h"
#include "features/attachments/extraction/extraction_worker.h"
#include "features/attachments/attachment_indexing_queue.h"
#include "features/attachments/attachment_run_state.h"
#include "features/attachments/attachment_service.h"
#include "features/attachments/attachment_staging.h"
#include "features/attachments/attachment_store.h"
#include "features/attachments/attachment_sync.h"
#include "features/import/audio_import_service.h"
#include "features/speech/engines/bundled_diarizer_assets.h"
#include "features/calendar/calendar_connection_service.h"
#include "features/calendar/calendar_context_attacher.h"
#include "features/calendar/device_calendar_section_model.h"
#include "features/calendar/device_calendar_service.h"
#include "features/calendar/google_calendar_auth.h"
#include "features/cloud/callable_service.h"
#include "features/chat/chat_history_repository.h"
#include "features/chat/conversation_sync_service.h"
#include "features/chat/message_service.h"
#include "features/chat/realtime_chat_service.h"
#include "features/chat/session_chat_store.h"
#include "features/chat/session_chat_sweep_service.h"
#include "features/attachments/company_context_service.h"
#include "features/attachments/context_retrieval_service.h"
#include "features/speech/models/desktop_speech_default_service.h"
#include "features/speech/models/desktop_speech_downloads.h"
#include "features/local_ai/device_capability_service.h"
#include "features/periphery/device_info_service.h"
#include "features/periphery/modal_prompt_host.h"
#include "features/periphery/periphery_qml.h"
#include "features/settings/automation_settings_model.h"
#include "features/settings/general_settings_model.h"
#include "features/settings/meeting_settings_model.h"
#include "features/settings/personalization_settings_model.h"
#include "features/settings/picker_visibility_service.h"
#include "features/settings/privacy_settings_model.h"
#include "features/settings/support_legal_model.h"
#include "features/settings/system_settings_model.h"
#include "features/speech/models/transcription_settings_model.h"
#include "features/attachments/embedding_service.h"
#include "features/attachments/embedding_speed_test_service.h"
#include "features/accounts/facebook_attribution_service.h"
#include "features/chat/feedback_service.h"
#include "features/attachments/file_context_prompt_service.h"
#include "features/accounts/google_sign_in_service.h"
#include "features/live_session/inactivity_monitor.h"
#include "features/live_session/inactivity_ui_coordinator.h"
#include "ui/theme/component_theme.h"
#include "ui/theme/layout_qml.h"
#include "ui/theme/layout_service.h"
#include "features/live_session/live_activity_service.h"
#include "features/local_ai/local_ai_device_test_service.h"
#include "features/local_ai/local_llm_selector.h"
#include "features/local_ai/helper_local_generation_engine.h"
#include "features/local_ai/local_llm_dispatch.h"
#include "features/local_ai/local_generation_route.h"
#include "features/meeting_prompts/application_meeting_prompter.h"
#include "features/meeting_prompts/calendar_meeting_prompter.h"
#include "features/meeting_prompts/meeting_prompt_coordinator.h"
#include "features/meeting_prompts/meeting_end_prompt_service.h"
#include "features/import/import_run_coordinator.h"
#include "features/meeting_ai/meeting_minutes_service.h"
#include "features/meeting_ai/meeting_summary_service.h"
#include "features/meeting_types/meeting_types_service.h"
#include "core/prompts/known_session_types.h"
#include "core/downloads/model_download_manager.h"
#include "power/sleep_inhibitor.h"
#include "core/config/deployment_config.h"
#include "features/speech/models/model_upgrade_prompt_service.h"
#include "features/speech/models/nemotron_encoder_upgrade_service.h"
#include "features/speech/models/nemotron_model_repair_service.h"
#include "features/notifications/fcm_message_handler.h"
#include "features/notifications/fcm_token_service.h"
#include "features/notifications/global_notification_service.h"
#include "features/notifications/intercom_service.h"
#include "features/notifications/mailer_send_service.h"
#include "features/notifications/notification_service.h"
#include "features/notifications/webhook_event_service.h"
#include "features/cloud/personalization_store.h"
#include "features/cloud/personalization_sync.h"
#include "features/periphery/product_analytics_service.h"
#include "features/meeting_types/prompt_library.h"
#include "features/meeting_types/prompt_translation_service.h"
#include "shell/prompt_translation_wiring.h"
#include "features/meeting_types/prompt_usage_service.h"
#include "features/periphery/rating_request_service.h"
#include "features/history/realtime_sync_service.h"
#include "features/cloud/regional_firestore_service.h"
#include "features/attachments/reference_answer_service.h"
#include "features/periphery/referral_prompt_service.h"
#include "features/attachments/search_model_auto_download.h"
#include "features/speech/cloud/secure_storage_service.h"
#include "features/live_session/session_live_activity_handler.h"
#include "features/sessions/session_merger.h"
#include "features/attachments/session_notes_cloud_fill.h"
#include "features/attachments/session_notes_embedding_queue.h"
#include "features/attachments/session_notes_index.h"
#include "core/session/session_start_progress.h"
#include "features/live_session/session_tracker.h"
#include "features/sharing/share_service.h"
#include "features/meeting_ai/speaker_identification_service.h"
#include "shell/speaker_identification_wiring.h"
#include "features/speech/cloud/omi_transcript_source.h"
#include "features/speech/cloud/stt_provider_manager.h"
#include "features/speech/cloud/stt_provider_registry.h"
#include "shell/todo_export_wiring.h"
#include "features/topics/topic_overview_service.h"
#include "features/transcripts/transcript_cleaner_service.h"
#include "features/meeting_ai/transcript_summary_service.h"
#include "features/accounts/account_screen_services.h"
#include "features/cloud/account_cloud.h"
#include "features/accounts/app_links_service.h"
#include "features/capture/audio_level_source.h"
#include "features/live_session/live_session_view_sources.h"
#include "features/capture/audio_manager.h"
#include "features/accounts/authentication_repository.h"
#include "features/assistant/llm_service.h"
#include "features/assistant/firebase_proxy_service.h"
#include "core/config/firebase_config.h"
#include "core/config/platform_init.h"
#include "core/config/settings.h"
#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "l10n/localization_manager.h"
#include "features/accounts/user_language_source.h"
#include "features/speech/engines/nemotron_engine.h"
#include "features/speech/engines/parakeet_engine.h"
#include "features/periphery/tray_service.h"
#include "features/accounts/user_repository.h"
#include "features/speech/engines/speech_model_assets.h"
#include "features/speech/engines/whisper_engine.h"
#include "shell/whisper_engine_wiring.h"
#include "core/config/app_state_controller.h"
#include "runtime/logger.h"
#include "runtime/secure_storage.h"
#include "runtime/task_helpers.h"
#include "ui/theme/reading_scale_service.h"
#include "ui/theme/theme_service.h"
#include "ui/theme/toast_service.h"
#include "shell/history_session_edit_writer.h"
#include "features/transcripts/transcript_view_services.h"

#include <QPointer>


namespace {

// The transcript edit screen's view of this device's live session.
class LiveSessionPauseMarker final : public PausedSessionMarker {
public:
    explicit LiveSessionPauseMarker(SessionController *session) : session_(session) {}
    bool isSessionPaused() const override { return session_ && session_->isPaused(); }
    void markTranscriptEditedWhilePaused(qint64 sessionId) override {
        if (session_) session_->markTranscriptEditedWhilePaused(sessionId);
    }

private:
    QPointer<SessionController> session_;
};

using Kind = ServiceRegistry::Kind;

void info(const QString &message) { logger().i("[AppInit] " + message); }

template <class T, class... Args>
T *put(Kind kind, Args &&...args) {
    return registry().put<T>(std::make_unique<T>(std::forward<Args>(args)...), kind);
}

QCoro::Task<void> noop() { co_return; }

// What the session chat reads of the live session and the session history store; the chat is
// wired before the store is made, and the store is named once it is.
struct SessionChatNeighbours {
    QPointer<ActiveSessionController> active;
    QPointer<SessionHistoryController> store;
};

// The session history store's open database, awaited; throws while there is no store.
QCoro::Task<SQLite::Database *> sessionChatDatabase(std::shared_ptr<const SessionChatNeighbours> neighbours) {
    QPointer<SessionHistoryController> store = neighbours->store;
    if (!store) throw std::runtime_error("SessionHistoryController is not registered");
    QCoro::Task<void> ready = SessionHistoryController::untilDatabaseReady(store);
    co_await std::move(ready);
    if (!store || !store->isDatabaseReady()) throw std::runtime_error("The session database is not open");
    co_return &store->database();
}

// The open database of `history` for the attachment store; throws while it is not open.
std::function<SQLite::Database &()> attachmentDatabase(SessionHistoryController *history) {
    return [store = QPointer<SessionHistoryController>(history)]() -> SQLite::Database & {
        if (!store || !store->isDatabaseReady()) throw std::runtime_error("The session database is not open");
        return store->database();
    };
}

// The chat sweep's account and database: the session history store's, once named.
class SweepSources final : public SessionChatSweepService::Sources {
public:
    explicit SweepSources(std::shared_ptr<const SessionChatNeighbours> neighbours) : neighbours_(std::move(neighbours)) {}
    std::shared_ptr<SessionHistoryAccount> account() override {
        SessionHistoryController *store = neighbours_->store.data();
        return store ? store->account() : nullptr;
    }
    QCoro::Task<SQLite::Database *> database() override { return sessionChatDatabase(neighbours_); }

private:
    const std::shared_ptr<const SessionChatNeighbours> neighbours_;
};

// The chat store and the chat sweep over the session history store's database and account and the
// live session's active flag.
void installSessionChat(std::shared_ptr<const SessionChatNeighbours> neighbours) {
    const auto database = [neighbours] { return sessionChatDatabase(neighbours); };
    SessionChatStore::instance().setDatabaseSource(database);
    SessionChatStore::setLiveSessionSource([neighbours]() -> LiveChatSessionState {
        LiveChatSessionState state;
        ActiveSessionController *active = neighbours->active.data();
        SessionHistoryController *store = neighbours->store.data();
        if (!active || !store) return state;
        state.servicesRegistered = true;
        state.isRemoteSession = active->isRemoteSession();
        if (store->currentSession()) state.currentSession = *store->currentSession();
        if (const std::shared_ptr<SessionHistoryAccount> account = store->account()) state.signedInUid = account->currentUid();
        return state;
    });
    SessionChatSweepService::install(
        std::make_unique<SessionChatSweepService>(std::make_shared<SweepSources>(neighbours), live_session_wiring::liveSession()));
}

// A start-up run belongs to the registry generation it began in. The retry after a time-out empties
// the registry, which begins a newer run; the older run, left to finish, must then stop at its next
// step without registering anything or using the services it created (the retry deleted them).
class RunGeneration {
public:
    RunGeneration() : value_(registry().generation()) {}
    bool isCurrent() const { return registry().generation() == value_; }

private:
    quint64 value_;
};

// The local AI work an AI-processing change ends; the reference answers are made after the AI
// processing controller and named once they are.
struct LocalAiWork {
    QPointer<ReferenceAnswerService> referenceAnswers;
    QPointer<ApplePccService> pcc;
};

// Ends local AI work: reference answers, local generation and private cloud compute.
QCoro::Task<void> stopLocalAi(std::shared_ptr<const LocalAiWork> work) {
    QCoro::Task<void> referenceStop = noop();
    if (ReferenceAnswerService *reference = work->referenceAnswers.data()) referenceStop = reference->stop();
    LLMService::instance().cancelLocalGeneration();
    QCoro::Task<void> pccStop = noop();
    if (ApplePccService *pcc = work->pcc.data()) pccStop = pcc->cancelAll();
    co_await std::move(referenceStop);
    try {
        co_await std::move(pccStop);
    } catch (const std::exception &e) {
        logger().w("[PCC] cancellation cleanup incomplete", exceptionText(e));
    }
}

// The speech work local embedding work yields to (the session controller also tells the live
// activities' start-up check whether a session runs); both are made after the gateway is wired and
// are named once they are.
struct SpeechWork {
    QPointer<SessionController> session;
    QPointer<ImportRunCoordinator> imports;
};

// What the cloud proxy client reads of the account and the cloud layer; the local dispatch's
// yield to `speech` and the settings' probe of `aiProcessing`.
void wireLlmGateway(UserRepository *userRepository, AiProcessingController *aiProcessing, std::shared_ptr<const SpeechWork> speech) {
    ProxyEnvironment env;
    env.app = [] { return firebase::FirebaseApp::instance(); };
    env.signedInUid = []() -> std::optional<QString> {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        if (!app) return std::nullopt;
        const auto user = app->auth().currentUser();
        return user ? std::optional<QString>(user->uid) : std::nullopt;
    };
    env.idToken = []() -> QCoro::Task<QString> {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        if (!app) throw std::runtime_error("User not authenticated");
        co_return co_await app->auth().getIdToken();
    };
    env.storageRegionForUid = [](const QString &uid) -> std::optional<DataProtectionRegion> {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        const auto user = app ? app->auth().currentUser() : std::nullopt;
        if (!user || user->uid != uid) return std::nullopt;
        return FirebaseConfig::currentRegion();
    };
    // The account's own stored region keeps a non-EU storage account's AI calls in the EU when it asks so.
    env.storedDataProtectionRegion = storedDataProtectionRegionReader(userRepository);
    // The request metadata's languages: what the user repository holds for the signed-in account
    // (none before the account's languages are read).
    QPointer<UserRepository> users(userRepository);
    env.meetingLanguage = [users] { return users ? users->cachedMeetingLanguage().value_or(QString()) : QString(); };
    env.interfaceLanguage = [users] { return users ? users->cachedInterfaceLanguage().value_or(QString()) : QString(); };
    FirebaseProxyServiceBase::setEnvironment(std::move(env));
    // Local embedding work yields to speech work that owns the machine.
    LocalLlmDispatch::instance().setSpeechResourcesProbe([speech] {
        const SessionController *session = speech->session.data();
        if (session && session->isResuming()) return true;
        if (session && !PlatformInit::isCaptureTimeEmbeddingSupported() &&
            (session->ownsCaptureEngines() || session->isStopping() || session->finalizeSpeechPhasesInFlight() > 0))
            return true;
        const ImportRunCoordinator *imports = speech->imports.data();
        return imports && imports->isExecuting();
    });
    Settings::instance().setAiProcessingProbe([processing = QPointer<AiProcessingController>(aiProcessing)]() -> std::optional<AiProcessingState> {
        AiProcessingController *controller = processing.data();
        if (!controller) return std::nullopt;
        return AiProcessingState{controller->isAuthorized(), controller->mode()};
    });
}

QCoro::Task<void> observeAiPermissions(QPointer<AiProcessingController> controller,
                                       QPointer<AccountSettingsController> accountSettings) {
    try {
        if (controller) co_await controller->observePermissions(accountAiPermissionFeed(accountSettings));
    } catch (const std::exception &e) {
        logger().w("[AppInit] AI processing preference initialization failed", exceptionText(e));
    }
}

// The signed-in user of the attachment work, read afresh at every check.
QString attachmentUid() {
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    return app ? app->auth().currentUid() : QString();
}

// The company files' passages get their vectors: the embedding queue prepares the account and,
// while the refresh that committed them is still current, wakes.
QCoro::Task<void> prepareCompanyIndexing(QPointer<AttachmentEmbeddingQueue> queue, std::function<bool()> stillCurrent) {
    try {
        if (!queue) co_return;
        QCoro::Task<void> preparing = queue->prepareAccount();
        co_await std::move(preparing);
        if (!queue || !stillCurrent()) co_return;
        QCoro::Task<void> waking = queue->wake();
        co_await std::move(waking);
    } catch (...) {
        logger().w(QStringLiteral("Company context indexing failed (") + LogError::typeNameOf(std::current_exception()) + QStringLiteral(")"));
    }
}

// The App around the company contexts: the attachment store, the account identity start-up names
// once made, the signed-in user, the team functions and, after each commit, the embedding queue.
class AppCompanyContextNeighbours final : public CompanyContextService::Neighbours {
public:
    AppCompanyContextNeighbours(AttachmentStore *store, CallableService *callables, AttachmentEmbeddingQueue *embeddingQueue,
                                std::shared_ptr<const QPointer<AuthenticationRepository>> authentication)
        : store_(store), callables_(callables), embeddingQueue_(embeddingQueue), authentication_(std::move(authentication)) {}
    AttachmentStore *store() const override { return store_.data(); }
    std::optional<OrgAccount> account() const override {
        const std::optional<AccountIdentity> id = identity();
        if (!id) return std::nullopt;
        const std::optional<QString> org = id->orgId();
        if (!org) return std::nullopt;
        return OrgAccount{id->accountId().uid, *org};
    }
    std::optional<QString> identityUid() const override {
        const std::optional<AccountIdentity> id = identity();
        return id ? std::optional<QString>(id->accountId().uid) : std::nullopt;
    }
    std::optional<QString> signedInUid() const override {
        const QString uid = attachmentUid();
        return uid.isEmpty() ? std::nullopt : std::optional<QString>(uid);
    }
    QCoro::Task<firebase::Map> call(QString name, firebase::Map data) override {
        return [](QPointer<CallableService> callables, QString name, firebase::Map data) -> QCoro::Task<firebase::Map> {
            if (!callables) throw std::runtime_error("CallableService is not registered");
            auto calling = callables->call(std::move(name), std::move(data));
            co_return co_await std::move(calling);
        }(callables_, std::move(name), std::move(data));
    }
    void afterCommit(std::function<bool()> stillCurrent) override {
        QCoro::Task<void> indexing = prepareCompanyIndexing(embeddingQueue_, std::move(stillCurrent));
        fireAndForget(std::move(indexing), QStringLiteral("Company context indexing failed"), FailureLogLevel::Warning);
    }
    PreferencesStore *preferences() const override { return &PreferencesStore::instance(); }

private:
    std::optional<AccountIdentity> identity() const {
        AuthenticationRepository *auth = authentication_->data();
        return auth ? auth->currentAccountIdentity() : std::nullopt;
    }
    QPointer<AttachmentStore> store_;
    QPointer<CallableService> callables_;
    QPointer<AttachmentEmbeddingQueue> embeddingQueue_;
    std::shared_ptr<const QPointer<AuthenticationRepository>> authentication_;
};

// The company contexts' member rows in the open database of `history`.
class HistoryOrgContextDatabase final : public OrgContextDatabase {
public:
    explicit HistoryOrgContextDatabase(SessionHistoryController *history) : database_(attachmentDatabase(history)) {}
    SQLite::Database &database() override { return database_(); }

private:
    std::function<SQLite::Database &()> database_;
};

// The company contexts of the signed-in organisation member in `store` over the database of
// `history`: the account identity's "orgId" claim of `authentication` (made after the contexts and
// named there once it is), the team functions through `callables`, and `embeddingQueue` after each
// commit.
CompanyContextService::Environment companyContextEnvironment(AttachmentStore *store, SessionHistoryController *history,
                                                             CallableService *callables, AttachmentEmbeddingQueue *embeddingQueue,
                                                             std::shared_ptr<const QPointer<AuthenticationRepository>> authentication) {
    return CompanyContextService::Environment{
        .neighbours = std::make_shared<AppCompanyContextNeighbours>(store, callables, embeddingQueue, std::move(authentication)),
        .database = std::make_shared<HistoryOrgContextDatabase>(history)};
}

QCoro::Task<void> startAttachmentStaging(QPointer<AttachmentStaging> staging) {
    try {
        if (staging) co_await staging->start();
    } catch (const std::exception &e) {
        logger().w("[AppInit] Attachment staging initialization failed", exceptionText(e));
    }
}

// After a short wait the live activities match whether `work`'s session controller (made after the
// check starts) has a session.
QCoro::Task<void> liveActivityConsistencyCheck(QPointer<SessionLiveActivityHandler> handler, std::shared_ptr<const SpeechWork> work) {
    try {
        co_await Clock::instance().sleep(std::chrono::milliseconds(300));
        const SessionController *session = work->session.data();
        const bool present = session && (session->isActive() || session->isPaused());
        if (handler) co_await handler->ensureLiveActivityConsistency(present);
    } catch (const std::exception &e) {
        logger().w("[AppInit] LiveActivity startup consistency check failed", exceptionText(e));
    }
}

QCoro::Task<void> initTray(QPointer<TrayService> tray) {
    if (tray) co_await tray->init();
}

// The notification service within its own 5-second limit; it is registered ready or not.
QCoro::Task<std::unique_ptr<NotificationService>> buildNotificationService() { return NotificationService::createBounded(); }

// The tray and the main window the host installed, for as long as it keeps them installed.
class InstalledDesktop final : public TrayService::Desktop {
public:
    TrayFacility *tray() const override { return TrayFacility::installed(); }
    DesktopWindow *window() const override { return PlatformInit::desktopWindow(); }
};

// The tray over the session controller, the menu's texts, the layout and the dashboard start-up built
// before it.
QCoro::Task<std::unique_ptr<TrayService>> buildTray(SessionController *session, LocalizationManager *localization,
                                                    LayoutService *layout, DashboardController *dashboard) {
    static const InstalledDesktop desktop;
    TrayService::Dependencies deps =
        tray_wiring::appDependencies(localization, layout, dashboard, StartupSteps::current().setLaunchAtLogin);
    auto tray = std::make_unique<TrayService>(desktop, tray_wiring::appSession(session), std::move(deps));
    try {
        // A named local, not a temporary, inside co_await: GCC 12 may destroy such temporaries twice.
        QCoro::Task<void> init = withTimeout(initTray(tray.get()), std::chrono::seconds(5));
        co_await std::move(init);
    } catch (const TimeoutError &) {
        throw std::runtime_error("TrayService init timed out");
    }
    co_return std::move(tray);
}

// Asynchronous builders: create the service and await its init().
template <class T, class... Args>
QCoro::Task<std::unique_ptr<T>> buildAndInit(Args &...args) {
    auto service = std::make_unique<T>(args...);
    co_await service->init();
    co_return std::move(service);
}

// The one throttle of the engagement prompts, for the life of the process (registrations of a
// later run share it).
PromptThrottle &appPromptThrottle() {
    static PromptThrottle throttle;
    return throttle;
}

// The features the engagement prompts read, for the life of the process: each start-up names its
// history store and import coordinator once it has made them, so that a later run's are the ones
// read (none before, or once they are gone).
class AppPromptSources final : public PromptAppSources {
public:
    QPointer<SessionHistoryController> history;
    QPointer<ImportRunCoordinator> imports;

    std::optional<int> sessionCount() override {
        if (!history) return std::nullopt;
        const std::optional<qint64> total = history->totalSessionCount();
        return total && *total >= 1 ? int(*total) : int(history->sessions().size());
    }
    bool sessionHistoryReady() override { return history && history->isDatabaseReady(); }
    bool importRunning() override { return imports && imports->isExecuting(); }
};

AppPromptSources &installedPromptSources() {
    static AppPromptSources sources;
    return sources;
}

// The prompts' neighbours: the App's features and its cloud, the window's prompt host.
std::shared_ptr<PromptEnvironment> appPromptEnvironment() {
    return engagement_prompt_wiring::appEnvironment(&installedPromptSources(), &appPromptCloud());
}

QCoro::Task<std::unique_ptr<RatingRequestService>> buildRatingRequests() {
    RatingRequestService::Dependencies dependencies;
    dependencies.environment = appPromptEnvironment();
    dependencies.surface =
        engagement_prompt_wiring::appRatingSurface(&installedPromptSources(), &appPromptCloud(), dependencies.environment);
    return buildAndInit<RatingRequestService>(appPromptThrottle(), dependencies);
}

QCoro::Task<std::unique_ptr<ReferralPromptService>> buildReferralPrompts() {
    ReferralPromptService::Dependencies dependencies;
    dependencies.environment = appPromptEnvironment();
    dependencies.surface = engagement_prompt_wiring::appReferralSurface(&appPromptCloud(), dependencies.environment);
    return buildAndInit<ReferralPromptService>(appPromptThrottle(), dependencies);
}

QCoro::Task<std::unique_ptr<LocalSessionSettingsController>> buildLocalSessionSettings() {
    return buildAndInit<LocalSessionSettingsController>();
}

QCoro::Task<void> changeLaunchAtLogin(std::function<QCoro::Task<void>(bool enable)> change, bool enable) {
    if (change) co_await change(enable);
}

QCoro::Task<void> configureLaunchAtLogin(const StartupSteps &steps) {
    bool enable = false;
    try {
        enable = steps.startOnBoot && steps.startOnBoot();
    } catch (const std::exception &e) {
        logger().e("[AppInit] Error setting up/configuring launch at startup", exceptionText(e));
        co_return;
    }
    try {
        QCoro::Task<void> change =
            withTimeout(changeLaunchAtLogin(steps.setLaunchAtLogin, enable), std::chrono::seconds(5));
        co_await std::move(change);
        info(enable ? QStringLiteral("Launch at startup enabled.") : QStringLiteral("Launch at startup disabled."));
    } catch (const TimeoutError &) {
        logger().w("[AppInit] Launch at startup configuration timed out");
    } catch (const std::exception &e) {
        logger().e("[AppInit] Launch at startup configuration failed", exceptionText(e));
    }
}

QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

// The registrations in their fixed order. After every co_await the run checks that it is still the
// current one and otherwise returns at once (see RunGeneration).
QCoro::Task<void> runInitialization(StartupSteps steps) {
    auto &reg = registry();
    const RunGeneration run;
    ShellServicesHost::app().clear();  // this run names its own
    account_screen_services::installAppServices(accountScreenAppServices());
    // The gateway's local route, the process-wide local dispatch, before anything can ask it.
    static LocalDispatchGenerationRoute localRoute(LocalLlmDispatch::instance());
    LLMService::setLocalRoute(&localRoute);

    // Window set-up: the same single run the entry point started.
    co_await steps.initializeWindowManager();
    if (!run.isCurrent()) co_return;
    try {  // application menu bar (guarded)
        steps.installApplicationMenu();
        info("macOS Edit menu initialized with paste support");
    } catch (const std::exception &e) {
        logger().e("[AppInit] Failed to initialize macOS Edit menu", exceptionText(e));
    }
    auto *secureStorage = put<SecureStorageService>(Kind::Permanent);
    info("SecureStorageService registered");

    // Cloud SDK, app attestation, analytics (started); the document database keeps its local cache
    // on its own (platform/firebase/firestore.h).
    co_await steps.initializeFirebase();
    if (!run.isCurrent()) co_return;
    co_await AppCheckService::instance().initialize();
    if (!run.isCurrent()) co_return;
    auto *productAnalytics = put<ProductAnalyticsService>(Kind::Plain);
    productAnalytics->initialize();
    OnboardingAnalytics::install(onboardingAnalyticsSink(productAnalytics));
    RegionalFirestoreService::installRegionProbe();  // callables follow the signed-in account's region
    info("Firebase initialized and persistence enabled");
    try {  // Google sign-in (guarded)
        co_await GoogleSignInService::instance().initialize();
        info("GoogleSignInService initialized successfully");
    } catch (const std::exception &e) {
        logger().e("[AppInit] Failed to initialize GoogleSignInService", exceptionText(e));
    }
    if (!run.isCurrent()) co_return;

    // Remote configuration before the settings' preferences, then the renderer tag and attribution.
    co_await steps.initializeRemoteConfig();
    if (!run.isCurrent()) co_return;
    info("Remote config initialized");
    co_await steps.initializeSettings();
    if (!run.isCurrent()) co_return;
    info("Settings initialized");
    steps.tagRenderer();
    // Where this device is: the data-protection default of the profile and the ad-tracking consent.
    const auto dataProtectionDetection = std::make_shared<AppDataProtectionDetection>();
    co_await FacebookAttributionService::initialize(dataProtectionDetection);
    if (!run.isCurrent()) co_return;
    info("Facebook SDK initialization completed");

    // Account and calendar services; the calendar prompter starts later, with the meeting prompts.
    auto *callables = put<CallableService>(Kind::Plain);
    const auto accountDatabase = std::make_shared<AppAccountDatabase>();
    PickerVisibilityService::setAppAccounts(accountDatabase);
    auto *userRepository = put<UserRepository>(Kind::Plain, accountDatabase, dataProtectionDetection);
    QObject::connect(userRepository, &UserRepository::dataProtectionRegionSaved, userRepository,
                     [dataProtectionDetection](DataProtectionRegion region) {
                         fireAndForget(FacebookAttributionService::refreshForRegion(region, dataProtectionDetection),
                                       QStringLiteral("[UserRepository] Failed to refresh Facebook tracking after region change"),
                                       FailureLogLevel::Warning);
                     });
    account_screen_services::nameUsers(userRepository);
    info("UserRepository registered");
    HeldPromptTranslationSources::app().name(nullptr, userRepository);
    GoogleCalendarAuth::setAppEnvironment(googleCalendarAuthEnvironment(callables));
    auto *googleCalendarAuth = put<GoogleCalendarAuth>(Kind::Permanent);
    auto *calendarConnections = put<CalendarConnectionService>(Kind::Permanent, calendarConnectionCloud());
    auto *deviceCalendars = put<DeviceCalendarService>(Kind::Permanent, deviceCalendarEnvironment());
    fireAndForget(deviceCalendars->load(), QStringLiteral("DeviceCalendarService: could not load"), FailureLogLevel::Warning);
    DeviceCalendarSectionModel::setAppServices(deviceCalendars);
    // The connect flows' push tokens are named once they are made, below.
    const auto calendarConnectServices = std::make_shared<CalendarConnectServices>(CalendarConnectServices{
        .callables = callables, .connections = calendarConnections, .analytics = productAnalytics});
    CalendarConnectServices &calendarConnectServicesLater = *calendarConnectServices;
    auto *calendarConnect = put<CalendarConnectController>(Kind::Permanent, calendarConnectControllerEnvironment(calendarConnectServices));
    CalendarSectionModel::setAppServices(calendarConnections, calendarConnect);
    installCalendarConnectCardEnvironment(calendarConnections, calendarConnect, productAnalytics);
    // The panel's controllers, topics, session and dashboard are named as they are made, below.
    const auto plannedSessionsServices = std::make_shared<PlannedSessionsServices>();
    PlannedSessionsServices &plannedSessionsServicesLater = *plannedSessionsServices;
    installPlannedSessionsSectionEnvironment(plannedSessionsServices);
    // The files sections' attachment store and service are named as they are made, below.
    const auto contextAttachmentsServices = std::make_shared<ContextAttachmentsServices>();
    ContextAttachmentsServices &contextAttachmentsServicesLater = *contextAttachmentsServices;
    installContextAttachmentsSectionEnvironment(contextAttachmentsServices);
    auto *calendarPrompter = put<CalendarMeetingPrompter>(Kind::Permanent, static_cast<calendar::NextEventSource *>(googleCalendarAuth),
                                                          static_cast<calendar::CloudCalendarConnections *>(calendarConnections));
    co_await calendarPrompter->loadPersistedDismissals();
    if (!run.isCurrent()) co_return;
    info("CalendarMeetingPrompter registered; start deferred until after SessionController");
    calendarPrompter->setDeviceCalendars([calendars = QPointer<DeviceCalendarService>(deviceCalendars)] {
        return static_cast<calendar::DeviceEventSource *>(calendars.data());
    });
    installStartSheetCalendar(*calendarPrompter, calendarConnections, deviceCalendars);
    team_topic_choice::installStartSheetTeamTopics();
    team_topic_choice::installAssignmentGate();

    // Push notifications, inactivity, session types and the prompt library.
    QPointer<FcmTokenService> pushTokens(put<FcmTokenService>(Kind::Permanent, fcmTokenEnvironment()));
    calendarConnectServicesLater.pushTokens = pushTokens;
    pushTokens->start();
    put<FcmMessageHandler>(Kind::Permanent, desktopPushMessagingProbe())->start();
    info("FCM notification services registered");
    auto *inactivityMonitor = put<InactivityMonitor>(Kind::Permanent);
    LiveSessionViewSources::app().setInactivityMonitor(inactivityMonitor);
    info("InactivityMonitor registered");
    auto *meetingTypes = put<MeetingTypesService>(Kind::Permanent);
    info("MeetingTypesService registered");
    co_await PromptLibrary::importPrompts(meetingTypes);
    if (!run.isCurrent()) co_return;
    info("Prompts imported");

    // Mac facts before the first gate that reads them; then the gated speech engines.
    steps.applyMacFacts();
    const bool appleSilicon = steps.isAppleSilicon();
    // The seeding runs on while start-up goes on; a failure is logged, never dropped unseen.
    if (steps.isWhisperOfflineDiarizationSupported())
        fireAndForget(BundledDiarizerAssets::instance().ensureSeeded(), QStringLiteral("[AppInit] Diarizer model seeding failed"),
                      FailureLogLevel::Warning);
    if (steps.isParakeetSupported()) {
        put<ParakeetEngine>(Kind::Plain, hostStreamingEngineSurroundings());
        info("ParakeetEngine registered (macOS Apple Silicon=" + boolText(appleSilicon) +
             ", iOS Parakeet capable=false)");
    }
    NemotronEngine *nemotronEnglish = nullptr;
    NemotronEngine *nemotronMultilingual = nullptr;
    if (steps.isNemotronSupported()) {
        nemotronEnglish =
            reg.put<NemotronEngine>(NemotronEngine::english(hostStreamingEngineSurroundings()), Kind::Tagged, QStringLiteral("nemotron"));
        nemotronMultilingual = reg.put<NemotronEngine>(NemotronEngine::multilingual(hostStreamingEngineSurroundings()), Kind::Tagged,
                                                       QStringLiteral("nemotron_multilingual"));
        info("NemotronEngine registered for English and multilingual (macOS Apple Silicon=" + boolText(appleSilicon) +
             ")");
    }

    // Speech-to-text providers; the manager finds the keychain storage.
    STTProviderRegistry::initializeProviders();
    connectSpeechMeetingLanguage(userRepository);
    connectSpeechEngineLinks();
    // The engines' hooks and links are set up before what they read; each is named once made.
    SpeechEngineServices &speechEnginesNamed = speechEngineServices();
    auto *sttManager = put<STTProviderManager>(Kind::Permanent, secureStorage);
    co_await sttManager->waitUntilLoaded();
    if (!run.isCurrent()) co_return;
    info("STT providers initialized");

    // Layout, theme, reading scale, locale, updates, mail and the device.
    auto *layout = put<LayoutService>(Kind::Permanent);
    RoziLayout::setSharedService(layout);
    auto *theme = put<ThemeService>(Kind::Plain);
    auto *readingScale = put<ReadingScaleService>(Kind::Plain);
    SystemSettingsModel::setAppServices(SystemSettingsModel::AppServices{.theme = theme, .scale = readingScale});
    ComponentTheme::instance()->follow(theme, readingScale);
    auto *localization = put<LocalizationManager>(Kind::Plain);
    followUserLanguage(localization, userRepository);
    AppUpdatesQml::setAppController(put<AppUpdateController>(
        Kind::Plain, PreferencesStore::instance(), AppUpdateController::Dependencies{nullptr, app_update_wiring::appHost()}));
    const std::shared_ptr<RecapEmailServices> recapServices = std::make_shared<RecapEmailServices>();
    auto *mailer = put<MailerSendService>(Kind::Plain, cloudMailProxy(), recapEmailSources(userRepository, recapServices));
    auto *deviceInfo = put<DeviceInfoService>(Kind::Plain, PreferencesStore::instance(), device_info_wiring::appSurroundings());
    // The live session's wiring is handed out once per process; its services are named as they are made.
    live_session_wiring::LiveSessionServices &liveSessionNamed = live_session_wiring::liveSessionServices();
    liveSessionNamed.device = deviceInfo;
    SupportLegalModel::setAppServices(settings_wiring::deviceIdentity(deviceInfo));
    SupportActionsQml::setAppDevice(deviceInfo);
    co_await deviceInfo->init();
    if (!run.isCurrent()) co_return;
    put<DeviceCapabilityService>(Kind::Plain);
    auto *supportChat = put<IntercomService>(Kind::Plain, intercomIdentity(callables));

    // Cloud sync, session tracking and the session history store, which opens the database.
    // The team policy first: the cloud-sync controller, sharing and the session details read it.
    auto *teamPolicy = put<OrgCloudSyncPolicyService>(Kind::Plain);
    teamPolicy->setCallables(callables);
    auto *cloudSync = put<CloudSyncController>(Kind::Plain, teamPolicy, nullptr, CloudSyncController::cloudSessionOnly());
    SessionHistoryServices &historyServices = SessionHistoryServices::app();
    historyServices.cloudSync = cloudSync;
    RecapEmailServices &recapNamed = *recapServices;
    recapNamed.cloudSync = cloudSync;
    recapNamed.policy = teamPolicy;
    auto *tracker = put<SessionTracker>(Kind::Plain, live_session_wiring::trackerEnvironment());
    auto *activeSessions = put<ActiveSessionController>(Kind::Plain, live_session_wiring::activeSessionEnvironment(*cloudSync));
    LiveSessionViewSources::app().setActiveSessionGuard(activeSessions);
    const auto sessionChat = std::make_shared<SessionChatNeighbours>(SessionChatNeighbours{.active = activeSessions});
    installSessionChat(sessionChat);  // before the store: its first load starts the chat sweep
    const std::shared_ptr<session_history_wiring::StoreNeighbours> storeNeighbours =
        session_history_wiring::storeNeighbours(tracker, activeSessions, callables, deviceInfo);
    auto *sessionHistory = put<SessionHistoryController>(Kind::Plain, session_history_wiring::storeOptions(storeNeighbours));
    historyServices.store = sessionHistory;
    // The topic wiring's services, named here as each is made.
    TopicServices &topicServicesNamed = topicServices();
    topicServicesNamed = TopicServices{.history = sessionHistory, .cloudSync = cloudSync, .users = userRepository};
    sessionChat->store = sessionHistory;
    // The chat history readers' authentication, live chat and session controller are named once made, further down.
    const auto chatHistories = std::make_shared<chat_wiring::ChatHistoryServices>(
        chat_wiring::ChatHistoryServices{.store = sessionHistory, .active = activeSessions, .cloudSync = cloudSync});
    chat_wiring::ChatHistoryServices &chatHistoriesLater = *chatHistories;
    chat_wiring::installChatHistoryServices(chatHistories);
    installedPromptSources().history = sessionHistory;
    liveSessionNamed.history = sessionHistory;
    CloudSyncOptInModel::setAppController(cloudSync);
    PrivacySettingsModel::setAppServices(PrivacySettingsModel::AppServices{.users = settings_wiring::dataProtectionStore(userRepository),
                                                                           .cloudSync = settings_wiring::cloudSyncSwitch(cloudSync),
                                                                           .accounts = accountDatabase});
    SessionCloudUploadSectionModel::setAppSources(sessionCloudUploadSectionSources(cloudSync, sessionHistory));
    recordings_wiring::installSessionAudio(*sessionHistory);  // attached recordings and their iCloud copies
    sessionHistory->setKnownSessionTypes(KnownSessionTypes::all());  // the filter keeps only built-in types
    sessionHistory->setLiveSession(live_session_wiring::liveSession());  // no list listener while recording
    // The speech model assets are made below and named once they are.
    const auto slowNoticeSpeechModels = std::make_shared<QPointer<SpeechModelAssets>>();
    SessionStartProgress::instance().setListener(SessionStartProgress::SlowNotice{  // slow session-start notice
        [history = QPointer<SessionHistoryController>(sessionHistory)] { return history && history->hasPriorSessions(); },
        [slowNoticeSpeechModels](bool firstStart) -> std::optional<QString> {
            ToastService::Options options;
            options.persistent = true;
            options.description = firstStart ? startup_texts::sessionStartSlowFirstBody()
                                             : startup_texts::sessionStartSlowBody();
            const QString title =
                firstStart ? startup_texts::sessionStartSlowFirstTitle() : startup_texts::sessionStartSlowTitle();
            // A first start that fetches its speech model shows the download's progress.
            SpeechModelAssets *speechModels = slowNoticeSpeechModels->data();
            if (firstStart && speechModels && speechModels->isDownloading()) {
                options.progress = speechModels->progress();
                return ToastService::showProgress(title, ToastType::Info, std::move(options));
            }
            return ToastService::showInfo(title, std::move(options));
        }});
    auto *personalizationStore = put<PersonalizationStore>(Kind::Permanent);
    try {  // database ready: bounded by the start-up limit instead of waiting forever
        QCoro::Task<void> ready = withTimeout(SessionHistoryController::untilDatabaseReady(sessionHistory), steps.databaseReadyLimit);
        co_await std::move(ready);
    } catch (const TimeoutError &) {
        if (run.isCurrent()) throw StartupTimeout();
    }
    if (!run.isCurrent()) co_return;

    // Stores that share the database, planned sessions and today's calendar.
    QPointer<CloudSyncController> cloudSyncGuard(cloudSync);
    auto *personalization = put<PersonalizationSync>(
        Kind::Permanent, personalizationStore, [cloudSyncGuard] {
            return [](QPointer<CloudSyncController> controller) -> QCoro::Task<PersonalizationSync::Hydration> {
                const auto state = co_await CloudSyncController::hydrationState(std::move(controller));
                co_return PersonalizationSync::Hydration{state.enabled, state.isOrgAccount};
            }(cloudSyncGuard);
        });
    personalization->setSyncOffCheck([cloudSyncGuard](std::optional<bool> isOrgAccount, bool enabledForTeam) {
        return CloudSyncController::effectiveStateForHydrationSync(cloudSyncGuard.data(), isOrgAccount, enabledForTeam);
    });
    cloudSync->setPersonalizationSync(personalization);
    auto *planned = put<PlannedSessionsController>(Kind::Permanent, plannedSessionsSources(personalizationStore));
    auto *todayCalendar = put<TodayCalendarController>(Kind::Permanent,
                                 todayCalendarSources(googleCalendarAuth, calendarConnections, deviceCalendars, sessionHistory),
                                 planned);
    plannedSessionsServicesLater.plans = planned;
    plannedSessionsServicesLater.today = todayCalendar;
    calendar::setAppPlans(planned, todayCalendar);

    // Attachments, session notes, embeddings and the document extraction worker.
    auto *attachmentRunState = put<AttachmentRunState>(Kind::Permanent);
    // The attachment service and the embedding service are made below and named once they are.
    const auto stagedAttachments = std::make_shared<QPointer<AttachmentService>>();
    const auto notesEmbeddings = std::make_shared<QPointer<EmbeddingService>>();
    auto *staging = put<AttachmentStaging>(Kind::Permanent, attachmentStagingErasure(stagedAttachments));
    auto *attachmentStore = put<AttachmentStore>(Kind::Permanent, AttachmentStore::Environment{attachmentStoreSurroundings(sessionHistory)});
    contextAttachmentsServicesLater.store = attachmentStore;
    auto *notesIndex = put<SessionNotesIndex>(Kind::Permanent, sessionNotesIndexNeighbours(attachmentDatabase(sessionHistory), notesEmbeddings));
    auto *notesCloudFill = put<SessionNotesCloudFill>(Kind::Permanent, notesIndex, sessionNotesCloud(*cloudSync));
    auto *embeddings = put<EmbeddingService>(Kind::Permanent, EmbeddingService::Environment{.neighbours = embeddingNeighbours(*attachmentStore)},
                                            appEmbeddingPlatform(LLMService::embeddingAdmission()));
    *notesEmbeddings = embeddings;
    auto *embeddingQualification = put<EmbeddingSpeedTestService>(Kind::Permanent);
    // The attachment work's saved contexts, topics, session and account settings are named as they are made, below.
    const auto attachmentNeighbours = std::make_shared<AttachmentNeighbours>();
    AttachmentNeighbours &attachmentNeighboursLater = *attachmentNeighbours;
    auto *fileContextPrompt =
        put<FileContextPromptService>(Kind::Permanent, fileContextPromptCollaborators(*attachmentStore, *embeddings, attachmentNeighbours));
    auto *attachmentSync = put<AttachmentSync>(
        Kind::Permanent, attachmentSyncCollaborators(*attachmentStore, *attachmentRunState, *cloudSync, *sessionHistory, attachmentNeighbours));
    historyServices.attachmentSync = attachmentSync;
    auto *extraction = reg.put<ExtractionWorker>(ExtractionWorker::createDocumentWorker(staging), Kind::Permanent);
    auto *retrieval = put<ContextRetrievalService>(Kind::Permanent, extraction, contextRetrievalNeighbours(*attachmentStore, *attachmentRunState, *embeddings, attachmentNeighbours));
    auto *indexingQueue = put<AttachmentIndexingQueue>(Kind::Permanent, AttachmentIndexingQueue::workerReader(extraction),
                                                       attachmentIndexingNeighbours(*attachmentStore, *attachmentRunState, *staging));
    auto *embeddingQueue = put<AttachmentEmbeddingQueue>(
        Kind::Permanent, attachmentEmbeddingQueueCollaborators(*attachmentStore, *embeddings, *attachmentRunState, *attachmentSync));
    wakeOnRemoteAdoption(*attachmentSync, *embeddingQueue);
    auto *notesEmbedding =
        put<SessionNotesEmbeddingQueue>(Kind::Permanent, sessionNotesEmbeddingNeighbours(*notesIndex, *embeddings, attachmentNeighbours));
    auto *searchModelDownload = put<SearchModelAutoDownload>(
        Kind::Permanent, searchModelAutoDownloadCollaborators(*embeddings, *attachmentStore, attachmentNeighbours));
    QPointer<AttachmentService> attachmentService;
    {
        auto *attachments = put<AttachmentService>(
            Kind::Permanent,
            AttachmentService::Environment{
                .parts = attachmentServiceParts(*attachmentRunState, *attachmentStore, *attachmentSync, *indexingQueue, *staging, *embeddingQueue),
                .surroundings = attachmentServiceSurroundings(deviceInfo, cloudSync),
                .topics = attachmentServiceTopics(attachmentNeighbours),
                .photoCloud = sessionPhotosCloud(*sessionHistory)},
            PreferencesStore::instance());
        attachmentService = attachments;
        contextAttachmentsServicesLater.service = attachments;
        liveSessionNamed.attachments = attachments;
        *stagedAttachments = attachments;
        attachments->connectQueues();
    }
    // The authentication repository is made below and named once it is.
    const auto companyContextsAuthentication = std::make_shared<QPointer<AuthenticationRepository>>();
    auto *companyContexts =
        put<CompanyContextService>(Kind::Permanent, companyContextEnvironment(attachmentStore, sessionHistory, callables, embeddingQueue,
                                                                              companyContextsAuthentication));
    const attachments::AppServices attachmentServices{
        .service = attachmentService, .runState = attachmentRunState, .store = attachmentStore, .staging = staging,
        .notesIndex = notesIndex, .notesEmbedding = notesEmbedding, .embeddings = embeddings,
        .embeddingQualification = embeddingQualification, .fileContextPrompt = fileContextPrompt, .retrieval = retrieval,
        .searchModelDownload = searchModelDownload, .companyContexts = companyContexts};
    attachments::install(attachmentServices);
    startAttachmentStaging(staging);  // started, failure logged

    // Prompts, vocabulary, private cloud compute, account settings and AI processing.
    auto *customPrompts = put<CustomPromptController>(Kind::Plain, customPromptStore());
    installBuiltInPromptListEnvironment();
    auto *vocabulary = put<CustomVocabularyController>(Kind::Plain, personalizationStore, cloudSync);
    speechEnginesNamed.vocabulary = vocabulary;
    PersonalizationSettingsModel::setAppServices(settings_wiring::vocabulary(vocabulary));
    auto *pccService = put<ApplePccService>(Kind::Plain);
    // The reference answers are named once they are made, below.
    const auto localAiWork = std::make_shared<LocalAiWork>(LocalAiWork{.pcc = pccService});
    // The account wiring's services made after the account settings are named once they are made, below.
    const auto accountLater = std::make_shared<AccountLaterServices>();
    AccountLaterServices &accountLaterNamed = *accountLater;
    auto *accountSettings =
        put<AccountSettingsController>(Kind::Plain, accountSettingsServices(userRepository, callables, accountDatabase, mailer, accountLater));
    account_screen_services::nameAccountSettings(accountSettings);
    attachmentNeighboursLater.accountSettings = accountSettings;
    AutomationSettingsModel::setAppServices(
        AutomationSettingsModel::AppServices{.account = settings_wiring::accountSettings(accountSettings),
                                             .users = settings_wiring::userProfile(userRepository),
                                             .https = settings_wiring::apiHttps()});
    QPointer<AccountSettingsController> accountSettingsGuard(accountSettings);
    accountSettings->setDeletionSteps(accountDeletionSteps(
        {.cloudSync = appCloudSyncState(cloudSync),
         .calendars = deviceCalendars,
         .history = sessionListErasure(sessionHistory),
         .cloud = appAccountCloudErasure(personalizationStore)},
        *calendarPrompter, pushTokens.data(), attachmentService.data(), accountLater));
    auto *aiProcessing = put<AiProcessingController>(
        Kind::Plain, [localAiWork] { return stopLocalAi(localAiWork); },
        [accountSettingsGuard](QString uid, bool enabled) -> QCoro::Task<void> {
            if (!accountSettingsGuard) return noop();
            return accountSettingsGuard->setAiCloudProcessingForAccount(uid, enabled);
        });
    LLMService::setAppServices(LLMService::AppServices{.processing = aiProcessing, .pcc = pccService});
    AiProcessingSettingsModel::setAppChoice(aiProcessing, pccService);
    // The session controller and the import runs are named once they are made, below.
    const auto speechWork = std::make_shared<SpeechWork>();
    wireLlmGateway(userRepository, aiProcessing, speechWork);
    observeAiPermissions(aiProcessing, accountSettings);  // started, failure logged

    // Chat, authentication, highlights, topics, the language model and quit interception.
    auto *realtimeChat = put<RealtimeChatService>(Kind::Plain, chat_wiring::realtimeChatSources(activeSessions),
                                                chat_wiring::cloudChatMessages(sessionHistory));
    chat_wiring::followActiveSession(realtimeChat, activeSessions);
    auto *authentication = put<AuthenticationRepository>(
        Kind::Plain,
        authenticationEnvironment(cloudSync, sessionHistory, pushTokens.data(), supportChat,
                                  {.prompts = customPrompts, .vocabulary = vocabulary, .planned = planned, .today = todayCalendar},
                                  accountLater),
        authenticationSessionNeighbours(sessionHistory, activeSessions, accountLater),
        authenticationCloud(accountDatabase, cloudSync, personalization), authenticationStartupHealth());
    account_screen_services::nameRepository(authentication);
    *companyContextsAuthentication = authentication;
    accountLaterNamed.authentication = authentication;
    chatHistoriesLater.auth = authentication;
    cloudSync->setDependents(cloudSyncDependents(sessionHistory, authentication, accountLater));  // reloads and signs out through the services above
    auto *chatSync =
        put<ConversationSyncService>(Kind::Plain, chat_wiring::chatSyncAccount(authentication, cloudSync), realtimeChat);
    auto *highlights = put<HighlightController>(Kind::Plain, highlightsSources(sessionHistory, cloudSync));
    historyServices.highlights = highlights;
    accountLaterNamed.highlights = highlights;
    // The capture's services built further down are named as they are made.
    const auto highlightCapture = std::make_shared<HighlightCaptureServices>(HighlightCaptureServices{
        .history = sessionHistory, .cloudSync = cloudSync, .analytics = productAnalytics, .users = userRepository});
    HighlightCaptureServices &highlightCaptureLater = *highlightCapture;
    highlights->setCaptureSources(highlightCaptureSources(highlightCapture, assistant::makeLlmModelRequests()));
    auto *topicController = put<TopicController>(
        Kind::Plain, appTopicControllerNeighbours({.history = sessionHistory, .attachments = attachmentService, .cloudSync = cloudSync,
                                                   .analytics = productAnalytics, .callables = callables}));
    topics::installController(topicController);
    historyServices.topics = topicController;
    plannedSessionsServicesLater.topics = topicController;
    attachmentNeighboursLater.topics = topicController;
    accountLaterNamed.topics = topicController;
    auto *teamTopics = registerSharedTopicController(authentication, teamPolicy, cloudSync);
    topicServicesNamed.topics = topicController;
    topicServicesNamed.teamTopics = teamTopics;
    auto *llm = put<LLMController>(Kind::Plain);
    auto *topicOverviews = put<TopicOverviewService>(Kind::Permanent, topicOverviewSources(topicController, userRepository));
    // What the session controller reaches that is made after it (and the controller, for quitting),
    // named below once made.
    const auto sessionLater = std::make_shared<SessionLaterServices>();
    SessionLaterServices &sessionLaterNamed = *sessionLater;
    auto *appState = put<AppStateController>(Kind::Plain, sessionQuitHooks(sessionLater), &stopLocalAiForQuit);
    speechEnginesNamed.appState = appState;
    // The topic details screens' live session and to-do export are named once they are made, further down.
    const auto topicDetails = std::make_shared<TopicDetailsServices>(TopicDetailsServices{
        .topics = topicController, .callables = callables, .teamTopics = teamTopics, .store = sessionHistory, .highlights = highlights,
        .users = userRepository, .overviews = topicOverviews});
    TopicDetailsServices &topicDetailsLater = *topicDetails;
    installTopicDetailsServices(topicDetails);
    // The session list's cloud listeners rest while the App is hidden.
    QObject::connect(appState, &AppStateController::isForegroundChanged, sessionHistory,
                     [sessionHistory, appState] { sessionHistory->didChangeAppLifecycleState(appState->isForeground()); });
    // Private cloud compute requests end when the App goes to the background.
    if (ApplePccService *pcc = pccService) {
        QPointer<AppStateController> state(appState);
        pcc->observeLifecycle(
            [state, pcc](std::function<void(AppLifecycle)> changed) {
                return QObject::connect(state.data(), &AppStateController::isForegroundChanged, pcc, [state, changed] {
                    if (state) changed(state->isForeground() ? AppLifecycle::resumed : AppLifecycle::hidden);
                });
            },
            appState->isForeground() ? AppLifecycle::resumed : AppLifecycle::hidden);
    }

    // Audio, local models and speech engines.
    // The audio manager notes its recording on the session store's current row; the stop dialog
    // it may open is the session controller's, named below once the controller is made.
    auto sessionStopDialog = std::make_shared<live_session_wiring::SessionStopDialog>();
    auto *audio = put<AudioManager>(Kind::Plain, appState, live_session_wiring::captureSessionRows(*sessionHistory), sessionStopDialog);
    accountLaterNamed.audio = audio;
    audio_level_source::install(audio);
    LiveSessionViewSources::app().setAudioManager(audio);
    AudioManager::sweepSttCache();
    auto *modelDownloads = put<ModelDownloadManager>(Kind::Permanent);
    const bool registersLocalLlm = steps.shouldRegisterLocalLlmController();
    AiProcessingSettingsModel::setLocalControllerRegistered(registersLocalLlm);
    LocalLlmController *localLlm = nullptr;
    localAiNamed() = LocalAiNamed{.processing = aiProcessing, .downloads = modelDownloads};
    local_ai::appLocalAi() = {};
    if (registersLocalLlm) {
        localAiNamed().selector = put<LocalLlmSelector>(Kind::Permanent);
        localLlm = put<LocalLlmController>(Kind::Permanent, appLocalLlmControllerServices());
        local_ai::appLocalAi() = local_ai::AppLocalAi{
            .controller = localLlm,
            .deviceTest = put<LocalAiDeviceTestService>(Kind::Permanent, localAiDeviceTestEnvironment(appState, localLlm))};
        // The gateway's local route runs on the helper-backed engine with the controller's model
        // (the controller hands itself to the route when it starts).
        LocalLlmDispatch::instance().setEngineFactory([] { return std::make_shared<HelperLocalGenerationEngine>(); });
    }
    auto *speechModels = put<SpeechModelAssets>(Kind::Permanent);
    *slowNoticeSpeechModels = speechModels;
    auto *whisper =
        put<WhisperEngine>(Kind::Plain, whisperEngineSurroundings(modelDownloads, speechModels, appState, vocabulary, secureStorage));
    highlightCaptureLater.whisper = whisper;
    liveSessionNamed.whisper = whisper;
    speechEnginesNamed.whisper = whisper;
    // The offer's managed default and downloads are named once made, below.
    const auto modelUpgradeLater = std::make_shared<ModelUpgradeLaterServices>();
    ModelUpgradeLaterServices &modelUpgradeLaterNamed = *modelUpgradeLater;
    auto *modelUpgrade = put<ModelUpgradePromptService>(
        Kind::Plain, modelUpgradePromptSurroundings(whisper, nemotronEnglish, nemotronMultilingual, modelUpgradeLater));
    auto *liveChat = put<ConversationHistoryController>(
        Kind::Plain, chat_wiring::liveChatSources(chat_wiring::LiveChatServices{
                         .auth = authentication, .users = userRepository, .active = activeSessions, .device = deviceInfo,
                         .store = sessionHistory, .cloudSync = cloudSync, .realtime = realtimeChat, .sync = chatSync}));
    chatHistoriesLater.liveChat = liveChat;
    chat_wiring::followSignIn(liveChat, authentication);
    chat_wiring::followCloudMessages(liveChat, activeSessions, realtimeChat);
    live_suggestion_wiring::connectLiveChatViews(liveChat, productAnalytics);
    auto *chatHistory = put<ChatHistoryRepository>(Kind::Plain, chat_wiring::chatHistorySources(chatHistories), SessionChatStore::instance());
    auto *topicChats = put<TopicChatService>(Kind::Plain, topicChatServiceSources(sessionHistory, cloudSync), topicChatAccount());
    auto *webhookEvents = put<WebhookEventService>(Kind::Plain, webhookEventSources(cloudSync, sessionHistory));
    highlightCaptureLater.webhooks = webhookEvents;
    {  // the webhook screens' controller; its first load waits for a signed-in account
        auto *webhookController = put<WebhookController>(Kind::Plain, webhookControllerEnvironment(callables, cloudSync, webhookEvents));
        WebhookController::setRegisteredInstance(webhookController);
        // The session details menu's export reads the same controller.
        QPointer<WebhookController> webhooks(webhookController);
        SessionWebhookExportHost::Controller exportSide;
        exportSide.isLoading = [webhooks] { return webhooks && webhooks->isLoading(); };
        exportSide.webhooks = [webhooks] {
            std::vector<SessionWebhookExport::Webhook> out;
            if (webhooks)
                for (const Webhook &w : webhooks->webhooks()) out.push_back({w.id, w.enabled, w.events});
            return out;
        };
        exportSide.fetch = [webhooks]() -> QCoro::Task<void> {
            return [](QPointer<WebhookController> webhooks) -> QCoro::Task<void> {
                if (!webhooks) co_return;
                QCoro::Task<void> loading = webhooks->fetchWebhooks();
                co_await std::move(loading);
            }(webhooks);
        };
        exportSide.row = [webhooks](const QString &id) {
            QVariantMap row{{QStringLiteral("id"), id}, {QStringLiteral("displayName"), id}, {QStringLiteral("shortUrl"), QString()}};
            if (webhooks)
                for (const Webhook &w : webhooks->webhooks())
                    if (w.id == id) {
                        row[QStringLiteral("displayName")] = w.displayName();
                        row[QStringLiteral("shortUrl")] = WebhookController::shortUrl(w.url);
                    }
            return row;
        };
        exportSide.account = [] {
            firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
            return app ? app->auth().currentUid() : QString();
        };
        SessionWebhookExportHost::instance()->setController(std::move(exportSide));
        QObject::connect(webhookController, &WebhookController::webhooksChanged, SessionWebhookExportHost::instance(),
                         [] { SessionWebhookExportHost::instance()->webhooksLoaded(); });
    }
    put<OmiTranscriptSource>(Kind::Permanent, accountDatabase);
    LiveActivityService *liveActivityService = nullptr;
    SessionLiveActivityHandler *liveActivityHandler = nullptr;
    {  // live activities, synchronised before they are registered
        auto liveActivities = std::make_unique<LiveActivityService>();
        co_await liveActivities->synchronizeWithPlatform();
        if (!run.isCurrent()) co_return;
        liveActivityService = reg.put<LiveActivityService>(std::move(liveActivities), Kind::Permanent);
        info("LiveActivityService registered");
        liveActivityHandler = put<SessionLiveActivityHandler>(Kind::Permanent, liveActivityService);
        historyServices.liveActivities = liveActivityHandler;
        info("SessionLiveActivityHandler registered");
        liveActivityConsistencyCheck(liveActivityHandler, speechWork);  // started, failure logged
    }

    // The session controller, then what is built around it: desktop speech, calendar context and
    // the meeting prompts.
    const SessionNeighbourServices sessionNeighbours{.history = sessionHistory,
                                                     .tracker = tracker,
                                                     .activeSessions = activeSessions,
                                                     .providers = sttManager,
                                                     .modelUpgrade = modelUpgrade,
                                                     .liveActivity = liveActivityHandler,
                                                     .whisper = whisper,
                                                     .cloudSync = cloudSync,
                                                     .aiProcessing = aiProcessing};
    live_session::Services sessionServices =
        sessionControllerServices(accountDatabase, {.liveChat = liveChat,
                                                    .accountSettings = accountSettings,
                                                    .users = userRepository,
                                                    .webhooks = webhookEvents,
                                                    .mailer = mailer,
                                                    .topicOverviews = topicOverviews,
                                                    .analytics = productAnalytics,
                                                    .store = sessionHistory},
                                  sessionNeighbours, sessionLater);
    sessionServices.appState = appState;
    sessionServices.audioManager = audio;
    auto *sessionController = put<SessionController>(Kind::Plain, std::move(sessionServices));
    sessionLaterNamed.session = sessionController;
    liveSessionNamed.session = sessionController;
    historyServices.session = sessionController;
    topicServicesNamed.session = sessionController;
    highlightCaptureLater.session = sessionController;
    plannedSessionsServicesLater.session = sessionController;
    topicDetailsLater.session = sessionController;
    chatHistoriesLater.session = sessionController;
    speechWork->session = sessionController;
    localAiNamed().session = sessionController;
    attachmentNeighboursLater.session = sessionController;
    accountLaterNamed.session = sessionController;
    // Read-aloud: made on first use, over the session controller's flags and the user's language.
    read_aloud::setServiceMaker([session = QPointer<SessionController>(sessionController), users = QPointer<UserRepository>(userRepository),
                                 auth = QPointer<AuthenticationRepository>(authentication)]() -> AnswerSpeechService * {
        // Asked again only once the one made is gone.
        return registry().put(std::make_unique<AnswerSpeechService>(answerSpeechEnvironment(session, users, auth)));
    });
    storeNeighbours->attachSessionController(sessionController);  // its paused-session deletion and live-activity cache
    live_session_wiring::routeSessionActionsTo(sessionController, accountDatabase);
    LiveSessionViewSources::app().setSessionController(sessionController);
    live_session_wiring::startLiveActivityIntegration(*sessionController, *sessionHistory, *liveActivityService,
                                                      *liveActivityHandler);  // started, failure logged
    sessionStopDialog->setSessionController(sessionController);
    {  // the cloud provider's time limit hands the running session over to on-device transcription
        QPointer<SessionController> session(sessionController);
        STTProviderManager::SessionLink link;
        link.isSessionActive = [session] { return session && session->isActive(); };
        link.handOverToLocalTranscription = [session]() -> QCoro::Task<void> {
            if (!session) co_return;
            QCoro::Task<void> switching = session->onCloudTranscriptionTimeLimitReached();
            co_await std::move(switching);
        };
        sttManager->setSessionLink(std::move(link));
    }
    TranscriptionSettingsModel::AppServices transcriptionSettings{.providers = sttManager, .storage = secureStorage,
                                                                  .whisper = whisper, .speechModels = speechModels,
                                                                  .users = settings_wiring::userProfile(userRepository)};
    DesktopSpeechDownloads *speechDownloads = nullptr;
    DesktopSpeechDefaultService *speechDefault = nullptr;
    if (PlatformInit::isDesktopSpeechDefaultSupported()) {  // desktop speech downloads and the managed default
        auto *speechFlags = sessionSpeechFlags(sessionController).release();
        const DesktopSpeechEngines speechEngines{nemotronEnglish, nemotronMultilingual, whisper};
        auto *downloads =
            put<DesktopSpeechDownloads>(Kind::Plain, createDesktopSpeechDownloadControllers(speechEngines), speechFlags);
        speechFlags->setParent(downloads);
        speechDownloads = downloads;
        modelUpgradeLaterNamed.downloads = downloads;
        auto *account = signedInSpeechAccount(userRepository).release();
        DesktopSpeechDefaultService::Dependencies speechDefaults;
        speechDefaults.downloads = downloads;
        speechDefaults.engines = speechEngines;
        speechDefaults.providers = providerManagerSelection(sttManager);
        speechDefaults.secureStorage = &SecureStorage::instance();
        speechDefaults.session = speechFlags;
        speechDefaults.account = account;
        speechDefaults.settings = &Settings::instance();
        speechDefaults.recordHealth = speechHealthRecorder();
        speechDefaults.platform = {true, PlatformInit::isMacOS(), PlatformInit::isAppleSilicon(),
                                   PlatformInit::macOSMajorVersion(), PlatformInit::isNemotronSupported(),
                                   PlatformInit::isWhisperLargePromotable()};
        speechDefault = put<DesktopSpeechDefaultService>(Kind::Plain, std::move(speechDefaults));
        accountLaterNamed.speechDefault = speechDefault;
        sessionLaterNamed.speechDefault = speechDefault;
        modelUpgradeLaterNamed.speechDefault = speechDefault;
        account->setParent(speechDefault);
        forwardAuthChanges(speechDefault);
        presentManagedSpeechDownloads(speechDefault, speechFlags);
        transcriptionSettings.defaultService = speechDefault;
        transcriptionSettings.downloads = downloads;
    }
    TranscriptionSettingsModel::setAppServices(transcriptionSettings);
    if (steps.isNemotronModelRepairSupported())
        registry().put(createNemotronModelRepairService(speechDownloads, sttManager, sessionController, appState), Kind::Plain);
    auto *calendarAttacher = put<CalendarContextAttacher>(Kind::Permanent, static_cast<calendar::CalendarContextTarget *>(sessionController),
                                                          calendarContextSurroundings());
    sessionController->setCalendarContextAttacher(calendarAttacher, calendarAttacher);
    // Changes made in a suggestion card's menu go to the live-suggestion settings.
    GlobalNotificationService::initialize(
        [](SuggestionPreferenceChange change) { return Settings::instance().handleSuggestionPreferenceChange(change); });
    const meeting_prompts::DesktopMeetingPrompts desktopPrompts =
        meeting_prompts::registerDesktopMeetingPrompts(calendarPrompter, *googleCalendarAuth, sessionController);
    {
        ShellServices &shell = ShellServicesHost::app().naming();
        shell.meetingPrompts = desktopPrompts.coordinator.data();
        shell.appPrompter = desktopPrompts.appPrompter.data();
        shell.calendarPrompter = calendarPrompter;
        ShellServicesHost::app().named();
    }
    info("MeetingPromptCoordinator registered for desktop overlay");
    wearable::nameAppOmiController(put<OmiController>(Kind::Permanent, wearable_wiring::omiCloudFunctions(callables),
                                                      wearable_wiring::cloudSyncSwitch(*cloudSync)));
    put<WatchController>(Kind::Plain);
    put<NemotronEncoderUpgradeService>(Kind::Plain, nemotronEncoderUpgradeSurroundings(sessionController));
    auto *localSessionSettings = co_await reg.putAsync<LocalSessionSettingsController>(buildLocalSessionSettings);
    if (!run.isCurrent()) co_return;
    put<InactivityUiCoordinator>(Kind::Permanent, live_session_wiring::inactivityEnvironment(*sttManager, audio, inactivityMonitor, localSessionSettings));
    meeting_prompts::registerMeetingEndPrompt(
        desktopPrompts.presenter,
        meeting_prompts::MeetingEndServices{.session = sessionController, .sessionSettings = localSessionSettings, .history = sessionHistory,
                                            .whisper = whisper, .appPrompter = desktopPrompts.appPrompter});

    // Realtime sync, screens, imports and the dashboard.
    auto *realtimeSync =
        put<RealtimeSyncService>(Kind::Plain, session_history_wiring::realtimeSyncEnvironment(sessionHistory, highlights, activeSessions));
    accountLaterNamed.realtimeFollow = realtimeSync;
    LiveSessionViewSources::app().setRemoteFollow(live_session_wiring::remoteSessionFollow(*realtimeSync));
    installSessionListActionsServices(SessionListActionsServices{.store = sessionHistory, .live = sessionController,
                                                                 .follower = realtimeSync, .activeSessions = activeSessions,
                                                                 .teamTopics = teamTopics, .topics = topicController});
    // Sharing's services before the screens that ask about sharing are made.
    const SharingServices sharingServices{.callables = callables, .store = sessionHistory, .session = sessionController,
                                          .cloudSync = cloudSync, .topics = topicController, .teamTopics = teamTopics,
                                          .teamPolicy = teamPolicy, .auth = authentication};
    installSharingServices(sharingServices);
    const TranscriptScreenServices transcriptScreenServices{.store = sessionHistory, .live = sessionController, .activeSessions = activeSessions,
                                                            .layout = layout, .appState = appState};
    auto *transcriptScreen = put<TranscriptScreen>(Kind::Plain, transcriptScreenEnvironment(transcriptScreenServices));
    auto *audioImports = put<AudioImportService>(
        Kind::Plain,
        audioImportNeighbours(AudioImportServices{.aiProcessing = aiProcessing, .cloudSync = cloudSync, .device = deviceInfo,
                                                   .topics = topicController, .store = sessionHistory, .session = sessionController,
                                                   .whisper = whisper, .speechProviders = sttManager}),
        MediaLengthProbe::ffmpeg());
    auto *importRuns =
        put<ImportRunCoordinator>(Kind::Permanent, importRunNeighbours(sessionHistory, embeddings, sessionController));
    localAiNamed().imports = importRuns;
    speechWork->imports = importRuns;
    sessionLaterNamed.imports = importRuns;
    sessionLaterNamed.fileImports = audioImports;
    installedPromptSources().imports = importRuns;
    // The sessions list is composed again when the import tile shows or goes.
    followImportTile(importRuns);
    auto *sessionTypes = put<CustomSessionTypeController>(Kind::Permanent, customSessionTypeStore(*personalizationStore),
                                                        customSessionTypeSetup(userRepository));
    accountLaterNamed.sessionTypes = sessionTypes;
    meeting_types::install(meeting_types::AppServices{.sessionTypes = sessionTypes, .prompts = customPrompts});
    installMeetingImport(MeetingImportServices{.coordinator = importRuns, .store = sessionHistory, .cloudSync = cloudSync,
                                               .device = deviceInfo, .sessionTypes = sessionTypes});
    // The dashboard's prompt translations are named once they are built, further down.
    const auto dashboardServices = std::make_shared<DashboardServices>(DashboardServices{
        .users = userRepository, .history = sessionHistory, .session = sessionController, .topics = topicController,
        .teamTopics = teamTopics, .speechDefault = speechDefault});
    DashboardServices &dashboardServicesLater = *dashboardServices;
    auto *dashboard = put<DashboardController>(Kind::Plain, dashboardSources(dashboardServices));
    topicServicesNamed.dashboard = dashboard;
    highlightCaptureLater.dashboard = dashboard;
    plannedSessionsServicesLater.dashboard = dashboard;
    accountLaterNamed.dashboard = dashboard;
    installSearchServices(std::make_shared<SearchServices>(
        SearchServices{.store = sessionHistory, .highlights = highlights, .dashboard = dashboard}));
    // The main window's drops reach the store, the dashboard, the attachments, the live session and the imports.
    DesktopDropServicesHost::app().name(DesktopDropServices{.history = sessionHistory, .dashboard = dashboard,
                                                            .attachments = attachmentService, .session = sessionController,
                                                            .imports = audioImports});
    installCustomSessionTypeDialogNeighbours(sessionTypes, dashboard);
    installSessionsTopBarEnvironments(SessionsTopBarServices{.store = sessionHistory, .session = sessionController, .users = userRepository,
                                                             .dashboard = dashboard, .importRuns = importRuns, .imports = audioImports});
    start_sheet_wiring::installNeighbours(live_session_wiring::startSheetNeighbours(
        *dashboard, *sessionController, *cloudSync, *sttManager, *sessionHistory, *userRepository));
    start_sheet_wiring::installPickerVisibility(live_session_wiring::startSheetPickerVisibility());
    GeneralSettingsModel::setAppServices(
        GeneralSettingsModel::AppServices{.account = settings_wiring::accountSettings(accountSettings),
                                          .users = settings_wiring::userProfile(userRepository),
                                          .dashboard = settings_wiring::dashboardChoice(dashboard)});
    connectPickerDefaultsToDashboard(dashboard);
    auto *sidebar = put<SidebarController>(Kind::Permanent);
    // The window's shell binds to what start-up has made by now; the saved contexts follow below.
    ShellServices &window = ShellServicesHost::app().naming();
    window.active = activeSessions;
    window.store = sessionHistory;
    window.sessionSettings = localSessionSettings;
    window.authentication = authentication;
    window.highlights = highlights;
    window.liveChat = liveChat;
    window.topics = topicController;
    window.teamTopics = teamTopics;
    window.ai = aiProcessing;
    window.session = sessionController;
    window.follower = realtimeSync;
    window.transcriptScreen = transcriptScreen;
    window.types = sessionTypes;
    window.pickers = &PickerVisibilityService::instance();
    window.dashboard = dashboard;
    window.sidebar = sidebar;
    window.imports = importRuns;
    window.whisper = whisper;
    window.users = userRepository;
    window.webhookEvents = webhookEvents;
    window.accountSettings = accountSettings;
    window.personalization = personalizationStore;
    window.vocabulary = vocabulary;
    window.cloudSync = cloudSync;
    ShellServicesHost::app().named();
    auto *promptUsage = put<PromptUsageService>(Kind::Permanent, promptUsageAccount());
    fireAndForget(promptUsage->loadUsageData(), QStringLiteral("[AppInit] Prompt usage loading failed"), FailureLogLevel::Warning);

    // Rating and referral prompts, meeting AI, transcripts, feedback and sharing.
    auto *ratings = co_await reg.putAsync<RatingRequestService>(buildRatingRequests);
    SupportActionsQml::setAppRatings(ratings);
    if (!run.isCurrent()) co_return;
    auto *referrals = co_await reg.putAsync<ReferralPromptService>(buildReferralPrompts);
    if (!run.isCurrent()) co_return;
    sessionLaterNamed.ratings = ratings;
    sessionLaterNamed.referrals = referrals;
    // The language-model gateway of the user's AI choice, for the meeting AI and the transcripts.
    const std::shared_ptr<assistant::ModelRequests> models = assistant::makeLlmModelRequests();
    const MeetingAiServices meetingAi{.history = sessionHistory, .dashboard = dashboard, .cloudSync = cloudSync};
    auto *summaries = put<MeetingSummaryService>(Kind::Plain, models, meetingSummaryEnvironment(meetingAi));
    {
        ShellServices &shell = ShellServicesHost::app().naming();
        shell.summaries = summaries;
        ShellServicesHost::app().named();
    }
    auto *messages = put<MessageService>(Kind::Plain, chat_wiring::chatSenderSources(chat_wiring::MessageServices{
                                                           .llm = llm, .session = sessionController, .sessionTypes = sessionTypes,
                                                           .users = userRepository, .stt = sttManager, .store = sessionHistory}));
    // The topic chat panes and the details chats the screens make.
    const TopicNotesSources topicNotes{.index = notesIndex, .cloudFill = notesCloudFill, .embedding = notesEmbedding, .retrieval = retrieval};
    installTopicChatSources(std::make_shared<TopicChatSources>(TopicChatSources{
        .store = topicChats, .notes = topicNotes, .messages = messages, .dashboard = dashboard, .prompts = customPrompts, .promptUsage = promptUsage}));
    session_chat_wiring::installSessionChatSources(std::make_shared<session_chat_wiring::SessionChatSources>(session_chat_wiring::SessionChatSources{
        .liveChat = liveChat, .messages = messages, .chatHistory = chatHistory, .store = sessionHistory, .session = sessionController,
        .cloudSync = cloudSync, .topics = topicController, .prompts = customPrompts, .dashboard = dashboard, .promptUsage = promptUsage,
        .notes = topicNotes}));
    auto *minutes = put<MeetingMinutesService>(Kind::Plain, models, meetingMinutesEnvironment(meetingAi));
    auto *speakerNaming = put<SpeakerIdentificationService>(Kind::Plain, models, speakerIdentificationEnvironment(sessionHistory, aiProcessing));
    sessionLaterNamed.summaries = summaries;
    sessionLaterNamed.minutes = minutes;
    sessionLaterNamed.speakerNaming = speakerNaming;
    historyServices.speakerNaming = speakerNaming;
    auto *cleaner =
        put<TranscriptCleanerService>(Kind::Plain, models,
                                      transcripts_wiring::serviceSources(vocabulary, *sessionHistory));
    auto *cleanups = put<TranscriptCleanerController>(Kind::Plain, transcripts_wiring::cleanupSessions(*sessionHistory), *cleaner,
                                                      transcripts_wiring::controllerNeighbours());
    auto *transcriptViews = put<TranscriptViewServices>(Kind::Plain,
                                std::make_unique<HistorySessionEditWriter>(sessionHistory,
                                                                           [] {
                                                                               firebase::FirebaseApp *app = RegionalFirestoreService::app();
                                                                               return app ? app->auth().currentUid() : QString();
                                                                           }),
                                std::make_unique<LiveSessionPauseMarker>(sessionController));
    TranscriptViewsHost::app().name(TranscriptViewsNamed{.views = transcriptViews, .cleanups = cleanups, .cleaner = cleaner});
    transcripts_wiring::forwardNotesConflictLosses();
    auto *savedContexts = put<SessionContextController>(Kind::Plain, makeSessionContextSources(*personalizationStore, attachmentService));
    sessions::nameAppController(savedContexts);
    {
        ShellServices &shell = ShellServicesHost::app().naming();
        shell.contexts = savedContexts;
        ShellServicesHost::app().named();
    }
    attachmentNeighboursLater.savedContexts = savedContexts;
    accountLaterNamed.sessionContexts = savedContexts;
    auto *promptTranslationService = put<PromptTranslationService>(Kind::Plain);
    co_await promptTranslationService->init();
    if (!run.isCurrent()) co_return;
    dashboardServicesLater.translations = put<PromptTranslationController>(Kind::Permanent, promptTranslationService,
                                                                       promptTranslationSources(userRepository, dashboard));
    HeldPromptTranslationSources::app().name(dashboardServicesLater.translations, userRepository);
    auto *todoExports = put<TodoExportService>(Kind::Plain, todoExportNeighbours(sessionHistory, webhookEvents));
    topicDetailsLater.todoExports = todoExports;
    session_details_wiring::installLateServices(session_details_wiring::LateServices{
        .rating = ratings, .referral = referrals, .attachments = attachmentService,
        .todoExports = todoExports, .users = userRepository, .minutes = minutes, .account = accountSettings,
        .teamPolicy = teamPolicy, .cleaner = cleanups});
    const LiveContextServices liveContext{.session = sessionController, .history = sessionHistory, .users = userRepository,
                                          .dashboard = dashboard, .aiProcessing = aiProcessing, .localLlm = localLlm};
    meeting_ai::nameAppTranscriptSummary(put<TranscriptSummaryService>(Kind::Plain, models, transcriptSummaryLiveSession(liveContext)));
    // The suggestions' settings controller and the alerts are named once made, below.
    const auto suggestionLater = std::make_shared<live_suggestion_wiring::SuggestionLaterServices>();
    live_suggestion_wiring::SuggestionLaterServices &suggestionLaterNamed = *suggestionLater;
    auto *suggestions = put<FeedbackService>(
        Kind::Plain, live_session_wiring::liveSession(),
        live_suggestion_wiring::liveSuggestionSources(live_suggestion_wiring::SuggestionServices{
            .session = sessionController, .store = sessionHistory, .whisper = whisper, .speechProviders = sttManager,
            .users = userRepository, .topics = topicController, .teamTopics = teamTopics, .liveChat = liveChat,
            .analytics = productAnalytics, .webhookEvents = webhookEvents, .later = suggestionLater}));
    auto *referenceAnswers = reg.put<ReferenceAnswerService>(
        makeReferenceAnswerService(*attachmentRunState, *attachmentStore, liveContext), Kind::Permanent);
    localAiWork->referenceAnswers = referenceAnswers;
    {
        ShellServices &shell = ShellServicesHost::app().naming();
        shell.referenceAnswers = referenceAnswers;
        shell.attachments = stagedAttachments->data();
        shell.embedding = notesEmbeddings->data();
        ShellServicesHost::app().named();
    }
    attachments::installReferenceAnswers(referenceAnswers);
    auto *feedback = put<FeedbackController>(
        Kind::Plain, live_session_wiring::liveSession(),
        live_suggestion_wiring::suggestionTimerSources(live_suggestion_wiring::SuggestionTimerServices{
            .session = sessionController, .audio = audio, .whisper = whisper, .speechProviders = sttManager,
            .suggestions = suggestions, .referenceAnswers = referenceAnswers, .aiProcessing = aiProcessing,
            .later = suggestionLater}));
    suggestionLaterNamed.settings = feedback;
    account_screen_services::installFeedbackNotifications(feedbackNotifications(feedback));  // the first run's switch
    MeetingSettingsModel::setAppServices(
        MeetingSettingsModel::AppServices{.dashboard = settings_wiring::dashboardChoice(dashboard),
                                          .sessionSettings = settings_wiring::sessionPreferences(localSessionSettings),
                                          .feedback = settings_wiring::suggestionSettings(feedback),
                                          .users = settings_wiring::userProfile(userRepository),
                                          .voiceDetection = settings_wiring::voiceDetection(sttManager)});
    AiProcessingSettingsModel::setLiveSuggestions(live_suggestion_wiring::liveSuggestionSwitch(feedback));
    live_suggestion_wiring::startLiveChatPerSession(sessionController, liveChat, activeSessions);
    live_topic_context::preloadPerSession(sessionController);
    Settings::instance().setSuggestionPreferenceTargetProvider(
        [suggestionSettings = QPointer<FeedbackController>(feedback)]() -> SuggestionPreferenceTarget * { return suggestionSettings.data(); });
    const SessionMergerServices mergerServices{.aiProcessing = aiProcessing, .store = sessionHistory, .savedContexts = savedContexts,
                                               .cloudSync = cloudSync, .topics = topicController, .mailer = mailer,
                                               .speakerNaming = speakerNaming, .summaries = summaries, .minutes = minutes,
                                               .tracker = tracker};
    put<SessionMerger>(Kind::Plain, makeSessionMergeSources(mergerServices));
    // The merge's team-topic gates are the pickers' gate: a session kept only on this device
    // refuses team topics.
    MergeSessionsFlow::setAppSources([gates = TeamTopicAssignmentGate::mergeGates(team_topic_choice::assignmentGateEnvironment()),
                                      screen = MergeScreenServices{.merger = mergerServices, .dashboard = dashboard,
                                                                   .pickerVisibility = {}, .teamTopics = teamTopics}] {
        MergeScreenServices made = screen;
        made.pickerVisibility = &PickerVisibilityService::instance();
        return makeMergeSessionsSources(made, gates);
    });
    auto *shareService = put<ShareService>(Kind::Plain, shareServiceEnvironment(sharingServices));
    auto *shareController = put<ShareController>(Kind::Plain, shareService, shareControllerEnvironment(sharingServices));
    installShareService(shareService, shareController);
    ShareDialogModel::setController(shareController);
    ShareLinkRouteModel::setSources(shareLinkRouteSources(sharingServices));
    ShareManagementModel::setAppSources(shareManagementSources());

    // Notifications, the tray (guarded), app links and launch at login.
    auto *notificationService = co_await reg.putAsync<NotificationService>(buildNotificationService);
    if (!run.isCurrent()) co_return;
    info("NotificationService registered");
    notifications::nameAppService(notificationService);
    liveSessionNamed.notifications = notificationService;
    suggestionLaterNamed.alerts = notificationService;
    live_suggestion_wiring::connectSuggestionMenu(notificationService, feedback);
    try {
        std::function<QCoro::Task<std::unique_ptr<TrayService>>()> trayBuilder = [sessionController, localization, layout,
                                                                                 dashboard] {
            return buildTray(sessionController, localization, layout, dashboard);
        };
        QCoro::Task<TrayService *> registering = reg.putAsync<TrayService>(std::move(trayBuilder));
        TrayService *tray = co_await std::move(registering);
        if (!run.isCurrent()) co_return;
        {
            ShellServices &shell = ShellServicesHost::app().naming();
            shell.tray = tray;
            ShellServicesHost::app().named();
        }
        SystemSettingsModel::setAppTray(settings_wiring::trayControl(tray));
        info("TrayService initialized for MacOS");
    } catch (const std::exception &e) {
        if (run.isCurrent()) logger().e("[AppInit] Error initializing TrayService: " + exceptionText(e));
    }
    if (!run.isCurrent()) co_return;
    accountLaterNamed.appLinks = put<AppLinksService>(Kind::Permanent, externalSessionActions());
    info("App links service initialized");
    if (steps.supportsWindowManager()) co_await configureLaunchAtLogin(steps);
}

StartupSteps &installedSteps() {
    static StartupSteps steps = StartupSteps::defaults();
    return steps;
}

}  // namespace

PromptAppSources &appPromptSources() { return installedPromptSources(); }

StartupSteps &StartupSteps::current() { return installedSteps(); }
void StartupSteps::install(StartupSteps steps) { installedSteps() = std::move(steps); }
void StartupSteps::resetToDefaults() { installedSteps() = defaults(); }

QCoro::Task<void> initializeApp() {
    const RunGeneration run;
    try {
        co_await runInitialization(StartupSteps::current());
    } catch (...) {
        // A run overtaken by the retry fails quietly: nobody waits for it any more.
        if (!run.isCurrent()) co_return;
        logger().e("[AppInit] Error during app initialization", exceptionText(std::current_exception()));
        throw;
    }
}

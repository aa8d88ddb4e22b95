/*
 * Creates the app's services in one fixed sequence and puts them in the service registry, where
 * they find each other by type. initializeApp passes the installed StartupSteps to
 * runInitialization; these steps supply the platform-dependent actions and can be replaced as a
 * whole. The order matters: constructors take pointers made by earlier steps, and an awaited step
 * finishes before the next service is created. Callbacks that need a later service look it up when
 * called. Some failures are logged and passed over, others end the start and are rethrown. A few
 * tasks are started without being awaited and run beside the sequence.
 */
#include "main/initialize_app.h"

#include "main/app_root.h"
#include "main/bounded_wait.h"
#include "main/meeting_prompt_wiring.h"
#include "main/service_registry.h"
#include "main/startup_texts.h"
#include "controllers/account_settings_controller.h"
#include "controllers/active_session_controller.h"
#include "controllers/ai_processing_controller.h"
#include "controllers/app_update_controller.h"
#include "controllers/calendar_connect_controller.h"
#include "controllers/cloud_sync_controller.h"
#include "controllers/conversation_history_controller.h"
#include "controllers/custom_prompt_controller.h"
#include "controllers/custom_session_type_controller.h"
#include "controllers/custom_vocabulary_controller.h"
#include "controllers/dashboard_controller.h"
#include "controllers/feedback_controller.h"
#include "controllers/highlight_controller.h"
#include "controllers/llm_controller.h"
#include "controllers/local_llm_controller.h"
#include "controllers/local_session_settings_controller.h"
#include "controllers/omi_controller.h"
#include "controllers/planned_sessions_controller.h"
#include "controllers/prompt_translation_controller.h"
#include "controllers/session_context_controller.h"
#include "controllers/session_controller.h"
#include "controllers/session_history_controller.h"
#include "controllers/share_controller.h"
#include "controllers/sidebar_controller.h"
#include "controllers/today_calendar_controller.h"
#include "controllers/topic_controller.h"
#include "controllers/transcript_cleaner_controller.h"
#include "controllers/transcript_screen.h"
#include "controllers/watch_controller.h"
#include "services/app_check_service.h"
#include "services/apple_pcc_service.h"
#include "services/attachment_embedding_queue.h"
#include "services/attachment_extraction/extraction_worker.h"
#include "services/attachment_indexing_queue.h"
#include "services/attachment_run_state.h"
#include "services/attachment_service.h"
#include "services/attachment_staging.h"
#include "services/attachment_store.h"
#include "services/attachment_sync.h"
#include "services/audio_import_service.h"
#include "services/bundled_diarizer_assets.h"
#include "services/calendar/calendar_connection_service.h"
#include "services/calendar/calendar_context_attacher.h"
#include "services/calendar/device_calendar_service.h"
#include "services/calendar/google_calendar_auth.h"
#include "services/callable_service.h"
#include "services/chat/chat_history_repository.h"
#include "services/chat/conversation_sync_service.h"
#include "services/chat/message_service.h"
#include "services/chat/realtime_chat_service.h"
#include "services/company_context_service.h"
#include "services/context_retrieval_service.h"
#include "services/desktop_speech_default_service.h"
#include "services/desktop_speech_downloads.h"
#include "services/device_capability_service.h"
#include "services/device_info_service.h"
#include "services/embedding_service.h"
#include "services/embedding_speed_test_service.h"
#include "services/facebook_attribution_service.h"
#include "services/feedback_service.h"
#include "services/file_context_prompt_service.h"
#include "services/google_sign_in_service.h"
#include "services/inactivity_monitor.h"
#include "services/inactivity_ui_coordinator.h"
#include "services/layout_service.h"
#include "services/live_activity_service.h"
#include "services/local_ai_device_test_service.h"
#include "services/local_llm_selector.h"
#include "services/meeting_detection/application_meeting_prompter.h"
#include "services/meeting_detection/calendar_meeting_prompter.h"
#include "services/meeting_detection/meeting_prompt_coordinator.h"
#include "services/meeting_end/meeting_end_prompt_service.h"
#include "services/meeting_import/import_run_coordinator.h"
#include "services/meeting_minutes_service.h"
#include "services/meeting_summary_service.h"
#include "services/meeting_types_service.h"
#include "services/model_download_manager.h"
#include "services/model_upgrade_prompt_service.h"
#include "services/nemotron_encoder_upgrade_service.h"
#include "services/nemotron_model_repair_service.h"
#include "services/notifications/fcm_message_handler.h"
#include "services/notifications/fcm_token_service.h"
#include "services/notifications/global_notification_service.h"
#include "services/notifications/intercom_service.h"
#include "services/notifications/mailer_send_service.h"
#include "services/notifications/notification_service.h"
#include "services/notifications/webhook_event_service.h"
#include "services/personalization_store.h"
#include "services/personalization_sync.h"
#include "services/product_analytics_service.h"
#include "services/prompt_library.h"
#include "services/prompt_translation_service.h"
#include "services/prompt_usage_service.h"
#include "services/rating_request_service.h"
#include "services/realtime_sync_service.h"
#include "services/reference_answer_service.h"
#include "services/referral_prompt_service.h"
#include "services/search_model_auto_download.h"
#include "services/secure_storage_service.h"
#include "services/session_live_activity_handler.h"
#include "services/session_merger.h"
#include "services/session_notes_cloud_fill.h"
#include "services/session_notes_embedding_queue.h"
#include "services/session_notes_index.h"
#include "services/session_start_progress.h"
#include "services/session_tracker.h"
#include "services/share_service.h"
#include "services/speaker_identification_service.h"
#include "services/stt/omi_transcript_source.h"
#include "services/stt/stt_provider_manager.h"
#include "services/stt/stt_provider_registry.h"
#include "services/todo_export_service.h"
#include "services/topics/topic_overview_service.h"
#include "services/transcript_cleaner_service.h"
#include "services/transcript_summary_service.h"
#include "utils/app_links_service.h"
#include "utils/audio_manager.h"
#include "utils/authentication_repository.h"
#include "utils/llm_service.h"
#include "l10n/localization_manager.h"
#include "l10n/user_language_source.h"
#include "utils/nemotron_engine.h"
#include "utils/parakeet_engine.h"
#include "utils/tray_service.h"
#include "utils/user_repository.h"
#include "utils/whisper_engine.h"
#include "controllers/app_state_controller.h"
#include "utils/logger.h"
#include "runtime/task_helpers.h"
#include "utils/reading_scale_service.h"
#include "utils/theme_service.h"
#include "utils/toast_service.h"

#include <QPointer>

#include <qcoro/qcorosignal.h>

namespace {

using Kind = ServiceRegistry::Kind;

void info(const QString &message) { logger().i("[AppInit] " + message); }

QString whatOf(const std::exception_ptr &error) { return exceptionText(error); }

// Builds the service from the constructor arguments, gives ownership to the registry and returns a
// plain pointer, which later steps hand on as a dependency.
template <class T, class... Args>
T *put(Kind kind, Args &&...args) {
    return registry().put<T>(std::make_unique<T>(std::forward<Args>(args)...), kind);
}

// Gives a branch with nothing to do a finished task, so that both outcomes of a choice can return
// the same type.
QCoro::Task<void> noop() { co_return; }

// Resolves once the session history store reports its database ready.
QCoro::Task<void> untilDatabaseReady(QPointer<SessionHistoryController> store) {
    while (store && !store->isDatabaseReady()) co_await qCoro(store.data(), &SessionHistoryController::databaseReadyChanged);
}

// Ends local AI work: reference answers, local generation and private cloud compute.
QCoro::Task<void> stopLocalAi() {
    // The reference stop is only started here and awaited at the end. The two direct cancellations
    // therefore run while it is still under way, rather than after it has finished.
    QCoro::Task<void> referenceStop = noop();
    if (auto *reference = registry().find<ReferenceAnswerService>()) referenceStop = reference->stop();
    LLMService::instance().cancelLocalGeneration();
    ApplePccService::requestCancellation();
    co_await std::move(referenceStop);
}

// runInitialization does not await this task, so a failure has to be caught and logged here to be
// noticed. The controller is held by QPointer: if it has been destroyed, the call is skipped.
QCoro::Task<void> observeAiPermissions(QPointer<AiProcessingController> controller,
                                       QPointer<AccountSettingsController> accountSettings) {
    try {
        if (controller) co_await controller->observePermissions(accountSettings.data());
    } catch (const std::exception &e) {
        logger().w("[AppInit] AI processing preference initialization failed", QString::fromUtf8(e.what()));
    }
}

// Started without being awaited, like observeAiPermissions, and for that reason it also turns its
// own failure into a warning. Start-up goes on whether or not staging comes up.
QCoro::Task<void> startAttachmentStaging(QPointer<AttachmentStaging> staging) {
    try {
        if (staging) co_await staging->start();
    } catch (const std::exception &e) {
        logger().w("[AppInit] Attachment staging initialization failed", QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> liveActivityConsistencyCheck(QPointer<SessionLiveActivityHandler> handler) {
    try {
        // The pause also lets the sequence move on: this task is started in step 90, but
        // SessionController is registered in step 91. A lookup made at once would find no
        // controller and report that no session is present, so the lookup has to stay after the
        // sleep.
        co_await Clock::instance().sleep(std::chrono::milliseconds(300));
        const auto *session = registry().find<SessionController>();
        // A paused session counts as present; a missing controller counts as no session.
        const bool present = session && (session->isActive() || session->isPaused());
        if (handler) co_await handler->ensureLiveActivityConsistency(present);
    } catch (const std::exception &e) {
        logger().w("[AppInit] LiveActivity startup consistency check failed", QString::fromUtf8(e.what()));
    }
}

// Hands over the tray only if init() ends within 5 seconds. On a failure or a time-out waitBounded
// throws, co_return is not reached and the unique_ptr deletes the tray, so there is nothing to
// register. Step 131 catches the exception.
QCoro::Task<std::unique_ptr<TrayService>> buildTray() {
    auto tray = std::make_unique<TrayService>();
    QPointer<TrayService> guard(tray.get());
    // Named locals, not temporaries, inside co_await expressions: GCC 12 may destroy such
    // temporaries twice.
    std::function<QCoro::Task<void>()> work = [guard]() -> QCoro::Task<void> { return guard ? guard->init() : noop(); };
    std::function<std::exception_ptr()> onTimeout = [] {
        return std::make_exception_ptr(std::runtime_error("TrayService init timed out"));
    };
    co_await waitBounded(std::move(work), std::chrono::seconds(5), std::move(onTimeout));
    co_return std::move(tray);
}

// Asynchronous builders: create the service and await its init().
template <class T>
QCoro::Task<std::unique_ptr<T>> buildAndInit() {
    // The service stays in a local unique_ptr until init() is done, so the registry is handed one
    // that is ready for use. If init() throws, the service is deleted and the exception goes on to
    // the caller.
    auto service = std::make_unique<T>();
    co_await service->init();
    co_return std::move(service);
}

QCoro::Task<std::unique_ptr<LocalSessionSettingsController>> buildLocalSessionSettings() {
    return buildAndInit<LocalSessionSettingsController>();
}

// A failure of a launch-at-login change that ran out of its 5 seconds.
class LaunchAtLoginTimeout : public std::runtime_error {
public:
    // A type of its own lets configureLaunchAtLogin log a time-out as a warning and other failures
    // as errors. As it derives from std::exception, its handler has to stand before the general
    // one.
    LaunchAtLoginTimeout() : std::runtime_error("timed out") {}
};

// Works in two stages: ask whether the app should launch at login, then apply the answer. False is
// applied as well, so switching the option off also takes effect. If the question itself throws,
// nothing is changed.
QCoro::Task<void> configureLaunchAtLogin(const StartupSteps &steps) {
    bool enable = false;
    try {
        // An unset startOnBoot counts as false.
        enable = steps.startOnBoot && steps.startOnBoot();
    } catch (const std::exception &e) {
        logger().e("[AppInit] Error setting up/configuring launch at startup", QString::fromUtf8(e.what()));
        co_return;
    }
    try {
        // The callable is copied into the work instead of being reached through steps. After a
        // time-out the change may still be running when the caller's steps are gone, while the
        // copy lives on in the frame that runs the work.
        auto change = steps.setLaunchAtLogin;
        std::function<QCoro::Task<void>()> work = [change, enable]() -> QCoro::Task<void> {
            return change ? change(enable) : noop();
        };
        std::function<std::exception_ptr()> onTimeout = [] { return std::make_exception_ptr(LaunchAtLoginTimeout()); };
        co_await waitBounded(std::move(work), std::chrono::seconds(5), std::move(onTimeout));
        info(enable ? QStringLiteral("Launch at startup enabled.") : QStringLiteral("Launch at startup disabled."));
    } catch (const LaunchAtLoginTimeout &) {
        logger().w("[AppInit] Launch at startup configuration timed out");
    } catch (const std::exception &e) {
        logger().e("[AppInit] Launch at startup configuration failed", QString::fromUtf8(e.what()));
    }
}

QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

// Takes the steps by value, so installing others during a run does not affect it. An exception
// from a step without its own try block leaves this function at once; services registered up to
// that point are not taken out again here.
QCoro::Task<void> runInitialization(StartupSteps steps) {
    auto &reg = registry();

    co_await steps.initializeWindowManager();  // 1
    // A failing menu is logged and the sequence continues, whereas a failure of the window manager
    // step above ends the start.
    try {                                       // 2
        steps.installApplicationMenu();
        info("macOS Edit menu initialized with paste support");
    } catch (const std::exception &e) {
        logger().e("[AppInit] Failed to initialize macOS Edit menu", QString::fromUtf8(e.what()));
    }
    // The pointer is kept for steps 30 and 92, whose constructors take it.
    auto *secureStorage = put<SecureStorageService>(Kind::Permanent);  // 3
    info("SecureStorageService registered");
    // The cloud app has to be set up before the steps that build on it, such as the app check and
    // the document database. There is no try block here: if it fails, start-up ends.
    co_await steps.initializeFirebase();              // 4
    co_await AppCheckService::instance().initialize();  // 5
    put<ProductAnalyticsService>(Kind::Plain)->initialize();  // 6 (started)
    steps.configureDocumentDatabase();                 // 7
    info("Firebase initialized and persistence enabled");
    // Google sign-in is treated as optional: its failure is logged and the sequence goes on to the
    // remote config.
    try {  // 8
        co_await GoogleSignInService::instance().initialize();
        info("GoogleSignInService initialized successfully");
    } catch (const std::exception &e) {
        logger().e("[AppInit] Failed to initialize GoogleSignInService", QString::fromUtf8(e.what()));
    }
    co_await steps.initializeRemoteConfig();  // 9
    info("Remote config initialized");
    co_await steps.initializeSettings();  // 10
    info("Settings initialized");
    steps.tagRenderer();  // 11
    co_await FacebookAttributionService::initialize();  // 12
    info("Facebook SDK initialization completed");
    put<CallableService>(Kind::Plain);  // 13
    auto *userRepository = put<UserRepository>(Kind::Plain);  // 14
    info("UserRepository registered");
    // Steps 15 to 17 create the calendar sources. The prompter in step 19 takes the first two and
    // TodayCalendarController in step 49 takes all three, so these lines must stay above both.
    auto *googleCalendarAuth = put<GoogleCalendarAuth>(Kind::Permanent);  // 15
    auto *calendarConnections = put<CalendarConnectionService>(Kind::Permanent);  // 16
    auto *deviceCalendars = put<DeviceCalendarService>(Kind::Permanent);  // 17
    deviceCalendars->load();
    put<CalendarConnectController>(Kind::Permanent);  // 18
    auto *calendarPrompter = put<CalendarMeetingPrompter>(Kind::Permanent, googleCalendarAuth, calendarConnections);  // 19
    // Awaited here so that the earlier dismissals are loaded before step 96 hands the prompter to
    // the meeting prompts.
    co_await calendarPrompter->loadPersistedDismissals();
    info("CalendarMeetingPrompter registered; start deferred until after SessionController");
    put<FcmTokenService>(Kind::Permanent);  // 20
    put<FcmMessageHandler>(Kind::Permanent);  // 21
    info("FCM notification services registered");
    put<InactivityMonitor>(Kind::Permanent);  // 22
    info("InactivityMonitor registered");
    put<MeetingTypesService>(Kind::Permanent);  // 23
    info("MeetingTypesService registered");
    co_await PromptLibrary::importPrompts();  // 24
    info("Prompts imported");
    steps.applyMacFacts();  // 25
    // Used only in the two log texts below. Whether an engine is registered is decided by the
    // separate support checks.
    const bool appleSilicon = steps.isAppleSilicon();
    if (steps.isWhisperOfflineDiarizationSupported()) BundledDiarizerAssets::instance().ensureSeeded();  // 26
    // On a machine without support the engine is not registered at all, so code that looks it up
    // has to allow for its absence. The same holds for the engines of step 28.
    if (steps.isParakeetSupported()) {  // 27
        put<ParakeetEngine>(Kind::Plain);
        info("ParakeetEngine registered (macOS Apple Silicon=" + boolText(appleSilicon) +
             ", iOS Parakeet capable=false)");
    }
    if (steps.isNemotronSupported()) {  // 28
        // Two objects of one class are told apart by their tag. The same two strings choose the
        // texts in streaming_engine_notice.cpp, so a tag has to be changed in both places;
        // otherwise the engine falls through to the Parakeet notice.
        reg.put<NemotronEngine>(std::make_unique<NemotronEngine>(), Kind::Tagged, QStringLiteral("nemotron"));
        reg.put<NemotronEngine>(NemotronEngine::multilingual(), Kind::Tagged, QStringLiteral("nemotron_multilingual"));
        info("NemotronEngine registered for English and multilingual (macOS Apple Silicon=" + boolText(appleSilicon) +
             ")");
    }
    STTProviderRegistry::initializeProviders();  // 29
    auto *sttManager = put<STTProviderManager>(Kind::Permanent, secureStorage);  // 30
    // The manager is already registered while it loads. Waiting here means that
    // DesktopSpeechDefaultService, which receives it in step 92, gets a loaded one.
    co_await sttManager->waitUntilLoaded();
    info("STT providers initialized");
    put<LayoutService>(Kind::Permanent);  // 31
    put<ThemeService>(Kind::Plain);  // 32
    put<ReadingScaleService>(Kind::Plain);  // 33
    // Needs the user repository of step 14, as the localization manager is tied to it in the same
    // statement.
    followUserLanguage(put<LocalizationManager>(Kind::Plain), userRepository);  // 34
    put<AppUpdateController>(Kind::Plain);  // 35
    put<MailerSendService>(Kind::Plain);  // 36
    // Registered first and initialized afterwards, so the service can be found while init() is
    // still running. The services made with buildAndInit do it the other way round.
    co_await put<DeviceInfoService>(Kind::Plain)->init();  // 37
    put<DeviceCapabilityService>(Kind::Plain);  // 38
    put<IntercomService>(Kind::Plain);  // 39
    auto *cloudSync = put<CloudSyncController>(Kind::Plain);  // 40
    put<SessionTracker>(Kind::Plain);  // 41
    put<ActiveSessionController>(Kind::Plain);  // 42
    auto *sessionHistory = put<SessionHistoryController>(Kind::Plain);  // 43
    SessionStartProgress::instance().setListener(SessionStartProgress::SlowNotice{  // 44
        [] {
            // The history is looked up when the question is asked, so the callback holds no
            // pointer that could go stale. Without a history the answer is false, the same as for
            // a user with no earlier sessions.
            auto *history = registry().find<SessionHistoryController>();
            return history && history->hasPriorSessions();
        },
        [](bool firstStart) -> std::optional<QString> {
            ToastService::Options options;
            options.persistent = true;
            // The body and the title below are chosen by the same flag and have to be kept in
            // step.
            options.description = firstStart ? startup_texts::sessionStartSlowFirstBody()
                                             : startup_texts::sessionStartSlowBody();
            return ToastService::showInfo(
                firstStart ? startup_texts::sessionStartSlowFirstTitle() : startup_texts::sessionStartSlowTitle(),
                std::move(options));
        }});
    put<PersonalizationStore>(Kind::Permanent);  // 45
    {  // 46: bounded by the start-up limit instead of waiting forever
        // The steps below run only once the session database is ready. If that takes longer than
        // databaseReadyLimit, StartupTimeout is thrown; nothing in this function catches it, so
        // the whole start fails instead of hanging. A database that is ready already costs no
        // wait.
        QPointer<SessionHistoryController> store(sessionHistory);
        std::function<QCoro::Task<void>()> work = [store]() { return untilDatabaseReady(store); };
        std::function<std::exception_ptr()> onTimeout = [] { return std::make_exception_ptr(StartupTimeout()); };
        co_await waitBounded(std::move(work), steps.databaseReadyLimit, std::move(onTimeout));
    }
    put<PersonalizationSync>(Kind::Permanent);  // 47
    auto *planned = put<PlannedSessionsController>(Kind::Permanent);  // 48
    put<TodayCalendarController>(Kind::Permanent, googleCalendarAuth, calendarConnections, deviceCalendars,  // 49
                                 sessionHistory, planned);
    put<AttachmentRunState>(Kind::Permanent);  // 50
    // Staging gets a callback because AttachmentService is not created until step 65. The callback
    // looks the service up on each call; as long as there is none, it returns a finished task and
    // deletes nothing.
    auto *staging = put<AttachmentStaging>(Kind::Permanent, [](QString uid) -> QCoro::Task<void> {  // 51
        if (auto *attachments = registry().find<AttachmentService>()) return attachments->deleteForUser(uid);
        return noop();
    });
    put<AttachmentStore>(Kind::Permanent);  // 52
    // The first callback always gives nullopt. The second asks EmbeddingService for its selected
    // profile on each call, since that service is registered only in step 55; before then it gives
    // nullopt too.
    auto *notesIndex = put<SessionNotesIndex>(  // 53
        Kind::Permanent, [] { return std::optional<QString>(); },
        []() -> std::optional<QString> {
            auto *embedding = registry().find<EmbeddingService>();
            return embedding ? embedding->selectedProfile() : std::nullopt;
        });
    put<SessionNotesCloudFill>(Kind::Permanent, notesIndex);  // 54
    put<EmbeddingService>(Kind::Permanent);  // 55
    put<EmbeddingSpeedTestService>(Kind::Permanent);  // 56
    put<FileContextPromptService>(Kind::Permanent);  // 57
    put<AttachmentSync>(Kind::Permanent);  // 58
    // One worker is shared by context retrieval and the indexing queue, so it has to be created
    // before both.
    auto *extraction = reg.put<ExtractionWorker>(ExtractionWorker::createDocumentWorker(), Kind::Permanent);  // 59
    put<ContextRetrievalService>(Kind::Permanent, extraction);  // 60
    put<AttachmentIndexingQueue>(Kind::Permanent, extraction);  // 61
    put<AttachmentEmbeddingQueue>(Kind::Permanent);  // 62
    put<SessionNotesEmbeddingQueue>(Kind::Permanent);  // 63
    put<SearchModelAutoDownload>(Kind::Permanent);  // 64
    put<AttachmentService>(Kind::Permanent);  // 65
    put<CompanyContextService>(Kind::Permanent);  // 66
    // Started after step 65, so that the deletion callback given to staging can already find
    // AttachmentService.
    startAttachmentStaging(staging);  // 67 (started)
    put<CustomPromptController>(Kind::Plain);  // 68
    put<CustomVocabularyController>(Kind::Plain);  // 69
    put<ApplePccService>(Kind::Plain);  // 70
    auto *accountSettings = put<AccountSettingsController>(Kind::Plain);  // 71
    QPointer<AccountSettingsController> accountSettingsGuard(accountSettings);
    // The first callback stops local AI work. The second passes the cloud processing choice for an
    // account on to the account settings, which is why those are created first. The QPointer makes
    // it do nothing once the settings controller has been destroyed.
    auto *aiProcessing = put<AiProcessingController>(  // 72
        Kind::Plain, [] { return stopLocalAi(); },
        [accountSettingsGuard](QString uid, bool enabled) -> QCoro::Task<void> {
            if (!accountSettingsGuard) return noop();
            return accountSettingsGuard->setAiCloudProcessingForAccount(uid, enabled);
        });
    // Not awaited, so the steps below must not count on the permissions having been observed.
    observeAiPermissions(aiProcessing, accountSettings);
    auto *realtimeChat = put<RealtimeChatService>(Kind::Plain);  // 73
    auto *auth = put<AuthenticationRepository>(Kind::Plain);  // 74
    // Brings together the authentication repository, the cloud-sync controller of step 40 and the
    // realtime chat, so it has to come after these three.
    put<ConversationSyncService>(Kind::Plain, auth, cloudSync, realtimeChat);  // 75
    put<HighlightController>(Kind::Plain);  // 76
    put<TopicController>(Kind::Plain);  // 77
    put<LLMController>(Kind::Plain);  // 78
    put<TopicOverviewService>(Kind::Plain);  // 79
    put<AppStateController>(Kind::Plain);  // 80
    put<AudioManager>(Kind::Plain);  // 81
    AudioManager::sweepSttCache();
    put<ModelDownloadManager>(Kind::Permanent);  // 82
    // These three services are registered together or not at all, depending on a single check.
    if (steps.shouldRegisterLocalLlmController()) {  // 83
        put<LocalLlmSelector>(Kind::Permanent);
        put<LocalLlmController>(Kind::Permanent);
        put<LocalAiDeviceTestService>(Kind::Permanent);
    }
    put<WhisperEngine>(Kind::Plain);  // 84
    put<ModelUpgradePromptService>(Kind::Plain);  // 85
    put<ConversationHistoryController>(Kind::Plain);  // 86
    put<ChatHistoryRepository>(Kind::Plain);  // 87
    put<WebhookEventService>(Kind::Plain);  // 88
    put<OmiTranscriptSource>(Kind::Permanent);  // 89
    {  // 90
        // Synchronized while still held locally, so that other code can find the service only
        // after this has finished. The handler takes the registered service, which fixes the order
        // of the two registrations.
        auto liveActivities = std::make_unique<LiveActivityService>();
        co_await liveActivities->synchronizeWithPlatform();
        auto *service = reg.put<LiveActivityService>(std::move(liveActivities), Kind::Permanent);
        info("LiveActivityService registered");
        auto *handler = put<SessionLiveActivityHandler>(Kind::Permanent, service);
        info("SessionLiveActivityHandler registered");
        liveActivityConsistencyCheck(handler);
    }
    // Registered directly after the consistency check was started, with no await in between.
    // Callbacks installed earlier that look for a session begin to find one from here on; steps 92
    // and 94 take the pointer itself.
    auto *sessionController = put<SessionController>(Kind::Plain);  // 91
    auto *downloads = put<DesktopSpeechDownloads>(Kind::Plain);  // 92
    // Takes five objects from steps 3, 14, 30, 91 and the line above. Moving one of those below
    // this line would leave it without a pointer to pass.
    put<DesktopSpeechDefaultService>(Kind::Plain, downloads, sttManager, secureStorage, sessionController,
                                     userRepository);
    if (steps.isNemotronModelRepairSupported()) put<NemotronModelRepairService>(Kind::Plain);  // 93
    put<CalendarContextAttacher>(Kind::Permanent, sessionController);  // 94
    GlobalNotificationService::initialize();  // 95
    // The returned presenter is kept for step 102, so the meeting prompts and the meeting-end
    // prompt work with the same one.
    auto overlayPresenter = meeting_prompts::registerDesktopMeetingPrompts(calendarPrompter);  // 96
    info("MeetingPromptCoordinator registered for desktop overlay");
    put<OmiController>(Kind::Permanent);  // 97
    put<WatchController>(Kind::Plain);  // 98
    put<NemotronEncoderUpgradeService>(Kind::Plain);  // 99
    // The builder is passed as a function and the result is awaited. If its init() throws,
    // start-up ends here, as there is no try block around it.
    co_await reg.putAsync<LocalSessionSettingsController>(buildLocalSessionSettings);  // 100
    put<InactivityUiCoordinator>(Kind::Permanent);  // 101
    meeting_prompts::registerMeetingEndPrompt(overlayPresenter);  // 102
    put<RealtimeSyncService>(Kind::Plain);  // 103
    put<TranscriptScreen>(Kind::Plain);  // 104
    put<AudioImportService>(Kind::Plain);  // 105
    // The first callback always answers false. The second looks up the session controller on each
    // call and answers true only while that controller owns the capture engines; without a
    // controller it answers false.
    put<ImportRunCoordinator>(  // 106
        Kind::Permanent, [] { return false; },
        [] {
            auto *session = registry().find<SessionController>();
            return session && session->ownsCaptureEngines();
        });
    put<CustomSessionTypeController>(Kind::Permanent);  // 107
    put<DashboardController>(Kind::Plain);  // 108
    put<SidebarController>(Kind::Permanent);  // 109
    put<PromptUsageService>(Kind::Permanent)->loadUsageData();  // 110 (started)
    // Built one after the other: the next builder starts only when this one has been initialized
    // and registered, so their times add up.
    co_await reg.putAsync<RatingRequestService>(buildAndInit<RatingRequestService>);  // 111
    co_await reg.putAsync<ReferralPromptService>(buildAndInit<ReferralPromptService>);  // 112
    put<MeetingSummaryService>(Kind::Plain);  // 113
    put<MessageService>(Kind::Plain);  // 114
    put<MeetingMinutesService>(Kind::Plain);  // 115
    put<SpeakerIdentificationService>(Kind::Plain);  // 116
    put<TranscriptCleanerService>(Kind::Plain);  // 117
    put<TranscriptCleanerController>(Kind::Plain);  // 118
    put<SessionContextController>(Kind::Plain);  // 119
    // The translation service finishes init() before its controller is created in step 121.
    co_await put<PromptTranslationService>(Kind::Plain)->init();  // 120
    put<PromptTranslationController>(Kind::Permanent);  // 121
    put<TodoExportService>(Kind::Plain);  // 122
    put<TranscriptSummaryService>(Kind::Plain);  // 123
    put<FeedbackService>(Kind::Plain);  // 124
    // stopLocalAi looks this service up. Until this line has run, its reference part has nothing
    // to stop and only the other two cancellations take effect.
    put<ReferenceAnswerService>(Kind::Permanent);  // 125
    put<FeedbackController>(Kind::Plain);  // 126
    put<SessionMerger>(Kind::Plain);  // 127
    put<ShareService>(Kind::Plain);  // 128
    put<ShareController>(Kind::Plain);  // 129
    // Uses the service's own builder instead of buildAndInit. A failure here ends the start,
    // unlike that of the tray below.
    co_await reg.putAsync<NotificationService>(NotificationService::createBounded);  // 130
    info("NotificationService registered");
    try {  // 131
        // The app can run without a tray: a failure or a time-out in buildTray is logged and the
        // remaining steps still follow.
        co_await reg.putAsync<TrayService>(buildTray);
        info("TrayService initialized for MacOS");
    } catch (const std::exception &e) {
        logger().e("[AppInit] Error initializing TrayService: " + QString::fromUtf8(e.what()));
    }
    put<AppLinksService>(Kind::Permanent);  // 132
    info("App links service initialized");
    // Awaited, but the change itself is bounded to 5 seconds, and its time-out and standard
    // exceptions are logged inside, so they don't turn a finished start into a failed one.
    if (steps.supportsWindowManager()) co_await configureLaunchAtLogin(steps);  // 133
}

// Created with the defaults on first use. Returning a reference lets install and resetToDefaults
// replace the one shared object in place.
StartupSteps &installedSteps() {
    static StartupSteps steps = StartupSteps::defaults();
    return steps;
}

}  // namespace

// Gives access to the shared object itself, so a change made through the reference applies to the
// next call of initializeApp.
StartupSteps &StartupSteps::current() { return installedSteps(); }
void StartupSteps::install(StartupSteps steps) { installedSteps() = std::move(steps); }
void StartupSteps::resetToDefaults() { installedSteps() = defaults(); }

QCoro::Task<void> initializeApp() {
    try {
        co_await runInitialization(StartupSteps::current());
    } catch (...) {
        // Kept in a variable so that the same exception can be logged and then passed on; the
        // caller must learn that the registry is only partly filled.
        const std::exception_ptr error = std::current_exception();
        logger().e("[AppInit] Error during app initialization", whatOf(error));
        std::rethrow_exception(error);
    }
}

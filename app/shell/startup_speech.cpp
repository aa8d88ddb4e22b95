/*
 * Brings up speech recognition and audio capture as two coroutine steps that hand their results on
 * through one shared StartupRun. The first registers the engines this machine supports and loads
 * the speech-to-text manager. The second builds audio, local models, Whisper, live chat, webhooks
 * and live activities on top. It reads the Nemotron pointers left by the first step and the
 * sign-in, chat and app-state services left by startChatAndTopics, so it has to run after both.
 * Where a step waits for a service, it then asks whether its run is still current and leaves
 * without publishing results if not.
 */
#include "shell/startup_run.h"

#include "shell/account_wiring.h"
#include "features/assistant/ai_processing_settings_model.h"
#include "shell/highlight_capture_wiring.h"
#include "shell/chat_wiring.h"
#include "shell/topic_chat_wiring.h"
#include "shell/live_session_wiring.h"
#include "shell/session_history_cloud_wiring.h"
#include "shell/live_suggestion_wiring.h"
#include "shell/local_ai_wiring.h"
#include "features/local_ai/app_local_ai.h"
#include "shell/webhook_wiring.h"
#include "shell/session_webhook_export.h"
#include "shell/speech_default_wiring.h"
#include "features/live_session/active_session_controller.h"
#include "features/assistant/ai_processing_controller.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/chat/conversation_history_controller.h"
#include "features/cloud/custom_vocabulary_controller.h"
#include "features/local_ai/local_llm_controller.h"
#include "features/live_session/session_controller.h"
#include "features/speech/engines/bundled_diarizer_assets.h"
#include "features/cloud/callable_service.h"
#include "features/chat/chat_history_repository.h"
#include "features/chat/conversation_sync_service.h"
#include "features/chat/realtime_chat_service.h"
#include "features/chat/session_chat_store.h"
#include "features/periphery/device_info_service.h"
#include "features/live_session/live_activity_service.h"
#include "features/local_ai/local_ai_device_test_service.h"
#include "features/local_ai/local_llm_selector.h"
#include "features/local_ai/helper_local_generation_engine.h"
#include "features/local_ai/local_llm_dispatch.h"
#include "core/downloads/model_download_manager.h"
#include "features/speech/models/model_upgrade_prompt_service.h"
#include "features/notifications/webhook_event_service.h"
#include "features/periphery/product_analytics_service.h"
#include "features/speech/cloud/secure_storage_service.h"
#include "features/live_session/session_live_activity_handler.h"
#include "features/speech/cloud/omi_transcript_source.h"
#include "features/speech/cloud/stt_provider_manager.h"
#include "features/speech/cloud/stt_provider_registry.h"
#include "features/cloud/account_cloud.h"
#include "features/capture/audio_level_source.h"
#include "features/live_session/live_session_view_sources.h"
#include "features/capture/audio_manager.h"
#include "features/accounts/authentication_repository.h"
#include "firebase/firebase_app.h"
#include "features/speech/engines/nemotron_engine.h"
#include "features/speech/engines/parakeet_engine.h"
#include "features/accounts/user_repository.h"
#include "features/speech/engines/speech_model_assets.h"
#include "features/speech/engines/whisper_engine.h"
#include "shell/whisper_engine_wiring.h"
#include "core/config/app_state_controller.h"
#include "runtime/task_helpers.h"

#include <QPointer>

namespace startup {

namespace {

// After a short wait the live activities match whether `work`'s session controller (made after the
// check starts) has a session.
QCoro::Task<void> liveActivityConsistencyCheck(QPointer<SessionLiveActivityHandler> handler, std::shared_ptr<const SpeechWork> work) {
    // The caller does not await this coroutine, so an exception has to be caught and logged here
    // or nobody would see it.
    try {
        co_await Clock::instance().sleep(std::chrono::milliseconds(300));
        // Read after the wait, because the session controller is put into the shared work while
        // this coroutine sleeps. A controller that is still missing counts as no session, and a
        // paused session counts as present: isActive() false with isPaused() true gives true.
        const SessionController *session = work->session.data();
        const bool present = session && (session->isActive() || session->isPaused());
        // The handler may have been destroyed during the sleep. The QPointer is then null and the
        // check ends quietly.
        if (handler) co_await handler->ensureLiveActivityConsistency(present);
    } catch (const std::exception &e) {
        logger().w("[AppInit] LiveActivity startup consistency check failed", exceptionText(e));
    }
}

}  // namespace

// The Mac facts, the gated speech engines and the speech-to-text providers.
QCoro::Task<void> startSpeechEngines(std::shared_ptr<StartupRun> made) {
    // The coroutine holds its own shared_ptr, so the references taken from the run here stay valid
    // across the wait below.
    auto &reg = registry();
    const RunGeneration &run = made->run;
    const StartupSteps &steps = made->steps;
    auto *secureStorage = made->secureStorage;
    auto *userRepository = made->userRepository;

    // Mac facts before the first gate that reads them; then the gated speech engines.
    steps.applyMacFacts();
    // With the default steps this is the fact applyMacFacts() has just stored, the opposite of the
    // isIntelMac() setting: a setting of true gives false here. It only feeds the log texts below,
    // since the engine gates are asked separately.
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
    // Both stay null where Nemotron is not supported. They are handed on in that state, and
    // startCapture passes them to the model upgrade prompt without a check, so null is a normal
    // value for them.
    NemotronEngine *nemotronEnglish = nullptr;
    NemotronEngine *nemotronMultilingual = nullptr;
    if (steps.isNemotronSupported()) {
        // The two engines share one C++ type, so the tag is what tells them apart in the registry.
        // A lookup has to use the same tag text, and the two tags must stay different.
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
    auto *sttManager = put<STTProviderManager>(Kind::Permanent, secureStorage);
    co_await sttManager->waitUntilLoaded();
    // A newer start-up run may have begun during the wait. Returning here leaves the run's engine
    // and manager fields untouched, although the engines are already in the registry. The task
    // still completes normally, so the caller has to ask the run itself whether to go on.
    if (!run.isCurrent()) co_return;
    info("STT providers initialized");

    // Published together after the last wait, so the run receives all three or none of them.
    made->nemotronEnglish = nemotronEnglish;
    made->nemotronMultilingual = nemotronMultilingual;
    made->sttManager = sttManager;
}

// Audio, local models, speech engines, the live chat, webhooks and live activities.
QCoro::Task<void> startCapture(std::shared_ptr<StartupRun> made) {
    auto &reg = registry();
    const RunGeneration &run = made->run;
    const StartupSteps &steps = made->steps;
    auto *secureStorage = made->secureStorage;
    auto *productAnalytics = made->productAnalytics;
    auto *callables = made->callables;
    const auto accountDatabase = made->accountDatabase;
    auto *userRepository = made->userRepository;
    auto *nemotronEnglish = made->nemotronEnglish;
    auto *nemotronMultilingual = made->nemotronMultilingual;
    // These app-wide services are filled in stages: startChatAndTopics names the app state in
    // them, and Whisper is added below.
    SpeechEngineServices &speechEnginesNamed = speechEngineServices();
    auto *deviceInfo = made->deviceInfo;
    live_session_wiring::LiveSessionServices &liveSessionNamed = live_session_wiring::liveSessionServices();
    auto *cloudSync = made->cloudSync;
    SessionHistoryServices &historyServices = SessionHistoryServices::app();
    auto *activeSessions = made->activeSessions;
    auto *sessionHistory = made->sessionHistory;
    const auto chatHistories = made->chatHistories;
    // Dereferenced without a check, like accountLater and highlightCapture below, so these shared
    // objects must exist before this step starts. The shared_ptr copy above is kept as well
    // because the chat history repository takes it.
    chat_wiring::ChatHistoryServices &chatHistoriesLater = *made->chatHistories;
    const auto slowNoticeSpeechModels = made->slowNoticeSpeechModels;
    auto *vocabulary = made->vocabulary;
    AccountLaterServices &accountLaterNamed = *made->accountLater;
    auto *aiProcessing = made->aiProcessing;
    const auto speechWork = made->speechWork;
    auto *realtimeChat = made->realtimeChat;
    auto *authentication = made->authentication;
    auto *chatSync = made->chatSync;
    // startChatAndTopics creates this object and builds the highlight controller's capture sources
    // on it. Filling in its fields here is how Whisper and the webhook events reach highlight
    // capture.
    HighlightCaptureServices &highlightCaptureLater = *made->highlightCapture;
    auto *appState = made->appState;

    // Audio, local models and speech engines.
    // The audio manager notes its recording on the session store's current row; the stop dialog
    // it may open is the session controller's, named below once the controller is made.
    auto sessionStopDialog = std::make_shared<live_session_wiring::SessionStopDialog>();
    auto *audio = put<AudioManager>(Kind::Plain, appState, live_session_wiring::captureSessionRows(*sessionHistory), sessionStopDialog);
    // The authentication repository was built around this same object before any audio manager
    // existed. This assignment is what puts the audio manager within its reach.
    accountLaterNamed.audio = audio;
    audio_level_source::install(audio);
    LiveSessionViewSources::app().setAudioManager(audio);
    AudioManager::sweepSttCache();
    auto *modelDownloads = put<ModelDownloadManager>(Kind::Permanent);
    // Asked once and kept, so that what the settings model is told and what is registered below
    // cannot disagree.
    const bool registersLocalLlm = steps.shouldRegisterLocalLlmController();
    AiProcessingSettingsModel::setLocalControllerRegistered(registersLocalLlm);
    LocalLlmController *localLlm = nullptr;
    // Both app-wide records are overwritten as a whole before the gate is looked at, so a run
    // without a local model keeps no selector, controller or device test from an earlier run. The
    // selector is set after this reset, which would otherwise wipe it.
    localAiNamed() = LocalAiNamed{.processing = aiProcessing, .downloads = modelDownloads};
    local_ai::appLocalAi() = {};
    if (registersLocalLlm) {
        localAiNamed().selector = put<LocalLlmSelector>(Kind::Permanent);
        localLlm = put<LocalLlmController>(Kind::Permanent, appLocalLlmControllerServices());
        // The device test needs the finished controller, so it is made last. The right-hand side
        // is evaluated before the assignment, so appLocalAi() is still empty while the device test
        // service is being constructed.
        local_ai::appLocalAi() = local_ai::AppLocalAi{
            .controller = localLlm,
            .deviceTest = put<LocalAiDeviceTestService>(Kind::Permanent, localAiDeviceTestEnvironment(appState, localLlm))};
        // The gateway's local route runs on the helper-backed engine with the controller's model
        // (the controller hands itself to the route when it starts).
        LocalLlmDispatch::instance().setEngineFactory([] { return std::make_shared<HelperLocalGenerationEngine>(); });
    }
    // The holder filled below is the one the run carries, so code that already has it finds the
    // model assets from that assignment on.
    auto *speechModels = put<SpeechModelAssets>(Kind::Permanent);
    *slowNoticeSpeechModels = speechModels;
    auto *whisper =
        put<WhisperEngine>(Kind::Plain, whisperEngineSurroundings(modelDownloads, speechModels, appState, vocabulary, secureStorage));
    // Whisper is named in three shared records because highlight capture, the live session and the
    // speech engine links each have their own.
    highlightCaptureLater.whisper = whisper;
    liveSessionNamed.whisper = whisper;
    speechEnginesNamed.whisper = whisper;
    // The offer's managed default and downloads are named once made, below.
    const auto modelUpgradeLater = std::make_shared<ModelUpgradeLaterServices>();
    // Takes modelUpgradeLater while it is still unfilled. The same object goes into the run at the
    // end, so whatever is named in it later is visible to the prompt's surroundings too.
    auto *modelUpgrade = put<ModelUpgradePromptService>(
        Kind::Plain, modelUpgradePromptSurroundings(whisper, nemotronEnglish, nemotronMultilingual, modelUpgradeLater));
    auto *liveChat = put<ConversationHistoryController>(
        Kind::Plain, chat_wiring::liveChatSources(chat_wiring::LiveChatServices{
                         .auth = authentication, .users = userRepository, .active = activeSessions, .device = deviceInfo,
                         .store = sessionHistory, .cloudSync = cloudSync, .realtime = realtimeChat, .sync = chatSync}));
    // Named before the chat history repository is built from the same record below. The record's
    // sign-in service was already set by startChatAndTopics.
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
        // A set of callbacks that the export host can keep beyond the life of the webhook
        // controller. Those that ask the controller go through a QPointer, so once it is gone
        // isLoading answers false, the list is empty, fetch finishes at once and row falls back to
        // the bare id.
        SessionWebhookExportHost::Controller exportSide;
        exportSide.isLoading = [webhooks] { return webhooks && webhooks->isLoading(); };
        // Copies only the fields the export needs into its own type. The braces fill that type by
        // position, so id, enabled and events must keep the order in which it declares them.
        exportSide.webhooks = [webhooks] {
            std::vector<SessionWebhookExport::Webhook> out;
            if (webhooks)
                for (const Webhook &w : webhooks->webhooks()) out.push_back({w.id, w.enabled, w.events});
            return out;
        };
        exportSide.fetch = [webhooks]() -> QCoro::Task<void> {
            // The coroutine is an inner lambda without captures that takes the pointer as a
            // parameter. Parameters are copied into the coroutine frame, while captures live in
            // the lambda object, which may be gone before the fetch has finished.
            return [](QPointer<WebhookController> webhooks) -> QCoro::Task<void> {
                if (!webhooks) co_return;
                QCoro::Task<void> loading = webhooks->fetchWebhooks();
                co_await std::move(loading);
            }(webhooks);
        };
        exportSide.row = [webhooks](const QString &id) {
            // Starts with values that can be shown even without a match: an unknown id "w1" gives
            // the display name "w1" and an empty short URL. The loop does not stop at a match, so
            // if two webhooks had the same id the later one would win.
            QVariantMap row{{QStringLiteral("id"), id}, {QStringLiteral("displayName"), id}, {QStringLiteral("shortUrl"), QString()}};
            if (webhooks)
                for (const Webhook &w : webhooks->webhooks())
                    if (w.id == id) {
                        row[QStringLiteral("displayName")] = w.displayName();
                        row[QStringLiteral("shortUrl")] = WebhookController::shortUrl(w.url);
                    }
            return row;
        };
        // The user id is looked up on each call and not stored, so the answer follows sign-ins and
        // sign-outs. Without a cloud app it is an empty string.
        exportSide.account = [] {
            firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
            return app ? app->auth().currentUid() : QString();
        };
        // Handed over only when the callbacks are all set, because the move leaves exportSide
        // unusable. The signal is connected afterwards, so a load that is reported to the host
        // finds the controller side in place. Qt drops the connection when either the controller
        // or the host is destroyed.
        SessionWebhookExportHost::instance()->setController(std::move(exportSide));
        QObject::connect(webhookController, &WebhookController::webhooksChanged, SessionWebhookExportHost::instance(),
                         [] { SessionWebhookExportHost::instance()->webhooksLoaded(); });
    }
    put<OmiTranscriptSource>(Kind::Permanent, accountDatabase);
    LiveActivityService *liveActivityService = nullptr;
    SessionLiveActivityHandler *liveActivityHandler = nullptr;
    {  // live activities, synchronised before they are registered
        // Held locally during the platform synchronisation. If the run is overtaken meanwhile, the
        // early return destroys the service and it never reaches the registry.
        auto liveActivities = std::make_unique<LiveActivityService>();
        co_await liveActivities->synchronizeWithPlatform();
        // Leaving here skips the whole hand-over at the end, so the run gets no audio manager,
        // Whisper engine or live chat from this step, although they are already registered and
        // named in the shared records.
        if (!run.isCurrent()) co_return;
        liveActivityService = reg.put<LiveActivityService>(std::move(liveActivities), Kind::Permanent);
        info("LiveActivityService registered");
        liveActivityHandler = put<SessionLiveActivityHandler>(Kind::Permanent, liveActivityService);
        historyServices.liveActivities = liveActivityHandler;
        info("SessionLiveActivityHandler registered");
        // QCoro starts a task at once, so this runs up to its sleep and finishes later on the
        // event loop. It keeps its own share of speechWork, which lets it outlive this step.
        liveActivityConsistencyCheck(liveActivityHandler, speechWork);  // started, failure logged
    }

    // The stop dialog and the upgrade services are handed over as holders still to be filled.
    // localLlm is null when the local model gate was closed, so readers of the run have to allow
    // for that.
    made->sessionStopDialog = sessionStopDialog;
    made->audio = audio;
    made->localLlm = localLlm;
    made->speechModels = speechModels;
    made->whisper = whisper;
    made->modelUpgradeLater = modelUpgradeLater;
    made->modelUpgrade = modelUpgrade;
    made->liveChat = liveChat;
    made->chatHistory = chatHistory;
    made->topicChats = topicChats;
    made->webhookEvents = webhookEvents;
    made->liveActivityService = liveActivityService;
    made->liveActivityHandler = liveActivityHandler;
}

}  // namespace startup

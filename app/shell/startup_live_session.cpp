/*
 * Builds the session controller from services made earlier in the run, hands it to the holders
 * that were waiting for it, and then builds what depends on it: desktop speech, calendar context,
 * meeting prompts, wearable and inactivity handling. Inputs come from the shared StartupRun, and
 * results go back there at the end for startMeetingAi and startDesktop. Cycles are broken by
 * holder objects: a service gets a holder first, and the pointer inside is filled in once its
 * target exists. The order of construction therefore matters.
 */
#include "shell/startup_run.h"

#include "shell/account_wiring.h"
#include "shell/topic_services.h"
#include "shell/highlight_capture_wiring.h"
#include "shell/file_context_wiring.h"
#include "shell/chat_wiring.h"
#include "shell/live_session_wiring.h"
#include "shell/session_history_cloud_wiring.h"
#include "shell/session_history_wiring.h"
#include "shell/meeting_prompt_wiring.h"
#include "shell/local_ai_wiring.h"
#include "shell/shell_services.h"
#include "shell/planned_sessions_wiring.h"
#include "shell/topic_details_wiring.h"
#include "shell/session_controller_wiring.h"
#include "shell/settings_wiring.h"
#include "shell/wearable_wiring.h"
#include "shell/answer_speech_wiring.h"
#include "features/read_aloud/ports.h"
#include "shell/speech_default_wiring.h"
#include "features/accounts/account_settings_controller.h"
#include "features/live_session/active_session_controller.h"
#include "features/assistant/ai_processing_controller.h"
#include "shell/calendar_wiring.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/chat/conversation_history_controller.h"
#include "features/live_session/local_session_settings_controller.h"
#include "features/wearable/omi_controller.h"
#include "features/live_session/session_controller.h"
#include "features/live_session/watch_controller.h"
#include "features/calendar/calendar_context_attacher.h"
#include "features/calendar/google_calendar_auth.h"
#include "features/cloud/callable_service.h"
#include "features/speech/models/desktop_speech_default_service.h"
#include "features/speech/models/desktop_speech_downloads.h"
#include "features/speech/models/transcription_settings_model.h"
#include "features/live_session/inactivity_monitor.h"
#include "features/live_session/inactivity_ui_coordinator.h"
#include "features/live_session/live_activity_service.h"
#include "features/meeting_prompts/application_meeting_prompter.h"
#include "features/meeting_prompts/calendar_meeting_prompter.h"
#include "features/meeting_prompts/meeting_prompt_coordinator.h"
#include "features/speech/models/model_upgrade_prompt_service.h"
#include "features/speech/models/nemotron_encoder_upgrade_service.h"
#include "features/notifications/global_notification_service.h"
#include "features/notifications/mailer_send_service.h"
#include "features/notifications/webhook_event_service.h"
#include "features/periphery/product_analytics_service.h"
#include "features/speech/cloud/secure_storage_service.h"
#include "features/live_session/session_live_activity_handler.h"
#include "features/live_session/session_tracker.h"
#include "features/speech/cloud/stt_provider_manager.h"
#include "features/topics/topic_overview_service.h"
#include "features/accounts/account_screen_services.h"
#include "features/cloud/account_cloud.h"
#include "features/live_session/live_session_view_sources.h"
#include "features/capture/audio_manager.h"
#include "features/accounts/authentication_repository.h"
#include "core/config/platform_init.h"
#include "core/config/settings.h"
#include "features/speech/engines/nemotron_engine.h"
#include "features/accounts/user_repository.h"
#include "features/speech/engines/speech_model_assets.h"
#include "features/speech/engines/whisper_engine.h"
#include "core/config/app_state_controller.h"
#include "runtime/secure_storage.h"

#include <QPointer>

namespace startup {

namespace {

QCoro::Task<std::unique_ptr<LocalSessionSettingsController>> buildLocalSessionSettings() {
    return buildAndInit<LocalSessionSettingsController>();
}

}  // namespace

// The session controller, then what is built around it: desktop speech, calendar context and the meeting
// prompts.
QCoro::Task<void> startSessionController(std::shared_ptr<StartupRun> made) {
    auto &reg = registry();
    // References into the run stay valid across a suspension because the coroutine keeps `made`, a
    // shared_ptr passed by value, in its own frame.
    const RunGeneration &run = made->run;
    const StartupSteps &steps = made->steps;
    auto *secureStorage = made->secureStorage;
    auto *productAnalytics = made->productAnalytics;
    auto *callables = made->callables;
    const auto accountDatabase = made->accountDatabase;
    auto *userRepository = made->userRepository;
    auto *googleCalendarAuth = made->googleCalendarAuth;
    // The references with Later in their names point to holders that earlier steps put in the run;
    // a field written here reaches the services that share the holder. A null holder would fail at
    // these dereferences, so those steps must come first.
    PlannedSessionsServices &plannedSessionsServicesLater = *made->plannedSessionsServices;
    auto *calendarPrompter = made->calendarPrompter;
    auto *inactivityMonitor = made->inactivityMonitor;
    auto *nemotronEnglish = made->nemotronEnglish;
    auto *nemotronMultilingual = made->nemotronMultilingual;
    auto *sttManager = made->sttManager;
    auto *mailer = made->mailer;
    live_session_wiring::LiveSessionServices &liveSessionNamed = live_session_wiring::liveSessionServices();
    auto *cloudSync = made->cloudSync;
    SessionHistoryServices &historyServices = SessionHistoryServices::app();
    auto *tracker = made->tracker;
    auto *activeSessions = made->activeSessions;
    const auto storeNeighbours = made->storeNeighbours;
    auto *sessionHistory = made->sessionHistory;
    TopicServices &topicServicesNamed = topicServices();
    chat_wiring::ChatHistoryServices &chatHistoriesLater = *made->chatHistories;
    AttachmentNeighbours &attachmentNeighboursLater = *made->attachmentNeighbours;
    AccountLaterServices &accountLaterNamed = *made->accountLater;
    auto *accountSettings = made->accountSettings;
    auto *aiProcessing = made->aiProcessing;
    const auto speechWork = made->speechWork;
    auto *authentication = made->authentication;
    HighlightCaptureServices &highlightCaptureLater = *made->highlightCapture;
    auto *topicOverviews = made->topicOverviews;
    // Kept in two forms: the shared pointer goes into the controller's services below, and the
    // reference next to it is used to fill the fields afterwards.
    const auto sessionLater = made->sessionLater;
    SessionLaterServices &sessionLaterNamed = *made->sessionLater;
    auto *appState = made->appState;
    TopicDetailsServices &topicDetailsLater = *made->topicDetails;
    const auto sessionStopDialog = made->sessionStopDialog;
    auto *audio = made->audio;
    auto *speechModels = made->speechModels;
    auto *whisper = made->whisper;
    ModelUpgradeLaterServices &modelUpgradeLaterNamed = *made->modelUpgradeLater;
    auto *modelUpgrade = made->modelUpgrade;
    auto *liveChat = made->liveChat;
    auto *webhookEvents = made->webhookEvents;
    auto *liveActivityService = made->liveActivityService;
    auto *liveActivityHandler = made->liveActivityHandler;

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
    // The controller's services take sessionLater while its fields are still to come: the
    // controller itself and the speech default are set further down, and ratings, referrals,
    // summaries, minutes and speaker naming in startMeetingAi. Code that goes through the holder
    // must expect a field that is not set yet.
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
    // Set apart from the call above, whose arguments do not include the app state or the audio
    // manager. Both must be in place before the move into put, after which sessionServices is a
    // moved-from object.
    sessionServices.appState = appState;
    sessionServices.audioManager = audio;
    auto *sessionController = put<SessionController>(Kind::Plain, std::move(sessionServices));
    // From here to accountLaterNamed the one new pointer is copied into holders that existed
    // before the controller. A service that reaches the controller through another holder needs
    // its line here too, otherwise it keeps what that holder had before. The wiring further down
    // can rely on these being filled.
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
    // The arguments are dereferenced, so the history, the live activity service and its handler
    // have to be non-null by now.
    live_session_wiring::startLiveActivityIntegration(*sessionController, *sessionHistory, *liveActivityService,
                                                      *liveActivityHandler);  // started, failure logged
    sessionStopDialog->setSessionController(sessionController);
    {  // the cloud provider's time limit hands the running session over to on-device transcription
        // A guarded pointer, so callbacks that run after the controller is gone read null:
        // isSessionActive then answers false, as for an idle session.
        QPointer<SessionController> session(sessionController);
        STTProviderManager::SessionLink link;
        link.isSessionActive = [session] { return session && session->isActive(); };
        link.handOverToLocalTranscription = [session]() -> QCoro::Task<void> {
            // Checked when the handover starts; without a controller there is nothing to hand over
            // and the task just ends.
            if (!session) co_return;
            QCoro::Task<void> switching = session->onCloudTranscriptionTimeLimitReached();
            co_await std::move(switching);
        };
        sttManager->setSessionLink(std::move(link));
    }
    // Filled in two stages: these fields are set on every platform, while defaultService and
    // downloads are added inside the desktop branch below. setAppServices comes after that branch,
    // so the model gets both where the platform has them.
    TranscriptionSettingsModel::AppServices transcriptionSettings{.providers = sttManager, .storage = secureStorage,
                                                                  .whisper = whisper, .speechModels = speechModels,
                                                                  .users = settings_wiring::userProfile(userRepository)};
    // Both stay null where the desktop default is not supported. In that state speechDownloads
    // goes to the repair service and speechDefault into the run, so their readers have to allow
    // for null.
    DesktopSpeechDownloads *speechDownloads = nullptr;
    DesktopSpeechDefaultService *speechDefault = nullptr;
    if (PlatformInit::isDesktopSpeechDefaultSupported()) {  // desktop speech downloads and the managed default
        // release() leaves the object without an owner until setParent below makes it a child of
        // the downloads object, which then deletes it along with itself. The parent cannot be
        // given sooner, since the downloads constructor takes this object as an argument.
        auto *speechFlags = sessionSpeechFlags(sessionController).release();
        const DesktopSpeechEngines speechEngines{nemotronEnglish, nemotronMultilingual, whisper};
        auto *downloads =
            put<DesktopSpeechDownloads>(Kind::Plain, createDesktopSpeechDownloadControllers(speechEngines), speechFlags);
        speechFlags->setParent(downloads);
        speechDownloads = downloads;
        modelUpgradeLaterNamed.downloads = downloads;
        // Same ownership pattern as speechFlags: unowned until setParent makes speechDefault its
        // parent.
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
        // Filled by position, so the order has to match the struct's fields; two swapped flags
        // could still compile. The leading true sits in a branch entered when
        // isDesktopSpeechDefaultSupported() returned true.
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
    // A platform test separate from the one above, so the repair service can be made although the
    // desktop branch was skipped; it is then given null for speechDownloads.
    if (steps.isNemotronModelRepairSupported())
        registry().put(createNemotronModelRepairService(speechDownloads, sttManager, sessionController, appState), Kind::Plain);
    // The two objects refer to each other: the attacher is built over the controller, seen as a
    // CalendarContextTarget, and setCalendarContextAttacher then gives the attacher back. That is
    // why the attacher cannot be among the services the controller is constructed with.
    auto *calendarAttacher = put<CalendarContextAttacher>(Kind::Permanent, static_cast<calendar::CalendarContextTarget *>(sessionController),
                                                          calendarContextSurroundings());
    sessionController->setCalendarContextAttacher(calendarAttacher, calendarAttacher);
    // Changes made in a suggestion card's menu go to the live-suggestion settings.
    GlobalNotificationService::initialize(
        [](SuggestionPreferenceChange change) { return Settings::instance().handleSuggestionPreferenceChange(change); });
    // Dereferences googleCalendarAuth, so the run must hold one. The result is used again below:
    // its coordinator and app prompter go to the shell, its presenter and app prompter to the
    // meeting-end prompt.
    const meeting_prompts::DesktopMeetingPrompts desktopPrompts =
        meeting_prompts::registerDesktopMeetingPrompts(calendarPrompter, *googleCalendarAuth, sessionController);
    {
        // Fields are written between naming() and named(), the same bracket startMeetingAi and
        // startDesktop use; a new field belongs inside it.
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
    // The first suspension in this function: the wiring above has no earlier await, so one check
    // of the run is enough. A run that stopped being current ends here with its registrations made
    // but nothing written back, and without the inactivity coordinator and the meeting-end prompt.
    auto *localSessionSettings = co_await reg.putAsync<LocalSessionSettingsController>(buildLocalSessionSettings);
    if (!run.isCurrent()) co_return;
    // This coordinator and the meeting-end prompt both need localSessionSettings, hence their
    // place after the co_await.
    put<InactivityUiCoordinator>(Kind::Permanent, live_session_wiring::inactivityEnvironment(*sttManager, audio, inactivityMonitor, localSessionSettings));
    meeting_prompts::registerMeetingEndPrompt(
        desktopPrompts.presenter,
        meeting_prompts::MeetingEndServices{.session = sessionController, .sessionSettings = localSessionSettings, .history = sessionHistory,
                                            .whisper = whisper, .appPrompter = desktopPrompts.appPrompter});

    // Written at the very end, so the run carries these results once the step went through to
    // here. startMeetingAi reads the controller and the session settings, and startDesktop gives
    // the controller to the tray.
    made->sessionController = sessionController;
    made->speechDefault = speechDefault;
    made->localSessionSettings = localSessionSettings;
}

}  // namespace startup

/*
 * Builds the screen-level services in one pass and wires them to the services that earlier
 * start-up steps left in the StartupRun. Data comes in through the fields of `made`, is copied to
 * locals, and goes out three ways: into app-wide hosts through install and name calls, into
 * service structs that already exist and have gaps to fill, and back into `made` for the steps
 * that follow. The order is dictated by dependencies: realtime sync comes first, then the imports,
 * the session types and the dashboard, and the window's own set of services is filled near the end
 * because it takes nearly all of them.
 */
#include "shell/startup_run.h"

#include "shell/account_wiring.h"
#include "shell/picker_visibility_wiring.h"
#include "features/cloud/account_cloud.h"
#include "shell/audio_import_wiring.h"
#include "shell/meeting_import_wiring.h"
#include "shell/dashboard_wiring.h"
#include "shell/desktop_drop.h"
#include "shell/topic_services.h"
#include "shell/highlight_capture_wiring.h"
#include "shell/live_session_wiring.h"
#include "shell/start_sheet_wiring.h"
#include "shell/session_history_wiring.h"
#include "shell/local_ai_wiring.h"
#include "shell/shell_services.h"
#include "shell/meeting_types_wiring.h"
#include "shell/planned_sessions_wiring.h"
#include "shell/session_list_actions_wiring.h"
#include "shell/quick_prompt_wiring.h"
#include "shell/search_wiring.h"
#include "shell/session_controller_wiring.h"
#include "shell/settings_wiring.h"
#include "shell/transcript_screen_wiring.h"
#include "features/accounts/account_settings_controller.h"
#include "features/live_session/active_session_controller.h"
#include "features/assistant/ai_processing_controller.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/cloud/org_cloud_sync_policy_service.h"
#include "features/chat/conversation_history_controller.h"
#include "features/meeting_types/app_services.h"
#include "features/meeting_types/custom_prompt_controller.h"
#include "features/meeting_types/custom_session_type_controller.h"
#include "features/cloud/custom_vocabulary_controller.h"
#include "shell/dashboard_controller.h"
#include "features/highlights/highlight_controller.h"
#include "features/live_session/local_session_settings_controller.h"
#include "features/live_session/session_controller.h"
#include "shell/sidebar_controller.h"
#include "features/topics/shared_topic_controller.h"
#include "features/topics/topic_controller.h"
#include "features/attachments/attachment_service.h"
#include "features/import/audio_import_service.h"
#include "features/cloud/callable_service.h"
#include "features/speech/models/desktop_speech_default_service.h"
#include "features/periphery/device_info_service.h"
#include "features/settings/general_settings_model.h"
#include "features/settings/picker_visibility_service.h"
#include "features/attachments/embedding_service.h"
#include "ui/theme/layout_service.h"
#include "features/notifications/webhook_event_service.h"
#include "features/cloud/personalization_store.h"
#include "features/meeting_types/prompt_usage_service.h"
#include "features/history/realtime_sync_service.h"
#include "features/speech/cloud/stt_provider_manager.h"
#include "features/accounts/account_screen_services.h"
#include "features/live_session/live_session_view_sources.h"
#include "features/accounts/authentication_repository.h"
#include "features/accounts/user_repository.h"
#include "features/speech/engines/whisper_engine.h"
#include "core/config/app_state_controller.h"
#include "runtime/task_helpers.h"

#include <QPointer>

namespace startup {

// Realtime sync, screens, imports, the dashboard and the window's shell.
void startScreens(StartupRun &made) {
    // The locals hold the same pointers as `made`, so nothing is duplicated here. A field that
    // `made` gains after these reads is not seen below, so an earlier step has to have set it
    // before this function runs.
    auto *callables = made.callables;
    auto *userRepository = made.userRepository;
    const auto accountDatabase = made.accountDatabase;
    // Bound by reference because the struct already exists and is completed in place further down.
    // The pointer is dereferenced unchecked, so it must be set on entry; the same holds for
    // accountLater, highlightCapture and sessionLater below.
    PlannedSessionsServices &plannedSessionsServicesLater = *made.plannedSessionsServices;
    auto *sttManager = made.sttManager;
    auto *layout = made.layout;
    auto *deviceInfo = made.deviceInfo;
    auto *teamPolicy = made.teamPolicy;
    auto *cloudSync = made.cloudSync;
    auto *activeSessions = made.activeSessions;
    auto *sessionHistory = made.sessionHistory;
    // This one comes from the app-wide accessor and not from `made`. The reference matters: the
    // dashboard written through it below is then visible to whoever calls topicServices(), whereas
    // a copy would keep it local.
    TopicServices &topicServicesNamed = topicServices();
    auto *personalizationStore = made.personalizationStore;
    auto *embeddings = made.embeddings;
    const auto attachmentService = made.attachmentService;
    auto *customPrompts = made.customPrompts;
    auto *vocabulary = made.vocabulary;
    AccountLaterServices &accountLaterNamed = *made.accountLater;
    auto *accountSettings = made.accountSettings;
    auto *aiProcessing = made.aiProcessing;
    const auto speechWork = made.speechWork;
    auto *authentication = made.authentication;
    auto *highlights = made.highlights;
    HighlightCaptureServices &highlightCaptureLater = *made.highlightCapture;
    auto *topicController = made.topicController;
    auto *teamTopics = made.teamTopics;
    SessionLaterServices &sessionLaterNamed = *made.sessionLater;
    auto *appState = made.appState;
    auto *whisper = made.whisper;
    auto *liveChat = made.liveChat;
    auto *webhookEvents = made.webhookEvents;
    auto *sessionController = made.sessionController;
    auto *speechDefault = made.speechDefault;
    auto *localSessionSettings = made.localSessionSettings;

    // Realtime sync, screens, imports and the dashboard.
    auto *realtimeSync =
        put<RealtimeSyncService>(Kind::Plain, session_history_wiring::realtimeSyncEnvironment(sessionHistory, highlights, activeSessions));
    // Fills a gap in the account services, which were made before realtime sync existed.
    accountLaterNamed.realtimeFollow = realtimeSync;
    // Takes the service by dereference, so it has to follow the creation of realtimeSync above.
    LiveSessionViewSources::app().setRemoteFollow(live_session_wiring::remoteSessionFollow(*realtimeSync));
    // The follower is the realtime sync made just above; the other five entries come from earlier
    // steps. Moving this call up would leave no follower to name.
    installSessionListActionsServices(SessionListActionsServices{.store = sessionHistory, .live = sessionController,
                                                                 .follower = realtimeSync, .activeSessions = activeSessions,
                                                                 .teamTopics = teamTopics, .topics = topicController});
    // Sharing's services before the screens that ask about sharing are made.
    const SharingServices sharingServices{.callables = callables, .store = sessionHistory, .session = sessionController,
                                          .cloudSync = cloudSync, .topics = topicController, .teamTopics = teamTopics,
                                          .teamPolicy = teamPolicy, .auth = authentication};
    // The same value is copied into `made` at the end, so later steps work from the set of
    // services installed here and need not assemble a second one.
    installSharingServices(sharingServices);
    const TranscriptScreenServices transcriptScreenServices{.store = sessionHistory, .live = sessionController, .activeSessions = activeSessions,
                                                            .layout = layout, .appState = appState};
    // Made from a struct of five services that all come from earlier steps. The pointer is kept
    // for the window's services further down and is not handed back through `made`.
    auto *transcriptScreen = put<TranscriptScreen>(Kind::Plain, transcriptScreenEnvironment(transcriptScreenServices));
    auto *audioImports = put<AudioImportService>(
        Kind::Plain,
        audioImportNeighbours(AudioImportServices{.aiProcessing = aiProcessing, .cloudSync = cloudSync, .device = deviceInfo,
                                                   .topics = topicController, .store = sessionHistory, .session = sessionController,
                                                   .whisper = whisper, .speechProviders = sttManager}),
        MediaLengthProbe::ffmpeg());
    // A different object from audioImports above: this one coordinates import runs, and several
    // fields called `imports` below take it. The desktop drop and the top bar instead give their
    // `imports` field the audio import service, so check the type before wiring a new user.
    auto *importRuns =
        put<ImportRunCoordinator>(Kind::Permanent, importRunNeighbours(sessionHistory, embeddings, sessionController));
    // One coordinator goes to local AI, the speech work, the later session services and the prompt
    // sources, so all four refer to the same import runs. Creating a second coordinator for one of
    // them would split that state.
    localAiNamed().imports = importRuns;
    speechWork->imports = importRuns;
    sessionLaterNamed.imports = importRuns;
    sessionLaterNamed.fileImports = audioImports;
    installedPromptSources().imports = importRuns;
    // The sessions list is composed again when the import tile shows or goes.
    followImportTile(importRuns);
    // The personalization store is dereferenced here, so it must be non-null by this point.
    auto *sessionTypes = put<CustomSessionTypeController>(Kind::Permanent, customSessionTypeStore(*personalizationStore),
                                                        customSessionTypeSetup(userRepository));
    accountLaterNamed.sessionTypes = sessionTypes;
    meeting_types::install(meeting_types::AppServices{.sessionTypes = sessionTypes, .prompts = customPrompts});
    // Needs both the coordinator and the session types, which is why it waits until after the two
    // are made.
    installMeetingImport(MeetingImportServices{.coordinator = importRuns, .store = sessionHistory, .cloudSync = cloudSync,
                                               .device = deviceInfo, .sessionTypes = sessionTypes});
    // The dashboard's prompt translations are named once they are built, further down.
    const auto dashboardServices = std::make_shared<DashboardServices>(DashboardServices{
        .users = userRepository, .history = sessionHistory, .session = sessionController, .topics = topicController,
        .teamTopics = teamTopics, .speechDefault = speechDefault});
    // The sources are built from a shared pointer, and that pointer also goes into `made`. Both
    // ends refer to one DashboardServices object, so a field filled in later through `made`
    // changes that object and not a copy.
    auto *dashboard = put<DashboardController>(Kind::Plain, dashboardSources(dashboardServices));
    // Four service structs older than the dashboard receive it here. Since they are held by
    // reference, the assignments land in the originals.
    topicServicesNamed.dashboard = dashboard;
    highlightCaptureLater.dashboard = dashboard;
    plannedSessionsServicesLater.dashboard = dashboard;
    accountLaterNamed.dashboard = dashboard;
    // The shared pointer is created in the call and no local keeps it, so the receiver has to hold
    // on to it for the search services to live on.
    installSearchServices(std::make_shared<SearchServices>(
        SearchServices{.store = sessionHistory, .highlights = highlights, .dashboard = dashboard}));
    // The main window's drops reach the store, the dashboard, the attachments, the live session and the imports.
    DesktopDropServicesHost::app().name(DesktopDropServices{.history = sessionHistory, .dashboard = dashboard,
                                                            .attachments = attachmentService, .session = sessionController,
                                                            .imports = audioImports});
    installCustomSessionTypeDialogNeighbours(sessionTypes, dashboard);
    installSessionsTopBarEnvironments(SessionsTopBarServices{.store = sessionHistory, .session = sessionController, .users = userRepository,
                                                             .dashboard = dashboard, .importRuns = importRuns, .imports = audioImports});
    // All six pointers are dereferenced, so each must be non-null. The dashboard is the only one
    // made in this function, which sets the earliest place for this call.
    start_sheet_wiring::installNeighbours(live_session_wiring::startSheetNeighbours(
        *dashboard, *sessionController, *cloudSync, *sttManager, *sessionHistory, *userRepository));
    // Takes no services as arguments. The PickerVisibilityService itself is created and named
    // further down, after this call.
    start_sheet_wiring::installPickerVisibility(live_session_wiring::startSheetPickerVisibility());
    GeneralSettingsModel::setAppServices(
        GeneralSettingsModel::AppServices{.account = settings_wiring::accountSettings(accountSettings),
                                          .users = settings_wiring::userProfile(userRepository),
                                          .dashboard = settings_wiring::dashboardChoice(dashboard)});
    connectPickerDefaultsToDashboard(dashboard);
    // Made without any arguments, so its place here depends on nothing above; it only has to
    // precede the assignment to window.sidebar.
    auto *sidebar = put<SidebarController>(Kind::Permanent);
    // The window's shell binds to what start-up has made by now; the saved contexts follow below.
    ShellServices &window = ShellServicesHost::app().naming();
    // `window` refers to the host's own struct, so these assignments fill it directly. Filling
    // runs from naming() to named(), and a new field belongs between the two.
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
    // The picker visibility, made where the window first reads it; its first load starts here.
    auto *pickerVisibility = put<PickerVisibilityService>(Kind::Permanent, PickerVisibilityService::firebaseCloud(accountDatabase));
    // Naming comes before the next line, which fetches the pickers back through the same wiring
    // instead of using the raw pointer.
    picker_visibility_wiring::namePickerVisibility(pickerVisibility);
    window.pickers = picker_visibility_wiring::pickerVisibility();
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
    // Ends the filling begun with naming(); every assignment to `window` stands above this line.
    ShellServicesHost::app().named();
    auto *promptUsage = put<PromptUsageService>(Kind::Permanent, promptUsageAccount());
    // Start-up does not wait for this load, so the function can return before the usage data is
    // there. A failure is logged as a warning with the given text and does not stop the remaining
    // steps.
    fireAndForget(promptUsage->loadUsageData(), QStringLiteral("[AppInit] Prompt usage loading failed"), FailureLogLevel::Warning);

    // Hands on what later steps need from this one. The realtime sync, the transcript screen, both
    // import services and the sidebar are not passed back; they are reachable through the services
    // they were given to above.
    made.sharingServices = sharingServices;
    made.sessionTypes = sessionTypes;
    made.dashboardServices = dashboardServices;
    made.dashboard = dashboard;
    made.promptUsage = promptUsage;
}

}  // namespace startup

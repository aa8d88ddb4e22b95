// Start-up driven offscreen on virtual time: the splash minimum, the 30-second notice, the 60-second
// limit, the error screen and its retry, and the full registration order of the initialisation.
#include "shell/shell_services.h"
#include "shell/app_root.h"
#include "features/cloud/account_cloud.h"
#include "features/cloud/personalization_sync.h"
#include "shell/dashboard_controller.h"
#include "shell/initialize_app.h"
#include "runtime/service_registry.h"
#include "shell/account_wiring.h"
#include "shell/session_controller_wiring.h"
#include "shell/live_session_wiring.h"
#include "shell/sharing_wiring.h"
#include "features/live_session/inactivity_dialog_host.h"
#include "features/live_session/inactivity_ui_coordinator.h"
#include "features/history/session_history_controller.h"
#include "features/attachments/attachment_store.h"
#include "features/attachments/ports.h"
#include "features/topics/ports.h"
#include "features/calendar/calendar_connect_controller.h"
#include "features/calendar/calendar_section_model.h"
#include "features/cloud/cloud_sync_opt_in_model.h"
#include "features/cloud/session_cloud_upload_section_model.h"
#include "features/sharing/share_controller.h"
#include "features/sharing/share_management_model.h"
#include "features/accounts/account_settings_controller.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/periphery/device_info_service.h"
#include "features/settings/automation_settings_model.h"
#include "features/settings/general_settings_model.h"
#include "features/settings/personalization_settings_model.h"
#include "features/settings/privacy_settings_model.h"
#include "features/settings/support_legal_model.h"
#include "features/settings/system_settings_model.h"
#include "features/settings/meeting_settings_model.h"
#include "features/settings/picker_visibility_service.h"
#include "features/live_session/local_session_settings_controller.h"
#include "features/speech/models/transcription_settings_model.h"
#include "ui/theme/component_theme.h"
#include "ui/theme/reading_scale_service.h"
#include "ui/theme/theme_service.h"
#include "runtime/secure_storage.h"
#include "firebase/auth.h"
#include "firebase/firebase_app.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QScopeGuard>
#include "core/models/meeting_type.h"
#include "features/speech/models/desktop_speech_default_service.h"
#include "features/periphery/device_info_service.h"
#include "features/periphery/application_menu.h"
#include "features/periphery/modal_prompt_host.h"
#include "features/periphery/periphery_qml.h"
#include "features/periphery/prompt_throttle.h"
#include "features/periphery/tray_service.h"
#include "features/live_session/session_action_router.h"
#include "shell/dashboard_controller.h"
#include "features/import/import_run_coordinator.h"
#include "features/speech/cloud/stt_provider_manager.h"
#include "features/speech/cloud/stt_user_context.h"
#include "features/speech/cloud/whisper_engine_link.h"
#include "features/speech/engines/nemotron_engine.h"
#include "features/speech/engines/whisper_engine.h"
#include "features/capture/audio_level_source.h"
#include "features/capture/audio_manager.h"
#include "power/sleep_inhibitor.h"
#include "support/capture_plugin_twin.h"
#include "support/device_info_twin.h"
#include "features/cloud/custom_vocabulary_controller.h"

#include "core/config/app_state_controller.h"
#include "features/live_session/session_controller.h"
#include "features/meeting_prompts/application_meeting_prompter.h"
#include "features/meeting_prompts/calendar_meeting_prompter.h"
#include "features/calendar/ports.h"
#include "shell/start_sheet_wiring.h"
#include "features/live_session/active_session_controller.h"
#include "features/assistant/ai_processing_controller.h"
#include "features/import/audio_import_service.h"
#include "features/live_session/session_live_activity_handler.h"
#include "features/live_session/session_tracker.h"
#include "features/meeting_ai/meeting_minutes_service.h"
#include "features/meeting_ai/meeting_summary_service.h"
#include "features/meeting_ai/speaker_identification_service.h"
#include "features/periphery/rating_request_service.h"
#include "features/periphery/referral_prompt_service.h"
#include "features/speech/models/model_upgrade_prompt_service.h"
#include "features/live_session/inactivity_monitor.h"
#include "features/live_session/live_session_controls_model.h"
#include "features/live_session/live_session_view_sources.h"
#include "features/live_session/session_action_router.h"
#include "features/history/realtime_sync_service.h"
#include "shell/dashboard_controller.h"
#include "shell/calendar_wiring.h"
#include "features/meeting_prompts/meeting_prompt_coordinator.h"
#include "features/meeting_prompts/meeting_end_prompt_service.h"
#include "features/accounts/authentication_repository.h"
#include "features/accounts/account_settings_controller.h"
#include "features/accounts/user_repository.h"
#include "features/chat/conversation_history_controller.h"
#include "features/notifications/mailer_send_service.h"
#include "features/notifications/webhook_event_service.h"
#include "features/periphery/product_analytics_service.h"
#include "features/topics/topic_overview_service.h"
#include "features/history/realtime_sync_service.h"
#include "shell/dashboard_controller.h"
#include "features/assistant/llm_service.h"
#include "features/assistant/firebase_proxy_service.h"
#include "features/assistant/ai_processing_settings_model.h"
#include "features/local_ai/local_llm_dispatch.h"
#include "features/calendar/planned_sessions_section_model.h"
#include "shell/desktop_drop.h"
#include "shell/prompt_translation_wiring.h"
#include "shell/session_history_cloud_wiring.h"
#include "features/attachments/attachment_sync.h"
#include "features/highlights/highlight_controller.h"
#include "features/live_session/session_live_activity_handler.h"
#include "features/meeting_ai/speaker_identification_service.h"
#include "features/topics/topic_controller.h"
#include "features/chat/feedback_controller.h"
#include "features/notifications/fcm_token_service.h"
#include "shell/app_shell.h"
#include "shell/speech_default_wiring.h"
#include "runtime/async_event.h"
#include "runtime/channel_registry.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "core/config/settings.h"
#include "ui/theme/layout_qml.h"
#include "ui/theme/layout_service.h"
#include "ui/theme/theme_service.h"

#include "crash_reports/crash_report_client.h"
#include "fake_crash_report_server.h"
#include "support/log_capture.h"
#include "runtime/method_channel.h"
#include "features/live_session/live_activity_channel.h"
#include "support/run_task.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

QCoro::Task<void> succeedAfter(Clock::Duration delay) {
    if (delay.count() > 0) co_await Clock::instance().sleep(delay);
}

QCoro::Task<void> failWith(std::string message) {
    co_await Clock::instance().sleep(0ms);
    throw std::runtime_error(message);
}

// A step that waits until the test sets `gate`.
QCoro::Task<void> waitFor(std::shared_ptr<AsyncEvent> gate) { co_await *gate; }

// Test doubles for the platform steps: nothing waits on a real window or the network.
StartupSteps quietSteps() {
    StartupSteps steps = StartupSteps::defaults();
    steps.initializeWindowManager = [] { return succeedAfter(0ms); };
    steps.setLaunchAtLogin = [](bool) { return succeedAfter(0ms); };
    steps.initializeRemoteConfig = [] { return succeedAfter(0ms); };
    return steps;
}

class StartupFixture : public ::testing::Test {
protected:
    void SetUp() override {
        prefs_ = std::make_unique<PreferencesStore>(dir_.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs_.get());
        registry().removeAll();
        StartupSteps::install(quietSteps());
    }
    void TearDown() override {
        // What the start-up left waiting on time (retries, the navigator's wait) ends with the test.
        clock_->advance(std::chrono::minutes(1));
        registry().removeAll();
        StartupSteps::resetToDefaults();
        PreferencesStore::setInstance(nullptr);
    }
    // A root screen with an initialisation that counts its runs.
    std::unique_ptr<AppRoot> makeRoot(std::function<QCoro::Task<void>()> init) {
        auto root = std::make_unique<AppRoot>([this, init] {
            ++runs_;
            registryEmptyAtRunStart_.push_back(registry().count() == 0);
            return init();
        });
        root->setReporter([this](QString type, QString text) -> QCoro::Task<void> {
            reports_.push_back({type, text});
            return succeedAfter(0ms);
        });
        return root;
    }

    ScopedVirtualClock clock_;
    QTemporaryDir dir_;
    std::unique_ptr<PreferencesStore> prefs_;
    int runs_ = 0;
    std::vector<bool> registryEmptyAtRunStart_;
    std::vector<std::pair<QString, QString>> reports_;
};

// ---- the root screen ----

using AppMainRootScreen = StartupFixture;

TEST_F(AppMainRootScreen, FastInitialisationKeepsTheSplashForFourHundredMilliseconds) {
    auto root = makeRoot([] { return succeedAfter(100ms); });
    int framesShown = 0;
    QObject::connect(root.get(), &AppRoot::frameShown, [&] { ++framesShown; });
    root->start();
    clock_->advance(100ms);
    EXPECT_EQ(runs_, 1);
    EXPECT_EQ(root->shownScreen(), "splash");
    clock_->advance(299ms);
    EXPECT_EQ(root->shownScreen(), "splash");
    clock_->advance(1ms);
    EXPECT_EQ(root->shownScreen(), "frame");
    EXPECT_EQ(framesShown, 1);
}

// The entry point starts the splash minimum with the loaded splash and the initialisation once the
// splash has drawn: the minimum still counts from the splash, the run still happens, once.
TEST_F(AppMainRootScreen, InitialisationStartedAfterTheSplashMinimumStillLeadsToTheFrame) {
    auto root = makeRoot([] { return succeedAfter(100ms); });
    int framesShown = 0;
    QObject::connect(root.get(), &AppRoot::frameShown, [&] { ++framesShown; });
    root->startSplashMinimum();
    clock_->advance(50ms);
    EXPECT_EQ(runs_, 0);
    root->startInitialization();
    root->start();  // both halves have begun: nothing starts again
    EXPECT_EQ(runs_, 1);
    clock_->advance(349ms);
    EXPECT_EQ(root->shownScreen(), "splash");
    EXPECT_TRUE(root->initialised() || root->initialising());
    clock_->advance(1ms);
    EXPECT_EQ(root->shownScreen(), "frame");
    clock_->advance(400ms);
    EXPECT_EQ(framesShown, 1);
    EXPECT_EQ(runs_, 1);
}

// A run still under way when the splash minimum ends holds the frame until it is done.
TEST_F(AppMainRootScreen, InitialisationStartedLateHoldsTheFrameUntilItEnds) {
    auto root = makeRoot([] { return succeedAfter(300ms); });
    root->startSplashMinimum();
    clock_->advance(250ms);
    root->startInitialization();
    clock_->advance(299ms);
    EXPECT_EQ(root->shownScreen(), "splash");
    clock_->advance(1ms);
    EXPECT_EQ(root->shownScreen(), "frame");
}

TEST_F(AppMainRootScreen, ThirtySecondsShowTheNoticeAndSixtyTheTimeOutError) {
    auto root = makeRoot([] { return succeedAfter(std::chrono::hours(1)); });
    root->start();
    clock_->advance(29'999ms);
    EXPECT_EQ(root->slowNotice(), "");
    clock_->advance(1ms);
    EXPECT_EQ(root->shownScreen(), "splash");
    EXPECT_EQ(root->slowNotice(), "Taking longer than expected...");
    clock_->advance(29'999ms);
    EXPECT_EQ(root->shownScreen(), "splash");
    clock_->advance(1ms);
    EXPECT_EQ(root->shownScreen(), "error");
    EXPECT_EQ(root->errorMessage(), "Startup timed out. Check your internet connection and try again.");
    EXPECT_FALSE(root->initialising());
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].first, "StartupTimeout");
    clock_->advance(std::chrono::hours(1));  // the abandoned hour-long initialisation ends with the test
}

TEST_F(AppMainRootScreen, SlowButSuccessfulInitialisationShowsTheFrameWhenDone) {
    auto root = makeRoot([] { return succeedAfter(45s); });
    root->start();
    clock_->advance(30s);
    EXPECT_EQ(root->slowNotice(), "Taking longer than expected...");
    clock_->advance(15s);
    EXPECT_EQ(root->shownScreen(), "frame");
    EXPECT_TRUE(reports_.empty());
}

TEST_F(AppMainRootScreen, ThrowingInitialisationShowsTheErrorAndRetryRunsOnceHoweverOftenPressed) {
    bool fail = true;
    auto root = makeRoot([&fail]() -> QCoro::Task<void> {
        ShellServicesHost::app().name(&ShellServices::authentication, account_screen_services::nameRepository(registry().put(std::make_unique<AuthenticationRepository>(AuthenticationRepository::Environment{}, authenticationSessionNeighbours(nullptr, nullptr, std::make_shared<AccountLaterServices>()), authenticationCloud(std::make_shared<AppAccountDatabase>(), registry().find<CloudSyncController>(), registry().find<PersonalizationSync>()), authenticationStartupHealth()))));
        if (fail) return failWith("database exploded");
        return succeedAfter(50ms);
    });
    root->start();
    clock_->advance(400ms);
    ASSERT_EQ(root->shownScreen(), "error");
    EXPECT_EQ(root->errorMessage(), "Something went wrong during startup. Please try again.");
    EXPECT_EQ(registry().count(), 1);  // what the failed run registered stays until the retry
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].first, "std::runtime_error");

    fail = false;
    root->retry();
    root->retry();
    root->retry();
    EXPECT_EQ(root->shownScreen(), "splash");
    EXPECT_EQ(root->errorMessage(), "");
    clock_->advance(50ms);
    EXPECT_EQ(runs_, 2);
    EXPECT_EQ(registryEmptyAtRunStart_, (std::vector<bool>{true, true}));
    // The splash minimum has already passed: the frame follows the run at once.
    EXPECT_EQ(root->shownScreen(), "frame");
    EXPECT_EQ(registry().count(), 1);
}

TEST_F(AppMainRootScreen, RetryAfterATimeOutStartsAgainWhileTheOldRunIsLeftToItself) {
    bool hang = true;
    auto root = makeRoot([&hang] { return hang ? succeedAfter(std::chrono::hours(1)) : succeedAfter(0ms); });
    root->start();
    clock_->advance(60s);
    ASSERT_EQ(root->shownScreen(), "error");
    hang = false;
    root->retry();
    clock_->flush();
    EXPECT_EQ(root->shownScreen(), "frame");
    EXPECT_EQ(runs_, 2);
    clock_->advance(std::chrono::hours(1));  // the abandoned hour-long initialisation ends with the test
}

TEST_F(AppMainRootScreen, FrameHandsOverToTheFirstScreenChoiceAfterTheNextFrame) {
    auto root = makeRoot([]() -> QCoro::Task<void> {
        ShellServicesHost::app().name(&ShellServices::authentication, account_screen_services::nameRepository(registry().put(std::make_unique<AuthenticationRepository>(AuthenticationRepository::Environment{}, authenticationSessionNeighbours(nullptr, nullptr, std::make_shared<AccountLaterServices>()), authenticationCloud(std::make_shared<AppAccountDatabase>(), registry().find<CloudSyncController>(), registry().find<PersonalizationSync>()), authenticationStartupHealth()))));
        return succeedAfter(0ms);
    });
    root->start();
    clock_->advance(400ms);
    ASSERT_EQ(root->shownScreen(), "frame");
    QCoreApplication::processEvents();
    EXPECT_EQ(registry().get<AuthenticationRepository>().resumeCount(), 1);
}

TEST_F(AppMainRootScreen, FailureReachesTheCrashReportServiceWithItsTwoTags) {
    FakeCrashReportServer server;
    CrashReportClient client;
    CrashReportClient::setInstance(&client);
    CrashReportOptions options;
    options.dsn = server.dsn();
    client.start(options);
    AppRoot root([] { return failWith("Firebase app not configured"); });  // the real reporter
    root.start();
    clock_->advance(400ms);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return root.shownScreen() == "error"; }, 20s));
    EXPECT_EQ(root.errorMessage(), "Unable to connect to services. Please check your network.");
    const auto events = server.items("event");
    CrashReportClient::setInstance(nullptr);
    ASSERT_EQ(events.size(), 1u);
    const auto &tags = events[0].payload["tags"];
    EXPECT_EQ(tags["startup_error_type"], "std::runtime_error");
    EXPECT_EQ(tags["startup_error_platform"], "other");
}

struct MessageCase {
    const char *name;
    std::function<std::exception_ptr()> error;
    const char *want;
};

class AppMainFriendlyMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(AppMainFriendlyMessage, NamesTheKindOfFailure) {
    EXPECT_EQ(AppRoot::friendlyMessage(GetParam().error()), QString::fromUtf8(GetParam().want));
}

INSTANTIATE_TEST_SUITE_P(
    AppMain, AppMainFriendlyMessage,
    ::testing::Values(
        MessageCase{"timeout", [] { return std::make_exception_ptr(StartupTimeout()); },
                    "Startup timed out. Check your internet connection and try again."},
        MessageCase{"capital_firebase",
                    [] { return std::make_exception_ptr(std::runtime_error("[core/no-app] Firebase app missing")); },
                    "Unable to connect to services. Please check your network."},
        MessageCase{"lower_firebase",
                    [] { return std::make_exception_ptr(std::runtime_error("firebase_auth/network")); },
                    "Unable to connect to services. Please check your network."},
        MessageCase{"other_case_of_firebase",
                    [] { return std::make_exception_ptr(std::runtime_error("FIREBASE down")); },
                    "Something went wrong during startup. Please try again."},
        MessageCase{"not_a_std_exception", [] { return std::make_exception_ptr(42); },
                    "Something went wrong during startup. Please try again."}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- the initialisation ----

using AppMainInitializeApp = StartupFixture;

// The whole registration order of this build (desktop gates: no Parakeet, no Nemotron, local LLM on).
const QStringList kExpectedOrder = {
    "SecureStorageService", "ProductAnalyticsService", "CallableService", "UserRepository", "GoogleCalendarAuth",
    "CalendarConnectionService", "DeviceCalendarService", "CalendarConnectController", "CalendarMeetingPrompter",
    "FcmTokenService", "FcmMessageHandler", "InactivityMonitor", "MeetingTypesService", "STTProviderManager",
    "LayoutService", "ThemeService", "ReadingScaleService", "LocalizationManager", "AppUpdateController",
    "MailerSendService", "DeviceInfoService", "DeviceCapabilityService", "IntercomService", "OrgCloudSyncPolicyService", "CloudSyncController",
    "SessionTracker", "ActiveSessionController", "SessionHistoryController", "PersonalizationStore",
    "PersonalizationSync", "PlannedSessionsController", "TodayCalendarController", "AttachmentRunState",
    "AttachmentStaging", "AttachmentStore", "SessionNotesIndex", "SessionNotesCloudFill", "EmbeddingService",
    "EmbeddingSpeedTestService", "FileContextPromptService", "AttachmentSync", "ExtractionWorker",
    "ContextRetrievalService", "AttachmentIndexingQueue", "AttachmentEmbeddingQueue", "SessionNotesEmbeddingQueue",
    "SearchModelAutoDownload", "AttachmentService", "CompanyContextService", "CustomPromptController",
    "CustomVocabularyController", "ApplePccService", "AccountSettingsController", "AiProcessingController",
    "RealtimeChatService", "AuthenticationRepository", "ConversationSyncService", "HighlightController",
    "TopicController", "SharedTopicController", "LLMController", "TopicOverviewService", "AppStateController", "AudioManager",
    "ModelDownloadManager", "LocalLlmSelector", "LocalLlmController", "LocalAiDeviceTestService", "SpeechModelAssets",
    "WhisperEngine",
    "ModelUpgradePromptService", "ConversationHistoryController", "ChatHistoryRepository", "TopicChatService", "WebhookEventService", "WebhookController",
    "OmiTranscriptSource", "LiveActivityService", "SessionLiveActivityHandler", "SessionController",
    "DesktopSpeechDownloads", "DesktopSpeechDefaultService", "CalendarContextAttacher", "ApplicationMeetingPrompter",
    "MeetingPromptCoordinator", "OmiController", "WatchController", "NemotronEncoderUpgradeService",
    "LocalSessionSettingsController", "InactivityUiCoordinator", "MeetingEndPromptService", "RealtimeSyncService",
    "sharing::TeammateShareController", "TranscriptScreen", "AudioImportService", "ImportRunCoordinator", "CustomSessionTypeController",
    "DashboardController", "SidebarController", "PickerVisibilityService", "PromptUsageService", "RatingRequestService",
    "ReferralPromptService", "MeetingSummaryService", "MessageService", "MeetingMinutesService",
    "SpeakerIdentificationService", "TranscriptCleanerService", "TranscriptCleanerController", "TranscriptViewServices",
    "SessionContextController", "PromptTranslationService", "PromptTranslationController", "TodoExportService",
    "TranscriptSummaryService", "FeedbackService", "ReferenceAnswerService", "FeedbackController", "SessionMerger",
    "ShareService", "ShareController", "NotificationService", "TrayService", "AppLinksService",
};

TEST_F(AppMainInitializeApp, RegistersEveryServiceOnceInItsOrder) {
    QStringList registrations;
    auto c = QObject::connect(&registry(), &ServiceRegistry::registered,
                              [&](const QString &name) { registrations << name; });
    rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
    QObject::disconnect(c);
    EXPECT_EQ(registrations, kExpectedOrder);
    EXPECT_EQ(registry().names(), kExpectedOrder);
    EXPECT_EQ(registry().kindOf("SecureStorageService"), ServiceRegistry::Kind::Permanent);
    EXPECT_EQ(registry().kindOf("ThemeService"), ServiceRegistry::Kind::Plain);
    EXPECT_EQ(registry().kindOf("RatingRequestService"), ServiceRegistry::Kind::AsyncBuilder);
}

TEST_F(AppMainInitializeApp, EachServiceComesAfterTheServicesItUses) {
    rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
    const QStringList order = registry().names();
    const std::vector<std::pair<const char *, const char *>> uses = {
        {"STTProviderManager", "SecureStorageService"},
        {"CalendarMeetingPrompter", "GoogleCalendarAuth"},
        {"CalendarMeetingPrompter", "CalendarConnectionService"},
        {"PersonalizationStore", "SessionHistoryController"},
        {"PersonalizationSync", "SessionHistoryController"},
        {"TodayCalendarController", "PlannedSessionsController"},
        {"TodayCalendarController", "DeviceCalendarService"},
        {"SessionNotesCloudFill", "SessionNotesIndex"},
        {"ContextRetrievalService", "ExtractionWorker"},
        {"AttachmentIndexingQueue", "ExtractionWorker"},
        {"AiProcessingController", "AccountSettingsController"},
        {"ConversationSyncService", "AuthenticationRepository"},
        {"ConversationSyncService", "CloudSyncController"},
        {"ConversationSyncService", "RealtimeChatService"},
        {"SessionLiveActivityHandler", "LiveActivityService"},
        {"DesktopSpeechDefaultService", "SessionController"},
        {"DesktopSpeechDefaultService", "DesktopSpeechDownloads"},
        {"DesktopSpeechDefaultService", "UserRepository"},
        {"CalendarContextAttacher", "SessionController"},
        {"MeetingPromptCoordinator", "SessionController"},
        {"MeetingPromptCoordinator", "CalendarMeetingPrompter"},
    };
    for (const auto &[service, used] : uses) {
        SCOPED_TRACE(std::string(service) + " uses " + used);
        ASSERT_TRUE(order.contains(service));
        ASSERT_TRUE(order.contains(used));
        EXPECT_LT(order.indexOf(used), order.indexOf(service));
    }
    // Init hooks ran at registration: the quit handler is installed and the stored theme was read.
    EXPECT_TRUE(ChannelRegistry::instance().hasMethodHandler(AppStateController::kChannel));
}

// The engagement prompts read the running system's history store and import coordinator, and the
// QML layout singleton shows the registered layout service.
TEST_F(AppMainInitializeApp, PromptsAndTheLayoutReachTheRegisteredServices) {
    PromptAppSources &sources = appPromptSources();
    EXPECT_FALSE(sources.sessionCount()) << "no history store before the start-up";
    EXPECT_FALSE(sources.sessionHistoryReady());
    rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
    auto &history = registry().get<SessionHistoryController>();
    EXPECT_TRUE(sources.sessionCount()) << "the registered store's count";
    EXPECT_EQ(sources.sessionHistoryReady(), history.isDatabaseReady());
    EXPECT_EQ(sources.importRunning(), registry().get<ImportRunCoordinator>().isExecuting());
    RoziLayout layout;
    EXPECT_EQ(layout.service(), registry().find<LayoutService>());
}

// The attachments' and the topics' ports answer over the services start-up hands them, as without
// them once a reset removed them, and over the next start-up's own after it.
TEST_F(AppMainInitializeApp, TheAttachmentAndTopicPortsReachTheServicesStartUpMade) {
    EXPECT_FALSE(attachments::shownCompanyContextIds()) << "no company contexts before the start-up";
    EXPECT_FALSE(topics::listedTopics()) << "no topic list before the start-up";
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
        EXPECT_TRUE(attachments::shownCompanyContextIds());
        EXPECT_TRUE(topics::listedTopics());
        registry().removeAll();
        EXPECT_FALSE(attachments::shownCompanyContextIds());
        EXPECT_FALSE(topics::listedTopics());
    }
}

// The periphery's QML faces follow what start-up builds: the update banner's source, made before
// start-up, shows the registered update checks as soon as they exist and hides with them, and the
// device id reset asks the registered device information's question in the window's prompt view.
TEST_F(AppMainInitializeApp, PeripheryQmlFacesReachTheRegisteredServices) {
    AppUpdatesQml updates;
    int changes = 0;
    QObject::connect(&updates, &AppUpdatesQml::changed, [&] { ++changes; });
    EXPECT_FALSE(updates.registered());
    rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
    EXPECT_TRUE(updates.registered()) << "the registered update checks";
    EXPECT_GE(changes, 1);

    ModalPromptHost &prompts = ModalPromptHost::instance();
    prompts.resetForTesting();
    prompts.attachView();
    SupportActionsQml support;
    support.resetDeviceId();
    EXPECT_TRUE(rozi::test::spinUntil([&] { return prompts.isOpen(); }));
    EXPECT_EQ(prompts.kind(), QStringLiteral("deviceIdReset"));
    prompts.answer(QString());  // closed without a choice: the identifier stays
    prompts.resetForTesting();

    changes = 0;
    registry().removeAll();
    EXPECT_FALSE(updates.registered()) << "gone with the services";
    EXPECT_GE(changes, 1);
}

// The tray drives the registered session controller through the session action router, and its
// Settings entry opens the registered dashboard's settings (or the dialog on a large screen).
TEST_F(AppMainInitializeApp, TheTrayReachesTheRegisteredSessionAndDashboard) {
    rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
    TrayService &tray = registry().get<TrayService>();
    {
        SessionActionRouter::ScopedRecording routed;
        tray.onTrayMenuItemClick(QStringLiteral("stop_session"));
        ASSERT_TRUE(rozi::test::spinUntil([&] { return !routed.requests().empty(); }));
        EXPECT_EQ(routed.requests()[0].action, SessionExternalAction::stop);
        EXPECT_EQ(routed.requests()[0].controller.data(), &registry().get<SessionController>());
    }

    auto &dashboard = registry().get<DashboardController>();
    dashboard.setNavigationIndex(DashboardController::Sessions);
    int dialogs = 0;
    QObject::connect(&ApplicationMenu::instance(), &ApplicationMenu::settingsDialogRequested, &tray, [&] { ++dialogs; });
    ApplicationMenu::instance().setNavigation(std::nullopt);
    tray.openSettingsFromAppMenu();
    EXPECT_EQ(dialogs, 0) << "no navigator yet";
    ApplicationMenu::instance().setNavigation(AppMenuNavigation{QStringLiteral("/AdaptiveDashboard"), false, true});
    tray.openSettingsFromAppMenu();
    ApplicationMenu::instance().setNavigation(std::nullopt);
    if (registry().get<LayoutService>().isLargeScreen()) {
        EXPECT_EQ(dialogs, 1);
    } else {
        EXPECT_EQ(dashboard.navigationIndex(), int(DashboardController::SettingsPage));
    }
}

// Quitting is set up before the controller exists: start-up names the controller it made for it,
// and a wiring without the holder of what is made later is refused.
TEST_F(AppMainInitializeApp, QuittingReadsTheSessionControllerStartUpMade) {
    rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
    auto &session = registry().get<SessionController>();
    const auto quitState = [] {
        return rozi::test::runTask(MethodChannel(AppStateController::kChannel).invokeMethod(QStringLiteral("quitState"))).toString();
    };
    EXPECT_EQ(quitState(), "none");
    session.setState(true, false, 0);
    EXPECT_EQ(quitState(), "active") << "the controller start-up made";
    session.setState(false, false, 0);
    EXPECT_THROW(sessionQuitHooks(nullptr), std::invalid_argument);
    EXPECT_THROW(sessionControllerAppServices({}, nullptr), std::invalid_argument);
}

TEST_F(AppMainInitializeApp, LiveSessionControllerReachesTheRegisteredNeighbours) {
    rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
    const live_session::Services services =
        sessionControllerServices(std::make_shared<AppAccountDatabase>(), {.liveChat = registry().find<ConversationHistoryController>(),
                                                                           .accountSettings = registry().find<AccountSettingsController>(),
                                                                           .users = registry().find<UserRepository>(),
                                                                           .webhooks = registry().find<WebhookEventService>(),
                                                                           .mailer = registry().find<MailerSendService>(),
                                                                           .topicOverviews = registry().find<TopicOverviewService>(),
                                                                           .analytics = registry().find<ProductAnalyticsService>()},
                                  {.history = registry().find<SessionHistoryController>(),
                                   .tracker = registry().find<SessionTracker>(),
                                   .activeSessions = registry().find<ActiveSessionController>(),
                                   .providers = registry().find<STTProviderManager>(),
                                   .modelUpgrade = registry().find<ModelUpgradePromptService>(),
                                   .liveActivity = registry().find<SessionLiveActivityHandler>(),
                                   .whisper = registry().find<WhisperEngine>(),
                                   .cloudSync = registry().find<CloudSyncController>(),
                                   .aiProcessing = registry().find<AiProcessingController>()},
                                  std::make_shared<SessionLaterServices>(SessionLaterServices{
                                      .session = registry().find<SessionController>(),
                                      .speechDefault = registry().find<DesktopSpeechDefaultService>(),
                                      .summaries = registry().find<MeetingSummaryService>(),
                                      .minutes = registry().find<MeetingMinutesService>(),
                                      .speakerNaming = registry().find<SpeakerIdentificationService>(),
                                      .imports = registry().find<ImportRunCoordinator>(),
                                      .fileImports = registry().find<AudioImportService>(),
                                      .ratings = registry().find<RatingRequestService>(),
                                      .referrals = registry().find<ReferralPromptService>()}));
    auto &manager = registry().get<STTProviderManager>();
    auto &defaults = registry().get<DesktopSpeechDefaultService>();
    auto &history = registry().get<SessionHistoryController>();

    ASSERT_TRUE(services.neighbours->sttProviders());
    manager.setSelectedProviderId("deepgram");
    EXPECT_EQ(services.neighbours->sttProviders()->selectedProviderId(), "deepgram") << "the provider manager's choice";
    EXPECT_EQ(defaults.selectedProviderId(), "deepgram") << "the managed default reads the same choice";
    defaults.setSelectedProviderId("whisper");
    EXPECT_EQ(manager.selectedProviderId(), "whisper") << "and a switch it publishes reaches the manager";

    ASSERT_TRUE(services.neighbours->sessionStore());
    history.setCurrentSession(SessionMap{{"id", 7}, {"firestore_id", "c7"}, {"is_active", true}});
    const auto current = services.neighbours->sessionStore()->currentSession();
    ASSERT_TRUE(current);
    EXPECT_EQ((*current)["id"], 7) << "the history store's own current row";
    services.neighbours->sessionStore()->markSessionInactive(QString("c7"), std::nullopt);
    EXPECT_EQ((*history.currentSession())["is_active"], false);

    ASSERT_TRUE(services.neighbours->speechDefault());
    EXPECT_EQ(services.neighbours->speechDefault()->managedDefault(), defaults.managedDefault());
    services.followUps->scheduleRatingPrompt();
    services.followUps->scheduleReferralPrompt();
    ASSERT_TRUE(services.followUps->analytics());
    EXPECT_EQ(services.engines->mediaImportRunning(), registry().get<ImportRunCoordinator>().isExecuting()) << "the registered imports";
    ASSERT_TRUE(services.neighbours->modelUpgradePrompt());
    EXPECT_FALSE(services.neighbours->modelUpgradePrompt()->managedDownloadInFlight());

    // After a stop: the registered recap and minutes services, not placeholders.
    ASSERT_TRUE(services.neighbours->meetingSummary());
    MeetingSummaryRequest blank;
    blank.transcript = QStringLiteral("  ");
    const nlohmann::ordered_json failed = rozi::test::runTask(services.neighbours->meetingSummary()->generateSummary(blank));
    EXPECT_EQ(failed["error_code"], "missing_transcript");
    ASSERT_TRUE(services.neighbours->meetingMinutes());
    EXPECT_FALSE(rozi::test::runTask(services.followUps->autoMinutesEnabled())) << "nobody signed in: no minutes";
    EXPECT_TRUE(services.followUps->sendsRecapEmails()) << "the App sends recap e-mails through its mailer";
    // The wearable's binding and transcript, and the speakers of a live Whisper session.
    EXPECT_TRUE(services.accountDatabase);
    EXPECT_TRUE(services.omiTranscripts);
    EXPECT_TRUE(services.whisperSeparations);
}

// The screen models QML makes after start-up reach the services start-up registered: the calendar
// section follows the connect controller, the sharing section the share controller's lists, the
// session upload section the session store's selection and the opt-in screen saves through the
// cloud-sync switch.
TEST_F(AppMainInitializeApp, ScreenModelsMadeAfterStartUpReachTheRegisteredServices) {
    rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });

    CalendarSectionModel calendar;
    int calendarChanges = 0;
    QObject::connect(&calendar, &CalendarSectionModel::changed, [&] { ++calendarChanges; });
    emit registry().get<CalendarConnectController>().stateChanged();
    EXPECT_GE(calendarChanges, 1) << "the registered connect controller";

    ShareManagementModel shares;
    EXPECT_FALSE(shares.ready());
    registry().get<ShareController>().publishLists({}, {}, {});
    EXPECT_TRUE(shares.ready()) << "the registered share controller's lists";

    SessionCloudUploadSectionModel upload;
    upload.setFollowsSelectedSession(true);
    registry().get<SessionHistoryController>().setSelectedSession(SessionMap{{"id", 12}, {"firestore_id", "c12"}});
    EXPECT_EQ(upload.localId(), QVariant(qint64(12))) << "the session store's selected session";
    EXPECT_EQ(upload.firestoreId(), "c12");

    // Without a switch to save through the choice would end at once.
    CloudSyncOptInModel optIn;
    EXPECT_FALSE(optIn.busy());
    auto saving = rozi::test::startTask(optIn.chooseStorage(false));
    EXPECT_TRUE(optIn.busy()) << "the choice goes to the registered switch";
    EXPECT_TRUE(rozi::test::spinUntil([&] {
        clock_->advance(100ms);
        return saving->done();
    }));
}

// The settings screens' models QML makes after start-up reach the services start-up registered: the
// automation screen the account settings, the general screen the account's stored name, the privacy screen the cloud-sync switch, the personalization screen the vocabulary and the help and
// legal screen this installation's identifier, the system screen the theme.
TEST_F(AppMainInitializeApp, SettingsModelsMadeAfterStartUpReachTheRegisteredServices) {
    rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });

    AutomationSettingsModel automation;
    QObject *account = automation.accountObject();
    ASSERT_TRUE(account);
    EXPECT_EQ(account->parent(), &registry().get<AccountSettingsController>()) << "the registered account settings' stand-in";
    registry().get<AccountSettingsController>().setRecapEmail(QStringLiteral("ada@example.com"));
    EXPECT_EQ(account->property("recapEmail").toString(), QStringLiteral("ada@example.com"))
        << "the screen binds to the registered account's values";

    registry().get<AccountSettingsController>().setName(QStringLiteral("Ada"));
    GeneralSettingsModel general;
    EXPECT_EQ(general.firstName(), QStringLiteral("Ada")) << "the registered account settings";

    PrivacySettingsModel privacy;
    int privacyChanges = 0;
    QObject::connect(&privacy, &PrivacySettingsModel::changed, [&] { ++privacyChanges; });
    emit registry().get<CloudSyncController>().isCloudSyncEnabledChanged();
    EXPECT_GE(privacyChanges, 1) << "the registered cloud-sync switch";

    PersonalizationSettingsModel personalization;
    EXPECT_TRUE(personalization.available()) << "the registered vocabulary";
    int vocabularyChanges = 0;
    QObject::connect(&personalization, &PersonalizationSettingsModel::vocabularyChanged, [&] { ++vocabularyChanges; });
    emit registry().get<CustomVocabularyController>().termsChanged();
    EXPECT_GE(vocabularyChanges, 1) << "the registered vocabulary's terms";

    SystemSettingsModel system;
    int systemChanges = 0;
    QObject::connect(&system, &SystemSettingsModel::changed, [&] { ++systemChanges; });
    emit registry().get<ThemeService>().themeModeChanged();
    EXPECT_GE(systemChanges, 1) << "the registered theme";

    const QString deviceId = registry().get<DeviceInfoService>().deviceId();
    ASSERT_FALSE(deviceId.isEmpty());
    SupportLegalModel support;
    EXPECT_TRUE(rozi::test::spinUntil([&] {
        clock_->advance(100ms);
        return support.deviceIdState() != QLatin1String("loading");
    }));
    EXPECT_EQ(support.deviceIdState(), QStringLiteral("ready"));
    EXPECT_EQ(support.deviceId(), deviceId) << "the registered device information";
}

// The controls' theme follows the theme and reading scale start-up registered, and the transcription
// page made after start-up follows the registered provider manager's choice.
TEST_F(AppMainInitializeApp, ControlsThemeAndTranscriptionPageReachTheRegisteredServices) {
    rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
    ComponentTheme *controls = ComponentTheme::instance();
    struct Reset {
        ComponentTheme *controls;
        ~Reset() {
            controls->setDark(false);
            controls->setTextScale(1);
        }
    } reset{controls};
    auto &theme = registry().get<ThemeService>();
    rozi::test::runTask(theme.updateThemeMode(ThemeMode::Dark));
    EXPECT_TRUE(controls->isDark()) << "the registered theme";
    rozi::test::runTask(theme.updateThemeMode(ThemeMode::Light));
    EXPECT_FALSE(controls->isDark());
    rozi::test::runTask(registry().get<ReadingScaleService>().updateScale(1.2));
    EXPECT_DOUBLE_EQ(controls->textScale(), 1.2) << "the registered reading scale";

    TranscriptionSettingsModel page;
    rozi::test::runTaskAdvancing(page.load(), [&] { clock_->advance(100ms); });
    auto &providers = registry().get<STTProviderManager>();
    providers.setSelectedProviderId(QStringLiteral("deepgram"));
    EXPECT_FALSE(page.whisperSelected()) << "the registered provider manager's choice";
    providers.setSelectedProviderId(QStringLiteral("whisper"));
    EXPECT_TRUE(page.whisperSelected());
    page.dispose();
}

// The sessions category made after start-up shows and changes the registered live-suggestion
// settings and follows the registered dashboard's session type and session settings.
TEST_F(AppMainInitializeApp, MeetingSettingsReachTheRegisteredSuggestionsDashboardAndSessionSettings) {
    rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
    auto &feedback = registry().get<FeedbackController>();
    MeetingSettingsModel meeting;
    int changes = 0;
    QObject::connect(&meeting, &MeetingSettingsModel::changed, [&] { ++changes; });
    feedback.setFeedbackFrequency(3);
    EXPECT_EQ(meeting.feedbackFrequency(), 3) << "the registered suggestion settings";
    EXPECT_GE(changes, 1);
    meeting.setFeedbackFrequency(5);
    EXPECT_EQ(feedback.feedbackFrequency(), 5);

    auto &board = registry().get<DashboardController>();
    const MeetingType chosen = importedPrompts()[1];
    rozi::test::runTaskAdvancing(board.setCurrentMeetingType(chosen), [&] { clock_->advance(100ms); });
    EXPECT_EQ(meeting.selectedTypeId(), chosen.meetingType) << "the registered dashboard";

    auto &sessionSettings = registry().get<LocalSessionSettingsController>();
    const bool quickStart = !sessionSettings.alwaysQuickStart();
    rozi::test::runTaskAdvancing(sessionSettings.setAlwaysQuickStart(quickStart), [&] { clock_->advance(100ms); });
    EXPECT_EQ(meeting.alwaysQuickStart(), quickStart) << "the registered session settings";

    // Auto-pause asks about the registered provider manager's voice detection, and turns it on there.
    auto &providers = registry().get<STTProviderManager>();
    providers.setSelectedProviderId(QStringLiteral("whisper"));
    rozi::test::runTaskAdvancing(providers.updateProviderConfig(QStringLiteral("whisper"), ProviderConfig{{"vadEnabled", false}}),
                                 [&] { clock_->advance(100ms); });
    ASSERT_FALSE(providers.whisperVadEnabled());
    int questions = 0;
    QObject::connect(&meeting, &MeetingSettingsModel::vadConfirmationRequested, &meeting, [&] {
        ++questions;
        QMetaObject::invokeMethod(&meeting, [&] { meeting.answerVad(true); }, Qt::QueuedConnection);
    });
    rozi::test::runTaskAdvancing(meeting.turnAutoPause(true), [&] { clock_->advance(100ms); });
    EXPECT_EQ(questions, 1) << "the registered provider manager's voice detection is off";
    EXPECT_TRUE(providers.whisperVadEnabled()) << "turned on in the registered provider manager";
}

// Start-up imports the built-in session types before the services that read them, and the session
// list's filter keeps exactly the built-in ids.
TEST_F(AppMainInitializeApp, BuiltInSessionTypesAreImportedAndBoundTheHistoryFilter) {
    rozi::test::ScopedLogCapture logs;
    rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
    ASSERT_EQ(importedPrompts().size(), 13);
    EXPECT_EQ(importedPrompts()[0].goals.size(), 6);
    EXPECT_TRUE(logs->contains("Prompts imported"));

    auto &history = registry().get<SessionHistoryController>();
    rozi::test::runTask(history.setFilter(SessionFilter(TopicFilter::Any, {"journalism", "custom:c1", "Journalism"})));
    EXPECT_EQ(history.sessionFilter().sessionTypes(), QStringList{"journalism"});
}

TEST_F(AppMainInitializeApp, TheAttachmentStoreKeepsItsRowsInTheSessionDatabase) {
    rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
    auto &history = registry().get<SessionHistoryController>();
    ASSERT_TRUE(history.isDatabaseReady());
    SQLite::Database &db = history.database();
    for (const char *table : {"attachments", "attachment_chunks", "attachment_vectors", "org_context_records"})
        EXPECT_EQ(db.execAndGet(std::string("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = '") + table + "'").getInt(), 1)
            << table;
    db.exec("INSERT INTO sessions (user_id, firestore_id, date, transcript) VALUES ('u1', 's1', '2026-01-02', 'x')");
    ContextAttachment a;
    a.id = "a1";
    a.userId = "u1";
    a.parentId = "s1";
    a.displayName = "notes.txt";
    a.mimeType = "text/plain";
    a.contentSha256 = "ab";
    a.originDeviceId = "d";
    a.originDeviceName = "Desk";
    a.createdAt = a.updatedAt = 1;
    a.dirty = true;
    auto &store = registry().get<AttachmentStore>();
    EXPECT_EQ(rozi::test::runTask(store.insertNew(a)), AttachmentInsertResult::inserted);
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM attachments WHERE user_id = 'u1'").getInt(), 1);
}

TEST_F(AppMainInitializeApp, LiveActivityButtonsFromTheHostReachTheActionCoordinator) {
    rozi::test::ScopedLogCapture logs;
    rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
    const MethodChannel channel(QString::fromLatin1(LiveActivityChannel::kChannel));
    ASSERT_TRUE(channel.hasMethodCallHandler()) << "the coordinator listens from start-up";
    rozi::test::runTask(channel.invokeAppMethod(QStringLiteral("liveActivityAction"),
                                                QVariantMap{{"type", "end"}, {"timestampMs", 1000}}));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    // Without a mounted screen (no toast overlay in this test) the action waits for a retry.
    EXPECT_TRUE(logs->contains(QStringLiteral(
        "[LiveActivityCoordinator] Live activity action LiveActivityActionType.end deferred: screen context unavailable")));
    EXPECT_THROW(rozi::test::runTask(channel.invokeAppMethod(QStringLiteral("liveActivityAction"),
                                                             QVariantMap{{"type", "teleport"}})),
                 PlatformException);
}

// The tracker and the guard know this installation by the registered device identity service's
// id and label: a reset of the id there is what they use next, and without the service the id
// cannot be had.
TEST_F(AppMainInitializeApp, LiveSessionDeviceIdentityFollowsTheRegisteredDeviceInfo) {
    const std::shared_ptr<SessionDeviceIdentity> identity = live_session_wiring::deviceIdentity();
    EXPECT_THROW(rozi::test::runTask(identity->getDeviceId()), std::runtime_error);
    EXPECT_EQ(rozi::test::runTask(identity->getDeviceType()), "Unknown Device");

    prefs_->setString("device_installation_id", "1700000000000_10042");
    DeviceInfoTwin::Script deps;
    deps.computerName = [] { return QStringLiteral("Ada's Workstation"); };
    deps.confirmReset = [](DeviceIdResetTexts) -> QCoro::Task<bool> { co_return true; };
    deps.microsecondComponent = [] { return 7; };
    auto *info = registry().put(std::make_unique<DeviceInfoService>(*prefs_, deps));
    live_session_wiring::liveSessionServices().device = info;  // as start-up names it
    EXPECT_FALSE(identity->cachedDeviceId()) << "not asked yet";
    EXPECT_EQ(rozi::test::runTask(identity->getDeviceId()), "1700000000000_10042");
    EXPECT_EQ(identity->cachedDeviceId(), QString("1700000000000_10042"));
    EXPECT_EQ(rozi::test::runTask(identity->getDeviceType()), "Ada's Workstation");

    ASSERT_TRUE(rozi::test::runTask(info->confirmAndResetDeviceId()));
    const QString renewed = rozi::test::runTask(identity->getDeviceId());
    EXPECT_NE(renewed, "1700000000000_10042") << "the reset id, not a copy kept from before";
    EXPECT_EQ(renewed, info->deviceId());
    EXPECT_EQ(identity->cachedDeviceId(), renewed);
}

// What start-up hands the live session's views, the start sheet and the external session actions:
// the services it made, so a view made after it shows the registered controller's session.
TEST_F(AppMainInitializeApp, LiveSessionViewsSheetAndActionsReachTheRegisteredServices) {
    rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
    auto &session = registry().get<SessionController>();
    const LiveSessionViewSources &views = LiveSessionViewSources::app();
    EXPECT_EQ(views.sessionController(), &session);
    EXPECT_EQ(views.audioManager(), registry().find<AudioManager>());
    EXPECT_EQ(views.inactivityMonitor(), registry().find<InactivityMonitor>());
    EXPECT_EQ(views.activeSessionGuard(), registry().find<ActiveSessionController>());
    EXPECT_EQ(views.remoteFollow(), live_session_wiring::remoteSessionFollow(registry().get<RealtimeSyncService>()));

    LiveSessionControlsModel controls;
    session.setState(true, false, 0);
    EXPECT_EQ(controls.mode(), "controls") << "the registered controller's live session";

    const std::shared_ptr<SessionActionRouter::Neighbours> routing = SessionActionRouter::installed();
    ASSERT_TRUE(routing);
    EXPECT_EQ(routing->registeredController(), &session) << "an action naming no controller reaches this one";

    const StartSheetController::Ports &sheet = start_sheet_wiring::appPorts();
    EXPECT_EQ(sheet.session->dashboard(), live_session_wiring::startSheetDashboard(registry().get<DashboardController>()))
        << "the registered dashboard's own view";
    EXPECT_TRUE(sheet.session->sessionActive());
    QObject watcher;
    int pickerChanges = 0;
    const std::vector<QMetaObject::Connection> watches = sheet.meetingTypes->watch(&watcher, [&pickerChanges] { ++pickerChanges; });
    emit registry().get<PickerVisibilityService>().visibilityChanged();
    emit registry().get<PickerVisibilityService>().defaultsChanged();
    EXPECT_EQ(pickerChanges, 2) << "the App's picker visibility store";
    registry().get<STTProviderManager>().setSelectedProviderId("nemotron");
    EXPECT_TRUE(sheet.meetingTypes->englishOnlyEngine()) << "the provider manager's choice";
    registry().get<SessionHistoryController>().setCurrentSession(SessionMap{{"id", 7}, {"is_active", true}});
    EXPECT_EQ(sheet.session->currentSessionId(), std::optional<QString>("7")) << "the history store's current row";
    QObject calendarWatcher;
    int sourceChanges = 0;
    const QMetaObject::Connection sourceWatch =
        sheet.calendar->watchSources(&calendarWatcher, [&sourceChanges] { ++sourceChanges; });
    EXPECT_TRUE(sourceWatch);
    emit registry().get<CalendarConnectionService>().stateChanged();
    EXPECT_EQ(sourceChanges, 1) << "the invite rows follow the registered calendar connections";
    session.setState(false, false, 0);
}

TEST_F(AppMainInitializeApp, LiveSessionServicesReachTheRegisteredSessionController) {
    rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
    const std::shared_ptr<LiveSessionPort> port = live_session_wiring::liveSession();
    auto &session = registry().get<SessionController>();
    auto &history = registry().get<SessionHistoryController>();

    EXPECT_FALSE(port->currentSessionRowId().has_value());
    history.setCurrentSession(SessionMap{{"id", 7}, {"firestore_id", "c7"}, {"is_active", true}});
    EXPECT_EQ(port->currentSessionRowId(), 7) << "the controller's current session row";

    int changes = 0;
    QObject context;
    ASSERT_TRUE(port->watchSessionState(&context, [&] { ++changes; }));
    EXPECT_TRUE(port->watchTranscriptBinding(&context, [] {}));
    session.setState(true, true, 0);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(port->isSessionActiveFlag());
    EXPECT_TRUE(port->isSessionPausedFlag());
    EXPECT_FALSE(rozi::test::runTask(port->pauseSessionForInactivity(true))) << "already paused: refused";
    session.setState(false, false, 0);
    EXPECT_FALSE(rozi::test::runTask(port->pauseSessionForInactivity(true))) << "no session: refused";

    EXPECT_EQ(live_session_wiring::inactivityEnvironment(registry().get<STTProviderManager>(), registry().find<AudioManager>(),
                                                         registry().find<InactivityMonitor>(),
                                                         registry().find<LocalSessionSettingsController>())
                  .dialogs, InactivityDialogHost::app())
        << "auto-pause asks through the dashboard's dialogs";
    struct Case {
        std::optional<QString> id;
        std::optional<qint64> row;
    };
    for (const Case &c : {Case{QString("12"), 12}, Case{QString(" 5 "), 5}, Case{QString("c7"), std::nullopt},
                          Case{QString(""), std::nullopt}, Case{std::nullopt, std::nullopt}})
        EXPECT_EQ(live_session_wiring::parseSessionRowId(c.id), c.row) << c.id.value_or("(none)").toStdString();
}

// Readers start-up wires before the session controller and the planned sessions exist reach them
// once they are made: the planned-sessions panel its controller and the live session, the meeting
// prompts and the local models' yield to speech work the live session.
TEST_F(AppMainInitializeApp, ReadersWiredBeforeTheSessionControllerReachItOnceMade) {
    rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
    auto &session = registry().get<SessionController>();
    const MeetingPromptCoordinator::Options &prompts = registry().get<MeetingPromptCoordinator>().options();
    PlannedSessionsSectionModel panel;
    EXPECT_TRUE(panel.available()) << "the planned sessions controller";

    struct Case {
        const char *name;
        bool active, paused, resuming;
        bool busy, promptBusy, promptPaused, speechOwned;
    };
    const Case cases[] = {
        {"idle", false, false, false, false, false, false, false},
        {"recording", true, false, false, true, true, false, false},
        {"paused", true, true, false, true, false, true, false},
        {"resuming", true, true, true, true, true, true, true},
    };
    for (const Case &c : cases) {
        session.setState(c.active, c.paused, 0);
        session.setTransitions(false, c.resuming, false);
        panel.refresh();
        EXPECT_EQ(panel.busy(), c.busy) << c.name;
        EXPECT_EQ(prompts.neighbours->isSessionBusy(), c.promptBusy) << c.name;
        EXPECT_EQ(prompts.neighbours->isSessionPaused(), c.promptPaused) << c.name;
        EXPECT_EQ(LocalLlmDispatch::instance().speechResourcesOwned(), c.speechOwned) << c.name;
    }
}

// The main window's drop controller and the chats' held translations are made before start-up
// makes what they read: start-up names the services it made, and a drop controller made before
// the start-up follows them.
TEST_F(AppMainInitializeApp, TheWindowsDropsAndTheHeldTranslationsReachTheServicesStartUpMade) {
    DesktopDropController drop;
    rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
    const DesktopDropServices &dropped = DesktopDropServicesHost::app().services();
    EXPECT_EQ(dropped.history.data(), registry().find<SessionHistoryController>());
    EXPECT_EQ(dropped.dashboard.data(), registry().find<DashboardController>());
    EXPECT_EQ(dropped.attachments.data(), registry().find<AttachmentService>());
    EXPECT_EQ(dropped.session.data(), registry().find<SessionController>());
    EXPECT_EQ(dropped.imports.data(), registry().find<AudioImportService>());
    int dialogs = 0;
    QObject::connect(&drop, &DesktopDropController::importDialogRequested, [&dialogs] { ++dialogs; });
    auto &imports = registry().get<AudioImportService>();
    ASSERT_TRUE(imports.queueDesktopDroppedFiles({QStringLiteral("/tmp/standup.m4a")}, false, false, false).accepted);
    EXPECT_EQ(dialogs, 1) << "the controller made before the start-up follows the App's imports";

    EXPECT_EQ(HeldPromptTranslationSources::app().translations(), registry().find<PromptTranslationController>());
    EXPECT_EQ(HeldPromptTranslationSources::app().users(), registry().find<UserRepository>());
}

// The store's wiring reads the services made around the store as start-up named them: each one it
// made, none missing.
TEST_F(AppMainInitializeApp, TheSessionHistoryWiringReachesTheServicesStartUpMade) {
    rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
    const SessionHistoryServices &named = SessionHistoryServices::app();
    const std::vector<std::pair<const char *, std::pair<const QObject *, const QObject *>>> cases{
        {"cloud sync", {named.cloudSync.data(), registry().find<CloudSyncController>()}},
        {"store", {named.store.data(), registry().find<SessionHistoryController>()}},
        {"session", {named.session.data(), registry().find<SessionController>()}},
        {"topics", {named.topics.data(), registry().find<TopicController>()}},
        {"highlights", {named.highlights.data(), registry().find<HighlightController>()}},
        {"speaker naming", {named.speakerNaming.data(), registry().find<SpeakerIdentificationService>()}},
        {"live activities", {named.liveActivities.data(), registry().find<SessionLiveActivityHandler>()}},
        {"attachment sync", {named.attachmentSync.data(), registry().find<AttachmentSync>()}},
    };
    for (const auto &[name, pair] : cases) {
        SCOPED_TRACE(name);
        EXPECT_NE(pair.second, nullptr);
        EXPECT_EQ(pair.first, pair.second);
    }
}

// Auto-pause asks to turn on voice-activity detection exactly while sessions transcribe with
// on-device Whisper without it, as the registered provider manager reports; its enable answer
// turns detection on there.
TEST_F(AppMainInitializeApp, AutoPauseFollowsTheProviderManagersWhisperSettings) {
    rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
    auto &manager = registry().get<STTProviderManager>();
    auto &coordinator = registry().get<InactivityUiCoordinator>();
    const auto setVad = [&](bool enabled) {
        rozi::test::runTask(manager.updateProviderConfig(QStringLiteral("whisper"), ProviderConfig{{"vadEnabled", enabled}}));
    };
    struct Case {
        const char *name;
        QString provider;
        bool vad;
        bool asks;
    };
    for (const Case &c : {Case{"Whisper without detection", "whisper", false, true}, Case{"Whisper with detection", "whisper", true, false},
                          Case{"another provider", "deepgram", false, false}}) {
        SCOPED_TRACE(c.name);
        manager.setSelectedProviderId(c.provider);
        setVad(c.vad);
        EXPECT_EQ(rozi::test::runTask(coordinator.requiresWhisperVadForCurrentSession()), c.asks);
    }

    manager.setSelectedProviderId(QStringLiteral("whisper"));
    setVad(false);
    const auto speech = live_session_wiring::inactivityEnvironment(manager, nullptr, nullptr, nullptr).speech;
    ASSERT_TRUE(speech);
    rozi::test::runTask(speech->enableWhisperVad());
    EXPECT_TRUE(manager.whisperVadEnabled());
    EXPECT_FALSE(rozi::test::runTask(coordinator.requiresWhisperVadForCurrentSession()));
}

// The speech services and the level meter reach the App's own Whisper engine, audio manager and
// custom vocabulary through the links the start-up installs.
TEST_F(AppMainInitializeApp, SpeechLinksReachTheRegisteredEngineAudioAndVocabulary) {
    rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
    ASSERT_NE(registry().find<WhisperEngine>(), nullptr);
    EXPECT_EQ(WhisperEngineLink::current().find(), registry().find<WhisperEngine>());
    ASSERT_NE(registry().find<AudioManager>(), nullptr);
    EXPECT_EQ(audio_level_source::installed(), registry().find<AudioManager>());
    auto &vocabulary = registry().get<CustomVocabularyController>();
    const std::optional<QStringList> terms = stt_user_context::vocabularyTerms();
    EXPECT_EQ(terms.has_value(), vocabulary.isVocabularyEnabled());
    if (terms) EXPECT_EQ(*terms, vocabulary.terms());
}

// The session controller start-up makes drives the App's own capture: a sign-out during a session
// stops the registered audio manager's capture.
TEST_F(AppMainInitializeApp, TheSessionControllerDrivesTheRegisteredCapture) {
    struct NoSleepLock : SleepInhibitor::Backend {
        std::function<void()> acquire(const QString &, const QString &) override { return [] {}; }
    };
    rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
    SleepInhibitor::setBackend(std::make_shared<NoSleepLock>());
    rozi::test::CapturePluginTwin plugin;
    plugin.install();
    const auto advance = [&] { clock_->advance(10ms); };
    auto &audio = registry().get<AudioManager>();
    auto &session = registry().get<SessionController>();
    rozi::test::runTaskAdvancing(audio.start(1, {}), advance);
    ASSERT_EQ(audio.audioState(), AudioManager::AudioState::running);
    ASSERT_TRUE(plugin.capturing);
    session.setState(true, false, 0);
    rozi::test::runTaskAdvancing(session.resetUserData(), advance);
    EXPECT_EQ(audio.audioState(), AudioManager::AudioState::stopped);
    EXPECT_FALSE(plugin.capturing);
    plugin.uninstall();
    SleepInhibitor::setBackend(nullptr);
}

// An account deletion stops the App's calendar prompts while the account is erased, and an abort
// before the cloud began starts them again, unless they were off already.
TEST_F(AppMainInitializeApp, AccountDeletionPausesTheCalendarPromptsUntilItIsAborted) {
    rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
    auto &prompter = registry().get<CalendarMeetingPrompter>();
    AccountSettingsController::DeletionSteps &steps = registry().get<AccountSettingsController>().deletionSteps();

    prompter.start();
    rozi::test::runTask(steps.stopCalendar());
    EXPECT_FALSE(prompter.isPolling()) << "quiet during the deletion";
    rozi::test::runTask(steps.startCalendar());
    EXPECT_TRUE(prompter.isPolling()) << "restarted after the abort";

    prompter.stop();
    rozi::test::runTask(steps.stopCalendar());
    rozi::test::runTask(steps.startCalendar());
    EXPECT_FALSE(prompter.isPolling()) << "prompts that were off stay off";
}

// ---- the start sheet's calendar ----

// One connected cloud calendar whose next event is `next`, or a failed read.
class ScriptedCloudCalendar final : public calendar::NextEventSource, public calendar::CloudCalendarConnections {
public:
    std::optional<CalendarEventPreview> next;
    bool fails = false;
    QCoro::Task<std::optional<CalendarEventPreview>> fetchNextCalendarEventPreview(calendar::NextEventQuery) override {
        if (fails) throw std::runtime_error("calendar offline");
        co_return next;
    }
    bool hasAnyAccount() const override { return true; }
    QMetaObject::Connection onConnectionsChanged(QObject *, std::function<void()>) override { return {}; }
};

// The start sheet decides whether to refresh its calendar preview (and whether the user's pick
// survives the refresh) by when the App's meeting prompter last fetched its next event: a fetch
// sets that time, a failed one leaves it, and a stop of the prompter forgets it.
TEST_F(AppMainInitializeApp, TheStartSheetReadsWhenTheMeetingPrompterLastFetchedItsEvent) {
    ScriptedCloudCalendar cloud;
    cloud.next = CalendarEventPreview{};
    cloud.next->id = QStringLiteral("evt-1");
    CalendarMeetingPrompter prompter(&cloud, &cloud);
    installStartSheetCalendar(prompter, nullptr, nullptr);
    start_sheet::Calendar &sheet = *start_sheet_wiring::appPorts().calendar;
    EXPECT_FALSE(sheet.lastCacheRefresh()) << "never fetched";

    rozi::test::runTask(prompter.refreshCachedNextEvent());
    const QDateTime fetchedAt = Clock::instance().now();
    ASSERT_TRUE(sheet.cachedNextEvent());
    EXPECT_EQ(sheet.cachedNextEvent()->id, QStringLiteral("evt-1"));
    EXPECT_EQ(sheet.lastCacheRefresh(), fetchedAt);

    clock_->advance(90s);
    cloud.fails = true;
    rozi::test::runTask(prompter.refreshCachedNextEvent());
    EXPECT_EQ(sheet.lastCacheRefresh(), fetchedAt) << "a failed fetch refreshed nothing";

    cloud.fails = false;
    rozi::test::runTask(prompter.checkOnce());
    EXPECT_EQ(sheet.lastCacheRefresh(), Clock::instance().now()) << "the regular poll fetches too";

    prompter.stop();
    EXPECT_FALSE(sheet.lastCacheRefresh()) << "the cache was emptied";
    start_sheet_wiring::installCalendar(nullptr);
}

// The language-model requests name the account's languages as the user repository holds them.
TEST_F(AppMainInitializeApp, LanguageModelRequestsCarryTheAccountsInterfaceLanguage) {
    rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
    EXPECT_FALSE(LLMService::safelyCollectMetadata(std::nullopt).contains("vada_vuda_redidivo")) << "none read yet";
    registry().get<UserRepository>().cacheInterfaceLanguage(QStringLiteral("de"));
    const nlohmann::ordered_json metadata = LLMService::safelyCollectMetadata(std::nullopt);
    EXPECT_EQ(metadata.value("vada_vuda_redidivo", std::string()), "de");
    EXPECT_FALSE(metadata.contains("session_language")) << "no meeting language read yet";
}

// The cloud proxy's AI route reads the account's stored data-protection region, which nobody holds
// before a sign-in.
TEST_F(AppMainInitializeApp, TheAiRouteReadsTheStoredDataProtectionRegion) {
    rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
    const ProxyEnvironment &proxy = FirebaseProxyServiceBase::environment();
    ASSERT_TRUE(proxy.storedDataProtectionRegion);
    EXPECT_EQ(proxy.storedDataProtectionRegion(QStringLiteral("uid-1")), std::nullopt);
}

// The AI processing settings' hint after a choice of local processing reads and turns off the
// registered live-suggestion controller's automatic suggestions.
// The gateway's local operations reach the process-wide local dispatch that start-up installs.
TEST_F(AppMainInitializeApp, TheGatewaysLocalRouteIsTheLocalDispatch) {
    rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
    LLMService::setSessionHoldsLocalEngine(true);
    EXPECT_TRUE(LocalLlmDispatch::instance().sessionHoldsLocalEngine);
    LLMService::setSessionHoldsLocalEngine(false);
    EXPECT_FALSE(LocalLlmDispatch::instance().sessionHoldsLocalEngine);
}

TEST_F(AppMainInitializeApp, TheLocalAiHintTurnsOffTheRegisteredSuggestions) {
    rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
    const std::shared_ptr<LiveSuggestionSwitch> suggestions = AiProcessingSettingsModel::appSources()->liveSuggestions();
    ASSERT_TRUE(suggestions);
    auto &feedback = registry().get<FeedbackController>();
    feedback.setFeedbackFrequency(4);
    EXPECT_TRUE(suggestions->isOn());
    suggestions->turnOff();
    EXPECT_EQ(feedback.feedbackFrequency(), 0);
    EXPECT_FALSE(suggestions->isOn());
}

// The screens' sharing questions reach the share service and controller start-up made, and none
// once they are gone.
TEST_F(AppMainInitializeApp, TheScreensSharingQuestionsReachTheShareServiceStartUpMade) {
    rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
    EXPECT_TRUE(shareLinksAvailableForAccount()) << "a personal account shares by invitation or link";
    std::vector<qint64> counts;
    const std::function<void()> stop = watchShareCount(QStringLiteral("session"), QStringLiteral("s1"), [&](qint64 n) { counts.push_back(n); });
    ASSERT_TRUE(stop) << "the share service follows the count";
    EXPECT_EQ(counts, std::vector<qint64>{0}) << "signed out: nobody it was shared with";
    stop();

    registry().removeAll();
    EXPECT_FALSE(shareLinksAvailableForAccount());
    EXPECT_FALSE(watchShareCount(QStringLiteral("session"), QStringLiteral("s1"), [](qint64) {}));
}

// The registered account settings' deletion holds this device's push token and gives it back after an abort.
TEST_F(AppMainInitializeApp, AccountDeletionHoldsAndRestoresTheRegisteredPushToken) {
    rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
    AccountSettingsController::DeletionSteps &steps = registry().get<AccountSettingsController>().deletionSteps();
    const FcmTokenService &tokens = registry().get<FcmTokenService>();
    rozi::test::runTaskAdvancing(steps.suspendPushToken(QStringLiteral("u1")), [&] { clock_->advance(100ms); });
    EXPECT_TRUE(tokens.isSuspended());
    rozi::test::runTaskAdvancing(steps.resumePushToken(), [&] { clock_->advance(100ms); });
    EXPECT_FALSE(tokens.isSuspended());
}

// The account settings reach the services start-up made: the deletion's cloud-sync step reads the
// registered switch, the live following and the sign-out are wired, and the tutorial goes to the
// registered dashboard.
TEST_F(AppMainInitializeApp, AccountSettingsReachTheServicesStartUpMade) {
    rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
    auto &account = registry().get<AccountSettingsController>();
    AccountSettingsController::DeletionSteps &steps = account.deletionSteps();
    EXPECT_EQ(steps.cloudSyncEnabled(), std::optional<bool>(registry().get<CloudSyncController>().isCloudSyncEnabled()));
    EXPECT_EQ(steps.followedSessionId(), registry().get<RealtimeSyncService>().followingSessionId());
    int tutorials = 0;
    QObject::connect(&registry().get<DashboardController>(), &DashboardController::tutorialOverlayRequested,
                     [&tutorials] { ++tutorials; });
    account.showTutorialOverlay();
    EXPECT_EQ(tutorials, 1);
}

// An accepted speech model upgrade opens the settings dialog on the speech and AI category.
TEST_F(AppMainInitializeApp, SpeechModelUpgradeOpensTheSpeechSettings) {
    AppShell shell(nullptr);
    QList<int> opened;
    QObject::connect(&shell, &AppShell::settingsRequested, [&](int category) { opened << category; });
    const auto surroundings = modelUpgradePromptSurroundings(nullptr, nullptr, nullptr, std::make_shared<ModelUpgradeLaterServices>());
    ASSERT_TRUE(surroundings);
    surroundings->openSpeechAndAiSettings();
    EXPECT_EQ(opened, QList<int>{kSpeechAndAiSettingsCategory});
}

// The session offer's repair of a Nemotron model reaches the App's own Nemotron engine: the
// download goes on in front of the user, with the speech settings open.
TEST_F(AppMainInitializeApp, TheSessionOffersNemotronRepairReachesTheRegisteredEngine) {
    StartupSteps steps = quietSteps();
    steps.isNemotronSupported = [] { return true; };
    StartupSteps::install(steps);
    rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
    ASSERT_TRUE(registry().find<NemotronEngine>(QStringLiteral("nemotron")));
    AppShell shell(nullptr);
    QList<int> opened;
    QObject::connect(&shell, &AppShell::settingsRequested, [&](int category) { opened << category; });
    rozi::test::runTaskAdvancing(registry().get<ModelUpgradePromptService>().repairNemotronModel(QStringLiteral("nemotron")),
                                 [&] { clock_->advance(100ms); });
    EXPECT_EQ(opened, QList<int>{kSpeechAndAiSettingsCategory});
}

TEST_F(AppMainInitializeApp, MeetingEndPromptUsesTheOverlayOfTheMeetingPrompts) {
    rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
    auto &coordinator = registry().get<MeetingPromptCoordinator>();
    EXPECT_TRUE(coordinator.isStarted());
    ASSERT_EQ(coordinator.options().sources.size(), 2u);
    EXPECT_EQ(coordinator.options().sources[0].source.data(), registry().find<CalendarMeetingPrompter>());
    EXPECT_EQ(coordinator.options().sources[1].source.data(), registry().find<ApplicationMeetingPrompter>());
    const auto *endPresenter =
        dynamic_cast<const DesktopMeetingEndPresenter *>(registry().get<MeetingEndPromptService>().presenter());
    ASSERT_NE(endPresenter, nullptr);
    ASSERT_NE(coordinator.options().presenter, nullptr);
    EXPECT_EQ(endPresenter->overlayPresenter(), coordinator.options().presenter.get());
    EXPECT_EQ(endPresenter->keepGoingLabel(), "Keep going");
    EXPECT_EQ(endPresenter->endSessionLabel(), "End Session");
}

TEST_F(AppMainInitializeApp, ResetRemovesEveryServiceAndASecondStartUpSucceeds) {
    rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
    ASSERT_EQ(registry().count(), kExpectedOrder.size());
    QStringList removed;
    auto c = QObject::connect(&registry(), &ServiceRegistry::removed, [&](const QString &name) { removed << name; });
    registry().removeAll();
    QObject::disconnect(c);
    EXPECT_EQ(registry().count(), 0);
    EXPECT_EQ(removed.size(), kExpectedOrder.size());
    EXPECT_FALSE(registry().isRegistered<SessionController>());

    rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
    EXPECT_EQ(registry().names(), kExpectedOrder);
}

struct GateCase {
    const char *name;
    bool parakeet, nemotron, localLlm, repair;
    QStringList present, absent;
};

class AppMainInitializeAppGates : public StartupFixture, public ::testing::WithParamInterface<GateCase> {};

TEST_P(AppMainInitializeAppGates, RegisterOnlyWhatTheGatesAllow) {
    const GateCase &g = GetParam();
    StartupSteps steps = quietSteps();
    steps.isParakeetSupported = [g] { return g.parakeet; };
    steps.isNemotronSupported = [g] { return g.nemotron; };
    steps.shouldRegisterLocalLlmController = [g] { return g.localLlm; };
    steps.isNemotronModelRepairSupported = [g] { return g.repair; };
    StartupSteps::install(steps);
    rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
    QStringList names = registry().names();
    for (const QString &p : g.present) EXPECT_TRUE(names.contains(p)) << p.toStdString();
    for (const QString &a : g.absent) EXPECT_FALSE(names.contains(a)) << a.toStdString();
    EXPECT_EQ(names.removeDuplicates(), 0);
    // The AI processing panel offers the local model's settings only where start-up registered them.
    EXPECT_EQ(AiProcessingSettingsModel::appSources()->localControllerRegistered(), g.localLlm);
}

INSTANTIATE_TEST_SUITE_P(
    AppMain, AppMainInitializeAppGates,
    ::testing::Values(
        GateCase{"intel_like", false, false, true, false, {"LocalLlmController"},
                 {"ParakeetEngine", "NemotronEngine#nemotron", "NemotronModelRepairService"}},
        GateCase{"apple_silicon_macos14", true, false, true, false, {"ParakeetEngine"},
                 {"NemotronEngine#nemotron", "NemotronModelRepairService"}},
        GateCase{"nemotron_capable", true, true, true, true,
                 {"NemotronEngine#nemotron", "NemotronEngine#nemotron_multilingual", "NemotronModelRepairService"},
                 {}},
        GateCase{"no_local_llm", false, false, false, false, {"ModelDownloadManager"},
                 {"LocalLlmSelector", "LocalLlmController", "LocalAiDeviceTestService"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(AppMainInitializeApp, CrashReportsCarryTheRendererInUse) {
    CrashReportClient client;
    CrashReportClient::setInstance(&client);
    StartupSteps steps = quietSteps();
    steps.initializeSettings = []() -> QCoro::Task<void> {
        Settings::instance().init();
        Settings::instance().updateEnableGpuRenderer(true);
        return succeedAfter(0ms);
    };
    StartupSteps::install(steps);
    rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); });
    EXPECT_EQ(client.scope().tags.at("renderer"), rendererName(true));
    EXPECT_NE(rendererName(true), rendererName(false));
    CrashReportClient::setInstance(nullptr);
}

TEST_F(AppMainInitializeApp, UnguardedFailureEndsTheRunAndKeepsEarlierServices) {
    StartupSteps steps = quietSteps();
    steps.initializeSettings = [] { return failWith("settings store unreadable"); };
    StartupSteps::install(steps);
    EXPECT_THROW(rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(100ms); }), std::runtime_error);
    EXPECT_EQ(registry().names(), (QStringList{"SecureStorageService", "ProductAnalyticsService"}));
}

TEST_F(AppMainInitializeApp, GuardedStepsLogAndGoOn) {
    StartupSteps steps = quietSteps();
    steps.installApplicationMenu = [] { throw std::runtime_error("no menu bar"); };
    steps.startOnBoot = [] { return true; };
    // Enabling launch at login never answers: its 5-second limit ends the wait.
    steps.setLaunchAtLogin = [](bool) { return succeedAfter(std::chrono::hours(1)); };
    StartupSteps::install(steps);
    rozi::test::runTaskAdvancing(initializeApp(), [&] { clock_->advance(1s); });
    EXPECT_EQ(registry().names(), kExpectedOrder);
    clock_->advance(std::chrono::hours(1));  // the launch-at-login call that never answered ends with the test
}

TEST_F(AppMainInitializeApp, HangingStepEndsInTheTimeOutScreenAtSixtySeconds) {
    StartupSteps steps = quietSteps();
    steps.initializeRemoteConfig = [] { return succeedAfter(std::chrono::hours(1)); };
    StartupSteps::install(steps);
    auto root = makeRoot([] { return initializeApp(); });
    root->start();
    clock_->advance(30s);
    EXPECT_EQ(root->slowNotice(), "Taking longer than expected...");
    clock_->advance(30s);
    EXPECT_EQ(root->shownScreen(), "error");
    EXPECT_EQ(root->errorMessage(), "Startup timed out. Check your internet connection and try again.");
    // Retry: the registry is emptied before the next run.
    StartupSteps::install(quietSteps());
    root->retry();
    rozi::test::spinUntil([&] {
        clock_->advance(100ms);
        return root->shownScreen() == "frame";
    });
    EXPECT_EQ(registry().names(), kExpectedOrder);
    clock_->advance(std::chrono::hours(1));  // the abandoned run's hour-long step ends with the test
}

// ---- a run left behind by the retry ----

QCoro::Task<std::unique_ptr<AuthenticationRepository>> buildAfter(std::shared_ptr<AsyncEvent> gate) {
    co_await *gate;
    co_return std::make_unique<AuthenticationRepository>(AuthenticationRepository::Environment{}, authenticationSessionNeighbours(nullptr, nullptr, std::make_shared<AccountLaterServices>()), authenticationCloud(std::make_shared<AppAccountDatabase>(), registry().find<CloudSyncController>(), registry().find<PersonalizationSync>()), authenticationStartupHealth());
}

TEST_F(AppMainInitializeApp, BuildOvertakenByEmptyingTheRegistryRegistersNothing) {
    auto gate = std::make_shared<AsyncEvent>();
    QCoro::Task<AuthenticationRepository *> put =
        registry().putAsync<AuthenticationRepository>([gate] { return buildAfter(gate); });
    registry().removeAll();
    gate->set();
    EXPECT_THROW(rozi::test::runTask(std::move(put)), ServiceRegistryEmptied);
    EXPECT_EQ(registry().count(), 0);
}

struct StaleRunCase {
    const char *name;
    bool retryFailsAtTheCloudSdk;
};

class AppMainStaleStartupRun : public StartupFixture, public ::testing::WithParamInterface<StaleRunCase> {};

// The first run hangs in remote configuration past the 60-second limit; the retry empties the
// registry and runs again (failing early, or completing). When the first run's step finally
// returns, that run must stop: neither register into the new registry nor use the services the
// retry deleted. A further retry then starts cleanly.
TEST_P(AppMainStaleStartupRun, StopsWhenItsStuckStepReturnsAfterTheRetry) {
    const StaleRunCase &c = GetParam();
    auto gate = std::make_shared<AsyncEvent>();
    auto remoteConfigCalls = std::make_shared<int>(0);
    auto firebaseCalls = std::make_shared<int>(0);
    StartupSteps steps = quietSteps();
    steps.initializeRemoteConfig = [gate, remoteConfigCalls] {
        return ++*remoteConfigCalls == 1 ? waitFor(gate) : succeedAfter(0ms);
    };
    steps.initializeFirebase = [firebaseCalls, fail = c.retryFailsAtTheCloudSdk] {
        return ++*firebaseCalls == 2 && fail ? failWith("Firebase app unreachable") : succeedAfter(0ms);
    };
    StartupSteps::install(steps);
    rozi::test::ScopedLogCapture logs;

    auto root = makeRoot([] { return initializeApp(); });
    root->start();
    clock_->advance(60s);
    ASSERT_EQ(root->shownScreen(), "error");
    root->retry();
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        clock_->advance(100ms);
        return !root->initialising();
    }));
    const QStringList afterRetry = registry().names();
    ASSERT_EQ(afterRetry, c.retryFailsAtTheCloudSdk ? QStringList{"SecureStorageService"} : kExpectedOrder);
    const QObject *session = registry().find<SessionController>();

    gate->set();  // the first run's stuck step returns
    for (int i = 0; i < 50; ++i) {
        QCoreApplication::processEvents();
        clock_->advance(100ms);
    }
    EXPECT_EQ(registry().names(), afterRetry);
    EXPECT_EQ(registry().find<SessionController>(), session);
    // Only the retry's own failure is logged; the run left behind ends quietly.
    const auto initErrors = std::count_if(logs->breadcrumbs.begin(), logs->breadcrumbs.end(), [](const auto &b) {
        return b.message.contains("Error during app initialization");
    });
    EXPECT_EQ(initErrors, c.retryFailsAtTheCloudSdk ? 1 : 0);

    StartupSteps::install(quietSteps());
    if (root->shownScreen() == "error") root->retry();
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        clock_->advance(100ms);
        return root->shownScreen() == "frame";
    }));
    EXPECT_EQ(registry().names(), kExpectedOrder);
}

INSTANTIATE_TEST_SUITE_P(AppMain, AppMainStaleStartupRun,
                         ::testing::Values(StaleRunCase{"retry_fails_at_the_cloud_sdk", true},
                                           StaleRunCase{"retry_completes", false}),
                         [](const auto &info) { return std::string(info.param.name); });

// A sign-in kept by an earlier run is restored by the start-up's cloud step, so a user who signed
// in once starts signed in after a restart, without a request to the cloud.
TEST(AppMainKeptSignIn, TheCloudStepRestoresTheSignInAnEarlierRunKept) {
    if (firebase::FirebaseApp::instance()) GTEST_SKIP() << "an earlier test of this process made the cloud app";
    InMemorySecureStorage storage;
    SecureStorage::setInstance(&storage);
    const auto uninstall = qScopeGuard([] { SecureStorage::setInstance(nullptr); });
    rozi::test::runTask(storage.write(QStringLiteral("firebase_auth_session"),
                                      QStringLiteral(R"({"uid":"kept-uid","email":"ann@example.com","displayName":"Ann",)"
                                                     R"("providers":["password"],"refreshToken":"kept-refresh"})")));
    rozi::test::runTask(StartupSteps::defaults().initializeFirebase());
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    ASSERT_TRUE(app);
    EXPECT_EQ(app->auth().currentUid(), QStringLiteral("kept-uid"));
    ASSERT_TRUE(app->auth().currentUser());
    EXPECT_EQ(app->auth().currentUser()->email, QStringLiteral("ann@example.com"));
}

}  // namespace

#include "shell/startup_run.h"

#include "shell/account_wiring.h"
#include "shell/live_session_wiring.h"
#include "shell/shell_services.h"
#include "runtime/preferences_store.h"
#include "shell/app_update_wiring.h"
#include "shell/device_info_wiring.h"
#include "shell/settings_wiring.h"
#include "shell/webhook_wiring.h"
#include "features/periphery/app_update_controller.h"
#include "features/accounts/app_check_service.h"
#include "features/cloud/callable_service.h"
#include "features/local_ai/device_capability_service.h"
#include "features/periphery/device_info_service.h"
#include "features/periphery/periphery_qml.h"
#include "features/settings/support_legal_model.h"
#include "features/settings/system_settings_model.h"
#include "features/accounts/facebook_attribution_service.h"
#include "features/accounts/google_sign_in_service.h"
#include "ui/theme/component_theme.h"
#include "ui/theme/layout_qml.h"
#include "ui/theme/layout_service.h"
#include "features/local_ai/local_llm_dispatch.h"
#include "features/local_ai/local_generation_route.h"
#include "features/notifications/intercom_service.h"
#include "features/notifications/mailer_send_service.h"
#include "features/periphery/product_analytics_service.h"
#include "features/speech/cloud/secure_storage_service.h"
#include "features/accounts/account_screen_services.h"
#include "features/cloud/account_cloud.h"
#include "features/assistant/llm_service.h"
#include "l10n/localization_manager.h"
#include "features/accounts/user_language_source.h"
#include "features/accounts/user_repository.h"
#include "runtime/task_helpers.h"
#include "ui/theme/reading_scale_service.h"
#include "ui/theme/theme_service.h"

#include <QPointer>

namespace startup {

// The window, the secure storage, the cloud SDK with attestation and analytics, Google sign-in, remote
// configuration, the settings and the ad attribution.
QCoro::Task<void> startPlatform(std::shared_ptr<StartupRun> made) {
    const RunGeneration &run = made->run;
    const StartupSteps &steps = made->steps;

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
        info("Edit menu initialized with paste support");
    } catch (const std::exception &e) {
        logger().e("[AppInit] Failed to initialize the Edit menu", exceptionText(e));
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

    made->secureStorage = secureStorage;
    made->productAnalytics = productAnalytics;
    made->dataProtectionDetection = dataProtectionDetection;
}

// Layout, theme, reading scale, locale, updates, mail and the device.
QCoro::Task<void> startAppearance(std::shared_ptr<StartupRun> made) {
    const RunGeneration &run = made->run;
    auto *callables = made->callables;
    auto *userRepository = made->userRepository;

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

    made->layout = layout;
    made->localization = localization;
    made->recapServices = recapServices;
    made->mailer = mailer;
    made->deviceInfo = deviceInfo;
    made->supportChat = supportChat;
}

}  // namespace startup

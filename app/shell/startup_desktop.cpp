/*
 * Brings up notifications, the tray, app links and launch at login, in that order, on top of what
 * earlier start-up steps left in the shared StartupRun. New services are written into holders that
 * already built services share, so those can reach them without being rebuilt. A tray or
 * launch-at-login failure is logged and start-up goes on, while a run that is no longer current
 * stops at the next check. startMeetingAi must have finished first, because suggestionLater is
 * dereferenced without a check.
 */
#include "shell/startup_run.h"

#include "shell/account_wiring.h"
#include "shell/live_session_wiring.h"
#include "shell/live_suggestion_wiring.h"
#include "shell/shell_services.h"
#include "shell/settings_wiring.h"
#include "shell/tray_wiring.h"
#include "shell/dashboard_controller.h"
#include "features/chat/feedback_controller.h"
#include "features/live_session/session_controller.h"
#include "features/settings/system_settings_model.h"
#include "ui/theme/layout_service.h"
#include "features/notifications/notification_service.h"
#include "features/accounts/app_links_service.h"
#include "core/config/platform_init.h"
#include "l10n/localization_manager.h"
#include "features/periphery/tray_service.h"
#include "runtime/task_helpers.h"

#include <QPointer>

namespace startup {

namespace {

// Takes a QPointer by value, so the coroutine frame has its own guarded pointer; a tray already
// gone when the body starts gives a finished task instead of a call on null.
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
    // One object without state for the process, so it outlives the trays built over it, also in a
    // later run.
    static const InstalledDesktop desktop;
    TrayService::Dependencies deps =
        tray_wiring::appDependencies(localization, layout, dashboard, StartupSteps::current().setLaunchAtLogin);
    auto tray = std::make_unique<TrayService>(desktop, tray_wiring::appSession(session), std::move(deps));
    try {
        // A named local, not a temporary, inside co_await: GCC 12 may destroy such temporaries twice.
        QCoro::Task<void> init = withTimeout(initTray(tray.get()), std::chrono::seconds(5));
        co_await std::move(init);
    } catch (const TimeoutError &) {
        // Turned into a std::runtime_error with its own text; startDesktop catches it as a
        // std::exception, logs it and goes on without a tray.
        throw std::runtime_error("TrayService init timed out");
    }
    co_return std::move(tray);
}

// The callback is a by-value parameter, so the coroutine owns it while suspended; an empty one
// completes without changing anything.
QCoro::Task<void> changeLaunchAtLogin(std::function<QCoro::Task<void>(bool enable)> change, bool enable) {
    if (change) co_await change(enable);
}

QCoro::Task<void> configureLaunchAtLogin(const StartupSteps &steps) {
    bool enable = false;
    try {
        // A missing startOnBoot step counts as false: enable stays false, and the code below still
        // asks for launch at login to be turned off.
        enable = steps.startOnBoot && steps.startOnBoot();
    } catch (const std::exception &e) {
        logger().e("[AppInit] Error setting up/configuring launch at startup", exceptionText(e));
        co_return;
    }
    // TimeoutError has its own handler ahead of std::exception, since handlers are tried in order;
    // a timeout is a warning, another failure an error.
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

}  // namespace

// Notifications, the tray, app links and launch at login.
QCoro::Task<void> startDesktop(std::shared_ptr<StartupRun> made) {
    auto &reg = registry();
    const RunGeneration &run = made->run;
    const StartupSteps &steps = made->steps;
    auto *layout = made->layout;
    auto *localization = made->localization;
    live_session_wiring::LiveSessionServices &liveSessionNamed = live_session_wiring::liveSessionServices();
    AccountLaterServices &accountLaterNamed = *made->accountLater;
    auto *sessionController = made->sessionController;
    auto *dashboard = made->dashboard;
    live_suggestion_wiring::SuggestionLaterServices &suggestionLaterNamed = *made->suggestionLater;
    auto *feedback = made->feedback;

    // Notifications, the tray (guarded), app links and launch at login.
    auto *notificationService = co_await reg.putAsync<NotificationService>(buildNotificationService);
    if (!run.isCurrent()) co_return;
    info("NotificationService registered");
    notifications::nameAppService(notificationService);
    liveSessionNamed.notifications = notificationService;
    // Fills the holder startMeetingAi gave to the suggestion service and the feedback controller;
    // both were built before the notification service existed.
    suggestionLaterNamed.alerts = notificationService;
    live_suggestion_wiring::connectSuggestionMenu(notificationService, feedback);
    try {
        // The lambda is no coroutine itself: it passes its captures to buildTray as arguments,
        // which are copied into that coroutine's frame, so the task does not depend on the lambda
        // staying alive.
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
    // Also covers the path through the catch block, which can get here after a suspension without
    // having checked the run.
    if (!run.isCurrent()) co_return;
    accountLaterNamed.appLinks = put<AppLinksService>(Kind::Permanent, externalSessionActions());
    info("App links service initialized");
    if (steps.supportsWindowManager()) co_await configureLaunchAtLogin(steps);
}

}  // namespace startup

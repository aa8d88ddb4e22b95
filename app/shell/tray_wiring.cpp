#include "shell/tray_wiring.h"

#include "features/live_session/session_action_router.h"
#include "features/live_session/session_controller.h"
#include "features/periphery/application_menu.h"
#include "l10n/localization_manager.h"
#include "shell/dashboard_controller.h"
#include "ui/theme/layout_service.h"

#include <QPointer>

namespace tray_wiring {
namespace {

SessionExternalAction routed(TrayService::SessionAction action) {
    switch (action) {
    case TrayService::SessionAction::start: return SessionExternalAction::start;
    case TrayService::SessionAction::pause: return SessionExternalAction::pause;
    case TrayService::SessionAction::resume: return SessionExternalAction::resume;
    case TrayService::SessionAction::stop: return SessionExternalAction::stop;
    }
    return SessionExternalAction::stop;
}

// A controller gone meanwhile leaves the router to the registered one.
QCoro::Task<void> route(TrayService::SessionAction action, QPointer<SessionController> controller) {
    SessionActionRouter::Request request;
    request.controller = controller;
    QCoro::Task<void> handled = SessionActionRouter::handle(routed(action), std::move(request));
    co_await std::move(handled);
}

QCoro::Task<void> stopBeforeQuit(QPointer<SessionController> controller) {
    if (!controller) co_return;
    QCoro::Task<void> stopping = controller->stopSessionForQuit();
    co_await std::move(stopping);
}

class ControllerSession final : public TrayService::Session {
public:
    explicit ControllerSession(SessionController *controller) : controller_(controller) {}
    bool isActive() const override { return controller_ && controller_->isActive(); }
    bool isPaused() const override { return controller_ && controller_->isPaused(); }
    QMetaObject::Connection subscribe(QObject *context, std::function<void()> changed) override {
        if (!controller_) return {};
        return QObject::connect(controller_, &SessionController::stateChanged, context, std::move(changed));
    }
    QCoro::Task<void> act(TrayService::SessionAction action) override { return route(action, controller_); }
    QCoro::Task<void> stopForQuit() override { return stopBeforeQuit(controller_); }

private:
    QPointer<SessionController> controller_;
};

}  // namespace

std::unique_ptr<TrayService::Session> appSession(SessionController *controller) {
    return std::make_unique<ControllerSession>(controller);
}

TrayService::Dependencies appDependencies(TrayService::Dependencies base, LocalizationManager *localization,
                                          LayoutService *layout, DashboardController *dashboard) {
    if (!base.localization) base.localization = localization;
    const QPointer<LayoutService> screen(layout);
    const QPointer<DashboardController> home(dashboard);
    if (!base.navigation)
        base.navigation = [screen, home]() -> std::optional<AppMenuNavigation> {
            if (!home || !screen) return std::nullopt;
            std::optional<AppMenuNavigation> nav = ApplicationMenu::instance().navigation();
            if (nav) nav->isLargeScreen = screen->isLargeScreen();
            return nav;
        };
    if (!base.selectSettingsTab)
        base.selectSettingsTab = [home] {
            if (home) home->setNavigationIndex(DashboardController::SettingsPage);
        };
    return base;
}

}  // namespace tray_wiring

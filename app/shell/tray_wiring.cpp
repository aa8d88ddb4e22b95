/*
 * Connects the tray to the running App through two adapters, one for the live session and one for
 * everything else the menu reaches. State flows to the tray through the session's flags and its
 * change signal; commands flow back through the session action router, except the stop before a
 * quit, which goes straight to the controller. The controllers are held by QPointer and not owned,
 * so each method copes with one that has gone. Asynchronous steps that need such state are free
 * coroutines taking it by value, which keeps them independent of the adapter's lifetime.
 */
#include "shell/tray_wiring.h"

#include "features/live_session/session_action_router.h"
#include "features/live_session/session_controller.h"
#include "features/periphery/application_menu.h"
#include "l10n/localization_manager.h"
#include "shell/dashboard_controller.h"
#include "ui/theme/layout_service.h"

#include "features/attachments/ports.h"
#include "features/periphery/app_update_service.h"
#include "runtime/task_helpers.h"

#include <QCoreApplication>
#include <QPointer>

#include <stdexcept>

namespace tray_wiring {
namespace {

// The cases map one to one and there is no default, so the compiler can warn when an action is
// added without a mapping. The return after the switch is reached just for a value outside the
// enum, which is then treated as a stop.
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

// With no controller there is nothing to stop and the task completes at once, so a quit waiting on
// it is not held up. Otherwise it completes when the controller's own stop does, and a failure
// there reaches the awaiting caller.
QCoro::Task<void> stopBeforeQuit(QPointer<SessionController> controller) {
    if (!controller) co_return;
    QCoro::Task<void> stopping = controller->stopSessionForQuit();
    co_await std::move(stopping);
}

class ControllerSession final : public TrayService::Session {
public:
    explicit ControllerSession(SessionController *controller) : controller_(controller) {}
    // A missing controller reads as neither active nor paused, the same as no session.
    bool isActive() const override { return controller_ && controller_->isActive(); }
    bool isPaused() const override { return controller_ && controller_->isPaused(); }
    QMetaObject::Connection subscribe(QObject *context, std::function<void()> changed) override {
        // The empty connection is a valid answer for the caller: disconnecting it has no effect. A
        // real one ends with either the controller or `context`.
        if (!controller_) return {};
        return QObject::connect(controller_, &SessionController::stateChanged, context, std::move(changed));
    }
    QCoro::Task<void> act(TrayService::SessionAction action) override { return route(action, controller_); }
    QCoro::Task<void> stopForQuit() override { return stopBeforeQuit(controller_); }

private:
    QPointer<SessionController> controller_;
};

// `change` is taken by value so that the callable, with whatever it captured, lives in this
// coroutine's frame until the change has finished, even if the adapter holding the original is
// destroyed meanwhile. An empty function completes without doing anything.
QCoro::Task<void> changeLaunchAtLogin(std::function<QCoro::Task<void>(bool enable)> change, bool enable) {
    if (!change) co_return;
    QCoro::Task<void> changing = change(enable);
    co_await std::move(changing);
}

class AppNeighbours final : public TrayService::Neighbours {
public:
    AppNeighbours(LayoutService *layout, DashboardController *dashboard,
                  std::function<QCoro::Task<void>(bool enable)> setLaunchAtLogin)
        : screen_(layout), home_(dashboard), setLaunchAtLogin_(std::move(setLaunchAtLogin)) {}

    QString appVersion() override {
        const QString v = QCoreApplication::applicationVersion();
        // An empty version is reported as an exception, so a caller that wants to show a menu
        // without it has to catch.
        if (v.isEmpty()) throw std::runtime_error("no application version");
        return v;
    }
    QCoro::Task<void> setLaunchAtLogin(bool enable) override { return changeLaunchAtLogin(setLaunchAtLogin_, enable); }
    void checkForUpdates() override {
        // Nobody awaits the check: the method returns while it may still be running, and the text
        // goes along as its failure message.
        fireAndForget(MacOSUpdateService::checkForUpdates(), QStringLiteral("[Tray] Update check failed"));
    }
    QCoro::Task<void> stopReferenceAnswers() override { return attachments::stopReferenceAnswers(); }
    std::optional<AppMenuNavigation> navigation() override {
        if (!home_ || !screen_) return std::nullopt;
        std::optional<AppMenuNavigation> nav = ApplicationMenu::instance().navigation();
        // The screen size held by the menu is replaced with the layout's at this moment; the other
        // fields pass through. If the dashboard or the layout is gone the answer is none, even
        // when the menu has a state.
        if (nav) nav->isLargeScreen = screen_->isLargeScreen();
        return nav;
    }
    void showSettingsDialog() override { ApplicationMenu::instance().requestSettingsDialog(); }
    void selectSettingsTab() override {
        if (home_) home_->setNavigationIndex(DashboardController::SettingsPage);
    }

private:
    QPointer<LayoutService> screen_;
    QPointer<DashboardController> home_;
    std::function<QCoro::Task<void>(bool enable)> setLaunchAtLogin_;
};

}  // namespace

std::unique_ptr<TrayService::Session> appSession(SessionController *controller) {
    return std::make_unique<ControllerSession>(controller);
}

TrayService::Dependencies appDependencies(LocalizationManager *localization, LayoutService *layout,
                                          DashboardController *dashboard,
                                          std::function<QCoro::Task<void>(bool enable)> setLaunchAtLogin) {
    return {localization, std::make_shared<AppNeighbours>(layout, dashboard, std::move(setLaunchAtLogin))};
}

}  // namespace tray_wiring

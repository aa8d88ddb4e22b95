/*
 * Ties the tray icon, its menu and the main window to the session and the settings. Session,
 * locale and start-on-boot changes are queued as icon or menu updates, which take effect only
 * while the tray is initialized; menu clicks come back by key and are dispatched to the session,
 * the window or the neighbours. Showing and closing the window share one in-progress flag, so a
 * request that arrives during another is dropped, not queued. Work that suspends holds a QPointer
 * or shared pointers, because the service may be destroyed before it resumes.
 */
#include "features/periphery/tray_service.h"

#include "features/periphery/application_menu.h"
#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "runtime/serial_queue.h"
#include "runtime/task_helpers.h"
#include "runtime/logger.h"
#include "core/config/settings.h"

#include <stdexcept>

namespace {

const QString kIconPath = QStringLiteral("assets/images/tray_glasses_outline.png");
const QString kPausedBadge = QStringLiteral("assets/images/tray_badge_paused.png");
const QString kSessionBadge = QStringLiteral("assets/images/tray_badge_session.png");

// The texts come from the given manager, else from the current one, else from the English lookup,
// so a menu can be built even when no localization manager exists.
AppLocalizations currentTexts(const LocalizationManager *localization) {
    if (localization) return localization->localizations();
    if (auto *manager = LocalizationManager::current()) return manager->localizations();
    return lookupAppLocalizations(LocaleId{QStringLiteral("en"), {}});
}

TrayMenuItem item(const char *key, const QString &label, bool enabled = true) {
    return TrayMenuItem{TrayMenuItem::Kind::Normal, QString::fromLatin1(key), label, enabled, false, {}};
}

// Holds the session while the command runs, also when the service goes first.
QCoro::Task<void> actOn(std::shared_ptr<TrayService::Session> session, TrayService::SessionAction action) {
    // The pointer is taken by value, so the coroutine's own frame owns a reference until the
    // action ends. A null session makes the command a no-op.
    if (!session) co_return;
    QCoro::Task<void> acting = session->act(action);
    co_await std::move(acting);
}

}  // namespace

TrayService::TrayService(const Desktop &desktop, std::unique_ptr<Session> session, Dependencies dependencies, QObject *parent)
    : QObject(parent), desktop_(desktop), neighbours_(std::move(dependencies.neighbours)),
      localization_(dependencies.localization), session_(std::move(session)) {
    // Both are dereferenced later without a check in several places, so a null one is refused
    // here, before any listener is registered.
    if (!neighbours_ || !session_) throw std::invalid_argument("TrayService needs its session and its neighbours");
    updates_ = new SerialQueue(this);
    // Registered at construction, ahead of init and whether or not an icon is wanted, so that a
    // tray appearing later can be noticed.
    if (TrayFacility *t = tray()) t->setAvailabilityListener(this);
}

// The facility and the window keep raw pointers to this object, so each registration has to be
// undone here. The availability listener is cleared only if it is still this service, which leaves
// a successor's registration alone; the window and click listeners are cleared only if they were
// actually set.
TrayService::~TrayService() {
    if (TrayFacility *t = tray(); t && t->availabilityListener() == this) t->setAvailabilityListener(nullptr);
    if (listeningToWindow_)
        if (DesktopWindow *w = window()) w->removeListener(this);
    if (trayInitialized_)
        if (TrayFacility *t = tray()) t->setListener(nullptr);
}

// Asked of the desktop at each use rather than cached. The answer can be null, so every caller
// checks it.
TrayFacility *TrayService::tray() const { return desktop_.tray(); }
bool TrayService::isTrayAvailable() const {
    const TrayFacility *facility = tray();
    return facility && facility->isAvailable();
}
DesktopWindow *TrayService::window() const { return desktop_.window(); }
bool TrayService::showTrayIcon() const { return Settings::instance().showSystemTrayIcon(); }
bool TrayService::isActive() const { return session_ && session_->isActive(); }
bool TrayService::isPaused() const { return session_ && session_->isPaused(); }

QCoro::Task<void> TrayService::init() {
    QPointer<TrayService> self(this);
    bool failed = false;
    try {
        // A failure in this block is logged and goes no further: the service then misses window
        // events, but the subscriptions and the tray below are still set up.
        if (PlatformInit::supportsWindowManager()) {
            try {
                co_await PlatformInit::waitForWindowManagerReady();
                // The wait may outlast the service, so nothing of it may be touched before this
                // check.
                if (!self) co_return;
                DesktopWindow *w = window();
                if (!w) throw std::runtime_error("no desktop window");
                w->addListener(this);
                // Set only after addListener has returned, so the destructor removes exactly what
                // was added.
                listeningToWindow_ = true;
            } catch (const std::exception &e) {
                logger().e("Error initializing window manager listener: " + exceptionText(e));
            }
            if (!self) co_return;
        }
        // Subscribed before the tray exists. An update that runs too early finds trayInitialized_
        // false and is skipped, and initializeTray reads the current state itself.
        if (session_) session_->subscribe(this, [this] { queueSessionStateUpdate(); });
        if (localization_) connect(localization_, &LocalizationManager::localeChanged, this, [this] { queueMenuUpdate(); });
        connect(&Settings::instance(), &Settings::startOnBootChanged, this, [this] { queueMenuUpdate(); });

        if (showTrayIcon()) {
            initializeTray();
        } else if (PlatformInit::startedHidden()) {
            // With neither a window nor a tray icon the user would have no way into the app, so a
            // hidden start is overridden here.
            logger().w("App started hidden but tray is disabled, showing window");
            co_await forceShowWindow(QStringLiteral("Window force-shown successfully"));
        }
    } catch (const std::exception &e) {
        logger().e("Error during TrayService initialization: " + exceptionText(e));
        // co_await is not allowed inside a catch handler, so the failure is only noted here and
        // the window is shown after the block.
        failed = true;
    }
    // Only a hidden start needs the rescue. After a normal start, a failed tray is logged and the
    // window is left as it is.
    if (failed && self && PlatformInit::startedHidden()) {
        logger().w("Tray init failed during autostart, force-showing window");
        co_await forceShowWindow(QStringLiteral("Window force-shown successfully"));
    }
}

// Handles its own standard exceptions, so init can await it outside a try block. The
// started-hidden flag is cleared only once show, focus and the metrics sync have all succeeded;
// after a failure it stays set.
QCoro::Task<void> TrayService::forceShowWindow(QString successLog) {
    try {
        DesktopWindow *w = window();
        if (!w) throw std::runtime_error("no desktop window");
        co_await w->show();
        co_await w->focus();
        co_await PlatformInit::forceMacOSMetricsSync();
        PlatformInit::setStartedHidden(false);
        logger().i(successLog);
    } catch (const std::exception &e) {
        logger().e("Failed to force-show window: " + exceptionText(e));
    }
}

// The icon is essential and the rest is not. A missing tray or a failing setIcon is rethrown to
// init, whereas a failing tooltip or menu is only logged and the tray still counts as initialized.
void TrayService::initializeTray() {
    try {
        TrayFacility *t = tray();
        if (!t || !t->isAvailable()) throw std::runtime_error("no system tray on this desktop");
        t->setListener(this);
        const TrayIcon icon = currentIcon();
        t->setIcon(icon.path, icon.isTemplate, icon.badgePath);
        try {
            t->setToolTip(QStringLiteral("Rozi"));
        } catch (const std::exception &e) {
            logger().e("Error setting tray tooltip: " + exceptionText(e));
        }
        setMenu();
        trayInitialized_ = true;
    } catch (const std::exception &e) {
        logger().e("Error in initializeTray: " + exceptionText(e));
        // trayInitialized_ is still false on this path, so the destructor would not clear the
        // listener. It has to be dropped here, before the exception leaves.
        if (TrayFacility *t = tray()) t->setListener(nullptr);
        throw;
    }
}

// Goes through to the end even if the facility throws, so the service always finishes detached.
// With trayInitialized_ false, queued updates skip the tray, and closing the window minimizes it
// instead of hiding it.
void TrayService::destroyTray() {
    TrayFacility *t = tray();
    try {
        if (t) t->destroy();
    } catch (const std::exception &e) {
        logger().e("Error destroying tray: " + exceptionText(e));
    }
    if (t) t->setListener(nullptr);
    trayInitialized_ = false;
}

// Paused is tested first, so a session that reports both paused and active gets the paused badge.
// Only the idle icon is a template drawn in the panel's text colour; the badged ones keep their
// own colours.
TrayService::TrayIcon TrayService::currentIcon() const {
    if (isPaused()) return {kIconPath, false, kPausedBadge};
    if (isActive()) return {kIconPath, false, kSessionBadge};
    return {kIconPath, true, std::nullopt};
}

// Builds the whole menu afresh from the current session state, texts and settings, so an update
// replaces the menu rather than patching entries. The keys must match those compared in
// onTrayMenuItemClick; a key unknown there only produces a warning.
std::vector<TrayMenuItem> TrayService::buildMenu() const {
    const bool active = isActive();
    const bool paused = isPaused();
    const AppLocalizations t = currentTexts(localization_);
    std::optional<QString> version;
    try {
        // A failing version lookup costs only the version line; the rest of the menu is still
        // built.
        version = neighbours_->appVersion();
    } catch (const std::exception &e) {
        logger().e("Error reading app version for tray menu: " + exceptionText(e));
    }
    std::vector<TrayMenuItem> menu;
    menu.push_back(item("show_window", t.trayOpenRozi()));
    menu.push_back(TrayMenuItem::separator());
    // This condition is the exact opposite of the one for "stop_session", so one of the two is
    // enabled at any time. With active and paused both false, start is enabled and stop is greyed
    // out.
    menu.push_back(item("start_session", t.trayStartSession(), !active && !paused));
    menu.push_back(item("pause_session", paused ? t.trayResumeSession() : t.trayPauseSession(), active));
    menu.push_back(item("stop_session", t.trayStopSession(), active || paused));
    menu.push_back(TrayMenuItem::separator());
    menu.push_back(item("settings", t.settings()));
    menu.push_back(TrayMenuItem::separator());
    // Disabled because it only informs; onTrayMenuItemClick has no branch for this key.
    if (version) menu.push_back(item("app_version", t.trayAppVersion(*version), false));
    menu.push_back(item("check_for_updates", t.trayCheckForUpdates()));
    menu.push_back(TrayMenuItem::separator());
    menu.push_back(item("quit_app", t.trayQuitApp()));
    TrayMenuItem more = item("more", t.trayMore());
    more.kind = TrayMenuItem::Kind::Submenu;
    TrayMenuItem launch = item("launch_at_login", t.trayLaunchAtLogin());
    launch.kind = TrayMenuItem::Kind::Checkbox;
    launch.checked = Settings::instance().startOnBoot();
    more.items = {launch, item("hide_tray_icon", t.trayHideIcon())};
    menu.push_back(more);
    return menu;
}

// Swallows standard exceptions from both building and installing the menu, so callers can treat a
// menu update as best effort.
void TrayService::setMenu() {
    try {
        TrayFacility *t = tray();
        if (!t) throw std::runtime_error("no system tray");
        t->setContextMenu(buildMenu());
    } catch (const std::exception &e) {
        logger().e("Error updating context menu: " + exceptionText(e));
    }
}

// The setting is read now, but trayInitialized_ is read when the task runs, so a tray destroyed in
// between is left alone.
void TrayService::queueMenuUpdate() {
    if (!showTrayIcon()) return;  // decided when queued
    QPointer<TrayService> self(this);
    updates_->post(
        [self]() -> QCoro::Task<void> {
            if (self && self->trayInitialized_) self->setMenu();
            co_return;
        },
        QStringLiteral("Error updating context menu"));
}

// Unlike queueMenuUpdate, this tests both the setting and trayInitialized_ when the task runs.
// Icon and menu are read from the session at that moment too, so they show its latest state and
// not the one that caused the call.
void TrayService::queueSessionStateUpdate() {
    QPointer<TrayService> self(this);
    updates_->post(
        [self]() -> QCoro::Task<void> {
            if (!self) co_return;
            logger().i("Session active/paused state changed, updating context menu and icon.");
            if (!self->showTrayIcon() || !self->trayInitialized_) {
                logger().d("Session state changed, but tray icon is hidden. Skipping update.");
                co_return;
            }
            try {
                TrayFacility *t = self->tray();
                if (!t) throw std::runtime_error("no system tray");
                const TrayIcon icon = self->currentIcon();
                // A failure here is caught on its own, so the menu below is still refreshed when
                // the icon could not be changed.
                t->setIcon(icon.path, icon.isTemplate, icon.badgePath);
            } catch (const std::exception &e) {
                logger().e("Error updating tray icon: " + exceptionText(e));
            }
            self->setMenu();
        },
        QStringLiteral("Error updating tray icon"));
}

// Puts an empty task behind the updates already queued and waits for it. This relies on the queue
// running its tasks in order.
QCoro::Task<void> TrayService::whenUpdatesSettled() {
    auto settled = updates_->run([]() -> QCoro::Task<void> { co_return; });
    co_await std::move(settled);
}

void TrayService::onTrayIconMouseDown() {
    try {
        if (TrayFacility *t = tray()) t->popUpContextMenu();
    } catch (const std::exception &e) {
        logger().e("Error opening tray menu: " + exceptionText(e));
    }
}

// Commands that suspend are started without being awaited, and their failures are reported under
// the shared text. Entries of the "more" submenu arrive here by their own key, just like top-level
// ones.
void TrayService::onTrayMenuItemClick(const QString &key) {
    logger().i("Tray menu item clicked: " + key);
    const QString failure = QStringLiteral("Tray menu command failed");
    if (key == QLatin1String("start_session")) {
        fireAndForget(actOn(session_, SessionAction::start), failure);
    } else if (key == QLatin1String("pause_session")) {
        // Chosen by the state at the click, not by the label shown, so a menu that has not been
        // refreshed yet still acts on the session as it is now.
        fireAndForget(actOn(session_, isPaused() ? SessionAction::resume : SessionAction::pause), failure);
    } else if (key == QLatin1String("stop_session")) {
        fireAndForget(actOn(session_, SessionAction::stop), failure);
    } else if (key == QLatin1String("hide_tray_icon")) {
        // The setting goes first: from then on queueMenuUpdate queues nothing, and the icon is
        // removed afterwards.
        Settings::instance().updateShowSystemTrayIcon(false);
        destroyTray();
    } else if (key == QLatin1String("show_window")) {
        fireAndForget(showWindowSafely(), failure);
    } else if (key == QLatin1String("settings")) {
        QPointer<TrayService> self(this);
        fireAndForget(
            [self]() -> QCoro::Task<void> {
                if (!self) co_return;
                // The window is brought up before navigation is consulted. The service may have
                // gone during the wait, hence the second check.
                co_await self->showWindowSafely();
                if (self) self->openSettingsFromAppMenu();
            },
            failure);
    } else if (key == QLatin1String("launch_at_login")) {
        fireAndForget(toggleLaunchAtLogin(), failure);
    } else if (key == QLatin1String("check_for_updates")) {
        neighbours_->checkForUpdates();
    } else if (key == QLatin1String("quit_app")) {
        fireAndForget(quitApp(), failure);
    } else {
        logger().w("Unknown menu item clicked: " + key);
    }
}

QCoro::Task<void> TrayService::toggleLaunchAtLogin() {
    // The new value is the opposite of the stored setting, not of the checkbox the tray displays.
    const bool enable = !Settings::instance().startOnBoot();
    Settings::instance().updateStartOnBoot(enable);  // the stored setting stays even when the platform fails
    try {
        QCoro::Task<void> change = neighbours_->setLaunchAtLogin(enable);
        co_await std::move(change);
    } catch (const std::exception &e) {
        logger().e("Error updating launch at startup setting: " + exceptionText(e));
    }
}

// Makes one try and throws on failure, leaving repeats to showWindowSafely. Visibility is tested
// before minimization, so a window that is both hidden and minimized is shown, not restored. Only
// show and restore are limited to five seconds; focus is awaited without a limit.
QCoro::Task<void> TrayService::showAttempt(DesktopWindow *w) {
    const bool visible = w->isVisible();
    const bool minimized = w->isMinimized();
    logger().i(QStringLiteral("Window state - Visible: %1, Minimized: %2").arg(visible).arg(minimized));
    if (!visible) {
        try {
            QCoro::Task<void> show = withTimeout(w->show(), std::chrono::seconds(5));
            co_await std::move(show);
        } catch (const TimeoutError &) {
            logger().w("Window show() timeout - window may be unresponsive");
            // The timeout is turned into an ordinary runtime_error, which the retry loop logs and
            // counts as a failed attempt.
            throw std::runtime_error("Window show timeout");
        }
        co_await w->focus();
        logger().i("Window shown and focused successfully");
        co_await PlatformInit::forceMacOSMetricsSync();
    } else if (minimized) {
        try {
            QCoro::Task<void> restore = withTimeout(w->restore(), std::chrono::seconds(5));
            co_await std::move(restore);
        } catch (const TimeoutError &) {
            logger().w("Window restore() timeout - window may be unresponsive");
            throw std::runtime_error("Window restore timeout");
        }
        co_await w->focus();
        logger().i("Window restored and focused successfully");
        co_await PlatformInit::forceMacOSMetricsSync();
    } else {
        co_await w->focus();
        logger().i("Window focused successfully");
    }
}

QCoro::Task<void> TrayService::showWindowSafely() {
    // Also stops re-entry: if restoring the window reports back through onWindowRestore, that
    // second call ends here instead of starting another round.
    if (windowActionInProgress_) {
        logger().w("Window action in progress, skipping _showWindowSafely");
        co_return;
    }
    windowActionInProgress_ = true;
    QPointer<TrayService> self(this);
    DesktopWindow *w = window();
    bool shown = false;
    // With no window the loop body never runs, and control goes straight to the fallback, which
    // logs the failure.
    for (int attempt = 1; attempt <= 3 && w && !shown; ++attempt) {
        logger().i(QStringLiteral("Window restoration attempt %1/3").arg(attempt));
        try {
            co_await showAttempt(w);
            shown = true;
            logger().i(QStringLiteral("Window restoration completed successfully on attempt %1").arg(attempt));
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("Window restoration attempt %1 failed: ").arg(attempt) + exceptionText(e));
        }
        // The pause grows with the attempt: 500 ms after the first, 1000 ms after the second and
        // none after the third, because the fallback follows at once.
        if (!shown && attempt < 3) co_await Clock::instance().sleep(std::chrono::milliseconds(500 * attempt));
    }
    // The last resort shows the window whatever its reported state, with a shorter limit of three
    // seconds. Its failure is logged and not passed on, so the flag below is still released.
    if (!shown) {
        logger().e("All primary window restoration attempts failed, trying fallback...");
        try {
            if (!w) throw std::runtime_error("no desktop window");
            try {
                QCoro::Task<void> show = withTimeout(w->show(), std::chrono::seconds(3));
                co_await std::move(show);
            } catch (const TimeoutError &) {
                throw std::runtime_error("Window show timeout");
            }
            co_await w->focus();
            co_await PlatformInit::forceMacOSMetricsSync();
            logger().i("Fallback window restoration succeeded");
        } catch (const std::exception &e) {
            logger().e("Fallback window restoration failed: " + exceptionText(e));
            logger().e("Window restoration failed completely; the user may need to restart the application");
        }
    }
    // Reached after success and after handled failures alike. Without this reset, every later show
    // or close request would be skipped.
    if (self) self->windowActionInProgress_ = false;
}

void TrayService::onWindowClose() { fireAndForget(handleWindowClose(), QStringLiteral("Error handling window close")); }

QCoro::Task<void> TrayService::handleWindowClose() {
    if (windowActionInProgress_) {
        logger().w("Window action in progress, skipping onWindowClose");
        co_return;
    }
    windowActionInProgress_ = true;
    QPointer<TrayService> self(this);
    try {
        logger().i("Window close requested.");
        DesktopWindow *w = window();
        if (!w) throw std::runtime_error("no desktop window");
        // The window is hidden only when a tray icon can bring it back. The setting alone is not
        // enough, since the tray may have failed to initialize; in that case the window is
        // minimized and stays reachable.
        if (showTrayIcon() && trayInitialized_) {
            if (w->isVisible()) {
                logger().i("Hiding window...");
                co_await w->hide();
                logger().i("Window hidden successfully");
            } else {
                logger().i("Window was already hidden");
            }
        } else {
            const bool minimized = w->isMinimized();
            const bool visible = w->isVisible();
            logger().i(QStringLiteral("Window state before minimize - Visible: %1, Minimized: %2").arg(visible).arg(minimized));
            // A hidden window is shown first, so that minimizing leaves it minimized rather than
            // still hidden.
            if (!visible) co_await w->show();
            if (!minimized) co_await w->minimize();
        }
    } catch (const std::exception &e) {
        logger().e("Error handling window close: " + exceptionText(e));
    }
    if (self) self->windowActionInProgress_ = false;
}

void TrayService::onWindowRestore() {
    logger().i("Window restored from taskbar click or system restore");
    fireAndForget(showWindowSafely(), QStringLiteral("Error restoring window"));
}
void TrayService::onWindowMinimize() { logger().i("Window minimized to taskbar"); }
void TrayService::onWindowMaximize() { logger().i("Window maximized"); }
void TrayService::onWindowUnmaximize() { logger().i("Window unmaximized"); }
void TrayService::onWindowFocus() { logger().i("Window gained focus"); }
void TrayService::onWindowBlur() { logger().i("Window lost focus"); }

QCoro::Task<void> TrayService::quitApp() {
    // A second quit request during the first is ignored, so the session is not stopped twice at
    // the same time.
    if (quitting_) co_return;
    quitting_ = true;
    QPointer<TrayService> self(this);
    // Local owners keep the session and the neighbours alive across the waits below, even if the
    // service is destroyed meanwhile.
    std::shared_ptr<Session> session = session_;
    std::shared_ptr<Neighbours> neighbours = neighbours_;
    const Desktop &desktop = desktop_;  // outlives the service
    try {
        logger().i("Quitting application.");
        try {
            if (session) {
                QCoro::Task<void> stopping = session->stopForQuit();
                co_await std::move(stopping);
                logger().i("Session stopped for quit");
            }
        } catch (const std::exception &e) {
            // Failing to stop the session does not prevent the quit; the next block runs either
            // way.
            logger().e("Error stopping session during quit: " + exceptionText(e));
        }
        try {
            QCoro::Task<void> stopAnswers = neighbours->stopReferenceAnswers();
            co_await std::move(stopAnswers);
            // The tray is removed before the window is destroyed. If the service has already gone,
            // this step is skipped and the window is still closed through the desktop.
            if (self) self->destroyTray();
            DesktopWindow *w = desktop.window();
            if (w) co_await w->destroy();
        } catch (const std::exception &e) {
            logger().e(QStringLiteral("Error during app quit (%1)").arg(QString::fromLatin1(typeid(e).name())));
        }
    } catch (...) {
        logger().e("Could not confirm application quit");
    }
    // If the application is still running at this point, quitting can be requested again.
    if (self) self->quitting_ = false;
}

// Settings open only from a dashboard or session route with nothing to pop. "/session/42" with
// canPop false gives showDialog on a large screen and selectSettingsTab on a small one; with
// canPop true it gives none. A bare "/session" does not match, because the prefix includes the
// trailing slash.
AppMenuSettingsAction TrayService::appMenuSettingsAction(const QString &currentRoute, bool canPop, bool isLargeScreen) {
    const bool dashboardRoute =
        currentRoute == QLatin1String("/AdaptiveDashboard") || currentRoute.startsWith(QLatin1String("/session/"));
    if (!dashboardRoute || canPop) return AppMenuSettingsAction::none;
    return isLargeScreen ? AppMenuSettingsAction::showDialog : AppMenuSettingsAction::selectSettingsTab;
}

void TrayService::openSettingsFromAppMenu() {
    const std::optional<AppMenuNavigation> nav = neighbours_->navigation();
    // Without navigation details there is no route to judge, so the request ends with the window
    // merely shown.
    if (!nav) return;
    switch (appMenuSettingsAction(nav->currentRoute, nav->canPop, nav->isLargeScreen)) {
    case AppMenuSettingsAction::showDialog:
        neighbours_->showSettingsDialog();
        break;
    case AppMenuSettingsAction::selectSettingsTab:
        neighbours_->selectSettingsTab();
        break;
    case AppMenuSettingsAction::none: break;
    }
}

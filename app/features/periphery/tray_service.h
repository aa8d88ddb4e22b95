#pragma once

#include "features/periphery/application_menu.h"
#include "core/config/platform_init.h"
#include "features/periphery/tray_facility.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

class LocalizationManager;
class SerialQueue;

// The tray icon and its menu, kept in step with the live session; what closing the window does;
// bringing the window back; and the orderly quit of the tray and the settings screen.
class TrayService : public QObject, public DesktopWindow::Listener {
    Q_OBJECT
public:
    // The icon of a session state.
    struct TrayIcon {
        QString path;
        bool isTemplate = false;
        std::optional<QString> badgePath;
        bool operator==(const TrayIcon &) const = default;
    };

    // What the tray's menu asks of the live session.
    enum class SessionAction { start, pause, resume, stop };

    // The live session as the tray sees and drives it (the App's: shell/tray_wiring.cpp).
    class Session {
    public:
        virtual ~Session() = default;
        virtual bool isActive() const = 0;
        virtual bool isPaused() const = 0;
        // Calls `changed` on every change of either flag while `context` lives.
        virtual QMetaObject::Connection subscribe(QObject *context, std::function<void()> changed) = 0;
        // Passes one menu command on to the session.
        virtual QCoro::Task<void> act(SessionAction action) = 0;
        // Ends any live session before the quit.
        virtual QCoro::Task<void> stopForQuit() = 0;
    };

    // Where the service finds the host's tray and main window. Asked at every use: the host takes
    // both away before the service goes, and either is then null.
    class Desktop {
    public:
        virtual ~Desktop() = default;
        virtual TrayFacility *tray() const = 0;
        virtual DesktopWindow *window() const = 0;
    };

    struct Dependencies {
        QPointer<LocalizationManager> localization;  // the menu's texts and their changes; none: the current one's
        std::function<QString()> appVersion;       // the application's version; throws when unreadable
        std::function<QCoro::Task<void>(bool enable)> setLaunchAtLogin;
        std::function<void()> checkForUpdates;     // the host updater's interactive check
        std::function<QCoro::Task<void>()> stopReferenceAnswers;  // stop and drain, when registered
        std::function<std::optional<AppMenuNavigation>()> navigation;  // unset: Settings from the menu does nothing
        std::function<void()> showSettingsDialog;
        std::function<void()> selectSettingsTab;
    };

    // `desktop` outlives the service and any quit it started; `session` is never null.
    TrayService(const Desktop &desktop, std::unique_ptr<Session> session, Dependencies dependencies = {},
                QObject *parent = nullptr);
    ~TrayService() override;

    QCoro::Task<void> init();
    // Installs the listener, the icon of the current state, the tooltip and the menu. Throws when
    // the icon cannot be installed (no tray on this desktop, for one).
    void initializeTray();
    void destroyTray();
    bool isTrayInitialized() const { return trayInitialized_; }

    void onTrayIconMouseDown();
    void onTrayMenuItemClick(const QString &key);
    QCoro::Task<void> quitApp();
    void openSettingsFromAppMenu();

    // Window events.
    void onWindowClose() override;
    void onWindowRestore() override;
    void onWindowMinimize() override;
    void onWindowMaximize() override;
    void onWindowUnmaximize() override;
    void onWindowFocus() override;
    void onWindowBlur() override;

    // The icon and menu of the current state.
    TrayIcon currentIcon() const;
    std::vector<TrayMenuItem> buildMenu() const;
    static AppMenuSettingsAction appMenuSettingsAction(const QString &currentRoute, bool canPop, bool isLargeScreen);

    // Resolves when every queued tray update has run (tests).
    QCoro::Task<void> whenUpdatesSettled();

    // The dependencies start-up hands to the service it builds (set before start-up; tests and the
    // wiring fill what the defaults cannot know).
    static Dependencies &startupDependencies();

private:
    QCoro::Task<void> showWindowSafely();
    QCoro::Task<void> handleWindowClose();
    QCoro::Task<void> showAttempt(DesktopWindow *window);
    QCoro::Task<void> forceShowWindow(QString successLog);
    QCoro::Task<void> toggleLaunchAtLogin();
    void queueMenuUpdate();
    void queueSessionStateUpdate();
    void setMenu();
    TrayFacility *tray() const;
    DesktopWindow *window() const;
    bool showTrayIcon() const;
    bool isActive() const;
    bool isPaused() const;

    const Desktop &desktop_;
    Dependencies deps_;
    QPointer<LocalizationManager> localization_;
    std::shared_ptr<Session> session_;  // shared with a quit that outlives the service
    bool trayInitialized_ = false;
    bool windowActionInProgress_ = false;
    bool quitting_ = false;
    SerialQueue *updates_ = nullptr;
    bool listeningToWindow_ = false;
};

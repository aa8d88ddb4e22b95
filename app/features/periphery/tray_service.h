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
class TrayService : public QObject,
                    public DesktopWindow::Listener,
                    public TrayFacility::Listener,
                    public TrayFacility::AvailabilityListener {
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

    // What the menu reaches in the rest of the App (the App's: shell/tray_wiring.cpp).
    class Neighbours {
    public:
        virtual ~Neighbours() = default;
        // The application's version; throws when unreadable.
        virtual QString appVersion() = 0;
        // Has the platform start the App at login, or not.
        virtual QCoro::Task<void> setLaunchAtLogin(bool enable) = 0;
        // The host updater's interactive check.
        virtual void checkForUpdates() = 0;
        // Stops and drains the reference answers, when they run.
        virtual QCoro::Task<void> stopReferenceAnswers() = 0;
        // The navigator's state; none: Settings from the menu does nothing.
        virtual std::optional<AppMenuNavigation> navigation() = 0;
        virtual void showSettingsDialog() = 0;
        virtual void selectSettingsTab() = 0;
    };

    struct Dependencies {
        QPointer<LocalizationManager> localization;  // the menu's texts and their changes; none: the current one's
        std::shared_ptr<Neighbours> neighbours;
    };

    // `desktop` outlives the service and any quit it started; `session` and the neighbours are
    // never null (std::invalid_argument).
    TrayService(const Desktop &desktop, std::unique_ptr<Session> session, Dependencies dependencies,
                QObject *parent = nullptr);
    ~TrayService() override;

    QCoro::Task<void> init();
    // Installs the listener, the icon of the current state, the tooltip and the menu. Throws when
    // the icon cannot be installed (no tray on this desktop, for one).
    void initializeTray();
    void destroyTray();
    bool isTrayInitialized() const { return trayInitialized_; }
    // Whether the desktop offers a tray at all (false without the host's tray).
    bool isTrayAvailable() const;
    void onTrayAvailabilityChanged() override { emit trayAvailabilityChanged(); }

    // Tray clicks.
    void onTrayIconMouseDown() override;
    void onTrayMenuItemClick(const QString &key) override;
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

signals:
    // isTrayAvailable's answer changed.
    void trayAvailabilityChanged();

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
    std::shared_ptr<Neighbours> neighbours_;  // shared with a quit that outlives the service
    QPointer<LocalizationManager> localization_;
    std::shared_ptr<Session> session_;  // shared with a quit that outlives the service
    bool trayInitialized_ = false;
    bool windowActionInProgress_ = false;
    bool quitting_ = false;
    SerialQueue *updates_ = nullptr;
    bool listeningToWindow_ = false;
};

#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

// What the application menu's "Settings…" does in the current navigation state.
enum class AppMenuSettingsAction { none, showDialog, selectSettingsTab };

// The route and the navigator's state the application menu decides from.
struct AppMenuNavigation {
    QString currentRoute;
    bool canPop = false;
    bool isLargeScreen = true;
};

// The application menu of the window ("Rozi": Settings…, Check for Updates…, Quit): whether
// start-up installed it, the navigation state the window reports for "Settings…", and its actions.
class ApplicationMenu : public QObject {
    Q_OBJECT
public:
    static ApplicationMenu &instance();

    bool isInstalled() const { return installed_; }
    void install();

    // What the window's navigator shows; null until the window reports it.
    std::optional<AppMenuNavigation> navigation() const { return navigation_; }
    void setNavigation(std::optional<AppMenuNavigation> navigation) { navigation_ = std::move(navigation); }

    // What "Settings…" asks (the App's: shell/startup_steps.cpp, over the tray service).
    class SettingsOpener {
    public:
        virtual ~SettingsOpener() = default;
        virtual void openSettings() = 0;
    };
    // "Settings…": the settings dialog or page, as the current screen allows. Start-up gives the
    // opener (the tray service holds the decision); without one (null) nothing can take settings yet.
    void setSettingsOpener(std::shared_ptr<SettingsOpener> opener) { settingsOpener_ = std::move(opener); }
    void openSettings();
    // "Check for Updates…": the host updater's interactive check.
    void checkForUpdates();
    void quit();

    // The window opens the settings dialog when asked (the dialog belongs to the screen).
    void requestSettingsDialog() { emit settingsDialogRequested(); }

    void resetForTesting();

signals:
    void installedChanged();
    void settingsDialogRequested();

private:
    ApplicationMenu() = default;
    bool installed_ = false;
    std::optional<AppMenuNavigation> navigation_;
    std::shared_ptr<SettingsOpener> settingsOpener_;
};

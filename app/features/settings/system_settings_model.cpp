/*
 * Gives QML one object for theme, reading scale, tray, launch at login and renderer, with a single
 * change signal behind its properties. Getters read Settings or the installed services each time,
 * so the only value kept here is the renderer choice found at construction. Start-up fills one
 * process-wide set of service pointers: a model takes the theme and scale from it once, when
 * constructed, but looks the tray up at each use. Setters pass the change on, and the new value
 * reaches QML through the owners' signals.
 */
#include "features/settings/system_settings_model.h"

#include "core/config/autostart_entry.h"
#include "core/config/startup_texts.h"
#include "runtime/task_helpers.h"
#include "runtime/logger.h"
#include "core/config/platform_init.h"
#include "ui/theme/reading_scale_service.h"
#include "core/config/settings.h"
#include "ui/theme/theme_service.h"
#include "ui/theme/toast_service.h"
#include "features/settings/ports.h"
#include "l10n/localization_manager.h"

#include <QGuiApplication>
#include <QLocale>
#include <QWindow>

namespace {

// The App's theme, reading scale and tray, installed by start-up as each is made.
SystemSettingsModel::AppServices &appServices() {
    // Created on the first call, whichever function makes it. The fields are QPointers, so a
    // destroyed service reads as null here, and callers must test for that.
    static SystemSettingsModel::AppServices services;
    return services;
}

}  // namespace

// Replaces all three pointers together, so a tray left empty in `services` clears one installed
// earlier.
void SystemSettingsModel::setAppServices(AppServices services) { appServices() = std::move(services); }

void SystemSettingsModel::setAppTray(settings_ports::TrayControl *tray) {
    AppServices &installed = appServices();
    installed.tray = tray;
}

// Keeps the renderer choice as it stands now, for restartRequired() to compare with. If it starts
// false, switching to true asks for a restart, and switching back to false withdraws that.
SystemSettingsModel::SystemSettingsModel(QObject *parent)
    : QObject(parent), initialGpuRenderer_(Settings::instance().enableGpuRenderer()) {
    auto &settings = Settings::instance();
    connect(&settings, &Settings::showSystemTrayIconChanged, this, &SystemSettingsModel::changed);
    connect(&settings, &Settings::startOnBootChanged, this, &SystemSettingsModel::changed);
    connect(&settings, &Settings::enableGpuRendererChanged, this, &SystemSettingsModel::changed);
    theme_ = appServices().theme;
    if (theme_) connect(theme_, &ThemeService::themeModeChanged, this, &SystemSettingsModel::changed);
    scale_ = appServices().scale;
    if (scale_) connect(scale_, &ReadingScaleService::scaleChanged, this, &SystemSettingsModel::changed);
    if (settings_ports::TrayControl *tray = appServices().tray)
        connect(tray, &settings_ports::TrayControl::availabilityChanged, this, &SystemSettingsModel::changed);
}

int SystemSettingsModel::themeMode() const {
    // Without a theme service the answer is the same as for the system theme.
    if (!theme_) return 0;
    switch (theme_->themeMode()) {
    case ThemeMode::System: return 0;
    case ThemeMode::Light: return 1;
    case ThemeMode::Dark: return 2;
    }
    return 0;
}

double SystemSettingsModel::readingScale() const { return scale_ ? scale_->scale() : 1.0; }
QString SystemSettingsModel::readingScalePercent() const {
    const auto *l10n = LocalizationManager::current();
    const QLocale locale(l10n ? l10n->localeName() : QStringLiteral("en"));
    // Rounds instead of truncating, because a scale such as 1.15 times 100 can land just below 115
    // in floating point and would show as 114.
    return locale.toString(qRound(readingScale() * 100)) + locale.percent();
}
bool SystemSettingsModel::trayIcon() const { return Settings::instance().showSystemTrayIcon(); }
bool SystemSettingsModel::trayAvailable() const {
    const settings_ports::TrayControl *tray = appServices().tray;
    return !tray || tray->isAvailable();  // before the tray is built, nothing is said
}
bool SystemSettingsModel::startOnBoot() const { return Settings::instance().startOnBoot(); }
bool SystemSettingsModel::gpuRenderer() const { return Settings::instance().enableGpuRenderer(); }

void SystemSettingsModel::setThemeMode(int mode) {
    // The range check lets the last branch below stand for 2 alone; without it a value like 7
    // would select the dark theme.
    if (!theme_ || mode < 0 || mode > 2) return;
    const ThemeMode m = mode == 0 ? ThemeMode::System : mode == 1 ? ThemeMode::Light : ThemeMode::Dark;
    fireAndForget(theme_->updateThemeMode(m), QStringLiteral("Error updating theme mode"));
}

void SystemSettingsModel::setReadingScale(double scale) {
    if (!scale_) return;
    fireAndForget(scale_->updateScale(scale), QStringLiteral("Error updating reading text size"));
}

void SystemSettingsModel::setTrayIcon(bool on) {
    // Stored first: when that fails the tray is left alone and only the error toast follows.
    bool failed = !Settings::instance().updateShowSystemTrayIcon(on);
    // The tray follows the switch at once: installed when turned on, removed when turned off.
    if (!failed) {
        if (settings_ports::TrayControl *tray = appServices().tray) {
            try {
                // Acts only when the tray differs from the wanted state, so repeating the same
                // choice neither shows nor hides it twice.
                if (on && !tray->isShown())
                    tray->show();
                else if (!on && tray->isShown())
                    tray->hide();
            } catch (const std::exception &) {
                failed = true;  // the tray has logged the cause
            }
        }
    }
    if (failed) {
        ToastService::Options options;
        options.description = startup_texts::catalogue().trayFailedToUpdate();
        ToastService::showError(startup_texts::catalogue().error(), std::move(options));
    }
}

void SystemSettingsModel::setStartOnBoot(bool on) {
    fireAndForget(changeLaunchAtLogin(on), QStringLiteral("Error updating launch at login"));
}

QCoro::Task<void> SystemSettingsModel::changeLaunchAtLogin(bool on) {
    // The model may be destroyed while the login entry is being written, so after the await only
    // `self` is tested and the rest goes through singletons.
    QPointer self(this);
    // Must be read before the update below, which overwrites the value needed for putting the
    // choice back.
    const bool before = Settings::instance().startOnBoot();
    try {
        // Throwing sends a failed store down the same path as a failed login entry: log, restore,
        // toast.
        if (!Settings::instance().updateStartOnBoot(on)) throw std::runtime_error("the setting could not be stored");
        QCoro::Task<void> writing = AutostartEntry::set(on, PlatformInit::resolvedExecutable());
        co_await std::move(writing);
    } catch (const std::exception &e) {
        logger().e("[Settings] Launch at login could not be changed", exceptionText(e));
        Settings::instance().updateStartOnBoot(before);
        ToastService::Options options;
        options.description = startup_texts::catalogue().launchAtLoginUpdateError();
        ToastService::showError(startup_texts::catalogue().error(), std::move(options));
    }
    // Emitted on success and failure alike, so a switch the user has already moved reads the
    // stored value again even when it ended where it began.
    if (self) emit changed();
}

void SystemSettingsModel::setGpuRenderer(bool on) { Settings::instance().updateEnableGpuRenderer(on); }

// The orderly quit of the tray service (it stops a live session first); without one, closing the
// window runs the quit sequence, which asks first while a session is running.
void SystemSettingsModel::quit() {
    if (settings_ports::TrayControl *tray = appServices().tray) {
        fireAndForget(tray->quit(), QStringLiteral("Could not confirm application quit"));
        return;
    }
    // Hidden windows are skipped. The list is a copy, so closing windows does not disturb the
    // loop.
    for (QWindow *window : QGuiApplication::topLevelWindows())
        if (window->isVisible()) window->close();
}

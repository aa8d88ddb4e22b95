#pragma once

#include "runtime/registered_service.h"

#include <QObject>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

enum class ThemeMode { System, Light, Dark };

// "ThemeMode.system", "ThemeMode.light", "ThemeMode.dark".
QString themeModeText(ThemeMode mode);
// The mode of a stored `theme_mode` text: exactly "ThemeMode.light" or "ThemeMode.dark", anything
// else (absent included) is the system mode.
ThemeMode themeModeFromStored(const std::optional<QString> &stored);

// Holds the user's theme mode, stores it in the preference `theme_mode` and applies it.
class ThemeService : public QObject, public RegisteredService {
    Q_OBJECT
    Q_PROPERTY(bool dark READ isDark NOTIFY themeModeChanged)
public:
    explicit ThemeService(QObject *parent = nullptr);

    // Set by the entry point before any service exists; the service starts from it.
    static std::optional<ThemeMode> preloadedThemeMode();
    static void setPreloadedThemeMode(std::optional<ThemeMode> mode);
    // Whether the operating system currently prefers a dark appearance.
    static bool systemPrefersDark();

    ThemeMode themeMode() const { return mode_; }
    // The theme in effect: light, dark, or the system's appearance for the system mode.
    bool isDark() const;

    // Loads the stored mode once (asynchronously) when registered.
    void onInit() override;
    QCoro::Task<void> loadStoredMode();

    // Sets, stores and applies the mode; never fails outward.
    QCoro::Task<void> updateThemeMode(ThemeMode mode);
    // The light/dark toggle: light when the current theme is dark, dark otherwise.
    Q_INVOKABLE void toggle();

signals:
    void themeModeChanged();

private:
    void setMode(ThemeMode mode);
    ThemeMode mode_;
};

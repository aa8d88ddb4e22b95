/*
 * Keeps the theme mode in memory, stores it as text and works out whether the theme in effect is
 * dark. The mode starts from the preloaded value, is replaced by the stored one in onInit, and
 * later changes through updateThemeMode, which toggle also uses. Each change passes through
 * setMode, so the signal is emitted once per real change and before anything is written.
 */
#include "ui/theme/theme_service.h"

#include "runtime/logger.h"
#include "runtime/preferences_store.h"

#include <QGuiApplication>
#include <QPalette>

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<ThemeMode, const char *>, 3> kThemeModeText{{
    {ThemeMode::System, "ThemeMode.system"},
    {ThemeMode::Light, "ThemeMode.light"},
    {ThemeMode::Dark, "ThemeMode.dark"},
}};

std::optional<ThemeMode> g_preloaded;

const QString kKey = QStringLiteral("theme_mode");

}  // namespace

QString themeModeText(ThemeMode mode) {
    for (const auto &[m, text] : kThemeModeText)
        if (m == mode) return QString::fromLatin1(text);
    return QStringLiteral("ThemeMode.system");
}

ThemeMode themeModeFromStored(const std::optional<QString> &stored) {
    if (!stored) return ThemeMode::System;
    // Compares with the text that themeModeText produces, so reading and writing share one table
    // and cannot drift apart.
    if (*stored == themeModeText(ThemeMode::Light)) return ThemeMode::Light;
    if (*stored == themeModeText(ThemeMode::Dark)) return ThemeMode::Dark;
    return ThemeMode::System;
}

ThemeService::ThemeService(QObject *parent) : QObject(parent), mode_(g_preloaded.value_or(ThemeMode::System)) {}

std::optional<ThemeMode> ThemeService::preloadedThemeMode() { return g_preloaded; }
void ThemeService::setPreloadedThemeMode(std::optional<ThemeMode> mode) { g_preloaded = mode; }

bool ThemeService::systemPrefersDark() {
    // The palette needs a GUI application; without one, or with no application object at all, the
    // answer is light.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) return false;
    const QPalette palette = QGuiApplication::palette();
    // A dark appearance is recognised by a window background that is less light than the text on
    // it.
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

bool ThemeService::isDark() const {
    switch (mode_) {
    case ThemeMode::Light: return false;
    case ThemeMode::Dark: return true;
    // The system mode is resolved on each call, not remembered.
    case ThemeMode::System: break;
    }
    return systemPrefersDark();
}

void ThemeService::setMode(ThemeMode mode) {
    if (mode_ == mode) return;
    mode_ = mode;
    emit themeModeChanged();
}

void ThemeService::onInit() { loadStoredMode(); }

QCoro::Task<void> ThemeService::loadStoredMode() {
    try {
        auto &prefs = PreferencesStore::instance();
        // With nothing stored the current mode stays, including a preloaded one; a stored but
        // unknown text switches to the system mode.
        if (auto stored = prefs.getString(kKey)) setMode(themeModeFromStored(stored));
        logger().i("[Theme] Theme mode loaded: " + themeModeText(mode_));
    } catch (const std::exception &e) {
        logger().e("[Theme] Error loading theme mode", QString::fromUtf8(e.what()));
    }
    co_return;
}

QCoro::Task<void> ThemeService::updateThemeMode(ThemeMode mode) {
    setMode(mode);
    try {
        if (!PreferencesStore::instance().setString(kKey, themeModeText(mode)))
            throw std::runtime_error("preferences could not be written");
    } catch (const std::exception &e) {
        logger().e("[Theme] Error updating theme mode", QString::fromUtf8(e.what()));
        // Leaves before the success message; the mode set above stays in effect although it was
        // not saved.
        co_return;
    }
    logger().i("[Theme] Theme mode updated to: " + themeModeText(mode));
}

// Toggling from the system mode replaces it with an explicit one: if the system is dark, the
// stored mode becomes light.
void ThemeService::toggle() { updateThemeMode(isDark() ? ThemeMode::Light : ThemeMode::Dark); }

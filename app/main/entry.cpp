/*
 * Helpers for the earliest part of the start: a start-once guard around the app runner, an early
 * read of two display preferences, and the release name.
 */
#include "main/entry.h"

#include "utils/preferences_store.h"
#include "utils/reading_scale_service.h"
#include "utils/theme_service.h"

#include <memory>

namespace {
QCoro::Task<void> done() { co_return; }
}  // namespace

QCoro::Task<void> runAppAfterBoundedInit(std::function<QCoro::Task<void>(AppRunner startOnce)> initCrashReporting,
                                         AppRunner appRunner) {
    // Held by shared_ptr because std::function copies its captures: all copies of startOnce see
    // one flag. It is set before the runner is called, so a second call does nothing even if the
    // first one failed.
    auto started = std::make_shared<bool>(false);
    AppRunner startOnce = [started, appRunner]() -> QCoro::Task<void> {
        if (*started) return done();
        *started = true;
        return appRunner();
    };
    return initCrashReporting(std::move(startOnce));
}

void preloadDisplayPreferences(PreferencesStore &prefs) {
    try {
        const auto theme = prefs.get(QStringLiteral("theme_mode"));
        // The throw lands in the catch below, so a theme of the wrong type also leaves the reading
        // scale at its default.
        if (theme && !std::holds_alternative<QString>(*theme))
            throw std::runtime_error("theme_mode is not a text");
        ThemeService::setPreloadedThemeMode(
            themeModeFromStored(theme ? std::optional<QString>(std::get<QString>(*theme)) : std::nullopt));
        ReadingScaleService::setPreloadedScale(
            ReadingScaleService::scaleFromStoredValue(prefs.get(QStringLiteral("reading_text_scale"))));
    } catch (...) {
        // Defaults apply; nothing is logged this early.
    }
}

std::optional<QString> releaseIdentifier(const QString &version, const QString &buildNumber) {
    if (version.isEmpty()) return std::nullopt;
    return "rozi-app@" + version + "+" + (buildNumber.isEmpty() ? QStringLiteral("0") : buildNumber);
}

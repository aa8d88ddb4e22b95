#pragma once

#include <functional>
#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

class PreferencesStore;

using AppRunner = std::function<QCoro::Task<void>()>;

// Builds the start-once runner around `appRunner` (its first call runs the app, later calls run
// nothing), hands it to `initCrashReporting` and returns that call's task.
QCoro::Task<void> runAppAfterBoundedInit(std::function<QCoro::Task<void>(AppRunner startOnce)> initCrashReporting,
                                         AppRunner appRunner);

// Reads `theme_mode` and `reading_text_scale` into the services' preloaded values before any
// service exists. A failing read skips the rest silently; values not stored keep their defaults.
void preloadDisplayPreferences(PreferencesStore &prefs);

// "rozi-app@<version>+<build>", or nullopt when the version is unknown.
std::optional<QString> releaseIdentifier(const QString &version, const QString &buildNumber);

#pragma once

#include "core/config/licence_registry.h"
#include "core/config/package_info.h"

#include <functional>
#include <optional>
#include <vector>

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

// Reads the package information with a limit of 3 seconds of the Clock and forms the release
// identifier. On a failure or when the limit passes, logs the warning "Unable to determine app
// release version for Sentry" with the error and a stack trace and answers nullopt.
QCoro::Task<std::optional<QString>> loadReleaseIdentifier(std::function<QCoro::Task<PackageInfo>()> read);

// The notices of the speaker-separation models among the application's assets.
std::vector<LicenceNotice> bundledDiarizationNotices();

// Adds to `registry` a source that yields `readNotices()` when `isSupported()` holds and nothing
// otherwise; both are called only when the licences page asks for the notices.
void addDiarizationLicenceSource(LicenceRegistry &registry, std::function<bool()> isSupported,
                                 std::function<std::vector<LicenceNotice>()> readNotices);

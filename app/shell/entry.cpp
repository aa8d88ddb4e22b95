/*
 * Provides the steps around starting the app: a runner that starts it at most once, display
 * preferences loaded ahead of the services, the release identifier and the speaker models' licence
 * notices. These parts share no mutable state. A failed preference read, package read or notice
 * asset ends in defaults, nullopt or a shorter list, so none of them stops the start.
 */
#include "shell/entry.h"

#include "runtime/logger.h"
#include "runtime/preferences_store.h"
#include "ui/theme/reading_scale_service.h"
#include "runtime/task_helpers.h"
#include "ui/theme/theme_service.h"

#include <QFile>

#include <execinfo.h>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace {
QCoro::Task<void> done() { co_return; }

constexpr std::chrono::seconds kPackageInfoLimit{3};

// The calling thread's stack, one frame a line (C++ exceptions carry none of their own).
QString currentStackTrace() {
    void *frames[64];
    const int count = backtrace(frames, 64);
    char **symbols = backtrace_symbols(frames, count);
    if (!symbols) return {};
    QStringList lines;
    for (int i = 0; i < count; ++i) lines << QString::fromLocal8Bit(symbols[i]);
    // backtrace_symbols() returns one malloc'd block holding the pointers and their texts, so a
    // single free releases it once the texts are copied.
    std::free(symbols);
    return lines.join('\n');
}

struct NoticeAsset {
    const char *package;
    const char *path;
};
constexpr NoticeAsset kDiarizationNotices[] = {
    {"Speaker Diarization CoreML", ":/assets/diarization_notices/coreml-community1.txt"},
    {"pyannote segmentation", ":/assets/diarization_notices/pyannote-segmentation-mit.txt"},
    {"3D-Speaker CAM++", ":/assets/diarization_notices/campplus-apache2.txt"},
};
}  // namespace

QCoro::Task<void> runAppAfterBoundedInit(std::function<QCoro::Task<void>(AppRunner startOnce)> initCrashReporting,
                                         AppRunner appRunner) {
    // The flag is shared because copying a std::function copies its captures: a second call
    // through another copy of startOnce must still find it set.
    auto started = std::make_shared<bool>(false);
    AppRunner startOnce = [started, appRunner]() -> QCoro::Task<void> {
        // The flag is set before appRunner() is called, so a call made while the app is still
        // starting also gets this finished task.
        if (*started) return done();
        *started = true;
        return appRunner();
    };
    return initCrashReporting(std::move(startOnce));
}

void preloadDisplayPreferences(PreferencesStore &prefs) {
    try {
        const auto theme = prefs.get(QStringLiteral("theme_mode"));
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

QCoro::Task<std::optional<QString>> loadReleaseIdentifier(std::function<QCoro::Task<PackageInfo>()> read) {
    try {
        const PackageInfo info = co_await withTimeout(read(), kPackageInfoLimit);
        co_return releaseIdentifier(info.version, info.buildNumber);
    } catch (...) {
        logger().w(QStringLiteral("Unable to determine app release version for Sentry"),
                   LogError::fromCurrentException(), currentStackTrace());
    }
    co_return std::nullopt;
}

std::vector<LicenceNotice> bundledDiarizationNotices() {
    std::vector<LicenceNotice> out;
    for (const NoticeAsset &asset : kDiarizationNotices) {
        QFile file(QString::fromLatin1(asset.path));
        if (!file.open(QIODevice::ReadOnly)) {
            logger().w(QStringLiteral("[Licences] Missing notice asset ") + QString::fromLatin1(asset.path));
            // An unreadable asset costs its own notice and no other: with the second missing, the
            // first and third are still returned in table order.
            continue;
        }
        out.push_back({QStringList{QString::fromUtf8(asset.package)}, QString::fromUtf8(file.readAll())});
    }
    return out;
}

void addDiarizationLicenceSource(LicenceRegistry &registry, std::function<bool()> isSupported,
                                 std::function<std::vector<LicenceNotice>()> readNotices) {
    registry.addSource([isSupported = std::move(isSupported), readNotices = std::move(readNotices)] {
        if (!isSupported()) return std::vector<LicenceNotice>{};
        return readNotices();
    });
}

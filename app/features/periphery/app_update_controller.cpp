/*
 * Keeps two values, the latest known version and whether it is newer than the running one, and
 * refreshes them from the update feed. onInit loads the remembered values first, then schedules a
 * check for the next event-loop turn and repeats it on a timer. Callers that overlap share one
 * running check, and a successful check replaces both values, signals the change and saves them.
 * On an unsupported platform no check runs.
 */
#include "features/periphery/app_update_controller.h"

#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "runtime/task_helpers.h"
#include "features/periphery/app_update_service.h"
#include "runtime/logger.h"
#include "runtime/json_variant.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <stdexcept>

namespace {

const QString kCacheKey = QStringLiteral("app_update_cache");
// A weak pointer, so current() gives null once the latest controller is destroyed; it does not
// fall back to an earlier one.
QPointer<AppUpdateController> g_current;

}  // namespace

AppUpdateController::AppUpdateController(PreferencesStore &store, Dependencies dependencies, QObject *parent)
    : QObject(parent), store_(store), deps_(std::move(dependencies)) {
    if (!deps_.host) throw std::invalid_argument("AppUpdateController needs its host");
    if (!deps_.updateService) deps_.updateService = std::make_shared<AppUpdateService>();
    // Set last, so a construction refused for lack of a host leaves the previous controller in
    // place.
    g_current = this;
}

AppUpdateController::~AppUpdateController() = default;

AppUpdateController *AppUpdateController::current() { return g_current.data(); }

void AppUpdateController::onInit() {
    if (!deps_.host->isSupportedPlatform()) return;
    // Must come before the first check, so the banner has the remembered values while the network
    // answers and the cache cannot overwrite a fresher result.
    loadCache();
    QPointer<AppUpdateController> self(this);
    // Right after the registration step, not inside it.
    QTimer::singleShot(0, this, [self] {
        if (self) fireAndForget(self->checkForUpdates(), QStringLiteral("AppUpdateController: Update check failed"),
                                FailureLogLevel::Warning);
    });
    periodicTimer_ = Clock::instance().createTimer(this);
    connect(periodicTimer_, &ClockTimer::timeout, this, [this] {
        fireAndForget(checkForUpdates(), QStringLiteral("AppUpdateController: Update check failed"),
                      FailureLogLevel::Warning);
    });
    periodicTimer_->start(kCheckInterval);
}

void AppUpdateController::onClose() {
    // The timer is null when onInit stopped at an unsupported platform or onClose already ran, so
    // repeated calls do nothing. A check already running is not cancelled.
    if (periodicTimer_) {
        periodicTimer_->stop();
        periodicTimer_->deleteLater();
        periodicTimer_ = nullptr;
    }
}

QCoro::Task<void> AppUpdateController::checkForUpdates() {
    if (!deps_.host->isSupportedPlatform()) co_return;
    if (!inFlightCheck_) {
        SharedTask<void> check(runCheck());
        // runCheck may finish without suspending, and its last step clears inFlightCheck_. Storing
        // the finished task afterwards would leave it there for good, and every later call would
        // share that old result instead of checking again.
        if (!check.isReady()) inFlightCheck_ = check;
        co_await check.get();
        co_return;
    }
    // A copy, because runCheck resets the member while this caller may still be waiting.
    SharedTask<void> running = *inFlightCheck_;
    co_await running.get();
}

QCoro::Task<void> AppUpdateController::runCheck() {
    // The controller may be destroyed during any await. The service and the host are therefore
    // held by local shared pointers, and `self` is tested before members are touched.
    QPointer<AppUpdateController> self(this);
    auto service = deps_.updateService;
    std::shared_ptr<Host> host = deps_.host;
    try {
        const std::optional<QUrl> url = co_await service->resolveAppcastUrl();
        if (url && self) {
            const QString running = co_await host->currentVersion();
            QCoro::Task<std::optional<QString>> fetch = service->fetchLatestVersion(*url);
            const std::optional<QString> latest = co_await std::move(fetch);
            // No version means the fetch failed or the feed named none; both values then stay as
            // they were.
            if (latest && self) {
                self->latestVersion_ = *latest;
                // The flag can also go back to false: running 1.5.0 with a feed naming 1.5.0
                // clears it. Both values are set before the signal, so listeners see a matching
                // pair.
                self->isUpdateAvailable_ = isNewerSemanticVersion(running, *latest);
                emit self->changed();
                self->saveCache();
            }
        }
    } catch (const std::exception &e) {
        // The failure ends here, so callers sharing the check finish normally.
        logger().w("AppUpdateController: Update check failed", exceptionText(e));
    }
    // Reached after success and failure alike; without it no later check could start.
    if (self) self->inFlightCheck_.reset();
}

void AppUpdateController::loadCache() {
    PreferencesStore &store = store_;
    try {
        const std::optional<QString> raw = store.getString(kCacheKey);
        if (!raw) {
            // getString gives nothing both for a missing key and for a value that is not text.
            // Only the second is an error; a missing key is the normal first launch.
            if (store.contains(kCacheKey)) throw std::runtime_error("the cache is not a text");
            return;
        }
        if (raw->isEmpty()) return;
        JsonVariant::ParseFailure failure;
        const std::optional<QJsonDocument> parsed =
            JsonVariant::parseText<QJsonDocument>(raw->toUtf8(), JsonVariant::kMaxParseDepth, &failure);
        if (!parsed) throw std::runtime_error(failure.tooDeep ? "nested too deeply" : failure.message);
        const QJsonDocument &doc = *parsed;
        if (!doc.isObject()) return;
        const QJsonObject cache = doc.object();
        const QJsonValue latest = cache.value(QStringLiteral("latestVersion"));
        const QJsonValue available = cache.value(QStringLiteral("isUpdateAvailable"));
        // Missing and null are both accepted, since saveCache writes null while no version is
        // known.
        if (!latest.isUndefined() && !latest.isNull() && !latest.isString())
            throw std::runtime_error("latestVersion is not a text");
        if (latest.isString() && !latest.toString().trimmed().isEmpty()) latestVersion_ = latest.toString().trimmed();
        if (!available.isUndefined() && !available.isBool()) throw std::runtime_error("isUpdateAvailable is not a bool");
        if (available.isBool()) isUpdateAvailable_ = available.toBool();
        emit changed();
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("AppUpdateController: Failed to load cache: ") + exceptionText(e));
        // Listeners are told even after a failure.
        emit changed();
    }
}

void AppUpdateController::saveCache() {
    PreferencesStore &store = store_;
    QJsonObject cache{{QStringLiteral("checkedAt"), Clock::instance().now().toMSecsSinceEpoch()},
                      {QStringLiteral("latestVersion"), latestVersion_ ? QJsonValue(*latestVersion_) : QJsonValue()},
                      {QStringLiteral("isUpdateAvailable"), isUpdateAvailable_}};
    // A failed write costs only the memory across launches; the values in use stay.
    if (!store.setString(kCacheKey, QString::fromUtf8(QJsonDocument(cache).toJson(QJsonDocument::Compact))))
        logger().w("AppUpdateController: Failed to save cache: the preferences could not be written");
}

// Hands over to the host's updater without waiting, and leaves the two values unchanged.
void AppUpdateController::openUpdate() {
    if (!deps_.host->isSupportedPlatform()) return;
    fireAndForget(deps_.host->openHostUpdater(), QStringLiteral("MacOSUpdateService: Failed to trigger update check"),
                  FailureLogLevel::Warning);
}

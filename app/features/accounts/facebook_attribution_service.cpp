#include "features/accounts/facebook_attribution_service.h"

#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "features/accounts/account_screen_services.h"
#include "runtime/clock.h"
#include "runtime/method_channel.h"
#include "runtime/logger.h"
#include "features/accounts/user_repository.h"
#include "features/cloud/ports.h"

#include <stdexcept>

namespace {

// No app-events client exists on this platform.
class UnavailableClient final : public FacebookAttributionService::AppEventsClient {
public:
    QCoro::Task<void> activate() override {
        throw PlatformException(QStringLiteral("unavailable"), QStringLiteral("App events are not available on this platform"));
        co_return;
    }
    QCoro::Task<QString> anonymousId() override { co_return QString(); }
    QCoro::Task<void> logEvent(QString, QVariantMap) override { co_return; }
};

struct State {
    std::unique_ptr<FacebookAttributionService::AppEventsClient> client;
    bool trackingEnabled = false;
    std::optional<QString> anonymousId;
    FacebookAttributionService::ClientFactory factory;
};

State &state() {
    static State s;
    return s;
}

void info(const QString &m) { logger().i("[FacebookAttribution] " + m); }
void debug(const QString &m) { logger().d("[FacebookAttribution] " + m); }

QCoro::Task<std::optional<QString>> anonymousIdWithRetry() {
    auto &s = state();
    if (!s.client) co_return std::nullopt;
    for (int attempt = 1; attempt <= 10; ++attempt) {
        try {
            const QString id = co_await s.client->anonymousId();
            if (!id.isEmpty()) co_return id;
        } catch (const std::exception &e) {
            debug(QStringLiteral("getAnonymousId attempt %1 failed: %2").arg(attempt).arg(QString::fromUtf8(e.what())));
        }
        if (attempt < 10) co_await Clock::instance().sleep(std::chrono::milliseconds(200));
    }
    co_return std::nullopt;
}

QCoro::Task<void> enableTracking(QString reason) {
    auto &s = state();
    if (s.trackingEnabled) {
        debug("Facebook SDK already enabled (" + reason + ")");
        co_return;
    }
    try {
        if (!s.client) s.client = s.factory ? s.factory() : std::make_unique<UnavailableClient>();
        co_await s.client->activate();
        info("Facebook SDK activated (" + reason + ")");
        const std::optional<QString> id = co_await anonymousIdWithRetry();
        if (!id || id->isEmpty()) {
            logger().w("[FacebookAttribution] Facebook SDK activated but Anonymous ID not available after retries");
            s.trackingEnabled = false;
            s.anonymousId.reset();
            co_return;
        }
        s.trackingEnabled = true;
        s.anonymousId = id;
        info("Facebook tracking enabled with valid Anonymous ID (" + reason + ")");
    } catch (const std::exception &e) {
        logger().w("[FacebookAttribution] Failed to activate Facebook SDK, tracking will remain disabled: " +
                   QString::fromUtf8(e.what()));
        s.trackingEnabled = false;
        s.anonymousId.reset();
    }
}

void disableTracking(const QString &reason) {
    auto &s = state();
    if (s.trackingEnabled) info("Facebook tracking disabled for privacy preference (" + reason + ")");
    else debug("Facebook tracking already disabled (" + reason + ")");
    s.trackingEnabled = false;
    s.anonymousId.reset();
}

QCoro::Task<void> applyRegion(DataProtectionRegion region) {
    if (region == DataProtectionRegion::Eu) {
        disableTracking(QStringLiteral("region=eu"));
        co_return;
    }
    QCoro::Task<void> enabling = enableTracking("region=" + dataProtectionRegionName(region));
    co_await std::move(enabling);
}

QCoro::Task<void> applyManual(bool enabled) {
    if (!enabled) {
        disableTracking(QStringLiteral("manual-preference"));
        co_return;
    }
    QCoro::Task<void> enabling = enableTracking(QStringLiteral("manual-preference"));
    co_await std::move(enabling);
}

QCoro::Task<DataProtectionRegion> determineRegion(std::shared_ptr<DataProtectionDetection> where) {
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    const QString uid = app ? app->auth().currentUid() : QString();
    if (!uid.isEmpty())
        if (auto *users = account_screen_services::users()) {
            try {
                const UserDataProtection protection = co_await users->getDataProtectionRegion(uid);
                co_return protection.region;
            } catch (const std::exception &e) {
                logger().w("[FacebookAttribution] Failed to load data protection region from repository: " + QString::fromUtf8(e.what()));
            }
        }
    try {
        const DataProtectionDetectionResult detected = co_await where->detectRegion();
        co_return detected.region;
    } catch (const std::exception &e) {
        logger().w("[FacebookAttribution] Fallback to EU region for Facebook attribution: " + QString::fromUtf8(e.what()));
    }
    co_return DataProtectionRegion::Eu;
}

}  // namespace

QCoro::Task<void> FacebookAttributionService::initialize(std::shared_ptr<DataProtectionDetection> where) {
    if (!where) throw std::invalid_argument("The ad attribution needs the region detection");
    try {
        if (const auto manual = where->trackingPreference()) {
            info(QStringLiteral("Using manual Facebook tracking preference: ") + (*manual ? "true" : "false"));
            co_await applyManual(*manual);
            co_return;
        }
        const DataProtectionRegion region = co_await determineRegion(where);
        co_await applyRegion(region);
    } catch (const std::exception &e) {
        logger().e("[FacebookAttribution] Failed to initialize Facebook SDK", e);
        disableTracking(QStringLiteral("initialization fallback"));
    }
}

QCoro::Task<void> FacebookAttributionService::refreshForRegion(DataProtectionRegion region, std::shared_ptr<DataProtectionDetection> where) {
    if (!where) throw std::invalid_argument("The ad attribution needs the region detection");
    try {
        if (const auto manual = where->trackingPreference()) {
            info(QStringLiteral("Manual tracking preference present; ignoring region refresh"));
            co_await applyManual(*manual);
            co_return;
        }
        co_await applyRegion(region);
    } catch (const std::exception &e) {
        logger().e("[FacebookAttribution] Failed to refresh Facebook tracking for region change", e);
    }
}

QCoro::Task<void> FacebookAttributionService::logRegistration(QString method) {
    auto &s = state();
    if (!s.trackingEnabled || !s.client) {
        debug(QStringLiteral("Facebook SDK not initialized, skipping registration event"));
        co_return;
    }
    try {
        QVariantMap parameters;
        parameters.insert(QStringLiteral("registration_method"), method);
        QCoro::Task<void> logging = s.client->logEvent(QStringLiteral("fb_mobile_complete_registration"), parameters);
        co_await std::move(logging);
        info("Facebook registration event logged: " + method);
    } catch (const std::exception &e) {
        logger().e("[FacebookAttribution] Failed to log registration event", e);
    }
}

QCoro::Task<void> FacebookAttributionService::logSessionMilestone(int completedCount, std::optional<QString> sessionType) {
    auto &s = state();
    if (!s.trackingEnabled || !s.client) {
        debug(QStringLiteral("Facebook SDK not initialized, skipping session milestone event"));
        co_return;
    }
    QString name;
    if (completedCount == 1) name = QStringLiteral("first_session_completed");
    else if (completedCount == 2) name = QStringLiteral("second_session_completed");
    else co_return;
    QVariantMap parameters;
    if (sessionType) parameters.insert(QStringLiteral("session_type"), *sessionType);
    try {
        QCoro::Task<void> logging = s.client->logEvent(name, parameters);
        co_await std::move(logging);
        info("Facebook session milestone logged: " + name);
    } catch (const std::exception &e) {
        logger().e("[FacebookAttribution] Failed to log session milestone event", e);
    }
}

bool FacebookAttributionService::isTrackingEnabled() { return state().trackingEnabled; }
std::optional<QString> FacebookAttributionService::anonymousId() { return state().anonymousId; }
void FacebookAttributionService::setClientFactory(ClientFactory factory) { state().factory = std::move(factory); }

void FacebookAttributionService::resetForTest() {
    auto &s = state();
    s.client.reset();
    s.trackingEnabled = false;
    s.anonymousId.reset();
    s.factory = {};
}

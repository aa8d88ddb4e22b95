#include "features/cloud/gdpr_country_service.h"

#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "core/config/deployment_config.h"
#include "runtime/logger.h"
#include "runtime/json_variant.h"

#include <firebase/http_client.h>
#include <net/service_url.h>

#include <QNetworkAccessManager>
#include <QPointer>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace {

const QString kCachedCountryKey = QStringLiteral("cached_country_code");
const QString kCheckTimestampKey = QStringLiteral("country_check_timestamp");

QPointer<QNetworkAccessManager> &installedNetwork() {
    static QPointer<QNetworkAccessManager> network;
    return network;
}

QNetworkAccessManager *network() {
    if (installedNetwork()) return installedNetwork();
    static QNetworkAccessManager *shared = new QNetworkAccessManager();
    return shared;
}

std::optional<QString> twoLetters(const QString &text) {
    const QString upper = text.toUpper();
    if (upper.size() != 2) return std::nullopt;
    return upper;
}

struct LookupError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One GET; nullopt for an answer other than 200, LookupError for no answer at all.
QCoro::Task<std::optional<QByteArray>> fetch(QString url) {
    const QUrl target(url);
    if (!target.isValid() || !net::isAllowedServiceUrl(target))
        throw LookupError("refused address " + url.toStdString());
    QNetworkRequest request(target);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Built in its own statement: GCC 12 destroys braced temporaries of a co_await expression twice.
    auto sending = firebase::http::send(network(), request, firebase::http::kGet, {},
                                        std::chrono::milliseconds(GdprCountryService::kLookupLimitMs));
    const auto response = co_await std::move(sending);
    if (response.timedOut) throw LookupError("TimeoutException after 0:00:05.000000: Future not completed");
    if (response.transportFailed()) throw LookupError("network error " + std::to_string(int(response.error)));
    if (response.status != 200) co_return std::nullopt;
    co_return response.body;
}

}  // namespace

std::optional<QString> GdprCountryService::countryFromPlainAnswer(const QByteArray &body) {
    return twoLetters(QString::fromUtf8(body).trimmed());
}

std::optional<QString> GdprCountryService::countryFromJsonAnswer(const QByteArray &body) {
    const auto json = JsonVariant::parseText<nlohmann::json>(body).value_or(nlohmann::json(nlohmann::json::value_t::discarded));
    if (json.is_discarded()) throw std::runtime_error("FormatException: the answer is not JSON");
    if (!json.is_object()) return std::nullopt;
    const auto it = json.find("country_code");
    if (it == json.end() || it->is_null()) return std::nullopt;
    // The field turned into text: a number or a flag reads as its JSON text.
    const QString text = it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
    return twoLetters(text);
}

void GdprCountryService::setNetwork(QNetworkAccessManager *network) { installedNetwork() = network; }

std::optional<bool> GdprCountryService::getTrackingPreference() {
    return PreferencesStore::instance().getBool(QStringLiteral("facebook_tracking_enabled"));
}

QCoro::Task<DataProtectionDetectionResult> GdprCountryService::detectDataProtectionRegion() {
    try {
        const std::optional<QString> code = co_await resolveCountryCode();
        if (code) co_return DataProtectionDetectionResult{dataProtectionRegionFromCountryCode(*code),
                                                          DataProtectionSource::AutoDetected, *code};
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[GdprCountry] Failed to detect data protection region: %1").arg(QString::fromUtf8(e.what())));
    }
    co_return DataProtectionDetectionResult{DataProtectionRegion::Eu, DataProtectionSource::DefaultFallback, std::nullopt};
}

QCoro::Task<std::optional<QString>> GdprCountryService::resolveCountryCode() {
    if (auto cached = getCachedCountry()) {
        logger().i(QStringLiteral("[GdprCountry] Using cached country code: %1").arg(*cached));
        co_return cached;
    }
    const std::optional<QString> code = co_await fetchCountryFromIp();
    if (code) cacheCountry(*code);
    co_return code;
}

std::optional<QString> GdprCountryService::getCachedCountry() {
    try {
        const auto &prefs = PreferencesStore::instance();
        const auto code = prefs.getString(kCachedCountryKey);
        const auto stamp = prefs.getInt(kCheckTimestampKey);
        if (!code || !stamp) return std::nullopt;
        const double ageDays = double(Clock::instance().now().toMSecsSinceEpoch() - *stamp) / 86'400'000.0;
        if (ageDays < kCacheDays) return code;
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[GdprCountry] Error reading cached country: %1").arg(QString::fromUtf8(e.what())));
    }
    return std::nullopt;
}

void GdprCountryService::cacheCountry(const QString &code) {
    auto &prefs = PreferencesStore::instance();
    if (!prefs.setString(kCachedCountryKey, code) ||
        !prefs.setInt(kCheckTimestampKey, Clock::instance().now().toMSecsSinceEpoch()))
        logger().w(QStringLiteral("[GdprCountry] Error caching country: the preferences file could not be written"));
}

QCoro::Task<std::optional<QString>> GdprCountryService::fetchCountryFromIp() {
    const DeploymentConfig &config = DeploymentConfig::current();
    try {
        if (auto body = co_await fetch(config.countryLookupPlainUrl)) {
            if (auto code = countryFromPlainAnswer(*body)) co_return code;
        }
        if (auto body = co_await fetch(config.countryLookupJsonUrl)) {
            if (auto code = countryFromJsonAnswer(*body)) co_return code;
        }
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[GdprCountry] Failed to fetch country from IP: %1").arg(QString::fromUtf8(e.what())));
    }
    co_return std::nullopt;
}

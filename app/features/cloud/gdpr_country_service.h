#pragma once

#include "features/cloud/data_protection_ports.h"

#include <QByteArray>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

// Suggests a data region from the country of the caller's address: a country code cached for 30
// days, else two IP geolocation services asked in turn (plain text, then JSON), 5 s each.
// Detection never fails: without a country it suggests eu with defaultFallback.
class GdprCountryService {
public:
    static constexpr int kLookupLimitMs = 5'000;
    static constexpr double kCacheDays = 30.0;

    static QCoro::Task<DataProtectionDetectionResult> detectDataProtectionRegion();

    // The stored ad-tracking preference (`facebook_tracking_enabled`), absent until set.
    static std::optional<bool> getTrackingPreference();

    // The network the lookups use; by default one shared by the process.
    static void setNetwork(QNetworkAccessManager *network);

    // The answers of the two services: a two-letter code upper-cased, or nullopt for any other
    // answer. The JSON reader throws std::runtime_error for a body that is not JSON.
    static std::optional<QString> countryFromPlainAnswer(const QByteArray &body);
    static std::optional<QString> countryFromJsonAnswer(const QByteArray &body);

private:
    static QCoro::Task<std::optional<QString>> resolveCountryCode();
    static std::optional<QString> getCachedCountry();
    static void cacheCountry(const QString &code);
    static QCoro::Task<std::optional<QString>> fetchCountryFromIp();
};

#pragma once

#include "core/config/data_protection_region.h"

#include <firebase/value.h>

#include <QString>

#include <array>
#include <optional>
#include <stdexcept>
#include <utility>

// Reading of region texts as the cloud and the settings store them. `fromString` ignores case;
// the region cache and the routing document compare exactly (dataProtectionRegionFromName).
DataProtectionRegion dataProtectionRegionFromString(const std::optional<QString> &text);
// Two-letter country code → region: the 32 EU/EEA/GB/CH codes give eu, "US" gives us, any other row;
// an empty code gives eu.
DataProtectionRegion dataProtectionRegionFromCountryCode(const QString &code);

// How the account's region was decided; stored as the value's name.
enum class DataProtectionSource { AutoDetected, UserSelected, OnboardingSelected, DefaultFallback };

inline constexpr std::array<std::pair<DataProtectionSource, const char *>, 4> kDataProtectionSourceText{{
    {DataProtectionSource::AutoDetected, "autoDetected"},
    {DataProtectionSource::UserSelected, "userSelected"},
    {DataProtectionSource::OnboardingSelected, "onboardingSelected"},
    {DataProtectionSource::DefaultFallback, "defaultFallback"},
}};

QString dataProtectionSourceName(DataProtectionSource source);
// Ignores case; absent or unknown text gives defaultFallback.
DataProtectionSource dataProtectionSourceFromString(const std::optional<QString> &text);

// A stored field of the wrong type ("region" that is not text, a textual "modificationCount").
class DataProtectionTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The account's data protection record, `users/{uid}/settings/data_protection`.
struct UserDataProtection {
    DataProtectionRegion region = DataProtectionRegion::Eu;
    firebase::Timestamp setAt;
    firebase::Timestamp lastModifiedAt;
    DataProtectionSource source = DataProtectionSource::DefaultFallback;
    std::optional<QString> detectedCountryCode;
    qint64 modificationCount = 0;

    // No data (nullopt) gives defaultInstance(); a field of the wrong type throws DataProtectionTypeError.
    static UserDataProtection fromFirestore(const std::optional<firebase::Map> &data);
    firebase::Map toFirestore() const;
    static UserDataProtection defaultInstance();
    // A confirmed or changed region: now as lastModifiedAt, count + 1, source userSelected.
    UserDataProtection copyWithRegion(DataProtectionRegion newRegion) const;
    // Whether choosing the stored region again should still be written as a confirmation.
    bool shouldPromoteSameRegionConfirmation() const;
};

struct DataProtectionDetectionResult {
    DataProtectionRegion region = DataProtectionRegion::Eu;
    DataProtectionSource source = DataProtectionSource::DefaultFallback;
    std::optional<QString> detectedCountryCode;
    UserDataProtection toProtection() const;
    bool operator==(const DataProtectionDetectionResult &) const = default;
};

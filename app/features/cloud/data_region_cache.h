#pragma once

#include "core/config/data_protection_region.h"

#include <QString>

#include <optional>

// Each account's data region as this device last learnt it (device preferences, per uid).
class DataRegionCache {
public:
    static void setForUser(const QString &uid, DataProtectionRegion region);
    // The stored name when it is exactly "eu", "us" or "row"; anything else counts as none.
    static std::optional<DataProtectionRegion> getForUser(const QString &uid);
    // Removes the region and the two companion keys of the account.
    static void clearForUser(const QString &uid);
};

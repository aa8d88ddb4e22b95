/*
 * Maps data regions to their text names and back through one shared table, so the two directions
 * cannot disagree.
 */
#pragma once

#include <QString>

#include <array>
#include <optional>
#include <utility>

// The data region of an account. Its member name appears in texts ("region=" + name).
enum class DataProtectionRegion { Eu, Us, Row };

inline constexpr std::array<std::pair<DataProtectionRegion, const char *>, 3> kDataProtectionRegionText{{
    {DataProtectionRegion::Eu, "eu"},
    {DataProtectionRegion::Us, "us"},
    {DataProtectionRegion::Row, "row"},
}};

inline QString dataProtectionRegionName(DataProtectionRegion region) {
    for (const auto &[value, name] : kDataProtectionRegionText)
        if (value == region) return QString::fromLatin1(name);
    // Reached for a value without a row in the table: the name is then an empty string.
    return {};
}

inline std::optional<DataProtectionRegion> dataProtectionRegionFromName(const QString &name) {
    // The match is exact and case-sensitive: "eu" gives Eu, while "EU" gives nullopt.
    for (const auto &[value, text] : kDataProtectionRegionText)
        if (name == QLatin1String(text)) return value;
    return std::nullopt;
}

/*
 * Converts data-protection settings between stored maps and values, and derives new values when a
 * region is picked or detected. Reading is tolerant about content but strict about some types:
 * unknown or absent region and source text becomes a default, while a text or count field of the
 * wrong type throws DataProtectionTypeError and the whole read fails. The functions share no
 * mutable state, so results depend on the arguments and, where a time is needed, on the clock.
 */
#include "features/cloud/data_protection_ports.h"

#include <QSet>

#include <cmath>
#include <limits>

using firebase::Map;
using firebase::Timestamp;
using firebase::Value;

DataProtectionRegion dataProtectionRegionFromString(const std::optional<QString> &text) {
    if (!text) return DataProtectionRegion::Eu;
    for (const auto &[value, name] : kDataProtectionRegionText)
        if (text->compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return value;
    return DataProtectionRegion::Eu;
}

DataProtectionRegion dataProtectionRegionFromCountryCode(const QString &code) {
    // The EU members plus Iceland, Liechtenstein, Norway, the United Kingdom and Switzerland. An
    // empty code also gives Eu, but an unknown one such as "XX" gives Row; "us" is upper-cased
    // first and gives Us.
    static const QSet<QString> eu = {"AT", "BE", "BG", "HR", "CY", "CZ", "DK", "EE", "FI", "FR", "DE",
                                     "GR", "HU", "IE", "IT", "LV", "LT", "LU", "MT", "NL", "PL", "PT",
                                     "RO", "SK", "SI", "ES", "SE", "IS", "LI", "NO", "GB", "CH"};
    if (code.isEmpty()) return DataProtectionRegion::Eu;
    const QString upper = code.toUpper();
    if (eu.contains(upper)) return DataProtectionRegion::Eu;
    if (upper == QLatin1String("US")) return DataProtectionRegion::Us;
    return DataProtectionRegion::Row;
}

QString dataProtectionSourceName(DataProtectionSource source) {
    for (const auto &[value, name] : kDataProtectionSourceText)
        if (value == source) return QString::fromLatin1(name);
    return {};
}

// The fallback counts as not chosen by the user, so shouldPromoteSameRegionConfirmation is true
// for it.
DataProtectionSource dataProtectionSourceFromString(const std::optional<QString> &text) {
    if (!text) return DataProtectionSource::DefaultFallback;
    for (const auto &[value, name] : kDataProtectionSourceText)
        if (text->compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return value;
    return DataProtectionSource::DefaultFallback;
}

namespace {

// A stored timestamp; anything else (absent included) reads as now.
Timestamp timestampToDate(const Value *value) {
    if (value) {
        if (auto t = value->toTimestamp()) return *t;
    }
    return Timestamp::now();
}

std::optional<QString> optionalText(const Map &data, const char *key) {
    const Value *v = data.find(QString::fromLatin1(key));
    // Absent and null mean the same here, so toFirestore may simply leave the key out.
    if (!v || v->isNull()) return std::nullopt;
    if (!v->isString()) throw DataProtectionTypeError(std::string("data protection field '") + key + "' is not text");
    return v->toString();
}

}  // namespace

UserDataProtection UserDataProtection::fromFirestore(const std::optional<Map> &data) {
    if (!data) return defaultInstance();
    UserDataProtection p;
    p.region = dataProtectionRegionFromString(optionalText(*data, "region"));
    p.setAt = timestampToDate(data->find(u"setAt"));
    p.lastModifiedAt = timestampToDate(data->find(u"lastModifiedAt"));
    p.source = dataProtectionSourceFromString(optionalText(*data, "source"));
    p.detectedCountryCode = optionalText(*data, "detectedCountryCode");
    const Value *count = data->find(u"modificationCount");
    if (count && !count->isNull()) {
        if (!count->isNumber()) throw DataProtectionTypeError("data protection field 'modificationCount' is not a number");
        // Integers skip the double, which cannot hold every value above 2^53 exactly.
        if (count->isInteger()) {
            p.modificationCount = count->toInteger();
        } else {
            const double d = count->toDouble();
            // NaN fails both range comparisons below and would reach the cast, which is undefined
            // for it. For finite values, 2.9 gives 2 and 1e19 gives the largest qint64.
            if (!std::isfinite(d)) throw DataProtectionTypeError("data protection field 'modificationCount' is not finite");
            // Truncated toward zero, kept within the integer range.
            p.modificationCount = d >= 9.2e18 ? std::numeric_limits<qint64>::max()
                                  : d <= -9.2e18 ? std::numeric_limits<qint64>::min()
                                                 : qint64(d);
        }
    }
    return p;
}

Map UserDataProtection::toFirestore() const {
    Map m{{"region", Value(dataProtectionRegionName(region))},
          {"setAt", Value(setAt)},
          {"lastModifiedAt", Value(lastModifiedAt)},
          {"source", Value(dataProtectionSourceName(source))}};
    if (detectedCountryCode) m.set(QStringLiteral("detectedCountryCode"), Value(*detectedCountryCode));
    m.set(QStringLiteral("modificationCount"), Value(modificationCount));
    return m;
}

UserDataProtection UserDataProtection::defaultInstance() {
    UserDataProtection p;
    // One clock reading for both, so an unmodified record has equal times.
    p.setAt = p.lastModifiedAt = Timestamp::now();
    return p;
}

UserDataProtection UserDataProtection::copyWithRegion(DataProtectionRegion newRegion) const {
    // setAt and detectedCountryCode carry over from the copy. The count goes up even when
    // newRegion equals the current region: from 0 it becomes 1.
    UserDataProtection p = *this;
    p.region = newRegion;
    p.lastModifiedAt = Timestamp::now();
    p.modificationCount = modificationCount + 1;
    p.source = DataProtectionSource::UserSelected;
    return p;
}

bool UserDataProtection::shouldPromoteSameRegionConfirmation() const {
    // copyWithRegion sets UserSelected, so its result makes this false.
    return source != DataProtectionSource::UserSelected && source != DataProtectionSource::OnboardingSelected;
}

UserDataProtection DataProtectionDetectionResult::toProtection() const {
    UserDataProtection p;
    p.region = region;
    p.source = source;
    p.detectedCountryCode = detectedCountryCode;
    p.setAt = p.lastModifiedAt = Timestamp::now();
    return p;
}

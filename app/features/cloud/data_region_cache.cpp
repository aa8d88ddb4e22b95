#include "features/cloud/data_region_cache.h"

#include "runtime/preferences_store.h"

namespace {
QString regionKey(const QString &uid) { return QStringLiteral("data_region_") + uid; }
}  // namespace

void DataRegionCache::setForUser(const QString &uid, DataProtectionRegion region) {
    PreferencesStore::instance().setString(regionKey(uid), dataProtectionRegionName(region));
}

std::optional<DataProtectionRegion> DataRegionCache::getForUser(const QString &uid) {
    const std::optional<QString> stored = PreferencesStore::instance().getString(regionKey(uid));
    if (!stored) return std::nullopt;
    return dataProtectionRegionFromName(*stored);
}

void DataRegionCache::clearForUser(const QString &uid) {
    auto &prefs = PreferencesStore::instance();
    prefs.remove(regionKey(uid));
    prefs.remove(QStringLiteral("data_region_synced_at_") + uid);
    prefs.remove(QStringLiteral("region_selection_complete_") + uid);
}

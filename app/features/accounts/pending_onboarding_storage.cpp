#include "features/accounts/pending_onboarding_storage.h"

#include "runtime/preferences_store.h"
#include "runtime/logger.h"

void PendingOnboardingStorage::clear() {
    static const char *const kKeys[] = {"pending_onboarding_rozi_language", "pending_onboarding_meeting_language",
                                        "pending_onboarding_display_name",  "pending_onboarding_use_case",
                                        "pending_onboarding_challenge",     "pending_onboarding_data_region",
                                        "pending_onboarding_current_step",  "pending_onboarding_has_data"};
    auto &store = PreferencesStore::instance();
    for (const char *key : kKeys) store.remove(QString::fromLatin1(key));
    logger().i("[Onboarding] Cleared pending onboarding data");
}

void PendingOnboardingStorage::saveDataRegion(DataProtectionRegion region) {
    auto &store = PreferencesStore::instance();
    store.setString(QString::fromLatin1(kDataRegionKey), dataProtectionRegionName(region));
    store.setBool(QString::fromLatin1(kHasDataKey), true);
}

void PendingOnboardingStorage::saveCurrentStep(int step) {
    PreferencesStore::instance().setInt(QString::fromLatin1(kCurrentStepKey), step);
}

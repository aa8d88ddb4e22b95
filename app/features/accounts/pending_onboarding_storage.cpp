/*
 * Writes a first-run flow's answers to PreferencesStore under fixed keys and removes them again in
 * one call. The region and text saves also raise kHasDataKey, while saving the step leaves that
 * flag as it is.
 */
#include "features/accounts/pending_onboarding_storage.h"

#include "runtime/preferences_store.h"
#include "runtime/logger.h"

void PendingOnboardingStorage::clear() {
    // clear() removes just the keys listed here, so a key added to the class must also be added to
    // this array or its value outlives the clear.
    static const char *const kKeys[] = {kLanguageKey, kMeetingLanguageKey, kDisplayNameKey, kUseCaseKey,
                                        kChallengeKey, kDataRegionKey, kCurrentStepKey, kHasDataKey};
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

void PendingOnboardingStorage::saveAnswer(const char *key, const QString &value) {
    auto &store = PreferencesStore::instance();
    store.setString(QString::fromLatin1(key), value);
    store.setBool(QString::fromLatin1(kHasDataKey), true);
}

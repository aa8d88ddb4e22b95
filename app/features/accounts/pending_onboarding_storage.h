#pragma once

#include "core/config/data_protection_region.h"

#include <QString>

// The answers a first-run flow keeps before the account exists; sign-out removes them.
class PendingOnboardingStorage {
public:
    // Removes every kept answer and logs "Cleared pending onboarding data".
    static void clear();
    // Keeps the data region chosen before the account exists.
    static void saveDataRegion(DataProtectionRegion region);
    static void saveCurrentStep(int step);
    // Keeps one text answer under its key (one of the keys below).
    static void saveAnswer(const char *key, const QString &value);

    static constexpr const char *kLanguageKey = "pending_onboarding_rozi_language";
    static constexpr const char *kMeetingLanguageKey = "pending_onboarding_meeting_language";
    static constexpr const char *kDisplayNameKey = "pending_onboarding_display_name";
    static constexpr const char *kUseCaseKey = "pending_onboarding_use_case";
    static constexpr const char *kChallengeKey = "pending_onboarding_challenge";
    static constexpr const char *kDataRegionKey = "pending_onboarding_data_region";
    static constexpr const char *kCurrentStepKey = "pending_onboarding_current_step";
    static constexpr const char *kHasDataKey = "pending_onboarding_has_data";
};

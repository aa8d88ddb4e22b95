#pragma once

// The answers a first-run flow keeps before the account exists; sign-out removes them.
class PendingOnboardingStorage {
public:
    // Removes every kept answer and logs "Cleared pending onboarding data".
    static void clear();
};

#pragma once

#include <QString>

// Maps the two onboarding answers to the built-in session type the new user starts with.
struct OnboardingSessionTypeMapper {
    // `useCase` and `challenge` are the answers' value names ("professional", "salesCalls"). A pair
    // outside the table (a challenge of another use case) gives "business_meetings" with a warning.
    static QString getSessionType(const QString &useCase, const QString &challenge);
};

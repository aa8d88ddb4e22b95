#pragma once

#include <QString>

#include <array>
#include <optional>

namespace firebase {
class Map;
}

// The primary use a new user names during onboarding; stored by its name ("learning").
enum class PrimaryUseCase { professional, learning, personal, content };

QString primaryUseCaseName(PrimaryUseCase useCase);
std::optional<PrimaryUseCase> primaryUseCaseFromName(const QString &name);

// The challenge the user named during onboarding; stored by its name ("medical").
enum class SpecificChallenge {
    FocusParticipation,
    ClientDetails,
    ActionItems,
    SalesCalls,
    University,
    Conferences,
    OnlineCourses,
    Coaching,
    AdhdSupport,
    Medical,
    Journaling,
    Research,
    Interviews,
    IdeaCapture,
    KnowledgeBase,
    Summaries,
};

// The stored name of a challenge, and back; none for a text that names no challenge.
QString specificChallengeName(SpecificChallenge challenge);
std::optional<SpecificChallenge> specificChallengeFromName(const QString &name);
// The four challenges offered for a use case, in the order they are shown.
std::array<SpecificChallenge, 4> specificChallengesForUseCase(PrimaryUseCase useCase);

// The onboarding record of users/{uid}/settings/onboarding, as far as the App reads it.
struct UserOnboardingData {
    bool completed = false;
    QString version = QStringLiteral("2.0");
    std::optional<PrimaryUseCase> primaryUseCase;
    std::optional<SpecificChallenge> specificChallenge;
    bool contextCreationOffered = false;

    // Missing or mistyped fields keep their defaults; an unknown challenge name reads as none.
    static UserOnboardingData fromFirestore(const firebase::Map &document);
};

/*
 * Keeps the position and answers of the onboarding flow and emits changed() when they are set,
 * with handleSystemBack moving through setCurrentStep.
 */
#include "utils/onboarding_flow_controller.h"

#include "utils/logger.h"

OnboardingFlowController::OnboardingFlowController(bool orgMember, QString initialDisplayName, QObject *parent)
    : QObject(parent), firstName_(std::move(initialDisplayName)), orgMember_(orgMember) {}

void OnboardingFlowController::setCurrentStep(int step) {
    if (currentStep_ == step) return;
    currentStep_ = step;
    emit changed();
}

void OnboardingFlowController::setSelectedDataRegion(std::optional<DataProtectionRegion> region) {
    selectedDataRegion_ = region;
    emit changed();
}

// Writes the fields directly instead of through the setters, so listeners get one changed() after
// the whole state is consistent.
void OnboardingFlowController::restartForOrgMember(const QString &initialDisplayName) {
    currentStep_ = 0;
    firstName_ = initialDisplayName;
    orgMember_ = true;
    selectedLanguage_.reset();
    primaryUseCase_.reset();
    selectedDataRegion_.reset();
    emit changed();
}

bool OnboardingFlowController::isCompletingPersonalSignup(const QString &route) const {
    // The prefix test is case-sensitive and also accepts longer routes: "/Signup/name" matches,
    // "/signup" does not.
    return !orgMember_ && currentStep_ >= kSignupStep && route.startsWith(QLatin1String("/Signup"));
}

void OnboardingFlowController::handleSystemBack(int step) {
    if (step <= 0) {
        logger().w(QStringLiteral("[Onboarding] Cannot go back from step %1").arg(step));
        return;
    }
    setCurrentStep(step - 1);
}

#include "features/accounts/onboarding_flow_controller.h"

#include "features/chat/feedback_controller.h"
#include "runtime/service_registry.h"
#include "runtime/preferences_store.h"
#include "features/accounts/app_navigator.h"
#include "runtime/logger.h"
#include "features/accounts/pending_onboarding_storage.h"
#include "features/accounts/user_repository.h"

#include <QPointer>

#include <utility>

namespace {

// The kept answers and the profile fields they go to.
constexpr std::pair<const char *, const char *> kAnswerFields[] = {
    {PendingOnboardingStorage::kLanguageKey, "preferredLanguage"},
    {PendingOnboardingStorage::kMeetingLanguageKey, "preferredMeetingLanguage"},
    {PendingOnboardingStorage::kDisplayNameKey, "name"},
};

}  // namespace

OnboardingFlowController::OnboardingFlowController(bool orgMember, QString initialDisplayName, QObject *parent)
    : QObject(parent), firstName_(std::move(initialDisplayName)), orgMember_(orgMember) {}

void OnboardingFlowController::setCurrentStep(int step) {
    if (currentStep_ == step) return;
    currentStep_ = step;
    emit changed();
}

void OnboardingFlowController::setFirstName(const QString &name) {
    if (firstName_ == name) return;
    firstName_ = name;
    emit changed();
}

void OnboardingFlowController::setPrimaryUseCase(std::optional<PrimaryUseCase> useCase) {
    if (primaryUseCase_ == useCase) return;
    primaryUseCase_ = useCase;
    emit changed();
}

void OnboardingFlowController::setSelectedDataRegion(std::optional<DataProtectionRegion> region) {
    selectedDataRegion_ = region;
    emit changed();
}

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
    const bool signupRoute = route.startsWith(QLatin1String("/Signup")) || route == QLatin1String(AppNavigator::kEmailSignup);
    return !orgMember_ && currentStep_ >= kSignupStep && signupRoute;
}

void OnboardingFlowController::handleSystemBack(int step) {
    if (step <= 0) {
        logger().w(QStringLiteral("[Onboarding] Cannot go back from step %1").arg(step));
        return;
    }
    setCurrentStep(step - 1);
}

void OnboardingFlowController::selectDataResidency(DataProtectionRegion region) {
    setSelectedDataRegion(region);
    PendingOnboardingStorage::saveDataRegion(region);
    setCurrentStep(kSignupStep);
    PendingOnboardingStorage::saveCurrentStep(kSignupStep);
}

QCoro::Task<void> OnboardingFlowController::onAccountCreated(QString uid) {
    QPointer<OnboardingFlowController> self(this);
    ServiceRegistry &registry = ServiceRegistry::instance();
    if (QPointer<FeedbackController> feedback = registry.find<FeedbackController>()) {
        QCoro::Task<void> enabling = feedback->setNotificationsEnabled(true);
        co_await std::move(enabling);
        if (!self) co_return;
    }
    // The answers given before the account existed go to its profile.
    auto &store = PreferencesStore::instance();
    firebase::Map answers;
    for (const auto &[key, field] : kAnswerFields)
        if (const auto value = store.getString(QString::fromLatin1(key)); value && !value->isEmpty())
            answers.set(QString::fromLatin1(field), firebase::Value(*value));
    if (!firstName_.isEmpty() && !answers.contains(QStringLiteral("name"))) answers.set(QStringLiteral("name"), firebase::Value(firstName_));
    bool synced = true;
    if (QPointer<UserRepository> users = registry.find<UserRepository>(); users && !answers.isEmpty()) {
        try {
            QCoro::Task<void> writing = users->updateUserDocument(uid, answers);
            co_await std::move(writing);
        } catch (const std::exception &e) {
            synced = false;
            logger().w(QStringLiteral("[Onboarding] Could not sync the onboarding answers; kept for the next start"), e);
        }
        if (!self) co_return;
    }
    if (synced) PendingOnboardingStorage::clear();
    AppNavigator::instance().replaceAll(QString::fromLatin1(AppNavigator::kDashboard));
}

OnboardingFlowController *OnboardingFlowController::personalFlow() {
    auto *flow = ServiceRegistry::instance().find<OnboardingFlowController>();
    return flow && !flow->orgMember() ? flow : nullptr;
}

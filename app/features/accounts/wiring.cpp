// The account screens' services, answered from the registry.
#include "features/accounts/account_screen_services.h"

#include "features/accounts/account_neighbour_ports.h"

#include "features/accounts/account_settings_controller.h"
#include "features/accounts/authentication_repository.h"
#include "features/accounts/onboarding_flow_controller.h"
#include "features/accounts/user_repository.h"
#include "features/accounts/sign_up_controller.h"
#include "runtime/service_registry.h"

namespace account_screen_services {

AuthenticationRepository *repository() { return ServiceRegistry::instance().find<AuthenticationRepository>(); }

AccountSettingsController *accountSettings() { return ServiceRegistry::instance().find<AccountSettingsController>(); }

std::optional<bool> cloudSyncChoiceMade() {
    auto *auth = repository();
    if (!auth) return std::nullopt;
    return auth->cloudSyncState().choiceMade();
}

UserRepository *users() { return ServiceRegistry::instance().find<UserRepository>(); }

namespace {

// An App without feedback settings: nothing is switched.
class NoFeedbackNotifications final : public FeedbackNotifications {
public:
    QCoro::Task<bool> enableNotifications() override { co_return false; }
};

std::unique_ptr<FeedbackNotifications> &installedFeedbackNotifications() {
    static std::unique_ptr<FeedbackNotifications> installed = std::make_unique<NoFeedbackNotifications>();
    return installed;
}

}  // namespace

FeedbackNotifications &feedbackNotifications() { return *installedFeedbackNotifications(); }

void installFeedbackNotifications(std::unique_ptr<FeedbackNotifications> notifications) {
    installedFeedbackNotifications() = notifications ? std::move(notifications) : std::make_unique<NoFeedbackNotifications>();
}

OnboardingFlowController *onboardingFlow() { return ServiceRegistry::instance().find<OnboardingFlowController>(); }

OnboardingFlowController *registerOnboardingFlow(std::unique_ptr<OnboardingFlowController> flow) {
    return ServiceRegistry::instance().put(std::move(flow), ServiceRegistry::Kind::Permanent);
}

void followServiceChanges(QObject *context, void (*changed)(QObject *context)) {
    auto &registry = ServiceRegistry::instance();
    QObject::connect(&registry, &ServiceRegistry::registered, context, [context, changed] { changed(context); });
    QObject::connect(&registry, &ServiceRegistry::removed, context, [context, changed] { changed(context); });
}

SignUpController *signUpForm() {
    auto &registry = ServiceRegistry::instance();
    if (SignUpController *form = registry.find<SignUpController>()) return form;
    return registry.put(std::make_unique<SignUpController>());
}


QObject *registeredByName(const QString &name) {
    auto &registry = ServiceRegistry::instance();
    const QStringList names = registry.names();
    const auto services = registry.services();
    for (qsizetype i = 0; i < names.size() && i < qsizetype(services.size()); ++i)
        if (names[i] == name) return services[size_t(i)];
    return nullptr;
}

}  // namespace account_screen_services

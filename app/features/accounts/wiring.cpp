// The account screens' services, answered from the registry.
#include "features/accounts/account_screen_services.h"

#include "features/accounts/account_settings_controller.h"
#include "features/accounts/authentication_repository.h"
#include "features/accounts/onboarding_flow_controller.h"
#include "features/accounts/user_repository.h"
#include "features/chat/feedback_controller.h"
#include "features/accounts/sign_up_controller.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/cloud/personalization_sync.h"
#include "features/history/session_history_controller.h"
#include "features/live_session/active_session_controller.h"
#include "features/live_session/session_controller.h"
#include "runtime/service_registry.h"

namespace account_screen_services {

AuthenticationRepository *repository() { return ServiceRegistry::instance().find<AuthenticationRepository>(); }

AccountSettingsController *accountSettings() { return ServiceRegistry::instance().find<AccountSettingsController>(); }

std::optional<bool> cloudSyncChoiceMade() {
    auto *sync = ServiceRegistry::instance().find<CloudSyncController>();
    if (!sync) return std::nullopt;
    return sync->hasUserMadeCloudSyncChoice();
}

UserRepository *users() { return ServiceRegistry::instance().find<UserRepository>(); }

FeedbackController *feedback() { return ServiceRegistry::instance().find<FeedbackController>(); }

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

ActiveSessionController *activeSession() { return ServiceRegistry::instance().find<ActiveSessionController>(); }
CloudSyncController *cloudSync() { return ServiceRegistry::instance().find<CloudSyncController>(); }
PersonalizationSync *personalizationSync() { return ServiceRegistry::instance().find<PersonalizationSync>(); }
SessionController *sessionController() { return ServiceRegistry::instance().find<SessionController>(); }
SessionHistoryController *sessionHistory() { return ServiceRegistry::instance().find<SessionHistoryController>(); }

QObject *registeredByName(const QString &name) {
    auto &registry = ServiceRegistry::instance();
    const QStringList names = registry.names();
    const auto services = registry.services();
    for (qsizetype i = 0; i < names.size() && i < qsizetype(services.size()); ++i)
        if (names[i] == name) return services[size_t(i)];
    return nullptr;
}

}  // namespace account_screen_services

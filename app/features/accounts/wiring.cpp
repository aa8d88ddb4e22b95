// The account screens' services, answered from the registry.
#include "features/accounts/account_screen_services.h"

#include "features/accounts/authentication_repository.h"
#include "features/accounts/sign_up_controller.h"
#include "runtime/service_registry.h"

namespace account_screen_services {

AuthenticationRepository *repository() { return ServiceRegistry::instance().find<AuthenticationRepository>(); }

SignUpController *signUpForm() {
    auto &registry = ServiceRegistry::instance();
    if (SignUpController *form = registry.find<SignUpController>()) return form;
    return registry.put(std::make_unique<SignUpController>());
}

}  // namespace account_screen_services

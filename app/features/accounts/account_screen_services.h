#pragma once

#include <memory>
#include <optional>

class AccountSettingsController;
class QObject;
class AuthenticationRepository;
class FeedbackController;
class OnboardingFlowController;
class SignUpController;
class UserRepository;

// What the sign-in screens' models and the account screens' QML singleton reach of the App,
// answered by the accounts wiring from the registered services (QML makes these objects, and
// start-up registers the services after QML may have made them).
namespace account_screen_services {

// The registered authentication repository; nullptr before start-up registered it.
AuthenticationRepository *repository();
// The registered account settings; nullptr before start-up registered them.
AccountSettingsController *accountSettings();
// Whether the signed-in user already chose about cloud sync; none before the switch is registered.
std::optional<bool> cloudSyncChoiceMade();
// The registered user repository and feedback settings; nullptr before start-up registered them.
UserRepository *users();
FeedbackController *feedback();
// The registered first-run flow (a new user's or a team member's); nullptr when none is.
OnboardingFlowController *onboardingFlow();
// Registers `flow` as the running first-run flow, kept until the App ends; answers it.
OnboardingFlowController *registerOnboardingFlow(std::unique_ptr<OnboardingFlowController> flow);
// Calls `changed` with `context` whenever a service is registered or removed, while `context`
// lives (the account screens' routing follows the authentication repository's registration).
void followServiceChanges(QObject *context, void (*changed)(QObject *context));
// The registered e-mail form shared by the sign-in and sign-up screens, created and registered
// when none is.
SignUpController *signUpForm();

}  // namespace account_screen_services

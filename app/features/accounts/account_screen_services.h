#pragma once

#include <memory>
#include <optional>

class AccountSettingsController;
class AuthenticationRepository;
class FeedbackNotifications;
class OnboardingFlowController;
class QObject;
class QString;
class SignUpController;
class UserRepository;

// What the accounts feature's screens, flows and services reach of the App, answered by the accounts
// wiring from the registered services: QML makes the screens' objects, the first-run flow is made on
// demand, and start-up registers most of these services after the authentication repository.
namespace account_screen_services {

// The registered authentication repository; nullptr before start-up registered it.
AuthenticationRepository *repository();
// The registered account settings; nullptr before start-up registered them.
AccountSettingsController *accountSettings();
// Whether the signed-in user already chose about cloud sync (the authentication repository's
// switch); none without a repository or a switch.
std::optional<bool> cloudSyncChoiceMade();
// The registered user repository; nullptr before start-up registered it.
UserRepository *users();
// The feedback settings' notifications, as the App installed them once it made its feedback
// settings (before that, and in an App without them: none, nothing is switched).
FeedbackNotifications &feedbackNotifications();
void installFeedbackNotifications(std::unique_ptr<FeedbackNotifications> notifications);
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

// The registered service of a type name (for the hooks the sign-in and sign-out run by name), or nullptr.
QObject *registeredByName(const QString &name);

}  // namespace account_screen_services

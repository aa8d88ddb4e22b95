#pragma once

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class AccountSettingsController;
class AuthenticationRepository;
class FeedbackNotifications;
class OnboardingFlowController;
class QString;
class SignUpController;
class UserRepository;

// What the accounts feature's screens, flows and services reach of the App: QML makes the screens'
// objects, the first-run flow and the e-mail form are made on demand, and start-up names the
// authentication repository, the account settings and the user repository here as it makes each.
namespace account_screen_services {

// The services start-up named (and the flow and the form once made). One not named yet, or gone,
// reads as absent.
struct Named {
    QPointer<AuthenticationRepository> repository;
    QPointer<AccountSettingsController> accountSettings;
    QPointer<UserRepository> users;
    QPointer<OnboardingFlowController> onboardingFlow;
    QPointer<SignUpController> signUpForm;
};

// The one holder of the App's named services; each naming, and the deletion of a named service,
// signals `changed`.
class Holder final : public QObject {
    Q_OBJECT
public:
    static Holder &app();
    const Named &services() const { return named_; }
    template <class T>
    T *name(QPointer<T> Named::*field, T *service) {
        named_.*field = service;
        if (service) connect(service, &QObject::destroyed, this, &Holder::changed, Qt::UniqueConnection);
        emit changed();
        return service;
    }

signals:
    void changed();

private:
    Named named_;
};

// What the App keeps for the accounts feature: the services the sign-in and sign-out reach by type
// name, and the first-run flow and e-mail form the feature makes on demand, kept with the App's
// other services so they end with them.
class AppServices {
public:
    virtual ~AppServices() = default;
    // The App's service of the type named `typeName` (its class name), or nullptr.
    virtual QObject *serviceOfType(const QString &typeName) = 0;
    // Keeps `flow` until the App's services end; answers it.
    virtual OnboardingFlowController *keepOnboardingFlow(std::unique_ptr<OnboardingFlowController> flow) = 0;
    // Keeps `form` until the App's services end; answers it.
    virtual SignUpController *keepSignUpForm(std::unique_ptr<SignUpController> form) = 0;
};
// Start-up installs the App's; before that there is no service by name, and the holder keeps a flow
// or a form itself until the App ends.
void installAppServices(std::shared_ptr<AppServices> services);

// Start-up names each as it makes it; each answers the service.
AuthenticationRepository *nameRepository(AuthenticationRepository *repository);
AccountSettingsController *nameAccountSettings(AccountSettingsController *settings);
UserRepository *nameUsers(UserRepository *users);

// The named authentication repository; nullptr before start-up named it.
AuthenticationRepository *repository();
// The named account settings; nullptr before start-up named them.
AccountSettingsController *accountSettings();
// Whether the signed-in user already chose about cloud sync (the authentication repository's
// switch); none without a repository or a switch.
std::optional<bool> cloudSyncChoiceMade();
// The named user repository; nullptr before start-up named it.
UserRepository *users();
// The feedback settings' notifications, as the App installed them once it made its feedback
// settings (before that, and in an App without them: none, nothing is switched).
FeedbackNotifications &feedbackNotifications();
void installFeedbackNotifications(std::unique_ptr<FeedbackNotifications> notifications);
// The running first-run flow (a new user's or a team member's); nullptr when none is.
OnboardingFlowController *onboardingFlow();
// Has the App keep `flow` as the running first-run flow, until the App's services end; answers it.
OnboardingFlowController *registerOnboardingFlow(std::unique_ptr<OnboardingFlowController> flow);
// Calls `changed` with `context` whenever a service is named here or a named one goes, while
// `context` lives (the account screens' routing follows the authentication repository).
void followServiceChanges(QObject *context, void (*changed)(QObject *context));
// The e-mail form shared by the sign-in and sign-up screens, made and kept by the App when none is.
SignUpController *signUpForm();

// The App's service of a type name (for the hooks the sign-in and sign-out run by name), or nullptr.
QObject *serviceOfType(const QString &name);

}  // namespace account_screen_services

// The account screens' services, answered from those start-up named and the App's keeper it installed.
#include "features/accounts/account_screen_services.h"

#include "features/accounts/account_neighbour_ports.h"

#include "features/accounts/account_settings_controller.h"
#include "features/accounts/authentication_repository.h"
#include "features/accounts/onboarding_flow_controller.h"
#include "features/accounts/user_repository.h"
#include "features/accounts/sign_up_controller.h"

namespace account_screen_services {

// Built on the first call and shared by all functions here, so services can be named during
// start-up without any order between static objects of different source files.
Holder &Holder::app() {
    static Holder holder;
    return holder;
}

namespace {

const Named &named() { return Holder::app().services(); }

// An App before start-up installed its keeper: no service by name, and the flow and the form are
// kept by the holder until the App ends.
class NoAppServices final : public AppServices {
public:
    QObject *serviceOfType(const QString &) override { return nullptr; }
    OnboardingFlowController *keepOnboardingFlow(std::unique_ptr<OnboardingFlowController> flow) override { return keptHere(std::move(flow)); }
    SignUpController *keepSignUpForm(std::unique_ptr<SignUpController> form) override { return keptHere(std::move(form)); }

private:
    // Hands the object from the unique_ptr to Qt's parent ownership. The parent is set before
    // release, so the object has an owner throughout; without the release it would be deleted here
    // while still in use.
    template <class T>
    static T *keptHere(std::unique_ptr<T> object) {
        object->setParent(&Holder::app());
        return object.release();
    }
};

// Returns a reference so that installAppServices can replace the keeper. The pointer is never
// null: it starts with NoAppServices, and a null install puts that back.
std::shared_ptr<AppServices> &installedAppServices() {
    static std::shared_ptr<AppServices> installed = std::make_shared<NoAppServices>();
    return installed;
}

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

// Affects later calls only: a flow or form that is already named stays with whoever keeps it.
void installAppServices(std::shared_ptr<AppServices> services) {
    installedAppServices() = services ? std::move(services) : std::make_shared<NoAppServices>();
}

// The member pointer selects which field of Named is set, so one Holder::name serves the different
// services.
AuthenticationRepository *nameRepository(AuthenticationRepository *repository) {
    return Holder::app().name(&Named::repository, repository);
}

AccountSettingsController *nameAccountSettings(AccountSettingsController *settings) {
    return Holder::app().name(&Named::accountSettings, settings);
}

UserRepository *nameUsers(UserRepository *users) { return Holder::app().name(&Named::users, users); }

AuthenticationRepository *repository() { return named().repository; }

AccountSettingsController *accountSettings() { return named().accountSettings; }

// Has three answers: none while no repository is named, otherwise whether the choice was made.
// Callers must not read none as "not made".
std::optional<bool> cloudSyncChoiceMade() {
    auto *auth = repository();
    if (!auth) return std::nullopt;
    return auth->cloudSyncState().choiceMade();
}

UserRepository *users() { return named().users; }

// The reference is good until the next installFeedbackNotifications, which destroys the object
// behind it, so fetch it anew for each use.
FeedbackNotifications &feedbackNotifications() { return *installedFeedbackNotifications(); }

void installFeedbackNotifications(std::unique_ptr<FeedbackNotifications> notifications) {
    installedFeedbackNotifications() = notifications ? std::move(notifications) : std::make_unique<NoFeedbackNotifications>();
}

OnboardingFlowController *onboardingFlow() { return named().onboardingFlow; }

OnboardingFlowController *registerOnboardingFlow(std::unique_ptr<OnboardingFlowController> flow) {
    // The keeper takes ownership first and returns the plain pointer, which is then named; Named
    // itself holds no ownership of the flow.
    return Holder::app().name(&Named::onboardingFlow, installedAppServices()->keepOnboardingFlow(std::move(flow)));
}

void followServiceChanges(QObject *context, void (*changed)(QObject *context)) {
    // With `context` as the receiver, Qt drops the connection when that object is destroyed, so
    // the captured pointer is not used after its end. `changed` is a plain function and gets its
    // state through `context`.
    QObject::connect(&Holder::app(), &Holder::changed, context, [context, changed] { changed(context); });
}

// Creates the form on the first request and names it, so later calls return the same form with
// what was entered in it.
SignUpController *signUpForm() {
    if (SignUpController *form = named().signUpForm) return form;
    return Holder::app().name(&Named::signUpForm, installedAppServices()->keepSignUpForm(std::make_unique<SignUpController>()));
}

QObject *serviceOfType(const QString &name) { return installedAppServices()->serviceOfType(name); }

}  // namespace account_screen_services

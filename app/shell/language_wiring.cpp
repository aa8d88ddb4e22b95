#include "shell/language_wiring.h"

#include "features/accounts/app_navigator.h"
#include "features/accounts/onboarding_flow_controller.h"
#include "features/accounts/user_repository.h"
#include "features/periphery/device_region.h"
#include "shell/shell_services.h"

#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "firebase/firestore.h"

#include <QPointer>

namespace {

QString signedInUid() {
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    return app ? app->auth().currentUid() : QString();
}

// The first-run flow of a new user while its questions show (before the sign-up step). A language
// screen of the start-up (an account signed in meanwhile, the flow left at a question) stores for
// the account as for any returning user.
OnboardingFlowController *runningOnboarding() {
    OnboardingFlowController *flow = OnboardingFlowController::personalFlow();
    if (!flow || flow->currentStep() < OnboardingFlowController::kLanguageStep ||
        flow->currentStep() >= OnboardingFlowController::kSignupStep ||
        AppNavigator::instance().currentRoute() != QLatin1String(AppNavigator::kOnboarding))
        return nullptr;
    return flow;
}

class AppLanguageSources final : public language_ports::LanguageSources {
public:
    std::optional<QString> deviceRegion() override { return DeviceRegion::regionCode(); }

    std::optional<QString> chosenAppLanguage() override {
        if (OnboardingFlowController *flow = runningOnboarding(); flow && flow->selectedLanguage()) return flow->selectedLanguage();
        const UserRepository *users = ShellServicesHost::app().services().users;
        if (!users || !users->cachedInterfaceLanguage()) return std::nullopt;
        return users->cachedInterfaceLanguage();
    }

    // A new user's answer goes to the onboarding flow. The returning user's interface language:
    // stored on the profile, cached for the screens, then the start-up goes on to the screen it had
    // chosen before asking.
    QCoro::Task<void> store(QString mode, QString code) override {
        const bool app = mode == QLatin1String("app");
        if (OnboardingFlowController *flow = runningOnboarding()) {
            if (app) flow->selectRoziLanguage(code);
            else flow->selectMeetingLanguage(code);
            co_return;
        }
        const QString uid = signedInUid();
        QPointer<UserRepository> users(ShellServicesHost::app().services().users);
        if (users && !uid.isEmpty()) {
            firebase::Map fields;
            fields.set(app ? QStringLiteral("preferredLanguage") : QStringLiteral("preferredMeetingLanguage"),
                       firebase::Value(code));
            QCoro::Task<void> writing = users->updateUserDocument(uid, std::move(fields));
            co_await std::move(writing);
        }
        if (!app) co_return;
        if (users) users->cacheInterfaceLanguage(code);
        if (AppNavigator::instance().currentRoute() == QLatin1String(AppNavigator::kLanguage)) AppNavigator::instance().retry();
    }
};

}  // namespace

namespace language_wiring {

language_ports::LanguageSources &appSources() {
    static AppLanguageSources sources;
    return sources;
}

}  // namespace language_wiring

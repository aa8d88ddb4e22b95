#include "accounts_qml.h"

#include "features/accounts/account_settings_controller.h"
#include "features/accounts/sign_up_controller.h"
#include "features/cloud/ports.h"
#include "runtime/task_helpers.h"
#include "features/settings/ports.h"
#include "features/accounts/app_navigator.h"
#include "features/accounts/authentication_repository.h"
#include "features/accounts/account_screen_services.h"
#include "features/accounts/onboarding_analytics.h"
#include "features/accounts/onboarding_flow_controller.h"
#include "core/models/user_onboarding_data.h"
#include "runtime/logger.h"

#include <QDesktopServices>
#include <QJSEngine>
#include <QLocale>
#include <QPointer>

namespace {
using account_screen_services::repository;

// After the use-case questions: the cloud-sync choice when it is still to be made, else the dashboard.
void leadOnFromUseCase() {
    AppNavigator::instance().replaceAll(QString::fromLatin1(account_screen_services::cloudSyncChoiceMade().value_or(false) ? AppNavigator::kDashboard
                                                                                                          : AppNavigator::kCloudSyncOptIn));
}
}  // namespace

AccountsQml::AccountsQml(QObject *parent) : QObject(parent) {
    AppNavigator &navigator = AppNavigator::instance();
    connect(&navigator, &AppNavigator::routeChanged, this, &AccountsQml::routeChanged);
    connect(&navigator, &AppNavigator::stackReplaced, this,
            [this](const QString &route, const QString &document, const QVariantMap &) { emit stackReplaced(route, document); });
    connect(&navigator, &AppNavigator::pushed, this,
            [this](const QString &route, const QString &document, const QVariantMap &) { emit pushed(route, document); });
    account_screen_services::followServiceChanges(this, [](QObject *screens) { emit static_cast<AccountsQml *>(screens)->routingChanged(); });
}

AccountsQml *AccountsQml::create(QQmlEngine *, QJSEngine *) {
    static QPointer<AccountsQml> instance;
    if (!instance) instance = new AccountsQml(nullptr);
    QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}

bool AccountsQml::routing() const { return repository() != nullptr; }
QString AccountsQml::currentRoute() const { return AppNavigator::instance().currentRoute(); }
QString AccountsQml::currentDocument() const { return AppNavigator::documentFor(currentRoute()); }
QVariantMap AccountsQml::currentArguments() const { return AppNavigator::instance().currentArguments(); }

void AccountsQml::setNavigatorReady(bool ready) { AppNavigator::instance().setReady(ready); }

void AccountsQml::retry() { AppNavigator::instance().retry(); }

void AccountsQml::openConnectionHelp() { help_links::openArticle(this, QLocale().name(), HelpArticle::connectionIssuesVpnFirewall); }

void AccountsQml::continueFromStandIn() {
    AppNavigator &navigator = AppNavigator::instance();
    const QString route = navigator.currentRoute();
    if (route == QLatin1String(AppNavigator::kLanguage)) {
        navigator.retry();  // the choice the start-up made before asking for the language
        return;
    }
    if (route == QLatin1String(AppNavigator::kUseCase)) leadOnFromUseCase();
}

void AccountsQml::stackDepthChanged(int depth) { AppNavigator::instance().followDepth(depth); }

void AccountsQml::pageShown(QObject *page) {
    if (!page) return;
    cloud_screens::startRegionChoiceIn(page, AppNavigator::instance().regionAction());
    cloud_screens::followCloudSyncChoiceIn(page, this, [] {
        auto *auth = repository();
        if (!auth) return;
        QPointer<AuthenticationRepository> guard(auth);
        fireAndForget(
            [guard]() -> QCoro::Task<void> {
                if (!guard) co_return;
                const bool opened = co_await guard->consumePendingDeepLink();
                if (!opened) AppNavigator::instance().replaceAll(QString::fromLatin1(AppNavigator::kDashboard));
            },
            QStringLiteral("[Accounts] Leading on from the cloud-sync choice failed"));
    });
}

void AccountsQml::signOut() {
    if (auto *settings = account_screen_services::accountSettings()) settings->requestSignOut();
}

void AccountsQml::signOutAllDevices() {
    if (auto *settings = account_screen_services::accountSettings()) settings->requestSignOutAllDevices();
}

QObject *AccountsQml::accountSettings() const { return account_screen_services::accountSettings(); }

QString AccountsQml::signedInUid() const {
    auto *auth = repository();
    return auth ? auth->firebaseUserUid() : QString();
}

QObject *AccountsQml::onboarding() const {
    OnboardingFlowController *flow = OnboardingFlowController::personalFlow();
    if (flow) QJSEngine::setObjectOwnership(flow, QJSEngine::CppOwnership);
    return flow;
}

void AccountsQml::startOnboarding() {
    OnboardingFlowController::startPersonalFlow();
    emit routingChanged();
    AppNavigator::instance().push(QString::fromLatin1(AppNavigator::kOnboarding));
}

void AccountsQml::leaveOnboarding() { AppNavigator::instance().replaceAll(QString::fromLatin1(AppNavigator::kWelcome)); }

void AccountsQml::onboardingStepShown(const QString &step, const QString &flow) { OnboardingAnalytics::step(step, false, flow); }

QStringList AccountsQml::challengesFor(const QString &useCase) const {
    QStringList out;
    if (const std::optional<PrimaryUseCase> parsed = primaryUseCaseFromName(useCase))
        for (SpecificChallenge challenge : specificChallengesForUseCase(*parsed)) out << specificChallengeName(challenge);
    return out;
}

void AccountsQml::completeUseCaseQuestions(const QString &useCase, const QString &challenge) {
    const std::optional<PrimaryUseCase> parsedUseCase = primaryUseCaseFromName(useCase);
    const std::optional<SpecificChallenge> parsedChallenge = specificChallengeFromName(challenge);
    const QString uid = signedInUid();
    if (!parsedUseCase || !parsedChallenge || !challengesFor(useCase).contains(challenge) || uid.isEmpty()) {
        logger().w(QStringLiteral("[Onboarding] Use-case answers %1/%2 not stored").arg(useCase, challenge));
        emit useCaseAnswersFailed();
        return;
    }
    QPointer<AccountsQml> self(this);
    fireAndForget(
        [self, uid, useCase = *parsedUseCase, challenge = *parsedChallenge]() -> QCoro::Task<void> {
            bool stored = true;
            try {
                QCoro::Task<bool> storing = withTimeout(OnboardingFlowController::storeUseCaseAnswers(uid, useCase, challenge),
                                                        kUseCaseAnswersLimit);
                // Superseded by a newer answer or another account: that one leads on.
                if (!co_await std::move(storing)) co_return;
            } catch (const std::exception &e) {
                stored = false;
                logger().w(QStringLiteral("[Onboarding] Could not store the use-case answers"), e);
            }
            if (!self) co_return;
            // Signed out or another account meanwhile, or the screen was left: its start-up chooses.
            if (self->signedInUid() != uid || AppNavigator::instance().currentRoute() != QLatin1String(AppNavigator::kUseCase)) co_return;
            if (!stored) {
                emit self->useCaseAnswersFailed();
                co_return;
            }
            leadOnFromUseCase();
        },
        QStringLiteral("[Onboarding] Storing the use-case answers failed"));
}

void AccountsQml::openSignIn() { AppNavigator::instance().push(QString::fromLatin1(AppNavigator::kSignIn)); }

void AccountsQml::openTermsOfUse() { QDesktopServices::openUrl(AccountSettingsController::termsOfUseUrl()); }

void AccountsQml::openPrivacyPolicy() { QDesktopServices::openUrl(AccountSettingsController::privacyPolicyUrl()); }

QObject *AccountsQml::signUpController() {
    SignUpController *form = account_screen_services::signUpForm();
    // The registry owns it; QML must never collect it.
    QJSEngine::setObjectOwnership(form, QJSEngine::CppOwnership);
    return form;
}

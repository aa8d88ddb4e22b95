#include "accounts_qml.h"

#include "features/cloud/cloud_sync_opt_in_model.h"
#include "features/accounts/account_settings_controller.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/accounts/sign_up_controller.h"
#include "features/cloud/data_residency_selection_model.h"
#include "runtime/service_registry.h"
#include "runtime/preferences_store.h"
#include "runtime/task_helpers.h"
#include "features/settings/help_links.h"
#include "features/accounts/app_navigator.h"
#include "features/accounts/authentication_repository.h"

#include <QDesktopServices>
#include <QJSEngine>
#include <QLocale>
#include <QPointer>

namespace {
AuthenticationRepository *repository() { return ServiceRegistry::instance().find<AuthenticationRepository>(); }
}  // namespace

AccountsQml::AccountsQml(QObject *parent) : QObject(parent) {
    AppNavigator &navigator = AppNavigator::instance();
    connect(&navigator, &AppNavigator::routeChanged, this, &AccountsQml::routeChanged);
    connect(&navigator, &AppNavigator::stackReplaced, this,
            [this](const QString &route, const QString &document, const QVariantMap &) { emit stackReplaced(route, document); });
    connect(&navigator, &AppNavigator::pushed, this,
            [this](const QString &route, const QString &document, const QVariantMap &) { emit pushed(route, document); });
    auto &reg = ServiceRegistry::instance();
    connect(&reg, &ServiceRegistry::registered, this, &AccountsQml::routingChanged);
    connect(&reg, &ServiceRegistry::removed, this, &AccountsQml::routingChanged);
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

QString AccountsQml::lastSignedInEmail() const {
    return PreferencesStore::instance().getString(QString::fromLatin1(AuthenticationRepository::kLastSignedInEmailKey)).value_or(QString());
}

void AccountsQml::setNavigatorReady(bool ready) { AppNavigator::instance().setReady(ready); }

void AccountsQml::continueWithGoogle(bool onboardingSignup) {
    if (auto *auth = repository())
        fireAndForget(auth->googleSignIn(onboardingSignup), QStringLiteral("[Accounts] Google sign-in failed"));
}

void AccountsQml::continueWithApple(bool onboardingSignup) {
    if (auto *auth = repository())
        fireAndForget(auth->appleSignIn(onboardingSignup), QStringLiteral("[Accounts] Apple sign-in failed"));
}

void AccountsQml::signInWithEmail(const QString &email, const QString &password) {
    auto *auth = repository();
    if (!auth || signingIn_) return;
    signingIn_ = true;
    emit signingInChanged();
    QPointer<AccountsQml> self(this);
    fireAndForget(
        [self, auth = QPointer<AuthenticationRepository>(auth), email, password]() -> QCoro::Task<void> {
            if (auth) co_await auth->loginWithEmailAndPassword(email, password);
            if (!self) co_return;
            self->signingIn_ = false;
            emit self->signingInChanged();
        },
        QStringLiteral("[Accounts] E-mail sign-in failed"));
}

void AccountsQml::retry() { AppNavigator::instance().retry(); }

void AccountsQml::openConnectionHelp() { HelpLinks::openArticle(this, QLocale().name(), HelpArticle::connectionIssuesVpnFirewall); }

void AccountsQml::continueFromStandIn() {
    AppNavigator &navigator = AppNavigator::instance();
    const QString route = navigator.currentRoute();
    if (route == QLatin1String(AppNavigator::kLanguage)) {
        navigator.retry();  // the choice the start-up made before asking for the language
        return;
    }
    if (route != QLatin1String(AppNavigator::kUseCase)) return;
    auto *sync = ServiceRegistry::instance().find<CloudSyncController>();
    navigator.replaceAll(QString::fromLatin1(sync && sync->hasUserMadeCloudSyncChoice() ? AppNavigator::kDashboard
                                                                                         : AppNavigator::kCloudSyncOptIn));
}

void AccountsQml::sendPasswordReset(const QString &email) {
    if (auto *auth = repository())
        fireAndForget(auth->sendPasswordResetEmail(email), QStringLiteral("[Accounts] Password reset failed"));
}

void AccountsQml::pageShown(QObject *page) {
    if (!page) return;
    if (auto *residency = page->findChild<DataResidencySelectionModel *>()) {
        if (auto action = AppNavigator::instance().regionAction()) residency->setOnRegionSelected(action);
        residency->start();
    }
    if (auto *optIn = page->findChild<CloudSyncOptInModel *>()) {
        connect(optIn, &CloudSyncOptInModel::choiceSaved, this, [] {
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
}

void AccountsQml::signOut() {
    if (auto *settings = ServiceRegistry::instance().find<AccountSettingsController>()) settings->requestSignOut();
}

void AccountsQml::signOutAllDevices() {
    if (auto *settings = ServiceRegistry::instance().find<AccountSettingsController>()) settings->requestSignOutAllDevices();
}

QObject *AccountsQml::accountSettings() const { return ServiceRegistry::instance().find<AccountSettingsController>(); }

QString AccountsQml::signedInUid() const {
    auto *auth = repository();
    return auth ? auth->firebaseUserUid() : QString();
}

void AccountsQml::openSignupMethods() { AppNavigator::instance().push(QString::fromLatin1(AppNavigator::kSignupMethod)); }

void AccountsQml::openTermsOfUse() { QDesktopServices::openUrl(AccountSettingsController::termsOfUseUrl()); }

void AccountsQml::openPrivacyPolicy() { QDesktopServices::openUrl(AccountSettingsController::privacyPolicyUrl()); }

QObject *AccountsQml::signUpController() {
    auto &reg = ServiceRegistry::instance();
    SignUpController *form = reg.find<SignUpController>();
    if (!form) form = reg.put(std::make_unique<SignUpController>());
    // The registry owns it; QML must never collect it.
    QJSEngine::setObjectOwnership(form, QJSEngine::CppOwnership);
    return form;
}

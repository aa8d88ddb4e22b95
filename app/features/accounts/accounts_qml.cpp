#include "accounts_qml.h"

#include "features/cloud/cloud_sync_opt_in_model.h"
#include "features/accounts/account_settings_controller.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/accounts/sign_up_controller.h"
#include "features/cloud/data_residency_selection_model.h"
#include "runtime/service_registry.h"
#include "runtime/task_helpers.h"
#include "features/settings/help_links.h"
#include "features/accounts/app_navigator.h"
#include "features/accounts/authentication_repository.h"
#include "features/accounts/account_screen_services.h"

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

void AccountsQml::setNavigatorReady(bool ready) { AppNavigator::instance().setReady(ready); }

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

void AccountsQml::openSignIn() { AppNavigator::instance().push(QString::fromLatin1(AppNavigator::kSignIn)); }

void AccountsQml::openTermsOfUse() { QDesktopServices::openUrl(AccountSettingsController::termsOfUseUrl()); }

void AccountsQml::openPrivacyPolicy() { QDesktopServices::openUrl(AccountSettingsController::privacyPolicyUrl()); }

QObject *AccountsQml::signUpController() {
    SignUpController *form = account_screen_services::signUpForm();
    // The registry owns it; QML must never collect it.
    QJSEngine::setObjectOwnership(form, QJSEngine::CppOwnership);
    return form;
}

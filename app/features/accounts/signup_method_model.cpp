/*
 * Backs the sign-up method screen by picking its header, running a Google or Apple sign-up through
 * the authentication repository and passing step changes to the personal onboarding flow.
 * providerSignIn() marks the method as loading, awaits the repository in a detached task, then
 * clears the mark and takes over a sign-in link the browser didn't open. The flow may be absent,
 * in which case the header falls back to the default and start() and back() do nothing.
 */
#include "features/accounts/signup_method_model.h"

#include "l10n/localization_manager.h"
#include "runtime/task_helpers.h"
#include "features/accounts/account_screen_services.h"
#include "features/accounts/app_navigator.h"
#include "features/accounts/authentication_repository.h"
#include "features/accounts/onboarding_flow_controller.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

namespace {

using account_screen_services::repository;
OnboardingFlowController *onboardingFlow() { return OnboardingFlowController::personalFlow(); }

}  // namespace

SignupMethodModel::SignupMethodModel(QObject *parent) : QObject(parent) {
    // busy() includes the repository's navigation flag, so its changes are relayed as
    // stateChanged.
    if (auto *auth = repository())
        connect(auth, &AuthenticationRepository::initialNavigationInFlightChanged, this, &SignupMethodModel::stateChanged);
}

QString SignupMethodModel::header() const {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    const OnboardingFlowController *flow = onboardingFlow();
    // The use case is optional: with no flow, or before a choice was made, the default header is
    // shown.
    if (!flow || !flow->primaryUseCase()) return t.signupHeaderDefault();
    switch (*flow->primaryUseCase()) {
    case PrimaryUseCase::professional: return t.signupHeaderProfessional();
    case PrimaryUseCase::learning: return t.signupHeaderLearning();
    case PrimaryUseCase::personal: return t.signupHeaderPersonal();
    case PrimaryUseCase::content: return t.signupHeaderContent();
    }
    // Reached if the value matches none of the cases; a new use case needs its own case above to
    // get its own header.
    return t.signupHeaderDefault();
}

bool SignupMethodModel::busy() const {
    const AuthenticationRepository *auth = repository();
    return !loadingMethod_.isEmpty() || (auth && auth->initialNavigationInFlight());
}

void SignupMethodModel::start() {
    if (auto *flow = onboardingFlow()) flow->setCurrentStep(OnboardingFlowController::kSignupStep);
}

void SignupMethodModel::providerSignIn(const QString &method) {
    auto *auth = repository();
    // loadingMethod_ is set below before the task starts, so a second tap stops here while the
    // first attempt runs.
    if (!auth || busy()) return;
    setBrowserLink({});
    loadingMethod_ = method;
    emit stateChanged();
    QPointer<SignupMethodModel> self(this);
    QPointer<AuthenticationRepository> guard(auth);
    // Compared once up front; a method other than "google" takes the Apple path.
    const bool google = method == QLatin1String("google");
    fireAndForget(
        [self, guard, google]() -> QCoro::Task<void> {
            // The spinner goes whatever the attempt's outcome; the repository reports failures, and
            // what it lets through is passed on after the reset.
            std::exception_ptr failure;
            try {
                if (guard) {
                    QCoro::Task<void> attempt = google ? guard->googleSignIn(true) : guard->appleSignIn(true);
                    co_await std::move(attempt);
                }
            } catch (...) {
                failure = std::current_exception();
            }
            // The screen may have closed during the await; then the reset and the link are
            // skipped, but a failure is still rethrown.
            if (self) {
                self->loadingMethod_.clear();
                emit self->stateChanged();
                // Read after the attempt ends; an empty link keeps the copy offer hidden.
                if (guard) self->setBrowserLink(guard->unopenedSignInLink());
            }
            if (failure) std::rethrow_exception(failure);
        },
        QStringLiteral("[SignupMethod] Provider sign-in failed"));
}

void SignupMethodModel::copyBrowserLink() {
    if (browserLink_.isEmpty()) return;
    if (QClipboard *clipboard = QGuiApplication::clipboard()) clipboard->setText(browserLink_);
    // The text is copied again on a repeated press, but the copied mark is already set and needs
    // no new signal.
    if (browserLinkCopied_) return;
    browserLinkCopied_ = true;
    emit browserLinkChanged();
}

void SignupMethodModel::setBrowserLink(const QString &link) {
    // A link that equals the current one still passes when it was copied, so that the copied mark
    // is reset to false.
    if (link == browserLink_ && !browserLinkCopied_) return;
    browserLink_ = link;
    browserLinkCopied_ = false;
    emit browserLinkChanged();
}

void SignupMethodModel::signUpWithEmail() {
    // The e-mail form can't be opened during a provider attempt; signIn() below has no such check
    // and stays usable.
    if (busy()) return;
    AppNavigator::instance().push(QString::fromLatin1(AppNavigator::kEmailSignup));
}

void SignupMethodModel::signIn() { AppNavigator::instance().push(QString::fromLatin1(AppNavigator::kSignIn)); }

void SignupMethodModel::back() {
    auto *flow = onboardingFlow();
    if (!flow) return;
    // The step being left is passed explicitly, so the flow is told it is going back from sign-up.
    flow->handleSystemBack(OnboardingFlowController::kSignupStep);
}

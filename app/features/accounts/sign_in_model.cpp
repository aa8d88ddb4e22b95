/*
 * Drives the sign-in screen by validating the shared form's fields, starting an e-mail or provider
 * sign-in on the authentication repository and turning progress into change signals. An attempt
 * runs as a detached coroutine that holds the model and the repository through QPointer, since
 * either may be destroyed while it waits. signingIn_, loadingProvider_ and the repository's
 * initial-navigation flag together form busy(), which keeps a second attempt from starting.
 * start() fetches the form and the last address when the screen opens.
 */
#include "features/accounts/sign_in_model.h"

#include "core/config/deployment_config.h"
#include "core/config/platform_init.h"
#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "l10n/localization_manager.h"
#include "runtime/preferences_store.h"
#include "runtime/task_helpers.h"
#include "features/accounts/account_screen_services.h"
#include "features/accounts/app_navigator.h"
#include "features/accounts/authentication_repository.h"
#include "features/accounts/sign_up_controller.h"
#include "ui/theme/toast_service.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>

using account_screen_services::repository;

SignInModel::SignInModel(QObject *parent)
    : QObject(parent) {
    // busy() and loginSpinner() both read the repository's flag, so its change has to be relayed
    // as stateChanged for their bindings to refresh.
    if (auto *auth = repository())
        connect(auth, &AuthenticationRepository::initialNavigationInFlightChanged, this, &SignInModel::stateChanged);
}

SignUpController *SignInModel::form() {
    // form_ is a QPointer: if the form was destroyed it reads null, and the next call fetches a
    // form again and connects to it.
    if (form_) return form_;
    SignUpController *form = account_screen_services::signUpForm();
    form_ = form;
    connect(form, &SignUpController::fieldsChanged, this, &SignInModel::fieldsChanged);
    return form;
}

// The getters read an empty string until form() has run once; they don't fetch the form
// themselves.
QString SignInModel::email() const { return form_ ? form_->email() : QString(); }
QString SignInModel::password() const { return form_ ? form_->password() : QString(); }
// No signal is emitted here: the form emits fieldsChanged when the value differs, and the
// connection made in form() passes it on.
void SignInModel::setEmail(const QString &email) { form()->setEmail(email); }
void SignInModel::setPassword(const QString &password) { form()->setPassword(password); }

bool SignInModel::busy() const {
    const AuthenticationRepository *auth = repository();
    return !loadingProvider_.isEmpty() || signingIn_ || (auth && auth->initialNavigationInFlight());
}

bool SignInModel::loginSpinner() const {
    const AuthenticationRepository *auth = repository();
    // loadingProvider_ is left out, unlike in busy(): a provider sign-in blocks the Login button
    // without making it spin.
    return signingIn_ || (auth && auth->initialNavigationInFlight());
}

bool SignInModel::appleAvailable() { return PlatformInit::isMacOS(); }

QString SignInModel::validatePassword(const QString &password) {
    // A short password such as "abc" passes here, though SignUpController::validatePassword would
    // refuse it at sign-up.
    return password.isEmpty() ? LocalizationManager::currentOrEnglish().pleaseEnterPassword() : QString();
}

void SignInModel::start() {
    form();
    // Bindings may have read empty fields before the form was attached, so they are told to read
    // again even if nothing was typed.
    emit fieldsChanged();
    const std::optional<QString> last =
        PreferencesStore::instance().getString(QString::fromLatin1(AuthenticationRepository::kLastSignedInEmailKey));
    if (!last || last->isEmpty() || *last == lastSignedInEmail_) return;
    lastSignedInEmail_ = *last;
    emit lastSignedInEmailChanged();
}

void SignInModel::rememberSignedInEmail(QString email) {
    // Without an address, as after a provider sign-in, the current Firebase user's is used; if
    // there is none either, the stored address stays as it was.
    if (email.isEmpty()) {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        const std::optional<firebase::UserInfo> user = app ? app->auth().currentUser() : std::nullopt;
        if (user) email = user->email;
    }
    if (email.isEmpty()) return;
    PreferencesStore::instance().setString(QString::fromLatin1(AuthenticationRepository::kLastSignedInEmailKey), email);
}

bool SignInModel::signIn() {
    SignUpController *fields = form();
    const QString emailError = SignUpController::validateEmail(fields->email());
    const QString passwordError = validatePassword(fields->password());
    // The errors are updated before busy() is checked, so a press during a running sign-in still
    // refreshes them. The signal goes out just when a text changed, which includes an error being
    // cleared.
    if (emailError != emailError_ || passwordError != passwordError_) {
        emailError_ = emailError;
        passwordError_ = passwordError;
        emit errorsChanged();
    }
    if (!emailError.isEmpty() || !passwordError.isEmpty()) return false;
    AuthenticationRepository *auth = repository();
    if (!auth || busy()) return false;
    // Set before the coroutine starts, so a second press already finds busy() true.
    setSigningIn(true);
    // The lambda captures nothing and gets its values as parameters, which are copied into the
    // coroutine frame and stay valid across the suspension. The address is trimmed; the password
    // goes exactly as typed.
    fireAndForget(
        [](QPointer<SignInModel> self, QPointer<AuthenticationRepository> auth, QString email, QString password) -> QCoro::Task<void> {
            // The repository reports its own failures; anything that still escapes gets the
            // general message. The address is kept after every attempt, failed or not.
            bool failed = false;
            try {
                if (auth) {
                    QCoro::Task<bool> login = auth->loginWithEmailAndPassword(email, password);
                    co_await std::move(login);
                }
                // Being static, this needs no live model and runs even if the screen has closed
                // meanwhile.
                rememberSignedInEmail(email);
            } catch (...) {
                failed = true;
            }
            // The model may have been destroyed during the await; then there is no spinner to
            // reset and no toast is shown.
            if (!self) co_return;
            if (failed) {
                const AppLocalizations texts = LocalizationManager::currentOrEnglish();
                (void)ToastService::showError(texts.error(), {.description = texts.loginFailed()});
            }
            self->setSigningIn(false);
        }(QPointer<SignInModel>(this), QPointer<AuthenticationRepository>(auth), fields->email().trimmed(), fields->password()),
        QStringLiteral("[SignIn] E-mail sign-in failed"));
    return true;
}

void SignInModel::providerSignIn(const QString &provider) {
    AuthenticationRepository *auth = repository();
    // One browser sign-in at a time: a second press while one starts does nothing.
    if (!auth || busy()) return;
    // A link left from an earlier attempt is dropped first, so the screen doesn't offer a page
    // that belongs to another sign-in.
    setBrowserLink({});
    setLoadingProvider(provider);
    fireAndForget(
        [](QPointer<SignInModel> self, QPointer<AuthenticationRepository> auth, bool apple) -> QCoro::Task<void> {
            std::exception_ptr failure;
            try {
                if (auth) {
                    // The flag is true for "apple" alone; another provider string would take the
                    // Google path.
                    QCoro::Task<void> attempt = apple ? auth->appleSignIn() : auth->googleSignIn();
                    co_await std::move(attempt);
                }
                rememberSignedInEmail();
            } catch (...) {
                // The exception is held rather than handled here so that the reset below runs
                // first; it is then rethrown to fireAndForget.
                failure = std::current_exception();
            }
            // The spinner goes whatever the outcome, and a page the browser did not take is shown;
            // what the repository lets through is passed on.
            if (self) {
                self->setLoadingProvider({});
                if (auth) self->setBrowserLink(auth->unopenedSignInLink());
            }
            if (failure) std::rethrow_exception(failure);
        }(QPointer<SignInModel>(this), QPointer<AuthenticationRepository>(auth), provider == QLatin1String("apple")),
        QStringLiteral("[SignIn] Provider sign-in failed"));
}

void SignInModel::forgotPassword() { AppNavigator::instance().push(QString::fromLatin1(AppNavigator::kForgotPassword)); }

void SignInModel::signUp() { AppNavigator::instance().replaceAll(QString::fromLatin1(AppNavigator::kWelcome)); }

void SignInModel::contactSupport() {
    const QUrl url(DeploymentConfig::current().supportUrl);
    // An empty or malformed support URL in the deployment configuration makes the action do
    // nothing.
    if (url.isValid() && !url.isEmpty()) QDesktopServices::openUrl(url);
}

void SignInModel::copyBrowserLink() {
    if (browserLink_.isEmpty()) return;
    if (QClipboard *clipboard = QGuiApplication::clipboard()) clipboard->setText(browserLink_);
    // A repeated copy writes the clipboard again but sends no second signal, as the copied mark
    // already shows.
    if (browserLinkCopied_) return;
    browserLinkCopied_ = true;
    emit browserLinkChanged();
}

void SignInModel::setBrowserLink(const QString &link) {
    // The same link is still processed when it was copied before: after copying link X, setting X
    // again turns browserLinkCopied back to false and signals it.
    if (link == browserLink_ && !browserLinkCopied_) return;
    browserLink_ = link;
    browserLinkCopied_ = false;
    emit browserLinkChanged();
}

void SignInModel::setSigningIn(bool signingIn) {
    if (signingIn == signingIn_) return;
    signingIn_ = signingIn;
    emit stateChanged();
}

void SignInModel::setLoadingProvider(const QString &provider) {
    if (provider == loadingProvider_) return;
    loadingProvider_ = provider;
    emit stateChanged();
}

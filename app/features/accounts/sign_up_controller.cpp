/*
 * Holds the sign-up fields, validates them on submit and has the authentication repository create
 * the account. submit() stores the error texts, stops on an error or while busy, then starts
 * createUser() as a detached task. isLoading_ spans that task, and busy() adds the time the
 * repository spends on its initial navigation.
 */
#include "features/accounts/sign_up_controller.h"

#include "l10n/localization_manager.h"
#include "runtime/task_helpers.h"
#include "features/accounts/account_screen_services.h"
#include "features/accounts/authentication_repository.h"
#include "features/accounts/onboarding_flow_controller.h"

#include <QPointer>
#include <QRegularExpression>

namespace {

AppLocalizations texts() { return LocalizationManager::currentOrEnglish(); }

using account_screen_services::repository;

}  // namespace

SignUpController::SignUpController(QObject *parent) : QObject(parent) {
    // busy() depends on the repository's flag as well as isLoading_, so a change of either is
    // announced through isLoadingChanged.
    if (auto *auth = repository())
        connect(auth, &AuthenticationRepository::initialNavigationInFlightChanged, this, &SignUpController::isLoadingChanged);
}

void SignUpController::setEmail(const QString &email) {
    if (email == email_) return;
    email_ = email;
    emit fieldsChanged();
}

void SignUpController::setPassword(const QString &password) {
    if (password == password_) return;
    password_ = password;
    emit fieldsChanged();
}

bool SignUpController::busy() const {
    const AuthenticationRepository *auth = repository();
    return isLoading_ || (auth && auth->initialNavigationInFlight());
}

QString SignUpController::validateEmail(const QString &email) {
    // Local part of the usual atext characters and dots (none leading, trailing or doubled), then a
    // domain of dot-separated labels of letters, digits and inner hyphens ending in a letter label.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+(\.[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+)*)"
        R"(@([A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?\.)+[A-Za-z]{2,63}$)"));
    const QString trimmed = email.trimmed();
    if (trimmed.isEmpty()) return texts().pleaseEnterEmail();
    if (!pattern.match(trimmed).hasMatch()) return texts().pleaseEnterValidEmail();
    return {};
}

QString SignUpController::validatePassword(const QString &password) {
    if (password.isEmpty()) return texts().pleaseEnterPassword();
    // "abcde" (5) is too short and "abcdef" (6) passes; spaces count, as the password isn't
    // trimmed.
    if (password.size() < 6) return texts().passwordTooShort();
    return {};
}

QString SignUpController::displayNameFor(const QString &email) {
    if (auto *flow = OnboardingFlowController::personalFlow()) {
        if (const QString name = flow->firstName().trimmed(); !name.isEmpty()) return name;
    }
    const QString trimmed = email.trimmed();
    const qsizetype at = trimmed.indexOf(u'@');
    return at < 0 ? trimmed : trimmed.left(at);
}

bool SignUpController::submit() {
    const QString emailError = validateEmail(email_);
    const QString passwordError = validatePassword(password_);
    if (emailError != emailError_ || passwordError != passwordError_) {
        emailError_ = emailError;
        passwordError_ = passwordError;
        emit fieldsChanged();
    }
    if (!emailError.isEmpty() || !passwordError.isEmpty()) return false;
    // Checked after validation, so the error texts are current even when the submit is refused
    // because something is running.
    if (busy()) return false;
    const QString email = email_.trimmed();
    fireAndForget(createUser(email, password_, displayNameFor(email)), QStringLiteral("[SignUp] Account creation failed"));
    return true;
}

QCoro::Task<void> SignUpController::createUser(QString email, QString password, QString name) {
    // The form and the repository can both go away during the await, so they are held through
    // QPointer and tested before use.
    QPointer<SignUpController> self(this);
    QPointer<AuthenticationRepository> auth(repository());
    // A QCoro task runs at once up to its first suspension, so the flag is up before submit()
    // returns and a second press is refused.
    setLoading(true);
    try {
        if (auth) {
            QCoro::Task<void> creating = auth->createUserWithEmailAndPassword(email, password, name);
            co_await std::move(creating);
        }
    } catch (...) {
        if (self) self->setLoading(false);
        // Rethrown after the reset so that the task's owner, fireAndForget in submit()'s case,
        // receives the failure.
        throw;
    }
    if (self) self->setLoading(false);
}

void SignUpController::setLoading(bool loading) {
    if (loading == isLoading_) return;
    isLoading_ = loading;
    emit isLoadingChanged();
}

// The account settings controller's sign-in operations: the verified e-mail change with its dialog
// state, the password reset link, the sign-in method, copying a field, and the legal and help pages.
#include "features/accounts/account_settings_controller.h"

#include "core/config/legal_pages.h"
#include "firebase/auth.h"
#include "firebase/errors.h"
#include "firebase/firebase_app.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"
#include "runtime/preferences_store.h"
#include "runtime/task_helpers.h"
#include "features/settings/ports.h"
#include "runtime/logger.h"
#include "ui/theme/toast_service.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

namespace {

// Re-authentication and the verification request share one limit.
constexpr auto kEmailChangeLimit = std::chrono::seconds(30);

AppLocalizations texts() { return LocalizationManager::forCodeOrCurrent(QString()); }

// Empty both when there is no Firebase app and when nobody is signed in, so callers handle the two
// alike. A returned user also proves that the app exists, which is why callers then dereference
// instance() without a check of their own.
std::optional<firebase::UserInfo> signedInUser() {
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    return app ? app->auth().currentUser() : std::nullopt;
}

// The re-authentication and the verification request, one after the other.
QCoro::Task<void> reauthenticateAndRequestChange(QPointer<firebase::FirebaseAuth> auth, QString currentEmail, QString password,
                                                 QString newEmail) {
    // The pointer turns null once the auth object is destroyed. emailUpdateErrorMessage has no
    // case for "no-current-user", so the text given here is what the dialog shows.
    if (!auth) throw firebase::FirebaseAuthException(QStringLiteral("no-current-user"), QStringLiteral("No user is currently signed in"));
    QCoro::Task<firebase::UserInfo> reauthenticating = auth->reauthenticateWithEmailCredential(currentEmail, password);
    co_await std::move(reauthenticating);
    // The auth object may have been destroyed during the wait above, so it is checked again before
    // its second use.
    if (!auth) throw firebase::FirebaseAuthException(QStringLiteral("no-current-user"), QStringLiteral("No user is currently signed in"));
    // Firebase mails a link to the new address and keeps the old one until the link is opened, so
    // the end of this task doesn't yet mean the address has changed.
    QCoro::Task<void> requesting = auth->verifyBeforeUpdateEmail(newEmail);
    co_await std::move(requesting);
}

}  // namespace

// ------------------------------------------------------------------------------ e-mail change

QCoro::Task<void> AccountSettingsController::updateUserEmail(QString newEmail, QString password) {
    // The controller may be destroyed during the wait. Every member access after it goes through
    // this guard, while the strings and the auth pointer live in the coroutine itself.
    QPointer<AccountSettingsController> self(this);
    saving_ = true;
    emit settingsChanged();
    std::exception_ptr failure;
    try {
        const std::optional<firebase::UserInfo> user = signedInUser();
        if (!user || user->email.isEmpty())
            throw firebase::FirebaseAuthException(QStringLiteral("no-current-user"), QStringLiteral("No user is currently signed in"));
        const QString uid = user->uid;
        const QString oldEmail = user->email;
        QPointer<firebase::FirebaseAuth> auth(&firebase::FirebaseApp::instance()->auth());
        // If re-authentication takes 20 seconds, the verification request has 10 left. Running out
        // of time surfaces as a TimeoutError, which emailUpdateErrorMessage gives its own text.
        QCoro::Task<void> changing =
            withTimeout(reauthenticateAndRequestChange(auth, oldEmail, password, newEmail), kEmailChangeLimit);
        co_await std::move(changing);
        // The account start-up copies the confirmed address into the profile on a later resume.
        if (!PreferencesStore::instance().setBool(QStringLiteral("pending_email_change_") + uid, true))
            throw std::runtime_error("The pending e-mail change could not be noted");
        // Reached only when the request was accepted and the pending mark was stored. The notice
        // goes to the address read before the change began.
        if (self) sendEmailChangeNotification(oldEmail);
    } catch (...) {
        // Kept instead of handled here, so that saving_ is reset on success and failure alike
        // before the error travels on to runEmailChange.
        failure = std::current_exception();
    }
    if (self) {
        saving_ = false;
        emit settingsChanged();
    }
    if (failure) {
        logger().e(QStringLiteral("[AccountSettings] Error updating email"), LogError(QString(), exceptionText(failure)));
        std::rethrow_exception(failure);
    }
}

// The notice is a courtesy: no failure in here reaches the e-mail change. The outer try covers an
// exception thrown while the task is being created, the inner one covers the sending itself.
void AccountSettingsController::sendEmailChangeNotification(const QString &oldEmail) {
    try {
        QCoro::Task<bool> sending = services_->sendEmailChangeNotice(oldEmail);
        // The lambda captures nothing and receives the task as a parameter. Parameters are moved
        // into the coroutine's frame, while captures would stay in the temporary lambda, which is
        // gone after the first suspension.
        fireAndForget(
            [](QCoro::Task<bool> sending) -> QCoro::Task<void> {
                bool sent = false;
                try {
                    sent = co_await std::move(sending);
                } catch (const std::exception &) {
                    sent = false;
                }
                if (!sent) logger().w(QStringLiteral("[AccountSettings] Failed to send email change notification to old address"));
            }(std::move(sending)),
            QStringLiteral("[AccountSettings] Failed to send email change notification to old address"), FailureLogLevel::Warning);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[AccountSettings] Failed to set up email change notification"), e);
    }
}

// Sets the three fields together and signals once, so a listener never sees a mixed state. The
// combinations used are idle (false, false, empty), running (true, false, empty), refused (false,
// false, text) and done (false, true, text).
void AccountSettingsController::setEmailChange(bool submitting, bool done, const QString &message) {
    emailChangeSubmitting_ = submitting;
    emailChangeDone_ = done;
    emailChangeMessage_ = message;
    emit emailChangeChanged();
}

// Raising the generation cuts off a submission from an earlier dialog: its result no longer
// matches and is dropped instead of appearing in the newly opened one.
void AccountSettingsController::openEmailChange() {
    ++emailDialogGeneration_;
    setEmailChange(false, false, QString());
}

// Returns false and changes nothing while a submission runs, so the caller knows the dialog has to
// stay open.
bool AccountSettingsController::closeEmailChange() {
    if (emailChangeSubmitting_) return false;
    ++emailDialogGeneration_;
    setEmailChange(false, false, QString());
    return true;
}

void AccountSettingsController::submitEmailChange(const QString &newEmail, const QString &password) {
    fireAndForget(runEmailChange(newEmail, password), QStringLiteral("[AccountSettings] The e-mail change failed"),
                  FailureLogLevel::Warning);
}

QCoro::Task<void> AccountSettingsController::runEmailChange(QString newEmail, QString password) {
    // A second submission is ignored while one runs and also after a success. The done state lasts
    // until the dialog is opened or closed again.
    if (emailChangeSubmitting_ || emailChangeDone_) co_return;
    // Only the address is trimmed. The password is passed on as typed, because spaces may belong
    // to it.
    const QString trimmed = newEmail.trimmed();
    if (trimmed.isEmpty() || password.isEmpty()) {
        setEmailChange(false, false, texts().pleaseEnterValidEmailAndPassword());
        co_return;
    }
    // If this is 4 and the dialog is reopened during the wait, the member becomes 5 and the result
    // below is discarded.
    const quint64 dialog = emailDialogGeneration_;
    setEmailChange(true, false, QString());
    QPointer<AccountSettingsController> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<void> changing = updateUserEmail(trimmed, password);
        co_await std::move(changing);
    } catch (...) {
        failure = std::current_exception();
    }
    // The null check has to come first, since the comparison reads through the pointer.
    if (!self || self->emailDialogGeneration_ != dialog) co_return;
    if (failure) setEmailChange(false, false, emailUpdateErrorMessage(failure));
    else setEmailChange(false, true, texts().emailVerificationSent());
}

// Rethrows the stored exception so that the catch clauses can sort it by type. The argument must
// hold an exception; rethrowing a null pointer is undefined.
QString AccountSettingsController::emailUpdateErrorMessage(std::exception_ptr error) {
    const AppLocalizations t = texts();
    try {
        std::rethrow_exception(error);
    } catch (const TimeoutError &) {
        return t.emailChangeTimedOut();
    } catch (const firebase::FirebaseAuthException &e) {
        const QString &code = e.code();
        if (code == QLatin1String("invalid-email")) return t.invalidEmail();
        if (code == QLatin1String("email-already-in-use")) return t.emailAlreadyInUse();
        if (code == QLatin1String("requires-recent-login")) return t.requiresRecentLogin();
        if (code == QLatin1String("wrong-password")) return t.incorrectPassword();
        // A code without a case of its own shows the exception's message, and the general text
        // only when that message is empty.
        return e.message().isEmpty() ? t.failedToUpdateEmail() : e.message();
    } catch (...) {
        // A failure to store the pending mark ends here, since it is a plain runtime_error.
        return t.unexpectedErrorUpdatingEmail();
    }
}

// ------------------------------------------------------------------------------ password and method

QCoro::Task<void> AccountSettingsController::sendPasswordResetEmail() {
    const std::optional<firebase::UserInfo> user = signedInUser();
    if (!user || user->email.isEmpty()) {
        (void)ToastService::showError(QStringLiteral("Error"),
                                      ToastService::described(QStringLiteral("No email address associated with this account.")));
        co_return;
    }
    // Copied so that the request and the success text name the same address even if the account
    // changes meanwhile. Nothing after the wait touches a member, so no guard on the controller is
    // needed.
    const QString email = user->email;
    QPointer<firebase::FirebaseAuth> auth(&firebase::FirebaseApp::instance()->auth());
    try {
        QCoro::Task<void> sending = auth->sendPasswordResetEmail(email);
        co_await std::move(sending);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("[AccountSettings] Error sending password reset email"), e);
        (void)ToastService::showError(QStringLiteral("Error"),
                                      ToastService::described(QStringLiteral("Failed to send password reset email. Please try again.")));
        co_return;
    }
    ToastService::showSuccess(QStringLiteral("Success"),
                              ToastService::described(QStringLiteral("Password reset link has been sent to ") + email));
}

void AccountSettingsController::requestPasswordReset() {
    fireAndForget(sendPasswordResetEmail(), QStringLiteral("[AccountSettings] The password reset failed"), FailureLogLevel::Warning);
}

// Only the first provider counts. An empty list makes value(0) an empty string, which ends as
// "password"; an empty result therefore means that nobody is signed in.
QString AccountSettingsController::signInMethod() const {
    const std::optional<firebase::UserInfo> user = signedInUser();
    if (!user) return {};
    const QString first = user->providerIds.value(0);
    if (first == QLatin1String("google.com") || first == QLatin1String("apple.com")) return first;
    return QStringLiteral("password");
}

void AccountSettingsController::showSignInMethod() {
    const QString method = signInMethod();
    if (method.isEmpty()) return;
    const AppLocalizations t = texts();
    const QString text = method == QLatin1String("google.com")  ? t.signedInWithGoogle()
                         : method == QLatin1String("apple.com") ? t.signedInWithApple()
                                                                : t.signedInWithEmail();
    (void)ToastService::showInfo(t.accountInfo(), ToastService::described(text));
}

void AccountSettingsController::copyFieldValue(const QString &value) {
    // The clipboard belongs to a GUI application. The cast gives null when there is no application
    // or only a core one, and the clipboard is then left alone.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        if (QClipboard *clipboard = QGuiApplication::clipboard()) clipboard->setText(value);
    const AppLocalizations t = texts();
    ToastService::showSuccess(t.success(), ToastService::described(t.copiedToClipboard()));
}

// ------------------------------------------------------------------------------ pages

QUrl AccountSettingsController::privacyPolicyUrl() { return legal_pages::privacyPolicy(); }
QUrl AccountSettingsController::termsOfUseUrl() { return legal_pages::termsOfUse(); }
QUrl AccountSettingsController::trustCenterUrl() { return legal_pages::trustCenter(); }

// An invalid address, a refusal by the service and an exception all end in the same toast with the
// caller's text.
void AccountSettingsController::openPage(const QUrl &url, const QString &failureText) {
    bool opened = false;
    try {
        if (url.isValid()) opened = services_->openUrl(url);
    } catch (...) {
        opened = false;
    }
    if (!opened) (void)ToastService::showError(QStringLiteral("Error"), ToastService::described(failureText));
}

void AccountSettingsController::openPrivacyPolicy() { openPage(privacyPolicyUrl(), QStringLiteral("Could not open Privacy Policy")); }
void AccountSettingsController::openTOS() { openPage(termsOfUseUrl(), QStringLiteral("Could not open TOS")); }
void AccountSettingsController::openTrustCenter() { openPage(trustCenterUrl(), QStringLiteral("Could not open Trust Center")); }

void AccountSettingsController::openFAQ() {
    const LocalizationManager *manager = LocalizationManager::current();
    help_links::openHelpCenter(this, manager ? manager->localeName() : QStringLiteral("en"));
}

void AccountSettingsController::showTutorialOverlay() {
    emit tutorialOverlayRequested();
    services_->showTutorialOverlay();
}

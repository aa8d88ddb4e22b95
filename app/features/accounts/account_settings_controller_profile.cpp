// The account settings controller's profile operations: the first name and the account's interface
// and meeting languages (read and written through the user repository, so its caches follow).
#include "features/accounts/account_settings_controller.h"

#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"
#include "runtime/task_helpers.h"
#include "runtime/logger.h"
#include "ui/theme/toast_service.h"
#include "features/accounts/user_repository.h"

#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "firebase/firestore.h"

#include <QPointer>

namespace {

// The table of `code` when it has one, else the current screen's, else English.
AppLocalizations textsFor(const QString &code = {}) { return LocalizationManager::forCodeOrCurrent(code); }

}  // namespace

// Changes only the value in memory; nothing is written until saveFirstName() runs. Setting the
// same text again returns before the signal, so a field bound both ways does not loop.
void AccountSettingsController::setName(const QString &text) {
    if (name_ == text) return;
    name_ = text;
    emit settingsChanged();
}

void AccountSettingsController::requestSaveFirstName() {
    fireAndForget(saveFirstName(), QStringLiteral("[AccountSettings] Saving the first name failed"), FailureLogLevel::Warning);
}

// Writes the name in two places: first the display name of the sign-in account, then the `name`
// field of users/<uid>. Both arguments are taken by value because the coroutine still needs them
// after it suspends. Throws unless `uid` is the account signed in now.
QCoro::Task<void> AccountSettingsController::storeFirstName(QString uid, QString name) {
    if (writesBlocked()) throw std::runtime_error("An account deletion is running");
    if (uid.isEmpty() || uid != signedInUid()) throw std::runtime_error("Nobody is signed in");
    QPointer<AccountSettingsController> self(this);
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    if (!app) throw std::runtime_error("Nobody is signed in");
    QCoro::Task<void> naming = app->auth().updateDisplayName(name);
    co_await std::move(naming);
    // A deletion that began meanwhile: nothing more is written into the account.
    if (!self || self->writesBlocked()) co_return;
    // Only `name` goes into the update, so the document's other fields keep their values.
    firebase::Map fields;
    fields.set(QStringLiteral("name"), firebase::Value(name));
    firebase::DocumentReference ref = database().doc(QStringLiteral("users/") + uid);
    QCoro::Task<void> write = trackWrite(ref.update(std::move(fields)));
    co_await std::move(write);
}

QCoro::Task<void> AccountSettingsController::saveFirstName() {
    // `saving_` is tested and set with no suspension in between, so a second call during a running
    // save returns at once instead of starting another write.
    if (writesBlocked() || saving_) co_return;
    QPointer<AccountSettingsController> self(this);
    saving_ = true;
    emit settingsChanged();
    const QString uid = signedInUid();
    if (uid.isEmpty()) {
        saving_ = false;
        emit settingsChanged();
        co_return;
    }
    // The failure is kept rather than handled in the catch block, so success and failure both pass
    // through the same reset of `saving_` below.
    std::exception_ptr failure;
    bool stored = false;
    try {
        // `name_` is copied here; text typed while the save is running is not part of it.
        QCoro::Task<void> storing = storeFirstName(uid, name_);
        co_await std::move(storing);
        // storeFirstName() also returns normally when a deletion stops it halfway, so a return
        // without an exception does not prove the name was stored. In that case `stored` stays
        // false and no success toast appears.
        stored = self && !self->writesBlocked();
    } catch (...) {
        failure = std::current_exception();
    }
    // The controller may have been destroyed during the wait; its members must not be touched
    // before this check.
    if (!self) co_return;
    saving_ = false;
    emit settingsChanged();
    if (failure) {
        (void)ToastService::showError(QStringLiteral("Error"),
                                ToastService::described(QStringLiteral("Failed to update profile: ") + exceptionText(failure)));
        co_return;
    }
    if (stored)
        ToastService::showSuccess(QStringLiteral("Success"), ToastService::described(QStringLiteral("Your first name has been updated")));
}

// Falls back to "en" when nobody is signed in or there is no repository. An exception from the
// read itself passes to the caller.
QCoro::Task<QString> AccountSettingsController::getUserLanguage() {
    const QString uid = signedInUid();
    QPointer<UserRepository> repository(services_->users());
    if (uid.isEmpty() || !repository) co_return QStringLiteral("en");
    QCoro::Task<QString> reading = repository->getUserLanguage(uid);
    co_return co_await std::move(reading);
}

QCoro::Task<QString> AccountSettingsController::getUserMeetingLanguage() {
    const QString uid = signedInUid();
    QPointer<UserRepository> repository(services_->users());
    if (uid.isEmpty() || !repository) co_return QStringLiteral("en");
    QCoro::Task<QString> reading = repository->getUserMeetingLanguage(uid);
    co_return co_await std::move(reading);
}

// Reports a std::exception from the write as a toast instead of passing it on, unlike
// updateMeetingLanguage().
QCoro::Task<void> AccountSettingsController::updateLanguage(QString code) {
    QPointer<AccountSettingsController> self(this);
    const QString uid = signedInUid();
    if (uid.isEmpty()) co_return;
    QPointer<UserRepository> repository(services_->users());
    try {
        // Thrown inside the try so that a missing repository ends in the same log entry and toast
        // as a failed write.
        if (!repository) throw std::runtime_error("The user profile is not available");
        QCoro::Task<void> storing = repository->updateUserLanguage(uid, code);
        co_await std::move(storing);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("[AccountSettings] Error updating language"), e);
        // The language was not changed, so the error is worded in the current one; the success
        // text below uses the table of the new `code` if there is one.
        const AppLocalizations texts = textsFor();
        (void)ToastService::showError(texts.error(), ToastService::described(texts.roziChatLanguageUpdateFailed()));
        co_return;
    }
    const AppLocalizations texts = textsFor(code);
    ToastService::showSuccess(texts.success(), ToastService::described(texts.roziChatLanguageUpdated()));
    // The toast needs no member, but `services_` below does.
    if (!self) co_return;
    // The language is already stored and confirmed by now, so a failed translation is only logged.
    try {
        QCoro::Task<void> translating = services_->updateTranslations(code);
        co_await std::move(translating);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("[AccountSettings] Error Translating Meeting Types"), e);
    }
}

// A missing repository or a failed write throws to the caller, which has to report it. No member
// is used after the wait, so no QPointer to the controller is needed.
QCoro::Task<void> AccountSettingsController::updateMeetingLanguage(QString code) {
    const QString uid = signedInUid();
    if (uid.isEmpty()) co_return;
    QPointer<UserRepository> repository(services_->users());
    if (!repository) throw std::runtime_error("The user profile is not available");
    QCoro::Task<void> storing = repository->updateUserMeetingLanguage(uid, code);
    co_await std::move(storing);
    const AppLocalizations texts = textsFor();
    ToastService::showSuccess(texts.success(), ToastService::described(texts.meetingLanguageUpdated()));
}

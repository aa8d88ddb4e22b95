// Account deletion: quiet every writer of the account, ask the cloud to erase it, erase this
// device's copy, have the cloud verify the erasure (and remove the sign-in), then sign out and
// return to the welcome screen. Until the cloud may have begun, a failure restores what was
// quieted; after that nothing is written into the account again until the next sign-out. An
// account switch at any point stops the run.
#include "features/accounts/account_settings_controller.h"

#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"
#include "runtime/preferences_store.h"
#include "runtime/shared_task.h"
#include "runtime/signal_wait.h"
#include "runtime/task_helpers.h"
#include "features/attachments/ports.h"
#include "features/cloud/ports.h"
#include "features/topics/ports.h"
#include "features/accounts/app_navigator.h"
#include "features/accounts/authentication_repository.h"
#include "runtime/logger.h"
#include "core/config/settings.h"
#include "ui/theme/toast_service.h"

#include "firebase/auth.h"
#include "firebase/errors.h"
#include "firebase/firebase_app.h"

#include <QPointer>


namespace {

// One limit for all local erasures together, not for each.
constexpr auto kLocalErasureLimit = std::chrono::seconds(120);
// isTeamOwnerRefusal compares the server's message with this text character by character. If the
// two drift apart, the refusal counts as a deletion that may have begun, and the paused writers
// are not restored.
const QString kTeamOwnerRefusal = QStringLiteral("Transfer ownership of your Team before deleting your account.");

void info(const QString &m) { logger().i("[AccountDeletion] " + m); }
void warn(const QString &m) { logger().w("[AccountDeletion] " + m); }
void error(const QString &m) { logger().e("[AccountDeletion] " + m); }

firebase::FirebaseApp *cloudApp() { return firebase::FirebaseApp::instance(); }

// Empty when there is no Firebase app as well as when nobody is signed in.
QString currentUid() {
    firebase::FirebaseApp *app = cloudApp();
    return app ? app->auth().currentUid() : QString();
}

AppLocalizations texts() { return LocalizationManager::currentOrEnglish(); }

// A short name of the failure's kind for log lines (never its text, which may quote a server answer).
QString typeOf(const std::exception_ptr &failure) {
    // The clauses run from the special to the general: the auth and functions exceptions must come
    // before FirebaseException, and std::exception near the end, or the broader clause would
    // swallow them. The first name is more than log text, because initiateAccountDeletion and
    // runDeletion compare against it to recognise an account switch.
    try {
        std::rethrow_exception(failure);
    } catch (const AccountSettingsController::IdentityChanged &) {
        return QStringLiteral("AccountDeletionIdentityChangedException");
    } catch (const firebase::FirebaseAuthException &) {
        return QStringLiteral("FirebaseAuthException");
    } catch (const firebase::FirebaseFunctionsException &) {
        return QStringLiteral("FirebaseFunctionsException");
    } catch (const firebase::FirebaseException &) {
        return QStringLiteral("FirebaseException");
    } catch (const TimeoutError &) {
        return QStringLiteral("TimeoutException");
    } catch (const std::exception &) {
        return QStringLiteral("Exception");
    } catch (...) {
        return QStringLiteral("Unknown");
    }
}

// Gives null for any failure that is not a Firebase one. The predicates below accept that null, so
// callers can pass the result on unchecked. The failure itself must not be null.
const firebase::FirebaseException *firebaseError(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const firebase::FirebaseException &e) {
        return &e;  // the exception object lives as long as `failure`
    } catch (...) {
    }
    return nullptr;
}

// A true result also means that firebaseError gives a non-null pointer for the same failure, which
// is why callers read e->code() right after this check.
bool isAuthError(const std::exception_ptr &failure) {
    return dynamic_cast<const firebase::FirebaseAuthException *>(firebaseError(failure)) != nullptr;
}

// Type, code and text must all match; a "failed-precondition" with another message is not this
// refusal. A null argument gives false, since dynamic_cast passes null through.
bool isTeamOwnerRefusal(const firebase::FirebaseException *e) {
    return dynamic_cast<const firebase::FirebaseFunctionsException *>(e) &&
           (e->code() == QLatin1String("failed-precondition") || e->code() == QLatin1String("invalid-argument")) &&
           e->message() == kTeamOwnerRefusal;
}

// Names the only failures taken as proof that the server has not begun. Everything else counts as
// possibly begun, including a null argument: a timeout or a lost connection says nothing about
// what the server did with the request.
bool isPreServerFailure(const firebase::FirebaseException *e) {
    return e && (e->code() == QLatin1String("unauthenticated") || isTeamOwnerRefusal(e));
}

// With these codes the session itself is no longer accepted, so trying again under it can't help.
// runDeletion then shows the restart message instead of the one for a passing fault.
bool isStaleSignIn(const firebase::FirebaseException *e) {
    return e && (e->code() == QLatin1String("unauthenticated") || e->code() == QLatin1String("user-token-expired") ||
                 e->code() == QLatin1String("invalid-user-token"));
}

bool isOn(const std::optional<bool> &value) { return value && *value; }

// Awaits every task, all of them already started; fails with the first failure once all ended.
QCoro::Task<void> awaitAll(std::vector<QCoro::Task<void>> tasks) {
    // Because all the tasks are already under way, the total wait is about that of the slowest,
    // not the sum. A failure doesn't stop the loop, so no erasure is still running when this
    // returns. "First" means first in the vector: if the second and fourth fail, the second is
    // reported, even if the fourth failed earlier in time.
    std::exception_ptr first;
    for (QCoro::Task<void> &task : tasks) {
        try {
            co_await std::move(task);
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

// The account's own preference keys that the sign-out's clean-up does not remove.
QCoro::Task<void> removeUidKeyedPreferences(std::shared_ptr<AccountCloudErasure> cloud, QString uid) {
    // With an empty uid the names below would shrink to their bare prefixes and belong to no
    // account.
    if (uid.isEmpty()) co_return;
    if (cloud) co_await cloud->eraseSyncOffEdits(uid);
    PreferencesStore &prefs = PreferencesStore::instance();
    QStringList keys{QStringLiteral("pending_email_change_") + uid,
                     QStringLiteral("ai_cloud_processing_enabled_") + uid,
                     QStringLiteral("session_list_cloud_absent_v1_") + uid,
                     QStringLiteral("session_list_membership_reconciled_v1_") + uid,
                     QStringLiteral("search_model_big_topic_") + uid,
                     QStringLiteral("remembered_account.v1.") + uid,
                     QStringLiteral("org_cloud_sync_state.v1.") + uid,
                     QStringLiteral("ai_processing_v1_") + uid,
                     QStringLiteral("picker_visibility:") + uid,
                     topics::teamTopicBuildNoticeKeyFor(uid)};
    // These keys carry a version in the middle, such as session_history_backfill_v2_complete_
    // followed by the uid, so they are found by prefix and ending instead of being listed. Names
    // are gathered first and removed in a second loop, so the store is not changed while its keys
    // are walked.
    for (const QString &key : prefs.keys())
        if (key.startsWith(QLatin1String("session_history_backfill_v")) && key.endsWith(QStringLiteral("_complete_") + uid))
            keys << key;
    // The result is dropped on purpose: one key that can't be removed must not keep the others in
    // place.
    for (const QString &key : keys) (void)prefs.remove(key);
    if (cloud) cloud->clearCachedRegion(uid);
    co_return;
}

// The meaning flips here: setCloudSync(false) becomes holdForDeletion(true). Without a sync object
// there is nothing to hold, and the step succeeds.
QCoro::Task<void> setCloudSyncFor(std::shared_ptr<CloudSyncState> sync, bool enabled) {
    if (!sync) co_return;
    QCoro::Task<void> step = sync->holdForDeletion(!enabled);
    co_await std::move(step);
}

// Every erasure starts at once (each runs to its first wait); then all are awaited.
QCoro::Task<void> eraseLocalDataOf(UserDataResettable *calendars, std::shared_ptr<SessionListErasure> history,
                                   std::shared_ptr<AccountCloudErasure> cloud, QString uid) {
    // Each neighbour may be null and is then skipped. The plain calls between the tasks take
    // effect at once, while the tasks pushed into the vector go on side by side.
    std::vector<QCoro::Task<void>> erasures;
    if (calendars) erasures.push_back(calendars->resetUserData());
    if (history) erasures.push_back(history->deleteAllSessions(uid));
    if (cloud) cloud->deletePersonalization(uid);
    erasures.push_back(attachments::deleteForUser(uid));
    erasures.push_back(removeUidKeyedPreferences(cloud, uid));
    if (history) history->clearSpeakerFoldOrder(uid);
    Settings::instance().forgetCalendarConnectCardDismissal(uid);
    // The limit covers the whole group. A failure or timeout here leaves runDeletion before the
    // verification is requested, so the sign-in is not removed while local erasure is unconfirmed.
    QCoro::Task<void> all = withTimeout(awaitAll(std::move(erasures)), kLocalErasureLimit);
    co_await std::move(all);
}

}  // namespace

namespace {

// The controller's own steps: the cloud sync switch, the attachments and this device's stored
// account data. The live following, the calendar prompter's, the push token's and the sign-out's
// steps come from the App's composition (shell/account_wiring.cpp); here they follow none and do
// nothing.
class OwnDeletionSteps final : public AccountSettingsController::DeletionSteps {
public:
    // The neighbours are moved into a const member, so the set of objects that a run pauses and
    // later resumes stays the same.
    explicit OwnDeletionSteps(AccountSettingsController::DeletionNeighbours neighbours) : n_(std::move(neighbours)) { }

    // No value means "unknown", which differs from false: restoreWritersAfterPreServerAbort leaves
    // the switch alone when there is no value.
    std::optional<bool> cloudSyncEnabled() const override {
        if (!n_.cloudSync) return std::nullopt;
        return n_.cloudSync->enabled();
    }
    // With no value, the restore after an aborted run skips followSession.
    std::optional<QString> followedSessionId() const override { return std::nullopt; }
    QCoro::Task<void> stopCalendar() override { co_return; }
    QCoro::Task<void> startCalendar() override { co_return; }
    QCoro::Task<void> forceStopRealtime() override { co_return; }
    QCoro::Task<void> followSession(QString) override { co_return; }
    QCoro::Task<void> setCloudSync(bool enabled) override { return setCloudSyncFor(n_.cloudSync, enabled); }
    QCoro::Task<void> stopAttachments() override {
        QCoro::Task<void> step = attachments::stop();
        co_await std::move(step);
    }
    QCoro::Task<void> resumeAttachments() override {
        QCoro::Task<void> step = attachments::resumeAfterAbortedDeletion();
        co_await std::move(step);
    }
    void attachmentsReady() override { }
    QCoro::Task<void> resetAttachments() override {
        QCoro::Task<void> step = attachments::resetUserData();
        co_await std::move(step);
    }
    QCoro::Task<void> suspendPushToken(QString) override { co_return; }
    QCoro::Task<void> resumePushToken() override { co_return; }
    QCoro::Task<void> eraseLocalData(QString uid) override {
        return eraseLocalDataOf(n_.calendars, n_.history, n_.cloud, std::move(uid));
    }
    QCoro::Task<void> logOut() override { co_return; }

private:
    const AccountSettingsController::DeletionNeighbours n_;
};

}  // namespace

// The result is shared because runDeletion and the restore each hold their own reference, which
// keeps the steps alive through their waits even if the controller goes away.
std::shared_ptr<AccountSettingsController::DeletionSteps> AccountSettingsController::appDeletionSteps(DeletionNeighbours neighbours) {
    return std::make_shared<OwnDeletionSteps>(std::move(neighbours));
}

// Reads the answer strictly, because the account is reported as deleted on the strength of it.
// Both flags must be true and the count an integer of at least 0; a count of -1, a count sent as
// text or a missing flag gives no value. authUserDeleted is the exception: if it is missing it
// reads as false, and runDeletion then deletes the sign-in itself.
std::optional<AccountSettingsController::DeletionVerification> AccountSettingsController::readDeletionVerification(
    const firebase::Value &answer) {
    if (answer.type() != firebase::ValueType::Map) return std::nullopt;
    const firebase::Map &map = answer.map();
    // An absent entry and one of another type both read as false, so a text "true" doesn't pass.
    auto flag = [&map](const char *name) {
        const firebase::Value value = map.value(QString::fromLatin1(name));
        return value.type() == firebase::ValueType::Boolean && value.toBool();
    };
    const firebase::Value retained = map.value(QStringLiteral("retainedExceptionCount"));
    if (!flag("userTreeVerified") || !flag("reerasePending") || retained.type() != firebase::ValueType::Integer ||
        retained.toInteger() < 0)
        return std::nullopt;
    return DeletionVerification{flag("authUserDeleted")};
}

// ---- dialogs and messages

void AccountSettingsController::setProgress(double fraction, const QString &status) {
    // Also makes the progress visible, so any call brings a dismissed dialog back. Callers pass -1
    // while preparing and then rise from 0.05 to 0.9 as the run advances.
    progressFraction_ = fraction;
    progressStatus_ = status;
    progressVisible_ = true;
    emit deletionChanged();
}

// Does nothing when already hidden. The failure paths rely on this, since runDeletion,
// deleteAccount and initiateAccountDeletion may each dismiss the same progress.
void AccountSettingsController::dismissDeletionProgress() {
    if (!progressVisible_) return;
    progressVisible_ = false;
    emit deletionChanged();
}

void AccountSettingsController::showDeletionRetry(const QString &message, const QString &title) {
    (void)ToastService::showError(title.isEmpty() ? QStringLiteral("Account Deletion Incomplete") : title, ToastService::described(message));
}

void AccountSettingsController::showDeleteAccountConfirmation() {
    if (isRecording()) {
        ToastService::showWarning(QStringLiteral("Recording in progress"),
                                  ToastService::described(QStringLiteral("Stop the current recording before deleting your account.")));
        return;
    }
    const QString uid = signedInUid();
    if (uid.isEmpty() || deleting_) return;
    // Remembers whom the question is about. The dialog may stay open for a while, and
    // confirmAccountDeletion compares this with the account signed in by then.
    confirmationUid_ = uid;
    emit deleteConfirmationRequested();
}

void AccountSettingsController::confirmAccountDeletion() {
    // Taking the value out also clears it, so one question starts at most one run and a second
    // confirmation finds nothing to do.
    const QString noted = std::exchange(confirmationUid_, QString());
    if (noted.isEmpty()) return;
    if (signedInUid() != noted) {
        warn(QStringLiteral("Delete-account confirmation aborted: account changed mid-dialog"));
        ToastService::showWarning(QStringLiteral("Account changed"),
                                  ToastService::described(QStringLiteral("The signed-in account changed. Please try deleting again.")));
        return;
    }
    // Pins the run to the confirmed account; initiateAccountDeletion prefers this to whoever is
    // signed in at that moment.
    deletionUid_ = noted;
    fireAndForget(initiateAccountDeletion(), QStringLiteral("[AccountDeletion] The account deletion failed"));
}

// Searches the whole provider list, unlike signInMethod, which looks at the first entry. An
// account with "google.com" followed by "password" can therefore be asked for its password here.
bool AccountSettingsController::isEmailPasswordUser() const {
    firebase::FirebaseApp *app = cloudApp();
    const auto user = app ? app->auth().currentUser() : std::nullopt;
    return user && user->providerIds.contains(QStringLiteral("password"));
}

// Only the first call for an open dialog has an effect; later ones return at once. The state is
// reset and announced before reauthenticationEnded goes out, because that signal resumes
// reauthenticateWithPassword and the dialog should be settled by then.
void AccountSettingsController::endReauthentication(ReauthenticationOutcome outcome) {
    if (!reauthVisible_) return;
    reauthVisible_ = false;
    reauthRunning_ = false;
    reauthError_.clear();
    emit reauthenticationChanged();
    emit reauthenticationEnded(int(outcome));
}

QCoro::Task<AccountSettingsController::ReauthenticationOutcome> AccountSettingsController::reauthenticateWithPassword() {
    firebase::FirebaseApp *app = cloudApp();
    const auto user = app ? app->auth().currentUser() : std::nullopt;
    // Only an account with a password can be asked for it here; the others sign in again.
    if (!user || user->email.isEmpty() || !isEmailPasswordUser()) co_return ReauthenticationOutcome::cancelled;
    QPointer<AccountSettingsController> self(this);
    // submitReauthentication uses this stored address, so the attempt concerns the account that
    // the dialog was opened for.
    reauthEmail_ = user->email;
    reauthError_.clear();
    reauthRunning_ = false;
    // Has to be set before the wait: submitReauthentication and endReauthentication both ignore
    // calls while the dialog is not visible.
    reauthVisible_ = true;
    emit reauthenticationChanged();
    // Suspends until the dialog ends. No value means the controller was destroyed first, which is
    // treated as a cancel.
    const std::optional<int> outcome = co_await signalOrDestroyed(this, &AccountSettingsController::reauthenticationEnded);
    if (!self || !outcome) co_return ReauthenticationOutcome::cancelled;
    co_return ReauthenticationOutcome(*outcome);
}

void AccountSettingsController::submitReauthentication(const QString &password) {
    // Allows one attempt at a time. reauthRunning_ turns false again when the attempt is refused
    // or the dialog ends.
    if (!reauthVisible_ || reauthRunning_) return;
    firebase::FirebaseApp *app = cloudApp();
    if (!app) {
        endReauthentication(ReauthenticationOutcome::failed);
        return;
    }
    reauthRunning_ = true;
    reauthError_.clear();
    emit reauthenticationChanged();
    QPointer<AccountSettingsController> self(this);
    QPointer<firebase::FirebaseAuth> auth(&app->auth());
    const QString email = reauthEmail_;
    fireAndForget(
        [self, auth, email, password]() -> QCoro::Task<void> {
            std::exception_ptr failure;
            try {
                if (!auth) throw std::runtime_error("Authentication closed");
                QCoro::Task<firebase::UserInfo> signing = auth->reauthenticateWithEmailCredential(email, password);
                co_await std::move(signing);
            } catch (...) {
                failure = std::current_exception();
            }
            // The controller may have gone during the attempt; the lambda then touches none of its
            // members.
            if (!self) co_return;
            if (!failure) {
                self->endReauthentication(ReauthenticationOutcome::completed);
                co_return;
            }
            const firebase::FirebaseException *e = firebaseError(failure);
            // A failure that is not a Firebase one leaves the code empty. It matches none of the
            // cases below and closes the dialog as failed.
            const QString code = e ? e->code() : QString();
            if (code == QLatin1String("wrong-password") || code == QLatin1String("invalid-credential") ||
                code == QLatin1String("user-mismatch") || code == QLatin1String("too-many-requests")) {
                // Wrong password: the dialog stays for another try.
                self->reauthRunning_ = false;
                // Being throttled keeps the dialog open like a wrong password does, but with a
                // text that asks the user to wait instead of checking the input.
                self->reauthError_ = code == QLatin1String("too-many-requests")
                                         ? QStringLiteral("Too many attempts. Please try again later.")
                                         : QStringLiteral("Please check your email and password.");
                emit self->reauthenticationChanged();
                co_return;
            }
            logger().e("[AccountDeletion] Reauthentication dialog failed: " + typeOf(failure));
            self->endReauthentication(ReauthenticationOutcome::failed);
        },
        QStringLiteral("[AccountDeletion] Re-authentication failed"));
}

void AccountSettingsController::cancelReauthentication() { endReauthentication(ReauthenticationOutcome::cancelled); }

// ---- the run

QCoro::Task<void> AccountSettingsController::initiateAccountDeletion() {
    info(QStringLiteral("Initiating account deletion"));
    // The pinned account comes first. Without one, the run takes whoever is signed in now.
    const QString uid = deletionUid_.isEmpty() ? signedInUid() : deletionUid_;
    if (uid.isEmpty()) co_return;
    QPointer<AccountSettingsController> self(this);
    // Covers a switch between the confirmation and this point, before any writer has been paused
    // or any progress shown.
    if (signedInUid() != uid) {
        QCoro::Task<bool> handling = handleDeletionIdentityChanged();
        co_await std::move(handling);
        co_return;
    }
    setProgress(-1, QStringLiteral("Preparing..."));
    std::exception_ptr failure;
    try {
        QCoro::Task<void> run = deleteAccount(uid);
        co_await std::move(run);
    } catch (...) {
        // C++ forbids co_await inside a catch handler, so the exception is stored and dealt with
        // after the block. The other coroutines here that must wait during recovery use the same
        // pattern.
        failure = std::current_exception();
    }
    // No failure doesn't always mean deleted: deleteAccount also returns normally when it refused
    // because of a recording or a run in progress, or when runDeletion already showed its own
    // message. Nothing more is reported in those cases.
    if (!self || !failure) co_return;
    const firebase::FirebaseException *e = firebaseError(failure);
    bool identityChanged = typeOf(failure) == QLatin1String("AccountDeletionIdentityChangedException");
    // isAuthError has to be tested before e is read, since it guarantees a non-null pointer.
    // Firebase uses this code when a sensitive step needs a fresh sign-in, so this is the one auth
    // failure answered with a password prompt and a second run.
    if (!identityChanged && isAuthError(failure) && e->code() == QLatin1String("requires-recent-login")) {
        // The progress gives way to the password dialog and is shown again for the second run.
        dismissDeletionProgress();
        ReauthenticationOutcome outcome = ReauthenticationOutcome::failed;
        try {
            QCoro::Task<ReauthenticationOutcome> asking = reauthenticateWithPassword();
            outcome = co_await std::move(asking);
        } catch (...) {
            error("Reauthentication dialog failed: " + typeOf(std::current_exception()));
        }
        if (!self) co_return;
        // A cancel, a failed attempt and an account without a password all end here; only a
        // completed re-authentication goes on.
        if (outcome != ReauthenticationOutcome::completed) {
            dismissDeletionProgress();
            ToastService::showWarning(
                QStringLiteral("Sign-in needed"),
                ToastService::described(QStringLiteral(
                    "Your account was not deleted. Re-authentication is required — start the deletion again to finish.")));
            co_return;
        }
        setProgress(-1, QStringLiteral("Preparing..."));
        std::exception_ptr second;
        try {
            // The second run starts from the beginning with the same uid. If the first one had
            // reached the server, serverDeletionStarted_ is still true, so a failure now doesn't
            // restore the writers, even if this run stops early.
            QCoro::Task<void> run = deleteAccount(uid);
            co_await std::move(run);
        } catch (...) {
            second = std::current_exception();
        }
        if (!self || !second) co_return;
        // An account switch in the second run joins the handling below. Any other failure ends
        // here; there is no third run.
        if (typeOf(second) == QLatin1String("AccountDeletionIdentityChangedException")) {
            identityChanged = true;
        } else {
            dismissDeletionProgress();
            (void)ToastService::showError(QStringLiteral("Error"), ToastService::described(QStringLiteral(
                                                                 "Account deletion failed after re-authentication. Please try again.")));
            error("Failed to delete account after reauth: " + typeOf(second));
            co_return;
        }
    }
    if (identityChanged) {
        QCoro::Task<bool> handling = handleDeletionIdentityChanged();
        co_await std::move(handling);
        co_return;
    }
    dismissDeletionProgress();
    if (isAuthError(failure)) {
        (void)ToastService::showError(QStringLiteral("Error"), ToastService::described(QStringLiteral("Failed to delete account: ") + e->message()));
        error("Failed to delete account: " + e->code());
        co_return;
    }
    (void)ToastService::showError(QStringLiteral("Error"),
                            ToastService::described(QStringLiteral("An unexpected error occurred. Please try again or contact support.")));
    error("Failed to delete account: " + typeOf(failure));
}

QCoro::Task<void> AccountSettingsController::deleteAccount(QString uid) {
    const QString current = signedInUid();
    // With nobody signed in, the run ends without an error. A different account, tested next, is
    // reported by an exception, so that initiateAccountDeletion signs it out.
    if (current.isEmpty()) {
        dismissDeletionProgress();
        co_return;
    }
    if (current != uid) {
        dismissDeletionProgress();
        throw IdentityChanged();
    }
    // Asked again although the confirmation already checked it: a recording may have started while
    // the confirmation or the password dialog was open.
    if (isRecording()) {
        dismissDeletionProgress();
        ToastService::showWarning(QStringLiteral("Recording in progress"),
                                  ToastService::described(QStringLiteral("Stop the current recording before deleting your account.")));
        co_return;
    }
    // Nothing suspends between this check and the assignment, so two calls on the same thread
    // can't both get past it. The flag also keeps showDeleteAccountConfirmation from opening a new
    // question during a run.
    if (deleting_) co_return;
    deleting_ = true;
    emit deletionChanged();
    QPointer<AccountSettingsController> self(this);
    // Cleared for each run; runDeletion sets it only after it has restored the writers.
    writersRestored_ = false;
    std::exception_ptr failure;
    try {
        QCoro::Task<void> run = runDeletion(uid);
        co_await std::move(run);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    deleting_ = false;
    emit deletionChanged();
    // Called after deleting_ is false and only when the writers came back, so whoever reacts to it
    // no longer finds a run in progress. The failure is passed on after that.
    if (writersRestored_) deletionSteps_->attachmentsReady();
    if (failure) std::rethrow_exception(failure);
}

// Two flags record whether the cloud may have begun. The local serverMayHaveStarted speaks for
// this run only, while the member serverDeletionStarted_ outlives it and carries the knowledge
// into a retry. After each wait the controller is checked before a member is touched.
QCoro::Task<void> AccountSettingsController::runDeletion(QString uid) {
    QPointer<AccountSettingsController> self(this);
    const std::shared_ptr<DeletionSteps> steps = deletionSteps_;
    // Read before anything is paused. After setCloudSync(false) the former state could no longer
    // be told, and an aborted run would restore the wrong one.
    const std::optional<bool> cloudSyncWasOn = steps->cloudSyncEnabled();
    std::optional<QString> followed = steps->followedSessionId();
    // An empty id counts as no session, so the restore doesn't try to follow one without a name.
    if (followed && followed->isEmpty()) followed.reset();
    bool serverMayHaveStarted = false;
    std::exception_ptr failure;
    try {
        setProgress(0.05, QStringLiteral("Pausing account activity..."));
        {
            // The five pauses are awaited one by one, so each has ended before the cloud is asked
            // to erase. If one throws, the server has not been contacted by this run; the handler
            // at the end then brings the writers back, unless an earlier run had got further.
            QCoro::Task<void> step = steps->stopCalendar();
            co_await std::move(step);
        }
        {
            QCoro::Task<void> step = steps->forceStopRealtime();
            co_await std::move(step);
        }
        {
            QCoro::Task<void> step = steps->setCloudSync(false);
            co_await std::move(step);
        }
        {
            QCoro::Task<void> step = steps->stopAttachments();
            co_await std::move(step);
        }
        {
            QCoro::Task<void> step = steps->suspendPushToken(uid);
            co_await std::move(step);
        }
        if (!self) co_return;
        // Runs after the pauses, and the cloud is not asked for anything until it has ended.
        QCoro::Task<void> draining = drainDirectSettingsWrites();
        co_await std::move(draining);
        if (!self) co_return;

        setProgress(0.2, QStringLiteral("Removing cloud data..."));
        firebase::FirebaseApp *app = cloudApp();
        if (!app) throw std::runtime_error("The cloud is not available");
        QPointer<firebase::FirebaseAuth> auth(&app->auth());
        // The argument true forces a fresh token instead of a cached one. A sign-in that is no
        // longer valid shows itself here, while the writers can still be restored.
        QCoro::Task<QString> refreshing = auth->getIdToken(true);
        (void)co_await std::move(refreshing);
        if (!self) co_return;

        // The services live as long as the controller, which every wait below re-checks.
        CloudFunctions &client = services_->callables();
        std::exception_ptr eraseFailure;
        try {
            firebase::Map request;
            request.set(QStringLiteral("userId"), firebase::Value(uid));
            request.set(QStringLiteral("acceptPendingCleanup"), firebase::Value(true));
            QCoro::Task<firebase::Map> erasing = client.callLongRunning(std::move(request));
            (void)co_await std::move(erasing);
        } catch (...) {
            eraseFailure = std::current_exception();
        }
        if (!self) co_return;
        if (eraseFailure) {
            const firebase::FirebaseException *e = firebaseError(eraseFailure);
            // The refusal may concern another account that signed in meanwhile. Its owner must not
            // be told to hand over a team, so the switch is reported instead.
            if (e && isTeamOwnerRefusal(e) && signedInUid() != uid) throw IdentityChanged();
            // An "unauthenticated" answer sets neither flag, and the handler restores the writers.
            // A timeout sets both, and the writers stay paused, since a write now could put data
            // back into an account that is being erased.
            if (!isPreServerFailure(e)) {
                serverDeletionStarted_ = true;
                serverMayHaveStarted = true;
            }
            std::rethrow_exception(eraseFailure);
        }
        // Set before the account check below, so that leaving through IdentityChanged keeps the
        // knowledge that the server has begun.
        serverDeletionStarted_ = true;
        serverMayHaveStarted = true;
        if (signedInUid() != uid) throw IdentityChanged();

        setProgress(0.6, QStringLiteral("Cleaning up local data..."));
        {
            // Comes before the verification, which also asks the server to delete the sign-in. If
            // this step fails, the user is still signed in and can start the deletion again.
            QCoro::Task<void> erasing = steps->eraseLocalData(uid);
            co_await std::move(erasing);
        }
        if (!self) co_return;
        // The verification removes the signed-in account's sign-in: never another account's.
        if (signedInUid() != uid) throw IdentityChanged();

        setProgress(0.75, QStringLiteral("Verifying deletion..."));
        firebase::Map verifyRequest;
        verifyRequest.set(QStringLiteral("userId"), firebase::Value(uid));
        verifyRequest.set(QStringLiteral("deleteAuthUser"), firebase::Value(true));
        verifyRequest.set(QStringLiteral("acceptPendingCleanup"), firebase::Value(true));
        QCoro::Task<firebase::Map> verifying = client.call(QStringLiteral("verifyUserTreeDeletion"), std::move(verifyRequest));
        const firebase::Map answer = co_await std::move(verifying);
        if (!self) co_return;
        const std::optional<DeletionVerification> verification = readDeletionVerification(firebase::Value(answer));
        // Not a Firebase failure, so the handler ends with the message for a passing fault. The
        // writers stay paused, because the server had already begun.
        if (!verification) throw std::logic_error("Server deletion verification was incomplete");
        const bool authUserDeleted = verification->authUserDeleted;
        setProgress(0.9, QStringLiteral("Removing account..."));

        // For uid A, a signed-in A passes and a signed-in B stops the run. Nobody signed in passes
        // only if the server reported the sign-in as deleted, because the session may then end by
        // itself.
        if (signedInUid() != uid && !(authUserDeleted && signedInUid().isEmpty())) throw IdentityChanged();
        // Needed only when the server left the sign-in in place.
        if (!authUserDeleted && auth) {
            std::exception_ptr deleteFailure;
            try {
                QCoro::Task<void> deleting = auth->deleteUser();
                co_await std::move(deleting);
            } catch (...) {
                deleteFailure = std::current_exception();
            }
            if (!self) co_return;
            if (deleteFailure) {
                const firebase::FirebaseException *e = firebaseError(deleteFailure);
                // "requires-recent-login" must travel up to initiateAccountDeletion, which asks
                // for the password and runs again; failures that are not auth errors go to the
                // handler below. Any other auth error is only logged and the run goes on, since
                // the data is already erased and verified.
                if (!isAuthError(deleteFailure) || e->code() == QLatin1String("requires-recent-login"))
                    std::rethrow_exception(deleteFailure);
                error("Auth delete after server erasure failed (uid=" + uid + ", op=user.delete, code=" + e->code() + ")");
            }
        }
        // Read again, as the account may have changed while the sign-in was being deleted. From
        // here on the run signs out, and that must not hit another account.
        const QString now = signedInUid();
        if (!now.isEmpty() && now != uid) throw IdentityChanged();
        // When the server deleted the sign-in, the sign-out runs even if no uid is reported any
        // more.
        if ((!now.isEmpty() || authUserDeleted) && auth) {
            std::exception_ptr signOutFailure;
            try {
                QCoro::Task<void> leaving = auth->signOut();
                co_await std::move(leaving);
            } catch (...) {
                signOutFailure = std::current_exception();
            }
            if (!self) co_return;
            if (signOutFailure) {
                error("Sign-out after server erasure failed (uid=" + uid + ", type=" + typeOf(signOutFailure) + ")");
                // A failed sign-out matters only if someone is still signed in. The run then ends
                // without a success message and keeps serverDeletionStarted_ set; otherwise it
                // goes on as if the sign-out had worked.
                if (!signedInUid().isEmpty()) {
                    dismissDeletionProgress();
                    showDeletionRetry(texts().accountDeletionRestartRequired());
                    co_return;
                }
            }
        }

        // Cut this process loose from the deleted account; each step on its own.
        const std::shared_ptr<AccountDatabase> database = services_->accountDatabase();
        // The lambdas hold the database and the steps by shared pointer, so this loop needs no
        // member of the controller. The array stays in the coroutine's frame, which keeps their
        // captures valid through each wait.
        const std::pair<const char *, std::function<QCoro::Task<void>()>> isolation[] = {
            {"regionalReset", [database]() -> QCoro::Task<void> { database->closeRegional(); co_return; }},
            {"firestoreReset", [database]() -> QCoro::Task<void> { database->resetAccessor(); co_return; }},
            {"clearUserDataPreferences", []() -> QCoro::Task<void> { Settings::clearUserDataPreferences(); co_return; }},
            {"attachmentsReset", [steps] { return steps->resetAttachments(); }},
        };
        for (const auto &[name, step] : isolation) {
            if (!step) continue;
            try {
                QCoro::Task<void> running = step();
                co_await std::move(running);
            } catch (...) {
                // Logged only: one failed step must not keep the others from running, and the
                // account is already gone.
                error("Post-deletion local isolation failed (uid=" + uid + ", op=" + QLatin1String(name) + ", type=" +
                      typeOf(std::current_exception()) + ")");
            }
        }
        if (!self) co_return;
        dismissDeletionProgress();
        AppNavigator::instance().replaceAll(QString::fromLatin1(AppNavigator::kWelcome));
        ToastService::showSuccess(QStringLiteral("Account Deleted"), ToastService::described(QStringLiteral("Your account has been deleted.")));
        // Cleared once everything has succeeded, so that a later deletion starts without the uid
        // and server state of this one.
        deletionUid_.clear();
        serverDeletionStarted_ = false;
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    // The writers are deliberately not restored here, since they would start up again under a
    // different account. initiateAccountDeletion signs that account out instead.
    if (typeOf(failure) == QLatin1String("AccountDeletionIdentityChangedException")) {
        dismissDeletionProgress();
        std::rethrow_exception(failure);
    }
    // Both flags are needed. If a first run timed out during the cloud erasure and a second one
    // fails with "unauthenticated", the local flag is false but the member is still true, and the
    // writers stay paused.
    if (!serverMayHaveStarted && !serverDeletionStarted_) {
        QCoro::Task<void> restoring = restoreWritersAfterPreServerAbort(cloudSyncWasOn, followed);
        co_await std::move(restoring);
        if (!self) co_return;
        writersRestored_ = true;
    }
    const firebase::FirebaseException *e = firebaseError(failure);
    // Auth errors split here. A stale sign-in ends with the restart message, while the rest,
    // "requires-recent-login" among them, go up to initiateAccountDeletion, which prompts or
    // reports. That method must not also report the ones finished here, so they return normally.
    if (isAuthError(failure)) {
        dismissDeletionProgress();
        if (!isStaleSignIn(e)) std::rethrow_exception(failure);
        error("Account deletion did not complete (uid=" + uid + ", op=deleteAccount, type=" + typeOf(failure) + ", code=" + e->code() + ")");
        showDeletionRetry(texts().accountDeletionRestartRequired());
        co_return;
    }
    error("Account deletion did not complete (uid=" + uid + ", op=deleteAccount, type=" + typeOf(failure) +
          (e ? ", code=" + e->code() : QString()) + ")");
    dismissDeletionProgress();
    const AppLocalizations t = texts();
    // Both predicates accept a null e, so a timeout or another plain exception falls through to
    // the last message. The stale case still matters after the auth branch above, because a
    // functions exception can carry "unauthenticated" without being an auth error.
    if (isTeamOwnerRefusal(e))
        showDeletionRetry(t.accountDeletionTeamOwnerBlocked(), t.accountDeletionTeamOwnerBlockedTitle());
    else if (isStaleSignIn(e))
        showDeletionRetry(t.accountDeletionRestartRequired());
    else
        showDeletionRetry(t.accountDeletionRetryTransient());
}

// Brings the paused writers back one after the other, as far as possible. Failures of the steps
// are logged and not passed on, so they neither stop the remaining writers nor replace the failure
// that caused the abort.
QCoro::Task<void> AccountSettingsController::restoreWritersAfterPreServerAbort(std::optional<bool> cloudSyncWasOn,
                                                                               std::optional<QString> followed) {
    const std::shared_ptr<DeletionSteps> steps = deletionSteps_;
    // The step is taken by value, so the function and its captures live in this coroutine's frame
    // until the step has ended. The writer's name serves the log line only.
    auto guarded = [](const char *writer, std::function<QCoro::Task<void>()> step) -> QCoro::Task<void> {
        if (!step) co_return;
        try {
            QCoro::Task<void> running = step();
            co_await std::move(running);
        } catch (...) {
            logger().w("[AccountDeletion] Writer restore failed during deletion abort (writer=" + QLatin1String(writer) +
                       ", type=" + typeOf(std::current_exception()) + ")");
        }
    };
    QCoro::Task<void> calendar = guarded("calendar", [steps] { return steps->startCalendar(); });
    co_await std::move(calendar);
    if (followed) {
        const QString id = *followed;
        QCoro::Task<void> realtime = guarded("realtime", [steps, id] { return steps->followSession(id); });
        co_await std::move(realtime);
    }
    // Tests whether the former state is known, not whether it was on. An unknown state is left as
    // it is.
    if (cloudSyncWasOn) {
        const bool on = isOn(cloudSyncWasOn);
        QCoro::Task<void> sync = guarded("cloudSync", [steps, on] { return steps->setCloudSync(on); });
        co_await std::move(sync);
    }
    QCoro::Task<void> fcm = guarded("fcm", [steps] { return steps->resumePushToken(); });
    co_await std::move(fcm);
    // Last of the writers; deleteAccount calls attachmentsReady only after this whole restore has
    // returned.
    QCoro::Task<void> attachments = guarded("attachments", [steps] { return steps->resumeAttachments(); });
    co_await std::move(attachments);
}

// Signs out the account that took the place of the confirmed one. The result is true when nobody
// is signed in at the end, whichever attempt achieved it.
QCoro::Task<bool> AccountSettingsController::handleDeletionIdentityChanged() {
    QPointer<AccountSettingsController> self(this);
    dismissDeletionProgress();
    warn(QStringLiteral("Account deletion aborted: signed-in account changed mid-flow"));
    const std::shared_ptr<DeletionSteps> steps = deletionSteps_;
    std::exception_ptr failure;
    try {
        {
            QCoro::Task<void> leaving = steps->logOut();
            co_await std::move(leaving);
        }
        // The logOut step may do nothing, as in OwnDeletionSteps, so the outcome is checked and a
        // remaining user is signed out directly.
        if (!currentUid().isEmpty()) {
            warn(QStringLiteral("Orchestrated logout left a user signed in; signing out directly"));
            if (firebase::FirebaseApp *app = cloudApp()) {
                QCoro::Task<void> leaving = app->auth().signOut();
                co_await std::move(leaving);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        error("Logout after identity change failed: " + typeOf(failure));
        // The pinned account and the server flag are dropped here because the orderly sign-out did
        // not finish, so a later deletion doesn't inherit them. The controller may be gone by now,
        // hence the guard.
        if (self) {
            self->serverDeletionStarted_ = false;
            self->deletionUid_.clear();
        }
        // A last direct attempt with its own handler. Its failure is only logged, since the check
        // below decides by who is actually signed in.
        try {
            if (firebase::FirebaseApp *app = cloudApp()) {
                QCoro::Task<void> leaving = app->auth().signOut();
                co_await std::move(leaving);
            }
        } catch (...) {
            error("Direct sign-out retry after identity change failed: " + typeOf(std::current_exception()));
        }
    }
    // Judges by the present state and not by the errors above: a logout that threw but left nobody
    // signed in still counts as success.
    if (currentUid().isEmpty()) {
        (void)ToastService::showError(QStringLiteral("Account not deleted"),
                                ToastService::described(QStringLiteral("The signed-in account changed, so Rozi stopped before deleting it. "
                                                                       "Sign in with your original account to finish deleting it.")));
        co_return true;
    }
    (void)ToastService::showError(QStringLiteral("Sign-out failed"),
                            ToastService::described(QStringLiteral(
                                "Rozi stopped before deleting the signed-in account, but could not sign it out. Please sign out "
                                "manually, then sign in with your original account to finish deleting it.")));
    co_return false;
}

/*
 * Runs calendar connects, disconnects and the switch to meeting reminders as coroutines over the
 * cloud, notices and follow-ups of its Environment. One flag, busy_, lets a single connect or
 * disconnect run at a time, whichever provider it is for. Each coroutine notes generation_ at its
 * start and compares it after a suspension; resetUserData() and the destructor raise it, so older
 * runs leave without touching state or showing toasts. A new connection is followed by analytics
 * and, for the primary calendar, by turning reminders on and asking for notification permission.
 * State changes are announced through changed(), and results reach the user as toasts if these can
 * be shown.
 */
#include "features/calendar/calendar_connect_controller.h"

#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <firebase/errors.h>

#include <QPointer>

#include <stdexcept>

namespace {

const QString kTag = QStringLiteral("[CalendarConnectController] ");

AppLocalizations texts() { return LocalizationManager::currentOrEnglish(); }

}  // namespace

QString calendarConnectSourceName(CalendarConnectSource source) {
    return source == CalendarConnectSource::card ? QStringLiteral("card") : QStringLiteral("settings");
}

QString calendarConnectProviderName(CalendarConnectProvider provider) {
    // Also used as plain text names, so anything other than google reads as "microsoft".
    return provider == CalendarConnectProvider::google ? QStringLiteral("google") : QStringLiteral("microsoft");
}


CalendarConnectController::CalendarConnectController(Environment environment, QObject *parent)
    : QObject(parent), env_(std::move(environment)) {
    // The other methods dereference these three without checks and rely on this test.
    if (!env_.cloud || !env_.notices || !env_.followUps)
        throw std::invalid_argument("CalendarConnectController needs its cloud, notices and follow-ups");
}

CalendarConnectController::~CalendarConnectController() {
    // Raised before cancelling, because cancel may resume the waiting coroutine at once. The
    // QPointer guards are still set during this body, so the generation is what makes that
    // coroutine leave.
    ++generation_;
    // The member is emptied before the function runs, so nothing that runs during the cancel can
    // destroy or call it a second time.
    if (googleCancel_) std::exchange(googleCancel_, {})();
}

CalendarConnectionState CalendarConnectController::currentState() const {
    return env_.cloud->state();
}

std::optional<QString> CalendarConnectController::outlookAttemptId() const {
    return outlookConnect_ ? outlookConnect_->attemptId() : std::nullopt;
}

std::optional<QString> CalendarConnectController::outlookAdminConsentUrl() const {
    return outlookConnect_ ? outlookConnect_->adminConsentUrl() : std::nullopt;
}

// True only for a failed attempt whose id is that of the current Outlook connect object. A failure
// left by an earlier object, or with no object at all, does not count.
bool CalendarConnectController::ownsFailedOutlookAttempt(const CalendarConnectAttempt &attempt) const {
    const auto id = outlookAttemptId();
    return attempt.status == CalendarConnectAttemptStatus::failed && id && attempt.id == *id;
}

std::optional<CalendarAccount> CalendarConnectController::accountFor(const std::optional<QString> &connectionId) const {
    // No id means an account that is still to be added, so there is nothing to look up.
    if (!connectionId) return std::nullopt;
    for (const CalendarAccount &a : currentState().accounts())
        if (a.id == *connectionId) return a;
    return std::nullopt;
}

// Chooses where an added account goes. With no calendar at all it becomes "primary"; otherwise
// nullopt asks for a new extra connection. One extra account without a primary already gives
// nullopt.
std::optional<QString> CalendarConnectController::addTarget() const {
    const CalendarConnectionState s = currentState();
    if (!s.connected && s.extraAccounts.empty()) return QStringLiteral("primary");
    return std::nullopt;
}

void CalendarConnectController::toast(ToastKind kind, const QString &title, const QString &description) {
    env_.notices->toast(kind, title, description);
}

static bool canToastNow(const CalendarConnectController::Environment &env) { return env.notices->canToast(); }

void CalendarConnectController::logAnalytics(QCoro::Task<void> call) {
    // The task is passed as a parameter, not captured: parameters live in the coroutine frame,
    // while captures would die with the temporary lambda at the first suspension. Exceptions end
    // here as a warning, so a failed log cannot disturb a connect.
    fireAndForget(
        [](QCoro::Task<void> logging) -> QCoro::Task<void> {
            try {
                co_await std::move(logging);
            } catch (const std::exception &e) {
                logger().w(kTag + QStringLiteral("Calendar analytics failed"), LogError(e));
            }
        }(std::move(call)),
        kTag + QStringLiteral("Calendar analytics failed"), FailureLogLevel::Warning);
}

// ---- Google ----

QCoro::Task<void> CalendarConnectController::connectGoogle(CalendarConnectSource source, QString connectionId) {
    QCoro::Task<void> running = runGoogle(std::optional<QString>(connectionId), source);
    co_await std::move(running);
}

QCoro::Task<void> CalendarConnectController::addGoogle() {
    QCoro::Task<void> running = runGoogle(addTarget(), CalendarConnectSource::settings);
    co_await std::move(running);
}

void CalendarConnectController::cancelGoogle() {
    // Just requests the cancel. busy_ stays set until runGoogle() resumes, sees its cancelled flag
    // and cleans up.
    if (googleCancel_) googleCancel_();
}

// Common end of a Google run. The source, provider and retry advice are kept on purpose, so that
// the card can still show the advice after busy_ is released.
void CalendarConnectController::googleCleanUp() {
    googleCancel_ = {};
    googleWaitingInBrowser_ = false;
    busy_ = false;
    changed();
}

QCoro::Task<void> CalendarConnectController::runGoogle(std::optional<QString> connectionId, CalendarConnectSource source) {
    // busy_ is shared with Outlook and disconnect, so a second request is dropped silently, not
    // queued.
    if (busy_) co_return;
    const int generation = generation_;
    // An empty optional compares unequal to a string, so nullopt (a new account) and any id other
    // than "primary" count as extra.
    const bool extra = connectionId != QStringLiteral("primary");
    // Read before the sign-in, while the state still describes the account being reconnected. A
    // mismatch message names this address; for a new account it stays empty.
    const std::optional<QString> reconnectEmail = extra ? (accountFor(connectionId) ? accountFor(connectionId)->email : std::nullopt)
                                                        : std::nullopt;
    // Tells a user's cancel from a failure once the sign-in ends. It is shared because the hook
    // stored in the controller writes it and this coroutine reads it.
    auto cancelled = std::make_shared<bool>(false);
    busy_ = true;
    googleRetryRecommended_ = false;
    connectSource_ = source;
    connectProvider_ = CalendarConnectProvider::google;
    // Announced before the first suspension, so observers see the busy state as soon as the run
    // has begun.
    changed();

    QPointer<CalendarConnectController> self(this);
    try {
        std::unique_ptr<GoogleCalendarAuth> auth = env_.cloud->makeGoogleAuth(env_.cloud->googleConfig(extra));
        // The sign-in passes a cancel function here while it can be cancelled and an empty one
        // when it no longer can.
        auth->registerCancel = [self, generation, cancelled](std::function<void()> cancel) {
            if (!self) return;
            // After a reset nobody would hold the function, so the late sign-in is cancelled at
            // once instead of being stored into the new session.
            if (self->generation_ != generation) {
                if (cancel) cancel();
                return;
            }
            if (cancel)
                self->googleCancel_ = [cancelled, cancel] {
                    *cancelled = true;
                    cancel();
                };
            else
                self->googleCancel_ = {};
            // The waiting flag follows the cancel function: present means waiting, empty means the
            // wait is over.
            self->googleWaitingInBrowser_ = bool(cancel);
            self->changed();
        };
        CalendarAuthResult result;
        if (extra) {
            QCoro::Task<CalendarAuthResult> managing = auth->manageConnection(connectionId);
            result = co_await std::move(managing);
        } else {
            QCoro::Task<CalendarAuthResult> authenticating = auth->authenticate();
            result = co_await std::move(authenticating);
        }
        // self is tested first, since reading generation_ of a destroyed controller would be
        // invalid. A stale run must not clean up either: the reset has already cleared the state,
        // and busy_ may belong to a newer run.
        if (!self || self->generation_ != generation) co_return;
        if (*cancelled) {
            googleCleanUp();
            co_return;
        }
        // An account that was already connected is a success too, but is neither logged as new nor
        // allowed to switch reminders on again.
        if (result.success && !result.alreadyConnected) {
            QCoro::Task<void> following = afterNewConnection(QStringLiteral("google"), source, extra);
            co_await std::move(following);
            if (!self) co_return;
        }
        // Checked a second time because the follow-up steps suspend as well, for instance on the
        // permission prompt.
        if (generation_ != generation) co_return;
        if (extra) {
            showManagementResult(result, false, reconnectEmail);
            googleCleanUp();
            co_return;
        }
        // Stored even if no toast can be shown, and announced by the changed() in googleCleanUp().
        googleRetryRecommended_ = result.reason == CalendarAuthFailureReason::retryRecommended;
        if (canToastNow(env_)) {
            const AppLocalizations t = texts();
            if (result.success)
                toast(ToastKind::success, t.calendarConnected(), t.calendarSyncActive());
            else
                toast(ToastKind::error, t.error(),
                      googleRetryRecommended_ ? t.calendarConnectRetryRecommended() : t.calendarSyncInactive());
        }
        googleCleanUp();
        co_return;
    } catch (const std::exception &e) {
        if (!self || self->generation_ != generation) co_return;
        // A cancel may surface as an exception instead of a result; it then ends silently as well.
        if (*cancelled) {
            googleCleanUp();
            co_return;
        }
        logger().e(kTag + QStringLiteral("Calendar connect failed"), LogError(e));
        // An extra account goes through the same messages as a returned failure, while the primary
        // shows the exception's own text.
        if (extra) showManagementResult(CalendarAuthResult::failed(), false, reconnectEmail);
        else if (canToastNow(env_)) toast(ToastKind::error, texts().error(), QString::fromUtf8(e.what()));
    }
    // Reached after a caught failure; the paths inside the try block have cleaned up or left on
    // their own.
    googleCleanUp();
}

// ---- Outlook ----

QCoro::Task<void> CalendarConnectController::connectMicrosoft(CalendarConnectSource source, QString connectionId) {
    QCoro::Task<void> running = runMicrosoft(std::optional<QString>(connectionId), source);
    co_await std::move(running);
}

QCoro::Task<void> CalendarConnectController::addMicrosoft(bool retryExtra) {
    // A retry of an extra account passes nullopt directly, so it is not turned into a primary
    // connect when addTarget() would choose "primary".
    QCoro::Task<void> running = runMicrosoft(retryExtra ? std::nullopt : addTarget(), CalendarConnectSource::settings);
    co_await std::move(running);
}

// Ends the visible wait at once and drops the failure reason. busy_ is left alone: the running
// coroutine releases it in outlookCleanUp() after its await returns. The connect object stays, so
// its attempt id can still be read.
void CalendarConnectController::cancelMicrosoft() {
    if (outlookConnect_) outlookConnect_->cancel();
    const CalendarConnectionState s = currentState();
    knownOutlookAttemptId_ = s.connectAttempt ? std::optional(s.connectAttempt->id) : std::nullopt;
    outlookWaiting_ = false;
    outlookFinished_ = true;
    outlookStartedAt_.reset();
    outlookFailureReason_.reset();
    changed();
}

// Common end of an Outlook run. The failure reason and connect object survive it, because the card
// still needs the reason and the administrator's link afterwards.
void CalendarConnectController::outlookCleanUp() {
    busy_ = false;
    outlookWaiting_ = false;
    outlookFinished_ = true;
    outlookStartedAt_.reset();
    const CalendarConnectionState s = currentState();
    knownOutlookAttemptId_ = s.connectAttempt ? std::optional(s.connectAttempt->id) : std::nullopt;
    changed();
}

QCoro::Task<void> CalendarConnectController::runMicrosoft(std::optional<QString> connectionId, CalendarConnectSource source) {
    if (busy_) co_return;
    const int generation = generation_;
    const CalendarConnectionState state = currentState();
    const bool extra = connectionId != QStringLiteral("primary");
    const std::optional<QString> reconnectEmail = extra ? (accountFor(connectionId) ? accountFor(connectionId)->email : std::nullopt)
                                                        : std::nullopt;
    // Matters only for the primary target: a connected Microsoft primary that needs reconnecting
    // is renewed. A Google primary, or none, gives false.
    const bool reconnectPrimary = state.connected && state.provider == CalendarProvider::microsoft && state.reconnectRequired;

    // Replaces the object of the previous run, and with it that run's attempt id and consent link.
    outlookConnect_ = env_.cloud->makeMicrosoftConnect();
    MicrosoftCalendarConnect *connect = outlookConnect_.get();
    outlookTargetConnectionId_ = connectionId;
    busy_ = true;
    outlookWaiting_ = true;
    outlookFinished_ = false;
    outlookFailureReason_.reset();
    googleRetryRecommended_ = false;
    // Notes the attempt already in the state before this run adds its own; with none there it is
    // empty.
    knownOutlookAttemptId_ = state.connectAttempt ? std::optional(state.connectAttempt->id) : std::nullopt;
    connectSource_ = source;
    connectProvider_ = CalendarConnectProvider::microsoft;
    // The card measures its pending hint from this moment.
    outlookStartedAt_ = Clock::instance().now();
    changed();

    QPointer<CalendarConnectController> self(this);
    try {
        CalendarAuthResult result;
        if (extra) {
            QCoro::Task<CalendarAuthResult> connecting = connect->connectExtra(connectionId);
            result = co_await std::move(connecting);
        } else {
            QCoro::Task<CalendarAuthResult> connecting = connect->connect(reconnectPrimary);
            result = co_await std::move(connecting);
        }
        if (!self || self->generation_ != generation) co_return;
        // The wait ends here, before the follow-up steps, so the browser notice is gone while a
        // permission prompt may be open. busy_ stays set until outlookCleanUp().
        outlookWaiting_ = false;
        outlookFinished_ = true;
        outlookStartedAt_.reset();
        outlookFailureReason_ = result.reason;
        changed();
        if (result.success && !result.alreadyConnected) {
            QCoro::Task<void> following = afterNewConnection(QStringLiteral("microsoft"), source, extra);
            co_await std::move(following);
            if (!self) co_return;
        }
        if (generation_ != generation) co_return;
        if (extra) {
            // The `true` selects the Outlook wording for a plain failure.
            showManagementResult(result, true, reconnectEmail);
        } else if (canToastNow(env_)) {
            const AppLocalizations t = texts();
            if (result.success) toast(ToastKind::success, t.calendarConnected(), t.calendarSyncActive());
            else if (result.reason == CalendarAuthFailureReason::failed)
                toast(ToastKind::error, t.error(), t.calendarConnectFailed());
            // Every other reason shows on the card and the settings screen.
        }
    } catch (const std::exception &e) {
        if (!self || self->generation_ != generation) co_return;
        logger().w(kTag + QStringLiteral("Outlook calendar connect failed"), LogError(e));
        if (canToastNow(env_)) toast(ToastKind::error, texts().error(), texts().calendarConnectFailed());
    }
    // Both success and failure arrive here, so the stale test is repeated before busy_ is
    // released.
    if (!self || generation_ != generation) co_return;
    outlookCleanUp();
}

void CalendarConnectController::showManagementResult(const CalendarAuthResult &result, bool microsoft,
                                                     const std::optional<QString> &reconnectEmail) {
    // Toasts are the sole output of this method, so without them nothing is left to do.
    if (!canToastNow(env_)) return;
    const AppLocalizations t = texts();
    using R = CalendarAuthFailureReason;
    // Tested before success because a result can be both, and it would otherwise be announced as a
    // new connection. Reasons without a branch below show nothing.
    if (result.alreadyConnected) toast(ToastKind::info, t.calendarAccountAlreadyConnected());
    else if (result.success) toast(ToastKind::success, t.calendarConnected(), t.calendarSyncActive());
    else if (result.reason == R::accountLimitReached) toast(ToastKind::error, t.error(), t.calendarAccountLimitReached());
    else if (result.reason == R::accountMismatch && reconnectEmail)
        toast(ToastKind::error, t.error(), t.calendarAccountMismatchNamed(*reconnectEmail));
    else if (result.reason == R::accountMismatch) toast(ToastKind::error, t.error(), t.calendarAccountMismatch());
    else if (result.reason == R::failed && microsoft) toast(ToastKind::error, t.error(), t.calendarConnectFailed());
    else if (result.reason == R::failed) toast(ToastKind::error, t.error(), t.calendarAddFailed());
}

void CalendarConnectController::clearFinishedOutlookState() {
    // Refuses while a run is active, since it would drop the object that run is waiting on.
    if (busy_ || outlookWaiting_) return;
    outlookFinished_ = false;
    const CalendarConnectionState s = currentState();
    // If the state still carries this controller's own failed attempt, its object, reason and
    // target are kept, so the failure can go on being shown. Otherwise they go back to their
    // starting values.
    if (!s.connectAttempt || !ownsFailedOutlookAttempt(*s.connectAttempt)) {
        outlookConnect_.reset();
        outlookFailureReason_.reset();
        outlookTargetConnectionId_ = QStringLiteral("primary");
    }
    knownOutlookAttemptId_.reset();
    googleRetryRecommended_ = false;
    changed();
}

// ---- Disconnect ----

QCoro::Task<void> CalendarConnectController::disconnect(QString connectionId) {
    if (busy_) co_return;
    const int generation = generation_;
    const bool primary = connectionId == QLatin1String("primary");
    // Taken before the call, because the state may no longer list the account afterwards and the
    // toast needs its name.
    const std::optional<CalendarAccount> account = accountFor(connectionId);
    busy_ = true;
    disconnecting_ = true;
    disconnectingConnectionId_ = connectionId;
    changed();

    QPointer<CalendarConnectController> self(this);
    try {
        if (primary) {
            QCoro::Task<firebase::Map> calling = env_.cloud->call(QStringLiteral("disconnectCalendar"), {});
            co_await std::move(calling);
        } else {
            QCoro::Task<firebase::Map> calling = env_.cloud->call(
                QStringLiteral("manageCalendarConnections"),
                firebase::Map{{QStringLiteral("action"), QStringLiteral("remove")}, {QStringLiteral("connectionId"), connectionId}});
            const firebase::Map answer = co_await std::move(calling);
            const firebase::Value removed = answer.value(u"removed");
            // Only a boolean true counts as removed. A missing value or one of another type throws
            // and ends in the error toast below.
            if (removed.type() != firebase::ValueType::Boolean || !removed.toBool())
                throw std::runtime_error("Calendar removal failed");
        }
        if (!self || generation_ != generation) co_return;
        const auto accounts = currentState().accounts();
        // The removed id is filtered out because the state may still list it. With "primary" and
        // "x" listed, removing "x" leaves one; with just "x" listed, none remain.
        const bool othersRemain = std::any_of(accounts.begin(), accounts.end(),
                                              [&](const CalendarAccount &a) { return a.id != connectionId; });
        // Without a calendar there are no meetings to detect, so reminders go off with the last
        // account.
        if (!othersRemain) {
            QCoro::Task<bool> turningOff = env_.followUps->setAutoDetectMeetings(false);
            co_await std::move(turningOff);
            if (!self) co_return;
        }
        if (generation_ != generation) co_return;
        if (canToastNow(env_)) {
            const AppLocalizations t = texts();
            QString name;
            // The address is preferred; without one the provider's name is used, and an account
            // that was not found falls back to the Google name.
            if (account && account->email) name = *account->email;
            else if (account && account->provider == CalendarProvider::microsoft) name = t.outlookCalendar();
            else name = t.googleCalendarProviderName();
            toast(ToastKind::info, t.disconnect(), othersRemain ? t.calendarAccountDisconnected(name) : t.calendarSyncInactive());
        }
    } catch (const std::exception &e) {
        if (!self || generation_ != generation) co_return;
        logger().e(kTag + QStringLiteral("Calendar disconnect failed"), LogError(e));
        if (canToastNow(env_)) {
            // A Firebase error carries its text in message(); for other exceptions what() is used.
            // This text is shown for the primary, and extra accounts get a fixed message.
            const auto *functions = dynamic_cast<const firebase::FirebaseException *>(&e);
            const QString text = functions ? functions->message() : QString::fromUtf8(e.what());
            toast(ToastKind::error, texts().error(), primary ? text : texts().calendarRemoveFailed());
        }
    }
    if (!self || generation_ != generation) co_return;
    busy_ = false;
    disconnecting_ = false;
    disconnectingConnectionId_.reset();
    changed();
}

// ---- Meeting reminders ----

QCoro::Task<void> CalendarConnectController::afterNewConnection(QString provider, CalendarConnectSource source, bool extra) {
    // Logged for extra accounts too and not awaited, so slow analytics do not hold up the steps
    // below.
    logAnalytics(env_.followUps->logConnected(provider, calendarConnectSourceName(source)));
    // An extra account leaves the reminder setting as the user has it.
    if (extra) co_return;
    QCoro::Task<void> enabling = enableReminders();
    co_await std::move(enabling);
}

QCoro::Task<void> CalendarConnectController::enableReminders() {
    const int generation = generation_;
    QPointer<CalendarConnectController> self(this);
    QCoro::Task<bool> turningOn = env_.followUps->setAutoDetectMeetings(true);
    // The returned bool is not used: the permission request follows either way unless the call
    // throws.
    co_await std::move(turningOn);
    if (!self || generation_ != generation) co_return;
    QCoro::Task<void> asking = ensureNotificationPermissionAndRegister();
    co_await std::move(asking);
}

// The card's reminders action. It does not take busy_, and it logs only after the setting and
// permission steps have finished in the same generation.
QCoro::Task<void> CalendarConnectController::enableMeetingReminders() {
    const int generation = generation_;
    QPointer<CalendarConnectController> self(this);
    QCoro::Task<void> enabling = enableReminders();
    co_await std::move(enabling);
    if (!self || generation_ != generation) co_return;
    logAnalytics(env_.followUps->logRemindersEnabled(QStringLiteral("card")));
}

QCoro::Task<void> CalendarConnectController::ensureNotificationPermissionAndRegister() {
    const int generation = generation_;
    QPointer<CalendarConnectController> self(this);
    QCoro::Task<QString> asking = env_.followUps->requestNotificationPermission();
    const QString status = co_await std::move(asking);
    if (!self || generation_ != generation) co_return;
    // Denied warns that notifications are off, granted or provisional registers the push token,
    // and any other status does nothing.
    if (status == QLatin1String("denied")) {
        if (canToastNow(env_))
            toast(ToastKind::warning, texts().pushNotificationsOffTitle(), texts().pushNotificationsOffDescription());
    } else if (status == QLatin1String("granted") || status == QLatin1String("provisional")) {
        QCoro::Task<void> registering = env_.followUps->registerPushToken();
        co_await std::move(registering);
    }
}

// ---- Reset ----

QCoro::Task<void> CalendarConnectController::resetUserData() {
    // Raised before the cancels, so a coroutine they resume at once sees it is stale and leaves
    // without a toast or clean-up.
    ++generation_;
    // Moved out first, so the member is already null while cancel() runs; the object is destroyed
    // when this statement ends.
    if (auto connect = std::move(outlookConnect_)) connect->cancel();
    cancelGoogle();
    // Cleared by hand because a stale registerCancel call returns before it would empty the hook.
    googleCancel_ = {};
    // The stale runs skip their own clean-up, so their flags have to be released here or the
    // controller would stay busy for the next user.
    busy_ = false;
    disconnecting_ = false;
    disconnectingConnectionId_.reset();
    googleWaitingInBrowser_ = false;
    googleRetryRecommended_ = false;
    outlookWaiting_ = false;
    outlookFinished_ = false;
    outlookFailureReason_.reset();
    knownOutlookAttemptId_.reset();
    outlookStartedAt_.reset();
    connectSource_.reset();
    connectProvider_.reset();
    outlookTargetConnectionId_ = QStringLiteral("primary");
    changed();
    co_return;
}

/*
 * Settles whether a macOS capture may use system audio, and lets the user choose through dialogs
 * when it may not. ensureScreenRecordingPermission queries and requests the permission, then falls
 * back to a dialog that can open the system settings. While the user is there, a one-second timer
 * and each return to the foreground run checkPermissionStatus, which completes the shared
 * pendingSettingsWait_ once access is granted. That wakes openSettingsFromDialog, which answers
 * the dialog, and the answer becomes the decision. Closing the dialog or disposing of the helper
 * completes the same wait with false. A separate dialog handles captures that failed to start.
 */
#include "audio_permission_helper.h"

#include "core/config/app_state_controller.h"
#include "l10n/localization_manager.h"
#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "features/capture/audio_capture_dialogs.h"
#include "runtime/logger.h"

namespace {
AppLocalizations texts() {
    // Before a localization manager exists the dialogs still get texts, in English.
    if (LocalizationManager *manager = LocalizationManager::current()) return manager->localizations();
    return lookupAppLocalizations(LocaleId{QStringLiteral("en"), {}});
}
}  // namespace

QString macOsPermissionDecisionText(MacOsPermissionDecision d) {
    switch (d) {
    case MacOsPermissionDecision::granted: return QStringLiteral("MacOsPermissionDecision.granted");
    case MacOsPermissionDecision::micOnly: return QStringLiteral("MacOsPermissionDecision.micOnly");
    case MacOsPermissionDecision::unavailable: return QStringLiteral("MacOsPermissionDecision.unavailable");
    // Leaves the switch so that `cancelled` shares the final return with values outside the enum.
    // Without a default label, compilers can warn when a new enumerator is not handled.
    case MacOsPermissionDecision::cancelled: break;
    }
    return QStringLiteral("MacOsPermissionDecision.cancelled");
}

QString macOsCaptureFailureDecisionText(MacOsCaptureFailureDecision d) {
    switch (d) {
    case MacOsCaptureFailureDecision::retry: return QStringLiteral("MacOsCaptureFailureDecision.retry");
    case MacOsCaptureFailureDecision::micOnly: return QStringLiteral("MacOsCaptureFailureDecision.micOnly");
    // Same scheme as above: `cancelled` and unknown values end at the last return.
    case MacOsCaptureFailureDecision::cancelled: break;
    }
    return QStringLiteral("MacOsCaptureFailureDecision.cancelled");
}

// Picks the text, a flag and a reason string for a missing microphone permission. The order
// matters: a permission that looks stuck after earlier success wins over whatever status is
// reported.
MacosMicrophonePermissionGuidance macosMicrophonePermissionGuidance(const PermissionsResult &result, const QString &restrictedText,
                                                                    const QString &deniedText, const QString &stuckText) {
    if (result.microphoneLikelyStuckAfterPriorSuccess) return {stuckText, false, QStringLiteral("stuck_after_prior_success")};
    if (result.microphoneAuthorizationStatus == QStringLiteral("restricted")) return {restrictedText, false, QStringLiteral("restricted")};
    // The only case with the flag set. A status of "denied" is passed through as the reason, while
    // an absent status becomes "permission_denied".
    return {deniedText, true, result.microphoneAuthorizationStatus.value_or(QStringLiteral("permission_denied"))};
}

// One wait for the user to come back from the settings, shared by the waiting coroutine, the
// permission checks and the cancelling code.
struct MacOsAudioPermissionHelper::SettingsWait {
    AsyncEvent done;
    bool granted = false;
    void complete(bool value) {
        // The first result counts. A cancel that follows a grant cannot turn it back into a
        // refusal.
        if (done.isSet()) return;
        // Stored before the event is set, because the waiter reads it as soon as it wakes.
        granted = value;
        done.set();
    }
};

// Shared by a dialog and the settings coroutine it starts, so that the coroutine can tell after an
// await whether its dialog is still there.
struct MacOsAudioPermissionHelper::DialogState {
    bool open = true;
};

MacOsAudioPermissionHelper::MacOsAudioPermissionHelper(AppStateController *appState, QObject *parent)
    : QObject(parent) {
    // Without an app state controller there is no check on returning to the foreground, and only
    // the poll timer notices a grant.
    if (auto *app = appState) {
        QPointer<AppStateController> guard(app);
        foregroundConnection_ = connect(app, &AppStateController::isForegroundChanged, this, [this, guard] {
            if (guard) didChangeAppLifecycleState(guard->isForeground());
        });
    }
}

MacOsAudioPermissionHelper::~MacOsAudioPermissionHelper() { dispose(); }

void MacOsAudioPermissionHelper::dispose() {
    // Runs once: the destructor calls it too, possibly after an explicit dispose().
    if (disposed_) return;
    disposed_ = true;
    disconnect(foregroundConnection_);
    // Wakes a coroutine that is still waiting, with false, instead of leaving it to its timeout.
    cancelPendingSettingsWait();
}

void MacOsAudioPermissionHelper::didChangeAppLifecycleState(bool resumed) {
    // Cheap on ordinary app switches, since the check returns at once when no settings wait is
    // pending.
    if (resumed) fireAndForget(checkPermissionStatus(), QStringLiteral("Screen Recording permission check failed"));
}

QCoro::Task<MacOsPermissionDecision> MacOsAudioPermissionHelper::ensureScreenRecordingPermission(bool /*forceDialog*/) {
    QPointer<MacOsAudioPermissionHelper> self(this);
    const PermissionsResult permissions = co_await Zuveziroz::instance().getPermissionsStatus();
    // The helper may have been destroyed during the await, so this is tested before going on; a
    // vanished helper counts as cancelled.
    if (!self) co_return MacOsPermissionDecision::cancelled;
    if (permissions.systemAudio == PermissionStatus::granted) co_return MacOsPermissionDecision::granted;
    if (permissions.systemAudio == PermissionStatus::unavailable) co_return MacOsPermissionDecision::unavailable;
    // Only an undetermined permission is requested from the system. If that request ends neither
    // granted nor unavailable, it continues to the dialog, just like a permission that was already
    // denied.
    if (permissions.systemAudio == PermissionStatus::undetermined) {
        const PermissionStatus requested = co_await Zuveziroz::instance().requestSystemAudioPermission();
        if (!self) co_return MacOsPermissionDecision::cancelled;
        if (requested == PermissionStatus::granted) co_return MacOsPermissionDecision::granted;
        if (requested == PermissionStatus::unavailable) co_return MacOsPermissionDecision::unavailable;
    }
    QCoro::Task<MacOsPermissionDecision> dialog = showScreenRecordingDialog(true);
    co_return co_await std::move(dialog);
}

QCoro::Task<MacOsPermissionDecision> MacOsAudioPermissionHelper::showScreenRecordingDialog(bool allowMicOnly) {
    auto &dialogs = AudioCaptureDialogs::instance();
    // With nothing to show a dialog in, the capture goes on with the microphone alone if the
    // caller allows it; otherwise it is cancelled.
    if (!dialogs.hasView()) co_return allowMicOnly ? MacOsPermissionDecision::micOnly : MacOsPermissionDecision::cancelled;
    QPointer<MacOsAudioPermissionHelper> self(this);
    auto state = std::make_shared<DialogState>();
    const AppLocalizations t = texts();
    // `waitingForSettings` and `dialogError` are starting values that openSettingsFromDialog
    // updates while the dialog is showing.
    const QVariantMap arguments{{QStringLiteral("title"), t.screenRecording()},
                                {QStringLiteral("message"), t.screenRecordingPermissionDeniedSettings()},
                                {QStringLiteral("waitingText"), t.screenRecording() + QStringLiteral("…")},
                                {QStringLiteral("allowMicOnly"), allowMicOnly},
                                {QStringLiteral("waitingForSettings"), false},
                                {QStringLiteral("dialogError"), QString()},
                                {QStringLiteral("cancel"), t.cancel()},
                                {QStringLiteral("microphone"), t.microphone()},
                                {QStringLiteral("openSettings"), t.openSettings()}};
    // Opening the settings is an action and not an answer, so the dialog stays up and the await
    // below continues. The kind is compared because the signal comes from an instance shared with
    // other dialogs.
    const QMetaObject::Connection action =
        connect(&dialogs, &AudioCaptureDialogs::actionRequested, this, [this, state](const QString &kind, const QString &name) {
            if (kind == QLatin1String(AudioCaptureDialogs::kScreenRecording) && name == QStringLiteral("openSettings") && state->open)
                fireAndForget(openSettingsFromDialog(state), QStringLiteral("Opening Screen Recording settings failed"));
        });
    const QString awaitedLabel = QString::fromLatin1(AudioCaptureDialogs::kScreenRecording);
    const QString answer = co_await dialogs.show(awaitedLabel, arguments);
    // Must come before the wait is cancelled: the coroutine woken by that sees a closed dialog and
    // leaves without updating it.
    state->open = false;
    QObject::disconnect(action);
    if (self) cancelPendingSettingsWait();
    if (answer == QStringLiteral("granted")) co_return MacOsPermissionDecision::granted;
    // Accepted only if the option was offered. Any other answer, including an empty one, counts as
    // cancelled.
    if (answer == QStringLiteral("micOnly") && allowMicOnly) co_return MacOsPermissionDecision::micOnly;
    co_return MacOsPermissionDecision::cancelled;
}

QCoro::Task<void> MacOsAudioPermissionHelper::openSettingsFromDialog(std::shared_ptr<DialogState> state) {
    const QString kind = QString::fromLatin1(AudioCaptureDialogs::kScreenRecording);
    auto &dialogs = AudioCaptureDialogs::instance();
    QPointer<MacOsAudioPermissionHelper> self(this);
    if (pendingSettingsWait_) co_return;  // the button is disabled while waiting
    // Shows the waiting state and clears an earlier error before the launch; both are set again if
    // it fails.
    dialogs.update(kind, QStringLiteral("waitingForSettings"), true);
    dialogs.update(kind, QStringLiteral("dialogError"), QString());
    const bool launched = launchSettingsAndAwait();
    if (!state->open) co_return;
    if (!launched) {
        dialogs.update(kind, QStringLiteral("waitingForSettings"), false);
        dialogs.update(kind, QStringLiteral("dialogError"), texts().couldNotOpenSystemSettings());
        co_return;
    }
    // Resumes on a grant, on a cancel or after the time limit; the last two both come back as
    // false.
    const bool granted = co_await awaitPermissionAfterSettings();
    if (!self || !state->open) co_return;
    if (granted) {
        // The dialog instance is shared, so it is answered only while it still shows this kind.
        // The answer resumes showScreenRecordingDialog, which returns `granted`.
        if (dialogs.kind() == kind) dialogs.answer(QStringLiteral("granted"));
        co_return;
    }
    // The dialog stays open with an error text and leaves its waiting state, so the user can try
    // the settings again.
    dialogs.update(kind, QStringLiteral("waitingForSettings"), false);
    dialogs.update(kind, QStringLiteral("dialogError"), texts().screenRecordingPermissionDeniedSettings());
}

// Opens the settings pane and sets up the wait and its timer, but does not wait itself;
// awaitPermissionAfterSettings does that. If the pane cannot be opened, an existing wait stays
// untouched.
bool MacOsAudioPermissionHelper::launchSettingsAndAwait() {
    if (!AudioCaptureDialogs::openSystemSettings(QString::fromLatin1(kScreenRecordingPane))) {
        logger().w(QStringLiteral("Failed to open Screen Recording settings on macOS"));
        return false;
    }
    // A waiter from an earlier launch is released with false before its wait is replaced, so it
    // does not hang until its timeout.
    if (pendingSettingsWait_) pendingSettingsWait_->complete(false);
    pendingSettingsWait_ = std::make_shared<SettingsWait>();
    if (settingsPollTimer_) settingsPollTimer_->deleteLater();
    settingsPollTimer_ = Clock::instance().createTimer(this);
    // Polling catches a grant made while the app stays in the background, where no foreground
    // change would trigger a check.
    connect(settingsPollTimer_, &ClockTimer::timeout, this,
            [this] { fireAndForget(checkPermissionStatus(), QStringLiteral("Screen Recording permission check failed")); });
    settingsPollTimer_->start(std::chrono::seconds(1));
    return true;
}

QCoro::Task<bool> MacOsAudioPermissionHelper::awaitPermissionAfterSettings() {
    QPointer<MacOsAudioPermissionHelper> self(this);
    // A local copy, because the member can be reset or replaced while this coroutine is suspended.
    auto wait = pendingSettingsWait_;
    bool granted = false;
    if (wait) {
        // The wait is a parameter rather than a capture, so the coroutine frame keeps it alive.
        auto waiting = [](std::shared_ptr<SettingsWait> w) -> QCoro::Task<bool> {
            co_await w->done;
            co_return w->granted;
        };
        try {
            QCoro::Task<bool> waitingTask = waiting(wait);
            QCoro::Task<bool> limited = withTimeout(std::move(waitingTask), std::chrono::seconds(60));
            // Limited to 60 seconds. Any exception, not just a timeout, is treated as permission
            // not granted.
            granted = co_await std::move(limited);
        } catch (...) {
            logger().w(QStringLiteral("Timeout waiting for Screen Recording permission change"));
            granted = false;
        }
    }
    if (!self) co_return granted;
    // Polling ends whatever the outcome. The timer is already null if cancelPendingSettingsWait
    // got here first.
    if (settingsPollTimer_) {
        settingsPollTimer_->stop();
        settingsPollTimer_->deleteLater();
        settingsPollTimer_ = nullptr;
    }
    // Clears the member only if it is still this coroutine's wait, so a newer one is kept.
    if (pendingSettingsWait_ == wait) pendingSettingsWait_.reset();
    co_return granted;
}

QCoro::Task<void> MacOsAudioPermissionHelper::checkPermissionStatus() {
    if (!pendingSettingsWait_) co_return;
    QPointer<MacOsAudioPermissionHelper> self(this);
    const PermissionsResult permissions = co_await Zuveziroz::instance().getPermissionsStatus();
    if (!self) co_return;
    // The wait is tested again because it may have been cancelled during the query. Without a
    // grant nothing happens, and the next tick or foreground change asks again.
    if (permissions.systemAudio == PermissionStatus::granted && pendingSettingsWait_) {
        logger().i(QStringLiteral("Screen Recording permission granted while returning to app"));
        pendingSettingsWait_->complete(true);
    }
}

// Used when the dialog closes and on dispose. It can be called with nothing pending, as both
// members are tested first.
void MacOsAudioPermissionHelper::cancelPendingSettingsWait() {
    if (settingsPollTimer_) {
        settingsPollTimer_->stop();
        settingsPollTimer_->deleteLater();
        settingsPollTimer_ = nullptr;
    }
    // Completed before the member is reset: the waiter holds its own reference and would otherwise
    // sleep until its timeout.
    if (pendingSettingsWait_) pendingSettingsWait_->complete(false);
    pendingSettingsWait_.reset();
}

QCoro::Task<MacOsCaptureFailureDecision> MacOsAudioPermissionHelper::showSystemAudioCaptureFailureDialog(std::optional<QString> code,
                                                                                                        std::optional<qint64> osStatus,
                                                                                                        std::optional<QString> stage) {
    auto &dialogs = AudioCaptureDialogs::instance();
    if (!dialogs.hasView()) co_return MacOsCaptureFailureDecision::cancelled;
    // The error details go to the log alone; the dialog shows general texts. Passing all three
    // strings to one arg() call keeps a percent sign in one value from being taken for a
    // placeholder.
    logger().w(QStringLiteral("[macOS-Diag] System audio capture failed (code: %1, osStatus: %2, stage: %3)")
                   .arg(code.value_or(QStringLiteral("unknown")), osStatus ? QString::number(*osStatus) : QStringLiteral("n/a"),
                        stage.value_or(QStringLiteral("n/a"))));
    const AppLocalizations t = texts();
    const QVariantMap arguments{{QStringLiteral("title"), t.failedToStartZuveziroz()},
                                {QStringLiteral("message"), t.failedToStartZuvezirozUnknown()},
                                {QStringLiteral("detail"), t.warningSystemAudioUnavailable()},
                                {QStringLiteral("cancel"), t.cancel()},
                                {QStringLiteral("microphone"), t.microphone()},
                                {QStringLiteral("retry"), t.retry()}};
    const QString awaitedLabel = QString::fromLatin1(AudioCaptureDialogs::kCaptureFailure);
    const QString answer = co_await dialogs.show(awaitedLabel, arguments);
    if (answer == QStringLiteral("retry")) co_return MacOsCaptureFailureDecision::retry;
    if (answer == QStringLiteral("micOnly")) co_return MacOsCaptureFailureDecision::micOnly;
    // Closing the dialog in any way other than the two choices above counts as cancelled.
    co_return MacOsCaptureFailureDecision::cancelled;
}

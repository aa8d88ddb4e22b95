#pragma once

#include "features/capture/zuveziroz.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class ClockTimer;

// The user's answer about system audio: capture it, record the microphone only, system audio is
// unavailable (also microphone only), or the start is given up.
enum class MacOsPermissionDecision { granted, micOnly, unavailable, cancelled };
QString macOsPermissionDecisionText(MacOsPermissionDecision d);

// The answer of the capture failure dialog.
enum class MacOsCaptureFailureDecision { retry, micOnly, cancelled };
QString macOsCaptureFailureDecisionText(MacOsCaptureFailureDecision d);

// The explanation shown when the microphone cannot be used.
struct MacosMicrophonePermissionGuidance {
    QString message;
    bool canOpenSettings = false;
    QString reason;
};

// Picks the explanation for a permission snapshot: a microphone that lost access after earlier
// success ("stuck"), a restricted one, else a refused one (with Open Settings).
MacosMicrophonePermissionGuidance macosMicrophonePermissionGuidance(const PermissionsResult &result, const QString &restrictedText,
                                                                    const QString &deniedText, const QString &stuckText);

// Decides whether a capture may include system audio: reads the permission, asks for it once, and
// otherwise walks the user through the Screen Recording dialog (with Open Settings and a wait for
// the grant, polled every second and on every return to the foreground, for at most 60 s). Also
// shows the dialog offering retry or microphone-only recording after a failed system-audio start.
class AppStateController;

class MacOsAudioPermissionHelper : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kScreenRecordingPane =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
    static constexpr const char *kMicrophonePane = "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";

    // Follows `appState`'s foreground changes when one is given.
    explicit MacOsAudioPermissionHelper(AppStateController *appState, QObject *parent = nullptr);
    ~MacOsAudioPermissionHelper() override;

    // `forceDialog` changes nothing: an already granted or unavailable permission answers the same.
    QCoro::Task<MacOsPermissionDecision> ensureScreenRecordingPermission(bool forceDialog = false);
    QCoro::Task<MacOsCaptureFailureDecision> showSystemAudioCaptureFailureDialog(std::optional<QString> code,
                                                                                 std::optional<qint64> osStatus,
                                                                                 std::optional<QString> stage);
    // The application came back to the foreground (or left it).
    void didChangeAppLifecycleState(bool resumed);
    void dispose();
    bool isWaitingForSettings() const { return bool(pendingSettingsWait_); }

private:
    struct SettingsWait;
    struct DialogState;
    QCoro::Task<MacOsPermissionDecision> showScreenRecordingDialog(bool allowMicOnly);
    QCoro::Task<void> openSettingsFromDialog(std::shared_ptr<DialogState> state);
    bool launchSettingsAndAwait();
    QCoro::Task<bool> awaitPermissionAfterSettings();
    QCoro::Task<void> checkPermissionStatus();
    void cancelPendingSettingsWait();

    std::shared_ptr<SettingsWait> pendingSettingsWait_;
    ClockTimer *settingsPollTimer_ = nullptr;
    QMetaObject::Connection foregroundConnection_;
    bool disposed_ = false;
};

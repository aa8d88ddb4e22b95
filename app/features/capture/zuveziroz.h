#pragma once

#include "features/capture/ports.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

#include <qcoro/qcorotask.h>

#include <QMetaType>

class ClockTimer;

struct AudioFormat {
    double sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0;
    QString toString() const;
};

enum class PermissionStatus { granted, denied, undetermined, unavailable };
PermissionStatus permissionStatusFromString(const QVariant &text);
QString permissionStatusName(PermissionStatus status);

struct PermissionsResult {
    PermissionStatus microphone = PermissionStatus::undetermined;
    PermissionStatus systemAudio = PermissionStatus::undetermined;
    std::optional<qint64> microphoneAuthorizationRawValue;
    std::optional<QString> microphoneAuthorizationStatus;
    std::optional<QString> microphonePermissionReason;
    bool microphoneHadPriorSuccess = false;
    bool microphoneLikelyStuckAfterPriorSuccess = false;
    std::optional<qint64> microphoneAuthCheckMs;
    std::optional<qint64> systemAudioAuthCheckMs;
    // Throws std::invalid_argument when a status or text entry is not text.
    static PermissionsResult fromMap(const QVariantMap &map);
    QString toString() const;
};

struct CaptureStartResult {
    bool micStarted = false;
    bool systemStarted = false;
    std::optional<QString> errorCode;
    std::optional<QVariantMap> errorDetails;
    static CaptureStartResult fromMap(const QVariantMap &map);
};

struct MicrophoneFallbackEvent {
    QString fromId;
    QString toId;
    QString reason;
    static std::optional<MicrophoneFallbackEvent> fromVariant(const QVariant &payload);
};

Q_DECLARE_METATYPE(MicrophoneFallbackEvent)

// The App's gateway to the capture plug-in on the host channel "zuveziroz": requests become channel
// calls with fixed argument maps, and the plug-in's calls into the App (mixed audio, device and
// microphone events, log lines) become signals. Queries never throw: each answers a safe default on
// failure. Only startCapture and startMicrophoneCapture pass platform errors on. Main thread only.
class Zuveziroz : public QObject {
    Q_OBJECT
public:
    static Zuveziroz &instance();

    QCoro::Task<bool> initialize();
    QCoro::Task<CaptureStartResult> startCapture(bool newSession, bool requireSystemAudio);
    QCoro::Task<bool> stopCapture();
    QCoro::Task<QByteArray> stopCaptureWithTail();
    QCoro::Task<bool> startMicrophoneCapture();
    QCoro::Task<bool> stopMicrophoneCapture();
    QCoro::Task<bool> setMicrophoneDevice(QString deviceId);
    QCoro::Task<QList<AudioDevice>> getInputDevices();
    QCoro::Task<std::optional<AudioFormat>> getMixedAudioFormat();
    QCoro::Task<PermissionsResult> getPermissionsStatus();
    QCoro::Task<PermissionStatus> requestMicrophonePermission();
    QCoro::Task<PermissionStatus> requestSystemAudioPermission();
    QCoro::Task<bool> isSystemAudioAvailable();
    QCoro::Task<bool> hasAvailableMicrophone();
    QCoro::Task<QVariantMap> getCaptureForensics();
    // Errors reach the caller.
    QCoro::Task<QVariant> resetSourceActivityLog(QString token);
    QCoro::Task<QVariant> takeSourceActivityLog(QString token);

    const QList<AudioDevice> &availableMicDevices() const { return availableMicDevices_; }
    const QString &selectedDeviceId() const { return selectedDeviceId_; }
    bool isCapturing() const { return isCapturing_; }
    bool usingSessionLocalMicrophone() const { return usingSessionLocalMicrophone_; }
    const std::optional<AudioFormat> &mixedAudioFormat() const { return mixedAudioFormat_; }

    // One call from the plug-in (what the channel's incoming handler runs). Never throws.
    void handleMethodCall(const QString &method, const QVariant &payload);

    // Forgets the cached picture of the native side and removes the incoming handler (tests).
    void resetForTesting();

signals:
    // One mixed block: 16 kHz mono signed 16-bit little-endian PCM.
    void audioData(const QByteArray &block);
    void deviceListChanged();
    void activeMicrophoneDisconnected();
    void microphoneFallback(const MicrophoneFallbackEvent &event);
    void activeMicrophoneChanged(const AudioDevice &device);
    void systemAudioDeviceChanged();
    void debugMessage(const QString &text);
    // The platform interrupted capture (sound server lost, default device moved): `began`, or its
    // end with whether every interrupted source flows again.
    void audioInterruption(bool began, bool resetSucceeded, const QString &reason);

private:
    Zuveziroz();
    void installHandler();
    QList<AudioDevice> cacheDeviceList(const QVariantList &entries);

    QList<AudioDevice> availableMicDevices_;
    QString selectedDeviceId_;
    bool isCapturing_ = false;
    bool usingSessionLocalMicrophone_ = false;
    std::optional<AudioFormat> mixedAudioFormat_;
    ClockTimer *systemAudioChangeDebounce_ = nullptr;
};

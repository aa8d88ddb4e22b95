#pragma once

// What the dashboard's live session controls show and do: which control stands in the start
// button's place (the live controls, the paused pill, or the start control itself), the wearable
// tile, the microphone's mute state, whether the paused recording is still being closed, the
// banners' flags, and the microphone chooser (the plug-in's input devices, the chosen one kept in
// "selected_microphone_device_id", "default" for the system's input).
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

namespace capture {
class LiveCapture;
}
class SessionController;

class LiveSessionControlsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString mode READ mode NOTIFY stateChanged)
    Q_PROPERTY(bool omi READ omi NOTIFY stateChanged)
    Q_PROPERTY(bool muted READ muted NOTIFY stateChanged)
    Q_PROPERTY(bool finalizing READ finalizing NOTIFY stateChanged)
    // A session is starting or resuming: the control shows its spinner, and nothing else.
    Q_PROPERTY(bool starting READ starting NOTIFY stateChanged)
    Q_PROPERTY(bool pressStarts READ pressStarts NOTIFY stateChanged)
    Q_PROPERTY(double audioLevel READ audioLevel NOTIFY audioLevelChanged)
    Q_PROPERTY(bool recordingOnlyFloor READ recordingOnlyFloor NOTIFY stateChanged)
    Q_PROPERTY(bool captureInterrupted READ captureInterrupted NOTIFY stateChanged)
    Q_PROPERTY(QVariantList entries READ entries NOTIFY devicesChanged)
    Q_PROPERTY(QString selectedDeviceId READ selectedDeviceId NOTIFY devicesChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY devicesChanged)
public:
    static constexpr const char *kPreference = "selected_microphone_device_id";

    // What the controls read of the session controller and the audio manager.
    struct Inputs {
        bool active = false;
        bool paused = false;
        bool initializing = false;
        bool resuming = false;
        bool omi = false;
        bool muted = false;
        bool finalizing = false;
    };
    // "controls" (live, not paused), "paused", or "start" (no session, or one starting or resuming:
    // the start control with its spinner keeps the place).
    static QString modeFor(const Inputs &inputs);
    // A press on the start control: true runs the dashboard's start action, false its stop action.
    // A paused session that is resuming, or whose recording is still being closed, is started.
    static bool pressStartsFor(const Inputs &inputs);
    // The chooser's rows: "default" first, then every listed device; each {id, label, selected}.
    static QVariantList entriesFor(const QVariantList &devices, const QString &selectedId, const QString &defaultLabel);
    // The choice after a device list arrived: "default" when the chosen device is gone or nothing
    // was chosen yet and devices exist; otherwise unchanged.
    static QString choiceAfterRefresh(const QString &selectedId, const QVariantList &devices);

    // Follows the App's installed session controller and audio manager (live_session_view_sources.h),
    // and reads the stored choice.
    explicit LiveSessionControlsModel(QObject *parent = nullptr);

    QString mode() const { return modeFor(inputs_); }
    bool omi() const { return inputs_.omi; }
    bool muted() const { return inputs_.muted; }
    bool finalizing() const { return inputs_.finalizing; }
    bool starting() const { return inputs_.initializing || inputs_.resuming; }
    bool pressStarts() const { return pressStartsFor(inputs_); }
    double audioLevel() const;
    bool recordingOnlyFloor() const { return recordingOnlyFloor_; }
    bool captureInterrupted() const { return captureInterrupted_; }
    QVariantList entries() const;
    QString selectedDeviceId() const { return selectedDeviceId_; }
    bool refreshing() const { return refreshing_; }
    QVariantList devices() const { return devices_; }

    Q_INVOKABLE void toggleMute();
    // Reads the device list again (single flight); the chooser shows a spinner meanwhile.
    Q_INVOKABLE void refreshDevices();
    Q_INVOKABLE void chooseDevice(const QString &id);
    // The interruption banner's tap: resumes the stored paused session; without a stored id it
    // only logs, so the pause and its audio stay.
    Q_INVOKABLE void resumeInterruptedSession();

    QCoro::Task<void> refreshDeviceList();
    QCoro::Task<void> setMicrophoneDevice(QString id);
    QCoro::Task<void> resumeInterrupted();
    // Reads the installed services again (each install, and a service's end, calls it too).
    void rebind();

signals:
    void stateChanged();
    void devicesChanged();
    void audioLevelChanged();

private slots:
    void readState();

private:
    void loadSavedDeviceId();
    void saveDeviceId(const QString &id);

    QPointer<SessionController> session_;
    QPointer<capture::LiveCapture> audio_;
    QList<QMetaObject::Connection> bindings_;
    bool bound_ = false;
    Inputs inputs_;
    bool recordingOnlyFloor_ = false;
    bool captureInterrupted_ = false;
    QVariantList devices_;
    QString selectedDeviceId_;
    bool refreshing_ = false;
};

// The colours of a live session's status (dot, border, foreground, background) by its paused
// flag and the theme's brightness.
class LiveSessionColors : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE static QVariantMap of(bool paused, bool dark);
};

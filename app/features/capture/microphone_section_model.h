#pragma once

// The state of the microphone selection section: the plug-in's input devices, the chosen one
// (remembered in "selected_microphone_device_id", "default" for the system's input), the plug-in's
// device events, and the user's choice applied to the plug-in.

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

class MicrophoneSectionModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList devices READ devices NOTIFY changed)
    Q_PROPERTY(QString selectedId READ selectedId NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(bool isSystemAudioAvailable READ isSystemAudioAvailable NOTIFY changed)
    Q_PROPERTY(bool hasDeviceUpdates READ hasDeviceUpdates NOTIFY changed)
public:
    static constexpr const char *kPreference = "selected_microphone_device_id";

    explicit MicrophoneSectionModel(QObject *parent = nullptr);

    QVariantList devices() const { return devices_; }
    QString selectedId() const { return selectedId_; }
    bool isLoading() const { return isLoading_; }
    bool isSystemAudioAvailable() const { return isSystemAudioAvailable_; }
    bool hasDeviceUpdates() const { return hasDeviceUpdates_; }

    // Runs once after the section is first drawn: the stored choice, the device list, the plug-in's
    // events. Never fails.
    Q_INVOKABLE void initialize();
    // The refresh button.
    Q_INVOKABLE void refreshPressed();
    // The user picked `id` ("default" for the system's input).
    Q_INVOKABLE void select(const QString &id);

    QCoro::Task<void> initializeSection();
    QCoro::Task<void> refreshDeviceList(bool force, bool persistSelection);
    QCoro::Task<void> setMicrophoneDevice(QString id);

signals:
    void changed();

private:
    void saveDeviceId(const QString &id);
    bool sessionLocalCapture() const;

    QVariantList devices_;
    QString selectedId_;
    bool isLoading_ = false;
    bool isSystemAudioAvailable_ = false;
    bool hasDeviceUpdates_ = false;
    bool initialized_ = false;
};

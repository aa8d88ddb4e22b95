#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class PreferencesStore;

// The texts of the device id reset confirmation, in the current language.
struct DeviceIdResetTexts {
    QString title;
    QString message;
    QString cancel;
    QString reset;
};

// This installation's stable identifier (`device_installation_id`, "<epoch ms>_<10000..10999>") and
// the human-readable device label that other devices show next to a session running here.
class DeviceInfoService : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        // The machine's name as the user set it; empty when none is set. Throws when it cannot be
        // read. Asked at every label, so it must not block; unset: the name looked up once (below).
        std::function<QString()> computerName;
        // Looks up the machine's name once, without blocking (unset: systemd-hostnamed's pretty
        // name over D-Bus with a short time-out); empty when it has none.
        std::function<QCoro::Task<QString>()> lookUpComputerName;
        // Asks the user to confirm a reset; true only for the reset button.
        std::function<QCoro::Task<bool>(DeviceIdResetTexts)> confirmReset;
        // The microsecond component (0..999) of a second clock reading.
        std::function<int()> microsecondComponent;
    };

    // `store` keeps `device_installation_id`.
    explicit DeviceInfoService(PreferencesStore &store, Dependencies dependencies = {}, QObject *parent = nullptr);

    // Reads or creates the identifier once, and starts looking up the device label; a failure is
    // logged, not raised.
    QCoro::Task<void> init();
    // The identifier; throws std::runtime_error("Failed to get device ID") when it can be neither
    // read nor created.
    QCoro::Task<QString> getDeviceId();
    // The cached identifier; empty while unknown.
    QString deviceId() const { return deviceId_.value_or(QString()); }
    // The device label: the computer name, "Mac" when that is empty, "Unknown Device" when it
    // cannot be read. Never waits: until the looked-up name is in, the host name stands in.
    QString getDeviceType() const;
    // Asks the user and, when confirmed, replaces the identifier; true when replaced. Never throws.
    QCoro::Task<bool> confirmAndResetDeviceId();

    // A new identifier from the clock's milliseconds and a microsecond component.
    static QString composeDeviceId(qint64 epochMs, int microsecondComponent);
    // The pretty host name of systemd-hostnamed, else the machine's host name; asks the system bus
    // without blocking and gives up on it after `limitMs`.
    static QCoro::Task<QString> lookUpSystemComputerName(int limitMs = 1000);

private:
    std::optional<QString> createDeviceId();
    PreferencesStore &store() const { return store_; }

    QCoro::Task<void> lookUpLabel();

    PreferencesStore &store_;
    Dependencies deps_;
    std::optional<QString> deviceId_;
    std::optional<QString> lookedUpName_;  // once the lookup answered
    bool lookupWanted_ = false;  // no computerName was given
    bool lookupStarted_ = false;
};

#pragma once

#include <QObject>
#include <QString>

#include <memory>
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
    // The machine and the user as the service asks them (the App's: shell/device_info_wiring.cpp).
    class Surroundings {
    public:
        virtual ~Surroundings() = default;
        // computerName() answers at every label without blocking; when false the name is looked
        // up once (lookUpComputerName) and the host name stands in meanwhile.
        virtual bool hasComputerName() const = 0;
        // The machine's name as the user set it; empty when none is set. Throws when it cannot be
        // read.
        virtual QString computerName() = 0;
        // Looks up the machine's name once, without blocking; empty when it has none.
        virtual QCoro::Task<QString> lookUpComputerName() = 0;
        // Asks the user to confirm a reset; true only for the reset button.
        virtual QCoro::Task<bool> confirmReset(DeviceIdResetTexts texts) = 0;
        // The microsecond component (0..999) of a second clock reading.
        virtual int microsecondComponent() = 0;
    };

    // `store` keeps `device_installation_id`. Throws std::invalid_argument without `surroundings`.
    DeviceInfoService(PreferencesStore &store, std::shared_ptr<Surroundings> surroundings, QObject *parent = nullptr);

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
    // The microsecond component (0..999) of the system clock now.
    static int microsecondsNow();
    // Asks through the window's prompt host; true only for the reset button.
    static QCoro::Task<bool> confirmThroughPromptHost(DeviceIdResetTexts texts);
    // The pretty host name of systemd-hostnamed, else the machine's host name; asks the system bus
    // without blocking and gives up on it after `limitMs`.
    static QCoro::Task<QString> lookUpSystemComputerName(int limitMs = 1000);

private:
    std::optional<QString> createDeviceId();
    PreferencesStore &store() const { return store_; }

    QCoro::Task<void> lookUpLabel();

    PreferencesStore &store_;
    std::shared_ptr<Surroundings> surroundings_;
    std::optional<QString> deviceId_;
    std::optional<QString> lookedUpName_;  // once the lookup answered
    bool lookupWanted_ = false;  // the surroundings have no computer name
    bool lookupStarted_ = false;
};

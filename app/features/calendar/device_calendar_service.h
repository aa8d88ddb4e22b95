#pragma once

#include "core/models/calendar_event_preview.h"
#include "features/calendar/ports.h"
#include "runtime/serial_queue.h"
#include "runtime/user_data_resettable.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

enum class DeviceCalendarAccess { unsupported, notDetermined, denied, restricted, fullAccess, writeOnly };

// One calendar of the device; `source` is the title of the account it belongs to.
struct DeviceCalendarInfo {
    QString id;
    QString title;
    QString source;
    std::optional<quint32> color;  // ARGB
    bool operator==(const DeviceCalendarInfo &) const = default;
};

// The device's own calendars, read through the host channel "com.rozi.device_calendar". Keyed on
// the device-calendar gate: where it is off (no calendar store), access stays `unsupported`,
// nothing is asked of the host and every query is empty. A change in the device's store reloads
// the calendars and tells the observers, so that what they show is read again.
class DeviceCalendarService : public QObject, public UserDataResettable, public calendar::DeviceEventSource {
    Q_OBJECT
public:
    // The host's side of the device calendars.
    class Host {
    public:
        virtual ~Host() = default;
        // Invokes a channel method; null for a platform error or a missing host side.
        virtual QCoro::Task<QVariant> invoke(QString method, QVariant arguments) = 0;
        // Calls `changed` on the main thread whenever the device's calendars or events changed,
        // until `context` is gone.
        virtual void watch(QObject *context, std::function<void()> changed) = 0;
    };
    // The stored choices: whether the device calendars are on, and the hidden calendars
    // ("device_calendar_hidden": one JSON object text per entry). A write answers whether it stored.
    class Preferences {
    public:
        virtual ~Preferences() = default;
        virtual std::optional<bool> readEnabled() = 0;
        virtual bool writeEnabled(bool enabled) = 0;
        virtual void removePreferences() = 0;
        virtual QStringList readHidden() = 0;
        virtual bool writeHidden(QStringList entries) = 0;
    };
    // Both ports are required (a null one is refused at construction).
    struct Environment {
        bool supported = false;
        std::shared_ptr<Host> host;
        std::shared_ptr<Preferences> preferences;
    };

    explicit DeviceCalendarService(Environment environment, QObject *parent = nullptr);

    bool isSupported() const { return env_.supported; }
    bool enabled() const { return enabled_; }
    DeviceCalendarAccess access() const { return access_; }
    bool isActive() const override { return env_.supported && enabled_ && access_ == DeviceCalendarAccess::fullAccess; }

    const std::vector<DeviceCalendarInfo> &calendars() const { return calendars_; }
    const QSet<QString> &hiddenCalendarIds() const { return hidden_; }

    QCoro::Task<void> load();
    // Reloads the device's calendars and matches the hidden ones again (a calendar whose id
    // changed is found by its title and account).
    QCoro::Task<void> refreshCalendars();
    // True when the choice was stored; a failed show is undone, a failed hide stays for this run.
    QCoro::Task<bool> setCalendarHidden(DeviceCalendarInfo calendar, bool hidden);
    QCoro::Task<void> refreshAccess();
    QCoro::Task<DeviceCalendarAccess> connect();
    QCoro::Task<void> disconnect();
    QCoro::Task<std::vector<CalendarEventPreview>> eventsBetween(QDateTime start, QDateTime end) override;
    QCoro::Task<std::optional<CalendarEventPreview>> eventById(QString id, QDateTime start) override;
    QCoro::Task<void> resetUserData() override;
    QMetaObject::Connection onDeviceCalendarsChanged(QObject *context, std::function<void()> handler) override;

    static DeviceCalendarAccess accessFor(const QVariant &answer);
    // One host event map as an event; none without a text "id" and integer "startMs" and "endMs".
    static std::optional<CalendarEventPreview> previewFromDevice(const QVariantMap &map);

signals:
    void changed();

private:
    QCoro::Task<QVariant> invoke(QString method, QVariant arguments = {});
    void storeChanged();
    QCoro::Task<bool> saveHidden();
    QCoro::Task<bool> prepareEventQuery();
    QStringList excludedCalendarIds() const;
    void setEnabled(bool value);
    void setAccess(DeviceCalendarAccess value);

    Environment env_;
    bool enabled_ = false;
    DeviceCalendarAccess access_;
    int generation_ = 0;
    std::vector<DeviceCalendarInfo> calendars_;
    QSet<QString> hidden_;
    std::vector<DeviceCalendarInfo> savedHidden_;  // also calendars not on the device right now
    bool calendarsRefreshed_ = false;
    SerialQueue saveChain_;
};

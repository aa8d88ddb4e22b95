#pragma once

#include "core/models/calendar_event_preview.h"
#include "features/calendar/ports.h"
#include "runtime/user_data_resettable.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

enum class DeviceCalendarAccess { unsupported, notDetermined, denied, restricted, fullAccess, writeOnly };

// The device's own calendars, read through the host channel "com.rozi.device_calendar". Keyed on
// the build's device-calendar gate: where the gate is off (this build), access stays `unsupported`,
// nothing is asked of the host and every query is empty.
class DeviceCalendarService : public QObject, public UserDataResettable, public calendar::DeviceEventSource {
    Q_OBJECT
public:
    struct Environment {
        bool supported = false;
        // Invokes a channel method; null for a platform error or a missing host side.
        std::function<QCoro::Task<QVariant>(QString method, QVariant arguments)> invoke;
        std::function<std::optional<bool>()> readEnabled;
        std::function<bool(bool)> writeEnabled;
        std::function<void()> removePreferences;
    };

    explicit DeviceCalendarService(Environment environment, QObject *parent = nullptr);

    bool isSupported() const { return env_.supported; }
    bool enabled() const { return enabled_; }
    DeviceCalendarAccess access() const { return access_; }
    bool isActive() const override { return env_.supported && enabled_ && access_ == DeviceCalendarAccess::fullAccess; }

    QCoro::Task<void> load();
    QCoro::Task<void> refreshAccess();
    QCoro::Task<DeviceCalendarAccess> connect();
    QCoro::Task<void> disconnect();
    QCoro::Task<std::vector<CalendarEventPreview>> eventsBetween(QDateTime start, QDateTime end) override;
    QCoro::Task<void> resetUserData() override;
    QMetaObject::Connection onDeviceCalendarsChanged(QObject *context, std::function<void()> handler) override;

    static DeviceCalendarAccess accessFor(const QVariant &answer);
    // One host event map as an event; none without a text "id" and integer "startMs" and "endMs".
    static std::optional<CalendarEventPreview> previewFromDevice(const QVariantMap &map);

signals:
    void changed();

private:
    QCoro::Task<QVariant> invoke(QString method, QVariant arguments = {});
    void setEnabled(bool value);
    void setAccess(DeviceCalendarAccess value);

    Environment env_;
    bool enabled_ = false;
    DeviceCalendarAccess access_;
    int generation_ = 0;
};

#pragma once

// The device calendar service's host and preferences, scripted with the old member names: each
// answer a test sets runs its function; one it leaves unset answers as a missing neighbour did (a
// null channel answer, nothing stored, a write that did not store). The script converts to the
// service's environment.
#include "features/calendar/device_calendar_service.h"

#include <functional>
#include <memory>

struct DeviceCalendarTwin final : DeviceCalendarService::Host, DeviceCalendarService::Preferences {
    struct Script {
        bool supported = false;
        std::function<QCoro::Task<QVariant>(QString method, QVariant arguments)> invoke;
        std::function<void(QObject *context, std::function<void()> changed)> watch;
        std::function<std::optional<bool>()> readEnabled;
        std::function<bool(bool)> writeEnabled;
        std::function<void()> removePreferences;
        std::function<QStringList()> readHidden;
        std::function<bool(QStringList)> writeHidden;
        operator DeviceCalendarService::Environment() const {
            auto twin = std::make_shared<DeviceCalendarTwin>(*this);
            return DeviceCalendarService::Environment{supported, twin, twin};
        }
    };
    explicit DeviceCalendarTwin(Script script) : s(std::move(script)) {}

    QCoro::Task<QVariant> invoke(QString method, QVariant arguments) override {
        if (s.invoke) return s.invoke(std::move(method), std::move(arguments));
        return noAnswer();
    }
    void watch(QObject *context, std::function<void()> changed) override {
        if (s.watch) s.watch(context, std::move(changed));
    }
    std::optional<bool> readEnabled() override { return s.readEnabled ? s.readEnabled() : std::nullopt; }
    bool writeEnabled(bool enabled) override { return s.writeEnabled && s.writeEnabled(enabled); }
    void removePreferences() override {
        if (s.removePreferences) s.removePreferences();
    }
    QStringList readHidden() override { return s.readHidden ? s.readHidden() : QStringList(); }
    bool writeHidden(QStringList entries) override { return s.writeHidden && s.writeHidden(std::move(entries)); }

    Script s;

private:
    static QCoro::Task<QVariant> noAnswer() { co_return QVariant(); }
};

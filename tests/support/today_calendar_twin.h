#pragma once

// Today's calendar's sources, scripted with the old member names: each answer a test sets runs its
// function; one it leaves unset answers as a missing neighbour did (nobody signed in, nothing to
// follow, a calendar that is not in use, no sessions, no stored context, no topic). A calendar
// counts as in use only while its fetch is scripted too. The script converts to the sources.
#include "features/calendar/today_calendar_controller.h"

#include <functional>
#include <memory>

struct TodayCalendarTwin final : TodayCalendarController::Sources {
    using Connect = std::function<QMetaObject::Connection(QObject *context, std::function<void()> changed)>;
    struct Script {
        std::function<QString()> signedInUid;
        Connect watchAuth;
        std::function<bool()> serverInUse;
        Connect watchServer;
        std::function<QCoro::Task<CalendarWindow>(QDateTime start, QDateTime end)> fetchServerWindow;
        std::function<bool()> deviceInUse;
        Connect watchDevice;
        std::function<QCoro::Task<std::vector<CalendarEventPreview>>(QDateTime start, QDateTime end)> fetchDeviceEvents;
        std::function<std::vector<nlohmann::ordered_json>()> sessions;
        Connect watchSessions;
        std::function<std::optional<QString>(qint64 id, QString uid)> readCalendarContext;
        std::function<QCoro::Task<std::optional<CalendarRowTopic>>(QString seriesId, QString title)> matchTopic;
        operator std::shared_ptr<TodayCalendarController::Sources>() const { return std::make_shared<TodayCalendarTwin>(*this); }
    };
    explicit TodayCalendarTwin(Script script) : s(std::move(script)) {}

    QString signedInUid() const override { return s.signedInUid ? s.signedInUid() : QString(); }
    QMetaObject::Connection watchAuth(QObject *context, std::function<void()> changed) override {
        return follow(s.watchAuth, context, std::move(changed));
    }
    bool serverInUse() const override { return s.serverInUse && s.serverInUse() && s.fetchServerWindow; }
    QMetaObject::Connection watchServer(QObject *context, std::function<void()> changed) override {
        return follow(s.watchServer, context, std::move(changed));
    }
    QCoro::Task<CalendarWindow> fetchServerWindow(QDateTime start, QDateTime end) override {
        return s.fetchServerWindow(std::move(start), std::move(end));
    }
    bool deviceInUse() const override { return s.deviceInUse && s.deviceInUse() && s.fetchDeviceEvents; }
    QMetaObject::Connection watchDevice(QObject *context, std::function<void()> changed) override {
        return follow(s.watchDevice, context, std::move(changed));
    }
    QCoro::Task<std::vector<CalendarEventPreview>> fetchDeviceEvents(QDateTime start, QDateTime end) override {
        return s.fetchDeviceEvents(std::move(start), std::move(end));
    }
    std::vector<nlohmann::ordered_json> sessions() const override {
        return s.sessions ? s.sessions() : std::vector<nlohmann::ordered_json>{};
    }
    QMetaObject::Connection watchSessions(QObject *context, std::function<void()> changed) override {
        return follow(s.watchSessions, context, std::move(changed));
    }
    std::optional<QString> readCalendarContext(qint64 id, QString uid) const override {
        return s.readCalendarContext ? s.readCalendarContext(id, std::move(uid)) : std::nullopt;
    }
    QCoro::Task<std::optional<CalendarRowTopic>> matchTopic(QString seriesId, QString title) override {
        if (s.matchTopic) return s.matchTopic(std::move(seriesId), std::move(title));
        return noTopic();
    }

    Script s;

private:
    static QMetaObject::Connection follow(const Connect &watch, QObject *context, std::function<void()> changed) {
        return watch ? watch(context, std::move(changed)) : QMetaObject::Connection();
    }
    static QCoro::Task<std::optional<CalendarRowTopic>> noTopic() { co_return std::nullopt; }
};

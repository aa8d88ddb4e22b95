#pragma once

// An Outlook attempt's sources, scripted with the old member names: each answer a test sets runs
// its function; one it leaves unset answers as a missing neighbour did (a call that fails, a
// browser that does not open, no state, nothing followed). The script converts to the attempt's
// environment.
#include "features/calendar/microsoft_calendar_connect.h"

#include <functional>
#include <memory>
#include <stdexcept>

struct MicrosoftCalendarConnectTwin final : MicrosoftCalendarConnect::Sources {
    struct Script {
        std::function<QCoro::Task<firebase::Map>(QString name, firebase::Map data)> call;
        std::function<bool(const QUrl &)> launch;
        std::function<CalendarConnectionState()> state;
        std::function<QMetaObject::Connection(QObject *context, std::function<void()> changed)> watchState;
        QString signInHost;
        operator MicrosoftCalendarConnect::Environment() const {
            return MicrosoftCalendarConnect::Environment{std::make_shared<MicrosoftCalendarConnectTwin>(*this), signInHost};
        }
    };
    explicit MicrosoftCalendarConnectTwin(Script script) : s(std::move(script)) {}

    QCoro::Task<firebase::Map> call(QString name, firebase::Map data) override {
        if (s.call) return s.call(std::move(name), std::move(data));
        return noFunctions();
    }
    bool launch(const QUrl &url) override { return s.launch && s.launch(url); }
    CalendarConnectionState state() const override { return s.state ? s.state() : CalendarConnectionState{}; }
    QMetaObject::Connection watchState(QObject *context, std::function<void()> changed) override {
        return s.watchState ? s.watchState(context, std::move(changed)) : QMetaObject::Connection();
    }

    Script s;

private:
    static QCoro::Task<firebase::Map> noFunctions() {
        throw std::runtime_error("no cloud functions");
        co_return firebase::Map{};
    }
};

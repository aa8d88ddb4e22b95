#pragma once

// The connect card's sources, scripted with the old member names: each answer a test sets runs its
// function; one it leaves unset answers as a missing neighbour did (no service, nothing logged or
// opened, nobody signed in). The script converts to the sources.
#include "features/calendar/calendar_connect_card_model.h"

#include <functional>
#include <memory>

struct CalendarConnectCardTwin final : CalendarConnectCardModel::Sources {
    struct Script {
        std::function<CalendarConnectionService *()> connections;
        std::function<CalendarConnectController *()> controller;
        std::function<QCoro::Task<void>(QString event, QString value)> logEvent;
        std::function<void()> openAdminHelp;
        std::function<QString()> currentUid;
        operator std::shared_ptr<CalendarConnectCardModel::Sources>() const { return std::make_shared<CalendarConnectCardTwin>(*this); }
    };
    explicit CalendarConnectCardTwin(Script script) : s(std::move(script)) {}

    CalendarConnectionService *connections() const override { return s.connections ? s.connections() : nullptr; }
    CalendarConnectController *controller() const override { return s.controller ? s.controller() : nullptr; }
    QCoro::Task<void> logEvent(QString event, QString value) override {
        if (s.logEvent) return s.logEvent(std::move(event), std::move(value));
        return nothing();
    }
    void openAdminHelp() override {
        if (s.openAdminHelp) s.openAdminHelp();
    }
    QString currentUid() const override { return s.currentUid ? s.currentUid() : QString(); }

    Script s;

private:
    static QCoro::Task<void> nothing() { co_return; }
};

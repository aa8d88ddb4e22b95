/*
 * Stands in for the panel's sources in tests by forwarding each call to a std::function the test
 * may have set. A test fills a Script and passes it where an Environment is wanted; the conversion
 * wraps it in a shared twin, and the panel then reaches the test's functions through the Sources
 * interface.
 */
#pragma once

// The planned-sessions panel's App, scripted with the old member names: each answer a test sets;
// an unset one answers as a missing service does (none, not busy, nothing started). The script
// converts to the panel's environment.
#include "features/calendar/planned_sessions_section_model.h"

#include <functional>
#include <memory>

struct PlannedSessionsSectionTwin final : PlannedSessionsSectionModel::Sources {
    struct Script {
        std::function<PlannedSessionsController *()> plans;
        std::function<TodayCalendarController *()> today;
        std::function<QString()> currentUid;
        std::function<bool()> sessionBusy;
        std::function<void(PlannedSession plan, std::optional<CalendarEventPreview> event)> startPlan;
        std::function<void(CalendarEventPreview event)> startEvent;
        std::function<bool(bool eligible, QString uid)> connectCardHoldsIntro;
        std::function<bool()> audioRecordingEnabled;
        std::function<std::vector<CalendarRowTopic>()> topics;
        std::function<QCoro::Task<std::optional<QString>>(CalendarRowTopic)> reserveTopicId;
        // Copies the whole script into a new twin, so a function set on this Script afterwards
        // does not reach the panel. State that the functions capture by reference stays shared
        // with the test.
        operator PlannedSessionsSectionModel::Environment() const {
            return PlannedSessionsSectionModel::Environment{std::make_shared<PlannedSessionsSectionTwin>(*this)};
        }
    };
    explicit PlannedSessionsSectionTwin(Script script) : s(std::move(script)) {}

    PlannedSessionsController *plans() const override { return s.plans ? s.plans() : nullptr; }
    TodayCalendarController *today() const override { return s.today ? s.today() : nullptr; }
    QString currentUid() const override { return s.currentUid ? s.currentUid() : QString(); }
    // The test for an empty function comes first because calling an empty std::function throws
    // std::bad_function_call.
    bool sessionBusy() const override { return s.sessionBusy && s.sessionBusy(); }
    void startPlan(PlannedSession plan, std::optional<CalendarEventPreview> event) override {
        if (s.startPlan) s.startPlan(std::move(plan), std::move(event));
    }
    void startEvent(CalendarEventPreview event) override {
        if (s.startEvent) s.startEvent(std::move(event));
    }
    bool connectCardHoldsIntro(bool eligible, const QString &uid) const override {
        return s.connectCardHoldsIntro && s.connectCardHoldsIntro(eligible, uid);
    }
    bool audioRecordingEnabled() const override { return s.audioRecordingEnabled && s.audioRecordingEnabled(); }
    std::vector<CalendarRowTopic> topics() const override { return s.topics ? s.topics() : std::vector<CalendarRowTopic>{}; }
    QCoro::Task<std::optional<QString>> reserveTopicId(CalendarRowTopic topic) override {
        // This body is a coroutine, so the fallback is a co_return as well. The topic is taken by
        // value and so lives in the coroutine's frame.
        if (!s.reserveTopicId) co_return std::nullopt;
        co_return co_await s.reserveTopicId(std::move(topic));
    }

    Script s;
};

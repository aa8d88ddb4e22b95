#pragma once

// The calendar context attacher's surroundings, scripted with the old member names: each answer a
// test sets runs its function; one it leaves unset goes where the attacher's did before (the
// settings store's switch, the crash-report client). The script converts to the surroundings.
#include "core/config/settings.h"
#include "features/calendar/calendar_context_attacher.h"

#include "crash_reports/crash_report_client.h"

#include <functional>
#include <memory>

struct CalendarContextAttacherTwin final : CalendarContextAttacher::Surroundings {
    struct Script {
        std::function<bool()> useCalendarContextInAi;
        std::function<void(CrashBreadcrumb)> breadcrumb;
        operator std::shared_ptr<CalendarContextAttacher::Surroundings>() const {
            return std::make_shared<CalendarContextAttacherTwin>(*this);
        }
    };
    explicit CalendarContextAttacherTwin(Script script) : s(std::move(script)) {}

    bool useCalendarContextInAi() const override {
        return s.useCalendarContextInAi ? s.useCalendarContextInAi() : Settings::instance().useCalendarContextInAi();
    }
    void breadcrumb(CrashBreadcrumb breadcrumb) override {
        if (s.breadcrumb) s.breadcrumb(std::move(breadcrumb));
        else CrashReportClient::instance().addBreadcrumb(std::move(breadcrumb));
    }

    Script s;
};

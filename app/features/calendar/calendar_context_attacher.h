#pragma once

#include "features/calendar/ports.h"

#include "crash_reports/crash_report_types.h"

#include <QObject>
#include <QPointer>

#include <nlohmann/json.hpp>

#include <functional>

// Attaches a calendar event's context to the session started from it: builds the sanitised
// context, stores it through the live session, seeds a blank title with the event's title when
// cleaning did not change it, and leaves a breadcrumb of counts (never names or text).
class CalendarContextAttacher : public QObject, public calendar::CalendarContextAttach {
    Q_OBJECT
public:
    struct Environment {
        std::function<bool()> useCalendarContextInAi;      // default: the settings store's switch
        std::function<void(CrashBreadcrumb)> breadcrumb;  // default: the crash-report client
    };

    CalendarContextAttacher(calendar::CalendarContextTarget *target, QObject *parent = nullptr);
    CalendarContextAttacher(calendar::CalendarContextTarget *target, Environment environment, QObject *parent = nullptr);

    QCoro::Task<void> attachFromPreview(CalendarEventPreview event, QString sessionId) override;

    static nlohmann::ordered_json buildAttachBreadcrumbData(const std::optional<CalendarSessionContext> &context,
                                                            const CalendarEventPreview &event, bool success);

private:
    calendar::CalendarContextTarget *target_;
    Environment env_;
};

#pragma once

#include "features/calendar/ports.h"

#include "crash_reports/crash_report_types.h"

#include <QObject>
#include <QPointer>

#include <nlohmann/json.hpp>

#include <memory>

// Attaches a calendar event's context to the session started from it: builds the sanitised
// context, stores it through the live session, seeds a blank title with the event's title when
// cleaning did not change it, and leaves a breadcrumb of counts (never names or text).
class CalendarContextAttacher : public QObject, public calendar::CalendarContextAttach {
    Q_OBJECT
public:
    // What the attacher asks of the App: the switch that lets the calendar context reach the AI,
    // and where its breadcrumbs go.
    class Surroundings {
    public:
        virtual ~Surroundings() = default;
        virtual bool useCalendarContextInAi() const = 0;
        virtual void breadcrumb(CrashBreadcrumb breadcrumb) = 0;
    };

    // `surroundings` must not be null.
    CalendarContextAttacher(calendar::CalendarContextTarget *target, std::shared_ptr<Surroundings> surroundings,
                            QObject *parent = nullptr);

    QCoro::Task<void> attachFromPreview(CalendarEventPreview event, QString sessionId) override;

    static nlohmann::ordered_json buildAttachBreadcrumbData(const std::optional<CalendarSessionContext> &context,
                                                            const CalendarEventPreview &event, bool success);

private:
    calendar::CalendarContextTarget *target_;
    std::shared_ptr<Surroundings> surroundings_;
};

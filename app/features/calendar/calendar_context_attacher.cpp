#include "features/calendar/calendar_context_attacher.h"

#include "core/config/settings.h"
#include "features/calendar/calendar_session_context_factory.h"
#include "runtime/clock.h"
#include "runtime/logger.h"

#include "crash_reports/crash_report_client.h"

#include <QTimeZone>

using Json = nlohmann::ordered_json;

CalendarContextAttacher::CalendarContextAttacher(calendar::CalendarContextTarget *target, QObject *parent)
    : CalendarContextAttacher(target, Environment{}, parent) {}

CalendarContextAttacher::CalendarContextAttacher(calendar::CalendarContextTarget *target, Environment environment, QObject *parent)
    : QObject(parent), target_(target), env_(std::move(environment)) {
    if (!env_.useCalendarContextInAi) env_.useCalendarContextInAi = [] { return settings().useCalendarContextInAi(); };
    if (!env_.breadcrumb) env_.breadcrumb = [](CrashBreadcrumb b) { CrashReportClient::instance().addBreadcrumb(std::move(b)); };
}

Json CalendarContextAttacher::buildAttachBreadcrumbData(const std::optional<CalendarSessionContext> &context,
                                                        const CalendarEventPreview &event, bool success) {
    Json data = Json::object();
    data["success"] = success;
    if (event.id && !event.id->isEmpty()) data["eventIdHash"] = meeting_identity::sha256Hex(*event.id).left(12).toStdString();
    const auto attendees = qint64(event.attendees.size());
    const qint64 pre = event.description ? event.description->size() : 0;
    const qint64 post = context && context->descriptionSanitized ? context->descriptionSanitized->size() : 0;
    const qint64 kept = context ? qint64(context->attendees.size()) : 0;
    data["attendeesCount"] = attendees;
    data["descriptionCharsPre"] = pre;
    data["descriptionCharsPost"] = post;
    data["truncatedDescription"] = post < pre;
    data["truncatedAttendees"] = kept < attendees;
    data["isRecurring"] = event.isRecurring;
    return data;
}

QCoro::Task<void> CalendarContextAttacher::attachFromPreview(CalendarEventPreview event, QString sessionId) {
    if (!env_.useCalendarContextInAi()) co_return;
    QPointer<CalendarContextAttacher> self(this);
    auto send = [](const Environment &env, Json data, bool success) {
        CrashBreadcrumb b;
        b.category = QStringLiteral("calendar_context_attached");
        b.timestamp = Clock::instance().now().toTimeZone(QTimeZone::utc());
        b.level = success ? CrashLevel::Info : CrashLevel::Warning;
        b.data = std::move(data);
        env.breadcrumb(std::move(b));
    };
    try {
        const CalendarSessionContext context = CalendarSessionContextFactory::build(event);
        const std::optional<QString> sanitized = CalendarSessionContextFactory::sanitizedTitle(event);
        std::optional<QString> seed;
        if (sanitized && *sanitized == event.title.trimmed()) seed = sanitized;
        if (!target_) throw std::runtime_error("no live session to attach the calendar context to");
        QCoro::Task<void> storing = target_->attachCalendarContext(sessionId, context, seed);
        co_await std::move(storing);
        if (!self) co_return;
        send(env_, buildAttachBreadcrumbData(context, event, true), true);
    } catch (const std::exception &error) {
        if (!self) co_return;
        logger().w(QStringLiteral("CalendarContextAttacher.attachFromPreview failed"), error);
        send(env_, buildAttachBreadcrumbData(std::nullopt, event, false), false);
    }
}

/*
 * Turns an event preview into a session context, hands it to the live session and reports the
 * outcome as a breadcrumb. Failures, including a missing session target, meet in one catch block,
 * so a std::exception is logged and reported rather than passed to the awaiting caller. With the
 * AI switch off nothing is built, stored or reported.
 */
#include "features/calendar/calendar_context_attacher.h"

#include "features/calendar/calendar_session_context_factory.h"
#include "runtime/clock.h"
#include "runtime/logger.h"

#include <QTimeZone>

#include <stdexcept>

using Json = nlohmann::ordered_json;

CalendarContextAttacher::CalendarContextAttacher(calendar::CalendarContextTarget *target, std::shared_ptr<Surroundings> surroundings,
                                                 QObject *parent)
    : QObject(parent), target_(target), surroundings_(std::move(surroundings)) {
    if (!surroundings_) throw std::invalid_argument("CalendarContextAttacher needs its surroundings");
}

Json CalendarContextAttacher::buildAttachBreadcrumbData(const std::optional<CalendarSessionContext> &context,
                                                        const CalendarEventPreview &event, bool success) {
    Json data = Json::object();
    data["success"] = success;
    // Only the first 12 hex digits of the id's hash are recorded; a missing or empty id leaves the
    // key out.
    if (event.id && !event.id->isEmpty()) data["eventIdHash"] = meeting_identity::sha256Hex(*event.id).left(12).toStdString();
    const auto attendees = qint64(event.attendees.size());
    const qint64 pre = event.description ? event.description->size() : 0;
    // No context counts as zero kept. With 5 attendees of whom 3 are kept, truncatedAttendees is
    // true; after a failure kept is 0, so it is true for any event with attendees.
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
    if (!surroundings_->useCalendarContextInAi()) co_return;
    // The attacher may be destroyed while the store is awaited, so self is checked after it, on
    // both paths, before a member is used.
    QPointer<CalendarContextAttacher> self(this);
    auto send = [](Surroundings &surroundings, Json data, bool success) {
        CrashBreadcrumb b;
        b.category = QStringLiteral("calendar_context_attached");
        b.timestamp = Clock::instance().now().toTimeZone(QTimeZone::utc());
        b.level = success ? CrashLevel::Info : CrashLevel::Warning;
        b.data = std::move(data);
        surroundings.breadcrumb(std::move(b));
    };
    try {
        const CalendarSessionContext context = CalendarSessionContextFactory::build(event);
        const std::optional<QString> sanitized = CalendarSessionContextFactory::sanitizedTitle(event);
        std::optional<QString> seed;
        // Compared with the trimmed title, so outer spaces alone don't prevent seeding, while any
        // other change by the cleaning leaves seed empty.
        if (sanitized && *sanitized == event.title.trimmed()) seed = sanitized;
        if (!target_) throw std::runtime_error("no live session to attach the calendar context to");
        QCoro::Task<void> storing = target_->attachCalendarContext(sessionId, context, seed);
        co_await std::move(storing);
        if (!self) co_return;
        send(*surroundings_, buildAttachBreadcrumbData(context, event, true), true);
    } catch (const std::exception &error) {
        if (!self) co_return;
        logger().w(QStringLiteral("CalendarContextAttacher.attachFromPreview failed"), error);
        send(*surroundings_, buildAttachBreadcrumbData(std::nullopt, event, false), false);
    }
}

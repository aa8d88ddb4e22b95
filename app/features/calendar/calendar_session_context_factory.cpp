/*
 * Reduces a calendar event to a bounded snapshot for use in a prompt. build() reads the clock
 * once, cleans the title, description and location, drops resource attendees and hands the others
 * to selectAttendees(), which cleans each one before it applies the cap. Missing times fall back
 * step by step, and the prompt is rendered last because it is made from the filled context. No
 * call depends on an earlier one.
 */
#include "features/calendar/calendar_session_context_factory.h"

#include "features/calendar/calendar_context_prompt_renderer.h"
#include "features/calendar/calendar_context_sanitizer.h"
#include "runtime/clock.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace {

// The domain under which Google Calendar addresses rooms and equipment.
const QString kResourceDomain = QStringLiteral("@resource.calendar.google.com");

const QRegularExpression &emailRegex() {
    // \z matches only at the very end of the text, whereas $ would also match before a final
    // newline.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9._%+\\-]+@[A-Za-z0-9.\\-]+\\.[A-Za-z]{2,}\\z"));
    return re;
}

std::optional<QString> sanitized(const std::optional<QString> &text, int cap) {
    return CalendarContextSanitizer::sanitizeText(text, cap);
}

// The name is looked for in three steps: the attendee's own, the organiser's when both addresses
// agree apart from case, then the address itself if it is valid. A named attendee with a malformed
// address therefore stays; one with neither a name nor a valid address gives none.
std::optional<CalendarAttendee> clean(const CalendarAttendeePreview &a, const std::optional<QString> &organizerName,
                                      const std::optional<QString> &organizerEmail) {
    const std::optional<QString> email = a.email ? std::optional<QString>(a.email->trimmed()) : std::nullopt;
    const bool emailValid = email && emailRegex().match(*email).hasMatch();
    std::optional<QString> name = sanitized(a.displayName, CalendarSessionContextFactory::kMaxDisplayName);
    if (!name && a.email && organizerEmail && a.email->trimmed().compare(organizerEmail->trimmed(), Qt::CaseInsensitive) == 0)
        name = sanitized(organizerName, CalendarSessionContextFactory::kMaxDisplayName);
    if (!name && emailValid) name = sanitized(email, CalendarSessionContextFactory::kMaxDisplayName);
    if (!emailValid && !name) return std::nullopt;
    CalendarAttendee out;
    out.displayName = name;
    out.responseStatus = a.responseStatus;
    out.isOrganizer = a.isOrganizer;
    out.isSelf = a.isSelf;
    out.isOptional = a.isOptional;
    return out;
}

}  // namespace

bool CalendarSessionContextFactory::isResourceAttendee(const CalendarAttendeePreview &attendee) {
    if (attendee.isResource) return true;
    if (!attendee.email) return false;
    // The domain constant begins with "@", so the whole domain has to match, not just its ending.
    return attendee.email->trimmed().toLower().endsWith(kResourceDomain);
}

std::vector<CalendarAttendee> CalendarSessionContextFactory::selectAttendees(
    const std::vector<CalendarAttendeePreview> &attendees, const std::optional<QString> &organizerName,
    const std::optional<QString> &organizerEmail) {
    std::vector<CalendarAttendee> cleaned;
    for (const CalendarAttendeePreview &a : attendees)
        if (auto c = clean(a, organizerName, organizerEmail)) cleaned.push_back(std::move(*c));
    if (cleaned.size() <= kMaxAttendees) return cleaned;
    std::vector<CalendarAttendee> priority, rest;
    // Order changes only above the cap. With 30 cleaned attendees, the organiser 28th and the user
    // 30th, those two come first, followed by the first 23 of the rest.
    for (CalendarAttendee &a : cleaned) (a.isSelf || a.isOrganizer ? priority : rest).push_back(std::move(a));
    std::vector<CalendarAttendee> out;
    for (std::size_t i = 0; i < priority.size() && out.size() < kMaxAttendees; ++i) out.push_back(priority[i]);
    for (std::size_t i = 0; i < rest.size() && out.size() < kMaxAttendees; ++i) out.push_back(rest[i]);
    return out;
}

std::optional<QString> CalendarSessionContextFactory::sanitizedTitle(const CalendarEventPreview &event) {
    return sanitized(event.title, kMaxTitle);
}

CalendarSessionContext CalendarSessionContextFactory::build(const CalendarEventPreview &event) {
    const QDateTime now = Clock::instance().now().toTimeZone(QTimeZone::utc());
    CalendarSessionContext c;
    c.title = sanitizedTitle(event).value_or(QStringLiteral("Untitled event"));
    c.descriptionSanitized = sanitized(event.description, kMaxDescription);
    c.location = sanitized(event.location, kMaxLocation);
    std::vector<CalendarAttendeePreview> kept;
    for (const CalendarAttendeePreview &a : event.attendees)
        if (!isResourceAttendee(a)) kept.push_back(a);
    // Counted before cleaning and capping, so it can exceed the size of the list: 32 invited with
    // 2 rooms gives 30 here and at most 25 attendees.
    c.originalAttendeeCount = int(kept.size());
    c.attendees = selectAttendees(kept, event.organizerName, event.organizerEmail);
    c.eventStart = event.start ? *event.start : event.startDate ? *event.startDate : now;
    // An event without any end gets its start as the end, so its length is zero.
    c.eventEnd = event.end ? *event.end : event.endDate ? *event.endDate : c.eventStart;
    c.eventId = event.id.value_or(QString());
    c.calendarId = QStringLiteral("primary");
    if (event.source != CalendarProvider::google) c.source = event.source;
    c.isRecurring = event.isRecurring;
    c.recurringEventId = event.recurringEventId;
    c.conferenceType = event.conferenceType;
    c.allDay = event.isAllDay;
    c.fetchedAt = now;
    c.enabled = true;
    c.schemaVersion = 1;
    return c.copyWith(std::nullopt, CalendarContextPromptRenderer::render(c));
}

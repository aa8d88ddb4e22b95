#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

// The one in-memory record of a calendar event, whatever calendar it came from (the cloud's Google
// and Microsoft calendars, the device's calendars), with the meeting keys that recognise one meeting
// across calendars.

// Index order is compared by callers; the value's name is used as text.
enum class CalendarProvider { google, microsoft, apple };
QString calendarProviderName(CalendarProvider provider);

// A cloud event map that does not read: a wrongly typed field or a date text that is not a date.
class CalendarEventParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct CalendarAttendeePreview {
    std::optional<QString> email;
    std::optional<QString> displayName;
    std::optional<QString> responseStatus;
    bool isOrganizer = false;
    bool isSelf = false;
    bool isOptional = false;
    bool isResource = false;

    static CalendarAttendeePreview fromJson(const nlohmann::ordered_json &map);
    bool operator==(const CalendarAttendeePreview &) const = default;
};

// (connectionId, eventId): the event reference the cloud is asked with; "primary" stands for the
// primary connection.
struct CalendarPickIdentity {
    QString connectionId;
    QString eventId;
    bool operator==(const CalendarPickIdentity &) const = default;
};

struct CalendarEventPreview {
    std::optional<QString> id;
    CalendarProvider source = CalendarProvider::google;
    std::optional<QString> connectionId;  // none: the primary connection
    std::optional<QString> accountEmail;
    CalendarProvider provider = CalendarProvider::google;
    QStringList meetingKeys;
    QStringList unavailableConnections;
    QString title;
    std::optional<QString> description;
    std::optional<QString> location;
    std::optional<QString> meetingLink;
    std::optional<QDateTime> start;
    std::optional<QDateTime> end;
    bool isAllDay = false;
    std::optional<QDateTime> startDate;
    std::optional<QDateTime> endDate;
    std::optional<QString> timeZone;
    std::optional<QString> htmlLink;
    std::vector<CalendarAttendeePreview> attendees;
    std::optional<QString> organizerEmail;
    std::optional<QString> organizerName;
    std::optional<QString> recurringEventId;
    bool isRecurring = false;
    std::optional<QString> conferenceType;
    std::optional<QString> conferenceNotes;
    std::optional<QString> eventType;
    std::vector<CalendarEventPreview> concurrentEvents;

    // Reads a cloud event map with its concurrent events (one level deep). Throws
    // CalendarEventParseError for a wrongly typed field; a concurrent entry that does not read is
    // skipped with a warning naming its index.
    static CalendarEventPreview fromJson(const nlohmann::ordered_json &map);

    CalendarEventPreview copyWith(std::vector<CalendarEventPreview> concurrent,
                                  std::optional<QStringList> unavailable = std::nullopt) const;

    // `start`, else `startDate`.
    std::optional<QDateTime> effectiveStart() const;
    // `end`, else `endDate`, else the effective start.
    std::optional<QDateTime> effectiveEnd() const;
    CalendarPickIdentity pickIdentity() const;

    bool isSameMeeting(const CalendarEventPreview &other) const;
    bool hasSamePickIdentity(const CalendarEventPreview *other) const;
    bool matchesPick(const CalendarEventPreview *other) const;
    // Effective start − 300 s ≤ time ≤ effective end + 300 s; false without a start.
    bool isInActiveWindow(const QDateTime &time) const;
    // This event and its concurrent events in their active window at `now`, one per meeting, by
    // effective start and then their position.
    std::vector<CalendarEventPreview> inviteCandidates(const QDateTime &now) const;

    bool operator==(const CalendarEventPreview &) const = default;
};

// The answer of a window query: events and the connections whose calendar could not be read.
struct CalendarWindow {
    std::vector<CalendarEventPreview> events;
    QStringList unavailableConnections;
};
// Reads a window answer ("events", "unavailableConnections"). An entry that does not read is
// skipped with a warning naming its index, so one bad event does not blank the window.
CalendarWindow calendarWindowFromAnswer(const nlohmann::ordered_json &answer);

// UTC ISO 8601 with milliseconds and "Z" (2025-03-04T09:30:00.000Z).
QString utcIsoWithMilliseconds(const QDateTime &time);

namespace meeting_identity {

constexpr qint64 kActiveWindowSeconds = 300;

// The sorted meeting keys of an event: a uid key when the uid is not blank, and a link key of the
// first conference found in `links`, then `location`, then `description`.
QStringList meetingKeysFor(const QDateTime &start, const QDateTime &end, const std::optional<QString> &uid,
                           const std::vector<std::optional<QString>> &links,
                           const std::optional<QString> &location = std::nullopt,
                           const std::optional<QString> &description = std::nullopt);
// The URL (with trailing punctuation cut) of the first recognised conference link in the text.
std::optional<QString> meetingUrlIn(const std::optional<QString> &text);
// The first recognised conference in the text: (conference id, URL).
std::optional<std::pair<QString, QString>> conferenceIn(const std::optional<QString> &text);
// Lower-case hexadecimal SHA-256 of the UTF-8 bytes.
QString sha256Hex(const QString &text);

}  // namespace meeting_identity

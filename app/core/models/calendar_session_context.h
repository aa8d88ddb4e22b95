#pragma once

#include "core/models/calendar_event_preview.h"

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <vector>

// What a session started from a calendar event keeps of that event: stored as compact JSON in the
// local row's `calendar_context_json` and as a map in the cloud document's `calendarContext`.

// A stored context that does not read: a wrongly typed value or a missing or bad date.
class CalendarContextParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct CalendarAttendee {
    std::optional<QString> displayName;
    std::optional<QString> responseStatus;
    bool isOrganizer = false;
    bool isSelf = false;
    bool isOptional = false;

    nlohmann::ordered_json toJson() const;
    static CalendarAttendee fromJson(const nlohmann::ordered_json &map);
    bool operator==(const CalendarAttendee &) const = default;
};

struct CalendarSessionContext {
    QString eventId;
    QString calendarId = QStringLiteral("primary");
    QString title = QStringLiteral("Untitled event");
    std::optional<QString> descriptionSanitized;
    std::vector<CalendarAttendee> attendees;
    int originalAttendeeCount = 0;
    QDateTime eventStart;
    QDateTime eventEnd;
    bool isRecurring = false;
    std::optional<QString> recurringEventId;
    std::optional<QString> conferenceType;
    std::optional<QString> location;
    QDateTime fetchedAt;
    QString renderedPromptBlock;
    bool enabled = true;
    bool allDay = false;
    int schemaVersion = 1;
    std::optional<CalendarProvider> source;  // microsoft or apple; none: Google

    // Keys in their stored order; "allDay" only when true, "source" only for Microsoft and Apple.
    nlohmann::ordered_json toJson() const;
    // The compact text the local column stores.
    QString toJsonText() const;
    // Throws CalendarContextParseError naming the first bad value.
    static CalendarSessionContext fromJson(const nlohmann::ordered_json &map);
    CalendarSessionContext copyWith(std::optional<bool> enabled, std::optional<QString> renderedPromptBlock = std::nullopt) const;
    bool operator==(const CalendarSessionContext &) const = default;
};

// A saved-session map's context JSON: a non-blank `calendar_context_json` text, else the
// `calendarContext` map encoded; else none.
std::optional<QString> calendarContextJsonFromSession(const nlohmann::ordered_json *session);
// A cloud document's `calendarContext` value as the local column stores it.
std::optional<QString> calendarContextJsonFromFirestore(const nlohmann::ordered_json *value);
// The context of stored JSON text; none for blank text or any error, without a log line.
std::optional<CalendarSessionContext> calendarSessionContextFromJson(const std::optional<QString> &text);

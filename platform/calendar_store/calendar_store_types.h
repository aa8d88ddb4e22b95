#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace calendar_store {

// One calendar of the desktop's calendar store; `account` is the title of the account it belongs to.
struct Calendar {
    QString id;
    QString title;
    QString account;
    std::optional<quint32> color;  // ARGB
    bool readOnly = false;
    bool operator==(const Calendar &) const = default;
};

struct Person {
    QString email;
    QString name;
    QString status;  // the participation status as the store gives it ("ACCEPTED", …)
    bool organizer = false;  // organizes the event: the organizer, or an attendee of the organizer's address
    bool self = false;       // the calendar's owner, that is the App's user
    bool optional = false;
    bool resource = false;
    bool operator==(const Person &) const = default;
};

// One occurrence of an event. `id` names the item in its calendar (the same for every occurrence
// of a series); the occurrence is found by id and start.
struct Event {
    QString id;
    QString uid;
    QString calendarId;
    qint64 startMs = 0;
    qint64 endMs = 0;
    bool allDay = false;
    bool recurring = false;
    QString title;
    QString location;
    QString notes;
    QString url;
    QString timeZone;
    QString account;
    std::optional<Person> organizer;
    std::vector<Person> attendees;
};

// Bounds on what one read keeps of the store's outside text.
struct TextLimits {
    static constexpr qsizetype kNotes = 100'000;
    static constexpr qsizetype kText = 4'096;    // title, location, address, names
    static constexpr std::size_t kAttendees = 500;
    static constexpr std::size_t kOccurrences = 50'000;  // per read, over every calendar
};

}  // namespace calendar_store

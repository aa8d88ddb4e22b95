#pragma once

#include <QString>
#include <QStringList>

#include <firebase/value.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <utility>

// A session the user prepares before it happens, kept as a personalization record of the kind
// "plannedSession" and mirrored to the cloud under `plannedSessions`. Immutable: every change is a
// new record through copyWith.

// A stored or cloud plan payload that does not read: a missing or wrongly typed key.
class PlannedSessionFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A plan that no longer exists (deleted elsewhere, or consumed by a started session). Callers take
// it as a sign, not as an error.
class PlannedSessionGone : public std::runtime_error {
public:
    explicit PlannedSessionGone(QString id);
    const QString &id() const { return id_; }

private:
    QString id_;
};

// One argument of copyWith for a field that may be cleared: not given (keep), clear, or a value.
template <typename T>
class PlanPatch {
public:
    PlanPatch() = default;
    PlanPatch(T value) : given_(true), value_(std::move(value)) {}  // NOLINT: implicit by design
    PlanPatch(std::nullopt_t) : given_(true) {}                    // NOLINT: explicit clear
    PlanPatch(std::optional<T> value) : given_(true), value_(std::move(value)) {}  // NOLINT
    std::optional<T> apply(const std::optional<T> &old) const { return given_ ? value_ : old; }

private:
    bool given_ = false;
    std::optional<T> value_;
};

// The calendar event a plan belongs to.
struct PlannedSessionCalendarLink {
    QString provider;  // "google", "microsoft" or "apple"
    std::optional<QString> connectionId;  // none: the primary connection
    QString eventId;
    std::optional<QString> recurringEventId;
    firebase::Timestamp originalStart;  // the event's effective start when linked or last updated
    QStringList meetingKeys;             // a copy of the event's keys
    QString eventTitle;

    // The connection id, else "primary".
    QString connectionKey() const;
    nlohmann::ordered_json toJson() const;
    // Throws PlannedSessionFormatError naming the key.
    static PlannedSessionCalendarLink fromJson(const nlohmann::ordered_json &map);
    bool operator==(const PlannedSessionCalendarLink &) const = default;
};

struct PlannedSessionChanges;

struct PlannedSession {
    QString id;
    QString title;
    QString notes;  // rich-text notes document JSON, plain text, or ""
    std::optional<qint64> topicLocalId;
    std::optional<QString> topicFirestoreId;
    std::optional<QString> topicOrgId;
    std::optional<QString> sessionType;
    std::optional<QString> customSessionTypeId;
    std::optional<QString> contextId;
    std::optional<QString> language;
    std::optional<bool> saveAudio;
    std::optional<QString> transcriptSource;
    std::optional<firebase::Timestamp> plannedStart;
    firebase::Timestamp createdAt;
    firebase::Timestamp updatedAt;
    std::optional<PlannedSessionCalendarLink> calendarLink;
    std::optional<bool> prepped;

    // All 17 keys in the record's order; absent values as null.
    nlohmann::ordered_json toJson() const;
    // Throws PlannedSessionFormatError for a missing or wrongly typed key or an unreadable time.
    static PlannedSession fromJson(const nlohmann::ordered_json &map);
    // The store's decoding of a stored payload: the record id wins over the payload's own `id`.
    static PlannedSession fromRecord(const QString &recordId, const nlohmann::ordered_json &payload);
    // ISO-8601 text (converted to UTC); anything else fails with "Invalid Planned Session timestamp".
    static firebase::Timestamp readTimestamp(const nlohmann::ordered_json &value);
    // The same for a cloud value: ISO-8601 text or a cloud timestamp.
    static firebase::Timestamp readTimestamp(const firebase::Value &value);

    PlannedSession copyWith(const PlannedSessionChanges &changes) const;
    bool operator==(const PlannedSession &) const = default;
};

// Named arguments of copyWith; `id` is never replaced, required fields cannot be cleared.
struct PlannedSessionChanges {
    std::optional<QString> title = {};
    std::optional<QString> notes = {};
    PlanPatch<qint64> topicLocalId = {};
    PlanPatch<QString> topicFirestoreId = {};
    PlanPatch<QString> topicOrgId = {};
    PlanPatch<QString> sessionType = {};
    PlanPatch<QString> customSessionTypeId = {};
    PlanPatch<QString> contextId = {};
    PlanPatch<QString> language = {};
    PlanPatch<bool> saveAudio = {};
    PlanPatch<QString> transcriptSource = {};
    PlanPatch<firebase::Timestamp> plannedStart = {};
    std::optional<firebase::Timestamp> createdAt = {};
    std::optional<firebase::Timestamp> updatedAt = {};
    PlanPatch<PlannedSessionCalendarLink> calendarLink = {};
    PlanPatch<bool> prepped = {};
};

// What a start carries of its plan.
struct PlannedSessionSnapshot {
    QString id;
    QString title;
    QString notes;
    static PlannedSessionSnapshot from(const PlannedSession &plan) { return {plan.id, plan.title, plan.notes}; }
    bool operator==(const PlannedSessionSnapshot &) const = default;
};

// A plan's notes as the session's first notes: none for "", the text itself when it is a rich-text
// notes document (a non-empty list of inserts with optional attributes, ending with a line break),
// else a new document holding the text as plain text.
std::optional<QString> plannedNotesDocument(const QString &notes);
bool isRichTextNotesDocument(const QString &text);

// UTC ISO-8601 with milliseconds, and microseconds when they are not zero, and "Z".
QString plannedTimeText(const firebase::Timestamp &time);

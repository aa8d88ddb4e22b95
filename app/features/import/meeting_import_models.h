#pragma once

#include "features/import/meeting_source.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <vector>

// Whether the tool has finished a meeting's notes; one that is not ready is left for a later run.
enum class ImportReadiness { Ready, NotReadyYet };

// One meeting of a tool's listing.
struct SourceMeetingRef {
    MeetingSource source = MeetingSource::Granola;
    QString id;  // the tool's own id, used unchanged
    std::optional<QString> title;
    std::optional<QDateTime> meetingAt;  // UTC; a ref without it cannot be imported
    // What an adapter carries from its listing into its fetch (a link, a duration); the run never
    // reads it.
    nlohmann::ordered_json extra;
};

struct ImportedTurn {
    QString speaker;  // may be empty
    std::chrono::milliseconds offset{0};  // from the start of the meeting
    QString text;
};

struct ImportedActionItem {
    QString text;
    bool completed = false;
    std::optional<QString> dueDate;
};

// One meeting with its content, as a tool returned it.
struct ImportedMeeting {
    MeetingSource source = MeetingSource::Granola;
    QString id;
    QString title;  // may be blank: the writer then uses the fallback title
    std::optional<QDateTime> meetingAt;  // UTC; without it the meeting is not stored
    std::optional<qint64> durationSeconds;
    QString summary;  // stored as the recap
    QString notes;
    std::vector<ImportedTurn> turns;
    std::vector<ImportedActionItem> actionItems;
    std::optional<QUrl> url;
    ImportReadiness readiness = ImportReadiness::Ready;
};

struct SourceAccount {
    std::optional<QString> email;
};

// What became of one listed meeting, in the summary's order.
enum class MeetingImportItemOutcome { Imported, ImportedThisDeviceOnly, AlreadyInRozi, NotReadyYet, CouldNotCheck, Failed };

// The counts of one run, one per outcome.
struct MeetingImportSummary {
    std::array<int, 6> counts{};
    int count(MeetingImportItemOutcome outcome) const { return counts[std::size_t(outcome)]; }
    void add(MeetingImportItemOutcome outcome) { ++counts[std::size_t(outcome)]; }
    int imported() const { return count(MeetingImportItemOutcome::Imported); }
    int importedThisDeviceOnly() const { return count(MeetingImportItemOutcome::ImportedThisDeviceOnly); }
    int alreadyInRozi() const { return count(MeetingImportItemOutcome::AlreadyInRozi); }
    int notReadyYet() const { return count(MeetingImportItemOutcome::NotReadyYet); }
    int couldNotCheck() const { return count(MeetingImportItemOutcome::CouldNotCheck); }
    int failed() const { return count(MeetingImportItemOutcome::Failed); }
    bool operator==(const MeetingImportSummary &) const = default;
};

// The tool answered "rate_limit": the run waits (the tool's time, else 30 s) and tries again.
class MeetingSourceRateLimited : public std::runtime_error {
public:
    explicit MeetingSourceRateLimited(std::optional<int> retryAfterSeconds)
        : std::runtime_error("MeetingSourceRateLimited"), retryAfterSeconds(retryAfterSeconds) {}
    std::optional<int> retryAfterSeconds;
};

// Passing trouble ("network", "timeout" or "server_error"): the run retries a few times.
class MeetingSourceTransientFailure : public std::runtime_error {
public:
    explicit MeetingSourceTransientFailure(QString code)
        : std::runtime_error("MeetingSourceTransientFailure: " + code.toStdString()), code(std::move(code)) {}
    QString code;
};

// The user's cloud database is not ready for the signed-in user.
class MeetingImportNotReady : public std::runtime_error {
public:
    MeetingImportNotReady() : std::runtime_error("MeetingImportNotReady") {}
};

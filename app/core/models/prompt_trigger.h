#pragma once

#include "core/models/calendar_event_preview.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QString>
#include <QStringList>

#include <optional>

// What a meeting prompt would be about (a calendar occurrence or a meeting application's activity),
// the keys by which a source remembers what it offered, and the ways a prompt can end.

// Which source emitted a trigger; the name is written into log lines.
enum class MeetingPromptSourceKind { calendar, applicationActivity };
QString meetingPromptSourceKindName(MeetingPromptSourceKind kind);

// The meeting applications the activity monitor reports, in walking order; `browser` stands for
// every web browser.
enum class DetectedMeetingApp { zoom, teams, webex, faceTime, browser };
inline constexpr DetectedMeetingApp kDetectedMeetingApps[] = {DetectedMeetingApp::zoom, DetectedMeetingApp::teams,
                                                              DetectedMeetingApp::webex, DetectedMeetingApp::faceTime,
                                                              DetectedMeetingApp::browser};

// The identifier the monitor sends and `ignored_meeting_activity_apps` stores.
QString detectedMeetingAppId(DetectedMeetingApp app);
std::optional<DetectedMeetingApp> detectedMeetingAppFromId(const QString &id);
QString detectedMeetingAppDisplayName(DetectedMeetingApp app);

// How a prompt ended; `unknown` for a missing or unrecognised wire text.
enum class NotificationReason { accepted, userDismissed, autoDismissed, evicted, programmaticDismissed, showFailed, unknown };
// The wire text; empty for `unknown`.
QString notificationReasonWire(NotificationReason reason);
// Exact, case-sensitive match of the wire text.
NotificationReason notificationReasonFromWire(const std::optional<QString> &text);

struct PromptTrigger {
    QString eventId;
    QString title;
    std::optional<QString> meetingLink;
    QDateTime start;
    std::optional<CalendarEventPreview> event;
    std::optional<QString> connectionId;  // only on triggers built from a meeting-reminder push
    QStringList meetingKeys;
    MeetingPromptSourceKind sourceKind = MeetingPromptSourceKind::calendar;
    std::optional<DetectedMeetingApp> app;
    std::optional<int> activityGeneration;

    static PromptTrigger applicationActivity(DetectedMeetingApp app, const QDateTime &start,
                                             std::optional<CalendarEventPreview> event, int generation);

    QString occurrenceKey() const;
    // The keys a source records as offered, in order, without repeats.
    QStringList writtenOccurrenceKeys() const;
    // The written keys and then the bare occurrence key.
    QStringList checkedOccurrenceKeys() const;

    // `event`, `connectionId` and `meetingKeys` take no part.
    bool operator==(const PromptTrigger &other) const;
};

size_t qHash(const PromptTrigger &trigger, size_t seed = 0);

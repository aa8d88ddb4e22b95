#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// startup placeholder: the meeting prompt trigger values, standing in until its own subsystem is built. It offers
// only what start-up's meeting-prompt wiring reads.

// Which source emitted a trigger.
enum class MeetingPromptSourceKind { calendar, applicationActivity };

// The meeting applications the activity monitor reports; `browser` stands for every web browser.
enum class DetectedMeetingApp { zoom, teams, webex, faceTime, browser };

// The identifier the monitor sends and `ignoredMeetingActivityApps` stores.
inline QString detectedMeetingAppId(DetectedMeetingApp app) {
    switch (app) {
    case DetectedMeetingApp::zoom: return QStringLiteral("zoom");
    case DetectedMeetingApp::teams: return QStringLiteral("teams");
    case DetectedMeetingApp::webex: return QStringLiteral("webex");
    case DetectedMeetingApp::faceTime: return QStringLiteral("faceTime");
    case DetectedMeetingApp::browser: return QStringLiteral("browser");
    }
    return {};
}

inline QString detectedMeetingAppDisplayName(DetectedMeetingApp app) {
    switch (app) {
    case DetectedMeetingApp::zoom: return QStringLiteral("Zoom");
    case DetectedMeetingApp::teams: return QStringLiteral("Microsoft Teams");
    case DetectedMeetingApp::webex: return QStringLiteral("Webex");
    case DetectedMeetingApp::faceTime: return QStringLiteral("FaceTime");
    case DetectedMeetingApp::browser: return QStringLiteral("Web browsers");
    }
    return {};
}

// The calendar event behind a trigger, as far as the prompts read it.
struct CalendarEventPreview {
    QString id;
    QString title;
    std::optional<QString> connectionId;  // none: the default connection ("primary")
    std::optional<QDateTime> start;
};

// What a prompt would be about: a calendar occurrence or an application's activity.
struct PromptTrigger {
    QString eventId;
    QString title;
    QDateTime start;
    std::optional<CalendarEventPreview> event;
    MeetingPromptSourceKind sourceKind = MeetingPromptSourceKind::calendar;
    std::optional<DetectedMeetingApp> app;
    std::optional<QString> meetingLink;
    std::optional<QString> connectionId;
    QStringList meetingKeys;
};

#pragma once

#include "core/models/custom_session_type.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <vector>

// What the start-session sheet and the dashboard's starts know of their neighbours: topics, calendar
// events, plans, contexts and custom session types, each with only the fields the starts use.

struct SheetTopic {
    std::optional<qint64> localId;
    QString firestoreId;
    QString orgId;  // set for team topics
    QString name;
    QString dominantSessionType;
    // The team key for a team topic, else the cloud id, else the local id, else "".
    QString selectionKey() const;
    QVariantMap toVariant() const;
};

// A calendar event as the start sees it: its pick identity, meeting keys, series and time window.
struct SheetEvent {
    QString pickId;
    QStringList meetingKeys;
    QString seriesId;
    QString title;
    QDateTime start;
    QDateTime end;
    std::vector<SheetEvent> concurrent;

    // Between start − 300 s and (end, else start) + 300 s; false without a start.
    bool isInActiveWindow(const QDateTime &time) const;
    // This event and its concurrent events that are in their active window at `time`, without
    // duplicates (by pick identity), sorted by start then title.
    std::vector<SheetEvent> inviteCandidates(const QDateTime &time) const;
    // Same pick identity or a shared meeting key.
    bool matchesPick(const std::optional<SheetEvent> &other) const;
    QVariantMap toVariant() const;
};

struct SheetPlan {
    QString id;
    QString title;
    std::optional<qint64> topicLocalId;
    QString topicFirestoreId;
    QString topicOrgId;
    QString sessionType;
    QString customSessionTypeId;
    std::optional<QString> contextId;  // absent: the current context; "": no context
    QString language;
    std::optional<bool> saveAudio;
    QString transcriptSource;  // stored text; "" when the plan has none
    QDateTime plannedStart;
    std::optional<SheetEvent> calendarEvent;  // the event of today's calendar the plan is linked to
    QVariantMap toVariant() const;
};

struct SheetCustomType {
    QString id;
    QString name;
    QString baseSessionType;
    QString iconKey;
    QString conversationDescription;
    QVariantMap toVariant() const;
    static SheetCustomType from(const CustomSessionType &type);
    // The fields above as a custom session type (what the configuration selector shows).
    CustomSessionType toCustomSessionType() const;
    // The listed custom types, in their order.
    static std::vector<SheetCustomType> fromList(const QList<CustomSessionType> &types);
};

struct SheetContext {
    QString id;
    QString title;
    bool isDefault = false;
};

namespace start_sheet {

constexpr qint64 kPlanWindowSeconds = 600;
constexpr qint64 kCacheKeepSeconds = 120;
constexpr qint64 kActiveWindowSeconds = 300;

// Whether the calendar preview cache is refreshed on opening: never refreshed, the cached event (or
// one of its concurrent events) in its active window now, or the last refresh more than 120 s old.
bool shouldRefreshCalendarPreviewCache(const std::optional<QDateTime> &lastRefresh, const QDateTime &now,
                                       const std::optional<SheetEvent> &cachedEvent);
// The plan whose planned start is nearest `time` within 600 s either side (the first on a tie).
std::optional<SheetPlan> preselectPlan(const std::vector<SheetPlan> &plans, const QDateTime &time);
// The only plan whose planned start is within 600 s of `time`; none when none or several.
std::optional<SheetPlan> dueWithin(const std::vector<SheetPlan> &plans, const QDateTime &time);
// A stored transcript source: "omi" reads as Omi, anything else as the microphone.
bool isOmiSource(const QString &stored);

// The footer's two buttons: each as wide as its label plus 48, at least 64; side by side (Cancel
// left) when both and a 12 gap fit the width, else Start above Cancel with an 8 gap.
struct FooterLayout {
    double cancelWidth = 0;
    double startWidth = 0;
    bool inRow = true;
};
FooterLayout footerLayout(double cancelLabelWidth, double startLabelWidth, double available);

}  // namespace start_sheet

#pragma once

#include "core/models/planned_session.h"

#include "core/models/calendar_event_preview.h"
#include "core/models/custom_session_type.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <exception>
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
    QString color;     // hex text
    QString iconName;  // the icon's code point in decimal
    // The team key for a team topic, else the cloud id, else the local id, else "".
    QString selectionKey() const;
    QVariantMap toVariant() const;
};

// A calendar event as the start sees it: the calendar's own record, so the active window, the
// invite candidates and the pick rules are the record's; the picker reads it through the
// projections of `start_sheet` below.
using SheetEvent = CalendarEventPreview;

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
    QString notes;  // as stored: a rich-text notes document, plain text or ""
    // The plan as the calendar's plan rules read it (id, title and planned start).
    PlannedSession asPlannedSession() const;
    // The picker's entry: id, start, and as title the plan's entry text at `now`.
    QVariantMap toVariant(const QDateTime &now) const;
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

constexpr qint64 kCacheKeepSeconds = 120;

// The picker's key of an event: its pick identity as one text ("connection/event").
QString pickKey(const SheetEvent &event);
// The series an event belongs to for topic matching: the recurring event id, else the event id.
QString seriesKey(const SheetEvent &event);
// The picker's row of an event: id (the pick key), title, start and end (effective).
QVariantMap eventVariant(const SheetEvent &event);
// The pointer form the record's pick rules take.
inline const SheetEvent *picked(const std::optional<SheetEvent> &event) { return event ? &*event : nullptr; }

// Whether the calendar preview cache is refreshed on opening: never refreshed, the cached event (or
// one of its concurrent events) in its active window now, or the last refresh more than 120 s old.
bool shouldRefreshCalendarPreviewCache(const std::optional<QDateTime> &lastRefresh, const QDateTime &now,
                                       const std::optional<SheetEvent> &cachedEvent);
// A stored plan as the sheet starts it (without its calendar event).
SheetPlan sheetPlanFrom(const PlannedSession &plan);
// The calendar's plan rules over the sheet's plans: the plan to preselect at `time`, and the only
// plan due at `time`.
std::optional<SheetPlan> preselectPlan(const std::vector<SheetPlan> &plans, const QDateTime &time);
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

// The start error toast's text for a failure: the exception's text without its "Exception: "
// prefix, else the general failure text. Inline: the dashboard's starts use it too.
inline QString startErrorText(const std::exception_ptr &error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what()).remove(QStringLiteral("Exception: "));
    } catch (...) {
    }
    return QStringLiteral("Failed to start Rozi session. Please try again.");
}

}  // namespace start_sheet

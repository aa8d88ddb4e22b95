#pragma once

#include "core/models/calendar_session_context.h"
#include "features/session_details/session_details_overlay_screen.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

// The "Calendar Context" card of the settings tab: which meeting the shown session was matched to,
// when it was and how many were invited, and the switch that keeps the context out of later
// prompts. Shown only while the session's stored context reads; the switch is the owner's.
class SessionCalendarCardModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    // The local date and time of the event, then the attendee count unless nobody was invited.
    Q_PROPERTY(QString details READ details NOTIFY changed)
    Q_PROPERTY(bool contextEnabled READ contextEnabled NOTIFY changed)
    // False for a session someone else shared with the user.
    Q_PROPERTY(bool canEdit READ canEdit NOTIFY changed)
public:
    SessionCalendarCardModel(SessionDetailsOverlayScreen *overlay, SessionDetailsSources *sources);

    bool shown() const { return context().has_value(); }
    QString title() const;
    QString details() const;
    bool contextEnabled() const;
    bool canEdit() const;

    // The switch: saves the context with its flag; nothing when the session may not change.
    Q_INVOKABLE void setContextEnabled(bool enabled);
    // A tap on the card's inner box turns the switch over.
    Q_INVOKABLE void toggle();
    Q_INVOKABLE void openHelp();

    // "<abbreviated date> · <hour and minute>", then " · 1 attendee" or " · N attendees" unless the
    // count is 0; in the date locale of `languageCode`.
    static QString detailsLine(const CalendarSessionContext &context, const QString &languageCode);

signals:
    void changed();

private:
    std::optional<CalendarSessionContext> context() const;

    QPointer<SessionDetailsOverlayScreen> overlay_;
    QPointer<SessionDetailsSources> sources_;
};

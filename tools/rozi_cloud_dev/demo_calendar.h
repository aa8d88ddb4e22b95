#pragma once

#include <QDateTime>
#include <QString>

namespace firebase::fake {
class FakeCloud;
}

// The demo user's calendars: the primary Google calendar and an extra Outlook account connected,
// and three events of today: "Standup" starting 30 s after `startedAt`, "Budget review" on the
// Outlook account 4 minutes after it (the two overlap) and "Retro" later, with two plans of today
// between them. Late in the evening the later items are drawn closer to stay on the day, after the
// standup; in the day's last half minute they keep their hours on the next day.
void writeDemoCalendar(firebase::fake::FakeCloud &cloud, const QString &uid, const QDateTime &startedAt);

#pragma once

#include <QDateTime>
#include <QString>

namespace firebase::fake {
class FakeCloud;
}

// The demo user's calendars: the primary Google calendar and an extra Outlook account connected,
// and three events of today: "Standup" starting 30 s after `startedAt`, "Budget review" on the
// Outlook account 4 minutes after it (the two overlap) and "Retro" later.
void writeDemoCalendar(firebase::fake::FakeCloud &cloud, const QString &uid, const QDateTime &startedAt);

#pragma once

#include <QDateTime>
#include <QString>

namespace firebase::fake {
class FakeCloud;
}

// The demo user's calendars: the primary Google calendar and an extra Outlook account connected,
// and three events of today, the first starting 30 s after `startedAt`.
void writeDemoCalendar(firebase::fake::FakeCloud &cloud, const QString &uid, const QDateTime &startedAt);

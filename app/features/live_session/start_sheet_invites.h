#pragma once

#include "features/live_session/start_sheet_rules.h"

#include <QString>
#include <QVariantMap>

#include <optional>
#include <vector>

// What the start sheet's invite chip shows: the single invite, or one row per candidate when
// several meetings run at once. The chip holds no state; this is read again on every change.
namespace start_sheet {

struct InviteRow {
    QString pickId;  // pickKey of the row's event
    QString title;
    QString subtitle;
    QString accessibilitySubtitle;
    bool selected = false;
};

// The event's start (else its all-day start date) in the locale's hour and minute, then " - " and
// its timed end in the same form; empty without a start.
QString inviteTimeText(const SheetEvent &event, const QString &languageCode);
// The row subtitle: the time alone when the provider is not shown; otherwise the time, the
// provider's name (when the event has no account label, or `includeProvider`) and the account
// label, joined by " · ".
QString inviteSubtitle(const SheetEvent &event, bool showProvider, bool includeProvider, const QString &languageCode);
// Row subtitles name the provider when the user has more than one calendar source: the connected
// accounts, and the device calendars when they are active.
bool inviteShowsProvider(int connectedAccounts, bool deviceCalendarsActive);
// The trimmed title, or "Untitled event".
QString inviteTitle(const SheetEvent &event);
// The picker's rows, in the candidates' order: a row is selected only while the switch is on and it
// is the chosen invite's pick (same pick identity, else a shared meeting key).
std::vector<InviteRow> inviteRows(const std::optional<SheetEvent> &chosen, bool enabled,
                                  const std::vector<SheetEvent> &candidates, bool showProvider,
                                  const QString &languageCode);
// The chip for QML: {"picker", "title", "time", "rows": [{"pickId", "title", "subtitle",
// "accessibleName", "selected", "isLast"}]}; picker with two candidates or more.
QVariantMap inviteChipVariant(const std::optional<SheetEvent> &chosen, bool enabled,
                              const std::vector<SheetEvent> &candidates, bool showProvider,
                              const QString &languageCode);

}  // namespace start_sheet

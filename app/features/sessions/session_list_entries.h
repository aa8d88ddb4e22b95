#pragma once

#include "core/models/session_filter.h"
#include "features/sharing/ports.h"
#include "l10n/language_tables.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>

#include <functional>
#include <optional>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/session/session_list_row.h"

// The Sessions screen's list as data: which rows show, the tiles on top, year headings or day
// groups, the paging trigger and the tile texts. Plain functions over session maps, without I/O.
namespace session_list {

using Json = nlohmann::ordered_json;

// The rows in order without those whose identifier equals one of the given ids (the live, the
// finalizing and the remotely active session, which have tiles of their own); rows without an
// identifier always stay.
std::vector<Json> filterSessionsForDisplay(const std::vector<Json> &rows, const std::optional<QString> &liveId,
                                           const std::optional<QString> &finalizingKey, const std::optional<QString> &remoteId);

// Whether a scroll position is within 300 px of the end of a list that scrolls at all.
bool shouldTriggerSessionPagination(double maxScrollExtent, double position);
inline constexpr double kPaginationDistance = 300;

// "1h 1m 1s", "1m 0s", "59s": the largest unit first, no zero padding.
QString formatDuration(qint64 seconds);

// The local day (midnight) of a row's date; none when the date cannot be read.
std::optional<QDate> sessionDay(const Json &row);
std::optional<QDate> sessionDay(const SessionListRow &row);

// What the list shows in place of rows.
enum class ViewState { Skeleton, Empty, FilteredEmpty, List };

enum class EntryKind {
    ProcessingTile,   // the session being finalized after a stop
    LiveTile,         // the session running on this device
    RemoteTile,       // the account's session running on another device
    YearHeading,      // "2024" before the first row of a past year
    DayHeader,        // a day of the grouped presentation
    Session,          // a stored session's tile
    LoadMoreMatches,  // the filtered list's load-more footer
    LoadingMore,      // the spinner while the next page loads
};

struct Entry {
    EntryKind kind = EntryKind::Session;
    QString text;                  // the year of a heading
    QDate day;                     // the day of a day header
    bool expanded = false;         // a day header's day is open
    int row = -1;                  // index into Composition::rows of a session tile
    bool suppressInlineDate = false;
};

// The inputs of one composition, as the screen observes them.
struct Inputs {
    const SessionList *sessions = nullptr;
    SessionFilter filter;
    SessionSortType sortType = SessionSortType::MostRecent;
    std::optional<Json> currentSession;
    bool sessionActiveHere = false;         // a session runs on this device
    std::optional<QString> finalizingKey;   // the finalizing session's key
    std::optional<QString> activeSessionId; // the account's active session (any device)
    bool isLoading = false;
    bool isLoadingMore = false;
    bool hasMoreSessions = false;
    bool importTileVisible = false;
    std::set<QDate> expandedDates;
    int currentYear = 0;
    // The sessions teammates share with the user (none: no shares).
    const sharing::TeammateShareList *teammateShares = nullptr;
    // The local day of a row (none: sessionDay); a caller may remember the days it has read.
    std::function<std::optional<QDate>(const SessionListRow &row)> localDay;
};

struct Composition {
    ViewState state = ViewState::List;
    bool processing = false;          // the finalizing tile shows instead of the live tile
    // The session rows in list order: the store's own maps (valid while its list is unchanged) or
    // the maps of `mergedRows`; nothing is copied unless teammate shares join the rows.
    std::vector<const SessionListRow *> rows;
    SessionList mergedRows;
    std::optional<Json> remoteSession;
    std::vector<Entry> entries;       // the list's entries, top to bottom
};

// The whole list of the screen.
Composition compose(const Inputs &in);

// The tile texts of a stored session.
struct TileTexts {
    QString title;  // the title, else "Untitled Session"
    QString meta;   // "Today, 3:05 PM • 45 minutes • Sales call"
};
struct TileLabels {
    QString untitled;
    QString today;
    QString yesterday;
    QString minutes;       // after a count of two or more ("45 minutes")
    QString oneMinute;     // "1 minute"
    QString underAMinute;  // a duration of no whole minute
};
// A stored duration of `minutes` as the list says it: "Under a minute", "1 minute", "45 minutes".
QString durationText(qint64 minutes, const TileLabels &labels);
// The list's date formats in one app language (a language-table code: "en", "en-GB").
struct DateFormats {
    explicit DateFormats(const QString &languageCode);
    QString languageCode;
    language_tables::LocalDateFormatter time;       // a tile's hour and minute ("3:05 PM")
    language_tables::LocalDateFormatter shortDay;   // a tile's older day ("Mon, Apr 27")
    language_tables::LocalDateFormatter dayHeader;  // a day header ("Saturday, May 2, 2026")
};
// `typeName` is the session type's display name ("" for none), `now` the clock's local time.
TileTexts tileTexts(const Json &session, const QDateTime &now, const DateFormats &formats, const TileLabels &labels,
                    const QString &typeName, bool suppressInlineDate);
// A day header's text: the weekday, month name, day and year.
QString dayHeaderText(const QDate &day, const DateFormats &formats);

// The whole minutes of a stored duration: an integer, a fraction cut down, a numeric text; 0 else.
qint64 storedMinutes(const Json &session);

}  // namespace session_list

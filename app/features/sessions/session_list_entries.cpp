/*
 * Turns the stored sessions and the screen's state into one flat list of entries. compose filters
 * the rows, takes out those a tile on top already stands for, joins teammate shares and picks the
 * view state; addRowEntries then lays out headings and tiles, whose row numbers index
 * Composition::rows. Dates for days and tile texts are both read through localDateOf. The text
 * functions work on one session at a time and keep no state.
 */
#include "features/sessions/session_list_entries.h"

#include "core/session/session_helpers.h"
#include "features/history/ports.h"

#include <cmath>
#include <limits>
#include <map>

namespace session_list {

namespace {

// Both row types go through the same helper, so a session has one identity whichever form it comes
// in.
std::optional<QString> identifierOf(const Json &row) { return session_helpers::sessionIdentifierFromMap(row); }
std::optional<QString> identifierOf(const SessionListRow &row) { return session_helpers::sessionIdentifierFromMap(row); }

// Two missing ids do not match. Comparing the optionals directly would make them equal, and rows
// without an identifier would vanish whenever no session is live.
bool sameId(const std::optional<QString> &id, const std::optional<QString> &other) { return id && other && *id == *other; }

// The row is the live, the finalizing or the remotely active session, which have tiles of their own.
template <class Row>
bool hasTileOnTop(const Row &row, const std::optional<QString> &liveId, const std::optional<QString> &finalizingKey,
                  const std::optional<QString> &remoteId) {
    const std::optional<QString> id = identifierOf(row);
    return id && (sameId(id, liveId) || sameId(id, finalizingKey) || sameId(id, remoteId));
}

// Reads the date only when it is text that parses to a valid time, and converts it to local time,
// so that the day and hour taken from it are the user's.
std::optional<QDateTime> localDateOf(const Json &row) {
    if (!row.is_object()) return std::nullopt;
    const auto it = row.find("date");
    if (it == row.end() || !it->is_string()) return std::nullopt;
    std::optional<QDateTime> parsed = session_helpers::parseSessionDate(*it);
    if (!parsed || !parsed->isValid()) return std::nullopt;
    return parsed->toLocalTime();
}

// Appends the entries for out.rows, which must be final by now because the tiles store positions
// in it.
void addRowEntries(Composition &out, const Inputs &in) {
    const auto dayOf = [&in](const SessionListRow &row) { return in.localDay ? in.localDay(row) : sessionDay(row); };
    if (in.sortType == SessionSortType::GroupedByDate) {
        // Groups in the order of their first rows; rows keep list order inside a group.
        std::vector<QDate> order;
        // The map gathers rows by day, while `order` remembers when each day first appeared. Rows
        // of May 2, May 1 and May 2 give the groups May 2 with rows 0 and 2, then May 1 with row
        // 1.
        std::map<QDate, std::vector<int>> members;
        for (int i = 0; i < int(out.rows.size()); ++i) {
            const std::optional<QDate> day = dayOf(*out.rows[size_t(i)]);
            if (!day) continue;  // a row whose day cannot be read is left out
            auto [it, fresh] = members.try_emplace(*day);
            if (fresh) order.push_back(*day);
            it->second.push_back(i);
        }
        for (const QDate &day : order) {
            Entry header;
            header.kind = EntryKind::DayHeader;
            header.day = day;
            header.expanded = in.expandedDates.count(day) != 0;
            out.entries.push_back(header);
            // A closed day keeps its header, but its rows get no entries.
            if (!header.expanded) continue;
            for (int i : members[day]) {
                Entry tile;
                tile.row = i;
                tile.suppressInlineDate = true;
                out.entries.push_back(tile);
            }
        }
        return;
    }
    // With currentYear 2026, rows of 2026, 2025, 2025 and 2024 get a heading before the second and
    // the fourth. A row without a readable day still gets its tile and leaves lastYear as it was.
    std::optional<int> lastYear;
    for (int i = 0; i < int(out.rows.size()); ++i) {
        const std::optional<QDate> day = dayOf(*out.rows[size_t(i)]);
        if (day) {
            const int year = day->year();
            if (year != in.currentYear && (!lastYear || year != *lastYear)) {
                Entry heading;
                heading.kind = EntryKind::YearHeading;
                heading.text = QString::number(year);
                out.entries.push_back(heading);
            }
            // The current year is remembered too, so an older year that returns after it gets its
            // heading again.
            lastYear = year;
        }
        Entry tile;
        tile.row = i;
        out.entries.push_back(tile);
    }
}

}  // namespace

// Uses the same test as compose, but returns copies and leaves the given rows untouched.
std::vector<Json> filterSessionsForDisplay(const std::vector<Json> &rows, const std::optional<QString> &liveId,
                                           const std::optional<QString> &finalizingKey, const std::optional<QString> &remoteId) {
    std::vector<Json> out;
    out.reserve(rows.size());
    for (const Json &row : rows)
        if (!hasTileOnTop(row, liveId, finalizingKey, remoteId)) out.push_back(row);
    return out;
}

bool shouldTriggerSessionPagination(double maxScrollExtent, double position) {
    if (!std::isfinite(maxScrollExtent) || !(maxScrollExtent > 0)) return false;
    // Written as a negation so that NaN is refused along with negative positions.
    if (!(position >= 0)) return false;
    // With an extent of 1000, position 700 triggers and 699 does not. A position past the end
    // gives a negative distance and triggers as well.
    return maxScrollExtent - position <= kPaginationDistance;
}

// Smaller units stay even at zero once a larger one shows: 3725 gives "1h 2m 5s" and 3600 gives
// "1h 0m 0s". Negative input counts as zero.
QString formatDuration(qint64 seconds) {
    if (seconds < 0) seconds = 0;
    const qint64 h = seconds / 3600;
    const qint64 m = (seconds % 3600) / 60;
    const qint64 s = seconds % 60;
    if (h >= 1) return QStringLiteral("%1h %2m %3s").arg(h).arg(m).arg(s);
    if (m >= 1) return QStringLiteral("%1m %2s").arg(m).arg(s);
    return QStringLiteral("%1s").arg(s);
}

std::optional<QDate> sessionDay(const SessionListRow &row) { return sessionDay(row.pick({"date"})); }

std::optional<QDate> sessionDay(const Json &row) {
    const std::optional<QDateTime> date = localDateOf(row);
    if (!date) return std::nullopt;
    return date->date();
}

Composition compose(const Inputs &in) {
    // A null list reads as an empty one, so the steps below need no test of the pointer.
    static const SessionList kNone;
    const SessionList &sessions = in.sessions ? *in.sessions : kNone;
    Composition out;
    // A session running here wins over a finalizing one, so the processing and live tiles never
    // show together.
    out.processing = !in.sessionActiveHere && in.finalizingKey.has_value();

    const std::optional<QString> activeId = in.activeSessionId;
    if (activeId && !in.sessionActiveHere) {
        for (const SessionListRow &s : sessions)
            if (sameId(identifierOf(s), activeId)) {
                // The remote session is a copy, unlike the rows, which point into the store's
                // list.
                out.remoteSession = s.toJson();
                break;
            }
    }
    // Only ids whose tile will really show may hide a row; otherwise the session would appear
    // nowhere in the list.
    std::optional<QString> liveId;
    if (in.sessionActiveHere && in.currentSession) liveId = identifierOf(*in.currentSession);
    const std::optional<QString> finalizing = out.processing ? in.finalizingKey : std::nullopt;
    const std::optional<QString> remoteId = out.remoteSession ? activeId : std::nullopt;
    const bool hidesSome = liveId || finalizing || remoteId;

    // The store's maps are pointed at, not copied: one pass filters and drops the rows shown on top.
    bool anyPassed = false;
    const bool filtered = !in.filter.isEmpty();
    out.rows.reserve(filtered ? sessions.size() / 4 : sessions.size());
    for (const SessionListRow &s : sessions) {
        if (filtered && !in.filter.matches(session_record::filterFactsOf(s))) continue;
        // Set before rows with a tile on top are dropped, so noneFiltered tells only whether the
        // filter refused every stored session.
        anyPassed = true;
        if (!hidesSome || !hasTileOnTop(s, liveId, finalizing, remoteId)) out.rows.push_back(&s);
    }
    const bool noneFiltered = !sessions.empty() && !anyPassed;
    if (in.teammateShares && in.teammateShares->hasRows()) {
        // The merge works on maps, so the user's own rows are converted first; this cost arises
        // only when there are shares.
        std::vector<Json> own;
        own.reserve(out.rows.size());
        for (const SessionListRow *row : out.rows) own.push_back(row->toJson());
        out.mergedRows = toRowList(in.teammateShares->merge(std::move(own), in.filter, in.sortType == SessionSortType::Oldest));
        out.rows.clear();
        // Pointers are taken only once mergedRows is complete, since growing it could move its
        // elements. They stay tied to that list, so it must live as long as the rows are used.
        for (const SessionListRow &row : out.mergedRows) out.rows.push_back(&row);
    }

    // An active session, a finalizing one or a visible import tile keeps the list state even
    // without rows. This includes an active id that matches no stored row, which gets no remote
    // tile.
    const bool quiet = !in.sessionActiveHere && !out.processing && !in.importTileVisible && !activeId;
    if (out.rows.empty() && quiet) {
        // Loading comes first, so an empty result is not announced while rows may still arrive.
        out.state = in.isLoading ? ViewState::Skeleton : (noneFiltered ? ViewState::FilteredEmpty : ViewState::Empty);
        return out;
    }
    out.state = ViewState::List;

    if (out.processing) {
        out.entries.push_back(Entry{EntryKind::ProcessingTile});
    } else if (in.sessionActiveHere) {
        out.entries.push_back(Entry{EntryKind::LiveTile});
    }
    if (!in.sessionActiveHere && out.remoteSession) out.entries.push_back(Entry{EntryKind::RemoteTile});
    addRowEntries(out, in);
    // The two footers exclude each other: a filtered list offers to load more matches, an
    // unfiltered one shows the spinner during loading.
    if (!in.filter.isEmpty() && in.hasMoreSessions) out.entries.push_back(Entry{EntryKind::LoadMoreMatches});
    if (in.filter.isEmpty() && in.isLoadingMore) out.entries.push_back(Entry{EntryKind::LoadingMore});
    return out;
}

qint64 storedMinutes(const Json &session) {
    if (!session.is_object()) return 0;
    const auto it = session.find("duration");
    if (it == session.end()) return 0;
    if (it->is_number_integer()) return it->get<qint64>();
    if (it->is_number_float()) {
        const double v = it->get<double>();
        if (!std::isfinite(v)) return 0;
        // The limit becomes 2^63 as a double, which no longer fits a qint64, so values from there
        // on are clamped before the cast, whose result would be undefined.
        if (v >= double(std::numeric_limits<qint64>::max())) return std::numeric_limits<qint64>::max();
        if (v <= double(std::numeric_limits<qint64>::min())) return std::numeric_limits<qint64>::min();
        return qint64(std::floor(v));
    }
    if (it->is_string()) {
        bool ok = false;
        const double v = QString::fromStdString(it->get<std::string>()).trimmed().toDouble(&ok);
        // Text is rounded down like a fraction, so "12.7" gives 12. Unlike a number, text of too
        // large a magnitude gives 0 instead of a clamped value.
        if (ok && std::isfinite(v) && std::fabs(v) < 9e15) return qint64(std::floor(v));
    }
    return 0;
}

// All three formatters are built for the given code; assigning languageCode later would not change
// them, so another language needs a new DateFormats.
DateFormats::DateFormats(const QString &code)
    : languageCode(code), time(code, "jm"), shortDay(code, "MMMEd"), dayHeader(code, "yMMMMEEEEd") {}

QString dayHeaderText(const QDate &day, const DateFormats &formats) {
    // Midday, so that no change of the clock moves the day.
    return formats.dayHeader.format(QDateTime(day, QTime(12, 0)));
}

// Zero and negative counts share the wording for less than a minute.
QString durationText(qint64 minutes, const TileLabels &labels) {
    if (minutes <= 0) return labels.underAMinute;
    if (minutes == 1) return labels.oneMinute;
    return QString::number(minutes) + u' ' + labels.minutes;
}

TileTexts tileTexts(const Json &session, const QDateTime &now, const DateFormats &formats, const TileLabels &labels,
                    const QString &typeName, bool suppressInlineDate) {
    TileTexts out;
    const std::optional<QString> title = session_record::titleTextOf(session);
    out.title = title && !title->isEmpty() ? *title : labels.untitled;
    QStringList parts;
    // Without a readable date the meta line simply begins with the duration.
    if (const std::optional<QDateTime> date = localDateOf(session)) {
        QString time = formats.time.format(*date);
        time.replace(QChar(0x202F), QLatin1Char(' '));  // CLDR's narrow space before AM/PM
        QString prefix;
        if (!suppressInlineDate) {
            // Calendar days are compared, not elapsed hours: at 00:10 a session from 23:50 is
            // already yesterday's. Any other day, a future one included, gets the short date.
            const QDate today = now.toLocalTime().date();
            const QDate day = date->date();
            const QString label = day == today ? labels.today
                                  : day == today.addDays(-1) ? labels.yesterday
                                                             : formats.shortDay.format(*date);
            prefix = label + QStringLiteral(", ");
        }
        parts << prefix + time;
    }
    parts << durationText(storedMinutes(session), labels);
    if (!typeName.isEmpty()) parts << typeName;
    out.meta = parts.join(QStringLiteral(" • "));
    return out;
}

}  // namespace session_list

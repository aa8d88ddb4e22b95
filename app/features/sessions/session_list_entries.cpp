#include "features/sessions/session_list_entries.h"

#include "core/session/session_helpers.h"

#include <cmath>
#include <limits>
#include <map>

namespace session_list {

namespace {

std::optional<QString> identifierOf(const Json &row) { return session_helpers::sessionIdentifierFromMap(row); }

bool sameId(const std::optional<QString> &id, const std::optional<QString> &other) { return id && other && *id == *other; }

std::optional<QDateTime> localDateOf(const Json &row) {
    if (!row.is_object()) return std::nullopt;
    const auto it = row.find("date");
    if (it == row.end() || !it->is_string()) return std::nullopt;
    std::optional<QDateTime> parsed = session_helpers::parseSessionDate(*it);
    if (!parsed || !parsed->isValid()) return std::nullopt;
    return parsed->toLocalTime();
}

void addRowEntries(Composition &out, const Inputs &in) {
    if (in.sortType == SessionSortType::GroupedByDate) {
        // Groups in the order of their first rows; rows keep list order inside a group.
        std::vector<QDate> order;
        std::map<QDate, std::vector<int>> members;
        for (int i = 0; i < int(out.rows.size()); ++i) {
            const std::optional<QDate> day = sessionDay(out.rows[size_t(i)]);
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
    std::optional<int> lastYear;
    for (int i = 0; i < int(out.rows.size()); ++i) {
        const std::optional<QDateTime> date = localDateOf(out.rows[size_t(i)]);
        if (date) {
            const int year = date->date().year();
            if (year != in.currentYear && (!lastYear || year != *lastYear)) {
                Entry heading;
                heading.kind = EntryKind::YearHeading;
                heading.text = QString::number(year);
                out.entries.push_back(heading);
            }
            lastYear = year;
        }
        Entry tile;
        tile.row = i;
        out.entries.push_back(tile);
    }
}

}  // namespace

std::vector<Json> filterSessionsForDisplay(const std::vector<Json> &rows, const std::optional<QString> &liveId,
                                           const std::optional<QString> &finalizingKey, const std::optional<QString> &remoteId) {
    std::vector<Json> out;
    out.reserve(rows.size());
    for (const Json &row : rows) {
        const std::optional<QString> id = identifierOf(row);
        if (id && (sameId(id, liveId) || sameId(id, finalizingKey) || sameId(id, remoteId))) continue;
        out.push_back(row);
    }
    return out;
}

bool shouldTriggerSessionPagination(double maxScrollExtent, double position) {
    if (!std::isfinite(maxScrollExtent) || !(maxScrollExtent > 0)) return false;
    if (!(position >= 0)) return false;
    return maxScrollExtent - position <= kPaginationDistance;
}

QString formatDuration(qint64 seconds) {
    if (seconds < 0) seconds = 0;
    const qint64 h = seconds / 3600;
    const qint64 m = (seconds % 3600) / 60;
    const qint64 s = seconds % 60;
    if (h >= 1) return QStringLiteral("%1h %2m %3s").arg(h).arg(m).arg(s);
    if (m >= 1) return QStringLiteral("%1m %2s").arg(m).arg(s);
    return QStringLiteral("%1s").arg(s);
}

std::optional<QDate> sessionDay(const Json &row) {
    const std::optional<QDateTime> date = localDateOf(row);
    if (!date) return std::nullopt;
    return date->date();
}

Composition compose(const Inputs &in) {
    static const std::vector<Json> kNone;
    const std::vector<Json> &sessions = in.sessions ? *in.sessions : kNone;
    Composition out;
    out.processing = !in.sessionActiveHere && in.finalizingKey.has_value();

    // Without a filter the store's list is read as it is: each row is copied once, below.
    std::vector<Json> filtered;
    const std::vector<Json> *rows = &sessions;
    if (!in.filter.isEmpty()) {
        for (const Json &s : sessions)
            if (in.filter.matches(s)) filtered.push_back(s);
        rows = &filtered;
    }
    const bool noneFiltered = !sessions.empty() && rows->empty();

    const std::optional<QString> activeId = in.activeSessionId;
    if (activeId && !in.sessionActiveHere) {
        for (const Json &s : sessions)
            if (sameId(identifierOf(s), activeId)) {
                out.remoteSession = s;
                break;
            }
    }
    std::optional<QString> liveId;
    if (in.sessionActiveHere && in.currentSession) liveId = identifierOf(*in.currentSession);
    const std::optional<QString> finalizing = out.processing ? in.finalizingKey : std::nullopt;
    out.rows = filterSessionsForDisplay(*rows, liveId, finalizing, out.remoteSession ? activeId : std::nullopt);
    if (in.teammateShares) out.rows = in.teammateShares->merge(std::move(out.rows), in.filter, in.sortType == SessionSortType::Oldest);

    const bool quiet = !in.sessionActiveHere && !out.processing && !in.importTileVisible && !activeId;
    if (out.rows.empty() && quiet) {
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
        if (v >= double(std::numeric_limits<qint64>::max())) return std::numeric_limits<qint64>::max();
        if (v <= double(std::numeric_limits<qint64>::min())) return std::numeric_limits<qint64>::min();
        return qint64(std::floor(v));
    }
    if (it->is_string()) {
        bool ok = false;
        const double v = QString::fromStdString(it->get<std::string>()).trimmed().toDouble(&ok);
        if (ok && std::isfinite(v) && std::fabs(v) < 9e15) return qint64(std::floor(v));
    }
    return 0;
}

TileTexts tileTexts(const Json &session, const QDateTime &now, const QLocale &locale, const TileLabels &labels,
                    const QString &typeName, bool suppressInlineDate) {
    TileTexts out;
    const Json &title = session_helpers::field(session, "title");
    out.title = title.is_string() && !title.get<std::string>().empty() ? QString::fromStdString(title.get<std::string>())
                                                                       : labels.untitled;
    QStringList parts;
    if (const std::optional<QDateTime> date = localDateOf(session)) {
        QString time = locale.toString(date->time(), QLocale::ShortFormat);
        time.replace(QChar(0x202F), QLatin1Char(' '));  // CLDR's narrow space before AM/PM
        QString prefix;
        if (!suppressInlineDate) {
            const QDate today = now.toLocalTime().date();
            const QDate day = date->date();
            const QString label = day == today ? labels.today
                                  : day == today.addDays(-1) ? labels.yesterday
                                                             : locale.toString(day, QStringLiteral("ddd, MMM d"));
            prefix = label + QStringLiteral(", ");
        }
        parts << prefix + time;
    }
    parts << QString::number(storedMinutes(session)) + u' ' + labels.minutes;
    if (!typeName.isEmpty()) parts << typeName;
    out.meta = parts.join(QStringLiteral(" • "));
    return out;
}

}  // namespace session_list

#include "features/sharing/teammate_share_list_seam.h"

#include "features/history/ports.h"
#include "runtime/task_helpers.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace sharing {

using Json = nlohmann::ordered_json;

namespace {

QString textOf(const Json &row, const char *key) {
    auto it = row.find(key);
    return it != row.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// The text of a row's string field, without a copy; empty when it is missing or not text.
std::string_view textViewOf(const Json &row, const char *key) {
    auto it = row.find(key);
    return it != row.end() && it->is_string() ? std::string_view(it->get_ref<const std::string &>()) : std::string_view();
}

int digits(std::string_view text, std::size_t at, int count, bool *ok) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char c = at + std::size_t(i) < text.size() ? text[at + std::size_t(i)] : '\0';
        if (c < '0' || c > '9') {
            *ok = false;
            return 0;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

// A sort key of an ISO-8601 date-time: milliseconds of its local wall-clock time (a time with a
// zone designator is moved to local time first). The common forms are read by hand from the row's
// own bytes, as the list sorts thousands of them; any other form goes through the full parser.
std::optional<qint64> sortKeyOf(std::string_view t) {
    bool ok = true;
    if (t.size() >= 19 && t[4] == '-' && t[7] == '-' && (t[10] == 'T' || t[10] == ' ') && t[13] == ':' && t[16] == ':') {
        const int year = digits(t, 0, 4, &ok), month = digits(t, 5, 2, &ok), day = digits(t, 8, 2, &ok);
        const int hour = digits(t, 11, 2, &ok), minute = digits(t, 14, 2, &ok), second = digits(t, 17, 2, &ok);
        std::size_t at = 19;
        int millis = 0;
        if (ok && at < t.size() && t[at] == '.') {
            int scale = 100;
            ++at;
            while (at < t.size() && t[at] >= '0' && t[at] <= '9') {
                millis += (t[at] - '0') * scale;
                scale /= 10;
                ++at;
            }
        }
        const QDate date(year, month, day);
        if (ok && date.isValid() && hour < 24 && minute < 60 && second < 60 && at == t.size()) {
            const qint64 wall = (date.toJulianDay() - 2440588) * 86'400'000LL + ((hour * 60 + minute) * 60 + second) * 1000LL + millis;
            return wall;
        }
    }
    const std::optional<QDateTime> parsed = parseIsoDateTime(QString::fromUtf8(t.data(), qsizetype(t.size())));
    if (!parsed) return std::nullopt;
    const QDateTime local = parsed->toLocalTime();
    return (local.date().toJulianDay() - 2440588) * 86'400'000LL + local.time().msecsSinceStartOfDay();
}

// "yyyy-MM-ddTHH:mm:ss.zzz" of a local time, written by hand (the list makes hundreds at a time).
std::string isoWithoutZone(const QDateTime &local) {
    const QDate d = local.date();
    const QTime t = local.time();
    // What has no four-digit year (or no time at all) keeps the C library's spelling.
    if (!local.isValid() || d.year() < 0 || d.year() > 9999) {
        char out[48];
        std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", d.year(), d.month(), d.day(), t.hour(), t.minute(),
                      t.second(), t.msec());
        return out;
    }
    std::string out = "0000-00-00T00:00:00.000";
    const auto put = [&out](std::size_t at, int value, int width) {
        for (int i = width - 1; i >= 0; --i, value /= 10) out[at + std::size_t(i)] = char('0' + value % 10);
    };
    put(0, d.year(), 4);
    put(5, d.month(), 2);
    put(8, d.day(), 2);
    put(11, t.hour(), 2);
    put(14, t.minute(), 2);
    put(17, t.second(), 2);
    put(20, t.msec(), 3);
    return out;
}

// A JSON text of `text`, filled in place: toStdString makes a QByteArray on the way.
Json textValue(const QString &text) {
    Json value(Json::value_t::string);
    std::string &out = value.get_ref<std::string &>();
    const QChar *units = text.constData();
    out.resize(std::size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (units[i].unicode() >= 0x80) {
            out = text.toStdString();
            break;
        }
        out[std::size_t(i)] = char(units[i].unicode());
    }
    return value;
}

}  // namespace

TeammateShareListSeam::TeammateShareListSeam(TeammateShareController *controller, std::function<void()> onOpenTeammate)
    : controller_(controller), onOpenTeammate_(std::move(onOpenTeammate)) {}

std::optional<QString> TeammateShareListSeam::openKey() const {
    if (!controller_ || !controller_->selection()) return std::nullopt;
    return controller_->selection()->ownerUid + QLatin1Char('/') + controller_->selection()->sessionId;
}

void TeammateShareListSeam::setOnChanged(std::function<void()> onChanged) {
    *onChanged_ = std::move(onChanged);
    if (!controller_ || connections_[0]) return;
    // The callback is shared with the connections, so it may be replaced (or emptied) later.
    auto notify = [callback = onChanged_] {
        if (*callback) (*callback)();
    };
    connections_[0] = QObject::connect(controller_.data(), &TeammateShareController::sharesChanged, notify);
    connections_[1] = QObject::connect(controller_.data(), &TeammateShareController::selectionChanged, notify);
    connections_[2] = QObject::connect(controller_.data(), &TeammateShareController::detailChanged, notify);
}

TeammateShareListSeam::~TeammateShareListSeam() {
    for (const auto &c : connections_) QObject::disconnect(c);
}

bool TeammateShareListSeam::hasRows() const { return controller_ && !controller_->shares().empty(); }
bool TeammateShareListSeam::hasSelection() const { return controller_ && controller_->selection().has_value(); }
void TeammateShareListSeam::closeSelection() {
    if (controller_) controller_->closeSelection();
}
bool TeammateShareListSeam::canRefresh() const { return controller_ && controller_->canRefresh(); }

QCoro::Task<void> TeammateShareListSeam::refresh() {
    QPointer<TeammateShareController> controller = controller_;
    if (!controller) co_return;
    auto reloading = controller->reload();
    co_await reloading;
}

void TeammateShareListSeam::tapRow(const Json &row, bool selectionMode) {
    if (selectionMode || !controller_) return;
    const std::optional<TeammateShareLocator> locator = locatorOf(row);
    if (!locator) return;
    if (controller_->selection() == locator) {
        controller_->closeSelection();
        return;
    }
    if (onOpenTeammate_) onOpenTeammate_();
    fireAndForget(controller_->open(*locator), QStringLiteral("[TeammateShares] Opening a share failed"), FailureLogLevel::Warning);
}

bool TeammateShareListSeam::isTeammateRow(const Json &row) {
    auto it = row.find("_teammate_share");
    return it != row.end() && it->is_boolean() && it->get<bool>();
}

std::optional<TeammateShareLocator> TeammateShareListSeam::locatorOf(const Json &row) {
    if (!isTeammateRow(row)) return std::nullopt;
    return TeammateShareLocator{textOf(row, "_team_owner_uid"), textOf(row, "firestore_id")};
}

Json TeammateShareListSeam::rowFor(const TeammateShare &share) { return rowFor(share, QTimeZone::systemTimeZone()); }

Json TeammateShareListSeam::rowFor(const TeammateShare &share, const QTimeZone &localZone) {
    const SharedTopicSession &s = share.session;
    // One zone for the whole list: a conversion to the C library's local time reads the zone
    // file again for every row.
    const QDateTime when = (s.startTime ? *s.startTime : share.sharedAt).toTimeZone(localZone);
    // Filled in order straight into the object's storage: each of its keys is new, so the
    // map's search for an existing one (and its regrowth) is left out.
    Json row(Json::value_t::object);
    auto &fields = row.get_ref<Json::object_t &>();
    fields.reserve(11);
    fields.emplace_back("_teammate_share", true);
    fields.emplace_back("is_shared", true);
    fields.emplace_back("date", isoWithoutZone(when));
    fields.emplace_back("duration", qint64(std::llround(std::clamp(s.duration.toDouble(), -1e15, 1e15))));
    fields.emplace_back("title", textValue(s.title));
    fields.emplace_back("firestore_id", textValue(s.sessionId));
    fields.emplace_back("_team_owner_uid", textValue(s.ownerUid));
    fields.emplace_back("_team_owner_label", textValue(s.ownerDisplayName));
    fields.emplace_back("_team_read_only", true);
    fields.emplace_back("_team_has_start", s.startTime.has_value());
    if (s.formerMember) fields.emplace_back("_team_former_member", true);
    return row;
}

std::vector<Json> TeammateShareListSeam::merge(std::vector<Json> rows, const SessionFilter &filter, bool oldestFirst) const {
    if (!controller_) return rows;
    return mergeRows(std::move(rows), controller_->shares(), filter, oldestFirst);
}

std::vector<Json> TeammateShareListSeam::mergeRows(std::vector<Json> rows, const std::vector<TeammateShare> &shares,
                                                   const SessionFilter &filter, bool oldestFirst) {
    // Teammate rows carry no topic, type or date a filter could judge: such filters show own rows only.
    if (shares.empty() || filter.topic() != TopicFilter::Any || !filter.sessionTypes().isEmpty() || filter.dateFrom() ||
        filter.dateTo())
        return rows;
    std::vector<Json> joined = std::move(rows);
    const std::size_t ownCount = joined.size();
    joined.reserve(ownCount + shares.size());
    const QTimeZone localZone = QTimeZone::systemTimeZone();
    for (const TeammateShare &share : shares) {
        Json row = rowFor(share, localZone);
        // Only a duration can still be asked for here; no filter at all keeps every row.
        if (filter.isEmpty() || filter.matches(session_record::filterFactsOf(row))) joined.push_back(std::move(row));
    }
    if (joined.size() == ownCount) return joined;
    struct Entry {
        qint64 time;  // local wall-clock ms, when `dated`
        std::uint32_t index;
        bool dated;
    };
    std::vector<Entry> entries;
    entries.reserve(joined.size());
    for (std::size_t i = 0; i < joined.size(); ++i) {
        const std::optional<qint64> time = sortKeyOf(textViewOf(joined[i], "date"));
        entries.push_back({time.value_or(0), std::uint32_t(i), time.has_value()});
    }
    std::stable_sort(entries.begin(), entries.end(), [oldestFirst](const Entry &a, const Entry &b) {
        if (!a.dated || !b.dated) return a.dated && !b.dated;
        if (a.time == b.time) return false;
        return oldestFirst ? a.time < b.time : a.time > b.time;
    });
    std::vector<Json> out;
    out.reserve(joined.size());
    for (const Entry &e : entries) out.push_back(std::move(joined[e.index]));
    return out;
}

}  // namespace sharing

#include "features/sharing/teammate_share_list_seam.h"

#include "runtime/task_helpers.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace sharing {

using Json = nlohmann::ordered_json;

namespace {

QString textOf(const Json &row, const char *key) {
    auto it = row.find(key);
    return it != row.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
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

Json TeammateShareListSeam::rowFor(const TeammateShare &share) {
    const SharedTopicSession &s = share.session;
    const QDateTime when = (s.startTime ? *s.startTime : share.sharedAt).toLocalTime();
    Json row{{"_teammate_share", true},
             {"is_shared", true},
             {"date", when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString()},
             {"duration", qint64(std::llround(std::clamp(s.duration, -1e15, 1e15)))},
             {"title", s.title.toStdString()},
             {"firestore_id", s.sessionId.toStdString()},
             {"_team_owner_uid", s.ownerUid.toStdString()},
             {"_team_owner_label", s.ownerDisplayName.toStdString()},
             {"_team_read_only", true},
             {"_team_has_start", s.startTime.has_value()}};
    if (s.formerMember) row["_team_former_member"] = true;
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
    std::vector<Json> teammates;
    teammates.reserve(shares.size());
    for (const TeammateShare &share : shares) {
        Json row = rowFor(share);
        if (filter.matches(row)) teammates.push_back(std::move(row));
    }
    if (teammates.empty()) return rows;
    struct Entry {
        std::size_t index;
        std::optional<qint64> time;  // ms since the epoch
    };
    std::vector<Json> joined = std::move(rows);
    joined.reserve(joined.size() + teammates.size());
    for (Json &row : teammates) joined.push_back(std::move(row));
    std::vector<Entry> entries;
    entries.reserve(joined.size());
    for (std::size_t i = 0; i < joined.size(); ++i) {
        const std::optional<QDateTime> t = parseIsoDateTime(textOf(joined[i], "date"));
        entries.push_back({i, t ? std::optional<qint64>(t->toMSecsSinceEpoch()) : std::nullopt});
    }
    std::stable_sort(entries.begin(), entries.end(), [oldestFirst](const Entry &a, const Entry &b) {
        if (!a.time || !b.time) return a.time.has_value() && !b.time.has_value();
        if (*a.time == *b.time) return false;
        return oldestFirst ? *a.time < *b.time : *a.time > *b.time;
    });
    std::vector<Json> out;
    out.reserve(joined.size());
    for (const Entry &e : entries) out.push_back(std::move(joined[e.index]));
    return out;
}

}  // namespace sharing

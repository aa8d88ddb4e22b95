/*
 * Keeps the list's entries in one vector and tells the view as little as possible when they
 * change. setRows receives a complete new list, compares it with the old one and either updates
 * single rows or reshapes the list. setOpenSession moves the open mark between those calls. data
 * answers each role from the stored row and converts a session map only when that role is asked
 * for.
 */
#include "features/sessions/session_list_model.h"

#include "runtime/json_variant.h"

#include <algorithm>
#include <iterator>

using session_list::EntryKind;

// Delegates receive these names through KindRole, so changing one changes what they must compare
// with.
QString sessionListKindName(EntryKind kind) {
    switch (kind) {
    case EntryKind::ProcessingTile: return QStringLiteral("processing");
    case EntryKind::LiveTile: return QStringLiteral("live");
    case EntryKind::RemoteTile: return QStringLiteral("remote");
    case EntryKind::YearHeading: return QStringLiteral("year");
    case EntryKind::DayHeader: return QStringLiteral("day");
    case EntryKind::Session: return QStringLiteral("session");
    case EntryKind::LoadMoreMatches: return QStringLiteral("loadMore");
    case EntryKind::LoadingMore: return QStringLiteral("loadingMore");
    }
    return {};
}

namespace {

// "is_shared" of a stored session; false when missing.
bool isShared(const SessionListModel::Row &r) {
    if (!r.session || !r.session->is_object()) return false;
    const auto it = r.session->find("is_shared");
    // The type is tested before the value is read, because get<bool> throws on other types; the
    // text "true" therefore counts as not shared.
    return it != r.session->end() && it->is_boolean() && it->get<bool>();
}

bool sameMap(const std::shared_ptr<const nlohmann::ordered_json> &a, const std::shared_ptr<const nlohmann::ordered_json> &b) {
    // Sharing one map settles the answer without a deep comparison. A map altered in place would
    // go unnoticed here, so a changed session has to come with a new map.
    if (a == b) return true;
    if (!a || !b) return false;
    return *a == *b;
}

}  // namespace

SessionListModel::SessionListModel(QObject *parent) : QAbstractListModel(parent) {}

// Entries of a flat list have no children, hence zero for a valid parent.
int SessionListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant SessionListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= int(rows_.size())) return {};
    const Row &r = rows_[size_t(index.row())];
    switch (role) {
    // The teammate flag overrides the kind's name only here; code that tests the kind field, such
    // as setOpenSession, does not look at it.
    case KindRole: return r.teammate ? QStringLiteral("teammate") : sessionListKindName(r.kind);
    case TitleRole: return r.title;
    case MetaRole: return r.meta;
    // A row without a session gives an empty map instead of an invalid value.
    case SessionRole: return r.session && r.session->is_object() ? JsonVariant::toVariant(*r.session) : QVariant(QVariantMap());
    case IdentifierRole: return r.identifier;
    case HeadingRole: return r.heading;
    case DayRole: return r.day;
    case ExpandedRole: return r.expanded;
    case IsOpenRole: return r.isOpen;
    case IsCheckedRole: return r.isChecked;
    case IsCurrentRole: return r.isCurrent;
    case FlashingRole: return r.flashing;
    case PausedRole: return r.paused;
    case HasAudioRole: {
        if (!r.session || !r.session->is_object()) return false;
        // An empty path counts as no recording.
        const auto it = r.session->find("audio_file_path");
        return it != r.session->end() && it->is_string() && !it->get_ref<const std::string &>().empty();
    }
    case IsSharedRole: return isShared(r);
    case SharedByRole: {
        // Once this passes, the session is known to be an object, so the lookups below may
        // dereference it.
        if (!isShared(r)) return QString();
        const auto meta = r.session->find("share_meta");
        if (meta == r.session->end() || !meta->is_object()) return QString();
        const auto owner = meta->find("ownerName");
        if (owner != meta->end() && owner->is_string() && !owner->get_ref<const std::string &>().empty())
            return QString::fromStdString(owner->get<std::string>());
        return QStringLiteral("someone");
    }
    case AudioCloudKeysRole: {
        QVariantMap keys;
        if (!r.session || !r.session->is_object()) return keys;
        // Each spelling found is handed on under its own name, and values that are not text are
        // left out.
        for (const char *key : {"icloudAudioKey", "icloud_audio_key"}) {
            const auto it = r.session->find(key);
            if (it != r.session->end() && it->is_string()) keys.insert(QString::fromLatin1(key), QString::fromStdString(it->get<std::string>()));
        }
        return keys;
    }
    default: return {};
    }
}

// A row out of range and an entry without a session both give an empty map.
QVariantMap SessionListModel::sessionAt(int row) const {
    if (row < 0 || row >= int(rows_.size())) return {};
    const Row &r = rows_[size_t(row)];
    return r.session && r.session->is_object() ? JsonVariant::toVariant(*r.session).toMap() : QVariantMap();
}

// A new role needs its name here and its case in data, or delegates cannot read it.
QHash<int, QByteArray> SessionListModel::roleNames() const {
    return {{KindRole, "kind"},         {TitleRole, "title"},       {MetaRole, "meta"},
            {SessionRole, "session"},   {IdentifierRole, "identifier"}, {HeadingRole, "heading"},
            {DayRole, "day"},           {ExpandedRole, "expanded"}, {IsOpenRole, "isOpen"},
            {IsCheckedRole, "isChecked"}, {IsCurrentRole, "isCurrent"}, {FlashingRole, "flashing"},
            {PausedRole, "paused"},     {HasAudioRole, "hasAudio"}, {IsSharedRole, "isShared"},
            {SharedByRole, "sharedBy"}, {AudioCloudKeysRole, "audioCloudKeys"}};
}

void SessionListModel::setOpenSession(const std::optional<QString> &identifier) {
    for (size_t i = 0; i < rows_.size(); ++i) {
        Row &row = rows_[i];
        if (row.kind != session_list::EntryKind::Session) continue;
        // Rows without an identifier are never open, even when the given one is empty too.
        const bool open = identifier && !row.identifier.isEmpty() && row.identifier == *identifier;
        if (row.isOpen == open) continue;
        // The mark lasts until the next setRows, whose rows bring their own isOpen.
        row.isOpen = open;
        const QModelIndex at = index(int(i));
        emit dataChanged(at, at, {IsOpenRole});
    }
}

void SessionListModel::setRows(std::vector<Row> rows) {
    // The shape is the count plus each position's kind, teammate flag, identifier, day and
    // heading, so two sessions trading places already count as a new shape. Comparing the counts
    // first keeps the loop inside both vectors.
    bool sameShape = rows.size() == rows_.size();
    for (size_t i = 0; sameShape && i < rows.size(); ++i)
        sameShape = rows[i].kind == rows_[i].kind && rows[i].teammate == rows_[i].teammate && rows[i].identifier == rows_[i].identifier && rows[i].day == rows_[i].day &&
                    rows[i].heading == rows_[i].heading;
    if (!sameShape) {
        // Other entries: the rows beyond the new count go, the rows both lists have take their new
        // entries in place and the new rows beyond the old count come, so that the list's
        // delegates are kept and rebound rather than made anew.
        const int oldCount = int(rows_.size());
        const int newCount = int(rows.size());
        // From five rows to three, rows 3 and 4 are removed and 0 to 2 overwritten; from three to
        // five, 0 to 2 are overwritten and 3 and 4 inserted.
        if (newCount < oldCount) {
            // The range is inclusive and must be announced before the vector shrinks, as Qt's
            // views rely on the begin and end calls enclosing the change.
            beginRemoveRows({}, newCount, oldCount - 1);
            rows_.resize(size_t(newCount));
            endRemoveRows();
        }
        const int common = std::min(oldCount, newCount);
        for (int i = 0; i < common; ++i) rows_[size_t(i)] = std::move(rows[size_t(i)]);
        if (common > 0) emit dataChanged(index(0), index(common - 1));
        if (newCount > oldCount) {
            beginInsertRows({}, oldCount, newCount - 1);
            // Only the rows past oldCount are taken; those before it were already moved into place
            // above.
            rows_.insert(rows_.end(), std::make_move_iterator(rows.begin() + oldCount), std::make_move_iterator(rows.end()));
            endInsertRows();
        }
        // Sent after the rows are in place, so a listener reading count or rows sees the new list.
        // entriesReplaced follows even when the count is the same.
        if (newCount != oldCount) emit countChanged();
        emit entriesReplaced();
        return;
    }
    // Same entries: only what changed is reported, so delegates keep their state (a swipe, a glint).
    for (size_t i = 0; i < rows.size(); ++i) {
        Row &old = rows_[i];
        Row &now = rows[i];
        // The fields that make up the shape are known to be equal here, so only texts, the map and
        // the states are compared.
        const bool changed = old.title != now.title || old.meta != now.meta || !sameMap(old.session, now.session) ||
                             old.expanded != now.expanded || old.isOpen != now.isOpen || old.isChecked != now.isChecked ||
                             old.isCurrent != now.isCurrent || old.flashing != now.flashing || old.paused != now.paused;
        if (!changed) continue;
        old = std::move(now);
        const QModelIndex at = index(int(i));
        // No roles are named, so the view treats all of this row's roles as changed; untouched
        // rows send nothing.
        emit dataChanged(at, at);
    }
}

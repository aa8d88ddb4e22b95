#include "features/topics/topics_list_model.h"

#include <QHash>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <memory>

QVariant TopicsListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= int(items_.size())) return {};
    const Item &item = items_[std::size_t(index.row())];
    switch (role) {
    case KindRole:
        if (item.error) return QStringLiteral("error");
        if (item.group) return QStringLiteral("group");
        return item.divider ? QStringLiteral("divider") : QStringLiteral("topic");
    case KeyRole: return item.key;
    case LabelRole: return item.label;
    case TopicIndexRole: return item.topicIndex;
    case NameRole: return item.name;
    case DescriptionRole: return item.description;
    case TopicColorRole: return item.color;
    case StarredRole: return item.starred;
    case SessionsRole: return item.sessions;
    case TeamRole: return item.team;
    case RestrictedRole: return item.restricted;
    case CanEditRole: return item.canEdit;
    case CanDeleteRole: return item.canDelete;
    case CanPinRole: return item.canPin;
    case AccentRole: return item.accent;
    case IconTextRole: return item.iconText;
    case IconIsEmojiRole: return item.iconIsEmoji;
    case ActivityRole: return item.activity;
    case SharedRole: return item.shared;
    case SharedOwnerRole: return item.sharedOwner;
    case SharedOwnerShortRole: return item.sharedOwnerShort;
    case ShareCountRole: return item.shareCount;
    case SelectedRole: return item.selected;
    case IconGlyphRole: return iconGlyph(item);
    case IconEmojiRole: return iconEmoji(item);
    default: return {};
    }
}

QHash<int, QByteArray> TopicsListModel::roleNames() const {
    return {{KindRole, "kind"},     {KeyRole, "key"},           {LabelRole, "label"},
            {TopicIndexRole, "topicIndex"}, {NameRole, "name"}, {DescriptionRole, "description"},
            {TopicColorRole, "topicColor"},   {StarredRole, "starred"},   {SessionsRole, "sessions"},
            {TeamRole, "team"},           {RestrictedRole, "restricted"}, {CanEditRole, "canEdit"},
            {CanDeleteRole, "canDelete"}, {CanPinRole, "canPin"},         {AccentRole, "accent"},
            {IconTextRole, "iconText"},   {IconIsEmojiRole, "iconIsEmoji"}, {ActivityRole, "activity"},
            {SharedRole, "shared"},       {SharedOwnerRole, "sharedOwner"}, {SharedOwnerShortRole, "sharedOwnerShort"},
            {ShareCountRole, "shareCount"}, {SelectedRole, "selected"},   {IconGlyphRole, "iconGlyph"},
            {IconEmojiRole, "iconEmoji"}};
}

namespace {

// Marks the elements of a longest strictly increasing subsequence of `values`.
std::vector<bool> longestIncreasing(const std::vector<int> &values) {
    const int n = int(values.size());
    std::vector<int> tails, tailAt, previous(std::size_t(n), -1);
    for (int i = 0; i < n; ++i) {
        const auto at = std::lower_bound(tails.begin(), tails.end(), values[std::size_t(i)]);
        const int length = int(at - tails.begin());
        if (length > 0) previous[std::size_t(i)] = tailAt[std::size_t(length - 1)];
        if (at == tails.end()) {
            tails.push_back(values[std::size_t(i)]);
            tailAt.push_back(i);
        } else {
            *at = values[std::size_t(i)];
            tailAt[std::size_t(length)] = i;
        }
    }
    std::vector<bool> kept(std::size_t(n), false);
    for (int i = tailAt.empty() ? -1 : tailAt.back(); i >= 0; i = previous[std::size_t(i)]) kept[std::size_t(i)] = true;
    return kept;
}

// The roles whose values differ between two rows, one bit per role from KindRole on (0: the same
// row): a view told only these rewrites nothing else.
quint32 changedRoles(const TopicsListModel::Item &a, const TopicsListModel::Item &b) {
    using M = TopicsListModel;
    quint32 roles = 0;
    const auto mark = [&roles](bool differs, int role) {
        if (differs) roles |= quint32(1) << (role - M::KindRole);
    };
    mark(a.divider != b.divider || a.group != b.group || a.error != b.error, M::KindRole);
    mark(a.key != b.key, M::KeyRole);
    mark(a.label != b.label, M::LabelRole);
    mark(a.topicIndex != b.topicIndex, M::TopicIndexRole);
    mark(a.name != b.name, M::NameRole);
    mark(a.description != b.description, M::DescriptionRole);
    mark(a.color != b.color, M::TopicColorRole);
    mark(a.starred != b.starred, M::StarredRole);
    mark(a.sessions != b.sessions, M::SessionsRole);
    mark(a.team != b.team, M::TeamRole);
    mark(a.restricted != b.restricted, M::RestrictedRole);
    mark(a.canEdit != b.canEdit, M::CanEditRole);
    mark(a.canDelete != b.canDelete, M::CanDeleteRole);
    mark(a.canPin != b.canPin, M::CanPinRole);
    mark(a.accent != b.accent, M::AccentRole);
    mark(a.iconText != b.iconText, M::IconTextRole);
    mark(a.iconIsEmoji != b.iconIsEmoji, M::IconIsEmojiRole);
    mark(a.activity != b.activity, M::ActivityRole);
    mark(a.shared != b.shared, M::SharedRole);
    mark(a.sharedOwner != b.sharedOwner, M::SharedOwnerRole);
    mark(a.sharedOwnerShort != b.sharedOwnerShort, M::SharedOwnerShortRole);
    mark(a.shareCount != b.shareCount, M::ShareCountRole);
    mark(a.selected != b.selected, M::SelectedRole);
    mark(M::iconGlyph(a) != M::iconGlyph(b), M::IconGlyphRole);
    mark(M::iconEmoji(a) != M::iconEmoji(b), M::IconEmojiRole);
    return roles;
}
static_assert(TopicsListModel::IconEmojiRole - TopicsListModel::KindRole < 32, "one bit per role");

QList<int> roleList(quint32 roles) {
    QList<int> list;
    for (int bit = 0; roles; ++bit, roles >>= 1)
        if (roles & 1) list << TopicsListModel::KindRole + bit;
    return list;
}

int positionOf(const std::vector<TopicsListModel::Item> &items, const QString &key) {
    for (int i = 0; i < int(items.size()); ++i)
        if (items[std::size_t(i)].key == key) return i;
    return -1;
}

}  // namespace

int TopicsListModel::rowOfKey(const QString &key) const { return positionOf(items_, key); }

void TopicsListModel::setItems(std::vector<Item> items) {
    // The same rows in the same order (a refresh, a rename): only the changed ones are reported.
    bool sameKeys = items.size() == items_.size();
    for (std::size_t i = 0; sameKeys && i < items.size(); ++i) sameKeys = items[i].key == items_[i].key;
    if (sameKeys) return rebindInPlace(std::move(items));
    QHash<QString, int> wanted;
    wanted.reserve(qsizetype(items.size()));
    for (int i = 0; i < int(items.size()); ++i) wanted.insert(items[std::size_t(i)].key, i);
    if (wanted.size() != int(items.size())) return rebindInPlace(std::move(items));

    // The changes are counted before any is made: the view follows each removal, move and
    // insertion on its own, so a new sort (many rows going and coming, many moving) rebinds the
    // rows in place instead, at the cost of a few.
    // Each shown row's place in the new list (-1: it goes), from one look-up per row; which new
    // rows were shown before follows from it.
    std::vector<int> newPlace(items_.size(), -1);
    std::vector<bool> wasShown(items.size(), false);
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (const auto found = wanted.constFind(items_[i].key); found != wanted.constEnd()) {
            newPlace[i] = *found;
            wasShown[std::size_t(*found)] = true;
        }
    int changes = 0;
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (newPlace[i] < 0 && (i == 0 || newPlace[i - 1] >= 0)) ++changes;  // a run of rows that went
    for (std::size_t i = 0; i < items.size(); ++i)
        if (!wasShown[i] && (i == 0 || wasShown[i - 1])) ++changes;  // a run of new rows
    if (changes > kMaxMoves) return rebindInPlace(std::move(items));
    std::vector<int> keptRanks;
    for (const int place : newPlace)
        if (place >= 0) keptRanks.push_back(place);
    const std::vector<bool> keptInOrder = longestIncreasing(keptRanks);
    changes += int(std::count(keptInOrder.begin(), keptInOrder.end(), false));  // moves
    if (changes > kMaxMoves) return rebindInPlace(std::move(items));
    QSet<QString> kept;
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (newPlace[i] >= 0) kept.insert(items_[i].key);

    // Rows that went, from the end, a run at a time.
    for (int end = int(items_.size()) - 1; end >= 0;) {
        if (wanted.contains(items_[std::size_t(end)].key)) {
            --end;
            continue;
        }
        int first = end;
        while (first > 0 && !wanted.contains(items_[std::size_t(first - 1)].key)) --first;
        beginRemoveRows({}, first, end);
        items_.erase(items_.begin() + first, items_.begin() + end + 1);
        endRemoveRows();
        end = first - 1;
    }

    // The kept rows in their new order; those outside a longest run already in order move.
    std::vector<QString> order;
    QHash<QString, int> rank;
    for (const Item &item : items)
        if (kept.contains(item.key)) {
            rank.insert(item.key, int(order.size()));
            order.push_back(item.key);
        }
    std::vector<int> ranks;
    for (const Item &item : items_) ranks.push_back(rank.value(item.key));
    const std::vector<bool> inOrder = longestIncreasing(ranks);
    QSet<QString> staying;
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (inOrder[i]) staying.insert(items_[i].key);
    // Each moving row goes right after the row that precedes it in the new order.
    for (std::size_t j = 0; j < order.size(); ++j) {
        if (staying.contains(order[j])) continue;
        const int from = positionOf(items_, order[j]);
        const int to = j == 0 ? 0 : positionOf(items_, order[j - 1]) + 1;
        if (from == to) continue;
        beginMoveRows({}, from, from, {}, to);
        Item moving = std::move(items_[std::size_t(from)]);
        items_.erase(items_.begin() + from);
        items_.insert(items_.begin() + (from < to ? to - 1 : to), std::move(moving));
        endMoveRows();
    }

    // New rows, a run at a time.
    for (int i = 0; i < int(items.size());) {
        if (i < int(items_.size()) && items_[std::size_t(i)].key == items[std::size_t(i)].key) {
            ++i;
            continue;
        }
        if (kept.contains(items[std::size_t(i)].key)) return rebindInPlace(std::move(items));  // kept rows are in order by now
        int end = i;
        while (end + 1 < int(items.size()) && !kept.contains(items[std::size_t(end + 1)].key)) ++end;
        beginInsertRows({}, i, end);
        items_.insert(items_.begin() + i, items.begin() + i, items.begin() + end + 1);
        endInsertRows();
        i = end + 1;
    }

    // Rows whose content changed.
    replaceChanged(items, int(items.size()));
}

void TopicsListModel::replaceChanged(std::vector<Item> &items, int count) {
    // Runs of neighbouring rows that changed in the same roles, each told as one change of those
    // roles only.
    int first = -1, last = -1;
    quint32 runRoles = 0;
    const auto flush = [&] {
        if (first >= 0) emit dataChanged(index(first), index(last), roleList(runRoles));
        first = -1;
    };
    for (int i = 0; i < count; ++i) {
        Item &now = items_[std::size_t(i)];
        const quint32 roles = changedRoles(now, items[std::size_t(i)]);
        if (!roles) continue;
        now = std::move(items[std::size_t(i)]);
        if (first >= 0 && last == i - 1 && roles == runRoles) {
            last = i;
            continue;
        }
        flush();
        first = last = i;
        runRoles = roles;
    }
    flush();
}

void TopicsListModel::rebindInPlace(std::vector<Item> items) {
    const int oldCount = int(items_.size());
    const int newCount = int(items.size());
    // A row never turns from a topic into another kind of row or back in place: the view draws
    // each kind with a delegate of its own. When one would, all rows are replaced: first all go,
    // and a view that lays itself out then returns all delegates to its pools; the new rows then
    // take them (a view told of removals and insertions together makes the inserted rows'
    // delegates before it pools the removed ones').
    bool kindChanges = false;
    for (int i = 0, kept = std::min(oldCount, newCount); i < kept && !kindChanges; ++i)
        kindChanges = isTopicRow(items_[std::size_t(i)]) != isTopicRow(items[std::size_t(i)]);
    if (kindChanges) {
        // The rows that go are freed a moment later, not before the frame that shows the new ones.
        auto gone = std::make_shared<std::vector<Item>>();
        beginRemoveRows({}, 0, oldCount - 1);
        gone->swap(items_);
        endRemoveRows();
        QTimer::singleShot(kFreeReplacedDelayMs, this, [gone] { gone->clear(); });
        emit replacedRowsRemoved();
        beginInsertRows({}, 0, newCount - 1);
        items_ = std::move(items);
        endInsertRows();
        emit replacedRowsInserted();
        return;
    }
    if (newCount < oldCount) {
        beginRemoveRows({}, newCount, oldCount - 1);
        items_.resize(std::size_t(newCount));
        endRemoveRows();
    }
    replaceChanged(items, std::min(oldCount, newCount));
    if (newCount > oldCount) {
        beginInsertRows({}, oldCount, newCount - 1);
        items_.insert(items_.end(), std::make_move_iterator(items.begin() + oldCount), std::make_move_iterator(items.end()));
        endInsertRows();
    }
}

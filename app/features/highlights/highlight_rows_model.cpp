/*
 * Serves a list of maps to QML and turns each new list into minimal model signals. Rows are
 * matched by position, so update trims the tail, rewrites changed rows, then appends.
 */
#include "features/highlights/highlight_rows_model.h"

namespace {
constexpr int kRowRole = Qt::UserRole + 1;
}

int HighlightRowsModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant HighlightRowsModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size() || role != kRowRole) return {};
    return rows_[index.row()];
}

QHash<int, QByteArray> HighlightRowsModel::roleNames() const { return {{kRowRole, "row"}}; }

void HighlightRowsModel::update(QVariantList rows) {
    const int before = int(rows_.size());
    const int after = int(rows.size());
    const int common = std::min(before, after);
    if (after < before) {
        // The range is inclusive and must be announced before the rows go: 5 rows cut to 3 removes
        // 3 to 4.
        beginRemoveRows({}, after, before - 1);
        rows_.erase(rows_.begin() + after, rows_.end());
        endRemoveRows();
    }
    QList<int> changed;
    for (int i = 0; i < common; ++i) {
        if (rows_[i] == rows[i]) continue;
        rows_[i] = rows[i];
        changed << i;
    }
    // One signal spans the first to the last change; if rows 2 and 7 differ, it covers 2 to 7.
    if (!changed.isEmpty()) emit dataChanged(index(changed.first()), index(changed.last()), {kRowRole});
    if (after > before) {
        beginInsertRows({}, before, after - 1);
        for (int i = before; i < after; ++i) rows_.append(rows[i]);
        endInsertRows();
    }
}

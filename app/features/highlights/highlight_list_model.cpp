/*
 * Serves a vector of highlights to QML, one row per highlight and one role per value. Views read
 * through data() and scripts through get(); both end in roleValue, so a value looks the same
 * either way. Changes come in through reset() for the whole list or replaceAt() for one row, and
 * each sends the matching model signal.
 */
#include "features/highlights/highlight_list_model.h"

namespace {

// Both overloads return a non-null empty string, so an absent id and a null one look alike to QML.
QString orEmpty(const std::optional<QString> &v) { return v.value_or(QStringLiteral("")); }
QString orEmpty(const QString &v) { return v.isNull() ? QStringLiteral("") : v; }

QVariant roleValue(const Highlight &h, int role) {
    switch (role) {
    case HighlightListModel::HighlightIdRole: return orEmpty(h.localId);
    case HighlightListModel::FirestoreIdRole: return orEmpty(h.firestoreId);
    case HighlightListModel::SessionIdRole: return orEmpty(h.localSessionId);
    case HighlightListModel::SessionFirestoreIdRole: return orEmpty(h.sessionFirestoreId);
    case HighlightListModel::TimestampRole: return h.timestamp;
    case HighlightListModel::TimeIndexRole: return h.timeIndex;
    case HighlightListModel::RawQuoteRole: return h.rawQuote;
    case HighlightListModel::CleanedQuoteRole: return h.cleanedQuote;
    case Qt::DisplayRole:
    case HighlightListModel::TitleRole: return h.title;
    case HighlightListModel::MainIdeaRole: return h.mainIdea;
    case HighlightListModel::AiInsightRole: return h.aiInsight;
    case HighlightListModel::CreatedAtRole: return h.createdAt;
    case HighlightListModel::ShareTextRole: return h.formatForSharing();
    default: return {};
    }
}

}  // namespace

HighlightListModel::HighlightListModel(QObject *parent) : QAbstractListModel(parent) {}

// The list is flat: a valid parent is a row, and rows have no children.
int HighlightListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(items_.size()); }

QVariant HighlightListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= int(items_.size())) return {};
    return roleValue(items_[std::size_t(index.row())], role);
}

QHash<int, QByteArray> HighlightListModel::roleNames() const {
    return {{HighlightIdRole, "highlightId"},   {FirestoreIdRole, "firestoreId"},
            {SessionIdRole, "sessionId"},       {SessionFirestoreIdRole, "sessionFirestoreId"},
            {TimestampRole, "timestamp"},       {TimeIndexRole, "timeIndex"},
            {RawQuoteRole, "rawQuote"},         {CleanedQuoteRole, "cleanedQuote"},
            {TitleRole, "title"},               {MainIdeaRole, "mainIdea"},
            {AiInsightRole, "aiInsight"},       {CreatedAtRole, "createdAt"},
            {ShareTextRole, "shareText"}};
}

void HighlightListModel::reset(std::vector<Highlight> items) {
    const int before = count();
    beginResetModel();
    items_ = std::move(items);
    endResetModel();
    // Sent after endResetModel, so listeners already see the new list, and only when the size
    // differs.
    if (count() != before) emit countChanged();
}

void HighlightListModel::replaceAt(std::size_t row, Highlight item) {
    if (row >= items_.size()) return;
    items_[row] = std::move(item);
    const QModelIndex at = index(int(row));
    // No roles are named, which tells views that all of them may have changed.
    emit dataChanged(at, at);
}

QVariantMap HighlightListModel::get(int row) const {
    if (row < 0 || row >= count()) return {};
    return toMap(items_[std::size_t(row)]);
}

QVariantMap HighlightListModel::toMap(const Highlight &h) {
    QVariantMap map;
    // roleNames() is not static, so a temporary empty model supplies the names. Qt::DisplayRole
    // has no name there and gets no key.
    const auto roles = HighlightListModel().roleNames();
    for (auto it = roles.begin(); it != roles.end(); ++it) map.insert(QString::fromLatin1(it.value()), roleValue(h, it.key()));
    return map;
}

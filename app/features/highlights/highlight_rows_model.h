#pragma once

#include <QAbstractListModel>
#include <QVariantList>

// The rows of the highlights page as a list for QML, one map per row (role "row"). A new set of
// rows updates the rows in place and inserts or removes only at the end, so the list keeps its
// scroll position when a row is selected or an accordion opens.
class HighlightRowsModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QVariantList &rows() const { return rows_; }
    void update(QVariantList rows);

private:
    QVariantList rows_;
};

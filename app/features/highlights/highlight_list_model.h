#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QVariantMap>

#include <vector>

#include "core/models/highlight.h"

// The highlights of the signed-in user as a QML list, in the controller's order (newest capture
// first). Rows are read-only; the controller replaces the whole list or one row.
class HighlightListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role {
        HighlightIdRole = Qt::UserRole + 1,  // local row id as text, "" when none
        FirestoreIdRole,                     // cloud id, "" when none
        SessionIdRole,                       // local session id as text, "" when none
        SessionFirestoreIdRole,              // cloud session id, "" when none
        TimestampRole,                       // QDateTime of the press (local time)
        TimeIndexRole,                       // milliseconds from the session's start (qint64)
        RawQuoteRole,
        CleanedQuoteRole,
        TitleRole,
        MainIdeaRole,
        AiInsightRole,
        CreatedAtRole,                       // QDateTime
        ShareTextRole,                       // Highlight::formatForSharing()
    };
    Q_ENUM(Role)

    explicit HighlightListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(items_.size()); }

    const std::vector<Highlight> &items() const { return items_; }
    void reset(std::vector<Highlight> items);
    void replaceAt(std::size_t row, Highlight item);
    // One row as a map keyed by the role names; empty when out of range.
    Q_INVOKABLE QVariantMap get(int row) const;
    static QVariantMap toMap(const Highlight &h);

signals:
    void countChanged();

private:
    std::vector<Highlight> items_;
};

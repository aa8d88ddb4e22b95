#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

// One grant to show a streaming recap draft under a key.
struct RecapDraftLease {
    QString key;
    quint64 number = 0;
    bool operator==(const RecapDraftLease &) const = default;
};

// The background recap drafts of finished sessions, one per draft key, while their recaps stream
// in. A newer lease of a key makes the older ones inert: they can neither update nor finish the
// draft. Main thread only; nothing waits or locks.
class RecapDraftRegistry : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap drafts READ drafts NOTIFY draftsChanged)
public:
    using QObject::QObject;

    // The processing key when not empty, else the cloud id when there is one, else the local id
    // as text (empty when none of them is there).
    static QString resolveRecapDraftKey(const std::optional<QString> &firestoreId, const QString &processingKey,
                                        const std::optional<qint64> &sessionId);

    // Throws std::invalid_argument ("key: must not be empty") for an empty key. The draft exists at
    // once, as an empty text.
    RecapDraftLease begin(const QString &key);
    // None when the resolved key is empty.
    std::optional<RecapDraftLease> beginResolved(const std::optional<QString> &firestoreId, const QString &processingKey,
                                                 const std::optional<qint64> &sessionId);
    bool update(const RecapDraftLease &lease, const QString &text);
    bool finish(const RecapDraftLease &lease);
    void clear();
    bool isLatest(const RecapDraftLease &lease) const;

    std::optional<QString> draft(const QString &key) const;
    QVariantMap drafts() const;

signals:
    void draftsChanged();

private:
    QHash<QString, QString> drafts_;
    QHash<QString, quint64> latest_;
    quint64 counter_ = 0;
};

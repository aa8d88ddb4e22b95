#pragma once

// The view state of a topic's to-dos tab over a TopicTodoProjection: the grouping (chosen once from
// the first projection that has to-dos, then only by the user), whether completed to-dos are shown,
// and the flattened list the tab draws (section headers, rows, the completed toggle). Row actions
// come back as signals naming the entry's key; the topic screen stores them and hands a new
// projection back.

#include "core/session/topic_todo_projection.h"

#include <QObject>
#include <QSet>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class TopicTodosTabModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool loading READ loading WRITE setLoading NOTIFY changed)
    Q_PROPERTY(bool readOnly READ readOnly WRITE setReadOnly NOTIFY changed)
    Q_PROPERTY(QString ownerName READ ownerName WRITE setOwnerName NOTIFY changed)
    Q_PROPERTY(bool hasEntries READ hasEntries NOTIFY changed)
    Q_PROPERTY(QString organization READ organization NOTIFY changed)  // "dueDate" or "session"
    Q_PROPERTY(bool showCompleted READ showCompleted NOTIFY changed)
    Q_PROPERTY(int completedCount READ completedCount NOTIFY changed)
    Q_PROPERTY(QString readOnlyNotice READ readOnlyNotice NOTIFY changed)
    // Each {type: "header", kind, sessionId, title, count, objectName, countObjectName},
    // {type: "row", key, todo: {key, id, text, completed, dueText, dueDate, exported, exporting},
    // canExport, sessionTitle, objectName}
    // or {type: "toggle", count, expanded, label}.
    Q_PROPERTY(QVariantList items READ items NOTIFY changed)
public:
    explicit TopicTodosTabModel(QObject *parent = nullptr);

    void setProjection(std::shared_ptr<const TopicTodoProjection> projection);
    // The entry behind a row's key, none when the projection has no such entry.
    std::optional<TopicTodoEntry> entry(const QString &key) const;

    bool loading() const { return loading_; }
    void setLoading(bool loading);
    bool readOnly() const { return readOnly_; }
    void setReadOnly(bool readOnly);
    QString ownerName() const { return ownerName_; }
    void setOwnerName(const QString &ownerName);
    bool hasEntries() const { return projection_ && !projection_->entries().empty(); }
    QString organization() const;
    bool showCompleted() const { return showCompleted_; }
    int completedCount() const { return projection_ ? projection_->completedCount() : 0; }
    QString readOnlyNotice() const;
    QVariantList items() const { return items_; }

    Q_INVOKABLE void chooseOrganization(const QString &organization);
    Q_INVOKABLE void toggleCompleted();
    // From a row: its to-do's id ("__topic_todo__<key>" for a to-do without one).
    Q_INVOKABLE void toggleTodo(const QString &todoId, bool completed);
    Q_INVOKABLE void updateTodo(const QString &todoId, const QString &text, const QString &dueDate);
    Q_INVOKABLE void deleteTodo(const QString &todoId);
    // Offered only for a to-do with an id on a topic that is not read-only.
    Q_INVOKABLE void exportTodo(const QString &todoId);
    // While an entry's export runs its row shows it and cannot start another.
    void setExporting(const QString &entryKey, bool exporting);
    bool isExporting(const QString &entryKey) const { return exporting_.contains(entryKey); }

signals:
    void changed();
    void toggleRequested(const QString &entryKey, bool completed);
    void updateRequested(const QString &entryKey, const QString &text, const QString &dueDate);
    void deleteRequested(const QString &entryKey);
    void exportRequested(const QString &entryKey);

private:
    void seedOrganization();
    void rebuild();
    std::optional<QString> keyOfTodoId(const QString &todoId) const;

    std::shared_ptr<const TopicTodoProjection> projection_;
    TopicTodoOrganization organization_ = TopicTodoOrganization::DueDate;
    bool seededFromEntries_ = false;
    bool userChose_ = false;
    bool showCompleted_ = false;
    bool loading_ = false;
    bool readOnly_ = false;
    QString ownerName_;
    QVariantList items_;
    QSet<QString> exporting_;  // entry keys
};

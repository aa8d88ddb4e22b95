#pragma once

#include <QObject>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "features/attachments/context_attachment.h"

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class AttachmentParentWatch;
class AttachmentService;
class AttachmentStore;
enum class AddFileOutcome;

// The "Files" section of a topic's settings and of a saved context's editor: the parent's files
// newest first with their state, followed in the local store; the parent's attachments prepared
// (read in from the cloud, local changes pushed) when it is shown; files attached through the
// picker or a drop, with one summary toast. Every wait is followed by a check of the generation,
// the signed-in user and the parent; stale work drops its result.
class ContextAttachmentsSectionModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // "topic" or "context".
    Q_PROPERTY(QString parentKind READ parentKind WRITE setParentKind NOTIFY parentChanged)
    // Empty while a new context has not been saved.
    Q_PROPERTY(QString parentId READ parentId WRITE setParentId NOTIFY parentChanged)
    // The hosting editor (a QObject that is also an attachments::FileParentHost).
    Q_PROPERTY(QObject *host READ host WRITE setHost NOTIFY hostChanged)
    // One map per attachment: id, name, detail, isError, canRetry, canRemove, busy, kind
    // ("image", "spreadsheet", "presentation" or "document").
    Q_PROPERTY(QVariantList rows READ rows NOTIFY stateChanged)
    // "loading", "empty", "list" or "failed".
    Q_PROPERTY(QString listState READ listState NOTIFY stateChanged)
    Q_PROPERTY(bool attaching READ attaching NOTIFY stateChanged)
    // What the embedding status is told about the parent's files.
    Q_PROPERTY(bool filesPending READ filesPending NOTIFY stateChanged)
    Q_PROPERTY(bool hasSearchableFiles READ hasSearchableFiles NOTIFY stateChanged)
    // The picker's filters.
    Q_PROPERTY(QStringList nameFilters READ nameFilters CONSTANT)

public:
    enum class ToastKind { success, info, warning, error };
    // What a section reads and drives of the App; each answers the state at the moment it is asked.
    class Sources {
    public:
        virtual ~Sources() = default;
        // Empty while nobody is signed in.
        virtual QString currentUid() const = 0;
        // Null while there is none.
        virtual AttachmentStore *store() const = 0;
        virtual AttachmentService *service() const = 0;
        // The attachment root; none where no originals are kept.
        virtual QCoro::Task<std::optional<QString>> root() = 0;
        // Every change of the signed-in account, while `context` lives; an empty connection when
        // there is nothing to observe.
        virtual QMetaObject::Connection observeUser(QObject *context, std::function<void()> changed) = 0;
        virtual void toast(ToastKind kind, QString title, QString description) = 0;
    };
    // Sources that answer none: nobody signed in, no store, service or root, no toasts.
    static std::shared_ptr<Sources> noSources();
    // Start-up installs the App's once; a section made before reads none. A test's sources win
    // over the App's while set (null clears them).
    static void setAppSources(std::shared_ptr<Sources> sources);
    static void setSourcesForTesting(std::shared_ptr<Sources> sources);

    // The picker's extensions, in the order it offers them.
    static const QStringList &pickerExtensions();

    explicit ContextAttachmentsSectionModel(QObject *parent = nullptr);
    ~ContextAttachmentsSectionModel() override;

    QString parentKind() const { return topic_ ? QStringLiteral("topic") : QStringLiteral("context"); }
    void setParentKind(const QString &kind);
    QString parentId() const { return parentId_; }
    void setParentId(const QString &id);
    QObject *host() const { return host_; }
    void setHost(QObject *host);
    QVariantList rows() const { return rows_; }
    QString listState() const;
    bool attaching() const { return attaching_; }
    bool filesPending() const;
    bool hasSearchableFiles() const;
    QStringList nameFilters() const;

    // Attaches these paths, or without paths the ones the user picks (`pickRequested`, answered by
    // answerPick). Ignored while an attach runs.
    Q_INVOKABLE void attachPaths(const QStringList &paths = {});
    // The picker's answer: the picked files, or none when it was cancelled.
    Q_INVOKABLE void answerPick(const QList<QUrl> &files);
    Q_INVOKABLE void cancelPick();
    Q_INVOKABLE void retry(const QString &attachmentId);
    // After the user confirmed.
    Q_INVOKABLE void remove(const QString &attachmentId);

    // The toast of one attach: its kind, title and description; none when nothing is to be said.
    struct Summary {
        ToastKind kind = ToastKind::info;
        QString title;
        QString description;
    };
    static std::optional<Summary> attachSummary(bool topic, const QList<AddFileOutcome> &outcomes);

signals:
    void parentChanged();
    void hostChanged();
    void stateChanged();
    // The section asks its view to open the file picker.
    void pickRequested();

private:
    struct PickWait;
    void bind();
    void load();
    static QCoro::Task<void> loadTask(QPointer<ContextAttachmentsSectionModel> self, quint64 generation);
    static QCoro::Task<void> prepareTask(QPointer<ContextAttachmentsSectionModel> self, QString parentId, QString uid, quint64 generation);
    static QCoro::Task<void> attachTask(QPointer<ContextAttachmentsSectionModel> self, QStringList paths);
    static QCoro::Task<void> attachSteps(QPointer<ContextAttachmentsSectionModel> self, QStringList paths, QString uid, QString parentId);
    static QCoro::Task<void> actTask(QPointer<ContextAttachmentsSectionModel> self, QString attachmentId, bool remove);
    void setBusy(const QString &id, bool busy);
    void rebuildRows();
    QString signedInUid() const;
    void toast(ToastKind kind, const QString &title, const QString &description = {}) const;

    std::shared_ptr<Sources> sources_;
    bool topic_ = true;
    QString parentId_;
    QPointer<QObject> host_;
    QString watchedUid_;
    QMetaObject::Connection userWatch_;
    std::unique_ptr<AttachmentParentWatch> storeWatch_;
    QList<ContextAttachment> attachments_;
    QHash<QString, qint64> chunkCounts_;
    QSet<QString> localOriginals_;
    QVariantList rows_;
    QSet<QString> busy_;
    bool attaching_ = false;
    bool loaded_ = false;
    bool loadFailed_ = false;
    bool preparing_ = false;
    bool prepareFailed_ = false;
    quint64 loadGen_ = 0;
    quint64 prepareGen_ = 0;
    std::shared_ptr<PickWait> pick_;
};

#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "features/attachments/clipboard_image_reader.h"
#include "features/attachments/session_attachment_sources.h"
#include "features/attachments/session_photo_adding.h"

#include <functional>
#include <memory>
#include <optional>

class AttachmentParentWatch;
class AttachmentService;
class AttachmentStaging;
class AttachmentStore;
struct ContextAttachment;

// The session attachments card's model: the session's files and photos from the local store,
// newest first, each with its detail line (type, pages, status or failure), and the add, retry
// and remove actions through the attachment service. It reloads on every store change of the
// session and when the signed-in user changes; a load that a newer one overtook drops its result.
class SessionAttachmentsCardModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString sessionId READ sessionId WRITE setSessionId NOTIFY sessionIdChanged)
    Q_PROPERTY(QString ownerUserId READ ownerUserId WRITE setOwnerUserId NOTIFY ownerUserIdChanged)
    Q_PROPERTY(bool canEdit READ canEdit WRITE setCanEdit NOTIFY canEditChanged)
    // The read-only form under the recap: only the attachments that are read, nothing prepared
    // from the cloud, no actions.
    Q_PROPERTY(bool compact READ compact WRITE setCompact NOTIFY compactChanged)
    // One map per attachment: id, name, detail, isError, isPhoto, photoPath (a photo's original on
    // this device, else empty), canRetry, canRemove, busy; for a photo also text (its recognised
    // text, empty when none), textShown (its text panel is open) and delivery (for a ready photo
    // stored here, whether its text reached the account: "Text waiting to sync" or "Text synced to
    // your account"; empty otherwise).
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY rowsChanged)
    Q_PROPERTY(bool loadFailed READ loadFailed NOTIFY rowsChanged)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY rowsChanged)
    Q_PROPERTY(bool adding READ adding NOTIFY addingChanged)
    Q_PROPERTY(int indexingCount READ indexingCount NOTIFY rowsChanged)
    Q_PROPERTY(int failedCount READ failedCount NOTIFY rowsChanged)
    // Some attachment is being read, or is read with at least one passage (smarter context applies).
    Q_PROPERTY(bool hasSearchableFiles READ hasSearchableFiles NOTIFY rowsChanged)
public:
    // The App's sources when first used, or the ones a test set (null: the App's again).
    static void setSourcesForTesting(std::shared_ptr<SessionAttachmentSources> sources);

    explicit SessionAttachmentsCardModel(QObject *parent = nullptr);
    ~SessionAttachmentsCardModel() override;

    QString sessionId() const { return sessionId_; }
    void setSessionId(const QString &id);
    QString ownerUserId() const { return ownerUserId_; }
    void setOwnerUserId(const QString &id);
    bool canEdit() const { return canEdit_; }
    void setCanEdit(bool canEdit);
    bool compact() const { return compact_; }
    void setCompact(bool compact);
    QVariantList rows() const { return rows_; }
    bool loaded() const { return loaded_; }
    bool loadFailed() const { return loadFailed_; }
    bool canAdd() const;
    bool adding() const { return pastes_ > 0; }
    int indexingCount() const { return indexing_; }
    int failedCount() const { return failed_; }
    bool hasSearchableFiles() const { return searchable_; }

    // A paste into the session's notes, through the session's admission like any add: the copied
    // files become the session's files, or without files a clipboard image its photo "Screenshot
    // <time>"; `filesAdded` then names those added while the card still shows the same session.
    // False when nothing was started (no files and no image, or no adding here), so the text
    // is pasted.
    Q_INVOKABLE bool addPastedFiles(const QStringList &paths);
    Q_INVOKABLE bool pasteImage();
    Q_INVOKABLE void retry(const QString &attachmentId);
    Q_INVOKABLE void remove(const QString &attachmentId);
    // Opens or closes a photo's text panel; it stays as chosen across reloads of the same session.
    Q_INVOKABLE void toggleText(const QString &attachmentId);
    // Rebinds and loads again (the load-failed "Try Again").
    Q_INVOKABLE void reload();

    // The texts of one row, as the card shows them (for the tests too).
    struct RowTexts {
        QString detail;
        bool isError = false;
        bool canRetry = false;
    };
    static RowTexts fileRowTexts(const ContextAttachment &row, qint64 chunkCount, bool originalHere, bool canEdit);
    static RowTexts photoRowTexts(const ContextAttachment &row, const QString &extractedText, bool originalHere, bool canEdit);
    // The delivery line of a photo row, shown while the session is live on another device.
    static QString photoDelivery(const ContextAttachment &row, bool originalHere);
    // A file row's detail: the type label and, for a ready PDF, its page count in front of `status`.
    static QString fileDetailLine(const ContextAttachment &row, const QString &status);
    // The kind icon of a file row, from its type: "image", "spreadsheet", "presentation" or "document".
    static QString fileKind(const QString &mimeType);

signals:
    void sessionIdChanged();
    void ownerUserIdChanged();
    void canEditChanged();
    void compactChanged();
    void rowsChanged();
    void addingChanged();
    // The base names of the files of one add that were added, in their order; `pasted` for files
    // pasted into the notes, else picked ones.
    void filesAdded(const QStringList &names, bool pasted);
    // The summary of a paste offered "View" and it was chosen.
    void viewFilesRequested();

private:
    class PasteAdd;
    void bind();
    void load();
    static QCoro::Task<void> loadTask(QPointer<SessionAttachmentsCardModel> self, quint64 generation);
    // Reads the session's attachments in from the cloud, then loads again while still bound alike.
    static QCoro::Task<void> prepareTask(QPointer<SessionAttachmentsCardModel> self, QString uid, QString sessionId, quint64 binding);
    bool startPaste(QStringList paths);
    static QCoro::Task<void> pasteTask(QPointer<SessionAttachmentsCardModel> self, QString sessionId, QString ownerUid, QStringList paths);
    static QCoro::Task<void> pasteBody(QPointer<SessionAttachmentsCardModel> self, QString sessionId, QString ownerUid, QStringList paths,
                                       std::shared_ptr<ClipboardImageReader> reader, std::shared_ptr<QStringList> added,
                                       std::shared_ptr<std::optional<QString>> staged, std::function<bool()> intakeCurrent);
    static QCoro::Task<std::optional<QList<PickedItem>>> pickPasted(QPointer<SessionAttachmentsCardModel> self, QStringList paths,
                                                                    std::shared_ptr<ClipboardImageReader> reader,
                                                                    std::shared_ptr<std::optional<QString>> staged, std::function<bool()> current);
    static QCoro::Task<void> actTask(QPointer<SessionAttachmentsCardModel> self, QString attachmentId, bool remove);
    void setBusy(const QString &id, bool busy);
    // Sets one flag of the shown row `id` and of every later load's (kept in `ids`).
    void setRowFlag(QSet<QString> &ids, const QString &id, const char *key, bool on);
    SessionAttachmentSources &sources();

    QString sessionId_;
    QString ownerUserId_;
    bool canEdit_ = true;
    bool compact_ = false;
    QVariantList rows_;
    bool loaded_ = false;
    bool loadFailed_ = false;
    bool parentAlive_ = false;
    int pastes_ = 0;  // the pastes running
    int indexing_ = 0;
    int failed_ = 0;
    bool searchable_ = false;
    QString boundUid_;
    quint64 generation_ = 0;
    quint64 bindGeneration_ = 0;
    QSet<QString> busy_;
    QSet<QString> textShown_;
    std::unique_ptr<AttachmentParentWatch> watch_;
    std::shared_ptr<SessionAttachmentSources> sources_;
};

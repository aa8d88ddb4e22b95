#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "features/attachments/attachment_store.h"

#include <functional>
#include <memory>
#include <optional>

class AttachmentParentWatch;
class AttachmentStore;
class EmbeddingService;
class EmbeddingSpeedTestService;

// Whether smarter file context works on this device. The device view (Speech & AI): the search
// model's size, whether it is on this device, download, cancel, remove with its confirmation and
// retry, and the live-search line. The inline form under a parent's files: one status line, or a
// download card, or the live-search line once the parent's files are covered, and nothing while the
// parent has no searchable files. Draws nothing without a catalogued model (no digest in this
// deployment) or a signed-in account.
class EmbeddingStatusModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool available READ available NOTIFY changed)
    Q_PROPERTY(int sizeMb READ sizeMb NOTIFY changed)
    Q_PROPERTY(bool modelPresent READ modelPresent NOTIFY changed)
    Q_PROPERTY(bool showProgress READ showProgress NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(bool offerDownload READ offerDownload NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(bool downloading READ downloading NOTIFY changed)
    Q_PROPERTY(bool paused READ paused NOTIFY changed)
    Q_PROPERTY(bool acquiring READ acquiring NOTIFY changed)
    // The status of the first matching row: "failed", "unavailable", "paused", "waiting", "downloading", "off" or "".
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(bool liveLine READ liveLine NOTIFY changed)
    Q_PROPERTY(bool canRemove READ canRemove NOTIFY changed)
    Q_PROPERTY(bool removing READ removing NOTIFY changed)

    // ---- the inline form: its parent and what the host knows of the parent's files
    Q_PROPERTY(bool deviceView READ deviceView WRITE setDeviceView NOTIFY parentChanged)
    // An `AttachmentParentKind`.
    Q_PROPERTY(int parentKind READ parentKind WRITE setParentKind NOTIFY parentChanged)
    Q_PROPERTY(QString parentId READ parentId WRITE setParentId NOTIFY parentChanged)
    Q_PROPERTY(bool filesPending READ filesPending WRITE setFilesPending NOTIFY parentChanged)
    Q_PROPERTY(bool hasSearchableFiles READ hasSearchableFiles WRITE setHasSearchableFiles NOTIFY parentChanged)
    // "" (nothing), "status" (a line), "card" (the download card) or "ready" (the live-search line).
    Q_PROPERTY(QString inlineForm READ inlineForm NOTIFY changed)
    // The status line's text and its tooltip, and whether it shows the preparing spinner.
    Q_PROPERTY(QString inlineText READ inlineText NOTIFY changed)
    // Why the model is not there: a refused file's reason, else the failed download's.
    Q_PROPERTY(QString failureText READ failureText NOTIFY changed)
    Q_PROPERTY(QString inlineTitle READ inlineTitle NOTIFY changed)
    Q_PROPERTY(bool preparing READ preparing NOTIFY changed)
    // The download card: waiting for an unmetered connection, failed, transferring.
    Q_PROPERTY(bool waiting READ waiting NOTIFY changed)
    Q_PROPERTY(bool transferring READ transferring NOTIFY changed)
public:
    // What the element reads and drives of the App; each answers the state at the moment it is asked.
    class Sources {
    public:
        virtual ~Sources() = default;
        // Null while there is none.
        virtual EmbeddingService *embeddings() const = 0;
        virtual EmbeddingSpeedTestService *qualification() const = 0;
        // Empty while nobody is signed in.
        virtual QString currentUid() const = 0;
        // Null while there is none.
        virtual AttachmentStore *store() const = 0;
        virtual void toast(const QString &title, bool error) = 0;
    };
    // The App's, over the services start-up installed.
    static std::shared_ptr<Sources> registeredSources();
    // Tests: what an element made in QML reads instead of the App's (null clears them).
    static void setSourcesForTesting(std::shared_ptr<Sources> sources);

    explicit EmbeddingStatusModel(QObject *parent = nullptr);
    // `sources` is required (std::invalid_argument otherwise).
    explicit EmbeddingStatusModel(std::shared_ptr<Sources> sources, QObject *parent = nullptr);
    ~EmbeddingStatusModel() override;

    bool available() const;
    int sizeMb() const;
    bool modelPresent() const;
    bool showProgress() const;
    double progress() const;
    bool offerDownload() const;
    bool failed() const;
    bool downloading() const;
    bool paused() const;
    bool acquiring() const;
    QString status() const;
    bool liveLine() const;
    bool canRemove() const;
    bool removing() const;
    bool deviceView() const { return deviceView_; }
    void setDeviceView(bool deviceView);
    int parentKind() const { return int(parentKind_); }
    void setParentKind(int kind);
    QString parentId() const { return parentId_; }
    void setParentId(const QString &id);
    bool filesPending() const { return filesPending_; }
    void setFilesPending(bool pending);
    bool hasSearchableFiles() const { return hasSearchableFiles_.value_or(false); }
    void setHasSearchableFiles(bool searchable);
    QString inlineForm() const;
    QString inlineText() const;
    QString failureText() const;
    QString inlineTitle() const;
    bool preparing() const;
    bool waiting() const;
    bool transferring() const;

    // The device view downloads for this device, the inline form for the parent's files (over a
    // metered connection only from the waiting card).
    Q_INVOKABLE void download();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void retry();
    // Removal: `beginRemove` answers whether to ask for confirmation (and holds the removal until
    // `finishRemove` gives the answer).
    Q_INVOKABLE bool beginRemove();
    Q_INVOKABLE void finishRemove(bool confirmed);

signals:
    void changed();
    void parentChanged();

private:
    void bind();
    void rebindParent();
    void invalidate();
    void requestCoverage();
    bool searchable() const;
    bool offerInlineDownload() const;
    static QCoro::Task<void> readCoverage(QPointer<EmbeddingStatusModel> self, quint64 generation);
    static QCoro::Task<void> removeTask(QPointer<EmbeddingStatusModel> self, QPointer<EmbeddingService> embeddings, QString uid);
    EmbeddingService *service() const;
    QString uid() const { return sources_->currentUid(); }

    std::shared_ptr<Sources> sources_;
    QPointer<EmbeddingService> bound_;
    bool downloadFailed_ = false;
    bool removing_ = false;
    QString removeUid_;  // who asked for the removal, and of which service
    QPointer<EmbeddingService> removeService_;
    bool deviceView_ = true;
    AttachmentParentKind parentKind_ = AttachmentParentKind::context;
    QString parentId_;
    bool filesPending_ = false;
    std::optional<bool> hasSearchableFiles_;
    std::optional<AttachmentStore::Coverage> coverage_;
    quint64 generation_ = 0;
    bool reading_ = false;
    bool readAgain_ = false;
    std::unique_ptr<AttachmentParentWatch> watch_;
};

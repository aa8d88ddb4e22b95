#pragma once

#include "features/attachments/session_attachment_sources.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

class AttachmentParentWatch;
class AttachmentService;
class AttachmentStore;

// Whether the add-photo button is offered beside a session, kept current while the session's
// attachments change, and why the last add could not go on (the button's tooltip). A session of
// another owner, or one deleted (fenced) here, shows no button; a session missing locally whose
// owner the host names as the signed-in user does, and adding then goes through admission.
class SessionPhotoControlModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString sessionId READ sessionId WRITE setSessionId NOTIFY sessionIdChanged)
    Q_PROPERTY(QString ownerUid READ ownerUid WRITE setOwnerUid NOTIFY ownerUidChanged)
    Q_PROPERTY(bool syncHint READ syncHint WRITE setSyncHint NOTIFY syncHintChanged)
    Q_PROPERTY(bool filesMode READ filesMode WRITE setFilesMode NOTIFY filesModeChanged)
    Q_PROPERTY(bool available READ available NOTIFY availableChanged)
    Q_PROPERTY(QString tooltip READ tooltip NOTIFY tooltipChanged)
    // The binding's first load ended (at once when there is nothing to load).
    Q_PROPERTY(bool loaded READ loaded NOTIFY availableChanged)
public:
    // The App's sources when first used, or the ones a test set (null: the App's again).
    static void setSourcesForTesting(std::shared_ptr<SessionAttachmentSources> sources);

    explicit SessionPhotoControlModel(QObject *parent = nullptr);
    ~SessionPhotoControlModel() override;

    QString sessionId() const { return sessionId_; }
    void setSessionId(const QString &id);
    QString ownerUid() const { return ownerUid_; }
    void setOwnerUid(const QString &uid);
    bool syncHint() const { return syncHint_; }
    void setSyncHint(bool hint);
    bool filesMode() const { return filesMode_; }
    void setFilesMode(bool filesMode);
    bool available() const { return available_; }
    bool loaded() const { return loaded_; }
    QString tooltip() const;

    // The button's admission answer (a `SessionPhotoAdmission`), kept for the tooltip.
    Q_INVOKABLE void admitted(int admission);

signals:
    void sessionIdChanged();
    void ownerUidChanged();
    void syncHintChanged();
    void filesModeChanged();
    void availableChanged();
    void tooltipChanged();

private:
    void bind();
    void load();
    static QCoro::Task<void> loadTask(QPointer<SessionPhotoControlModel> self, quint64 generation, QString uid);
    void setAvailable(bool available, bool loaded);
    SessionAttachmentSources &sources();

    QString sessionId_;
    QString ownerUid_;
    bool syncHint_ = false;
    bool filesMode_ = false;
    bool available_ = false;
    bool loaded_ = false;
    std::optional<int> admission_;
    quint64 loadGeneration_ = 0;
    quint64 bindGeneration_ = 0;
    std::unique_ptr<AttachmentParentWatch> watch_;
    std::shared_ptr<SessionAttachmentSources> sources_;
};

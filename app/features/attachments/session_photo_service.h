#pragma once

#include "features/attachments/attachment_sync.h"
#include "features/attachments/session_photo_cloud.h"

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class AttachmentRunState;
class AttachmentStore;

// Whether something may be attached to a session now.
enum class SessionPhotoAdmission {
    ready,
    stopped,                    // overtaken (user, run or regional database changed); nothing shown
    sessionGone,                // deleted, fenced, or another user's
    offlineOrUnverified,        // needs a cloud proof and none could be had
    syncOffHereForPreparation,  // needs a cloud proof but cloud sync is off here
};
QString sessionPhotoAdmissionName(SessionPhotoAdmission admission);

// The photos of the session this device captures: while it is bound to that session, a cloud watch
// brings in the photos and files the same user adds to it on another device, and a session proven
// deleted elsewhere has its attachments removed. Owned by the attachment service.
class SessionPhotoService : public QObject {
    Q_OBJECT
public:
    // What the service asks of the attachment work around it; the attachment service answers.
    class Neighbours {
    public:
        virtual ~Neighbours() = default;
        virtual QString currentUid() const = 0;
        // A session proven deleted: its attachments are tombstoned and purged.
        virtual QCoro::Task<void> onSessionGone(QString uid, QString sessionId) = 0;
        // Each none while it is not there.
        virtual AttachmentRunState *runState() const = 0;
        virtual AttachmentStore *store() const = 0;
        virtual AttachmentSync *sync() const = 0;
        // The cloud-sync switch as this device sees it.
        virtual bool effectiveSync() const = 0;
        // Calls `changed` on every change of the switch until the connection is dropped; an empty
        // connection when there is nothing to observe.
        virtual QMetaObject::Connection observeSync(QObject *context, std::function<void()> changed) = 0;
    };
    using OwnedRow = SessionPhotoCloud::OwnedRow;

    // Refuses a null neighbours or cloud.
    SessionPhotoService(std::shared_ptr<Neighbours> neighbours, std::shared_ptr<SessionPhotoCloud> cloud, QObject *parent = nullptr);
    ~SessionPhotoService() override;

    // Binds the service to the session now captured here (its cloud id), or unbinds it.
    void setCapturingSession(std::optional<QString> sessionId);
    void onAccountReady();
    void stop();

    // Decides whether a photo or file may be attached to the session now; a session missing here,
    // or one whose row this service made and no hydration has confirmed, needs a fresh cloud proof.
    // Never throws.
    QCoro::Task<SessionPhotoAdmission> admit(QString sessionId, std::optional<QString> expectedOwnerUid);
    static constexpr Clock::Duration kProofLimit = std::chrono::seconds(10);

    std::optional<QString> boundSessionId() const { return boundSessionId_; }
    bool isWatching() const { return bool(watch_); }

private:
    class WatchOwner;
    void bind();
    void release();
    void observeSync();
    bool effectiveSync() const { return neighbours_->effectiveSync(); }
    QString currentUid() const { return neighbours_->currentUid(); }

    std::shared_ptr<Neighbours> neighbours_;
    std::shared_ptr<SessionPhotoCloud> cloud_;
    std::optional<QString> boundUid_;
    std::optional<QString> boundSessionId_;
    std::shared_ptr<AttachmentSync::SessionWatch> watch_;
    QMetaObject::Connection syncObserver_;
    quint64 generation_ = 0;
    // Session rows this service inserted for an attachment and no hydration has confirmed yet:
    // (uid, session) → local row id.
    std::map<std::pair<QString, QString>, qint64> preparedSessions_;
};

#pragma once

#include "features/attachments/attachment_sync.h"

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
    struct Environment {
        std::function<QString()> currentUid;
        // A session proven deleted: its attachments are tombstoned and purged.
        std::function<QCoro::Task<void>(QString uid, QString sessionId)> onSessionGone;
        std::function<AttachmentRunState *()> runState;
        std::function<AttachmentStore *()> store;
        std::function<AttachmentSync *()> sync;
        // The cloud-sync switch as this device sees it; absent: on.
        std::function<bool()> effectiveSync;
        // Calls `changed` on every change of the switch until the connection is dropped; absent:
        // nothing is observed.
        std::function<QMetaObject::Connection(QObject *context, std::function<void()> changed)> observeSync;
        // The regional database when it was initialised in this run for `uid`, else none.
        std::function<firebase::Firestore *(const QString &uid)> regionalDatabase;
        struct OwnedRow {
            bool inserted = false;
            qint64 localId = 0;
        };
        // The local owner row of a cloud session, inserted from its cloud document when missing;
        // none when it cannot be (another user's, an id that names no document, a stale run).
        std::function<QCoro::Task<std::optional<OwnedRow>>(std::function<bool()> fenced, QString sessionId, std::function<bool()> onlineCurrent,
                                                           QString uid, firebase::Map data)>
            ensureOwnedSession;
        // Removes a session row this service inserted, the session having been proven deleted.
        std::function<QCoro::Task<void>(qint64 localId, QString sessionId, std::function<bool()> onlineCurrent, QString uid)>
            removePreparedSession;
    };

    explicit SessionPhotoService(Environment environment, QObject *parent = nullptr);
    ~SessionPhotoService() override;

    // The cloud proof's database and the session rows it may make (the App's, from the shell).
    void setCloud(std::function<firebase::Firestore *(const QString &uid)> regionalDatabase,
                  decltype(Environment::ensureOwnedSession) ensureOwnedSession, decltype(Environment::removePreparedSession) removePreparedSession) {
        env_.regionalDatabase = std::move(regionalDatabase);
        env_.ensureOwnedSession = std::move(ensureOwnedSession);
        env_.removePreparedSession = std::move(removePreparedSession);
    }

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
    void bind();
    void release();
    void observeSync();
    bool effectiveSync() const { return !env_.effectiveSync || env_.effectiveSync(); }
    QString currentUid() const { return env_.currentUid ? env_.currentUid() : QString(); }

    Environment env_;
    std::optional<QString> boundUid_;
    std::optional<QString> boundSessionId_;
    std::shared_ptr<AttachmentSync::SessionWatch> watch_;
    QMetaObject::Connection syncObserver_;
    quint64 generation_ = 0;
    // Session rows this service inserted for an attachment and no hydration has confirmed yet:
    // (uid, session) → local row id.
    std::map<std::pair<QString, QString>, qint64> preparedSessions_;
};

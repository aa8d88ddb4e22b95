/*
 * Adapts the personalization store and the attachment service to the interface through which the
 * saved contexts are read and written. Reading, putting and removing records are pinned to one
 * record kind, so records of other kinds in the same store stay out of reach. Change signals come
 * back the other way and are filtered by account and kind before the caller's callback runs. The
 * store is held by reference and must outlive the adapter, while the attachment service is
 * followed through a QPointer and may go first.
 */
#include "shell/session_context_wiring.h"
#include "shell/cloud_wiring.h"

#include "features/attachments/attachment_service.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/cloud/personalization_store.h"
#include "features/cloud/regional_firestore_service.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

namespace {

constexpr PersonalizationKind kKind = PersonalizationKind::Context;

// The saved contexts over the App's personalization store; a deleted context's files go through the
// attachment service while it is there.
class AppSessionContextSources final : public SessionContextSources {
public:
    AppSessionContextSources(PersonalizationStore &store, QPointer<AttachmentService> attachments)
        : store_(store), attachments_(std::move(attachments)) { }

    // An empty string stands for "no Firebase app yet", so callers must not take it for an account
    // id.
    QString signedInUid() override {
        firebase::FirebaseApp *app = RegionalFirestoreService::app();
        return app ? app->auth().currentUid() : QString();
    }
    std::vector<StoredSessionContextRecord> readRecords(QString uid) override {
        std::vector<StoredSessionContextRecord> out;
        for (PersonalizationRecord &record : store_.read(uid, kKind)) out.emplace_back(record.recordId, std::move(record.payload));
        return out;
    }
    void putRecord(QString uid, QString id, firebase::Map payload, std::optional<firebase::Timestamp> updatedAt) override {
        store_.put(uid, kKind, id, personalizationJsonSafe(payload), true, updatedAt);
    }
    void removeRecord(QString uid, QString id) override { store_.remove(uid, kKind, id); }
    void setDefaultContext(QString uid, std::optional<QString> id) override { store_.setDefaultContext(uid, id); }
    QMetaObject::Connection watch(QObject *context, QString uid, std::function<void()> onChange) override {
        // With `context` as the receiver, Qt drops the connection when that object is destroyed,
        // and the captured callback goes with it.
        return QObject::connect(&store_, &PersonalizationStore::changed, context,
                                [uid, onChange](const QString &changedUid, PersonalizationKind kind) {
                                    if (changedUid == uid && kind == kKind) onChange();
                                });
    }
    QCoro::Task<bool> cloudSyncInEffect() override { return cloudSyncInEffectForHydration(); }
    bool isHydrated(QString uid) override { return store_.isHydrated(uid, kKind); }
    QCoro::Task<void> deleteContextAttachments(QString contextId, QString uid) override {
        // The local copy lives in the coroutine frame, so nothing reads the adapter again after
        // the wait.
        QPointer<AttachmentService> attachments = attachments_;
        if (!attachments) co_return;
        QCoro::Task<void> deleting = attachments->onContextDeleted(contextId, uid);
        co_await std::move(deleting);
    }

private:
    PersonalizationStore &store_;
    const QPointer<AttachmentService> attachments_;
};

}  // namespace

std::shared_ptr<SessionContextSources> makeSessionContextSources(PersonalizationStore &store, QPointer<AttachmentService> attachments) {
    return std::make_shared<AppSessionContextSources>(store, std::move(attachments));
}

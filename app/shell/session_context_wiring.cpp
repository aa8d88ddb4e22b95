#include "shell/session_context_wiring.h"
#include "shell/cloud_wiring.h"

#include "features/attachments/attachment_service.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/cloud/personalization_store.h"
#include "features/cloud/regional_firestore_service.h"
#include "runtime/service_registry.h"

#include <QPointer>

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

#include <stdexcept>

namespace {

constexpr PersonalizationKind kKind = PersonalizationKind::Context;

PersonalizationStore &store() {
    auto *found = registry().find<PersonalizationStore>();
    if (!found) throw std::runtime_error("PersonalizationStore is not registered");
    return *found;
}

}  // namespace

SessionContextController::Environment sessionContextEnvironment() {
    SessionContextController::Environment e;
    e.signedInUid = [] {
        firebase::FirebaseApp *app = RegionalFirestoreService::app();
        return app ? app->auth().currentUid() : QString();
    };
    e.readRecords = [](QString uid) {
        std::vector<SessionContextController::StoredRecord> out;
        for (PersonalizationRecord &record : store().read(uid, kKind)) out.emplace_back(record.recordId, std::move(record.payload));
        return out;
    };
    e.putRecord = [](QString uid, QString id, firebase::Map payload, std::optional<firebase::Timestamp> updatedAt) {
        store().put(uid, kKind, id, personalizationJsonSafe(payload), true, updatedAt);
    };
    e.removeRecord = [](QString uid, QString id) { store().remove(uid, kKind, id); };
    e.setDefaultContext = [](QString uid, std::optional<QString> id) { store().setDefaultContext(uid, id); };
    e.watch = [](QObject *context, QString uid, std::function<void()> onChange) {
        return QObject::connect(&store(), &PersonalizationStore::changed, context,
                                [uid, onChange](const QString &changedUid, PersonalizationKind kind) {
                                    if (changedUid == uid && kind == kKind) onChange();
                                });
    };
    e.cloudSyncInEffect = [] { return cloudSyncInEffectForHydration(); };
    e.isHydrated = [](QString uid) { return store().isHydrated(uid, kKind); };
    e.deleteContextAttachments = [](QString contextId, QString uid) -> QCoro::Task<void> {
        QPointer<AttachmentService> attachments = registry().find<AttachmentService>();
        if (!attachments) co_return;
        QCoro::Task<void> deleting = attachments->onContextDeleted(contextId, uid);
        co_await std::move(deleting);
    };
    return e;
}

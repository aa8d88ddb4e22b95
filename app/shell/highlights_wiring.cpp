#include "shell/highlights_wiring.h"

#include "features/cloud/cloud_sync_controller.h"
#include "features/cloud/regional_firestore_service.h"
#include "features/history/session_history_controller.h"

#include <QPointer>

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

HighlightController::Environment highlightsEnvironment(SessionHistoryController *history, CloudSyncController *cloudSync) {
    HighlightController::Environment e;
    const QPointer<SessionHistoryController> storeHeld(history);
    const QPointer<CloudSyncController> syncHeld(cloudSync);
    e.currentUid = [] {
        firebase::FirebaseApp *app = RegionalFirestoreService::app();
        return app ? app->auth().currentUid() : QString();
    };
    e.database = [storeHeld]() -> SQLite::Database * {
        SessionHistoryController *store = storeHeld;
        return store && store->isDatabaseReady() ? &store->database() : nullptr;
    };
    e.watchDatabaseReady = [storeHeld](QObject *context, std::function<void()> changed) {
        SessionHistoryController *store = storeHeld;
        if (!store) return QMetaObject::Connection();
        return QObject::connect(store, &SessionHistoryController::databaseReadyChanged, context, std::move(changed));
    };
    e.isCloudSyncEnabled = [syncHeld] {
        const CloudSyncController *sync = syncHeld;
        return sync && sync->isCloudSyncEnabled();
    };
    e.regionalDatabaseFor = [](QString uid) -> firebase::Firestore * {
        if (uid.isEmpty() || !RegionalFirestoreService::isInitialized() || RegionalFirestoreService::initializedForUid() != uid)
            return nullptr;
        try {
            return RegionalFirestoreService::instance().firestore;
        } catch (const std::exception &) {
            return nullptr;
        }
    };
    return e;
}

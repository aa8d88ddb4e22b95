#include "shell/highlights_wiring.h"

#include "features/cloud/cloud_sync_controller.h"
#include "features/cloud/regional_firestore_service.h"
#include "features/history/session_history_controller.h"
#include "runtime/service_registry.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

HighlightController::Environment highlightsEnvironment() {
    HighlightController::Environment e;
    e.currentUid = [] {
        firebase::FirebaseApp *app = RegionalFirestoreService::app();
        return app ? app->auth().currentUid() : QString();
    };
    e.database = []() -> SQLite::Database * {
        SessionHistoryController *store = registry().find<SessionHistoryController>();
        return store && store->isDatabaseReady() ? &store->database() : nullptr;
    };
    e.watchDatabaseReady = [](QObject *context, std::function<void()> changed) {
        SessionHistoryController *store = registry().find<SessionHistoryController>();
        if (!store) return QMetaObject::Connection();
        return QObject::connect(store, &SessionHistoryController::databaseReadyChanged, context, std::move(changed));
    };
    e.isCloudSyncEnabled = [] {
        CloudSyncController *sync = registry().find<CloudSyncController>();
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

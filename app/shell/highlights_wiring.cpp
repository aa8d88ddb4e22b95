/*
 * Gives the highlight controller its account, local database, cloud-sync switch and regional
 * database. Each answer is worked out on call from the current state, and the database may be null
 * until the store is ready, which watchDatabaseReady lets the caller follow.
 */
#include "shell/highlights_wiring.h"

#include "features/cloud/cloud_sync_controller.h"
#include "features/cloud/regional_firestore_service.h"
#include "features/history/session_history_controller.h"

#include <QPointer>

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

namespace {

// The highlights over the signed-in user, the session store's database, the cloud-sync switch and
// the regional database; a store or switch that is gone reads as absent.
class AppHighlightSources final : public HighlightController::Sources {
public:
    AppHighlightSources(SessionHistoryController *history, CloudSyncController *cloudSync) : store_(history), sync_(cloudSync) {}

    QString currentUid() const override {
        firebase::FirebaseApp *app = RegionalFirestoreService::app();
        return app ? app->auth().currentUid() : QString();
    }
    SQLite::Database *database() const override {
        SessionHistoryController *store = store_;
        // The pointer is borrowed from the store, so it must not outlive it.
        return store && store->isDatabaseReady() ? &store->database() : nullptr;
    }
    QMetaObject::Connection watchDatabaseReady(QObject *context, std::function<void()> changed) override {
        SessionHistoryController *store = store_;
        // A default connection tests false, which tells the caller that nothing is being watched.
        if (!store) return QMetaObject::Connection();
        return QObject::connect(store, &SessionHistoryController::databaseReadyChanged, context, std::move(changed));
    }
    bool isCloudSyncEnabled() const override {
        const CloudSyncController *sync = sync_;
        return sync && sync->isCloudSyncEnabled();
    }
    firebase::Firestore *regionalDatabaseFor(QString uid) const override {
        // The database is handed out only to the user it was initialised for: if that is "a", a
        // request for "b" gets null, so one account's highlights cannot reach another's database.
        if (uid.isEmpty() || !RegionalFirestoreService::isInitialized() || RegionalFirestoreService::initializedForUid() != uid)
            return nullptr;
        // A throw while fetching the instance reads as no database.
        try {
            return RegionalFirestoreService::instance().firestore;
        } catch (const std::exception &) {
            return nullptr;
        }
    }

private:
    QPointer<SessionHistoryController> store_;
    QPointer<CloudSyncController> sync_;
};

}  // namespace

std::shared_ptr<HighlightController::Sources> highlightsSources(SessionHistoryController *history, CloudSyncController *cloudSync) {
    return std::make_shared<AppHighlightSources>(history, cloudSync);
}

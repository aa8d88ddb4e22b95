// The App's cloud seams of the session history store: the signed-in account, the registered
// cloud-sync controller and the kept-back edits over the registered store's rows.
#include "features/history/session_history_cloud_access.h"
#include "features/history/session_history_controller.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/cloud/regional_firestore_service.h"
#include "features/cloud/sync_off_notes_edits.h"
#include "runtime/service_registry.h"

#include <QPointer>

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

namespace {

// The App's account seam: the signed-in user and the account's regional database once it is
// initialised for that user, the default one before.
class AppAccount final : public SessionHistoryAccount {
public:
    QString currentUid() const override {
        auto *app = firebase::FirebaseApp::instance();
        return app ? app->auth().currentUid() : QString();
    }
    firebase::Firestore *regionalDatabase() override {
        if (RegionalFirestoreService::isInitialized()) {
            if (firebase::Firestore *regional = RegionalFirestoreService::instance().firestore) return regional;
        }
        auto *app = firebase::FirebaseApp::instance();
        return app ? &app->firestore() : nullptr;
    }
    bool regionalDatabaseReadyFor(const QString &uid) const override {
        return !uid.isEmpty() && RegionalFirestoreService::isInitialized() && RegionalFirestoreService::initializedForUid() == uid;
    }
};

// The cloud-sync switch of the registered controller; without one, sync counts as off.
class AppCloudSyncSwitch final : public SessionHistoryCloudSyncSwitch {
public:
    bool isRegistered() const override { return controller() != nullptr; }
    bool isEnabled() const override {
        CloudSyncController *c = controller();
        return c && c->isCloudSyncEnabled();
    }
    bool isConfirmingRememberedOrgPolicy() const override {
        CloudSyncController *c = controller();
        return c && c->isConfirmingRememberedOrgPolicy();
    }
    QCoro::Task<void> loadCloudSyncPreference() override {
        QPointer<CloudSyncController> c = controller();
        if (!c) co_return;
        QCoro::Task<void> load = c->loadCloudSyncPreference();
        co_await std::move(load);
    }
    std::optional<bool> loadedCloudSyncPreference() const override {
        CloudSyncController *c = controller();
        return c ? c->loadedCloudSyncPreference() : std::nullopt;
    }

private:
    static CloudSyncController *controller() { return registry().find<CloudSyncController>(); }
};

}  // namespace

SessionHistoryCloudAccess SessionHistoryCloudAccess::appDefaults() {
    // Kept-back edits consult the store's rows (a device-only session drops its entry).
    auto keptBack = std::make_shared<SyncOffNotesEditsSeam>();
    keptBack->localDatabase = []() -> SQLite::Database * {
        SessionHistoryController *store = registry().find<SessionHistoryController>();
        return store && store->isDatabaseReady() ? &store->database() : nullptr;
    };
    return {std::make_shared<AppAccount>(), std::make_shared<AppCloudSyncSwitch>(), std::move(keptBack)};
}

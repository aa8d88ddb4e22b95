// The App's cloud seams of the session history store: the signed-in account, the cloud-sync
// controller and the kept-back edits over the store's rows, as start-up named the two.
#include "shell/session_history_cloud_wiring.h"

#include "features/cloud/cloud_sync_controller.h"
#include "features/cloud/regional_firestore_service.h"
#include "features/cloud/sync_off_notes_edits.h"
#include "features/history/session_history_controller.h"

#include <QPointer>

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

namespace {

// The App's account seam: the signed-in user and the account's regional database once it is
// initialised for that user, the default one before.
class AppAccount final : public SessionHistoryAccount {
public:
    // Without a Firebase app the uid is empty, the same value callers must read as nobody being
    // signed in.
    QString currentUid() const override {
        auto *app = firebase::FirebaseApp::instance();
        return app ? app->auth().currentUid() : QString();
    }
    firebase::Firestore *regionalDatabase() override {
        // isInitialized() is asked before instance() is touched. An initialised service whose
        // `firestore` is still null falls through to the default database below, so the result is
        // null only when there is no Firebase app either.
        if (RegionalFirestoreService::isInitialized()) {
            if (firebase::Firestore *regional = RegionalFirestoreService::instance().firestore) return regional;
        }
        auto *app = firebase::FirebaseApp::instance();
        return app ? &app->firestore() : nullptr;
    }
    bool regionalDatabaseReadyFor(const QString &uid) const override {
        // The empty uid is ruled out first, so a signed-out caller cannot match a service that has
        // no user recorded. A database initialised for user A answers false for user B, although
        // regionalDatabase() would still return it.
        return !uid.isEmpty() && RegionalFirestoreService::isInitialized() && RegionalFirestoreService::initializedForUid() == uid;
    }
};

// The cloud-sync switch of the named controller; without one, sync counts as off.
class AppCloudSyncSwitch final : public SessionHistoryCloudSyncSwitch {
public:
    // Tells a missing controller from one that is switched off, since isEnabled() answers false
    // for both.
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
        // With no controller the task finishes at once without loading anything. Callers therefore
        // cannot take its completion as proof of a loaded preference and have to ask
        // loadedCloudSyncPreference().
        QPointer<CloudSyncController> c = controller();
        if (!c) co_return;
        QCoro::Task<void> load = c->loadCloudSyncPreference();
        co_await std::move(load);
    }
    std::optional<bool> loadedCloudSyncPreference() const override {
        CloudSyncController *c = controller();
        // Without a controller the answer is nullopt rather than false, so an unknown preference
        // is not mistaken for one set to off.
        return c ? c->loadedCloudSyncPreference() : std::nullopt;
    }

private:
    // Looked up afresh on each call, so a switch made before start-up names the controller begins
    // to answer as soon as it is named.
    static CloudSyncController *controller() { return SessionHistoryServices::app().cloudSync; }
};

// The store's side of an upload as the store's request gives it.
class StoreSide final : public SyncOffUploadStore {
public:
    // Shares ownership of the request's store, which keeps it alive for as long as the running
    // upload holds this adapter. The methods call through `store_` without a null test, so the
    // pointer must be set.
    explicit StoreSide(std::shared_ptr<SessionHistoryKeptBackEdits::UploadStore> store) : store_(std::move(store)) { }
    QCoro::Task<void> applyWinner(QString cloudId, QString value) override { return store_->applyWinner(cloudId, value); }
    QCoro::Task<void> serialize(std::function<QCoro::Task<void>()> step) override { return store_->serialize(std::move(step)); }
    bool isCurrent() override { return store_->isCurrent(); }
    QCoro::Task<bool> mayUpload(QString uid, QString cloudId) override { return store_->mayUpload(uid, cloudId); }

private:
    std::shared_ptr<SessionHistoryKeptBackEdits::UploadStore> store_;
};

}  // namespace

SessionHistoryServices &SessionHistoryServices::app() {
    // Made on the first use with all its pointers null. The QPointers clear themselves when their
    // objects are destroyed, so readers find null instead of a dangling address.
    static SessionHistoryServices services;
    return services;
}

QCoro::Task<void> SyncOffNotesEditsSeam::record(firebase::Firestore *regionalDatabase, QString uid, QString cloudId,
                                                SyncOffSessionField field, std::optional<QString> previousValue) {
    // The getter runs for each record because the store can open after this seam is made. An empty
    // getter and a store that is not open both pass null on as the local database.
    SQLite::Database *local = localDatabase_ ? localDatabase_() : nullptr;
    co_await SyncOffNotesEdits::record(regionalDatabase, uid, cloudId, local, field, previousValue);
}

// The ids are taken by value because a coroutine keeps its parameters in its frame; a reference
// could outlive the caller's string once the task suspends. The plain queries below finish before
// they return and can take references.
QCoro::Task<void> SyncOffNotesEditsSeam::recordTranscript(QString uid, QString cloudId, bool clear, std::optional<int> expectedEditCounter) {
    co_await SyncOffNotesEdits::recordTranscript(uid, cloudId, clear, expectedEditCounter);
}

std::set<SyncOffSessionField> SyncOffNotesEditsSeam::pendingFields(const QString &uid, const QString &cloudId) const {
    return SyncOffNotesEdits::storedPendingFields(uid, cloudId);
}

bool SyncOffNotesEditsSeam::hasPendingTranscript(const QString &uid, const QString &cloudId) const {
    return SyncOffNotesEdits::storedPendingTranscript(uid, cloudId);
}

QCoro::Task<QStringList> SyncOffNotesEditsSeam::pendingTranscriptIds(QString uid) {
    co_return co_await SyncOffNotesEdits::pendingTranscriptIds(uid);
}

int SyncOffNotesEditsSeam::transcriptEditCounter(const QString &uid, const QString &cloudId) const {
    return SyncOffNotesEdits::transcriptEditCounter(uid, cloudId);
}

void SyncOffNotesEditsSeam::bumpTranscriptEditCounter(const QString &uid, const QString &cloudId) {
    SyncOffNotesEdits::bumpTranscriptEditCounter(uid, cloudId);
}

QCoro::Task<void> SyncOffNotesEditsSeam::upload(Upload request) {
    // Nothing goes up without the store's side.
    if (!request.store) co_return;
    // The request is copied field by field into the cloud feature's own Upload type. The local
    // database is the one the request brings, not the one from `localDatabase_`, which only
    // record() uses.
    SyncOffNotesEdits::Upload upload;
    upload.cloud = request.cloud;
    upload.local = request.local;
    upload.uid = request.uid;
    upload.field = request.field;
    // Wraps the store in StoreSide, which relies on the null test at the top of this method.
    upload.store = std::make_shared<StoreSide>(std::move(request.store));
    co_await SyncOffNotesEdits::upload(std::move(upload));
}

SessionHistoryCloudAccess SessionHistoryCloudAccess::appDefaults() {
    // Kept-back edits consult the store's rows (a device-only session drops its entry).
    auto keptBack = std::make_shared<SyncOffNotesEditsSeam>([]() -> SQLite::Database * {
        // Evaluated when record() asks, not when the seam is built, so it finds a store named
        // after appDefaults() ran. The readiness test comes before database() is reached.
        SessionHistoryController *store = SessionHistoryServices::app().store;
        return store && store->isDatabaseReady() ? &store->database() : nullptr;
    });
    // The order is fixed by the aggregate: account, switch, kept-back edits. Each call makes new
    // objects, but they read the same named services, so two results answer alike.
    return {std::make_shared<AppAccount>(), std::make_shared<AppCloudSyncSwitch>(), std::move(keptBack)};
}

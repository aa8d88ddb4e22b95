#include "features/cloud/account_cloud.h"

#include "features/cloud/callable_service.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/cloud/data_region_cache.h"
#include "features/cloud/firestore_service.h"
#include "features/cloud/gdpr_country_service.h"
#include "features/cloud/org_cloud_sync_policy_service.h"
#include "features/cloud/personalization_store.h"
#include "features/cloud/personalization_sync.h"
#include "features/cloud/region_routing_service.h"
#include "features/cloud/regional_firestore_service.h"
#include "features/cloud/sync_off_notes_edits.h"

#include <QPointer>

#include <utility>

namespace {

class AppRegionRouting final : public AccountRegionRouting {
public:
    explicit AppRegionRouting(firebase::FirebaseApp &app) : router_(app) {}
    QCoro::Task<std::optional<DataProtectionRegion>> userRegion(QString uid) override { return router_.getUserRegion(std::move(uid)); }
    QCoro::Task<bool> hasRoutingDocument(QString uid) override { return router_.hasRoutingDocument(std::move(uid)); }
    QCoro::Task<RoutingDocumentResolution> createAndVerifyRoutingDocument(DataProtectionRegion region, QString uid) override {
        return router_.createAndVerifyRoutingDocument(region, std::move(uid));
    }
    QCoro::Task<DataProtectionRegion> resolveRegionDefensively(QString uid) override {
        return router_.resolveRegionDefensively(std::move(uid));
    }

private:
    RegionRoutingService router_;
};

QCoro::Task<void> resetSyncOf(QPointer<CloudSyncController> sync) {
    if (!sync) co_return;
    QCoro::Task<void> resetting = sync->resetUserData();
    co_await std::move(resetting);
}

QCoro::Task<void> holdSyncOf(QPointer<CloudSyncController> sync, bool hold) {
    if (!sync) co_return;
    QCoro::Task<void> step = hold ? sync->quiesceForDeletion() : sync->restoreAfterAbortedDeletion();
    co_await std::move(step);
}

class AppCloudSyncState final : public CloudSyncState {
public:
    explicit AppCloudSyncState(CloudSyncController *controller) : sync_(controller) {}
    std::optional<bool> choiceMade() override {
        if (!sync_) return std::nullopt;
        return sync_->hasUserMadeCloudSyncChoice();
    }
    std::optional<bool> loadedPreference() override { return sync_ ? sync_->loadedCloudSyncPreference() : std::nullopt; }
    std::optional<bool> enabled() override {
        if (!sync_) return std::nullopt;
        return sync_->isCloudSyncEnabled();
    }
    QCoro::Task<void> reset() override { return resetSyncOf(sync_); }
    QCoro::Task<void> holdForDeletion(bool hold) override { return holdSyncOf(sync_, hold); }

private:
    QPointer<CloudSyncController> sync_;
};

QCoro::Task<void> startPersonalizationOf(QPointer<PersonalizationSync> sync) {
    if (!sync) co_return;
    QCoro::Task<void> starting = sync->startIfEnabled();
    co_await std::move(starting);
}

class AppPersonalizationRecords final : public PersonalizationRecords {
public:
    explicit AppPersonalizationRecords(PersonalizationSync *sync) : sync_(sync) {}
    QCoro::Task<void> startSyncIfEnabled() override { return startPersonalizationOf(sync_); }

private:
    QPointer<PersonalizationSync> sync_;
};

class AppCloudFunctions final : public CloudFunctions {
public:
    explicit AppCloudFunctions(CallableService *service) : service_(service) {}
    QCoro::Task<firebase::Map> call(QString name, firebase::Map data) override {
        return client().call(std::move(name), std::move(data));
    }
    QCoro::Task<firebase::Map> callLongRunning(firebase::Map data) override { return client().callLongRunning(std::move(data)); }

private:
    CallableService &client() {
        if (service_) return *service_;
        if (!own_) own_ = std::make_unique<CallableService>();
        return *own_;
    }

    QPointer<CallableService> service_;
    std::unique_ptr<CallableService> own_;
};

class AppAccountCloudErasure final : public AccountCloudErasure {
public:
    explicit AppAccountCloudErasure(PersonalizationStore *store) : store_(store) {}
    QCoro::Task<void> eraseSyncOffEdits(QString uid) override { return SyncOffNotesEdits::eraseUser(std::move(uid)); }
    void deletePersonalization(const QString &uid) override {
        if (store_) store_->deleteForUser(uid);
    }
    void clearCachedRegion(const QString &uid) override { DataRegionCache::clearForUser(uid); }

private:
    QPointer<PersonalizationStore> store_;
};

}  // namespace

std::unique_ptr<CloudFunctions> appCloudFunctions(CallableService *service) { return std::make_unique<AppCloudFunctions>(service); }

std::shared_ptr<AccountCloudErasure> appAccountCloudErasure(PersonalizationStore *store) {
    return std::make_shared<AppAccountCloudErasure>(store);
}

firebase::Firestore &AppAccountDatabase::database() { return FirestoreService::instance(); }
std::optional<QString> AppAccountDatabase::regionalUid() { return RegionalFirestoreService::initializedForUid(); }
std::optional<DataProtectionRegion> AppAccountDatabase::regionalRegion() {
    if (!RegionalFirestoreService::isInitialized()) return std::nullopt;
    return RegionalFirestoreService::instance().region;
}
QCoro::Task<void> AppAccountDatabase::openRegional(DataProtectionRegion region, QString uid) {
    return RegionalFirestoreService::initialize(region, std::move(uid));
}
void AppAccountDatabase::markAuthComplete() { FirestoreService::markAuthComplete(); }
bool AppAccountDatabase::isAuthComplete() { return FirestoreService::isAuthComplete(); }
void AppAccountDatabase::closeRegional() { RegionalFirestoreService::reset(); }
void AppAccountDatabase::resetAccessor() { FirestoreService::resetInstance(); }
std::unique_ptr<AccountRegionRouting> AppAccountDatabase::routing() {
    firebase::FirebaseApp *app = RegionalFirestoreService::app();
    if (!app) return nullptr;
    return std::make_unique<AppRegionRouting>(*app);
}
std::optional<DataProtectionRegion> AppAccountDatabase::cachedRegion(const QString &uid) { return DataRegionCache::getForUser(uid); }
void AppAccountDatabase::cacheRegion(const QString &uid, DataProtectionRegion region) { DataRegionCache::setForUser(uid, region); }
void AppAccountDatabase::clearCachedRegion(const QString &uid) { DataRegionCache::clearForUser(uid); }

DataProtectionRegion AppAccountRegion::current() { return RegionalFirestoreService::signedInAccountRegion(); }

QCoro::Task<DataProtectionDetectionResult> AppDataProtectionDetection::detectRegion() {
    return GdprCountryService::detectDataProtectionRegion();
}
std::optional<bool> AppDataProtectionDetection::trackingPreference() { return GdprCountryService::getTrackingPreference(); }

std::unique_ptr<CloudSyncState> appCloudSyncState(CloudSyncController *controller) {
    return std::make_unique<AppCloudSyncState>(controller);
}

std::unique_ptr<PersonalizationRecords> appPersonalizationRecords(PersonalizationSync *sync) {
    return std::make_unique<AppPersonalizationRecords>(sync);
}

namespace cloud_keys {
QString orgCloudSyncStateKeyFor(const QString &uid) { return OrgCloudSyncPolicyService::cacheKeyFor(uid); }
}  // namespace cloud_keys

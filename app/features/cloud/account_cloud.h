#pragma once

#include "features/cloud/account_cloud_ports.h"

#include <memory>

class CallableService;
class CloudSyncController;
class PersonalizationStore;
class PersonalizationSync;

// The App's own implementations of the cloud ports the account features receive: the process's
// regional database and its routing, this device's data-protection detection, and the cloud-sync
// switch and personalization sync that start-up made (either may be null or go first: then each
// operation does nothing). Main thread only.
class AppAccountDatabase final : public AccountDatabase {
public:
    firebase::Firestore &database() override;
    std::optional<QString> regionalUid() override;
    std::optional<DataProtectionRegion> regionalRegion() override;
    QCoro::Task<void> openRegional(DataProtectionRegion region, QString uid) override;
    void markAuthComplete() override;
    bool isAuthComplete() override;
    void closeRegional() override;
    void resetAccessor() override;
    std::unique_ptr<AccountRegionRouting> routing() override;
    std::optional<DataProtectionRegion> cachedRegion(const QString &uid) override;
    void cacheRegion(const QString &uid, DataProtectionRegion region) override;
    void clearCachedRegion(const QString &uid) override;
};

// The region of the process's regional database and the cloud app's signed-in account.
class AppAccountRegion final : public AccountRegion {
public:
    DataProtectionRegion current() override;
};

class AppDataProtectionDetection final : public DataProtectionDetection {
public:
    QCoro::Task<DataProtectionDetectionResult> detectRegion() override;
    std::optional<bool> trackingPreference() override;
};

std::unique_ptr<CloudSyncState> appCloudSyncState(CloudSyncController *controller);
std::unique_ptr<PersonalizationRecords> appPersonalizationRecords(PersonalizationSync *sync);
// The callable functions through `service` (start-up's); while there is none, through a client of
// their own made at the first call.
std::unique_ptr<CloudFunctions> appCloudFunctions(CallableService *service);
// The deletion's erasure of the sync-off edits, of `store`'s records (none: skipped) and of the
// cached data region.
std::shared_ptr<AccountCloudErasure> appAccountCloudErasure(PersonalizationStore *store);

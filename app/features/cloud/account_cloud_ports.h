#pragma once

#include "core/config/data_protection_region.h"
#include "features/cloud/data_protection_ports.h"
#include "features/cloud/region_routing_ports.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <firebase/value.h>
#include <qcoro/qcorotask.h>

namespace firebase {
class FirebaseApp;
class Firestore;
}  // namespace firebase

// The routing document `routing/{uid}` of the default database, which names the database that
// holds an account. Errors are the routing errors of region_routing_ports.h.
class AccountRegionRouting {
public:
    virtual ~AccountRegionRouting() = default;
    // Absent for a missing document or one without a valid region; AccountDeletedException when the
    // account is marked deleted.
    virtual QCoro::Task<std::optional<DataProtectionRegion>> userRegion(QString uid) = 0;
    // From the server only.
    virtual QCoro::Task<bool> hasRoutingDocument(QString uid) = 0;
    // A new account's route: an existing route wins over the request.
    virtual QCoro::Task<RoutingDocumentResolution> createAndVerifyRoutingDocument(DataProtectionRegion region, QString uid) = 0;
    // An existing account without a cached region: the routing document, else the server's answer.
    virtual QCoro::Task<DataProtectionRegion> resolveRegionDefensively(QString uid) = 0;
};

// Which region the signed-in account's data is in, asked afresh at each use: the region the
// regional database was opened for when it was opened for the account signed in now. An account
// whose region is not known yet (signed out, not opened yet, opened for an earlier account, or
// any error finding it) answers eu, so it is routed like an EU account. The App's is cloud's
// AppAccountRegion.
class AccountRegion {
public:
    virtual ~AccountRegion() = default;
    virtual DataProtectionRegion current() = 0;
};

// Where no account's region is known: always eu.
class UnknownAccountRegion final : public AccountRegion {
public:
    DataProtectionRegion current() override { return DataProtectionRegion::Eu; }
};

// The signed-in account's regional document database as the features that read and write the
// account's documents see it: one per process, owned by the cloud feature. The App's is cloud's
// AppAccountDatabase; tests pass it or their own. Main thread only.
class AccountDatabase {
public:
    virtual ~AccountDatabase() = default;
    // The database for the signed-in account's documents, obtained per operation and never kept:
    // the regional one once the account's region is resolved; before that the default one only
    // while nobody is signed in or for an account whose cached region it serves, otherwise
    // RegionNotResolvedException (always so once the sign-in is marked complete).
    virtual firebase::Firestore &database() = 0;
    // The account the regional database was opened for; none before it was opened or after close.
    virtual std::optional<QString> regionalUid() = 0;
    // The region of the open regional database; none while none is open.
    virtual std::optional<DataProtectionRegion> regionalRegion() = 0;
    // Opens `region`'s database for `uid`, replacing what was open; a failure leaves the earlier state.
    virtual QCoro::Task<void> openRegional(DataProtectionRegion region, QString uid) = 0;
    // The sign-in is complete: from here on a missing regional database is an error.
    virtual void markAuthComplete() = 0;
    virtual bool isAuthComplete() = 0;
    // Sign-out and deletion: the regional database is forgotten, and the accessor starts over.
    virtual void closeRegional() = 0;
    virtual void resetAccessor() = 0;
    // The routing documents of the databases' cloud app; null when there is no cloud app.
    virtual std::unique_ptr<AccountRegionRouting> routing() = 0;
    // Each account's data region as this device last learnt it (a stored name other than "eu",
    // "us" or "row" counts as none); clearing also removes its companion keys.
    virtual std::optional<DataProtectionRegion> cachedRegion(const QString &uid) = 0;
    virtual void cacheRegion(const QString &uid, DataProtectionRegion region) = 0;
    virtual void clearCachedRegion(const QString &uid) = 0;
};

// The signed-in account's cloud-sync switch as the account's start, its first run and its
// deletion see it (the cloud-sync controller's). The App's is cloud's appCloudSyncState; every
// operation is a no-op (and every question answers none) once the switch is gone.
class CloudSyncState {
public:
    virtual ~CloudSyncState() = default;
    // Whether the user chose about cloud sync; none without a switch.
    virtual std::optional<bool> choiceMade() = 0;
    // The preference as last loaded for the account (none before it loaded or without a switch).
    virtual std::optional<bool> loadedPreference() = 0;
    // Whether sync is on now; none without a switch.
    virtual std::optional<bool> enabled() = 0;
    // The account's sync state starts over (its kind changed); failures reach the caller.
    virtual QCoro::Task<void> reset() = 0;
    // Account deletion: true pauses sync for it, false restores it after a deletion that stopped
    // before the cloud began.
    virtual QCoro::Task<void> holdForDeletion(bool hold) = 0;
};

// The signed-in account's personalization records: their sync starts (when the account allows it)
// once the regional database is ready or the account's kind changed; nothing without a sync.
class PersonalizationRecords {
public:
    virtual ~PersonalizationRecords() = default;
    virtual QCoro::Task<void> startSyncIfEnabled() = 0;
};

// Where this device is, for the data-protection default and the ad-tracking consent.
class DataProtectionDetection {
public:
    virtual ~DataProtectionDetection() = default;
    // The region this device's country suggests, with how it was found.
    virtual QCoro::Task<DataProtectionDetectionResult> detectRegion() = 0;
    // The user's own tracking choice, when one was made.
    virtual std::optional<bool> trackingPreference() = 0;
};

namespace cloud_keys {
// The device preference that remembers an organisation member's team cloud-sync state.
QString orgCloudSyncStateKeyFor(const QString &uid);
}  // namespace cloud_keys

class QObject;

// The cloud feature's screens inside a page the account's navigation shows.
namespace cloud_screens {
// When `page` holds the data-region choice: `regionChosen` runs with the region the user chose
// (when set), and the choice starts. Nothing otherwise.
void startRegionChoiceIn(QObject *page, std::function<QCoro::Task<void>(DataProtectionRegion)> regionChosen);
// When `page` holds the cloud-sync choice: `saved` runs (while `context` lives) each time the
// choice is saved. Nothing otherwise.
void followCloudSyncChoiceIn(QObject *page, QObject *context, std::function<void()> saved);
}  // namespace cloud_screens

// The App's callable cloud functions: each call goes to the function name and deployment region
// the signed-in account's region resolves to; the call's errors reach the caller unchanged.
class CloudFunctions {
public:
    virtual ~CloudFunctions() = default;
    // The result's data as a map (null: empty); any other shape fails with "internal".
    virtual QCoro::Task<firebase::Map> call(QString name, firebase::Map data) = 0;
    // The server-side erasure of the account ("onUserDeleted"), waiting up to 600 s.
    virtual QCoro::Task<firebase::Map> callLongRunning(firebase::Map data) = 0;
};

// What an account deletion erases of the cloud feature's data on this device: the notes edits kept
// while sync was off, the personalization records, and the account's cached data region.
class AccountCloudErasure {
public:
    virtual ~AccountCloudErasure() = default;
    // Failures reach the caller.
    virtual QCoro::Task<void> eraseSyncOffEdits(QString uid) = 0;
    // Nothing without a personalization store.
    virtual void deletePersonalization(const QString &uid) = 0;
    virtual void clearCachedRegion(const QString &uid) = 0;
};

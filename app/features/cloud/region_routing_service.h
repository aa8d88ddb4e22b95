#pragma once

#include "core/config/data_protection_region.h"
#include "features/cloud/region_routing_ports.h"

#include <QString>

#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include <firebase/value.h>

namespace firebase {
class FirebaseApp;
class Firestore;
}  // namespace firebase

// Asks the server for the caller's region through the callable "getUserRegion" in us-central1.
class RegionRoutingHttpsClient {
public:
    static constexpr int kLimitMs = 45'000;
    explicit RegionRoutingHttpsClient(firebase::FirebaseApp &app) : app_(app) {}
    virtual ~RegionRoutingHttpsClient() = default;
    // Failures are RegionResolutionException.
    virtual QCoro::Task<DataProtectionRegion> resolveRegion();
    // The region of the callable's answer ({region: "eu" | "us" | "row"}); RegionResolutionException
    // for any other shape.
    static DataProtectionRegion regionFromAnswer(const firebase::Value &data);

private:
    firebase::FirebaseApp &app_;
};

// The routing document `routing/{uid}` {region, createdAt, deleted} in the default database: the
// one record of which database holds an account. It is created once and never overwritten by
// this client: every write is create-only, and when another writer was first, its region wins.
class RegionRoutingService {
public:
    static constexpr int kFirestoreLimitMs = 8'000;
    static constexpr int kAttempts = 3;

    // Binds the default database of `app` (routing documents live there whatever the region).
    explicit RegionRoutingService(firebase::FirebaseApp &app);
    RegionRoutingService(firebase::FirebaseApp &app, RegionRoutingHttpsClient *httpsClient);

    // Absent for a missing document or one without a valid region; AccountDeletedException when
    // `deleted` is true.
    QCoro::Task<std::optional<DataProtectionRegion>> getUserRegion(QString uid);
    // From the server only.
    QCoro::Task<bool> hasRoutingDocument(QString uid);
    // Creates the route {region: "us", createdAt} for an account from before regions existed;
    // a route written meanwhile by someone else stays.
    QCoro::Task<void> setUserRegion(QString uid);
    // A new account's route: an existing route wins over the request; otherwise the requested
    // region is created and verified, in up to three attempts.
    QCoro::Task<RoutingDocumentResolution> createAndVerifyRoutingDocument(DataProtectionRegion region, QString uid);
    // An existing account without a cached region: the routing document, else the callable.
    QCoro::Task<DataProtectionRegion> resolveRegionDefensively(QString uid);

private:
    QCoro::Task<std::optional<DataProtectionRegion>> tryFirestoreResolve(QString uid);
    QCoro::Task<DataProtectionRegion> resolveViaFirestore(QString uid);
    QCoro::Task<std::optional<RoutingDocumentResolution>> attempt(DataProtectionRegion region, QString uid);

    firebase::Firestore &db_;
    RegionRoutingHttpsClient ownHttps_;
    RegionRoutingHttpsClient *https_;
};

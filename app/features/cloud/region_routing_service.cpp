/*
 * Finds or creates the record that says which region an account belongs to. For a new account,
 * createAndVerifyRoutingDocument() repeats attempt(), which reads, creates and reads back the
 * route. For an existing one, resolveRegionDefensively() goes through tryFirestoreResolve() and
 * resolveViaFirestore(), and asks the HTTPS callable when Firestore is too slow or unavailable.
 * Across these paths an empty optional means "not settled here, go on to the next step", while an
 * exception such as AccountDeletedException ends the search.
 */
#include "features/cloud/region_routing_service.h"

#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "runtime/logger.h"

#include <firebase/errors.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>
#include <firebase/functions.h>

using firebase::DocumentSnapshot;
using firebase::FirestoreException;
using firebase::Map;
using firebase::Value;

namespace {

const QString kNoRouteMessage = QStringLiteral(
    "No routing document exists and no data commits this account to a database, so the region must be chosen "
    "explicitly.");

QString routePath(const QString &uid) { return QStringLiteral("routing/") + uid; }

// The stored region when it is exactly one of the three names; AccountDeletedException first.
std::optional<DataProtectionRegion> regionOf(const DocumentSnapshot &snap, const QString &uid) {
    if (!snap.exists()) return std::nullopt;
    if (snap.get(QStringLiteral("deleted")).toBool()) throw AccountDeletedException(uid);
    // A missing region, a non-text one and an unknown name all give nullopt, the same as a missing
    // document. A caller that must tell these apart checks exists() itself, as attempt() does.
    const Value region = snap.get(QStringLiteral("region"));
    if (!region.isString()) return std::nullopt;
    return dataProtectionRegionFromName(region.toString());
}

Map routeFields(DataProtectionRegion region) {
    // The server fills in createdAt when it applies the write, so the device's clock has no
    // influence on it.
    return Map{{"region", Value(dataProtectionRegionName(region))}, {"createdAt", firebase::FieldValue::serverTimestamp()}};
}

QString errorText(const std::exception &e) {
    if (const auto *r = dynamic_cast<const RoutingException *>(&e)) return r->toString();
    return exceptionText(e);
}

// Awaits the task for at most ms milliseconds; the callers here handle the overrun as
// TimeoutError.
template <typename T>
QCoro::Task<T> bounded(QCoro::Task<T> task, int ms) {
    return withTimeout(std::move(task), std::chrono::milliseconds(ms));
}

}  // namespace

// The base class gets the same "<ClassName>: <text>" string that toString() builds, so what() and
// toString() agree.
RoutingException::RoutingException(const char *className, QString text)
    : std::runtime_error((QString::fromLatin1(className) + QStringLiteral(": ") + text).toStdString()),
      className_(QString::fromLatin1(className)), text_(std::move(text)) {}

QString RoutingException::toString() const { return className_ + QStringLiteral(": ") + text_; }

QCoro::Task<DataProtectionRegion> RegionRoutingHttpsClient::resolveRegion() {
    Value data;
    try {
        firebase::HttpsCallable callable =
            app_.functions(QStringLiteral("us-central1")).httpsCallable(QStringLiteral("getUserRegion"));
        QCoro::Task<Value> call = bounded(callable.call(), kLimitMs);
        data = co_await std::move(call);
    } catch (const RegionResolutionException &) {
        // Passes on unchanged; the std::exception handler below would otherwise wrap it in a
        // second message.
        throw;
    } catch (const TimeoutError &e) {
        throw RegionResolutionException(QStringLiteral("HTTPS resolver timed out: ") + QString::fromUtf8(e.what()));
    } catch (const firebase::FirebaseFunctionsException &e) {
        throw RegionResolutionException(QStringLiteral("HTTPS resolver failed: %1 %2").arg(e.code(), e.message()));
    } catch (const std::exception &e) {
        throw RegionResolutionException(QStringLiteral("HTTPS resolver error: ") + QString::fromUtf8(e.what()));
    }
    // Parsed outside the try, so the precise message of regionFromAnswer() reaches the caller
    // without the "HTTPS resolver error" prefix.
    co_return regionFromAnswer(data);
}

DataProtectionRegion RegionRoutingHttpsClient::regionFromAnswer(const Value &data) {
    if (!data.isMap()) {
        // Indexed by the numeric value of the type, so the order and number of names must follow
        // the enum of firebase::Value.
        static const char *kTypeNames[] = {"Null", "bool", "int", "double", "Timestamp", "String", "Uint8List",
                                           "DocumentReference", "GeoPoint", "List", "Map", "FieldValue"};
        throw RegionResolutionException(QStringLiteral("Unexpected response shape: ") +
                                        QString::fromLatin1(kTypeNames[int(data.type())]));
    }
    const Value *region = data.map().find(u"region");
    // The two failures stay distinguishable in the message: an unknown name is quoted as it came,
    // a non-text value reads "(not text)" and an absent key reads "null".
    if (region && region->isString()) {
        if (auto parsed = dataProtectionRegionFromName(region->toString())) return *parsed;
        throw RegionResolutionException(QStringLiteral("Invalid region in response: ") + region->toString());
    }
    throw RegionResolutionException(QStringLiteral("Invalid region in response: ") +
                                    (region ? QStringLiteral("(not text)") : QStringLiteral("null")));
}

RegionRoutingService::RegionRoutingService(firebase::FirebaseApp &app) : RegionRoutingService(app, nullptr) {}

// A client passed in is borrowed, not owned, and must outlive the service; with null the service
// uses its own member.
RegionRoutingService::RegionRoutingService(firebase::FirebaseApp &app, RegionRoutingHttpsClient *httpsClient)
    : db_(app.firestore()), ownHttps_(app), https_(httpsClient ? httpsClient : &ownHttps_) {}

QCoro::Task<std::optional<DataProtectionRegion>> RegionRoutingService::getUserRegion(QString uid) {
    const DocumentSnapshot snap = co_await db_.doc(routePath(uid)).get();
    co_return regionOf(snap, uid);
}

QCoro::Task<bool> RegionRoutingService::hasRoutingDocument(QString uid) {
    // Source::Server rules out an answer from the local cache, so offline this fails instead of
    // reporting a stale state. A route marked deleted still counts as existing.
    const DocumentSnapshot snap = co_await db_.doc(routePath(uid)).get(firebase::Source::Server);
    co_return snap.exists();
}

QCoro::Task<void> RegionRoutingService::setUserRegion(QString uid) {
    try {
        // create() fails when the document exists, which is what keeps an earlier route from being
        // overwritten.
        co_await db_.doc(routePath(uid)).create(routeFields(DataProtectionRegion::Us));
    } catch (const FirestoreException &e) {
        // Someone created the route first: theirs stands.
        if (e.code() != QLatin1String("already-exists")) throw;
        logger().i(QStringLiteral("[RegionRouting] Routing document for %1 already exists; keeping it").arg(uid));
    }
}

// One attempt: the resolution, or nullopt when the route could not be verified yet.
QCoro::Task<std::optional<RoutingDocumentResolution>> RegionRoutingService::attempt(DataProtectionRegion region,
                                                                                   QString uid) {
    const auto ref = db_.doc(routePath(uid));
    const DocumentSnapshot existing = co_await ref.get();
    if (existing.exists()) {
        const auto stored = regionOf(existing, uid);
        // A route without a valid region is accepted as it stands, and the requested region is
        // reported: a request for Eu then gives {Eu, Eu} with no write.
        co_return RoutingDocumentResolution{region, stored.value_or(region)};
    }
    // C++ does not allow co_await inside a catch handler, so the handler just sets this flag and
    // the other writer's route is read after it.
    bool otherWriterFirst = false;
    try {
        co_await ref.create(routeFields(region));
    } catch (const FirestoreException &e) {
        if (e.code() != QLatin1String("already-exists")) throw;
        otherWriterFirst = true;
    }
    if (otherWriterFirst) {
        // Another writer was first: its region wins.
        logger().i(QStringLiteral("[RegionRouting] Routing document for %1 was created by another writer").arg(uid));
        const DocumentSnapshot theirs = co_await ref.get();
        if (theirs.exists()) {
            if (const auto stored = regionOf(theirs, uid)) co_return RoutingDocumentResolution{region, *stored};
        }
        // The other route is not readable yet or has no valid region; the caller pauses and tries
        // again.
        co_return std::nullopt;
    }
    // The create alone is not taken as proof. The route is read back and must hold the requested
    // region, or the attempt counts as unverified and the next one starts from whatever is stored
    // by then.
    const DocumentSnapshot written = co_await ref.get();
    if (written.exists()) {
        if (written.get(QStringLiteral("deleted")).toBool()) throw AccountDeletedException(uid);
        if (written.get(QStringLiteral("region")).toString() == dataProtectionRegionName(region))
            co_return RoutingDocumentResolution{region, region};
    }
    co_return std::nullopt;
}

QCoro::Task<RoutingDocumentResolution> RegionRoutingService::createAndVerifyRoutingDocument(DataProtectionRegion region,
                                                                                            QString uid) {
    // An attempt ends in one of three ways: a result, an exception whose text lands in failure, or
    // an unverified route, which leaves failure null. Deletion and cancellation leave the loop at
    // once, since repeating cannot change them.
    for (int i = 1; i <= kAttempts; ++i) {
        QString failure;
        try {
            const std::optional<RoutingDocumentResolution> result = co_await attempt(region, uid);
            if (result) co_return *result;
        } catch (const AccountDeletedException &) {
            throw;
        } catch (const firebase::FirebaseException &e) {
            // The cloud layer is closing (or the server cancelled): a retry after a pause would
            // outlive the app it uses.
            if (e.code() == QLatin1String("cancelled")) throw;
            failure = errorText(e);
        } catch (const std::exception &e) {
            failure = errorText(e);
        }
        // After a third attempt that threw, the route may still have been written, for instance
        // when the reply to the create was lost. One more plain read can therefore turn the
        // failure into a success.
        if (!failure.isNull() && i == kAttempts) {
            try {
                const std::optional<DataProtectionRegion> found = co_await getUserRegion(uid);
                if (found) co_return RoutingDocumentResolution{region, *found};
            } catch (const AccountDeletedException &) {
                throw;
            } catch (const std::exception &) {
                // The last check is best effort.
            }
            throw SignupFailedException(QStringLiteral("Unable to establish data region after %1 attempts: %2")
                                            .arg(kAttempts)
                                            .arg(failure));
        }
        // The pause grows with the attempt: 500 ms after the first and 1000 ms after the second.
        if (i < kAttempts) co_await Clock::instance().sleep(std::chrono::milliseconds(i * 500));
    }
    // Reached when the third attempt ended unverified without an exception; a third attempt that
    // threw has already left the loop above.
    co_await Clock::instance().sleep(std::chrono::milliseconds(1'500));
    throw SignupFailedException(QStringLiteral("Unable to establish data region after 3 attempts."));
}

QCoro::Task<DataProtectionRegion> RegionRoutingService::resolveRegionDefensively(QString uid) {
    // RegionSelectionRequiredException and AccountDeletedException pass straight through here:
    // they are definite answers, so the callable is not asked.
    const std::optional<DataProtectionRegion> viaFirestore = co_await tryFirestoreResolve(uid);
    if (viaFirestore) {
        logger().i(QStringLiteral("[RegionRouting] Region resolved via Firestore for %1: %2")
                       .arg(uid, dataProtectionRegionName(*viaFirestore)));
        co_return *viaFirestore;
    }
    try {
        const DataProtectionRegion region = co_await https_->resolveRegion();
        logger().i(QStringLiteral("[RegionRouting] Region resolved via HTTPS fallback for %1: %2 (Firestore path failed)")
                       .arg(uid, dataProtectionRegionName(region)));
        co_return region;
    } catch (const RegionResolutionException &e) {
        logger().e(QStringLiteral("[RegionRouting] Region resolution failed via Firestore and HTTPS for %1: %2")
                       .arg(uid, e.toString()));
        // Callers see one type for "no source could answer"; the callable's own message is kept
        // inside the text.
        throw RequiresConnectivityException(QStringLiteral("Region resolution failed via Firestore and HTTPS: ") +
                                            e.toString());
    }
}

// Route first, then the user document as evidence of an account from before regions. Each step has
// its own 8-second limit, so the three together can take up to 24 seconds. A timeout or Firestore
// error in any of them is sorted out by tryFirestoreResolve().
QCoro::Task<DataProtectionRegion> RegionRoutingService::resolveViaFirestore(QString uid) {
    QCoro::Task<std::optional<DataProtectionRegion>> read = bounded(getUserRegion(uid), kFirestoreLimitMs);
    if (const auto region = co_await std::move(read)) co_return *region;
    QCoro::Task<DocumentSnapshot> user = bounded(db_.doc(QStringLiteral("users/") + uid).get(), kFirestoreLimitMs);
    const DocumentSnapshot userDoc = co_await std::move(user);
    // With no user data in the default database either, writing a US route would be a guess, so
    // the choice goes back to the caller.
    if (!userDoc.exists()) throw RegionSelectionRequiredException(kNoRouteMessage);
    logger().w(QStringLiteral("[RegionRouting] No routing document for %1, but user data exists in the default database — "
                              "backfilling US rather than offering a region choice")
                   .arg(uid));
    QCoro::Task<void> backfill = bounded(setUserRegion(uid), kFirestoreLimitMs);
    co_await std::move(backfill);
    co_return DataProtectionRegion::Us;
}

// Sorts the Firestore outcomes: a timeout or "unavailable" gives nullopt, which sends the caller
// to the callable; "permission-denied" earns one more read; other errors propagate.
QCoro::Task<std::optional<DataProtectionRegion>> RegionRoutingService::tryFirestoreResolve(QString uid) {
    // Keeps the refusal beyond its handler, because the second read needs co_await, which a catch
    // block cannot contain. It is thrown again if that read finds no region.
    std::exception_ptr permissionDenied;
    try {
        co_return co_await resolveViaFirestore(uid);
    } catch (const TimeoutError &) {
        logger().w(QStringLiteral("[RegionRouting] Firestore region resolution timed out for %1; trying HTTPS fallback").arg(uid));
        co_return std::nullopt;
    } catch (const FirestoreException &e) {
        if (e.code() == QLatin1String("unavailable")) {
            logger().w(QStringLiteral("[RegionRouting] Firestore region resolution unavailable for %1; trying HTTPS fallback").arg(uid));
            co_return std::nullopt;
        }
        if (e.code() != QLatin1String("permission-denied")) throw;
        permissionDenied = std::current_exception();
    }
    // The route may be being written by the server right now: read it once more.
    try {
        QCoro::Task<std::optional<DataProtectionRegion>> reread = bounded(getUserRegion(uid), kFirestoreLimitMs);
        const std::optional<DataProtectionRegion> region = co_await std::move(reread);
        if (region) {
            logger().i(QStringLiteral("[RegionRouting] Region resolved via Firestore re-read after backfill race for %1: %2")
                           .arg(uid, dataProtectionRegionName(*region)));
            co_return region;
        }
    } catch (const TimeoutError &) {
        logger().w(QStringLiteral("[RegionRouting] Permission-denied re-read timed out for %1; trying HTTPS fallback").arg(uid));
        co_return std::nullopt;
    } catch (const FirestoreException &e) {
        // A second "permission-denied" also leaves here as an exception and does not lead to the
        // HTTPS fallback.
        if (e.code() != QLatin1String("unavailable")) throw;
        logger().w(QStringLiteral("[RegionRouting] Permission-denied re-read unavailable for %1; trying HTTPS fallback").arg(uid));
        co_return std::nullopt;
    }
    // The second read succeeded but held no valid region, so the first refusal is still the best
    // explanation.
    std::rethrow_exception(permissionDenied);
}

#include "features/cloud/firestore_service.h"

#include "features/cloud/data_region_cache.h"
#include "features/cloud/regional_firestore_service.h"
#include "runtime/task_helpers.h"
#include "runtime/logger.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include <QString>

namespace {

const char *kEarlyAccessMessage =
    "FirestoreService.instance accessed by an authenticated user before RegionalFirestoreService initialization. "
    "A controller guard is missing.";

struct State {
    bool authComplete = false;
    std::shared_ptr<EarlyFirestoreSafetyNet> safetyNet = std::make_shared<SentryEarlyFirestoreSafetyNet>();
    std::shared_ptr<LogSink> reportSink;
};

State &state() {
    static State s;
    return s;
}

void reportEarlyAccess(const QString &uid) {
    try {
        const EarlyFirestoreAccessException error;
        State &s = state();
        if (s.safetyNet) s.safetyNet->warn(QString::fromLatin1(FirestoreService::kSafetyNetMessage));
        std::shared_ptr<LogSink> sink = s.reportSink ? s.reportSink : std::make_shared<RealSentryLogSink>();
        LogScope scope;
        scope.contexts = std::map<QString, QVariantMap>{{QStringLiteral("hint"), QVariantMap{{QStringLiteral("uid"), uid}}}};
        // Started, not awaited: reporting never holds up the caller.
        fireAndForget(sink->captureException(LogError(QStringLiteral("EarlyFirestoreAccessException"), error.message()),
                                             scope, {}),
                      QStringLiteral("[Firestore] Early access report failed"), FailureLogLevel::Warning);
    } catch (...) {
        // Reporting must never break the access it reports.
    }
}

}  // namespace

EarlyFirestoreAccessException::EarlyFirestoreAccessException() : std::runtime_error(kEarlyAccessMessage) {}
QString EarlyFirestoreAccessException::message() const { return QString::fromUtf8(kEarlyAccessMessage); }

void SentryEarlyFirestoreSafetyNet::warn(const QString &message) { logger().w(QStringLiteral("[Firestore] ") + message); }

firebase::Firestore &FirestoreService::instance() {
    try {
        return *RegionalFirestoreService::instance().firestore;
    } catch (const RegionNotResolvedException &) {
        if (state().authComplete) throw;
        firebase::FirebaseApp *cloud = RegionalFirestoreService::app();
        if (!cloud) throw;
        const QString uid = cloud->auth().currentUid();
        if (!uid.isEmpty()) {
            reportEarlyAccess(uid);
            // Only an account known to live in the default database may use it before its region
            // is resolved; any other (eu, or not known yet) would write outside its region.
            const std::optional<DataProtectionRegion> cached = DataRegionCache::getForUser(uid);
            if (!cached || *cached == DataProtectionRegion::Eu) throw;
        }
        return cloud->firestore();
    }
}

void FirestoreService::markAuthComplete() { state().authComplete = true; }
bool FirestoreService::isAuthComplete() { return state().authComplete; }

void FirestoreService::resetInstance() {
    State &s = state();
    s.authComplete = false;
    s.safetyNet = std::make_shared<SentryEarlyFirestoreSafetyNet>();
}

void FirestoreService::setSafetyNet(std::shared_ptr<EarlyFirestoreSafetyNet> safetyNet) {
    state().safetyNet = std::move(safetyNet);
}

void FirestoreService::setReportSink(std::shared_ptr<LogSink> sink) { state().reportSink = std::move(sink); }

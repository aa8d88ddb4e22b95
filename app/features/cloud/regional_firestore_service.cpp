/*
 * Keeps one process-wide record of the opened regional database, its region and the uid it belongs
 * to. initialize() fills the record after sign-in, instance() hands it out and reset() clears it;
 * the installed cloud app is kept separately and survives a reset. signedInAccountRegion() checks
 * the record against the current account and falls back to Eu instead of throwing.
 */
#include "features/cloud/regional_firestore_service.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include <QPointer>

namespace {

const char *kNotResolvedMessage =
    "RegionalFirestoreService not initialized. Call initialize(region, uid) after authentication.";

struct State {
    std::optional<RegionalFirestoreService> current;
    bool initialized = false;
    std::optional<QString> forUid;
    QPointer<firebase::FirebaseApp> app;
    // Tells "no app was installed" from "the installed app is gone". The QPointer turns null when
    // its app is destroyed, and app() then returns null instead of switching to the global
    // instance.
    bool appInstalled = false;
};

State &state() {
    static State s;
    return s;
}

}  // namespace

RegionNotResolvedException::RegionNotResolvedException() : std::runtime_error(kNotResolvedMessage) {}
QString RegionNotResolvedException::message() const { return QString::fromUtf8(kNotResolvedMessage); }
QString RegionNotResolvedException::toString() const { return QStringLiteral("RegionNotResolvedException: ") + message(); }

QString RegionalFirestoreService::databaseIdForRegion(DataProtectionRegion region) {
    return region == DataProtectionRegion::Eu ? QStringLiteral("rozi-eu") : QStringLiteral("(default)");
}

QCoro::Task<void> RegionalFirestoreService::initialize(DataProtectionRegion region, QString uid) {
    firebase::FirebaseApp *cloud = app();
    if (!cloud)
        throw std::runtime_error("RegionalFirestoreService: no cloud app to open the database of region " +
                                 dataProtectionRegionName(region).toStdString());
    // Opened before the state is touched, so an exception here leaves the previous record whole.
    firebase::Firestore &db = cloud->firestore(databaseIdForRegion(region));
    State &s = state();
    s.current = RegionalFirestoreService{region, &db};
    s.initialized = true;
    s.forUid = uid;
    co_return;
}

// Returns a copy. One held across a later initialize() still points to the earlier region's
// database, so fetch it afresh after an account change.
RegionalFirestoreService RegionalFirestoreService::instance() {
    const State &s = state();
    if (!s.initialized || !s.current) throw RegionNotResolvedException();
    return *s.current;
}

bool RegionalFirestoreService::isInitialized() { return state().initialized; }
std::optional<QString> RegionalFirestoreService::initializedForUid() { return state().forUid; }

void RegionalFirestoreService::reset() {
    State &s = state();
    s.current.reset();
    s.initialized = false;
    s.forUid.reset();
}

void RegionalFirestoreService::setApp(firebase::FirebaseApp *app) {
    state().app = app;
    state().appInstalled = app != nullptr;
}

firebase::FirebaseApp *RegionalFirestoreService::app() {
    const State &s = state();
    if (s.appInstalled) return s.app;
    return firebase::FirebaseApp::instance();
}

DataProtectionRegion RegionalFirestoreService::signedInAccountRegion() {
    try {
        firebase::FirebaseApp *cloud = app();
        if (!cloud) return DataProtectionRegion::Eu;
        const QString uid = cloud->auth().currentUid();
        if (uid.isEmpty()) return DataProtectionRegion::Eu;
        const State &s = state();
        // While accounts change, the record may still belong to the previous uid; its region must
        // not be reported for the new one.
        if (!s.initialized || !s.current || s.forUid != uid) return DataProtectionRegion::Eu;
        return s.current->region;
    } catch (...) {
        return DataProtectionRegion::Eu;
    }
}

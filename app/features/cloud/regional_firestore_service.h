#pragma once

#include "core/config/data_protection_region.h"

#include <QString>

#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace firebase {
class FirebaseApp;
class Firestore;
}  // namespace firebase

// The regional database asked for before the account's region was resolved.
class RegionNotResolvedException : public std::runtime_error {
public:
    RegionNotResolvedException();
    QString message() const;
    QString toString() const;
};

// The signed-in account's regional document database, process-wide: the database of the region it
// was opened for ("rozi-eu" for eu, the default database otherwise) and the uid it was opened for.
// One handle per database id serves the whole process (the cloud app keeps them).
class RegionalFirestoreService {
public:
    DataProtectionRegion region = DataProtectionRegion::Eu;
    firebase::Firestore *firestore = nullptr;

    static QString databaseIdForRegion(DataProtectionRegion region);
    // Opens the region's database of the process's cloud app and records it for `uid`, replacing
    // whatever was recorded. A failure to open leaves the earlier state.
    static QCoro::Task<void> initialize(DataProtectionRegion region, QString uid);
    // Throws RegionNotResolvedException before initialize() (or after reset()).
    static RegionalFirestoreService instance();
    static bool isInitialized();
    static std::optional<QString> initializedForUid();
    static void reset();

    // The cloud app the databases come from; FirebaseApp::instance() unless a test installs one.
    static void setApp(firebase::FirebaseApp *app);
    static firebase::FirebaseApp *app();

    // The region of the cloud app's signed-in account's data, as AccountRegion answers it: the
    // recorded region when it was recorded for that very account, eu otherwise.
    static DataProtectionRegion signedInAccountRegion();
};

#pragma once

#include <QString>

#include <memory>
#include <stdexcept>

namespace firebase {
class Firestore;
}  // namespace firebase
class LogSink;

// Built, never thrown: what the early-access report carries.
class EarlyFirestoreAccessException : public std::runtime_error {
public:
    EarlyFirestoreAccessException();
    QString message() const;
};

// Reports an early access as a warning.
class EarlyFirestoreSafetyNet {
public:
    virtual ~EarlyFirestoreSafetyNet() = default;
    virtual void warn(const QString &message) = 0;
};

// The default: a warning through the logger.
class SentryEarlyFirestoreSafetyNet final : public EarlyFirestoreSafetyNet {
public:
    void warn(const QString &message) override;
};

// The accessor of the signed-in user's regional database, obtained per operation and never kept.
// Once the account's region is resolved it is the regional database. Before that:
// - nobody signed in: the default database;
// - a signed-in account: the access is reported (warning and crash report with the uid), and the
//   default database is handed out only when the account's cached region is us or row (whose
//   database it is); otherwise RegionNotResolvedException, so an EU account's early write can
//   never land outside its region.
// After markAuthComplete() a missing regional database is always RegionNotResolvedException.
class FirestoreService {
public:
    static firebase::Firestore &instance();
    static void markAuthComplete();
    static bool isAuthComplete();
    static void resetInstance();

    static void setSafetyNet(std::shared_ptr<EarlyFirestoreSafetyNet> safetyNet);
    // Where crash reports of early access go; the crash-report client unless a test installs one.
    static void setReportSink(std::shared_ptr<LogSink> sink);

    static constexpr const char *kSafetyNetMessage = "SAFETY NET: Early Firestore access detected";
};

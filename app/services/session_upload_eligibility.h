#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "services/session_history_cloud_access.h"

namespace SQLite {
class Database;
}

// Decides, per saved session, whether its content may go to the cloud. The decision lives in the
// column sessions.cloud_upload_allowed (1 may go, 0 stays on this device, NULL undecided); an
// undecided session that reached the cloud takes its decision from its own cloud document.
class SessionUploadEligibility {
public:
    SessionUploadEligibility(std::function<SQLite::Database *()> database, std::shared_ptr<SessionHistoryAccount> account,
                             std::shared_ptr<SessionHistoryCloudSyncSwitch> cloudSync);

    // May this session's content be uploaded now; false on any error (logged).
    QCoro::Task<bool> mayUpload(QString uid, std::optional<qint64> localId, std::optional<QString> firestoreId);
    // May a new capture's content go to the cloud: the cloud-sync setting, loaded within 3 s; false
    // without the switch, on failure or time-out.
    QCoro::Task<bool> captureAdmission();
    // Does the stored value allow upload (the switch and the cloud are not consulted).
    QCoro::Task<bool> hasStoredPermission(QString uid, std::optional<qint64> localId, std::optional<QString> firestoreId);

private:
    QCoro::Task<bool> readPermission(QString uid, std::optional<qint64> localId, std::optional<QString> firestoreId,
                                     bool storedOnly);
    QCoro::Task<std::optional<int>> ownDecision(QString uid, QString cloudId);
    bool switchOn() const;

    std::function<SQLite::Database *()> database_;
    std::shared_ptr<SessionHistoryAccount> account_;
    std::shared_ptr<SessionHistoryCloudSyncSwitch> cloudSync_;
};

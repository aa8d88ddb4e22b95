#pragma once

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <qcoro/qcorotask.h>

#include "runtime/shared_task.h"
#include "features/history/session_history_cloud_ports.h"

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

    // A session's stored decision, its twins combined: 1 when all allow, 0 when any keeps it on this
    // device, none otherwise; with the cloud id of the row.
    struct StoredDecision {
        std::optional<int> decision;
        std::optional<QString> firestoreId;
        bool operator==(const StoredDecision &) const = default;
    };
    struct StoredDecisions {
        std::map<qint64, StoredDecision> byLocalId;
        std::map<QString, StoredDecision> byCloudId;
    };
    // Stored values only (no switch, no cloud), for many sessions at once; ids without rows are absent.
    QCoro::Task<StoredDecisions> storedDecisions(std::set<qint64> localIds, QString uid);
    QCoro::Task<StoredDecisions> storedDecisions(std::set<qint64> localIds, QString uid, std::set<QString> firestoreIds);
    // Stores 1 and answers the value it replaced; throws "Session upload identity changed" when the
    // row is gone. A caller whose upload then fails puts the replaced value back with `restore`.
    QCoro::Task<std::optional<int>> grant(qint64 localId, QString uid);
    QCoro::Task<void> restore(qint64 localId, std::optional<int> previous, QString uid);
    // Decides the user's undecided rows that reached the cloud from the cloud's session list (a
    // session the list marks as kept on its device asks its own document). One run per user at a
    // time: a second call joins the running one. Never fails; nothing is written unless every page
    // came from the server.
    QCoro::Task<void> resolveLegacy(QString uid);

private:
    QCoro::Task<bool> readPermission(QString uid, std::optional<qint64> localId, std::optional<QString> firestoreId,
                                     bool storedOnly);
    QCoro::Task<std::optional<int>> ownDecision(QString uid, QString cloudId);
    bool switchOn() const;
    // The legacy resolutions in flight, per user, with the serial of each run.
    using LegacyRuns = std::map<QString, std::pair<quint64, SharedTask<void>>>;
    static QCoro::Task<std::optional<int>> ownDecisionOf(std::shared_ptr<SessionHistoryAccount> account, QString uid, QString cloudId);
    static QCoro::Task<void> resolveLegacyBody(std::function<SQLite::Database *()> database, std::shared_ptr<SessionHistoryAccount> account,
                                               std::shared_ptr<SessionHistoryCloudSyncSwitch> cloudSync, QString uid);
    static QCoro::Task<void> resolveLegacyTracked(QCoro::Task<void> body, std::shared_ptr<LegacyRuns> runs, QString uid, quint64 serial);

    std::function<SQLite::Database *()> database_;
    std::shared_ptr<SessionHistoryAccount> account_;
    std::shared_ptr<SessionHistoryCloudSyncSwitch> cloudSync_;
    // Shared with the runs, which may outlive this service.
    std::shared_ptr<LegacyRuns> legacyRuns_ = std::make_shared<LegacyRuns>();
    quint64 legacySerial_ = 0;
};

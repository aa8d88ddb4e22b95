/*
 * Answers whether a session's content may be uploaded. mayUpload and hasStoredPermission both run
 * readPermission, which looks up the local row, lets rows sharing a cloud id decide together and,
 * for an undecided session, asks ownDecision to read the cloud document and then stores the
 * answer. The sync switch and the account can change while a coroutine is suspended, so they are
 * checked again after the cloud read. captureAdmission stands apart: it consults the sync
 * preference alone. Doubt and failure end in false.
 */
#include "services/session_upload_eligibility.h"

#include "runtime/task_helpers.h"
#include "utils/logger.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <firebase/firestore.h>

#include <vector>

namespace {

// cloudId is empty when the column is NULL or blank; allowed has no value while the session is
// undecided.
struct DecisionRow {
    qint64 id = 0;
    QString cloudId;
    std::optional<int> allowed;
};

// Reads by position, so both SELECTs must keep the order id, firestore_id, cloud_upload_allowed.
DecisionRow readRow(SQLite::Statement &q) {
    DecisionRow row;
    row.id = q.getColumn(0).getInt64();
    row.cloudId = q.getColumn(1).isNull() ? QString() : QString::fromStdString(q.getColumn(1).getString()).trimmed();
    if (!q.getColumn(2).isNull()) row.allowed = q.getColumn(2).getInt();
    return row;
}

// Twins decide together: all of them must allow.
bool unanimous(const std::vector<DecisionRow> &twins) {
    for (const DecisionRow &t : twins) {
        // An undecided twin counts as a refusal: 1 and NULL together give false.
        if (t.allowed != 1) return false;
    }
    return !twins.empty();
}

}  // namespace

SessionUploadEligibility::SessionUploadEligibility(std::function<SQLite::Database *()> database,
                                                   std::shared_ptr<SessionHistoryAccount> account,
                                                   std::shared_ptr<SessionHistoryCloudSyncSwitch> cloudSync)
    : database_(std::move(database)), account_(std::move(account)), cloudSync_(std::move(cloudSync)) {}

// A missing or unregistered switch counts as off.
bool SessionUploadEligibility::switchOn() const { return cloudSync_ && cloudSync_->isRegistered() && cloudSync_->isEnabled(); }

QCoro::Task<bool> SessionUploadEligibility::mayUpload(QString uid, std::optional<qint64> localId, std::optional<QString> firestoreId) {
    auto permission = readPermission(std::move(uid), localId, std::move(firestoreId), false);
    co_return co_await std::move(permission);
}

QCoro::Task<bool> SessionUploadEligibility::hasStoredPermission(QString uid, std::optional<qint64> localId,
                                                                std::optional<QString> firestoreId) {
    auto permission = readPermission(std::move(uid), localId, std::move(firestoreId), true);
    co_return co_await std::move(permission);
}

QCoro::Task<bool> SessionUploadEligibility::readPermission(QString uid, std::optional<qint64> localId,
                                                           std::optional<QString> firestoreId, bool storedOnly) {
    if (uid.isEmpty()) co_return false;
    if (!storedOnly && !switchOn()) co_return false;
    try {
        SQLite::Database *db = database_();
        if (!db) throw std::runtime_error("database not open");
        std::optional<DecisionRow> row;
        if (localId) {
            SQLite::Statement q(*db, "SELECT id, firestore_id, cloud_upload_allowed FROM sessions WHERE user_id = ? AND id = ? LIMIT 1");
            q.bind(1, uid.toStdString());
            q.bind(2, static_cast<int64_t>(*localId));
            if (q.executeStep()) row = readRow(q);
        }
        // A local row that has neither a cloud id nor a decision is refused here, even if the
        // caller passed a firestoreId.
        if (row && row->cloudId.isEmpty() && !row->allowed) co_return false;
        // The row's own cloud id takes precedence over the caller's.
        QString cloudId = row && !row->cloudId.isEmpty() ? row->cloudId : firestoreId.value_or(QString()).trimmed();
        if (!cloudId.isEmpty()) {
            std::vector<DecisionRow> twins;
            SQLite::Statement q(*db, "SELECT id, firestore_id, cloud_upload_allowed FROM sessions WHERE user_id = ? AND firestore_id = ?");
            q.bind(1, uid.toStdString());
            q.bind(2, cloudId.toStdString());
            while (q.executeStep()) twins.push_back(readRow(q));
            if (twins.size() > 1) {
                if (!storedOnly && !switchOn()) co_return false;
                co_return unanimous(twins);
            }
            // Without a local match, the single row holding this cloud id stands in, so its
            // decision is read and, if needed, filled in below.
            if (!row && twins.size() == 1) row = twins.front();
        }
        if (storedOnly) co_return row && row->allowed == 1;
        if (!switchOn()) co_return false;
        // A stored decision is final: 0 refuses without asking the cloud.
        if (row && row->allowed) co_return *row->allowed == 1;
        if (cloudId.isEmpty() || !account_->regionalDatabaseReadyFor(uid)) co_return false;
        auto deciding = ownDecision(uid, cloudId);
        const std::optional<int> decision = co_await std::move(deciding);
        if (!decision) co_return false;
        // Sync may have been turned off or the account changed during the cloud read, so the
        // answer is neither stored nor used without a second check.
        if (!switchOn() || !account_->regionalDatabaseReadyFor(uid)) co_return false;
        if (row) {
            // The database is fetched again because it may have been closed during the wait.
            SQLite::Database *again = database_();
            if (again) {
                // The IS NULL condition keeps a decision that was stored during the wait from
                // being overwritten.
                SQLite::Statement u(*again, "UPDATE sessions SET cloud_upload_allowed = ? WHERE user_id = ? AND id = ? AND cloud_upload_allowed IS NULL");
                u.bind(1, *decision);
                u.bind(2, uid.toStdString());
                u.bind(3, static_cast<int64_t>(row->id));
                u.exec();
            }
        }
        co_return *decision == 1;
    } catch (const std::exception &e) {
        logger().w("Session upload decision unavailable user_id=" + uid + " local_id=" +
                       (localId ? QString::number(*localId) : QStringLiteral("null")) +
                       " firestore_id=" + firestoreId.value_or(QStringLiteral("null")),
                   e);
        co_return false;
    }
}

// No value means the document could not be consulted (account not ready, no document, or
// time-out). Other errors pass through to the catch in readPermission.
QCoro::Task<std::optional<int>> SessionUploadEligibility::ownDecision(QString uid, QString cloudId) {
    if (!account_->regionalDatabaseReadyFor(uid)) co_return std::nullopt;
    firebase::Firestore *cloud = account_->regionalDatabase();
    if (!cloud) co_return std::nullopt;
    const firebase::DocumentReference ref = cloud->doc("users/" + uid + "/sessions/" + cloudId);
    auto read = [](firebase::DocumentReference ref) -> QCoro::Task<std::optional<firebase::Map>> {
        std::optional<firebase::DocumentSnapshot> snapshot;
        try {
            snapshot = co_await ref.get(firebase::Source::Cache);
        } catch (const std::exception &) {
        }
        // A cache miss and a failed cache read both lead to the server; a failure there is thrown.
        if (!snapshot || !snapshot->exists()) snapshot = co_await ref.get(firebase::Source::Server);
        if (!snapshot->exists()) co_return std::nullopt;
        co_return snapshot->data();
    };
    std::optional<firebase::Map> data;
    try {
        // The limit covers the cache and server reads together.
        auto reading = withTimeout(read(ref), std::chrono::seconds(3));
        data = co_await std::move(reading);
    } catch (const TimeoutError &) {
        co_return std::nullopt;
    }
    if (!account_->regionalDatabaseReadyFor(uid) || !data) co_return std::nullopt;
    const firebase::Value *enabled = data->find(u"cloudSyncEnabled");
    // Only an explicit Boolean false refuses; a document without the field gives 1.
    co_return (enabled && enabled->type() == firebase::ValueType::Boolean && !enabled->toBool()) ? 0 : 1;
}

QCoro::Task<bool> SessionUploadEligibility::captureAdmission() {
    const std::shared_ptr<SessionHistoryCloudSyncSwitch> sync = cloudSync_;
    if (!sync || !sync->isRegistered()) co_return false;
    if (const auto loaded = sync->loadedCloudSyncPreference()) co_return *loaded;
    try {
        auto load = withTimeout(sync->loadCloudSyncPreference(), std::chrono::seconds(3));
        co_await std::move(load);
        // A load that finishes without leaving a preference counts as a refusal.
        co_return sync->loadedCloudSyncPreference().value_or(false);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Session upload admission preference unavailable"), e);
        co_return false;
    }
}

/*
 * Decides whether a session's content may go to the cloud and keeps the answer in the row's
 * cloud_upload_allowed: 1 allows, 0 refuses, null is undecided. A single check reads the row and
 * its twins, the rows with the same cloud id, and asks the user's own cloud document only when
 * they leave the matter open. A bulk run settles the undecided rows that have a cloud id, and an
 * explicit grant can be taken back with the value it returned. The switch and the account can
 * change during a wait, so they are read again before a cloud answer is stored.
 */
#include "features/history/session_upload_eligibility.h"

#include "runtime/task_helpers.h"
#include "runtime/logger.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <firebase/errors.h>
#include <firebase/firestore.h>

#include <stdexcept>
#include <variant>
#include <vector>

namespace {

// Identifiers bound per statement, under the database's limit of bound parameters.
constexpr std::size_t kDecisionChunk = 900;

// The cloud id is trimmed and empty when the row has none. A missing decision is kept apart from
// 0, because only an undecided row may be settled from the cloud.
struct DecisionRow {
    qint64 id = 0;
    QString cloudId;
    std::optional<int> allowed;
};

// Expects the columns in the order id, firestore_id, cloud_upload_allowed.
DecisionRow readRow(SQLite::Statement &q) {
    DecisionRow row;
    row.id = q.getColumn(0).getInt64();
    row.cloudId = q.getColumn(1).isNull() ? QString() : QString::fromStdString(q.getColumn(1).getString()).trimmed();
    if (!q.getColumn(2).isNull()) row.allowed = q.getColumn(2).getInt();
    return row;
}

// Twins decide together: all of them must allow.
bool unanimous(const std::vector<DecisionRow> &twins) {
    // An empty optional differs from 1, so one undecided twin is enough to withhold permission.
    for (const DecisionRow &t : twins) {
        if (t.allowed != 1) return false;
    }
    // No rows at all do not count as agreement.
    return !twins.empty();
}

// 1 when the rows are unanimous, 0 when any holds 0, else none.
std::optional<int> storedDecisionOf(const std::vector<DecisionRow> &rows) {
    // Two rows with 1 and 1 give 1, and 1 with 0 gives 0. 1 with an undecided row gives none,
    // while 0 with an undecided row gives 0.
    if (unanimous(rows)) return 1;
    for (const DecisionRow &r : rows)
        if (r.allowed == 0) return 0;
    return std::nullopt;
}

// A legacy resolution goes on while the switch is on and the region is ready for the same user.
bool legacyMayGoOn(const SessionHistoryCloudSyncSwitch &cloudSync, const SessionHistoryAccount &account, const QString &uid) {
    return cloudSync.isRegistered() && cloudSync.isEnabled() && account.regionalDatabaseReadyFor(uid);
}

}  // namespace

// The database is kept as a getter and asked for at each use. No database pointer is carried
// across a wait, during which the database could be closed or replaced.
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

// Answers from the table alone: the switch is not consulted and the cloud is not asked, so an
// undecided session is simply refused.
QCoro::Task<bool> SessionUploadEligibility::hasStoredPermission(QString uid, std::optional<qint64> localId,
                                                                std::optional<QString> firestoreId) {
    auto permission = readPermission(std::move(uid), localId, std::move(firestoreId), true);
    co_return co_await std::move(permission);
}

// Goes from the nearest source to the farthest: the local row, its twins, then the cloud document.
// Each failure on the way, a closed database included, is logged and answers false.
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
        // A known row with neither a cloud id nor a decision has nothing to be settled from. It is
        // refused even if the caller passed a cloud id.
        if (row && row->cloudId.isEmpty() && !row->allowed) co_return false;
        // The row's own cloud id outranks the one the caller gave.
        QString cloudId = row && !row->cloudId.isEmpty() ? row->cloudId : firestoreId.value_or(QString()).trimmed();
        if (!cloudId.isEmpty()) {
            std::vector<DecisionRow> twins;
            SQLite::Statement q(*db, "SELECT id, firestore_id, cloud_upload_allowed FROM sessions WHERE user_id = ? AND firestore_id = ?");
            q.bind(1, uid.toStdString());
            q.bind(2, cloudId.toStdString());
            while (q.executeStep()) twins.push_back(readRow(q));
            // Twins are judged by what is stored and the cloud is not asked for them: 1 beside an
            // undecided row answers false here. The bulk run can fill such gaps later.
            if (twins.size() > 1) {
                if (!storedOnly && !switchOn()) co_return false;
                co_return unanimous(twins);
            }
            // Reached when no local id was given or it matched no row. The single row with this
            // cloud id then supplies the decision and receives the cloud's answer.
            if (!row && twins.size() == 1) row = twins.front();
        }
        if (storedOnly) co_return row && row->allowed == 1;
        if (!switchOn()) co_return false;
        // A stored decision, yes or no, settles the matter without the network.
        if (row && row->allowed) co_return *row->allowed == 1;
        if (cloudId.isEmpty() || !account_->regionalDatabaseReadyFor(uid)) co_return false;
        auto deciding = ownDecision(uid, cloudId);
        const std::optional<int> decision = co_await std::move(deciding);
        // No answer is not a refusal to remember: nothing is stored, so the next call asks again.
        if (!decision) co_return false;
        if (!switchOn() || !account_->regionalDatabaseReadyFor(uid)) co_return false;
        if (row) {
            // Asked for again after the wait. If the database is gone by now, the decision is
            // still returned and just not stored.
            SQLite::Database *again = database_();
            if (again) {
                // The null condition protects a decision made during the wait. If a grant wrote 1
                // meanwhile, this changes no row.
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

QCoro::Task<SessionUploadEligibility::StoredDecisions> SessionUploadEligibility::storedDecisions(std::set<qint64> localIds, QString uid) {
    return storedDecisions(std::move(localIds), std::move(uid), {});
}

// Requested ids without a row of this user are absent from the result rather than listed as
// undecided. Unlike the single check, this one throws when the database is not open.
QCoro::Task<SessionUploadEligibility::StoredDecisions> SessionUploadEligibility::storedDecisions(std::set<qint64> localIds, QString uid,
                                                                                              std::set<QString> firestoreIds) {
    StoredDecisions out;
    if (uid.isEmpty() || (localIds.empty() && firestoreIds.empty())) co_return out;
    SQLite::Database *db = database_();
    if (!db) throw std::runtime_error("Session database is not open");
    using Requested = std::variant<qint64, QString>;
    // Both kinds of id go into one list, so a chunk counts them together against the parameter
    // limit.
    std::vector<Requested> requested(localIds.begin(), localIds.end());
    requested.insert(requested.end(), firestoreIds.begin(), firestoreIds.end());
    std::map<qint64, DecisionRow> rows;
    std::map<qint64, std::optional<QString>> rawCloudIds;
    // 2000 ids are read as 900, 900 and 200. Each statement binds the user id twice on top of its
    // chunk.
    for (std::size_t from = 0; from < requested.size(); from += kDecisionChunk) {
        const std::size_t to = std::min(requested.size(), from + kDecisionChunk);
        std::vector<qint64> ids;
        std::vector<QString> cloudIds;
        for (std::size_t i = from; i < to; ++i) {
            if (const auto *id = std::get_if<qint64>(&requested[i])) ids.push_back(*id);
            else cloudIds.push_back(std::get<QString>(requested[i]));
        }
        const auto marks = [](std::size_t n) {
            std::string text;
            for (std::size_t i = 0; i < n; ++i) text += i ? ",?" : "?";
            return text;
        };
        // Two local ids and one cloud id give "id IN (?,?) OR firestore_id IN (?)". The query puts
        // parentheses around this, otherwise the OR would let in rows of other users.
        std::string condition;
        if (!ids.empty()) condition = "id IN (" + marks(ids.size()) + ")";
        if (!cloudIds.empty()) condition += (condition.empty() ? "" : " OR ") + std::string("firestore_id IN (") + marks(cloudIds.size()) + ")";
        // The first part finds the requested rows, the second adds each row that shares a cloud id
        // with them. Asking for row 1 thus also reads row 2 when both hold "c1"; without it row 1
        // would be judged alone.
        SQLite::Statement q(*db, "WITH requested AS (SELECT id, firestore_id FROM sessions WHERE user_id = ? AND (" + condition +
                                     ")) SELECT id, firestore_id, cloud_upload_allowed FROM sessions WHERE user_id = ? AND (id IN "
                                     "(SELECT id FROM requested) OR firestore_id IN (SELECT firestore_id FROM requested WHERE "
                                     "firestore_id IS NOT NULL AND trim(firestore_id) != ''))");
        // The binding order follows the text: user, local ids, cloud ids, user again.
        int index = 1;
        q.bind(index++, uid.toStdString());
        for (qint64 id : ids) q.bind(index++, static_cast<int64_t>(id));
        for (const QString &cloudId : cloudIds) q.bind(index++, cloudId.toStdString());
        q.bind(index, uid.toStdString());
        while (q.executeStep()) {
            const DecisionRow row = readRow(q);
            // Keyed by local id, because twins requested in different chunks are read more than
            // once and must count once.
            rows[row.id] = row;
            // The untrimmed text is kept beside the row, since the query matches twins by the
            // exact stored value and the groups below must do the same.
            rawCloudIds[row.id] = q.getColumn(1).isNull() ? std::nullopt : std::optional<QString>(QString::fromStdString(q.getColumn(1).getString()));
        }
    }
    // Twins decide together; rows are grouped by their stored cloud id.
    std::map<QString, std::vector<DecisionRow>> groups;
    for (const auto &[id, row] : rows) {
        const std::optional<QString> &cloudId = rawCloudIds[id];
        // Rows with a blank cloud id form no group, or unrelated local sessions would decide for
        // each other.
        if (cloudId && !cloudId->trimmed().isEmpty()) groups[*cloudId].push_back(row);
    }
    for (qint64 localId : localIds) {
        const auto it = rows.find(localId);
        if (it == rows.end()) continue;
        const std::optional<QString> &cloudId = rawCloudIds[localId];
        const bool grouped = cloudId && !cloudId->trimmed().isEmpty();
        // A row outside the groups decides alone. The stored cloud id goes along with the
        // decision.
        out.byLocalId[localId] = {storedDecisionOf(grouped ? groups[*cloudId] : std::vector<DecisionRow>{it->second}), cloudId};
    }
    for (const QString &cloudId : firestoreIds) {
        const auto it = groups.find(cloudId);
        if (it != groups.end()) out.byCloudId[cloudId] = {storedDecisionOf(it->second), cloudId};
    }
    co_return out;
}

// Sets the decision to 1 and returns the former value, which the caller needs to undo the grant
// with restore. Nothing here waits, so the read and the write run without a break.
QCoro::Task<std::optional<int>> SessionUploadEligibility::grant(qint64 localId, QString uid) {
    SQLite::Database *db = database_();
    if (!db) throw std::runtime_error("Session database is not open");
    // An exception before the commit rolls the change back when this object is destroyed.
    SQLite::Transaction transaction(*db);
    SQLite::Statement read(*db, "SELECT cloud_upload_allowed FROM sessions WHERE user_id = ? AND id = ? LIMIT 1");
    read.bind(1, uid.toStdString());
    read.bind(2, static_cast<int64_t>(localId));
    if (!read.executeStep()) throw std::logic_error("Session upload identity changed");
    const std::optional<int> previous = read.getColumn(0).isNull() ? std::nullopt : std::optional<int>(read.getColumn(0).getInt());
    // Ends the read so that it is no longer open when the transaction commits.
    read.reset();
    SQLite::Statement update(*db, "UPDATE sessions SET cloud_upload_allowed = 1 WHERE user_id = ? AND id = ?");
    update.bind(1, uid.toStdString());
    update.bind(2, static_cast<int64_t>(localId));
    if (update.exec() != 1) throw std::logic_error("Session upload identity changed");
    transaction.commit();
    co_return previous;
}

QCoro::Task<void> SessionUploadEligibility::restore(qint64 localId, std::optional<int> previous, QString uid) {
    SQLite::Database *db = database_();
    if (!db) throw std::runtime_error("Session database is not open");
    SQLite::Statement update(*db, "UPDATE sessions SET cloud_upload_allowed = ? WHERE user_id = ? AND id = ?");
    // Binding without a value writes null, so a session that was undecided before the grant
    // becomes undecided again and can still be settled from the cloud.
    if (previous) update.bind(1, *previous);
    else update.bind(1);
    update.bind(2, uid.toStdString());
    update.bind(3, static_cast<int64_t>(localId));
    // Zero changed rows mean that the session is gone or belongs to another user, and the caller
    // is told by an exception.
    if (update.exec() != 1) throw std::logic_error("Session upload identity changed");
    co_return;
}

QCoro::Task<std::optional<int>> SessionUploadEligibility::ownDecision(QString uid, QString cloudId) {
    return ownDecisionOf(account_, std::move(uid), std::move(cloudId));
}

// The account arrives as a shared pointer by value, so the coroutine's frame keeps it alive
// through the waits. The parameter hides the member of the same name.
QCoro::Task<std::optional<int>> SessionUploadEligibility::ownDecisionOf(std::shared_ptr<SessionHistoryAccount> account_, QString uid, QString cloudId) {
    if (!account_->regionalDatabaseReadyFor(uid)) co_return std::nullopt;
    firebase::Firestore *cloud = account_->regionalDatabase();
    if (!cloud) co_return std::nullopt;
    const firebase::DocumentReference ref = cloud->doc("users/" + uid + "/sessions/" + cloudId);
    // The lambda captures nothing and takes the reference by value, so the read does not depend on
    // locals of the surrounding function.
    auto read = [](firebase::DocumentReference ref) -> QCoro::Task<std::optional<firebase::Map>> {
        std::optional<firebase::DocumentSnapshot> snapshot;
        try {
            snapshot = co_await ref.get(firebase::Source::Cache);
        } catch (const std::exception &) {
        }
        // A failed cache read and a cached "does not exist" both lead to the server. Only an
        // existing cached document is taken without asking it.
        if (!snapshot || !snapshot->exists()) snapshot = co_await ref.get(firebase::Source::Server);
        if (!snapshot->exists()) co_return std::nullopt;
        co_return snapshot->data();
    };
    std::optional<firebase::Map> data;
    try {
        // The three seconds cover the cache and the server read together.
        auto reading = withTimeout(read(ref), std::chrono::seconds(3));
        data = co_await std::move(reading);
    } catch (const std::exception &e) {
        // A time-out or a server error gives no decision.
        logger().w("Session cloud decision unavailable user_id=" + uid + " firestore_id=" + cloudId, e);
        co_return std::nullopt;
    }
    // A missing document gives no decision, which is different from a refusal.
    if (!account_->regionalDatabaseReadyFor(uid) || !data) co_return std::nullopt;
    const firebase::Value *enabled = data->find(u"cloudSyncEnabled");
    // Only a Boolean false refuses. A document without the field, or with another type in it,
    // gives 1.
    co_return (enabled && enabled->type() == firebase::ValueType::Boolean && !enabled->toBool()) ? 0 : 1;
}

// Allows one run per user at a time: a call that comes during a run waits for that run instead of
// starting a second.
QCoro::Task<void> SessionUploadEligibility::resolveLegacy(QString uid) {
    if (const auto it = legacyRuns_->find(uid); it != legacyRuns_->end()) {
        // Copied out of the map, because the run erases its entry when it ends, while this caller
        // may still be waiting on it.
        const SharedTask<void> running = it->second.second;
        co_await running.get();
        co_return;
    }
    const quint64 serial = ++legacySerial_;
    // The run receives copies of the getter and the shared pointers, the map of runs among them,
    // so it can finish and tidy up without reading this object's members.
    const SharedTask<void> run(resolveLegacyTracked(resolveLegacyBody(database_, account_, cloudSync_, uid), legacyRuns_, uid, serial));
    // A run that ended at once has already removed nothing: it was not in the map yet.
    if (!run.isReady()) (*legacyRuns_)[uid] = {serial, run};
    co_await run.get();
}

QCoro::Task<void> SessionUploadEligibility::resolveLegacyTracked(QCoro::Task<void> body, std::shared_ptr<LegacyRuns> runs, QString uid,
                                                                 quint64 serial) {
    co_await std::move(body);  // never fails
    // The serial makes sure that a run removes its own entry only: if run 1 ends when the map
    // already holds run 2, entry 2 stays.
    if (const auto it = runs->find(uid); it != runs->end() && it->second.first == serial) runs->erase(it);
}

// Walks the user's session list in the cloud page by page, gathers decisions in memory and writes
// them in one transaction at the end. An early end or an error stores nothing, and a later run
// starts from the first page.
QCoro::Task<void> SessionUploadEligibility::resolveLegacyBody(std::function<SQLite::Database *()> database,
                                                              std::shared_ptr<SessionHistoryAccount> account,
                                                              std::shared_ptr<SessionHistoryCloudSyncSwitch> cloudSync, QString uid) {
    if (uid.isEmpty() || !cloudSync || !cloudSync->isRegistered() || !cloudSync->isEnabled()) co_return;
    try {
        // The undecided rows that reached the cloud, by cloud id.
        std::map<QString, std::vector<qint64>> pending;
        {
            SQLite::Database *db = database();
            if (!db) throw std::runtime_error("Session database is not open");
            // The rows are grouped by the stored cloud id as it stands, so all undecided twins
            // receive the same decision.
            SQLite::Statement q(*db, "SELECT id, firestore_id FROM sessions WHERE user_id = ? AND cloud_upload_allowed IS NULL "
                                     "AND firestore_id IS NOT NULL AND trim(firestore_id) != ''");
            q.bind(1, uid.toStdString());
            while (q.executeStep()) pending[QString::fromStdString(q.getColumn(1).getString())].push_back(q.getColumn(0).getInt64());
        }
        if (pending.empty() || !legacyMayGoOn(*cloudSync, *account, uid)) co_return;
        std::map<QString, int> decisions;
        std::optional<firebase::DocumentSnapshot> cursor;
        constexpr int kPage = 100;
        while (true) {
            if (!legacyMayGoOn(*cloudSync, *account, uid)) co_return;
            firebase::Firestore *cloud = account->regionalDatabase();
            if (!cloud) co_return;
            // The cursor needs a fixed order to continue from; ordering by document id keeps pages
            // from overlapping.
            firebase::Query query = cloud->collection("users/" + uid + "/sessionList").orderBy(firebase::FieldPath::documentId()).limit(kPage);
            if (cursor) query = query.startAfterDocument(*cursor);
            firebase::QuerySnapshot page;
            {
                auto fetching = withTimeout(query.get(firebase::Source::Server), std::chrono::seconds(3));
                page = co_await std::move(fetching);
            }
            // A page served from the cache may be incomplete, so it ends the run.
            if (page.metadata().fromCache || !legacyMayGoOn(*cloudSync, *account, uid)) co_return;
            for (const firebase::DocumentSnapshot &doc : page.docs()) {
                // List entries without an undecided local row are passed over.
                if (!pending.count(doc.id())) continue;
                const std::optional<firebase::Map> data = doc.data();
                const firebase::Value *flag = data ? data->find(u"cloudSyncEnabled") : nullptr;
                // A false in the list is not taken as final: the session's own document is asked.
                // If that gives no decision, the row stays undecided.
                if (flag && flag->type() == firebase::ValueType::Boolean && !flag->toBool()) {
                    auto deciding = ownDecisionOf(account, uid, doc.id());
                    if (const std::optional<int> own = co_await std::move(deciding)) decisions[doc.id()] = *own;
                } else {
                    decisions[doc.id()] = 1;
                }
            }
            // A full page may have a successor: 250 entries come as 100, 100 and 50, while exactly
            // 200 need a third, empty page to end the loop.
            if (page.size() >= kPage) {
                cursor = page.docs().back();
                continue;
            }
            // Rows whose cloud id did not turn up in the list have no entry here and remain
            // undecided.
            if (decisions.empty() || !legacyMayGoOn(*cloudSync, *account, uid)) co_return;
            SQLite::Database *db = database();
            if (!db) throw std::runtime_error("Session database is not open");
            SQLite::Transaction transaction(*db);
            // As in the single check, the null condition leaves decisions alone that were made
            // while the pages were loading.
            SQLite::Statement update(*db, "UPDATE sessions SET cloud_upload_allowed = ? WHERE user_id = ? AND id = ? AND cloud_upload_allowed IS NULL");
            for (const auto &[cloudId, decision] : decisions) {
                for (qint64 id : pending[cloudId]) {
                    // SQLite does not accept new values on a statement that has run until it is
                    // reset.
                    update.reset();
                    update.bind(1, decision);
                    update.bind(2, uid.toStdString());
                    update.bind(3, static_cast<int64_t>(id));
                    update.exec();
                }
            }
            transaction.commit();
            co_return;
        }
    } catch (const firebase::FirebaseException &e) {
        // A denied permission ends the run without a log line. No error leaves this coroutine, so
        // callers that joined the run finish normally.
        if (e.code() != QLatin1String("permission-denied")) logger().w("Session legacy decision unavailable user_id=" + uid, e);
    } catch (const std::exception &e) {
        logger().w("Session legacy decision unavailable user_id=" + uid, e);
    }
}

// Answers with the loaded preference itself and not with the switch's enabled state, loading it
// first if needed.
QCoro::Task<bool> SessionUploadEligibility::captureAdmission() {
    // This copy keeps the switch alive during the wait below.
    const std::shared_ptr<SessionHistoryCloudSyncSwitch> sync = cloudSync_;
    if (!sync || !sync->isRegistered()) co_return false;
    // A loaded false is an answer too and returns at once; only a preference not yet loaded goes
    // on.
    if (const auto loaded = sync->loadedCloudSyncPreference()) co_return *loaded;
    try {
        auto load = withTimeout(sync->loadCloudSyncPreference(), std::chrono::seconds(3));
        co_await std::move(load);
        // The load's own result is not used, so the preference is read again. If it is still not
        // loaded, the answer is false, as it is after a time-out or an error.
        co_return sync->loadedCloudSyncPreference().value_or(false);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Session upload admission preference unavailable"), e);
        co_return false;
    }
}

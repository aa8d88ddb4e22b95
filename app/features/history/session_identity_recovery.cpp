/*
 * Works out which row of `sessions` a local id, an owner and a cloud id stand for, and sends
 * updates there. Classification tries the row with the given id first and goes through the cloud
 * id only when that row is absent or has another owner. The cloud lookup puts the preferred row in
 * front, and the functions here that call it act on that front row alone. The two retry paths
 * share updateRow and hand back an id only when exactly one row changed. No state is kept between
 * calls and no transaction is opened, so lookup and update are separate steps.
 */
#include "features/history/session_identity_recovery.h"
#include "features/history/session_record_ports.h"

#include "runtime/logger.h"

#include <QRegularExpression>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <stdexcept>

namespace session_identity {
namespace {

// What identifies a held session: its local id, its owner and its cloud id; all none without one.
struct HeldIdentity {
    std::optional<qint64> localId;
    std::optional<QString> userId;
    std::optional<QString> firestoreId;
};

// An absent session and a value that is not an object both give an empty identity, which compares
// unequal to any real id, so callers need no check of their own.
HeldIdentity identityOf(const std::optional<Json> &session) {
    if (!session || !session->is_object()) return {};
    const SessionRecord r = session_record::recordOf(*session);
    return {r.localId, r.userIdAsIdentity, r.firestoreIdAsIdentity};
}

// Blank text counts as no id: " abc " gives "abc", while "  " gives none and so cannot be used as
// a lookup key.
std::optional<QString> trimmedNonEmpty(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    const QString t = text->trimmed();
    if (t.isEmpty()) return std::nullopt;
    return t;
}

// One row of `sessions`, or none.
struct Row {
    std::optional<QString> userId;
    std::optional<QString> firestoreId;
};

// The owner is not part of the query; the caller checks it with belongsTo. No row gives an empty
// result, while a NULL column leaves only that field empty.
std::optional<Row> readRow(SQLite::Database &db, qint64 id) {
    SQLite::Statement q(db, "SELECT id, user_id, firestore_id FROM sessions WHERE id = ? LIMIT 1");
    q.bind(1, static_cast<int64_t>(id));
    if (!q.executeStep()) return std::nullopt;
    Row row;
    if (!q.getColumn(1).isNull()) row.userId = QString::fromStdString(q.getColumn(1).getString());
    if (!q.getColumn(2).isNull()) row.firestoreId = QString::fromStdString(q.getColumn(2).getString());
    return row;
}

// An unknown owner on either side is compatible; only two known and different users conflict.
bool belongsTo(const std::optional<QString> &rowUser, const std::optional<QString> &uid) {
    return !rowUser || !uid || *rowUser == *uid;
}

// JSON null becomes SQL NULL, booleans become 1 or 0, and arrays or objects are stored as their
// JSON text.
void bindValue(SQLite::Statement &q, int index, const Json &value) {
    if (value.is_null()) q.bind(index);
    else if (value.is_boolean()) q.bind(index, value.get<bool>() ? 1 : 0);
    else if (value.is_number_integer()) q.bind(index, static_cast<int64_t>(value.get<qint64>()));
    else if (value.is_number_float()) q.bind(index, value.get<double>());
    else if (value.is_string()) q.bind(index, value.get<std::string>());
    else q.bind(index, value.dump());
}

// Updates row `id` with `values`; the number of rows changed.
int updateRow(SQLite::Database &db, qint64 id, const Json &values) {
    // Column names cannot be bound as parameters, so each key must match this pattern before it
    // becomes part of the SQL text.
    static const QRegularExpression kColumn(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    // With no columns the SET list would be empty and the statement invalid, so this reports zero
    // changed rows without touching the database.
    if (!values.is_object() || values.empty()) return 0;
    std::string sql = "UPDATE sessions SET ";
    bool first = true;
    for (const auto &[key, _] : values.items()) {
        if (!kColumn.match(QString::fromStdString(key)).hasMatch())
            throw std::invalid_argument("not a column name: " + key);
        if (!first) sql += ", ";
        sql += "\"" + key + "\" = ?";
        first = false;
    }
    sql += " WHERE id = ?";
    SQLite::Statement q(db, sql);
    int index = 1;
    // This walks the object in the same order as the loop that wrote the placeholders, so value n
    // meets column n. With two values they take 1 and 2, and the id takes 3.
    for (const auto &[_, value] : values.items()) bindValue(q, index++, value);
    q.bind(index, static_cast<int64_t>(id));
    // SQLite counts a matched row as changed even if the new values equal the old ones, so 0 means
    // that no row has this id.
    return q.exec();
}

}  // namespace

std::vector<qint64> queryLocalIdsByCloudIdentity(SQLite::Database &database, const QString &firestoreId, const QString &uid,
                                                 std::optional<qint64> preferredLocalId) {
    // Unlike belongsTo, this needs an exact owner: rows whose user_id is NULL are not found.
    // Without a preferred id the order is whatever SQLite delivers.
    SQLite::Statement q(database, "SELECT id FROM sessions WHERE firestore_id = ? AND user_id = ?");
    q.bind(1, firestoreId.toStdString());
    q.bind(2, uid.toStdString());
    std::vector<qint64> ids;
    while (q.executeStep()) ids.push_back(q.getColumn(0).getInt64());
    if (ids.size() < 2 || !preferredLocalId) return ids;
    const auto it = std::find(ids.begin(), ids.end(), *preferredLocalId);
    // Only the preferred id moves and the others keep their order: 4, 7, 9 with 9 preferred
    // becomes 9, 4, 7.
    if (it != ids.end()) std::rotate(ids.begin(), it, it + 1);
    return ids;
}

std::optional<qint64> retryUpdateByCloudIdentity(SQLite::Database &database, const Json &values,
                                                 std::optional<qint64> preferredLocalId, const QString &firestoreId,
                                                 const QString &uid) {
    const std::vector<qint64> rows = queryLocalIdsByCloudIdentity(database, firestoreId, uid, preferredLocalId);
    if (rows.empty()) return std::nullopt;
    // None covers both an identity without a row and an update that changed nothing; the caller
    // cannot tell them apart.
    if (updateRow(database, rows.front(), values) != 1) return std::nullopt;
    return rows.front();
}

SessionIdentityClassification classifyIntSessionIdentifier(const std::optional<QString> &uid, SQLite::Database &database,
                                                           const std::vector<std::optional<Json>> &memoryCandidates,
                                                           qint64 localId) {
    std::optional<Json> memory;
    for (const auto &candidate : memoryCandidates) {
        const HeldIdentity held = identityOf(candidate);
        // A candidate without a local id fails this comparison too and is skipped.
        if (held.localId != localId) continue;
        // A candidate with the right id but another owner does not end the search; a later one may
        // still fit.
        if (belongsTo(held.userId, uid)) {
            memory = candidate;
            break;
        }
    }
    const std::optional<Row> row = readRow(database, localId);
    // A compatible row settles the matter: its cloud id is used even when it is blank and the copy
    // in memory has one.
    if (row && belongsTo(row->userId, uid)) return {localId, trimmedNonEmpty(row->firestoreId), memory};

    const std::optional<QString> memoryCloudId = trimmedNonEmpty(identityOf(memory).firestoreId);
    if (memoryCloudId) {
        std::optional<qint64> found;
        // Without a user the lookup cannot run; the cloud id is still returned, with no local id.
        if (uid) {
            const std::vector<qint64> rows = queryLocalIdsByCloudIdentity(database, *memoryCloudId, *uid, localId);
            if (!rows.empty()) found = rows.front();
        }
        return {found, memoryCloudId, memory};
    }
    // A row that exists at this point belongs to another user, so its id is withheld. Without any
    // row the id is passed back unchanged.
    return {row ? std::nullopt : std::optional<qint64>(localId), std::nullopt, memory};
}

ZeroRowUpdateRecovery recoverZeroRowUpdate(qint64 attemptedLocalId, const std::optional<QString> &uid,
                                           SQLite::Database &database, int rowsAffected,
                                           const std::optional<QString> &firestoreId,
                                           const std::optional<Json> &memorySession,
                                           std::optional<qint64> preferredLocalId, const Json &values) {
    std::optional<qint64> identityRow;
    std::optional<int> retryRows;
    std::optional<qint64> recovered;
    const std::optional<QString> cloudId = trimmedNonEmpty(firestoreId);
    // Only this retry depends on a zero count; the report below is logged on every call.
    if (rowsAffected == 0 && cloudId && uid) {
        const std::vector<qint64> rows =
            queryLocalIdsByCloudIdentity(database, *cloudId, *uid, preferredLocalId.value_or(attemptedLocalId));
        if (!rows.empty()) {
            identityRow = rows.front();
            retryRows = updateRow(database, *identityRow, values);
            // The id is returned only after a successful retry, whereas the report names the
            // identity row even if the retry failed.
            if (*retryRows == 1) recovered = identityRow;
        }
    }
    Json report = Json::object();
    report["attempted_local_id"] = attemptedLocalId;
    const HeldIdentity memory = identityOf(memorySession);
    report["memory_local_id"] = memory.localId ? Json(*memory.localId) : Json(nullptr);
    const std::optional<QString> &memoryCloud = memory.firestoreId;
    report["memory_firestore_id"] = memoryCloud ? Json(memoryCloud->toStdString()) : Json(nullptr);
    report["identity_row_local_id"] = identityRow ? Json(*identityRow) : Json(nullptr);
    report["identity_row_under_different_local_id"] = identityRow.has_value() && *identityRow != attemptedLocalId;
    report["rows_affected"] = rowsAffected;
    report["retry_rows_affected"] = retryRows ? Json(*retryRows) : Json(nullptr);
    Json keys = Json::array();
    // Only the column names are logged, not the values written to them.
    if (values.is_object())
        for (const auto &[key, _] : values.items()) keys.push_back(key);
    report["update_keys"] = keys;
    logger().e(QStringLiteral("TOPIC_BUG: Database update affected unexpected row count ") +
               QString::fromStdString(report.dump()));
    return {recovered};
}

// An entry may go if it is the deleted row itself, or if it shares the cloud id and has no other
// surviving row. With row 5 deleted, an entry with id 8 and the same cloud id stays when
// identityRowIds holds 8 and goes when it does not.
bool isConfirmedRemovalEvictable(const std::optional<Json> &memorySession, qint64 deletedLocalId,
                                 const std::vector<qint64> &identityRowIds, const QString &firestoreId) {
    if (!memorySession) return false;
    const HeldIdentity held = identityOf(memorySession);
    const std::optional<qint64> &id = held.localId;
    if (id == deletedLocalId) return true;
    // An entry without a cloud id compares unequal here and stays.
    if (held.firestoreId != firestoreId) return false;
    if (id && *id != deletedLocalId && std::find(identityRowIds.begin(), identityRowIds.end(), *id) != identityRowIds.end())
        return false;
    return true;
}

QString sessionIdForGeneration(const QString &sessionId, int generation) {
    if (generation == 0) return sessionId;
    return sessionId + QLatin1Char('-') + QString::number(generation);
}

}  // namespace session_identity

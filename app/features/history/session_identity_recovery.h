#pragma once

// Resolves disagreements between the session list in memory and the local `sessions` table, where
// a saved session is known by its local row id and its cloud id under one user: classifying an
// integer identifier before an update, recovering an update that hit no row through the cloud
// identity, and deciding which list entries a confirmed cloud deletion may drop. All database
// access goes to the handle the caller passes.
#include <QString>

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace SQLite {
class Database;
}

namespace session_identity {

using Json = nlohmann::ordered_json;

struct SessionIdentityClassification {
    std::optional<qint64> localId;
    std::optional<QString> firestoreId;  // trimmed, never empty
    std::optional<Json> memorySession;
};

struct ZeroRowUpdateRecovery {
    std::optional<qint64> localId;  // the row that finally took the update
};

// The ids of the rows carrying `firestoreId` for `uid`; with two or more, the first row whose id is
// `preferredLocalId` is moved to the front.
std::vector<qint64> queryLocalIdsByCloudIdentity(SQLite::Database &database, const QString &firestoreId, const QString &uid,
                                                 std::optional<qint64> preferredLocalId);

// Updates the first identity row with `values` (column → value); its id when exactly one row changed.
// Throws std::invalid_argument for a column name that is not a plain identifier.
std::optional<qint64> retryUpdateByCloudIdentity(SQLite::Database &database, const Json &values,
                                                 std::optional<qint64> preferredLocalId, const QString &firestoreId,
                                                 const QString &uid);

// `memoryCandidates`: the in-memory sessions with that id, the current and the selected session.
SessionIdentityClassification classifyIntSessionIdentifier(const std::optional<QString> &uid, SQLite::Database &database,
                                                           const std::vector<std::optional<Json>> &memoryCandidates,
                                                           qint64 localId);

// Retries an update that affected no row through the cloud identity and logs the mismatch.
ZeroRowUpdateRecovery recoverZeroRowUpdate(qint64 attemptedLocalId, const std::optional<QString> &uid,
                                           SQLite::Database &database, int rowsAffected,
                                           const std::optional<QString> &firestoreId,
                                           const std::optional<Json> &memorySession,
                                           std::optional<qint64> preferredLocalId, const Json &values);

bool isConfirmedRemovalEvictable(const std::optional<Json> &memorySession, qint64 deletedLocalId,
                                 const std::vector<qint64> &identityRowIds, const QString &firestoreId);

// The cloud id of a repeated import: the id itself for generation 0, else id + "-" + generation.
QString sessionIdForGeneration(const QString &sessionId, int generation);

}  // namespace session_identity

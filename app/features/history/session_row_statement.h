#pragma once

// How a sessions row write binds its values: the change set's columns in their order, and the
// values of the guard that session_record::rowWriteGuard names. The names stay in the mapping file.
#include "features/history/session_record_ports.h"

#include <QString>

#include <string>

#include <nlohmann/json.hpp>

namespace SQLite {
class Statement;
}

namespace session_record {

// "a = ?, b = ?" for the row change set, and its values bound from `index` on.
std::string columnAssignments(const nlohmann::ordered_json &row);
void bindColumnValues(SQLite::Statement &statement, int &index, const nlohmann::ordered_json &row);

// The values of rowWriteGuard's condition, bound from `index` on.
void bindRowWriteGuard(SQLite::Statement &statement, int &index, const SessionPatch &patch, bool teamArtifactWrite, qint64 localId,
                       const QString &artifactOwnerUid, const QString &cloudId);

}  // namespace session_record

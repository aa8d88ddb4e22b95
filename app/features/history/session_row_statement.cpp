// A sessions row write's statement: its change set and its guard bound as values, in the order
// the mapping file's assignments and guard name them.
#include "features/history/session_row_statement.h"

#include <SQLiteCpp/SQLiteCpp.h>

namespace session_record {

using Json = nlohmann::ordered_json;

std::string columnAssignments(const Json &row) {
    std::string sets;
    for (auto it = row.begin(); it != row.end(); ++it) {
        // Column names are the mapping file's own keys, never outside text.
        if (!sets.empty()) sets += ", ";
        sets += it.key() + " = ?";
    }
    return sets;
}

void bindColumnValues(SQLite::Statement &q, int &index, const Json &row) {
    for (auto it = row.begin(); it != row.end(); ++it, ++index) {
        const Json &v = it.value();
        if (v.is_null()) q.bind(index);
        else if (v.is_number_integer()) q.bind(index, static_cast<int64_t>(v.get<qint64>()));
        else if (v.is_number()) q.bind(index, v.get<double>());
        else if (v.is_boolean()) q.bind(index, v.get<bool>() ? 1 : 0);
        else if (v.is_string()) q.bind(index, v.get<std::string>());
        else q.bind(index, v.dump());
    }
}

void bindRowWriteGuard(SQLite::Statement &q, int &index, const SessionPatch &u, bool teamArtifactWrite, qint64 localId,
                       const QString &artifactOwnerUid, const QString &cloudId) {
    q.bind(index++, static_cast<int64_t>(localId));
    if (u.expectedTopicFirestoreId) {
        q.bind(index++, u.expectedTopicFirestoreId->toStdString());
        if (u.expectedTopicOrgId) q.bind(index++, u.expectedTopicOrgId->toStdString());
        else q.bind(index++);
    }
    if (teamArtifactWrite) {
        q.bind(index++, artifactOwnerUid.toStdString());
        q.bind(index++, cloudId.toStdString());
    }
    if (u.expectedTranscript) q.bind(index++, u.expectedTranscript->toStdString());
}

}  // namespace session_record

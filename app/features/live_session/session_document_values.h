#pragma once

// The value forms of a session's cloud document: JSON turned into document values, the document as
// the cloud sync setting lets it go up, and the local row a full upload completes it from.
#include <QString>

#include <optional>

#include <nlohmann/json.hpp>

#include "firebase/value.h"

namespace firebase {
class DocumentSnapshot;
}
namespace SQLite {
class Database;
}

namespace session_document {

// A JSON value (a turn list, a snapshot) in the document's value form.
firebase::Value toValue(const nlohmann::ordered_json &json);
// A JSON object in the document's map form (none of its values is dropped).
firebase::Map documentMap(const nlohmann::ordered_json &object);

// The session document as cloud sync allows it: everything, or only the metadata keys.
firebase::Map sessionDocumentForSync(const firebase::Map &document, bool contentAllowed);

// Whether a snapshot is missing the header: no document, no data, or no startTime value.
bool headerNeeded(const firebase::DocumentSnapshot &snapshot);

// The columns of the user's local session row that a full upload reads.
struct LocalSessionRow {
    std::optional<QString> topicFirestoreId;
    std::optional<QString> topicOrgId;
    std::optional<QString> transcript;
    std::optional<QString> transcriptSegments;
    std::optional<QString> speakerMap;
    std::optional<QString> date;
};

std::optional<LocalSessionRow> readLocalRow(SQLite::Database *db, const QString &uid, const QString &firestoreId);

}  // namespace session_document

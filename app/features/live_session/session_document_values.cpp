#include "features/live_session/session_document_values.h"

#include "firebase/firestore.h"

#include <SQLiteCpp/SQLiteCpp.h>

using firebase::Map;
using firebase::Value;

namespace {

const QStringList kSyncOffKeys = {"userId",    "firestoreId", "deviceId",         "appVersion",  "appPlatform",
                                  "startTime", "duration",    "createdAt",        "cloudSyncEnabled", "topicId",
                                  "topicOrgId", "suggestedTopicId", "sessionType", "customSessionTypeId",
                                  "transcriptSource", "importType"};

std::optional<QString> textColumn(SQLite::Statement &q, int column) {
    if (q.getColumn(column).isNull()) return std::nullopt;
    return QString::fromStdString(q.getColumn(column).getString());
}

}  // namespace

namespace session_document {

Value toValue(const nlohmann::ordered_json &json) {
    switch (json.type()) {
    case nlohmann::ordered_json::value_t::null: return Value();
    case nlohmann::ordered_json::value_t::boolean: return Value(json.get<bool>());
    case nlohmann::ordered_json::value_t::number_integer: return Value(json.get<qint64>());
    case nlohmann::ordered_json::value_t::number_unsigned: return Value(qint64(json.get<quint64>()));
    case nlohmann::ordered_json::value_t::number_float: return Value(json.get<double>());
    case nlohmann::ordered_json::value_t::string: return Value(QString::fromStdString(json.get<std::string>()));
    case nlohmann::ordered_json::value_t::array: {
        firebase::Array array;
        for (const auto &e : json) array.push_back(toValue(e));
        return Value(std::move(array));
    }
    case nlohmann::ordered_json::value_t::object: return Value(documentMap(json));
    default: return Value();
    }
}

firebase::Map documentMap(const nlohmann::ordered_json &object) {
    Map map;
    if (!object.is_object()) return map;
    for (const auto &[k, v] : object.items()) map.set(QString::fromStdString(k), toValue(v));
    return map;
}

Map sessionDocumentForSync(const Map &document, bool contentAllowed) {
    if (contentAllowed) return document;
    Map kept;
    for (const auto &[key, value] : document)
        if (kSyncOffKeys.contains(key)) kept.set(key, value);
    return kept;
}

std::optional<LocalSessionRow> readLocalRow(SQLite::Database *db, const QString &uid, const QString &firestoreId) {
    if (!db) return std::nullopt;
    SQLite::Statement q(*db,
                        "SELECT topic_firestore_id, topic_org_id, transcript, transcript_segments, speaker_map, date "
                        "FROM sessions WHERE user_id = ? AND firestore_id = ? LIMIT 1");
    q.bind(1, uid.toStdString());
    q.bind(2, firestoreId.toStdString());
    if (!q.executeStep()) return std::nullopt;
    return LocalSessionRow{textColumn(q, 0), textColumn(q, 1), textColumn(q, 2),
                           textColumn(q, 3), textColumn(q, 4), textColumn(q, 5)};
}

bool headerNeeded(const firebase::DocumentSnapshot &snapshot) {
    if (!snapshot.exists() || snapshot.data().isEmpty()) return true;
    const Value *start = snapshot.data().find(u"startTime");
    return !start || start->isNull();
}

}  // namespace session_document

#pragma once

#include <QString>

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "features/topics/topic_ports.h"

namespace SQLite {
class Column;
class Database;
class Statement;
}

// The reads and writes of table `topics` that the topic list and its cloud roles share. Every
// one is scoped to the user's own rows (`user_id`); database failures reach the caller.
namespace topic_rows {

// A column as JSON: null, integer, real or text.
nlohmann::ordered_json columnJson(const SQLite::Column &column);
// The statement's current row as a map of column name to value.
nlohmann::ordered_json rowJson(SQLite::Statement &statement);
// Binds a row value: null, integer and text as they are, anything else as its JSON text.
void bindJson(SQLite::Statement &statement, int index, const nlohmann::ordered_json &value);

// Inserts a row map (its `id` left out when null) with replace on conflict; the new row id.
qint64 insertRow(SQLite::Database &db, const nlohmann::ordered_json &row);
std::optional<nlohmann::ordered_json> readRow(SQLite::Database &db, qint64 id, const QString &uid);
// The user's readable rows, newest `updated_at` first; a row that cannot be read is skipped
// with a warning.
std::vector<Topic> readLocalTopics(SQLite::Database &db, const QString &uid);
// The user's own stored topic (the row with its user id), with what the schema ties to it but the
// connection does not enforce (foreign keys are off): the user's sessions filed under it leave it
// and its chat rows go, all at once.
void deleteTopicRow(SQLite::Database &db, qint64 topicId, const QString &uid);

// The user's row that names the cloud document by its confirmed or reserved id.
std::optional<Topic> storedTopicForDocument(SQLite::Database &db, const QString &documentId, const QString &uid);
// Inserts the row of a cloud document unless a row already names it; the new row id.
std::optional<qint64> insertCloudTopicIfAbsent(SQLite::Database &db, const QString &documentId, const nlohmann::ordered_json &row,
                                               const QString &uid);
// The newer cloud document's fields over the local topic's identity and use-other-sessions choice.
Topic cloudFieldsOver(const Topic &cloudTopic, const Topic &local);
// Writes the cloud-held fields of a merged topic into its row; the identity columns and the
// use-other-sessions pair are left alone.
void writeCloudFields(SQLite::Database &db, const Topic &merged, const QString &uid);

}  // namespace topic_rows

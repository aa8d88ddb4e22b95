#include "features/topics/topic_rows.h"

#include "runtime/logger.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <SQLiteCpp/Savepoint.h>

#include <string>

namespace topic_rows {

using Json = nlohmann::ordered_json;

Json columnJson(const SQLite::Column &column) {
    if (column.isNull()) return nullptr;
    if (column.isInteger()) return column.getInt64();
    if (column.isFloat()) return column.getDouble();
    return column.getString();
}

Json rowJson(SQLite::Statement &statement) {
    Json row = Json::object();
    for (int i = 0; i < statement.getColumnCount(); ++i) row[statement.getColumnName(i)] = columnJson(statement.getColumn(i));
    return row;
}

void bindJson(SQLite::Statement &statement, int index, const Json &value) {
    if (value.is_null()) statement.bind(index);
    else if (value.is_number_integer()) statement.bind(index, static_cast<int64_t>(value.get<qint64>()));
    else if (value.is_string()) statement.bind(index, value.get<std::string>());
    else statement.bind(index, value.dump());
}

qint64 insertRow(SQLite::Database &db, const Json &row) {
    std::string columns;
    std::string marks;
    std::vector<const Json *> values;
    for (const auto &[key, value] : row.items()) {
        if (key == "id" && value.is_null()) continue;
        columns += (columns.empty() ? "" : ", ") + key;
        marks += marks.empty() ? "?" : ", ?";
        values.push_back(&value);
    }
    // The column names come from the record's own row form, never from outside input.
    SQLite::Statement insert(db, "INSERT OR REPLACE INTO topics (" + columns + ") VALUES (" + marks + ")");
    for (std::size_t i = 0; i < values.size(); ++i) bindJson(insert, int(i + 1), *values[i]);
    insert.exec();
    return db.getLastInsertRowid();
}

std::optional<Json> readRow(SQLite::Database &db, qint64 id, const QString &uid) {
    SQLite::Statement q(db, "SELECT * FROM topics WHERE id = ? AND user_id = ? LIMIT 1");
    q.bind(1, static_cast<int64_t>(id));
    q.bind(2, uid.toStdString());
    if (!q.executeStep()) return std::nullopt;
    return rowJson(q);
}

std::vector<Topic> readLocalTopics(SQLite::Database &db, const QString &uid) {
    std::vector<Topic> topics;
    SQLite::Statement q(db, "SELECT * FROM topics WHERE user_id = ? ORDER BY updated_at DESC");
    q.bind(1, uid.toStdString());
    while (q.executeStep()) {
        const Json row = rowJson(q);
        try {
            topics.push_back(Topic::fromMap(row));
        } catch (const std::exception &e) {
            // One unreadable row must not hide the others.
            logger().w("Skipped unreadable topic row " + QString::fromStdString(row.value("id", Json()).dump()), e);
        }
    }
    return topics;
}

void deleteTopicRow(SQLite::Database &db, qint64 topicId, const QString &uid) {
    SQLite::Savepoint savepoint(db, "topic_delete");
    SQLite::Statement unfile(db, "UPDATE sessions SET topic_id = NULL, topic_firestore_id = NULL WHERE topic_org_id IS NULL AND "
                                 "topic_id = ? AND user_id = ?");
    unfile.bind(1, static_cast<int64_t>(topicId));
    unfile.bind(2, uid.toStdString());
    unfile.exec();
    SQLite::Statement chat(db, "DELETE FROM topic_chat_items WHERE topic_id IN (SELECT id FROM topics WHERE id = ? AND user_id = ?)");
    chat.bind(1, static_cast<int64_t>(topicId));
    chat.bind(2, uid.toStdString());
    chat.exec();
    SQLite::Statement remove(db, "DELETE FROM topics WHERE id = ? AND user_id = ?");
    remove.bind(1, static_cast<int64_t>(topicId));
    remove.bind(2, uid.toStdString());
    remove.exec();
    savepoint.release();
}

std::optional<Topic> storedTopicForDocument(SQLite::Database &db, const QString &documentId, const QString &uid) {
    SQLite::Statement q(db, "SELECT * FROM topics WHERE user_id = ? AND (firestore_id = ? OR sync_doc_id = ?) LIMIT 1");
    q.bind(1, uid.toStdString());
    q.bind(2, documentId.toStdString());
    q.bind(3, documentId.toStdString());
    if (!q.executeStep()) return std::nullopt;
    return Topic::fromMap(rowJson(q));
}

std::optional<qint64> insertCloudTopicIfAbsent(SQLite::Database &db, const QString &documentId, const Json &row, const QString &uid) {
    SQLite::Transaction transaction(db);
    SQLite::Statement q(db, "SELECT id FROM topics WHERE user_id = ? AND (firestore_id = ? OR sync_doc_id = ?) LIMIT 1");
    q.bind(1, uid.toStdString());
    q.bind(2, documentId.toStdString());
    q.bind(3, documentId.toStdString());
    if (q.executeStep()) return std::nullopt;
    const qint64 id = insertRow(db, row);
    transaction.commit();
    return id;
}

Topic cloudFieldsOver(const Topic &cloudTopic, const Topic &local) {
    Topic merged = cloudTopic;
    merged.id = local.id;
    merged.userId = local.userId;
    merged.firestoreId = local.firestoreId;
    merged.syncDocId = local.syncDocId;
    merged.useOtherSessions = local.useOtherSessions;
    merged.useOtherSessionsChangedAt = local.useOtherSessionsChangedAt;
    merged.orgId.reset();
    return merged;
}

void writeCloudFields(SQLite::Database &db, const Topic &merged, const QString &uid) {
    const Json update = merged.toMap();
    SQLite::Statement write(db, "UPDATE topics SET name = ?, description = ?, color = ?, icon_name = ?, created_at = ?, "
                                "updated_at = ?, session_count = ?, last_session_date = ?, cached_overview = ?, "
                                "overview_updated_at = ?, dominant_session_type = ?, topic_context = ?, "
                                "topic_context_updated_at = ?, is_shared = ?, share_meta = ?, owner_id = ?, is_starred = ? "
                                "WHERE id = ? AND user_id = ?");
    int index = 1;
    for (const char *key : {"name", "description", "color", "icon_name", "created_at", "updated_at", "session_count", "last_session_date",
                            "cached_overview", "overview_updated_at", "dominant_session_type", "topic_context",
                            "topic_context_updated_at", "is_shared", "share_meta", "owner_id", "is_starred"})
        bindJson(write, index++, update[key]);
    write.bind(index++, static_cast<int64_t>(*merged.id));
    write.bind(index, uid.toStdString());
    write.exec();
}

}  // namespace topic_rows

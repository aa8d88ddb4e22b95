/*
 * Works out which topic an exported session is filed under and whether that topic's insights may
 * go out with it. The session maps are asked first, and an organisation id in either settles the
 * topic without opening the database. Otherwise the user's stored session row has the last word
 * over the local map. The permission check then takes such a tuple and needs consent from both the
 * given topic document and the stored topic row. Errors are logged and end in the cautious answer:
 * no tuple, or false.
 */
#include "features/topics/session_export_topic.h"

#include "features/topics/topic_ports.h"
#include "runtime/logger.h"

#include <SQLiteCpp/SQLiteCpp.h>

using Json = nlohmann::ordered_json;

namespace {

std::optional<QString> nonBlank(const Json &map, const char *key) {
    // The contains() test must come before the indexing, because operator[] on a const Json
    // requires the key to exist.
    if (!map.is_object() || !map.contains(key) || !map[key].is_string()) return std::nullopt;
    const QString text = QString::fromStdString(map[key].get<std::string>());
    if (text.trimmed().isEmpty()) return std::nullopt;
    return text;
}

// Ids may arrive as numbers or text: 7, 7.0 and " 7 " all give 7, while 7.5 and "7a" give none.
std::optional<qint64> wholeNumber(const Json &map, const char *key) {
    if (!map.is_object() || !map.contains(key)) return std::nullopt;
    const Json &v = map[key];
    if (v.is_number_integer()) return v.get<qint64>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // The cast drops the fraction, so 7.5 becomes 7, differs from the original and is refused.
        if (d == double(qint64(d))) return qint64(d);
        return std::nullopt;
    }
    if (v.is_string()) {
        bool ok = false;
        const qint64 parsed = QString::fromStdString(v.get<std::string>()).trimmed().toLongLong(&ok);
        if (ok) return parsed;
    }
    return std::nullopt;
}

std::optional<QString> columnText(const SQLite::Column &c) {
    if (c.isNull()) return std::nullopt;
    const QString text = QString::fromStdString(c.getString());
    if (text.trimmed().isEmpty()) return std::nullopt;
    return text;
}

// Keeps the column's stored type, so the topic decoder sees null, a number or text as the row
// holds it.
Json columnJson(const SQLite::Column &c) {
    if (c.isNull()) return nullptr;
    if (c.isInteger()) return c.getInt64();
    if (c.isFloat()) return c.getDouble();
    return c.getString();
}

// The user's stored row of the session, by local id (else by cloud id). A row found by local id
// that now names another cloud document is not the session being exported.
std::optional<topics::ExportTopicTuple> storedTuple(SQLite::Database &db, const QString &uid, std::optional<qint64> localId,
                                                    const std::optional<QString> &cloudId) {
    if (!localId && !cloudId) return std::nullopt;
    SQLite::Statement q(db, std::string("SELECT firestore_id, topic_id, topic_firestore_id, topic_org_id FROM sessions WHERE user_id = ? AND ") +
                                (localId ? "id = ?" : "firestore_id = ?") + " LIMIT 1");
    q.bind(1, uid.toStdString());
    // This choice must match the one in the SQL above. Without a local id the cloud id is present,
    // since the first check returned when both were missing.
    if (localId) q.bind(2, static_cast<int64_t>(*localId));
    else q.bind(2, cloudId->toStdString());
    if (!q.executeStep()) return std::nullopt;
    const std::optional<QString> rowCloudId = columnText(q.getColumn(0));
    // Needs both cloud ids: a row that has none yet is accepted. Throwing, rather than returning
    // none, keeps the caller from falling back to the local map's topic.
    if (localId && cloudId && rowCloudId && *rowCloudId != *cloudId) throw std::logic_error("Session destination identity changed");
    topics::ExportTopicTuple tuple;
    const SQLite::Column topicId = q.getColumn(1);
    // A topic id stored as text is parsed, so "15" gives 15. Text that is no number leaves topicId
    // unset, and the cloud id below may still name the topic.
    if (topicId.isInteger()) tuple.topicId = topicId.getInt64();
    else if (!topicId.isNull()) {
        bool ok = false;
        const qint64 parsed = QString::fromStdString(topicId.getString()).trimmed().toLongLong(&ok);
        if (ok) tuple.topicId = parsed;
    }
    tuple.topicFirestoreId = columnText(q.getColumn(2));
    tuple.orgId = columnText(q.getColumn(3));
    return tuple;
}

}  // namespace

topics::ExportTopicTuple SessionExportTopics::tupleOf(const Json &session) {
    topics::ExportTopicTuple tuple;
    tuple.orgId = nonBlank(session, "topic_org_id");
    if (!tuple.orgId) tuple.orgId = nonBlank(session, "topicOrgId");
    tuple.topicId = wholeNumber(session, "topic_id");
    tuple.topicFirestoreId = nonBlank(session, "topic_firestore_id");
    // Despite its name, `topicId` is read as a cloud id and so must be text; a number there is
    // ignored.
    if (!tuple.topicFirestoreId) tuple.topicFirestoreId = nonBlank(session, "topicId");
    return tuple;
}

QCoro::Task<std::optional<topics::ExportTopicTuple>> SessionExportTopics::sessionExportTopicTuple(Json cloudSession, Json localSession,
                                                                                                  QString uid) {
    // Copied: the coroutine must not reach back into the object after a wait.
    const DatabaseSource database = database_;
    try {
        const topics::ExportTopicTuple cloud = tupleOf(cloudSession);
        // The cloud map is used only for its organisation id. Without one, its other topic ids are
        // dropped and the local map and the stored row decide.
        if (cloud.orgId) co_return cloud;
        const topics::ExportTopicTuple local = tupleOf(localSession);
        if (local.orgId) co_return local;
        if (!database) throw std::runtime_error("no session database");
        QCoro::Task<SQLite::Database *> opening = database();
        SQLite::Database *db = co_await std::move(opening);
        if (!db) throw std::runtime_error("the session database is not ready");
        const std::optional<qint64> localId = wholeNumber(localSession, "id");
        std::optional<QString> cloudId = nonBlank(localSession, "firestore_id");
        const std::optional<topics::ExportTopicTuple> stored = storedTuple(*db, uid, localId, cloudId);
        // The row replaces the local tuple as a whole, even when empty: a map still saying
        // topic_id 3 over a row with no topic gives an empty tuple. The local tuple stands only
        // when no row was found.
        co_return stored.value_or(local);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Local export Session Topic unavailable (%1)").arg(LogError::typeNameOf(e)));
    }
    // None means the topic could not be determined, which differs from an empty tuple, a session
    // without a topic.
    co_return std::nullopt;
}

QCoro::Task<bool> SessionExportTopics::exportedSessionMayAttachTopicInsights(Json topicDocument, QString topicFirestoreId,
                                                                             topics::ExportTopicTuple tuple, QString uid) {
    const DatabaseSource database = database_;
    try {
        if (tuple.orgId) co_return false;
        // Only an answer equal to true goes on, and a refusal here spares opening the database.
        if (Topic::decodeOwnedUseOtherSessions(topicDocument) != true) co_return false;
        // A tuple without a cloud id cannot be compared here and goes on to the row lookup.
        if (tuple.topicFirestoreId && *tuple.topicFirestoreId != topicFirestoreId) co_return false;
        if (!database) throw std::runtime_error("no session database");
        QCoro::Task<SQLite::Database *> opening = database();
        SQLite::Database *db = co_await std::move(opening);
        if (!db) throw std::runtime_error("the session database is not ready");
        // The local id wins when the tuple has one. Otherwise the tuple's cloud id is used, or the
        // document's id when the tuple names no topic.
        const bool byLocalId = tuple.topicId.has_value();
        SQLite::Statement q(*db, std::string("SELECT use_other_sessions, use_other_sessions_changed_at FROM topics WHERE user_id = ? AND ") +
                                     (byLocalId ? "id = ?" : "firestore_id = ?") + " LIMIT 1");
        q.bind(1, uid.toStdString());
        if (byLocalId) q.bind(2, static_cast<int64_t>(*tuple.topicId));
        else q.bind(2, tuple.topicFirestoreId.value_or(topicFirestoreId).toStdString());
        // With no stored row, the document's consent suffices only if the tuple names no topic. A
        // tuple with topicId 3 and no row 3 gives false, because the user's stored choice cannot
        // be confirmed.
        if (!q.executeStep()) co_return !tuple.topicId && !tuple.topicFirestoreId;
        const Json row = {{"use_other_sessions", columnJson(q.getColumn(0))}, {"use_other_sessions_changed_at", columnJson(q.getColumn(1))}};
        // The stored choice can still withdraw consent: a document saying true over a row saying
        // false gives false.
        co_return Topic::decodeOwnedUseOtherSessions(row) == true;
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Local export Topic policy unavailable (%1)").arg(LogError::typeNameOf(e)));
    }
    co_return false;
}

#include "features/chat/session_chat_store.h"

#include "runtime/json_variant.h"

#include "runtime/clock.h"

#include <QPointer>

#include <SQLiteCpp/SQLiteCpp.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

QString textOf(const Json &value) { return QString::fromStdString(value.get<std::string>()); }

std::string dumpJson(const Json &value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Any metadata value as text: strings as they are, other values in their JSON form; none for null.
std::optional<QString> valueAsText(const Json &value) {
    if (value.is_null()) return std::nullopt;
    if (value.is_string()) return textOf(value);
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    return QString::fromStdString(dumpJson(value));
}

// Any number as an integer: a fraction is cut off, values beyond the range end at its limits.
qint64 integerOf(const Json &value) {
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        return u > std::uint64_t(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(u);
    }
    if (value.is_number_integer()) return value.get<qint64>();
    if (!value.is_number_float()) return 0;
    return JsonVariant::truncatedInteger(value.get<double>());
}

bool isTrue(const Json &object, const char *key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

void bindOptional(SQLite::Statement &q, int index, const std::optional<QString> &text) {
    if (text) {
        q.bind(index, text->toStdString());
    } else {
        q.bind(index);
    }
}

// A row map's field of the expected kind; `what` names the kind in the error.
const Json &fieldOf(const Json &row, const char *key, bool (Json::*isKind)() const noexcept, bool nullable) {
    static const Json null;
    const auto it = row.find(key);
    if (it == row.end() || it->is_null()) {
        if (nullable) return null;
        throw std::invalid_argument(std::string("chat row without ") + key);
    }
    if (!((*it).*isKind)()) throw std::invalid_argument(std::string("chat row field of the wrong type: ") + key);
    return *it;
}

}  // namespace

SessionChatRow SessionChatRow::fromCloudDocument(const Json &document) {
    SessionChatRow row;
    const Json empty = Json::object();
    const Json &doc = document.is_object() ? document : empty;
    std::optional<Json> metadata;
    if (const auto it = doc.find("metadata"); it != doc.end() && it->is_object()) metadata = *it;

    if (metadata && isTrue(*metadata, "isSystemMessage")) {
        row.role = QStringLiteral("system");
    } else {
        row.role = isTrue(doc, "isUser") ? QStringLiteral("user") : QStringLiteral("assistant");
    }
    if (metadata) {
        const char *key = row.role == u"system" ? "messageId" : "requestId";
        if (const auto it = metadata->find(key); it != metadata->end()) row.requestId = valueAsText(*it);
        if (row.requestId && row.requestId->isEmpty()) row.requestId.reset();
    }
    if (row.requestId) {
        row.id = *row.requestId + u':' + row.role;
    } else {
        const auto it = doc.find("id");
        row.id = QStringLiteral("doc:") + (it != doc.end() && it->is_string() ? textOf(*it) : QString());
    }
    if (const auto it = doc.find("text"); it != doc.end() && it->is_string()) row.text = textOf(*it).trimmed();
    if (const auto it = doc.find("order"); it != doc.end()) row.orderValue = integerOf(*it);
    if (const auto it = doc.find("timestamp"); it != doc.end() && it->is_number_integer()) {
        if (!it->is_number_unsigned() || it->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max()))
            row.timestampMs = it->get<qint64>();
    }
    if (metadata) row.metadataJson = QString::fromStdString(dumpJson(*metadata));
    return row;
}

Json SessionChatRow::toJson() const {
    Json j = Json::object();
    j["id"] = id.toStdString();
    j["role"] = role.toStdString();
    j["text"] = text.toStdString();
    j["order_value"] = orderValue;
    j["timestamp_ms"] = timestampMs ? Json(*timestampMs) : Json(nullptr);
    j["request_id"] = requestId ? Json(requestId->toStdString()) : Json(nullptr);
    j["metadata_json"] = metadataJson ? Json(metadataJson->toStdString()) : Json(nullptr);
    return j;
}

SessionChatStore::SessionChatStore(DatabaseSource database, NowMs now, QObject *parent)
    : QObject(parent), database_(std::move(database)), now_(std::move(now)) {
    if (!now_) now_ = [] { return Clock::instance().now().toMSecsSinceEpoch(); };
}

SessionChatStore &SessionChatStore::instance() {
    static SessionChatStore *shared = new SessionChatStore([]() -> QCoro::Task<SQLite::Database *> {
        throw std::runtime_error("The chat database is not available");
        co_return nullptr;
    });
    return *shared;
}

void SessionChatStore::createTables(SQLite::Database &database) {
    database.exec(
        "CREATE TABLE IF NOT EXISTS session_chat_messages (\n"
        "  user_id TEXT NOT NULL,\n"
        "  session_local_id INTEGER NOT NULL,\n"
        "  id TEXT NOT NULL,\n"
        "  role TEXT NOT NULL,\n"
        "  text TEXT NOT NULL,\n"
        "  order_value INTEGER NOT NULL,\n"
        "  timestamp_ms INTEGER,\n"
        "  request_id TEXT,\n"
        "  metadata_json TEXT,\n"
        "  PRIMARY KEY (user_id, session_local_id, id)\n"
        ")");
    database.exec(
        "CREATE INDEX IF NOT EXISTS idx_session_chat_messages_scope ON session_chat_messages(user_id, session_local_id)");
    database.exec(
        "CREATE TABLE IF NOT EXISTS session_chat_cloud_sweep (\n"
        "  user_id TEXT NOT NULL,\n"
        "  session_local_id INTEGER NOT NULL,\n"
        "  swept_at_ms INTEGER NOT NULL,\n"
        "  PRIMARY KEY (user_id, session_local_id)\n"
        ")");
}

void SessionChatStore::insertRows(SQLite::Database &transaction, const SessionChatScope &scope, const std::vector<Json> &rows,
                                  const StillCurrent &stillCurrent) {
    // Databases that reached the current schema before these tables existed get them here.
    createTables(transaction);
    SQLite::Statement existing(transaction,
                               "SELECT text, timestamp_ms FROM session_chat_messages "
                               "WHERE user_id = ? AND session_local_id = ? AND id = ?");
    SQLite::Statement insert(transaction,
                             "INSERT INTO session_chat_messages "
                             "(user_id, session_local_id, id, role, text, order_value, timestamp_ms, request_id, metadata_json) "
                             "SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9 "
                             "WHERE EXISTS (SELECT 1 FROM sessions WHERE id = ?2 AND user_id = ?1)");
    SQLite::Statement update(transaction,
                             "UPDATE session_chat_messages SET text = ?, timestamp_ms = ? "
                             "WHERE user_id = ? AND session_local_id = ? AND id = ?");
    const std::string user = scope.userId.toStdString();
    const auto localId = static_cast<int64_t>(scope.sessionLocalId);
    for (const Json &row : rows) {
        if (stillCurrent && !stillCurrent()) return;
        if (!row.is_object()) throw std::invalid_argument("chat row that is not a map");
        const std::string id = fieldOf(row, "id", &Json::is_string, false).get<std::string>();
        const std::string role = fieldOf(row, "role", &Json::is_string, false).get<std::string>();
        const QString text = textOf(fieldOf(row, "text", &Json::is_string, false));
        const qint64 order = fieldOf(row, "order_value", &Json::is_number_integer, false).get<qint64>();
        const Json &timestamp = fieldOf(row, "timestamp_ms", &Json::is_number_integer, true);
        const Json &requestId = fieldOf(row, "request_id", &Json::is_string, true);
        const Json &metadata = fieldOf(row, "metadata_json", &Json::is_string, true);

        existing.reset();
        existing.bind(1, user);
        existing.bind(2, localId);
        existing.bind(3, id);
        if (existing.executeStep()) {
            // Never replaced: the longer text wins (a tie goes to the new one), the first timestamp stays.
            const QString storedText = QString::fromStdString(existing.getColumn(0).getString());
            const bool storedHasTime = !existing.getColumn(1).isNull();
            const bool takeText = text.trimmed().size() >= storedText.trimmed().size();
            const bool takeTime = !storedHasTime && !timestamp.is_null();
            if (!takeText && !takeTime) continue;
            update.reset();
            update.bind(1, (takeText ? text : storedText).toStdString());
            if (takeTime) {
                update.bind(2, static_cast<int64_t>(timestamp.get<qint64>()));
            } else if (storedHasTime) {
                update.bind(2, static_cast<int64_t>(existing.getColumn(1).getInt64()));
            } else {
                update.bind(2);
            }
            update.bind(3, user);
            update.bind(4, localId);
            update.bind(5, id);
            update.exec();
            continue;
        }
        insert.reset();
        insert.bind(1, user);
        insert.bind(2, localId);
        insert.bind(3, id);
        insert.bind(4, role);
        insert.bind(5, text.toStdString());
        insert.bind(6, static_cast<int64_t>(order));
        if (timestamp.is_null()) {
            insert.bind(7);
        } else {
            insert.bind(7, static_cast<int64_t>(timestamp.get<qint64>()));
        }
        bindOptional(insert, 8, requestId.is_null() ? std::nullopt : std::optional<QString>(textOf(requestId)));
        bindOptional(insert, 9, metadata.is_null() ? std::nullopt : std::optional<QString>(textOf(metadata)));
        insert.exec();  // no row when the session is gone or another user's
    }
}

QCoro::Task<void> SessionChatStore::ingestCloud(SessionChatScope scope, std::vector<Json> documents, bool completeServerRead,
                                                StillCurrent stillCurrent) {
    std::vector<Json> rows;
    rows.reserve(documents.size());
    for (const Json &document : documents) rows.push_back(SessionChatRow::fromCloudDocument(document).toJson());
    QPointer self(this);
    const DatabaseSource source = database_;
    QCoro::Task<SQLite::Database *> opening = source();
    SQLite::Database *db = co_await std::move(opening);
    if (!self) co_return;
    if (stillCurrent && !stillCurrent()) co_return;
    if (!db) throw std::runtime_error("The chat database is not available");
    {
        SQLite::Transaction transaction(*db);
        insertRows(*db, scope, rows, stillCurrent);
        if (completeServerRead && (!stillCurrent || stillCurrent())) {
            SQLite::Statement mark(*db,
                                   "INSERT INTO session_chat_cloud_sweep (user_id, session_local_id, swept_at_ms) "
                                   "SELECT ?1, ?2, ?3 WHERE EXISTS (SELECT 1 FROM sessions WHERE id = ?2 AND user_id = ?1) "
                                   "ON CONFLICT(user_id, session_local_id) DO UPDATE SET swept_at_ms = excluded.swept_at_ms");
            mark.bind(1, scope.userId.toStdString());
            mark.bind(2, static_cast<int64_t>(scope.sessionLocalId));
            mark.bind(3, static_cast<int64_t>(now_()));
            mark.exec();
        }
        transaction.commit();
    }
    emit changed(SessionChatChange{scope.sessionLocalId, scope.userId});
}

void SessionChatStore::deleteSession(SQLite::Database &transaction, const SessionChatScope &scope) {
    createTables(transaction);
    for (const char *sql : {"DELETE FROM session_chat_messages WHERE user_id = ? AND session_local_id = ?",
                            "DELETE FROM session_chat_cloud_sweep WHERE user_id = ? AND session_local_id = ?"}) {
        SQLite::Statement q(transaction, sql);
        q.bind(1, scope.userId.toStdString());
        q.bind(2, static_cast<int64_t>(scope.sessionLocalId));
        q.exec();
    }
    emit changed(SessionChatChange{scope.sessionLocalId, scope.userId});
}

void SessionChatStore::deleteUser(SQLite::Database &transaction, const QString &userId) {
    createTables(transaction);
    for (const char *sql : {"DELETE FROM session_chat_messages WHERE user_id = ?", "DELETE FROM session_chat_cloud_sweep WHERE user_id = ?"}) {
        SQLite::Statement q(transaction, sql);
        q.bind(1, userId.toStdString());
        q.exec();
    }
    emit changed(SessionChatChange{std::nullopt, userId});
}

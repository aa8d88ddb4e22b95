/*
 * Keeps a session's chat messages as rows in a SQLite table, keyed by user, local session and a
 * row id derived from the request or message. Cloud documents and live exchanges are both turned
 * into row maps and go through one upsert, so a message arriving by both routes lands on the same
 * row. Writes run in a transaction and announce a change signal after the commit. A watch answers
 * matching signals by reading its scope again and emitting a fresh list. The database handle is
 * awaited at the start of a read or cloud or live write, so code after that point has to allow for
 * the store or watch being gone.
 */
#include "features/chat/session_chat_store.h"

#include "runtime/json_variant.h"

#include "features/chat/ports.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <QPointer>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace {

using Json = nlohmann::ordered_json;

// The value must hold a string, as get<std::string>() throws for other kinds; callers test
// is_string first.
QString textOf(const Json &value) { return QString::fromStdString(value.get<std::string>()); }

// Compact output (indent -1). The replace handler swaps invalid UTF-8 for the replacement
// character, where the default handler would throw and lose the whole message.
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
    // Unsigned is tested first because is_number_integer is true for unsigned values too, and
    // reading a large one as qint64 would wrap to a negative number. For example,
    // 9223372036854775808 becomes 9223372036854775807 here.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        return u > std::uint64_t(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(u);
    }
    if (value.is_number_integer()) return value.get<qint64>();
    if (!value.is_number_float()) return 0;
    return JsonVariant::truncatedInteger(value.get<double>());
}

// True needs a real JSON boolean: a missing key, the string "true" and the number 1 all count as
// false. The object argument must be a JSON object for the result to mean anything.
bool isTrue(const Json &object, const char *key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

void bindOptional(SQLite::Statement &q, int index, const std::optional<QString> &text) {
    if (text) {
        q.bind(index, text->toStdString());
    } else {
        // Binding an index without a value stores SQL NULL, which keeps an absent text distinct
        // from an empty one.
        q.bind(index);
    }
}

// A row map's field of the expected kind; `what` names the kind in the error.
const Json &fieldOf(const Json &row, const char *key, bool (Json::*isKind)() const noexcept, bool nullable) {
    // Static because the function returns a reference, which must stay valid after the call.
    // Callers then treat a missing key and an explicit null alike through is_null().
    static const Json null;
    const auto it = row.find(key);
    if (it == row.end() || it->is_null()) {
        if (nullable) return null;
        throw std::invalid_argument(std::string("chat row without ") + key);
    }
    // A nullable field may be absent or null, but a present value of another kind is still
    // rejected. is_number_integer accepts signed and unsigned integers, not fractions.
    if (!((*it).*isKind)()) throw std::invalid_argument(std::string("chat row field of the wrong type: ") + key);
    return *it;
}

}  // namespace

// Derives role first, then request id, then row id, since each step uses the one before. With
// isUser true and metadata {"requestId":"r1"} the id is "r1:user", the same id recordExchange
// gives the question, so the cloud copy updates that row and adds no second one.
SessionChatRow SessionChatRow::fromCloudDocument(const Json &document) {
    SessionChatRow row;
    const Json empty = Json::object();
    // Anything but an object is read as an empty object, which gives an assistant row with empty
    // text and order 0.
    const Json &doc = document.is_object() ? document : empty;
    std::optional<Json> metadata;
    if (const auto it = doc.find("metadata"); it != doc.end() && it->is_object()) metadata = *it;

    // The system flag in the metadata outranks isUser, so a document carrying both becomes a
    // system row.
    if (metadata && isTrue(*metadata, "isSystemMessage")) {
        row.role = QStringLiteral("system");
    } else {
        row.role = isTrue(doc, "isUser") ? QStringLiteral("user") : QStringLiteral("assistant");
    }
    if (metadata) {
        // System messages are identified by messageId and the others by requestId, matching the
        // ids built in recordSystemMessage and recordExchange. A numeric id is accepted too: 42
        // becomes "42".
        const char *key = row.role == u"system" ? "messageId" : "requestId";
        if (const auto it = metadata->find(key); it != metadata->end()) row.requestId = valueAsText(*it);
        // An empty id is treated as absent. Otherwise unrelated messages would share an id such as
        // ":user" and be merged by the upsert.
        if (row.requestId && row.requestId->isEmpty()) row.requestId.reset();
    }
    if (row.requestId) {
        row.id = *row.requestId + u':' + row.role;
    } else {
        const auto it = doc.find("id");
        // The "doc:" prefix keeps ids taken from the document apart from the "request:role" form,
        // and reading the same document again gives the same id.
        row.id = QStringLiteral("doc:") + (it != doc.end() && it->is_string() ? textOf(*it) : QString());
    }
    if (const auto it = doc.find("text"); it != doc.end() && it->is_string()) row.text = textOf(*it).trimmed();
    if (const auto it = doc.find("order"); it != doc.end()) row.orderValue = integerOf(*it);
    if (const auto it = doc.find("timestamp"); it != doc.end() && it->is_number_integer()) {
        // An unsigned value beyond the qint64 range leaves the timestamp absent, unlike the order
        // above, which is clamped. Fractional timestamps are ignored as well.
        if (!it->is_number_unsigned() || it->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max()))
            row.timestampMs = it->get<qint64>();
    }
    if (metadata) row.metadataJson = QString::fromStdString(dumpJson(*metadata));
    return row;
}

// The keys must match the names that insertRows looks up. Absent optionals are written as explicit
// nulls, which fieldOf accepts for the nullable fields.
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
    // Allocated once and not deleted, so it stays usable while other static objects are being
    // destroyed. Until setDatabaseSource replaces this source, awaiting it throws.
    static SessionChatStore *shared = new SessionChatStore([]() -> QCoro::Task<SQLite::Database *> {
        throw std::runtime_error("The chat database is not available");
        // The co_return makes the lambda a coroutine, so the exception is kept in the task and
        // surfaces at the caller's co_await, inside its try block if it has one.
        co_return nullptr;
    });
    return *shared;
}

// IF NOT EXISTS makes this cheap to repeat, and the insert, delete and read paths rely on that by
// calling it first. The primary key includes user and session, so the same row id may appear in
// two sessions without a clash.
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

// Looks each row up by its key, then updates or inserts it. The caller owns the transaction: an
// exception for a malformed row leaves it uncommitted, and in ingestCloud and recordRows its
// destructor then rolls back the earlier rows of the batch too.
void SessionChatStore::insertRows(SQLite::Database &transaction, const SessionChatScope &scope, const std::vector<Json> &rows,
                                  const StillCurrent &stillCurrent) {
    // Databases that reached the current schema before these tables existed get them here.
    createTables(transaction);
    SQLite::Statement existing(transaction,
                               "SELECT text, timestamp_ms FROM session_chat_messages "
                               "WHERE user_id = ? AND session_local_id = ? AND id = ?");
    // INSERT with SELECT and WHERE EXISTS adds the row only if the session belongs to this user,
    // in one statement. ?1 and ?2 are each used twice but bound once. The sessions table must
    // already exist, as createTables does not make it.
    SQLite::Statement insert(transaction,
                             "INSERT INTO session_chat_messages "
                             "(user_id, session_local_id, id, role, text, order_value, timestamp_ms, request_id, metadata_json) "
                             "SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9 "
                             "WHERE EXISTS (SELECT 1 FROM sessions WHERE id = ?2 AND user_id = ?1)");
    // Only text and timestamp can change after the first insert. Role, order, request id and
    // metadata keep the values they were first stored with, so a later copy cannot move a message
    // within the chat.
    SQLite::Statement update(transaction,
                             "UPDATE session_chat_messages SET text = ?, timestamp_ms = ? "
                             "WHERE user_id = ? AND session_local_id = ? AND id = ?");
    const std::string user = scope.userId.toStdString();
    const auto localId = static_cast<int64_t>(scope.sessionLocalId);
    for (const Json &row : rows) {
        // Asked before each row. Returning here is not an error: rows already handled stay in the
        // transaction, and ingestCloud goes on to commit them.
        if (stillCurrent && !stillCurrent()) return;
        if (!row.is_object()) throw std::invalid_argument("chat row that is not a map");
        const std::string id = fieldOf(row, "id", &Json::is_string, false).get<std::string>();
        const std::string role = fieldOf(row, "role", &Json::is_string, false).get<std::string>();
        const QString text = textOf(fieldOf(row, "text", &Json::is_string, false));
        const qint64 order = fieldOf(row, "order_value", &Json::is_number_integer, false).get<qint64>();
        const Json &timestamp = fieldOf(row, "timestamp_ms", &Json::is_number_integer, true);
        const Json &requestId = fieldOf(row, "request_id", &Json::is_string, true);
        const Json &metadata = fieldOf(row, "metadata_json", &Json::is_string, true);

        // A statement that has been stepped must be reset before SQLite accepts new bindings.
        // Reset keeps the old bindings, so each parameter is bound again for each row.
        existing.reset();
        existing.bind(1, user);
        existing.bind(2, localId);
        existing.bind(3, id);
        if (existing.executeStep()) {
            // Never replaced: the longer text wins (a tie goes to the new one), the first timestamp stays.
            const QString storedText = QString::fromStdString(existing.getColumn(0).getString());
            const bool storedHasTime = !existing.getColumn(1).isNull();
            // Lengths are compared without surrounding whitespace. With "Hello" stored, "Hello
            // world" (11 against 5) replaces it, while "Hi" (2 against 5) does not, so a shorter
            // copy cannot cut off a fuller one.
            const bool takeText = text.trimmed().size() >= storedText.trimmed().size();
            const bool takeTime = !storedHasTime && !timestamp.is_null();
            if (!takeText && !takeTime) continue;
            update.reset();
            // The UPDATE writes both columns, so the one that is not taken is bound to its stored
            // value.
            update.bind(1, (takeText ? text : storedText).toStdString());
            if (takeTime) {
                update.bind(2, static_cast<int64_t>(timestamp.get<qint64>()));
            } else if (storedHasTime) {
                // Reads from the lookup statement, which therefore has to stay on its row until
                // this point.
                update.bind(2, static_cast<int64_t>(existing.getColumn(1).getInt64()));
            } else {
                // An explicit NULL is needed, as the timestamp bound for an earlier row would
                // otherwise still be in place.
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

// Takes its arguments by value because the coroutine suspends while the database opens, and
// references to the caller's objects could dangle by then. The documents are converted before that
// suspension.
QCoro::Task<void> SessionChatStore::ingestCloud(SessionChatScope scope, std::vector<Json> documents, bool completeServerRead,
                                                StillCurrent stillCurrent) {
    std::vector<Json> rows;
    rows.reserve(documents.size());
    for (const Json &document : documents) rows.push_back(SessionChatRow::fromCloudDocument(document).toJson());
    // The store may be destroyed during the await. This pointer then turns null and the coroutine
    // ends before it touches now_ or emits.
    QPointer self(this);
    // The local copy keeps the callable alive in the coroutine frame while its task runs, even if
    // setDatabaseSource swaps the member meanwhile.
    const DatabaseSource source = database_;
    QCoro::Task<SQLite::Database *> opening = source();
    SQLite::Database *db = co_await std::move(opening);
    if (!self) co_return;
    // Asked again because the caller's context may have changed while the database was opening.
    if (stillCurrent && !stillCurrent()) co_return;
    if (!db) throw std::runtime_error("The chat database is not available");
    {
        // Rolls back in its destructor unless commit() was reached. The block ends before the
        // signal below, so watchers read committed rows with no transaction of this call still
        // open.
        SQLite::Transaction transaction(*db);
        insertRows(*db, scope, rows, stillCurrent);
        // stillCurrent is asked once more because insertRows may have stopped partway without an
        // error, and a session copied in part must not be marked as complete.
        if (completeServerRead && (!stillCurrent || stillCurrent())) {
            // Keeps one mark per session: a repeated sweep overwrites the time, with excluded
            // holding the newly offered value. The mark has the same condition as the rows, that
            // the session exists and belongs to the user.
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

// Creates the tables first so that deleting from a database without them is a plain no-op and not
// an SQL error.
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
    // With no local id the change matches each watch of this user, whatever its session.
    emit changed(SessionChatChange{std::nullopt, userId});
}

// ---- scopes

std::optional<SessionChatScope> SessionChatScope::capture(const Json &sessionMap, const QString &userId) {
    if (!sessionMap.is_object() || userId.isEmpty()) return std::nullopt;
    const auto user = sessionMap.find("user_id");
    // The row's owner must equal the given uid exactly, so a session of a previously signed-in
    // account yields no scope.
    if (user == sessionMap.end() || !user->is_string() || textOf(*user) != userId) return std::nullopt;
    const auto id = sessionMap.find("id");
    if (id == sessionMap.end() || !id->is_number_integer()) return std::nullopt;
    // A null share_meta counts as not shared, while any other value, even an empty object, rules
    // the session out.
    if (const auto shared = sessionMap.find("share_meta"); shared != sessionMap.end() && !shared->is_null()) return std::nullopt;
    return SessionChatScope{userId, id->get<qint64>()};
}

namespace {

// A function-local static is built on first use, so installing the source does not depend on the
// initialization order of other files.
SessionChatStore::LiveSessionSource &liveSessionSource() {
    static SessionChatStore::LiveSessionSource source;
    return source;
}

// Dumps the id in its JSON form whatever its type, so logging a malformed session does not throw
// over the id.
QString sessionIdForLog(const Json &session) {
    if (!session.is_object()) return QStringLiteral("null");
    const auto id = session.find("id");
    return id == session.end() ? QStringLiteral("null") : QString::fromStdString(dumpJson(*id));
}

// The CASE expression in readRows repeats these ranks for the SQL order; change both together.
int roleRank(const QString &role) {
    if (role == u"user") return 0;
    if (role == u"assistant") return 1;
    if (role == u"system") return 2;
    return 3;
}

// Compares with < instead of subtracting, which could overflow for distant qint64 values.
template <typename T>
int threeWay(const T &a, const T &b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

bool blank(const std::optional<QString> &text) { return !text || text->trimmed().isEmpty(); }

std::string metadataText(const Json &metadata) { return dumpJson(metadata); }

}  // namespace

void SessionChatStore::setLiveSessionSource(LiveSessionSource source) { liveSessionSource() = std::move(source); }

std::optional<SessionChatScope> SessionChatStore::captureCurrentSession() {
    // Declared outside the try block so that the handler can name the session. If the source
    // itself throws, the state is still empty and the log says null.
    LiveChatSessionState state;
    try {
        if (!liveSessionSource()) return std::nullopt;
        state = liveSessionSource()();
        if (!state.servicesRegistered || state.isRemoteSession) return std::nullopt;
        const Json &session = state.currentSession;
        if (!session.is_object()) return std::nullopt;
        const auto id = session.find("id");
        const auto user = session.find("user_id");
        if (id == session.end() || !id->is_number_integer() || user == session.end() || !user->is_string()) return std::nullopt;
        return SessionChatScope::capture(session, state.signedInUid);
    } catch (const std::exception &e) {
        logger().w("Local chat scope unavailable session_local_id=" + sessionIdForLog(state.currentSession), e);
        return std::nullopt;
    }
}

// The first field that differs decides. With equal orders, a row without a timestamp counts as 0
// and comes before one at 50. The id comes last and is unique within a scope, so two stored rows
// of one session do not tie.
int SessionChatRow::compare(const SessionChatRow &a, const SessionChatRow &b) {
    if (const int c = threeWay(a.orderValue, b.orderValue)) return c;
    if (const int c = threeWay(a.timestampMs.value_or(0), b.timestampMs.value_or(0))) return c;
    // QString::compare promises only the sign, so the result is reduced to -1 or 1.
    if (const int c = QString::compare(a.requestId.value_or(QString()), b.requestId.value_or(QString()), Qt::CaseSensitive))
        return c < 0 ? -1 : 1;
    if (const int c = threeWay(roleRank(a.role), roleRank(b.role))) return c;
    const int c = QString::compare(a.id, b.id, Qt::CaseSensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// ---- recording

QCoro::Task<void> SessionChatStore::recordExchange(std::optional<SessionChatScope> scope, QuestionAnswerModel exchange) {
    // Filters out what is not a finished exchange before anything is awaited. A missing scope, as
    // captureCurrentSession returns on failure, ends here quietly as well.
    if (!scope || exchange.isWelcomeMessage || exchange.retryState || exchange.failureState || exchange.loading() ||
        exchange.isSystemMessage || blank(exchange.requestId) || blank(exchange.question) || exchange.answer.trimmed().isEmpty())
        co_return;
    const QString requestId = *exchange.requestId;
    const qint64 questionOrder = exchange.order ? *exchange.order : exchange.timestamp.value_or(0);
    // Places the answer after its question even when the question's order is ahead of the clock.
    // With the clock at 5000, a question at 1000 gives 5001 and one at 9000 gives 9001.
    const qint64 answerOrder = std::max(questionOrder, now_()) + 1;
    // Capturing by reference is fine because the lambda runs only before the co_await, while the
    // locals and parameters it uses are in place. Both rows get the exchange's timestamp, so their
    // order values are what separates them.
    auto rowOf = [&](const char *role, const QString &text, qint64 order, const char *type) {
        Json metadata = Json::object();
        metadata["requestId"] = requestId.toStdString();
        if (exchange.smartCompose) metadata["smartCompose"] = exchange.smartCompose->toStdString();
        metadata["messageType"] = type;
        SessionChatRow row;
        row.id = requestId + u':' + QLatin1String(role);
        row.role = QLatin1String(role);
        row.text = text.trimmed();
        row.orderValue = order;
        row.timestampMs = exchange.timestamp;
        row.requestId = requestId;
        row.metadataJson = QString::fromStdString(metadataText(metadata));
        return row.toJson();
    };
    // The ids come from the request id, so recording the same exchange again reaches the same two
    // rows and follows the longer-text rule, leaving their first order values alone.
    std::vector<Json> rows{rowOf("user", *exchange.question, questionOrder, "user_question"),
                           rowOf("assistant", exchange.answer, answerOrder, "llm_response")};
    QCoro::Task<void> writing = recordRows(*scope, std::move(rows), requestId);
    co_await std::move(writing);
}

QCoro::Task<void> SessionChatStore::recordSystemMessage(std::optional<SessionChatScope> scope, QuestionAnswerModel message) {
    // A suggestion being revealed may still report loading. Once revealedText is set, even to an
    // empty string, that no longer blocks the write, and the full answer is what gets stored.
    const bool revealing = message.isStreaming && message.revealedText.has_value();
    if (!scope || message.isWelcomeMessage || message.retryState || message.failureState || !message.isSystemMessage ||
        (message.loading() && !revealing) || blank(message.requestId) || message.answer.trimmed().isEmpty())
        co_return;
    const QString messageId = *message.requestId;
    Json metadata = Json::object();
    metadata["isSystemMessage"] = true;
    metadata["messageId"] = messageId.toStdString();
    metadata["messageType"] = message.isStreaming ? "automatic_suggestion" : "system_message";
    metadata["source"] = "vidi_darovude";
    if (message.timestamp) metadata["generatedAt"] = *message.timestamp;
    SessionChatRow row;
    // Equals the id that fromCloudDocument derives from the messageId of a system message, so both
    // copies meet in one row.
    row.id = messageId + QStringLiteral(":system");
    row.role = QStringLiteral("system");
    row.text = message.answer.trimmed();
    row.orderValue = message.order ? *message.order : message.timestamp.value_or(0);
    row.timestampMs = message.timestamp;
    row.requestId = messageId;
    row.metadataJson = QString::fromStdString(metadataText(metadata));
    QCoro::Task<void> writing = recordRows(*scope, {row.toJson()}, messageId);
    co_await std::move(writing);
}

// Shared by both recorders. Standard exceptions end in the log, so a failed local write does not
// disturb the live chat. The request id serves only that log line.
QCoro::Task<void> SessionChatStore::recordRows(SessionChatScope scope, std::vector<Json> rows, QString requestId) {
    QPointer self(this);
    try {
        const DatabaseSource source = database_;
        // Calling an empty std::function would throw bad_function_call; this gives the log a
        // clearer reason.
        if (!source) throw std::runtime_error("The chat database is not available");
        QCoro::Task<SQLite::Database *> opening = source();
        SQLite::Database *db = co_await std::move(opening);
        if (!self) co_return;
        if (!db) throw std::runtime_error("The chat database is not available");
        {
            SQLite::Transaction transaction(*db);
            insertRows(*db, scope, rows);
            transaction.commit();
        }
        emit changed(SessionChatChange{scope.sessionLocalId, scope.userId});
    } catch (const std::exception &e) {
        // Uses only the coroutine's own parameters, so it works even if the store was destroyed
        // during the await.
        logger().w("Local chat write failed user_id=" + scope.userId + " session_local_id=" + QString::number(scope.sessionLocalId) +
                       " request_id=" + requestId,
                   e);
    }
}

// ---- reading

std::vector<SessionChatRow> SessionChatStore::readRows(SQLite::Database &db, const SessionChatScope &scope, bool sqlOrder) {
    // Lets a read from a database without the tables return no rows where the SELECT would
    // otherwise fail.
    createTables(db);
    std::string sql =
        "SELECT user_id, session_local_id, id, role, text, order_value, timestamp_ms, request_id, metadata_json "
        "FROM session_chat_messages WHERE user_id = ? AND session_local_id = ?";
    if (sqlOrder) {
        // The COALESCE defaults stand for the same fallbacks as in SessionChatRow::compare: 0 for
        // a missing timestamp and empty text for a missing request id.
        sql += " ORDER BY order_value, COALESCE(timestamp_ms, 0), COALESCE(request_id, ''), "
               "CASE role WHEN 'user' THEN 0 WHEN 'assistant' THEN 1 WHEN 'system' THEN 2 ELSE 3 END, id";
    }
    // Read through the statement's own handle, each column's value fetched once and read in place:
    // every sqlite3_column_* call takes the connection's lock (on a connection that has one) and a
    // row has nine columns. The connection's lock is held over the whole read, which keeps the
    // fetched values valid to read (and costs nothing on a connection without a lock).
    sqlite3 *const handle = db.getHandle();
    sqlite3_stmt *prepared = nullptr;
    if (const int rc = sqlite3_prepare_v2(handle, sql.c_str(), int(sql.size()), &prepared, nullptr); rc != SQLITE_OK) {
        sqlite3_finalize(prepared);
        throw SQLite::Exception(handle, rc);
    }
    // Finalizes the statement on every way out from here, including the exceptions thrown while
    // reading rows.
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> statement(prepared, sqlite3_finalize);
    const std::string user = scope.userId.toStdString();
    // SQLITE_STATIC makes SQLite read the buffer without copying it, so `user` must stay alive and
    // unchanged while the statement is stepped.
    sqlite3_bind_text(prepared, 1, user.data(), int(user.size()), SQLITE_STATIC);
    sqlite3_bind_int64(prepared, 2, static_cast<sqlite3_int64>(scope.sessionLocalId));
    sqlite3_mutex *const lock = sqlite3_db_mutex(handle);
    sqlite3_mutex_enter(lock);
    // Releases the lock on return or exception. On a connection without a lock the pointer is
    // null, which entering ignores and unique_ptr does not pass to its deleter.
    const std::unique_ptr<sqlite3_mutex, void (*)(sqlite3_mutex *)> held(lock, sqlite3_mutex_leave);
    std::vector<SessionChatRow> rows;
    // A role is one of three words, shared instead of copied.
    static const QString kUser = QStringLiteral("user"), kAssistant = QStringLiteral("assistant"), kSystem = QStringLiteral("system");
    constexpr int kColumns = 9;
    std::array<sqlite3_value *, kColumns> values{};
    std::array<int, kColumns> types{};
    const auto wrongType = [&](int i) { return std::runtime_error("chat row column of the wrong type: " + std::string(sqlite3_column_name(prepared, i))); };
    // Column types in SQLite are affinities, so an INTEGER column can still hold text such as
    // 'abc'. Checking the stored type rejects such a row instead of letting SQLite convert it to
    // 0.
    const auto expect = [&](int i, int type) {
        if (types[std::size_t(i)] != type) throw wrongType(i);
    };
    // Text of a column known to hold text (sqlite3_value_text before sqlite3_value_bytes).
    const auto utf8 = [&](int i) {
        sqlite3_value *value = values[std::size_t(i)];
        const char *data = reinterpret_cast<const char *>(sqlite3_value_text(value));
        return std::string_view(data ? data : "", std::size_t(sqlite3_value_bytes(value)));
    };
    const auto text = [&](int i) {
        expect(i, SQLITE_TEXT);
        const std::string_view value = utf8(i);
        return QString::fromUtf8(value.data(), qsizetype(value.size()));
    };
    const auto integer = [&](int i) {
        expect(i, SQLITE_INTEGER);
        return qint64(sqlite3_value_int64(values[std::size_t(i)]));
    };
    const auto optionalText = [&](int i) -> std::optional<QString> {
        if (types[std::size_t(i)] == SQLITE_NULL) return std::nullopt;
        return text(i);
    };
    const auto role = [&](int i) {
        expect(i, SQLITE_TEXT);
        const std::string_view value = utf8(i);
        if (value == "user") return kUser;
        if (value == "assistant") return kAssistant;
        if (value == "system") return kSystem;
        // An unknown role is kept as it is; it sorts after the three known ones.
        return QString::fromUtf8(value.data(), qsizetype(value.size()));
    };
    std::optional<QString> previousRequest;
    std::string previousRequestUtf8;
    for (int rc = sqlite3_step(prepared); rc != SQLITE_DONE; rc = sqlite3_step(prepared)) {
        // Any result other than a row or the end, such as a busy database, discards the rows read
        // so far and throws, so a partial list is not returned.
        if (rc != SQLITE_ROW) throw SQLite::Exception(handle, rc);
        for (int i = 0; i < kColumns; ++i) {
            // These pointers hold only until the next step, so they are fetched anew for each row.
            values[std::size_t(i)] = sqlite3_column_value(prepared, i);
            types[std::size_t(i)] = sqlite3_value_type(values[std::size_t(i)]);
        }
        // The scope columns are only checked: their values are the scope's own.
        expect(0, SQLITE_TEXT);
        expect(1, SQLITE_INTEGER);
        SessionChatRow row;
        row.id = text(2);
        row.role = role(3);
        row.text = text(4);
        row.orderValue = integer(5);
        if (types[6] != SQLITE_NULL && types[6] != SQLITE_INTEGER) throw wrongType(6);
        if (types[6] == SQLITE_INTEGER) row.timestampMs = qint64(sqlite3_value_int64(values[6]));
        // The rows of one exchange follow each other and share their request id: the previous
        // row's text is shared instead of converted again.
        if (types[7] == SQLITE_TEXT && previousRequest && utf8(7) == previousRequestUtf8) {
            row.requestId = previousRequest;
        } else {
            row.requestId = optionalText(7);
            previousRequest = row.requestId;
            // Copies the bytes, because the column's own buffer does not survive the next step.
            // After a row with no request id, previousRequest is empty and the next id is
            // converted afresh.
            if (previousRequest) previousRequestUtf8.assign(utf8(7));
        }
        row.metadataJson = optionalText(8);
        rows.push_back(std::move(row));
    }
    return rows;
}

// Reads database_ before suspending and calls a static reader afterwards, so unlike the writers it
// needs no check that the store still exists.
QCoro::Task<std::vector<SessionChatRow>> SessionChatStore::list(SessionChatScope scope) {
    try {
        const DatabaseSource source = database_;
        if (!source) throw std::runtime_error("The chat database is not available");
        QCoro::Task<SQLite::Database *> opening = source();
        SQLite::Database *db = co_await std::move(opening);
        if (!db) throw std::runtime_error("The chat database is not available");
        // The row order is total (it ends with the row id), so SQLite need not sort first.
        std::vector<SessionChatRow> rows = readRows(*db, scope, false);
        // Rows written in their order are read back in it, most often: then nothing is moved.
        if (!std::is_sorted(rows.begin(), rows.end(), &SessionChatRow::lessThan)) std::sort(rows.begin(), rows.end(), &SessionChatRow::lessThan);
        co_return rows;
    } catch (const std::exception &e) {
        logger().w("Local chat read failed user_id=" + scope.userId + " session_local_id=" + QString::number(scope.sessionLocalId), e);
    }
    co_return std::vector<SessionChatRow>{};
}

// Failures stay in the task and are thrown at the caller's co_await, so a copy can tell a failed
// read from an empty chat, which list() cannot.
QCoro::Task<std::vector<SessionChatRow>> SessionChatStore::listForCopyOrThrow(SessionChatScope scope) {
    const DatabaseSource source = database_;
    if (!source) throw std::runtime_error("The chat database is not available");
    QCoro::Task<SQLite::Database *> opening = source();
    SQLite::Database *db = co_await std::move(opening);
    if (!db) throw std::runtime_error("The chat database is not available");
    co_return readRows(*db, scope, true);
}

// ---- watching

std::unique_ptr<SessionChatWatch> SessionChatStore::watch(SessionChatScope scope) {
    // The constructor is private and open to the store as a friend, which std::make_unique could
    // not reach.
    return std::unique_ptr<SessionChatWatch>(new SessionChatWatch(this, std::move(scope)));
}

SessionChatWatch::SessionChatWatch(SessionChatStore *store, SessionChatScope scope) : store_(store), scope_(std::move(scope)) { }

// A suspended drain() may outlive the watch. It holds its own share of this flag and sees there
// that the members are gone.
SessionChatWatch::~SessionChatWatch() { *alive_ = false; }

// Subscribes before asking for the first read, so a change announced from then on queues another.
// The connections use the watch as their context and end with it.
void SessionChatWatch::start() {
    connect(store_, &SessionChatStore::changed, this, [this](const SessionChatChange &change) {
        if (change.userId != scope_.userId) return;
        if (change.sessionLocalId && *change.sessionLocalId != scope_.sessionLocalId) return;
        requestRead();
    });
    // A null store ends the loop in drain() before it would start another read.
    connect(store_, &QObject::destroyed, this, [this] { store_ = nullptr; });
    requestRead();
}

// Counts requests instead of merging them: three changes during one read lead to three further
// reads and lists. While a drain is running, raising the counter is enough.
void SessionChatWatch::requestRead() {
    ++pendingReads_;
    if (reading_) return;
    // Set before drain() starts, since the coroutine may run to its end within the call and clear
    // the flag. Setting it afterwards would leave it true and block later reads.
    reading_ = true;
    fireAndForget(drain(), QStringLiteral("Local chat watch failed"));
}

QCoro::Task<void> SessionChatWatch::drain() {
    // One read after another: each notification queues one more read, lists leave in that order.
    const std::shared_ptr<bool> alive = alive_;
    // The flag is tested first because the other two conditions read members, which exist only
    // while the watch does.
    while (*alive && pendingReads_ > 0 && store_) {
        // Lowered before the read begins, so a change arriving during the read leaves a count
        // behind and brings another pass.
        --pendingReads_;
        QCoro::Task<std::vector<SessionChatRow>> reading = store_->list(scope_);
        std::vector<SessionChatRow> rows = co_await std::move(reading);
        if (!*alive) co_return;
        emit listed(rows);
        // A slot connected to listed may destroy the watch, so the flag is checked again before
        // the loop touches a member.
        if (!*alive) co_return;
    }
    // Paths that found the watch gone have already returned, so this member still exists. Clearing
    // it lets the next request start a new drain.
    reading_ = false;
}

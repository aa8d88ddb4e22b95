#include "features/topics/owned_topic_session_list.h"

#include "core/session/session_helpers.h"
#include "features/history/ports.h"
#include "core/session/sqlite_json.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <QHash>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>
#include <string_view>

namespace owned_topic_sessions {

namespace {

using session_helpers::field;
using session_helpers::sessionIdentifierFromMap;

constexpr const char *kColumns[] = {"id", "user_id", "firestore_id", "date", "duration", "title", "device_id", "audio_file_path",
                                    "cleaned_at", "topic_id", "topic_firestore_id", "topic_org_id", "session_type", "has_modern_chat",
                                    "needs_icloud_upload", "icloud_audio_key", "custom_session_type_id", "has_transcript",
                                    "has_cleaned_transcript", "user_todos"};

constexpr auto kPageLimit = std::chrono::seconds(20);

constexpr std::size_t columnAt(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kColumns); ++i)
        if (name == kColumns[i]) return i;
    return std::size(kColumns);
}
constexpr std::size_t kIdColumn = columnAt("id"), kCloudIdColumn = columnAt("firestore_id"), kDateColumn = columnAt("date"),
                      kOrgColumn = columnAt("topic_org_id");
static_assert(kIdColumn < std::size(kColumns) && kCloudIdColumn < std::size(kColumns) && kDateColumn < std::size(kColumns) &&
              kOrgColumn < std::size(kColumns));

bool namesATeam(const SessionMap &value) { return !value.is_null() && !(value.is_string() && value.get_ref<const std::string &>().empty()); }

// Whether a session filed as `filing` belongs to the topic: no team topic, and a local or cloud
// topic, neither of which names another topic unless the other one names this one.
bool filedUnder(const session_record::TopicFiling &filing, std::optional<qint64> topicId, const std::optional<QString> &cloudId) {
    if (filing.namesTeam) return false;
    const std::optional<qint64> &local = filing.topicId;
    const std::optional<QString> &cloud = filing.topicCloudId;
    if (!local && !cloud) return false;
    const bool localKnown = local && topicId;
    const bool cloudKnown = cloud && cloudId;
    const bool localMatches = localKnown && *local == *topicId;
    const bool cloudMatches = cloudKnown && *cloud == *cloudId;
    if (localKnown && !localMatches && !cloudMatches) return false;
    if (cloudKnown && !cloudMatches && !localMatches) return false;
    return true;
}

// Keeps a row unless the in-memory copy of the session says it is filed elsewhere (or nowhere).
bool passesMemoryCheck(const QHash<QString, session_record::TopicFiling> &memory, const QString &identifier, std::optional<qint64> topicId,
                       const std::optional<QString> &cloudId) {
    const auto found = memory.constFind(identifier);
    return found == memory.constEnd() || filedUnder(*found, topicId, cloudId);
}

// The filings of the in-memory copies by identifier, the last copy of a session standing for it.
QHash<QString, session_record::TopicFiling> memoryFilingsOf(const std::vector<SessionMap> &sessions) {
    QHash<QString, session_record::TopicFiling> memory;
    memory.reserve(qsizetype(sessions.size()));
    for (const SessionMap &session : sessions)
        if (session_record::TopicFiling filing = session_record::topicFilingIn(session); filing.identifier)
            memory.insert(*filing.identifier, std::move(filing));
    return memory;
}

// A row with exactly the listed columns, in their order (as the topic's query gives them): its
// fields are then read by position.
bool isListRow(const SessionMap &row) {
    if (!row.is_object() || row.size() != std::size(kColumns)) return false;
    std::size_t i = 0;
    for (const auto &[key, value] : row.get_ref<const SessionMap::object_t &>()) {
        const std::string_view name = kColumns[i++];
        if (key.size() != name.size() || key.compare(0, key.size(), name.data(), name.size()) != 0) return false;
    }
    return true;
}

const SessionMap &columnOf(const SessionMap &listRow, std::size_t column) {
    return (listRow.get_ref<const SessionMap::object_t &>().begin() + std::ptrdiff_t(column))->second;
}

// SQLite's order of two stored values (of their storage types, as read) under the binary
// collation: NULL first, then numbers by value, then text, then blobs, both byte by byte.
int storedValueOrder(const SessionMap &a, int typeA, const SessionMap &b, int typeB) {
    const auto rank = [](int type) { return type == SQLITE_NULL ? 0 : type == SQLITE_INTEGER || type == SQLITE_FLOAT ? 1 : type == SQLITE_TEXT ? 2 : 3; };
    if (rank(typeA) != rank(typeB)) return rank(typeA) < rank(typeB) ? -1 : 1;
    switch (rank(typeA)) {
    case 0: return 0;
    case 1: {
        if (a.is_number_integer() && b.is_number_integer()) {
            const qint64 x = a.get<qint64>(), y = b.get<qint64>();
            return x < y ? -1 : x > y ? 1 : 0;
        }
        // An integer against a real exactly (a long double holds every 64-bit integer).
        const long double x = a.is_number_integer() ? (long double)a.get<qint64>() : (long double)a.get<double>();
        const long double y = b.is_number_integer() ? (long double)b.get<qint64>() : (long double)b.get<double>();
        return x < y ? -1 : x > y ? 1 : 0;
    }
    default: {
        const int c = a.get_ref<const std::string &>().compare(b.get_ref<const std::string &>());
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    }
}

// What the merge reads of a row: found by position in a list row, else by name.
struct RowKeys {
    bool listRow;
    bool team;
    std::optional<QString> identifier;
    explicit RowKeys(const SessionMap &row) : listRow(isListRow(row)) {
        if (listRow) {
            team = namesATeam(columnOf(row, kOrgColumn));
            identifier = session_helpers::sessionIdentifierFrom(columnOf(row, kCloudIdColumn), columnOf(row, kIdColumn));
        } else {
            session_record::TopicFiling filing = session_record::topicFilingIn(row);
            team = filing.namesTeam;
            identifier = std::move(filing.identifier);
        }
    }
};

// Newest first by date; undated rows last, in their order. Each date is read and placed on the
// time line once (comparing local date-times converts them on every comparison).
std::vector<SessionMap> newestFirst(std::vector<SessionMap> rows) {
    std::vector<std::pair<std::optional<qint64>, SessionMap>> dated;
    dated.reserve(rows.size());
    for (SessionMap &row : rows) {
        // Found by name: in a list row it is the fourth key, sooner found than the row's form is
        // checked.
        dated.emplace_back(session_record::dateMsecsOf(row), std::move(row));
    }
    std::stable_sort(dated.begin(), dated.end(), [](const auto &a, const auto &b) {
        if (a.first && b.first) return *a.first > *b.first;
        return a.first.has_value() && !b.first.has_value();
    });
    std::vector<SessionMap> out;
    out.reserve(dated.size());
    for (auto &entry : dated) out.push_back(std::move(entry.second));
    return out;
}

std::vector<SessionMap> newestFirst(const std::vector<QString> &order, QHash<QString, SessionMap> &rows) {
    std::vector<SessionMap> listed;
    listed.reserve(order.size());
    for (const QString &id : order) listed.push_back(std::move(rows[id]));
    return newestFirst(std::move(listed));
}


struct Listing {
    const Input &input;
    QHash<QString, session_record::TopicFiling> memory;
    std::vector<QString> cloudOrder;
    QHash<QString, SessionMap> cloudRows;
    bool complete = false;
    // The local rows the last merge may take instead of copying (nothing reads them after it).
    std::vector<SessionMap> *takeable = nullptr;

    std::optional<SessionMap> todosOf(const SessionMap &document) const {
        return input.mergeTodoState ? input.mergeTodoState(document) : std::nullopt;
    }

    // The local rows alone (no cloud row was read): one per session, the last copy of a session in
    // the first one's place, as the full merge gives them.
    std::vector<SessionMap> mergeLocal(std::vector<SessionMap> *take) const {
        std::vector<SessionMap> kept;
        kept.reserve(input.localRows.size());
        QHash<QString, std::size_t> at;
        at.reserve(qsizetype(input.localRows.size()));
        for (std::size_t i = 0; i < input.localRows.size(); ++i) {
            const SessionMap &row = input.localRows[i];
            const RowKeys keys(row);
            if (keys.team) continue;
            const std::optional<QString> &identifier = keys.identifier;
            if (!identifier || !passesMemoryCheck(memory, *identifier, input.topicId, input.firestoreId)) continue;
            SessionMap listed = take && keys.listRow ? std::move((*take)[i]) : ownedTopicListRow(row);
            const auto found = at.constFind(*identifier);
            if (found != at.constEnd()) {
                kept[*found] = std::move(listed);
                continue;
            }
            at.insert(*identifier, kept.size());
            kept.push_back(std::move(listed));
        }
        return newestFirst(std::move(kept));
    }

    // `last`: no merge follows, so the local rows may be taken rather than copied.
    std::vector<SessionMap> merge(bool last = false) const {
        if (cloudOrder.empty()) return mergeLocal(last ? takeable : nullptr);
        std::vector<QString> order;
        QHash<QString, SessionMap> rows;
        QSet<QString> locals;
        std::vector<SessionMap> *take = last ? takeable : nullptr;
        for (std::size_t i = 0; i < input.localRows.size(); ++i) {
            const SessionMap &row = input.localRows[i];
            const RowKeys keys(row);
            if (keys.team) continue;
            const std::optional<QString> &identifier = keys.identifier;
            if (!identifier) continue;
            if (!(complete && cloudRows.contains(*identifier)) && !passesMemoryCheck(memory, *identifier, input.topicId, input.firestoreId))
                continue;
            if (!rows.contains(*identifier)) order.push_back(*identifier);
            rows.insert(*identifier, take && keys.listRow ? std::move((*take)[i]) : ownedTopicListRow(row));
            locals.insert(*identifier);
        }
        for (const QString &id : cloudOrder) {
            const SessionMap &cloud = cloudRows[id];
            if (!complete && !passesMemoryCheck(memory, id, input.topicId, input.firestoreId)) continue;
            const SessionMap projection = session_record::topicListRowOfPageRow(id, cloud, input.topicId, input.firestoreId);
            // To-dos: a list cleared on this device stays cleared; else the server's list.
            const std::optional<SessionMap> cloudTodos = todosOf(session_record::todoDocumentOfPageRow(cloud));
            // The local row's to-dos, as its list row holds them (the row itself may have been taken).
            std::optional<SessionMap> localTodos;
            if (locals.contains(id)) localTodos = todosOf(session_record::todoDocumentOfRow(rows[id]));
            std::optional<SessionMap> chosen = localTodos && localTodos->empty() ? localTodos : (cloudTodos ? cloudTodos : localTodos);
            SessionMap stored = rows.contains(id) ? rows[id] : SessionMap::object();
            const SessionMap localId = rows.contains(id) ? stored["id"] : SessionMap();
            for (auto it = projection.begin(); it != projection.end(); ++it) stored[it.key()] = it.value();
            if (!localId.is_null()) stored["id"] = localId;
            if (chosen) stored["user_todos"] = *chosen;
            if (!rows.contains(id)) order.push_back(id);
            rows.insert(id, std::move(stored));
        }
        return newestFirst(order, rows);
    }
};

// A page whose rows are fine but whose cursor is not: the rows are kept all the same.
struct PageRowsThen : std::runtime_error {
    std::vector<std::pair<QString, SessionMap>> rows;
    PageRowsThen(const char *why, std::vector<std::pair<QString, SessionMap>> kept) : std::runtime_error(why), rows(std::move(kept)) {}
};

void keep(Listing &listing, const QString &key, const SessionMap &row) {
    if (!listing.cloudRows.contains(key)) listing.cloudOrder.push_back(key);
    listing.cloudRows.insert(key, row);
}

}  // namespace

Page readPage(const SessionMap &page) {
    const SessionMap &sessions = field(page, "sessions");
    if (!sessions.is_array()) throw std::runtime_error("Invalid Topic page");
    Page read;
    for (const SessionMap &row : sessions) {
        const SessionMap &id = row.is_object() ? field(row, "sessionId") : SessionMap::object();
        if (!row.is_object() || !id.is_string() || id.get<std::string>().empty()) throw std::runtime_error("Invalid Topic row");
        if (!field(row, "topicOrgId").is_null()) continue;
        read.rows.emplace_back(QString::fromStdString(id.get<std::string>()), row);
    }
    const SessionMap &next = field(page, "nextCursor");
    if (!next.is_null() && (!next.is_string() || next.get<std::string>().empty())) throw PageRowsThen("Invalid Topic cursor", std::move(read.rows));
    if (next.is_string()) read.nextCursor = QString::fromStdString(next.get<std::string>());
    const SessionMap &partial = field(page, "partial");
    read.partial = partial.is_boolean() && partial.get<bool>();
    return read;
}

std::vector<SessionMap> memoryFilingsAgainst(const SessionList &sessions, std::optional<qint64> topicId,
                                             const std::optional<QString> &firestoreId) {
    // The listing keys the copies by identifier, the last copy of a session standing for it.
    QHash<QString, std::size_t> last;
    last.reserve(qsizetype(sessions.size()));
    std::vector<session_record::TopicFiling> filings(sessions.size());
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        filings[i] = session_record::topicFilingIn(sessions[i]);
        if (filings[i].identifier) last.insert(*filings[i].identifier, i);
    }
    std::vector<std::size_t> leftOut;
    for (auto it = last.constBegin(); it != last.constEnd(); ++it)
        if (!filedUnder(filings[*it], topicId, firestoreId)) leftOut.push_back(*it);
    std::sort(leftOut.begin(), leftOut.end());
    std::vector<SessionMap> out;
    out.reserve(leftOut.size());
    for (const std::size_t i : leftOut) out.push_back(session_record::filingCopyOf(sessions[i]));
    return out;
}

SessionMap ownedTopicListRow(const SessionMap &row) {
    SessionMap out = SessionMap::object();
    if (!row.is_object()) return out;
    // The column names are distinct: each is looked up once and appended.
    auto &fields = out.get_ref<SessionMap::object_t &>();
    fields.reserve(std::size(kColumns));
    for (const char *key : kColumns)
        if (const auto found = row.find(key); found != row.end()) fields.emplace_back(key, *found);
    return out;
}

std::vector<SessionMap> queryOwnedTopicSessionList(SQLite::Database &db, const QString &uid, qint64 topicId) {
    static constexpr char kQuery[] =
        "SELECT id, user_id, firestore_id, date, duration, title, device_id, audio_file_path, cleaned_at, topic_id, "
        "topic_firestore_id, topic_org_id, session_type, has_modern_chat, needs_icloud_upload, icloud_audio_key, "
        "custom_session_type_id, length(ifnull(transcript, '')) > 0 AS has_transcript, "
        "length(ifnull(cleaned_transcript, '')) > 0 AS has_cleaned_transcript, user_todos "
        "FROM sessions WHERE topic_org_id IS NULL AND topic_id = ? AND user_id = ? ORDER BY rowid";
    // Read through the statement's own handle: a topic's hundreds of rows would otherwise make a
    // column object (a shared handle) and a text copy for each of their values.
    sqlite3 *const handle = db.getHandle();
    sqlite3_stmt *prepared = nullptr;
    if (const int rc = sqlite3_prepare_v2(handle, kQuery, int(sizeof kQuery - 1), &prepared, nullptr); rc != SQLITE_OK) {
        sqlite3_finalize(prepared);
        throw SQLite::Exception(handle, rc);
    }
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> query(prepared, sqlite3_finalize);
    const std::string user = uid.toStdString();
    sqlite3_bind_int64(prepared, 1, static_cast<sqlite3_int64>(topicId));
    sqlite3_bind_text(prepared, 2, user.data(), int(user.size()), SQLITE_STATIC);
    std::vector<SessionMap> rows;
    std::vector<int> dateTypes;
    // The selected columns are kColumns, in their order: each row is built without looking names up.
    for (int rc = sqlite3_step(prepared); rc != SQLITE_DONE; rc = sqlite3_step(prepared)) {
        if (rc != SQLITE_ROW) throw SQLite::Exception(handle, rc);
        SessionMap row = SessionMap::object();
        auto &fields = row.get_ref<SessionMap::object_t &>();
        fields.reserve(std::size(kColumns));
        dateTypes.push_back(sqlite3_column_type(prepared, int(kDateColumn)));
        for (int i = 0; i < int(std::size(kColumns)); ++i) fields.emplace_back(kColumns[i], sqlite_json::columnToJson(prepared, i));
        rows.push_back(std::move(row));
    }
    // ORDER BY date DESC, done here on the rows read rather than by the database's sorter (which
    // copies every row with all its columns into the sort): the same stable order over the rows'
    // order in the table, by SQLite's order of the stored values.
    std::vector<std::size_t> order(rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return storedValueOrder(columnOf(rows[b], kDateColumn), dateTypes[b], columnOf(rows[a], kDateColumn), dateTypes[a]) < 0;
    });
    std::vector<SessionMap> sorted;
    sorted.reserve(rows.size());
    for (const std::size_t i : order) sorted.push_back(std::move(rows[i]));
    return sorted;
}

std::vector<SessionMap> mergeLocalRows(const Input &input) {
    Listing listing{input, memoryFilingsOf(input.memorySessions), {}, {}, false};
    return listing.merge();
}

std::optional<SessionMap> chooseAuthoritativeTopicTodos(const std::optional<SessionMap> &cloudTodos,
                                                        const std::optional<SessionMap> &localTodos, bool fromServer) {
    if (localTodos && localTodos->is_array() && localTodos->empty()) return localTodos;
    if (!fromServer || !cloudTodos) return localTodos ? localTodos : cloudTodos;
    return cloudTodos;
}

std::vector<SessionMap> queryBoundedTopicSessions(SQLite::Database &db, const QString &uid, qint64 topicId, int limit) {
    SQLite::Statement query(db, "SELECT * FROM sessions WHERE topic_org_id IS NULL AND topic_id = ? AND user_id = ? ORDER BY date DESC LIMIT ?");
    query.bind(1, static_cast<int64_t>(topicId));
    query.bind(2, uid.toStdString());
    query.bind(3, std::max(0, limit));
    std::vector<SessionMap> rows;
    while (query.executeStep()) rows.push_back(sqlite_json::rowToJson(query));
    return rows;
}

std::vector<SessionMap> mergeBoundedTopicSessions(const BoundedInput &input) {
    const QHash<QString, session_record::TopicFiling> memory = memoryFilingsOf(input.memorySessions);
    std::vector<QString> order;
    QHash<QString, SessionMap> rows;
    QHash<QString, std::optional<SessionMap>> cloudTodos;
    QHash<QString, std::optional<SessionMap>> localTodos;
    const auto join = [&](const SessionMap &row) -> std::optional<QString> {
        const std::optional<QString> identifier = sessionIdentifierFromMap(row);
        if (!identifier) return std::nullopt;
        if (rows.contains(*identifier)) {
            rows[*identifier] = session_helpers::mergeSessionMaps(rows[*identifier], row);
        } else {
            order.push_back(*identifier);
            rows.insert(*identifier, row);
        }
        return identifier;
    };
    for (const CloudSessionRow &cloud : input.cloudRows)
        if (const std::optional<QString> id = join(cloud.row)) cloudTodos.insert(*id, cloud.todos);
    for (const SessionMap &local : input.localRows) {
        const std::optional<QString> id = join(local);
        if (id && input.mergeTodoState) localTodos.insert(*id, input.mergeTodoState(session_record::todoDocumentOfRow(local)));
    }
    std::vector<QString> kept;
    for (const QString &id : order) {
        SessionMap &row = rows[id];
        if (session_record::topicFilingIn(row).namesTeam || !passesMemoryCheck(memory, id, input.topicId, input.firestoreId)) continue;
        const std::optional<SessionMap> todos =
            chooseAuthoritativeTopicTodos(cloudTodos.value(id), localTodos.value(id), input.fromServer);
        if (todos) row["user_todos"] = *todos;
        else if (row.is_object()) row.erase("user_todos");
        kept.push_back(id);
    }
    std::vector<SessionMap> out = newestFirst(kept, rows);
    logger().i(QStringLiteral("Total sessions after dedup and merge: %1").arg(out.size()));
    if (out.size() > std::size_t(std::max(0, input.limit))) out.resize(std::size_t(std::max(0, input.limit)));
    return out;
}

QCoro::Task<Rows> loadOwnedTopicSessions(Input input) {
    Listing listing{input, memoryFilingsOf(input.memorySessions), {}, {}, false, &input.localRows};
    Rows result;
    const bool fetching = input.cloudSyncEnabled && input.firestoreId && !input.firestoreId->isEmpty() && input.fetchPage;
    if (!fetching) {
        result.rows = listing.merge(true);
        co_return result;
    }
    if (input.onPage)
        if (std::vector<SessionMap> local = listing.merge(); !local.empty()) input.onPage(std::move(local), true);
    std::set<std::string> seenCursors;
    std::optional<QString> cursor;
    try {
        while (true) {
            auto fetching = withTimeout(input.fetchPage(cursor), std::chrono::duration_cast<Clock::Duration>(kPageLimit));
            const SessionMap page = co_await std::move(fetching);
            // The rows are kept before the cursor and the partial mark are judged.
            Page read;
            try {
                read = readPage(page);
            } catch (const PageRowsThen &kept) {
                for (const auto &[key, row] : kept.rows) keep(listing, key, row);
                throw std::runtime_error(kept.what());
            }
            for (const auto &[key, row] : read.rows) keep(listing, key, row);
            if (read.nextCursor && !seenCursors.insert(read.nextCursor->toStdString()).second) throw std::runtime_error("Invalid Topic cursor");
            if (read.partial) throw std::runtime_error("Partial Topic page");
            const SessionMap next = read.nextCursor ? SessionMap(read.nextCursor->toStdString()) : SessionMap();
            listing.complete = next.is_null();
            if (input.onPage) input.onPage(listing.merge(), !listing.complete);
            if (listing.complete) break;
            cursor = QString::fromStdString(next.get<std::string>());
        }
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Owned Topic list page failed; keeping partial rows: %1").arg(QString::fromUtf8(e.what())));
        listing.complete = false;
        result.loadFailed = true;
    }
    result.complete = listing.complete;
    result.rows = listing.merge(true);
    co_return result;
}

}  // namespace owned_topic_sessions

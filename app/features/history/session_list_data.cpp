/*
 * Builds the session list and the session search from the `sessions` table, returning rows as JSON
 * maps in the list form. Both start from the column list in kListSql, add known custom type names
 * and finish with mapSessionListRow. A search runs in two stages: one SQL query picks and ranks
 * the hits, then a windowed scan finds position and excerpt for each hit outside the title. The
 * needle is folded once at the start, and the SQL and the scan both rely on that form. For a
 * needle outside ASCII the fold function must be registered on the connection before a statement
 * naming it is prepared.
 */
#include "features/history/session_list_data.h"
#include "features/history/session_record_mapping.h"

#include "core/text/search_text_fold.h"
#include "runtime/json_variant.h"
#include "features/history/session_search_index.h"
#include "runtime/logger.h"
#include "core/session/session_helpers.h"

#include <QDateTime>
#include <QRegularExpression>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <set>
#include <unordered_map>

namespace session_list_data {
namespace {

using session_helpers::field;
using session_helpers::textOf;

// A row's custom session type id, trimmed; empty without one.
QString customTypeIdOf(const Json &row) { return session_record::customSessionTypeIdOf(row).value_or(QString()).trimmed(); }

// The column's type is read once: every read of it takes the connection's lock.
Json columnValue(const SQLite::Column &c) {
    const int type = c.getType();
    if (type == SQLite::INTEGER) return Json(static_cast<qint64>(c.getInt64()));
    if (type == SQLite::FLOAT) return Json(c.getDouble());
    if (type == SQLite::Null) return Json(nullptr);
    // Text ends up here, and so does a blob, whose bytes are taken as a string.
    return Json(c.getString());
}

// The layout of this text matters: suggestionSelect removes one line by its exact spelling, and
// searchSql cuts the text at the line break before FROM. The transcripts are reported only as 0 or
// 1, so their bodies are not copied into the list rows.
constexpr const char *kListSql =
    "SELECT\n"
    "    id,\n"
    "    user_id,\n"
    "    firestore_id,\n"
    "    date,\n"
    "    duration,\n"
    "    title,\n"
    "    device_id,\n"
    "    audio_file_path,\n"
    "    cleaned_at,\n"
    "    topic_id,\n"
    "    topic_firestore_id,\n"
    "    topic_org_id,\n"
    "    suggested_topic_id,\n"
    "    session_type,\n"
    "    has_modern_chat,\n"
    "    needs_icloud_upload,\n"
    "    icloud_audio_key,\n"
    "    custom_session_type_id,\n"
    "    length(ifnull(transcript, '')) > 0 AS has_transcript,\n"
    "    length(ifnull(cleaned_transcript, '')) > 0 AS has_cleaned_transcript\n"
    "FROM sessions\n"
    "WHERE user_id = ?";

// The line is matched with its indentation and line break. If it is spelled differently in
// kListSql, nothing is removed and no error is raised. The search SQL passes through here too,
// since it embeds the same column lines.
std::string suggestionSelect(std::string sql, bool includeSuggestedTopic) {
    if (includeSuggestedTopic) return sql;
    const std::string line = "    suggested_topic_id,\n";
    const auto at = sql.find(line);
    if (at != std::string::npos) sql.erase(at, line.size());
    return sql;
}

}  // namespace

Json mapSessionListRow(Json row) { return session_record::mapSessionListRow(std::move(row)); }

std::vector<Json> querySessionsForList(SQLite::Database &db, const QString &uid,
                                       const std::map<QString, QString> &knownTypeNames, bool includeSuggestedTopic) {
    SQLite::Statement query(db, suggestionSelect(kListSql, includeSuggestedTopic));
    query.bind(1, uid.toStdString());
    // The column names are distinct: each row's entries are appended in column order, without a
    // lookup, into room for the names the list form adds (so the map is not regrown per row).
    const int columns = query.getColumnCount();
    // The names are copied once up front, because they are the same for each row of the result.
    std::vector<std::string> columnNames;
    columnNames.reserve(std::size_t(columns));
    for (int i = 0; i < columns; ++i) columnNames.emplace_back(query.getColumnName(i));
    constexpr std::size_t kListFormEntries = 4;  // topicOrgId, is_active, cloudSyncEnabled, hasModernChat
    std::vector<Json> rows;
    while (query.executeStep()) {
        Json row = Json::object();
        Json::object_t &entries = row.get_ref<Json::object_t &>();
        entries.reserve(std::size_t(columns) + kListFormEntries);
        for (int i = 0; i < columns; ++i) entries.emplace_back(columnNames[std::size_t(i)], columnValue(query.getColumn(i)));
        rows.push_back(std::move(row));
    }
    // Names of custom session types: the known list first, then one single-row read per unknown id.
    std::map<QString, QString> names;
    // Ids and names are compared and stored trimmed, and blank ones are dropped. If two ids trim
    // to the same text, the later one in map order wins.
    for (const auto &[id, name] : knownTypeNames) {
        if (!id.trimmed().isEmpty() && !name.trimmed().isEmpty()) names[id.trimmed()] = name.trimmed();
    }
    // Runs parallel to `rows`: entry i is the type id of row i. It must be filled before the last
    // loop moves the rows away.
    std::vector<QString> typeIds;
    typeIds.reserve(rows.size());
    for (const Json &row : rows) typeIds.push_back(customTypeIdOf(row));
    std::vector<QString> unknown;
    for (const QString &id : typeIds) {
        // Each missing id is listed once, so ten rows of one unknown type cost a single extra
        // read.
        if (id.isEmpty() || names.count(id) || std::find(unknown.begin(), unknown.end(), id) != unknown.end()) continue;
        unknown.push_back(id);
    }
    for (const QString &id : unknown) {
        // The user's newest row with a snapshot that is not blank decides the name. If that
        // snapshot yields no name, older rows are not tried and the type stays unnamed.
        SQLite::Statement q(db,
                            "SELECT custom_session_type_snapshot FROM sessions WHERE user_id = ? AND custom_session_type_id = ? "
                            "AND custom_session_type_snapshot IS NOT NULL AND trim(custom_session_type_snapshot) != '' "
                            "ORDER BY id DESC LIMIT 1");
        q.bind(1, uid.toStdString());
        q.bind(2, id.toStdString());
        if (!q.executeStep()) continue;
        // customSessionTypeName takes a session map, so the snapshot is wrapped under its column
        // name.
        Json probe = Json::object();
        probe["custom_session_type_snapshot"] = q.getColumn(0).getString();
        const QString name = customSessionTypeName(probe);
        if (!name.isEmpty()) names[id] = name;
    }
    std::vector<Json> mapped;
    mapped.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Json &row = rows[i];
        const QString &id = typeIds[i];
        if (!id.isEmpty()) {
            // The name has to be added before the mapping, which takes the row over.
            if (auto it = names.find(id); it != names.end()) row["custom_session_type_name"] = it->second.toStdString();
        }
        mapped.push_back(mapSessionListRow(std::move(row)));
        // The list keeps these maps for as long as it shows them: no spare room.
        if (Json &entry = mapped.back(); entry.is_object()) entry.get_ref<Json::object_t &>().shrink_to_fit();
    }
    return mapped;
}

// Merges rows that share an identity, which is the cloud id or, without one, the list id. A merged
// row keeps the place of its first occurrence, and rows without an identity come out first. For
// example A, none, B, A gives none, A, B, with both A rows merged.
std::vector<Json> dedupeSessionsByIdentifier(std::vector<Json> rows) {
    std::vector<Json> withoutIdentity;
    std::vector<Json> kept;
    kept.reserve(rows.size());
    std::unordered_map<std::string, std::size_t> position;
    for (Json &row : rows) {
        QString identity = session_record::cloudIdOf(row).value_or(QString());
        if (identity.isEmpty()) identity = session_record::listIdOf(row);
        if (identity.isEmpty()) {
            withoutIdentity.push_back(std::move(row));
            continue;
        }
        std::string key = identity.toStdString();
        auto found = position.find(key);
        if (found == position.end()) {
            // The size is read before the push, so it is the index of the slot this row is about
            // to fill.
            position.emplace(std::move(key), kept.size());
            kept.push_back(std::move(row));
            continue;
        }
        // This reference stays valid because nothing is added to `kept` on this path.
        Json &earlier = kept[found->second];
        Json merged = session_helpers::mergeSessionMaps(earlier, row);
        const session_record::ListEntryFlags earlierFlags = session_record::listEntryFlagsOf(earlier);
        const session_record::ListEntryFlags rowFlags = session_record::listEntryFlagsOf(row);
        // The flags are set explicitly after the merge: a transcript in either row counts for the
        // merged one, whichever values the merge kept.
        merged["has_transcript"] = earlierFlags.hasTranscript || rowFlags.hasTranscript;
        merged["has_cleaned_transcript"] = earlierFlags.hasCleanedTranscript || rowFlags.hasCleanedTranscript;
        // Each spelling of the type fields is filled separately and only where the merge left it
        // null, from the earlier row before the later one.
        for (const char *key : {"custom_session_type_id", "customSessionTypeId", "custom_session_type_name", "customSessionTypeName"}) {
            if (!field(merged, key).is_null()) continue;
            if (!field(earlier, key).is_null()) merged[key] = field(earlier, key);
            else if (!field(row, key).is_null()) merged[key] = field(row, key);
        }
        // Overwrites the kept row only now, since the steps above still read its original fields.
        // A third row with the same identity then merges into this result.
        earlier = projectToListSession(merged);
    }
    withoutIdentity.insert(withoutIdentity.end(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
    return withoutIdentity;
}

}  // namespace session_list_data

// ---------------------------------------------------------------- search

namespace session_list_data {
namespace {

using session_search::decorateExcerpt;
using session_search::kExcerptLeadIn;
// Distance in characters between the starts of two scan windows. The window length in
// loadBoundedBodySearchMatch is derived from it and has to change with it.
constexpr qint64 kScanStep = 65536;

// Lets the search leave out the chat parts, since SQLite refuses to prepare a statement that names
// a missing table.
bool tableExists(SQLite::Database &db, const char *name) {
    SQLite::Statement q(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    q.bind(1, name);
    return q.executeStep();
}

// With `fold` (a query outside ASCII) both sides of every comparison go through the search fold;
// an ASCII query compares as SQLite's LIKE and lower() do, which the fold leaves unchanged for it.
// With `titleOnly` only title hits are chosen (the first pass of a search the index cannot narrow).
std::string searchSql(bool includeSuggestedTopic, bool withChat, bool narrow, bool fold, bool titleOnly = false) {
    // The escape character must be the backslash that escapeSqlLikePattern puts in front of
    // wildcards.
    const std::string like = " LIKE search_params.pattern ESCAPE '\\'";
    const auto folded = [&](const std::string &text) {
        return fold ? std::string(search_text_fold::kSqlFunction) + "(" + text + ")" : text;
    };
    // The ifnull matters beyond matching: LIKE on NULL gives NULL, and the NOT around the
    // conversations condition further down would then not be true for a NULL column.
    const auto field = [&](const char *column) { return folded(std::string("ifnull(") + column + ", '')") + like; };
    // Shared by the match test, the message id and the message length. The last two both take the
    // lowest id, so they describe the same message.
    const std::string chatScope = "FROM session_chat_messages c WHERE c.user_id = sessions.user_id AND c.session_local_id = sessions.id AND " +
                                  folded("c.text") + like;
    // The constant 0 keeps the conditions valid without the chat table; that branch then matches
    // nothing.
    const std::string chatMatch = withChat ? "EXISTS (SELECT 1 " + chatScope + ")" : "0";
    const std::string title = field("title"), recap = field("recap"), minutes = field("meeting_minutes"),
                      conversations = field("conversations"), transcript = field("transcript");
    // instr is case-sensitive, so the title is lowered or folded to meet the already folded
    // needle. The result is a position counted from 1.
    const std::string titleOffset =
        "instr(" + (fold ? folded("ifnull(title, '')") : std::string("lower(ifnull(title, ''))")) + ", search_params.needle)";
    std::string columns = kListSql;
    // The list-row columns, without their FROM and WHERE lines.
    columns = columns.substr(0, columns.find("\nFROM sessions"));
    // The hits are chosen first, by the sort key alone; the list columns and the match columns
    // (which read whole bodies, the transcript among them) are then computed for those few rows
    // only, not for every row a short needle matches.
    std::string sql = "WITH search_params(pattern, needle) AS (VALUES (?1, ?2)),\n";
    // Title hits get rank 0 and all others rank 1. The hit_ names keep the unqualified id and date
    // in the list columns unambiguous once this result is joined to `sessions`.
    sql += "search_hits(hit_id, hit_rank, hit_date) AS (\n  SELECT sessions.id, CASE WHEN " + title + " THEN 0 ELSE 1 END, date\n";
    sql += "  FROM sessions\n  CROSS JOIN search_params\n  WHERE user_id = ?3\n    AND (" + title;
    if (!titleOnly) sql += " OR " + recap + " OR " + minutes + " OR " + conversations + " OR " + chatMatch + " OR " + transcript;
    sql += ")\n";
    // Ids in session_search_stale_transcripts pass without an index hit, leaving the decision to
    // the LIKE conditions. Chat index hits are translated from message rows to session ids.
    if (narrow) {
        // The trigram index only narrows the rows the LIKE conditions above then decide on.
        sql += "    AND (sessions.id IN (SELECT rowid FROM sessions_search_fts WHERE sessions_search_fts MATCH ?5)"
               " OR sessions.id IN (SELECT rowid FROM sessions_transcript_search_fts WHERE sessions_transcript_search_fts MATCH ?5)"
               " OR sessions.id IN (SELECT id FROM session_search_stale_transcripts)";
        if (withChat) {
            sql += " OR sessions.id IN (SELECT c.session_local_id FROM session_chat_messages c WHERE c.rowid IN "
                   "(SELECT rowid FROM session_chat_search_fts WHERE session_chat_search_fts MATCH ?5))";
        }
        sql += ")\n";
    }
    // Sessions of the same date keep one order, whichever way the candidates were found.
    sql += "  ORDER BY 2, 3 DESC, 1 DESC\n  LIMIT ?4)\n";
    sql += columns + ",\n";
    // The first matching field names the hit, so a session matching in both recap and transcript
    // is reported as recap. Chat messages are reported as conversations too and are told apart by
    // matched_chat_id.
    sql += "    CASE WHEN " + title + " THEN 'title' WHEN " + recap + " THEN 'recap' WHEN " + minutes +
           " THEN 'meeting_minutes' WHEN " + conversations + " THEN 'conversations' WHEN " + chatMatch +
           " THEN 'conversations' WHEN " + transcript + " THEN 'transcript' END AS matched_field,\n";
    // Takes up to 160 characters, beginning 80 before the match but not before position 1: offset
    // 100 starts at 20, offset 30 starts at 1. For body hits this column and the offset stay NULL
    // until the scan fills them.
    sql += "    CASE WHEN " + title + " THEN substr(ifnull(title, ''), max(" + titleOffset + " - 80, 1), 160) END AS matched_excerpt,\n";
    sql += "    CASE WHEN " + title + " THEN " + titleOffset + " END AS matched_offset,\n";
    // This can be set for a title or recap hit as well, if a message also matches, so it only has
    // meaning together with a matched_field of conversations.
    sql += withChat ? "    CASE WHEN NOT (" + conversations + ") THEN (SELECT c.id " + chatScope +
                          " ORDER BY c.id LIMIT 1) END AS matched_chat_id,\n"
                    : std::string("    NULL AS matched_chat_id,\n");
    // The order of the branches must stay the same as for matched_field, so that the length
    // belongs to the text that matched. The body scan uses it as its upper bound.
    sql += "    CASE WHEN " + title + " THEN length(ifnull(title, '')) WHEN " + recap + " THEN length(ifnull(recap, '')) WHEN " +
           minutes + " THEN length(ifnull(meeting_minutes, '')) WHEN " + conversations +
           " THEN length(ifnull(conversations, ''))" +
           (withChat ? " WHEN " + chatMatch + " THEN (SELECT length(c.text) " + chatScope + " ORDER BY c.id LIMIT 1)" : std::string()) +
           " WHEN " + transcript + " THEN length(ifnull(transcript, '')) END AS matched_source_length\n";
    // In SQLite a CROSS JOIN fixes the loop order: the few hits drive the query, and each session
    // is looked up by its id.
    sql += "FROM search_hits\nCROSS JOIN sessions ON sessions.id = search_hits.hit_id\nCROSS JOIN search_params\n";
    // The order is stated again because a join does not promise to keep the order of the inner
    // query.
    sql += "ORDER BY search_hits.hit_rank, search_hits.hit_date DESC, search_hits.hit_id DESC";
    return suggestionSelect(sql, includeSuggestedTopic);
}

// One hit of the search query: its list row and the match columns the query adds to it.
struct SearchRow {
    Json row = Json::object();
    QString matchedField;
    // Null for a body hit as the query returns it; searchSessionsForList fills in excerpt and
    // offset afterwards.
    Json excerpt;
    Json offset;
    Json chatId;
    Json sourceLength;
};

// Sorts the columns by name, so the match columns stay out of the map that later becomes the list
// row.
SearchRow searchRowOf(SQLite::Statement &q) {
    SearchRow hit;
    for (int i = 0; i < q.getColumnCount(); ++i) {
        const std::string name = q.getColumnName(i);
        Json value = columnValue(q.getColumn(i));
        if (name == "matched_field") hit.matchedField = textOf(value);
        else if (name == "matched_excerpt") hit.excerpt = std::move(value);
        else if (name == "matched_offset") hit.offset = std::move(value);
        else if (name == "matched_chat_id") hit.chatId = std::move(value);
        else if (name == "matched_source_length") hit.sourceLength = std::move(value);
        else hit.row[name] = std::move(value);
    }
    return hit;
}

// Null and anything else that is not a number give the fallback; a fraction is truncated.
qint64 integerOf(const Json &v, qint64 fallback) {
    if (v.is_number_integer()) return v.get<qint64>();
    if (v.is_number()) return JsonVariant::truncatedInteger(v.get<double>());
    return fallback;
}

}  // namespace

// The backslash has to be escaped first, otherwise the ones added for % and _ would be doubled.
// The text 50% becomes 50\% and then matches only a literal percent sign.
QString escapeSqlLikePattern(const QString &text) {
    QString escaped = text;
    escaped.replace(u'\\', QStringLiteral("\\\\"));
    escaped.replace(u'%', QStringLiteral("\\%"));
    escaped.replace(u'_', QStringLiteral("\\_"));
    return escaped;
}

// Finds the needle in one body and returns its position in the whole text, counted from 1, with an
// excerpt of up to 160 characters. The text is searched window by window, so a long transcript is
// not folded in one piece. None means an empty source, an unknown field, a missing row or no
// match.
std::optional<BodyMatch> loadBoundedBodySearchMatch(SQLite::Database &db, const QString &field,
                                                    const std::optional<QString> &chatMessageId, const QString &needle,
                                                    qint64 sessionId, qint64 sourceLength, const QString &uid) {
    if (sourceLength <= 0) return std::nullopt;
    // Table and column come from this fixed list, never from the caller's text.
    std::string column, table, condition;
    // A message id takes precedence over `field`, which is then not looked at.
    if (chatMessageId) {
        column = "text";
        table = "session_chat_messages";
        condition = "id = ? AND user_id = ? AND session_local_id = ?";
    } else if (field == u"recap" || field == u"meeting_minutes" || field == u"conversations" || field == u"title" ||
               field == u"transcript") {
        column = field.toStdString();
        table = "sessions";
        condition = "id = ? AND user_id = ?";
    } else {
        return std::nullopt;
    }
    // Binds in the order of the placeholders in `condition`. `first` is the index where they
    // begin: 4 in the window query, 2 in the excerpt query.
    const auto bindCondition = [&](SQLite::Statement &q, int first) {
        if (chatMessageId) {
            q.bind(first, chatMessageId->toStdString());
            q.bind(first + 1, uid.toStdString());
            q.bind(first + 2, static_cast<int64_t>(sessionId));
        } else {
            q.bind(first, static_cast<int64_t>(sessionId));
            q.bind(first + 1, uid.toStdString());
        }
    };
    const std::string needleText = needle.toStdString();
    // One step plus the needle length minus one, so neighbouring windows overlap and a match
    // across a border is not cut. With a needle of 5 the window is 65540 long: a match at 65536
    // still ends inside the first window, and one at 65537 opens the second.
    const qint64 windowLength = needle.size() + 65535;
    const bool fold = !search_text_fold::isAscii(needle);
    if (fold) search_text_fold::ensureRegistered(db.getHandle());
    const std::string lower = fold ? search_text_fold::kSqlFunction : "lower";
    SQLite::Statement window(db, "SELECT instr(" + lower + "(substr(ifnull(" + column + ", ''), ?, ?)), ?) AS window_offset FROM " +
                                     table + " WHERE " + condition + " LIMIT 1");
    qint64 matchOffset = 0;
    for (qint64 start = 1; start <= sourceLength; start += kScanStep) {
        // A statement that has been stepped must be reset before SQLite accepts new bindings.
        window.reset();
        window.clearBindings();
        window.bind(1, static_cast<int64_t>(start));
        window.bind(2, static_cast<int64_t>(windowLength));
        window.bind(3, needleText);
        bindCondition(window, 4);
        qint64 found = 0;
        if (window.executeStep() && !window.getColumn(0).isNull()) found = window.getColumn(0).getInt64();
        if (found >= 1) {
            // Both positions count from 1, hence the minus one: found 4 in the window starting at
            // 65537 is position 65540 of the text.
            matchOffset = start + found - 1;
            break;
        }
    }
    // Positions start at 1, which leaves 0 free to mean that no window matched.
    if (matchOffset == 0) return std::nullopt;
    // A match close to the beginning starts the excerpt at 1 instead of at zero or below.
    const qint64 excerptStart = std::clamp<qint64>(matchOffset - kExcerptLeadIn, 1, sourceLength + 1);
    SQLite::Statement excerpt(db, "SELECT substr(ifnull(" + column + ", ''), ?, 160) AS matched_excerpt FROM " + table +
                                      " WHERE " + condition + " LIMIT 1");
    excerpt.bind(1, static_cast<int64_t>(excerptStart));
    bindCondition(excerpt, 2);
    // The excerpt is a second read, so the row may be gone by now unless the caller holds a
    // transaction.
    if (!excerpt.executeStep()) return std::nullopt;
    const SQLite::Column value = excerpt.getColumn(0);
    return BodyMatch{value.isNull() ? QString() : QString::fromStdString(value.getString()), matchOffset};
}

std::vector<SessionSearchResult> searchSessionsForList(SQLite::Database &db, const QString &uid, const QString &query,
                                                       const std::map<QString, QString> &knownTypeNames,
                                                       bool includeSuggestedTopic, int limit, bool narrowWithIndex) {
    // Everything below compares against this trimmed and folded form, including the check on the
    // plain recap text.
    const QString needle = search_text_fold::fold(query.trimmed());
    if (needle.isEmpty() || limit < 1) return {};
    // The outer wildcards are added after escaping, so they are the only active ones in the
    // pattern.
    const QString pattern = u'%' + escapeSqlLikePattern(needle) + u'%';
    const bool fold = !search_text_fold::isAscii(needle);
    if (fold) search_text_fold::ensureRegistered(db.getHandle());
    std::optional<std::string> match;
    // Narrowing can only remove rows, so an index that is not complete would lose hits. Without an
    // expression the search reads all of the user's rows instead.
    if (narrowWithIndex && session_search_index::isComplete(db)) match = session_search_index::matchExpression(needle);
    const bool withChat = tableExists(db, "session_chat_messages");
    const auto run = [&](bool titleOnly) {
        SQLite::Statement q(db, searchSql(includeSuggestedTopic, withChat, match.has_value() && !titleOnly, fold, titleOnly));
        q.bind(1, pattern.toStdString());
        q.bind(2, needle.toStdString());
        q.bind(3, uid.toStdString());
        q.bind(4, limit);
        // The fifth parameter exists only in the narrowed statement, and binding it elsewhere
        // would fail, so this condition must mirror the narrow argument above.
        if (match && !titleOnly) q.bind(5, *match);
        std::vector<SearchRow> found;
        while (q.executeStep()) found.push_back(searchRowOf(q));
        return found;
    };
    // Title hits rank first: when the titles alone fill the limit, no body is read. Only a search
    // the index cannot narrow (a short needle) scans every row, so only it takes this first pass.
    std::vector<SearchRow> rows;
    if (!match) rows = run(true);
    // The full query replaces the first result instead of adding to it, because it returns the
    // title hits again, ranked first. With a limit of 20, 20 title hits end the search here, while
    // 12 lead to the second query.
    if (int(rows.size()) < limit) rows = run(false);
    for (SearchRow &hit : rows) {
        const QString &matched = hit.matchedField;
        // Title hits already carry offset and excerpt from the query.
        if (matched != u"recap" && matched != u"meeting_minutes" && matched != u"conversations" && matched != u"transcript") continue;
        const qint64 sourceLength = integerOf(hit.sourceLength, 0);
        std::optional<QString> chatId;
        // Without a message id the match lies in the conversations column of the session itself.
        if (matched == u"conversations" && !hit.chatId.is_null()) chatId = textOf(hit.chatId);
        std::optional<BodyMatch> match;
        if (const std::optional<qint64> localId = session_record::localIdOf(hit.row)) {
            match = loadBoundedBodySearchMatch(db, matched, chatId, needle, *localId, sourceLength, uid);
        }
        if (!match) {
            logger().w("Session search LIKE matched " + matched + " for Session " + session_record::listIdOf(hit.row) +
                       ", but the bounded body scan could not locate the match");
            // The hit is kept even though its place is unknown; it gets position 1 and an empty
            // excerpt.
            hit.offset = 1;
            hit.excerpt = "";
        } else {
            hit.offset = match->offset;
            hit.excerpt = match->excerpt.toStdString();
        }
    }
    // Custom type names, as for the list rows.
    std::map<QString, QString> names;
    // Only names passed in by the caller are used here; stored snapshots are not read for a
    // search.
    for (const auto &[id, name] : knownTypeNames) {
        if (!id.trimmed().isEmpty() && !name.trimmed().isEmpty()) names[id.trimmed()] = name.trimmed();
    }
    std::vector<SessionSearchResult> results;
    for (SearchRow &found : rows) {
        SessionSearchResult hit;
        hit.matchedField = found.matchedField;
        QString excerpt = textOf(found.excerpt);
        if (hit.matchedField == u"recap") {
            QString plain = recapMarkdownToPlainText(excerpt);
            plain = plain.simplified();
            // Removing the markup can also remove the matched text, so the plain form is used only
            // if the needle is still in it.
            if (search_text_fold::fold(plain).contains(needle)) excerpt = plain;
        }
        // Offset and length refer to the whole source text, not to the excerpt, even after the
        // recap was turned into plain text.
        const qint64 offset = integerOf(found.offset, 1);
        const qint64 length = integerOf(found.sourceLength, excerpt.size());
        hit.matchedExcerpt = decorateExcerpt(excerpt, offset, length);
        const QString customId = customTypeIdOf(found.row);
        if (!customId.isEmpty()) {
            if (auto it = names.find(customId); it != names.end()) found.row["custom_session_type_name"] = it->second.toStdString();
        }
        hit.session = mapSessionListRow(std::move(found.row));
        results.push_back(std::move(hit));
    }
    return results;
}

}  // namespace session_list_data

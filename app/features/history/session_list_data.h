#pragma once

#include <QString>

#include <map>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace SQLite {
class Database;
}

// The list form of saved sessions (maps without their bodies) and the local rows behind it.
namespace session_list_data {

using Json = nlohmann::ordered_json;

// The 28 keys a list-form map never holds.
const std::vector<const char *> &bodyKeys();
bool holdsBodyKey(const Json &session);
// The map itself when it is already in list form, else a stripped copy with the presence flags
// `has_transcript` and `has_cleaned_transcript` computed; the argument is never changed.
Json projectToListSession(const Json &session);
// The custom session type name a map carries (from its snapshot or its name keys); empty when none.
QString customSessionTypeName(const Json &session, bool *hadSnapshotKey = nullptr);

// The list rows of `uid`, in table order, mapped to list form; no body column is read.
std::vector<Json> querySessionsForList(SQLite::Database &db, const QString &uid,
                                       const std::map<QString, QString> &knownTypeNames, bool includeSuggestedTopic);
Json mapSessionListRow(Json row);
// One entry per session identity (cloud id, else local id), twins merged, in first-seen order after
// the rows without identity.
std::vector<Json> dedupeSessionsByIdentifier(const std::vector<Json> &rows);

// One search hit: the session in list form, the field that matched ("title", "recap",
// "meeting_minutes", "conversations", "transcript" or empty) and the excerpt shown under it.
struct SessionSearchResult {
    Json session;
    QString matchedField;
    QString matchedExcerpt;
};

// The query's own wildcard characters made literal for LIKE ... ESCAPE '\'.
QString escapeSqlLikePattern(const QString &text);
// One SQL search over the user's rows (title, recap, minutes, conversations, the session's chat
// messages, then the stored transcript), at most `limit` hits, title hits first, each group newest
// first. The query and the text compare case-folded (core/text/search_text_fold). Body hits get
// their place and excerpt from a bounded scan that never reads a whole body. With
// `narrowWithIndex`, a complete trigram index narrows the rows first (same results).
std::vector<SessionSearchResult> searchSessionsForList(SQLite::Database &db, const QString &uid, const QString &query,
                                                       const std::map<QString, QString> &knownTypeNames,
                                                       bool includeSuggestedTopic, int limit, bool narrowWithIndex = false);
struct BodyMatch {
    QString excerpt;
    qint64 offset = 0;
};
// Finds `needle` in one body field (or chat message) in windows of 64 K characters.
std::optional<BodyMatch> loadBoundedBodySearchMatch(SQLite::Database &db, const QString &field,
                                                    const std::optional<QString> &chatMessageId, const QString &needle,
                                                    qint64 sessionId, qint64 sourceLength, const QString &uid);
// The recap's Markdown as plain text (markup removed line by line).
QString recapMarkdownToPlainText(const QString &markdown);
// Merges in-memory title matches with the SQL's body hits, at most 5.
std::vector<SessionSearchResult> mergeNativeSessionSearchResults(const std::vector<SessionSearchResult> &sqlHits,
                                                                 const std::vector<Json> &sessions, const QString &query);

}  // namespace session_list_data

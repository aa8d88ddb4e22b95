#pragma once

#include "features/history/session_record_list_form_ports.h"
#include "core/session/session_search_hits.h"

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

// The list form's rules (core's), as the store uses them.
using session_list_form::bodyKeys;
using session_list_form::customSessionTypeName;
using session_list_form::holdsBodyKey;
using session_list_form::isListForm;
using session_list_form::projectToListSession;

// The list rows of `uid`, in table order, mapped to list form; no body column is read.
std::vector<Json> querySessionsForList(SQLite::Database &db, const QString &uid,
                                       const std::map<QString, QString> &knownTypeNames, bool includeSuggestedTopic);
// A list query row as a list entry (the mapping file reads its columns).
Json mapSessionListRow(Json row);
// One entry per session identity (cloud id, else local id), twins merged, in first-seen order after
// the rows without identity.
std::vector<Json> dedupeSessionsByIdentifier(std::vector<Json> rows);

// The search's hit and its in-memory merge (core's), as the store uses them.
using session_search::mergeNativeSessionSearchResults;
using session_search::recapMarkdownToPlainText;
using SessionSearchResult = session_search::SessionSearchResult;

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

}  // namespace session_list_data

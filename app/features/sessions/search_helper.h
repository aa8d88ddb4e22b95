#pragma once

#include "core/models/highlight.h"
#include "core/session/session_search_hits.h"
#include "features/topics/ports.h"

#include <QString>

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

// The pure functions behind the global search: matching the loaded topics, highlights and
// sessions against a query, the excerpt around a hit, the merge of the store's hits with the
// loaded list, and whether a finished session search may still be shown. Every function takes the
// query as given (the search passes it lower-cased and trimmed); every list holds at most
// `kMaxResults` entries. Positions and lengths count UTF-16 code units.
namespace search_helper {

using Json = nlohmann::ordered_json;
using SessionSearchResult = session_search::SessionSearchResult;

inline constexpr int kMaxResults = 5;

// One highlight hit.
struct HighlightSearchResult {
    Highlight highlight;
};

// The loaded sessions whose title, recap, minutes or conversations (tested in this order, the
// first match wins) contain the query: title hits first, each group newest first by "date" (a
// missing or unreadable date counts as 1 January 2000, local time).
std::vector<SessionSearchResult> filterSessions(const std::vector<Json> &sessions, const QString &query);
// The text around the first match of the query: 40 characters either side, with "..." where the
// window is cut; no match gives the first 80 characters (and "..." when there are more).
QString extractSnippet(const QString &text, const QString &query);
// The highlights whose title, cleaned quote or main idea contain the query, in list order.
std::vector<HighlightSearchResult> filterHighlights(const std::vector<Highlight> &highlights, const QString &query);
// The topics whose name or description contain the query, in list order.
std::vector<topics::ListedTopic> filterTopics(const std::vector<topics::ListedTopic> &topicList, const QString &query);
// The store's hits merged with the loaded sessions' title hits (the store's own title hits are
// dropped; the loaded copy of a session stands in for the store's).
std::vector<SessionSearchResult> mergeNativeSessionSearchResults(const std::vector<SessionSearchResult> &nativeResults,
                                                                 const SessionList &sessions, const QString &query);
// True when the query a search ran for is still the current one.
bool shouldApplySessionSearchResults(const QString &requestedQuery, const QString &currentQuery);
// The session's non-empty "firestore_id", else its "id", as text; none without either.
std::optional<QString> sessionSearchIdentifier(const Json &session);

}  // namespace search_helper

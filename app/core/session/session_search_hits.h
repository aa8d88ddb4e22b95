#pragma once

#include <QString>

#include <vector>

#include <nlohmann/json.hpp>

#include "core/session/session_list_row.h"

// The hits of the session search as the store and the global search share them: the hit record,
// the excerpt rules and the merge of the store's hits with the loaded session list.
namespace session_search {

using Json = nlohmann::ordered_json;

// One search hit: the session in list form, the field that matched ("title", "recap",
// "meeting_minutes", "conversations", "transcript" or empty) and the excerpt shown under it.
struct SessionSearchResult {
    Json session;
    QString matchedField;
    QString matchedExcerpt;
};

// At most this many hits are shown.
inline constexpr int kVisibleHits = 5;
// An excerpt is this many characters of the source, starting this many before the match.
inline constexpr int kExcerptLength = 160;
inline constexpr int kExcerptLeadIn = 80;

// The excerpt with "..." where text was cut before or after it (`offset` is the match's 1-based
// place in a source of `length` characters).
QString decorateExcerpt(const QString &excerpt, qint64 offset, qint64 length);
// The recap's Markdown as plain text (markup removed line by line).
QString recapMarkdownToPlainText(const QString &markdown);
// Merges in-memory title matches with the SQL's body hits, at most 5.
std::vector<SessionSearchResult> mergeNativeSessionSearchResults(const std::vector<SessionSearchResult> &sqlHits,
                                                                 const SessionList &sessions, const QString &query);

}  // namespace session_search

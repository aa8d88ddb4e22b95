#pragma once

#include <QString>

#include <optional>
#include <string>

namespace SQLite {
class Database;
}

// A trigram index over the searched session text (title, recap, minutes, conversations, and the
// transcript in an index of its own) and the session chat messages. It only narrows the candidates of a search for needles of 3 or more
// characters; the search's own LIKE still decides, so results are the same with or without it.
// Rows are indexed in batches after the database opens; triggers keep indexed rows current.
namespace session_search_index {

// Creates the index tables, their state and triggers when missing (an index whose state is lost is
// rebuilt from scratch). Never fails the caller: answers false when the index is not available.
bool ensure(SQLite::Database &db);
// Indexes up to `batchRows` not yet indexed rows; answers true once every row is indexed.
bool fillBatch(SQLite::Database &db, int batchRows);
bool isComplete(SQLite::Database &db);
// The FTS5 query for the folded `needle` (trigrams joined by AND, leaving out those holding a
// letter whose fold the index may not find), none when the needle is shorter than 3 characters or
// the index cannot narrow it.
std::optional<std::string> matchExpression(const QString &needle);
// The bytes the index takes (its shadow tables), for the size budget.
long long sizeBytes(SQLite::Database &db);

}  // namespace session_search_index

#pragma once

#include <QString>

#include <string>
#include <utility>
#include <vector>

struct sqlite3;

// The case fold of text search, the same on both sides of a comparison: in the query (C++) and in
// the stored text (the SQL function `rozi_fold`). Each code point becomes its simple case folding,
// so "Übergabe", "ÜBERGABE" and "übergabe" fold alike, and a text keeps its length in code points
// (positions found in the folded text are positions in the stored one). A character outside ASCII
// never folds into ASCII (the Kelvin sign, the long s): ASCII queries then match exactly what
// SQLite's LIKE, which folds ASCII only, matches without the fold.
namespace search_text_fold {

inline constexpr const char *kSqlFunction = "rozi_fold";

QString fold(const QString &text);
// UTF-8 in, UTF-8 out; bytes that are not valid UTF-8 are kept as they are.
std::string foldUtf8(const std::string &text);
bool isAscii(const QString &text);
// Every code point that the fold changes, with its fold, in code point order (none is ASCII).
const std::vector<std::pair<char32_t, char32_t>> &foldedCodePoints();
// The UTF-8 form of one code point.
std::string utf8(char32_t c);

// Registers `rozi_fold(text)` on the connection unless it is there already (NULL gives NULL).
// Throws std::runtime_error when SQLite refuses.
void ensureRegistered(sqlite3 *db);

}  // namespace search_text_fold

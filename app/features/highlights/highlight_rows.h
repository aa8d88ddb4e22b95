#pragma once

#include "core/models/highlight.h"

#include <QString>

#include <optional>
#include <vector>

namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite

// The row and cloud forms of the highlight list: the table `highlights` and the collection
// `users/{uid}/highlights`.
namespace highlight_rows {

// The user's cloud collection of highlights.
QString collectionPath(const QString &uid);

// Newest `timestamp` first, ties in their present order. Sorts the instants, then moves each
// highlight once.
void sortNewestFirst(std::vector<Highlight> &list);

// Binds the row form's id text: a decimal becomes the integer SQLite stores, anything else stays text.
void bindId(SQLite::Statement &q, int at, const std::optional<QString> &id);

// Inserts (or replaces) `uid`'s row of `h`; answers its row id.
qint64 insertRow(SQLite::Database &db, const QString &uid, const Highlight &h);

// Rewrites every column of `uid`'s row `localId` from `h`.
void updateRow(SQLite::Database &db, const QString &uid, const Highlight &h, const QString &localId);

}  // namespace highlight_rows

/*
 * Writes highlights to their SQLite table and puts lists in display order. Insert and update share
 * bindRow, so the column order in both statements must match its binding order. Ids go through
 * bindId, which decides between integer and text.
 */
#include "features/highlights/highlight_rows.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <utility>

namespace highlight_rows {

QString collectionPath(const QString &uid) { return QStringLiteral("users/") + uid + QStringLiteral("/highlights"); }

void sortNewestFirst(std::vector<Highlight> &list) {
    std::vector<std::pair<qint64, std::size_t>> keys;
    keys.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) keys.emplace_back(list[i].timestamp.toMSecsSinceEpoch(), i);
    // Strict comparison lets equal instants count as already sorted, and the stable sort keeps
    // their order otherwise.
    const auto newer = [](const auto &a, const auto &b) { return a.first > b.first; };
    if (std::is_sorted(keys.begin(), keys.end(), newer)) return;
    std::stable_sort(keys.begin(), keys.end(), newer);
    std::vector<Highlight> sorted;
    sorted.reserve(list.size());
    // Each index occurs once in `keys`, so no element is moved from twice; `list` holds only
    // moved-from values until it is reassigned.
    for (const auto &key : keys) sorted.push_back(std::move(list[key.second]));
    list = std::move(sorted);
}

void bindId(SQLite::Statement &q, int at, const std::optional<QString> &id) {
    if (!id) {
        // Binding without a value stores NULL.
        q.bind(at);
        return;
    }
    bool ok = false;
    // "42" is bound as the integer 42, while "a1" and an empty string fail to convert and stay
    // text.
    const qint64 number = id->toLongLong(&ok);
    if (ok) q.bind(at, static_cast<int64_t>(number));
    else q.bind(at, id->toStdString());
}

namespace {

void bindText(SQLite::Statement &q, int at, const QString &text) {
    // An absent cloud id is stored as NULL, not as an empty string; the content columns in bindRow
    // do keep empty strings.
    if (text.isEmpty()) q.bind(at);
    else q.bind(at, text.toStdString());
}

// The eleven row columns after `user_id` (session id to creation time), in the order of the
// insert and update statements, starting at parameter `first`.
void bindRow(SQLite::Statement &q, int first, const Highlight &h) {
    // The two times are taken from the JSON form, so the table holds the same text as toJson
    // writes.
    const auto row = h.toJson();
    bindId(q, first, h.localSessionId);
    bindText(q, first + 1, h.sessionFirestoreId);
    bindText(q, first + 2, h.firestoreId);
    q.bind(first + 3, row["timestamp"].get<std::string>());
    q.bind(first + 4, static_cast<int64_t>(h.timeIndex));
    q.bind(first + 5, h.rawQuote.toStdString());
    q.bind(first + 6, h.cleanedQuote.toStdString());
    q.bind(first + 7, h.title.toStdString());
    q.bind(first + 8, h.mainIdea.toStdString());
    q.bind(first + 9, h.aiInsight.toStdString());
    q.bind(first + 10, row["created_at"].get<std::string>());
}

constexpr const char *kInsertRow =
    "INSERT OR REPLACE INTO highlights (user_id, session_id, session_firestore_id, firestore_id, timestamp, time_index, "
    "raw_quote, cleaned_quote, title, main_idea, ai_insight, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char *kUpdateRow =
    "UPDATE highlights SET user_id = ?, session_id = ?, session_firestore_id = ?, firestore_id = ?, timestamp = ?, "
    "time_index = ?, raw_quote = ?, cleaned_quote = ?, title = ?, main_idea = ?, ai_insight = ?, created_at = ? "
    "WHERE id = ? AND user_id = ?";

}  // namespace

// `h.localId` is not written, so the returned row id is the caller's link to the row. It must be
// read before another insert on this connection.
qint64 insertRow(SQLite::Database &db, const QString &uid, const Highlight &h) {
    SQLite::Statement q(db, kInsertRow);
    q.bind(1, uid.toStdString());
    bindRow(q, 2, h);
    q.exec();
    return db.getLastInsertRowid();
}

void updateRow(SQLite::Database &db, const QString &uid, const Highlight &h, const QString &localId) {
    SQLite::Statement q(db, kUpdateRow);
    q.bind(1, uid.toStdString());
    bindRow(q, 2, h);
    // bindRow has filled parameters 2 to 12, leaving 13 and 14 for the WHERE clause. Matching the
    // user as well keeps another user's row untouched; no match changes nothing.
    bindId(q, 13, localId);
    q.bind(14, uid.toStdString());
    q.exec();
}

}  // namespace highlight_rows

/*
 * Reads a user's highlights page by page, from the local SQLite table or from a Firestore query.
 * Both loaders continue after the last row of the previous page and stop at the first page that is
 * not full. The local one skips and counts rows it can't convert, while the cloud one lets such an
 * error end the load.
 */
#include "features/highlights/highlight_load_data.h"

#include "runtime/logger.h"
#include "runtime/shared_task.h"
#include "runtime/task_helpers.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <chrono>
#include <exception>

namespace {

using Json = nlohmann::ordered_json;

// The order matters: the first four columns are turned into text, and cursorOf reads id at 0 and
// created_at at 11.
constexpr const char *kColumns =
    "SELECT id, firestore_id, session_id, session_firestore_id, timestamp, time_index, raw_quote, cleaned_quote, "
    "title, main_idea, ai_insight, created_at FROM highlights ";
// Must agree with the cursor condition in loadLocal, with id breaking ties in created_at. A limit
// below kPageSize would end the loop after the first page.
constexpr const char *kOrder = " ORDER BY created_at DESC, id DESC LIMIT 200";

// A column as JSON by its stored type; the four id columns become text.
Json columnJson(const SQLite::Column &column, bool asText) {
    if (column.isNull()) return nullptr;
    if (column.isInteger()) return asText ? Json(std::to_string(column.getInt64())) : Json(column.getInt64());
    if (column.isFloat()) return asText ? Json(column.getString()) : Json(column.getDouble());
    return Json(column.getString());
}

// Where the next page starts: after the last row's created_at (kept with its stored type) and id.
struct Cursor {
    // The stored type is kept because SQLite orders numbers before text whatever their values;
    // binding another type could skip or repeat rows.
    enum class Kind { Null, Integer, Float, Text } kind = Kind::Null;
    qint64 integer = 0;
    double real = 0;
    std::string text;
    qint64 id = 0;
};

Cursor cursorOf(SQLite::Statement &row) {
    Cursor c;
    const SQLite::Column created = row.getColumn(11);
    if (created.isInteger()) {
        c.kind = Cursor::Kind::Integer;
        c.integer = created.getInt64();
    } else if (created.isFloat()) {
        c.kind = Cursor::Kind::Float;
        c.real = created.getDouble();
    } else if (!created.isNull()) {
        c.kind = Cursor::Kind::Text;
        c.text = created.getString();
    }
    c.id = row.getColumn(0).getInt64();
    return c;
}

void bindCursor(SQLite::Statement &q, int at, const Cursor &c) {
    switch (c.kind) {
    case Cursor::Kind::Integer: q.bind(at, static_cast<int64_t>(c.integer)); break;
    case Cursor::Kind::Float: q.bind(at, c.real); break;
    case Cursor::Kind::Text: q.bind(at, c.text); break;
    case Cursor::Kind::Null: q.bind(at); break;
    }
}

}  // namespace

HighlightLoadData::LocalResult HighlightLoadData::loadLocal(SQLite::Database &database, const QString &uid) {
    LocalResult result;
    const std::string user = uid.toStdString();
    std::optional<Cursor> cursor;
    for (;;) {
        // The column is NOT NULL, so the keyset of (created_at, id) walks every row exactly once.
        std::string sql = kColumns;
        // After a last row with created_at 100 and id 7, the next page takes rows below 100, and
        // those at 100 with an id below 7.
        sql += cursor ? "WHERE user_id = ? AND ((created_at < ?) OR (created_at = ? AND id < ?))" : "WHERE user_id = ?";
        sql += kOrder;
        SQLite::Statement q(database, sql);
        q.bind(1, user);
        if (cursor) {
            bindCursor(q, 2, *cursor);
            bindCursor(q, 3, *cursor);
            q.bind(4, static_cast<int64_t>(cursor->id));
        }
        int rows = 0;
        while (q.executeStep()) {
            ++rows;
            Json row = Json::object();
            for (int i = 0; i < 12; ++i) row[q.getColumnName(i)] = columnJson(q.getColumn(i), i < 4);
            // Taken before the conversion, so an unreadable row still moves the cursor on. It is
            // also counted in rows, which keeps a full page with skipped rows from passing for the
            // last one.
            cursor = cursorOf(q);
            try {
                result.highlights.push_back(Highlight::fromJson(row));
            } catch (const std::exception &e) {
                ++result.skippedRows;
                logger().w("Skipping unreadable highlight row " + QString::number(cursor->id), e);
            }
        }
        ++result.pages;
        // When the last page is exactly full, one more query runs and finds nothing; it counts in
        // pages too.
        if (rows < kPageSize) break;
    }
    return result;
}

QCoro::Task<std::vector<Highlight>> HighlightLoadData::loadCloud(firebase::Query query, firebase::Source source,
                                                                 std::optional<Clock::Duration> timeout) {
    using namespace std::chrono;
    std::vector<Highlight> highlights;
    // One deadline covers the whole load. With a timeout of 10 seconds and a first page that took
    // 4, the second may take 6.
    const QDateTime deadline = timeout ? Clock::instance().now().addMSecs(duration_cast<milliseconds>(*timeout).count())
                                       : QDateTime();
    std::optional<firebase::DocumentSnapshot> last;
    for (;;) {
        firebase::Query page = query.limit(kPageSize);
        if (last) page = page.startAfterDocument(*last);
        firebase::QuerySnapshot snapshot;
        if (timeout) {
            // The Clock counts whole milliseconds: nothing left below one.
            const qint64 remainingMs = Clock::instance().now().msecsTo(deadline);
            if (remainingMs < 1) throw TimeoutError("Highlight page load timed out");
            try {
                snapshot = co_await withTimeout(page.get(source), milliseconds(remainingMs));
            } catch (const TimeoutError &) {
                // Replaces the message so that running out of time reads the same during a request
                // as between two pages.
                throw TimeoutError("Highlight page load timed out");
            }
        } else {
            snapshot = co_await page.get(source);
        }
        for (const firebase::DocumentSnapshot &doc : snapshot.docs()) highlights.push_back(Highlight::fromFirestore(doc.id(), doc.data()));
        if (snapshot.size() < kPageSize) break;
        // A full page has a last document, so back() is valid here. The next round starts after
        // it.
        last = snapshot.docs().back();
    }
    co_return highlights;
}

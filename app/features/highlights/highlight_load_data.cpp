#include "features/highlights/highlight_load_data.h"

#include "runtime/logger.h"
#include "runtime/shared_task.h"
#include "runtime/task_helpers.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <chrono>
#include <exception>

namespace {

constexpr const char *kColumns =
    "SELECT id, firestore_id, session_id, session_firestore_id, timestamp, time_index, raw_quote, cleaned_quote, "
    "title, main_idea, ai_insight, created_at FROM highlights ";
constexpr const char *kOrder = " ORDER BY created_at DESC, id DESC LIMIT 200";

// A column by its stored type (a BLOB reads as its bytes' text).
HighlightField fieldOf(const SQLite::Column &column) {
    HighlightField f;
    const int type = column.getType();
    if (type == SQLite::Null) {
        f.kind = HighlightField::Kind::Null;
    } else if (type == SQLite::INTEGER) {
        f.kind = HighlightField::Kind::Integer;
        f.integer = column.getInt64();
    } else if (type == SQLite::FLOAT) {
        f.kind = HighlightField::Kind::Real;
        f.real = column.getDouble();
        f.text = QString::fromUtf8(column.getText());
    } else {
        f.kind = HighlightField::Kind::Text;
        f.text = QString::fromUtf8(static_cast<const char *>(column.getBlob()), column.getBytes());
    }
    return f;
}

// Where the next page starts: after the last row's created_at, bound with its stored type, and id.
struct Cursor {
    HighlightField created;
    QByteArray blob;  // a BLOB created_at (only a damaged row has one)
    bool isBlob = false;
    qint64 id = 0;
};

void bindCursor(SQLite::Statement &q, int at, const Cursor &c) {
    switch (c.created.kind) {
    case HighlightField::Kind::Integer: q.bind(at, static_cast<int64_t>(c.created.integer)); break;
    case HighlightField::Kind::Real: q.bind(at, c.created.real); break;
    case HighlightField::Kind::Text:
        if (c.isBlob) q.bind(at, c.blob.constData(), int(c.blob.size()));
        else q.bind(at, c.created.text.toStdString());
        break;
    default: q.bind(at); break;
    }
}

}  // namespace

HighlightLoadData::LocalResult HighlightLoadData::loadLocal(SQLite::Database &database, const QString &uid) {
    LocalResult result;
    const std::string user = uid.toStdString();
    std::optional<Cursor> cursor;
    for (;;) {
        // The column is NOT NULL, so the keyset of (created_at, id) walks every row exactly once. The
        // leading "created_at <= ?" only bounds the index range: without it each page would walk the
        // index from the user's newest row.
        std::string sql = kColumns;
        sql += cursor ? "WHERE user_id = ? AND created_at <= ? AND ((created_at < ?) OR (created_at = ? AND id < ?))"
                      : "WHERE user_id = ?";
        sql += kOrder;
        SQLite::Statement q(database, sql);
        q.bind(1, user);
        if (cursor) {
            bindCursor(q, 2, *cursor);
            bindCursor(q, 3, *cursor);
            bindCursor(q, 4, *cursor);
            q.bind(5, static_cast<int64_t>(cursor->id));
        }
        int rows = 0;
        result.highlights.reserve(result.highlights.size() + kPageSize);
        while (q.executeStep()) {
            ++rows;
            HighlightRowFields row;
            row.id = fieldOf(q.getColumn(0));
            row.firestoreId = fieldOf(q.getColumn(1));
            row.sessionId = fieldOf(q.getColumn(2));
            row.sessionFirestoreId = fieldOf(q.getColumn(3));
            row.timestamp = fieldOf(q.getColumn(4));
            row.timeIndex = fieldOf(q.getColumn(5));
            row.rawQuote = fieldOf(q.getColumn(6));
            row.cleanedQuote = fieldOf(q.getColumn(7));
            row.title = fieldOf(q.getColumn(8));
            row.mainIdea = fieldOf(q.getColumn(9));
            row.aiInsight = fieldOf(q.getColumn(10));
            const SQLite::Column created = q.getColumn(11);
            row.createdAt = fieldOf(created);
            cursor.emplace();
            cursor->created = row.createdAt;
            cursor->id = row.id.integer;
            if ((cursor->isBlob = created.getType() == SQLite::BLOB))
                cursor->blob = QByteArray(static_cast<const char *>(created.getBlob()), created.getBytes());
            try {
                result.highlights.push_back(Highlight::fromRow(row));
            } catch (const std::exception &e) {
                ++result.skippedRows;
                logger().w("Skipping unreadable highlight row " + QString::number(cursor->id), e);
            }
        }
        ++result.pages;
        if (rows < kPageSize) break;
    }
    return result;
}

QCoro::Task<std::vector<Highlight>> HighlightLoadData::loadCloud(firebase::Query query, firebase::Source source,
                                                                 std::optional<Clock::Duration> timeout) {
    using namespace std::chrono;
    std::vector<Highlight> highlights;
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
                throw TimeoutError("Highlight page load timed out");
            }
        } else {
            snapshot = co_await page.get(source);
        }
        for (const firebase::DocumentSnapshot &doc : snapshot.docs()) highlights.push_back(Highlight::fromFirestore(doc.id(), doc.data()));
        if (snapshot.size() < kPageSize) break;
        last = snapshot.docs().back();
    }
    co_return highlights;
}

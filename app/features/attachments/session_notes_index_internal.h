#pragma once

// Small SQL helpers shared by the session notes index's files.
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace session_notes_sql {

inline constexpr int kKeyGroup = 500;

inline void bindText(SQLite::Statement &q, int index, const std::optional<QString> &value) {
    if (value) q.bind(index, value->toStdString());
    else q.bind(index);
}

inline void bindInt(SQLite::Statement &q, int index, const std::optional<qint64> &value) {
    if (value) q.bind(index, static_cast<int64_t>(*value));
    else q.bind(index);
}

inline std::optional<QString> textColumn(SQLite::Statement &q, int index) {
    const SQLite::Column column = q.getColumn(index);
    if (column.isNull()) return std::nullopt;
    const char *text = column.getText();  // UTF-8 read in place, with no std::string between
    return QString::fromUtf8(text, column.getBytes());
}

inline std::optional<qint64> intColumn(SQLite::Statement &q, int index) {
    const SQLite::Column column = q.getColumn(index);
    if (column.isNull()) return std::nullopt;
    return column.getInt64();
}

// A write that is atomic on its own: a transaction of its own, or none inside a pass's batch, whose
// transaction then holds it. (No savepoint: the keyword table writes out its pending rows at every
// savepoint's release, which would cost a flush per source.)
class OwnWrite {
public:
    explicit OwnWrite(SQLite::Database &d) {
        if (sqlite3_get_autocommit(d.getHandle())) transaction_.emplace(d);
    }
    void commit() {
        if (transaction_) transaction_->commit();
    }

private:
    std::optional<SQLite::Transaction> transaction_;
};

// Runs `pass` inside one transaction, so that its many small writes reach the disk, and the
// keyword table its pending rows, in one commit. A pass that fails leaves the index as it was
// before it (the next pass does the work again).
template <typename T>
T inOneCommit(SQLite::Database &d, const std::function<T()> &pass) {
    SQLite::Transaction batch(d);
    T out = pass();
    batch.commit();
    return out;
}

inline QString placeholders(qsizetype count) {
    QStringList marks;
    marks.reserve(count);
    for (qsizetype i = 0; i < count; ++i) marks << QStringLiteral("?");
    return marks.join(u',');
}

// ISO-8601 date-time; none for a missing or unparsable text.
inline std::optional<QDateTime> parseDate(const std::optional<QString> &text) {
    if (!text || text->isEmpty()) return std::nullopt;
    QDateTime parsed = QDateTime::fromString(*text, Qt::ISODateWithMs);
    if (!parsed.isValid()) parsed = QDateTime::fromString(*text, Qt::ISODate);
    if (!parsed.isValid()) return std::nullopt;
    return parsed;
}

// A write of the index's chain: the step runs when the chain reaches it, without suspending.
template <typename T>
QCoro::Task<T> callNow(std::function<T()> fn) {
    co_return fn();
}

inline QCoro::Task<void> callNowVoid(std::function<void()> fn) {
    fn();
    co_return;
}

}  // namespace session_notes_sql

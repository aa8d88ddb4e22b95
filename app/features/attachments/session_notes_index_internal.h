#pragma once

// Small SQL helpers shared by the session notes index's files.
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <SQLiteCpp/SQLiteCpp.h>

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
    return QString::fromStdString(column.getString());
}

inline std::optional<qint64> intColumn(SQLite::Statement &q, int index) {
    const SQLite::Column column = q.getColumn(index);
    if (column.isNull()) return std::nullopt;
    return column.getInt64();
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

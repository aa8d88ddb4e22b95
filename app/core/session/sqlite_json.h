#pragma once

// Row reading and value binding between SQLite statements and JSON maps.
#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

namespace sqlite_json {

// One column's value: null, an integer, a number, else its text. Its type is read once (each read
// takes the connection's lock).
inline nlohmann::ordered_json columnToJson(const SQLite::Column &c) {
    const int type = c.getType();
    if (type == SQLite::Null) return nullptr;
    if (type == SQLite::INTEGER) return static_cast<qint64>(c.getInt64());
    if (type == SQLite::FLOAT) return c.getDouble();
    return c.getString();
}

// The same from the statement's handle, for loops over many rows: no column object per value,
// and text (read as SQLiteCpp reads it, its bytes as stored) put into the JSON string at once.
inline nlohmann::ordered_json columnToJson(sqlite3_stmt *stmt, int i) {
    const int type = sqlite3_column_type(stmt, i);
    if (type == SQLITE_NULL) return nullptr;
    if (type == SQLITE_INTEGER) return static_cast<qint64>(sqlite3_column_int64(stmt, i));
    if (type == SQLITE_FLOAT) return sqlite3_column_double(stmt, i);
    (void)sqlite3_column_bytes(stmt, i);
    const char *data = static_cast<const char *>(sqlite3_column_blob(stmt, i));
    nlohmann::ordered_json text(nlohmann::ordered_json::value_t::string);
    if (data) text.get_ref<std::string &>().assign(data, std::size_t(sqlite3_column_bytes(stmt, i)));
    return text;
}

// The current row of `q` as a map of its column names.
inline nlohmann::ordered_json rowToJson(SQLite::Statement &q) {
    nlohmann::ordered_json row = nlohmann::ordered_json::object();
    const int columns = q.getColumnCount();
    row.get_ref<nlohmann::ordered_json::object_t &>().reserve(std::size_t(columns));
    for (int i = 0; i < columns; ++i) row[q.getColumnName(i)] = columnToJson(q.getColumn(i));
    return row;
}

// Binds a map value: null, numbers and text as they are, anything else as its JSON text.
inline void bindValue(SQLite::Statement &q, int index, const nlohmann::ordered_json &v) {
    if (v.is_null()) q.bind(index);
    else if (v.is_number_integer()) q.bind(index, static_cast<int64_t>(v.get<qint64>()));
    else if (v.is_number()) q.bind(index, v.get<double>());
    else if (v.is_string()) q.bind(index, v.get<std::string>());
    else q.bind(index, v.dump());
}

}  // namespace sqlite_json

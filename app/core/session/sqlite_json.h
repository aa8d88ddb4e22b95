#pragma once

// Row reading and value binding between SQLite statements and JSON maps.
#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <SQLiteCpp/SQLiteCpp.h>

namespace sqlite_json {

// The current row of `q` as a map of its column names.
inline nlohmann::ordered_json rowToJson(SQLite::Statement &q) {
    nlohmann::ordered_json row = nlohmann::ordered_json::object();
    for (int i = 0; i < q.getColumnCount(); ++i) {
        const SQLite::Column c = q.getColumn(i);
        if (c.isNull()) row[q.getColumnName(i)] = nullptr;
        else if (c.isInteger()) row[q.getColumnName(i)] = static_cast<qint64>(c.getInt64());
        else if (c.isFloat()) row[q.getColumnName(i)] = c.getDouble();
        else row[q.getColumnName(i)] = c.getString();
    }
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

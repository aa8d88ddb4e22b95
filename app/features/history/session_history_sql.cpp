// Stored JSON as cloud values.
#include "features/history/session_history_sql.h"

// Converts recursively, so nested lists and maps keep their shape. Whatever passes all the type
// checks is treated as an object.
firebase::Value session_history_sql::toCloudValue(const nlohmann::ordered_json &json) {
    if (json.is_null()) return firebase::Value(nullptr);
    if (json.is_boolean()) return firebase::Value(json.get<bool>());
    // Must come before the general number check, which also accepts integers: otherwise 5 would go
    // up as the double 5.0.
    if (json.is_number_integer()) return firebase::Value(json.get<qint64>());
    if (json.is_number()) return firebase::Value(json.get<double>());
    if (json.is_string()) return firebase::Value(QString::fromStdString(json.get<std::string>()));
    if (json.is_array()) {
        firebase::Array items;
        for (const auto &item : json) items.push_back(toCloudValue(item));
        return firebase::Value(std::move(items));
    }
    firebase::Map map;
    for (auto it = json.begin(); it != json.end(); ++it) map.set(QString::fromStdString(it.key()), toCloudValue(it.value()));
    return firebase::Value(std::move(map));
}

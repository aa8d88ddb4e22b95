#pragma once

#include <QString>
#include <nlohmann/json.hpp>

#include <optional>

// Lenient reads of one field of a stored session or message map, shared by the chat history's
// reader, assembly and copy: a missing field, or a map that is not one, reads as nothing.
namespace chat_history_fields {

inline const nlohmann::ordered_json &fieldOf(const nlohmann::ordered_json &map, const char *key) {
    static const nlohmann::ordered_json null;
    if (!map.is_object()) return null;
    const auto it = map.find(key);
    return it == map.end() ? null : *it;
}

// The field's text; none when it is missing or not text.
inline std::optional<QString> textOf(const nlohmann::ordered_json &map, const char *key) {
    const nlohmann::ordered_json &value = fieldOf(map, key);
    if (!value.is_string()) return std::nullopt;
    return QString::fromStdString(value.get<std::string>());
}

}  // namespace chat_history_fields

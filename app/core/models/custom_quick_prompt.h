#pragma once

#include <QList>
#include <QString>

#include <optional>

#include <nlohmann/json.hpp>

// One quick prompt of a custom session type: the button's label and the question it sends.
struct CustomQuickPrompt {
    QString label;
    QString prompt;

    bool operator==(const CustomQuickPrompt &) const = default;

    // {"label", "prompt"}, in this order.
    nlohmann::ordered_json toMap() const;
    // A map's `label` and `prompt` as text, trimmed; none unless the value is a map and both are
    // non-empty.
    static std::optional<CustomQuickPrompt> fromUnknown(const nlohmann::ordered_json &value);
    // The quick prompts of a list's elements, in order, the unreadable ones dropped; a value that is
    // not a list gives none.
    static QList<CustomQuickPrompt> listFromUnknown(const nlohmann::ordered_json &value);
};

namespace custom_session_type_values {

// A stored value as text: a missing or null value is empty, a string its text, any other value its
// JSON-like text form (numbers, true/false, nested values as compact JSON).
QString textOf(const nlohmann::ordered_json &map, const char *key);
QString textOf(const nlohmann::ordered_json &value);

}  // namespace custom_session_type_values

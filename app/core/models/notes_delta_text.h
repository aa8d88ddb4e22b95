#pragma once

// The reading of a stored or synced notes document (the JSON text of a rich-text delta: a list of
// inserts, each with optional attributes) that every reader of one shares. A delta nests a few
// levels (the list, an insert, its attributes or embedded object, a value inside those), so a text
// nested deeper is no delta and is refused by the bounded parse before anything is built or
// walked; each reader then treats the text as it treats any other text that is not a delta.
#include "runtime/json_variant.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace notes_delta {

// Deepest nesting of arrays and objects a notes document may hold.
inline constexpr int kMaxDepth = 8;

template <typename Json = nlohmann::ordered_json>
std::optional<Json> parse(std::string_view text) {
    return JsonVariant::parseText<Json>(text, kMaxDepth);
}
template <typename Json = nlohmann::ordered_json>
std::optional<Json> parse(const QString &text) {
    const QByteArray bytes = text.toUtf8();
    return parse<Json>(std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

}  // namespace notes_delta

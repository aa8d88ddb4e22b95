#pragma once

// Tolerant reading of a JSON object out of model output: a fenced code block, the whole text, or
// the first balanced object. Never throws.
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace transcript_json {

// The first JSON object found (code block, whole text, balanced scan); an empty object when none.
nlohmann::ordered_json extractJson(const QString &text);
// The first parseable balanced JSON object of the text, or nullopt.
std::optional<nlohmann::ordered_json> extractJsonObject(const QString &text);

}  // namespace transcript_json

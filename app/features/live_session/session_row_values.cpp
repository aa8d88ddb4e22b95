/*
 * Turns loosely typed JSON fields into optional text, with missing or non-text values read as
 * none, and builds the record for a skipped speaker lookup.
 */
#include "features/live_session/session_row_values.h"

namespace live_session {

using Json = nlohmann::ordered_json;

std::optional<QString> textColumn(const std::optional<Json> &row, const char *key) {
    // The contains check has to come first: on a const JSON object, operator[] with a missing key
    // is undefined behaviour.
    if (!row || !row->is_object() || !row->contains(key)) return std::nullopt;
    const Json &value = (*row)[key];
    if (!value.is_string()) return std::nullopt;
    return QString::fromStdString(value.get<std::string>());
}

std::optional<QString> nonEmpty(const std::optional<QString> &text) {
    // Trimming only decides blankness; " Ann " comes back with its spaces.
    if (!text || text->trimmed().isEmpty()) return std::nullopt;
    return text;
}

Json skippedIdentification(const QString &accountUid) {
    Json out = Json::object();
    out["speakerMap"] = Json::object();
    out["outcome"] = "skipped";
    if (!accountUid.isEmpty()) out["accountUid"] = accountUid.toStdString();
    return out;
}

}  // namespace live_session

#include "features/live_session/session_row_values.h"

#include "runtime/json_variant.h"

namespace live_session {

using Json = nlohmann::ordered_json;

std::optional<QString> textColumn(const std::optional<Json> &row, const char *key) {
    if (!row || !row->is_object() || !row->contains(key)) return std::nullopt;
    const Json &value = (*row)[key];
    if (!value.is_string()) return std::nullopt;
    return QString::fromStdString(value.get<std::string>());
}

std::optional<qint64> integerColumn(const std::optional<Json> &row, const char *key) {
    if (!row || !row->is_object() || !row->contains(key)) return std::nullopt;
    const Json &value = (*row)[key];
    if (value.is_number_integer()) return value.get<qint64>();
    if (value.is_string()) {
        bool ok = false;
        const qint64 n = QString::fromStdString(value.get<std::string>()).toLongLong(&ok);
        if (ok) return n;
    }
    return std::nullopt;
}

std::optional<Json> objectColumn(const std::optional<Json> &row, const char *key) {
    if (!row || !row->is_object() || !row->contains(key)) return std::nullopt;
    const Json &value = (*row)[key];
    if (value.is_object()) return value;
    if (!value.is_string()) return std::nullopt;
    const std::string text = value.get<std::string>();
    if (QString::fromStdString(text).trimmed().isEmpty()) return std::nullopt;
    Json parsed = JsonVariant::parseText(text).value_or(Json(Json::value_t::discarded));
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

std::optional<QString> nonEmpty(const std::optional<QString> &text) {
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

#pragma once

#include <QString>

#include <exception>
#include <optional>

#include <firebase/rest_codec.h>
#include <firebase/value.h>
#include <nlohmann/json.hpp>

#include "core/text/text_whitespace.h"

// The tolerant readers a frozen snapshot type shares (custom session types, session contexts):
// stored text, a JSON value of unknown kind or a document value; anything unreadable is none.
// `Snapshot` supplies the strict readers `fromJsonString(QString)` and `fromFirestoreMap(map)`.
namespace tolerant_snapshot_read {

// Cloud values as their plain JSON form (a timestamp as RFC 3339 text), so one reader serves both.
inline nlohmann::ordered_json plainJson(const firebase::Value &value) {
    if (value.isTransform()) return nullptr;
    if (value.isMap()) {
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        for (const auto &[key, element] : value.map()) out[key.toStdString()] = plainJson(element);
        return out;
    }
    if (value.isArray()) {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const auto &element : value.array()) out.push_back(plainJson(element));
        return out;
    }
    return firebase::rest::encodePlain(value);
}

template <class Snapshot>
std::optional<Snapshot> fromJsonStringOrNull(const std::optional<QString> &text) {
    if (!text || trimWhitespace(*text).isEmpty()) return std::nullopt;
    try {
        return Snapshot::fromJsonString(*text);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

template <class Snapshot>
std::optional<Snapshot> fromUnknown(const nlohmann::ordered_json &value) {
    if (value.is_string()) return fromJsonStringOrNull<Snapshot>(QString::fromStdString(value.get_ref<const std::string &>()));
    if (!value.is_object()) return std::nullopt;
    try {
        return Snapshot::fromFirestoreMap(value);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

template <class Snapshot>
std::optional<Snapshot> fromUnknown(const firebase::Value &value) {
    if (value.isString()) return fromJsonStringOrNull<Snapshot>(value.toString());
    if (!value.isMap()) return std::nullopt;
    try {
        return Snapshot::fromFirestoreMap(value.map());
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

}  // namespace tolerant_snapshot_read

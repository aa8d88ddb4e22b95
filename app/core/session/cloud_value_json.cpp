/*
 * Turns cloud values into plain JSON by recursing through lists and maps, with one date formatter
 * that also serves as a function of its own.
 */
#include "core/session/cloud_value_json.h"

#include <QDateTime>

namespace session_helpers {

QString cloudValueIsoText(const firebase::Value &v) {
    // Qt writes local time in this format without an offset, so the text has meaning only in this
    // machine's time zone: 10:30 UTC becomes "T12:30:00.000" where local time is two hours ahead.
    if (const auto ts = v.toTimestamp()) return ts->toDateTime().toLocalTime().toString(Qt::ISODateWithMs);
    if (v.isString()) {
        const QDateTime parsed = QDateTime::fromString(v.toString().trimmed(), Qt::ISODateWithMs);
        if (parsed.isValid()) return parsed.toString(Qt::ISODateWithMs);
    }
    return {};
}

nlohmann::ordered_json cloudValueToJson(const firebase::Value &value) {
    using Json = nlohmann::ordered_json;
    switch (value.type()) {
    case firebase::ValueType::Null: return nullptr;
    case firebase::ValueType::Boolean: return value.toBool();
    case firebase::ValueType::Integer: return value.toInteger();
    case firebase::ValueType::Double: return value.toDouble();
    case firebase::ValueType::Timestamp: return cloudValueIsoText(value).toStdString();
    case firebase::ValueType::String: return value.toString().toStdString();
    case firebase::ValueType::Array: {
        Json list = Json::array();
        for (const firebase::Value &item : value.array()) list.push_back(cloudValueToJson(item));
        return list;
    }
    case firebase::ValueType::Map: {
        Json map = Json::object();
        for (const auto &[key, v] : value.map()) map[key.toStdString()] = cloudValueToJson(v);
        return map;
    }
    // A kind of value with no JSON counterpart still yields an entry, so list positions and map
    // keys are kept.
    default: return nullptr;
    }
}

}  // namespace session_helpers

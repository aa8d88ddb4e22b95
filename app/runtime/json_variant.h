#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QVariant>

#include <concepts>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/json_parse_text.h"

// The one bridge between nlohmann::ordered_json (used everywhere inside the App) and Qt's QVariant
// and QJsonValue (used only at the QML and channel boundaries). Integers and doubles stay apart:
// a JSON integer becomes a qint64 (or quint64 beyond its range), a JSON double a double, and back.
// Objects become QVariantMap / QJsonObject, whose keys Qt sorts; use ordered_json wherever key
// order matters. QJsonValue itself cannot keep a whole double apart from an integer (Qt stores 3.0
// as the integer 3), so prefer QVariant where that difference must survive.
namespace JsonVariant {

// A QVariant that has no JSON form (a QObject pointer, an image, …).
struct ConversionError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

QVariant toVariant(const nlohmann::ordered_json &json);
// Null/invalid → null; bool; signed and unsigned integers of any width → integer; float and
// double → double; QString, QUrl and QByteArray (as UTF-8 text) → string; QStringList,
// QVariantList, QVariantMap, QVariantHash and Qt's JSON types → arrays and objects.
// Throws ConversionError for anything else.
nlohmann::ordered_json fromVariant(const QVariant &value);

// Whether `value` holds a whole number of any width (not a bool, a double or a character): the
// channels' own check, ChannelValues::isWholeNumber.
bool isInteger(const QVariant &value);

QJsonValue toQJsonValue(const nlohmann::ordered_json &json);
nlohmann::ordered_json fromQJsonValue(const QJsonValue &value);

// A JSON double as a whole number: truncated toward zero and held to the 64-bit range (NaN gives
// 0), so that an outside value too large for an integer never reaches an undefined conversion.
qint64 truncatedInteger(double value);

// The bounded parse of outside JSON text (parseText, parseTextOrThrow, kMaxParseDepth) lives in
// common/json/json_parse_text.h so that the helper processes share it; the App's instances are
// built once, in json_variant.cpp.
extern template std::optional<nlohmann::ordered_json> parseText(std::string_view, int, ParseFailure *);
extern template std::optional<nlohmann::json> parseText(std::string_view, int, ParseFailure *);

// Qt's own reading of a text, after the same depth check: for a caller that works in QJsonDocument.
// Nullopt (with Qt's error text in *failure) for what QJsonDocument::fromJson refuses.
template <>
std::optional<QJsonDocument> parseText<QJsonDocument>(std::string_view text, int maxDepth, ParseFailure *failure);

// The same readings of bytes as Qt holds them.
template <typename Json = nlohmann::ordered_json, typename Bytes>
    requires std::same_as<Bytes, QByteArray>
std::optional<Json> parseText(const Bytes &bytes, int maxDepth = kMaxParseDepth, ParseFailure *failure = nullptr) {
    return parseText<Json>(std::string_view(bytes.constData(), std::size_t(bytes.size())), maxDepth, failure);
}
template <typename Json = nlohmann::ordered_json, typename Bytes>
    requires std::same_as<Bytes, QByteArray>
Json parseTextOrThrow(const Bytes &bytes, int maxDepth = kMaxParseDepth) {
    return parseTextOrThrow<Json>(std::string_view(bytes.constData(), std::size_t(bytes.size())), maxDepth);
}

}  // namespace JsonVariant

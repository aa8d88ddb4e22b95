#pragma once

#include <QJsonValue>
#include <QVariant>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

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

// Deepest nesting of arrays and objects parseText accepts. Copying, writing or comparing a value
// recurses once per level, so a text nested deeper is refused instead of being followed down the
// stack.
inline constexpr int kMaxParseDepth = 256;

// Why parseText refused a text.
struct ParseFailure {
    bool tooDeep = false;  // nested deeper than the limit (and so never handed to the parser)
    std::string message;   // otherwise the parser's message
};

// JSON text from outside the App as a value: the one bounded way in. Nullopt when it is not JSON or
// nests deeper than maxDepth, that is, opens more than maxDepth arrays and objects inside one
// another (brackets inside strings are text); the reason goes to *failure when one is given. Json
// is ordered_json, or nlohmann::json for a caller whose values keep their keys sorted.
template <typename Json = nlohmann::ordered_json>
std::optional<Json> parseText(std::string_view text, int maxDepth = kMaxParseDepth, ParseFailure *failure = nullptr);

extern template std::optional<nlohmann::ordered_json> parseText(std::string_view, int, ParseFailure *);
extern template std::optional<nlohmann::json> parseText(std::string_view, int, ParseFailure *);

}  // namespace JsonVariant

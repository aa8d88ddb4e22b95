#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>

#include "value.h"

namespace firebase::rest {

using Json = nlohmann::ordered_json;

// A server body that does not have the expected shape.
struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Deepest nesting of maps and arrays a decoded value may have (a map holding a map: 2). The
// service itself stores about 20 levels; a deeper value is refused with DecodeError instead of
// being followed down the stack.
inline constexpr int kMaxValueDepth = 100;
// Deepest nesting of JSON text parse() accepts: a value at kMaxValueDepth in its document wire
// form (three JSON levels per map or array) with the answer around it.
inline constexpr int kMaxJsonDepth = 3 * kMaxValueDepth + 16;

// The document database's wire form of one value ({"integerValue":"3"}, {"doubleValue":3.0}, …).
// `documentsRoot` is "projects/{project}/databases/{database}/documents"; references carry it.
// Throws DecodeError for a transform sentinel (it travels as a field transform instead).
Json encodeValue(const Value &value, const QString &documentsRoot);
Json encodeFields(const Map &map, const QString &documentsRoot);
// Throws DecodeError on anything malformed or nested deeper than kMaxValueDepth.
Value decodeValue(const Json &json, const QString &documentsRoot);
Map decodeFields(const Json &fields, const QString &documentsRoot);

// A stored or received document.
struct RemoteDocument {
    QString path;  // relative: "users/u1"
    Map fields;
    Timestamp createTime;
    Timestamp updateTime;
};
Json encodeDocument(const RemoteDocument &doc, const QString &documentsRoot);
RemoteDocument decodeDocument(const Json &json, const QString &documentsRoot);

// Strips "projects/…/documents/" from a full resource name; throws DecodeError when it does not
// start with the root.
QString relativePath(const QString &name, const QString &documentsRoot);

// Callable-function payloads: plain JSON; 64-bit integers outside ±2^53 use the wrapped form.
// decodePlain throws DecodeError for a payload nested deeper than kMaxValueDepth.
Json encodePlain(const Value &value);
Value decodePlain(const Json &json);

// Parses a body; nullopt when it is not JSON or nests deeper than kMaxJsonDepth.
std::optional<Json> parse(const QByteArray &body);

QString toQString(const Json &j);  // a JSON string's text; throws DecodeError otherwise
std::string toStd(const QString &s);

}  // namespace firebase::rest

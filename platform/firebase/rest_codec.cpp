/*
 * Translates between Value trees and two JSON forms: the document database's tagged form, where a
 * value is an object with one type-named member, and the plain form used for function payloads.
 * Encoding recurses through encodeValue and encodeFields, or through encodePlain, until it reaches
 * scalars. Decoding enters at depth 0 and hands a growing depth down the recursion, so an
 * over-deep body ends in DecodeError. The functions share no mutable state; the documents root is
 * passed along because references and document names are absolute on the wire but relative in
 * memory.
 */
#include "rest_codec.h"

#include "runtime/json_variant.h"

#include <cmath>
#include <limits>
#include <string_view>

namespace firebase::rest {

std::string toStd(const QString &s) { return s.toStdString(); }

// The explicit size keeps text with embedded NUL characters whole.
QString toQString(const Json &j) {
    if (!j.is_string()) throw DecodeError("expected a string");
    const auto &s = j.get_ref<const std::string &>();
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

std::optional<Json> parse(const QByteArray &body) {
    // The view borrows the body's bytes instead of copying them, so the body must stay alive for
    // the whole call.
    return JsonVariant::parseText(std::string_view(body.constData(), std::size_t(body.size())), kMaxJsonDepth);
}

QString relativePath(const QString &name, const QString &documentsRoot) {
    // The length test comes before the index, so name[documentsRoot.size()] is in range. The slash
    // test rejects a sibling whose name merely begins with the root, such as ".../documents2/a";
    // the root alone, or the root plus a bare slash, is rejected as having no path.
    if (!name.startsWith(documentsRoot) || name.size() <= documentsRoot.size() + 1 ||
        name[documentsRoot.size()] != QLatin1Char('/'))
        throw DecodeError("document name outside the database");
    return name.mid(documentsRoot.size() + 1);
}

Json encodeValue(const Value &value, const QString &root) {
    Json j = Json::object();
    switch (value.type()) {
    case ValueType::Null: j["nullValue"] = nullptr; break;
    case ValueType::Boolean: j["booleanValue"] = value.toBool(); break;
    // The integer travels as decimal text, so all 64 bits survive readers that hold JSON numbers
    // as doubles.
    case ValueType::Integer: j["integerValue"] = std::to_string(value.toInteger()); break;
    case ValueType::Double: {
        const double d = value.toDouble();
        // JSON has no literal for NaN or the infinities, so they go out as the three strings that
        // decodeDouble recognises.
        if (std::isnan(d))
            j["doubleValue"] = "NaN";
        else if (std::isinf(d))
            j["doubleValue"] = d > 0 ? "Infinity" : "-Infinity";
        else
            j["doubleValue"] = d;
        break;
    }
    case ValueType::Timestamp: j["timestampValue"] = toStd(value.toTimestamp()->toRfc3339()); break;
    case ValueType::String: j["stringValue"] = toStd(value.toString()); break;
    case ValueType::Bytes: j["bytesValue"] = value.bytes()->toBase64().toStdString(); break;
    // Puts back the prefix that relativePath strips on decoding: "users/u1" becomes root +
    // "/users/u1".
    case ValueType::Reference: j["referenceValue"] = toStd(root + QLatin1Char('/') + value.reference()->path); break;
    case ValueType::GeoPoint: {
        const auto g = *value.toGeoPoint();
        j["geoPointValue"] = Json{{"latitude", g.latitude}, {"longitude", g.longitude}};
        break;
    }
    case ValueType::Array: {
        Json values = Json::array();
        for (const auto &v : value.array()) values.push_back(encodeValue(v, root));
        // An empty array is sent as {"arrayValue":{}} with no "values" member; decodeValueAt reads
        // the absent member back as an empty array.
        j["arrayValue"] = Json::object();
        if (!values.empty()) j["arrayValue"]["values"] = std::move(values);
        break;
    }
    case ValueType::Map: j["mapValue"] = Json{{"fields", encodeFields(value.map(), root)}}; break;
    case ValueType::Transform: throw DecodeError("a field transform cannot be stored as a value");
    }
    return j;
}

Json encodeFields(const Map &map, const QString &root) {
    Json fields = Json::object();
    for (const auto &[k, v] : map) fields[toStd(k)] = encodeValue(v, root);
    return fields;
}

namespace {

double decodeDouble(const Json &j) {
    // Accepts integer JSON numbers too, so {"doubleValue":3} still yields the double 3.0.
    if (j.is_number()) return j.get<double>();
    if (j.is_string()) {
        const auto &s = j.get_ref<const std::string &>();
        if (s == "NaN") return std::numeric_limits<double>::quiet_NaN();
        if (s == "Infinity") return std::numeric_limits<double>::infinity();
        if (s == "-Infinity") return -std::numeric_limits<double>::infinity();
    }
    throw DecodeError("bad doubleValue");
}

// Takes both the quoted form that encodeValue writes and a bare JSON integer. Text that is not a
// decimal number, or that does not fit 64 bits such as "9223372036854775808", fails the conversion
// and throws.
qint64 decodeInteger(const Json &j) {
    if (j.is_number_integer()) return j.get<qint64>();
    if (j.is_string()) {
        bool ok = false;
        const qint64 v = QString::fromStdString(j.get<std::string>()).toLongLong(&ok);
        if (ok) return v;
    }
    throw DecodeError("bad integerValue");
}

Map decodeFieldsAt(const Json &fields, const QString &root, int depth);

// Decodes a value inside `depth` maps and arrays.
Value decodeValueAt(const Json &j, const QString &root, int depth) {
    // Exactly one member is required because its name is the type tag; this also guarantees that
    // begin() below points at a real member.
    if (!j.is_object() || j.size() != 1) throw DecodeError("a value must be an object with one member");
    // The member by iterator: a binding to *items().begin() would outlive the proxy it refers to.
    const auto member = j.begin();
    const std::string &key = member.key();
    const Json &v = member.value();
    if (key == "nullValue") return Value();
    if (key == "booleanValue") {
        if (!v.is_boolean()) throw DecodeError("bad booleanValue");
        return Value(v.get<bool>());
    }
    if (key == "integerValue") return Value(decodeInteger(v));
    if (key == "doubleValue") return Value(decodeDouble(v));
    if (key == "timestampValue") {
        auto t = Timestamp::parseRfc3339(toQString(v));
        if (!t) throw DecodeError("bad timestampValue");
        return Value(*t);
    }
    if (key == "stringValue") return Value(toQString(v));
    if (key == "bytesValue") {
        const QString s = toQString(v);
        // The abort option makes invalid base64 an error; the default mode would skip the bad
        // characters and return altered bytes.
        auto r = QByteArray::fromBase64Encoding(s.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!r) throw DecodeError("bad bytesValue");
        return Value(Bytes{*r});
    }
    if (key == "referenceValue") return Value(Reference{relativePath(toQString(v), root)});
    if (key == "geoPointValue") {
        if (!v.is_object()) throw DecodeError("bad geoPointValue");
        // A missing coordinate counts as 0.0, while one that is present must pass decodeDouble.
        const double lat = v.contains("latitude") ? decodeDouble(v["latitude"]) : 0.0;
        const double lng = v.contains("longitude") ? decodeDouble(v["longitude"]) : 0.0;
        return Value(GeoPoint{lat, lng});
    }
    // Only containers are refused at the limit, so a scalar may still sit at depth 100. The
    // outermost container is seen at depth 0 and the hundredth at 99; the next one inside it is
    // seen at 100 and throws.
    if ((key == "arrayValue" || key == "mapValue") && depth >= kMaxValueDepth) throw DecodeError("value nested too deeply");
    if (key == "arrayValue") {
        if (!v.is_object()) throw DecodeError("bad arrayValue");
        Array a;
        if (auto it = v.find("values"); it != v.end()) {
            if (!it->is_array()) throw DecodeError("bad arrayValue");
            a.reserve(it->size());
            for (const auto &e : *it) a.push_back(decodeValueAt(e, root, depth + 1));
        }
        return Value(std::move(a));
    }
    if (key == "mapValue") {
        if (!v.is_object()) throw DecodeError("bad mapValue");
        if (auto it = v.find("fields"); it != v.end()) return Value(decodeFieldsAt(*it, root, depth + 1));
        return Value(Map{});
    }
    throw DecodeError("unknown value type");
}

// Decodes the fields of a map (or a document) inside `depth` maps and arrays.
Map decodeFieldsAt(const Json &fields, const QString &root, int depth) {
    if (!fields.is_object()) throw DecodeError("fields must be an object");
    Map m;
    // Passes depth on unchanged: the caller has already counted the map that owns these fields,
    // and a document's own field set does not count as a level.
    for (const auto &[k, v] : fields.items()) m.set(QString::fromStdString(k), decodeValueAt(v, root, depth));
    return m;
}

}  // namespace

Value decodeValue(const Json &j, const QString &root) { return decodeValueAt(j, root, 0); }

Map decodeFields(const Json &fields, const QString &root) { return decodeFieldsAt(fields, root, 0); }

Json encodeDocument(const RemoteDocument &doc, const QString &root) {
    Json j = Json::object();
    j["name"] = toStd(root + QLatin1Char('/') + doc.path);
    j["fields"] = encodeFields(doc.fields, root);
    j["createTime"] = toStd(doc.createTime.toRfc3339());
    j["updateTime"] = toStd(doc.updateTime.toRfc3339());
    return j;
}

RemoteDocument decodeDocument(const Json &j, const QString &root) {
    if (!j.is_object() || !j.contains("name")) throw DecodeError("a document must have a name");
    RemoteDocument d;
    d.path = relativePath(toQString(j["name"]), root);
    // A document without "fields" is valid and keeps the empty map it was built with.
    if (auto it = j.find("fields"); it != j.end()) d.fields = decodeFields(*it, root);
    // An absent time gives a default Timestamp, but one that is present and does not parse rejects
    // the whole document.
    auto time = [&](const char *key) {
        auto it = j.find(key);
        if (it == j.end()) return Timestamp{};
        auto t = Timestamp::parseRfc3339(toQString(*it));
        if (!t) throw DecodeError("bad document time");
        return *t;
    };
    d.createTime = time("createTime");
    d.updateTime = time("updateTime");
    return d;
}

namespace {
constexpr const char *kInt64Type = "type.googleapis.com/google.protobuf.Int64Value";
// This is 2^53 - 1, the largest integer up to which a double holds every whole number exactly.
constexpr qint64 kSafeInteger = 9007199254740991LL;
}  // namespace

// Type tags are dropped here, so the trip is not symmetric: timestamps, bytes and references
// become plain strings, and a geo point becomes an ordinary object. decodePlain therefore returns
// them as strings and a map. References are sent as relative paths, since no root is available.
Json encodePlain(const Value &v) {
    switch (v.type()) {
    case ValueType::Null: return nullptr;
    case ValueType::Boolean: return v.toBool();
    case ValueType::Integer: {
        const qint64 i = v.toInteger();
        // For example, 9007199254740991 goes out as a bare number, while 9007199254740992 becomes
        // an object whose "value" is the text "9007199254740992". decodePlainAt unwraps that
        // object again.
        if (i > kSafeInteger || i < -kSafeInteger) return Json{{"@type", kInt64Type}, {"value", std::to_string(i)}};
        return i;
    }
    case ValueType::Double: return v.toDouble();
    case ValueType::Timestamp: return toStd(v.toTimestamp()->toRfc3339());
    case ValueType::String: return toStd(v.toString());
    case ValueType::Bytes: return v.bytes()->toBase64().toStdString();
    case ValueType::Reference: return toStd(v.reference()->path);
    case ValueType::GeoPoint: return Json{{"latitude", v.toGeoPoint()->latitude}, {"longitude", v.toGeoPoint()->longitude}};
    case ValueType::Array: {
        Json a = Json::array();
        for (const auto &e : v.array()) a.push_back(encodePlain(e));
        return a;
    }
    case ValueType::Map: {
        Json o = Json::object();
        for (const auto &[k, e] : v.map()) o[toStd(k)] = encodePlain(e);
        return o;
    }
    case ValueType::Transform: throw DecodeError("a field transform cannot be sent to a function");
    }
    return nullptr;
}

namespace {

// Decodes a plain JSON value inside `depth` arrays and objects.
Value decodePlainAt(const Json &j, int depth) {
    if (j.is_null()) return Value();
    if (j.is_boolean()) return Value(j.get<bool>());
    if (j.is_number_integer()) {
        // An unsigned number above the signed maximum cannot be held as qint64, so it becomes a
        // double and may lose low digits: 9223372036854775808 takes this path, 9223372036854775807
        // does not.
        if (j.is_number_unsigned() && j.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
            return Value(j.get<double>());
        return Value(j.get<qint64>());
    }
    if (j.is_number_float()) return Value(j.get<double>());
    if (j.is_string()) return Value(toQString(j));
    // Must run before the generic object branch, which would otherwise return the wrapper as a
    // two-entry map. It also precedes the depth check, so a wrapped integer counts as a scalar and
    // is accepted at the limit. An object with any further member is treated as an ordinary map.
    if (j.is_object() && j.size() == 2 && j.contains("@type") && j.contains("value") && j["@type"] == kInt64Type)
        return Value(decodeInteger(j["value"]));
    if ((j.is_array() || j.is_object()) && depth >= kMaxValueDepth) throw DecodeError("value nested too deeply");
    if (j.is_array()) {
        Array a;
        a.reserve(j.size());
        for (const auto &e : j) a.push_back(decodePlainAt(e, depth + 1));
        return Value(std::move(a));
    }
    if (j.is_object()) {
        Map m;
        for (const auto &[k, e] : j.items()) m.set(QString::fromStdString(k), decodePlainAt(e, depth + 1));
        return Value(std::move(m));
    }
    throw DecodeError("unsupported JSON value");
}

}  // namespace

// The payload's outermost array or object is at depth 0, the same counting as decodeValue uses.
Value decodePlain(const Json &j) { return decodePlainAt(j, 0); }

}  // namespace firebase::rest

#include "json_variant.h"

#include "variant_checks.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QUrl>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>

#include <cmath>
#include <limits>

using nlohmann::ordered_json;

namespace JsonVariant {

namespace {

QString qstr(const std::string &s) { return QString::fromStdString(s); }

}  // namespace

QVariant toVariant(const ordered_json &json) {
    switch (json.type()) {
    case ordered_json::value_t::null:
    case ordered_json::value_t::discarded:
        return QVariant::fromValue(nullptr);
    case ordered_json::value_t::boolean:
        return QVariant(json.get<bool>());
    case ordered_json::value_t::number_integer:
        return QVariant(qint64(json.get<std::int64_t>()));
    case ordered_json::value_t::number_unsigned: {
        const auto u = json.get<std::uint64_t>();
        if (u <= std::uint64_t(std::numeric_limits<qint64>::max())) return QVariant(qint64(u));
        return QVariant(quint64(u));
    }
    case ordered_json::value_t::number_float:
        return QVariant(json.get<double>());
    case ordered_json::value_t::string:
        return QVariant(qstr(json.get<std::string>()));
    case ordered_json::value_t::array: {
        QVariantList list;
        list.reserve(qsizetype(json.size()));
        for (const auto &e : json) list.push_back(toVariant(e));
        return list;
    }
    case ordered_json::value_t::object: {
        QVariantMap map;
        for (const auto &item : json.items()) map.insert(qstr(item.key()), toVariant(item.value()));
        return map;
    }
    case ordered_json::value_t::binary:
        break;
    }
    return {};
}

ordered_json fromVariant(const QVariant &value) {
    if (!value.isValid() || value.isNull()) {
        // A null QString is still text.
        if (value.typeId() == QMetaType::QString) return std::string();
        return nullptr;
    }
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::SChar:
    case QMetaType::Char:
        return std::int64_t(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UChar:
        return std::uint64_t(value.toULongLong());
    case QMetaType::Float:
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::QString:
        return value.toString().toStdString();
    case QMetaType::QByteArray:
        return value.toByteArray().toStdString();
    case QMetaType::QUrl:
        return value.toUrl().toString().toStdString();
    case QMetaType::QStringList: {
        ordered_json arr = ordered_json::array();
        for (const QString &s : value.toStringList()) arr.push_back(s.toStdString());
        return arr;
    }
    case QMetaType::QVariantList: {
        ordered_json arr = ordered_json::array();
        for (const QVariant &v : value.toList()) arr.push_back(fromVariant(v));
        return arr;
    }
    case QMetaType::QVariantMap: {
        ordered_json obj = ordered_json::object();
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) obj[it.key().toStdString()] = fromVariant(it.value());
        return obj;
    }
    case QMetaType::QVariantHash: {
        // Hash order is arbitrary; sort the keys so the output is stable.
        const QVariantHash hash = value.toHash();
        QStringList keys = hash.keys();
        keys.sort();
        ordered_json obj = ordered_json::object();
        for (const QString &k : keys) obj[k.toStdString()] = fromVariant(hash.value(k));
        return obj;
    }
    case QMetaType::QJsonValue:
        return fromQJsonValue(value.toJsonValue());
    case QMetaType::QJsonObject:
        return fromQJsonValue(QJsonValue(value.toJsonObject()));
    case QMetaType::QJsonArray:
        return fromQJsonValue(QJsonValue(value.toJsonArray()));
    case QMetaType::QJsonDocument: {
        const QJsonDocument doc = value.toJsonDocument();
        if (doc.isObject()) return fromQJsonValue(QJsonValue(doc.object()));
        if (doc.isArray()) return fromQJsonValue(QJsonValue(doc.array()));
        return nullptr;
    }
    case QMetaType::Nullptr:
        return nullptr;
    default:
        break;
    }
    throw ConversionError(std::string("no JSON form for a value of type ") + value.typeName());
}

QJsonValue toQJsonValue(const ordered_json &json) {
    switch (json.type()) {
    case ordered_json::value_t::null:
    case ordered_json::value_t::discarded:
    case ordered_json::value_t::binary:
        return QJsonValue(QJsonValue::Null);
    case ordered_json::value_t::boolean:
        return QJsonValue(json.get<bool>());
    case ordered_json::value_t::number_integer:
        return QJsonValue(qint64(json.get<std::int64_t>()));
    case ordered_json::value_t::number_unsigned: {
        const auto u = json.get<std::uint64_t>();
        if (u <= std::uint64_t(std::numeric_limits<qint64>::max())) return QJsonValue(qint64(u));
        return QJsonValue(double(u));
    }
    case ordered_json::value_t::number_float:
        return QJsonValue(json.get<double>());
    case ordered_json::value_t::string:
        return QJsonValue(qstr(json.get<std::string>()));
    case ordered_json::value_t::array: {
        QJsonArray arr;
        for (const auto &e : json) arr.append(toQJsonValue(e));
        return arr;
    }
    case ordered_json::value_t::object: {
        QJsonObject obj;
        for (const auto &item : json.items()) obj.insert(qstr(item.key()), toQJsonValue(item.value()));
        return obj;
    }
    }
    return {};
}

ordered_json fromQJsonValue(const QJsonValue &value) {
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return nullptr;
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double: {
        // Qt keeps whether a number was stored as an integer; its variant form tells.
        const QVariant v = value.toVariant();
        if (v.typeId() == QMetaType::LongLong) return std::int64_t(v.toLongLong());
        return value.toDouble();
    }
    case QJsonValue::String:
        return value.toString().toStdString();
    case QJsonValue::Array: {
        ordered_json arr = ordered_json::array();
        for (const QJsonValue &e : value.toArray()) arr.push_back(fromQJsonValue(e));
        return arr;
    }
    case QJsonValue::Object: {
        ordered_json obj = ordered_json::object();
        const QJsonObject o = value.toObject();
        for (auto it = o.constBegin(); it != o.constEnd(); ++it) obj[it.key().toStdString()] = fromQJsonValue(it.value());
        return obj;
    }
    }
    return nullptr;
}

bool isInteger(const QVariant &value) { return ChannelValues::isWholeNumber(value); }

qint64 truncatedInteger(double value) {
    if (std::isnan(value)) return 0;
    // 2^63 is the first double past the range; every double below it converts exactly.
    if (value >= 9223372036854775808.0) return std::numeric_limits<qint64>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<qint64>::min();
    return qint64(value);
}

template <>
std::optional<QJsonDocument> parseText<QJsonDocument>(std::string_view text, int maxDepth, ParseFailure *failure) {
    if (detail::nestsDeeperThan(text, maxDepth)) {
        if (failure) *failure = {true, {}};
        return std::nullopt;
    }
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(QByteArray(text.data(), qsizetype(text.size())), &error);
    if (error.error != QJsonParseError::NoError) {
        if (failure) *failure = {false, error.errorString().toStdString()};
        return std::nullopt;
    }
    return document;
}

template std::optional<nlohmann::ordered_json> parseText(std::string_view, int, ParseFailure *);
template std::optional<nlohmann::json> parseText(std::string_view, int, ParseFailure *);

}  // namespace JsonVariant

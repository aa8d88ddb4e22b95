/*
 * Converts chat messages between cloud documents, plain JSON maps and the in-memory struct. Both
 * readers end in fromFirestoreData: a document goes there directly, while a JSON map is first
 * turned into cloud values by chatJsonToCloudValue, so one set of type checks covers both.
 * Timestamps are the one difference, and fromMap parses its own a second time. Writing is not
 * symmetrical, because toFirestore leaves out the id and replaces the local timestamp with the
 * server's.
 */
#include "features/chat/chat_message.h"

#include "runtime/clock.h"

#include <firebase/firestore.h>

namespace {

using Json = nlohmann::ordered_json;

// Fallback times come from the App's Clock, so they follow whatever time that clock reports.
QDateTime currentTime() { return Clock::instance().now().toLocalTime(); }

}  // namespace

firebase::Value chatJsonToCloudValue(const Json &json) {
    switch (json.type()) {
    case Json::value_t::boolean:
        return firebase::Value(json.get<bool>());
    case Json::value_t::number_integer:
        return firebase::Value(json.get<qint64>());
    // The JSON parser stores non-negative integers as unsigned, so an ordinary millisecond
    // timestamp such as 1700000000000 arrives here and must leave as a signed integer for
    // parseTimestamp to accept it.
    case Json::value_t::number_unsigned: {
        const auto u = json.get<std::uint64_t>();
        // Cloud integers are signed 64-bit. 9223372036854775808 is one past the maximum and
        // becomes a double, which may lose low digits but does not wrap to a negative number.
        if (u > std::uint64_t(std::numeric_limits<qint64>::max())) return firebase::Value(double(u));
        return firebase::Value(qint64(u));
    }
    case Json::value_t::number_float:
        return firebase::Value(json.get<double>());
    case Json::value_t::string:
        return firebase::Value(QString::fromStdString(json.get<std::string>()));
    case Json::value_t::array: {
        firebase::Array items;
        items.reserve(json.size());
        for (const Json &item : json) items.push_back(chatJsonToCloudValue(item));
        return firebase::Value(std::move(items));
    }
    case Json::value_t::object: {
        firebase::Map map;
        for (const auto &[key, value] : json.items()) map.set(QString::fromStdString(key), chatJsonToCloudValue(value));
        return firebase::Value(std::move(map));
    }
    // JSON null ends up here, as do binary and discarded values.
    default:
        return firebase::Value();
    }
}

QDateTime ChatMessage::parseTimestamp(const firebase::Value &value, bool acceptMilliseconds) {
    if (const auto t = value.toTimestamp()) return t->toDateTime().toLocalTime();
    // Milliseconds count from the UTC epoch, and the resulting QDateTime is in local time like the
    // other two branches.
    if (acceptMilliseconds && value.isInteger()) return QDateTime::fromMSecsSinceEpoch(value.toInteger());
    return currentTime();
}

ChatMessage ChatMessage::fromFirestore(const firebase::DocumentSnapshot &document) {
    return fromFirestoreData(document.id(), document.data());
}

ChatMessage ChatMessage::fromFirestoreData(const QString &id, const firebase::Map &data) {
    ChatMessage m;
    m.id = id;
    if (const firebase::Value *text = data.find(u"text"); text && text->isString()) m.text = text->toString();
    if (const firebase::Value *isUser = data.find(u"isUser"); isUser && isUser->type() == firebase::ValueType::Boolean)
        m.isUser = isUser->toBool();
    m.timestamp = parseTimestamp(data.value(u"timestamp"), false);
    if (const firebase::Value *device = data.find(u"deviceId"); device && device->isString()) m.deviceId = device->toString();
    if (const firebase::Value *order = data.find(u"order"); order && order->isNumber()) {
        // An order stored as a floating-point number is truncated towards zero, so 2.9 reads as 2.
        m.order = order->isInteger() ? order->toInteger() : qint64(order->toDouble());
    }
    if (const firebase::Value *metadata = data.find(u"metadata"); metadata && metadata->isMap()) m.metadata = metadata->map();
    return m;
}

ChatMessage ChatMessage::fromMap(const Json &map) {
    // An array or scalar has no fields to look up, so it yields a message with the defaults and
    // the current time.
    if (!map.is_object()) return fromFirestoreData(QString(), firebase::Map{});
    QString id;
    if (const auto it = map.find("id"); it != map.end() && it->is_string()) id = QString::fromStdString(it->get<std::string>());
    const firebase::Value converted = chatJsonToCloudValue(map);
    ChatMessage m = fromFirestoreData(id, converted.map());
    // The call above rejects integers and has already put the current time here. This second pass
    // accepts milliseconds; a date written as a string still reads as the current time, since JSON
    // strings convert to cloud strings.
    m.timestamp = parseTimestamp(converted.map().value(u"timestamp"), true);
    return m;
}

firebase::Map ChatMessage::toFirestore() const {
    firebase::Map data{{QStringLiteral("text"), firebase::Value(text)},
                       {QStringLiteral("isUser"), firebase::Value(isUser)},
                       {QStringLiteral("timestamp"), firebase::FieldValue::serverTimestamp()},
                       {QStringLiteral("deviceId"), deviceId ? firebase::Value(*deviceId) : firebase::Value()},
                       {QStringLiteral("order"), firebase::Value(order)}};
    if (metadata) data.set(QStringLiteral("metadata"), firebase::Value(*metadata));
    return data;
}

bool ChatMessage::lessThan(const ChatMessage &a, const ChatMessage &b) {
    if (a.order != b.order) return a.order < b.order;
    // Messages equal in both fields compare false either way round, which keeps this a strict weak
    // ordering usable with std::sort.
    return a.timestamp < b.timestamp;
}

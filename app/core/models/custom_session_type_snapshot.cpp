/*
 * Copies a custom session type into a dated snapshot and converts it to and from a Firestore map
 * and JSON text. Both stored forms carry the same seven keys and differ in how they hold the time.
 * fromJsonString and the overload for cloud maps first bring their input to plain JSON and then
 * call the JSON overload of fromFirestoreMap, so the rules for the fields stand in one place.
 */
#include "core/models/custom_session_type_snapshot.h"

#include "core/models/tolerant_snapshot_read.h"
#include "core/text/text_whitespace.h"
#include "runtime/json_variant.h"

#include <firebase/rest_codec.h>

#include <QDateTime>

#include <stdexcept>

using Json = nlohmann::ordered_json;
using custom_session_type_values::textOf;
using custom_session_type_values::valueAt;

namespace custom_session_type_values {

QString isoUtcText(const firebase::Timestamp &time) {
    const qint64 micros = time.toMicroseconds();
    // Division in C++ rounds towards zero, so times before 1970 are rounded down by hand to keep
    // the remainder within 0 to 999. For -1500 microseconds this gives -2 ms and a remainder of
    // 500, written as 59.998500; plain division would give -1 ms and a remainder of -500.
    const qint64 ms = micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
    const int extra = int(micros - ms * 1000);
    QString text = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    // The remainder goes directly behind the three millisecond digits and needs its leading zeros:
    // .123 with a remainder of 7 becomes .123007.
    if (extra != 0) text += QStringLiteral("%1").arg(extra, 3, 10, QLatin1Char('0'));
    return text + QLatin1Char('Z');
}

}  // namespace custom_session_type_values

CustomSessionTypeSnapshot CustomSessionTypeSnapshot::from(const CustomSessionType &type) {
    // The values are matched to the members by position. Most are QStrings, so a changed order of
    // the members would still compile and put texts in the wrong fields.
    return {type.id,          type.name,         type.conversationDescription, type.notesRequest,
            type.notesOutline, type.quickPrompts, firebase::Timestamp::now()};
}

firebase::Map CustomSessionTypeSnapshot::toFirestoreMap() const {
    // The time passes through whole microseconds, so the cloud form holds no finer digits than the
    // JSON text.
    return firebase::Map{
        {QStringLiteral("customSessionTypeId"), customSessionTypeId},
        {QStringLiteral("name"), name},
        {QStringLiteral("conversationDescription"), conversationDescription},
        {QStringLiteral("notesRequest"), notesRequest},
        {QStringLiteral("notesOutline"), firebase::Value(notesOutline)},
        {QStringLiteral("quickPrompts"), CustomQuickPrompt::listToFirestore(quickPrompts)},
        {QStringLiteral("snapshottedAt"), firebase::Timestamp::fromMicroseconds(snapshottedAt.toMicroseconds())},
    };
}

Json CustomSessionTypeSnapshot::toJsonMap() const {
    Json outline = Json::array();
    for (const QString &heading : notesOutline) outline.push_back(heading.toStdString());
    Json prompts = Json::array();
    for (const CustomQuickPrompt &p : quickPrompts) prompts.push_back(p.toMap());
    Json map = Json::object();
    // An ordered_json keeps the order of insertion, so the order of these assignments is the order
    // of the keys in the stored text.
    map["customSessionTypeId"] = customSessionTypeId.toStdString();
    map["name"] = name.toStdString();
    map["conversationDescription"] = conversationDescription.toStdString();
    map["notesRequest"] = notesRequest.toStdString();
    map["notesOutline"] = std::move(outline);
    map["quickPrompts"] = std::move(prompts);
    map["snapshottedAt"] = custom_session_type_values::isoUtcText(snapshottedAt).toStdString();
    return map;
}

QString CustomSessionTypeSnapshot::toJsonString() const { return QString::fromStdString(toJsonMap().dump()); }

CustomSessionTypeSnapshot CustomSessionTypeSnapshot::fromFirestoreMap(const Json &map) {
    namespace read = CustomSessionTypeLegacyRead;
    if (!map.is_object()) throw std::invalid_argument("custom session type snapshot is not a map");
    CustomSessionTypeSnapshot s;
    s.customSessionTypeId = textOf(map, "customSessionTypeId");
    s.name = textOf(map, "name");
    s.conversationDescription = read::conversationDescription(map);
    s.notesRequest = read::notesRequest(map);
    s.notesOutline = read::stringList(valueAt(map, "notesOutline"));
    s.quickPrompts = CustomQuickPrompt::listFromUnknown(valueAt(map, "quickPrompts"));
    s.snapshottedAt = read::time(valueAt(map, "snapshottedAt"));
    return s;
}

CustomSessionTypeSnapshot CustomSessionTypeSnapshot::fromFirestoreMap(const firebase::Map &map) {
    return fromFirestoreMap(tolerant_snapshot_read::plainJson(firebase::Value(map)));
}

CustomSessionTypeSnapshot CustomSessionTypeSnapshot::fromJsonString(const QString &text) {
    auto parsed = JsonVariant::parseText<Json>(text.toStdString());
    if (!parsed) throw std::invalid_argument("custom session type snapshot is not JSON");
    // Texts such as null or [] are valid JSON and pass the test above, so the kind of value needs
    // its own check.
    if (!parsed->is_object()) throw std::invalid_argument("custom session type snapshot is not a JSON object");
    return fromFirestoreMap(*parsed);
}

std::optional<CustomSessionTypeSnapshot> CustomSessionTypeSnapshot::fromJsonStringOrNull(const std::optional<QString> &text) {
    return tolerant_snapshot_read::fromJsonStringOrNull<CustomSessionTypeSnapshot>(text);
}

std::optional<CustomSessionTypeSnapshot> CustomSessionTypeSnapshot::fromUnknown(const Json &value) {
    return tolerant_snapshot_read::fromUnknown<CustomSessionTypeSnapshot>(value);
}

std::optional<CustomSessionTypeSnapshot> CustomSessionTypeSnapshot::fromUnknown(const firebase::Value &value) {
    return tolerant_snapshot_read::fromUnknown<CustomSessionTypeSnapshot>(value);
}

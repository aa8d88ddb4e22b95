/*
 * Turns one cloud list-summary document into a flat JSON session map. mapSessionListProjection
 * looks up each field, passes it through a helper that settles its type and fallback, and writes
 * the result under snake_case keys, camelCase keys or both. The helpers rest on cloudValueToJson,
 * which calls itself for nested lists and maps. No state is kept between calls; the one outside
 * input is the clock, read when a document has no usable start time.
 */
#include "services/session_list_projection_mapper.h"

#include "utils/session_helpers.h"
#include "utils/session_sqlite_row.h"

#include <QDateTime>

namespace session_list_projection {
namespace {

using session_helpers::textOf;

// Gives ISO text with milliseconds, or an empty string when the value is neither a timestamp nor a
// readable date. A timestamp is moved to local time, while a date string keeps its own zone: one
// ending in Z still ends in Z.
QString isoOf(const firebase::Value &v) {
    if (const auto ts = v.toTimestamp()) return ts->toDateTime().toLocalTime().toString(Qt::ISODateWithMs);
    if (v.isString()) {
        const QDateTime parsed = QDateTime::fromString(v.toString().trimmed(), Qt::ISODateWithMs);
        if (parsed.isValid()) return parsed.toString(Qt::ISODateWithMs);
    }
    return {};
}

// Doubles are cut toward zero (12.9 gives 12). Text must be a whole number once trimmed: " 42 "
// gives 42, while "4.5" and other kinds of value give 0.
qint64 integerOf(const firebase::Value &v) {
    if (v.isInteger()) return v.toInteger();
    if (v.isDouble()) return qint64(v.toDouble());
    bool ok = false;
    const qint64 parsed = (v.isString() ? v.toString() : QString()).trimmed().toLongLong(&ok);
    return ok ? parsed : 0;
}

// Missing, null and blank values all become JSON null, so callers can test is_null() to decide
// whether to write a key at all.
Json trimmedOrNull(const firebase::Value *v) {
    if (!v || v->isNull()) return nullptr;
    const QString text = textOf(cloudValueToJson(*v)).trimmed();
    return text.isEmpty() ? Json(nullptr) : Json(text.toStdString());
}

// The first spelling wins unless it is missing or null. The result can still be a null pointer or
// a Null value from the second spelling, so callers must cope with both.
const firebase::Value *either(const firebase::Map &data, const char16_t *a, const char16_t *b) {
    const firebase::Value *v = data.find(QStringView(a));
    return (v && !v->isNull()) ? v : data.find(QStringView(b));
}

bool exactlyTrue(const firebase::Value *v) { return v && v->type() == firebase::ValueType::Boolean && v->toBool(); }

}  // namespace

Json cloudValueToJson(const firebase::Value &value) {
    switch (value.type()) {
    case firebase::ValueType::Null: return nullptr;
    case firebase::ValueType::Boolean: return value.toBool();
    case firebase::ValueType::Integer: return value.toInteger();
    case firebase::ValueType::Double: return value.toDouble();
    case firebase::ValueType::Timestamp: return isoOf(value).toStdString();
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
    default: return nullptr;
    }
}

Json mapSessionListProjection(const firebase::Map &data, const QString &documentId, const QString &uid) {
    const auto text = [&](const char16_t *key) {
        const firebase::Value *v = data.find(QStringView(key));
        return v ? textOf(cloudValueToJson(*v)) : QString();
    };
    Json s = Json::object();
    const Json org = trimmedOrNull(data.find(u"topicOrgId"));
    s["topic_org_id"] = org;
    s["topicOrgId"] = org;
    s["firestore_id"] = documentId.toStdString();
    s["user_id"] = uid.toStdString();
    s["device_id"] = text(u"deviceId").toStdString();
    const firebase::Value *start = data.find(u"startTime");
    const QString date = start ? isoOf(*start) : QString();
    // With a missing or unreadable start time the session is dated now, so mapping the same
    // document twice can give two different dates.
    s["date"] = (date.isEmpty() ? QDateTime::currentDateTime().toString(Qt::ISODateWithMs) : date).toStdString();
    s["duration"] = data.contains(u"duration") ? integerOf(data.value(u"duration")) : 0;
    s["title"] = text(u"title").toStdString();
    s["recap"] = text(u"recap").toStdString();
    s["meeting_minutes"] = text(u"meeting_minutes").toStdString();
    s["conversations"] = text(u"conversations").toStdString();
    const firebase::Value *notes = either(data, u"session_notes", u"sessionNotes");
    s["session_notes"] = notes ? textOf(cloudValueToJson(*notes)).toStdString() : std::string();
    const firebase::Value *calendar = data.find(u"calendarContext");
    // The calendar context is stored as text: a string goes in unchanged, and a map is serialised
    // by dump().
    if (!calendar || calendar->isNull()) s["calendar_context_json"] = nullptr;
    else if (calendar->isString()) s["calendar_context_json"] = calendar->toString().toStdString();
    else s["calendar_context_json"] = cloudValueToJson(*calendar).dump();
    const firebase::Value *cleanedAt = data.find(u"cleanedAt");
    const QString cleaned = cleanedAt ? isoOf(*cleanedAt) : QString();
    s["cleaned_at"] = cleaned.isEmpty() ? Json(nullptr) : Json(cleaned.toStdString());
    const firebase::Value *audio = either(data, u"audio_file_path", u"audioFilePath");
    s["audio_file_path"] = audio ? cloudValueToJson(*audio) : Json(nullptr);
    // Here the camelCase spelling takes precedence, unlike the notes and audio path above, where
    // snake_case does.
    const firebase::Value *chat = either(data, u"hasModernChat", u"has_modern_chat");
    const bool modern = chat && session_helpers::storedFlag(cloudValueToJson(*chat));
    s["has_modern_chat"] = modern ? 1 : 0;
    s["hasModernChat"] = modern;
    s["icloudAudioAvailable"] = exactlyTrue(data.find(u"icloudAudioAvailable"));
    s["icloudAudioKey"] = text(u"icloudAudioKey").toStdString();
    s["icloudAudioSizeBytes"] = data.contains(u"icloudAudioSizeBytes") ? integerOf(data.value(u"icloudAudioSizeBytes")) : 0;
    s["has_transcript"] = exactlyTrue(data.find(u"hasTranscript"));
    s["has_cleaned_transcript"] = exactlyTrue(data.find(u"hasCleanedTranscript"));
    const firebase::Value *sync = data.find(u"cloudSyncEnabled");
    // Absent or null means sync is on; a present value must be the Boolean true, so the text
    // "true" gives false.
    s["cloudSyncEnabled"] = (!sync || sync->isNull()) ? true : exactlyTrue(sync);
    const Json topic = trimmedOrNull(data.find(u"topicId"));
    // No key is written for a blank topic, whereas the org id above is written even as null.
    if (!topic.is_null()) {
        s["topic_firestore_id"] = topic;
        s["topicId"] = topic;
    }
    const Json type = trimmedOrNull(either(data, u"sessionType", u"session_type"));
    if (!type.is_null()) {
        s["session_type"] = type;
        s["sessionType"] = type;
    }
    Json snapshot = nullptr;
    if (const firebase::Value *v = either(data, u"customSessionTypeSnapshot", u"custom_session_type_snapshot")) {
        snapshot = cloudValueToJson(*v);
        // The snapshot may arrive as JSON text. Parsing with exceptions off yields a discarded
        // value on bad text, which the object test below turns into null.
        if (snapshot.is_string()) snapshot = Json::parse(snapshot.get<std::string>(), nullptr, false);
        if (!snapshot.is_object()) snapshot = nullptr;
    }
    Json typeId = trimmedOrNull(either(data, u"customSessionTypeId", u"custom_session_type_id"));
    // An explicit id wins; the id inside the snapshot is used only when the field itself is
    // missing or blank.
    if (typeId.is_null() && snapshot.is_object()) {
        const QString id = textOf(snapshot.value("customSessionTypeId", Json(nullptr))).trimmed();
        if (!id.isEmpty()) typeId = id.toStdString();
    }
    if (!typeId.is_null()) {
        s["custom_session_type_id"] = typeId;
        s["customSessionTypeId"] = typeId;
    }
    if (snapshot.is_object()) {
        s["custom_session_type_snapshot"] = snapshot.dump();
        s["customSessionTypeSnapshot"] = snapshot;
    }
    const Json name = trimmedOrNull(either(data, u"customSessionTypeName", u"custom_session_type_name"));
    if (!name.is_null()) {
        s["custom_session_type_name"] = name;
        s["customSessionTypeName"] = name;
    }
    const Json source = trimmedOrNull(data.find(u"transcriptSource"));
    if (!source.is_null()) s["transcriptSource"] = source;
    Json sourceMap = Json::object();
    // Presence alone decides here: a snake_case key holding null still hides the camelCase one,
    // unlike with either().
    if (const firebase::Value *v = data.find(u"suggested_topic_id")) sourceMap["suggested_topic_id"] = cloudValueToJson(*v);
    else if (const firebase::Value *w = data.find(u"suggestedTopicId")) sourceMap["suggestedTopicId"] = cloudValueToJson(*w);
    session_sqlite_row::mergeSessionTopicSuggestion(s, sourceMap);
    return s;
}

}  // namespace session_list_projection

#include "features/history/session_list_projection_mapper.h"
#include "runtime/json_variant.h"
#include "features/history/session_speaker_map_store.h"

#include "runtime/logger.h"
#include "core/session/session_custom_type_helpers.h"
#include "core/session/session_helpers.h"
#include "core/transcript/transcript_normalizer.h"
#include "features/history/session_record_mapping.h"
#include "core/session/todo_state.h"

#include <QDateTime>

namespace session_list_projection {
namespace {

using session_helpers::cloudValueIsoText;
using session_helpers::textOf;

qint64 integerOf(const firebase::Value &v) {
    if (v.isInteger()) return v.toInteger();
    if (v.isDouble()) return JsonVariant::truncatedInteger(v.toDouble());
    bool ok = false;
    const qint64 parsed = (v.isString() ? v.toString() : QString()).trimmed().toLongLong(&ok);
    return ok ? parsed : 0;
}

Json trimmedOrNull(const firebase::Value *v) {
    if (!v || v->isNull()) return nullptr;
    const QString text = textOf(cloudValueToJson(*v)).trimmed();
    return text.isEmpty() ? Json(nullptr) : Json(text.toStdString());
}

const firebase::Value *either(const firebase::Map &data, const char16_t *a, const char16_t *b) {
    const firebase::Value *v = data.find(QStringView(a));
    return (v && !v->isNull()) ? v : data.find(QStringView(b));
}

bool exactlyTrue(const firebase::Value *v) { return v && v->type() == firebase::ValueType::Boolean && v->toBool(); }

}  // namespace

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
    const QString date = start ? cloudValueIsoText(*start) : QString();
    s["date"] = (date.isEmpty() ? QDateTime::currentDateTime().toString(Qt::ISODateWithMs) : date).toStdString();
    s["duration"] = data.contains(u"duration") ? integerOf(data.value(u"duration")) : 0;
    s["title"] = text(u"title").toStdString();
    s["recap"] = text(u"recap").toStdString();
    s["meeting_minutes"] = text(u"meeting_minutes").toStdString();
    s["conversations"] = text(u"conversations").toStdString();
    const firebase::Value *notes = either(data, u"session_notes", u"sessionNotes");
    s["session_notes"] = notes ? textOf(cloudValueToJson(*notes)).toStdString() : std::string();
    const firebase::Value *calendar = data.find(u"calendarContext");
    if (!calendar || calendar->isNull()) s["calendar_context_json"] = nullptr;
    else if (calendar->isString()) s["calendar_context_json"] = calendar->toString().toStdString();
    else s["calendar_context_json"] = cloudValueToJson(*calendar).dump();
    const firebase::Value *cleanedAt = data.find(u"cleanedAt");
    const QString cleaned = cleanedAt ? cloudValueIsoText(*cleanedAt) : QString();
    s["cleaned_at"] = cleaned.isEmpty() ? Json(nullptr) : Json(cleaned.toStdString());
    const firebase::Value *audio = either(data, u"audio_file_path", u"audioFilePath");
    s["audio_file_path"] = audio ? cloudValueToJson(*audio) : Json(nullptr);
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
    s["cloudSyncEnabled"] = (!sync || sync->isNull()) ? true : exactlyTrue(sync);
    const Json topic = trimmedOrNull(data.find(u"topicId"));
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
        if (snapshot.is_string()) snapshot = JsonVariant::parseText(snapshot.get<std::string>()).value_or(Json(nullptr));
        if (!snapshot.is_object()) snapshot = nullptr;
    }
    Json typeId = trimmedOrNull(either(data, u"customSessionTypeId", u"custom_session_type_id"));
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
    if (const firebase::Value *v = data.find(u"suggested_topic_id")) sourceMap["suggested_topic_id"] = cloudValueToJson(*v);
    else if (const firebase::Value *w = data.find(u"suggestedTopicId")) sourceMap["suggestedTopicId"] = cloudValueToJson(*w);
    session_record::mergeSessionTopicSuggestion(s, sourceMap);
    return s;
}

}  // namespace session_list_projection

// ---------------------------------------------------------------- whole documents

namespace session_list_projection {

bool normalizeModernChatFlag(const Json &value) { return session_helpers::storedFlag(value); }

namespace {

std::optional<QDateTime> dateOf(const firebase::Value *v) {
    if (!v) return std::nullopt;
    if (v->type() == firebase::ValueType::Timestamp) return v->toTimestamp()->toDateTime().toLocalTime();
    if (v->type() != firebase::ValueType::String) return std::nullopt;
    QDateTime parsed = QDateTime::fromString(v->toString().trimmed(), Qt::ISODateWithMs);
    if (!parsed.isValid()) parsed = QDateTime::fromString(v->toString().trimmed(), Qt::ISODate);
    if (!parsed.isValid()) return std::nullopt;
    return parsed.toLocalTime();
}

}  // namespace

std::optional<Json> mapFirestoreSessionDocument(const std::optional<firebase::Map> &dataOrNone, const QString &id,
                                                const SessionDocumentContext &context) {
    if (!dataOrNone) {
        logger().w("Firestore session " + id + " returned null data");
        return std::nullopt;
    }
    const firebase::Map &data = *dataOrNone;
    const firebase::Value *topicValue = data.find(u"topicId");
    const firebase::Value *orgValue = data.find(u"topicOrgId");
    for (const firebase::Value *v : {topicValue, orgValue}) {
        if (v && v->type() != firebase::ValueType::Null && v->type() != firebase::ValueType::String) {
            logger().w("Skipping cloud session " + id + ": its topic ids are not text");
            return std::nullopt;
        }
    }
    const auto text = [&](const char16_t *key) {
        const firebase::Value *v = data.find(key);
        return v ? textOf(cloudValueToJson(*v)) : QString();
    };
    const auto asIs = [&](const char16_t *key, Json fallback) {
        const firebase::Value *v = data.find(key);
        return v ? cloudValueToJson(*v) : fallback;
    };

    std::optional<QDateTime> date = dateOf(data.find(u"startTime"));
    if (!date) {
        logger().w("Session " + id + " has no usable startTime; using endTime/updatedAt");
        date = dateOf(data.find(u"endTime"));
        if (!date) date = dateOf(data.find(u"updatedAt"));
    }
    if (!date) date = QDateTime::currentDateTime();

    qint64 duration = 0;
    if (const firebase::Value *v = data.find(u"duration")) {
        if (v->type() == firebase::ValueType::Integer) duration = v->toInteger();
        else if (v->type() == firebase::ValueType::Double) duration = JsonVariant::truncatedInteger(v->toDouble());
        else duration = textOf(cloudValueToJson(*v)).trimmed().toLongLong();
    }
    const Json transcriptValue = asIs(u"transcript", Json(nullptr));
    const QString transcript = normalizeTranscriptWithTemp(transcriptValue, text(u"tempTranscript"));
    const bool hasOrg = orgValue && orgValue->type() == firebase::ValueType::String;
    const bool hasTopic = topicValue && topicValue->type() == firebase::ValueType::String;

    Json s = Json::object();
    s["id"] = id.toStdString();
    s["firestore_id"] = id.toStdString();
    if (context.ownerId) s["user_id"] = context.ownerId->toStdString();
    else if (data.find(u"userId")) s["user_id"] = text(u"userId").toStdString();
    else s["user_id"] = context.uid.isEmpty() ? Json(nullptr) : Json(context.uid.toStdString());
    s["device_id"] = text(u"deviceId").toStdString();
    s["date"] = date->toString(Qt::ISODateWithMs).toStdString();
    s["duration"] = duration;
    s["transcript"] = transcript.toStdString();
    s["conversations"] = asIs(u"conversations", "");
    s["title"] = asIs(u"title", "");
    s["recap"] = asIs(u"recap", "");
    s["meeting_minutes"] = text(u"meeting_minutes").toStdString();
    {
        const firebase::Value *calendar = data.find(u"calendarContext");
        if (!calendar || calendar->type() == firebase::ValueType::Null) s["calendar_context_json"] = nullptr;
        else if (calendar->type() == firebase::ValueType::String) s["calendar_context_json"] = calendar->toString().toStdString();
        else s["calendar_context_json"] = cloudValueToJson(*calendar).dump();
    }
    s["source_url"] = asIs(u"sourceUrl", Json(nullptr));
    s["session_notes"] = (data.find(u"session_notes") ? text(u"session_notes") : text(u"sessionNotes")).toStdString();
    s["cleaned_transcript"] = text(u"cleanedTranscript").toStdString();
    {
        const firebase::Value *v = data.find(u"cleanedTranscriptSegments");
        s["cleaned_transcript_segments"] = v && v->type() == firebase::ValueType::Array ? Json(cloudValueToJson(*v).dump()) : Json(nullptr);
    }
    {
        const firebase::Value *v = data.find(u"cleanedAt");
        if (v && v->type() == firebase::ValueType::Timestamp) s["cleaned_at"] = cloudValueToJson(*v);
        else if (v && v->type() == firebase::ValueType::String && !v->toString().isEmpty()) s["cleaned_at"] = v->toString().toStdString();
        else s["cleaned_at"] = nullptr;
    }
    s["webConversations"] = asIs(u"webConversations", Json(nullptr));
    s["topic_firestore_id"] = hasTopic ? Json(topicValue->toString().toStdString()) : Json(nullptr);
    s["topicId"] = s["topic_firestore_id"];
    s["topic_id"] = nullptr;
    if (hasTopic && !hasOrg && context.topics) {
        if (const auto local = context.topics->localTopicId(topicValue->toString())) s["topic_id"] = *local;
    }
    s["topic_org_id"] = hasOrg ? Json(orgValue->toString().toStdString()) : Json(nullptr);
    s["topicOrgId"] = s["topic_org_id"];
    s["user_todos"] = asIs(u"user_todos", Json(nullptr));
    if (const firebase::Value *state = data.find(u"todo_state"); state && state->type() == firebase::ValueType::Map) {
        s["todo_state"] = cloudValueToJson(*state);
        // A tick is written to the per-to-do state only, so the list shows it only with that state over it.
        s["user_todos"] = todo_state::mergeTodoStateAsStored(s["user_todos"], s["todo_state"]);
    }
    s["is_active"] = false;
    {
        const firebase::Value *v = data.find(u"cloudSyncEnabled");
        s["cloudSyncEnabled"] = !v || v->type() == firebase::ValueType::Null || exactlyTrue(v);
    }
    s["icloudAudioKey"] = text(u"icloudAudioKey").toStdString();
    s["icloudAudioSizeBytes"] = asIs(u"icloudAudioSizeBytes", 0);
    s["icloudAudioAvailable"] = exactlyTrue(data.find(u"icloudAudioAvailable"));
    if (const firebase::Value *v = data.find(u"transcriptSegments"); v && v->type() == firebase::ValueType::Array) {
        s["transcript_segments"] = cloudValueToJson(*v).dump();
    }
    if (const firebase::Value *v = data.find(u"speakerMap")) {
        if (const auto map = SessionSpeakerMapTransport::encodeCloudValue(SessionSpeakerMapTransport::cloudValueJson(*v))) s["speaker_map"] = *map;
    }
    if (const Json source = trimmedOrNull(data.find(u"transcriptSource")); !source.is_null()) s["transcriptSource"] = source;
    {
        const firebase::Value *flag = either(data, u"hasModernChat", u"has_modern_chat");
        bool modern = flag && normalizeModernChatFlag(cloudValueToJson(*flag));
        if (!modern) {
            const firebase::Value *web = data.find(u"webConversations");
            const bool webNonEmpty = web && web->type() == firebase::ValueType::Array && !web->array().empty();
            modern = webNonEmpty && text(u"conversations").trimmed().isEmpty();
        }
        s["hasModernChat"] = modern;
        s["has_modern_chat"] = modern ? 1 : 0;
    }
    if (const Json type = trimmedOrNull(either(data, u"sessionType", u"session_type")); !type.is_null()) {
        s["session_type"] = type;
        s["sessionType"] = type;
    }
    {
        Json raw = Json::object();
        if (const firebase::Value *v = either(data, u"customSessionTypeId", u"custom_session_type_id")) raw["customSessionTypeId"] = cloudValueToJson(*v);
        if (const firebase::Value *v = either(data, u"customSessionTypeSnapshot", u"custom_session_type_snapshot")) {
            raw["customSessionTypeSnapshot"] = cloudValueToJson(*v);
        }
        const auto snapshot = SessionCustomTypeHelpers::customSessionTypeSnapshot(raw);
        auto typeId = SessionCustomTypeHelpers::customSessionTypeId(raw);
        if (!typeId && snapshot) typeId = SessionCustomTypeHelpers::nullableString((*snapshot)["customSessionTypeId"]);
        if (typeId && snapshot) {
            s["custom_session_type_id"] = typeId->toStdString();
            s["custom_session_type_snapshot"] = snapshot->dump();
            s["customSessionTypeId"] = typeId->toStdString();
            s["customSessionTypeSnapshot"] = *snapshot;
        }
    }
    if (const firebase::Value *v = either(data, u"session_context_snapshot", u"sessionContextSnapshot")) {
        Json snapshot = cloudValueToJson(*v);
        if (snapshot.is_string()) {
            const QString t = textOf(snapshot).trimmed();
            snapshot = t.isEmpty() ? Json(nullptr) : t == "none" ? Json{{"type", "none"}} : JsonVariant::parseText(t.toStdString()).value_or(Json(nullptr));
        }
        if (snapshot.is_object()) {
            s["session_context_snapshot"] = snapshot.dump();
            s["sessionContextSnapshot"] = snapshot;
        }
    }
    if (context.isShared) {
        s["is_shared"] = true;
        s["owner_id"] = context.ownerId ? Json(context.ownerId->toStdString()) : Json(nullptr);
        if (context.shareMeta && !context.shareMeta->is_null()) s["share_meta"] = *context.shareMeta;
    }
    Json sourceMap = Json::object();
    if (const firebase::Value *v = data.find(u"suggested_topic_id")) sourceMap["suggested_topic_id"] = cloudValueToJson(*v);
    else if (const firebase::Value *w = data.find(u"suggestedTopicId")) sourceMap["suggestedTopicId"] = cloudValueToJson(*w);
    session_record::mergeSessionTopicSuggestion(s, sourceMap);
    return s;
}

}  // namespace session_list_projection

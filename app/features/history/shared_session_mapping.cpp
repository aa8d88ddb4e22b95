#include "features/history/shared_session_mapping.h"

#include "core/session/session_context_helpers.h"
#include "core/session/session_custom_type_helpers.h"
#include "core/transcript/transcript_normalizer.h"
#include "features/history/session_list_projection_mapper.h"
#include "features/history/session_speaker_map_store.h"
#include "runtime/clock.h"
#include "runtime/json_variant.h"

#include <QDateTime>

#include <cmath>

namespace {

using Json = nlohmann::ordered_json;
using firebase::Map;
using firebase::Value;

QString textOf(const Value *v) { return v && v->isString() ? v->toString() : QString(); }

Json textJson(const QString &s) { return Json(s.toStdString()); }

// Milliseconds since the epoch as ISO-8601 text of the local time, without a zone.
std::optional<QString> localIsoFromMillis(const Value *v) {
    if (!v || !v->isNumber()) return std::nullopt;
    const double ms = v->toDouble();
    if (!std::isfinite(ms) || ms <= 0 || ms > 8.64e15) return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(ms)).toLocalTime().toString(Qt::ISODateWithMs);
}

qint64 durationOf(const Value *v) {
    if (!v) return 0;
    if (v->isInteger()) return v->toInteger();
    if (v->isDouble()) return JsonVariant::truncatedInteger(v->toDouble());
    if (v->isString()) {
        bool ok = false;
        const qint64 parsed = v->toString().trimmed().toLongLong(&ok);
        return ok ? parsed : 0;
    }
    return 0;
}

// A list as JSON text; nothing for anything else.
std::optional<std::string> listText(const Value *v) {
    if (!v || !v->isArray()) return std::nullopt;
    return session_list_projection::cloudValueToJson(*v).dump();
}

// Non-empty text decoded as JSON, or a list given directly: its map entries.
std::optional<Json> userTodos(const Value *v) {
    if (!v) return std::nullopt;
    Json list;
    if (v->isString()) {
        const QString text = v->toString();
        if (text.trimmed().isEmpty()) return std::nullopt;
        const std::optional<Json> decoded = JsonVariant::parseText(text.toStdString());
        if (!decoded || !decoded->is_array()) return std::nullopt;
        list = *decoded;
    } else if (v->isArray()) {
        list = session_list_projection::cloudValueToJson(*v);
    } else {
        return std::nullopt;
    }
    Json out = Json::array();
    for (const Json &entry : list)
        if (entry.is_object()) out.push_back(entry);
    return out;
}

bool modernChatFlag(const Value *v) {
    if (!v) return false;
    if (v->type() == firebase::ValueType::Boolean) return v->toBool();
    if (v->isNumber()) return v->toDouble() != 0;
    if (v->isString()) return v->toString().toLower() == QLatin1String("true") || v->toString() == QLatin1String("1");
    return false;
}

}  // namespace

std::optional<SharedSessionKey> sharedSessionKey(const Json &entry) {
    const auto text = [&](const char *key) {
        const auto it = entry.is_object() ? entry.find(key) : entry.end();
        return it != entry.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    };
    if (!entry.is_object() || entry.value("is_shared", Json()) != Json(true)) return std::nullopt;
    QString owner = text("owner_id");
    if (owner.isEmpty()) owner = text("user_id");
    return SharedSessionKey{owner, text("firestore_id")};
}

Json mapCallableSessionData(const Map &data, const QString &ownerId, const QString &sessionId, const std::optional<Json> &shareMeta,
                            const ResolveLocalTopicId &resolveLocalTopicId) {
    const Json dataJson = session_list_projection::cloudValueToJson(Value(data));
    Json out = Json::object();
    out["id"] = textJson(sessionId);
    out["firestore_id"] = textJson(sessionId);
    out["user_id"] = textJson(ownerId);
    out["device_id"] = textJson(textOf(data.find(u"deviceId")));
    out["date"] = textJson(localIsoFromMillis(data.find(u"startTime")).value_or(Clock::instance().now().toLocalTime().toString(Qt::ISODateWithMs)));
    out["duration"] = durationOf(data.find(u"duration"));
    out["transcript"] = textJson(normalizeTranscriptWithTemp(dataJson.value("transcript", Json()), textOf(data.find(u"tempTranscript"))));
    const QString conversations = textOf(data.find(u"conversations"));
    out["conversations"] = textJson(conversations);
    out["title"] = textJson(textOf(data.find(u"title")));
    out["recap"] = textJson(textOf(data.find(u"recap")));
    out["meeting_minutes"] = textJson(textOf(data.find(u"meetingMinutes")));
    if (const Value *calendar = data.find(u"calendarContext"); calendar && !calendar->isNull())
        out["calendar_context_json"] = calendar->isString() ? textJson(calendar->toString()) : Json(session_list_projection::cloudValueToJson(*calendar).dump());
    const Value *notes = data.find(u"sessionNotes");
    if (!notes || !notes->isString()) notes = data.find(u"session_notes");
    out["session_notes"] = textJson(textOf(notes));
    out["cleaned_transcript"] = textJson(textOf(data.find(u"cleanedTranscript")));
    if (auto segments = listText(data.find(u"cleanedTranscriptSegments"))) out["cleaned_transcript_segments"] = *segments;
    if (auto cleanedAt = localIsoFromMillis(data.find(u"cleanedAt"))) out["cleaned_at"] = textJson(*cleanedAt);
    if (const Value *web = data.find(u"webConversations")) out["webConversations"] = session_list_projection::cloudValueToJson(*web);
    const Value *topic = data.find(u"topicId");
    const std::optional<QString> topicId = topic && topic->isString() ? std::optional<QString>(topic->toString()) : std::nullopt;
    if (resolveLocalTopicId) {
        if (auto local = resolveLocalTopicId(topicId)) out["topic_id"] = *local;
        else out["topic_id"] = nullptr;
    }
    out["topic_firestore_id"] = topicId ? textJson(*topicId) : Json(nullptr);
    out["topicId"] = topic ? session_list_projection::cloudValueToJson(*topic) : Json(nullptr);
    if (auto todos = userTodos(data.find(u"userTodos"))) out["user_todos"] = *todos;
    out["is_active"] = false;
    const Value *sync = data.find(u"cloudSyncEnabled");
    out["cloudSyncEnabled"] = !sync || sync->isNull() || *sync == Value(true);
    out["is_shared"] = true;
    out["owner_id"] = textJson(ownerId);

    if (auto segments = listText(data.find(u"transcriptSegments"))) out["transcript_segments"] = *segments;
    if (const Value *speakers = data.find(u"speakerMap")) {
        if (auto encoded = SessionSpeakerMapTransport::encodeCloudValue(SessionSpeakerMapTransport::cloudValueJson(*speakers))) out["speaker_map"] = *encoded;
    }
    if (shareMeta) out["share_meta"] = *shareMeta;
    const Value *type = data.find(u"sessionType");
    if (!type || !type->isString()) type = data.find(u"session_type");
    if (const QString t = textOf(type).trimmed(); !t.isEmpty()) {
        out["session_type"] = textJson(t);
        out["sessionType"] = textJson(t);
    }
    if (const std::optional<Json> snapshot = SessionCustomTypeHelpers::customSessionTypeSnapshot(dataJson)) {
        std::optional<QString> id = SessionCustomTypeHelpers::customSessionTypeId(dataJson);
        if (!id && snapshot->contains("customSessionTypeId") && (*snapshot)["customSessionTypeId"].is_string())
            id = QString::fromStdString((*snapshot)["customSessionTypeId"].get<std::string>());
        if (id && !id->isEmpty()) {
            out["customSessionTypeId"] = textJson(*id);
            out["customSessionTypeSnapshot"] = *snapshot;
            out["custom_session_type_id"] = textJson(*id);
            out["custom_session_type_snapshot"] = snapshot->dump();
        }
    }
    Json contextSource = Json::object();
    if (dataJson.contains("session_context_snapshot")) contextSource["session_context_snapshot"] = dataJson["session_context_snapshot"];
    else if (dataJson.contains("sessionContextSnapshot")) contextSource["sessionContextSnapshot"] = dataJson["sessionContextSnapshot"];
    if (const auto context = SessionContextHelpers::sessionContextSnapshot(contextSource)) {
        out["sessionContextSnapshot"] = context->toJsonMap();
        out["session_context_snapshot"] = context->toJsonString().toStdString();
    }
    if (const QString source = textOf(data.find(u"transcriptSource")).trimmed(); !source.isEmpty()) out["transcriptSource"] = textJson(source);
    bool modern = modernChatFlag(data.find(u"hasModernChat"));
    if (!modern) {
        const Value *web = data.find(u"webConversations");
        if (web && web->isArray() && !web->array().empty()) modern = conversations.trimmed().isEmpty();
    }
    out["hasModernChat"] = modern;
    out["has_modern_chat"] = modern ? 1 : 0;
    return out;
}

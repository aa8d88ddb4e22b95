#include "core/session/session_sqlite_row.h"

#include "core/models/session_speaker_map.h"

#include "runtime/json_variant.h"
#include "runtime/logger.h"
#include "core/session/session_helpers.h"

#include <QDateTime>

namespace session_sqlite_row {
namespace {

using session_helpers::field;
using session_helpers::storedFlag;
using session_helpers::textOf;

const char *const kAllowed[] = {
    "user_id", "firestore_id", "date", "duration", "transcript", "conversations", "title", "recap", "meeting_minutes",
    "device_id", "audio_file_path", "cleaned_transcript", "cleaned_transcript_segments", "cleaned_at", "topic_id",
    "topic_firestore_id", "topic_org_id", "suggested_topic_id", "session_type", "has_modern_chat", "user_todos",
    "transcript_summary_state", "session_notes", "transcript_segments", "speaker_map", "needs_icloud_upload",
    "icloud_audio_key", "calendar_context_json", "source_url", "custom_session_type_id", "custom_session_type_snapshot",
    "session_context_snapshot"};
const char *const kClearable[] = {"cleaned_transcript_segments", "topic_id", "topic_firestore_id", "topic_org_id",
                                  "suggested_topic_id", "session_type", "custom_session_type_id",
                                  "custom_session_type_snapshot"};

bool contains(const char *const *begin, const char *const *end, const std::string &key) {
    for (auto it = begin; it != end; ++it) {
        if (key == *it) return true;
    }
    return false;
}

bool hasText(const Json &v) { return !v.is_null() && !textOf(v).trimmed().isEmpty(); }

Json encodeJsonText(const Json &v) {
    if (v.is_null() || v.is_string()) return v;
    return v.dump();
}

Json safeValue(const Json &v) {
    if (v.is_null() || v.is_number() || v.is_string()) return v;
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    return v.dump();
}

// The custom type snapshot in any stored form, as a map; null when none decodes.
Json customSnapshot(const Json &session) {
    for (const char *key : {"customSessionTypeSnapshot", "custom_session_type_snapshot"}) {
        Json v = field(session, key);
        if (v.is_string()) {
            if (textOf(v).trimmed().isEmpty()) continue;
            v = JsonVariant::parseText(v.get<std::string>()).value_or(Json(nullptr));
        }
        if (v.is_object()) return v;
    }
    return nullptr;
}

QString customTypeId(const Json &session, const Json &snapshot) {
    for (const char *key : {"customSessionTypeId", "custom_session_type_id"}) {
        const QString id = textOf(field(session, key)).trimmed();
        if (!id.isEmpty()) return id;
    }
    return snapshot.is_object() ? textOf(field(snapshot, "customSessionTypeId")).trimmed() : QString();
}

}  // namespace

void mergeSessionTopicSuggestion(Json &target, const Json &source, const Json &fallback) {
    for (const char *key : {"topic_id", "topic_firestore_id", "topicId", "topic_org_id", "topicOrgId"}) {
        if (hasText(field(target, key))) {
            target["suggested_topic_id"] = nullptr;
            return;
        }
    }
    if (source.is_object() && source.contains("suggested_topic_id")) target["suggested_topic_id"] = source["suggested_topic_id"];
    else if (source.is_object() && source.contains("suggestedTopicId")) target["suggested_topic_id"] = source["suggestedTopicId"];
    else if (fallback.is_object() && fallback.contains("suggested_topic_id")) target["suggested_topic_id"] = fallback["suggested_topic_id"];
}

void keepLocalOnlyTopicAfterCloudMerge(Json &merged, const Json &local) {
    if (!local.is_object() || field(local, "topic_id").is_null()) return;
    for (const char *key : {"topic_firestore_id", "topicId", "topic_org_id", "topicOrgId"}) {
        if (hasText(field(merged, key)) || hasText(field(local, key))) return;
    }
    merged["topic_id"] = local["topic_id"];
}

void keepProvenTopicOverPlaceholder(Json &merged, const Json &local) {
    if (!local.is_object() || !field(local, "topic_org_id").is_null() || field(local, "topic_id").is_null()) return;
    const QString proven = textOf(field(local, "topic_firestore_id")).trimmed();
    if (proven.isEmpty() || proven.startsWith(QStringLiteral("local_"))) return;
    QString current = textOf(field(merged, "topic_firestore_id")).trimmed();
    if (field(merged, "topic_firestore_id").is_null()) current = textOf(field(merged, "topicId")).trimmed();
    if (current == "local_" + textOf(field(local, "topic_id"))) {
        merged["topic_firestore_id"] = proven.toStdString();
        merged["topicId"] = proven.toStdString();
    }
}

Json prepareSessionSqliteRow(const Json &session, const std::optional<QString> &cloudId, bool hasSuggestedTopicColumn,
                             const std::optional<QString> &uid) {
    const Json snapshot = customSnapshot(session);
    const QString typeId = customTypeId(session, snapshot);
    Json row = Json::object();
    row["user_id"] = uid ? Json(uid->toStdString()) : Json(nullptr);
    row["firestore_id"] = cloudId ? Json(cloudId->toStdString()) : Json(nullptr);
    const Json &date = field(session, "date");
    row["date"] = date;
    const Json &duration = field(session, "duration");
    if (duration.is_number()) {
        row["duration"] = JsonVariant::truncatedInteger(duration.get<double>());
    } else {
        bool ok = false;
        const qint64 parsed = textOf(duration).trimmed().toLongLong(&ok);
        row["duration"] = ok ? parsed : 0;
    }
    for (const char *key : {"transcript", "conversations", "title", "recap", "meeting_minutes"}) row[key] = field(session, key);
    row["calendar_context_json"] = encodeJsonText(field(session, "calendar_context_json"));
    for (const char *key : {"session_notes", "source_url", "device_id", "audio_file_path", "cleaned_transcript"}) {
        row[key] = field(session, key);
    }
    if (session.contains("cleaned_transcript_segments")) {
        row["cleaned_transcript_segments"] = encodeJsonText(session["cleaned_transcript_segments"]);
    }
    row["cleaned_at"] = field(session, "cleaned_at");
    row["transcript_segments"] = encodeJsonText(field(session, "transcript_segments"));
    {
        // The speaker map is stored in its normal form, and only when it decodes.
        const Json &map = field(session, "speaker_map");
        const bool blankMap = map.is_null() || (map.is_string() && textOf(map).trimmed().isEmpty());
        const auto decoded = blankMap ? std::nullopt : SessionSpeakerMap::tryDecode(map);
        row["speaker_map"] = decoded ? Json(decoded->toJsonString()) : Json(nullptr);
    }
    Json org = field(session, "topic_org_id");
    if (org.is_null()) org = field(session, "topicOrgId");
    row["topic_id"] = org.is_null() ? field(session, "topic_id") : Json(nullptr);
    row["topic_firestore_id"] = field(session, "topic_firestore_id");
    row["topic_org_id"] = org;
    Json type = field(session, "session_type");
    if (type.is_null()) type = field(session, "sessionType");
    row["session_type"] = type;
    row["custom_session_type_id"] = typeId.isEmpty() ? Json(nullptr) : Json(typeId.toStdString());
    row["custom_session_type_snapshot"] = snapshot.is_object() ? Json(snapshot.dump()) : Json(nullptr);
    {
        Json context = field(session, "sessionContextSnapshot");
        if (context.is_null()) context = field(session, "session_context_snapshot");
        if (context.is_object()) row["session_context_snapshot"] = context.dump();
        else if (context.is_string() && !textOf(context).trimmed().isEmpty()) row["session_context_snapshot"] = context;
    }
    Json chat = field(session, "hasModernChat");
    if (chat.is_null()) chat = field(session, "has_modern_chat");
    row["has_modern_chat"] = storedFlag(chat) ? 1 : 0;
    row["user_todos"] = encodeJsonText(field(session, "user_todos"));
    if (hasSuggestedTopicColumn) {
        Json copy = session;
        mergeSessionTopicSuggestion(copy, session);
        if (copy.contains("suggested_topic_id")) row["suggested_topic_id"] = copy["suggested_topic_id"];
    }
    Json result = Json::object();
    for (auto it = row.begin(); it != row.end(); ++it) {
        if (it.value().is_null() && !contains(std::begin(kClearable), std::end(kClearable), it.key())) continue;
        if (!contains(std::begin(kAllowed), std::end(kAllowed), it.key())) continue;
        result[it.key()] = safeValue(it.value());
    }
    if (field(session, "icloudAudioAvailable").is_boolean() && field(session, "icloudAudioAvailable").get<bool>()) {
        const QString key = textOf(field(session, "icloudAudioKey")).trimmed();
        if (!key.isEmpty()) result["icloud_audio_key"] = key.toStdString();
    }
    return result;
}

Json mapLocalSession(const Json &row) {
    Json s = row;
    s.erase("cloud_upload_allowed");
    s.erase("restored_without_deletion_check");
    s.erase("has_notes");  // kept by the store's triggers, not a field of the session
    if (!field(s, "firestore_id").is_null()) s["firestore_id"] = textOf(s["firestore_id"]).trimmed().toStdString();
    if (field(s, "duration").is_number_float()) s["duration"] = JsonVariant::truncatedInteger(s["duration"].get<double>());
    if (field(s, "topic_id").is_string()) {
        bool ok = false;
        const qint64 v = textOf(s["topic_id"]).trimmed().toLongLong(&ok);
        s["topic_id"] = ok ? Json(v) : Json(nullptr);
    }
    if (!field(s, "topic_org_id").is_null()) s["topic_id"] = nullptr;
    s["topicOrgId"] = field(s, "topic_org_id");
    if (!field(s, "topic_firestore_id").is_null()) s["topicId"] = s["topic_firestore_id"];
    const QString date = textOf(field(s, "date"));
    s["date"] = date.isEmpty() ? QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toStdString() : date.toStdString();
    if (field(s, "user_todos").is_string()) {
        const Json todos = JsonVariant::parseText(s["user_todos"].get<std::string>()).value_or(Json());
        s["user_todos"] = todos.is_array() ? todos : Json(nullptr);
    }
    s["is_active"] = field(row, "is_active").is_boolean() && row["is_active"].get<bool>();
    if (field(s, "cloudSyncEnabled").is_null()) s["cloudSyncEnabled"] = false;
    const QString type = textOf(field(s, "session_type")).trimmed().isEmpty() ? textOf(field(s, "sessionType")).trimmed()
                                                                              : textOf(field(s, "session_type")).trimmed();
    if (!type.isEmpty()) {
        s["session_type"] = type.toStdString();
        s["sessionType"] = type.toStdString();
    } else {
        s.erase("session_type");
        s.erase("sessionType");
    }
    const Json snapshot = customSnapshot(s);
    const QString typeId = customTypeId(s, snapshot);
    if (snapshot.is_object() && !typeId.isEmpty()) {
        s["custom_session_type_id"] = typeId.toStdString();
        s["customSessionTypeId"] = typeId.toStdString();
        s["custom_session_type_snapshot"] = snapshot.dump();
        s["customSessionTypeSnapshot"] = snapshot;
    } else {
        for (const char *key : {"custom_session_type_id", "customSessionTypeId", "custom_session_type_snapshot", "customSessionTypeSnapshot"}) {
            s.erase(key);
        }
    }
    const bool chat = storedFlag(field(s, "has_modern_chat"));
    s["has_modern_chat"] = chat ? 1 : 0;
    s["hasModernChat"] = chat;
    mergeSessionTopicSuggestion(s, row);
    return s;
}

}  // namespace session_sqlite_row

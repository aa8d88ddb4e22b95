// The session's column names and cloud field names, in one place: a patch as its change sets.
#include "features/history/session_record_mapping.h"
#include "features/history/session_history_sql.h"

#include "core/session/session_helpers.h"
#include "runtime/json_variant.h"
#include "features/history/session_speaker_map_store.h"
#include "runtime/logger.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <utility>

namespace session_record {

namespace {

using Json = nlohmann::ordered_json;
using session_history_sql::toCloudValue;
using session_helpers::field;
using session_helpers::textOf;

Json stringOrNull(const std::optional<QString> &v) { return v ? Json(v->toStdString()) : Json(nullptr); }

constexpr SyncOffFieldInfo kSyncOffFields[] = {
    {SyncOffSessionField::Notes, "session_notes", "session_notes"},
    {SyncOffSessionField::Title, "title", "title"},
    {SyncOffSessionField::Recap, "recap", "recap"},
    {SyncOffSessionField::MeetingMinutes, "meeting_minutes", "meeting_minutes"},
};

}  // namespace

PatchReads::StoredTurns storedTurnsOfRow(SQLite::Database &database, qint64 localId) {
    PatchReads::StoredTurns turns;
    SQLite::Statement q(database, "SELECT transcript_segments, speaker_map FROM sessions WHERE id = ? LIMIT 1");
    q.bind(1, static_cast<int64_t>(localId));
    if (q.executeStep()) {
        if (!q.getColumn(0).isNull()) turns.segments = q.getColumn(0).getString();
        if (!q.getColumn(1).isNull()) turns.speakerMap = q.getColumn(1).getString();
    }
    return turns;
}

std::optional<PatchReads::StoredTurns> storedTurnsOfHeld(const Json &session, const QString &cloudId) {
    using session_helpers::field;
    if (session_helpers::textOf(field(session, "firestore_id")) != cloudId) return std::nullopt;
    return PatchReads::StoredTurns{field(session, "transcript_segments"), field(session, "speaker_map")};
}

PatchWrite mapPatch(const SessionPatch &u, PatchReads &reads, bool hasSuggestedTopicColumn) {
    PatchWrite out;
    Json &row = out.row;
    Json &memory = out.memory;
    firebase::Map &cloud = out.cloud;
    const auto both = [&](const char *key, const Json &value) {
        row[key] = value;
        memory[key] = value;
    };
    bool clearCleanup = false;
    if (u.transcript) {
        both("transcript", u.transcript->toStdString());
        cloud.set("transcript", *u.transcript);
        cloud.set("tempTranscript", firebase::FieldValue::deleteField());
        memory["tempTranscript"] = nullptr;
    }
    if (u.conversations) {
        if (u.persistConversationsLocally) both("conversations", u.conversations->toStdString());
        cloud.set("conversations", *u.conversations);
    }
    for (auto [value, key] : {std::pair{&u.title, "title"}, std::pair{&u.recap, "recap"},
                              std::pair{&u.meetingMinutes, "meeting_minutes"}, std::pair{&u.sessionNotes, "session_notes"}}) {
        if (!*value) continue;
        both(key, (*value)->toStdString());
        cloud.set(QString::fromLatin1(key), **value);
    }
    if (u.transcriptSegments) {
        const Json decoded = JsonVariant::parseText(u.transcriptSegments->toStdString()).value_or(Json(Json::value_t::discarded));
        if (decoded.is_discarded() || !decoded.is_array()) throw std::invalid_argument("transcriptSegments must be a JSON list");
        std::optional<Json> previous;
        const PatchReads::StoredTurns stored = reads.storedTurns();
        const Json &previousSegments = stored.segments;
        const Json &previousSpeakerMap = stored.speakerMap;
        if (!previousSegments.is_null())
            previous = previousSegments.is_string() ? JsonVariant::parseText(previousSegments.get<std::string>()).value_or(Json(Json::value_t::discarded)) : previousSegments;
        // A cleanup made from other turns no longer fits them.
        clearCleanup = !previous || previous->is_discarded() || *previous != decoded;
        // The speaker map goes with the turns: the user's correction, else the stored names carried
        // over the change (kept while the labels mean what they meant).
        const SessionSpeakerMap storedSpeakers = SessionSpeakerMap::tryDecode(previousSpeakerMap).value_or(SessionSpeakerMap::empty());
        const SessionSpeakerMap speakers = u.speakerCorrectionMap
                                               ? *u.speakerCorrectionMap
                                               : SessionSpeakerMapTransport::afterExistingSessionSegmentWrite(
                                                     Json(u.transcriptSegments->toStdString()), previousSegments, previousSpeakerMap);
        both("transcript_segments", u.transcriptSegments->toStdString());
        both("speaker_map", speakers.toJsonString());
        cloud.set("transcriptSegments", toCloudValue(decoded));
        if (u.speakerCorrectionMap || !(speakers == storedSpeakers))
            cloud.set("speakerMap", firebase::Value(SessionSpeakerMapTransport::toCloudMap(speakers)));
    }
    if (u.cleanedTranscript) {
        both("cleaned_transcript", u.cleanedTranscript->toStdString());
        cloud.set("cleanedTranscript", *u.cleanedTranscript);
    }
    if (u.cleanedTranscriptSegments) {
        both("cleaned_transcript_segments", u.cleanedTranscriptSegments->toStdString());
        const Json decoded = JsonVariant::parseText(u.cleanedTranscriptSegments->toStdString()).value_or(Json(Json::value_t::discarded));
        if (!decoded.is_discarded() && decoded.is_array()) cloud.set("cleanedTranscriptSegments", toCloudValue(decoded));
    }
    if (clearCleanup) {
        for (const char *key : {"cleaned_transcript", "cleaned_transcript_segments", "cleaned_at"}) both(key, nullptr);
        for (const char *key : {"cleanedTranscript", "cleanedTranscriptSegments", "cleanedAt"}) {
            cloud.set(QString::fromLatin1(key), firebase::FieldValue::deleteField());
        }
    }
    if (u.calendarContextJson) {
        both("calendar_context_json", u.calendarContextJson->toStdString());
        const Json decoded = JsonVariant::parseText(u.calendarContextJson->toStdString()).value_or(Json(Json::value_t::discarded));
        if (!decoded.is_discarded() && decoded.is_object()) {
            cloud.set("calendarContext", toCloudValue(decoded));
        } else {
            logger().w(QStringLiteral("updateSession: invalid calendarContextJson; skipping Firestore calendarContext update"));
        }
    }
    if (u.duration) {
        both("duration", *u.duration);
        cloud.set("duration", *u.duration);
    }
    if (u.date) {
        both("date", u.date->toStdString());
        cloud.set("date", *u.date);
        const auto parsed = session_helpers::parseSessionDate(Json(u.date->toStdString()));
        if (parsed) {
            cloud.set("startTime", firebase::Timestamp::fromDateTime(*parsed));
        } else {
            logger().w("updateSession: Unable to parse provided date \"" + *u.date + "\" for Firestore startTime update");
        }
    }
    if (u.audioFilePath) both("audio_file_path", u.audioFilePath->toStdString());
    if (u.userTodosData) {
        row["user_todos"] = u.userTodosData->dump();
        memory["user_todos"] = *u.userTodosData;
        cloud.set("user_todos", toCloudValue(*u.userTodosData));
    }
    if (u.sessionType) {
        const bool empty = u.sessionType->isEmpty();
        const Json value = empty ? Json(nullptr) : Json(u.sessionType->toStdString());
        row["session_type"] = value;
        memory["session_type"] = value;
        memory["sessionType"] = value;
        cloud.set("sessionType", empty ? firebase::FieldValue::deleteField() : firebase::Value(*u.sessionType));
    }

    if (u.sessionContextSnapshot) {
        both("session_context_snapshot", u.sessionContextSnapshot->toJsonString().toStdString());
        memory["sessionContextSnapshot"] = u.sessionContextSnapshot->toJsonMap();
        cloud.set("sessionContextSnapshot", firebase::Value(u.sessionContextSnapshot->toFirestoreMap()));
    }
    if (u.clearCustomSessionType) {
        for (const char *key : {"custom_session_type_id", "custom_session_type_snapshot"}) both(key, nullptr);
        for (const char *key : {"customSessionTypeId", "customSessionTypeSnapshot"}) {
            memory[key] = nullptr;
            cloud.set(QString::fromLatin1(key), firebase::FieldValue::deleteField());
        }
    } else if (u.customSessionTypeId || u.customSessionTypeSnapshot) {
        if (u.customSessionTypeId) {
            both("custom_session_type_id", u.customSessionTypeId->toStdString());
            memory["customSessionTypeId"] = u.customSessionTypeId->toStdString();
            cloud.set("customSessionTypeId", *u.customSessionTypeId);
        }
        if (u.customSessionTypeSnapshot) {
            both("custom_session_type_snapshot", u.customSessionTypeSnapshot->toJsonString().toStdString());
            memory["customSessionTypeSnapshot"] = u.customSessionTypeSnapshot->toJsonMap();
            cloud.set("customSessionTypeSnapshot", firebase::Value(u.customSessionTypeSnapshot->toFirestoreMap()));
        }
    }

    // Topic.
    if (u.topicOrgId) {
        if (u.topicOrgId->trimmed().isEmpty() || !u.topicFirestoreId || u.topicFirestoreId->trimmed().isEmpty()) {
            throw std::invalid_argument("A team Topic requires non-empty org and document IDs");
        }
    }
    if (u.topicFirestoreId && u.topicFirestoreId->trimmed().isEmpty()) {
        throw std::invalid_argument("Topic document ID must be non-empty");
    }
    out.topicChange = u.topicIdWasProvided || u.topicId || u.topicFirestoreId || u.topicOrgId;
    if (out.topicChange) {
        const std::optional<qint64> localTopic = u.topicOrgId ? std::nullopt : u.topicId;
        std::optional<QString> cloudTopic = u.topicFirestoreId;
        if (!cloudTopic && localTopic) cloudTopic = reads.topicCloudId(*localTopic);
        const Json topicIdValue = localTopic ? Json(*localTopic) : Json(nullptr);
        both("topic_id", topicIdValue);
        both("topic_firestore_id", stringOrNull(cloudTopic));
        both("topic_org_id", stringOrNull(u.topicOrgId));
        memory["topicId"] = stringOrNull(cloudTopic);
        memory["topicOrgId"] = stringOrNull(u.topicOrgId);
        if (cloudTopic) cloud.set("topicId", *cloudTopic);
        else if (!localTopic) cloud.set("topicId", firebase::FieldValue::deleteField());
        cloud.set("topicOrgId", u.topicOrgId ? firebase::Value(*u.topicOrgId) : firebase::FieldValue::deleteField());
    }
    if (u.suggestedTopicId || out.topicChange) {
        const std::optional<QString> value = out.topicChange ? std::nullopt : *u.suggestedTopicId;
        if (hasSuggestedTopicColumn) row["suggested_topic_id"] = stringOrNull(value);
        memory["suggested_topic_id"] = stringOrNull(value);
        if (!value || !value->startsWith(QStringLiteral("local_"))) {
            cloud.set("suggestedTopicId", value ? firebase::Value(*value) : firebase::Value(nullptr));
        }
    }
    return out;
}

Json currentSessionColumns(const CurrentSessionPatch &update, const Json &held) {
    const auto s = [](const QString &text) { return text.toStdString(); };
    Json changes = Json::object();
    if (update.transcript) changes["transcript"] = s(*update.transcript);
    if (update.transcriptSegments) {
        // The in-memory session is the basis, not the row.
        changes["transcript_segments"] = s(*update.transcriptSegments);
        changes["speaker_map"] = SessionSpeakerMapTransport::afterExistingSessionSegmentWrite(
                                     Json(s(*update.transcriptSegments)), field(held, "transcript_segments"), field(held, "speaker_map"))
                                     .toJsonString();
    }
    if (update.duration) changes["duration"] = *update.duration;
    if (update.transcriptSummaryState) changes["transcript_summary_state"] = s(*update.transcriptSummaryState);
    return changes;
}

std::string columnAssignments(const Json &row) {
    std::string sets;
    for (auto it = row.begin(); it != row.end(); ++it) {
        // Column names are this file's own keys, never outside text.
        if (!sets.empty()) sets += ", ";
        sets += it.key() + " = ?";
    }
    return sets;
}

void bindColumnValues(SQLite::Statement &q, int &index, const Json &row) {
    for (auto it = row.begin(); it != row.end(); ++it, ++index) {
        const Json &v = it.value();
        if (v.is_null()) q.bind(index);
        else if (v.is_number_integer()) q.bind(index, static_cast<int64_t>(v.get<qint64>()));
        else if (v.is_number()) q.bind(index, v.get<double>());
        else if (v.is_boolean()) q.bind(index, v.get<bool>() ? 1 : 0);
        else if (v.is_string()) q.bind(index, v.get<std::string>());
        else q.bind(index, v.dump());
    }
}

std::string rowWriteGuard(const SessionPatch &u, bool teamArtifactWrite) {
    std::string guard = "id = ?";
    if (u.expectedTopicFirestoreId) guard += " AND topic_firestore_id = ? AND topic_org_id IS ?";
    if (teamArtifactWrite) guard += " AND user_id = ? AND firestore_id = ?";
    if (u.expectedTranscript) guard += " AND transcript = ?";
    return guard;
}

void bindRowWriteGuard(SQLite::Statement &q, int &index, const SessionPatch &u, bool teamArtifactWrite, qint64 localId,
                       const QString &artifactOwnerUid, const QString &cloudId) {
    q.bind(index++, static_cast<int64_t>(localId));
    if (u.expectedTopicFirestoreId) {
        q.bind(index++, u.expectedTopicFirestoreId->toStdString());
        if (u.expectedTopicOrgId) q.bind(index++, u.expectedTopicOrgId->toStdString());
        else q.bind(index++);
    }
    if (teamArtifactWrite) {
        q.bind(index++, artifactOwnerUid.toStdString());
        q.bind(index++, cloudId.toStdString());
    }
    if (u.expectedTranscript) q.bind(index++, u.expectedTranscript->toStdString());
}

std::vector<SyncOffFieldInfo> editedSyncOffFields(const firebase::Map &cloud) {
    std::vector<SyncOffFieldInfo> edited;
    for (const SyncOffFieldInfo &info : kSyncOffFields) {
        const firebase::Value *v = cloud.find(QString::fromLatin1(info.cloudKey));
        if (!v) continue;
        if (info.field != SyncOffSessionField::Notes && v->toString().isEmpty()) continue;
        edited.push_back(info);
    }
    return edited;
}

namespace {

std::optional<QString> optionalText(const Json &value) {
    if (value.is_null()) return std::nullopt;
    return textOf(value);
}

// The column's value, else its cloud twin's when the column is absent or null.
const Json &eitherOf(const Json &session, const char *column, const char *twin) {
    const Json &value = field(session, column);
    return value.is_null() ? field(session, twin) : value;
}

std::optional<qint64> integerOf(const Json &value) {
    if (value.is_number_integer()) return value.get<qint64>();
    if (value.is_number_float()) return JsonVariant::truncatedInteger(value.get<double>());
    if (value.is_string()) {
        bool ok = false;
        const qint64 v = textOf(value).trimmed().toLongLong(&ok);
        if (ok) return v;
    }
    return std::nullopt;
}

}  // namespace

std::optional<qint64> localIdOf(const Json &session) {
    const Json &id = field(session, "id");
    if (!id.is_number_integer()) return std::nullopt;
    return id.get<qint64>();
}

std::optional<QString> cloudIdOf(const Json &session) { return optionalText(field(session, "firestore_id")); }

bool hasCloudId(const Json &session, const QString &cloudId) { return textOf(field(session, "firestore_id")) == cloudId; }

SessionRecord recordOf(const Json &session) {
    SessionRecord r;
    r.localId = localIdOf(session);
    r.firestoreId = cloudIdOf(session);
    r.userId = textOf(field(session, "user_id"));
    r.title = textOf(field(session, "title"));
    r.date = textOf(field(session, "date"));
    r.duration = integerOf(field(session, "duration")).value_or(0);
    r.transcript = textOf(field(session, "transcript"));
    const Json &segments = eitherOf(session, "transcript_segments", "transcriptSegments");
    if (segments.is_string()) r.transcriptSegments = textOf(segments);
    else if (segments.is_array()) r.transcriptSegments = QString::fromStdString(segments.dump());
    r.recap = textOf(field(session, "recap"));
    r.meetingMinutes = textOf(eitherOf(session, "meeting_minutes", "meetingMinutes"));
    r.sessionNotes = textOf(eitherOf(session, "session_notes", "sessionNotes"));
    r.conversations = textOf(field(session, "conversations"));
    const Json &todos = eitherOf(session, "user_todos", "userTodos");
    if (todos.is_array()) {
        r.userTodos = todos;
    } else if (todos.is_string() && !todos.get<std::string>().empty()) {
        const std::optional<Json> decoded = JsonVariant::parseText(todos.get<std::string>());
        if (decoded && decoded->is_array()) r.userTodos = *decoded;
    }
    r.topicId = integerOf(field(session, "topic_id"));
    r.topicFirestoreId = optionalText(eitherOf(session, "topic_firestore_id", "topicId"));
    r.topicOrgId = optionalText(eitherOf(session, "topic_org_id", "topicOrgId"));
    r.sessionType = textOf(eitherOf(session, "session_type", "sessionType"));
    r.customSessionTypeId = optionalText(eitherOf(session, "custom_session_type_id", "customSessionTypeId"));
    r.customSessionTypeSnapshot =
        CustomSessionTypeSnapshot::fromUnknown(eitherOf(session, "custom_session_type_snapshot", "customSessionTypeSnapshot"));
    r.sessionContextSnapshot = SessionContextSnapshot::fromUnknown(eitherOf(session, "session_context_snapshot", "sessionContextSnapshot"));
    r.calendarContextJson = optionalText(field(session, "calendar_context_json"));
    r.audioFilePath = textOf(field(session, "audio_file_path"));
    r.isActive = session_helpers::storedFlag(field(session, "is_active"));
    return r;
}

Json topicFilingOf(const Json &memory) {
    using session_helpers::field;
    Json topic = Json::object();
    topic["topic_firestore_id"] = field(memory, "topicId");
    topic["topicId"] = field(memory, "topicId");
    topic["topic_org_id"] = field(memory, "topicOrgId");
    topic["topicOrgId"] = field(memory, "topicOrgId");
    return topic;
}

}  // namespace session_record

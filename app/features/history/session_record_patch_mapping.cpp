// A patch as the change sets of its write (the row's columns, the cloud fields, the held session's
// keys), the live session's columns, the row write's guard and the edits kept back while sync is off.
#include "features/history/session_record_mapping.h"
#include "features/history/session_record_fields.h"

#include "core/session/session_helpers.h"
#include "features/history/session_history_sql.h"
#include "features/history/session_speaker_map_store.h"
#include "runtime/json_variant.h"
#include "runtime/logger.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <stdexcept>

namespace session_record {

namespace {

using Json = nlohmann::ordered_json;
using fields::kTextFields;
using fields::TextField;
using session_history_sql::toCloudValue;
using session_helpers::field;

// Turns an absent optional into an explicit null, so the key is still written and clears the old
// value. Present but empty text stays an empty string.
Json stringOrNull(const std::optional<QString> &v) { return v ? Json(v->toStdString()) : Json(nullptr); }

}  // namespace

// Gives the stored turns and speaker map as raw column text, left unparsed. A missing row and a
// NULL column both leave the default member, so the caller cannot tell them apart.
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

// No result means the held session carries another cloud id, which differs from a matching session
// whose turns are null. The values come back as held, text or list, and mapPatch copes with both.
std::optional<PatchReads::StoredTurns> storedTurnsOfHeld(const Json &session, const QString &cloudId) {
    using session_helpers::field;
    if (session_helpers::textOf(field(session, "firestore_id")) != cloudId) return std::nullopt;
    return PatchReads::StoredTurns{field(session, "transcript_segments"), field(session, "speaker_map")};
}

// Fills three change sets side by side, and an absent patch field adds nothing to any of them. A
// cleared value is usually null in the row and memory but a field deletion in the cloud. Invalid
// turns or topic ids throw before anything is returned, so the caller never gets a half-built
// write. `reads` is consulted only for new turns and for a local topic given without its cloud id.
PatchWrite mapPatch(const SessionPatch &u, PatchReads &reads, bool hasSuggestedTopicColumn) {
    PatchWrite out;
    Json &row = out.row;
    Json &memory = out.memory;
    firebase::Map &cloud = out.cloud;
    // For keys whose row column and held-session key share both name and form. Values held
    // differently in memory, such as to-dos, are set separately.
    const auto both = [&](const char *key, const Json &value) {
        row[key] = value;
        memory[key] = value;
    };
    bool clearCleanup = false;
    if (u.transcript) {
        both("transcript", u.transcript->toStdString());
        cloud.set("transcript", *u.transcript);
        // A new transcript replaces the interim text, so that text goes from the cloud and is
        // nulled in memory. The row gets no change for it.
        cloud.set("tempTranscript", firebase::FieldValue::deleteField());
        memory["tempTranscript"] = nullptr;
    }
    for (const TextField &f : kTextFields) {
        // `f.patch` points to a SessionPatch member. Table entries without one are skipped here,
        // as are members the patch leaves unset.
        if (!f.patch || !(u.*f.patch)) continue;
        const QString &value = *(u.*f.patch);
        // With `persistConversationsLocally` false, an entry marked `localOnRequest` goes to the
        // cloud set alone, and the row and held session keep their earlier text.
        if (!f.localOnRequest || u.persistConversationsLocally) both(f.column, value.toStdString());
        cloud.set(QString::fromLatin1(f.cloud), value);
    }
    if (u.transcriptSegments) {
        const Json decoded = JsonVariant::parseText(u.transcriptSegments->toStdString()).value_or(Json(Json::value_t::discarded));
        // Text that does not parse and JSON that is no list are both refused: `{}` throws, while
        // `[]` passes as an empty list of turns.
        if (decoded.is_discarded() || !decoded.is_array()) throw std::invalid_argument("transcriptSegments must be a JSON list");
        std::optional<Json> previous;
        // Kept as a named local because the two references below point into it.
        const PatchReads::StoredTurns stored = reads.storedTurns();
        const Json &previousSegments = stored.segments;
        const Json &previousSpeakerMap = stored.speakerMap;
        // Parsing stored text makes the comparison below one of values, not of spelling: stored
        // `[{"a":1}]` equals a new `[ {"a": 1} ]`, so the cleanup survives. Key order does count
        // in ordered_json, so reordered keys are a change. Turns that are missing or unreadable
        // also drop the cleanup.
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
        // The local copies keep the caller's exact text, while the cloud gets the decoded list.
        both("transcript_segments", u.transcriptSegments->toStdString());
        both("speaker_map", speakers.toJsonString());
        cloud.set("transcriptSegments", toCloudValue(decoded));
        // The row takes the speaker map with each segment write, but the cloud only when it
        // differs from the stored one. A user's correction is sent even when equal. An undecodable
        // stored map counts as empty.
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
        // Unlike the raw turns, a cleaned list that does not parse raises no error: the text is
        // kept locally and the cloud field is left out of the write.
        if (!decoded.is_discarded() && decoded.is_array()) cloud.set("cleanedTranscriptSegments", toCloudValue(decoded));
    }
    // Has to follow the cleaned fields above: when one patch changes the turns and also brings a
    // cleanup, these nulls replace that cleanup in the row and memory.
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
        // The cloud's `startTime` is derived from the date. If the date does not parse, `date` is
        // still written and `startTime` is left out of the change set.
        const auto parsed = session_helpers::parseSessionDate(Json(u.date->toStdString()));
        if (parsed) {
            cloud.set("startTime", firebase::Timestamp::fromDateTime(*parsed));
        } else {
            logger().w("updateSession: Unable to parse provided date \"" + *u.date + "\" for Firestore startTime update");
        }
    }
    // Has no cloud counterpart here, so the path stays in the local change sets.
    if (u.audioFilePath) both("audio_file_path", u.audioFilePath->toStdString());
    if (u.userTodosData) {
        // The column holds the list as JSON text, while the held session keeps the list itself.
        row["user_todos"] = u.userTodosData->dump();
        memory["user_todos"] = *u.userTodosData;
        cloud.set("user_todos", toCloudValue(*u.userTodosData));
    }
    if (u.sessionType) {
        // An empty type is a request to clear. Memory carries both spellings, so a reader of
        // either key sees the same value.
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
    // Clearing wins over an id or snapshot in the same patch. Without it, the id and the snapshot
    // are independent, and giving one leaves the other unchanged.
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
    // A blank id is not a way to unfile a session. Removal is asked for by `topicIdWasProvided`
    // with the topic fields absent.
    if (u.topicFirestoreId && u.topicFirestoreId->trimmed().isEmpty()) {
        throw std::invalid_argument("Topic document ID must be non-empty");
    }
    // Any topic field rewrites the whole filing: a patch with only `topicId` 7 also nulls
    // `topic_org_id`, so no part of the former topic remains.
    out.topicChange = u.topicIdWasProvided || u.topicId || u.topicFirestoreId || u.topicOrgId;
    if (out.topicChange) {
        // A team topic has no local id, so `topic_id` becomes null even when the patch also gives
        // a `topicId`.
        const std::optional<qint64> localTopic = u.topicOrgId ? std::nullopt : u.topicId;
        std::optional<QString> cloudTopic = u.topicFirestoreId;
        if (!cloudTopic && localTopic) cloudTopic = reads.topicCloudId(*localTopic);
        const Json topicIdValue = localTopic ? Json(*localTopic) : Json(nullptr);
        both("topic_id", topicIdValue);
        both("topic_firestore_id", stringOrNull(cloudTopic));
        both("topic_org_id", stringOrNull(u.topicOrgId));
        // In memory, camelCase `topicId` holds the cloud id as text, whereas `topic_id` holds the
        // local number.
        memory["topicId"] = stringOrNull(cloudTopic);
        memory["topicOrgId"] = stringOrNull(u.topicOrgId);
        // For local topic 7 with no known cloud id, neither branch runs: the session is still
        // filed, so the cloud's `topicId` is left alone, not deleted. Deletion needs both ids to
        // be absent.
        if (cloudTopic) cloud.set("topicId", *cloudTopic);
        else if (!localTopic) cloud.set("topicId", firebase::FieldValue::deleteField());
        cloud.set("topicOrgId", u.topicOrgId ? firebase::Value(*u.topicOrgId) : firebase::FieldValue::deleteField());
    }
    if (u.suggestedTopicId || out.topicChange) {
        // Filing or unfiling a session uses up its suggestion, overriding one in the same patch.
        // The dereference is valid because without a topic change the condition above guarantees a
        // suggestion.
        const std::optional<QString> value = out.topicChange ? std::nullopt : *u.suggestedTopicId;
        if (hasSuggestedTopicColumn) row["suggested_topic_id"] = stringOrNull(value);
        memory["suggested_topic_id"] = stringOrNull(value);
        // An id such as `local_12` is kept on the device and the cloud field is not touched. A
        // cleared suggestion is sent as a null value, not as a field deletion.
        if (!value || !value->startsWith(QStringLiteral("local_"))) {
            cloud.set("suggestedTopicId", value ? firebase::Value(*value) : firebase::Value(nullptr));
        }
    }
    return out;
}

// Gives local columns only, with no cloud fields, and an empty object when nothing is set.
Json currentSessionColumns(const CurrentSessionPatch &update, const Json &held) {
    const auto s = [](const QString &text) { return text.toStdString(); };
    Json changes = Json::object();
    if (update.transcript) changes["transcript"] = s(*update.transcript);
    if (update.transcriptSegments) {
        // The in-memory session is the basis, not the row.
        changes["transcript_segments"] = s(*update.transcriptSegments);
        // `held` must still carry the previous turns and speaker map, so call this before merging
        // the new segments into it. Otherwise the names would be carried over from the new turns
        // to themselves.
        changes["speaker_map"] = SessionSpeakerMapTransport::afterExistingSessionSegmentWrite(
                                     Json(s(*update.transcriptSegments)), field(held, "transcript_segments"), field(held, "speaker_map"))
                                     .toJsonString();
    }
    if (update.duration) changes["duration"] = *update.duration;
    if (update.transcriptSummaryState) changes["transcript_summary_state"] = s(*update.transcriptSummaryState);
    return changes;
}

// Builds only the text of the condition; the caller binds the values in the order the clauses are
// added: id, topic document, topic org, user, cloud id, transcript. With every guard on, that
// makes six placeholders. If one does not match, the condition selects no row.
std::string rowWriteGuard(const SessionPatch &u, bool teamArtifactWrite) {
    std::string guard = "id = ?";
    // `IS` lets a null org match a NULL column, which `=` never does. The expected org is checked
    // only together with an expected topic document.
    if (u.expectedTopicFirestoreId) guard += " AND topic_firestore_id = ? AND topic_org_id IS ?";
    if (teamArtifactWrite) guard += " AND user_id = ? AND firestore_id = ?";
    // A NULL transcript does not match here, even when the expected text is empty.
    if (u.expectedTranscript) guard += " AND transcript = ?";
    return guard;
}

// Works from the finished cloud change set, so it also finds fields that mapPatch kept out of the
// row. Results follow the order of `kSyncOffSessionFields`.
std::vector<SyncOffFieldInfo> editedSyncOffFields(const firebase::Map &cloud) {
    std::vector<SyncOffFieldInfo> edited;
    for (const SyncOffSessionField kept : kSyncOffSessionFields) {
        for (const TextField &f : kTextFields) {
            if (f.keptBack != kept) continue;
            const firebase::Value *v = cloud.find(QString::fromLatin1(f.cloud));
            if (!v) continue;
            // Emptied notes count as an edit, while empty text in the other kept fields is passed
            // over.
            if (kept != SyncOffSessionField::Notes && v->toString().isEmpty()) continue;
            edited.push_back({kept, f.cloud, f.column});
        }
    }
    return edited;
}

}  // namespace session_record

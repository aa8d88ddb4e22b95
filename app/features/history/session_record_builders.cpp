/*
 * Turns plain structs into ordered JSON maps keyed by a session's column names, and patches such
 * maps in place. A just-ended session and an imported transcript each get a fresh map; the
 * import's map takes its local id in a second step, once the row is stored. An absent optional
 * becomes null in most columns, so the key stays visible to readers.
 */
#include "features/history/session_record_builders_ports.h"

#include "core/session/session_custom_type_helpers.h"

namespace session_record {

namespace {

using Json = nlohmann::ordered_json;

Json textOrNull(const std::optional<QString> &value) { return value ? Json(value->toStdString()) : Json(nullptr); }

}  // namespace

Json completedSessionMap(const CompletedSession &session) {
    Json completed = Json::object();
    completed["id"] = session.id;
    completed["firestore_id"] = textOrNull(session.firestoreId);
    completed["date"] = session.date.toString(Qt::ISODate).toStdString();
    completed["duration"] = session.duration;
    completed["title"] = session.title.toStdString();
    completed["recap"] = session.recap.toStdString();
    completed["transcript"] = session.transcript.toStdString();
    // Left out rather than set to null when absent, unlike the optional texts around it.
    if (session.conversations) completed["conversations"] = session.conversations->toStdString();
    completed["audio_file_path"] = textOrNull(session.audioFilePath);
    completed["meeting_minutes"] = textOrNull(session.meetingMinutes);
    if (const auto &ending = session.ending) {
        completed["session_notes"] = textOrNull(ending->sessionNotes);
        completed["user_id"] = ending->userId.isEmpty() ? Json(nullptr) : Json(ending->userId.toStdString());
        completed["ended_at"] = ending->endedAt.toLocalTime().toString(Qt::ISODate).toStdString();
        // Kept in a named value because items() refers to the map it iterates: called on a
        // temporary, it would leave the loop reading freed memory. The fields are copied last, so
        // one that shares a key with an earlier entry replaces it.
        const Json typeFields =
            SessionCustomTypeHelpers::eventFields(ending->customSessionTypeId, ending->sessionType, ending->customSessionTypeSnapshot);
        for (const auto &[key, value] : typeFields.items()) completed[key] = value;
    }
    return completed;
}

Json importedTranscriptRow(const ImportedTranscriptSession &session) {
    Json row = Json::object();
    row["user_id"] = session.userId.toStdString();
    row["cloud_upload_allowed"] = session.cloudUploadAllowed ? 1 : 0;
    row["firestore_id"] = session.firestoreId.toStdString();
    row["date"] = session.start.toLocalTime().toString(Qt::ISODateWithMs).toStdString();
    row["duration"] = session.duration;
    row["transcript"] = session.transcript.toStdString();
    row["session_type"] = session.sessionType.toStdString();
    row["conversations"] = "";
    row["recap"] = "";
    row["title"] = session.title.toStdString();
    row["audio_file_path"] = nullptr;
    row["device_id"] = textOrNull(session.deviceId);
    row["topic_id"] = session.topicId ? Json(*session.topicId) : Json(nullptr);
    row["topic_firestore_id"] = textOrNull(session.topicFirestoreId);
    row["topic_org_id"] = textOrNull(session.topicOrgId);
    row["source_url"] = textOrNull(session.sourceUrl);
    row["session_context_snapshot"] =
        session.sessionContextSnapshot ? Json(session.sessionContextSnapshot->toJsonString().toStdString()) : Json(nullptr);
    // The id depends on the snapshot: an id "abc" without a snapshot gives null in both columns,
    // never an id alone.
    row["custom_session_type_id"] = session.customSessionTypeSnapshot ? textOrNull(session.customSessionTypeId) : Json(nullptr);
    row["custom_session_type_snapshot"] =
        session.customSessionTypeSnapshot ? Json(session.customSessionTypeSnapshot->dump()) : Json(nullptr);
    row["has_modern_chat"] = 1;
    return row;
}

void setInsertedRowId(Json &row, qint64 localId) { row["id"] = localId; }

// Tests whether a field is given, not its value: active = false is written as false, and an empty
// path as "". A path cannot be set back to null this way.
void applyHeldChange(Json &session, const HeldSessionChange &change) {
    if (change.active) session["is_active"] = *change.active;
    if (change.audioFilePath) session["audio_file_path"] = change.audioFilePath->toStdString();
}

}  // namespace session_record

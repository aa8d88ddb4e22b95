#pragma once

// The typed changes of one saved session, as every writer hands them to the session history store
// (the screens, the live session, the shell's adapters). Only the store's mapping file turns them
// into columns and cloud fields.
#include <QString>

#include <optional>

#include <nlohmann/json.hpp>

#include "core/models/custom_session_type_snapshot.h"
#include "core/models/session_context_snapshot.h"
#include "core/models/session_filter.h"
#include "core/models/session_speaker_map.h"
#include "core/session/session_list_row.h"

namespace firebase {
class DocumentSnapshot;
}

// The changes of one saved session; an absent field changes nothing.
struct SessionPatch {
    std::optional<QString> audioFilePath;
    std::optional<QString> calendarContextJson;  // the local column's text; the cloud gets the map
    std::optional<QString> cleanedTranscript;
    std::optional<QString> cleanedTranscriptSegments;  // a JSON list
    std::optional<QString> conversations;
    std::optional<QString> date;
    std::optional<qint64> duration;  // minutes
    std::optional<QString> meetingMinutes;
    std::optional<QString> recap;
    std::optional<QString> sessionNotes;
    std::optional<QString> sessionType;
    // The context frozen on the session (local JSON text, cloud map).
    std::optional<SessionContextSnapshot> sessionContextSnapshot;
    // The session's custom type; `clearCustomSessionType` removes both instead.
    std::optional<QString> customSessionTypeId;
    std::optional<CustomSessionTypeSnapshot> customSessionTypeSnapshot;
    bool clearCustomSessionType = false;
    std::optional<QString> title;
    std::optional<QString> transcript;
    std::optional<QString> transcriptSegments;  // a JSON list of turns
    // The speaker map that goes with the new segments (a user's correction); without it the
    // stored map is carried over the segment change.
    std::optional<SessionSpeakerMap> speakerCorrectionMap;
    std::optional<nlohmann::ordered_json> userTodosData;  // a list of to-do maps
    // The topic: with topicIdWasProvided a none topicId removes it.
    std::optional<qint64> topicId;
    std::optional<QString> topicFirestoreId;
    std::optional<QString> topicOrgId;
    bool topicIdWasProvided = false;
    // The user confirmed uploading the session so that it can be filed under a team topic.
    bool teamTopicUploadConfirmed = false;
    // Given (outer) with a value or null (inner): null clears the suggestion.
    std::optional<std::optional<QString>> suggestedTopicId;
    // Guards: the row is written only while it still holds these.
    std::optional<QString> expectedTranscript;
    std::optional<QString> expectedTopicFirestoreId;
    std::optional<QString> expectedTopicOrgId;
    bool persistConversationsLocally = true;
    bool rethrowOnError = false;
    bool userTranscriptEdit = false;
};

// The row of a new live session, made the current session when it is inserted.
struct NewSessionRecord {
    bool uploadAdmission = false;
    // The live session's cloud id when the caller has fixed it already (the session tracker's);
    // empty: the store asks for one.
    QString firestoreId;
    QString sessionType;
    std::optional<QString> customSessionTypeId;
    std::optional<CustomSessionTypeSnapshot> customSessionTypeSnapshot;  // the custom type frozen at the start
    std::optional<SessionContextSnapshot> sessionContextSnapshot;        // the context frozen at the start
    std::optional<QString> title;
    std::optional<QString> sessionNotes;
    std::optional<qint64> topicId;
    std::optional<QString> topicFirestoreId;
    std::optional<QString> topicOrgId;
    QString transcriptSource;
};

// The live session's changing fields, written to its row while it runs; an absent field is left
// as it is.
struct CurrentSessionPatch {
    std::optional<qint64> duration;  // whole minutes
    std::optional<QString> transcript;
    std::optional<QString> transcriptSegments;      // a JSON list of turns
    std::optional<QString> transcriptSummaryState;  // the state's stored text
};

// One stored session as the store reads it from its row or from the session it holds in memory;
// readers outside the store take this record instead of reading the session's keys
// (an absent text reads as empty). Made only by the store's mapping file.
struct SessionRecord {
    std::optional<qint64> localId;      // the row's id; none for a session known only from the cloud
    std::optional<QString> firestoreId;  // the cloud id; none when not uploaded yet
    QString userId;
    QString title;
    QString date;       // the stored form: ISO date and time
    qint64 duration = 0;  // minutes
    QString transcript;
    std::optional<QString> transcriptSegments;  // a JSON list of turns
    QString recap;
    QString meetingMinutes;
    QString sessionNotes;
    QString conversations;
    std::optional<nlohmann::ordered_json> userTodos;  // a list of to-do maps
    std::optional<qint64> topicId;                    // the local topic
    std::optional<QString> topicFirestoreId;
    std::optional<QString> topicOrgId;  // a team topic's organisation
    QString sessionType;
    std::optional<QString> customSessionTypeId;
    std::optional<CustomSessionTypeSnapshot> customSessionTypeSnapshot;
    std::optional<SessionContextSnapshot> sessionContextSnapshot;
    std::optional<QString> calendarContextJson;
    QString audioFilePath;
    bool isActive = false;
    // Whether the cloud copy is kept in sync, as the session says (a flag only); none when unsaid.
    std::optional<bool> cloudSyncEnabled;
    // "id" as text: the local id, or the cloud id of a session known only from the cloud; empty
    // without one.
    QString listId;
    std::optional<QString> ownerId;  // the owner's uid: user_id, else the cloud's userId
    bool isShared = false;           // another user's session shared with this one
    std::optional<QString> cleanedTranscript;  // the cleaned-up text
    std::optional<QString> cleanedTranscriptSegments;  // the cleaned-up turns, a JSON list
    std::optional<SessionSpeakerMap> speakerMap;       // none when absent or unreadable
    QString deviceId;                                  // the device that recorded it
    bool cleanedTranscriptUnreadable = false;          // a cleaned-up value that is not text
    // The "id" as text: the local id written out, or the cloud id that a session known only from
    // the cloud carries there; none when absent or null.
    std::optional<QString> idText;
    // The "id" as a whole number: an integer, or text holding one.
    std::optional<qint64> idNumber;
    // The chat is stored in the modern form ("has_modern_chat" or the cloud's "hasModernChat", read
    // as stored flags).
    bool hasModernChat = false;
    // The session names a topic by a non-empty "topic_id", or by the cloud's non-empty "topicId",
    // of any type (even one that reads as no id).
    bool namesLocalTopic = false;
    bool namesCloudTopic = false;
    bool carriesTranscript = false;  // the session holds a "transcript" key, even a null one
    bool hasRecap = false;           // a "recap" that is not null (an empty one included)
    // The "duration" as stored, written out as text (a fraction or a text kept as it is); none when
    // absent or null.
    std::optional<QString> durationAsStored;
    std::optional<double> durationNumber;  // the "duration" when it is a number (a fraction kept)
    // The live session's "start_time": epoch milliseconds when an integer, else its text.
    std::optional<qint64> startTimeMsecs;
    std::optional<QString> startTimeText;
    std::optional<nlohmann::ordered_json> speakerMapAsStored;  // the "speaker_map" as held: its text or a map
    // The recording kept in the user's cloud drive, as the cloud document describes it.
    bool icloudAudioFlagged = false;    // "icloudAudioAvailable" read as a stored flag
    bool icloudAudioAvailable = false;  // the same flag given exactly as true
    QString icloudAudioKey;
    double icloudAudioSizeBytes = 0;  // 0 unless a number
    bool cloudUploadAllowed = false;  // "cloud_upload_allowed" given as the number 1
    QString sourceUrl;                // the link the session was made from, as its row holds it
    // The row's "transcript_segments" only when it is held as text (not a list, not the cloud's field).
    std::optional<QString> transcriptSegmentsText;
    // The "transcript" as held: as text, or (a live or older copy) as a list of parts kept as they are.
    std::optional<QString> transcriptText;
    std::optional<nlohmann::ordered_json> transcriptParts;
    std::optional<QString> tempTranscript;  // the live session's interim "tempTranscript" when it is text
    // "session_type" when the session has that key, else the cloud's "sessionType", only when it is text.
    std::optional<QString> sessionTypeText;
    std::optional<bool> includeTopicContext;  // the chat's "include_topic_context" choice, when a boolean
    QString sharedOwnerId;                        // a shared session's "owner_id"
    std::optional<QString> dateText;          // the "date" only when it is text
    // The "audio_file_path" and the row's "user_todos" written out as text (a list as its JSON);
    // none when absent or null.
    std::optional<QString> storedAudioFilePath;
    std::optional<QString> userTodosAsStored;
    // The "id" and "firestore_id" are held as text (not a number).
    bool idIsText = false;
    bool firestoreIdIsText = false;
    // A session shared with the user: the owner's name its "share_meta" map gives.
    std::optional<QString> sharedOwnerName;
    // The calendar context as held: the cloud's "calendarContext" (a map), else the row's
    // "calendar_context_json" (its text); none when neither is set.
    std::optional<nlohmann::ordered_json> calendarContextAsStored;
    std::optional<QString> titleText;  // the "title" only when it is text
    bool activeAsOne = false;          // "is_active" given as true or as the number 1
    // The full session read's share check: "is_shared" given exactly as true, and the "share_meta" map.
    bool sharedAsTrue = false;
    std::optional<nlohmann::ordered_json> shareMeta;
    // The store's identity recovery and sync-off replay: the owner and cloud id only when text or a
    // whole number (written out), and the share as true or the number 1.
    std::optional<QString> userIdAsIdentity;
    std::optional<QString> firestoreIdAsIdentity;
    bool sharedAsOne = false;
    // Read by the features outside the store: the frozen context as held (the cloud's
    // "sessionContextSnapshot" first, else the row's "session_context_snapshot": a map or its text);
    // none when neither is set.
    std::optional<nlohmann::ordered_json> sessionContextSnapshotAsStored;
    // What the webhook payloads carry: values in the type the session holds them (none when absent
    // or null), fields under one spelling only when they are text, and the custom type as the
    // cloud's spelling gives it first (the row's only when the cloud's is absent or null; an empty
    // id reads as none).
    std::optional<nlohmann::ordered_json> idAsHeld;
    std::optional<nlohmann::ordered_json> firestoreIdAsHeld;
    std::optional<nlohmann::ordered_json> titleAsHeld;
    std::optional<nlohmann::ordered_json> dateAsHeld;
    std::optional<nlohmann::ordered_json> durationAsHeld;
    std::optional<QString> recapText;              // "recap"
    std::optional<QString> meetingMinutesText;     // the row's "meeting_minutes"
    std::optional<QString> sessionNotesText;       // the row's "session_notes"
    std::optional<QString> cloudSessionNotesText;  // the cloud's "sessionNotes"
    std::optional<QString> sessionTypeColumnText;  // the row's "session_type"
    std::optional<QString> cloudSessionTypeText;   // the cloud's "sessionType"
    std::optional<QString> topicFirestoreIdText;   // the row's "topic_firestore_id"
    std::optional<QString> cloudTopicIdText;       // the cloud's "topicId"
    std::optional<QString> customSessionTypeIdCloudFirst;
    std::optional<CustomSessionTypeSnapshot> customSessionTypeSnapshotCloudFirst;
    // The core session rules' reads (the dominant type, the stuck session, the topic's to-dos).
    QString trimmedSessionType;  // "session_type" trimmed, else the cloud's "sessionType" trimmed
    std::optional<nlohmann::ordered_json> startTimeAsStored;  // the cloud's "startTime" as held; none when absent or null
    bool meetingMinutesBlank = true;  // the row's "meeting_minutes" is absent, null or blank text
    // The row's "calendar_context_json" when it is non-blank text, else the cloud's "calendarContext" map written out.
    std::optional<QString> calendarEventContextJson;
    // The chat's and the topic notes' texts, each only when held as text: the legacy "conversations",
    // the "recap" and the "meeting_minutes" (no cloud spelling).
    std::optional<QString> conversationsText;  // the recap and minutes as text: recapText, meetingMinutesText above
    // The live session's readers (the controller, its retries and background steps), each column
    // only in its stored type: text (none otherwise), or a map held as one or as its JSON text.
    std::optional<QString> userIdText;               // "user_id"
    std::optional<QString> audioFilePathText;        // "audio_file_path"
    std::optional<QString> calendarContextJsonText;  // "calendar_context_json"
    std::optional<QString> customSessionTypeIdText;  // "custom_session_type_id" alone
    std::optional<QString> sessionStartTimeText;     // "session_start_time"
    std::optional<nlohmann::ordered_json> customSessionTypeSnapshotMap;  // "custom_session_type_snapshot" alone
    std::optional<nlohmann::ordered_json> sessionContextSnapshotMap;     // "session_context_snapshot" alone
    std::optional<qint64> durationWhole;  // "duration" only when a whole number
    std::optional<QString> sharedOwnerIdText;  // a team topic's session: its "owner_id" only when it is text
    // A topic suggestion's reads. Unfiled by the row's columns: no "topic_id" (or null), and
    // "topic_firestore_id" and "topic_org_id" absent, null or empty text (not trimmed).
    bool unfiledByColumns = false;
    // Filed for the suggestion's answer: a "topic_id" that is not null, or a topic or team (the
    // column, else the cloud's twin) given as a number or non-empty text.
    bool filedForSuggestion = false;
    std::optional<QString> suggestedTopicIdText;  // the row's "suggested_topic_id" when text (empty kept)
    // The row's "suggested_topic_id" whenever the key is there (even null), else the cloud's
    // "suggestedTopicId"; only non-empty text.
    std::optional<QString> suggestedTopicIdRowFirst;
    // The live session's calendar step: the "id", "title" and "calendar_context_json" as text, an
    // integer written out; empty for any other value.
    QString idOrWholeNumber;
    QString titleOrWholeNumber;
    QString calendarContextJsonOrWholeNumber;
};

namespace session_record {

// A session in its row form, or as the store holds it in memory (the columns' snake_case names,
// and the cloud's lowerCamelCase twins where only those are set). Unreadable values read as absent.
SessionRecord recordOf(const nlohmann::ordered_json &session);
// Only the identity of such a session: its local id (an integer "id") and its cloud id.
std::optional<qint64> localIdOf(const nlohmann::ordered_json &session);
std::optional<QString> cloudIdOf(const nlohmann::ordered_json &session);
// Its "id" as text, as SessionRecord::listId.
QString listIdOf(const nlohmann::ordered_json &session);
// Whether it is the session with this cloud id (as text: an empty id matches one without a cloud id).
bool hasCloudId(const nlohmann::ordered_json &session, const QString &cloudId);
// Whether it is the session with this local id (an "id" of that number).
bool hasLocalId(const nlohmann::ordered_json &session, qint64 localId);
// Whether it holds a session's content (its transcript, notes, chat, frozen context, …) rather
// than only what a list entry shows, under any spelling.
bool holdsFullSessionData(const nlohmann::ordered_json &session);
// Its "id" as text, as SessionRecord::idText reads it.
std::optional<QString> idTextOf(const nlohmann::ordered_json &session);
// Its session type as SessionRecord::sessionTypeText reads it.
std::optional<QString> sessionTypeTextOf(const nlohmann::ordered_json &session);

}  // namespace session_record

// Read by the features outside the store where a whole record would cost too much per row (a
// list's tiles and days, a topic's filing checks over the sessions held in memory).
namespace session_record {

// The "title" only when it is text, as SessionRecord::titleText.
std::optional<QString> titleTextOf(const nlohmann::ordered_json &session);
// Whether it is shared with the user: "is_shared" given as true or the number 1, as
// SessionRecord::sharedAsOne.
bool sharedAsOneIn(const nlohmann::ordered_json &session);
// The "date" only when it is text, seen in place (valid while the session is unchanged).
const std::string *dateTextIn(const nlohmann::ordered_json &session);
// The "date" on the time line (epoch milliseconds); none when it does not read as a date.
std::optional<qint64> dateMsecsOf(const nlohmann::ordered_json &session);
// The frozen context, as SessionRecord::sessionContextSnapshot.
std::optional<SessionContextSnapshot> contextSnapshotOf(const nlohmann::ordered_json &session);
// The row's "user_todos" as held (its text, a list or any other value, null included); null when
// the session has no such key.
const nlohmann::ordered_json *userTodosHeldIn(const nlohmann::ordered_json &session);

// The bytes its transcript fields take in the cloud document ("transcript", "tempTranscript" and
// the row's "transcript_segments" when set, else the cloud's "transcriptSegments"), as
// TranscriptWriteGuard::valueBytes counts each; 0 when it is not a map.
qint64 heldTranscriptBytesOf(const nlohmann::ordered_json &session);

// What the session list's filter judges: "is_shared" true, filed (a positive whole "topic_id",
// or a "topic_firestore_id" or the cloud's "topicId" not blank), and the "session_type",
// whole-number "duration" and "date" as held.
SessionFilterFacts filterFactsOf(const nlohmann::ordered_json &session);

// The same reads of an entry of the loaded list, each decoding only the keys it reads.
std::optional<qint64> localIdOf(const SessionListRow &session);
std::optional<QString> cloudIdOf(const SessionListRow &session);
QString listIdOf(const SessionListRow &session);
bool hasCloudId(const SessionListRow &session, const QString &cloudId);
bool hasLocalId(const SessionListRow &session, qint64 localId);
std::optional<QString> idTextOf(const SessionListRow &session);
std::optional<QString> titleTextOf(const SessionListRow &session);
bool sharedAsOneIn(const SessionListRow &session);
std::optional<qint64> dateMsecsOf(const SessionListRow &session);
SessionFilterFacts filterFactsOf(const SessionListRow &session);
// A list entry's whole record (decodes the entry).
SessionRecord recordOf(const SessionListRow &session);

// Which session it is and where it is filed, read in one pass over its keys.
struct TopicFiling {
    std::optional<QString> identifier;  // the cloud id, else the local id, as lists key sessions
    // "topic_org_id" or the cloud's "topicOrgId" is set (not null, not an empty text).
    bool namesTeam = false;
    std::optional<qint64> topicId;  // "topic_id" as an integer or a text holding one
    // The cloud's "topicId", else "topic_firestore_id", trimmed; none when blank.
    std::optional<QString> topicCloudId;
};
TopicFiling topicFilingIn(const nlohmann::ordered_json &session);
TopicFiling topicFilingIn(const SessionListRow &session);
// Only the session's ids and topic keys, as held (a copy that topicFilingIn reads as the session).
nlohmann::ordered_json filingCopyOf(const nlohmann::ordered_json &session);
nlohmann::ordered_json filingCopyOf(const SessionListRow &session);

// Which session it is, as a topic's background reading of its earlier sessions keys and loads
// them, read without a whole record (session_record_source_identity.cpp).
struct SourceIdentity {
    std::optional<QString> cloudId;  // "firestore_id" only as non-empty text
    // "id" as an integer, a finite whole fraction or text holding one (trimmed).
    std::optional<qint64> looseLocalId;
    std::optional<qint64> localId;  // "id" only as an integer
    std::optional<nlohmann::ordered_json> idAsHeld;  // "id" as held; none when absent or null
};
SourceIdentity sourceIdentityOf(const nlohmann::ordered_json &session);

// A topic's own cloud session document as the topic's bounded list takes it
// (session_record_topic_cloud_row.cpp); none for a team topic's session.
struct TopicCloudSession {
    nlohmann::ordered_json todoDocument;  // as todoDocumentOfPageRow reads the document
    // The list's row: the document's id as both ids, the start as a local date, a duration that is
    // no number 0, the texts empty unless text, filed under the topic given; none when the start is
    // not a timestamp.
    std::optional<nlohmann::ordered_json> row;
};
std::optional<TopicCloudSession> topicCloudSessionOf(const firebase::DocumentSnapshot &doc, std::optional<qint64> topicId);

// A row of a topic's cloud page (the cloud's field names) as a row of the topic's list: its id as
// both ids, the start as a local date, an absent duration 0 and an absent title empty, filed under
// the topic given.
nlohmann::ordered_json topicListRowOfPageRow(const QString &id, const nlohmann::ordered_json &pageRow, std::optional<qint64> topicId,
                                             const std::optional<QString> &topicCloudId);
// The to-do document the to-do merge reads: the stored list form (and the cloud's per-to-do state)
// of a topic page row, and of a stored row.
nlohmann::ordered_json todoDocumentOfPageRow(const nlohmann::ordered_json &pageRow);
nlohmann::ordered_json todoDocumentOfRow(const nlohmann::ordered_json &row);

}  // namespace session_record

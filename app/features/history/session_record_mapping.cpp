// The session's column names and cloud field names, in one place: the record, its single-field
// readers and the row (the rest of the mapping is in the other session_record_*.cpp files).
#include "features/history/session_record_mapping.h"
#include "features/history/session_record_fields.h"

#include "core/session/session_helpers.h"
#include "core/session/session_custom_type_helpers.h"
#include "features/history/session_record_list_form_ports.h"
#include "runtime/json_variant.h"
#include "features/history/session_speaker_map_store.h"

#include <QDateTime>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace session_record {

namespace {

using Json = nlohmann::ordered_json;
using fields::eitherOf;
using fields::kTextFields;
using fields::TextField;
using session_helpers::field;
using session_helpers::textOf;

// Checks the column name alone, not the cloud or twin names. prepareSessionSqliteRow uses it to
// let the kTextFields columns through its filter, since kAllowed does not list them: a new text
// field needs its entry in kTextFields and none in kAllowed.
bool isTextColumn(const std::string &key) {
    for (const TextField &f : kTextFields)
        if (key == f.column) return true;
    return false;
}

// Null is the sole value that gives none. A number or an empty text goes through textOf and comes
// back as a present value, so callers must not take "has a value" to mean "has text".
std::optional<QString> optionalText(const Json &value) {
    if (value.is_null()) return std::nullopt;
    return textOf(value);
}

// A JSON list as text: stored text as it is, a held list written out; none for anything else.
std::optional<QString> listText(const Json &value) {
    // Stored text is not parsed here, so text that is no valid list passes through unchanged and
    // its reader has to cope with it.
    if (value.is_string()) return textOf(value);
    if (value.is_array()) return QString::fromStdString(value.dump());
    return std::nullopt;
}

// Reads a whole number from whichever form was stored. A float loses its fraction, so 4.7 gives 4,
// but text must be a whole number once trimmed: " 42 " gives 42, while "4.7" and digits too large
// for 64 bits give none. Booleans, lists, maps and null give none.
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

// Strict on purpose of type: a text id such as "12" gives none here, although recordOf reads 12
// from it into idNumber. Use this where the id must be the integer itself.
std::optional<qint64> localIdOf(const Json &session) {
    const Json &id = field(session, "id");
    if (!id.is_number_integer()) return std::nullopt;
    return id.get<qint64>();
}

std::optional<QString> cloudIdOf(const Json &session) { return optionalText(field(session, "firestore_id")); }

QString listIdOf(const Json &session) { return textOf(field(session, "id")); }

// Both sides are compared as text, so an empty cloudId matches a session whose own id reads as
// empty text. Check for an empty id before calling where that matters.
bool hasCloudId(const Json &session, const QString &cloudId) { return textOf(field(session, "firestore_id")) == cloudId; }

// Compares as JSON values, so the type counts: 5 and 5.0 both match a localId of 5, the text "5"
// does not.
bool hasLocalId(const Json &session, qint64 localId) { return field(session, "id") == Json(localId); }

// Tells a full session from a lighter list entry by which keys it carries. Presence is what
// counts, not content: a session with "transcript": null still counts as full. Keys are listed in
// both their row and cloud spellings, so a new heavy field needs both here unless it is a body
// field of kTextFields.
bool holdsFullSessionData(const Json &session) {
    static const char *const kKeys[] = {"transcript", "tempTranscript", "cleaned_transcript", "cleanedTranscript",
                                        "cleaned_transcript_segments", "cleanedTranscriptSegments", "transcript_segments",
                                        "transcriptSegments", "speaker_map", "speakerMap", "transcript_summary_state",
                                        "webConversations", "user_todos", "calendar_context_json", "calendarContext",
                                        "custom_session_type_snapshot", "customSessionTypeSnapshot", "session_context_snapshot",
                                        "sessionContextSnapshot", "_rawData", "highlights"};
    if (!session.is_object()) return false;
    for (const char *key : kKeys)
        if (session.contains(key)) return true;
    for (const TextField &f : kTextFields) {
        if (!f.body) continue;
        // The cloud and twin names can be null pointers, so the pointer is tested before contains
        // builds a key from it.
        for (const char *key : {f.column, f.cloud, f.twin})
            if (key && session.contains(key)) return true;
    }
    return false;
}

// Keeps a null id apart from one with text by giving none, where listIdOf returns a plain string
// in both cases.
std::optional<QString> idTextOf(const Json &session) { return optionalText(field(session, "id")); }

std::optional<QString> sessionTypeTextOf(const Json &session) {
    // The presence of session_type decides, not its value. With "session_type": null and
    // "sessionType": "call" the result is none, because the cloud name is read just when the row's
    // key is absent.
    const Json &type = session.is_object() && session.contains("session_type") ? field(session, "session_type") : field(session, "sessionType");
    return type.is_string() ? std::optional<QString>(textOf(type)) : std::nullopt;
}

// Fills the record with several readings of the same keys, because its readers differ in which
// stored types they accept. A duration of 90.5 gives duration 90 and durationNumber 90.5 and
// leaves durationWhole unset; the text "90" gives duration 90 and leaves both of the others unset.
// Before merging two members that look alike, compare the types they accept.
SessionRecord recordOf(const Json &session) {
    SessionRecord r;
    r.localId = localIdOf(session);
    r.firestoreId = cloudIdOf(session);
    r.userId = textOf(field(session, "user_id"));
    // A field with a twin is read under either name, one without it by its column alone. f.record
    // is a pointer to the member that takes the text, so the table decides what is filled.
    for (const TextField &f : kTextFields) r.*f.record = textOf(f.twin ? eitherOf(session, f.column, f.twin) : field(session, f.column));
    r.date = textOf(field(session, "date"));
    r.duration = integerOf(field(session, "duration")).value_or(0);
    r.transcript = textOf(field(session, "transcript"));
    r.transcriptSegments = listText(eitherOf(session, "transcript_segments", "transcriptSegments"));
    // The to-dos may be a held list or a text that decodes to one. Empty text, text that does not
    // parse and text that decodes to something else, such as a map, leave userTodos as the record
    // starts out.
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
    // A boolean is required. A stored 1 or "true" leaves the member at its default instead of
    // being converted.
    if (const Json &sync = field(session, "cloudSyncEnabled"); sync.is_boolean()) r.cloudSyncEnabled = sync.get<bool>();
    r.listId = listIdOf(session);
    r.ownerId = optionalText(eitherOf(session, "user_id", "userId"));
    r.isShared = session_helpers::storedFlag(field(session, "is_shared")) || session_helpers::storedFlag(field(session, "isShared"));
    const Json &cleaned = field(session, "cleaned_transcript");
    if (cleaned.is_string()) r.cleanedTranscript = textOf(cleaned);
    // Separates "no cleaned transcript" from "one in a form this cannot read". A list or a number
    // sets the flag and leaves cleanedTranscript unset; null sets neither.
    r.cleanedTranscriptUnreadable = !cleaned.is_null() && !cleaned.is_string();
    r.cleanedTranscriptSegments = listText(eitherOf(session, "cleaned_transcript_segments", "cleanedTranscriptSegments"));
    r.speakerMap = SessionSpeakerMap::tryDecode(field(session, "speaker_map"));
    r.deviceId = textOf(field(session, "device_id"));
    r.idText = idTextOf(session);
    const Json &id = field(session, "id");
    // A fractional id is kept out before integerOf sees it, because integerOf would cut 12.7 to 12
    // and so name a different session.
    if (id.is_number_integer() || id.is_string()) r.idNumber = integerOf(id);
    r.hasModernChat =
        session_helpers::storedFlag(field(session, "has_modern_chat")) || session_helpers::storedFlag(field(session, "hasModernChat"));
    r.namesLocalTopic = !session_helpers::isEmptyValue(field(session, "topic_id"));
    r.namesCloudTopic = !session_helpers::isEmptyValue(field(session, "topicId"));
    r.carriesTranscript = session.is_object() && session.contains("transcript");
    r.hasRecap = !field(session, "recap").is_null();
    r.durationAsStored = optionalText(field(session, "duration"));
    if (const Json &duration = field(session, "duration"); duration.is_number()) r.durationNumber = duration.get<double>();
    const Json &start = field(session, "start_time");
    if (start.is_number_integer()) r.startTimeMsecs = start.get<qint64>();
    else if (start.is_string()) r.startTimeText = textOf(start);
    if (const Json &speakers = field(session, "speaker_map"); !speakers.is_null()) r.speakerMapAsStored = speakers;
    const Json &inICloud = field(session, "icloudAudioAvailable");
    // The flag is read twice on purpose: icloudAudioFlagged takes what storedFlag accepts, while
    // icloudAudioAvailable requires a boolean true.
    r.icloudAudioFlagged = session_helpers::storedFlag(inICloud);
    r.icloudAudioAvailable = inICloud.is_boolean() && inICloud.get<bool>();
    r.icloudAudioKey = textOf(field(session, "icloudAudioKey"));
    if (const Json &size = field(session, "icloudAudioSizeBytes"); size.is_number()) r.icloudAudioSizeBytes = size.get<double>();
    const Json &uploadAllowed = field(session, "cloud_upload_allowed");
    // Takes a number equal to 1 and nothing else: a boolean true or the text "1" leaves uploading
    // disallowed.
    r.cloudUploadAllowed = uploadAllowed.is_number() && uploadAllowed.get<double>() == 1;
    if (const Json &rowSegments = field(session, "transcript_segments"); rowSegments.is_string()) r.transcriptSegmentsText = textOf(rowSegments);
    // Relies on r.transcript having been filled from the same key above. A held list goes to
    // transcriptParts instead, so at most one of the two is set, and a null transcript sets
    // neither.
    if (const Json &held = field(session, "transcript"); held.is_string()) r.transcriptText = r.transcript;  // the same text, shared
    else if (held.is_array()) r.transcriptParts = held;
    if (const Json &temp = field(session, "tempTranscript"); temp.is_string()) r.tempTranscript = textOf(temp);
    r.sessionTypeText = sessionTypeTextOf(session);
    if (const Json &include = field(session, "include_topic_context"); include.is_boolean()) r.includeTopicContext = include.get<bool>();
    r.sharedOwnerId = textOf(field(session, "owner_id"));
    if (const Json &date = field(session, "date"); date.is_string()) r.dateText = textOf(date);
    r.storedAudioFilePath = optionalText(field(session, "audio_file_path"));
    r.userTodosAsStored = optionalText(field(session, "user_todos"));
    r.idIsText = id.is_string();
    r.firestoreIdIsText = field(session, "firestore_id").is_string();
    if (const Json &meta = field(session, "share_meta"); meta.is_object()) r.sharedOwnerName = optionalText(field(meta, "ownerName"));
    if (const Json &context = eitherOf(session, "calendarContext", "calendar_context_json"); !context.is_null())
        r.calendarContextAsStored = context;
    if (const Json &title = field(session, "title"); title.is_string()) r.titleText = textOf(title);
    const Json &active = field(session, "is_active");
    // True and any number equal to 1, including 1.0, count as active. The text "1" and the number
    // 2 do not.
    r.activeAsOne = (active.is_boolean() && active.get<bool>()) || (active.is_number() && active.get<double>() == 1);
    // The full session read's share check.
    const Json &sharedFlag = field(session, "is_shared");
    r.sharedAsTrue = sharedFlag.is_boolean() && sharedFlag.get<bool>();
    if (const Json &meta = field(session, "share_meta"); meta.is_object()) r.shareMeta = meta;
    // The store's identity recovery and sync-off replay.
    const auto identityText = [](const Json &value) -> std::optional<QString> {
        // Text and integers can serve as an identity. A fraction, a boolean or a list gives none,
        // so that its written form is not mistaken for an id.
        if (value.is_string() || value.is_number_integer()) return textOf(value);
        return std::nullopt;
    };
    r.userIdAsIdentity = identityText(field(session, "user_id"));
    r.firestoreIdAsIdentity = identityText(field(session, "firestore_id"));
    const Json &shared = field(session, "is_shared");
    r.sharedAsOne = (shared.is_boolean() && shared.get<bool>()) || (shared.is_number() && shared.get<double>() == 1);
    // What the features outside the store read.
    if (const Json &snapshot = eitherOf(session, "sessionContextSnapshot", "session_context_snapshot"); !snapshot.is_null())
        r.sessionContextSnapshotAsStored = snapshot;
    // The webhook payloads' values.
    {
        const auto held = [&session](const char *key) {
            // The value is copied with its JSON type, so a number stays a number in the payload
            // and is not turned into text.
            const Json &v = field(session, key);
            return v.is_null() ? std::nullopt : std::optional<Json>(v);
        };
        const auto textOnly = [&session](const char *key) {
            const Json &v = field(session, key);
            return v.is_string() ? std::optional<QString>(textOf(v)) : std::nullopt;
        };
        r.idAsHeld = held("id");
        r.firestoreIdAsHeld = held("firestore_id");
        r.titleAsHeld = held("title");
        r.dateAsHeld = held("date");
        r.durationAsHeld = held("duration");
        r.recapText = textOnly("recap");
        r.meetingMinutesText = textOnly("meeting_minutes");
        r.sessionNotesText = textOnly("session_notes");
        r.cloudSessionNotesText = textOnly("sessionNotes");
        r.sessionTypeColumnText = textOnly("session_type");
        r.cloudSessionTypeText = textOnly("sessionType");
        r.topicFirestoreIdText = textOnly("topic_firestore_id");
        r.cloudTopicIdText = textOnly("topicId");
        r.customSessionTypeIdCloudFirst = SessionCustomTypeHelpers::customSessionTypeId(session);
        // Names the same two keys as customSessionTypeSnapshot above, in the opposite order. The
        // two can differ when a session carries both keys with different content.
        r.customSessionTypeSnapshotCloudFirst =
            CustomSessionTypeSnapshot::fromUnknown(eitherOf(session, "customSessionTypeSnapshot", "custom_session_type_snapshot"));
    }
    // The core session rules' reads: the dominant type, the stuck session and the topic's to-dos.
    r.trimmedSessionType = session_helpers::sessionTypeOf(session);
    if (const Json &start = field(session, "startTime"); !start.is_null()) r.startTimeAsStored = start;
    const Json &minutes = field(session, "meeting_minutes");
    // Blank means null or text of nothing but whitespace. A value of another type, such as a list,
    // is not blank.
    r.meetingMinutesBlank = minutes.is_null() || (minutes.is_string() && textOf(minutes).trimmed().isEmpty());
    // The row's text comes first if it holds more than whitespace; otherwise the cloud map is
    // written out as JSON text. A blank column therefore does not hide a map held under
    // calendarContext.
    if (const Json &stored = field(session, "calendar_context_json"); stored.is_string() && !textOf(stored).trimmed().isEmpty())
        r.calendarEventContextJson = textOf(stored);
    else if (const Json &map = field(session, "calendarContext"); map.is_object())
        r.calendarEventContextJson = QString::fromStdString(map.dump());
    // The legacy chat and the topic notes, read as text only.
    if (const Json &chat = field(session, "conversations"); chat.is_string()) r.conversationsText = textOf(chat);
    // What the live session's readers take only in its stored type.
    const auto textOnly = [&session](const char *key) -> std::optional<QString> {
        const Json &value = field(session, key);
        return value.is_string() ? std::optional<QString>(textOf(value)) : std::nullopt;
    };
    const auto mapOnly = [&session](const char *key) -> std::optional<Json> {
        // Accepts a map as held, or text that decodes to a map. Blank text is turned away before
        // parsing, and text that decodes to a list or a plain value gives none, so a reader that
        // gets a value can rely on it being a map.
        const Json &value = field(session, key);
        if (value.is_object()) return value;
        if (!value.is_string() || textOf(value).trimmed().isEmpty()) return std::nullopt;
        std::optional<Json> decoded = JsonVariant::parseText(value.get<std::string>());
        return decoded && decoded->is_object() ? decoded : std::nullopt;
    };
    r.userIdText = textOnly("user_id");
    r.audioFilePathText = textOnly("audio_file_path");
    r.calendarContextJsonText = textOnly("calendar_context_json");
    r.customSessionTypeIdText = textOnly("custom_session_type_id");
    r.sessionStartTimeText = textOnly("session_start_time");
    r.customSessionTypeSnapshotMap = mapOnly("custom_session_type_snapshot");
    r.sessionContextSnapshotMap = mapOnly("session_context_snapshot");
    if (const Json &duration = field(session, "duration"); duration.is_number_integer()) r.durationWhole = duration.get<qint64>();
    // A team topic's session list: whose session it is.
    if (const Json &owner = field(session, "owner_id"); owner.is_string()) r.sharedOwnerIdText = textOf(owner);
    // A topic suggestion's reads.
    {
        // blank and names are not opposites: a boolean or a list is neither. Nothing is trimmed,
        // so a single space counts as naming a topic.
        const auto blank = [](const Json &v) { return v.is_null() || (v.is_string() && v.get_ref<const std::string &>().empty()); };
        const auto names = [](const Json &v) { return v.is_number() || (v.is_string() && !v.get_ref<const std::string &>().empty()); };
        const Json &topic = field(session, "topic_id");
        // Looks at the row's columns alone, while filedForSuggestion also considers the cloud
        // names. The two flags are not each other's negation: a session that carries just topicId
        // can have both set.
        r.unfiledByColumns = topic.is_null() && blank(field(session, "topic_firestore_id")) && blank(field(session, "topic_org_id"));
        r.filedForSuggestion = !topic.is_null() || names(eitherOf(session, "topic_firestore_id", "topicId")) ||
                               names(eitherOf(session, "topic_org_id", "topicOrgId"));
        if (const Json &stored = field(session, "suggested_topic_id"); stored.is_string()) r.suggestedTopicIdText = textOf(stored);
        // A present suggested_topic_id hides suggestedTopicId even when it is null, so a cleared
        // suggestion is not brought back from the cloud name.
        const Json &suggested = session.is_object() && session.contains("suggested_topic_id") ? field(session, "suggested_topic_id")
                                                                                              : field(session, "suggestedTopicId");
        // names alone would let a number through; together the two tests leave non-empty text.
        if (names(suggested) && suggested.is_string()) r.suggestedTopicIdRowFirst = textOf(suggested);
    }
    // The live session's calendar step.
    const auto textOrWhole = [&session](const char *key) {
        const Json &value = field(session, key);
        // Text comes back as it is and an integer as its digits, so 12 gives "12". A fraction such
        // as 12.5, a boolean or null gives an empty string.
        if (value.is_string()) return textOf(value);
        if (value.is_number_integer()) return QString::number(value.get<qint64>());
        return QString();
    };
    r.idOrWholeNumber = textOrWhole("id");
    r.titleOrWholeNumber = textOrWhole("title");
    r.calendarContextJsonOrWholeNumber = textOrWhole("calendar_context_json");
    return r;
}

// The row of the sessions table and the session map read from it.
namespace {

using session_helpers::storedFlag;

// The row's columns besides the plain text fields.
const char *const kAllowed[] = {
    "user_id", "firestore_id", "date", "duration", "transcript", "device_id", "audio_file_path", "cleaned_transcript",
    "cleaned_transcript_segments", "cleaned_at", "topic_id", "topic_firestore_id", "topic_org_id", "suggested_topic_id",
    "session_type", "has_modern_chat", "user_todos", "transcript_summary_state", "transcript_segments", "speaker_map",
    "needs_icloud_upload", "icloud_audio_key", "calendar_context_json", "custom_session_type_id",
    "custom_session_type_snapshot", "session_context_snapshot"};
// A null in one of these columns stays in the prepared row, so that it can clear what is stored.
// For a column not listed here, null means "nothing to write" and the key is dropped. Adding a
// column here lets a session without that value wipe the stored one.
const char *const kClearable[] = {"cleaned_transcript_segments", "topic_id", "topic_firestore_id", "topic_org_id",
                                  "suggested_topic_id", "session_type", "custom_session_type_id",
                                  "custom_session_type_snapshot"};

// Compares the characters, not the pointers, because key is a std::string. The end is exclusive,
// as std::end gives it.
bool contains(const char *const *begin, const char *const *end, const std::string &key) {
    for (auto it = begin; it != end; ++it) {
        if (key == *it) return true;
    }
    return false;
}

// Whitespace alone counts as no text, so a topic id of " " does not count as a filing in the topic
// functions below.
bool hasText(const Json &v) { return !v.is_null() && !textOf(v).trimmed().isEmpty(); }

// Text is taken as JSON already written; dumping it again would wrap it in quotes and escape it.
// Null stays null, so that the filter in prepareSessionSqliteRow can still recognise it.
Json encodeJsonText(const Json &v) {
    if (v.is_null() || v.is_string()) return v;
    return v.dump();
}

// The last conversion before a value enters the row: booleans become 1 or 0, and lists and maps
// become JSON text, so what is left is null, a number or text.
Json safeValue(const Json &v) {
    if (v.is_null() || v.is_number() || v.is_string()) return v;
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    return v.dump();
}

// The custom type snapshot in any stored form, as a map; null when none decodes.
Json customSnapshot(const Json &session) {
    // The cloud name is tried first, and the search moves on when that value is null, blank,
    // unparsable or not a map. A broken cloud value thus does not hide a usable one in the column.
    // The value is copied because a text is replaced by its decoded form.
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

// An id held by the session itself wins, cloud name first, and blank ids are skipped. The id
// inside the snapshot is the last resort, so pass the result of customSnapshot for the same
// session.
QString customTypeId(const Json &session, const Json &snapshot) {
    for (const char *key : {"customSessionTypeId", "custom_session_type_id"}) {
        const QString id = textOf(field(session, key)).trimmed();
        if (!id.isEmpty()) return id;
    }
    return snapshot.is_object() ? textOf(field(snapshot, "customSessionTypeId")).trimmed() : QString();
}

}  // namespace

// Settles suggested_topic_id in target. A target already filed under any topic loses its
// suggestion; otherwise the value comes from source under its row name, then its cloud name, then
// from fallback. Presence decides, so a null in source is taken over and stops the search. If none
// carries the key, target keeps what it had.
void mergeSessionTopicSuggestion(Json &target, const Json &source, const Json &fallback) {
    for (const char *key : {"topic_id", "topic_firestore_id", "topicId", "topic_org_id", "topicOrgId"}) {
        if (hasText(field(target, key))) {
            // Null rather than erased: the column is in kClearable, so the null travels into the
            // row and clears the stored suggestion, while a missing key would leave it out of the
            // row.
            target["suggested_topic_id"] = nullptr;
            return;
        }
    }
    if (source.is_object() && source.contains("suggested_topic_id")) target["suggested_topic_id"] = source["suggested_topic_id"];
    else if (source.is_object() && source.contains("suggestedTopicId")) target["suggested_topic_id"] = source["suggestedTopicId"];
    else if (fallback.is_object() && fallback.contains("suggested_topic_id")) target["suggested_topic_id"] = fallback["suggested_topic_id"];
}

// A topic that exists on this device alone has a number and no cloud or team id, so a cloud copy
// cannot name it. With topic_id 4 locally and no other topic key with text on either side, merged
// gets 4 back. Any cloud or team id on either side is taken as the newer filing, and merged stays
// as it is.
void keepLocalOnlyTopicAfterCloudMerge(Json &merged, const Json &local) {
    if (!local.is_object() || field(local, "topic_id").is_null()) return;
    for (const char *key : {"topic_firestore_id", "topicId", "topic_org_id", "topicOrgId"}) {
        if (hasText(field(merged, key)) || hasText(field(local, key))) return;
    }
    merged["topic_id"] = local["topic_id"];
}

// Stops a placeholder from replacing a known cloud id. With topic_id 5 and topic_firestore_id
// "abc" locally, a merged value of "local_5" becomes "abc" again. "local_6" is left alone, because
// it names another topic. Sessions in a team topic, without a local topic number, or whose own id
// is still a placeholder are skipped.
void keepProvenTopicOverPlaceholder(Json &merged, const Json &local) {
    if (!local.is_object() || !field(local, "topic_org_id").is_null() || field(local, "topic_id").is_null()) return;
    const QString proven = textOf(field(local, "topic_firestore_id")).trimmed();
    if (proven.isEmpty() || proven.startsWith(QStringLiteral("local_"))) return;
    QString current = textOf(field(merged, "topic_firestore_id")).trimmed();
    // The cloud name is consulted when the column is null, not when it is merely blank.
    if (field(merged, "topic_firestore_id").is_null()) current = textOf(field(merged, "topicId")).trimmed();
    if (current == "local_" + textOf(field(local, "topic_id"))) {
        // Both names are written together, so that later readers find the same id whichever one
        // they look at.
        merged["topic_firestore_id"] = proven.toStdString();
        merged["topicId"] = proven.toStdString();
    }
}

// Builds the row in two stages: first the candidate columns in their stored form, then a filter
// that decides which of them go into the result. The user and cloud ids come from the arguments
// and not from the session, so a caller that passes none leaves user_id or firestore_id out of the
// row, even if the session holds one.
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
    // A numeric 12.5 is cut to 12, but the text "12.5" does not parse and gives 0, as does a
    // missing duration. The column is therefore written with a number in either case, never with
    // null.
    if (duration.is_number()) {
        row["duration"] = JsonVariant::truncatedInteger(duration.get<double>());
    } else {
        bool ok = false;
        const qint64 parsed = textOf(duration).trimmed().toLongLong(&ok);
        row["duration"] = ok ? parsed : 0;
    }
    row["transcript"] = field(session, "transcript");
    // ordered_json keeps the order in which keys are added, so the text fields go in by two
    // passes, one before and one after calendar_context_json. Joining the loops would change the
    // order of the row's columns.
    for (const TextField &f : kTextFields)
        if (!f.rowAfterCalendar) row[f.column] = field(session, f.column);
    row["calendar_context_json"] = encodeJsonText(field(session, "calendar_context_json"));
    for (const TextField &f : kTextFields)
        if (f.rowAfterCalendar) row[f.column] = field(session, f.column);
    for (const char *key : {"device_id", "audio_file_path", "cleaned_transcript"}) row[key] = field(session, key);
    // The presence of the key matters because this column is clearable: a present null clears the
    // stored segments, while a session without the key leaves the column out of the row.
    if (session.contains("cleaned_transcript_segments")) {
        row["cleaned_transcript_segments"] = encodeJsonText(session["cleaned_transcript_segments"]);
    }
    row["cleaned_at"] = field(session, "cleaned_at");
    row["transcript_segments"] = encodeJsonText(field(session, "transcript_segments"));
    {
        // The speaker map is stored in its normal form, and only when it decodes.
        const Json &map = field(session, "speaker_map");
        const bool blankMap = map.is_null() || (map.is_string() && textOf(map).trimmed().isEmpty());
        // A map that does not decode becomes null, and speaker_map is not clearable, so the filter
        // below drops it and the column stays out of the row.
        const auto decoded = blankMap ? std::nullopt : SessionSpeakerMap::tryDecode(map);
        row["speaker_map"] = decoded ? Json(decoded->toJsonString()) : Json(nullptr);
    }
    Json org = field(session, "topic_org_id");
    if (org.is_null()) org = field(session, "topicOrgId");
    // A team topic and a local topic number exclude each other. With a team id set, topic_id
    // becomes null, and as a clearable column it stays in the row as null.
    row["topic_id"] = org.is_null() ? field(session, "topic_id") : Json(nullptr);
    row["topic_firestore_id"] = field(session, "topic_firestore_id");
    row["topic_org_id"] = org;
    Json type = field(session, "session_type");
    if (type.is_null()) type = field(session, "sessionType");
    row["session_type"] = type;
    row["custom_session_type_id"] = typeId.isEmpty() ? Json(nullptr) : Json(typeId.toStdString());
    row["custom_session_type_snapshot"] = snapshot.is_object() ? Json(snapshot.dump()) : Json(nullptr);
    {
        // Null is what makes it fall back to the row's name. A blank text under the cloud name is
        // not null, so it ends the search and no snapshot is added.
        Json context = field(session, "sessionContextSnapshot");
        if (context.is_null()) context = field(session, "session_context_snapshot");
        if (context.is_object()) row["session_context_snapshot"] = context.dump();
        else if (context.is_string() && !textOf(context).trimmed().isEmpty()) row["session_context_snapshot"] = context;
    }
    // The cloud name decides whenever it is not null: hasModernChat false with has_modern_chat 1
    // gives 0.
    Json chat = field(session, "hasModernChat");
    if (chat.is_null()) chat = field(session, "has_modern_chat");
    row["has_modern_chat"] = storedFlag(chat) ? 1 : 0;
    row["user_todos"] = encodeJsonText(field(session, "user_todos"));
    if (hasSuggestedTopicColumn) {
        // The merge writes into its target, so it works on a copy of the const session. Passing
        // the session as its own source folds suggestedTopicId into the column's name, or clears
        // the suggestion if the session is already filed.
        Json copy = session;
        mergeSessionTopicSuggestion(copy, session);
        if (copy.contains("suggested_topic_id")) row["suggested_topic_id"] = copy["suggested_topic_id"];
    }
    Json result = Json::object();
    for (auto it = row.begin(); it != row.end(); ++it) {
        // For example, a null transcript is dropped here, while a null topic_id goes through and
        // can clear the column.
        if (it.value().is_null() && !contains(std::begin(kClearable), std::end(kClearable), it.key())) continue;
        // A column built above that is in neither kTextFields nor kAllowed vanishes here without
        // notice, so a new column has to be added in both places.
        if (!isTextColumn(it.key()) && !contains(std::begin(kAllowed), std::end(kAllowed), it.key())) continue;
        result[it.key()] = safeValue(it.value());
    }
    // Added after the filter because the key is stored under another name than the session's. It
    // needs a boolean true and a key with text; otherwise the column is not mentioned in the row.
    if (field(session, "icloudAudioAvailable").is_boolean() && field(session, "icloudAudioAvailable").get<bool>()) {
        const QString key = textOf(field(session, "icloudAudioKey")).trimmed();
        if (!key.isEmpty()) result["icloud_audio_key"] = key.toStdString();
    }
    return result;
}

// Turns a stored row into the session map, with row and cloud names side by side. The steps depend
// on each other: topic and type keys are settled first, and the suggestion is merged last, when it
// can see the final topic.
Json mapLocalSession(const Json &row) {
    Json s = row;
    s.erase("cloud_upload_allowed");
    s.erase("restored_without_deletion_check");
    s.erase("has_notes");  // kept by the store's triggers, not a field of the session
    if (!field(s, "firestore_id").is_null()) s["firestore_id"] = textOf(s["firestore_id"]).trimmed().toStdString();
    if (field(s, "duration").is_number_float()) s["duration"] = JsonVariant::truncatedInteger(s["duration"].get<double>());
    // Text "7" becomes the number 7, and text that is no whole number becomes null. A leftover
    // word therefore does not count as a filing when the suggestion is merged at the end.
    if (field(s, "topic_id").is_string()) {
        bool ok = false;
        const qint64 v = textOf(s["topic_id"]).trimmed().toLongLong(&ok);
        s["topic_id"] = ok ? Json(v) : Json(nullptr);
    }
    // Comes after the conversion above so that a team topic has the last word: the local number is
    // cleared whatever form it was stored in.
    if (!field(s, "topic_org_id").is_null()) s["topic_id"] = nullptr;
    s["topicOrgId"] = field(s, "topic_org_id");
    if (!field(s, "topic_firestore_id").is_null()) s["topicId"] = s["topic_firestore_id"];
    const QString date = textOf(field(s, "date"));
    // A row whose date reads as empty gets the time of this call, so mapping the same row again
    // gives another date. Do not use such a date to compare or identify sessions.
    s["date"] = date.isEmpty() ? QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toStdString() : date.toStdString();
    if (field(s, "user_todos").is_string()) {
        // Text that does not parse, or that decodes to something other than a list, ends as null,
        // so readers see a list or null in place of stored text.
        const Json todos = JsonVariant::parseText(s["user_todos"].get<std::string>()).value_or(Json());
        s["user_todos"] = todos.is_array() ? todos : Json(nullptr);
    }
    // Taken from the untouched row, and a boolean true is required: a stored 1 gives false.
    s["is_active"] = field(row, "is_active").is_boolean() && row["is_active"].get<bool>();
    if (field(s, "cloudSyncEnabled").is_null()) s["cloudSyncEnabled"] = false;
    session_helpers::setSessionTypeKeys(s, session_helpers::sessionTypeOf(s));
    const Json snapshot = customSnapshot(s);
    const QString typeId = customTypeId(s, snapshot);
    // The type id and its snapshot belong together. If either is missing, all four keys are
    // erased, so a session does not carry an id without a snapshot or the reverse. The id may come
    // from inside the snapshot. The column name gets the written text, the cloud name the map
    // itself.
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
    // Read before either key is rewritten. The row's name then holds 1 or 0, and the cloud name a
    // boolean.
    const bool chat = storedFlag(field(s, "has_modern_chat"));
    s["has_modern_chat"] = chat ? 1 : 0;
    s["hasModernChat"] = chat;
    // Runs last because it looks at topic_id, topicId and topicOrgId, which are settled above. Run
    // earlier, it could take a topic number that is later cleared for a real filing.
    mergeSessionTopicSuggestion(s, row);
    return s;
}

namespace {

// Text that decoding and (with `trimmed`) trimming give back unchanged: ASCII throughout, and no
// space or control character at either end when trimmed. Such text is left as it is, uncopied.
bool unchangedAsText(const Json &value, bool trimmed) {
    // Tells mapSessionListRow when it can skip the round trip through QString. Any byte from 0x80
    // up answers no, which is the careful answer: the value is then converted in full.
    if (!value.is_string()) return false;
    const std::string &text = value.get_ref<const std::string &>();
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    // Empty text must be answered here, since front and back on an empty string are undefined.
    if (!trimmed || text.empty()) return true;
    return static_cast<unsigned char>(text.front()) > ' ' && static_cast<unsigned char>(text.back()) > ' ';
}

}  // namespace

// The list's lighter counterpart of mapLocalSession. It takes the row by value and edits it in
// place, so a caller can move the row in and avoid a copy. Reading with row[key] adds a missing
// key as null, which is why the tests below can go straight to the value. Custom type snapshots
// are not decoded here.
Json mapSessionListRow(Json row) {
    // Plain ASCII with no outer blanks stays as it is; null stays null. Anything else is converted
    // to text and trimmed, as mapLocalSession does.
    if (Json &cloudId = row["firestore_id"]; !cloudId.is_null() && !unchangedAsText(cloudId, true))
        cloudId = textOf(cloudId).trimmed().toStdString();
    if (row["duration"].is_number_float()) row["duration"] = JsonVariant::truncatedInteger(row["duration"].get<double>());
    if (row["topic_id"].is_string()) {
        bool ok = false;
        const qint64 v = textOf(row["topic_id"]).trimmed().toLongLong(&ok);
        row["topic_id"] = ok ? Json(v) : Json(nullptr);
    }
    const Json org = row["topic_org_id"];
    row["topicOrgId"] = org;
    if (!org.is_null()) row["topic_id"] = nullptr;
    // Copied first: adding the key may move the entries the right side would point into.
    if (Json topic = row["topic_firestore_id"]; !topic.is_null()) row["topicId"] = std::move(topic);
    // The type is checked before get_ref, which would throw on a value that is not text; the order
    // of the two tests matters. Empty text and values of other types go into the block, where an
    // empty result becomes the current time.
    if (Json &date = row["date"]; !(unchangedAsText(date, false) && !date.get_ref<const std::string &>().empty())) {
        const QString text = textOf(date);
        date = text.isEmpty() ? QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toStdString() : text.toStdString();
    }
    // Both start as false whatever the row holds; setListState can set them afterwards.
    row["is_active"] = false;
    row["cloudSyncEnabled"] = false;
    const QString type = textOf(row["session_type"]).trimmed();
    if (!type.isEmpty()) {
        row["session_type"] = type.toStdString();
        row["sessionType"] = type.toStdString();
    } else {
        row.erase("session_type");
    }
    // Only a type id with text appears, trimmed and under both names. For a blank one the column's
    // key is removed, and no cloud name is added.
    const QString custom = textOf(row["custom_session_type_id"]).trimmed();
    if (!custom.isEmpty()) {
        row["custom_session_type_id"] = custom.toStdString();
        row["customSessionTypeId"] = custom.toStdString();
    } else {
        row.erase("custom_session_type_id");
    }
    const Json &chat = row["has_modern_chat"];
    bool modern = false;
    // A number must equal 1, so 2 gives false. Text is compared without case or outer blanks: "
    // TRUE " and "1" count, "yes" does not.
    if (chat.is_boolean()) modern = chat.get<bool>();
    else if (chat.is_number()) modern = chat.get<double>() == 1;
    else if (chat.is_string()) {
        const QString t = textOf(chat).trimmed().toLower();
        modern = t == u"true" || t == u"1";
    }
    row["has_modern_chat"] = modern ? 1 : 0;
    row["hasModernChat"] = modern;
    return session_list_form::projectToListSession(std::move(row));
}

// Accepts a float, which localIdOf refuses: 12.0 gives 12 here. An id held as text gives none.
std::optional<qint64> storedRowIdOf(const Json &row) {
    const Json &id = field(row, "id");
    if (!id.is_number()) return std::nullopt;
    return id.is_number_integer() ? id.get<qint64>() : JsonVariant::truncatedInteger(id.get<double>());
}

// Removes each text field whose keptBack equals kept, under its column name and, where it has one,
// its twin. The loop does not stop at the first match, as several fields may share one value.
void dropKeptBackField(Json &session, SyncOffSessionField kept) {
    for (const TextField &f : kTextFields) {
        if (f.keptBack != kept) continue;
        session.erase(f.column);
        if (f.twin) session.erase(f.twin);
    }
}

// The session is taken by value, so the caller's own copy keeps its chat. The old chat becomes
// empty text instead of being erased, so a reader finds the key present and empty.
Json withModernChatOnly(Json session) {
    session["conversations"] = "";
    session["has_modern_chat"] = 1;
    return session;
}

// No id means no key at all, so the session does not carry a null id. setLocalTopicId below does
// the opposite and keeps its key with null.
void setLocalId(Json &session, std::optional<qint64> id) {
    if (id) session["id"] = *id;
    else session.erase("id");
}

void setLocalTopicId(Json &session, std::optional<qint64> topicId) { session["topic_id"] = topicId ? Json(*topicId) : Json(nullptr); }

// The two arguments treat "none" differently. No active value leaves is_active alone, while no
// pendingSync value erases is_pending_sync and leaves cloudSyncEnabled as it was. When pendingSync
// is given, cloudSyncEnabled is set to its opposite: pending true gives sync false.
void setListState(Json &session, std::optional<bool> active, std::optional<bool> pendingSync) {
    if (active) session["is_active"] = *active;
    if (pendingSync) {
        session["is_pending_sync"] = *pendingSync;
        session["cloudSyncEnabled"] = !*pendingSync;
    } else {
        session.erase("is_pending_sync");
    }
}

// Overwrites the cloud and team names, including with null where other holds none, so no part of
// the old filing remains under them. topic_id is not touched and stays the caller's concern.
void takeTopicOf(Json &session, const Json &other) {
    for (const char *key : {"topic_firestore_id", "topicId", "topic_org_id", "topicOrgId"}) session[key] = field(other, key);
}

// Brings the topic keys into agreement: afterwards both team names hold one value and both cloud
// topic names hold one text or null. The row's names come first, and the cloud names are read when
// those are null. Values are copied before keys are added, since adding can move the entries.
void synchronizeTopicKeys(Json &session) {
    Json org = field(session, "topic_org_id");
    if (org.is_null()) org = field(session, "topicOrgId");
    session["topic_org_id"] = org;
    session["topicOrgId"] = org;
    // Same exclusion as in the row: a session in a team topic keeps no local topic number.
    if (!org.is_null()) session["topic_id"] = nullptr;
    Json reference = field(session, "topic_firestore_id");
    if (reference.is_null()) reference = field(session, "topicId");
    // Trimming is used for the test and not for the value, so outer blanks in a usable id are
    // kept. A blank topic_firestore_id is not null, so topicId was not consulted, and both names
    // end as null.
    if (!reference.is_null() && !textOf(reference).trimmed().isEmpty()) {
        const std::string text = textOf(reference).toStdString();
        session["topicId"] = text;
        session["topic_firestore_id"] = text;
    } else {
        session["topicId"] = nullptr;
        session["topic_firestore_id"] = nullptr;
    }
}

// Reads the cloud names alone and writes each value under both spellings. The result has the four
// keys that takeTopicOf copies, so it can be passed there as the other session.
Json topicFilingOf(const Json &memory) {
    using session_helpers::field;
    Json topic = Json::object();
    topic["topic_firestore_id"] = field(memory, "topicId");
    topic["topicId"] = field(memory, "topicId");
    topic["topic_org_id"] = field(memory, "topicOrgId");
    topic["topicOrgId"] = field(memory, "topicOrgId");
    return topic;
}

// Has two strengths of the same flags: the members ending in True need a boolean true, while
// hasTranscript and hasCleanedTranscript go through listFlag. A path of whitespace does not count
// as an audio file.
ListEntryFlags listEntryFlagsOf(const Json &entry) {
    const auto isTrue = [&entry](const char *key) {
        const Json &v = field(entry, key);
        return v.is_boolean() && v.get<bool>();
    };
    ListEntryFlags flags;
    flags.activeTrue = isTrue("is_active");
    flags.pendingSyncTrue = isTrue("is_pending_sync");
    flags.transcriptTrue = isTrue("has_transcript");
    flags.cleanedTranscriptTrue = isTrue("has_cleaned_transcript");
    flags.hasTranscript = session_list_form::listFlag(field(entry, "has_transcript"));
    flags.hasCleanedTranscript = session_list_form::listFlag(field(entry, "has_cleaned_transcript"));
    flags.hasAudioFilePath = !textOf(field(entry, "audio_file_path")).trimmed().isEmpty();
    if (const Json &duration = field(entry, "duration"); duration.is_number()) flags.durationNumber = duration.get<double>();
    return flags;
}

// The same reading as customSessionTypeId in recordOf, without the cost of building the whole
// record. Change the two together.
std::optional<QString> customSessionTypeIdOf(const Json &session) {
    return optionalText(eitherOf(session, "custom_session_type_id", "customSessionTypeId"));
}

// Keeps the date's type visible. For a number, present is true and text stays unset, while written
// holds textOf's form of it; a date held as text fills both.
StoredDate storedDateOf(const Json &session) {
    const Json &date = field(session, "date");
    StoredDate stored;
    stored.present = !date.is_null();
    if (date.is_string()) stored.text = textOf(date);
    stored.written = textOf(date);
    return stored;
}

}  // namespace session_record

// Single fields and the filing, read without the rest of the session.
namespace session_record {

std::optional<QString> titleTextOf(const Json &session) {
    const Json &title = session_helpers::field(session, "title");
    if (!title.is_string()) return std::nullopt;
    return QString::fromStdString(title.get_ref<const std::string &>());
}

// Follows the same rule as sharedAsOne in recordOf, so the two have to change together or a
// session could look shared in one place and not in the other.
bool sharedAsOneIn(const Json &session) {
    const Json &shared = session_helpers::field(session, "is_shared");
    return (shared.is_boolean() && shared.get<bool>()) || (shared.is_number() && shared.get<double>() == 1);
}

// Returns a pointer into the session to save a copy. It is good just as long as the session lives
// and is not changed; null means the date is missing or not text.
const std::string *dateTextIn(const Json &session) {
    const Json &date = session_helpers::field(session, "date");
    return date.is_string() ? &date.get_ref<const std::string &>() : nullptr;
}

std::optional<qint64> dateMsecsOf(const Json &session) { return session_helpers::sessionDateMsecs(session_helpers::field(session, "date")); }

std::optional<SessionContextSnapshot> contextSnapshotOf(const Json &session) {
    return SessionContextSnapshot::fromUnknown(eitherOf(session, "session_context_snapshot", "sessionContextSnapshot"));
}

// A null pointer means the key is absent, while a pointer to a null value means the key is there
// without to-dos. The pointer leads into the session, so changing the session can leave it
// dangling.
const Json *userTodosHeldIn(const Json &session) {
    if (!session.is_object()) return nullptr;
    const auto found = session.find("user_todos");
    return found == session.end() ? nullptr : &*found;
}

namespace {

// The order is part of the contract: topicFilingIn unpacks the found values by position, and
// filingCopyOf writes them in this order. Insert, remove or reorder a name here and the unpacking
// there must follow.
constexpr std::string_view kFilingKeys[] = {"id", "firestore_id", "topic_id", "topic_firestore_id", "topicId", "topic_org_id", "topicOrgId"};

// The lengths of the filing keys, one bit each: most of a session's keys have none of them.
constexpr std::uint64_t kFilingKeyLengths = [] {
    // The names are 2, 7, 8, 10, 12 and 18 characters long, so those bits are set. It is worked
    // out at compile time from kFilingKeys and follows any change to the list.
    std::uint64_t bits = 0;
    for (const std::string_view name : kFilingKeys) bits |= std::uint64_t(1) << name.size();
    return bits;
}();

// A null pointer stands for an absent key. Null and empty text name no team; a number does, and so
// does a single space, because nothing is trimmed.
bool namesTeamBy(const Json *value) {
    return value && !value->is_null() && !(value->is_string() && value->get_ref<const std::string &>().empty());
}

// An integer, or a text holding one (a fraction is none).
std::optional<qint64> wholeNumberOf(const Json *value) {
    // Unlike integerOf, which cuts 4.7 to 4, a fraction gives none here, so it cannot point to a
    // topic it does not name.
    if (!value) return std::nullopt;
    if (value->is_number_integer()) return value->get<qint64>();
    if (value->is_string()) {
        bool ok = false;
        const qint64 n = textOf(*value).trimmed().toLongLong(&ok);
        if (ok) return n;
    }
    return std::nullopt;
}

using FilingValues = std::array<const Json *, std::size(kFilingKeys)>;

// The session's values of kFilingKeys (none where absent), found in one pass over its keys (a
// lookup per key would walk a full session's many keys seven times).
FilingValues filingValuesIn(const Json &session) {
    // Starts with null pointers, which mean "absent". The found pointers lead into the session and
    // must not outlive it or a change to it. The session has to be an object, since get_ref throws
    // otherwise; both callers check that first.
    FilingValues found{};
    for (const auto &[key, value] : session.get_ref<const Json::object_t &>()) {
        // The size test comes first because shifting a 64-bit value by 64 or more is undefined. A
        // key like "title", with 5 characters, is skipped here without comparing text; "duration",
        // with 8, passes and is then compared in full.
        if (key.size() >= 64 || !(kFilingKeyLengths >> key.size() & 1)) continue;
        for (std::size_t i = 0; i < std::size(kFilingKeys); ++i)
            if (!found[i] && key == kFilingKeys[i]) {
                // Names in kFilingKeys differ, so one match settles the key and the inner loop can
                // stop.
                found[i] = &value;
                break;
            }
    }
    return found;
}

}  // namespace

// Copies just the filing keys, in the order of kFilingKeys and not in the session's. An absent key
// stays absent, and a present null is copied as null. Anything but an object gives an empty
// object.
Json filingCopyOf(const Json &session) {
    Json out = Json::object();
    if (!session.is_object()) return out;
    const FilingValues found = filingValuesIn(session);
    // Appends straight to the storage behind ordered_json, which does not look for an existing key
    // as row[key] would. That holds because each filing key is added at most once.
    auto &fields = out.get_ref<Json::object_t &>();
    fields.reserve(std::size_t(std::count_if(found.begin(), found.end(), [](const Json *f) { return f != nullptr; })));
    for (std::size_t i = 0; i < std::size(kFilingKeys); ++i)
        if (found[i]) fields.emplace_back(std::string(kFilingKeys[i]), *found[i]);
    return out;
}

// Shapes a cloud page row like a row of the local table. The id goes in as text under both id
// names, so localIdOf gives none for the result. The topic comes from the arguments and not from
// the cloud data, with null for whatever is not given.
Json topicListRowOfPageRow(const QString &id, const Json &cloud, std::optional<qint64> topicId, const std::optional<QString> &topicCloudId) {
    using session_helpers::field;
    Json row = Json::object();
    row["id"] = id.toStdString();
    row["firestore_id"] = id.toStdString();
    row["user_id"] = field(cloud, "userId");
    const Json &start = field(cloud, "startTime");
    // Set to the raw value first, so a start time that is no text or does not parse stays as it
    // came.
    row["date"] = start;
    // The time is moved to the local zone and written without an offset: on a machine two hours
    // ahead of UTC, 10:00:00.000Z becomes 12:00:00.000.
    if (start.is_string())
        if (const QDateTime at = QDateTime::fromString(QString::fromStdString(start.get<std::string>()), Qt::ISODateWithMs); at.isValid())
            row["date"] = at.toLocalTime().toString(Qt::ISODateWithMs).toStdString();
    // A missing duration becomes 0 and a missing title empty text, so list code finds a number and
    // a string there. The session type has no such default and can stay null.
    row["duration"] = field(cloud, "duration").is_null() ? Json(0) : field(cloud, "duration");
    row["title"] = field(cloud, "title").is_null() ? Json("") : field(cloud, "title");
    row["session_type"] = field(cloud, "sessionType").is_null() ? field(cloud, "session_type") : field(cloud, "sessionType");
    row["topic_id"] = topicId ? Json(*topicId) : Json();
    row["topic_firestore_id"] = topicCloudId ? Json(topicCloudId->toStdString()) : Json();
    return row;
}

Json todoDocumentOfPageRow(const Json &cloud) {
    Json document = Json::object();
    const bool isMap = cloud.is_object();
    // Presence decides: a null user_todos is kept and userTodos is not consulted. The object test
    // guards at, which throws on anything else.
    document["user_todos"] = isMap && cloud.contains("user_todos") ? cloud.at("user_todos") : session_helpers::field(cloud, "userTodos");
    // Left out when absent, so a reader can tell "no state" from a state that is null.
    if (isMap && cloud.contains("todo_state")) document["todo_state"] = cloud.at("todo_state");
    return document;
}

// The inner pair begins with a string, so nlohmann builds an object with one key and not a list.
Json todoDocumentOfRow(const Json &row) { return Json{{"user_todos", session_helpers::field(row, "user_todos")}}; }

// Gathers the filing in one pass over the session, without copying the values first. A session
// that is not an object gives the default filing.
TopicFiling topicFilingIn(const Json &session) {
    TopicFiling filing;
    if (!session.is_object()) return filing;
    const FilingValues found = filingValuesIn(session);
    // Static, so that valueOf can return a reference to it for an absent key; a temporary would be
    // gone by the time it is read.
    static const Json kAbsent;
    const auto valueOf = [](const Json *value) -> const Json & { return value ? *value : kAbsent; };
    // Bound by position to kFilingKeys. Swapping two names there still compiles and would read the
    // wrong values here.
    const auto &[id, cloudId, topicId, topicFirestoreId, topicIdCamel, topicOrgId, topicOrgIdCamel] = found;
    filing.identifier = session_helpers::sessionIdentifierFrom(valueOf(cloudId), valueOf(id));
    filing.namesTeam = namesTeamBy(topicOrgId) || namesTeamBy(topicOrgIdCamel);
    filing.topicId = wholeNumberOf(topicId);
    // The cloud name comes first and gives way to the column just when it is null. A blank topicId
    // therefore still hides a filled topic_firestore_id, and topicCloudId stays unset.
    const QString cloudTopic = textOf(valueOf(topicIdCamel).is_null() ? valueOf(topicFirestoreId) : valueOf(topicIdCamel)).trimmed();
    if (!cloudTopic.isEmpty()) filing.topicCloudId = cloudTopic;
    return filing;
}

}  // namespace session_record

// A session's cloud documents as sessions: a document as it arrives, the cloud's list summary, a
// fetched document and a session someone shared with the user.
#include "features/history/session_record_mapping.h"
#include "features/history/session_record_fields.h"

#include "core/session/cloud_value_json.h"
#include "core/session/session_context_helpers.h"
#include "core/session/session_custom_type_helpers.h"
#include "core/session/session_helpers.h"
#include "core/session/todo_state.h"
#include "core/transcript/transcript_normalizer.h"
#include "core/transcript/transcript_write_guard.h"
#include "features/history/session_history_sql.h"
#include "features/history/session_speaker_map_store.h"
#include "features/history/session_todo_list.h"
#include "runtime/clock.h"
#include "runtime/json_variant.h"
#include "runtime/logger.h"

#include <QDateTime>

#include <cmath>

#include <set>
#include <stdexcept>

namespace session_record {

namespace {

using Json = nlohmann::ordered_json;
using fields::eitherOf;
using session_helpers::field;
using session_helpers::textOf;

using session_helpers::cloudValueIsoText;
using session_helpers::cloudValueToJson;

// A context snapshot given as text, as its map ("none" the empty one's); blank or unreadable text
// (even text nested too deeply to walk) as null.
Json contextSnapshotFromText(const Json &snapshot) {
    // Anything but text passes through untouched, and text such as "[1]" decodes to a list, so the
    // result may be a list or a number. Callers therefore test is_object() before they store it.
    if (!snapshot.is_string()) return snapshot;
    const QString t = textOf(snapshot).trimmed();
    if (t.isEmpty()) return nullptr;
    if (t == "none") return Json{{"type", "none"}};
    return JsonVariant::parseText(t.toStdString()).value_or(Json(nullptr));
}

// A cloud document's calendar context as the column's text (a map written out); null when absent.
Json calendarContextText(const firebase::Value *v) {
    // Text is taken as it stands, without a check that it is JSON; a map such as {"a":1} becomes
    // the text {"a":1}. Both a missing field and a stored null give null.
    if (!v || v->isNull()) return nullptr;
    if (v->isString()) return v->toString().toStdString();
    return cloudValueToJson(*v).dump();
}

// A cloud document's topic suggestion under the spelling it has, as mergeSessionTopicSuggestion reads it.
Json suggestionSourceOf(const firebase::Map &data) {
    // The spelling is chosen by presence, not by value: a null under suggested_topic_id is still
    // passed on, and suggestedTopicId is then not looked at. With neither key the result is an
    // empty map.
    Json source = Json::object();
    if (const firebase::Value *v = data.find(u"suggested_topic_id")) source["suggested_topic_id"] = cloudValueToJson(*v);
    else if (const firebase::Value *w = data.find(u"suggestedTopicId")) source["suggestedTopicId"] = cloudValueToJson(*w);
    return source;
}

// Never fails: what cannot be read as a whole number becomes 0. Text " 12 " gives 12, while
// "12.5", text too large for 64 bits, a boolean and null give 0. A fractional number loses its
// fraction through truncatedInteger.
qint64 integerOf(const firebase::Value &v) {
    if (v.isInteger()) return v.toInteger();
    if (v.isDouble()) return JsonVariant::truncatedInteger(v.toDouble());
    bool ok = false;
    const qint64 parsed = (v.isString() ? v.toString() : QString()).trimmed().toLongLong(&ok);
    return ok ? parsed : 0;
}

}  // namespace

// The cloud document of a session, as it arrives.
namespace {

// Presence alone, so a key holding null counts. It also guards document[key] on a const map, where
// asking for a missing key is undefined behaviour.
bool hasKey(const Json &document, const char *key) { return document.is_object() && document.contains(key); }

// A list as its JSON text, text unchanged; none for anything else.
std::optional<Json> listOrJsonText(const Json &value) {
    // Emptiness is not filtered here: an empty list gives the text "[]" and empty text stays "",
    // so a list that was emptied in the cloud still reaches the session. A map, a number or null
    // gives none.
    if (value.is_string()) return value;
    if (value.is_array()) return Json(value.dump());
    return std::nullopt;
}

}  // namespace

// Decides which cloud values may be written into a session. Null, "", [] and {} say nothing, but
// false and 0 do: a cloudSyncEnabled of false or a duration of 0 must get through. Text is not
// trimmed, so a single space counts as a value.
bool isMeaningfulCloudValue(const Json &value) {
    if (value.is_null()) return false;
    if (value.is_string()) return !value.get_ref<const std::string &>().empty();
    if (value.is_array() || value.is_object()) return !value.empty();
    return true;
}

// Builds a partial session: a key is written when the document has something to say about it, and
// left out otherwise, so an absent key means "unknown" and a null means "known to be empty".
// isFullDocument matters for the topic alone, where a missing field in a whole document is itself
// information.
Json sessionOfCloudDocument(const QString &firestoreId, const Json &document, bool isFullDocument) {
    Json s = Json::object();
    s["firestore_id"] = firestoreId.toStdString();
    const QString transcript = normalizeTranscript(field(document, "transcript"));
    if (!transcript.isEmpty()) s["transcript"] = transcript.toStdString();
    const QString temp = normalizeTranscript(field(document, "tempTranscript"));
    // With a transcript, the temporary text is carried whenever the document names it, even empty:
    // transcript "a" and tempTranscript "" write "". Without a transcript it is carried only when
    // it has text, so two empty fields leave both keys out.
    if ((!transcript.isEmpty() && hasKey(document, "tempTranscript")) || (transcript.isEmpty() && !temp.isEmpty()))
        s["tempTranscript"] = temp.toStdString();
    for (const char *key : {"title", "recap", "duration", "meeting_minutes", "conversations", "icloudAudioKey", "icloudAudioSizeBytes",
                            "icloudAudioAvailable", "audio_file_path", "cloudSyncEnabled", "device_id", "is_shared", "owner_id",
                            "share_meta", "user_id", "webConversations"}) {
        // The value is checked before document[key] is read, since that access on a const map
        // needs the key to exist.
        if (isMeaningfulCloudValue(field(document, key))) s[key] = document[key];
    }
    // Written after the loop that copies device_id and user_id, so the camelCase spelling wins
    // when both hold a value: device_id "a" with deviceId "b" gives "b". An empty deviceId leaves
    // the earlier value in place.
    if (isMeaningfulCloudValue(field(document, "deviceId"))) s["device_id"] = document["deviceId"];
    if (isMeaningfulCloudValue(field(document, "userId"))) s["user_id"] = document["userId"];
    if (const Json notes = eitherOf(document, "session_notes", "sessionNotes"); isMeaningfulCloudValue(notes)) s["session_notes"] = notes;
    if (const Json cleaned = eitherOf(document, "cleaned_transcript", "cleanedTranscript"); isMeaningfulCloudValue(cleaned))
        s["cleaned_transcript"] = cleaned;
    // Timestamps arrive as local ISO-8601 text (cloud values are converted on the way in).
    if (const Json &start = field(document, "startTime"); start.is_string() && !textOf(start).isEmpty()) s["date"] = start;
    // False is a meaningful value, so a session that is no longer active is reported as such; a
    // document without the field leaves is_active out.
    if (hasKey(document, "isActive") && isMeaningfulCloudValue(document["isActive"])) s["is_active"] = document["isActive"];
    if (const Json type = eitherOf(document, "session_type", "sessionType"); isMeaningfulCloudValue(type)) s["session_type"] = type;

    // Topic.
    const Json topic = eitherOf(document, "topic_firestore_id", "topicId");
    const bool topicSet = isMeaningfulCloudValue(topic);
    // The team is written when the document names it, even as null, or when a whole document has a
    // topic, because a topic without a team is then known to be no team's. A partial document with
    // just topicId says nothing of the team, so the team keys stay out.
    if (hasKey(document, "topicOrgId") || hasKey(document, "topic_org_id") || (isFullDocument && topicSet)) {
        const Json org = eitherOf(document, "topic_org_id", "topicOrgId");
        s["topic_org_id"] = org;
        s["topicOrgId"] = org;
        // A team's topic has no local id, so an id left from an earlier personal topic must not
        // survive beside it. For a personal topic topic_id is not touched here, as this mapping
        // has no way to look it up.
        if (!org.is_null()) s["topic_id"] = nullptr;
    }
    if (topicSet) {
        s["topic_firestore_id"] = topic;
        s["topicId"] = topic;
    } else if (isFullDocument) {
        // A whole document without a topic means the session has none, so all five keys are nulled
        // together, including a team written just above. In a partial document the missing topic
        // is merely unmentioned and nothing is cleared.
        for (const char *key : {"topic_firestore_id", "topicId", "topic_org_id", "topicOrgId", "topic_id"}) s[key] = nullptr;
    }

    if (const Json calendar = eitherOf(document, "calendar_context_json", "calendarContext"); isMeaningfulCloudValue(calendar))
        s["calendar_context_json"] = calendar.is_string() ? calendar : Json(calendar.dump());
    // Uses listOrJsonText instead of isMeaningfulCloudValue, so an empty list is written as "[]"
    // rather than skipped.
    if (const auto cleaned = listOrJsonText(eitherOf(document, "cleaned_transcript_segments", "cleanedTranscriptSegments")))
        s["cleaned_transcript_segments"] = *cleaned;
    if (hasKey(document, "transcript_segments") || hasKey(document, "transcriptSegments")) {
        if (const auto turns = listOrJsonText(eitherOf(document, "transcript_segments", "transcriptSegments"))) s["transcript_segments"] = *turns;
    }
    // Asked for only when the document names the map; if encodeCloudValue yields nothing, the key
    // is left out rather than nulled.
    if (hasKey(document, "speaker_map") || hasKey(document, "speakerMap")) {
        if (const auto map = SessionSpeakerMapTransport::encodeCloudValue(eitherOf(document, "speaker_map", "speakerMap"))) s["speaker_map"] = *map;
    }
    if (const Json &todos = field(document, "user_todos"); isMeaningfulCloudValue(todos)) {
        // Starts as the list itself, which stays the result when there is no state map or the list
        // cannot be normalized: the to-dos are then kept without the state instead of being lost.
        Json merged = todos;
        // The list as a list or as JSON text (the live upload's form): the state is laid over either.
        if ((todos.is_array() || todos.is_string()) && field(document, "todo_state").is_object()) {
            if (const auto list = session_todo_list::normalized(todos))
                merged = todo_state::mergeTodoState(*list, field(document, "todo_state"));
        }
        // Text is stored as it is, because dumping it would add quotes and escapes around JSON
        // that is already text.
        s["user_todos"] = merged.is_string() ? merged : Json(merged.dump());
    }
    {
        const auto snapshot = SessionCustomTypeHelpers::customSessionTypeSnapshot(document);
        auto typeId = SessionCustomTypeHelpers::customSessionTypeId(document);
        if (!typeId && snapshot) typeId = SessionCustomTypeHelpers::nullableString(field(*snapshot, "customSessionTypeId"));
        // The id and snapshot are written as a pair or not at all. The id may come from inside the
        // snapshot, so a snapshot alone can be enough, while an id alone is dropped.
        if (typeId && snapshot) {
            s["custom_session_type_id"] = typeId->toStdString();
            s["custom_session_type_snapshot"] = snapshot->dump();
        }
    }
    {
        const Json snapshot = contextSnapshotFromText(eitherOf(document, "sessionContextSnapshot", "session_context_snapshot"));
        // Just a map is stored; null from blank text, or a list or number that came through the
        // helper, leaves the key out.
        if (snapshot.is_object()) s["session_context_snapshot"] = snapshot.dump();
    }
    if (const Json modern = eitherOf(document, "has_modern_chat", "hasModernChat"); isMeaningfulCloudValue(modern)) {
        // Boolean true and the numbers 1 and 1.0 switch the flag on; 2 or the text "true" switch
        // it off. A value of false still writes an explicit 0, and only an empty or missing field
        // leaves both keys out.
        const bool on = modern == Json(true) || modern == Json(1) || modern == Json(1.0);
        s["has_modern_chat"] = on ? 1 : 0;
        s["hasModernChat"] = on;
    }
    mergeSessionTopicSuggestion(s, document);
    return s;
}

// The cloud list summary and a fetched cloud document, as sessions.
namespace {

// Folds missing, null and blank into one null, so callers need a single is_null() test: "  abc "
// gives "abc" and "   " gives null.
Json trimmedOrNull(const firebase::Value *v) {
    if (!v || v->isNull()) return nullptr;
    const QString text = textOf(cloudValueToJson(*v)).trimmed();
    return text.isEmpty() ? Json(nullptr) : Json(text.toStdString());
}

// Falls back to b when a is missing or null, but not when a is empty text. The result can still be
// a null pointer or a null value, so callers must allow for both.
const firebase::Value *either(const firebase::Map &data, const char16_t *a, const char16_t *b) {
    const firebase::Value *v = data.find(QStringView(a));
    return (v && !v->isNull()) ? v : data.find(QStringView(b));
}

// The type is tested before toBool(), so 1 and "true" count as false here, unlike with storedFlag.
bool exactlyTrue(const firebase::Value *v) { return v && v->type() == firebase::ValueType::Boolean && v->toBool(); }

}  // namespace

// Makes a row with a fixed base: fields the summary lacks get "", 0, false or null. The topic, the
// session type, the custom type and the transcript source are the exceptions and are left out when
// blank. The transcript itself is not written; has_transcript and has_cleaned_transcript tell
// whether there is one.
Json sessionOfListProjection(const firebase::Map &data, const QString &documentId, const QString &uid) {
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
    // The date is never empty: without a readable startTime it is the moment of the mapping, so it
    // may differ each time the same summary is mapped.
    s["date"] = (date.isEmpty() ? QDateTime::currentDateTime().toString(Qt::ISODateWithMs) : date).toStdString();
    s["duration"] = data.contains(u"duration") ? integerOf(data.value(u"duration")) : 0;
    s["title"] = text(u"title").toStdString();
    s["recap"] = text(u"recap").toStdString();
    s["meeting_minutes"] = text(u"meeting_minutes").toStdString();
    s["conversations"] = text(u"conversations").toStdString();
    const firebase::Value *notes = either(data, u"session_notes", u"sessionNotes");
    s["session_notes"] = notes ? textOf(cloudValueToJson(*notes)).toStdString() : std::string();
    s["calendar_context_json"] = calendarContextText(data.find(u"calendarContext"));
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
    // Sync counts as on unless the document says otherwise: a missing or null field gives true.
    // Once a value is there it must be boolean true, so false, 0 and even 1 give false.
    s["cloudSyncEnabled"] = (!sync || sync->isNull()) ? true : exactlyTrue(sync);
    const Json topic = trimmedOrNull(data.find(u"topicId"));
    // Left out when blank, while the team keys above are written even as null. A reader must
    // therefore not take the team keys as a sign that a topic is set.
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
        // The snapshot may come as a map or as JSON text. After these two lines it is either a map
        // or null, which the is_object() tests below rely on.
        if (snapshot.is_string()) snapshot = JsonVariant::parseText(snapshot.get<std::string>()).value_or(Json(nullptr));
        if (!snapshot.is_object()) snapshot = nullptr;
    }
    Json typeId = trimmedOrNull(either(data, u"customSessionTypeId", u"custom_session_type_id"));
    // The summary's own id goes first; the one inside the snapshot serves when that is missing or
    // blank. For example, no id beside {"customSessionTypeId":" x "} gives "x".
    if (typeId.is_null() && snapshot.is_object()) {
        const QString id = textOf(snapshot.value("customSessionTypeId", Json(nullptr))).trimmed();
        if (!id.isEmpty()) typeId = id.toStdString();
    }
    if (!typeId.is_null()) {
        s["custom_session_type_id"] = typeId;
        s["customSessionTypeId"] = typeId;
    }
    // Here the id and the snapshot are written independently, unlike in the mappings of whole
    // documents, which need both. The snake_case key holds the snapshot as text for the column,
    // the camelCase key the map itself.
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
    mergeSessionTopicSuggestion(s, suggestionSourceOf(data));
    return s;
}

namespace {

// Accepts a timestamp or ISO text and answers in local time. Text ending in "Z" is converted from
// UTC, text without a zone is read as local already. A number gives none, so milliseconds since
// the epoch are not understood here; localIsoFromMillis handles those for shared sessions.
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

// Ends early in two cases, missing data and topic ids of the wrong type. Past them each field has
// a fallback, so an empty map still gives a session. Unlike sessionOfCloudDocument, it takes the
// document as the whole truth and writes defaults for many fields that are missing.
std::optional<Json> sessionOfFetchedDocument(const std::optional<firebase::Map> &dataOrNone, const QString &id,
                                             const SessionDocumentContext &context) {
    if (!dataOrNone) {
        logger().w("Firestore session " + id + " returned null data");
        return std::nullopt;
    }
    const firebase::Map &data = *dataOrNone;
    const firebase::Value *topicValue = data.find(u"topicId");
    const firebase::Value *orgValue = data.find(u"topicOrgId");
    // Runs before anything is built, so a topicId such as the number 5 drops the whole document
    // instead of yielding a session that seems to have no topic. Missing and null ids pass and
    // mean "no topic".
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
    // The fallback covers a missing key only. A field that is present but null stays null, so
    // title, recap and conversations can be null as well as "".
    const auto asIs = [&](const char16_t *key, Json fallback) {
        const firebase::Value *v = data.find(key);
        return v ? cloudValueToJson(*v) : fallback;
    };

    std::optional<QDateTime> date = dateOf(data.find(u"startTime"));
    if (!date) {
        logger().w("Session " + id + " has no usable startTime; using endTime/updatedAt");
        // The fallbacks run in order and stop at the first readable date: endTime, then updatedAt,
        // then the present time below. An endTime of null with a readable updatedAt therefore
        // dates the session by its last update.
        date = dateOf(data.find(u"endTime"));
        if (!date) date = dateOf(data.find(u"updatedAt"));
    }
    if (!date) date = QDateTime::currentDateTime();

    qint64 duration = 0;
    if (const firebase::Value *v = data.find(u"duration")) {
        // Numbers keep their whole part; other values are read as text, where toLongLong() gives 0
        // on failure: "45" is 45, "45 min" is 0.
        if (v->type() == firebase::ValueType::Integer) duration = v->toInteger();
        else if (v->type() == firebase::ValueType::Double) duration = JsonVariant::truncatedInteger(v->toDouble());
        else duration = textOf(cloudValueToJson(*v)).trimmed().toLongLong();
    }
    const Json transcriptValue = asIs(u"transcript", Json(nullptr));
    // Both transcript fields go into the one transcript value; this mapping writes no separate
    // tempTranscript key.
    const QString transcript = normalizeTranscriptWithTemp(transcriptValue, text(u"tempTranscript"));
    const bool hasOrg = orgValue && orgValue->type() == firebase::ValueType::String;
    const bool hasTopic = topicValue && topicValue->type() == firebase::ValueType::String;

    Json s = Json::object();
    // The cloud id stands in both keys, so id is text here and not the number of a local row.
    s["id"] = id.toStdString();
    s["firestore_id"] = id.toStdString();
    // The owner given by the context outranks the document's userId, and that outranks the
    // signed-in user. The document's field wins by being present, even when empty; without a field
    // or a uid the owner is null.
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
    s["calendar_context_json"] = calendarContextText(data.find(u"calendarContext"));
    s["source_url"] = asIs(u"sourceUrl", Json(nullptr));
    s["session_notes"] = (data.find(u"session_notes") ? text(u"session_notes") : text(u"sessionNotes")).toStdString();
    s["cleaned_transcript"] = text(u"cleanedTranscript").toStdString();
    {
        const firebase::Value *v = data.find(u"cleanedTranscriptSegments");
        // Just a list is accepted, and the key is written as null otherwise. transcript_segments
        // further down follows another rule: without a list its key is left out.
        s["cleaned_transcript_segments"] = v && v->type() == firebase::ValueType::Array ? Json(cloudValueToJson(*v).dump()) : Json(nullptr);
    }
    {
        const firebase::Value *v = data.find(u"cleanedAt");
        // A timestamp is converted, while text is kept exactly as it came, without being parsed.
        // Empty text and other types give null.
        if (v && v->type() == firebase::ValueType::Timestamp) s["cleaned_at"] = cloudValueToJson(*v);
        else if (v && v->type() == firebase::ValueType::String && !v->toString().isEmpty()) s["cleaned_at"] = v->toString().toStdString();
        else s["cleaned_at"] = nullptr;
    }
    s["webConversations"] = asIs(u"webConversations", Json(nullptr));
    s["topic_firestore_id"] = hasTopic ? Json(topicValue->toString().toStdString()) : Json(nullptr);
    s["topicId"] = s["topic_firestore_id"];
    s["topic_id"] = nullptr;
    // The lookup is made for a personal topic only, since a team's topic has no local id. Without
    // a topic store, or when the store does not know the cloud id, topic_id stays null and
    // topic_firestore_id still names the topic.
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
    // Set without looking at the document's isActive, so a session still marked active in the
    // cloud does not appear as running here.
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
        bool modern = flag && session_helpers::storedFlag(cloudValueToJson(*flag));
        // A flag that is missing or off can still be overruled by the content: web conversations
        // with at least one entry and a blank legacy text mean modern chat. With one entry and
        // conversations " " the result is true; with conversations "Hi" it stays false.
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
        // Gathers both spellings under the camelCase keys, so the helpers below see one form
        // whichever the document used.
        Json raw = Json::object();
        if (const firebase::Value *v = either(data, u"customSessionTypeId", u"custom_session_type_id")) raw["customSessionTypeId"] = cloudValueToJson(*v);
        if (const firebase::Value *v = either(data, u"customSessionTypeSnapshot", u"custom_session_type_snapshot")) {
            raw["customSessionTypeSnapshot"] = cloudValueToJson(*v);
        }
        const auto snapshot = SessionCustomTypeHelpers::customSessionTypeSnapshot(raw);
        auto typeId = SessionCustomTypeHelpers::customSessionTypeId(raw);
        if (!typeId && snapshot) typeId = SessionCustomTypeHelpers::nullableString((*snapshot)["customSessionTypeId"]);
        // All four keys are written together or none: an id without a readable snapshot leaves the
        // session without a custom type.
        if (typeId && snapshot) {
            s["custom_session_type_id"] = typeId->toStdString();
            s["custom_session_type_snapshot"] = snapshot->dump();
            s["customSessionTypeId"] = typeId->toStdString();
            s["customSessionTypeSnapshot"] = *snapshot;
        }
    }
    if (const firebase::Value *v = either(data, u"session_context_snapshot", u"sessionContextSnapshot")) {
        const Json snapshot = contextSnapshotFromText(cloudValueToJson(*v));
        // The text form serves the column, the map form readers of the camelCase key. Neither is
        // written when the value is not a map.
        if (snapshot.is_object()) {
            s["session_context_snapshot"] = snapshot.dump();
            s["sessionContextSnapshot"] = snapshot;
        }
    }
    // The sharing keys exist only on a shared session, so their absence marks the user's own. The
    // owner may be null, but share metadata is left out when it is null.
    if (context.isShared) {
        s["is_shared"] = true;
        s["owner_id"] = context.ownerId ? Json(context.ownerId->toStdString()) : Json(nullptr);
        if (context.shareMeta && !context.shareMeta->is_null()) s["share_meta"] = *context.shareMeta;
    }
    mergeSessionTopicSuggestion(s, suggestionSourceOf(data));
    return s;
}


// A session shared with the user, as the sharing functions answer it.
namespace {

using firebase::Map;
using firebase::Value;

// No conversion takes place: a number where text is expected gives "", just like a missing field.
QString textIn(const Value *v) { return v && v->isString() ? v->toString() : QString(); }

Json textJson(const QString &s) { return Json(s.toStdString()); }

// Milliseconds since the epoch as ISO-8601 text of the local time, without a zone.
std::optional<QString> localIsoFromMillis(const Value *v) {
    // A timestamp value is not a number and gives none. The finite and range checks must come
    // before the cast, because casting NaN or a value beyond 64 bits is undefined. Zero and
    // negative values count as "no date", and 8.64e15 itself is still accepted.
    if (!v || !v->isNumber()) return std::nullopt;
    const double ms = v->toDouble();
    if (!std::isfinite(ms) || ms <= 0 || ms > 8.64e15) return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(ms)).toLocalTime().toString(Qt::ISODateWithMs);
}

// A list as JSON text; nothing for anything else.
std::optional<std::string> listText(const Value *v) {
    if (!v || !v->isArray()) return std::nullopt;
    return cloudValueToJson(*v).dump();
}

// Non-empty text decoded as JSON, or a list given directly: its map entries.
std::optional<Json> userTodos(const Value *v) {
    // None means there is no usable list: a missing field, blank or unreadable text, or JSON that
    // is not a list. An empty list is a different answer, which the caller does store.
    if (!v) return std::nullopt;
    Json list;
    if (v->isString()) {
        const QString text = v->toString();
        if (text.trimmed().isEmpty()) return std::nullopt;
        const std::optional<Json> decoded = JsonVariant::parseText(text.toStdString());
        if (!decoded || !decoded->is_array()) return std::nullopt;
        list = *decoded;
    } else if (v->isArray()) {
        list = cloudValueToJson(*v);
    } else {
        return std::nullopt;
    }
    // Entries that are not maps are dropped and the order of the rest is kept: [1,{"a":1}] gives
    // [{"a":1}], and [1] gives an empty list.
    Json out = Json::array();
    for (const Json &entry : list)
        if (entry.is_object()) out.push_back(entry);
    return out;
}

// Wider than the test in sessionOfCloudDocument: a number other than 0 counts, so 2 is on, and so
// does "true" in any case. Text is not trimmed, so " 1" is off.
bool modernChatFlag(const Value *v) {
    if (!v) return false;
    if (v->type() == firebase::ValueType::Boolean) return v->toBool();
    if (v->isNumber()) return v->toDouble() != 0;
    if (v->isString()) return v->toString().toLower() == QLatin1String("true") || v->toString() == QLatin1String("1");
    return false;
}

}  // namespace

std::optional<SharedSessionKey> sharedSessionKeyOf(const Json &entry) {
    const auto text = [&](const char *key) {
        const auto it = entry.is_object() ? entry.find(key) : entry.end();
        return it != entry.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    };
    // The map test comes first because value() throws on anything but a map. The flag must be
    // boolean true; 1 or "true" means the entry is not treated as shared.
    if (!entry.is_object() || entry.value("is_shared", Json()) != Json(true)) return std::nullopt;
    // user_id serves when owner_id is missing, empty or not text. Both parts of the key may end up
    // empty, so a returned key shows that the entry is shared, not that it can be looked up.
    QString owner = text("owner_id");
    if (owner.isEmpty()) owner = text("user_id");
    return SharedSessionKey{owner, text("firestore_id")};
}

// Reads times as milliseconds and text strictly as text. The owner given by the caller goes into
// both user_id and owner_id, whatever the document says, and several missing fields leave their
// keys out instead of writing null.
Json sessionOfSharedDocument(const firebase::Map &data, const QString &ownerId, const QString &sessionId, const std::optional<Json> &shareMeta,
                             const ResolveLocalTopicId &resolveLocalTopicId) {
    // The converted copy serves the helpers that read JSON; the original values are still used
    // where the cloud type decides, as for dates and flags.
    const Json dataJson = cloudValueToJson(Value(data));
    Json out = Json::object();
    out["id"] = textJson(sessionId);
    out["firestore_id"] = textJson(sessionId);
    out["user_id"] = textJson(ownerId);
    out["device_id"] = textJson(textIn(data.find(u"deviceId")));
    out["date"] = textJson(localIsoFromMillis(data.find(u"startTime")).value_or(Clock::instance().now().toLocalTime().toString(Qt::ISODateWithMs)));
    out["duration"] = data.contains(u"duration") ? integerOf(data.value(u"duration")) : 0;
    out["transcript"] = textJson(normalizeTranscriptWithTemp(dataJson.value("transcript", Json()), textIn(data.find(u"tempTranscript"))));
    const QString conversations = textIn(data.find(u"conversations"));
    out["conversations"] = textJson(conversations);
    out["title"] = textJson(textIn(data.find(u"title")));
    out["recap"] = textJson(textIn(data.find(u"recap")));
    // Read under meetingMinutes, whereas the other mappings here read meeting_minutes; the key
    // written is the same.
    out["meeting_minutes"] = textJson(textIn(data.find(u"meetingMinutes")));
    if (const Json calendar = calendarContextText(data.find(u"calendarContext")); !calendar.is_null()) out["calendar_context_json"] = calendar;
    const Value *notes = data.find(u"sessionNotes");
    // The second spelling is tried when the first is not text, so a null sessionNotes falls
    // through, but an empty one is kept as "".
    if (!notes || !notes->isString()) notes = data.find(u"session_notes");
    out["session_notes"] = textJson(textIn(notes));
    out["cleaned_transcript"] = textJson(textIn(data.find(u"cleanedTranscript")));
    if (auto segments = listText(data.find(u"cleanedTranscriptSegments"))) out["cleaned_transcript_segments"] = *segments;
    if (auto cleanedAt = localIsoFromMillis(data.find(u"cleanedAt"))) out["cleaned_at"] = textJson(*cleanedAt);
    if (const Value *web = data.find(u"webConversations")) out["webConversations"] = cloudValueToJson(*web);
    const Value *topic = data.find(u"topicId");
    const std::optional<QString> topicId = topic && topic->isString() ? std::optional<QString>(topic->toString()) : std::nullopt;
    // Without a resolver the topic_id key is absent, meaning nobody asked. With one it is present,
    // and null when no local topic was found. The resolver is also called when there is no topic,
    // so it must accept none.
    if (resolveLocalTopicId) {
        if (auto local = resolveLocalTopicId(topicId)) out["topic_id"] = *local;
        else out["topic_id"] = nullptr;
    }
    out["topic_firestore_id"] = topicId ? textJson(*topicId) : Json(nullptr);
    // Keeps the value as sent, even if it is not text, while topic_firestore_id above is text or
    // null. The two can therefore differ.
    out["topicId"] = topic ? cloudValueToJson(*topic) : Json(nullptr);
    // Stored as a list, where sessionOfCloudDocument stores JSON text, so readers of user_todos
    // have to accept both forms.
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
    if (const QString t = textIn(type).trimmed(); !t.isEmpty()) {
        out["session_type"] = textJson(t);
        out["sessionType"] = textJson(t);
    }
    // The snapshot is required and the id comes second: from the document, else from inside the
    // snapshot. If neither gives a non-empty id, all four keys are left out.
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
    // One spelling at most is handed on, chosen by presence: a null session_context_snapshot keeps
    // sessionContextSnapshot from being read.
    if (dataJson.contains("session_context_snapshot")) contextSource["session_context_snapshot"] = dataJson["session_context_snapshot"];
    else if (dataJson.contains("sessionContextSnapshot")) contextSource["sessionContextSnapshot"] = dataJson["sessionContextSnapshot"];
    if (const auto context = SessionContextHelpers::sessionContextSnapshot(contextSource)) {
        out["sessionContextSnapshot"] = context->toJsonMap();
        out["session_context_snapshot"] = context->toJsonString().toStdString();
    }
    if (const QString source = textIn(data.find(u"transcriptSource")).trimmed(); !source.isEmpty()) out["transcriptSource"] = textJson(source);
    bool modern = modernChatFlag(data.find(u"hasModernChat"));
    // Same inference as for a fetched document: web conversations with entries and a blank legacy
    // text mean modern chat, even if the flag was off.
    if (!modern) {
        const Value *web = data.find(u"webConversations");
        if (web && web->isArray() && !web->array().empty()) modern = conversations.trimmed().isEmpty();
    }
    out["hasModernChat"] = modern;
    out["has_modern_chat"] = modern ? 1 : 0;
    return out;
}

// Adds up what the session holds of its transcript, with 0 for a missing key or a session that is
// not a map. The segments may be there under both spellings and are counted once: sizes of 10 for
// transcript, 5 for tempTranscript and 20 for each spelling give 35, not 55.
qint64 heldTranscriptBytesOf(const Json &session) {
    if (!session.is_object()) return 0;
    const auto sizeOf = [&session](const char *key) -> qint64 {
        const auto it = session.find(key);
        return it == session.end() ? 0 : TranscriptWriteGuard::valueBytes(*it);
    };
    const auto rowSegments = session.find("transcript_segments");
    // A null under the row's spelling does not count as held, so the camelCase segments are
    // measured instead.
    const bool hasRowSegments = rowSegments != session.end() && !rowSegments->is_null();
    return sizeOf("transcript") + sizeOf("tempTranscript") +
           (hasRowSegments ? sizeOf("transcript_segments") : sizeOf("transcriptSegments"));
}

}  // namespace session_record

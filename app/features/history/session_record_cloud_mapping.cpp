// The session's cloud document forms and the merge of a local session with its cloud copy, over
// the plain text fields of the mapping.
#include "features/history/session_record_mapping.h"

#include "core/session/session_custom_type_helpers.h"
#include "core/session/session_helpers.h"
#include "core/session/todo_state.h"
#include "core/transcript/transcript_normalizer.h"
#include "features/history/session_history_sql.h"
#include "features/history/session_speaker_map_store.h"
#include "features/history/session_todo_list.h"
#include "runtime/json_variant.h"
#include "runtime/logger.h"

#include <QDateTime>

#include <set>
#include <stdexcept>

namespace session_record {

namespace {

using Json = nlohmann::ordered_json;
using session_helpers::field;
using session_helpers::textOf;

// The column's value, else its cloud twin's when the column is absent or null.
const Json &eitherOf(const Json &session, const char *column, const char *twin) {
    const Json &value = field(session, column);
    return value.is_null() ? field(session, twin) : value;
}

}  // namespace

// The cloud document of a session, as it arrives.
namespace {

bool hasKey(const Json &document, const char *key) { return document.is_object() && document.contains(key); }

// A list as its JSON text, text unchanged; none for anything else.
std::optional<Json> listOrJsonText(const Json &value) {
    if (value.is_string()) return value;
    if (value.is_array()) return Json(value.dump());
    return std::nullopt;
}

}  // namespace

bool isMeaningfulCloudValue(const Json &value) {
    if (value.is_null()) return false;
    if (value.is_string()) return !value.get_ref<const std::string &>().empty();
    if (value.is_array() || value.is_object()) return !value.empty();
    return true;
}

Json sessionOfCloudDocument(const QString &firestoreId, const Json &document, bool isFullDocument) {
    Json s = Json::object();
    s["firestore_id"] = firestoreId.toStdString();
    const QString transcript = normalizeTranscript(field(document, "transcript"));
    if (!transcript.isEmpty()) s["transcript"] = transcript.toStdString();
    const QString temp = normalizeTranscript(field(document, "tempTranscript"));
    if ((!transcript.isEmpty() && hasKey(document, "tempTranscript")) || (transcript.isEmpty() && !temp.isEmpty()))
        s["tempTranscript"] = temp.toStdString();
    for (const char *key : {"title", "recap", "duration", "meeting_minutes", "conversations", "icloudAudioKey", "icloudAudioSizeBytes",
                            "icloudAudioAvailable", "audio_file_path", "cloudSyncEnabled", "device_id", "is_shared", "owner_id",
                            "share_meta", "user_id", "webConversations"}) {
        if (isMeaningfulCloudValue(field(document, key))) s[key] = document[key];
    }
    if (isMeaningfulCloudValue(field(document, "deviceId"))) s["device_id"] = document["deviceId"];
    if (isMeaningfulCloudValue(field(document, "userId"))) s["user_id"] = document["userId"];
    if (const Json notes = eitherOf(document, "session_notes", "sessionNotes"); isMeaningfulCloudValue(notes)) s["session_notes"] = notes;
    if (const Json cleaned = eitherOf(document, "cleaned_transcript", "cleanedTranscript"); isMeaningfulCloudValue(cleaned))
        s["cleaned_transcript"] = cleaned;
    // Timestamps arrive as local ISO-8601 text (cloud values are converted on the way in).
    if (const Json &start = field(document, "startTime"); start.is_string() && !textOf(start).isEmpty()) s["date"] = start;
    if (hasKey(document, "isActive") && isMeaningfulCloudValue(document["isActive"])) s["is_active"] = document["isActive"];
    if (const Json type = eitherOf(document, "session_type", "sessionType"); isMeaningfulCloudValue(type)) s["session_type"] = type;

    // Topic.
    const Json topic = eitherOf(document, "topic_firestore_id", "topicId");
    const bool topicSet = isMeaningfulCloudValue(topic);
    if (hasKey(document, "topicOrgId") || hasKey(document, "topic_org_id") || (isFullDocument && topicSet)) {
        const Json org = eitherOf(document, "topic_org_id", "topicOrgId");
        s["topic_org_id"] = org;
        s["topicOrgId"] = org;
        if (!org.is_null()) s["topic_id"] = nullptr;
    }
    if (topicSet) {
        s["topic_firestore_id"] = topic;
        s["topicId"] = topic;
    } else if (isFullDocument) {
        for (const char *key : {"topic_firestore_id", "topicId", "topic_org_id", "topicOrgId", "topic_id"}) s[key] = nullptr;
    }

    if (const Json calendar = eitherOf(document, "calendar_context_json", "calendarContext"); isMeaningfulCloudValue(calendar))
        s["calendar_context_json"] = calendar.is_string() ? calendar : Json(calendar.dump());
    if (const auto cleaned = listOrJsonText(eitherOf(document, "cleaned_transcript_segments", "cleanedTranscriptSegments")))
        s["cleaned_transcript_segments"] = *cleaned;
    if (hasKey(document, "transcript_segments") || hasKey(document, "transcriptSegments")) {
        if (const auto turns = listOrJsonText(eitherOf(document, "transcript_segments", "transcriptSegments"))) s["transcript_segments"] = *turns;
    }
    if (hasKey(document, "speaker_map") || hasKey(document, "speakerMap")) {
        if (const auto map = SessionSpeakerMapTransport::encodeCloudValue(eitherOf(document, "speaker_map", "speakerMap"))) s["speaker_map"] = *map;
    }
    if (const Json &todos = field(document, "user_todos"); isMeaningfulCloudValue(todos)) {
        Json merged = todos;
        // The list as a list or as JSON text (the live upload's form): the state is laid over either.
        if ((todos.is_array() || todos.is_string()) && field(document, "todo_state").is_object()) {
            if (const auto list = session_todo_list::normalized(todos))
                merged = todo_state::mergeTodoState(*list, field(document, "todo_state"));
        }
        s["user_todos"] = merged.is_string() ? merged : Json(merged.dump());
    }
    {
        const auto snapshot = SessionCustomTypeHelpers::customSessionTypeSnapshot(document);
        auto typeId = SessionCustomTypeHelpers::customSessionTypeId(document);
        if (!typeId && snapshot) typeId = SessionCustomTypeHelpers::nullableString(field(*snapshot, "customSessionTypeId"));
        if (typeId && snapshot) {
            s["custom_session_type_id"] = typeId->toStdString();
            s["custom_session_type_snapshot"] = snapshot->dump();
        }
    }
    {
        Json snapshot = eitherOf(document, "sessionContextSnapshot", "session_context_snapshot");
        if (snapshot.is_string()) {
            const QString t = textOf(snapshot).trimmed();
            // Text nested too deeply to walk is no snapshot.
            if (t.isEmpty()) snapshot = nullptr;
            else if (t == "none") snapshot = Json{{"type", "none"}};
            else snapshot = JsonVariant::parseText(t.toStdString()).value_or(Json(nullptr));
        }
        if (snapshot.is_object()) s["session_context_snapshot"] = snapshot.dump();
    }
    if (const Json modern = eitherOf(document, "has_modern_chat", "hasModernChat"); isMeaningfulCloudValue(modern)) {
        const bool on = modern == Json(true) || modern == Json(1) || modern == Json(1.0);
        s["has_modern_chat"] = on ? 1 : 0;
        s["hasModernChat"] = on;
    }
    mergeSessionTopicSuggestion(s, document);
    return s;
}

// A local session merged with its cloud copy.
namespace {

const QStringList kPlaceholderTitles{QStringLiteral("Imported Audio Session"), QStringLiteral("Imported Transcript Session"),
                                     QStringLiteral("Session Summary")};

bool isRealTitle(const Json &title) {
    if (title.is_null()) return false;
    const QString t = textOf(title).trimmed();
    return !t.isEmpty() && !kPlaceholderTitles.contains(t);
}

bool missing(const Json &v) { return v.is_null(); }
bool blank(const Json &v) { return v.is_null() || textOf(v).trimmed().isEmpty(); }
bool empty(const Json &v) { return v.is_null() || textOf(v).isEmpty(); }

}  // namespace

// Local work that exists only on this device survives a merge with the cloud copy.
Json mergeLocalFieldsIntoSession(const Json &local, const Json &cloud) {
    // The cloud's fields, with the local speaker names and the cloud's combined (re-anchored when
    // both sides carry turns).
    Json merged = SessionSpeakerMapTransport::mergeCloudAppliedSession(local, cloud, true, false);
    const auto flag = [](const Json &m) {
        const Json &v = field(m, "has_modern_chat").is_null() ? field(m, "hasModernChat") : field(m, "has_modern_chat");
        return session_helpers::storedFlag(v);
    };
    if (flag(local) || flag(cloud)) {
        merged["has_modern_chat"] = 1;
        merged["hasModernChat"] = true;
    }
    if (!field(local, "id").is_null()) merged["id"] = local["id"];
    if (!field(local, "audio_file_path").is_null()) merged["audio_file_path"] = local["audio_file_path"];
    if (blank(field(cloud, "transcript")) && !field(local, "transcript").is_null()) merged["transcript"] = local["transcript"];
    if (!isRealTitle(field(cloud, "title")) && isRealTitle(field(local, "title"))) merged["title"] = local["title"];
    if (blank(field(cloud, "recap")) && !field(local, "recap").is_null()) merged["recap"] = local["recap"];
    if (empty(field(cloud, "conversations")) && !field(local, "conversations").is_null()) merged["conversations"] = local["conversations"];
    {
        const Json &d = field(cloud, "duration");
        if ((d.is_null() || (d.is_number() && d.get<double>() <= 0)) && !field(local, "duration").is_null()) {
            const Json &l = local["duration"];
            if (l.is_number()) merged["duration"] = JsonVariant::truncatedInteger(l.get<double>());
            else {
                bool ok = false;
                const qint64 v = textOf(l).trimmed().toLongLong(&ok);
                merged["duration"] = ok ? Json(v) : Json(nullptr);
            }
        }
    }
    if (missing(field(cloud, "user_todos"))) merged["user_todos"] = field(local, "user_todos");
    if (missing(field(cloud, "transcript_summary_state")) && !field(local, "transcript_summary_state").is_null()) {
        merged["transcript_summary_state"] = local["transcript_summary_state"];
    }
    if (empty(field(cloud, "transcript_segments")) && !empty(field(local, "transcript_segments"))) {
        merged["transcript_segments"] = local["transcript_segments"];
    }
    for (const char *key : {"meeting_minutes", "source_url", "calendar_context_json", "session_notes"}) {
        if (empty(field(cloud, key)) && !field(local, key).is_null()) merged[key] = local[key];
    }
    if (empty(field(cloud, "cleaned_transcript")) && !field(local, "cleaned_transcript").is_null()) {
        merged["cleaned_transcript"] = local["cleaned_transcript"];
        merged["cleaned_transcript_segments"] = field(local, "cleaned_transcript_segments");
    }
    if (blank(field(merged, "icloudAudioKey"))) {
        QString key = textOf(field(local, "icloud_audio_key")).trimmed();
        if (key.isEmpty()) key = textOf(field(local, "icloudAudioKey")).trimmed();
        if (!key.isEmpty()) {
            merged["icloud_audio_key"] = key.toStdString();
            merged["icloudAudioKey"] = key.toStdString();
        }
    }
    const bool cloudSyncOff = field(cloud, "cloudSyncEnabled").is_boolean() && !cloud["cloudSyncEnabled"].get<bool>();
    const bool shared = field(cloud, "is_shared").is_boolean() && cloud["is_shared"].get<bool>();
    if (cloudSyncOff && !shared) {
        merged["topic_org_id"] = field(local, "topic_org_id");
        merged["topicOrgId"] = field(local, "topic_org_id");
        merged["topic_id"] = field(local, "topic_id");
        merged["topic_firestore_id"] = field(local, "topic_firestore_id");
        if (!field(local, "topic_firestore_id").is_null()) merged["topicId"] = local["topic_firestore_id"];
        else merged.erase("topicId");
    }
    keepLocalOnlyTopicAfterCloudMerge(merged, local);
    keepProvenTopicOverPlaceholder(merged, local);
    mergeSessionTopicSuggestion(merged, cloud, local);
    if (field(local, "is_shared").is_boolean() && local["is_shared"].get<bool>()) {
        merged["is_shared"] = true;
        merged["owner_id"] = field(local, "owner_id");
        if (!field(local, "share_meta").is_null()) merged["share_meta"] = local["share_meta"];
    }
    QString type = session_helpers::sessionTypeOf(merged);
    if (type.isEmpty()) type = session_helpers::sessionTypeOf(local);
    session_helpers::setSessionTypeKeys(merged, type);
    if (field(merged, "session_context_snapshot").is_null() && field(merged, "sessionContextSnapshot").is_null()) {
        if (!field(local, "session_context_snapshot").is_null()) merged["session_context_snapshot"] = local["session_context_snapshot"];
    }
    // A cleanup made from other turns no longer fits the cloud's turns.
    if (!field(local, "transcript_segments").is_null() && !field(cloud, "transcript_segments").is_null()) {
        const auto decode = [](const Json &v) { return v.is_string() ? JsonVariant::parseText(v.get<std::string>()).value_or(Json(Json::value_t::discarded)) : v; };
        if (decode(local["transcript_segments"]) != decode(cloud["transcript_segments"])) {
            const bool cloudHasCleanup = field(cloud, "cleaned_transcript").is_string() && !textOf(cloud["cleaned_transcript"]).isEmpty();
            for (const char *key : {"cleaned_transcript", "cleaned_transcript_segments", "cleaned_at"}) {
                merged[key] = cloudHasCleanup ? field(cloud, key) : Json(nullptr);
            }
        }
    }
    return merged;
}


// The columns a cloud copy writes: the stored row's columns overlaid by the merged fields
// (speaker maps combined without re-anchoring), with the stored row's audio, minutes, real title
// and unresolved local topic kept.
Json cloudCopyColumns(const Json &merged, const std::optional<Json> &row, const QString &cloudId, bool hasSuggestedTopicColumn,
                      const QString &uid) {
    Json base = row ? SessionSpeakerMapTransport::mergeCloudAppliedSession(*row, merged, false, true) : merged;
    mergeSessionTopicSuggestion(base, merged);
    Json sql = prepareSessionSqliteRow(base, cloudId, hasSuggestedTopicColumn, uid);
    if (row) {
        if (field(sql, "audio_file_path").is_null()) sql["audio_file_path"] = field(*row, "audio_file_path");
        if (field(sql, "topic_org_id").is_null() && field(sql, "topic_id").is_null() && !blank(field(sql, "topic_firestore_id"))) {
            sql.erase("topic_id");
            logger().w("TOPIC_GUARD: Preserved existing local topic_id for firestore_id=" + cloudId + " (Firestore topicId=\"" +
                       textOf(sql["topic_firestore_id"]) + "\" could not be resolved to local int)");
        }
        const Json incoming = field(sql, "meeting_minutes"), stored = field(*row, "meeting_minutes");
        if (!(incoming.is_string() ? !textOf(incoming).trimmed().isEmpty() : !incoming.is_null())) {
            if (!blank(stored)) sql["meeting_minutes"] = stored;
            else if (incoming.is_null()) sql["meeting_minutes"] = stored;
        }
        if (isRealTitle(field(*row, "title")) && !isRealTitle(field(sql, "title"))) sql.erase("title");
    }
    static const std::set<std::string> clearable{"topic_id", "topic_firestore_id", "topic_org_id", "suggested_topic_id",
                                                 "session_type", "custom_session_type_id", "custom_session_type_snapshot"};
    for (auto it = sql.begin(); it != sql.end();) {
        if (it.value().is_null() && !clearable.count(it.key())) it = sql.erase(it);
        else ++it;
    }
    return sql;
}

void addUploadAllowance(Json &columns, const Json &merged) {
    setUploadAllowance(columns, !(field(merged, "cloudSyncEnabled").is_boolean() && !merged["cloudSyncEnabled"].get<bool>()));
}

void setUploadAllowance(Json &columns, bool allowed) { columns["cloud_upload_allowed"] = allowed ? 1 : 0; }

bool isDatedCloudDocument(const firebase::Map &document) {
    for (const char16_t *key : {u"startTime", u"endTime", u"updatedAt"})
        if (document.value(QStringView(key)).type() != firebase::ValueType::Null) return true;
    return false;
}

bool cloudDocumentAllowsUpload(const firebase::Map &document) {
    const firebase::Value own = document.value(u"cloudSyncEnabled");
    return !(own.type() == firebase::ValueType::Boolean && !own.toBool());
}


// The cloud document of a stored row, as the earlier sessions upload writes it.
namespace {

using firebase::Map;
using firebase::Timestamp;
using firebase::Value;
using session_history_sql::toCloudValue;

// A stored column as text (anything but text written out as JSON); empty when absent or null.
QString rowText(const Json &row, const char *key) {
    const auto it = row.find(key);
    if (it == row.end() || it->is_null()) return {};
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

bool present(const Json &row, const char *key) {
    const auto it = row.find(key);
    return it != row.end() && !it->is_null();
}

std::optional<Timestamp> parseDate(const QString &text) {
    if (text.trimmed().isEmpty()) return std::nullopt;
    if (auto exact = Timestamp::parseRfc3339(text)) return exact;
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid()) parsed = QDateTime::fromString(text, Qt::ISODate);
    if (!parsed.isValid()) return std::nullopt;
    return Timestamp::fromDateTime(parsed);
}

// A stored column that must hold a JSON map or list (text is decoded first).
Json decoded(const Json &value) {
    if (!value.is_string()) return value;
    return JsonVariant::parseText(value.get<std::string>()).value_or(Json(Json::value_t::discarded));
}
Json jsonMap(const Json &value) {
    const Json d = decoded(value);
    if (d.is_discarded() || !d.is_object()) throw std::invalid_argument("Invalid Session map field");
    return d;
}
Json jsonList(const Json &value) {
    const Json d = decoded(value);
    if (d.is_discarded() || !d.is_array()) throw std::invalid_argument("Invalid Session list field");
    return d;
}

// A stored session context snapshot: a map, or JSON text of one; none when blank or invalid.
std::optional<Json> contextSnapshotOf(const Json &value) {
    const Json d = decoded(value);
    if (d.is_discarded() || !d.is_object() || d.empty()) return std::nullopt;
    return d;
}

}  // namespace

firebase::Map cloudDocumentOfRow(const QString &uid, const Json &row) {
    Map out;
    auto setIf = [&](const char *cloudKey, const char *column) {
        if (present(row, column)) out.set(QString::fromLatin1(cloudKey), toCloudValue(row.at(column)));
    };
    auto textOrEmpty = [&](const char *key) { return present(row, key) ? toCloudValue(row.at(key)) : Value(QString()); };
    out.set(QStringLiteral("userId"), uid);
    const auto start = present(row, "date") && row.at("date").is_string() ? parseDate(rowText(row, "date")) : std::nullopt;
    if (!start) throw std::logic_error("Session date is missing");
    out.set(QStringLiteral("startTime"), *start);
    out.set(QStringLiteral("date"), toCloudValue(row.value("date", Json())));
    Value duration = qint64(0);
    if (present(row, "duration")) {
        const Json &d = row.at("duration");
        if (d.is_number_integer()) duration = d.get<qint64>();
        else if (d.is_number()) duration = JsonVariant::truncatedInteger(d.get<double>());
        else throw std::invalid_argument("Session duration is not a number");
    }
    out.set(QStringLiteral("duration"), duration);
    out.set(QStringLiteral("title"), textOrEmpty("title"));
    out.set(QStringLiteral("transcript"), normalizeTranscript(row.value("transcript", Json())));
    out.set(QStringLiteral("tempTranscript"), firebase::FieldValue::deleteField());
    out.set(QStringLiteral("recap"), textOrEmpty("recap"));
    setIf("meeting_minutes", "meeting_minutes");
    out.set(QStringLiteral("session_notes"), textOrEmpty("session_notes"));
    out.set(QStringLiteral("conversations"), textOrEmpty("conversations"));
    out.set(QStringLiteral("cloudSyncEnabled"), true);
    out.set(QStringLiteral("updatedAt"), firebase::FieldValue::serverTimestamp());
    setIf("deviceId", "device_id");
    setIf("sessionType", "session_type");
    setIf("sourceUrl", "source_url");
    if (present(row, "calendar_context_json")) out.set(QStringLiteral("calendarContext"), toCloudValue(jsonMap(row.at("calendar_context_json"))));
    if (present(row, "has_modern_chat")) out.set(QStringLiteral("hasModernChat"), row.at("has_modern_chat") == Json(1));
    setIf("cleanedTranscript", "cleaned_transcript");
    if (present(row, "cleaned_at")) {
        const auto at = row.at("cleaned_at").is_string() ? parseDate(rowText(row, "cleaned_at")) : std::nullopt;
        if (!at) throw std::invalid_argument("Session cleaned_at is not a date-time");
        out.set(QStringLiteral("cleanedAt"), *at);
    }
    if (present(row, "user_todos")) out.set(QStringLiteral("user_todos"), toCloudValue(jsonList(row.at("user_todos"))));
    const std::optional<SessionSpeakerMap> speakers = present(row, "speaker_map") ? SessionSpeakerMap::tryDecode(row.at("speaker_map")) : std::nullopt;
    if (present(row, "transcript_segments")) {
        const Json segments = jsonList(row.at("transcript_segments"));
        if (speakers) {
            out.set(QStringLiteral("transcriptSegments"), toCloudValue(segments));
        } else if (!segments.empty()) {
            logger().w(QStringLiteral("Skipping unpaired transcript segments in earlier Session upload"));
        }
    }
    if (speakers && present(row, "cleaned_transcript_segments")) {
        out.set(QStringLiteral("cleanedTranscriptSegments"), toCloudValue(jsonList(row.at("cleaned_transcript_segments"))));
    }
    if (speakers) out.set(QStringLiteral("speakerMap"), firebase::Value(SessionSpeakerMapTransport::toCloudMap(*speakers)));
    setIf("customSessionTypeId", "custom_session_type_id");
    if (present(row, "custom_session_type_snapshot")) {
        if (auto snapshot = SessionCustomTypeHelpers::snapshotFromUnknown(row.at("custom_session_type_snapshot"))) {
            out.set(QStringLiteral("customSessionTypeSnapshot"), toCloudValue(*snapshot));
        }
    }
    if (present(row, "session_context_snapshot")) {
        if (auto snapshot = contextSnapshotOf(row.at("session_context_snapshot"))) {
            out.set(QStringLiteral("sessionContextSnapshot"), toCloudValue(*snapshot));
        }
    }
    Map cleaned;
    for (const auto &[key, value] : out) {
        if (!value.isNull()) cleaned.set(key, value);
    }
    return cleaned;
}

}  // namespace session_record

// A local session merged with its cloud copy: the merged fields, the columns the copy writes over
// the stored row, the content a sparse row takes from it, and the new row's upload allowance.
#include "features/history/session_record_mapping.h"
#include "features/history/session_record_fields.h"

#include "core/session/session_helpers.h"
#include "features/history/session_speaker_map_store.h"
#include "runtime/json_variant.h"
#include "runtime/logger.h"

#include <set>

namespace session_record {

namespace {

using Json = nlohmann::ordered_json;
using fields::kTextFields;
using fields::TextField;
using session_helpers::field;
using session_helpers::textOf;

}  // namespace

// The fixed transcript columns come first, then the text fields flagged as body, then four context
// columns. sparseRowBodyUpdates walks this list, so a column added here also becomes one that a
// sparse row can be filled from.
std::vector<const char *> bodyColumns() {
    std::vector<const char *> columns{"transcript", "cleaned_transcript", "cleaned_transcript_segments", "transcript_segments", "speaker_map"};
    for (const TextField &f : kTextFields)
        if (f.body) columns.push_back(f.column);
    for (const char *column : {"user_todos", "calendar_context_json", "custom_session_type_snapshot", "session_context_snapshot"})
        columns.push_back(column);
    return columns;
}

namespace {

// "[]" and "{}" are matched as exact text, so an emptied list or map stored as text does not count
// as content. Values that are not text pass as soon as they are not null.
bool meaningfulBody(const Json &v) {
    if (v.is_null()) return false;
    if (v.is_string()) {
        const std::string &s = v.get_ref<const std::string &>();
        return !s.empty() && s != "[]" && s != "{}";
    }
    return true;
}

// Narrower than the test for incoming values: a stored "[]" is not empty here, so it stays as it
// is.
bool emptyOrNull(const Json &v) { return v.is_null() || (v.is_string() && v.get_ref<const std::string &>().empty()); }

// Returns a reference to one shared null when the key is absent, which avoids a copy and lets
// callers test a missing column and a NULL one alike. Otherwise the reference points into `row`
// and must not outlive it.
const Json &valueOf(const Json &row, const char *key) {
    static const Json null;
    const auto it = row.find(key);
    return it == row.end() ? null : *it;
}

}  // namespace

Json sparseRowBodyUpdates(const Json &existing, const Json &prepared) {
    Json updates = Json::object();
    // The transcript decides whether the row is sparse. Any value other than null, even "", leaves
    // the whole row untouched.
    if (!valueOf(existing, "transcript").is_null()) return updates;
    for (const char *column : bodyColumns()) {
        const Json &incoming = valueOf(prepared, column);
        // With `user_todos` stored as "", a prepared "[]" changes nothing, while a prepared "[1]"
        // is taken over.
        if (meaningfulBody(incoming) && emptyOrNull(valueOf(existing, column))) updates[column] = incoming;
    }
    return updates;
}

// A local session merged with its cloud copy.
namespace {

const QStringList kPlaceholderTitles{QStringLiteral("Imported Audio Session"), QStringLiteral("Imported Transcript Session"),
                                     QStringLiteral("Session Summary")};

// The text is trimmed before the comparison, which is case-sensitive: " Session Summary " is a
// placeholder, "session summary" is a real title.
bool isRealTitle(const Json &title) {
    if (title.is_null()) return false;
    const QString t = textOf(title).trimmed();
    return !t.isEmpty() && !kPlaceholderTitles.contains(t);
}

bool missing(const Json &v) { return v.is_null(); }
// Three strengths of absence are used below: `missing` accepts null alone, `empty` also "", and
// `blank` also text of spaces. Swapping them changes which cloud values give way to local ones.
bool blank(const Json &v) { return v.is_null() || textOf(v).trimmed().isEmpty(); }
bool empty(const Json &v) { return v.is_null() || textOf(v).isEmpty(); }

}  // namespace

// Local work that exists only on this device survives a merge with the cloud copy.
Json mergeLocalFieldsIntoSession(const Json &local, const Json &cloud) {
    // The cloud's fields, with the local speaker names and the cloud's combined (re-anchored when
    // both sides carry turns).
    Json merged = SessionSpeakerMapTransport::mergeCloudAppliedSession(local, cloud, true, false);
    // The snake_case key is read first, and the camelCase one counts when that is null.
    const auto flag = [](const Json &m) {
        const Json &v = field(m, "has_modern_chat").is_null() ? field(m, "hasModernChat") : field(m, "has_modern_chat");
        return session_helpers::storedFlag(v);
    };
    // One side having the modern chat is enough, so a cloud copy that lacks the flag cannot take
    // it away from the local session.
    if (flag(local) || flag(cloud)) {
        merged["has_modern_chat"] = 1;
        merged["hasModernChat"] = true;
    }
    if (!field(local, "id").is_null()) merged["id"] = local["id"];
    if (!field(local, "audio_file_path").is_null()) merged["audio_file_path"] = local["audio_file_path"];
    if (blank(field(cloud, "transcript")) && !field(local, "transcript").is_null()) merged["transcript"] = local["transcript"];
    // Both conditions matter: a local placeholder must not replace a cloud placeholder or an empty
    // cloud title.
    if (!isRealTitle(field(cloud, "title")) && isRealTitle(field(local, "title"))) merged["title"] = local["title"];
    if (blank(field(cloud, "recap")) && !field(local, "recap").is_null()) merged["recap"] = local["recap"];
    if (empty(field(cloud, "conversations")) && !field(local, "conversations").is_null()) merged["conversations"] = local["conversations"];
    {
        const Json &d = field(cloud, "duration");
        // A cloud duration of zero or below counts as unknown and yields to the local one, but a
        // cloud duration held as text is kept.
        if ((d.is_null() || (d.is_number() && d.get<double>() <= 0)) && !field(local, "duration").is_null()) {
            const Json &l = local["duration"];
            if (l.is_number()) merged["duration"] = JsonVariant::truncatedInteger(l.get<double>());
            else {
                bool ok = false;
                // Local text must be a whole number: " 90 " gives 90, while "12.5" fails to parse
                // and gives null.
                const qint64 v = textOf(l).trimmed().toLongLong(&ok);
                merged["duration"] = ok ? Json(v) : Json(nullptr);
            }
        }
    }
    // Tests for null alone, so a list emptied in the cloud stays emptied and the local to-dos do
    // not come back.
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
        // The segments move together with their text, even when null, so that local cleaned text
        // is never left beside the cloud's segments.
        merged["cleaned_transcript_segments"] = field(local, "cleaned_transcript_segments");
    }
    // The test reads the camelCase key of the merged session; a local key found under either
    // spelling is then written under both.
    if (blank(field(merged, "icloudAudioKey"))) {
        QString key = textOf(field(local, "icloud_audio_key")).trimmed();
        if (key.isEmpty()) key = textOf(field(local, "icloudAudioKey")).trimmed();
        if (!key.isEmpty()) {
            merged["icloud_audio_key"] = key.toStdString();
            merged["icloudAudioKey"] = key.toStdString();
        }
    }
    // Sync counts as off only for an explicit boolean false. An absent or null value leaves the
    // cloud's topic in charge.
    const bool cloudSyncOff = field(cloud, "cloudSyncEnabled").is_boolean() && !cloud["cloudSyncEnabled"].get<bool>();
    const bool shared = field(cloud, "is_shared").is_boolean() && cloud["is_shared"].get<bool>();
    if (cloudSyncOff && !shared) {
        // With sync off, the local topic replaces the cloud's, nulls included, so a topic removed
        // locally stays removed. `topicId` mirrors `topic_firestore_id` and is erased rather than
        // set to null when there is none.
        merged["topic_org_id"] = field(local, "topic_org_id");
        merged["topicOrgId"] = field(local, "topic_org_id");
        merged["topic_id"] = field(local, "topic_id");
        merged["topic_firestore_id"] = field(local, "topic_firestore_id");
        if (!field(local, "topic_firestore_id").is_null()) merged["topicId"] = local["topic_firestore_id"];
        else merged.erase("topicId");
    }
    keepLocalOnlyTopicAfterCloudMerge(merged, local);
    keepProvenTopicOverPlaceholder(merged, local);
    // Runs after the topic itself is settled, because a session that ends up with a topic must
    // carry no suggestion.
    mergeSessionTopicSuggestion(merged, cloud, local);
    if (field(local, "is_shared").is_boolean() && local["is_shared"].get<bool>()) {
        merged["is_shared"] = true;
        merged["owner_id"] = field(local, "owner_id");
        if (!field(local, "share_meta").is_null()) merged["share_meta"] = local["share_meta"];
    }
    // The local type fills in when the merged session yields none; the result is then written back
    // through one helper so the type keys agree.
    QString type = session_helpers::sessionTypeOf(merged);
    if (type.isEmpty()) type = session_helpers::sessionTypeOf(local);
    session_helpers::setSessionTypeKeys(merged, type);
    if (field(merged, "session_context_snapshot").is_null() && field(merged, "sessionContextSnapshot").is_null()) {
        if (!field(local, "session_context_snapshot").is_null()) merged["session_context_snapshot"] = local["session_context_snapshot"];
    }
    // A cleanup made from other turns no longer fits the cloud's turns.
    if (!field(local, "transcript_segments").is_null() && !field(cloud, "transcript_segments").is_null()) {
        // Turns may be held as JSON text or as a list. Parsing the text first lets both forms
        // compare by content, so differing whitespace does not count as a change.
        const auto decode = [](const Json &v) { return v.is_string() ? JsonVariant::parseText(v.get<std::string>()).value_or(Json(Json::value_t::discarded)) : v; };
        if (decode(local["transcript_segments"]) != decode(cloud["transcript_segments"])) {
            // This overrides the cleanup copied from the local session above. If the turns differ
            // and the cloud has no cleaned text, all three cleanup keys become null; otherwise all
            // three come from the cloud, even where one of them is null.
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
    // Starting from the stored row keeps its values in the base for fields the merged session does
    // not supply. A new row has nothing to overlay and uses the merged session directly.
    Json base = row ? SessionSpeakerMapTransport::mergeCloudAppliedSession(*row, merged, false, true) : merged;
    // No fallback is passed, so a suggestion can come from the merged session but not from the
    // stored row.
    mergeSessionTopicSuggestion(base, merged);
    Json sql = prepareSessionSqliteRow(base, cloudId, hasSuggestedTopicColumn, uid);
    if (row) {
        if (field(sql, "audio_file_path").is_null()) sql["audio_file_path"] = field(*row, "audio_file_path");
        // The cloud names a topic that has no local id here. A null `topic_id` would survive the
        // filter below and clear the stored link, so the column is dropped from the write instead.
        if (field(sql, "topic_org_id").is_null() && field(sql, "topic_id").is_null() && !blank(field(sql, "topic_firestore_id"))) {
            sql.erase("topic_id");
            logger().w("TOPIC_GUARD: Preserved existing local topic_id for firestore_id=" + cloudId + " (Firestore topicId=\"" +
                       textOf(sql["topic_firestore_id"]) + "\" could not be resolved to local int)");
        }
        const Json incoming = field(sql, "meeting_minutes"), stored = field(*row, "meeting_minutes");
        // Minutes that are null or blank never replace stored minutes with text in them. If the
        // stored ones are blank too, an incoming "" stays, while an incoming null takes the stored
        // value.
        if (!(incoming.is_string() ? !textOf(incoming).trimmed().isEmpty() : !incoming.is_null())) {
            if (!blank(stored)) sql["meeting_minutes"] = stored;
            else if (incoming.is_null()) sql["meeting_minutes"] = stored;
        }
        // Leaving the column out of the write keeps the real title already in the row.
        if (isRealTitle(field(*row, "title")) && !isRealTitle(field(sql, "title"))) sql.erase("title");
    }
    // For these columns null is a value to write, such as when a session loses its topic. In the
    // others null means nothing is known, so they are left out of the write.
    static const std::set<std::string> clearable{"topic_id", "topic_firestore_id", "topic_org_id", "suggested_topic_id",
                                                 "session_type", "custom_session_type_id", "custom_session_type_snapshot"};
    for (auto it = sql.begin(); it != sql.end();) {
        // Erasing invalidates the iterator, so the loop continues from the one `erase` returns and
        // advances by itself only when the entry stays.
        if (it.value().is_null() && !clearable.count(it.key())) it = sql.erase(it);
        else ++it;
    }
    return sql;
}

void addUploadAllowance(Json &columns, const Json &merged) {
    // Only an explicit false gives 0; a merged copy without `cloudSyncEnabled`, or with a value
    // that is not a boolean, gives 1.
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
    // Follows the same rule as addUploadAllowance, read from the cloud's own value type: an absent
    // or non-boolean setting allows the upload.
    return !(own.type() == firebase::ValueType::Boolean && !own.toBool());
}

}  // namespace session_record

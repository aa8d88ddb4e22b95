/*
 * Turns a saved session's map into its list form and answers questions about that form. Both
 * projectToListSession overloads take the same path: a map already in list form goes back
 * unchanged; otherwise the facts are read while the bodies are still there, the body keys are
 * dropped, and the facts are written in. The table in bodyKeys decides both what is stripped and
 * what counts as list form, so the two can't drift apart. The last function reads a map's filter
 * facts and checks each value's type before taking it.
 */
#include "features/history/session_record_list_form_ports.h"
#include "features/history/session_record_ports.h"

#include "core/session/session_helpers.h"
#include "runtime/json_variant.h"
#include "runtime/logger.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

namespace session_list_form {
namespace {

using session_helpers::field;
using session_helpers::textOf;

// Asked for every key of every list entry after each list change: a key is compared only with the
// body keys of its own length (at most five, most often one to three, each told apart by its first
// bytes), instead of being hashed.
bool isBodyKey(std::string_view key) {
    // Built once, on the first call. The views point into the string literals of bodyKeys, so they
    // stay valid for the whole run.
    static const std::vector<std::vector<std::string_view>> byLength = [] {
        std::vector<std::vector<std::string_view>> groups;
        for (const char *body : bodyKeys()) {
            const std::string_view name(body);
            // The index is the key's length: "recap" needs groups[5], so the table grows to at
            // least six groups. Lengths that no body key has keep an empty group.
            if (groups.size() <= name.size()) groups.resize(name.size() + 1);
            groups[name.size()].push_back(name);
        }
        return groups;
    }();
    // The longest body key has 28 characters, so the table has 29 groups. A longer key must be
    // turned away here, before it is used as an index past the end.
    if (key.size() >= byLength.size()) return false;
    const std::vector<std::string_view> &group = byLength[key.size()];
    return std::find(group.begin(), group.end(), key) != group.end();
}

// A text counts by its length alone: a single space or the text "[]" is content, while an empty
// array or object is not.
bool bodyHasContent(const Json &v) {
    if (v.is_null()) return false;
    if (v.is_string()) return !v.get_ref<const std::string &>().empty();
    if (v.is_array() || v.is_object()) return !v.empty();
    return !textOf(v).isEmpty();
}

// A body that is present overrules the flag: an empty transcript beside has_transcript true gives
// false. The flag is asked only when the map has none of the keys, as after an earlier stripping.
bool presenceProxy(const Json &map, std::initializer_list<const char *> keys, const char *flagKey) {
    bool anyPresent = false;
    for (const char *key : keys) {
        auto it = map.find(std::string_view(key));
        if (it == map.end()) continue;
        anyPresent = true;
        if (bodyHasContent(*it)) return true;
    }
    if (anyPresent) return false;
    return listFlag(field(map, flagKey));
}

}  // namespace

// Numbers must equal 1, so 1.0 is true and 2 is false. Null, arrays and objects are false.
bool listFlag(const Json &v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() == 1;
    if (v.is_string()) {
        const QString t = textOf(v).trimmed().toLower();
        return t == u"true" || t == u"1";
    }
    return false;
}

// A key added here is stripped by both projections, and a map that holds it no longer passes for
// list form.
const std::vector<const char *> &bodyKeys() {
    static const std::vector<const char *> keys{
        "transcript", "tempTranscript", "cleaned_transcript", "cleanedTranscript", "cleaned_transcript_segments",
        "cleanedTranscriptSegments", "transcript_segments", "transcriptSegments", "speaker_map", "speakerMap",
        "transcript_summary_state", "recap", "meeting_minutes", "conversations", "webConversations", "user_todos",
        "session_notes", "sessionNotes", "calendar_context_json", "source_url", "sourceUrl", "calendarContext",
        "custom_session_type_snapshot", "customSessionTypeSnapshot", "session_context_snapshot",
        "sessionContextSnapshot", "_rawData", "highlights"};
    return keys;
}

// The key alone decides, not its value: a map with "recap" set to null still holds a body key.
bool holdsBodyKey(const Json &session) {
    if (!session.is_object()) return false;
    for (auto it = session.begin(); it != session.end(); ++it) {
        if (isBodyKey(it.key())) return true;
    }
    return false;
}

// The snapshot's name comes first. The separate name keys are read only when the map has no
// snapshot key at all, not even one set to null.
QString customSessionTypeName(const Json &session, bool *hadSnapshotKey) {
    const bool hasKey = session.contains(std::string_view("custom_session_type_snapshot")) ||
                        session.contains(std::string_view("customSessionTypeSnapshot"));
    if (hadSnapshotKey) *hadSnapshotKey = hasKey;
    Json snapshot = field(session, "custom_session_type_snapshot");
    if (snapshot.is_null()) snapshot = field(session, "customSessionTypeSnapshot");
    // The snapshot may be an object or the JSON text of one. Text that can't be parsed becomes
    // null, so the session is still listed, just without a name from it.
    if (snapshot.is_string() && !textOf(snapshot).trimmed().isEmpty()) {
        try {
            snapshot = JsonVariant::parseTextOrThrow(snapshot.get<std::string>());
        } catch (const std::exception &e) {
            logger().w("Session list mapper ignored malformed custom Session type snapshot (" +
                       LogError::typeNameOf(e) + ")");
            snapshot = nullptr;
        }
    }
    if (snapshot.is_object()) {
        const QString name = textOf(field(snapshot, "name")).trimmed();
        if (!name.isEmpty()) return name;
    }
    // A snapshot key without a usable name gives an empty result even if a name key is filled.
    // applyListForm relies on this to clear the old name.
    if (hasKey) return {};
    QString name = textOf(field(session, "custom_session_type_name")).trimmed();
    if (name.isEmpty()) name = textOf(field(session, "customSessionTypeName")).trimmed();
    return name;
}

bool isListForm(const Json &session) {
    // The flags must be real booleans. A map with has_transcript 1 is not in list form yet, and
    // the projection rewrites the 1 to true.
    return !holdsBodyKey(session) && field(session, "has_transcript").is_boolean() && field(session, "has_cleaned_transcript").is_boolean();
}

bool holdsBodyKey(const SessionListRow &session) { return session.anyKey(isBodyKey); }

bool isListForm(const SessionListRow &session) {
    return !holdsBodyKey(session) && session.holdsBoolean("has_transcript") && session.holdsBoolean("has_cleaned_transcript");
}

namespace {

// What the list form keeps of the bodies a map holds: the presence flags and the type name.
struct ListFormFacts {
    bool hasTranscript = false;
    bool hasCleaned = false;
    // Tells an empty name that must clear the name keys from one that leaves them alone.
    bool hadSnapshotKey = false;
    QString name;
};

// Must run before any body key is removed, since the flags and the name are worked out from the
// bodies.
ListFormFacts listFormFactsOf(const Json &session) {
    ListFormFacts facts;
    facts.hasTranscript = presenceProxy(session, {"transcript", "tempTranscript"}, "has_transcript");
    facts.hasCleaned = presenceProxy(session, {"cleaned_transcript", "cleanedTranscript"}, "has_cleaned_transcript");
    facts.name = customSessionTypeName(session, &facts.hadSnapshotKey);
    return facts;
}

// Writes the facts into a map that holds no body key.
void applyListForm(Json &map, const ListFormFacts &facts) {
    map["has_transcript"] = facts.hasTranscript;
    map["has_cleaned_transcript"] = facts.hasCleaned;
    // Both spellings are written, so a reader of either finds the same name. Without a name, the
    // keys are erased only if a snapshot key was there.
    if (!facts.name.isEmpty()) {
        map["custom_session_type_name"] = facts.name.toStdString();
        map["customSessionTypeName"] = facts.name.toStdString();
    } else if (facts.hadSnapshotKey) {
        map.erase("custom_session_type_name");
        map.erase("customSessionTypeName");
    }
}

}  // namespace

Json projectToListSession(Json &&session) {
    if (!session.is_object() || isListForm(session)) return std::move(session);
    // The same map as the copy below, made in place: the other entries keep their order.
    const ListFormFacts facts = listFormFactsOf(session);
    Json::object_t &entries = session.get_ref<Json::object_t &>();
    // Erasing shifts the later entries forward and invalidates their iterators, so the loop goes
    // on from the one erase returns.
    for (auto it = entries.begin(); it != entries.end();) it = isBodyKey(it->first) ? entries.erase(it) : std::next(it);
    applyListForm(session, facts);
    return std::move(session);
}

Json projectToListSession(const Json &session) {
    if (!session.is_object() || isListForm(session)) return session;
    const ListFormFacts facts = listFormFactsOf(session);
    Json copy = Json::object();
    for (auto it = session.begin(); it != session.end(); ++it) {
        // The test comes before the copy, so the long texts are never duplicated.
        if (!isBodyKey(it.key())) copy[it.key()] = it.value();
    }
    applyListForm(copy, facts);
    return copy;
}

}  // namespace session_list_form

namespace session_record {

SessionFilterFacts filterFactsOf(const nlohmann::ordered_json &session) {
    SessionFilterFacts facts;
    if (!session.is_object()) return facts;
    const auto textAt = [&session](const char *key) -> std::optional<QString> {
        const auto it = session.find(std::string_view(key));
        if (it == session.end() || !it->is_string()) return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    };
    const auto notBlank = [&textAt](const char *key) {
        const std::optional<QString> text = textAt(key);
        return text && !text->trimmed().isEmpty();
    };
    const auto shared = session.find("is_shared");
    // Stricter than listFlag: only the boolean true counts, not 1 or "true".
    facts.shared = shared != session.end() && shared->is_boolean() && shared->get<bool>();
    const auto topicId = session.find("topic_id");
    // Any one of the three ids is enough: topic_id 0 with a non-blank topic_firestore_id is still
    // filed.
    facts.filed = (topicId != session.end() && topicId->is_number_integer() && topicId->get<qint64>() > 0) ||
                  notBlank("topic_firestore_id") || notBlank("topicId");
    facts.sessionType = textAt("session_type");
    if (const auto d = session.find("duration"); d != session.end() && d->is_number_integer()) facts.duration = d->get<qint64>();
    facts.date = textAt("date");
    return facts;
}

}  // namespace session_record

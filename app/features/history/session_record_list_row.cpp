/*
 * Answers the session questions for one entry of the loaded list. Most functions pick a few keys
 * into a small map and hand it to the overload of the same name for maps, so the rules are kept
 * there once. A key that such an overload reads but the pick leaves out would look absent, so the
 * two must change together.
 */
#include "features/history/session_record_ports.h"

#include "features/history/session_record_mapping.h"
#include "features/history/shared_session_mapping.h"

#include "core/session/session_helpers.h"

// Each reader takes from the entry only the keys the map reader reads, so that a pass over the
// whole list decodes a few fields per entry instead of every entry.
namespace session_record {

// An id that is missing, or held as text such as "12", gives no local id.
std::optional<qint64> localIdOf(const SessionListRow &session) {
    const std::optional<nlohmann::ordered_json> id = session.find("id");
    if (!id || !id->is_number_integer()) return std::nullopt;
    return id->get<qint64>();
}

// Only null gives no id here; an empty text is passed on as an empty id.
std::optional<QString> cloudIdOf(const SessionListRow &session) {
    const nlohmann::ordered_json id = session["firestore_id"];
    if (id.is_null()) return std::nullopt;
    return session_helpers::textOf(id);
}

QString listIdOf(const SessionListRow &session) { return listIdOf(session.pick({"id"})); }

bool hasCloudId(const SessionListRow &session, const QString &cloudId) { return session_helpers::textOf(session["firestore_id"]) == cloudId; }

// Compared as JSON values: 7 matches 7 and 7.0, but not the text "7".
bool hasLocalId(const SessionListRow &session, qint64 localId) { return session["id"] == nlohmann::ordered_json(localId); }

std::optional<QString> idTextOf(const SessionListRow &session) { return idTextOf(session.pick({"id"})); }

std::optional<QString> titleTextOf(const SessionListRow &session) { return titleTextOf(session.pick({"title"})); }

bool sharedAsOneIn(const SessionListRow &session) { return sharedAsOneIn(session.pick({"is_shared"})); }

std::optional<qint64> dateMsecsOf(const SessionListRow &session) { return dateMsecsOf(session.pick({"date"})); }

SessionFilterFacts filterFactsOf(const SessionListRow &session) {
    // These are the seven keys the map overload looks up.
    return filterFactsOf(session.pick({"is_shared", "topic_id", "topic_firestore_id", "topicId", "session_type", "duration", "date"}));
}

// Decodes the whole entry, so it costs more than the picking readers in a pass over the list.
SessionRecord recordOf(const SessionListRow &session) { return recordOf(session.toJson()); }

ListEntryFlags listEntryFlagsOf(const SessionListRow &entry) {
    return listEntryFlagsOf(entry.pick({"is_active", "is_pending_sync", "has_transcript", "has_cleaned_transcript", "audio_file_path", "duration"}));
}

std::optional<QString> customSessionTypeIdOf(const SessionListRow &session) {
    return customSessionTypeIdOf(session.pick({"custom_session_type_id", "customSessionTypeId"}));
}

nlohmann::ordered_json filingCopyOf(const SessionListRow &session) {
    return filingCopyOf(session.pick({"id", "firestore_id", "topic_id", "topic_firestore_id", "topicId", "topic_org_id", "topicOrgId"}));
}

// Works on the reduced copy, so only keys picked by filingCopyOf can count.
TopicFiling topicFilingIn(const SessionListRow &session) { return topicFilingIn(filingCopyOf(session)); }

StoredDate storedDateOf(const SessionListRow &session) { return storedDateOf(session.pick({"date"})); }

}  // namespace session_record

// Only the boolean true passes the first test; an entry with is_shared 1 gets no key.
std::optional<SharedSessionKey> sharedSessionKey(const SessionListRow &entry) {
    // Most entries are the user's own: only a share is read further.
    if (entry["is_shared"] != nlohmann::ordered_json(true)) return std::nullopt;
    return sharedSessionKey(entry.pick({"is_shared", "owner_id", "user_id", "firestore_id"}));
}

namespace session_record {

}  // namespace session_record

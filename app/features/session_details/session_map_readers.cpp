#include "features/session_details/session_map_readers.h"

#include "core/session/session_helpers.h"
#include "features/history/ports.h"
#include "runtime/json_variant.h"
#include "runtime/logger.h"

#include <exception>

namespace session_details {

using session_helpers::field;
using session_helpers::textOf;

namespace {

// Longest date text handed to the date parser; anything longer is no date.
constexpr qsizetype kMaxDateTextLength = 64;

// Only a real boolean true counts; a text such as "true" does not flag the map.
bool isProjectionFlagged(const Json &map) {
    const Json &flag = field(map, "_is_session_list_projection");
    return flag.is_boolean() && flag.get<bool>();
}

}  // namespace

// Null and empty text both mean "no id", so callers need a single check.
std::optional<QString> normalizedSessionId(const Json &value) {
    if (value.is_null()) return std::nullopt;
    QString text = textOf(value);
    if (text.isEmpty()) return std::nullopt;
    return text;
}

// Unlike normalizedSessionId(), an empty text is returned as a present, empty value; only null
// gives none.
std::optional<QString> textAt(const Json &map, const char *key) {
    const Json &value = field(map, key);
    if (value.is_null()) return std::nullopt;
    return textOf(value);
}

bool hasSessionIdentity(const Json &localId, const Json &cloudId) {
    return normalizedSessionId(cloudId).has_value() || normalizedSessionId(localId).has_value();
}

bool matchesSessionIdentity(const Json *map, const Json &localId, const Json &cloudId) {
    return matchesSessionIdentity(map, normalizedSessionId(localId), normalizedSessionId(cloudId));
}

bool matchesSessionIdentity(const Json *map, const std::optional<QString> &localId, const std::optional<QString> &cloudId) {
    if (!map || !map->is_object()) return false;
    const auto nonEmpty = [](const std::optional<QString> &id) { return id && !id->isEmpty() ? id : std::nullopt; };
    const auto wantedCloud = nonEmpty(cloudId);
    const auto mapCloud = nonEmpty(session_record::cloudIdOf(*map));
    // When both sides have a cloud id it alone decides. Wanted cloud "a" and local "7" against a
    // map with cloud "b" and local "7" is no match; were the map's cloud id absent, the local ids
    // would be compared and match.
    if (wantedCloud && mapCloud) return *wantedCloud == *mapCloud;
    const auto wantedLocal = nonEmpty(localId);
    const auto mapLocal = nonEmpty(session_record::idTextOf(*map));
    if (wantedLocal && mapLocal) return *wantedLocal == *mapLocal;
    return false;
}

Json sessionIdValue(const SessionRecord &session) {
    if (session.localId) return Json(*session.localId);
    if (session.idText) return Json(session.idText->toStdString());
    return Json();
}

Json storedDurationValue(const SessionRecord &session) {
    return session.durationAsStored ? Json(session.durationAsStored->toStdString()) : Json();
}

// Plain text goes before parts here, while parseTranscriptData() looks at the parts first. Null
// when the record has neither.
Json storedTranscriptValue(const SessionRecord &session) {
    if (session.transcriptText) return Json(session.transcriptText->toStdString());
    return session.transcriptParts.value_or(Json());
}

// A map flagged as a list projection is refused even when it holds a body key.
bool hasSessionBodyShape(const Json &map) {
    if (!map.is_object() || isProjectionFlagged(map)) return false;
    return session_list_form::holdsBodyKey(map);
}

Json projectedMetadata(const Json &map) {
    if (!map.is_object()) return Json::object();
    Json projected = session_list_form::projectToListSession(map);
    // The flag must not travel on: overlaid onto a full session it would make
    // hasSessionBodyShape() refuse the merged map.
    if (projected.is_object()) projected.erase("_is_session_list_projection");
    return projected;
}

// The merge is shallow, and null overwrites too: {a: 1, b: 2} under {b: null, c: 3} gives {a: 1,
// b: null, c: 3}. Nested objects are replaced whole.
Json overlaid(const Json &base, const Json &over) {
    Json result = base.is_object() ? base : Json::object();
    if (!over.is_object()) return result;
    for (auto it = over.begin(); it != over.end(); ++it) result[it.key()] = it.value();
    return result;
}

TranscriptSplit parseTranscriptData(const Json &map) {
    TranscriptSplit split;
    try {
        const SessionRecord session = session_record::recordOf(map);
        // The literal text "null" counts as no temporary transcript.
        if (session.tempTranscript && *session.tempTranscript != u"null") split.temp = *session.tempTranscript;
        if (session.transcriptParts) {
            QStringList parts;
            for (const Json &item : *session.transcriptParts) {
                // Numbers and booleans still pass as text; nulls and nested values are skipped.
                // The trim below only tests for blank parts, and the kept ones are joined with
                // their own spacing.
                if (item.is_null() || item.is_object() || item.is_array()) continue;
                const QString text = textOf(item);
                if (!text.trimmed().isEmpty()) parts.push_back(text);
            }
            split.transcript = parts.join(u' ');
        } else if (session.transcriptText) {
            QString text = *session.transcriptText;
            // Text that already ends in the temporary part loses that tail, so
            // completedTranscriptFromSession() does not show it twice: "hello wor" with temp "wor"
            // splits into "hello" and "wor", which join back to "hello wor".
            if (!split.temp.isEmpty() && text.endsWith(split.temp)) text.chop(split.temp.size());
            split.transcript = text.trimmed();
        }
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Error parsing transcript data: ") + LogError::typeNameOf(e));
        // A temporary part read before the failure is kept; only the main transcript is dropped.
        split.transcript.clear();
    }
    return split;
}

QString completedTranscriptFromSession(const Json &map) {
    const TranscriptSplit split = parseTranscriptData(map);
    if (split.temp.isEmpty()) return split.transcript.trimmed();
    return (split.transcript + u' ' + split.temp).trimmed();
}

// The prefixes keep equal ids of different kinds apart: cloud "7" gives "fs:7", local "7" gives
// "local:7". A session that gains a cloud id therefore changes its key.
std::optional<QString> sessionCacheKey(const Json &map) {
    if (const auto cloud = session_record::cloudIdOf(map); cloud && !cloud->isEmpty()) return QStringLiteral("fs:") + *cloud;
    if (const auto local = session_record::idTextOf(map); local && !local->isEmpty()) return QStringLiteral("local:") + *local;
    return std::nullopt;
}

std::optional<QString> normalizeMeetingTypeIdentifier(const QString &raw, const std::vector<MeetingTypeCandidate> &candidates) {
    const QString trimmed = raw.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    const QString lowered = trimmed.toLower();
    for (const auto &candidate : candidates) {
        // Ids must match exactly, names in any letter case; the first candidate that fits wins.
        if (candidate.id == trimmed || candidate.name.toLower() == lowered) return candidate.id;
    }
    QString slug;
    slug.reserve(lowered.size());
    bool inRun = false;
    for (const QChar c : lowered) {
        // Only ASCII letters and digits survive, and each run of other characters becomes one
        // underscore, at the ends too: "1:1 Sync-up!" gives "1_1_sync_up_".
        const bool keep = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
        if (keep) {
            slug.push_back(c);
            inRun = false;
        } else if (!inRun) {
            slug.push_back(u'_');
            inRun = true;
        }
    }
    if (slug.isEmpty()) return std::nullopt;
    return slug;
}

std::optional<QString> extractSessionType(const Json &map, const std::vector<MeetingTypeCandidate> &candidates) {
    if (!map.is_object()) return std::nullopt;
    const std::optional<QString> type = session_record::sessionTypeTextOf(map);
    if (!type) return std::nullopt;
    return normalizeMeetingTypeIdentifier(*type, candidates);
}

std::optional<Json> resolveSessionIdentifierForUpdate(const Json &map) {
    const SessionRecord session = session_record::recordOf(map);
    if (session.localId) return Json(*session.localId);
    // Only an id stored as text qualifies, not one merely converted to text. The flag has to imply
    // that idText is set, as it is dereferenced right after; the same goes for the cloud id below.
    if (session.idIsText && !session.idText->isEmpty()) return Json(session.idText->toStdString());
    if (session.firestoreIdIsText && !session.firestoreId->isEmpty()) return Json(session.firestoreId->toStdString());
    return std::nullopt;
}

bool hasModernChat(const Json &map) { return session_record::recordOf(map).hasModernChat; }

// Falls back to `now` for a date that is absent, too long or not parseable, so the caller gets a
// date without a further check.
QDateTime sessionDateOrNow(const Json &map, const QDateTime &now) {
    const std::optional<QString> date = session_record::recordOf(map).dateText;
    if (!date || date->size() > kMaxDateTextLength) return now;
    return session_helpers::parseSessionDate(Json(date->toStdString())).value_or(now);
}

// The length test of 4 keeps the two underscore pairs from overlapping: "___" is allowed, "____"
// is not. The size limit counts UTF-8 bytes, so an accented letter can weigh two.
bool isUsableLinkSessionId(const QString &id) {
    // "." and ".." would step out of the sessions collection once in a document path; "__…__"
    // names are the cloud's own.
    if (id == u"." || id == u".." || (id.size() >= 4 && id.startsWith(u"__") && id.endsWith(u"__"))) return false;
    return !id.isEmpty() && !id.contains(u'/') && id.toUtf8().size() <= kMaxLinkSessionIdBytes;
}

// A single key may be of either kind, so a differing cloud id does not rule out a match on the
// local one, unlike in matchesSessionIdentity().
bool matchesSessionKey(const Json &map, const QString &sessionId) {
    if (!map.is_object()) return false;
    if (const auto cloud = session_record::cloudIdOf(map); cloud && *cloud == sessionId) return true;
    const auto local = session_record::idTextOf(map);
    return local && *local == sessionId;
}

std::optional<Json> freshestSessionMap(const std::optional<QString> &sessionId, bool isActive,
                                       const std::optional<Json> &lastSessionData, const SessionMapSources &sources) {
    // Without an id there is nothing to match the sources against, so one map is returned as it is
    // and nothing is merged.
    if (!sessionId) return isActive ? sources.currentSession : lastSessionData;
    std::optional<Json> listed;
    if (sources.sessionList) {
        for (const SessionListRow &entry : *sources.sessionList) {
            // Rows are compared on their two id fields, and only the first match is turned into a
            // full map.
            if (matchesSessionKey(entry.pick({"id", "firestore_id"}), *sessionId)) {
                listed = entry.toJson();
                break;
            }
        }
    }
    const Json *listEntry = listed ? &*listed : nullptr;
    // The last known data is the bottom layer and its id is not compared, so it has to belong to
    // this session already. The result is empty only if it is absent and no source matches.
    std::optional<Json> result = lastSessionData;
    const auto overlay = [&result](const Json &map) { result = overlaid(result.value_or(Json::object()), map); };
    // Each later layer overwrites the keys it shares with the ones before, so this order sets
    // precedence: current, selected, followed, then the list entry's metadata. The selected map
    // joins only when it holds a body key.
    if (isActive && sources.currentSession && matchesSessionKey(*sources.currentSession, *sessionId)) overlay(*sources.currentSession);
    if (sources.selectedSession && matchesSessionKey(*sources.selectedSession, *sessionId) &&
        session_list_form::holdsBodyKey(*sources.selectedSession))
        overlay(*sources.selectedSession);
    if (sources.followedSession && matchesSessionKey(*sources.followedSession, *sessionId)) overlay(*sources.followedSession);
    if (listEntry) overlay(projectedMetadata(*listEntry));
    return result;
}

Json readUserTodos(const Json &map, bool *invalid) {
    if (invalid) *invalid = false;
    const Json *held = session_record::userTodosHeldIn(map);
    Json list = held ? *held : Json();
    if (list.is_string()) {
        const std::string text = list.get<std::string>();
        // Empty text is a valid empty list. Text that does not parse becomes a discarded value,
        // neither array nor null, so it ends up reported as invalid below.
        list = text.empty() ? Json::array() : JsonVariant::parseText<Json>(text).value_or(Json(Json::value_t::discarded));
    }
    Json todos = Json::array();
    if (list.is_array()) {
        for (const Json &item : list)
            if (item.is_object()) todos.push_back(item);
    } else if (!list.is_null() && invalid) {
        *invalid = true;
    }
    return todos;
}

}  // namespace session_details

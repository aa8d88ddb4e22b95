#pragma once

// Pure readers over the session maps the details overlay shows: identities, the full-versus-list
// test, the transcript split, the built-in type's normalised id and the freshest copy of a session
// assembled from the live-session sources. Every reader accepts any JSON value and never throws.
#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/session/session_list_row.h"

#include "features/history/ports.h"

namespace session_details {

using Json = nlohmann::ordered_json;

// A value's text form; none for an absent or null value and for an empty text.
std::optional<QString> normalizedSessionId(const Json &value);
// The value under `key` as text (numbers and booleans written out); none when absent or null.
std::optional<QString> textAt(const Json &map, const char *key);
// A map matches a requested (local id, cloud id) pair when both cloud ids are set and equal, else
// when both local ids are set and equal; a missing map never matches.
bool matchesSessionIdentity(const Json *map, const Json &localId, const Json &cloudId);
// The same with the requested ids given as text (an empty text counts as none).
bool matchesSessionIdentity(const Json *map, const std::optional<QString> &localId, const std::optional<QString> &cloudId);
bool hasSessionIdentity(const Json &localId, const Json &cloudId);
// The session's id as the store's calls take it: the integer local id, else the id's text; null
// without either.
Json sessionIdValue(const SessionRecord &session);
// A record's "duration" in the form the whole-minute readers take: its stored text, else null.
Json storedDurationValue(const SessionRecord &session);
// The record's "transcript" as the transcript readers take it: its text, its list of parts, else null.
Json storedTranscriptValue(const SessionRecord &session);
// A full session (not a list projection): holds a body key and is not flagged as a projection.
bool hasSessionBodyShape(const Json &map);
// The list projection of a map without its projection flag.
Json projectedMetadata(const Json &map);
// A copy of `base` with every key of `over` written over it.
Json overlaid(const Json &base, const Json &over);

struct TranscriptSplit {
    QString transcript;
    QString temp;
};
// Splits a session map into its stored transcript and its interim text. An interim text "null"
// counts as none.
TranscriptSplit parseTranscriptData(const Json &map);
// The stored transcript, then one space and the interim text when there is one, trimmed.
QString completedTranscriptFromSession(const Json &map);

// The key under which the overlay remembers a session's type: "fs:<cloud id>", else
// "local:<local id>"; none without either.
std::optional<QString> sessionCacheKey(const Json &map);

struct MeetingTypeCandidate {
    QString id;
    QString name;
};
// A built-in session type as its id: an exact id or a case-insensitive name of the candidates, else
// the text lower-cased with every run outside a-z and 0-9 made one "_". None for a blank text.
std::optional<QString> normalizeMeetingTypeIdentifier(const QString &raw, const std::vector<MeetingTypeCandidate> &candidates);
// The normalised type under `session_type` (or `sessionType` when that key is absent); a value
// that is not text counts as no type.
std::optional<QString> extractSessionType(const Json &map, const std::vector<MeetingTypeCandidate> &candidates);
// The identifier a title or date save hands to the store: an integer or non-empty text `id`, else
// a non-empty text `firestore_id`, else none.
std::optional<Json> resolveSessionIdentifierForUpdate(const Json &map);
// The session's to-dos from `user_todos` (a list or its JSON text), map entries only; an empty list
// for anything else, with `invalid` set when the value was present but not a list.
Json readUserTodos(const Json &map, bool *invalid = nullptr);

// Whether the session's chat is stored in the modern form (`has_modern_chat` or `hasModernChat`,
// read as a stored flag: true, a number other than 0, or the text true, 1 or yes).
bool hasModernChat(const Json &map);
// The session's `date`; `now` when it is absent or unreadable.
QDateTime sessionDateOrNow(const Json &map, const QDateTime &now);

// Longest session id a link may carry, in UTF-8 bytes (the cloud's document id bound).
inline constexpr int kMaxLinkSessionIdBytes = 1500;
// A link's session id can name a document: not empty, no "/", not "." or "..", not "__…__",
// within the bound.
bool isUsableLinkSessionId(const QString &id);

// The sources of the freshest copy of one session, as the live-session services hold them.
struct SessionMapSources {
    const SessionList *sessionList = nullptr;
    std::optional<Json> currentSession;
    std::optional<Json> selectedSession;
    std::optional<Json> followedSession;
};
// A map belongs to the session `sessionId` when its `firestore_id` text, else its `id` text, equals it.
bool matchesSessionKey(const Json &map, const QString &sessionId);
// The freshest map of the session `sessionId`: the kept copy, then the live row (when `isActive`),
// the selected session (only when it holds a body), the followed session, and last the list
// entry's projection, each written over the one before.
std::optional<Json> freshestSessionMap(const std::optional<QString> &sessionId, bool isActive,
                                       const std::optional<Json> &lastSessionData, const SessionMapSources &sources);

}  // namespace session_details

#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

#include <nlohmann/json.hpp>

#include "core/session/session_list_row.h"

// Pure helpers over session maps: identity, dates and the merge of two maps of one session.
namespace session_helpers {

using Json = nlohmann::ordered_json;

// The cloud id when it is set, else the local id as text; none without either.
std::optional<QString> sessionIdentifierFromMap(const Json &session);
std::optional<QString> sessionIdentifierFromMap(const SessionListRow &session);
// The same from a session's two id values (null when the map has no such key).
std::optional<QString> sessionIdentifierFrom(const Json &cloudId, const Json &localId);
// A session date (ISO-8601 text, a date alone, a blank for the T, fractions and offsets); none
// with a logged warning when it does not parse.
std::optional<QDateTime> parseSessionDate(const Json &value);
// parseSessionDate(value) as milliseconds since the epoch. The stored form (a date and a time to
// the second or millisecond, "Z", an offset or none) is read without the general parser; the
// result is the same.
std::optional<qint64> sessionDateMsecs(const Json &value);
// The text form of a value: text as it is, numbers and booleans written out, null empty.
QString textOf(const Json &value);
// Stored flags read leniently: a boolean, a number other than 0, or the text true, 1 or yes.
bool storedFlag(const Json &value);
// The value under `key`, or null.
const Json &field(const Json &map, const char *key);
// Null, empty text, an empty list or an empty map.
bool isEmptyValue(const Json &value);
int contentScore(const Json &session);
// The session's type, trimmed: "session_type", else the cloud's "sessionType" (empty when neither).
QString sessionTypeOf(const Json &session);
// Writes `type` under both spellings, or removes both when it is empty.
void setSessionTypeKeys(Json &session, const QString &type);
// Merges two maps of the same session: the richer (else newer) one wins, gaps are filled from
// the other, a whole-number local id survives.
Json mergeSessionMaps(const Json &first, const Json &second);
// Deep equality of two session maps, ignoring is_active and is_pending_sync (1 equals 1.0).
bool sessionMapsAreEqual(const Json &first, const Json &second);
// A session id taken from a link: the part before "?", percent-decoded, trimmed, without
// leading and trailing "/". Empty when nothing usable remains or the bytes are not UTF-8.
QString normalizeSessionId(const QString &text);
// The updated value when it is meaningful (not null, not blank text), else the existing one when
// it is, else the updated one (or the existing one when the updated is null).
Json preferUpdatedIfMeaningful(const Json &updated, const Json &existing);

}  // namespace session_helpers

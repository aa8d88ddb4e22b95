#pragma once

#include <QString>

#include <vector>

#include <nlohmann/json.hpp>

#include "core/session/session_list_row.h"

// The list form of a saved session: its map without the body fields, with flags saying whether
// it has a transcript. The session list, the details screen and the store share these rules.
namespace session_list_form {

using Json = nlohmann::ordered_json;

// The 28 keys a list-form map never holds.
const std::vector<const char *> &bodyKeys();
bool holdsBodyKey(const Json &session);
// The map itself when it is already in list form, else a stripped copy with the presence flags
// `has_transcript` and `has_cleaned_transcript` computed; the argument is never changed.
Json projectToListSession(const Json &session);
// The same for a map the caller gives up: it is handed back, stripped in place when it must be,
// without a copy.
Json projectToListSession(Json &&session);
// Whether the map is in list form already: no body key, both presence flags booleans.
bool isListForm(const Json &session);
// The same of an entry of the loaded list, without decoding its values.
bool holdsBodyKey(const SessionListRow &session);
bool isListForm(const SessionListRow &session);
// The custom session type name a map carries (from its snapshot or its name keys); empty when none.
QString customSessionTypeName(const Json &session, bool *hadSnapshotKey = nullptr);
// A list flag as the list reads it: a boolean, the number 1, or the text true or 1.
bool listFlag(const Json &value);

}  // namespace session_list_form

#pragma once

#include "core/models/session_context_snapshot.h"

#include <QString>

#include <firebase/value.h>

#include <optional>

#include <nlohmann/json.hpp>

// Reading and writing the context snapshot of a saved session, and the context blocks that prompt
// builders append.
namespace SessionContextHelpers {

// The snapshot of a saved session map: "sessionContextSnapshot", else "session_context_snapshot";
// none when neither holds a readable one.
std::optional<SessionContextSnapshot> sessionContextSnapshot(const std::optional<nlohmann::ordered_json> &sessionMap);
// {"session_context_snapshot": JSON text}, null for no snapshot (which clears the column).
nlohmann::ordered_json sqliteFields(const std::optional<SessionContextSnapshot> &snapshot);
// {"sessionContextSnapshot": cloud map}, null for no snapshot (which clears the field).
firebase::Map firestoreFields(const std::optional<SessionContextSnapshot> &snapshot);

// The user's own context as a tagged block; "" for no snapshot, the none snapshot or blank content.
// The content goes in as the user wrote it (trimmed).
QString renderUserContextBlock(const std::optional<SessionContextSnapshot> &snapshot);
// The organisation's background text has its block in core/prompts/company_context_block.h.

}  // namespace SessionContextHelpers

/*
 * Reads the session type ids from the prompt library's "meetingType" entries.
 */
#include "core/prompts/known_session_types.h"

#include "core/prompts/prompt_library.h"

QStringList KnownSessionTypes::all() { return builtInEntryTexts("meetingType"); }

bool KnownSessionTypes::contains(const QString &id) { return all().contains(id); }

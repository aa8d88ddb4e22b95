#pragma once

// Fills importedPrompts() with the built-in session types as start-up does, for tests that build
// the dashboard, the start sheet or the settings screens without running start-up.
#include "core/models/meeting_type.h"
#include "features/meeting_types/meeting_types_service.h"
#include "features/meeting_types/prompt_library.h"

#include "support/run_task.h"

namespace rozi::test {

inline void importBuiltInSessionTypes() {
    if (!importedPrompts().isEmpty()) return;
    MeetingTypesService service;
    runTask(PromptLibrary::importPrompts(&service));
}

}  // namespace rozi::test

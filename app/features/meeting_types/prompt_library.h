#pragma once

#include <qcoro/qcorotask.h>

class MeetingTypesService;

// Start-up's import of the built-in session types into `importedPrompts()`.
struct PromptLibrary {
    // Parses the built-in map with `service` and stores the 13 types. A failing parse is logged and
    // run once more.
    static QCoro::Task<void> importPrompts(MeetingTypesService &service);
};

#pragma once

#include <qcoro/qcorotask.h>

class MeetingTypesService;

// Start-up's import of the built-in session types into `importedPrompts()`.
struct PromptLibrary {
    // Parses the built-in map with `service` (the registered one; parsing keeps no state, so a null
    // service parses with a fresh one) and stores the 13 types. A failing parse is logged and run
    // once more.
    static QCoro::Task<void> importPrompts(MeetingTypesService *service);
};

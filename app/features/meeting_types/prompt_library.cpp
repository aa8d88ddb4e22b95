/*
 * Parses the built-in map and hands the result to setImportedPrompts; with no co_await inside, it
 * runs to its end without suspending.
 */
#include "features/meeting_types/prompt_library.h"

#include "core/models/meeting_type.h"
#include "core/prompts/prompt_library.h"
#include "features/meeting_types/meeting_types_service.h"
#include "runtime/logger.h"

#include <optional>

QCoro::Task<void> PromptLibrary::importPrompts(MeetingTypesService *registered) {
    logger().i(QStringLiteral("[PromptLibrary] importPrompts called - using local defaults"));
    // Filled only when no service was passed. It is declared at function level because `service`
    // may refer to it until the end.
    std::optional<MeetingTypesService> fresh;
    if (!registered) fresh.emplace();
    const MeetingTypesService &service = registered ? *registered : *fresh;
    try {
        setImportedPrompts(service.createMeetingTypesFromJSON(meetingTypesDefault()));
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("[PromptLibrary] Failed to import prompts. Using local defaults as fallback."), e);
        setImportedPrompts(service.createMeetingTypesFromJSON(meetingTypesDefault()));
    }
    co_return;
}

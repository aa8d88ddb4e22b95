#pragma once

#include "features/meeting_types/custom_prompt_controller.h"
#include "features/meeting_types/prompt_usage_service.h"

#include <memory>

// The custom prompts over the registered personalization store (kind "customPrompt"), the signed-in
// account of the cloud app and the cloud-sync switch.
std::shared_ptr<CustomPromptController::Store> customPromptStore();

// The quick-prompt usage over the signed-in account and its regional database.
std::shared_ptr<PromptUsageService::Account> promptUsageAccount();

// The built-in prompt lists over the registered picker visibility store and the session types.
void installBuiltInPromptListSources();

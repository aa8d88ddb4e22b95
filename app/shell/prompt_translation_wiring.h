#pragma once

#include "features/meeting_types/prompt_translation_controller.h"

// The prompt translation controller's view of the App: the user repository's interface language,
// the dashboard's current session type, the built-in library and the language-model gateway.
PromptTranslationController::Environment promptTranslationEnvironment();

// The interface language of the signed-in user, which the translations are kept in.
QString signedInInterfaceLanguage();

// The built-in library map the translation reads ({"meetingTypes": [{meetingType,
// meetingTypeName, meetingTypeDescription}, ...]}), in list order.
nlohmann::ordered_json builtInTranslationLibrary();

#pragma once

#include "features/periphery/prompt_throttle.h"

// The engagement prompts' account and profile database in the App: the cloud authentication's
// signed-in user and the regional database once it is set up for that user. One for the process.
PromptCloud &appPromptCloud();

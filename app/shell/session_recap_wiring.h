#pragma once

#include "features/meeting_ai/recap_draft_registry.h"

// Manual recap regeneration over the registered recap service, for the details screens: personal
// sessions store through the recap service's save (failures reach the caller).
ManualRecapRegeneration::Environment manualRecapRegenerationEnvironment();

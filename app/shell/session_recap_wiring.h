#pragma once

#include "features/meeting_ai/recap_draft_registry.h"
#include "features/meeting_ai/session_recap_stand_in_model.h"

// The recap stand-in of the sessions page over the registered session history store (its selected
// session and stored rows) and the session controller's background drafts.
SessionRecapStandInModel::Environment sessionRecapStandInEnvironment();
void installSessionRecapStandInEnvironment();

// Manual recap regeneration over the registered recap service and session history store, for the
// details screens: personal sessions store through the store's update (failures reach the caller).
ManualRecapRegeneration::Environment manualRecapRegenerationEnvironment();

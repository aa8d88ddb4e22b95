#pragma once

#include "features/meeting_ai/meeting_minutes_service.h"
#include "shell/meeting_ai_wiring.h"

// The detailed notes over the running App: the signed-in account and its regional database, the
// history store's database and upload decision, the cloud-sync switch, kept-back edits, the custom
// vocabulary and the dashboard's session type. Context sources that are not built yet add nothing.
MeetingMinutesService::Environment meetingMinutesEnvironment(MeetingAiServices services);

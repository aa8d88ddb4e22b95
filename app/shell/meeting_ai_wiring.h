#pragma once

#include "features/meeting_ai/meeting_summary_service.h"

// The recap generation over the App's services: the signed-in account's display name, the custom
// vocabulary, the dashboard's current session type, the session's topic context; chat history and
// retrieval answer as their placeholders do (nothing) until those features are built.
MeetingSummaryService::Environment meetingSummaryEnvironment();

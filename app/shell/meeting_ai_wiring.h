#pragma once

#include <QPointer>

class CloudSyncController;
class DashboardController;
class SessionHistoryController;

#include "features/meeting_ai/meeting_summary_service.h"

// The services start-up made that the recap and the detailed notes read and write; one absent or
// gone reads as no store (a save throws), no session type and cloud sync off.
struct MeetingAiServices {
    QPointer<SessionHistoryController> history;
    QPointer<DashboardController> dashboard;
    QPointer<CloudSyncController> cloudSync;
};

// The recap generation over the App's services: the signed-in account's display name, the custom
// vocabulary, the dashboard's current session type, the session's topic context; chat history and
// retrieval answer as their placeholders do (nothing) until those features are built.
MeetingSummaryService::Environment meetingSummaryEnvironment(MeetingAiServices services);

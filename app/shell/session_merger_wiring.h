#pragma once

#include "features/sessions/merge_sessions_flow.h"
#include "features/sessions/session_merger.h"

#include <memory>

// The session merger's neighbours in the App: the history store's database and full session
// reads, the saved contexts, the cloud database, upload permissions, the audio join and the meeting
// AI services.
SessionMerger::Environment sessionMergerEnvironment();

// The merge screens' neighbours: the loaded session list, the dashboard's session types, the saved
// contexts, the registered merger and the toasts; `teamTopicGates` refuse team topics for sessions
// kept only on this device (none refuse nothing).
MergeSessionsFlow::Environment mergeSessionsFlowEnvironment(std::shared_ptr<topics::TeamTopicMergeGates> teamTopicGates = nullptr);

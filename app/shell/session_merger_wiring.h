#pragma once

#include "features/sessions/session_merger.h"

// The session merger's neighbours in the App: the history store's database and full session
// reads, the saved contexts, the cloud database, upload permissions, the audio join and the meeting
// AI services.
SessionMerger::Environment sessionMergerEnvironment();

#pragma once

#include <functional>

#include <qcoro/qcorotask.h>

// What quitting asks of the live session: whether one is running, how many finalisations are still
// running, and stopping it before the application ends. An empty hook means no session service.
struct QuitSessionHooks {
    std::function<bool()> hasOngoingSession;
    std::function<int()> runningFinalizeJobs;
    std::function<QCoro::Task<void>()> stopSessionForQuit;
};

// What quitting asks of on-device AI once the session is stopped: cancel the running generation,
// stop background indexing and shut the local runtime down. Empty when there is no local AI.
using QuitLocalAiHook = std::function<QCoro::Task<void>()>;

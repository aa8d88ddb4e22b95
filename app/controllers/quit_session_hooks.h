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

/*
 * Logs at start-up; on close it moves the worker list out before running it, so no disposal runs
 * twice.
 */
#include "features/live_session/watch_controller.h"

#include "runtime/logger.h"

void WatchController::onInit() { logger().d(QStringLiteral("[WatchController] Not iOS, skipping initialization")); }

void WatchController::onClose() {
    std::vector<std::function<void()>> workers = std::move(workers_);
    workers_.clear();
    for (auto &dispose : workers) {
        if (dispose) dispose();
    }
}

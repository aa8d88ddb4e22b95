// ZuvezirozPlugin: buffer-flow watchdogs of both sources.
#include "zuveziroz_plugin.h"

#include "system_log.h"
#include "zuveziroz_plugin_internal.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace zuv {

using namespace plugin_detail;

void ZuvezirozPlugin::scheduleBufferFlowWatchdog() {
    if (bufferFlowWatchdog_) bufferFlowWatchdog_->cancel();
    bufferFlowWatchdog_.reset();
    if (!isCapturingSystemAudio_.load()) return;
    std::weak_ptr<ZuvezirozPlugin> weak = weak_from_this();
    bufferFlowWatchdog_ = main_->asyncAfter(2 * kTicksPerSecond, [weak] {
        if (auto p = weak.lock()) p->checkSystemBufferFlow();
    });
}

void ZuvezirozPlugin::scheduleMicBufferWatchdog() {
    if (micBufferFlowWatchdog_) micBufferFlowWatchdog_->cancel();
    micBufferFlowWatchdog_.reset();
    if (!isCapturingMicrophone_.load()) return;
    std::weak_ptr<ZuvezirozPlugin> weak = weak_from_this();
    micBufferFlowWatchdog_ = main_->asyncAfter(2 * kTicksPerSecond, [weak] {
        if (auto p = weak.lock()) p->checkMicBufferFlow();
    });
}

namespace {
std::string seconds1(double s) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", s);
    return b;
}
}  // namespace

void ZuvezirozPlugin::checkSystemBufferFlow() {
    bufferFlowWatchdog_.reset();
    if (!isCapturingSystemAudio_.load()) return;
    if (interruption_ && interruption_->awaitingServer) {
        scheduleBufferFlowWatchdog();  // nothing can be restarted before the server is back
        return;
    }
    const int64_t now = dispatcher_.now();
    const double sinceStart = (now - captureStartTicks_) / 1e7;
    const int64_t last = lastSystemBufferTicks_.load();
    const double sinceBuffer = last == INT64_MIN ? 1e9 : (now - last) / 1e7;
    if (sinceStart < 5) {
        systemLog("Buffer watchdog skipped: Capture started " + seconds1(sinceStart) + "s ago (grace period)");
        return;
    }
    if (sinceBuffer < 2) {
        systemLog("Buffer watchdog skipped: Received audio " + seconds1(sinceBuffer) + "s ago");
        return;
    }
    systemAudioFlowing_.store(false);
    diagLog("Buffer watchdog: No buffers for " + seconds1(std::min(sinceBuffer, sinceStart)) +
                "s, isRunning=0, queryStatus=0, bufferCount=" + std::to_string(systemBufferCount_.load()) +
                ", altClock=false, notifying coordinator",
            nullptr);
    coordinatorHandleEvent("systemAudioBufferTimeout", false, false);
}

void ZuvezirozPlugin::checkMicBufferFlow() {
    micBufferFlowWatchdog_.reset();
    if (!isCapturingMicrophone_.load()) return;
    if (interruption_ && interruption_->awaitingServer) {
        scheduleMicBufferWatchdog();
        return;
    }
    const int64_t now = dispatcher_.now();
    const double sinceStart = (now - captureStartTicks_) / 1e7;
    const int64_t last = lastMicBufferTicks_.load();
    const double sinceBuffer = last == INT64_MIN ? 1e9 : (now - last) / 1e7;
    if (sinceStart < 5) {
        systemLog("Mic buffer watchdog skipped: Capture started " + seconds1(sinceStart) + "s ago (grace period)");
        scheduleMicBufferWatchdog();
        return;
    }
    if (sinceBuffer < 2) {
        systemLog("Mic buffer watchdog skipped: Received mic audio " + seconds1(sinceBuffer) + "s ago");
        return;
    }
    micAudioFlowing_.store(false);
    systemLog("Mic buffer watchdog: No mic buffers for " + seconds1(std::min(sinceBuffer, sinceStart)) +
              "s, engine.isRunning=" + tf(platform_->microphoneRunning()) + ", notifying coordinator");
    coordinatorHandleEvent("micCaptureFailed", false, false);
}

}  // namespace zuv

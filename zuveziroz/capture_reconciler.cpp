/*
 * Keeps microphone and system audio capture in line with a desired state by comparing that state
 * with a probe of what is actually running and restarting whatever differs. Events and setting
 * changes are debounced into one reconciliation, which queries the probe, computes a plan and
 * hands the restarts or stops to the delegate. The delegate's completion callbacks then move the
 * plan forward, retry it or fail over to another microphone, and a finished plan schedules one
 * more check until no action is needed. While a plan runs, further reconciliations are marked
 * pending; a watchdog clears a plan whose completion does not arrive. A limit on plans per minute
 * and a memory of failed devices keep a broken device from causing endless restarts.
 */
#include "capture_reconciler.h"

#include "system_log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <sstream>

namespace zuv {

namespace {

const char *b(bool v) { return v ? "true" : "false"; }

// Adapts a queue work item to the scheduler's task interface, so that callers can cancel a delayed
// block without knowing about the dispatch queue.
class WorkItemTask final : public ScheduledTask {
public:
    explicit WorkItemTask(std::shared_ptr<WorkItem> item) : item_(std::move(item)) {}
    void cancel() override { item_->cancel(); }

private:
    std::shared_ptr<WorkItem> item_;
};

// Cancels and forgets the task; an empty handle is fine. Clearing the handle matters as much as
// cancelling, because a non-empty breakerResumeTask_ is read as "a resume is already armed".
void cancelTask(std::shared_ptr<ScheduledTask> &t) {
    if (t) t->cancel();
    t.reset();
}

}  // namespace

// Dispatcher ticks are 100 ns, 1e7 to the second. The offset ties the tick clock to wall time
// once: with wallAtStart 1000 and the dispatcher at 20,000,000 ticks it is 998, so at 50,000,000
// ticks now() gives 1003. Later changes of the system clock therefore do not shift now().
DispatchScheduler::DispatchScheduler(Dispatcher &dispatcher, std::shared_ptr<DispatchQueue> queue, double wallAtStart)
    : dispatcher_(dispatcher), queue_(std::move(queue)), offset_(wallAtStart - dispatcher.now() / 1e7) {}

// Rounds the delay to whole ticks, so 0.2 s becomes 2,000,000; a zero or negative delay is queued
// with no delay.
std::shared_ptr<ScheduledTask> DispatchScheduler::schedule(double afterSeconds, std::function<void()> block) {
    const Ticks delay = afterSeconds > 0 ? static_cast<Ticks>(std::llround(afterSeconds * 1e7)) : 0;
    return std::make_shared<WorkItemTask>(queue_->asyncAfter(delay, std::move(block)));
}

double DispatchScheduler::now() { return offset_ + dispatcher_.now() / 1e7; }

AudioCaptureReconciler::AudioCaptureReconciler(std::shared_ptr<Scheduler> scheduler,
                                               std::shared_ptr<StateProbing> stateProbe)
    : scheduler_(std::move(scheduler)), stateProbe_(std::move(stateProbe)) {
    systemLog("AudioCaptureReconciler: Initialized");
}

// Schedules fn to run on this object if it still exists by then. The block holds a weak reference,
// so a pending task neither keeps the reconciler alive nor touches a destroyed one. The object
// must be owned by a shared_ptr; otherwise weak_from_this() is empty and the block does nothing.
template <class F>
std::shared_ptr<ScheduledTask> AudioCaptureReconciler::later(double after, F fn) {
    std::weak_ptr<AudioCaptureReconciler> weak = weak_from_this();
    return scheduler_->schedule(after, [weak, fn] {
        if (auto self = weak.lock()) fn(*self);
    });
}

// Begins a capture from a clean slate, apart from the failed microphones and their no-frame
// counts, which prepareCaptureStart() governs. It schedules no reconciliation itself; the first
// comes from an event, a setting change or the end of an unmute start.
void AudioCaptureReconciler::captureStarted(bool systemAudioEnabled, uint32_t selectedMicID) {
    systemLog(std::string("AudioCaptureReconciler: captureStarted (systemAudio=") + b(systemAudioEnabled) +
              ", selectedMic=" + std::to_string(selectedMicID) + ")");
    isActive_ = true;
    // In order: microphone, system audio, capturing, muted.
    desiredState_ = {selectedMicID, systemAudioEnabled, true, false};
    isExecutingPlan_ = isExecutingMicPlan_ = unmuteStartInProgress_ = pendingReconciliation_ = false;
    lastPlanSignature_.reset();
    sequentialPhase_.reset();
    micRetryCount_ = sysRetryCount_ = 0;
    isAttemptingFallback_ = false;
    activeRestartDeviceID_ = 0;
    micFailureNotified_ = false;
    pendingMicFailureReason_.reset();
    pendingFailedMicDeviceID_.reset();
    restartTimestamps_.clear();
    clearSystemFailure();
    systemRestartOutputID_.reset();
    cancelScheduledTasks();
    // Starting counts as a microphone restart, so the configuration events that follow it fall
    // within the cooldown of handleEvent().
    lastMicRestartCompletionTime_ = scheduler_->now();
    startWatchdog();
}

void AudioCaptureReconciler::captureStopped() {
    systemLog("AudioCaptureReconciler: captureStopped");
    // The trace has to be logged before it is cleared at the end of this method.
    if (!reconciliationTrace_.empty()) {
        systemLog("AudioCaptureReconciler: Session trace (" + std::to_string(reconciliationTrace_.size()) +
                  " entries):\n" + dumpTrace());
    }
    isActive_ = false;
    clearSystemFailure();
    systemRestartOutputID_.reset();
    activeRestartDeviceID_ = 0;
    isAttemptingFallback_ = isExecutingPlan_ = isExecutingMicPlan_ = unmuteStartInProgress_ = false;
    sequentialPhase_.reset();
    micFailureNotified_ = false;
    pendingMicFailureReason_.reset();
    pendingFailedMicDeviceID_.reset();
    desiredState_ = {};
    cancelScheduledTasks();
    reconciliationTrace_.clear();
}

// A new session forgets which microphones failed. A start within the same session keeps them, so
// that the caller can avoid them using the returned copy.
std::set<uint32_t> AudioCaptureReconciler::prepareCaptureStart(bool newSession) {
    if (newSession) {
        failedInputDevices_.clear();
        failedInputReasons_.clear();
        noFrameRestartCounts_.clear();
    }
    return failedInputDevices_;
}

void AudioCaptureReconciler::handleEvent(const std::string &text) {
    if (!isActive_) {
        systemLog("AudioCaptureReconciler: Ignoring " + text + " - not active");
        return;
    }
    // These events can follow from a microphone restart itself, so answering them right after one
    // could set off another. Within the cooldown they are dropped, not postponed; other events
    // pass at once.
    if (text.find("engineConfigurationChanged") != std::string::npos ||
        text.find("micFormatChanged") != std::string::npos || text.find("micSampleRateChanged") != std::string::npos) {
        const double elapsed = scheduler_->now() - lastMicRestartCompletionTime_;
        if (elapsed < kMicRestartCooldownSeconds) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.1f", elapsed);
            systemLog("AudioCaptureReconciler: Ignoring " + text + " - within cooldown (" + buf + "s < 5.0s)");
            return;
        }
    }
    systemLog("AudioCaptureReconciler: Received " + text);
    // Without this the probe could answer from a state cached before the event.
    stateProbe_->invalidateCache();
    scheduleReconciliation(std::nullopt);
}

// Id 0 stands for the default input and is resolved through the delegate, so the default is
// refused too when that device has failed. Without a delegate 0 stays 0, which
// recordStartFailover() does not put in the failed set.
bool AudioCaptureReconciler::canSelectMic(uint32_t id) {
    if (auto d = delegate(); d && id == 0) id = d->defaultInputDeviceID();
    return failedInputDevices_.count(id) == 0;
}

void AudioCaptureReconciler::setSelectedMic(uint32_t id, bool schedule) {
    if (!isActive_) return;
    if (!canSelectMic(id)) {
        systemLog("AudioCaptureReconciler: Ignoring selection of failed mic " + std::to_string(id));
        return;
    }
    // The id is stored as given: 0 stays 0, so that startMicRestart() looks up the default input
    // at the time of the restart.
    desiredState_.microphoneID = id;
    desiredState_.isCapturing = true;
    systemLog("AudioCaptureReconciler: setSelectedMic(" + std::to_string(id) + ")");
    if (schedule) scheduleReconciliation(std::nullopt);
}

// Unmuting just clears the failure flag and the cached probe state, and schedules nothing here.
// Muting abandons the microphone work in progress and reconciles, with care not to disturb a
// system audio restart.
void AudioCaptureReconciler::setMicrophoneMuted(bool muted) {
    if (!isActive_) return;
    micFailureNotified_ = false;
    desiredState_.microphoneMuted = muted;
    desiredState_.isCapturing = true;
    if (!muted) {
        stateProbe_->invalidateCache();
        return;
    }
    const bool wasMicPlan = isExecutingMicPlan_;
    const auto phase = sequentialPhase_;
    sequentialPhase_.reset();
    isAttemptingFallback_ = false;
    activeRestartDeviceID_ = 0;
    pendingMicFailureReason_.reset();
    pendingFailedMicDeviceID_.reset();
    if (wasMicPlan) {
        // In the last phase of a sequential restart the microphone part is over and the system
        // start is still awaited, so the plan stays in progress until systemRestartCompleted(). In
        // an earlier phase the plan is dropped, and the new reconciliation decides what system
        // audio needs.
        isExecutingPlan_ = phase == SequentialPhase::StartingSys;
        isExecutingMicPlan_ = false;
    }
    // Both kinds of retry share one task slot; a pending system audio retry must survive muting.
    if (retryIsMic_) {
        cancelTask(retryTask_);
        retryIsMic_ = false;
    }
    lastPlanSignature_.reset();
    stateProbe_->invalidateCache();
    scheduleReconciliation(std::nullopt);
}

// Reconciliations that came up during the unmute start were held back by its flag. One fresh check
// replaces them, whether or not one was pending.
void AudioCaptureReconciler::endUnmuteStart() {
    if (!unmuteStartInProgress_) return;
    unmuteStartInProgress_ = false;
    if (isActive_) {
        pendingReconciliation_ = false;
        scheduleReconciliation(std::nullopt);
    }
}

// Arms one reconcile() after the delay, or after the debounce interval when none is given. Each
// call replaces the previous timer, so a burst of events ends in a single run. Once the last 60
// seconds hold too many executed plans, it arms a single resume instead.
void AudioCaptureReconciler::scheduleReconciliation(std::optional<double> delay) {
    const double d = delay.value_or(kDebounceInterval);
    const double now = scheduler_->now();
    std::vector<double> recent;
    for (double t : restartTimestamps_) {
        if (t > now - 60.0) recent.push_back(t);
    }
    restartTimestamps_ = recent;  // older entries play no part in any decision
    if (static_cast<int>(recent.size()) < kMaxRestartsPerMinute) {
        cancelTask(breakerResumeTask_);
        if (debounceTask_) debounceTask_->cancel();
        debounceTask_ = later(d, [](AudioCaptureReconciler &r) { r.reconcile(); });
        return;
    }
    systemLog("AudioCaptureReconciler: CIRCUIT BREAKER - " + std::to_string(recent.size()) +
              " restarts in last minute, pausing");
    if (breakerResumeTask_) return;
    std::sort(recent.begin(), recent.end());
    // The resume time is when enough restarts have aged out to fall below the limit. With a limit
    // of 3 and restarts at 10, 20, 30 and 40 s, it is 20 + 60 = 80 s, when just those at 30 and 40
    // still count.
    const double resumeAt = recent[recent.size() - kMaxRestartsPerMinute] + 60.0;
    breakerResumeTask_ = later(resumeAt - now, [](AudioCaptureReconciler &r) {
        // Cleared first, so that the breaker can be armed again by whatever reconcile() leads to.
        r.breakerResumeTask_.reset();
        r.reconcile();
    });
}

void AudioCaptureReconciler::reconcile() {
    if (!isActive_) return;
    ++reconciliationCount_;
    systemLog("AudioCaptureReconciler: reconcile() #" + std::to_string(reconciliationCount_));
    // Two overlapping plans would issue conflicting stops and starts. The request is remembered,
    // and onPlanCompleted() or endUnmuteStart() schedules the check that answers it.
    if (unmuteStartInProgress_ || isExecutingPlan_ || sequentialPhase_) {
        systemLog("AudioCaptureReconciler: Execution in progress, marking pending");
        pendingReconciliation_ = true;
        return;
    }
    std::weak_ptr<AudioCaptureReconciler> weak = weak_from_this();
    stateProbe_->queryActualState([weak](const ActualAudioState &actual) {
        if (auto self = weak.lock()) self->processReconciliation(actual);
    });
}

// Turns one probe result into at most one plan. Capture may have stopped, or an unmute start
// begun, between the query and its answer, so both are checked again here.
void AudioCaptureReconciler::processReconciliation(const ActualAudioState &actual) {
    if (!isActive_) return;
    if (unmuteStartInProgress_) {
        pendingReconciliation_ = true;
        return;
    }
    systemLog(std::string("AudioCaptureReconciler: Actual state - mic:") + b(actual.micRunning) +
              ", sys:" + b(actual.systemAudioRunning) + ", micID:" + std::to_string(actual.activeMicrophoneID) +
              ", activeOutID:" + std::to_string(actual.activeOutputDeviceID) +
              ", sysDefaultOutID:" + std::to_string(actual.systemDefaultOutputID));
    // A local copy, so that pausing system audio after a failure does not alter what the user's
    // settings ask for.
    bool systemWanted = desiredState_.systemAudioEnabled;
    // The failure belongs to one output device. It is forgotten once system audio runs or the
    // default output changes; while the same output stays the default, retries pause until the
    // interval has passed.
    if (failedSystemOutputID_) {
        if (actual.systemAudioRunning || actual.systemDefaultOutputID != *failedSystemOutputID_) {
            clearSystemFailure();
        } else if (systemFailureTime_ && scheduler_->now() - *systemFailureTime_ < kSystemFailureRetryInterval) {
            systemLog("AudioCaptureReconciler: Pausing system audio retries for recently failed output " +
                      std::to_string(actual.systemDefaultOutputID));
            systemWanted = false;
        }
    }
    auto fatalSystem = [&] {
        systemLog("AudioCaptureReconciler: Fatal system error - notifying");
        if (auto d = delegate()) d->reconcilerNotifySystemFailure();
    };
    const bool systemDenied =
        actual.lastSystemError && actual.lastSystemError->kind == ReconcilerAudioError::Kind::PermissionDenied;
    // While muted, microphone errors are irrelevant and must not stop system audio from being
    // reconciled, so just a system permission denial ends the run here.
    if (desiredState_.microphoneMuted) {
        if (systemDenied) {
            fatalSystem();
            return;
        }
        pendingMicFailureReason_.reset();
        pendingFailedMicDeviceID_.reset();
    } else {
        if (actual.lastMicError && actual.lastMicError->kind == ReconcilerAudioError::Kind::PermissionDenied) {
            systemLog("AudioCaptureReconciler: Fatal mic error - notifying");
            if (auto d = delegate()) d->reconcilerNotifyMicFailure();
            return;
        }
        if (systemDenied) {
            fatalSystem();
            return;
        }
        // After a reported microphone failure no plan is computed until captureStarted(),
        // captureStopped() or setMicrophoneMuted() clears the flag.
        if (micFailureNotified_) return;
        pendingMicFailureReason_.reset();
        pendingFailedMicDeviceID_.reset();
        // The reason and device found here steer startMicRestart(): a missing device goes to
        // failover, one that runs without delivering frames is restarted a few times first. They
        // are worked out afresh from each probe result.
        if (actual.activeMicrophoneID != 0 && !actual.availableInputDevices.count(actual.activeMicrophoneID)) {
            pendingMicFailureReason_ = "deviceMissing";
            pendingFailedMicDeviceID_ = actual.activeMicrophoneID;
        } else if (actual.micRunning && !actual.micAudioFlowing) {
            pendingMicFailureReason_ = "noFrames";
            if (actual.activeMicrophoneID != 0) pendingFailedMicDeviceID_ = actual.activeMicrophoneID;
        }
    }
    DesiredAudioState wanted = desiredState_;
    wanted.systemAudioEnabled = systemWanted;
    const ReconciliationPlan plan = ReconciliationEngine::computePlan(wanted, actual);
    const std::string description = plan.description();
    systemLog("AudioCaptureReconciler: Plan = " + description);
    // The trace records the desired state before any pause for a failed output, so an entry can
    // show sys:true beside a plan that leaves system audio alone.
    reconciliationTrace_.push_back({scheduler_->now(), "reconcile", desiredState_.microphoneID,
                                    desiredState_.systemAudioEnabled, actual.micRunning, actual.systemAudioRunning,
                                    description});
    while (reconciliationTrace_.size() > kMaxTraceEntries) reconciliationTrace_.pop_front();
    if (plan.kind == ReconciliationPlan::Kind::NoAction) return;
    // The same plan twice in a row, with no completion between, means that its effect may not show
    // in the probe yet. Running it again would restart the devices once more, so it waits and
    // looks again.
    if (lastPlanSignature_ && *lastPlanSignature_ == description) {
        systemLog("AudioCaptureReconciler: Same plan as last time, waiting for state to settle");
        scheduleReconciliation(kPostExecutionBackoff);
        return;
    }
    lastPlanSignature_ = description;
    if (plan.kind == ReconciliationPlan::Kind::RestartSystemAudio || plan.kind == ReconciliationPlan::Kind::RestartBoth) {
        // Remembers the output the restart is attempted on, so that a failure after several
        // retries is charged to that device even if the default has changed meanwhile.
        systemRestartOutputID_ = actual.systemDefaultOutputID;
    } else {
        systemRestartOutputID_.reset();
    }
    executePlan(plan);
}

// Starts the plan and returns. For the restart kinds isExecutingPlan_ stays set until a completion
// callback, muting or the watchdog clears it.
void AudioCaptureReconciler::executePlan(const ReconciliationPlan &plan) {
    systemLog("AudioCaptureReconciler: Executing plan: " + plan.description());
    isExecutingPlan_ = true;
    isExecutingMicPlan_ = plan.kind == ReconciliationPlan::Kind::RestartMic || plan.kind == ReconciliationPlan::Kind::RestartBoth;
    ++restartCount_;
    // Each executed plan counts once towards the breaker; the retries and failovers within it add
    // nothing.
    restartTimestamps_.push_back(scheduler_->now());
    switch (plan.kind) {
    case ReconciliationPlan::Kind::RestartMic:
        startMicRestart(plan.useDefault);
        break;
    case ReconciliationPlan::Kind::RestartSystemAudio:
        startSystemAudioRestart();
        break;
    case ReconciliationPlan::Kind::RestartBoth:
        systemLog("AudioCaptureReconciler: Starting sequential restart");
        // Both parts stop before either starts: StoppingMic, StoppingSys, StartingMic,
        // StartingSys. Each completion callback checks the phase and moves to the next. The phase
        // is set before the delegate is called, so that a completion reported during the call is
        // accepted.
        sequentialPhase_ = SequentialPhase::StoppingMic;
        if (auto d = delegate()) d->reconcilerStopMic();
        break;
    case ReconciliationPlan::Kind::StopAll:
        if (auto d = delegate()) {
            d->reconcilerStopMic();
            d->reconcilerStopSystemAudio();
        }
        // Stopping awaits no completion here, so the plan ends at once.
        isExecutingPlan_ = false;
        break;
    case ReconciliationPlan::Kind::NoAction:
        isExecutingPlan_ = false;
        break;
    }
    startWatchdog();
}

void AudioCaptureReconciler::startSystemAudioRestart() {
    systemLog("AudioCaptureReconciler: startSystemAudioRestart()");
    if (auto d = delegate()) d->reconcilerRestartSystemAudio();
}

void AudioCaptureReconciler::sequentialStopMicCompleted() {
    // Ignores a stop that does not belong to a sequential restart, or one whose sequence was
    // abandoned by muting or the watchdog.
    if (sequentialPhase_ != SequentialPhase::StoppingMic) return;
    systemLog("AudioCaptureReconciler: Sequential - mic stopped, stopping system");
    sequentialPhase_ = SequentialPhase::StoppingSys;
    if (auto d = delegate()) d->reconcilerStopSystemAudio();
}

void AudioCaptureReconciler::sequentialStopSystemCompleted() {
    // Muting has already abandoned the sequence, possibly with system audio just stopped.
    // Returning without a new check could leave it off.
    if (desiredState_.microphoneMuted) {
        stateProbe_->invalidateCache();
        scheduleReconciliation(std::nullopt);
        return;
    }
    if (sequentialPhase_ != SequentialPhase::StoppingSys) return;
    systemLog("AudioCaptureReconciler: Sequential - system stopped, starting mic");
    sequentialPhase_ = SequentialPhase::StartingMic;
    startMicRestart(false);
}

// Ends the plan and, while capture is active, checks again after a backoff whether it had the
// wanted effect. Forgetting the signature lets that check run the same plan again if it did not; a
// NoAction plan ends the cycle.
void AudioCaptureReconciler::onPlanCompleted() {
    systemLog("AudioCaptureReconciler: Plan completed");
    isExecutingPlan_ = isExecutingMicPlan_ = false;
    lastPlanSignature_.reset();
    if (pendingReconciliation_ || isActive_) {
        pendingReconciliation_ = false;
        scheduleReconciliation(kPostExecutionBackoff);
    }
}

// Restarts the timeout from now. Each step that shows progress calls this, so the limit applies to
// one step and not to a whole chain of retries and failovers.
void AudioCaptureReconciler::startWatchdog() {
    if (watchdogTask_) watchdogTask_->cancel();
    watchdogTask_ = later(kWatchdogTimeout, [](AudioCaptureReconciler &r) { r.onWatchdogFired(); });
}

void AudioCaptureReconciler::onWatchdogFired() {
    watchdogTask_.reset();
    if (!isActive_) return;
    // A microphone start still under way or queued is slow, not stuck; clearing the plan now would
    // let a second restart overlap it.
    if (auto d = delegate(); d && (d->micStartInProgress() || d->micRestartPending())) {
        startWatchdog();
        return;
    }
    // No completion arrived in time. The plan is dropped with its retries and signature, so that
    // the new reconciliation is neither held as pending nor taken for a repeat.
    if (isExecutingPlan_ || sequentialPhase_) {
        systemLog("AudioCaptureReconciler: WATCHDOG - Recovering from stuck state");
        isExecutingPlan_ = isExecutingMicPlan_ = false;
        sequentialPhase_.reset();
        micRetryCount_ = sysRetryCount_ = 0;
        isAttemptingFallback_ = false;
        lastPlanSignature_.reset();
        scheduleReconciliation(std::nullopt);
    }
    // Rearms itself for as long as capture is active, even when idle.
    startWatchdog();
}

void AudioCaptureReconciler::cancelScheduledTasks() {
    cancelTask(breakerResumeTask_);
    cancelTask(systemFailureExpiryTask_);
    cancelTask(debounceTask_);
    cancelTask(watchdogTask_);
    cancelTask(retryTask_);
    retryIsMic_ = false;
}

std::string AudioCaptureReconciler::dumpTrace() const {
    std::string out;
    for (size_t i = 0; i < reconciliationTrace_.size(); ++i) {
        const auto &e = reconciliationTrace_[i];
        // Timestamps are taken as Unix seconds, so the scheduler's now() has to be wall time for
        // the printed clock to be right.
        const time_t t = static_cast<time_t>(std::floor(e.timestamp));
        tm local{};
        localtime_r(&t, &local);
        char hms[16];
        std::strftime(hms, sizeof hms, "%H:%M:%S", &local);
        if (i) out += "\n";
        out += std::string("[") + hms + "] event=" + e.event + " desired=(mic:" + std::to_string(e.desiredMicID) +
               ",sys:" + b(e.desiredSysEnabled) + ") actual=(mic:" + b(e.actualMicRunning) + ",sys:" +
               b(e.actualSysRunning) + ") \u2192 " + e.plan;
    }
    return out;
}

// ---- Restart outcomes, retries and failover ----

void AudioCaptureReconciler::recordStartFailover(const std::set<uint32_t> &ids, const std::optional<std::string> &reason) {
    for (uint32_t id : ids) {
        // 0 names no concrete device; recording it would block the default selection whenever it
        // cannot be resolved.
        if (id == 0) continue;
        failedInputDevices_.insert(id);
        if (reason) failedInputReasons_[id] = *reason;
    }
}

std::optional<std::string> AudioCaptureReconciler::lastFailureReason(uint32_t id) const {
    auto it = failedInputReasons_.find(id);
    if (it == failedInputReasons_.end()) return std::nullopt;
    return it->second;
}

// Picks the device the restart is about, the failing one first, then the selected one, then the
// default input, and decides between restarting it and failing over. Despite its name, useDefault
// does not restart on the default input: it leads to the failover path.
void AudioCaptureReconciler::startMicRestart(bool useDefault) {
    if (!isActive_ || desiredState_.microphoneMuted) return;
    uint32_t device = 0;
    if (pendingFailedMicDeviceID_) {
        device = *pendingFailedMicDeviceID_;
    } else if (desiredState_.microphoneID != 0) {
        device = desiredState_.microphoneID;
    } else if (auto d = delegate()) {
        device = d->defaultInputDeviceID();
    }
    activeRestartDeviceID_ = device;
    if (pendingMicFailureReason_ == "noFrames") {
        const int n = noFrameRestartCounts_.count(device) ? noFrameRestartCounts_[device] : 0;
        // The first three restarts of a device for missing frames raise its count to 1, 2 and 3;
        // the fourth finds 3 and fails over instead. Frames seen by micFramesObserved() reset the
        // count.
        if (n >= 3) {
            if (!startFallbackRestart("noFrames")) finishMicFailure();
            return;
        }
        noFrameRestartCounts_[device] = n + 1;
    }
    // A plain restart needs a device that is present and has not failed in this session.
    if (!useDefault && !failedInputDevices_.count(device) && pendingMicFailureReason_ != "deviceMissing") {
        systemLog("AudioCaptureReconciler: startMicRestart(useDefault=false)");
        if (auto d = delegate()) d->reconcilerRestartMic(false);
        return;
    }
    const std::string reason = pendingMicFailureReason_.value_or("deviceMissing");
    pendingMicFailureReason_.reset();
    pendingFailedMicDeviceID_.reset();
    if (!startFallbackRestart(reason)) finishMicFailure();
}

// Marks the current device as failed and restarts on the next candidate. Returns false when muted
// or when no candidate is left, and the callers then end with finishMicFailure(). Since each
// failure enlarges the set given to the policy, a chain of failovers works its way through the
// devices.
bool AudioCaptureReconciler::startFallbackRestart(const std::string &reason) {
    if (desiredState_.microphoneMuted) return false;
    const uint32_t failed = activeRestartDeviceID_;
    recordStartFailover({failed}, reason);
    auto d = delegate();
    const std::vector<uint32_t> candidates = d ? d->automaticFallbackInputDeviceIDs() : std::vector<uint32_t>{};
    const uint32_t builtIn = d ? d->builtInInputDeviceID() : 0;
    const auto next = MicFallbackPolicy::nextCandidate(failedInputDevices_, candidates, builtIn);
    if (!next) {
        std::string list;
        for (uint32_t id : failedInputDevices_) list += (list.empty() ? "" : ",") + std::to_string(id);
        systemLog("AudioCaptureReconciler: no fallback microphone left (failed=[" + list + "])");
        return false;
    }
    // The first failure of a chain is kept for the notification: if 5 fails, then 7, and 9 works,
    // the delegate hears of a change from 5 to 9 with the reason 5 failed for.
    if (!isAttemptingFallback_) {
        fallbackOriginDeviceID_ = failed;
        fallbackReason_ = reason;
    }
    isAttemptingFallback_ = true;
    // Each candidate gets its own full number of retries.
    micRetryCount_ = 0;
    activeRestartDeviceID_ = *next;
    systemLog("AudioCaptureReconciler: failing over mic " + std::to_string(failed) + " -> " + std::to_string(*next) +
              " (reason=" + reason + ")");
    startWatchdog();
    if (d) d->coordinatorRestartMic(*next);
    return true;
}

// Gives up on the microphone and tells the delegate once. Capture itself goes on, so the plan
// still has to be brought to an end.
void AudioCaptureReconciler::finishMicFailure() {
    if (desiredState_.microphoneMuted) return;
    if (!micFailureNotified_) {
        micFailureNotified_ = true;
        if (auto d = delegate()) d->reconcilerNotifyMicFailure();
    }
    isAttemptingFallback_ = false;
    activeRestartDeviceID_ = 0;
    if (retryTask_) retryTask_->cancel();
    // A sequential restart has stopped system audio too, so its start must follow even though the
    // microphone failed.
    if (sequentialPhase_ == SequentialPhase::StartingMic) {
        sequentialPhase_ = SequentialPhase::StartingSys;
        startSystemAudioRestart();
    } else {
        sequentialPhase_.reset();
        onPlanCompleted();
    }
}

// Takes the outcome of a microphone restart to the next step: done, retry, failover or failure.
// Results that arrive when no plan is running, after muting or after the failure was reported are
// ignored.
void AudioCaptureReconciler::micRestartCompleted(bool success, bool deviceMissing, bool timedOut, bool permissionDenied,
                                                 bool superseded) {
    if (!isActive_ || !isExecutingPlan_ || micFailureNotified_ || desiredState_.microphoneMuted) return;
    startWatchdog();
    // Another restart took this one's place, which says nothing about the device: no retry is used
    // and nothing is marked as failed. The check after the plan restores whatever a cut-short
    // sequence left stopped.
    if (superseded) {
        isAttemptingFallback_ = false;
        activeRestartDeviceID_ = 0;
        sequentialPhase_.reset();
        onPlanCompleted();
        return;
    }
    if (success) {
        if (isAttemptingFallback_) {
            // The replacement becomes the wanted microphone; otherwise the desired state would
            // still name the failed device, and the next check would compare against it.
            desiredState_.microphoneID = activeRestartDeviceID_;
            desiredState_.isCapturing = true;
            if (auto d = delegate()) d->coordinatorNotifyMicFallback(fallbackOriginDeviceID_, activeRestartDeviceID_, fallbackReason_);
        }
        micRetryCount_ = 0;
        activeRestartDeviceID_ = 0;
        lastMicRestartCompletionTime_ = scheduler_->now();
        isAttemptingFallback_ = false;
        if (sequentialPhase_ == SequentialPhase::StartingMic) {
            systemLog("AudioCaptureReconciler: Sequential - mic done, starting system");
            sequentialPhase_ = SequentialPhase::StartingSys;
            startSystemAudioRestart();
        } else {
            sequentialPhase_.reset();
            onPlanCompleted();
        }
        return;
    }
    // A denied permission ends the attempt without a retry or a change of device.
    if (permissionDenied) {
        finishMicFailure();
        return;
    }
    // A missing or hanging device is not worth a retry, so failover starts at once. Other errors
    // get up to kMaxRetries attempts on the same device first.
    if (deviceMissing || timedOut) {
        if (!startFallbackRestart(deviceMissing ? "deviceMissing" : "halTimeout")) finishMicFailure();
        return;
    }
    if (micRetryCount_ < kMaxRetries) {
        ++micRetryCount_;
        systemLog("AudioCaptureReconciler: Mic restart failed, retry " + std::to_string(micRetryCount_) + "/3");
        if (retryTask_) retryTask_->cancel();
        retryIsMic_ = true;
        retryTask_ = later(0.2, [](AudioCaptureReconciler &r) {
            // Capture, the plan or muting may have changed during the 0.2 s, so the conditions are
            // checked again before touching the device.
            if (!r.isActive_ || !r.isExecutingPlan_ || r.desiredState_.microphoneMuted) return;
            if (r.activeRestartDeviceID_ != 0) {
                if (auto d = r.delegate()) d->coordinatorRestartMic(r.activeRestartDeviceID_);
            } else {
                r.startMicRestart(false);
            }
        });
        return;
    }
    const std::string reason = pendingMicFailureReason_.value_or("restartFailed");
    pendingMicFailureReason_.reset();
    pendingFailedMicDeviceID_.reset();
    if (!startFallbackRestart(reason)) finishMicFailure();
}

// Registers a restart that the caller is about to perform itself, so that its outcome passes
// through micRestartCompleted() like that of a planned one. On false nothing was changed and the
// device must not be used: capture is inactive or muted, or the device has failed.
bool AudioCaptureReconciler::prepareQueuedMicRestart(uint32_t deviceID, uint32_t failedDeviceID) {
    if (!isActive_ || desiredState_.microphoneMuted) return false;
    if (!canSelectMic(deviceID)) return false;
    // Different ids mean that the caller is already moving away from a failed device. This is
    // recorded as a failover, so that success adopts the new device and notifies the delegate.
    if (failedDeviceID != deviceID) {
        const std::string reason = pendingMicFailureReason_.value_or("restartFailed");
        recordStartFailover({failedDeviceID}, reason);
        if (!isAttemptingFallback_) {
            fallbackOriginDeviceID_ = failedDeviceID;
            fallbackReason_ = reason;
        }
        isAttemptingFallback_ = true;
        micRetryCount_ = 0;
    }
    activeRestartDeviceID_ = deviceID;
    if (retryTask_) retryTask_->cancel();
    // Without this micRestartCompleted() would ignore the result, and a reconciliation could start
    // a plan alongside the restart.
    isExecutingPlan_ = true;
    startWatchdog();
    return true;
}

// Arriving frames prove that the device works, so its no-frame count, the retries and a pending
// "noFrames" reason are dropped. A pending "deviceMissing" stays.
void AudioCaptureReconciler::micFramesObserved(uint32_t deviceID) {
    if (!isActive_) return;
    noFrameRestartCounts_.erase(deviceID);
    micRetryCount_ = 0;
    if (pendingMicFailureReason_ == "noFrames") {
        pendingMicFailureReason_.reset();
        pendingFailedMicDeviceID_.reset();
    }
}

// Retries a failed system audio restart after 0.2 s, up to kMaxRetries times. After that it
// reports the failure and still completes the plan, so that microphone reconciliation can
// continue.
void AudioCaptureReconciler::systemRestartCompleted(bool success) {
    systemLog(std::string("AudioCaptureReconciler: systemRestartCompleted(success=") + b(success) + ")");
    startWatchdog();
    if (success) {
        clearSystemFailure();
    } else if (sysRetryCount_ < kMaxRetries) {
        ++sysRetryCount_;
        systemLog("AudioCaptureReconciler: System restart failed, retry " + std::to_string(sysRetryCount_) + "/3");
        if (retryTask_) retryTask_->cancel();
        retryIsMic_ = false;
        retryTask_ = later(0.2, [](AudioCaptureReconciler &r) { r.startSystemAudioRestart(); });
        return;
    } else {
        systemLog("AudioCaptureReconciler: System restart failed after " + std::to_string(sysRetryCount_) + " retries");
        clearSystemFailure();
        // Starts the pause that processReconciliation() applies to this output. The expiry task
        // ends it and schedules a check, so system audio is tried again even if no event arrives.
        failedSystemOutputID_ = systemRestartOutputID_;
        systemFailureTime_ = scheduler_->now();
        systemFailureExpiryTask_ = later(kSystemFailureRetryInterval, [](AudioCaptureReconciler &r) {
            r.clearSystemFailure();
            r.scheduleReconciliation(std::nullopt);
        });
        if (auto d = delegate()) d->reconcilerNotifySystemFailure();
    }
    sysRetryCount_ = 0;
    sequentialPhase_.reset();
    onPlanCompleted();
}

// The failed output, its time and the expiry task belong together; a task left behind would end a
// later failure's pause too early.
void AudioCaptureReconciler::clearSystemFailure() {
    failedSystemOutputID_.reset();
    systemFailureTime_.reset();
    cancelTask(systemFailureExpiryTask_);
}

}  // namespace zuv

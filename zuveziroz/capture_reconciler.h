// Keeps the running capture in line with what the application wants: debounced passes probe
// the actual state, choose a plan and carry it out through the delegate (the plug-in), with a
// circuit breaker, a watchdog, retries and microphone failover. Main queue only.
#pragma once

#include "reconciliation_engine.h"

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zuv {

class ScheduledTask {
public:
    virtual ~ScheduledTask() = default;
    virtual void cancel() = 0;
};

// The reconciler's time seam: delays and "now" in seconds.
class Scheduler {
public:
    virtual ~Scheduler() = default;
    virtual std::shared_ptr<ScheduledTask> schedule(double afterSeconds, std::function<void()> block) = 0;
    // Wall-clock time, seconds since the Unix epoch.
    virtual double now() = 0;
};

// Runs blocks on a dispatch queue; now() is the dispatcher's clock moved to the wall clock.
class DispatchScheduler final : public Scheduler {
public:
    DispatchScheduler(Dispatcher &dispatcher, std::shared_ptr<DispatchQueue> queue, double wallAtStart);
    std::shared_ptr<ScheduledTask> schedule(double afterSeconds, std::function<void()> block) override;
    double now() override;

private:
    Dispatcher &dispatcher_;
    std::shared_ptr<DispatchQueue> queue_;
    double offset_;
};

class ReconcilerDelegate {
public:
    virtual ~ReconcilerDelegate() = default;
    virtual void reconcilerRestartMic(bool useDefault) = 0;
    virtual void coordinatorRestartMic(uint32_t deviceID) = 0;
    virtual void reconcilerRestartSystemAudio() = 0;
    virtual void reconcilerStopMic() = 0;
    virtual void reconcilerStopSystemAudio() = 0;
    virtual void reconcilerNotifyMicFailure() = 0;
    virtual void reconcilerNotifySystemFailure() = 0;
    virtual void coordinatorNotifyMicFallback(uint32_t fromDeviceID, uint32_t toDeviceID, const std::string &reason) = 0;
    virtual std::vector<uint32_t> automaticFallbackInputDeviceIDs() = 0;
    virtual uint32_t builtInInputDeviceID() = 0;
    virtual uint32_t defaultInputDeviceID() = 0;
    virtual bool micStartInProgress() = 0;
    virtual bool micRestartPending() = 0;
};

enum class SequentialPhase { StoppingMic, StoppingSys, StartingMic, StartingSys };

struct ReconciliationTraceEntry {
    double timestamp;
    std::string event;
    uint32_t desiredMicID;
    bool desiredSysEnabled;
    bool actualMicRunning;
    bool actualSysRunning;
    std::string plan;
};

class AudioCaptureReconciler : public std::enable_shared_from_this<AudioCaptureReconciler> {
public:
    static constexpr double kDebounceInterval = 0.5;
    static constexpr double kPostExecutionBackoff = 0.3;
    static constexpr int kMaxRestartsPerMinute = 10;
    static constexpr double kSystemFailureRetryInterval = 10.0;
    static constexpr double kWatchdogTimeout = 30.0;
    static constexpr int kMaxRetries = 3;
    static constexpr double kMicRestartCooldownSeconds = 5.0;
    static constexpr size_t kMaxTraceEntries = 20;

    AudioCaptureReconciler(std::shared_ptr<Scheduler> scheduler, std::shared_ptr<StateProbing> stateProbe);

    void setDelegate(std::weak_ptr<ReconcilerDelegate> d) { delegate_ = std::move(d); }

    void captureStarted(bool systemAudioEnabled, uint32_t selectedMicID);
    void captureStopped();
    std::set<uint32_t> prepareCaptureStart(bool newSession);
    void handleEvent(const std::string &text);
    void setSelectedMic(uint32_t id, bool scheduleReconciliation);
    bool canSelectMic(uint32_t id);
    void setMicrophoneMuted(bool muted);
    void beginUnmuteStart() { unmuteStartInProgress_ = true; }
    void endUnmuteStart();
    void sequentialStopMicCompleted();
    void sequentialStopSystemCompleted();
    std::string dumpTrace() const;

    void micRestartCompleted(bool success, bool deviceMissing, bool timedOut, bool permissionDenied, bool superseded);
    void systemRestartCompleted(bool success);
    bool prepareQueuedMicRestart(uint32_t deviceID, uint32_t failedDeviceID);
    void micFramesObserved(uint32_t deviceID);
    void recordStartFailover(const std::set<uint32_t> &failedDeviceIDs, const std::optional<std::string> &reason);
    std::optional<std::string> lastFailureReason(uint32_t id) const;

    // Read by the plug-in and by diagnostics.
    bool isActive() const { return isActive_; }
    bool isExecutingPlan() const { return isExecutingPlan_; }
    std::optional<SequentialPhase> sequentialPhase() const { return sequentialPhase_; }
    bool isAttemptingFallback() const { return isAttemptingFallback_; }
    bool micFailureNotified() const { return micFailureNotified_; }
    const DesiredAudioState &desiredState() const { return desiredState_; }
    uint32_t activeRestartDeviceID() const { return activeRestartDeviceID_; }
    const std::set<uint32_t> &failedInputDevices() const { return failedInputDevices_; }
    int reconciliationCount() const { return reconciliationCount_; }
    int restartCount() const { return restartCount_; }
    const std::deque<ReconciliationTraceEntry> &trace() const { return reconciliationTrace_; }
    std::optional<std::string> lastPlanSignature() const { return lastPlanSignature_; }
    std::optional<uint32_t> failedSystemOutputID() const { return failedSystemOutputID_; }

    // Internal steps, public so that tests can drive a single one.
    void scheduleReconciliation(std::optional<double> delay);
    void reconcile();
    void processReconciliation(const ActualAudioState &actual);
    void executePlan(const ReconciliationPlan &plan);

private:
    void startSystemAudioRestart();
    void onPlanCompleted();
    void startWatchdog();
    void onWatchdogFired();
    void cancelScheduledTasks();
    void startMicRestart(bool useDefault);
    bool startFallbackRestart(const std::string &reason);
    void finishMicFailure();
    void clearSystemFailure();
    std::shared_ptr<ReconcilerDelegate> delegate() const { return delegate_.lock(); }
    template <class F> std::shared_ptr<ScheduledTask> later(double after, F fn);

    std::shared_ptr<Scheduler> scheduler_;
    std::shared_ptr<StateProbing> stateProbe_;
    std::weak_ptr<ReconcilerDelegate> delegate_;
    DesiredAudioState desiredState_;
    bool isExecutingPlan_ = false;
    bool isExecutingMicPlan_ = false;
    bool unmuteStartInProgress_ = false;
    bool pendingReconciliation_ = false;
    std::optional<std::string> lastPlanSignature_;
    std::vector<double> restartTimestamps_;
    std::optional<SequentialPhase> sequentialPhase_;
    std::map<uint32_t, int> noFrameRestartCounts_;
    int micRetryCount_ = 0;
    int sysRetryCount_ = 0;
    std::optional<uint32_t> failedSystemOutputID_;
    std::optional<double> systemFailureTime_;
    std::optional<uint32_t> systemRestartOutputID_;
    std::shared_ptr<ScheduledTask> systemFailureExpiryTask_;
    bool isAttemptingFallback_ = false;
    std::set<uint32_t> failedInputDevices_;
    std::map<uint32_t, std::string> failedInputReasons_;
    uint32_t activeRestartDeviceID_ = 0;
    uint32_t fallbackOriginDeviceID_ = 0;
    std::string fallbackReason_;
    bool micFailureNotified_ = false;
    std::optional<std::string> pendingMicFailureReason_;
    std::optional<uint32_t> pendingFailedMicDeviceID_;
    std::shared_ptr<ScheduledTask> debounceTask_;
    std::shared_ptr<ScheduledTask> breakerResumeTask_;
    std::shared_ptr<ScheduledTask> watchdogTask_;
    std::shared_ptr<ScheduledTask> retryTask_;
    bool retryIsMic_ = false;
    double lastMicRestartCompletionTime_ = -1e300;
    bool isActive_ = false;
    int reconciliationCount_ = 0;
    int restartCount_ = 0;
    std::deque<ReconciliationTraceEntry> reconciliationTrace_;
};

}  // namespace zuv

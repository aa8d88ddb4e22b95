/*
 * Chooses the restart that brings the actual capture state to the wanted one, and collects that
 * actual state. A query goes from the main queue to a probe queue, which asks the main queue for
 * the readings with a time limit, and the result returns to the main queue. The cache, the
 * in-flight flag and the waiting completions are used only there, so they have no lock. The probe
 * does not fill in lastMicError or lastSystemError; the plan's denial checks work only if its
 * caller sets them.
 */
#include "reconciliation_engine.h"

#include "system_log.h"

#include <algorithm>

namespace zuv {

std::string ReconcilerAudioError::caseName() const {
    switch (kind) {
    case Kind::Unknown: return "unknown";
    case Kind::PermissionDenied: return "permissionDenied";
    case Kind::DeviceUnavailable: return "deviceUnavailable";
    case Kind::HardwareFailure: return "hardwareFailure";
    case Kind::Timeout: return "timeout";
    }
    return "unknown";
}

std::string ReconciliationPlan::description() const {
    switch (kind) {
    case Kind::RestartMic: return std::string("restartMic(useDefault=") + (useDefault ? "true" : "false") + ")";
    case Kind::NoAction: return "noAction";
    case Kind::RestartSystemAudio: return "restartSystemAudio";
    case Kind::RestartBoth: return "restartBoth";
    case Kind::StopAll: return "stopAll";
    }
    return "noAction";
}

namespace {
// Only a denied permission holds back restarts; after a timeout or hardware failure the plan may
// still be a restart.
bool isDenied(const std::optional<ReconcilerAudioError> &e) {
    return e && e->kind == ReconcilerAudioError::Kind::PermissionDenied;
}
}  // namespace

// The order of the checks sets the priority: stopping first, then the muted case, then denied
// permissions, and last the health of each side.
ReconciliationPlan ReconciliationEngine::computePlan(const DesiredAudioState &D, const ActualAudioState &A) {
    using P = ReconciliationPlan;
    // On a fallback or alternate clock the active output need not be the default one, so a
    // mismatch does not count as a fault.
    const bool clockFallback = A.isUsingFallbackClockDevice || A.isUsingAlternateClockSource;
    const bool outputMatches = A.activeOutputDeviceID == A.systemDefaultOutputID;
    const bool systemHealthy = A.systemAudioRunning && A.systemAudioFlowing && A.systemFormatValid &&
                               (clockFallback || outputMatches);
    // Id 0 follows the default input and counts as present without a look at the list.
    const bool wantedPresent = D.microphoneID == 0 || A.availableInputDevices.count(D.microphoneID) > 0;
    const bool micHealthy = A.micRunning && A.micAudioFlowing && wantedPresent;
    const uint32_t target = D.microphoneID != 0 ? D.microphoneID : A.systemDefaultInputID;
    const bool micMatches = micHealthy && A.activeMicrophoneID == target;
    // Falls back to the default only when a specific microphone is wanted but absent: wanting 7
    // with {3, 5} available gives useDefault=true, while wanting 0 gives false.
    const P micPlan = P::restartMic(D.microphoneID != 0 && !A.availableInputDevices.count(D.microphoneID));

    // Comes before the error checks, so a stop goes through even after a permission was denied.
    if (!D.isCapturing) return (A.micRunning || A.systemAudioRunning) ? P::stopAll() : P::noAction();
    // While muted, the microphone's state and errors are ignored, and only system audio can be
    // restarted.
    if (D.microphoneMuted) {
        if (isDenied(A.lastSystemError)) {
            systemLog("ReconciliationEngine: Fatal system error (" + A.lastSystemError->caseName() + ") - no action");
            return P::noAction();
        }
        if (!D.systemAudioEnabled) return P::noAction();
        return systemHealthy ? P::noAction() : P::restartSystemAudio();
    }
    // A denial on either side blocks restarts of both, and the system one counts even with system
    // audio disabled.
    if (isDenied(A.lastMicError)) {
        systemLog("ReconciliationEngine: Fatal mic error (" + A.lastMicError->caseName() + ") - no action");
        return P::noAction();
    }
    if (isDenied(A.lastSystemError)) {
        systemLog("ReconciliationEngine: Fatal system error (" + A.lastSystemError->caseName() + ") - no action");
        return P::noAction();
    }
    if (!D.systemAudioEnabled) return micMatches ? P::noAction() : micPlan;
    if (micHealthy) {
        if (systemHealthy) return micMatches ? P::noAction() : micPlan;
        // With the output unchanged, system audio can restart alone as long as the microphone is
        // the right one.
        if (clockFallback || outputMatches) return micMatches ? P::restartSystemAudio() : P::restartBoth();
        // After an output change, system audio restarts alone only if it is stopped and not
        // coupled to the input. Active output 4 with default 9 and system audio still running
        // restarts both.
        if (micMatches && !A.systemAudioRunning && !A.inputOutputCoupled) return P::restartSystemAudio();
        return P::restartBoth();
    }
    return systemHealthy ? micPlan : P::restartBoth();
}

// Prefers the built-in microphone wherever it stands in the list, else takes the first that has
// not failed. With {5, 2, 9} available and 5 failed, built-in 9 gives 9 and built-in 0 gives 2.
std::optional<uint32_t> MicFallbackPolicy::nextCandidate(const std::set<uint32_t> &failed,
                                                         const std::vector<uint32_t> &available, uint32_t builtInID) {
    std::vector<uint32_t> candidates;
    for (uint32_t id : available) {
        if (id != 0 && !failed.count(id)) candidates.push_back(id);
    }
    if (builtInID != 0 && std::find(candidates.begin(), candidates.end(), builtInID) != candidates.end()) {
        return builtInID;
    }
    if (candidates.empty()) return std::nullopt;
    return candidates.front();
}

RealStateProbe::RealStateProbe(std::shared_ptr<DispatchQueue> main, std::shared_ptr<DispatchQueue> probeQueue,
                               std::function<bool(std::function<void()>, Ticks)> runOnMainWithin)
    : main_(std::move(main)), probeQueue_(std::move(probeQueue)), runOnMainWithin_(std::move(runOnMainWithin)) {}

// Starts a probe if none is running, even when a cached state exists. During a probe, callers get
// the cached state at once, or wait for the result if there is none.
void RealStateProbe::queryActualState(std::function<void(const ActualAudioState &)> completion) {
    if (!probeInFlight_) {
        probeInFlight_ = true;
        std::weak_ptr<RealStateProbe> weak = weak_from_this();
        probeQueue_->async([weak, completion] {
            // If the probe object is gone by now, the completion is never called.
            auto self = weak.lock();
            if (!self) return;
            const ActualAudioState result = self->probeHardware();
            self->main_->async([weak, completion, result] {
                auto me = weak.lock();
                if (!me) return;
                me->cachedState_ = result;
                // Cleared before the completions run, so one that queries again can start a new
                // probe.
                me->probeInFlight_ = false;
                completion(result);
                // Moved to a local list because a callback may add to pendingCompletions_ while
                // the loop runs.
                auto waiting = std::move(me->pendingCompletions_);
                me->pendingCompletions_.clear();
                for (auto &cb : waiting) cb(result);
            });
        });
        return;
    }
    if (cachedState_) {
        completion(*cachedState_);
        return;
    }
    pendingCompletions_.push_back(std::move(completion));
}

ActualAudioState RealStateProbe::probeHardware() {
    // Shared with the closure, which may still run after the wait has timed out and would
    // otherwise write to a dead stack frame.
    auto result = std::make_shared<ActualAudioState>();
    // Both flows start as true, so a vanished data source gives "not running" rather than "running
    // but stalled".
    result->micAudioFlowing = true;
    result->systemAudioFlowing = true;
    std::weak_ptr<StateProbeDataSource> weakSource = dataSource_;
    const bool answered = runOnMainWithin_(
        [result, weakSource] {
            auto ds = weakSource.lock();
            if (!ds) return;
            ActualAudioState &r = *result;
            r.micRunning = ds->probeIsMicCapturing();
            r.activeMicrophoneID = ds->probeActiveMicrophoneID();
            r.micAudioFlowing = ds->probeMicAudioFlowing();
            r.systemAudioRunning = ds->probeIsSystemAudioCapturing();
            r.systemAudioFlowing = ds->probeSystemAudioFlowing();
            r.systemFormatValid = ds->probeSystemFormatValid();
            r.activeOutputDeviceID = ds->probeActiveOutputDeviceID();
            r.systemDefaultInputID = ds->probeSystemDefaultInputID();
            r.systemDefaultOutputID = ds->probeSystemDefaultOutputID();
            r.availableInputDevices = ds->probeAvailableInputDevices();
            r.inputOutputCoupled = ds->probeInputOutputCoupled();
            r.isUsingFallbackClockDevice = ds->probeIsUsingFallbackClockDevice();
            r.isUsingAlternateClockSource = ds->probeIsUsingAlternateClockSource();
        },
        2 * kTicksPerSecond);
    // The shared result is not read after a timeout, since the closure may still be writing to it.
    // The idle state has nothing running, so an unmuted capture with system audio enabled gets
    // restartBoth.
    if (!answered) {
        systemLog("RealStateProbe: Timeout querying data source - returning idle state");
        return ActualAudioState::idle();
    }
    return *result;
}

}  // namespace zuv

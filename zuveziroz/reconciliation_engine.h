// The reconciler's pure pieces: the wanted and the actual capture state, the plan chosen from
// them, the failover choice of the next microphone, the state probe seam and the one-shot start
// completion holder.
#pragma once

#include "dispatch.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zuv {

struct DesiredAudioState {
    uint32_t microphoneID = 0;  // 0: follow the default input
    bool systemAudioEnabled = false;
    bool isCapturing = false;
    bool microphoneMuted = false;
    bool operator==(const DesiredAudioState &) const = default;
};

struct ReconcilerAudioError {
    enum class Kind { Unknown, PermissionDenied, DeviceUnavailable, HardwareFailure, Timeout };
    Kind kind = Kind::Unknown;
    std::string text;  // only for Unknown
    bool operator==(const ReconcilerAudioError &o) const {
        return kind == o.kind && (kind != Kind::Unknown || text == o.text);
    }
    std::string caseName() const;
};

struct ActualAudioState {
    bool micRunning = false;
    uint32_t activeMicrophoneID = 0;
    bool micAudioFlowing = false;
    bool systemAudioRunning = false;
    bool systemAudioFlowing = false;
    bool systemFormatValid = true;
    uint32_t activeOutputDeviceID = 0;
    uint32_t systemDefaultInputID = 0;
    uint32_t systemDefaultOutputID = 0;
    std::set<uint32_t> availableInputDevices;
    bool inputOutputCoupled = false;
    bool isUsingFallbackClockDevice = false;
    bool isUsingAlternateClockSource = false;
    std::optional<ReconcilerAudioError> lastMicError;
    std::optional<ReconcilerAudioError> lastSystemError;
    bool operator==(const ActualAudioState &) const = default;

    static ActualAudioState idle() { return ActualAudioState{}; }
};

struct ReconciliationPlan {
    enum class Kind { RestartMic, NoAction, RestartSystemAudio, RestartBoth, StopAll };
    Kind kind = Kind::NoAction;
    bool useDefault = false;  // RestartMic only
    std::string description() const;
    bool operator==(const ReconciliationPlan &o) const {
        return kind == o.kind && (kind != Kind::RestartMic || useDefault == o.useDefault);
    }
    static ReconciliationPlan restartMic(bool useDefault) { return {Kind::RestartMic, useDefault}; }
    static ReconciliationPlan noAction() { return {Kind::NoAction, false}; }
    static ReconciliationPlan restartSystemAudio() { return {Kind::RestartSystemAudio, false}; }
    static ReconciliationPlan restartBoth() { return {Kind::RestartBoth, false}; }
    static ReconciliationPlan stopAll() { return {Kind::StopAll, false}; }
};

namespace ReconciliationEngine {
ReconciliationPlan computePlan(const DesiredAudioState &desired, const ActualAudioState &actual);
}

namespace MicFallbackPolicy {
std::optional<uint32_t> nextCandidate(const std::set<uint32_t> &failed, const std::vector<uint32_t> &available,
                                      uint32_t builtInID);
}

// A channel-style failure: code, message, details text (empty: none).
struct CaptureError {
    std::string code;
    std::string message;
    std::string details;
};

// Holds a start's completion until it fires once.
class MicStartCompletion {
public:
    using Callback = std::function<void(std::optional<CaptureError>)>;
    explicit MicStartCompletion(Callback cb) : completion_(std::move(cb)) {}
    // Takes the callback out; a second take gives none.
    Callback take() {
        Callback c = std::move(completion_);
        completion_ = nullptr;
        return c;
    }
    void complete(std::optional<CaptureError> error) {
        if (auto c = take()) c(std::move(error));
    }
    void cancel() { complete(CaptureError{"CAPTURE_CANCELLED", "Capture start cancelled", ""}); }
    bool pending() const { return static_cast<bool>(completion_); }

private:
    Callback completion_;
};

class StateProbing {
public:
    virtual ~StateProbing() = default;
    virtual void queryActualState(std::function<void(const ActualAudioState &)> completion) = 0;
    virtual void invalidateCache() = 0;
};

// The reads the probe makes of the plug-in, on the main queue.
class StateProbeDataSource {
public:
    virtual ~StateProbeDataSource() = default;
    virtual bool probeIsMicCapturing() = 0;
    virtual uint32_t probeActiveMicrophoneID() = 0;
    virtual bool probeMicAudioFlowing() = 0;
    virtual bool probeIsSystemAudioCapturing() = 0;
    virtual bool probeSystemAudioFlowing() = 0;
    virtual bool probeSystemFormatValid() = 0;
    virtual uint32_t probeActiveOutputDeviceID() = 0;
    virtual uint32_t probeSystemDefaultInputID() = 0;
    virtual uint32_t probeSystemDefaultOutputID() = 0;
    virtual std::set<uint32_t> probeAvailableInputDevices() = 0;
    virtual bool probeInputOutputCoupled() = 0;
    virtual bool probeIsUsingFallbackClockDevice() = 0;
    virtual bool probeIsUsingAlternateClockSource() = 0;
};

// Reads the actual state from the plug-in on the main queue, from a probe queue that waits at
// most 2 s for the answer. Main-queue operations only.
class RealStateProbe final : public StateProbing, public std::enable_shared_from_this<RealStateProbe> {
public:
    RealStateProbe(std::shared_ptr<DispatchQueue> main, std::shared_ptr<DispatchQueue> probeQueue,
                   std::function<bool(std::function<void()>, Ticks)> runOnMainWithin);
    void queryActualState(std::function<void(const ActualAudioState &)> completion) override;
    void invalidateCache() override { cachedState_.reset(); }
    void setDataSource(std::weak_ptr<StateProbeDataSource> ds) { dataSource_ = std::move(ds); }

private:
    ActualAudioState probeHardware();
    std::shared_ptr<DispatchQueue> main_;
    std::shared_ptr<DispatchQueue> probeQueue_;
    std::function<bool(std::function<void()>, Ticks)> runOnMainWithin_;
    std::optional<ActualAudioState> cachedState_;
    bool probeInFlight_ = false;
    std::vector<std::function<void(const ActualAudioState &)>> pendingCompletions_;
    std::weak_ptr<StateProbeDataSource> dataSource_;
};

}  // namespace zuv

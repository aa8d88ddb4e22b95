#include "zuveziroz_plugin.h"

#include "system_log.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>

namespace zuv {

namespace {

const char *tf(bool v) { return v ? "true" : "false"; }

Value errorDetails(const std::string &message, const std::string &stage, std::optional<int32_t> osStatus,
                   std::optional<bool> retryable) {
    Value::Map m{{"message", message}, {"stage", stage}};
    if (osStatus) m.emplace_back("osStatus", static_cast<int64_t>(*osStatus));
    if (retryable) m.emplace_back("retryable", *retryable);
    return Value(std::move(m));
}

Value devicesValue(const std::vector<AudioInputDevice> &list) {
    Value::List out;
    for (const auto &d : list) out.push_back(Value(Value::Map{{"id", d.id}, {"label", d.name}}));
    return Value(std::move(out));
}

std::string permissionWord(PermissionStatus s) {
    switch (s) {
    case PermissionStatus::Granted: return "granted";
    case PermissionStatus::Denied: return "denied";
    case PermissionStatus::Undetermined: return "undetermined";
    case PermissionStatus::Unavailable: return "unavailable";
    }
    return "undetermined";
}

// Errors carried through completions: details travel as text; a map of start details is kept
// beside it so that the channel can answer the full form.
struct StartFailure {
    CaptureError error;
    Value details;
};

}  // namespace

std::shared_ptr<ZuvezirozPlugin> ZuvezirozPlugin::registerWith(Dispatcher &dispatcher,
                                                               std::shared_ptr<AudioPlatform> platform,
                                                               std::shared_ptr<MethodChannel> channel) {
    auto pipeline = std::make_shared<DesktopAudioPipeline>([&dispatcher] { return dispatcher.now(); }, true, &dispatcher,
                                                           dispatcher.mainQueue());
    auto mixing = dispatcher.makeSerialQueue("com.rozi.audioMixingQueue");
    auto plugin = std::make_shared<ZuvezirozPlugin>(dispatcher, std::move(platform), std::move(channel), pipeline, mixing);
    std::weak_ptr<ZuvezirozPlugin> weak = plugin;
    pipeline->emitLive = [weak](const DesktopAudioPipeline::MixedBlock &b) {
        if (auto p = weak.lock()) p->emitMixedBlock(b);
    };
    auto slots = plugin->pipelineLogSlots_;
    pipeline->log = [weak, slots](const std::string &line) {
        systemLog(line);
        if (auto p = weak.lock()) p->diagLog(line, slots);
    };
    plugin->platform_->setDeviceListener([weak](DeviceEvent e, uint32_t device) {
        auto p = weak.lock();
        if (!p) return;
        p->main_->async([weak, e, device] {
            if (auto q = weak.lock()) q->onDeviceEvent(e, device);
        });
    });
    systemLog("ZuvezirozPlugin registered successfully");
    return plugin;
}

ZuvezirozPlugin::ZuvezirozPlugin(Dispatcher &dispatcher, std::shared_ptr<AudioPlatform> platform,
                                 std::shared_ptr<MethodChannel> channel, std::shared_ptr<DesktopAudioPipeline> pipeline,
                                 std::shared_ptr<DispatchQueue> mixingQueue)
    : dispatcher_(dispatcher),
      platform_(std::move(platform)),
      channel_(std::move(channel)),
      audioPipeline_(std::move(pipeline)),
      mixingQueue_(std::move(mixingQueue)),
      main_(dispatcher.mainQueue()),
      pipelineLogSlots_(std::make_shared<std::atomic<int>>(8)) {}

ZuvezirozPlugin::~ZuvezirozPlugin() {
    platform_->setDeviceListener(nullptr);
    platform_->stopSystemCapture();
    platform_->stopMicrophone();
}

void ZuvezirozPlugin::invoke(const std::string &method, const Value &arguments) {
    if (channel_) channel_->invokeMethod(method, arguments);
}

void ZuvezirozPlugin::diagLog(const std::string &line, std::shared_ptr<std::atomic<int>> slots) {
    if (slots && slots->fetch_sub(1) <= 0) {
        slots->fetch_add(1);
        return;  // no delivery slot left: dropped
    }
    std::weak_ptr<ZuvezirozPlugin> weak = weak_from_this();
    main_->async([weak, line, slots] {
        if (auto p = weak.lock()) p->invoke("diagLog", Value("[macOS-Diag] " + line));
        if (slots) slots->fetch_add(1);
    });
}

std::shared_ptr<AudioCaptureReconciler> ZuvezirozPlugin::reconciler() {
    if (reconciler_) return reconciler_;
    auto main = main_;
    auto probeQueue = dispatcher_.makeSerialQueue("com.rozi.stateProbe");
    const bool sameThread = dynamic_cast<VirtualDispatcher *>(&dispatcher_) != nullptr;
    stateProbe_ = std::make_shared<RealStateProbe>(main, probeQueue, [main, sameThread](std::function<void()> fn, Ticks timeout) {
        if (sameThread) {
            main->sync(fn);
            return true;
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto m = std::make_shared<std::mutex>();
        auto cv = std::make_shared<std::condition_variable>();
        main->async([fn, done, m, cv] {
            fn();
            std::lock_guard<std::mutex> g(*m);
            done->store(true);
            cv->notify_all();
        });
        std::unique_lock<std::mutex> g(*m);
        return cv->wait_for(g, std::chrono::microseconds(timeout / 10), [&] { return done->load(); });
    });
    stateProbe_->setDataSource(std::static_pointer_cast<StateProbeDataSource>(shared_from_this()));
    const double wall = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto scheduler = std::make_shared<DispatchScheduler>(dispatcher_, main_, wall);
    reconciler_ = std::make_shared<AudioCaptureReconciler>(scheduler, stateProbe_);
    reconciler_->setDelegate(std::static_pointer_cast<ReconcilerDelegate>(shared_from_this()));
    return reconciler_;
}

// ---- Channel ----

void ZuvezirozPlugin::handle(const std::string &method, const Value &args, std::shared_ptr<MethodResult> result) {
    systemLog("ZuvezirozPlugin handling method call: " + method);
    std::weak_ptr<ZuvezirozPlugin> weak = weak_from_this();
    if (method == "resetSourceActivityLog" || method == "takeSourceActivityLog") {
        const Value *t = args.get("token");
        const std::string *token = t ? t->asString() : nullptr;
        if (!token || token->empty()) {
            result->success(Value());
            return;
        }
        const bool reset = method == "resetSourceActivityLog";
        auto main = main_;
        mixingQueue_->async([weak, reset, tok = *token, result, main] {
            auto self = weak.lock();
            if (!self) {
                main->async([result] { result->success(Value()); });
                return;
            }
            if (reset) {
                self->sourceActivityLog_.reset(tok);
                main->async([result] { result->success(Value(true)); });
            } else {
                auto bytes = self->sourceActivityLog_.take(tok);
                main->async([result, bytes = std::move(bytes)]() mutable {
                    if (bytes) {
                        result->success(Value(std::move(*bytes)));
                    } else {
                        result->success(Value());
                    }
                });
            }
        });
        return;
    }
    if (method == "initialize") return result->success(Value(true));
    if (method == "getPermissionsStatus") return result->success(permissionsStatus());
    if (method == "getCaptureForensics") return result->success(forensics());
    if (method == "isSystemAudioAvailable") {
        return result->success(Value(platform_->systemAudioPermission() != PermissionStatus::Unavailable));
    }
    if (method == "requestSystemAudioPermission") {
        auto main = main_;
        auto platform = platform_;
        platform_->requestSystemAudioPermission([main, result, platform](bool) {
            main->async([result, platform] { result->success(Value(permissionWord(platform->systemAudioPermission()))); });
        });
        return;
    }
    if (method == "requestMicrophonePermission") {
        if (platform_->microphonePermission() == PermissionStatus::Granted) return result->success(Value("granted"));
        auto main = main_;
        auto platform = platform_;
        diagLog("requestMicrophonePermission: calling AVCaptureDevice.requestAccess once before failure", nullptr);
        platform_->requestMicrophonePermission([main, result, platform](bool) {
            main->async([result, platform] { result->success(Value(permissionWord(platform->microphonePermission()))); });
        });
        return;
    }
    if (method == "getInputDevices") {
        availableInputDevices_ = getAudioInputDevices();
        return result->success(devicesValue(availableInputDevices_));
    }
    if (method == "hasAvailableMicrophone") return result->success(Value(hasAvailableMicrophone()));
    if (method == "setInputDevice") {
        const Value *d = args.get("deviceId");
        const std::string *id = d ? d->asString() : nullptr;
        if (!id) return result->error(ERROR_CODE_INVALID_ARGUMENTS, "Missing deviceId", Value());
        return result->success(Value(setInputDevice(*id)));
    }
    if (method == "startSystemAudioCapture" || method == "startMicrophoneCapture") {
        const bool system = method == "startSystemAudioCapture";
        auto done = [weak, result, system](std::optional<CaptureError> e) {
            if (!e) {
                result->success(Value(true));
                return;
            }
            systemLog(std::string(system ? "Error starting system audio capture: " : "Error starting microphone capture: ") +
                      e->message);
            result->error(e->code.empty() ? ERROR_CODE_CAPTURE_ERROR : e->code, e->message,
                          e->details.empty() ? Value() : Value(e->details));
        };
        if (system) {
            startSystemAudioCapture(done);
        } else {
            // An unmute start: the microphone with failover over the devices not yet failed.
            auto rec = reconciler();
            rec->setMicrophoneMuted(false);
            MicReport report = startMicrophoneWithFailover(rec->failedInputDevices(), true);
            if (!report.failed.empty()) rec->recordStartFailover(report.failed, std::nullopt);
            if (report.error && report.error->code == ERROR_CODE_NO_MICROPHONE &&
                report.error->message == "No unfailed microphone available") {
                report.error = CaptureError{ERROR_CODE_UNAVAILABLE, "No microphone available", ""};
            }
            done(report.error);
        }
        return;
    }
    if (method == "startCapture") {
        const Value *r = args.get("requireSystemAudio");
        const Value *n = args.get("newSession");
        const bool require = r && r->asBool() && *r->asBool();
        const bool fresh = n && n->asBool() && *n->asBool();
        startCapture(require, fresh, result);
        return;
    }
    if (method == "stopSystemAudioCapture") {
        ++captureStartGeneration_;
        micRestartPending_ = false;
        micRestartRequest_.reset();
        captureStartInProgress_ = false;
        if (micStartInProgress_) stopMicrophone();
        stopSystemAudio(true);
        return result->success(Value(true));
    }
    if (method == "stopMicrophoneCapture") {
        reconciler()->setMicrophoneMuted(true);
        ++captureStartGeneration_;
        micRestartPending_ = false;
        micRestartRequest_.reset();
        captureStartInProgress_ = false;
        stopMicrophone();
        return result->success(Value(true));
    }
    if (method == "stopCapture") return stopCapture(result);
    if (method == "getMixedAudioFormat") {
        return result->success(Value(Value::Map{{"sampleRate", 16000.0}, {"channels", 1}, {"bitsPerSample", 16}}));
    }
    result->notImplemented();
}

// ---- Mixed output ----

void ZuvezirozPlugin::emitMixedBlock(const DesktopAudioPipeline::MixedBlock &block) {
    Value::Bytes bytes(size_t(block.outputCount) * 2);
    for (int i = 0; i < block.outputCount; ++i) {
        const uint16_t v = static_cast<uint16_t>(block.output[i]);
        bytes[2 * i] = v & 0xFF;
        bytes[2 * i + 1] = v >> 8;
    }
    const bool mic = isCapturingMicrophone_.load();
    const bool sys = isCapturingSystemAudio_.load();
    mixingQueue_->sync([&] { sourceActivityLog_.appendRecord(block, mic, sys); });
    invoke("onMixedAudioData", Value(std::move(bytes)));
}

void ZuvezirozPlugin::handleSystemAudioData(const AudioBufferView &buffer, const AudioTime &time, uint64_t generation) {
    const double rate = buffer.format.sampleRate;
    if (!(rate > 0) || rate > 1e6 || buffer.format.channels <= 0 || buffer.format.channels > 64 || buffer.frames <= 0) {
        // The I/O thread never raises: drop the buffer, count it, and ask once for a restart.
        unusableSystemBuffers_.fetch_add(1, std::memory_order_relaxed);
        systemFormatValid_.store(false);
        if (!formatRestartRequested_.exchange(true)) {
            std::weak_ptr<ZuvezirozPlugin> weak = weak_from_this();
            main_->async([weak, generation] {
                auto self = weak.lock();
                if (!self || generation != self->systemStreamGeneration_) return;  // a stream already replaced
                self->coordinatorHandleEvent("systemFormatMismatch", false, false);
            });
        }
        return;
    }
    if (isCapturingSystemAudio_.load()) systemContentGap_.observe(buffer, dispatcher_.now() / kTicksPerMs);
    systemBufferCount_.fetch_add(1, std::memory_order_relaxed);
    lastSystemBufferTicks_.store(dispatcher_.now(), std::memory_order_relaxed);
    systemAudioFlowing_.store(true, std::memory_order_relaxed);
    audioPipeline_->pushSystem(buffer, time, generation);
}

void ZuvezirozPlugin::handleMicrophoneAudioData(const AudioBufferView &buffer, const AudioTime &time,
                                                uint64_t engineGeneration, uint64_t dapGeneration, uint32_t deviceID) {
    if (engineGeneration != currentMicEngineGeneration_.load() || !isCapturingMicrophone_.load()) return;
    micBufferCount_.fetch_add(1, std::memory_order_relaxed);
    if (!audioPipeline_->isRegistered(DesktopAudioPipeline::Source::microphone, dapGeneration)) return;
    micContentGap_.observe(buffer, dispatcher_.now() / kTicksPerMs);
    lastMicBufferTicks_.store(dispatcher_.now(), std::memory_order_relaxed);
    audioPipeline_->pushMicrophone(buffer, time, dapGeneration);
    if (!micAudioFlowing_.exchange(true)) {
        std::weak_ptr<ZuvezirozPlugin> weak = weak_from_this();
        main_->async([weak, engineGeneration, dapGeneration, deviceID] {
            auto self = weak.lock();
            if (!self || engineGeneration != self->micEngineSetupGeneration_) return;
            if (!self->audioPipeline_->isRegistered(DesktopAudioPipeline::Source::microphone, dapGeneration)) return;
            self->reconciler()->micFramesObserved(deviceID);
        });
    }
}

// ---- System audio ----

void ZuvezirozPlugin::startSystemAudioCapture(Completion completion) {
    if (isCapturingSystemAudio_.load()) return completion(std::nullopt);
    const PermissionStatus perm = platform_->systemAudioPermission();
    if (perm == PermissionStatus::Denied) {
        return completion(CaptureError{ERROR_CODE_PERMISSION_DENIED, "System audio permission denied...", ""});
    }
    if (perm == PermissionStatus::Undetermined) {
        return completion(CaptureError{ERROR_CODE_PERMISSION_UNDETERMINED, "System audio permission not determined...", ""});
    }
    const uint32_t output = platform_->defaultOutputDevice();
    const uint64_t generation = audioPipeline_->registerSource(DesktopAudioPipeline::Source::system);
    systemStreamGeneration_ = generation;
    std::weak_ptr<ZuvezirozPlugin> weak = weak_from_this();
    const int32_t status = platform_->startSystemCapture(output, [weak, generation](const AudioBufferView &b, const AudioTime &t) {
        if (auto self = weak.lock()) self->handleSystemAudioData(b, t, generation);
    });
    if (status != 0) {
        audioPipeline_->retire(DesktopAudioPipeline::Source::system);
        const std::string message = "Failed to create process tap: " + std::to_string(status);
        lastSystemStartDetails_ = errorDetails(message, "tap", status, true);
        return completion(CaptureError{ERROR_CODE_CAPTURE_TAP, message, ""});
    }
    {
        std::lock_guard<std::mutex> g(formatLock_);
        systemAudioFormat_ = AudioStreamFormat{};
    }
    systemOutputID_ = output;
    formatRestartRequested_.store(false);
    activeOutputDeviceID_.store(output);
    tapPresent_.store(true);
    systemAudioFlowing_.store(true);
    systemFormatValid_.store(true);
    isCapturingSystemAudio_.store(true);
    completion(std::nullopt);
}

void ZuvezirozPlugin::stopSystemAudio(bool) {
    platform_->stopSystemCapture();
    audioPipeline_->retire(DesktopAudioPipeline::Source::system);
    isCapturingSystemAudio_.store(false);
    tapPresent_.store(false);
    activeOutputDeviceID_.store(0);
    std::lock_guard<std::mutex> g(formatLock_);
    systemAudioFormat_.reset();
}

// ---- Microphone ----

std::string ZuvezirozPlugin::microphoneAuthorizationName() {
    switch (platform_->microphonePermission()) {
    case PermissionStatus::Granted: return "authorized";
    case PermissionStatus::Denied: return "denied";
    default: return "notDetermined";
    }
}

CaptureError ZuvezirozPlugin::microphonePermissionError() {
    const PermissionStatus s = platform_->microphonePermission();
    const bool stuck = s == PermissionStatus::Denied && microphoneCaptureSucceededInProcess_;
    const std::string code = s == PermissionStatus::Undetermined ? ERROR_CODE_PERMISSION_UNDETERMINED : ERROR_CODE_PERMISSION_DENIED;
    std::string message = "Microphone permission denied.";
    if (stuck) {
        message = "Microphone access is stuck for this Rozi process after a prior successful capture. Quit and reopen Rozi.";
    } else if (s == PermissionStatus::Undetermined) {
        message = "Microphone permission not determined.";
    }
    return {code, message, ""};
}

void ZuvezirozPlugin::startMicrophoneCapture(uint32_t deviceID, bool isUnmuteStart, Completion completion) {
    if (micStartInProgress_) {
        return completion(CaptureError{"CAPTURE_BUSY", "Microphone start already in progress", ""});
    }
    if (platform_->microphonePermission() != PermissionStatus::Granted) return completion(microphonePermissionError());
    const auto devices = getAudioInputDevices();
    if (devices.empty()) {
        return completion(CaptureError{ERROR_CODE_NO_MICROPHONE,
                                       "No microphone available on your Mac. Please connect a microphone and try again.",
                                       "No valid audio input devices were detected on the system"});
    }
    if (isUnmuteStart) reconciler()->beginUnmuteStart();
    micStartInProgress_ = true;
    const uint64_t engineGeneration = ++micEngineSetupGeneration_;
    currentMicEngineGeneration_.store(engineGeneration);
    if (isCapturingMicrophone_.load()) stopMicrophone();
    currentMicEngineGeneration_.store(engineGeneration);
    const uint64_t dapGeneration = audioPipeline_->registerSource(DesktopAudioPipeline::Source::microphone);
    const uint32_t bound = deviceID != 0 ? deviceID : platform_->defaultInputDevice();
    std::weak_ptr<ZuvezirozPlugin> weak = weak_from_this();
    micAudioFlowing_.store(false);
    isCapturingMicrophone_.store(true);  // buffers of this start may arrive before start returns
    const int32_t status = platform_->startMicrophone(deviceID, [weak, engineGeneration, dapGeneration, bound](
                                                                   const AudioBufferView &b, const AudioTime &t) {
        if (auto self = weak.lock()) self->handleMicrophoneAudioData(b, t, engineGeneration, dapGeneration, bound);
    });
    micStartInProgress_ = false;
    if (status != 0) {
        isCapturingMicrophone_.store(false);
        audioPipeline_->retire(DesktopAudioPipeline::Source::microphone);
        if (isUnmuteStart) reconciler()->endUnmuteStart();
        return completion(CaptureError{ERROR_CODE_CAPTURE_ERROR, "Failed to set input device: " + std::to_string(status), ""});
    }
    activeMicrophoneID_.store(bound);
    lastBoundMicrophoneID_ = bound;
    microphoneCaptureSucceededInProcess_ = true;
    lastMicStartUsedSelectedDevice_ = deviceID != 0 && deviceID == selectedMicrophoneID_;
    lastMicStartElapsedMs_ = 0;
    scheduleMicBufferWatchdog();
    if (isUnmuteStart) reconciler()->endUnmuteStart();
    completion(std::nullopt);
}

void ZuvezirozPlugin::stopMicrophone() {
    ++micEngineSetupGeneration_;
    currentMicEngineGeneration_.store(micEngineSetupGeneration_);
    platform_->stopMicrophone();
    audioPipeline_->retire(DesktopAudioPipeline::Source::microphone);
    isCapturingMicrophone_.store(false);
    micAudioFlowing_.store(false);
    activeMicrophoneID_.store(0);
}

// ---- Start and stop ----

namespace {
Value errorValueCode(const CaptureError &e) { return Value(e.code); }
Value errorValueDetails(const CaptureError &e, const Value &map) {
    if (!map.isNull()) return map;
    return e.details.empty() ? Value() : Value(e.details);
}
int64_t elapsedMs(int64_t t0, int64_t now) { return (now - t0) / kTicksPerMs; }
}  // namespace

ZuvezirozPlugin::MicReport ZuvezirozPlugin::startMicrophoneWithFailover(std::set<uint32_t> failed, bool isUnmuteStart) {
    const uint64_t generation = captureStartGeneration_;
    const uint32_t current = selectedMicrophoneID_ ? selectedMicrophoneID_ : platform_->defaultInputDevice();
    uint32_t candidate = current;
    if (failed.count(current)) {
        auto next = MicFallbackPolicy::nextCandidate(failed, automaticFallbackInputDeviceIDs(), builtInInputDeviceID());
        if (!next) {
            return {CaptureError{ERROR_CODE_NO_MICROPHONE, "No unfailed microphone available", ""},
                    Value(Value::Map{{"message", "No unfailed microphone available"}, {"stage", "preflight"}}), failed, std::nullopt};
        }
        candidate = *next;
    }
    if (candidate != current) selectSessionMicrophone(candidate);
    auto present = [&](uint32_t id) {
        for (const auto &d : getAudioInputDevices()) {
            if (d.deviceID == id) return true;
        }
        return false;
    };
    std::optional<CaptureError> error;
    for (int attempt = 1;; ++attempt) {
        if (captureStartGeneration_ != generation) {
            error = CaptureError{"CAPTURE_CANCELLED", "Capture start cancelled", ""};
            break;
        }
        error.reset();
        startMicrophoneCapture(candidate, isUnmuteStart, [&](std::optional<CaptureError> e) { error = e; });
        if (!error) break;
        const std::string reason = present(candidate) ? "startFailed" : "deviceMissing";
        const std::string &c = error->code;
        if (attempt > 2 || reason == "deviceMissing" || c == "CAPTURE_BUSY" || c == "CAPTURE_CANCELLED" ||
            c == ERROR_CODE_PERMISSION_DENIED || c == ERROR_CODE_PERMISSION_UNDETERMINED) {
            break;
        }
    }
    if (captureStartGeneration_ != generation) return {CaptureError{"CAPTURE_CANCELLED", "Capture start cancelled", ""}, Value(), failed, std::nullopt};
    if (!error) return {std::nullopt, Value(), failed, std::nullopt};
    const std::string &c = error->code;
    if (c == ERROR_CODE_PERMISSION_DENIED || c == ERROR_CODE_PERMISSION_UNDETERMINED || c == "CAPTURE_BUSY" || c == "CAPTURE_CANCELLED") {
        return {error, Value(), failed, std::nullopt};
    }
    const std::string reason = present(candidate) ? "startFailed" : "deviceMissing";
    if (!captureStartFallbackReason_) captureStartFallbackReason_ = reason;
    reconciler()->recordStartFailover({candidate}, reason);
    if (candidate != 0) failed.insert(candidate);
    reconciler()->recordStartFailover(failed, std::nullopt);
    const auto next = MicFallbackPolicy::nextCandidate(failed, automaticFallbackInputDeviceIDs(), builtInInputDeviceID());
    if (!next) return {error, Value(), failed, std::nullopt};
    diagLog("handleStartCapture: mic start failed on " + std::to_string(candidate) + ", failing over to " + std::to_string(*next), nullptr);
    const bool wasSystem = isCapturingSystemAudio_.load();
    if (wasSystem) stopSystemAudio(false);
    selectSessionMicrophone(*next);
    MicReport inner = startMicrophoneWithFailover(failed, isUnmuteStart);
    if (captureStartGeneration_ != generation) {
        return {CaptureError{"CAPTURE_CANCELLED", "Capture start cancelled", ""}, Value(), inner.failed, std::nullopt};
    }
    if (wasSystem) {
        std::optional<CaptureError> restart;
        startSystemAudioCapture([&](std::optional<CaptureError> e) { restart = e; });
        inner.systemRestartError = restart;
    }
    return inner;
}

void ZuvezirozPlugin::startCapture(bool requireSystemAudio, bool newSession, std::shared_ptr<MethodResult> result) {
    auto rec = reconciler();
    const std::set<uint32_t> failed = rec->prepareCaptureStart(newSession);
    if (captureStartInProgress_ || micStartInProgress_ || micRestartPending_ || rec->isActive()) {
        return result->error("CAPTURE_BUSY", "Capture start already in progress", Value());
    }
    captureStartInProgress_ = true;
    captureStartFallbackReason_.reset();
    const int64_t t0 = dispatcher_.now();
    captureStartTicks_ = t0;
    const uint32_t initialMic = selectedMicrophoneID_ ? selectedMicrophoneID_ : platform_->defaultInputDevice();
    if (!failed.empty()) {
        uint32_t c = initialMic;
        if (failed.count(c)) c = MicFallbackPolicy::nextCandidate(failed, automaticFallbackInputDeviceIDs(), builtInInputDeviceID()).value_or(0);
        if (c != 0) selectSessionMicrophone(c);
    }
    diagLog(std::string("handleStartCapture: START (requireSystemAudio=") + tf(requireSystemAudio) + ")", nullptr);
    const uint64_t generation = ++captureStartGeneration_;

    const bool coupled = probeInputOutputCoupled();
    const bool micFirst = coupled || selectedMicrophoneID_ != 0;
    if (requireSystemAudio && coupled) {
        systemLog("handleStartCapture: Bluetooth coupling detected - using mic-first startup order");
    } else if (requireSystemAudio && micFirst) {
        systemLog("handleStartCapture: Selected mic device detected - using mic-first startup order");
    }
    std::optional<CaptureError> systemError;
    Value systemDetails;
    MicReport mic;
    auto startSystem = [&] {
        startSystemAudioCapture([&](std::optional<CaptureError> e) { systemError = e; });
        if (systemError) {
            systemLog("handleStartCapture: System audio FAILED after " + std::to_string(elapsedMs(t0, dispatcher_.now())) + "ms: " + systemError->message);
            if (systemError->code == ERROR_CODE_CAPTURE_TAP) systemDetails = lastSystemStartDetails_;
        } else {
            systemLog("handleStartCapture: System audio SUCCEEDED after " + std::to_string(elapsedMs(t0, dispatcher_.now())) + "ms");
        }
    };
    auto startMic = [&] {
        mic = startMicrophoneWithFailover(failed, false);
        systemLog(mic.error ? "handleStartCapture: Mic capture FAILED after " + std::to_string(elapsedMs(t0, dispatcher_.now())) + "ms: " + mic.error->message
                            : "handleStartCapture: Mic capture SUCCEEDED after " + std::to_string(elapsedMs(t0, dispatcher_.now())) + "ms");
    };
    if (!requireSystemAudio) {
        diagLog("handleStartCapture: No system audio required, starting mic only...", nullptr);
        startMic();
    } else if (micFirst) {
        diagLog("handleStartCapture: Phase 1 (mic-first) - Starting microphone capture first...", nullptr);
        startMic();
        diagLog("handleStartCapture: Phase 2 (mic-first) - Starting system audio capture...", nullptr);
        startSystem();
    } else {
        diagLog("handleStartCapture: Phase 1 - Starting system audio capture...", nullptr);
        startSystem();
        diagLog("handleStartCapture: Phase 2 - Starting microphone capture...", nullptr);
        startMic();
        if (mic.systemRestartError) systemError = mic.systemRestartError;
    }

    // The completion step runs on a later turn of the main queue, as the chains hand over.
    std::weak_ptr<ZuvezirozPlugin> weak = weak_from_this();
    main_->async([weak, generation, requireSystemAudio, initialMic, t0, systemError, systemDetails, mic, result] {
        auto self = weak.lock();
        if (!self || self->captureStartGeneration_ != generation) {
            if (self) self->diagLog("handleStartCapture: Stale at completion (gen=" + std::to_string(generation) + "), returning cancellation", nullptr);
            return result->error("CAPTURE_CANCELLED", "Capture start was superseded by stop or newer start", Value());
        }
        self->completeStartCapture(requireSystemAudio, initialMic, t0, systemError, systemDetails, mic, result);
    });
}

void ZuvezirozPlugin::completeStartCapture(bool requireSystemAudio, uint32_t initialMic, int64_t t0,
                                          std::optional<CaptureError> systemError, Value systemDetails, MicReport mic,
                                          std::shared_ptr<MethodResult> result) {
    auto status = [](bool m, bool s, const Value &code, const Value &details) {
        return Value(Value::Map{{"micStarted", m}, {"systemStarted", s}, {"errorCode", code}, {"errorDetails", details}});
    };
    captureStartInProgress_ = false;
    diagLog("handleStartCapture: completing after " + std::to_string(elapsedMs(t0, dispatcher_.now())) + "ms - Mic Error=" +
                (mic.error ? mic.error->message : "nil") + ", System Error=" + (systemError ? systemError->message : "nil"),
            nullptr);
    const bool micStarted = !mic.error && isCapturingMicrophone_.load();
    auto stopMixing = [this] {
        mixingQueue_->sync([this] { audioPipeline_->finishSession(nullptr); });
    };
    if (requireSystemAudio && (systemError || !isCapturingSystemAudio_.load())) {
        systemLog("System audio required but failed to start. Cleaning up partial state.");
        if (micStarted) stopMicrophone();
        if (isCapturingSystemAudio_.load()) stopSystemAudio(true);
        stopMixing();
        restoreSessionMicrophone();
        if (systemError) {
            return result->success(status(false, false, errorValueCode(*systemError), errorValueDetails(*systemError, systemDetails)));
        }
        return result->success(status(false, false, Value(ERROR_CODE_CAPTURE_START_ERROR), Value()));
    }
    if (!requireSystemAudio && !micStarted) {
        systemLog("Neither microphone nor system audio capture started successfully.");
        const CaptureError e = mic.error.value_or(
            CaptureError{ERROR_CODE_CAPTURE_START_ERROR, "Failed to start any audio source. Check logs for details.", ""});
        systemLog("Attempting cleanup after startCapture failure...");
        stopMicrophone();
        stopSystemAudio(true);
        stopMixing();
        restoreSessionMicrophone();
        systemLog("Cleanup attempt finished.");
        return result->error(e.code.empty() ? ERROR_CODE_CAPTURE_START_ERROR : e.code, e.message, errorValueDetails(e, mic.details));
    }
    systemLog("At least one capture source started. Initializing mixing.");
    refreshOutputRoute();
    bool began = false;
    mixingQueue_->sync([&] {
        sourceActivityLog_.raiseResetStamp();
        began = audioPipeline_->beginSession(mixingQueue_);
        sourceActivityLog_.raiseResetStamp();
    });
    if (!began) {
        stopSystemAudio(true);
        stopMicrophone();
        restoreSessionMicrophone();
        return result->success(status(false, false, Value(ERROR_CODE_CAPTURE_START_ERROR), Value()));
    }
    auto rec = reconciler();
    if (!mic.failed.empty()) rec->recordStartFailover(mic.failed, std::nullopt);
    rec->captureStarted(isCapturingSystemAudio_.load(), selectedMicrophoneID_);
    if (micStarted && mic.failed.count(initialMic)) {
        const std::string reason = rec->lastFailureReason(initialMic).value_or(captureStartFallbackReason_.value_or("startFailed"));
        coordinatorNotifyMicFallback(initialMic, selectedMicrophoneID_, reason);
    }
    Value code, details;
    if (!micStarted && mic.error) {
        code = Value(mic.error->code);
        details = errorValueDetails(*mic.error, mic.details);
    }
    result->success(status(micStarted, requireSystemAudio, code, details));
}

void ZuvezirozPlugin::stopCapture(std::shared_ptr<MethodResult> result) {
    ++captureStartGeneration_;
    if (bufferFlowWatchdog_) bufferFlowWatchdog_->cancel();
    bufferFlowWatchdog_.reset();
    const bool micWas = isCapturingMicrophone_.load();
    const bool sysWas = isCapturingSystemAudio_.load();
    reconciler()->captureStopped();
    micRestartPending_ = false;
    micRestartGeneration_.reset();
    micRestartRequest_.reset();
    captureStartInProgress_ = false;
    restoreSessionMicrophone();
    stopSystemAudio(true);
    stopMicrophone();
    std::optional<std::vector<uint8_t>> tail;
    mixingQueue_->sync([&] {
        tail = audioPipeline_->finishSession([&](const DesktopAudioPipeline::MixedBlock &b) {
            sourceActivityLog_.appendRecord(b, micWas, sysWas);
        });
    });
    if (!tail) return result->error(ERROR_CODE_CAPTURE_ERROR, "Desktop audio tail drain failed", Value());
    result->success(Value(std::move(*tail)));
}

// ---- Devices ----

std::vector<AudioInputDevice> ZuvezirozPlugin::getAudioInputDevices() {
    std::vector<AudioInputDevice> out;
    for (const auto &d : platform_->devices()) {
        if (d.inputChannels <= 0 || d.uid.empty()) continue;
        const std::string id = std::to_string(d.id);
        out.push_back({id, d.name.empty() ? "Unknown Device (" + id + ")" : d.name, d.uid, d.id});
    }
    return out;
}

bool ZuvezirozPlugin::hasAvailableMicrophone() {
    diagLog("hasAvailableMicrophone: Checking for available microphones...", nullptr);
    const auto all = platform_->devices();
    std::vector<AudioDeviceInfo> inputs;
    for (const auto &d : all) {
        if (d.inputChannels > 0 && !d.uid.empty()) inputs.push_back(d);
    }
    diagLog("hasAvailableMicrophone: Found " + std::to_string(inputs.size()) + " input device(s)", nullptr);
    if (inputs.empty()) {
        diagLog("hasAvailableMicrophone: NO devices found", nullptr);
        return false;
    }
    for (const auto &d : inputs) {
        if (d.sampleRate > 0 && d.inputChannels > 0) {
            diagLog("hasAvailableMicrophone: Valid microphone found: '" + d.name + "'", nullptr);
            return true;
        }
    }
    diagLog("hasAvailableMicrophone: Devices exist but none report valid format", nullptr);
    return false;
}

std::vector<uint32_t> ZuvezirozPlugin::automaticFallbackInputDeviceIDs() {
    std::vector<uint32_t> out;
    const auto all = platform_->devices();
    for (const auto &d : getAudioInputDevices()) {
        auto it = std::find_if(all.begin(), all.end(), [&](const AudioDeviceInfo &x) { return x.id == d.deviceID; });
        if (it != all.end() && it->transport == fourCC("virt")) continue;
        out.push_back(d.deviceID);
    }
    return out;
}

uint32_t ZuvezirozPlugin::builtInInputDeviceID() {
    for (const auto &d : platform_->devices()) {
        if (d.inputChannels > 0 && !d.uid.empty() && d.transport == fourCC("bltn")) return d.id;
    }
    return 0;
}

uint32_t ZuvezirozPlugin::defaultInputDeviceID() { return platform_->defaultInputDevice(); }

uint32_t ZuvezirozPlugin::probeSystemDefaultInputID() {
    const uint32_t id = platform_->defaultInputDevice();
    if (id == 0) systemLog("probeSystemDefaultInputID: Unknown default input device");
    return id;
}

std::set<uint32_t> ZuvezirozPlugin::probeAvailableInputDevices() {
    std::set<uint32_t> out;
    for (const auto &d : getAudioInputDevices()) out.insert(d.deviceID);
    return out;
}

bool ZuvezirozPlugin::probeInputOutputCoupled() {
    const auto all = platform_->devices();
    const uint32_t in = selectedMicrophoneID_ ? selectedMicrophoneID_ : platform_->defaultInputDevice();
    const uint32_t out = platform_->defaultOutputDevice();
    auto find = [&](uint32_t id) -> const AudioDeviceInfo * {
        for (const auto &d : all) {
            if (d.id == id) return &d;
        }
        return nullptr;
    };
    const AudioDeviceInfo *i = find(in), *o = find(out);
    if (!i || !o) return false;
    auto bt = [](uint32_t t) { return t == fourCC("blue") || t == fourCC("blea"); };
    if (!bt(i->transport) || !bt(o->transport)) return false;
    if (!i->related.empty() || !o->related.empty()) {
        if (std::count(i->related.begin(), i->related.end(), out) || std::count(o->related.begin(), o->related.end(), in)) {
            return true;
        }
    }
    return !i->modelUID.empty() && i->modelUID == o->modelUID;
}

bool ZuvezirozPlugin::probeIsMicCapturing() {
    const bool flag = isCapturingMicrophone_.load();
    const bool running = platform_->microphoneRunning();
    if (flag && !running) {
        systemLog("probeIsMicCapturing: ZOMBIE DETECTED - flag=true, engine.isRunning=false");
        return false;
    }
    return flag && running;
}

bool ZuvezirozPlugin::probeIsSystemAudioCapturing() {
    if (!isCapturingSystemAudio_.load()) return false;
    if (tapPresent_.load()) return true;
    systemLog("probeIsSystemAudioCapturing: MISMATCH - flag=true, tap.isValid=false, agg.isValid=false");
    return false;
}

void ZuvezirozPlugin::refreshOutputRoute() {
    const uint32_t device = platform_->defaultOutputDevice();
    OutputRouteBypass::Route route;
    if (device != 0) {
        for (const auto &d : platform_->devices()) {
            if (d.id != device) continue;
            if (d.terminal) route.terminal = d.terminal;
            route.transport = d.transport;
        }
    }
    mixingQueue_->sync([&] { audioPipeline_->setRoute(route); });
}

void ZuvezirozPlugin::onDeviceEvent(DeviceEvent event, uint32_t device) {
    switch (event) {
    case DeviceEvent::DeviceList:
        notifyDeviceListChanged();
        break;
    case DeviceEvent::DefaultInput:
        systemLog("Default input device change detected (reason: default-input)");
        if (!isCapturingMicrophone_.load()) {
            systemLog("handleDefaultInputDeviceChange: Ignoring - mic capture not active");
        } else if (selectedMicrophoneID_ == 0) {
            coordinatorHandleEvent("defaultInputDeviceChanged(" + std::to_string(platform_->defaultInputDevice()) + ")", true, false);
        } else {
            systemLog("handleDefaultInputDeviceChange: Ignoring - user has specific mic selected (" +
                      std::to_string(selectedMicrophoneID_) + ")");
        }
        break;
    case DeviceEvent::DefaultOutput: {
        // Changes within 0.1 s of the last full handling only refresh the route.
        const int64_t now = dispatcher_.now();
        if (lastOutputCallbackTicks_ && now - *lastOutputCallbackTicks_ < kTicksPerSecond / 10) {
            systemLog("OutputDeviceChangeObserver: Notification deduped (within 0.1s window)");
            refreshOutputRoute();
            break;
        }
        lastOutputCallbackTicks_ = now;
        systemLog("OutputDeviceChangeObserver: Notification received, calling callback");
        systemLog("Audio configuration change detected (reason: output-device)");
        refreshOutputRoute();
        if (!isCapturingSystemAudio_.load()) {
            systemLog("handleAudioConfigurationChange: Ignoring - system audio capture not active");
            break;
        }
        coordinatorHandleEvent("defaultOutputDeviceChanged(" + std::to_string(platform_->defaultOutputDevice()) + ")", true, false);
        break;
    }
    case DeviceEvent::InputStreamFormat:
    case DeviceEvent::InputSampleRate: {
        systemLog(std::string("Mic configuration change detected (reason: ") +
                  (event == DeviceEvent::InputStreamFormat ? "stream-format" : "sample-rate") + ")");
        if (reconciler()->desiredState().microphoneMuted) {
            stopMicrophone();
            break;
        }
        if (!isCapturingMicrophone_.load()) {
            systemLog("handleMicConfigurationChange: Ignoring - mic capture not active");
            break;
        }
        const char *kind = event == DeviceEvent::InputStreamFormat ? "micFormatChanged(" : "micSampleRateChanged(";
        coordinatorHandleEvent(kind + std::to_string(device) + ")", false, true);
        break;
    }
    case DeviceEvent::OutputDataSource:
        refreshOutputRoute();
        break;
    }
}

void ZuvezirozPlugin::notifyDeviceListChanged() {
    const auto devices = getAudioInputDevices();
    coordinatorHandleEvent("deviceListChanged", true, false);
    scheduleBufferFlowWatchdog();
    scheduleMicBufferWatchdog();
    if (isCapturingMicrophone_.load() && selectedMicrophoneID_ != 0 &&
        std::none_of(devices.begin(), devices.end(), [this](const AudioInputDevice &d) { return d.deviceID == selectedMicrophoneID_; })) {
        systemLog("Active microphone was disconnected - notifying coordinator");
        coordinatorHandleEvent("micCaptureFailed", false, false);
    }
    availableInputDevices_ = devices;
    std::weak_ptr<ZuvezirozPlugin> weak = weak_from_this();
    Value list = devicesValue(devices);
    main_->async([weak, list] {
        if (auto p = weak.lock()) p->invoke("onInputDevicesChanged", list);
    });
}

void ZuvezirozPlugin::notifyActiveMicrophoneChanged(bool sessionLocal) {
    std::string name = "Default System Input";
    if (selectedMicrophoneID_ != 0) {
        for (const auto &d : getAudioInputDevices()) {
            if (d.deviceID == selectedMicrophoneID_) name = d.name;
        }
    }
    invoke("onActiveMicrophoneChanged",
           Value(Value::Map{{"id", selectedMicrophoneID_ ? std::to_string(selectedMicrophoneID_) : std::string("default")},
                            {"uid", selectedMicrophoneUID_},
                            {"name", name},
                            {"sessionLocal", sessionLocal}}));
}

bool ZuvezirozPlugin::setInputDevice(const std::string &deviceId) {
    uint32_t id = 0;
    const bool isDefault = deviceId == "default";
    if (!isDefault) {
        std::string digits = deviceId;
        if (!digits.empty() && digits[0] == '+') digits.erase(0, 1);
        if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
        const unsigned long long v = std::stoull(digits);
        if (v > 0xFFFFFFFFull) return false;
        id = static_cast<uint32_t>(v);
    }
    auto rec = reconciler();
    if (!rec->canSelectMic(id)) {
        systemLog("ZuvezirozPlugin: Ignoring selection of failed mic " + std::to_string(id));
        notifyActiveMicrophoneChanged(true);
        return false;
    }
    if (captureStartInProgress_ || micStartInProgress_ || micRestartPending_) return false;
    if (isDefault) {
        selectedMicrophoneID_ = 0;
        selectedMicrophoneUID_.clear();
        systemLog("Selected microphone set to system default.");
    } else {
        availableInputDevices_ = getAudioInputDevices();
        const AudioInputDevice *found = nullptr;
        for (const auto &d : availableInputDevices_) {
            if (d.deviceID == id && id != 0) found = &d;
        }
        if (!found) {
            systemLog("Device ID not found or invalid: " + deviceId);
            return false;
        }
        selectedMicrophoneID_ = id;
        selectedMicrophoneUID_ = found->uid;
        systemLog("Selected microphone set to: " + found->name + " (ID: " + std::to_string(id) + ")");
    }
    coordinatorHandleEvent("userSelectedMic(" + std::to_string(id) + ")", false, true);
    rec->setSelectedMic(id, true);
    return true;
}

void ZuvezirozPlugin::coordinatorHandleEvent(const std::string &description, bool deviceChange, bool micConfigChange) {
    if (deviceChange) {
        ++deviceChangeCount_;
        lastDeviceChangeTicks_ = dispatcher_.now();
    }
    if (micConfigChange) {
        ++micConfigChangeCount_;
        lastMicConfigChangeTicks_ = dispatcher_.now();
    }
    reconciler()->handleEvent(description);
}

void ZuvezirozPlugin::selectSessionMicrophone(uint32_t deviceID) {
    if (!sessionMicOverrideActive_) {
        preSessionSelectedMicrophoneID_ = selectedMicrophoneID_;
        preSessionSelectedMicrophoneUID_ = selectedMicrophoneUID_;
        sessionMicOverrideActive_ = true;
    }
    selectedMicrophoneID_ = deviceID;
    selectedMicrophoneUID_.clear();
    for (const auto &d : getAudioInputDevices()) {
        if (d.deviceID == deviceID) selectedMicrophoneUID_ = d.uid;
    }
}

void ZuvezirozPlugin::restoreSessionMicrophone() {
    if (!sessionMicOverrideActive_) return;
    selectedMicrophoneID_ = preSessionSelectedMicrophoneID_;
    selectedMicrophoneUID_ = preSessionSelectedMicrophoneUID_;
    sessionMicOverrideActive_ = false;
    systemLog("Mic failover override released: selected=" + std::to_string(selectedMicrophoneID_));
    notifyActiveMicrophoneChanged(true);
}

// ---- Reconciler delegate ----

void ZuvezirozPlugin::reconcilerRestartMic(bool useDefault) {
    systemLog(std::string("ZuvezirozPlugin: reconcilerRestartMic(useDefault=") + tf(useDefault) + ")");
    coordinatorRestartMic(reconciler()->activeRestartDeviceID());
}

void ZuvezirozPlugin::coordinatorRestartMic(uint32_t d) {
    auto rec = reconciler();
    if (micRestartPending_ || micStartInProgress_) {
        micRestartRequest_ = d;
        systemLog("ZuvezirozPlugin: queued mic restart for " + std::to_string(d));
        return;
    }
    if (!rec->canSelectMic(d)) {
        ++micRestartCount_;
        lastMicRestartSucceeded_ = false;
        rec->micRestartCompleted(false, true, false, false, false);
        return;
    }
    micRestartPending_ = true;
    const uint64_t generation = captureStartGeneration_;
    micRestartGeneration_ = generation;
    if (rec->isAttemptingFallback()) selectSessionMicrophone(d);
    const uint32_t bound = activeMicrophoneID_.load() ? activeMicrophoneID_.load() : lastBoundMicrophoneID_;
    if (isCapturingMicrophone_.load()) stopMicrophone();
    const uint32_t selection = rec->desiredState().microphoneID;
    const uint32_t systemDefault = platform_->defaultInputDevice();
    const bool failover = rec->isAttemptingFallback();
    const bool systemRunning = isCapturingSystemAudio_.load();
    const bool explicitTarget = selection != 0 || d != bound || d != systemDefault;
    const bool stopSystem = (explicitTarget || failover) && systemRunning;
    if (stopSystem) stopSystemAudio(false);
    const uint32_t startOn = (explicitTarget || failover) ? d : 0;
    std::weak_ptr<ZuvezirozPlugin> weak = weak_from_this();
    auto self = shared_from_this();  // delayed steps of a restart keep the plug-in alive
    main_->asyncAfter(100 * kTicksPerMs, [self, generation, startOn, stopSystem, d] {
        auto finish = [self, generation, d](std::optional<CaptureError> m, std::optional<CaptureError> r) {
            if (!self->micRestartGeneration_ || *self->micRestartGeneration_ != generation) return;
            self->micRestartGeneration_.reset();
            self->micRestartPending_ = false;
            auto rec = self->reconciler();
            if (self->captureStartGeneration_ != generation) {
                if (rec->isActive()) {
                    ++self->micRestartCount_;
                    rec->micRestartCompleted(false, false, false, false, true);
                }
                return;
            }
            if (!rec->isActive()) return;
            const auto devices = self->getAudioInputDevices();
            const bool present = std::any_of(devices.begin(), devices.end(), [d](const AudioInputDevice &x) { return x.deviceID == d; });
            const bool permission = m && (m->code == ERROR_CODE_PERMISSION_DENIED || m->code == ERROR_CODE_PERMISSION_UNDETERMINED);
            if ((!m && present) || permission) {
                self->micRestartRequest_.reset();
            } else if (auto queued = self->micRestartRequest_) {
                self->micRestartRequest_.reset();
                if (rec->prepareQueuedMicRestart(*queued, d)) {
                    self->coordinatorRestartMic(*queued);
                    return;
                }
            }
            if (r) self->coordinatorHandleEvent("systemAudioCaptureFailed", false, false);
            ++self->micRestartCount_;
            self->lastMicRestartTicks_ = self->dispatcher_.now();
            if (!m && present) {
                self->notifyActiveMicrophoneChanged(self->sessionMicOverrideActive_);
                self->lastMicRestartSucceeded_ = true;
                rec->micRestartCompleted(true, false, false, false, false);
            } else if (!m) {
                self->lastMicRestartSucceeded_ = false;
                rec->micRestartCompleted(false, true, false, false, false);
            } else {
                self->lastMicRestartSucceeded_ = false;
                rec->micRestartCompleted(false, !present, self->lastMicStartTimedOut_, permission, false);
            }
        };
        std::optional<CaptureError> micError;
        if (self->captureStartGeneration_ == generation && self->reconciler()->isActive()) {
            self->startMicrophoneCapture(startOn, false, [&](std::optional<CaptureError> e) { micError = e; });
        } else {
            self->reconciler()->handleEvent("cancelledMicRestart");
            micError = CaptureError{"CAPTURE_CANCELLED", "Microphone restart cancelled", ""};
        }
        std::optional<CaptureError> restoreError;
        if (stopSystem) {
            if (self->captureStartGeneration_ == generation && self->reconciler()->isActive()) {
                self->startSystemAudioCapture([&](std::optional<CaptureError> e) { restoreError = e; });
            } else {
                self->reconciler()->handleEvent("cancelledMicRestartRestore");
                restoreError = CaptureError{"CAPTURE_CANCELLED", "Microphone restart cancelled", ""};
            }
        }
        finish(micError, restoreError);
    });
}

void ZuvezirozPlugin::reconcilerRestartSystemAudio() {
    systemLog("ZuvezirozPlugin: reconcilerRestartSystemAudio()");
    systemLog("ZuvezirozPlugin: coordinatorRestartSystemAudio - executing");
    if (isCapturingSystemAudio_.load()) stopSystemAudio(false);
    std::weak_ptr<ZuvezirozPlugin> weak = weak_from_this();
    main_->asyncAfter(50 * kTicksPerMs, [weak] {
        auto self = weak.lock();
        if (!self) return;
        if (!self->reconciler()->isActive()) {
            systemLog("ZuvezirozPlugin: coordinatorRestartSystemAudio cancelled - capture stopped");
            return;
        }
        std::optional<CaptureError> error;
        self->startSystemAudioCapture([&](std::optional<CaptureError> e) { error = e; });
        if (error) {
            systemLog("ZuvezirozPlugin: coordinatorRestartSystemAudio FAILED: " + error->message);
        } else {
            systemLog("ZuvezirozPlugin: coordinatorRestartSystemAudio SUCCESS");
            self->main_->async([weak] {
                if (auto p = weak.lock()) p->invoke("onSystemAudioDeviceChanged", Value());
            });
        }
        self->reconciler()->systemRestartCompleted(!error);
    });
}

void ZuvezirozPlugin::reconcilerStopMic() {
    systemLog("ZuvezirozPlugin: reconcilerStopMic()");
    systemLog("ZuvezirozPlugin: coordinatorStopMic - executing");
    stopMicrophone();
    std::weak_ptr<ZuvezirozPlugin> weak = weak_from_this();
    main_->asyncAfter(50 * kTicksPerMs, [weak] {
        if (auto p = weak.lock()) p->reconciler()->sequentialStopMicCompleted();
    });
}

void ZuvezirozPlugin::reconcilerStopSystemAudio() {
    systemLog("ZuvezirozPlugin: reconcilerStopSystemAudio()");
    systemLog("ZuvezirozPlugin: coordinatorStopSystemAudio - executing");
    stopSystemAudio(false);
    std::weak_ptr<ZuvezirozPlugin> weak = weak_from_this();
    main_->asyncAfter(100 * kTicksPerMs, [weak] {
        if (auto p = weak.lock()) p->reconciler()->sequentialStopSystemCompleted();
    });
}

void ZuvezirozPlugin::reconcilerNotifyMicFailure() {
    systemLog("ZuvezirozPlugin: reconcilerNotifyMicFailure()");
    systemLog("ZuvezirozPlugin: coordinatorNotifyMicFailure");
    std::weak_ptr<ZuvezirozPlugin> weak = weak_from_this();
    main_->async([weak] {
        if (auto p = weak.lock()) p->invoke("onActiveMicrophoneDisconnected", Value());
    });
}

void ZuvezirozPlugin::reconcilerNotifySystemFailure() {
    systemLog("ZuvezirozPlugin: reconcilerNotifySystemFailure()");
    systemLog("ZuvezirozPlugin: coordinatorNotifySystemFailure");
    std::weak_ptr<ZuvezirozPlugin> weak = weak_from_this();
    main_->async([weak] {
        if (auto p = weak.lock()) p->invoke("onSystemAudioDeviceChangeFailed", Value());
    });
}

void ZuvezirozPlugin::coordinatorNotifyMicFallback(uint32_t from, uint32_t to, const std::string &reason) {
    std::string toName;
    for (const auto &d : getAudioInputDevices()) {
        if (d.deviceID == to) toName = d.name;
    }
    systemLog("onMicrophoneFallback: " + std::to_string(from) + " -> " + std::to_string(to) + " toName=" + toName + " (" + reason + ")");
    const uint64_t generation = captureStartGeneration_;
    Value map(Value::Map{{"fromId", std::to_string(from)}, {"toId", std::to_string(to)}, {"toName", toName}, {"reason", reason}});
    std::weak_ptr<ZuvezirozPlugin> weak = weak_from_this();
    main_->async([weak, generation, map] {
        auto p = weak.lock();
        if (!p || p->captureStartGeneration_ != generation || !p->reconciler()->isActive()) return;
        p->invoke("onMicrophoneFallback", map);
        p->notifyActiveMicrophoneChanged(true);
    });
}

// ---- Permissions and diagnostics ----

Value ZuvezirozPlugin::permissionsStatus() {
    const PermissionStatus mic = platform_->microphonePermission();
    const PermissionStatus sys = platform_->systemAudioPermission();
    const std::string name = microphoneAuthorizationName();
    const bool stuck = mic == PermissionStatus::Denied && microphoneCaptureSucceededInProcess_;
    const int64_t raw = mic == PermissionStatus::Granted ? 3 : mic == PermissionStatus::Denied ? 2 : 0;
    const std::string reason = stuck ? "stuck_after_prior_success" : name;
    diagLog("getPermissionsStatus: microphone=" + permissionWord(mic) + " raw=" + std::to_string(raw) + " reason=" + reason +
                " priorSuccess=" + tf(microphoneCaptureSucceededInProcess_) + " likelyStuck=" + tf(stuck) +
                " micAuthMs=0 systemAudio=" + permissionWord(sys) + " systemAudioAuthMs=0",
            nullptr);
    return Value(Value::Map{{"source", "microphone"},
                            {"microphoneAuthorizationRawValue", raw},
                            {"microphoneAuthorizationStatus", name},
                            {"microphonePermissionReason", reason},
                            {"microphoneHadPriorSuccess", microphoneCaptureSucceededInProcess_},
                            {"microphoneLikelyStuckAfterPriorSuccess", stuck},
                            {"microphone", permissionWord(mic)},
                            {"systemAudio", permissionWord(sys)},
                            {"microphoneAuthCheckMs", 0},
                            {"systemAudioAuthCheckMs", 0}});
}

std::string ZuvezirozPlugin::transportName(uint32_t code) {
    if (code == fourCC("bltn")) return "builtin";
    if (code == fourCC("blue")) return "bluetooth";
    if (code == fourCC("blea")) return "bluetoothLE";
    if (code == fourCC("usb ")) return "usb";
    if (code == fourCC("virt")) return "virtual";
    if (code == fourCC("grup")) return "aggregate";
    return "unknown";
}

int64_t ZuvezirozPlugin::msSince(std::optional<int64_t> ticks) const {
    if (!ticks || *ticks == INT64_MIN) return -1;
    return std::max<int64_t>(0, (dispatcher_.now() - *ticks) / kTicksPerMs);
}

Value ZuvezirozPlugin::forensics() {
    const auto all = platform_->devices();
    const uint32_t in = selectedMicrophoneID_ ? selectedMicrophoneID_ : platform_->defaultInputDevice();
    const uint32_t out = platform_->defaultOutputDevice();
    uint32_t inT = 0, outT = 0;
    for (const auto &d : all) {
        if (d.id == in) inT = d.transport;
        if (d.id == out) outT = d.transport;
    }
    auto bt = [](uint32_t t) { return t == fourCC("blue") || t == fourCC("blea"); };
    const PermissionStatus mic = platform_->microphonePermission();
    const bool stuck = mic == PermissionStatus::Denied && microphoneCaptureSucceededInProcess_;
    const int64_t lastMic = lastMicBufferTicks_.load();
    const int64_t lastSys = lastSystemBufferTicks_.load();
    const int64_t uptimeMs = dispatcher_.now() / kTicksPerMs;
    auto sinceContent = [uptimeMs](const CaptureContentGapTracker &t) {
        const int64_t last = t.lastContentMs.load();
        return last == CaptureContentGapTracker::kAbsent ? int64_t(-1) : std::max<int64_t>(0, uptimeMs - last);
    };
    return Value(Value::Map{{"inputTransport", transportName(inT)},
                            {"outputTransport", transportName(outT)},
                            {"inputIsBluetooth", bt(inT)},
                            {"outputIsBluetooth", bt(outT)},
                            {"coupledBluetooth", probeInputOutputCoupled()},
                            {"micAuthorizationStatus", microphoneAuthorizationName()},
                            {"micHadPriorSuccess", microphoneCaptureSucceededInProcess_},
                            {"micLikelyStuckAfterPriorSuccess", stuck},
                            {"isCapturingMicrophone", isCapturingMicrophone_.load()},
                            {"isCapturingSystemAudio", isCapturingSystemAudio_.load()},
                            {"deviceChangeCount", deviceChangeCount_},
                            {"msSinceLastDeviceChange", msSince(lastDeviceChangeTicks_)},
                            {"micConfigChangeCount", micConfigChangeCount_},
                            {"msSinceLastMicConfigChange", msSince(lastMicConfigChangeTicks_)},
                            {"micRestartCount", micRestartCount_},
                            {"msSinceLastMicRestart", msSince(lastMicRestartTicks_)},
                            {"lastMicRestartSucceeded", lastMicRestartSucceeded_},
                            {"lastMicStartElapsedMs", lastMicStartElapsedMs_},
                            {"lastMicStartTimedOut", lastMicStartTimedOut_},
                            {"lastMicStartUsedSelectedDevice", lastMicStartUsedSelectedDevice_},
                            {"contentClassifierVersion", 1},
                            {"micContentGapMaxMs", micContentGap_.gapMaxMs.load()},
                            {"systemContentGapMaxMs", systemContentGap_.gapMaxMs.load()},
                            {"micMsSinceLastContent", sinceContent(micContentGap_)},
                            {"systemMsSinceLastContent", sinceContent(systemContentGap_)},
                            {"micStationaryBufferCount", micContentGap_.stationaryCount.load()},
                            {"systemStationaryBufferCount", systemContentGap_.stationaryCount.load()},
                            {"micBufferCount", micBufferCount_.load()},
                            {"msSinceLastMicBuffer", msSince(lastMic)},
                            {"systemBufferCount", systemBufferCount_.load()},
                            {"msSinceLastSystemBuffer", msSince(lastSys)}});
}

// ---- Buffer-flow watchdogs ----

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

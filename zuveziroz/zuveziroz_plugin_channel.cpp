// ZuvezirozPlugin: the channel: one method call in, exactly one answer out.
#include "zuveziroz_plugin.h"

#include "system_log.h"
#include "zuveziroz_plugin_internal.h"

namespace zuv {

using namespace plugin_detail;

// Matches the method name against a chain of string comparisons, and most branches answer before
// they return. Some answers come later: the activity log calls hop to mixingQueue_ and back to
// main_, permission requests answer on main_ after the platform's callback, and startCapture hands
// the shared result on. Both single-source starts go through one completion that turns a
// CaptureError into a channel error. The stop branches reset the shared start and restart state
// before they stop a stream. A name that matches no branch falls through to notImplemented.
void ZuvezirozPlugin::handle(const std::string &method, const Value &args, std::shared_ptr<MethodResult> result) {
    systemLog("ZuvezirozPlugin handling method call: " + method);
    std::weak_ptr<ZuvezirozPlugin> weak = weak_from_this();
    if (method == "resetSourceActivityLog" || method == "takeSourceActivityLog") {
        const Value *t = args.get("token");
        const std::string *token = t ? t->asString() : nullptr;
        // A token that is absent, not a string or empty gets an empty Value at once, with no trip
        // to the mixing queue.
        if (!token || token->empty()) {
            result->success(Value());
            return;
        }
        const bool reset = method == "resetSourceActivityLog";
        auto main = main_;
        // The log is used on mixingQueue_ while the answer goes out on main_. The token is copied
        // because the pointer leads into args, which may be gone when the task runs. The plugin is
        // held weakly and main separately, so a plugin destroyed in the meantime still leaves the
        // caller with an answer.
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
                // The lambda is mutable so that the captured bytes can be moved into the answer;
                // in a const capture std::move would copy them.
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
        // Denied and undetermined also answer true here, since the question is whether the
        // platform offers system audio, not whether access was given.
        return result->success(Value(platform_->systemAudioPermission() != PermissionStatus::Unavailable));
    }
    if (method == "requestSystemAudioPermission") {
        auto main = main_;
        auto platform = platform_;
        // The callback's bool is ignored: the status is read again on main_, so the answer can
        // tell denied from undetermined. The callback holds the platform, not the plugin.
        platform_->requestSystemAudioPermission([main, result, platform](bool) {
            main->async([result, platform] { result->success(Value(permissionWord(platform->systemAudioPermission()))); });
        });
        return;
    }
    if (method == "requestMicrophonePermission") {
        // PulseAudio has no capture permission and always answers granted here; only a backend
        // that can refuse (the synthetic one) is asked, once, and its answer re-read.
        if (platform_->microphonePermission() == PermissionStatus::Granted) return result->success(Value("granted"));
        auto main = main_;
        auto platform = platform_;
        diagLog("requestMicrophonePermission: asking the audio platform for microphone access once before failure", nullptr);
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
        // A missing or non-string deviceId is an error, while an ID that setInputDevice refuses is
        // a successful call with the value false.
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
            // Devices that failed on the way are recorded even if a later one started, so this
            // does not depend on report.error.
            if (!report.failed.empty()) rec->recordStartFailover(report.failed, std::nullopt);
            // The text is compared as well as the code, because startMicrophoneCapture uses the
            // same code when no input device exists at all, and that error must pass unchanged.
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
        // A flag that is absent or not a boolean reads as false.
        const bool require = r && r->asBool() && *r->asBool();
        const bool fresh = n && n->asBool() && *n->asBool();
        startCapture(require, fresh, result);
        return;
    }
    if (method == "stopSystemAudioCapture") {
        // setInputDevice refuses a choice while a start or a microphone restart is pending, so
        // clearing these flags also lets the user pick a device again.
        ++captureStartGeneration_;
        micRestartPending_ = false;
        micRestartRequest_.reset();
        captureStartInProgress_ = false;
        // A microphone that is already running is left alone; it is stopped here just when its
        // start is still under way.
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
        // The rate is sent as a double, the other two as integers. One second of this format is
        // 16000 x 1 x 2 = 32000 bytes.
        return result->success(Value(Value::Map{{"sampleRate", 16000.0}, {"channels", 1}, {"bitsPerSample", 16}}));
    }
    result->notImplemented();
}

}  // namespace zuv

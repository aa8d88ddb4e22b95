// ZuvezirozPlugin: mixed output to the application and the capture callbacks that feed the pipeline.
#include "zuveziroz_plugin.h"

namespace zuv {

// Sends mixed audio to the application as byte events and passes captured system and microphone
// buffers on to the audio pipeline. The capture handlers filter out unusable system formats and
// stale microphone buffers, and keep atomic counters, timestamps and flowing flags that the
// plug-in's diagnostics can read. Anything that has to reach the coordinator or reconciler is
// posted to the main queue with a weak reference and a generation, so a late task does nothing
// once its stream or engine has been replaced.
void ZuvezirozPlugin::emitMixedBlock(const DesktopAudioPipeline::MixedBlock &block) {
    Value::Bytes bytes(size_t(block.outputCount) * 2);
    // Each sample goes out low byte first whatever the host byte order: -2 becomes 0xFFFE and is
    // written as FE FF.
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
    // The form !(rate > 0) also rejects NaN, which a plain rate <= 0 test would let through.
    if (!(rate > 0) || rate > 1e6 || buffer.format.channels <= 0 || buffer.format.channels > 64 || buffer.frames <= 0) {
        // The I/O thread never raises: drop the buffer, count it, and ask once for a restart.
        unusableSystemBuffers_.fetch_add(1, std::memory_order_relaxed);
        systemFormatValid_.store(false);
        // exchange returns the old flag, so a run of bad buffers posts one restart request, not
        // one per buffer.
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
    // Buffers from a replaced engine or a stopped capture leave before they touch any counter.
    if (engineGeneration != currentMicEngineGeneration_.load() || !isCapturingMicrophone_.load()) return;
    micBufferCount_.fetch_add(1, std::memory_order_relaxed);
    // A buffer whose dapGeneration is not registered has been counted above, but it does not
    // refresh the last-buffer time.
    if (!audioPipeline_->isRegistered(DesktopAudioPipeline::Source::microphone, dapGeneration)) return;
    micContentGap_.observe(buffer, dispatcher_.now() / kTicksPerMs);
    lastMicBufferTicks_.store(dispatcher_.now(), std::memory_order_relaxed);
    audioPipeline_->pushMicrophone(buffer, time, dapGeneration);
    if (!micAudioFlowing_.exchange(true)) {
        std::weak_ptr<ZuvezirozPlugin> weak = weak_from_this();
        main_->async([weak, engineGeneration, dapGeneration, deviceID] {
            auto self = weak.lock();
            // The engine may be replaced between posting and running, so both generations are
            // checked again here.
            if (!self || engineGeneration != self->micEngineSetupGeneration_) return;
            if (!self->audioPipeline_->isRegistered(DesktopAudioPipeline::Source::microphone, dapGeneration)) return;
            self->reconciler()->micFramesObserved(deviceID);
        });
    }
}

}  // namespace zuv

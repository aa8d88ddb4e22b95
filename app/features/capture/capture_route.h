#pragma once

namespace capture {

// Where captured audio goes besides the recording, chosen when capture starts, resumes or
// recovers and changed only by the session's explicit switches (recording-only mode, the cloud
// fall-back, the in-place engine switch). The audio manager asks the route instead of testing the
// choices one by one.
//
// Of the chosen choices, recording-only comes first (the transcription chosen beneath it is kept
// for when recording-only ends), then the cloud provider, then a streaming engine; without any,
// capture feeds the on-device Whisper buffers.
class CaptureRoute {
public:
    enum class Kind {
        recordingOnly,    // only the recording grows
        cloudProvider,    // the cloud provider transcribes; nothing is buffered or broadcast here
        streamingEngine,  // PCM frames go to the streaming engine
        localBuffer,      // speech is buffered and cut into Whisper requests (PCM is broadcast too)
    };

    // A manager at rest: nothing chosen, which routes as on-device buffered transcription.
    constexpr CaptureRoute() = default;

    // The route a capture start chose (recording-only off).
    static constexpr CaptureRoute chosen(bool useCloudProvider, bool useStreamingEngine) {
        return CaptureRoute().withTranscription(useCloudProvider, useStreamingEngine);
    }

    // A new transcription choice; recording-only stays as it is.
    constexpr CaptureRoute withTranscription(bool useCloudProvider, bool useStreamingEngine) const {
        CaptureRoute route = *this;
        route.cloudProvider_ = useCloudProvider;
        route.streamingEngine_ = useStreamingEngine;
        return route;
    }
    constexpr CaptureRoute withCloudProvider(bool on) const { return withTranscription(on, streamingEngine_); }
    constexpr CaptureRoute withStreamingEngine(bool on) const { return withTranscription(cloudProvider_, on); }
    constexpr CaptureRoute withRecordingOnly(bool on) const {
        CaptureRoute route = *this;
        route.recordingOnly_ = on;
        return route;
    }

    constexpr Kind kind() const {
        if (recordingOnly_) return Kind::recordingOnly;
        if (cloudProvider_) return Kind::cloudProvider;
        if (streamingEngine_) return Kind::streamingEngine;
        return Kind::localBuffer;
    }

    // Speech blocks go into the Whisper buffers, and only then can the recording back the Whisper
    // timing ledger.
    constexpr bool feedsLocalBuffer() const { return kind() == Kind::localBuffer; }
    // Blocks are published as PCM frames to whoever listens.
    constexpr bool broadcastsPcm() const { return kind() == Kind::streamingEngine || kind() == Kind::localBuffer; }
    // Nothing but the recording takes the blocks: what the Whisper buffers hold at a stop or pause
    // is cleared, never drained.
    constexpr bool writesWavOnly() const { return !broadcastsPcm(); }

    // The choices as made, for the getters and the recovery record (recording-only does not hide
    // the transcription chosen beneath it).
    constexpr bool usesCloudProvider() const { return cloudProvider_; }
    constexpr bool usesStreamingEngine() const { return streamingEngine_; }
    constexpr bool isRecordingOnly() const { return recordingOnly_; }

private:
    bool cloudProvider_ = false;
    bool streamingEngine_ = false;
    bool recordingOnly_ = false;
};

}  // namespace capture

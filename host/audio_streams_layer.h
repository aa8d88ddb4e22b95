#pragma once

#include "meeting_activity_mapping.h"

#include <vector>

// The audio server's recording and playback streams as the meeting activity monitor sees them: a
// layer of its own beside the program (libpulse and the libraries it brings), loaded when the App
// first asks the monitor to start (see pulse_stream_watch.h for the one implementation).

// What a watch reports, on the audio server's thread.
class AudioStreamReports {
public:
    virtual ~AudioStreamReports() = default;
    // Both stream lists, at the start and after every change; `complete` is false when a list could
    // not be read whole.
    virtual void streams(std::vector<AudioStreamInfo> recording, std::vector<AudioStreamInfo> playback, bool complete) = 0;
    // The server went away (`wasReady`: after the connection had been made); the watch reports no
    // more and is replaced.
    virtual void lost(bool wasReady) = 0;
};

// A connection to the audio server, reporting until it is deleted (its end waits for the server's
// thread, so no report comes after it).
class AudioStreamWatch {
public:
    virtual ~AudioStreamWatch() = default;
};

// The layer's factory, exported by name from its library: a watch that is connecting, owned by the
// caller; null when no connection could begin.
using CreateAudioStreamWatch = AudioStreamWatch *(AudioStreamReports *reports);
inline constexpr const char *kCreateAudioStreamWatchSymbol = "rozi_audio_stream_watch_create";

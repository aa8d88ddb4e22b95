// The audio streams' layer: the library the program loads when the meeting activity monitor first
// starts, so that libpulse and the libraries it brings are not loaded by the program itself.
#include "pulse_stream_watch.h"

#include <QtGlobal>

#include <type_traits>

extern "C" Q_DECL_EXPORT AudioStreamWatch *rozi_audio_stream_watch_create(AudioStreamReports *reports) {
    return watchPulseStreams(reports).release();
}

static_assert(std::is_same_v<decltype(rozi_audio_stream_watch_create), CreateAudioStreamWatch>);

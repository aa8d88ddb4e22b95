#pragma once

#include "audio_streams_layer.h"

#include <memory>

// A watch of the PulseAudio server's streams on libpulse's threaded main loop; null when the
// connection could not begin (no server to ask, or the loop did not start).
std::unique_ptr<AudioStreamWatch> watchPulseStreams(AudioStreamReports *reports);

#pragma once

// What sibling features may use of speech: the speaker separation of a Whisper-transcribed file
// import, with the timed results it books.
#include "features/speech/import_separation_ports.h"
#include "core/whisper_timing/whisper_timing_ledger.h"
// The wearable's live transcript of a cloud session.
#include "features/speech/cloud/omi_transcript_ports.h"
// The on-device engines as a session drives them.
#include "features/speech/engines/speech_engine_port.h"
// The speakers of a finished live session.
#include "features/speech/live_separation_ports.h"

#pragma once

// What sibling features may use of speech: the speaker separation of a Whisper-transcribed file
// import, with the timed results it books.
#include "features/speech/import_separation_ports.h"
#include "core/whisper_timing/whisper_timing_ledger.h"

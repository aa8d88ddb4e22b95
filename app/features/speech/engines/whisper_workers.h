#pragma once

// The Whisper decode workers: each decode, read-back, context creation and release runs on its own
// short-lived background thread with copied parameters and reports back on the main event loop.
// The host context is used without a lock: callers run at most one decode per context at a time and
// never release a context while a decode uses it.
#include "features/speech/engines/whisper_bindings.h"
#include "core/whisper_timing/whisper_timing_ledger.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

struct WhisperDecodeParameters {
    whisper_host::Context ctx = nullptr;
    std::vector<float> audioFloats;
    QString language;
    std::optional<QString> initialPrompt;
};

// Samples divided by 32768.
std::vector<float> whisperAudioFloats(const QList<qint16> &samples);

// Status of the host call, or -1 (null context), -2 (no samples), -5 (any other failure). Never throws.
QCoro::Task<int32_t> whisperFullWorker(WhisperDecodeParameters parameters);
QCoro::Task<int32_t> whisperFullShortWorker(WhisperDecodeParameters parameters);
// Decodes with token times and reads every segment and non-special token back. Throws on a failed
// decode ("Whisper timed decode failed: " + status), a null segment text or any other error.
QCoro::Task<WhisperTimedResult> whisperTimedWorker(WhisperDecodeParameters parameters);
// The texts of the last decode's segments joined by one space; a character split between segments
// is decoded whole, an unfinished one at the very end is cut.
QCoro::Task<QString> whisperTranscriptWorker(whisper_host::Context context);

// The synchronous bodies (what the workers run off the main loop); the timed and transcript bodies
// report their warnings through `warnings`.
int32_t whisperDecodeBody(const WhisperDecodeParameters &parameters, bool shortDecode);
WhisperTimedResult whisperTimedBody(const WhisperDecodeParameters &parameters);
QString whisperTranscriptBody(whisper_host::Context context, QStringList *warnings);

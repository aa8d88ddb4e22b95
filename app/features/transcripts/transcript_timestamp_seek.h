#pragma once

// A tap on a transcript turn's time: plays the recording from two seconds before the turn on the
// screen's shared player, so the audio bar shows the same position and state.

#include "core/models/transcript_turn.h"
#include "features/recordings/ports.h"

#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

struct TranscriptSeekRequest {
    QString audioFilePath;
    // Read after the speaker playback has stopped.
    std::function<std::shared_ptr<AudioPlaybackOwner>()> owner;
    // Ends a running speaker playback (restoring its editor); may be empty.
    std::function<QCoro::Task<void>()> stopSpeakerPlayback;
};

// Completes when the started playback has ended (paused, stopped, finished or the player gone).
// Failures are logged, never shown; a lease once taken is always released.
QCoro::Task<void> seekToTranscriptTurn(SharedAudioPlayback &service, TranscriptSeekRequest request,
                                       TranscriptTurn turn);

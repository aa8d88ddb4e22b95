#pragma once

// Seeds for a speech engine rebuilt in the middle of a session, the time base that places its
// turns after the seed, and the choice of how speakers are separated at session end.
#include "core/models/transcript_turn.h"

#include <QList>
#include <QString>

#include <optional>

enum class SherpaFinalizeMode { FullFile, TokenMerge };

struct SherpaFinalizeInputs {
    std::optional<double> recordingDurationSeconds;
    bool snapshotPresent = false;
    bool segmentsPresent = false;
    bool coverageTrusted = false;
    std::optional<double> liveFedAudioSeconds;
    bool fragmentedByRecovery = false;
    bool recordingOnlyFloorEntered = false;
    bool sessionHealthy = false;
};

// The engine's live turns when it has any; else the stored turns read without coalescing; any
// failure in the stored JSON gives an empty seed.
TranscriptTurnList resolveRecoverySeedTurns(const TranscriptTurnList &liveTurns,
                                            const std::optional<QString> &storedSegmentsJson);
SherpaFinalizeMode resolveSherpaFinalizeMode(const SherpaFinalizeInputs &inputs);
// The largest finite, non-negative end time of the seed; 0 when none.
double transcriptSeedTimeOffset(const TranscriptTurnList &seed);
// Times shifted by offset (timing-gap flags cleared); a plain copy for offset 0.
TranscriptTurnList offsetTranscriptTurnTimes(const TranscriptTurnList &turns, double offset);
QList<SpeakerSegment> offsetSpeakerSegmentTimes(const QList<SpeakerSegment> &segments, double offset);

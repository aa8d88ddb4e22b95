#pragma once

// Joins an on-device engine's committed segments with a diarization of the same recording into
// speaker turns: token by token where a segment's timed tokens rebuild its text, the whole segment
// otherwise. Pure functions; the inputs are not changed.
#include "core/models/transcript_turn.h"
#include "features/speech/engines/diar_segment.h"
#include "features/speech/engines/diarization_gap_policy.h"

#include <QList>

#include <optional>

// Turns with the diarization label as speakerId ("Speaker N", N = label + 1) or -1 with an empty
// name where no segment applies; whitespace-only turns are dropped. Without a policy the mode is
// `current`; in `bracketed` mode an uncovered token run takes the nearest speaker before and/or
// after it within the policy's window. `snapSentenceEnds` moves speaker changes to sentence ends.
TranscriptTurnList mergeCommittedSegmentsWithDiarization(const QList<CommittedSegment> &segments,
                                                         const DiarSegmentList &diarization,
                                                         const std::optional<DiarizationGapPolicy> &gapPolicy = std::nullopt,
                                                         bool snapSentenceEnds = false);

// The label of the first segment with the largest positive overlap with [start, end]; none when
// nothing overlaps by more than 0.
std::optional<qint64> bestSpeakerForInterval(const DiarSegmentList &diarization, double start, double end);

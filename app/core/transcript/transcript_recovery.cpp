/*
 * Supplies the starting turns and time shift for continuing a transcript, and picks the finalize
 * mode. resolveRecoverySeedTurns yields a seed, transcriptSeedTimeOffset reads its latest end
 * time, and the two offset functions add such a value to turns or speaker segments.
 * resolveSherpaFinalizeMode stands apart and works from its inputs alone.
 */
#include "core/transcript/transcript_recovery.h"

#include "core/transcript/stored_transcript_segments.h"

#include <algorithm>
#include <cmath>

using Json = nlohmann::ordered_json;

TranscriptTurnList resolveRecoverySeedTurns(const TranscriptTurnList &liveTurns,
                                            const std::optional<QString> &storedSegmentsJson) {
    if (!liveTurns.isEmpty()) return liveTurns;
    if (!storedSegmentsJson || storedSegmentsJson->isEmpty()) return {};
    const auto decoded = decodeStoredTranscriptJson(*storedSegmentsJson);
    if (!decoded || !decoded->is_array()) return {};
    try {
        TranscriptTurnList turns;
        for (const auto &element : *decoded) {
            // One element that is not an object discards the whole stored list, so a seed is never
            // partial.
            if (!element.is_object()) return {};
            turns.push_back(TranscriptTurn::fromJson(element));
        }
        return turns;
    } catch (...) {
        return {};
    }
}

// TokenMerge has to pass each check; a missing, non-finite or doubtful input falls back to
// FullFile.
SherpaFinalizeMode resolveSherpaFinalizeMode(const SherpaFinalizeInputs &in) {
    if (!in.snapshotPresent || !in.segmentsPresent || !in.sessionHealthy) return SherpaFinalizeMode::FullFile;
    if (in.recordingOnlyFloorEntered || in.fragmentedByRecovery) return SherpaFinalizeMode::FullFile;
    if (!in.recordingDurationSeconds) return SherpaFinalizeMode::FullFile;
    const double duration = *in.recordingDurationSeconds;
    if (!std::isfinite(duration) || !(duration > 0)) return SherpaFinalizeMode::FullFile;
    if (!in.coverageTrusted || !in.liveFedAudioSeconds) return SherpaFinalizeMode::FullFile;
    const double fed = *in.liveFedAudioSeconds;
    if (!std::isfinite(fed) || !(fed >= 0)) return SherpaFinalizeMode::FullFile;
    // The fed audio may fall short by 5 seconds or 1% of the recording, whichever is larger. A
    // 1000 s recording allows 10 s, so 990 s fed gives TokenMerge and 989 s gives FullFile; up to
    // 500 s the 5 s floor applies.
    const double tolerance = std::max(5.0, duration * 0.01);
    return duration <= fed + tolerance ? SherpaFinalizeMode::TokenMerge : SherpaFinalizeMode::FullFile;
}

double transcriptSeedTimeOffset(const TranscriptTurnList &seed) {
    double best = 0.0;
    bool found = false;
    for (const auto &t : seed) {
        // Skipping non-finite ends keeps a NaN or infinity from spreading into later times through
        // the offset.
        if (!std::isfinite(t.endTime) || t.endTime < 0) continue;
        if (!found || t.endTime > best) best = t.endTime;
        found = true;
    }
    return found ? best : 0.0;
}

TranscriptTurnList offsetTranscriptTurnTimes(const TranscriptTurnList &turns, double offset) {
    if (offset == 0.0) return turns;
    TranscriptTurnList out;
    out.reserve(turns.size());
    for (const auto &t : turns) {
        TranscriptTurn s = t;
        s.startTime = t.startTime + offset;
        s.endTime = t.endTime + offset;
        // After the shift a gap no longer has the zero times that mark one, so the flag is
        // cleared. Offset 0 returns earlier and leaves flags as they were.
        s.isTimingGap = false;
        out.push_back(std::move(s));
    }
    return out;
}

// Shifts only the two times; the other fields of each segment are copied as they are.
QList<SpeakerSegment> offsetSpeakerSegmentTimes(const QList<SpeakerSegment> &segments, double offset) {
    if (offset == 0.0) return segments;
    QList<SpeakerSegment> out;
    out.reserve(segments.size());
    for (const auto &s : segments) {
        SpeakerSegment r = s;
        r.startTime = s.startTime + offset;
        r.endTime = s.endTime + offset;
        out.push_back(std::move(r));
    }
    return out;
}

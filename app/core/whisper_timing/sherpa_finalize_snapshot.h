/*
 * Holds the results of a session as plain values that are set once in the constructor and then
 * read through const accessors. The constructor stores flags, counts and reasons as given, without
 * comparing them, so the caller must pass values that agree with each other.
 */
#pragma once

// What a finished on-device session hands its finalize: the committed segments with their timed
// tokens and the coverage evidence that decides between a word-by-word speaker merge and a
// rediarization of the whole recording. Immutable; shares nothing with the engine it came from.
#include "core/models/transcript_turn.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// A timed word or CJK token; times in seconds on the timeline the producer states.
using TimedToken = CommittedToken;

// The segment list and the untrust reasons are returned by reference, so a caller that outlives
// the snapshot must copy them.
class SherpaFinalizeSnapshot {
public:
    // The three bools in a row can be swapped without a compile error, and their order here
    // differs from that of the members. The defaults describe a session with no untrust reason,
    // zero counts and no cumulative duration.
    SherpaFinalizeSnapshot(QList<CommittedSegment> committedSegments, bool coverageTrusted,
                           std::optional<double> liveFedAudioSeconds, bool recordingFragmentedByRecovery,
                           bool recordingOnlyFloorEnteredThisSession, bool isSessionHealthy,
                           std::optional<QString> coverageUntrustReason = std::nullopt, int coverageUntrustCount = 0,
                           QSet<QString> coverageUntrustReasons = {},
                           std::optional<double> cumulativeLiveFedAudioSeconds = std::nullopt, int nativeEpochCount = 0)
        : committedSegments_(std::move(committedSegments)),
          liveFedAudioSeconds_(liveFedAudioSeconds),
          coverageTrusted_(coverageTrusted),
          coverageUntrustReason_(std::move(coverageUntrustReason)),
          coverageUntrustCount_(coverageUntrustCount),
          coverageUntrustReasons_(std::move(coverageUntrustReasons)),
          cumulativeLiveFedAudioSeconds_(cumulativeLiveFedAudioSeconds),
          nativeEpochCount_(nativeEpochCount),
          recordingOnlyFloorEnteredThisSession_(recordingOnlyFloorEnteredThisSession),
          recordingFragmentedByRecovery_(recordingFragmentedByRecovery),
          isSessionHealthy_(isSessionHealthy) {
        // Qt containers share their buffer when copied, so a list passed by value may still share
        // it with the caller's. Detaching copies the buffer if it is shared and does nothing if
        // this is the sole owner.
        committedSegments_.detach();
        coverageUntrustReasons_.detach();
    }

    const QList<CommittedSegment> &committedSegments() const { return committedSegments_; }
    std::optional<double> liveFedAudioSeconds() const { return liveFedAudioSeconds_; }
    bool coverageTrusted() const { return coverageTrusted_; }
    const std::optional<QString> &coverageUntrustReason() const { return coverageUntrustReason_; }
    int coverageUntrustCount() const { return coverageUntrustCount_; }
    const QSet<QString> &coverageUntrustReasons() const { return coverageUntrustReasons_; }
    std::optional<double> cumulativeLiveFedAudioSeconds() const { return cumulativeLiveFedAudioSeconds_; }
    int nativeEpochCount() const { return nativeEpochCount_; }
    bool recordingOnlyFloorEnteredThisSession() const { return recordingOnlyFloorEnteredThisSession_; }
    bool recordingFragmentedByRecovery() const { return recordingFragmentedByRecovery_; }
    bool isSessionHealthy() const { return isSessionHealthy_; }

private:
    QList<CommittedSegment> committedSegments_;
    // An absent value is distinct from 0.0 seconds, so readers must test for it before use.
    std::optional<double> liveFedAudioSeconds_;
    bool coverageTrusted_;
    std::optional<QString> coverageUntrustReason_;
    // Kept apart from the set below, which drops repeats and so cannot tell how often a reason
    // occurred.
    int coverageUntrustCount_;
    QSet<QString> coverageUntrustReasons_;
    std::optional<double> cumulativeLiveFedAudioSeconds_;
    int nativeEpochCount_;
    bool recordingOnlyFloorEnteredThisSession_;
    bool recordingFragmentedByRecovery_;
    bool isSessionHealthy_;
};

#pragma once

// What a live session's finalize needs of speech for its speakers: the host's token merge over a
// streaming engine's committed segments, and the offline separation of a live Whisper recording
// over its frozen timing ledger.
#include "core/models/transcript_turn.h"
#include "core/whisper_timing/whisper_timing_ledger.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace speech {

// A labelled transcript with its speaker turns.
struct DiarizedTranscript {
    QString transcript;
    TranscriptTurnList turns;
};

// One speaker span as the host sent it, handed to the token-merge callback.
struct RawSpeakerSegment {
    double start = 0.0;
    double end = 0.0;
    qint64 rawSpeaker = 0;
    friend bool operator==(const RawSpeakerSegment &, const RawSpeakerSegment &) = default;
};

// Called once with the host's spans in the order received, the map from raw speaker number to the
// result's dense number, and the result. What it throws is logged and changes nothing.
using TokenMergeDiarizationCallback = std::function<void(const QList<RawSpeakerSegment> &rawSegments,
                                                         const QHash<qint64, qint64> &speakerRemap,
                                                         const DiarizedTranscript &result)>;

// A streaming engine's speakers given to its committed segments after the session.
class CommittedSegmentRediarization {
public:
    virtual ~CommittedSegmentRediarization() = default;
    // The host separates the speakers of the recording; the committed segments' timed tokens are
    // then given those speakers word by word and joined into turns with dense speaker numbers. None
    // on any failure (logged) or when no speaker was found.
    virtual QCoro::Task<std::optional<DiarizedTranscript>> rediarizeCommittedSegments(
        QString audioFilePath, QList<CommittedSegment> committedSegments, TokenMergeDiarizationCallback onTokenMergeDiarization = {}) = 0;
};

// One offline separation of one live Whisper recording. Single use.
class LiveWhisperSeparation {
public:
    virtual ~LiveWhisperSeparation() = default;
    // The labelled transcript and its turns, or none. Nothing escapes.
    virtual QCoro::Task<std::optional<DiarizedTranscript>> runForLiveFinalize(WhisperOfflineFinalizeRequest request, QString wavPath,
                                                                              double wavSeconds) = 0;
    // Completes when the back end has finished, or at once when none was started.
    virtual QCoro::Task<void> settled() = 0;
};

class LiveWhisperSeparations {
public:
    virtual ~LiveWhisperSeparations() = default;
    virtual std::shared_ptr<LiveWhisperSeparation> begin() = 0;
};

}  // namespace speech

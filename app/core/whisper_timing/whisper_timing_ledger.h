#pragma once

// The evidence of where every committed Whisper word came from in the session WAV: each summary
// request's text is appended exactly as the engine appends it, its timed decode becomes committed
// segments of timed tokens at WAV positions, and a request without usable timings becomes a
// timing gap. Frozen at the end of a session into the input of offline speaker separation.
// Main event loop only.
#include "core/whisper_timing/sherpa_finalize_snapshot.h"
#include "core/whisper_timing/whisper_sample_provenance.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>

// What the timed decode worker reads back: segments with their times (seconds from the first
// decoded sample) and their non-special tokens with raw UTF-8 bytes and times.
struct WhisperTimedToken {
    QByteArray bytes;
    double start = 0.0;
    double end = 0.0;
    friend bool operator==(const WhisperTimedToken &, const WhisperTimedToken &) = default;
};
struct WhisperTimedSegment {
    QString text;
    double start = 0.0;
    double end = 0.0;
    QList<WhisperTimedToken> tokens;
    friend bool operator==(const WhisperTimedSegment &, const WhisperTimedSegment &) = default;
};
struct WhisperTimedResult {
    QString text;
    QList<WhisperTimedSegment> segments;
    friend bool operator==(const WhisperTimedResult &, const WhisperTimedResult &) = default;
};

struct WhisperTokenOffset {
    qint64 start = 0;
    qint64 end = 0;
    friend bool operator==(const WhisperTokenOffset &, const WhisperTokenOffset &) = default;
};

struct WhisperTimingGap {
    WhisperSampleSpans spans;
    qint64 start = 0;
    qint64 end = 0;
    friend bool operator==(const WhisperTimingGap &, const WhisperTimingGap &) = default;
};

// The input of offline speaker separation of a Whisper session; built only by freeze.
class WhisperOfflineFinalizeRequest {
public:
    WhisperOfflineFinalizeRequest(WhisperSampleSpans sampleSpans, SherpaFinalizeSnapshot snapshot, QString offsetsText,
                                  QList<WhisperTimingGap> timingGaps, QList<WhisperTokenOffset> tokenOffsets,
                                  QString selectedTranscript, qint64 wavFrames)
        : sampleSpans_(std::move(sampleSpans)),
          snapshot_(std::move(snapshot)),
          offsetsText_(std::move(offsetsText)),
          timingGaps_(std::move(timingGaps)),
          tokenOffsets_(std::move(tokenOffsets)),
          selectedTranscript_(std::move(selectedTranscript)),
          wavFrames_(wavFrames) {}

    const WhisperSampleSpans &sampleSpans() const { return sampleSpans_; }
    const SherpaFinalizeSnapshot &finalizeSnapshot() const { return snapshot_; }
    // The text the token offsets index.
    const QString &offsetsText() const { return offsetsText_; }
    const QList<WhisperTimingGap> &timingGaps() const { return timingGaps_; }
    const QList<WhisperTokenOffset> &tokenOffsets() const { return tokenOffsets_; }
    const QString &selectedTranscript() const { return selectedTranscript_; }
    qint64 wavFrames() const { return wavFrames_; }

private:
    WhisperSampleSpans sampleSpans_;
    SherpaFinalizeSnapshot snapshot_;
    QString offsetsText_;
    QList<WhisperTimingGap> timingGaps_;
    QList<WhisperTokenOffset> tokenOffsets_;
    QString selectedTranscript_;
    qint64 wavFrames_;
};

class WhisperTimingLedger {
public:
    explicit WhisperTimingLedger(bool enabled) : enabled_(enabled) {}

    WhisperSampleProvenance &provenance() { return provenance_; }
    const WhisperSampleProvenance &provenance() const { return provenance_; }
    bool enabled() const { return enabled_; }
    bool frozen() const { return frozen_; }

    bool acceptsTimedEvidence() const { return enabled_ && !frozen_ && !invalidReason(); }
    std::optional<QString> invalidReason() const { return ledgerReason_ ? ledgerReason_ : provenance_.invalidReason(); }
    void invalidate(const QString &reason);

    // Records a timed decode of one summary request; a result that fails validation becomes a gap.
    bool commit(const WhisperTimedResult &result, const std::optional<WhisperSampleSpans> &spans, qint64 sampleCount);
    bool settleTimingGap(const std::optional<WhisperSampleSpans> &spans, qint64 sampleCount, const QString &text);
    // The one way the ledger and the engine append a decoded chunk to a transcript.
    static QString appendSelectedText(const QString &text, const QString &addition);
    QString resumeWith(const QString &seed);

    std::optional<WhisperOfflineFinalizeRequest> freeze(const QString &selectedTranscript, double wavDurationSeconds);

    static bool preservesText(const TranscriptTurnList &turns, const QString &text);
    static QString _normalize(const QString &text);
    // Entry k is the target position of the boundary before source character k (n + 1 entries).
    static std::optional<QList<qint64>> _layoutOffsets(const QString &source, const QString &target, bool formatter = false);

    const QList<CommittedSegment> &segments() const { return segments_; }
    const QList<WhisperTokenOffset> &tokenOffsets() const { return tokenOffsets_; }
    const WhisperSampleSpans &spans() const { return spans_; }
    const QList<WhisperTimingGap> &gaps() const { return gaps_; }
    const QString &selectedText() const { return selectedText_; }
    qint64 previousRequestEnd() const { return previousRequestEnd_; }

    // A format failure of a timed result (its message names the check).
    struct RejectedEvidence : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

private:
    bool _validRequest(const std::optional<WhisperSampleSpans> &spans, qint64 sampleCount);
    qint64 _appendSelected(const QString &addition);
    void logRejection(const WhisperTimedResult &result, const std::optional<WhisperSampleSpans> &spans,
                      qint64 sampleCount, const QString &validation) const;

    WhisperSampleProvenance provenance_;
    bool enabled_;
    QList<CommittedSegment> segments_;
    QList<WhisperTokenOffset> tokenOffsets_;
    WhisperSampleSpans spans_;
    QList<WhisperTimingGap> gaps_;
    QString selectedText_;
    std::optional<QString> ledgerReason_;
    bool frozen_ = false;
    qint64 previousRequestEnd_ = 0;
};

/*
 * Records audio stretches whose text has no timing, as long as the ledger and its provenance
 * accept evidence. Checks come first, then the request is settled, then the result is stored, so a
 * refused call leaves texts, gaps and settled end as they were.
 */
#include "whisper_timing_ledger.h"

void WhisperTimingLedger::invalidate(const QString &reason) {
    if (frozen_ || invalidReason_) return;
    invalidReason_ = reason;
}

bool WhisperTimingLedger::acceptsTimedEvidence() const {
    return enabled_ && !frozen_ && !invalidReason_ && provenance_.isValid();
}

bool WhisperTimingLedger::settleTimingGap(const QList<WhisperSampleSpan> &spans, qint64 frames, const QString &text) {
    if (!acceptsTimedEvidence()) return false;
    // Stretches may not reach back before the last settled end.
    bool ok = !spans.isEmpty() && spans.first().firstFrame >= settledEnd_;
    qint64 sum = 0;
    for (qsizetype i = 0; ok && i < spans.size(); ++i) {
        const auto &s = spans[i];
        if (s.frameCount <= 0 || s.end() > provenance_.receivedFrames() || (i > 0 && s.firstFrame < spans[i - 1].end())) ok = false;
        sum += s.frameCount;
    }
    if (!ok || sum != frames) {
        invalidate(QStringLiteral("invalid_native_timing_or_reconstruction"));
        return false;
    }
    // Settling removes the request, so it waits until the spans have passed.
    if (!provenance_.settleOutstanding(spans)) {
        provenance_.invalidate(QStringLiteral("unknown_summary_receipt"));
        return false;
    }
    texts_.push_back(text);
    gaps_.append(spans);
    settledEnd_ = spans.last().end();
    return true;
}

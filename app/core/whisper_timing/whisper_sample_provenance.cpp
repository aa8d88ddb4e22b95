/*
 * Tracks audio frames as they move from received to accounted, into a buffer, out to requests and
 * back. receive hands out consecutive spans, and append or _account must take them in that same
 * order. take moves frames from the buffer to an open receipt, which acknowledge or prepend closes
 * by passing the same spans. A step that breaks the order records a reason through invalidate, and
 * no method clears it again.
 */
#include "whisper_sample_provenance.h"

#include <algorithm>
#include <stdexcept>

WhisperSampleSpan WhisperSampleProvenance::receive(qint64 byteCount) {
    if (byteCount < 0) throw std::invalid_argument("byteCount must not be negative");
    // Two bytes make one frame: with 16000 frames received, 3201 bytes give {16000, 1600} and the
    // next span starts at 17600.
    const WhisperSampleSpan span{receivedFrames_, byteCount / 2};
    receivedFrames_ += byteCount / 2;
    return span;
}

bool WhisperSampleProvenance::_account(const WhisperSampleSpan &span) {
    // Starting exactly at accountedFrames_ rules out holes, repeats and reordering; an empty span
    // at that position passes and moves nothing.
    if (span.startFrame == accountedFrames_ && span.frameCount >= 0 && span.end() <= receivedFrames_) {
        accountedFrames_ = span.end();
        return true;
    }
    invalidate(QStringLiteral("unordered_or_unmapped_audio_append"));
    return false;
}

void WhisperSampleProvenance::append(const WhisperSampleSpan &span) {
    if (!_account(span)) return;
    if (span.frameCount == 0) return;
    // {0,1600} and {1600,1600} merge into {0,3200}. Audio that only went through _account leaves a
    // hole, so the next span stays separate.
    if (!buffered_.isEmpty() && buffered_.last().end() == span.startFrame) {
        buffered_.last().frameCount += span.frameCount;
    } else {
        buffered_.append(span);
    }
}

std::optional<WhisperSampleSpans> WhisperSampleProvenance::take(qint64 frames) {
    if (buffered_.isEmpty() || frames < 1) return std::nullopt;
    WhisperSampleSpans result;
    qint64 remaining = frames;
    while (!buffered_.isEmpty() && remaining > 0) {
        const WhisperSampleSpan first = buffered_.takeFirst();
        const qint64 k = std::min(remaining, first.frameCount);
        result.append({first.startFrame, k});
        // With {0,1600},{4800,1600} buffered, take(2000) issues {0,1600},{4800,400} and puts
        // {5200,1200} back in front. Asking for more than is buffered yields what there is.
        if (k < first.frameCount) buffered_.prepend({first.startFrame + k, first.frameCount - k});
        remaining -= k;
    }
    issued_.append(result);
    return result;
}

bool WhisperSampleProvenance::acknowledge(const WhisperSampleSpans &spans) {
    for (qsizetype i = 0; i < issued_.size(); ++i) {
        // The whole list must match a receipt, so a part of a request cannot be acknowledged;
        // receipts may be closed in any order.
        if (issued_[i] == spans) {
            issued_.removeAt(i);
            return true;
        }
    }
    invalidate(QStringLiteral("unknown_summary_receipt"));
    return false;
}

void WhisperSampleProvenance::prepend(const WhisperSampleSpans &spans) {
    qint64 runningEnd = 0;
    for (const auto &s : spans) {
        if (s.frameCount < 1 || s.startFrame < runningEnd || s.end() > receivedFrames_) {
            invalidate(QStringLiteral("invalid_request_requeue"));
            return;
        }
        runningEnd = s.end();
    }
    if (!spans.isEmpty() && (buffered_.isEmpty() || buffered_.first().startFrame >= runningEnd)) {
        // Closing the receipt first keeps spans that were never handed out, or were already
        // returned, from entering the buffer.
        if (!acknowledge(spans)) return;
        buffered_ = spans + buffered_;
        return;
    }
    invalidate(QStringLiteral("invalid_request_requeue"));
}

void WhisperSampleProvenance::clear() {
    if (!buffered_.isEmpty()) invalidate(QStringLiteral("committed_buffer_discarded"));
    buffered_.clear();
}

bool WhisperSampleProvenance::resumeAt(qint64 wavFrames) {
    if (wavFrames != receivedFrames_) invalidate(QStringLiteral("wav_append_coordinate_changed"));
    return !invalidReason_.has_value();
}

std::optional<QString> WhisperSampleProvenance::invalidate(const QString &reason) {
    if (!invalidReason_) invalidReason_ = reason;
    return invalidReason_;
}

qint64 WhisperSampleProvenance::bufferedFrames() const {
    qint64 total = 0;
    for (const auto &s : buffered_) total += s.frameCount;
    return total;
}

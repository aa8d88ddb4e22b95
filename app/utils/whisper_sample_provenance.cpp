/*
 * Follows audio frames by position from receipt to settled request. Spans from receive() must go,
 * in order and once, to append() or account(). take() moves buffered spans to the outstanding
 * list, which they leave through settleOutstanding(), or through prepend() back into the buffer.
 * Apart from a negative byte count, a broken rule is recorded by invalidate() and does not throw.
 */
#include "whisper_sample_provenance.h"

#include <stdexcept>

WhisperSampleSpan WhisperSampleProvenance::receive(qint64 byteCount) {
    if (byteCount < 0) throw std::invalid_argument("negative byte count");
    // Two bytes make one frame, rounded down: 5 bytes count as 2 frames.
    const WhisperSampleSpan span{received_, byteCount / 2};
    received_ += span.frameCount;
    return span;
}

bool WhisperSampleProvenance::accountChecked(const WhisperSampleSpan &span) {
    // No gaps or repeats: after {0, 100} the next span must start at 100, and it may not end past
    // what was received.
    if (span.firstFrame != accounted_ || span.frameCount < 0 || span.end() > received_) {
        invalidate(QStringLiteral("unordered_or_unmapped_audio_append"));
        return false;
    }
    accounted_ = span.end();
    return true;
}

void WhisperSampleProvenance::append(const WhisperSampleSpan &span) {
    if (!accountChecked(span) || span.frameCount == 0) return;
    if (!buffered_.isEmpty() && buffered_.last().end() == span.firstFrame) {
        buffered_.last().frameCount += span.frameCount;
    } else {
        buffered_.push_back(span);
    }
}

// Leaves a hole in the buffer: after a non-empty span, the next append() starts a new entry.
void WhisperSampleProvenance::account(const WhisperSampleSpan &span) { accountChecked(span); }

std::optional<QList<WhisperSampleSpan>> WhisperSampleProvenance::take(qint64 n) {
    if (n < 1 || buffered_.isEmpty()) return std::nullopt;
    QList<WhisperSampleSpan> out;
    qint64 left = n;
    while (left > 0 && !buffered_.isEmpty()) {
        WhisperSampleSpan &front = buffered_.first();
        // With {0, 100} and {150, 100} buffered, take(120) gives {0, 100} and {150, 20} and leaves
        // {170, 80}. A short buffer gives fewer than n frames.
        if (front.frameCount <= left) {
            out.push_back(front);
            left -= front.frameCount;
            buffered_.removeFirst();
        } else {
            out.push_back(WhisperSampleSpan{front.firstFrame, left});
            front.firstFrame += left;
            front.frameCount -= left;
            left = 0;
        }
    }
    outstanding_.push_back(out);
    return out;
}

void WhisperSampleProvenance::prepend(const QList<WhisperSampleSpan> &spans) {
    bool ordered = !spans.isEmpty();
    for (qsizetype i = 0; ordered && i < spans.size(); ++i) {
        if (spans[i].frameCount <= 0 || (i > 0 && spans[i].firstFrame < spans[i - 1].end())) ordered = false;
    }
    if (ordered && !buffered_.isEmpty() && spans.last().end() > buffered_.first().firstFrame) ordered = false;
    // Order is checked before settling, because settling removes the request; a badly ordered list
    // leaves it outstanding.
    if (!ordered || !settleOutstanding(spans)) {
        invalidate(QStringLiteral("invalid_request_requeue"));
        return;
    }
    QList<WhisperSampleSpan> joined = spans;
    for (const auto &s : buffered_) {
        // `joined` is never empty here, since an empty `spans` was refused above.
        if (joined.last().end() == s.firstFrame) joined.last().frameCount += s.frameCount;
        else joined.push_back(s);
    }
    buffered_ = joined;
}

void WhisperSampleProvenance::clear() {
    // Requests already handed out stay outstanding.
    if (!buffered_.isEmpty()) invalidate(QStringLiteral("committed_buffer_discarded"));
    buffered_.clear();
}

qint64 WhisperSampleProvenance::bufferedFrames() const {
    qint64 total = 0;
    for (const auto &s : buffered_) total += s.frameCount;
    return total;
}

bool WhisperSampleProvenance::resumeAt(qint64 frame) {
    if (frame != received_) invalidate(QStringLiteral("wav_append_coordinate_changed"));
    return isValid();
}

bool WhisperSampleProvenance::settleOutstanding(const QList<WhisperSampleSpan> &spans) {
    const auto idx = outstanding_.indexOf(spans);
    if (idx < 0) return false;
    outstanding_.removeAt(idx);
    return true;
}

void WhisperSampleProvenance::invalidate(const QString &reason) {
    if (!invalidReason_) invalidReason_ = reason;
}

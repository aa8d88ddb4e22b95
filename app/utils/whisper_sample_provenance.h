#pragma once

#include "models/whisper_request.h"

#include <QList>
#include <QString>

#include <optional>

// Which frames of the session WAV were received, buffered and handed out in Whisper requests: the
// received and accounted positions, the buffered spans, and the spans of every request handed out and
// not yet settled. A broken rule invalidates it (first reason kept).
class WhisperSampleProvenance {
public:
    // The span of byteCount / 2 frames at the received position, which then advances. Throws
    // std::invalid_argument for a negative count.
    WhisperSampleSpan receive(qint64 byteCount);
    // Accounts `span` and buffers it, joined to the last buffered span when they touch.
    void append(const WhisperSampleSpan &span);
    // Moves the accounted position past `span` without buffering it.
    void account(const WhisperSampleSpan &span);
    // The spans of the next n buffered frames, removed from the front and recorded as one outstanding
    // request; nullopt when nothing is buffered or n < 1.
    std::optional<QList<WhisperSampleSpan>> take(qint64 n);
    // Puts an outstanding request's spans back in front of the buffered spans.
    void prepend(const QList<WhisperSampleSpan> &spans);
    // Drops the buffered spans ("committed_buffer_discarded" when there were any).
    void clear();
    qint64 bufferedFrames() const;
    // After the WAV was reopened for appending at `frame`: whether that is where this expects the next
    // frame ("wav_append_coordinate_changed" otherwise). Answers whether it is still valid.
    bool resumeAt(qint64 frame);

    // Removes the outstanding request with exactly these spans; false when there is none.
    bool settleOutstanding(const QList<WhisperSampleSpan> &spans);
    int outstandingRequests() const { return int(outstanding_.size()); }
    qint64 receivedFrames() const { return received_; }

    void invalidate(const QString &reason);
    bool isValid() const { return !invalidReason_; }
    const std::optional<QString> &invalidReason() const { return invalidReason_; }

private:
    bool accountChecked(const WhisperSampleSpan &span);

    qint64 received_ = 0;
    qint64 accounted_ = 0;
    QList<WhisperSampleSpan> buffered_;
    QList<QList<WhisperSampleSpan>> outstanding_;
    std::optional<QString> invalidReason_;
};

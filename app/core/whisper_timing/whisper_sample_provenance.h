#pragma once

// Which WAV frames the Whisper summary buffer holds, which were handed out to requests and which
// came back. Any inconsistency makes the session's timing evidence unusable; the first reason wins.
// Main event loop only.
#include "core/models/whisper_request.h"

#include <QString>

#include <optional>

class WhisperSampleProvenance {
public:
    // Registers byteCount PCM bytes just written to the WAV (an odd byte is not counted). Throws
    // std::invalid_argument for a negative count.
    WhisperSampleSpan receive(qint64 byteCount);
    // Marks a received span as classified without buffering it.
    bool _account(const WhisperSampleSpan &span);
    void append(const WhisperSampleSpan &span);
    // The spans of the first `frames` buffered frames, recorded as an open receipt; none when
    // nothing is buffered or frames < 1.
    std::optional<WhisperSampleSpans> take(qint64 frames);
    bool acknowledge(const WhisperSampleSpans &spans);
    void prepend(const WhisperSampleSpans &spans);
    void clear();
    bool resumeAt(qint64 wavFrames);
    std::optional<QString> invalidate(const QString &reason);

    qint64 bufferedFrames() const;
    bool hasUnaccountedAudio() const { return accountedFrames_ != receivedFrames_; }
    qint64 receivedFrames() const { return receivedFrames_; }
    qint64 accountedFrames() const { return accountedFrames_; }
    const WhisperSampleSpans &buffered() const { return buffered_; }
    const QList<WhisperSampleSpans> &issued() const { return issued_; }
    const std::optional<QString> &invalidReason() const { return invalidReason_; }

private:
    WhisperSampleSpans buffered_;
    QList<WhisperSampleSpans> issued_;
    qint64 accountedFrames_ = 0;
    qint64 receivedFrames_ = 0;
    std::optional<QString> invalidReason_;
};

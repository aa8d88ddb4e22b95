#pragma once

// One Whisper decode job and the WAV frames its samples came from.
#include <QList>
#include <QtGlobal>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

// A run of consecutive frames of the session WAV (frame k is the k-th 16-bit sample after the
// 44-byte header).
struct WhisperSampleSpan {
    qint64 startFrame = 0;
    qint64 frameCount = 0;

    qint64 end() const { return startFrame + frameCount; }
    friend bool operator==(const WhisperSampleSpan &, const WhisperSampleSpan &) = default;
};

using WhisperSampleSpans = QList<WhisperSampleSpan>;

// 16 kHz mono samples to decode, whether they form a summary chunk (committed text) or a live one,
// the callback the engine calls exactly once when the job is over, the session generation of the
// audio, and for summary chunks with timing evidence the WAV spans of the samples.
class WhisperRequest {
public:
    WhisperRequest(QList<qint16> samples, bool isSummary, std::function<void()> onComplete, qint64 generation,
                   std::optional<WhisperSampleSpans> sampleSpans = std::nullopt)
        : samples_(std::move(samples)),
          isSummary_(isSummary),
          onComplete_(std::move(onComplete)),
          generation_(generation),
          sampleSpans_(std::move(sampleSpans)) {
        // A QList copy detaches on the caller's next write, so later changes to its list do not reach here.
        if (sampleSpans_) sampleSpans_->detach();
    }

    const QList<qint16> &samples() const { return samples_; }
    bool isSummary() const { return isSummary_; }
    qint64 generation() const { return generation_; }
    const std::optional<WhisperSampleSpans> &sampleSpans() const { return sampleSpans_; }
    void onComplete() const {
        if (onComplete_) onComplete_();
    }

private:
    QList<qint16> samples_;
    bool isSummary_;
    std::function<void()> onComplete_;
    qint64 generation_;
    std::optional<WhisperSampleSpans> sampleSpans_;
};

// The single-subscriber stream of Whisper requests: requests added before the engine listens are
// held in order and delivered when it does; a closed stream accepts nothing.
class WhisperRequestStream {
public:
    using Listener = std::function<void(std::shared_ptr<WhisperRequest>)>;
    void listen(Listener listener) {
        listener_ = std::move(listener);
        while (listener_ && !held_.empty()) {
            auto r = held_.front();
            held_.pop_front();
            listener_(r);
        }
    }
    bool hasListener() const { return bool(listener_); }
    bool isClosed() const { return closed_; }
    void add(std::shared_ptr<WhisperRequest> request) {
        if (closed_) return;
        if (listener_) listener_(std::move(request));
        else held_.push_back(std::move(request));
    }
    void close() {
        closed_ = true;
        held_.clear();
        listener_ = nullptr;
    }

private:
    Listener listener_;
    std::deque<std::shared_ptr<WhisperRequest>> held_;
    bool closed_ = false;
};

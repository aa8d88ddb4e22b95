#pragma once

#include <QtGlobal>

#include <optional>
#include <utility>

// The average rate of one transfer since its first reading: the bytes already there at that
// reading (a resumed part, files fetched by an earlier run) do not count, and a reading below the
// last one (the transfer started over) becomes the new first one. No rate until half a second of
// the transfer has passed.
class TransferRate {
public:
    void record(qint64 nowMs, qint64 bytes) {
        if (!base_ || bytes < last_) {
            base_ = std::make_pair(nowMs, bytes);
            bytesPerSecond_ = 0;
        }
        last_ = bytes;
        const qint64 elapsed = nowMs - base_->first;
        if (elapsed >= 500) bytesPerSecond_ = double(bytes - base_->second) * 1000.0 / double(elapsed);
    }
    // Bytes a second; 0 until measured.
    double bytesPerSecond() const { return bytesPerSecond_; }
    void reset() { *this = TransferRate(); }

private:
    std::optional<std::pair<qint64, qint64>> base_;  // (ms, bytes) of the first reading
    qint64 last_ = 0;
    double bytesPerSecond_ = 0;
};

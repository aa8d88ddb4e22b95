// Classifies every captured buffer as content or stationary (near-constant samples) and keeps
// the longest stationary run. observe() runs on a capture thread and never allocates; the
// fields are atomics because the main queue reads them for the forensics map.
#pragma once

#include "platform/audio_platform.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace zuv {

class CaptureContentGapTracker {
public:
    static constexpr int64_t kAbsent = -1;

    void observe(const AudioBufferView &b, int64_t atMs) {
        const int channels = b.format.channels;
        if (channels <= 0 || b.frames <= 0 || b.stride <= 0) return;
        const bool planar = !b.format.interleaved;
        for (int c = 0; c < (planar ? std::min(channels, 8) : 1); ++c) {
            if (!b.planes[c]) return;
        }
        lastBufferMs.store(atMs);
        double total = 0;
        for (int c = 0; c < channels && (!planar || c < 8); ++c) {
            double mean = 0, m2 = 0;
            for (int i = 0; i < b.frames; ++i) {
                const size_t idx = planar ? size_t(b.stride) * i : size_t(b.stride) * i + c;
                const void *plane = b.planes[planar ? c : 0];
                double x = 0;
                switch (b.format.format) {
                case SampleFormat::Float32: x = static_cast<const float *>(plane)[idx]; break;
                case SampleFormat::Int16: x = static_cast<const int16_t *>(plane)[idx] / 32768.0; break;
                case SampleFormat::Int32: x = static_cast<const int32_t *>(plane)[idx] / 2147483648.0; break;
                }
                const double delta = x - mean;
                mean += delta / (i + 1);
                m2 += delta * (x - mean);
            }
            total += m2;
        }
        const double variance = total / (double(b.frames) * channels);
        if (variance < 1e-10) {
            stationaryCount.fetch_add(1);
            int64_t start = stationaryStartMs.load();
            if (start == kAbsent) {
                start = atMs;
                stationaryStartMs.store(atMs);
            }
            gapMaxMs.store(std::max(gapMaxMs.load(), atMs - start));
        } else {
            const int64_t start = stationaryStartMs.load();
            if (start != kAbsent) gapMaxMs.store(std::max(gapMaxMs.load(), atMs - start));
            stationaryStartMs.store(kAbsent);
            lastContentMs.store(atMs);
        }
    }

    void reset() {
        stationaryStartMs.store(kAbsent);
        lastContentMs.store(kAbsent);
        lastBufferMs.store(kAbsent);
        gapMaxMs.store(0);
        stationaryCount.store(0);
    }

    std::atomic<int64_t> stationaryStartMs{kAbsent};
    std::atomic<int64_t> lastContentMs{kAbsent};
    std::atomic<int64_t> lastBufferMs{kAbsent};
    std::atomic<int64_t> gapMaxMs{0};
    std::atomic<int64_t> stationaryCount{0};
};

}  // namespace zuv

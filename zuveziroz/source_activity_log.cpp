/*
 * Records one 11-byte entry per mixed block: two quantized levels, a flags byte and a hash of the
 * output. A reset opens a recording under a token, blocks are appended only while a token is set,
 * and a take with the same token returns header and records and closes it.
 */
#include "source_activity_log.h"

#include <cmath>
#include <cstring>

namespace zuv {

void SourceActivityLog::reset(const std::string &t) {
    token = t;
    records.clear();
    records.reserve(65536);
    truncated = false;
    // Resets from before the recording do not flag its first record.
    lastObservedResetStamp = bufferResetStamp;
}

std::optional<std::vector<uint8_t>> SourceActivityLog::take(const std::string &t) {
    // A wrong token leaves the recording running and intact.
    if (!token || *token != t) return std::nullopt;
    token.reset();
    std::vector<uint8_t> out(kHeaderBytes, 0);
    // Writes the low byte first whatever the host's byte order, as do the other multi-byte fields.
    auto put16 = [&](size_t at, uint16_t v) { out[at] = v & 0xFF; out[at + 1] = v >> 8; };
    auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) out[at + i] = (v >> (8 * i)) & 0xFF; };
    std::memcpy(out.data(), "KSAL", 4);
    put16(4, 1);
    // The record size: three single bytes plus the 8-byte hash. It must match what appendRecord
    // pushes.
    put16(6, 11);
    put32(8, 16000);
    put16(12, 160);
    put16(14, 32);
    // The same reference level as in quantize; a reader needs it to turn levels back into RMS.
    const double ref = 0.0025;
    uint64_t bits;
    std::memcpy(&bits, &ref, 8);
    for (int i = 0; i < 8; ++i) out[16 + i] = (bits >> (8 * i)) & 0xFF;
    put16(24, 8);
    put16(26, 128);
    out[28] = truncated ? 1 : 0;
    out.insert(out.end(), records.begin(), records.end());
    records.clear();
    records.shrink_to_fit();
    return out;
}

// Uses 8 steps per doubling, with 128 at the reference: 0.0025 gives 128 and 0.005 gives 136. Zero
// is kept for silence and invalid input, so the faintest sound still gives 1.
uint8_t SourceActivityLog::quantize(double rms) {
    if (!(rms > 0) || !std::isfinite(rms)) return 0;
    const double level = std::floor(8.0 * std::log2(rms / 0.0025)) + 128.0;
    if (level < 1) return 1;
    if (level > 255) return 255;
    return static_cast<uint8_t>(level);
}

uint64_t SourceActivityLog::hash(const DesktopAudioPipeline::MixedBlock &b) {
    // 64-bit FNV-1a over each sample's low byte, then its high byte. A block without output gives
    // the starting value.
    uint64_t h = 0xcbf29ce484222325ULL;
    for (int i = 0; i < b.outputCount; ++i) {
        const uint16_t v = static_cast<uint16_t>(b.output[i]);
        h = (h ^ (v & 0xFF)) * 0x100000001b3ULL;
        h = (h ^ (v >> 8)) * 0x100000001b3ULL;
    }
    return h;
}

void SourceActivityLog::appendRecord(const DesktopAudioPipeline::MixedBlock &b, bool micCapturing, bool systemCapturing) {
    if (!token) return;
    // Once full, whole blocks are dropped, so no record is cut short, and the header reports the
    // truncation.
    if (records.size() >= maximumBytes) {
        truncated = true;
        return;
    }
    double sum = 0;
    for (int i = 0; i < b.frames; ++i) {
        const double m = b.mic[i] / 32767.0;
        sum += m * m;
    }
    const double micRms = b.frames > 0 ? std::sqrt(sum / b.frames) : 0.0;
    // Stays true for a block with no output samples.
    bool allZero = true;
    for (int i = 0; i < b.outputCount; ++i) allZero = allZero && b.output[i] == 0;
    uint8_t flags = 0;
    if (b.micComplete) flags |= 0x01;
    if (b.systemComplete) flags |= 0x02;
    if (micCapturing) flags |= 0x04;
    if (systemCapturing) flags |= 0x08;
    if (allZero) flags |= 0x10;
    // An odd stamp sets the flag even if unchanged, as does a reset since the last record, a
    // partial block or an output count other than 160.
    if ((bufferResetStamp & 1) || bufferResetStamp != lastObservedResetStamp || b.outputCount != 160 || b.partial) {
        flags |= 0x20;
    }
    lastObservedResetStamp = bufferResetStamp;
    records.push_back(quantize(micRms));
    records.push_back(quantize(static_cast<double>(b.systemRMS)));
    records.push_back(flags);
    const uint64_t h = hash(b);
    for (int i = 0; i < 8; ++i) records.push_back(static_cast<uint8_t>((h >> (8 * i)) & 0xFF));
}

}  // namespace zuv

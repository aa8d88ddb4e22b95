/*
 * Decides which single speaker label, if any, belongs to the person at the microphone.
 * scoreAppUserSourceActivity asks sourceActivityClusterEvidence for the seconds each raw speaker
 * spent in each block class, which in turn gets the classes from classifySourceActivityBlocks.
 * Doubt counts against a match: unmatched blocks, echo and time past the recording all weigh on
 * the result, and anything but exactly one label gives an empty set.
 */
#include "core/audio/source_activity_scoring.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace {

// All four low flag bits must be set before a block's levels are used.
constexpr quint8 kBothSourcesCapturing = 0x0F;
constexpr int kLevelActive = 128;
// Ten blocks of 10 ms, so 100 ms.
constexpr qint64 kEchoTailBlocks = 10;

}  // namespace

bool SourceActivityClusterEvidence::local() const {
    const double known = micOnly + systemActive + overlap + silence;
    const double all = total();
    // With total() at 10 s, 4.5 s of micOnly, 0.3 s of systemActive and 0.4 s unknown pass with
    // shares of 0.45 and 0.07. At 0.9 s unknown the second share is 0.12 and fails. The bound just
    // under one second absorbs rounding from adding up hundredths.
    return known >= 0.999999999 && all > 0 && micOnly / all >= 0.4 && (systemActive + unknown) / all <= 0.1;
}

std::vector<SourceActivityClass> classifySourceActivityBlocks(const SourceActivityAlignment &alignment) {
    std::vector<SourceActivityClass> out(alignment.logIndexForBlock.size(), SourceActivityClass::unknown);
    // Far enough back that block 0 does not count as following system audio.
    qint64 lastBlocking = -100;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const qint32 r = alignment.logIndexForBlock[i];
        if (r < 0 || (alignment.log.flagsAt(r) & kBothSourcesCapturing) != kBothSourcesCapturing) {
            // An unknown block may hide system audio, so it starts an echo tail as well.
            lastBlocking = qint64(i);
            continue;
        }
        const bool mic = alignment.log.micLevelAt(r) >= kLevelActive;
        const bool system = alignment.log.systemLevelAt(r) >= kLevelActive;
        if (system) lastBlocking = qint64(i);
        const bool near = qint64(i) - lastBlocking <= kEchoTailBlocks;
        if (system && mic) out[i] = SourceActivityClass::overlap;
        else if (system) out[i] = SourceActivityClass::systemActive;
        else if (mic) out[i] = near ? SourceActivityClass::systemActive : SourceActivityClass::micOnly;
        else out[i] = SourceActivityClass::silence;
    }
    return out;
}

QHash<qint64, SourceActivityClusterEvidence> sourceActivityClusterEvidence(const SourceActivityAlignment &alignment,
                                                                           const QList<SourceActivitySegment> &segments) {
    QHash<qint64, SourceActivityClusterEvidence> out;
    std::map<qint64, std::vector<std::pair<double, double>>> bySpeaker;
    for (const SourceActivitySegment &s : segments) {
        // One malformed segment voids the evidence of all speakers.
        if (!std::isfinite(s.start) || !std::isfinite(s.end) || s.start < 0 || s.end < s.start || s.rawSpeaker < 0) return {};
        bySpeaker[s.rawSpeaker].push_back({s.start, s.end});
    }
    const std::vector<SourceActivityClass> classes = classifySourceActivityBlocks(alignment);
    const qint64 n = qint64(classes.size());
    const double duration = double(n) / 100.0;
    for (auto &[speaker, list] : bySpeaker) {
        std::sort(list.begin(), list.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        std::vector<std::pair<double, double>> merged;
        for (const auto &piece : list) {
            // Overlapping or touching pieces become one, so no moment counts twice for a speaker:
            // 1–3, 2–4 and 4–5 give 1–5.
            if (!merged.empty() && piece.first <= merged.back().second) merged.back().second = std::max(merged.back().second, piece.second);
            else merged.push_back(piece);
        }
        SourceActivityClusterEvidence evidence;
        for (const auto &[s, e] : merged) {
            // Time past the recording is unknown. With 60 s recorded, a piece from 58 to 63 adds 3
            // s here and the rest through its blocks.
            evidence.unknown += std::max(0.0, e - std::max(s, duration));
            // Block ranges in doubles first: a huge time is clamped to the recording, not overflowed.
            const double first = std::clamp(std::floor(100.0 * s), 0.0, double(n));
            const double last = std::clamp(std::ceil(100.0 * std::min(e, duration)), 0.0, double(n));
            const double end = std::min(e, duration);
            for (qint64 p = qint64(first); p < qint64(last); ++p) {
                // Edge blocks count only in part: 1.004 to 1.017 takes 0.006 s from block 100 and
                // 0.007 s from block 101. The outer max discards a block that rounding added
                // without real overlap.
                const double overlap = std::max(0.0, std::min(end, double(p + 1) / 100.0) - std::max(s, double(p) / 100.0));
                switch (classes[std::size_t(p)]) {
                case SourceActivityClass::micOnly: evidence.micOnly += overlap; break;
                case SourceActivityClass::systemActive: evidence.systemActive += overlap; break;
                case SourceActivityClass::overlap: evidence.overlap += overlap; break;
                case SourceActivityClass::silence: evidence.silence += overlap; break;
                case SourceActivityClass::unknown: evidence.unknown += overlap; break;
                }
            }
        }
        out.insert(speaker, evidence);
    }
    return out;
}

std::set<qint64> scoreAppUserSourceActivity(const SourceActivityAlignment &alignment, const QList<SourceActivitySegment> &segments,
                                            const QHash<qint64, qint64> &labelMap) {
    if (!alignment.available()) return {};
    std::set<qint64> labels;
    const QHash<qint64, SourceActivityClusterEvidence> evidence = sourceActivityClusterEvidence(alignment, segments);
    for (auto it = evidence.begin(); it != evidence.end(); ++it) {
        const auto label = labelMap.find(it.key());
        // Speakers with no label or a negative one are passed over. Several raw speakers may share
        // a label, which the set holds once.
        if (it.value().local() && label != labelMap.end() && label.value() >= 0) labels.insert(label.value());
    }
    // Raw speakers 0 and 2 both mapped to label 1 give {1}; mapped to 1 and 3 they are ambiguous
    // and give nothing.
    if (labels.size() != 1) return {};
    return labels;
}

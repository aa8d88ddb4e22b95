/*
 * Reassigns the segments of speakers with too little speech to speakers who stay. One pass gathers
 * speaking time per label, the survivors are picked from that, and a last pass rewrites the labels
 * of the others, by the caller's chooser if there is one and by nearness in time if not. Times,
 * order and number of segments stay as they are.
 */
#include "features/speech/engines/diar_sliver_absorption.h"

#include <cmath>
#include <limits>

namespace {

constexpr double kLongRecordingSeconds = 300.0;
constexpr double kFragmentSeconds = 3.0;
constexpr double kMinShare = 0.02;
constexpr double kLongStretchSeconds = 5.0;

struct LabelStats {
    double total = 0.0;
    double longest = 0.0;
};

// The gap between two segments; 0 when they overlap or touch.
double gapBetween(const DiarSegment &a, const DiarSegment &b) {
    if (b.start > a.end) return b.start - a.end;
    if (a.start > b.end) return a.start - b.end;
    return 0.0;
}

}  // namespace

double diarSegmentDuration(const DiarSegment &segment) {
    const double d = segment.end - segment.start;
    // A reversed, NaN or infinite length counts as 0, so one bad segment cannot spoil the sums.
    return d > 0.0 && std::isfinite(d) ? d : 0.0;
}

DiarSegmentList absorbSpeakerSlivers(const DiarSegmentList &segments, const DiarSurvivorChooser &chooseSurvivor) {
    if (segments.isEmpty()) return segments;
    QList<qint64> order;
    std::map<qint64, LabelStats> stats;
    for (const DiarSegment &s : segments) {
        auto [it, fresh] = stats.try_emplace(s.speaker);
        // Order of first appearance; it decides ties below, where the map's order by label number
        // would favour small labels.
        if (fresh) order.append(s.speaker);
        const double d = diarSegmentDuration(s);
        it->second.total += d;
        it->second.longest = std::max(it->second.longest, d);
    }
    double total = 0.0;
    for (const auto &[label, s] : stats) total += s.total;
    // Without any speech the shares below would divide by zero.
    if (!(total > 0.0)) return segments;

    // The comparison is strict, so on equal totals the label heard first wins. This label always
    // survives, which means the survivor list is never empty.
    qint64 largest = order.front();
    for (qint64 label : order)
        if (stats[label].total > stats[largest].total) largest = label;
    const bool longRecording = total >= kLongRecordingSeconds;
    const auto fragmentOnly = [&](qint64 label) { return longRecording && stats[label].longest < kFragmentSeconds; };
    QList<qint64> survivors;
    for (qint64 label : order) {
        const LabelStats &s = stats[label];
        // In 400 s of speech, 10 s made of 2 s pieces is a 2.5 % share but fails as fragments. In
        // 280 s, one stretch of 5 s is only 1.8 % and still passes by its length.
        const bool passes = !fragmentOnly(label) && (s.total / total >= kMinShare || s.longest >= kLongStretchSeconds);
        if (label == largest || passes) survivors.append(label);
    }
    if (survivors.size() == order.size()) return segments;

    std::map<qint64, double> totals;
    for (const auto &[label, s] : stats) totals[label] = s.total;
    // Holds the survivors' original segments only, so an absorbed sliver does not draw further
    // slivers to its new label.
    std::map<qint64, DiarSegmentList> bySurvivor;
    for (const DiarSegment &s : segments)
        if (survivors.contains(s.speaker)) bySurvivor[s.speaker].append(s);

    // Takes the smallest gap to any segment of a survivor. On equal gaps, such as 0 for two
    // overlaps, the larger total wins, then the label heard first.
    const auto nearest = [&](const DiarSegment &segment) {
        std::optional<qint64> best;
        double bestGap = std::numeric_limits<double>::infinity();
        for (qint64 survivor : survivors) {
            double gap = std::numeric_limits<double>::infinity();
            for (const DiarSegment &other : bySurvivor[survivor]) gap = std::min(gap, gapBetween(segment, other));
            if (!best || gap < bestGap || (gap == bestGap && totals[survivor] > totals[*best])) {
                best = survivor;
                bestGap = gap;
            }
        }
        return best.value_or(segment.speaker);
    };

    DiarSegmentList out;
    out.reserve(segments.size());
    for (const DiarSegment &s : segments) {
        if (survivors.contains(s.speaker)) {
            out.append(s);
            continue;
        }
        // The chooser is asked for each segment. Its answer counts if it names another survivor,
        // or the label itself unless that label has only fragments in a long recording; any other
        // answer falls back to the nearest survivor.
        qint64 label = 0;
        if (chooseSurvivor) {
            const std::optional<qint64> chosen = chooseSurvivor(s.speaker, survivors, totals);
            if (chosen && *chosen != s.speaker && survivors.contains(*chosen)) label = *chosen;
            else if (chosen && *chosen == s.speaker && !fragmentOnly(s.speaker)) label = s.speaker;
            else label = nearest(s);
        } else {
            label = nearest(s);
        }
        out.append({s.start, s.end, label});
    }
    return out;
}

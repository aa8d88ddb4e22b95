/*
 * Joins diarization labels that sound like the same person. buildDiarVoiceCentroids() makes one
 * unit vector per label from its longest stretches of audio; mergeSpeakerVoices() then merges
 * labels whose vectors are close and gives each group one label. The result goes through
 * absorbSpeakerSlivers(), with a chooser that compares voices before nearness in time is used. A
 * label without a vector can still take part, but it never merges by voice.
 */
#include "features/speech/engines/diar_voice_merge.h"

#include "features/speech/engines/diar_sliver_absorption.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Merging two labels asks for more likeness than moving a sliver to a survivor, which only needs
// the lower limit below.
constexpr double kMergeLink = 0.75;
constexpr double kChooserLink = 0.45;
constexpr double kChooserMinSeconds = 3.0;
constexpr std::size_t kWindowsPerSpeaker = 3;
constexpr double kMinWindowSeconds = 0.5;
constexpr double kMaxWindowSeconds = 8.0;

// Sample positions with the end exclusive; order is the segment's index and settles ties in
// length.
struct Window {
    qint64 start = 0;
    qint64 end = 0;
    qsizetype order = 0;
};

// Clamps to 0..count before the cast, so a huge time cannot overflow the integer; the negated test
// also sends NaN to 0. At 16000 Hz, 1.5 s gives 24000, or count if the audio is shorter.
qint64 sampleAt(double seconds, int rate, std::size_t count) {
    const double position = std::round(seconds * rate);  // halves away from zero
    if (!(position > 0.0)) return 0;
    if (position >= double(count)) return qint64(count);
    return qint64(position);
}

// The pointer refers into the map, so it is valid only while that entry exists.
const DiarVoiceVector *centroidOf(const std::map<qint64, DiarVoiceVector> &centroids, qint64 label) {
    const auto it = centroids.find(label);
    return it == centroids.end() ? nullptr : &it->second;
}

}  // namespace

// An empty or all-zero vector has no direction, and a non-finite one no usable length; these give
// none instead of a division by zero.
std::optional<std::vector<double>> diarNormalize(const std::vector<double> &v) {
    double squares = 0.0;
    for (double x : v) squares += x * x;
    const double length = std::sqrt(squares);
    if (!std::isfinite(length) || length <= 0.0) return std::nullopt;
    std::vector<double> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = v[i] / length;
    return out;
}

// A plain dot product, equal to the cosine only for unit vectors such as the centroids built
// below. Missing, empty or unequally long vectors give minus infinity, which fails every
// threshold.
double diarVoiceSimilarity(const DiarVoiceVector *a, const DiarVoiceVector *b) {
    constexpr double none = -std::numeric_limits<double>::infinity();
    if (!a || !b || a->empty() || b->empty() || a->size() != b->size()) return none;
    double sum = 0.0;
    for (std::size_t i = 0; i < a->size(); ++i) sum += double((*a)[i]) * double((*b)[i]);
    return std::isfinite(sum) ? sum : none;
}

// Labels without a window long enough, or for which embed returns nothing each time, are left out
// of the map. Vectors that cannot be normalised or change their size within a label throw
// DiarVoiceError.
std::map<qint64, DiarVoiceVector> buildDiarVoiceCentroids(const DiarSegmentList &segments, const std::vector<float> &samples,
                                                          int sampleRate, const DiarEmbedding &embed) {
    std::map<qint64, DiarVoiceVector> centroids;
    if (sampleRate <= 0 || !embed) return centroids;
    QList<qint64> labels;  // in the order of their first qualifying window
    std::map<qint64, std::vector<Window>> windows;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const DiarSegment &s = segments[i];
        if (!std::isfinite(s.start) || !std::isfinite(s.end)) continue;
        const qint64 start = sampleAt(s.start, sampleRate, samples.size());
        const qint64 end = sampleAt(s.end, sampleRate, samples.size());
        // At 16000 Hz a window needs 8000 samples. Reversed times give a negative length and drop
        // out here too.
        if (double(end - start) < kMinWindowSeconds * sampleRate) continue;
        if (!windows.count(s.speaker)) labels.append(s.speaker);
        windows[s.speaker].push_back({start, end, i});
    }
    const qint64 maxLength = qint64(kMaxWindowSeconds * sampleRate);
    for (qint64 label : labels) {
        std::vector<Window> &list = windows[label];
        // Longest first, so the few windows that are used hold the most speech; equal lengths keep
        // the segment order.
        std::stable_sort(list.begin(), list.end(), [](const Window &a, const Window &b) {
            if (a.end - a.start != b.end - b.start) return a.end - a.start > b.end - b.start;
            return a.order < b.order;
        });
        std::vector<double> sum;
        bool any = false;
        for (std::size_t k = 0; k < std::min(kWindowsPerSpeaker, list.size()); ++k) {
            const Window &w = list[k];
            // Only the start of a long window is used: at 16000 Hz at most 128000 samples.
            const qint64 end = std::min(w.end, w.start + maxLength);
            const std::optional<DiarVoiceVector> vector = embed(samples.data() + w.start, samples.data() + end);
            if (!vector) continue;
            const std::optional<std::vector<double>> unit = diarNormalize(std::vector<double>(vector->begin(), vector->end()));
            if (!unit) throw DiarVoiceError("Invalid speaker embedding");
            if (!any) {
                sum.assign(unit->size(), 0.0);
                any = true;
            } else if (unit->size() != sum.size()) {
                throw DiarVoiceError("Embedding dimension changed");
            }
            // Unit vectors are summed, so each window weighs the same however long or loud it was.
            for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += (*unit)[i];
        }
        if (!any) continue;
        const std::optional<std::vector<double>> centroid = diarNormalize(sum);
        // Can happen with valid parts: two opposite unit vectors cancel to a zero sum.
        if (!centroid) throw DiarVoiceError("Invalid speaker centroid");
        centroids[label] = DiarVoiceVector(centroid->begin(), centroid->end());
    }
    return centroids;
}

// Totals are taken per original label before any merging. They choose the dominant speaker and,
// later, the label that stands for each group.
DiarSegmentList mergeSpeakerVoices(const DiarSegmentList &segments, const std::map<qint64, DiarVoiceVector> &centroids) {
    QList<qint64> order;
    std::map<qint64, double> totals;
    for (const DiarSegment &s : segments) {
        if (!totals.count(s.speaker)) order.append(s.speaker);
        totals[s.speaker] += diarSegmentDuration(s);
    }
    if (order.isEmpty()) return segments;
    qint64 dominant = order.front();
    for (qint64 label : order)
        if (totals[label] > totals[dominant]) dominant = label;

    std::vector<QList<qint64>> groups;
    for (qint64 label : order) groups.push_back({label});
    // Each round merges the closest pair of groups until none reaches the limit. The link is the
    // lowest similarity between any two members: with A-B 0.9, B-C 0.8 and A-C 0.5, A and B merge,
    // then C stays apart because its link to the pair is 0.5.
    for (;;) {
        std::optional<std::pair<std::size_t, std::size_t>> best;
        double bestLink = -std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < groups.size(); ++i) {
            for (std::size_t j = i + 1; j < groups.size(); ++j) {
                double link = std::numeric_limits<double>::infinity();
                for (qint64 a : groups[i])
                    for (qint64 b : groups[j]) link = std::min(link, diarVoiceSimilarity(centroidOf(centroids, a), centroidOf(centroids, b)));
                if (link >= kMergeLink && (!best || link > bestLink)) {
                    best = std::pair{i, j};
                    bestLink = link;
                }
            }
        }
        if (!best) break;
        // The second index is always the larger, so erasing that group leaves the first one in its
        // place.
        groups[best->first].append(groups[best->second]);
        groups.erase(groups.begin() + qsizetype(best->second));
    }

    // The member with the most speech of its own gives the group its label; on a tie the earlier
    // member in the group does.
    std::map<qint64, qint64> representative;
    for (const QList<qint64> &group : groups) {
        qint64 chosen = group.front();
        for (qint64 member : group)
            if (totals[member] > totals[chosen]) chosen = member;
        for (qint64 member : group) representative[member] = chosen;
    }
    DiarSegmentList relabelled;
    relabelled.reserve(segments.size());
    for (const DiarSegment &s : segments) relabelled.append({s.start, s.end, representative[s.speaker]});

    // Gets merged labels and their merged totals, but the vector it looks up is the one of the
    // representative alone. The centroids are held by reference, which is enough because the
    // chooser is used only during the call below.
    const DiarSurvivorChooser byVoice = [&centroids, dominant](qint64 label, const QList<qint64> &survivors,
                                                               const std::map<qint64, double> &sums) -> std::optional<qint64> {
        if (label == dominant) return label;
        const DiarVoiceVector *own = centroidOf(centroids, label);
        const auto total = sums.find(label);
        // With no vector or under 3 s of speech the voice says too little, so none is returned and
        // the nearest survivor in time is taken.
        if (!own || total == sums.end() || total->second < kChooserMinSeconds) return std::nullopt;
        std::optional<qint64> best;
        double bestSimilarity = 0.0;
        for (qint64 survivor : survivors) {
            const double similarity = diarVoiceSimilarity(own, centroidOf(centroids, survivor));
            if (similarity < kChooserLink) continue;
            const auto totalOf = [&sums](qint64 l) {
                const auto it = sums.find(l);
                return it == sums.end() ? 0.0 : it->second;
            };
            if (!best || similarity > bestSimilarity || (similarity == bestSimilarity && totalOf(survivor) > totalOf(*best))) {
                best = survivor;
                bestSimilarity = similarity;
            }
        }
        // When no survivor reaches the limit the voice is a distinct one and asks to keep its
        // label: 4 s of speech with a best similarity of 0.3 stays separate, unless
        // absorbSpeakerSlivers() finds only fragments in a long recording.
        return best ? best : std::optional<qint64>(label);
    };
    return absorbSpeakerSlivers(relabelled, byVoice);
}

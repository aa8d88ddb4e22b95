#pragma once

// Merges the labels of one diarization whose voices are alike: a centroid per label from the
// speaker embeddings of up to three of its longest stretches, then groups whose every pair of
// members is at least 0.75 alike, then the slivers that remain are absorbed into the surviving
// voices.
#include "features/speech/engines/diar_segment.h"

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

// A speaker embedding or centroid that cannot be used ("Invalid speaker embedding", "Embedding
// dimension changed", "Invalid speaker centroid").
class DiarVoiceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using DiarVoiceVector = std::vector<float>;
// The embedding of samples [begin, end) of the recording; none when none can be computed.
using DiarEmbedding = std::function<std::optional<DiarVoiceVector>(const float *begin, const float *end)>;

// Unit-length voice centroids per label (labels with no usable stretch of half a second get none).
std::map<qint64, DiarVoiceVector> buildDiarVoiceCentroids(const DiarSegmentList &segments, const std::vector<float> &samples,
                                                          int sampleRate, const DiarEmbedding &embed);

// The same times with alike voices under one label and slivers absorbed.
DiarSegmentList mergeSpeakerVoices(const DiarSegmentList &segments, const std::map<qint64, DiarVoiceVector> &centroids);

// Cosine similarity of two unit vectors; −∞ when either is missing or empty, lengths differ or
// the sum is not finite.
double diarVoiceSimilarity(const DiarVoiceVector *a, const DiarVoiceVector *b);
// The vector divided by its length; none for a length that is not a positive finite number.
std::optional<std::vector<double>> diarNormalize(const std::vector<double> &v);

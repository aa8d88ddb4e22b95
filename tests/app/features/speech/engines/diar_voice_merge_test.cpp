// Cleaning up a raw diarization: labels whose voices are alike merge, labels that speak too little
// are absorbed into the nearest or the most alike surviving voice, and the voice centroids are
// built from the longest usable stretches only.
#include "features/speech/engines/diar_sliver_absorption.h"
#include "features/speech/engines/diar_voice_merge.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Unit vectors of two dimensions with the given dot product against (1, 0).
DiarVoiceVector alike(double similarity) { return {float(similarity), float(std::sqrt(1.0 - similarity * similarity))}; }

QList<qint64> labelsOf(const DiarSegmentList &segments) {
    QList<qint64> out;
    for (const DiarSegment &s : segments) out.append(s.speaker);
    return out;
}

TEST(DiarVoiceMerge, TwoVoicesMergeAtPointEightButNotAtPointSevenFour) {
    const DiarSegmentList segments{{0, 30, 0}, {30, 60, 1}, {60, 70, 0}};
    EXPECT_EQ(labelsOf(mergeSpeakerVoices(segments, {{0, alike(1.0)}, {1, alike(0.80)}})), (QList<qint64>{0, 0, 0}));
    EXPECT_EQ(labelsOf(mergeSpeakerVoices(segments, {{0, alike(1.0)}, {1, alike(0.74)}})), (QList<qint64>{0, 1, 0}));
    // A label without a centroid never merges.
    EXPECT_EQ(labelsOf(mergeSpeakerVoices(segments, {{0, alike(1.0)}})), (QList<qint64>{0, 1, 0}));
}

TEST(DiarVoiceMerge, AGroupJoinsAnotherOnlyWhenEveryPairIsAlike) {
    // A 60 s, B 30 s, C 25 s; A–B 0.80, A–C 0.50, B–C 0.90 (vectors from that Gram matrix).
    const double c2 = (0.90 - 0.80 * 0.50) / 0.60;
    const std::map<qint64, DiarVoiceVector> centroids{
        {0, {1.0f, 0.0f, 0.0f}},
        {1, {0.8f, 0.6f, 0.0f}},
        {2, {0.5f, float(c2), float(std::sqrt(1.0 - 0.25 - c2 * c2))}},
    };
    const DiarSegmentList segments{{0, 60, 0}, {60, 90, 1}, {90, 115, 2}};
    const DiarSegmentList merged = mergeSpeakerVoices(segments, centroids);
    EXPECT_EQ(labelsOf(merged), (QList<qint64>{0, 1, 1}));
    EXPECT_EQ(merged[2].start, 90);
    EXPECT_EQ(merged[2].end, 115);
}

TEST(DiarVoiceMerge, ASliverWhoseVoiceMatchesNoSurvivorKeepsItsLabelUnlessItIsOnlyFragments) {
    const std::map<qint64, DiarVoiceVector> centroids{{0, alike(1.0)}, {1, alike(0.2)}};
    // 4 s of 204 s: a sliver with a voice of its own.
    const DiarSegmentList short_{{0, 200, 0}, {200, 202, 1}, {202, 204, 1}};
    EXPECT_EQ(labelsOf(mergeSpeakerVoices(short_, centroids)), (QList<qint64>{0, 1, 1}));
    // The same in 404 s of speech, in pieces under 3 s: absorbed.
    const DiarSegmentList long_{{0, 400, 0}, {400, 402, 1}, {402, 404, 1}};
    EXPECT_EQ(labelsOf(mergeSpeakerVoices(long_, centroids)), (QList<qint64>{0, 0, 0}));
    // A sliver alike enough goes to that voice rather than to the nearer one.
    const std::map<qint64, DiarVoiceVector> three{{0, {1.0f, 0.0f}}, {1, {0.0f, -1.0f}}, {2, alike(0.5)}};
    const DiarSegmentList near{{0, 150, 0}, {150, 200, 1}, {200, 204, 2}};
    EXPECT_EQ(labelsOf(mergeSpeakerVoices(near, three)), (QList<qint64>{0, 1, 0}));
}

struct SliverCase {
    const char *name;
    DiarSegmentList segments;
    QList<qint64> want;
};

class DiarSliverAbsorption : public ::testing::TestWithParam<SliverCase> {};

TEST_P(DiarSliverAbsorption, RelabelsOnlyTheSlivers) {
    const DiarSegmentList out = absorbSpeakerSlivers(GetParam().segments);
    EXPECT_EQ(labelsOf(out), GetParam().want);
    ASSERT_EQ(out.size(), GetParam().segments.size());
    for (qsizetype i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].start, GetParam().segments[i].start);
        EXPECT_EQ(out[i].end, GetParam().segments[i].end);
    }
}

DiarSegmentList pieces(double start, int count, double length, qint64 label) {
    DiarSegmentList out;
    for (int i = 0; i < count; ++i) out.append({start + i * length, start + (i + 1) * length, label});
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Diarization, DiarSliverAbsorption,
    ::testing::Values(SliverCase{"two_percent_survives", {{0, 98, 0}, {98, 100, 1}}, {0, 1}},
                      SliverCase{"under_two_percent_is_absorbed", {{0, 98.1, 0}, {98.1, 100, 1}}, {0, 0}},
                      SliverCase{"fragments_in_a_long_recording", DiarSegmentList{{0, 370, 0}} + pieces(370, 12, 2.5, 1),
                                 QList<qint64>{0} + QList<qint64>(12, 0)},
                      SliverCase{"one_three_second_piece_keeps_it",
                                 DiarSegmentList{{0, 369.5, 0}} + pieces(369.5, 11, 2.5, 1) + DiarSegmentList{{397, 400, 1}},
                                 QList<qint64>{0} + QList<qint64>(12, 1)},
                      // Equal gaps: the survivor with more speech.
                      SliverCase{"nearest_then_larger", {{0, 40, 0}, {41, 42, 2}, {43, 93, 1}}, {0, 1, 1}},
                      SliverCase{"nearest_in_time", {{0, 50, 0}, {50, 90, 1}, {90.5, 91, 2}}, {0, 1, 1}},
                      SliverCase{"all_empty", {{1, 1, 0}, {2, 2, 1}}, {0, 1}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DiarSliverAbsorptionInput, EmptyAndUnchangedInputsComeBackAsTheyAre) {
    EXPECT_TRUE(absorbSpeakerSlivers({}).isEmpty());
    EXPECT_TRUE(mergeSpeakerVoices({}, {}).isEmpty());
    const DiarSegmentList kept{{0, 10, 0}, {10, 20, 1}};
    EXPECT_EQ(absorbSpeakerSlivers(kept), kept);
}

// An embedding that remembers the stretches it was given and answers a vector of their level.
struct RecordingEmbed {
    std::vector<std::pair<qint64, qint64>> windows;  // sample offsets
    const float *base = nullptr;
    std::size_t dimensionAfter = 0;  // from this call on a vector of another length
    DiarEmbedding function() {
        return [this](const float *begin, const float *end) -> std::optional<DiarVoiceVector> {
            windows.push_back({begin - base, end - base});
            if (dimensionAfter && windows.size() > dimensionAfter) return DiarVoiceVector{1.0f, 0.0f, 0.0f};
            return DiarVoiceVector{*begin, 1.0f};
        };
    }
};

TEST(DiarVoiceCentroids, ComeFromTheThreeLongestStretchesOfAtMostEightSeconds) {
    const int rate = 10;
    std::vector<float> samples(400, 1.0f);
    RecordingEmbed embed;
    embed.base = samples.data();
    const DiarSegmentList segments{{0, 1, 0}, {1, 3, 0}, {3, 6, 0}, {6, 16, 0}, {16, 20, 0}, {20, 20.4, 1}, {21, 21.44, 2}};
    const auto centroids = buildDiarVoiceCentroids(segments, samples, rate, embed.function());
    EXPECT_EQ(embed.windows, (std::vector<std::pair<qint64, qint64>>{{60, 140}, {160, 200}, {30, 60}}));
    ASSERT_EQ(centroids.size(), 1u);  // labels 1 and 2 only had stretches under half a second
    const DiarVoiceVector &c = centroids.at(0);
    EXPECT_NEAR(c[0] * c[0] + c[1] * c[1], 1.0, 1e-6);
    EXPECT_NEAR(c[0], std::sqrt(0.5), 1e-6);

    EXPECT_TRUE(buildDiarVoiceCentroids(segments, samples, 0, embed.function()).empty());
}

TEST(DiarVoiceCentroids, RefuseUnusableEmbeddings) {
    const int rate = 10;
    std::vector<float> samples(200, 0.0f);
    // A vector of length zero cannot be normalised.
    const auto nothing = [](const float *, const float *) -> std::optional<DiarVoiceVector> { return DiarVoiceVector{0.0f, 0.0f}; };
    EXPECT_THROW(
        {
            try {
                buildDiarVoiceCentroids({{0, 5, 0}}, samples, rate, nothing);
            } catch (const DiarVoiceError &e) {
                EXPECT_STREQ(e.what(), "Invalid speaker embedding");
                throw;
            }
        },
        DiarVoiceError);
    RecordingEmbed changing;
    changing.base = samples.data();
    changing.dimensionAfter = 1;
    EXPECT_THROW(
        {
            try {
                buildDiarVoiceCentroids({{0, 5, 0}, {5, 9, 0}}, samples, rate, changing.function());
            } catch (const DiarVoiceError &e) {
                EXPECT_STREQ(e.what(), "Embedding dimension changed");
                throw;
            }
        },
        DiarVoiceError);
    // No vector at all: no centroid, no failure.
    const auto none = [](const float *, const float *) -> std::optional<DiarVoiceVector> { return std::nullopt; };
    EXPECT_TRUE(buildDiarVoiceCentroids({{0, 5, 0}}, samples, rate, none).empty());
}

}  // namespace

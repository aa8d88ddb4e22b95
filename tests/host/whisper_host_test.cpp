// The host's Whisper functions over whisper.cpp with a tiny random-weight model: decodes, read-back,
// time clamping, voice detection in front of the decode, and reconfiguration while decodes run.
// Assertions are about protocol and timing, never about words (the weights are random).
#include "cpu/usable_cpus.h"
#include "decode_threads.h"
#include "platform_speech_detector.h"
#include "run_whisper.h"
#include "sherpa_onnx_vad.h"
#include "speech_detection.h"
#include "support/narrowed_cpu_mask.h"
#include "support/synthesized_speech.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

using namespace rozi::whisper_host;

namespace {

const char *fixturePath() { return ROZI_WHISPER_TINY_MODEL; }

// The fixed default seed gives the same samples on every run, so a failing decode can be repeated;
// callers pass other seeds to get different audio.
std::vector<float> noise(size_t n, float amplitude, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
    std::vector<float> out(n);
    for (auto &s : out) s = d(rng);
    return out;
}

// Every reported time of the last decode, in hundredths of a second.
std::vector<int64_t> allTimes(rozi_whisper_context *ctx) {
    // Starts and ends of segments and tokens share one list, which is enough for checking bounds.
    // It is empty when the decode gave no segments, and a loop over it then checks nothing.
    std::vector<int64_t> times;
    for (int i = 0; i < run_whisper_full_n_segments(ctx); ++i) {
        times.push_back(run_whisper_segment_t0(ctx, i));
        times.push_back(run_whisper_segment_t1(ctx, i));
        for (int j = 0; j < run_whisper_token_count(ctx, i); ++j) {
            times.push_back(run_whisper_token_t0(ctx, i, j));
            times.push_back(run_whisper_token_t1(ctx, i, j));
        }
    }
    return times;
}

class HostWhisper : public ::testing::Test {
protected:
    void SetUp() override {
        // The detector and its configuration are settings of the whole process, not of a context,
        // so each test starts with no detector and with detection switched off.
        setSpeechDetector({});
        run_whisper_configure_vad(0, nullptr, 0.5f, 250, 100, INFINITY, 30, 0.1f);
    }
    void TearDown() override {
        // Several tests install callbacks that capture their own locals by reference. Those locals
        // are gone once the test body ends, so the callbacks are replaced before any later decode
        // could call them.
        setSpeechDetector({});
        run_whisper_configure_vad(0, nullptr, 0.5f, 250, 100, INFINITY, 30, 0.1f);
    }
};

// A decode runs no more threads than the CPUs this thread may use, and never more than four.
TEST(HostWhisperThreads, FollowTheUsableCpus) {
    // Six lies above the cap of four: a machine with eight CPUs gives 4 in that round, and one
    // with two CPUs gives 2.
    for (const int n : {1, 2, 3, 4, 6}) {
        SCOPED_TRACE(n);
        const rozi::test::NarrowedCpuMask mask(n);
        EXPECT_EQ(decodeThreads(), std::min({n, mask.before(), 4}));
        EXPECT_EQ(decodeThreads(), static_cast<int>(std::min(rozi::cpu::usableCpus(), 4u)));
    }
}

TEST_F(HostWhisper, DecodesAndReadsBackWithinTheChunk) {
    rozi_whisper_context *ctx = run_whisper_init_from_file_with_options(fixturePath(), 1, 1);
    ASSERT_NE(ctx, nullptr);
    const auto audio = noise(5 * kSampleRate, 0.3f);
    using Decode = int32_t (*)(rozi_whisper_context *, const float *, int32_t, const char *, const char *);
    // The three entry points share one signature and run on the same context, so each round also
    // shows that a context can be used again after a decode of another kind.
    for (Decode decode : {Decode(run_whisper_full), Decode(run_whisper_full_short), Decode(run_whisper_full_timed)}) {
        ASSERT_EQ(decode(ctx, audio.data(), int32_t(audio.size()), "en", ""), 0);
        const int n = run_whisper_full_n_segments(ctx);
        for (int i = 0; i < n; ++i) {
            ASSERT_NE(run_whisper_full_get_segment_text(ctx, i), nullptr);
            for (int j = 0; j < run_whisper_token_count(ctx, i); ++j) ASSERT_NE(run_whisper_token_text(ctx, i, j), nullptr);
        }
        // n is one past the last segment: an index out of range is answered with null.
        EXPECT_EQ(run_whisper_full_get_segment_text(ctx, n), nullptr);
        // The chunk is 5 s long, which is 500 in the hundredths of a second that all times use.
        for (int64_t t : allTimes(ctx)) {
            EXPECT_GE(t, 0);
            EXPECT_LE(t, 500);
        }
    }
    EXPECT_NE(run_whisper_full(ctx, audio.data(), 0, "en", ""), 0);
    // The failed call also cleared the results of the decode before it, so old text cannot be
    // taken for the answer to this call.
    EXPECT_EQ(run_whisper_full_n_segments(ctx), 0);
    run_whisper_free(ctx);
}

TEST_F(HostWhisper, MissingOrCorruptModelGivesNoContext) {
    EXPECT_EQ(run_whisper_init_from_file_with_options("/nonexistent/model.bin", 1, 1), nullptr);
    EXPECT_EQ(run_whisper_init_from_file_with_options(nullptr, 1, 1), nullptr);
    const std::string corrupt = ::testing::TempDir() + "corrupt-model.bin";
    FILE *f = std::fopen(corrupt.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // The file exists and can be opened but ends after six bytes, so the failure comes from
    // reading the model and not from finding it.
    std::fwrite("lmgg\x01\x02", 1, 6, f);
    std::fclose(f);
    EXPECT_EQ(run_whisper_init_from_file_with_options(corrupt.c_str(), 1, 1), nullptr);
    // The calls accept a null context, so a caller whose load failed gets an error code and zero
    // segments.
    EXPECT_EQ(run_whisper_full(nullptr, nullptr, 0, "en", ""), -1);
    EXPECT_EQ(run_whisper_full_n_segments(nullptr), 0);
}

TEST_F(HostWhisper, DetectionKeepsEveryTimeInsideTheSpeech) {
    // Noise, speech from 2.0 to 4.0 s, noise: a scripted detector reports that span.
    setSpeechDetector([](const float *, size_t, const VadConfig &) -> std::optional<std::vector<SampleSpan>> {
        return std::vector<SampleSpan>{{2 * kSampleRate, 4 * kSampleRate}};
    });
    // The model name is never opened, because the scripted detector ignores its configuration.
    // What matters is the leading 1, which turns detection on.
    run_whisper_configure_vad(1, "scripted", 0.5f, 250, 100, INFINITY, 30, 0.1f);
    rozi_whisper_context *ctx = run_whisper_init_from_file_with_options(fixturePath(), 1, 1);
    ASSERT_NE(ctx, nullptr);
    const auto audio = noise(6 * kSampleRate, 0.3f);
    ASSERT_EQ(run_whisper_full_timed(ctx, audio.data(), int32_t(audio.size()), "en", ""), 0);
    for (int64_t t : allTimes(ctx)) {
        // The span is 200 to 400 hundredths. The margin of 10 on each side leaves room for the 30
        // ms of padding, which is 3.
        EXPECT_GE(t, 190);
        EXPECT_LE(t, 410);
    }
    // No speech at all: no segments, and still a success.
    setSpeechDetector([](const float *, size_t, const VadConfig &) -> std::optional<std::vector<SampleSpan>> {
        // An empty list means that the detector ran and found no speech, so nothing is decoded. It
        // must not be confused with nullopt, which means that it could not run and leads to a
        // decode of the whole chunk.
        return std::vector<SampleSpan>{};
    });
    ASSERT_EQ(run_whisper_full(ctx, audio.data(), int32_t(audio.size()), "en", ""), 0);
    EXPECT_EQ(run_whisper_full_n_segments(ctx), 0);
    // A detector that cannot run decodes the whole chunk.
    setSpeechDetector([](const float *, size_t, const VadConfig &) -> std::optional<std::vector<SampleSpan>> {
        return std::nullopt;
    });
    EXPECT_EQ(run_whisper_full(ctx, audio.data(), int32_t(audio.size()), "en", ""), 0);
    run_whisper_free(ctx);
}

// What the detector keeps between decodes is freed when the last context is, not before, and not
// again by a failed load.
TEST_F(HostWhisper, FreeingTheLastContextReleasesTheKeptDetectors) {
    int released = 0;
    setSpeechDetector([](const float *, size_t, const VadConfig &) -> std::optional<std::vector<SampleSpan>> { return std::nullopt; },
                      [&] { ++released; });
    rozi_whisper_context *a = run_whisper_init_from_file_with_options(fixturePath(), 1, 1);
    rozi_whisper_context *b = run_whisper_init_from_file_with_options(fixturePath(), 1, 1);
    ASSERT_TRUE(a && b);
    // A load that fails while two contexts are alive must neither change their count nor trigger a
    // release.
    EXPECT_EQ(run_whisper_init_from_file_with_options("/nonexistent/model.bin", 1, 1), nullptr);
    run_whisper_free(a);
    EXPECT_EQ(released, 0);
    run_whisper_free(b);
    EXPECT_EQ(released, 1);
    // Freeing null is accepted and does not count as the end of another context.
    run_whisper_free(nullptr);
    EXPECT_EQ(released, 1);
    rozi_whisper_context *c = run_whisper_init_from_file_with_options(fixturePath(), 1, 1);
    ASSERT_NE(c, nullptr);
    run_whisper_free(c);
    // The count starts over with a new context: after the release at zero, c is first and last at
    // once and brings a second release.
    EXPECT_EQ(released, 2);
}

// A context made with detection on readies the detector before any decode asks for it (a
// session's first decode then finds it loaded); with detection off nothing is readied.
TEST_F(HostWhisper, MakingAContextWithDetectionOnReadiesTheDetector) {
    int prepared = 0;
    int detections = 0;
    setSpeechDetector(
        [&](const float *, size_t, const VadConfig &) -> std::optional<std::vector<SampleSpan>> {
            ++detections;
            // Checked inside the detector because the order matters here, which totals compared
            // after the decode could not show.
            EXPECT_EQ(prepared, 1) << "a detection before the detector was readied";
            return std::nullopt;
        },
        {}, [&] { ++prepared; });
    rozi_whisper_context *off = run_whisper_init_from_file_with_options(fixturePath(), 1, 1);
    ASSERT_NE(off, nullptr);
    EXPECT_EQ(prepared, 0) << "readied with detection off";
    run_whisper_configure_vad(1, "model-a", 0.5f, 250, 100, INFINITY, 30, 0.1f);
    EXPECT_EQ(prepared, 0) << "readied by a configuration, on the caller's thread";
    rozi_whisper_context *on = run_whisper_init_from_file_with_options(fixturePath(), 1, 1);
    ASSERT_NE(on, nullptr);
    EXPECT_EQ(prepared, 1);
    // Readying only loads; no audio has been examined yet.
    EXPECT_EQ(detections, 0);
    const auto audio = noise(kSampleRate, 0.3f);
    EXPECT_EQ(run_whisper_full(on, audio.data(), int32_t(audio.size()), "en", ""), 0);
    EXPECT_EQ(detections, 1);
    EXPECT_EQ(run_whisper_init_from_file_with_options("/nonexistent/model.bin", 1, 1), nullptr);
    EXPECT_EQ(prepared, 1) << "readied for a model that did not load";
    run_whisper_free(off);
    run_whisper_free(on);
}

TEST_F(HostWhisper, ReconfiguringDetectionWhileTwoContextsDecode) {
    // Atomic because the detector is called from both decoding threads.
    std::atomic<int> detections{0};
    setSpeechDetector([&](const float *, size_t n, const VadConfig &config) -> std::optional<std::vector<SampleSpan>> {
        ++detections;
        if (config.modelPath.empty()) return std::nullopt;
        // Reports the first half of the chunk as speech, so while detection is on the times go
        // through the mapping, and while it is off they do not. Both ways have to stay inside the
        // chunk.
        return std::vector<SampleSpan>{{0, int64_t(n / 2)}};
    });
    rozi_whisper_context *a = run_whisper_init_from_file_with_options(fixturePath(), 1, 1);
    rozi_whisper_context *b = run_whisper_init_from_file_with_options(fixturePath(), 1, 1);
    ASSERT_TRUE(a && b);
    std::atomic<bool> done{false};
    std::thread reconfigure([&] {
        for (int i = 0; !done; ++i) {
            // Detection flips on every round, every third round names the other model, and the
            // threshold runs from 0.40 to 0.79, so a decode may meet a change at any moment.
            run_whisper_configure_vad(uint8_t(i % 2), i % 3 ? "model-a" : "model-b", 0.4f + 0.01f * float(i % 40), 250, 100,
                                      INFINITY, 30, 0.1f);
            std::this_thread::yield();
        }
    });
    auto decodeLoop = [](rozi_whisper_context *ctx, unsigned seed) {
        const auto audio = noise(2 * kSampleRate, 0.3f, seed);
        // Each context is used by one thread only; what the threads share is the detector and its
        // configuration.
        for (int k = 0; k < 3; ++k) EXPECT_EQ(run_whisper_full_timed(ctx, audio.data(), int32_t(audio.size()), "en", ""), 0);
        for (int64_t t : allTimes(ctx)) EXPECT_LE(t, 200);
    };
    std::thread ta(decodeLoop, a, 1);
    std::thread tb(decodeLoop, b, 2);
    ta.join();
    tb.join();
    // Set only after both decoders are joined, so the reconfiguration goes on for as long as any
    // decode runs.
    done = true;
    reconfigure.join();
    run_whisper_free(a);
    run_whisper_free(b);
}

struct PlanCase {
    const char *name;
    // Spans are start and end in samples of the chunk. Each expected piece is its start in the
    // decoded audio, its start in the chunk and its length.
    std::vector<SampleSpan> spans;
    size_t total;
    std::vector<DecodePlan::Piece> pieces;
};

class HostWhisperPlan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(HostWhisperPlan, PadsClampsAndMerges) {
    VadConfig config;
    config.speechPadMs = 30;  // 480 samples
    config.samplesOverlapS = 0.1f;  // 1600 samples of silence between pieces
    std::vector<float> audio(GetParam().total, 1.0f);
    const DecodePlan plan = planSpeechDecode(audio.data(), audio.size(), GetParam().spans, config);
    // Stops the test on a wrong count, since the loop indexes both lists with the same i.
    ASSERT_EQ(plan.pieces.size(), GetParam().pieces.size());
    for (size_t i = 0; i < plan.pieces.size(); ++i) {
        EXPECT_EQ(plan.pieces[i].decodedStart, GetParam().pieces[i].decodedStart) << i;
        EXPECT_EQ(plan.pieces[i].originalStart, GetParam().pieces[i].originalStart) << i;
        EXPECT_EQ(plan.pieces[i].length, GetParam().pieces[i].length) << i;
    }
}

// {1000, 2000} padded by 480 becomes 520 to 2480, a length of 1960. At the edges the padding is
// cut: 0 to 580 and 15420 to 16000, and the second piece starts at 580 + 1600 = 2180 in the
// decoded audio. Padded spans that overlap, 520 to 2480 and 2020 to 3480, merge into 520 to 3480,
// a length of 2960. A reversed span is treated as if its ends were in order.
const PlanCase kPlans[] = {
    {"none", {}, 16000, {}},
    {"padded_inside", {{1000, 2000}}, 16000, {{0, 520, 1960}}},
    {"clamped_at_edges", {{0, 100}, {15900, 16000}}, 16000, {{0, 0, 580}, {2180, 15420, 580}}},
    {"overlapping_merge", {{1000, 2000}, {2500, 3000}}, 16000, {{0, 520, 2960}}},
    {"reversed_span", {{2000, 1000}}, 16000, {{0, 520, 1960}}},
};
INSTANTIATE_TEST_SUITE_P(Host, HostWhisperPlan, ::testing::ValuesIn(kPlans),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(HostWhisperPlan, MapsDecodedTimesOntoTheChunk) {
    DecodePlan plan;
    // At 160 samples per hundredth, a decoded time of 105 is sample 16800, between the first
    // piece's end at 16000 and the second's start at 17600. 110 is exactly 17600 and maps to the
    // second piece's start, 80000 / 160 = 500.
    plan.pieces = {{0, 32000, 16000}, {17600, 80000, 16000}};  // 2-3 s and 5-6 s, 0.1 s apart when decoded
    EXPECT_EQ(mapDecodedCentiseconds(plan, 0, 800), 200);
    EXPECT_EQ(mapDecodedCentiseconds(plan, 50, 800), 250);
    EXPECT_EQ(mapDecodedCentiseconds(plan, 105, 800), 300);  // in the silence: end of the piece before
    EXPECT_EQ(mapDecodedCentiseconds(plan, 110, 800), 500);
    EXPECT_EQ(mapDecodedCentiseconds(plan, 9999, 800), 600);  // past the audio: end of the last piece
    EXPECT_EQ(mapDecodedCentiseconds(plan, -5, 800), 200);
    EXPECT_EQ(mapDecodedCentiseconds(DecodePlan{}, 9999, 500), 500);  // without detection only clamped
    EXPECT_EQ(mapDecodedCentiseconds(DecodePlan{}, -1, 500), 0);
}

// Spans laid out by planSpeechDecode and decoded times mapped back: speech at the chunk's edges,
// padding that joins two spans, and the silence the host inserts between pieces.
struct MappingCase {
    const char *name;
    std::vector<SampleSpan> spans;
    int64_t chunkSamples;
    std::vector<std::pair<int64_t, int64_t>> decodedToChunk;  // hundredths of a second
};

class HostWhisperMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(HostWhisperMapping, MapsDecodedTimesBackOntoTheChunk) {
    // The expected numbers rest on the defaults of VadConfig, so changing the default padding or
    // overlap means working out the table below again.
    VadConfig config;  // padding 30 ms, 0.1 s between pieces
    std::vector<float> audio(size_t(GetParam().chunkSamples), 0.5f);
    const DecodePlan plan = planSpeechDecode(audio.data(), audio.size(), GetParam().spans, config);
    const int64_t chunkCs = GetParam().chunkSamples / kSamplesPerCentisecond;
    for (const auto &[decoded, expected] : GetParam().decodedToChunk)
        EXPECT_EQ(mapDecodedCentiseconds(plan, decoded, chunkCs), expected) << "decoded " << decoded;
}

// In the first case the second piece starts at 72000 - 480 = 71520 samples, or 447, and at 8480 +
// 1600 = 10080, or 63, in the decoded audio; so 63 gives 447 and 80 gives 447 + 17 = 464. In the
// second, the padded spans end at 20480 and start at 20320, so one piece runs from 97 to 153 and
// 30 gives 127.
const MappingCase kMappings[] = {
    // 0-0.5 s and 4.5-5 s of a 5 s chunk: padding is cut at both ends; the second piece starts
    // 0.53 s + 0.1 s into the decoded audio.
    {"speech_at_both_edges",
     {{0, 8000}, {72000, 80000}},
     80000,
     {{0, 0}, {53, 53}, {58, 53}, {63, 447}, {80, 464}, {116, 500}, {400, 500}}},
    // 1.0-1.25 s and 1.3-1.5 s: the padded spans touch, so they are one piece without a gap.
    {"padding_joins_spans",
     {{16000, 20000}, {20800, 24000}},
     48000,
     {{0, 97}, {30, 127}, {56, 153}, {90, 153}}},
    // One span over the whole chunk: times are the chunk's own.
    {"whole_chunk", {{0, 32000}}, 32000, {{0, 0}, {150, 150}, {200, 200}, {260, 200}}},
    // No speech: nothing is decoded, a stray time is only clamped.
    {"no_speech", {}, 32000, {{-3, 0}, {120, 120}, {900, 200}}},
};
INSTANTIATE_TEST_SUITE_P(Host, HostWhisperMapping, ::testing::ValuesIn(kMappings),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(HostWhisper, WithoutTheDetectorLibraryChunksAreDecodedWhole) {
    const auto result = installPlatformSpeechDetector("/nonexistent/rozi-libs/libsherpa-onnx-c-api.so",
                                                      {ROZI_SILERO_VAD_SHA256}, {});
    EXPECT_FALSE(result.installed);
    // The report names the library by its file name and leaves out the folder, so the message does
    // not reveal the local path.
    EXPECT_NE(result.detail.find("libsherpa-onnx-c-api.so"), std::string::npos) << result.detail;
    EXPECT_EQ(result.detail.find("/nonexistent/rozi-libs"), std::string::npos) << result.detail;
    EXPECT_FALSE(speechDetector());

    // Detection is on and the model is real; only the detector is absent. The setting alone must
    // not make the decode fail.
    run_whisper_configure_vad(1, ROZI_SILERO_VAD_MODEL, 0.4f, 250, 100, INFINITY, 30, 0.1f);
    rozi_whisper_context *ctx = run_whisper_init_from_file_with_options(fixturePath(), 1, 1);
    ASSERT_NE(ctx, nullptr);
    const auto audio = noise(3 * kSampleRate, 0.3f);
    ASSERT_EQ(run_whisper_full(ctx, audio.data(), int32_t(audio.size()), "en", ""), 0);
    for (int64_t t : allTimes(ctx)) {
        EXPECT_GE(t, 0);
        EXPECT_LE(t, 300);
    }
    run_whisper_free(ctx);
}

TEST_F(HostWhisper, RealDetectionKeepsEveryTimeInsideTheSpeech) {
    const auto clip = rozi::test::synthesizeSpeech("The quick brown fox jumps over the lazy dog.");
    ASSERT_FALSE(clip.empty()) << "espeak-ng produced no speech";
    const auto result = installPlatformSpeechDetector(ROZI_SHERPA_ONNX_LIBRARY, {ROZI_SILERO_VAD_SHA256}, {});
    ASSERT_TRUE(result.installed) << result.detail;
    run_whisper_configure_vad(1, ROZI_SILERO_VAD_MODEL, 0.4f, 250, 100, INFINITY, 30, 0.1f);
    rozi_whisper_context *ctx = run_whisper_init_from_file_with_options(fixturePath(), 1, 1);
    ASSERT_NE(ctx, nullptr);

    // Noise, speech from 1.5 s, noise.
    std::vector<float> chunk = rozi::test::quietNoise(size_t(1.5 * kSampleRate), 0.01f, 1);
    // Taken before the clip is appended: 24000 samples of noise are 150 hundredths. The end is
    // measured in the same way before the trailing noise goes on.
    const int64_t clipStartCs = int64_t(chunk.size()) / kSamplesPerCentisecond;
    chunk.insert(chunk.end(), clip.begin(), clip.end());
    const int64_t clipEndCs = int64_t(chunk.size()) / kSamplesPerCentisecond;
    const auto trail = rozi::test::quietNoise(size_t(1.5 * kSampleRate), 0.01f, 2);
    chunk.insert(chunk.end(), trail.begin(), trail.end());
    ASSERT_EQ(run_whisper_full_timed(ctx, chunk.data(), int32_t(chunk.size()), "en", ""), 0);
    // Without this the loop below would pass on an empty list when the detector had missed the
    // speech.
    ASSERT_GT(run_whisper_full_n_segments(ctx), 0) << "the speech was not decoded";
    for (int64_t t : allTimes(ctx)) {
        // Ten hundredths on each side cover the 30 ms of padding and leave some room for where the
        // detector sets its edges.
        EXPECT_GE(t, clipStartCs - 10);
        EXPECT_LE(t, clipEndCs + 10);
    }

    // Noise alone: nothing to decode, no segments, and a success.
    const auto quiet = rozi::test::quietNoise(size_t(3 * kSampleRate), 0.01f, 3);
    ASSERT_EQ(run_whisper_full_timed(ctx, quiet.data(), int32_t(quiet.size()), "en", ""), 0);
    EXPECT_EQ(run_whisper_full_n_segments(ctx), 0);
    run_whisper_free(ctx);
}

TEST(HostWhisperDetector, AnUnusableModelIsReportedOnceByBaseName) {
    std::string error;
    auto vad = rozi::speech::SherpaOnnxVad::load(ROZI_SHERPA_ONNX_LIBRARY, {ROZI_SILERO_VAD_SHA256}, &error);
    ASSERT_NE(vad, nullptr) << error;
    std::mutex m;
    std::vector<std::string> warnings;
    const SpeechDetector detect = platformSpeechDetector(vad, [&](const std::string &w) {
        std::lock_guard lock(m);
        warnings.push_back(w);
    });
    const auto audio = rozi::test::quietNoise(size_t(kSampleRate));
    VadConfig bad;
    bad.enabled = true;
    bad.modelPath = "/nonexistent/models-dir/silero_vad.onnx";
    // Copied from bad before the path is replaced, so the two configurations differ in the model
    // alone.
    VadConfig good = bad;
    good.modelPath = ROZI_SILERO_VAD_MODEL;

    EXPECT_FALSE(detect(audio.data(), audio.size(), bad).has_value());
    EXPECT_FALSE(detect(audio.data(), audio.size(), bad).has_value());
    // Two failures in a row with the same model give one warning, while both calls still answer
    // nullopt.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("silero_vad.onnx"), std::string::npos) << warnings[0];
    EXPECT_EQ(warnings[0].find("models-dir"), std::string::npos) << warnings[0];
    // Once the model works again, a later failure is reported again.
    EXPECT_EQ(detect(audio.data(), audio.size(), good), std::vector<SampleSpan>{});
    EXPECT_FALSE(detect(audio.data(), audio.size(), bad).has_value());
    // The success in between ended the silence, so this failure adds a second warning. Without
    // that success the count would stay at one.
    EXPECT_EQ(warnings.size(), 2u);
}

// A deferred detector loads nothing when it is made; its first use loads the library once and
// tells the outcome once, and without the library it answers nullopt (whole chunks) every time.
struct DeferredCase {
    const char *name;
    const char *library;
    // Tells whether the library is expected to load, and so also whether detect() is expected to
    // give a result at all.
    bool installs;
};

class HostWhisperDeferredDetector : public ::testing::TestWithParam<DeferredCase> {};

TEST_P(HostWhisperDeferredDetector, LoadsItsLibraryAtTheFirstUseOnly) {
    std::vector<DetectorInstallation> outcomes;
    const DeferredSpeechDetector deferred = deferredPlatformSpeechDetector(
        GetParam().library, {ROZI_SILERO_VAD_SHA256}, {}, [&](const DetectorInstallation &o) { outcomes.push_back(o); });
    deferred.releaseKept();  // before the first use: loads nothing
    EXPECT_TRUE(outcomes.empty()) << "loaded by a release";
    // Taking a reference to the function does not call it, so nothing may have been loaded at this
    // point either.
    const SpeechDetector &detect = deferred.detect;
    EXPECT_TRUE(outcomes.empty()) << "loaded before its first use";
    const auto audio = rozi::test::quietNoise(size_t(kSampleRate));
    VadConfig config;
    config.enabled = true;
    config.modelPath = ROZI_SILERO_VAD_MODEL;
    // The second call shows that the outcome of the first is kept: the library is not loaded
    // again, and a missing one is answered with nullopt once more.
    for (int i = 0; i < 2; ++i) {
        const auto spans = detect(audio.data(), audio.size(), config);
        EXPECT_EQ(spans.has_value(), GetParam().installs) << "call " << i;
    }
    // A release after use leaves the detector working.
    deferred.releaseKept();
    EXPECT_EQ(detect(audio.data(), audio.size(), config).has_value(), GetParam().installs);
    // Three detections and two releases have passed, and the outcome was told once. A release
    // therefore does not lead to a second load.
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].installed, GetParam().installs) << outcomes[0].detail;
    if (!GetParam().installs) {
        EXPECT_NE(outcomes[0].detail.find("libsherpa-onnx-c-api.so"), std::string::npos) << outcomes[0].detail;
        EXPECT_EQ(outcomes[0].detail.find("/nonexistent/"), std::string::npos) << outcomes[0].detail;
    }
}

// Readying loads the library once, ahead of the first use, which then loads nothing again.
TEST_P(HostWhisperDeferredDetector, ReadyingLoadsTheLibraryAheadOfTheFirstUse) {
    std::vector<DetectorInstallation> outcomes;
    const DeferredSpeechDetector deferred = deferredPlatformSpeechDetector(
        GetParam().library, {ROZI_SILERO_VAD_SHA256}, {}, [&](const DetectorInstallation &o) { outcomes.push_back(o); });
    deferred.prepare();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].installed, GetParam().installs) << outcomes[0].detail;
    // A second call changes nothing, whether the first one loaded the library or failed to.
    deferred.prepare();
    const auto audio = rozi::test::quietNoise(size_t(kSampleRate));
    VadConfig config;
    config.enabled = true;
    config.modelPath = ROZI_SILERO_VAD_MODEL;
    // With the library missing, the failure was already told by prepare(). The detection answers
    // nullopt without trying again, so the number of outcomes stays at one.
    EXPECT_EQ(deferred.detect(audio.data(), audio.size(), config).has_value(), GetParam().installs);
    EXPECT_EQ(outcomes.size(), 1u) << "loaded again";
}

// The missing path ends in the library's usual file name, so the test can tell that name, which
// the report must contain, from the folder, which it must not.
const DeferredCase kDeferred[] = {
    {"library", ROZI_SHERPA_ONNX_LIBRARY, true},
    {"no_library", "/nonexistent/rozi-libs/libsherpa-onnx-c-api.so", false},
};
INSTANTIATE_TEST_SUITE_P(Host, HostWhisperDeferredDetector, ::testing::ValuesIn(kDeferred),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

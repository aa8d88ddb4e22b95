// The platform's voice detector over the real sherpa-onnx library and Silero model (collected by
// ./rozi setup), with speech synthesised by espeak-ng at test time: where speech is found, what
// happens without the library, and the model files it must refuse.
#include "sherpa_onnx_vad.h"
#include "resident_pages.h"

#include "support/synthesized_speech.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

using namespace rozi::speech;
using rozi::test::kSpeechRate;

namespace {

constexpr const char *kText = "The quick brown fox jumps over the lazy dog. Then it rests for a while by the river.";

std::shared_ptr<const SherpaOnnxVad> loadDetector() {
    std::string error;
    auto vad = SherpaOnnxVad::load(ROZI_SHERPA_ONNX_LIBRARY, {ROZI_SILERO_VAD_SHA256}, &error);
    EXPECT_NE(vad, nullptr) << error;
    return vad;
}

SileroSettings settings(std::string model = ROZI_SILERO_VAD_MODEL) {
    SileroSettings s;
    s.modelPath = std::move(model);
    s.threshold = 0.4f;
    s.minSpeechS = 0.25f;
    s.minSilenceS = 0.1f;
    s.maxSpeechS = INFINITY;
    return s;
}

void writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

std::string readFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

const std::vector<float> &speech() {
    static const std::vector<float> clip = rozi::test::synthesizeSpeech(kText);
    return clip;
}

// A chunk: `leadS` of quiet noise, then the speech clip (cut to `speechS` seconds when positive),
// then `trailS` of noise; no clip when `withSpeech` is false.
struct Scene {
    const char *name;
    double leadS;
    bool withSpeech;
    double speechS;
    double trailS;
    bool silentInsteadOfNoise;
};

class DetectorScenes : public ::testing::TestWithParam<Scene> {};

TEST_P(DetectorScenes, FindsTheSpeechAndOnlyIt) {
    const Scene &scene = GetParam();
    ASSERT_FALSE(speech().empty()) << "espeak-ng produced no speech";
    auto vad = loadDetector();
    ASSERT_NE(vad, nullptr);

    auto background = [&](double seconds, unsigned seed) {
        const auto n = size_t(seconds * kSpeechRate);
        return scene.silentInsteadOfNoise ? std::vector<float>(n, 0.0f) : rozi::test::quietNoise(n, 0.01f, seed);
    };
    std::vector<float> chunk = background(scene.leadS, 1);
    const auto clipStart = int64_t(chunk.size());
    std::vector<float> clip;
    if (scene.withSpeech) {
        clip = speech();
        if (scene.speechS > 0) clip.resize(std::min(clip.size(), size_t(scene.speechS * kSpeechRate)));
        chunk.insert(chunk.end(), clip.begin(), clip.end());
    }
    const auto clipEnd = int64_t(chunk.size());
    const auto trail = background(scene.trailS, 2);
    chunk.insert(chunk.end(), trail.begin(), trail.end());
    const auto n = int64_t(chunk.size());

    const auto spans = vad->detect(chunk.data(), chunk.size(), settings());
    ASSERT_TRUE(spans.has_value());
    if (!scene.withSpeech) {
        EXPECT_TRUE(spans->empty()) << spans->size() << " spans in a chunk without speech";
        return;
    }
    ASSERT_FALSE(spans->empty());
    const int64_t tolerance = kSpeechRate / 10;
    int64_t covered = 0;
    const auto [audibleFrom, audibleTo] = rozi::test::audibleExtent(clip);
    for (size_t i = 0; i < spans->size(); ++i) {
        const SpeechSpan &s = (*spans)[i];
        EXPECT_LT(s.start, s.end);
        EXPECT_GE(s.start, std::max<int64_t>(0, clipStart - tolerance)) << i;
        EXPECT_LE(s.end, std::min<int64_t>(n, clipEnd + tolerance)) << i;
        if (i > 0) {
            EXPECT_GE(s.start, (*spans)[i - 1].end) << "spans overlap or are out of order";
        }
        const int64_t from = std::max<int64_t>(s.start, clipStart + int64_t(audibleFrom));
        const int64_t to = std::min<int64_t>(s.end, clipStart + int64_t(audibleTo));
        covered += std::max<int64_t>(0, to - from);
    }
    // Most of what is audible is found (short pauses between words may fall outside).
    EXPECT_GE(double(covered), 0.7 * double(audibleTo - audibleFrom));
    // Speech running into the end of the chunk closes there.
    if (scene.trailS == 0) {
        EXPECT_GE(spans->back().end, n - tolerance);
    }
}

const Scene kScenes[] = {
    {"noise_speech_noise", 2.0, true, 0, 2.0, false},
    {"speech_at_chunk_start", 0.0, true, 0, 1.0, false},
    {"speech_cut_at_chunk_end", 1.0, true, 3.0, 0.0, false},
    {"silence_speech_silence", 1.5, true, 0, 1.5, true},
    {"noise_only", 5.0, false, 0, 0.0, false},
    {"silence_only", 3.0, false, 0, 0.0, true},
};
INSTANTIATE_TEST_SUITE_P(Speech, DetectorScenes, ::testing::ValuesIn(kScenes),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SherpaOnnxVad, RepeatedAndConcurrentCallsAgree) {
    ASSERT_FALSE(speech().empty());
    auto vad = loadDetector();
    ASSERT_NE(vad, nullptr);
    std::vector<float> chunk = rozi::test::quietNoise(kSpeechRate, 0.01f, 3);
    chunk.insert(chunk.end(), speech().begin(), speech().end());
    const auto first = vad->detect(chunk.data(), chunk.size(), settings());
    ASSERT_TRUE(first && !first->empty());
    // Kept detectors are reset between calls: the same audio gives the same spans every time, also
    // when several decodes detect at once.
    std::vector<std::optional<std::vector<SpeechSpan>>> results(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 2; ++k) results[t] = vad->detect(chunk.data(), chunk.size(), settings());
        });
    for (auto &t : threads) t.join();
    for (const auto &r : results) EXPECT_EQ(r, first);
    // Audio shorter than one model window, and no audio at all.
    EXPECT_EQ(vad->detect(chunk.data(), 100, settings()), std::vector<SpeechSpan>{});
    EXPECT_EQ(vad->detect(nullptr, 0, settings()), std::vector<SpeechSpan>{});
}

// The detectors kept between calls are freed on request, also while another call runs, and a
// later call makes a fresh one that finds the same speech. The release also hands back the
// runtime's resident code, which the next call maps again.
TEST(SherpaOnnxVad, KeptDetectorsAreReleasedAndMadeAgain) {
    ASSERT_FALSE(speech().empty());
    auto vad = loadDetector();
    ASSERT_NE(vad, nullptr);
    EXPECT_EQ(vad->keptDetectors(), 0u);
    vad->releaseKept();  // nothing kept yet
    std::vector<float> chunk = rozi::test::quietNoise(kSpeechRate, 0.01f, 5);
    chunk.insert(chunk.end(), speech().begin(), speech().end());
    const auto first = vad->detect(chunk.data(), chunk.size(), settings());
    ASSERT_TRUE(first && !first->empty());
    EXPECT_EQ(vad->keptDetectors(), 1u);
    const long runtimeKb = residentKbOf("libonnxruntime.so");
    ASSERT_GT(runtimeKb, 1024) << "the runtime's code was never resident";
    vad->releaseKept();
    EXPECT_EQ(vad->keptDetectors(), 0u);
    EXPECT_LT(residentKbOf("libonnxruntime.so"), runtimeKb / 4);
    std::optional<std::vector<SpeechSpan>> during;
    std::thread detecting([&] { during = vad->detect(chunk.data(), chunk.size(), settings()); });
    vad->releaseKept();
    detecting.join();
    EXPECT_EQ(during, first);
    EXPECT_EQ(vad->detect(chunk.data(), chunk.size(), settings()), first);
    EXPECT_GE(vad->keptDetectors(), 1u);
}

struct LoadCase {
    const char *name;
    const char *path;
    const char *errorHas;
};

class DetectorLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(DetectorLoad, ReportsWhyTheLibraryCannotBeUsed) {
    std::string error;
    EXPECT_EQ(SherpaOnnxVad::load(GetParam().path, {}, &error), nullptr);
    EXPECT_NE(error.find(GetParam().errorHas), std::string::npos) << error;
}

const LoadCase kLoads[] = {
    {"missing_file", "/nonexistent/libsherpa-onnx-c-api.so", "libsherpa-onnx-c-api.so"},
    {"no_path", "", "no library path"},
    {"other_library", "libm.so.6", "lacks SherpaOnnxCreateVoiceActivityDetector"},
};
INSTANTIATE_TEST_SUITE_P(Speech, DetectorLoad, ::testing::ValuesIn(kLoads),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SherpaOnnxVad, RefusesModelsAndSettingsItCannotRun) {
    auto vad = loadDetector();
    ASSERT_NE(vad, nullptr);
    const std::string dir = ::testing::TempDir();
    const std::string model = readFile(ROZI_SILERO_VAD_MODEL);
    ASSERT_FALSE(model.empty());
    writeFile(dir + "vad-appended.onnx", model + '\n');
    writeFile(dir + "vad-empty.onnx", "");
    writeFile(dir + "vad-copy.onnx", model);
    std::vector<float> chunk = rozi::test::quietNoise(2 * kSpeechRate);

    // The accepted model under another name is fine.
    EXPECT_TRUE(vad->detect(chunk.data(), chunk.size(), settings(dir + "vad-copy.onnx")).has_value());
    for (const std::string &path : {dir + "vad-appended.onnx", dir + "vad-empty.onnx", dir + "vad-missing.onnx", dir})
        EXPECT_FALSE(vad->detect(chunk.data(), chunk.size(), settings(path)).has_value()) << path;
    // A file replaced in place is checked again.
    writeFile(dir + "vad-copy.onnx", model.substr(0, model.size() / 2));
    EXPECT_FALSE(vad->detect(chunk.data(), chunk.size(), settings(dir + "vad-copy.onnx")).has_value());

    for (float threshold : {0.0f, 1.0f, NAN}) {
        SileroSettings s = settings();
        s.threshold = threshold;
        EXPECT_FALSE(vad->detect(chunk.data(), chunk.size(), s).has_value()) << threshold;
    }
    SileroSettings rate = settings();
    rate.sampleRate = 44100;
    EXPECT_FALSE(vad->detect(chunk.data(), chunk.size(), rate).has_value());

    // Without a list of accepted models, a file the runtime cannot parse is refused by the library.
    std::string error;
    auto open = SherpaOnnxVad::load(ROZI_SHERPA_ONNX_LIBRARY, {}, &error);
    ASSERT_NE(open, nullptr) << error;
    writeFile(dir + "vad-junk.onnx", std::string(4096, '\x7f'));
    EXPECT_FALSE(open->detect(chunk.data(), chunk.size(), settings(dir + "vad-junk.onnx")).has_value());
    EXPECT_TRUE(open->detect(chunk.data(), chunk.size(), settings()).has_value());
    EXPECT_FALSE(open->version().empty());
}

}  // namespace

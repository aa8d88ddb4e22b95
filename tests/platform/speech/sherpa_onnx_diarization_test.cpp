// The diarization side of the real sherpa-onnx library (collected by ./rozi setup): the WAV reader
// and the answers to model files that are missing or not models. No separation weights exist in
// this build; the separation itself runs on the generated fixture models, also once the runtime's
// resident code was handed back.
#include "sherpa_onnx_diarization.h"
#include "resident_pages.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

using namespace rozi::speech;

namespace {

void writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

// A mono 16-bit PCM WAV of `samples` samples of `value` at `rate`.
std::string wav(int rate, int samples, int16_t value) {
    auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char *>(&v), 2); };
    std::string pcm(size_t(samples) * 2, '\0');
    for (int i = 0; i < samples; ++i) std::memcpy(&pcm[size_t(i) * 2], &value, 2);
    return "RIFF" + u32(uint32_t(36 + pcm.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(uint32_t(rate)) +
           u32(uint32_t(rate * 2)) + u16(2) + u16(16) + "data" + u32(uint32_t(pcm.size())) + pcm;
}

std::shared_ptr<const SherpaOnnxDiarizationLibrary> library() {
    std::string error;
    auto lib = SherpaOnnxDiarizationLibrary::load(ROZI_SHERPA_ONNX_LIBRARY, &error);
    EXPECT_NE(lib, nullptr) << error;
    return lib;
}

TEST(SherpaOnnxDiarization, TheWaveReaderGivesTheSamplesAndRateOrNothing) {
    auto lib = library();
    ASSERT_TRUE(lib);
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("one.wav")).toStdString();
    writeFile(path, wav(16000, 16000, 16384));
    const std::optional<LoadedWave> wave = lib->readWave(path);
    ASSERT_TRUE(wave);
    EXPECT_EQ(wave->sampleRate, 16000);
    ASSERT_EQ(wave->samples.size(), 16000u);
    EXPECT_NEAR(wave->samples[100], 0.5f, 1e-3);
    const std::string high = dir.filePath(QStringLiteral("high.wav")).toStdString();
    writeFile(high, wav(48000, 4800, 0));
    EXPECT_EQ(lib->readWave(high)->sampleRate, 48000);
    EXPECT_FALSE(lib->readWave(dir.filePath(QStringLiteral("missing.wav")).toStdString()));
}

TEST(SherpaOnnxDiarization, ModelFilesThatAreMissingOrNotModelsAreRefusedAndTheProcessGoesOn) {
    auto lib = library();
    ASSERT_TRUE(lib);
    QTemporaryDir dir;
    const std::string garbage = dir.filePath(QStringLiteral("garbage.onnx")).toStdString();
    writeFile(garbage, std::string(1000, '\x5a'));
    const std::string missing = dir.filePath(QStringLiteral("missing.onnx")).toStdString();
    struct Case {
        const char *name;
        std::string segmentation;
        std::string embedding;
    };
    for (const Case &c : {Case{"missing", missing, missing}, Case{"garbage", garbage, garbage}}) {
        SCOPED_TRACE(c.name);
        DiarizationSettings settings;
        settings.segmentationModel = c.segmentation;
        settings.embeddingModel = c.embedding;
        std::string error;
        EXPECT_EQ(lib->createDiarizer(settings, &error), nullptr);
        EXPECT_EQ(error.rfind("Errors in config", 0), 0u) << error;
        error.clear();
        EXPECT_EQ(lib->createExtractor(c.embedding, 4, &error), nullptr);
        EXPECT_EQ(error.rfind("Errors in config", 0), 0u) << error;
    }
}

TEST(SherpaOnnxDiarization, AMissingLibraryIsReported) {
    std::string error;
    EXPECT_EQ(SherpaOnnxDiarizationLibrary::load("/nonexistent/libsherpa-onnx-c-api.so", &error), nullptr);
    EXPECT_FALSE(error.empty());
}

}  // namespace

// The generated fixture models and recording: voice A (low) and voice B (high) take turns of 4, 5
// and 6 seconds (0, 4, 9, 15, 19 ... s), each with a short pause at its end.
TEST(SherpaOnnxDiarization, TheFixtureModelsSeparateATwoVoiceRecordingIntoItsTwoSpeakers) {
    auto lib = library();
    ASSERT_TRUE(lib);
    const std::string dir = ROZI_DIARIZATION_FIXTURE_DIR;
    const std::optional<LoadedWave> wave = lib->readWave(dir + "/two-voices.wav");
    ASSERT_TRUE(wave);
    ASSERT_EQ(wave->sampleRate, 16000);
    DiarizationSettings settings;
    settings.segmentationModel = dir + "/segmentation.onnx";
    settings.embeddingModel = dir + "/embedding.onnx";
    settings.threads = 1;
    std::string error;
    const auto diarizer = lib->createDiarizer(settings, &error);
    ASSERT_TRUE(diarizer) << error;
    EXPECT_EQ(diarizer->sampleRate(), 16000);
    int32_t lastDone = 0, lastTotal = 0;
    const auto segments = diarizer->process(wave->samples.data(), wave->samples.size(), [&](int32_t done, int32_t total) {
        lastDone = done;
        lastTotal = total;
    });
    EXPECT_GT(lastTotal, 0);
    EXPECT_EQ(lastDone, lastTotal);
    // Every whole turn is one segment, and the turns alternate between exactly two speakers.
    std::vector<RawDiarizationSegment> turns;
    for (const auto &s : segments)
        if (s.end - s.start >= 1.0) turns.push_back(s);
    ASSERT_GE(turns.size(), 8u);
    EXPECT_NEAR(turns[0].start, 0.0, 0.3);
    EXPECT_NEAR(turns[1].start, 4.0, 0.3);
    EXPECT_NEAR(turns[2].start, 9.0, 0.3);
    for (size_t i = 0; i < turns.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(turns[i].speaker, turns[i % 2].speaker);
    }
    EXPECT_NE(turns[0].speaker, turns[1].speaker);

    // The embedding of a voice is near itself in another turn and far from the other voice.
    const auto extractor = lib->createExtractor(settings.embeddingModel, 1, &error);
    ASSERT_TRUE(extractor) << error;
    EXPECT_EQ(extractor->dimension(), 2);
    auto embed = [&](double from, double seconds) {
        const auto at = size_t(from * 16000);
        return extractor->embed(wave->samples.data() + at, size_t(seconds * 16000), 16000).value_or(std::vector<float>{});
    };
    auto cosine = [](const std::vector<float> &a, const std::vector<float> &b) {
        double ab = 0, aa = 0, bb = 0;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
            ab += a[i] * b[i];
            aa += a[i] * a[i];
            bb += b[i] * b[i];
        }
        return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
    };
    const auto firstA = embed(0.5, 2.5), firstB = embed(4.5, 3.0), secondA = embed(9.5, 4.0);
    ASSERT_EQ(firstA.size(), 2u);
    EXPECT_GT(cosine(firstA, secondA), 0.9);
    EXPECT_LT(cosine(firstA, firstB), 0.5);
}

// Once a run is over the runtime's resident code is handed back; the library stays loaded and a
// later run separates the recording as the first did.
TEST(SherpaOnnxDiarization, ARunAfterTheRuntimesCodeWasHandedBackGivesTheSameSegments) {
    auto lib = library();
    ASSERT_TRUE(lib);
    const std::string dir = ROZI_DIARIZATION_FIXTURE_DIR;
    const std::optional<LoadedWave> wave = lib->readWave(dir + "/two-voices.wav");
    ASSERT_TRUE(wave);
    DiarizationSettings settings;
    settings.segmentationModel = dir + "/segmentation.onnx";
    settings.embeddingModel = dir + "/embedding.onnx";
    settings.threads = 1;
    auto run = [&] {
        std::string error;
        const auto diarizer = lib->createDiarizer(settings, &error);
        EXPECT_TRUE(diarizer) << error;
        return diarizer ? diarizer->process(wave->samples.data(), wave->samples.size(), [](int32_t, int32_t) {})
                        : std::vector<RawDiarizationSegment>{};
    };
    const std::vector<RawDiarizationSegment> first = run();
    ASSERT_FALSE(first.empty());
    const long runtimeKb = residentKbOf("libonnxruntime.so");
    ASSERT_GT(runtimeKb, 1024) << "the runtime's code was never resident";
    lib->releaseResidentCode();
    EXPECT_LT(residentKbOf("libonnxruntime.so"), runtimeKb / 4);

    const std::vector<RawDiarizationSegment> second = run();
    ASSERT_EQ(second.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(second[i].start, first[i].start);
        EXPECT_EQ(second[i].end, first[i].end);
        EXPECT_EQ(second[i].speaker, first[i].speaker);
    }
}

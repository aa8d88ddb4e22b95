// The diarization side of the real sherpa-onnx library (collected by ./rozi setup): the WAV reader
// and the answers to model files that are missing or not models. No separation weights exist in
// this build, so a diarizer is never created here.
#include "sherpa_onnx_diarization.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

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

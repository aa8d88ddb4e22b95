// The diarization worker: a real thread driving a scripted back end (rate 16000, given progress
// steps and segments, embeddings from the window's own samples), the messages it sends, the exit
// grace on virtual time, and the real library's WAV reader and refused model files.
#include "features/speech/engines/sherpa_diarizer.h"

#include "runtime/clock.h"
#include "support/run_task.h"
#include "support/scripted_diarizer_backend.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <future>

using namespace std::chrono_literals;

namespace {

constexpr int kRate = 16000;

// A voice of `hz` for `seconds`.
std::vector<float> tone(double hz, double seconds) {
    std::vector<float> out(size_t(seconds * kRate));
    for (size_t i = 0; i < out.size(); ++i) out[i] = float(0.5 * std::sin(2.0 * M_PI * hz * double(i) / kRate));
    return out;
}

using Script = rozi::test::DiarizerScript;
using ScriptedBackend = rozi::test::ScriptedDiarizerBackend;

class SherpaDiarizerRun : public ::testing::Test {
protected:
    void SetUp() override { Clock::setInstance(&clock); }
    void TearDown() override {
        diarizer.reset();
        Clock::setInstance(nullptr);
    }
    void make(std::function<void(SherpaDiarizerStart, const SherpaDiarizerReply &)> entry = {}) {
        SherpaDiarizer::Seams seams;
        seams.backendFactory = [this] { return std::make_unique<ScriptedBackend>(&script); };
        seams.waveLoader = [this](const QString &) { return DiarizationWave{samples, kRate}; };
        seams.workerEntry = std::move(entry);
        diarizer = std::make_unique<SherpaDiarizer>(QStringLiteral("embedding.onnx"), QStringLiteral("segmentation.onnx"), seams);
    }
    // Runs to the end, moving virtual time so that the exit grace can pass.
    DiarSegmentList run(std::vector<double> *progress = nullptr) {
        auto started = rozi::test::startTask(diarizer->diarize(QStringLiteral("/tmp/session.wav"), [progress](double f) {
            if (progress) progress->push_back(f);
        }));
        EXPECT_TRUE(rozi::test::spinUntil([&] {
            clock.advance(1ms);
            return started->done();
        }));
        return started->result();
    }

    VirtualClock clock;
    Script script;
    std::vector<float> samples;
    std::unique_ptr<SherpaDiarizer> diarizer;
};

TEST_F(SherpaDiarizerRun, ProgressNeverFallsAndTheSegmentsAreRefined) {
    samples = tone(200, 10);
    const auto b = tone(500, 10);
    samples.insert(samples.end(), b.begin(), b.end());
    script.progress = {{0, 0}, {3, 10}, {2, 10}, {10, 10}};
    // One voice split under labels 0 and 1, another under 2.
    script.segments = {{0, 5, 0}, {5, 10, 1}, {10, 20, 2}};
    make();
    std::vector<double> progress;
    const DiarSegmentList segments = run(&progress);
    EXPECT_EQ(progress, (std::vector<double>{0.0, 0.3, 0.3, 1.0}));
    EXPECT_EQ(segments, (DiarSegmentList{{0, 5, 0}, {5, 10, 0}, {10, 20, 2}}));
    EXPECT_EQ(script.disposed.load(), 1);
}

TEST_F(SherpaDiarizerRun, WithoutEmbeddingsOnlyDurationDecides) {
    samples = tone(200, 100);
    script.embeddings = false;
    script.segments = {{0, 98.5, 0}, {98.5, 100, 1}};
    make();
    EXPECT_EQ(run(), (DiarSegmentList{{0, 98.5, 0}, {98.5, 100, 0}}));
}

TEST_F(SherpaDiarizerRun, ASecondRunWhileTheFirstIsActiveIsRefusedAndTheFirstGoesOn) {
    samples = tone(200, 10);
    script.segments = {{0, 10, 0}};
    std::promise<void> gate;
    script.hold = gate.get_future().share();
    make();
    auto first = rozi::test::startTask(diarizer->diarize(QStringLiteral("/tmp/a.wav")));
    try {
        rozi::test::runTask(diarizer->diarize(QStringLiteral("/tmp/b.wav")));
        ADD_FAILURE() << "the second run started";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Sherpa diarizer has already been started");
    }
    gate.set_value();
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        clock.advance(1ms);
        return first->done();
    }));
    EXPECT_EQ(first->result(), (DiarSegmentList{{0, 10, 0}}));
    // Closed again: a new run is accepted.
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        clock.advance(1ms);
        try {
            return run() == DiarSegmentList{{0, 10, 0}};
        } catch (const std::exception &) {
            return false;
        }
    }));
}

TEST_F(SherpaDiarizerRun, AWorkerThatEndsWithoutAnAnswerFailsAfterTheGrace) {
    make([](SherpaDiarizerStart, const SherpaDiarizerReply &) {});
    auto started = rozi::test::startTask(diarizer->diarize(QStringLiteral("/tmp/a.wav")));
    // Let the thread end and its exit reach the main loop, without moving time.
    rozi::test::processEventsFor(200ms);
    EXPECT_FALSE(started->done());
    clock.advance(19ms);
    rozi::test::processEventsFor(10ms);
    EXPECT_FALSE(started->done());
    clock.advance(1ms);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return started->done(); }));
    try {
        started->result();
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Sherpa diarizer exited unexpectedly");
    }
}

TEST_F(SherpaDiarizerRun, AnAnswerJustBeforeTheExitWinsAndAnErrorWithoutTextHasOne) {
    make([](SherpaDiarizerStart, const SherpaDiarizerReply &reply) {
        reply(nlohmann::ordered_json::parse(R"({"type":"done","segments":[{"startSec":0,"endSec":1.5,"speaker":1},7,{"startSec":"x"}]})"));
    });
    EXPECT_EQ(run(), (DiarSegmentList{{0, 1.5, 1}}));
    diarizer.reset();
    make([](SherpaDiarizerStart, const SherpaDiarizerReply &reply) { reply(nlohmann::ordered_json::parse(R"({"type":"error"})")); });
    try {
        run();
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Sherpa diarizer failed");
    }
}

// The awaiting caller still gets its result (not a wait that never ends), and the gone diarizer is
// not touched.
TEST_F(SherpaDiarizerRun, ALateAnswerAfterTheDiarizerIsGoneStillCompletesTheResult) {
    samples = tone(200, 10);
    script.segments = {{0, 10, 0}};
    std::promise<void> gate;
    script.hold = gate.get_future().share();
    make();
    auto started = rozi::test::startTask(diarizer->diarize(QStringLiteral("/tmp/a.wav")));
    std::thread release([&gate] {
        std::this_thread::sleep_for(50ms);
        gate.set_value();
    });
    diarizer.reset();  // waits for the worker, whose answer comes after the diarizer is gone
    release.join();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return started->done(); }));
    const DiarSegmentList segments = started->result();
    ASSERT_EQ(segments.size(), 1);
    EXPECT_EQ(segments[0].speaker, 0);
}

// A mono 16-bit WAV of silence.
void writeWav(const QString &path, int rate, int samples) {
    auto u32 = [](uint32_t v) { return QByteArray(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [](uint16_t v) { return QByteArray(reinterpret_cast<const char *>(&v), 2); };
    const QByteArray pcm(samples * 2, '\0');
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("RIFF" + u32(36 + pcm.size()) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(rate) + u32(rate * 2) + u16(2) + u16(16) + "data" +
            u32(pcm.size()) + pcm);
}

TEST_F(SherpaDiarizerRun, ARecordingAtAnotherRateIsRefusedNamingBothRates) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("high.wav"));
    writeWav(path, 48000, 4800);
    SherpaDiarizer::Seams seams;
    seams.backendFactory = [this] { return std::make_unique<ScriptedBackend>(&script); };
    seams.waveLoader = sherpaWaveLoaderFor(QStringLiteral(ROZI_SHERPA_ONNX_LIBRARY));
    diarizer = std::make_unique<SherpaDiarizer>(QStringLiteral("e.onnx"), QStringLiteral("s.onnx"), seams);
    auto started = rozi::test::startTask(diarizer->diarize(path));
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        clock.advance(1ms);
        return started->done();
    }));
    try {
        started->result();
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()),
                  "Sherpa diarizer sample rate mismatch for " + path.toStdString() + ": diarizer expects 16000 Hz but WAV is 48000 Hz");
    }
    EXPECT_EQ(script.disposed.load(), 1);
}

TEST_F(SherpaDiarizerRun, MissingModelFilesFailTheRunWithTheCreationError) {
    QTemporaryDir dir;
    SherpaDiarizer::Seams seams;
    seams.backendFactory = sherpaDiarizationBackendFactoryFor(QStringLiteral(ROZI_SHERPA_ONNX_LIBRARY));
    seams.waveLoader = sherpaWaveLoaderFor(QStringLiteral(ROZI_SHERPA_ONNX_LIBRARY));
    diarizer = std::make_unique<SherpaDiarizer>(dir.filePath(QStringLiteral("e.onnx")), dir.filePath(QStringLiteral("s.onnx")), seams);
    auto started = rozi::test::startTask(diarizer->diarize(dir.filePath(QStringLiteral("a.wav"))));
    ASSERT_TRUE(rozi::test::spinUntil([&] {
        clock.advance(1ms);
        return started->done();
    }));
    try {
        started->result();
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()).rfind("Errors in config", 0), 0u) << e.what();
    }
}

}  // namespace

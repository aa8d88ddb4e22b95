// The Whisper engine against the scripted host functions: model choice and contexts, failures that
// must free what they made, decoding with retries on virtual time, the transcript and the timing
// ledger, stop and release, and voice detection settings.
#include "fake_whisper_host.h"

#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "runtime/task_helpers.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "features/capture/audio_manager.h"
#include "core/config/settings.h"
#include "core/transcript/transcript_normalizer.h"
#include "features/speech/engines/speech_model_assets.h"
#include "features/speech/engines/whisper_engine.h"
#include "support/whisper_surroundings_twin.h"
#include "core/whisper_timing/whisper_timing_ledger.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using rozi::test::runTask;
using rozi::test::spinUntil;

namespace {

// The match is on the whole line, so an expected string must carry each field the host logs: "init
// ggml-small-q8_0.bin gpu=1 flash=1 -> #1" does not match the same call ending in "-> null".
bool contains(const std::vector<std::string> &calls, const std::string &line) {
    return std::find(calls.begin(), calls.end(), line) != calls.end();
}

// rfind with position 0 can match at the start alone, so this is a starts-with test. Failed calls
// count too: an "init" line ending in "-> null" adds one to countPrefix(calls, "init").
int countPrefix(const std::vector<std::string> &calls, const std::string &prefix) {
    return int(std::count_if(calls.begin(), calls.end(), [&](const auto &c) { return c.rfind(prefix, 0) == 0; }));
}

// The host's voice-detection configurations so far, in order.
std::vector<std::string> vadCalls() {
    std::vector<std::string> out;
    for (const auto &c : fake_whisper::calls())
        if (c.rfind("vad ", 0) == 0) out.push_back(c);
    return out;
}

// Shared fixture. Tests set plain fields such as assets_ or storedConfig_, and the hooks read them
// at call time, so a change made after the engine was built still takes effect. The hooks capture
// this, and several fields they use are declared after engine_ and so destroyed before it;
// TearDown therefore destroys the engine explicitly while they are all alive.
class AppWhisperEngine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        fake_whisper::reset();
        // Runs once per process. The store is never deleted, because the Settings singleton is
        // initialised with it and outlives each fixture.
        static PreferencesStore *store = [] {
            auto *s = new PreferencesStore(QDir::home().filePath("whisper-engine-test/preferences.json"));
            Settings::instance().init(s);
            return s;
        }();
        (void)store;
        // Settings persist from one test to the next in the same process, and some tests switch to
        // Large or end after a fallback, so each test starts again from Regular.
        Settings::instance().updateMacOsSelectedModel(MacOsModelType::Regular);
        QDir().mkpath(dir_.filePath("tmp"));
        QDir().mkpath(dir_.filePath("models"));
        // A few bytes stand for each model, since the scripted host does not parse them. The exact
        // VAD bytes matter to the test of foreign files, which plants "ONNX" as a file of the same
        // length.
        assets_[QStringLiteral("assets/models/ggml-small-q8_0.bin")] = QByteArray("lmgg-small");
        assets_[QStringLiteral("assets/models/ggml-base-q8_0.bin")] = QByteArray("lmgg-base");
        assets_[QStringLiteral("assets/models/silero_vad.onnx")] = QByteArray("onnx");
    }

    void TearDown() override {
        // The order matters. A decode held at a closed gate would never finish, so the gate opens
        // first; a forced stop returns without waiting for a running decode, so the active
        // requests must then drain before the engine is destroyed.
        if (engine_) {
            fake_whisper::setDecodeGate(true);
            runTask(engine_->stop(true));
            spinUntil([&] { return engine_->activeRequestCount() == 0; });
            engine_.reset();
        }
        // Nothing of this test may still run on a worker when the next one starts.
        QThreadPool::globalInstance()->waitForDone();
        // Delivers what the workers posted to this thread while the fixture's members still exist.
        QCoreApplication::processEvents();
    }

    rozi::test::WhisperScript hooks() {
        rozi::test::WhisperScript h;
        h.loadAsset = [this](const QString &path) -> std::optional<QByteArray> {
            // Counted before the lookup, so an attempt to load a missing asset counts as well. The
            // tests on preparing the detection model rely on this to tell one failed attempt from
            // several.
            ++assetLoads_[path];
            if (!assets_.contains(path)) return std::nullopt;
            return assets_.value(path);
        };
        h.writeFile = [this](const QString &path, const QByteArray &bytes) {
            // Throws before anything is written, as a full disk would. With writeError_ unset, the
            // next line does a real write, so tests can look for the copied files on disk.
            if (writeError_) throw WhisperFileError(*writeError_, QStringLiteral("No space left on device"));
            WhisperEngine::DefaultSurroundings().writeFile(path, bytes);
        };
        h.modelsDirectory = [this] { return dir_.filePath("models"); };
        h.expectedModelSha256 = [this](const QString &) { return expectedSha_; };
        h.storedWhisperConfig = [this]() -> QCoro::Task<std::optional<QString>> { co_return storedConfig_; };
        h.meetingLanguage = [this]() -> QCoro::Task<QString> { co_return language_; };
        h.keepAwake = [this](const QString &, const QString &) -> std::shared_ptr<void> {
            // Counts holds taken, not holds released: the returned pointer is a plain shared int
            // with no action on destruction.
            ++awakeHolds_;
            return std::make_shared<int>(0);
        };
        h.appInForeground = [] { return true; };
        h.useRealtimeTranscript = [this] { return realtime_; };
        h.isIntelMac = [] { return false; };
        h.structuredLog = [this](const QString &message, const auto &attributes) { records_.push_back({message, attributes}); };
        // Copies land inside the test's own temporary directory, so a model copied by one test
        // cannot be found and reused by another.
        h.workingDirectory = dir_.filePath("tmp");
        return h;
    }

    WhisperEngine &engine() {
        // Built on first use, which lets a test adjust fields beforehand, or assign engine_ itself
        // with a different script. After engine_.reset() the next call builds a fresh engine from
        // new hooks.
        if (!engine_) engine_ = std::make_unique<WhisperEngine>(rozi::test::scriptedWhisper(hooks()));
        return *engine_;
    }

    // Returns the engine's own result, so a test can expect false as well as true. Tests with the
    // 524,288,000-byte model file pass 180s in place of the default guard.
    bool initialize(std::chrono::milliseconds guard = rozi::test::kTaskGuard) { return runTask(engine().initialize(), guard); }

    // One whole decode of a tenth of a second of silence, as an imported chunk.
    QString decodeOnce() { return runTask(engine().transcribeImportPcm(QByteArray(2 * 1600, '\0'), {})); }

    // Adds one request to the audio manager's request stream and returns it.
    std::shared_ptr<WhisperRequest> send(bool summary, int samples = 16000, std::optional<WhisperSampleSpans> spans = {},
                                         qint64 generation = 1) {
        // The callback bumps completed_ when the engine is done with the request, also after its
        // decodes have failed. Tests wait on that counter instead of on a transcript update, which
        // a failed request may never produce.
        auto request = std::make_shared<WhisperRequest>(QList<qint16>(samples, 100), summary, [this] { ++completed_; },
                                                        generation, spans);
        // Opening here as well as in capture() lets a request be queued before the engine listens.
        // Opening a second time must keep the stream and what is queued in it, which the test that
        // queues " held" depends on.
        audio_.openWhisperRequestsForTesting().add(request);
        return request;
    }

    // The audio manager with its request stream open, as during a capture.
    AudioManager *capture() {
        audio_.openWhisperRequestsForTesting();
        return &audio_;
    }

    std::vector<TranscriptUpdate> updates() const { return updates_; }
    // The engine is both sender and context of the connection, so the connection ends with it: a
    // test that replaces engine_ and wants updates has to call this again. The call also builds
    // the engine if there is none yet.
    void listen() {
        QObject::connect(&engine(), &SpeechEngine::transcriptUpdated, &engine(),
                         [this](const TranscriptUpdate &u) { updates_.push_back(u); });
    }

    // Declared ahead of engine_, so virtual time is in place before the engine is made and lasts
    // until after it is gone. Retry waits then pass only when a test advances the clock.
    ScopedVirtualClock clock_;
    QTemporaryDir dir_;
    rozi::test::ScopedLogCapture logs_;
    // Outlives engine_ by its place in this list; startTranscription() is handed a raw pointer to
    // it.
    AudioManager audio_;
    std::unique_ptr<WhisperEngine> engine_;
    QMap<QString, QByteArray> assets_;
    QMap<QString, int> assetLoads_;
    // Error code for the writeFile hook to throw; while unset, writes go to disk.
    std::optional<int> writeError_;
    std::optional<QString> expectedSha_;
    std::optional<QString> storedConfig_;
    QString language_ = QStringLiteral("en");
    bool realtime_ = false;
    int awakeHolds_ = 0;
    int completed_ = 0;
    std::vector<TranscriptUpdate> updates_;
    std::vector<std::pair<QString, std::map<QString, std::variant<QString, qint64>>>> records_;
};

// One model setting with the asset file it must load and the label it must report. The setting's
// name and the file differ by one step: Small loads the base file and Regular loads the small one.
struct ModelCase {
    const char *name;
    MacOsModelType size;
    const char *file;
    const char *sttModel;
};

class AppWhisperEngineModels : public AppWhisperEngine, public ::testing::WithParamInterface<ModelCase> {};

// The live and the summary roles of one model file share one context: the file is loaded once,
// and freed once on stop.
TEST_P(AppWhisperEngineModels, BothRolesShareOneContextOfTheChosenFile) {
    // Has to come before initialize(), which picks the file from this setting.
    Settings::instance().updateMacOsSelectedModel(GetParam().size);
    ASSERT_TRUE(initialize());
    const std::string file = GetParam().file;
    const auto calls = fake_whisper::calls();
    EXPECT_TRUE(contains(calls, "init " + file + " gpu=1 flash=1 -> #1"));
    // Together with the line above this proves the sharing: two contexts of the same file would
    // also contain the "#1" line, but would count 2 here.
    EXPECT_EQ(countPrefix(calls, "init"), 1);
    EXPECT_EQ(fake_whisper::liveContexts(), 1);
    EXPECT_EQ(engine().engineState(), SpeechEngineState::running);
    EXPECT_EQ(engine().sttAccel(), QStringLiteral("whisper_coreml_metal"));
    // All three durations are reported even though one context serves both roles, so a reader of
    // the timings need not know whether the summary role had a load of its own.
    const auto timings = engine().initializationTimings();
    for (const char *key : {"whisperLiveContextMs", "whisperSummaryContextMs", "whisperAssetPreparationMs"}) {
        EXPECT_TRUE(timings.contains(QString::fromLatin1(key))) << key;
    }
    // Fatal on purpose, since back() on an empty vector is undefined. Below it, at() throws if the
    // attribute is missing and std::get throws if it is not text.
    ASSERT_FALSE(records_.empty());
    EXPECT_EQ(records_.back().first, QStringLiteral("whisper.model_load"));
    EXPECT_EQ(std::get<QString>(records_.back().second.at(QStringLiteral("sttModel"))), QString::fromLatin1(GetParam().sttModel));
    // The asset was copied once; a second initialisation reuses the copy.
    runTask(engine().stop());
    EXPECT_EQ(countPrefix(fake_whisper::calls(), "free"), 1);
    EXPECT_EQ(fake_whisper::liveContexts(), 0);
    ASSERT_TRUE(initialize());
    // Still 1 after two initialisations: the second one finds the copy in the working directory,
    // which stop() leaves there.
    EXPECT_EQ(assetLoads_.value(QStringLiteral("assets/models/") + QString::fromLatin1(GetParam().file)), 1);
}

const ModelCase kModels[] = {
    {"small_uses_base", MacOsModelType::Small, "ggml-base-q8_0.bin", "base"},
    {"regular_uses_small", MacOsModelType::Regular, "ggml-small-q8_0.bin", "small"},
};
// The name becomes part of the test's name, where GoogleTest accepts letters, digits and
// underscores and requires each name in the suite to be unique.
INSTANTIATE_TEST_SUITE_P(App, AppWhisperEngineModels, ::testing::ValuesIn(kModels),
                         [](const auto &info) { return std::string(info.param.name); });

// Both contexts ask the host for a GPU only where its Whisper has one; flash attention stays on,
// as whisper.cpp has it on every backend. The acceleration label names the backend they run on.
struct GpuCase {
    const char *name;
    const char *hostGpuBackend;
    const char *gpuFlag;
    const char *logLine;
    const char *sttAccel;
};
class AppWhisperEngineGpu : public AppWhisperEngine, public ::testing::WithParamInterface<GpuCase> {};

TEST_P(AppWhisperEngineGpu, ContextsAskAGpuOnlyWhereTheHostHasOne) {
    // Set before initialize(), because the GPU choice is made when the contexts are created.
    fake_whisper::setGpuBackend(GetParam().hostGpuBackend);
    Settings::instance().updateMacOsSelectedModel(MacOsModelType::Regular);
    ASSERT_TRUE(initialize());
    const bool gpu = *GetParam().hostGpuBackend != '\0';
    const auto calls = fake_whisper::calls();
    // Every context made (one, when both roles use the same model file) carries the choice.
    const auto asked = countPrefix(calls, std::string("init ggml-small-q8_0.bin gpu=") + GetParam().gpuFlag + " flash=1");
    EXPECT_GE(asked, 1);
    // Comparing with the total catches a context that made another choice: with one init at gpu=1
    // and another at gpu=0, asked would be 1 and the total 2.
    EXPECT_EQ(asked, countPrefix(calls, "init "));
    EXPECT_TRUE(logs_->contains(QString::fromLatin1(GetParam().logLine)));
    EXPECT_TRUE(logs_->contains(QStringLiteral("useGPU=") + (gpu ? "true" : "false")));
    // The message must speak of the backend, not of a chip, because the same path runs for Vulkan
    // and other backends.
    EXPECT_FALSE(logs_->contains(QStringLiteral("Apple Silicon")));
    EXPECT_EQ(engine().sttAccel(), QString::fromLatin1(GetParam().sttAccel));
    ASSERT_FALSE(records_.empty());
    EXPECT_EQ(std::get<QString>(records_.back().second.at(QStringLiteral("sttAccel"))), QString::fromLatin1(GetParam().sttAccel));
}

// The last row separates the two decisions: a backend without a label of its own still gets gpu=1,
// and just the acceleration label falls back to "unknown".
const GpuCase kGpuCases[] = {
    {"cpu_build", "", "0", "No GPU backend in this build, running all Whisper contexts on the CPU.", "whisper_cpu"},
    {"metal_build", "Metal", "1", "GPU backend found, enabling GPU for all Whisper contexts.", "whisper_coreml_metal"},
    {"vulkan_build", "Vulkan", "1", "GPU backend found, enabling GPU for all Whisper contexts.", "whisper_vulkan"},
    {"other_gpu_build", "CUDA", "1", "GPU backend found, enabling GPU for all Whisper contexts.", "unknown"},
};
INSTANTIATE_TEST_SUITE_P(App, AppWhisperEngineGpu, ::testing::ValuesIn(kGpuCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A sparse file of `size` bytes that starts with the ggml magic.
QString sparseModel(const QString &path, qint64 size) {
    // EXPECT is used since ASSERT returns without a value and so does not compile in a function
    // that returns one. The resize extends the file without writing its content; the new part
    // reads as zeros, and a file system that supports holes stores next to nothing for it.
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("lmgg");
    f.resize(size);
    f.close();
    return path;
}

QString sha256Of(const QString &path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    QCryptographicHash h(QCryptographicHash::Sha256);
    // Reads the device to its end piece by piece, so hashing the 524,288,000-byte file does not
    // need that much memory.
    h.addData(&f);
    return QString::fromLatin1(h.result().toHex());
}

// With the large model chosen the roles part: the small file is loaded first for live decoding and
// the large one second for summaries, giving two contexts where the regular setting gives one.
TEST_F(AppWhisperEngine, VerifiedLargeModelServesTheSummaryContext) {
    Settings::instance().updateMacOsSelectedModel(MacOsModelType::Large);
    // 524,288,000 bytes is 500 × 1024 × 1024, a size the engine accepts; the 1000-byte file of the
    // fallback cases is refused even with a matching digest.
    const QString large = sparseModel(dir_.filePath("models/ggml-large-v3-turbo-q8_0.bin"), 524'288'000);
    // The digest is taken from the file just made, so size and digest both pass and nothing but
    // the choice of model is under test.
    expectedSha_ = sha256Of(large);
    ASSERT_TRUE(initialize(180s));
    const auto calls = fake_whisper::calls();
    EXPECT_TRUE(contains(calls, "init ggml-small-q8_0.bin gpu=1 flash=1 -> #1"));
    EXPECT_TRUE(contains(calls, "init ggml-large-v3-turbo-q8_0.bin gpu=1 flash=1 -> #2"));
    // The setting must stay as chosen, since a fallback would also initialise successfully and
    // show itself here as Regular.
    EXPECT_EQ(Settings::instance().macOsSelectedModel(), MacOsModelType::Large);
    EXPECT_EQ(engine().whisperModelShortContext(), QStringLiteral("ggml-small-q8_0.bin"));
    // No log line names the models directory.
    EXPECT_FALSE(logs_->contains(dir_.filePath("models")));
}

// Each row breaks one condition and keeps the other, so a check that was dropped fails its own
// row: too_small has the right digest, unverified_digest has the accepted size.
struct LargeFallbackCase {
    const char *name;
    qint64 size;
    bool digestMatches;
};

class AppWhisperEngineLargeFallback : public AppWhisperEngine, public ::testing::WithParamInterface<LargeFallbackCase> {};

TEST_P(AppWhisperEngineLargeFallback, FallsBackToRegularAndKeepsTheFile) {
    Settings::instance().updateMacOsSelectedModel(MacOsModelType::Large);
    const QString large = sparseModel(dir_.filePath("models/ggml-large-v3-turbo-q8_0.bin"), GetParam().size);
    // The wrong digest has 64 characters, as many as a SHA-256 in hex, so it is refused for its
    // content and not for its length.
    expectedSha_ = GetParam().digestMatches ? sha256Of(large) : QString(64, QLatin1Char('0'));
    ASSERT_TRUE(initialize(180s));
    // The fallback is written to the setting and through it to the store, so it holds beyond this
    // engine and a later start does not try the large file again.
    EXPECT_EQ(Settings::instance().macOsSelectedModel(), MacOsModelType::Regular);
    EXPECT_EQ(Settings::instance().store()->getString("macos_model_type"), QStringLiteral("MacOsModelType.regular"));
    EXPECT_TRUE(logs_->contains(QStringLiteral("macOS: Falling back to regular model.")));
    // The user's file is kept although it was refused; the engine changes the setting, not the
    // models directory.
    EXPECT_TRUE(QFile::exists(large));
    EXPECT_EQ(countPrefix(fake_whisper::calls(), "init ggml-small-q8_0.bin"), 1);
    // The file is judged before it is loaded: the host never sees an init for it, not even a
    // failed one.
    EXPECT_EQ(countPrefix(fake_whisper::calls(), "init ggml-large"), 0);
}

const LargeFallbackCase kLargeFallbacks[] = {
    {"too_small", 1000, true},
    {"unverified_digest", 524'288'000, false},
};
INSTANTIATE_TEST_SUITE_P(App, AppWhisperEngineLargeFallback, ::testing::ValuesIn(kLargeFallbacks),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AppWhisperEngine, FullDiskReportsTheSizeNeeded) {
    // Gives the figure in the message: 300,000,000 / 1,048,576 is 286.1, shown as 286MB. The size
    // is that of the whole asset, not of what was left to write.
    assets_[QStringLiteral("assets/models/ggml-small-q8_0.bin")] = QByteArray(300'000'000, '\0');
    writeError_ = 28;
    EXPECT_FALSE(initialize());
    EXPECT_EQ(engine().errorMessage(), QStringLiteral("Insufficient storage space: need 286MB"));
    // A failed initialisation returns to idle, not to a half-started state, and no context was
    // requested because the file comes first.
    EXPECT_EQ(engine().engineState(), SpeechEngineState::idle);
    EXPECT_EQ(countPrefix(fake_whisper::calls(), "init"), 0);
}

TEST_F(AppWhisperEngine, MissingAssetFailsWithItsName) {
    // Taken out before the engine asks for it, so the hook returns nullopt. The message gives the
    // bare file name, without the asset folder.
    assets_.remove(QStringLiteral("assets/models/ggml-small-q8_0.bin"));
    EXPECT_FALSE(initialize());
    EXPECT_EQ(engine().errorMessage(), QStringLiteral("Exception: Model file not found in assets: ggml-small-q8_0.bin"));
}

// With the large model the two roles load two files: a summary context that fails frees the live
// one made before it, and the regular model then serves both.
TEST_F(AppWhisperEngine, FailedSummaryContextFreesTheLiveOne) {
    Settings::instance().updateMacOsSelectedModel(MacOsModelType::Large);
    const QString large = sparseModel(dir_.filePath("models/ggml-large-v3-turbo-q8_0.bin"), 524'288'000);
    expectedSha_ = sha256Of(large);
    // The second init call is the summary context. The trace is: #1 made for live, the large file
    // gives null, #1 is freed, and a further init of the small file serves both roles, which
    // leaves one live context.
    fake_whisper::failInitCall(2);
    EXPECT_TRUE(initialize(180s));
    const auto calls = fake_whisper::calls();
    EXPECT_TRUE(contains(calls, "init ggml-small-q8_0.bin gpu=1 flash=1 -> #1"));
    EXPECT_TRUE(contains(calls, "init ggml-large-v3-turbo-q8_0.bin gpu=1 flash=1 -> null"));
    EXPECT_TRUE(contains(calls, "free #1"));
    EXPECT_EQ(fake_whisper::liveContexts(), 1);
    // The failed load has the same lasting effect as a refused file: the setting drops to Regular.
    EXPECT_EQ(Settings::instance().macOsSelectedModel(), MacOsModelType::Regular);
}

// With the regular model there is nothing to fall back to, so the first failed context fails the
// initialisation.
TEST_F(AppWhisperEngine, FailedContextLeavesNothingHeld) {
    fake_whisper::failInitCall(1);
    EXPECT_FALSE(initialize());
    EXPECT_TRUE(contains(fake_whisper::calls(), "init ggml-small-q8_0.bin gpu=1 flash=1 -> null"));
    // A null result holds nothing, so no free may follow it.
    EXPECT_EQ(countPrefix(fake_whisper::calls(), "free"), 0);
    EXPECT_EQ(fake_whisper::liveContexts(), 0);
    EXPECT_EQ(engine().errorMessage(), QString());
    EXPECT_EQ(engine().engineState(), SpeechEngineState::idle);
}

// Initialising again without a stop in between must not leak the first context. Both roles point
// to the same one, so it has to be released once and not once per role.
TEST_F(AppWhisperEngine, SecondInitializeFreesAHeldContextFirst) {
    ASSERT_TRUE(initialize());
    ASSERT_TRUE(initialize());
    EXPECT_EQ(fake_whisper::liveContexts(), 1);
    EXPECT_TRUE(contains(fake_whisper::calls(), "free #1"));
    EXPECT_EQ(countPrefix(fake_whisper::calls(), "free"), 1) << "a shared context was freed twice";
}

TEST_F(AppWhisperEngine, ListensOnTheOpenCaptureStreamAndDetachesOnStop) {
    // The engine must be running first. An idle engine refuses to transcribe with the same
    // exception type, so without this the next check would pass for the wrong reason.
    ASSERT_TRUE(initialize());
    // No capture has opened the request stream yet.
    EXPECT_THROW(runTask(engine().startTranscription(&audio_, std::nullopt, 1)), WhisperEngineException);
    listen();
    // A scripted result is a status, 0 for success, and a list of segments with text, start, end
    // and tokens. It is queued before the request can reach the engine, so the decode finds it
    // waiting.
    fake_whisper::queueDecode({0, {{std::string(" held"), 0, 100, {}}}});
    send(true);  // queued before the engine listens
    runTask(engine().startTranscription(capture(), std::nullopt, 1));
    ASSERT_TRUE(spinUntil([&] { return completed_ == 1; }));
    EXPECT_TRUE(engine().permanentTranscript().contains(QStringLiteral("held")));
    EXPECT_TRUE(audio_.whisperRequests()->hasListener());
    runTask(engine().stop());
    // The audio manager lives on after a stop, so a listener left behind would go on taking
    // requests for an engine that has released its contexts.
    EXPECT_FALSE(audio_.whisperRequests()->hasListener());
}

TEST_F(AppWhisperEngine, ThreeFailuresWaitTwoAndFourSecondsThenComplete) {
    ASSERT_TRUE(initialize());
    runTask(engine().startTranscription(capture(), std::nullopt, 3));
    listen();
    // A non-zero status is a failed decode. Three are queued because three attempts are made.
    for (int i = 0; i < 3; ++i) fake_whisper::queueDecode({1, {}});
    send(true);
    auto decodes = [] { return countPrefix(fake_whisper::calls(), "full"); };
    // Waiting for the log line as well as for the decode matters: time advanced before the engine
    // has started its wait would not count towards it, and the test would then hang on the retry.
    ASSERT_TRUE(spinUntil([&] { return decodes() == 1 && logs_->contains(QStringLiteral("Waiting for 2 seconds")); }));
    // Stops one millisecond short of the two seconds, and the event loop then runs so that a retry
    // that came too early would show. The extra millisecond at the end must release it. The
    // four-second wait is pinned the same way at 3999 + 1.
    clock_->advance(1999ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(decodes(), 1);
    clock_->advance(1ms);
    ASSERT_TRUE(spinUntil([&] { return decodes() == 2 && logs_->contains(QStringLiteral("Waiting for 4 seconds")); }));
    clock_->advance(3999ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(decodes(), 2);
    clock_->advance(1ms);
    ASSERT_TRUE(spinUntil([&] { return completed_ == 1; }));
    // One first attempt and two retries. After the third failure there is no further wait: the
    // request completes without the clock moving again.
    EXPECT_EQ(decodes(), 3);
    EXPECT_TRUE(logs_->contains(QStringLiteral("Whisper processing failed after 3 attempts")));
    EXPECT_TRUE(updates().empty());
    EXPECT_EQ(engine().activeRequestCount(), 0);
    // One hold covers all three decodes and the waits between them.
    EXPECT_EQ(awakeHolds_, 1);
}

TEST_F(AppWhisperEngine, CharacterSplitAcrossSegmentsJoinsIntoOneText) {
    ASSERT_TRUE(initialize());
    runTask(engine().startTranscription(capture(), std::nullopt, 5));
    listen();
    // The character 日 is the bytes E6 97 A5 in UTF-8. The first segment ends after two of them and
    // the second begins with the last, so converting each segment by itself would give replacement
    // characters; the bytes have to be joined first.
    fake_whisper::queueDecode({0, {{std::string("\xe6\x97"), 0, 100, {}}, {std::string("\xa5 ok"), 100, 200, {}}}});
    send(true, 16000, std::nullopt, 5);
    ASSERT_TRUE(spinUntil([&] { return completed_ == 1; }));
    ASSERT_EQ(updates().size(), 1);
    // The expected text goes through the same formatter as the engine's, so this test depends on
    // the joining and not on the formatting rules.
    EXPECT_EQ(updates()[0].text, TranscriptFormatter::format(QString::fromUtf8("日 ok")));
    EXPECT_TRUE(updates()[0].isFinal);
    EXPECT_EQ(updates()[0].generation, 5);
    EXPECT_EQ(engine().permanentTranscript(), TranscriptFormatter::format(QString::fromUtf8("日 ok")));
}

TEST_F(AppWhisperEngine, LiveResultsFollowTheRealtimeSetting) {
    for (const bool realtime : {true, false}) {
        realtime_ = realtime;
        // The second pass needs a fresh host log and a fresh engine. completed_ has to return to 0
        // too, or the wait for 2 below would be satisfied at once by the first pass.
        fake_whisper::reset();
        engine_.reset();
        updates_.clear();
        completed_ = 0;
        ASSERT_TRUE(initialize());
        runTask(engine().startTranscription(capture(), std::nullopt, 1));
        fake_whisper::queueDecode({0, {{std::string(" first"), 0, 10, {}}}});
        fake_whisper::queueDecode({0, {{std::string(" second"), 0, 10, {}}}});
        send(false);
        send(false);
        ASSERT_TRUE(spinUntil([&] { return completed_ == 2; }));
        const QString second = TranscriptFormatter::format(QStringLiteral(" second"));
        // In realtime mode each live result replaces the one before, leaving the second alone;
        // otherwise results are appended, leaving first and second together.
        EXPECT_EQ(engine().tempTranscript(), realtime ? second : TranscriptFormatter::format(QStringLiteral(" first")) + second);
        // Live requests take the short decode, logged as "short", while summary requests show up
        // as "full" or "timed".
        EXPECT_EQ(countPrefix(fake_whisper::calls(), "short"), 2);
        runTask(engine().stop());
    }
}

TEST_F(AppWhisperEngine, SummaryWithTimingLedgerIsDecodedTimedAndCommitted) {
    auto ledger = std::make_shared<WhisperTimingLedger>(true);
    // Tells the ledger of 32,000 received samples and then takes the first 16,000, so the spans
    // describe exactly the audio of the request sent below.
    ledger->provenance().append(ledger->provenance().receive(2 * 16000));
    const auto spans = *ledger->provenance().take(16000);
    // Set before startTranscription(), so that the ledger is already in place when the engine
    // begins to listen.
    audio_.setWhisperTimingLedger(ledger);
    ASSERT_TRUE(initialize());
    runTask(engine().startTranscription(capture(), std::nullopt, 1));
    fake_whisper::queueDecode({0, {{std::string(" Hi there."), 0, 100, {{std::string(" Hi"), 10, 40}, {std::string(" there."), 40, 90},
                                                                        {std::string("[_EOT_]"), 90, 100, true}}}}});
    send(true, 16000, spans);
    ASSERT_TRUE(spinUntil([&] { return completed_ == 1; }));
    EXPECT_EQ(countPrefix(fake_whisper::calls(), "timed"), 1);
    ASSERT_EQ(ledger->segments().size(), 1);
    // Three tokens were scripted, but the one marked as special is dropped, which leaves the two
    // words.
    EXPECT_EQ(ledger->segments()[0].tokens.size(), 2);
    // Ledger and transcript must agree to the character, since word times are only of use if they
    // belong to the text that is shown.
    EXPECT_EQ(ledger->selectedText(), engine().permanentTranscript());
}

// A chunk of an imported file: its 16-bit PCM is decoded as that many samples, by the timed decode
// (which reports its tokens once) when a timed result is asked for, else by the whole decode.
TEST_F(AppWhisperEngine, AnImportedChunkIsDecodedTimedOrWhole) {
    ASSERT_TRUE(initialize());
    // Two bytes per sample: 32,000 bytes have to arrive at the host as n=16000.
    QByteArray pcm(2 * 16000, '\0');
    fake_whisper::queueDecode({0, {{std::string(" Hi there."), 0, 100, {{std::string(" Hi"), 10, 40}, {std::string(" there."), 40, 90},
                                                                        {std::string("[_EOT_]"), 90, 100, true}}}}});
    int reports = 0;
    qsizetype tokens = 0;
    const QString timed = runTask(engine().transcribeImportPcm(pcm, [&](const WhisperTimedResult &result) {
        ++reports;
        for (const auto &segment : result.segments) tokens += segment.tokens.size();
    }));
    // The scripted text begins with a space, as Whisper's segments do, and trimming keeps that
    // detail out of the comparison.
    EXPECT_EQ(timed.trimmed(), QStringLiteral("Hi there."));
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(tokens, 2) << "the end-of-text token is not a word";

    fake_whisper::queueDecode({0, {{std::string(" Plain."), 0, 100, {}}}});
    // An empty callback means that no timed result is wanted, and this alone selects the whole
    // decode.
    const QString whole = runTask(engine().transcribeImportPcm(pcm, {}));
    EXPECT_EQ(whole.trimmed(), QStringLiteral("Plain."));
    const auto calls = fake_whisper::calls();
    EXPECT_EQ(countPrefix(calls, "timed"), 1);
    EXPECT_EQ(countPrefix(calls, "full"), 1);
    // The spaces around "n=16000" matter, since without the last one a count of 160000 would match
    // as well.
    for (const std::string &call : calls)
        if (call.rfind("timed", 0) == 0 || call.rfind("full", 0) == 0)
            EXPECT_NE(call.find(" n=16000 "), std::string::npos) << call;
}

TEST_F(AppWhisperEngine, StopWaitsForTheDecodeThenReleasesBoth) {
    ASSERT_TRUE(initialize());
    runTask(engine().startTranscription(capture(), std::nullopt, 1));
    // Closed before the request is sent, so the decode is certain to be held inside the host when
    // stop() is called.
    fake_whisper::setDecodeGate(false);
    send(true);
    ASSERT_TRUE(spinUntil([] { return fake_whisper::decodesWaiting() == 1; }));
    bool stopped = false;
    // Started without waiting: stop() cannot finish until the gate opens, and this same thread
    // opens it further down, so runTask() here would block until its guard ran out.
    fireAndForget([&]() -> QCoro::Task<void> {
        co_await engine().stop();
        stopped = true;
    }, QStringLiteral("stop"));
    // Gives a stop that does not wait the chance to finish, which the next check would catch.
    QCoreApplication::processEvents();
    EXPECT_FALSE(stopped);
    EXPECT_EQ(engine().engineState(), SpeechEngineState::shuttingDown);
    fake_whisper::setDecodeGate(true);
    ASSERT_TRUE(spinUntil([&] { return stopped; }));
    EXPECT_EQ(engine().engineState(), SpeechEngineState::idle);
    EXPECT_EQ(fake_whisper::liveContexts(), 0);
    EXPECT_EQ(completed_, 1);
}

TEST_F(AppWhisperEngine, ForcedStopKeepsContextsUntilTheDecodeEnds) {
    auto ledger = std::make_shared<WhisperTimingLedger>(true);
    audio_.setWhisperTimingLedger(ledger);
    ASSERT_TRUE(initialize());
    runTask(engine().startTranscription(capture(), std::nullopt, 1));
    fake_whisper::setDecodeGate(false);
    send(true);
    ASSERT_TRUE(spinUntil([] { return fake_whisper::decodesWaiting() == 1; }));
    // Unlike the orderly stop, this one returns while the decode is still held, so it can be
    // awaited directly.
    runTask(engine().stop(true));
    EXPECT_EQ(engine().engineState(), SpeechEngineState::idle);
    // The engine already reports idle, yet the context must stay: the worker is still inside a
    // call that uses it, and freeing it now would pull the memory from under the decode.
    EXPECT_EQ(fake_whisper::liveContexts(), 1);
    // The cancelled request leaves a gap in the word times, so the ledger is marked invalid with
    // the reason instead of passing for complete.
    EXPECT_EQ(ledger->invalidReason(), QStringLiteral("whisper_shutdown_cancelled_requests"));
    // The skipped release happens when the last request is done, never before.
    fake_whisper::setDecodeGate(true);
    ASSERT_TRUE(spinUntil([] { return fake_whisper::liveContexts() == 0; }));
    EXPECT_EQ(completed_, 1);
    // Both searches run over this one copy, because iterators can be compared only within the same
    // vector. A missing decode line would give end() and fail the comparison.
    const auto calls = fake_whisper::calls();
    const auto decodeAt = std::find_if(calls.begin(), calls.end(), [](const auto &c) { return c.rfind("timed", 0) == 0; });
    const auto freeAt = std::find_if(calls.begin(), calls.end(), [](const auto &c) { return c.rfind("free", 0) == 0; });
    EXPECT_LT(decodeAt, freeAt);
}

// None of these calls needs an initialised engine: stop and the wait return at once, and the
// buffers can be filled and cleared. Starting a transcription is refused although the capture
// stream is open, so the refusal comes from the engine's state.
TEST_F(AppWhisperEngine, StopOnIdleChangesNothingAndBuffersClear) {
    runTask(engine().stop());
    EXPECT_EQ(engine().engineState(), SpeechEngineState::idle);
    EXPECT_TRUE(logs_->contains(QStringLiteral("WhisperEngine is already shutting down or idle. Current state: SpeechEngineState.idle")));
    runTask(engine().waitForActiveRequests());
    engine().setPermanentTranscript(QStringLiteral("x"));
    runTask(engine().clearTranscriptBuffers());
    EXPECT_TRUE(engine().transcriptOutput().isEmpty());
    EXPECT_EQ(engine().transcriptParts(), TranscriptParts{});
    EXPECT_THROW(runTask(engine().startTranscription(capture(), std::nullopt, 1)), WhisperEngineException);
}

// A stored setting, absent when nothing was saved, and what must come of it. The threshold is text
// because the host logs it with two decimals.
struct StoredVadCase {
    const char *name;
    std::optional<const char *> stored;
    bool enabled;
    const char *threshold;
};

class AppWhisperEngineStoredVad : public AppWhisperEngine, public ::testing::WithParamInterface<StoredVadCase> {};

TEST_P(AppWhisperEngineStoredVad, BecomesOnAtPointFourWhenMalformed) {
    // Stored before initialize(), after which the resulting state is checked without waiting for a
    // decode.
    if (GetParam().stored) storedConfig_ = QString::fromUtf8(*GetParam().stored);
    ASSERT_TRUE(initialize());
    EXPECT_EQ(engine().currentVadState().enabled, GetParam().enabled);
    decodeOnce();  // detection switched on reaches the host with the first decode
    // With detection off the host gets no model path, so the disabled row expects "vad 0 null
    // 0.60" and the absent one "vad 1 silero_vad.onnx 0.40".
    const std::string want = std::string("vad ") + (GetParam().enabled ? "1 silero_vad.onnx " : "0 null ") + GetParam().threshold;
    ASSERT_FALSE(vadCalls().empty());
    EXPECT_EQ(vadCalls().back(), want);
}

// The two ends differ from the middle: 0.2 becomes 0.40 and 0.95 becomes 0.80, while 0.6 passes
// unchanged. A number written as text is accepted if it parses. Damaged input turns detection on,
// so only a proper false switches it off.
const StoredVadCase kStoredVad[] = {
    {"absent", std::nullopt, true, "0.40"},
    {"below_range", R"({"vadThreshold":0.2})", true, "0.40"},
    {"above_range", R"({"vadThreshold":0.95})", true, "0.80"},
    {"numeric_text", R"({"vadThreshold":"0.55"})", true, "0.55"},
    {"text_not_a_number", R"({"vadThreshold":"abc"})", true, "0.40"},
    {"enabled_not_bool", R"({"vadEnabled":"no"})", true, "0.40"},
    {"disabled", R"({"vadEnabled":false,"vadThreshold":0.6})", false, "0.60"},
    {"not_a_map", R"([1,2])", true, "0.40"},
    {"not_json", R"({"vad)", true, "0.40"},
};
INSTANTIATE_TEST_SUITE_P(App, AppWhisperEngineStoredVad, ::testing::ValuesIn(kStoredVad),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AppWhisperEngine, SwitchingDetectionOffInvalidatesTheLedgerAndCopiesTheModelOnce) {
    ASSERT_TRUE(initialize());
    auto ledger = std::make_shared<WhisperTimingLedger>(true);
    engine().setTimingLedger(ledger);
    runTask(engine().updateVadConfig(true, 0.5));
    // Two decodes waiting for the same preparation share it.
    auto a = engine().transcribeImportPcm(QByteArray(3200, '\0'), {});
    // A QCoro task runs when it is called, up to its first suspension, so both decodes are under
    // way before either is awaited. Awaiting the first before starting the second would test reuse
    // of a finished copy instead of sharing one in progress.
    auto b = engine().transcribeImportPcm(QByteArray(3200, '\0'), {});
    runTask(std::move(a));
    runTask(std::move(b));
    EXPECT_EQ(assetLoads_.value(QStringLiteral("assets/models/silero_vad.onnx")), 1);
    // Switching off needs no model, so it reaches the host without a decode. The ledger becomes
    // invalid because audio before and after the switch is treated differently.
    runTask(engine().updateVadConfig(false, 0.5));
    EXPECT_EQ(fake_whisper::calls().back(), "vad 0 null 0.50");
    EXPECT_EQ(ledger->invalidReason(), QStringLiteral("vad_disabled_during_session"));
    EXPECT_TRUE(logs_->contains(QStringLiteral("[WhisperEngine] VAD disabled (threshold 0.50)")));
}

// Counts the matching breadcrumbs where contains() would only say that there is one; the
// once-per-setting rule needs the number.
int logCount(rozi::test::ScopedLogCapture &logs, const QString &part) {
    return int(std::count_if(logs->breadcrumbs.begin(), logs->breadcrumbs.end(),
                             [&](const auto &b) { return b.message.contains(part); }));
}

// Preparing the detection model reads its whole asset, so it waits for the first decode that uses
// detection; that decode reaches the host only after the host has the model. Once prepared, a
// setting applies at once, also before the contexts of a later initialisation.
TEST_F(AppWhisperEngine, TheDetectionModelIsPreparedByTheFirstDecodeThatUsesIt) {
    const QString asset = QStringLiteral("assets/models/silero_vad.onnx");
    const QString copy = dir_.filePath("tmp/silero_vad.onnx");
    ASSERT_TRUE(initialize());
    EXPECT_TRUE(engine().currentVadState().enabled);
    EXPECT_EQ(assetLoads_.value(asset), 0);
    EXPECT_FALSE(QFileInfo::exists(copy));
    // The setting is known to the engine but withheld from the host, which has no model file to go
    // with it yet.
    EXPECT_TRUE(vadCalls().empty());

    decodeOnce();
    EXPECT_EQ(assetLoads_.value(asset), 1);
    EXPECT_TRUE(QFileInfo::exists(copy));
    auto calls = fake_whisper::calls();
    const auto configured = std::find(calls.begin(), calls.end(), "vad 1 silero_vad.onnx 0.40");
    const auto decoded = std::find_if(calls.begin(), calls.end(), [](const auto &c) { return c.rfind("full", 0) == 0; });
    ASSERT_NE(configured, calls.end());
    EXPECT_LT(configured, decoded);
    decodeOnce();
    EXPECT_EQ(assetLoads_.value(asset), 1);
    // The second decode neither loads the asset nor repeats the setting to the host.
    EXPECT_EQ(vadCalls().size(), 1u);

    runTask(engine().updateVadConfig(true, 0.6));
    EXPECT_EQ(vadCalls().back(), "vad 1 silero_vad.onnx 0.60");
    runTask(engine().stop());
    // Clears the host's log but not the engine, which is the same object and still has its
    // prepared model; the lines found below therefore belong to the second initialisation.
    fake_whisper::reset();
    ASSERT_TRUE(initialize());
    calls = fake_whisper::calls();
    // 0.40 and not the 0.60 set above: initialize() reads the stored configuration again, and with
    // nothing stored the default applies.
    const auto reconfigured = std::find(calls.begin(), calls.end(), "vad 1 silero_vad.onnx 0.40");
    const auto created = std::find_if(calls.begin(), calls.end(), [](const auto &c) { return c.rfind("init", 0) == 0; });
    ASSERT_NE(reconfigured, calls.end());
    EXPECT_LT(reconfigured, created);
    EXPECT_EQ(assetLoads_.value(asset), 1);
}

// A model that cannot be prepared fails at the decode that needs it, with the same error, and
// leaves the host as it was; the decode still runs. Each setting tries once: later decodes do not
// retry, the next setting stored does.
TEST_F(AppWhisperEngine, ADetectionModelThatCannotBePreparedFailsAtTheDecodeOncePerSetting) {
    const QString asset = QStringLiteral("assets/models/silero_vad.onnx");
    const QString failed = QStringLiteral("[WhisperEngine] Failed to configure VAD");
    // Removes the asset and keeps its bytes, so that it can be put back for the second half of the
    // test.
    const QByteArray model = assets_.take(asset);
    ASSERT_TRUE(initialize());
    EXPECT_EQ(logCount(logs_, failed), 0);
    decodeOnce();
    decodeOnce();
    EXPECT_EQ(logCount(logs_, failed), 1);
    EXPECT_TRUE(logs_->lines.join(QLatin1Char('\n')).contains(QStringLiteral("Model file not found in assets: silero_vad.onnx")));
    // Two decodes but one attempt, and the failed attempt is counted by the hook. The second
    // decode must not read the asset again for a setting that has already failed.
    EXPECT_EQ(assetLoads_.value(asset), 1);
    EXPECT_EQ(countPrefix(fake_whisper::calls(), "full"), 2);
    EXPECT_TRUE(vadCalls().empty());

    assets_.insert(asset, model);
    // The threshold equals the default in force, so the values do not change. Storing a setting is
    // enough to allow another attempt, which brings the load count to 2: one failed, one
    // successful.
    runTask(engine().updateVadConfig(true, 0.4));
    decodeOnce();
    EXPECT_EQ(assetLoads_.value(asset), 2);
    EXPECT_EQ(vadCalls(), std::vector<std::string>{"vad 1 silero_vad.onnx 0.40"});
}

// Detection switched off while a decode waits for the model: the late preparation must not switch
// it back on.
TEST_F(AppWhisperEngine, APreparationFinishingAfterANewerSettingLeavesThatSetting) {
    ASSERT_TRUE(initialize());
    // The task starts here and asks for the model while detection is still on; it is awaited only
    // after the newer setting has been stored.
    auto decoding = engine().transcribeImportPcm(QByteArray(3200, '\0'), {});
    runTask(engine().updateVadConfig(false, 0.5));
    runTask(std::move(decoding));
    // Exactly one line: the outdated "vad 1" must not reach the host at all, neither after the
    // newer setting nor before it.
    EXPECT_EQ(vadCalls(), std::vector<std::string>{"vad 0 null 0.50"});
    EXPECT_EQ(countPrefix(fake_whisper::calls(), "full"), 1);
    EXPECT_FALSE(engine().currentVadState().enabled);
}

// Each case puts a file under the model's name before the engine looks, and each must end with the
// asset's bytes on disk; they differ in whether a copy was needed.
TEST_F(AppWhisperEngine, AForeignDetectionModelInTheWorkingFolderIsReplaced) {
    const QString path = dir_.filePath("tmp/silero_vad.onnx");
    struct Case {
        const char *name;
        QByteArray existing;
        bool copied;
    };
    // "ONNX" has the same four-byte length as "onnx", so comparing sizes would accept it and the
    // contents have to be compared. The last case shows that a matching file is left alone.
    for (const Case &c : {Case{"other_file", QByteArray("someone else's model"), true},
                          Case{"same_size_other_bytes", QByteArray("ONNX"), true}, Case{"the_asset", QByteArray("onnx"), false}}) {
        if (engine_) runTask(engine_->stop());
        // A new engine for each case, because one that has already prepared the model would not
        // look at the file again. The breadcrumbs are cleared for a like reason: the copy message
        // of an earlier case would otherwise answer for this one.
        engine_.reset();
        logs_->breadcrumbs.clear();
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << c.name;
        f.write(c.existing);
        f.close();
        ASSERT_TRUE(initialize()) << c.name;
        decodeOnce();
        QFile back(path);
        ASSERT_TRUE(back.open(QIODevice::ReadOnly)) << c.name;
        EXPECT_EQ(back.readAll(), QByteArray("onnx")) << c.name;
        EXPECT_EQ(logs_->contains(QStringLiteral("[WhisperEngine] Copied VAD model to silero_vad.onnx")), c.copied) << c.name;
        EXPECT_EQ(vadCalls().back(), "vad 1 silero_vad.onnx 0.40") << c.name;
    }
}

// Another local account can write to the shared temporary folder: a model planted there under the
// bundled name is never opened, with the program's own choice of folder. The planted files would
// fail the run (the host refuses any path inside that folder).
TEST_F(AppWhisperEngine, ModelsPlantedInTheSharedTemporaryFolderAreNeverOpened) {
    const QString shared = dir_.filePath("shared-tmp");
    QDir().mkpath(shared);
    const QByteArray previousTmp = qgetenv("TMPDIR");
    const QByteArray previousData = qgetenv("XDG_DATA_HOME");
    // On Unix QDir::tempPath() follows TMPDIR, and on Linux Qt's data location follows
    // XDG_DATA_HOME, so the engine's default choice is steered into this test's directory.
    qputenv("TMPDIR", shared.toUtf8());
    qputenv("XDG_DATA_HOME", dir_.filePath("data").toUtf8());
    // If the redirection had no effect, the planted files would lie where nobody looks and the
    // test would pass without proving anything.
    ASSERT_EQ(QDir(QDir::tempPath()).canonicalPath(), QDir(shared).canonicalPath());
    for (const char *name : {"ggml-small-q8_0.bin", "silero_vad.onnx"}) {
        QFile planted(QDir(shared).filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
        // The content starts with the same "lmgg" as the model assets, so a look at the first
        // bytes alone would take it for a model.
        planted.write("lmgg-planted");
    }
    fake_whisper::failInitFor("shared-tmp");

    rozi::test::WhisperScript h = hooks();
    // Asked for after the environment has changed, and it replaces the directory that hooks()
    // sets.
    h.workingDirectory = WhisperEngine::DefaultSurroundings().workingDirectory();  // as shipped
    const QString working = *h.workingDirectory;
    engine_ = std::make_unique<WhisperEngine>(rozi::test::scriptedWhisper(h));
    // The result is kept instead of checked at once, so that the environment is restored before
    // any of the checks below.
    const bool ok = initialize();
    if (ok) decodeOnce();
    qputenv("TMPDIR", previousTmp);
    qputenv("XDG_DATA_HOME", previousData);

    EXPECT_TRUE(ok) << engine().errorMessage().toStdString();
    // Canonical paths resolve symbolic links, so a working folder that merely linked to the shared
    // one would be caught.
    EXPECT_NE(QDir(working).canonicalPath(), QDir(shared).canonicalPath());
    // The mask picks the six group and other bits, and all of them must be clear; the owner's bits
    // are not looked at.
    EXPECT_EQ(QFile::permissions(working) & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                             QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther),
              QFileDevice::Permissions()) << "the working folder is owner-only";
    EXPECT_EQ(countPrefix(fake_whisper::calls(), "init ggml-small-q8_0.bin"), 1);
    EXPECT_TRUE(QFileInfo::exists(QDir(working).filePath("ggml-small-q8_0.bin")));
    EXPECT_TRUE(QFileInfo::exists(QDir(working).filePath("silero_vad.onnx")));
    QFile planted(QDir(shared).filePath("silero_vad.onnx"));
    ASSERT_TRUE(planted.open(QIODevice::ReadOnly));
    // The planted file is unchanged as well, so the engine did not write its own copy over it.
    EXPECT_EQ(planted.readAll(), QByteArray("lmgg-planted"));
}

// A base or small model the platform cannot provide fails the initialisation with the reason the
// session start recognises, before any context is made.
TEST_F(AppWhisperEngine, AModelThatCannotBeHadFailsWithItsReason) {
    rozi::test::WhisperScript h = hooks();
    QStringList asked;
    h.provideModel = [&asked](QString fileName) -> QCoro::Task<QString> {
        asked << fileName;
        throw SpeechModelUnavailable(QStringLiteral("Download failed integrity check"));
        // Never reached, but it is what makes the lambda a coroutine. Without it the exception
        // would leave the call itself, and not the returned task when it is awaited.
        co_return QString();
    };
    engine_ = std::make_unique<WhisperEngine>(rozi::test::scriptedWhisper(h));
    EXPECT_FALSE(initialize());
    // One request, by bare file name: after the refusal the engine neither asks again nor tries
    // another model.
    EXPECT_EQ(asked, QStringList{"ggml-small-q8_0.bin"});
    // The part before the colon is the fixed marker and the rest is the text of the thrown
    // exception, passed on unchanged.
    EXPECT_EQ(engine().errorMessage(), QStringLiteral("MODEL_UNAVAILABLE:Download failed integrity check"));
    EXPECT_EQ(countPrefix(fake_whisper::calls(), "init"), 0);
    EXPECT_EQ(engine().engineState(), SpeechEngineState::idle);
}

}  // namespace

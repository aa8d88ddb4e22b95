// The streaming engines and the event router against a scripted host speech SDK, on virtual time:
// chunking, bounded stops, the finalize payload, coverage evidence and resume seeding.
#include "fake_fluid_audio.h"

#include "runtime/clock.h"
#include "support/log_capture.h"
#include "support/host_streaming_surroundings_twin.h"
#include "support/run_task.h"
#include "features/capture/audio_manager.h"
#include "runtime/method_channel.h"
#include "features/speech/engines/nemotron_engine.h"
#include "features/speech/engines/nemotron_model_load_telemetry.h"
#include "features/speech/engines/parakeet_engine.h"
#include "core/transcript/transcript_turn_coalescer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using namespace std::chrono_literals;
using rozi::test::runTask;
using rozi::test::runTaskAdvancing;
using rozi::test::spinUntil;

namespace {

QVariantMap segment(const QString &text, double start, double end, QVariantList texts, QVariantList starts, QVariantList ends) {
    return {{"text", text}, {"startSec", start}, {"endSec", end}, {"tokenTexts", texts}, {"tokenStartsSec", starts}, {"tokenEndsSec", ends}};
}

class AppStreamingEngine : public ::testing::Test {
protected:
    void SetUp() override { FluidAudioEventRouter::instance().resetForTesting(); }
    void TearDown() override {
        host_.releaseHangs();
        QCoreApplication::processEvents();
        FluidAudioEventRouter::instance().resetForTesting();
    }

    rozi::test::HostStreamingScript hooks() {
        rozi::test::HostStreamingScript h;
        h.meetingLanguage = [this]() -> QCoro::Task<QString> { co_return language_; };
        h.autoDetectLanguage = [this] { return autoDetect_; };
        h.healthRecord = [this](const QString &kind, const QVariantMap &data) { health_.push_back({kind, data}); };
        return h;
    }

    // Runs a task while moving virtual time on in steps of 100 ms.
    template <typename T>
    T advancing(QCoro::Task<T> task) {
        return runTaskAdvancing(std::move(task), [&] { clock_->advance(100ms); }, 60s);
    }

    ScopedVirtualClock clock_;
    rozi::test::ScopedLogCapture logs_;
    FakeFluidAudio host_;
    AudioManager audio_;
    QString language_ = QStringLiteral("en");
    bool autoDetect_ = false;
    std::vector<std::pair<QString, QVariantMap>> health_;
};

TEST_F(AppStreamingEngine, AnEngineMadeWithoutSurroundingsIsRefused) {
    EXPECT_THROW(NemotronEngine(QStringLiteral("nemotron"), false, QStringLiteral("en/1120"), nullptr), std::invalid_argument);
    EXPECT_THROW(ParakeetEngine(std::shared_ptr<HostStreamingEngine::Surroundings>()), std::invalid_argument);
}

TEST_F(AppStreamingEngine, FramesBecomeChunksSentOneAtATime) {
    NemotronEngine engine(QStringLiteral("nemotron"), false, QStringLiteral("en/1120"), hooks());
    ASSERT_TRUE(runTask(engine.initialize()));
    runTask(engine.startTranscription(&audio_, std::nullopt, 4));
    for (int i = 0; i < 3; ++i) emit audio_.pcmFrame(QByteArray(10'000, char(i)));
    QCoreApplication::processEvents();
    EXPECT_TRUE(host_.callsOf("sendAudio").empty());
    emit audio_.pcmFrame(QByteArray(10'000, char(3)));
    ASSERT_TRUE(spinUntil([&] { return host_.callsOf("sendAudio").size() == 1; }));
    const auto send = host_.callsOf("sendAudio")[0];
    EXPECT_EQ(send.args.value("audio").toByteArray().size(), 35'840);
    EXPECT_EQ(send.args.value("sessionId").toString(), QStringLiteral("s1"));
    EXPECT_EQ(send.args.value("engineId").toString(), QStringLiteral("nemotron"));
    // The English engine never sends a language.
    EXPECT_FALSE(host_.callsOf("initialize")[0].args.contains("languageCode"));
    EXPECT_FALSE(host_.callsOf("createSession")[0].args.contains("languageCode"));

    // A normal stop sends the 4,160 buffered bytes before finalize, then destroys the session.
    advancing(engine.stop());
    const auto sends = host_.callsOf("sendAudio");
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[1].args.value("audio").toByteArray().size(), 4'160);
    ASSERT_EQ(host_.callsOf("destroySession").size(), 1u);
    EXPECT_EQ(host_.callsOf("destroySession")[0].args.value("resetReason").toString(), QStringLiteral("destroy"));
    EXPECT_EQ(engine.engineState(), SpeechEngineState::idle);
    // Frames after the stop are dropped.
    emit audio_.pcmFrame(QByteArray(40'000, 0));
    QCoreApplication::processEvents();
    EXPECT_EQ(host_.callsOf("sendAudio").size(), 2u);
}

TEST_F(AppStreamingEngine, FinalizeTimeoutUntrustsCoverageAndStillDestroys) {
    NemotronEngine engine(QStringLiteral("nemotron"), false, QStringLiteral("en/1120"), hooks());
    host_.setScript([](const QString &method, const QVariantMap &) -> FakeFluidAudio::Reply {
        if (method == "initialize") return {true};
        if (method == "createSession") return {QStringLiteral("s1")};
        if (method == "finalize") return {{}, {}, {}, true};
        return {};
    });
    ASSERT_TRUE(runTask(engine.initialize()));
    runTask(engine.startTranscription(&audio_, std::nullopt, 1));
    advancing(engine.stop());
    EXPECT_FALSE(engine.coverageTrusted());
    EXPECT_TRUE(engine.coverageUntrustReasons().contains(QStringLiteral("stop_finalize_timeout")));
    EXPECT_EQ(host_.callsOf("destroySession").size(), 1u);
    EXPECT_FALSE(engine.sessionId());
    EXPECT_FALSE(engine.cumulativeLiveFedAudioSeconds());  // this session's share could not be counted
    EXPECT_TRUE(logs_->contains(QStringLiteral("[NemotronEngine] finalize timed out after 0:00:15.000000; proceeding to destroySession")));
}

struct PayloadCase {
    const char *name;
    double tokenEndOverFed;  // the token's and segment's end minus liveFedAudioSeconds
    bool accepted;
};

class AppStreamingPayload : public AppStreamingEngine, public ::testing::WithParamInterface<PayloadCase> {};

TEST_P(AppStreamingPayload, TokensMustLieWithinTheFedAudio) {
    NemotronEngine engine(QStringLiteral("nemotron"), false, QStringLiteral("en/1120"), hooks());
    const double fed = 10.0;
    const double end = fed + GetParam().tokenEndOverFed;
    engine._applyTokenFinalizePayload(
        {{"liveFedAudioSeconds", fed},
         {"tokenTimedSegments", QVariantList{segment("Hello world", 9.0, end, {"Hello", " world"}, {9.0, 9.5}, {9.4, end})}}},
        true);
    EXPECT_EQ(engine.liveFedAudioSeconds(), fed);
    EXPECT_EQ(engine.committedSegments().size(), GetParam().accepted ? 1 : 0);
    if (!GetParam().accepted) {
        EXPECT_TRUE(logs_->contains(QStringLiteral("[NemotronTokenFinalize] payload rejected at segment 0: token time exceeds native coverage")));
    }
}

const PayloadCase kPayloads[] = {
    {"within_tolerance", 0.0000005, true},
    {"past_tolerance", 0.000002, false},
};
INSTANTIATE_TEST_SUITE_P(App, AppStreamingPayload, ::testing::ValuesIn(kPayloads),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AppStreamingEngine, PayloadIsAllOrNothing) {
    NemotronEngine engine(QStringLiteral("nemotron"), false, QStringLiteral("en/1120"), hooks());
    engine._applyTokenFinalizePayload(
        {{"liveFedAudioSeconds", 20.0},
         {"tokenTimedSegments", QVariantList{segment("a", 1, 2, {"a"}, {1.0}, {2.0}), segment("b c", 2, 3, {"b", "x"}, {2.0, 2.5}, {2.5, 3.0})}}},
        true);
    EXPECT_TRUE(engine.committedSegments().isEmpty());
    EXPECT_EQ(engine.liveFedAudioSeconds(), 20.0);
    EXPECT_TRUE(logs_->contains(QStringLiteral("payload rejected at segment 1: tokens do not reconstruct segment text")));

    engine._applyTokenFinalizePayload({{"liveFedAudioSeconds", 5.0}, {"tokenTimedSegments", QVariantList{}}}, true);
    EXPECT_TRUE(engine.committedSegments().isEmpty());
    EXPECT_EQ(engine.liveFedAudioSeconds(), 5.0);

    engine._applyTokenFinalizePayload({{"liveFedAudioSeconds", std::nan("")}}, true);
    EXPECT_FALSE(engine.liveFedAudioSeconds());
    EXPECT_TRUE(logs_->contains(QStringLiteral("[NemotronTokenFinalize] payload rejected: invalid liveFedAudioSeconds")));

    // Equal starts and a token 0.0000005 s before its segment pass.
    engine._applyTokenFinalizePayload(
        {{"liveFedAudioSeconds", 20.0},
         {"tokenTimedSegments", QVariantList{segment("a", 1, 2, {"a"}, {0.9999995}, {2.0}), segment("b", 1, 3, {"b"}, {1.0}, {3.0})}}},
        true);
    EXPECT_EQ(engine.committedSegments().size(), 2);
}

TEST_F(AppStreamingEngine, SilentParakeetHostStillLetsStopEndIdle) {
    ParakeetEngine engine(hooks());
    host_.setScript([](const QString &method, const QVariantMap &) -> FakeFluidAudio::Reply {
        if (method == "initialize") return {true};
        if (method == "createSession") return {QStringLiteral("p1")};
        return {{}, {}, {}, true};  // sendAudio, finalize and destroySession never answer
    });
    ASSERT_TRUE(runTask(engine.initialize()));
    runTask(engine.startTranscription(&audio_, std::nullopt, 1));
    for (int i = 0; i < 3; ++i) emit audio_.pcmFrame(QByteArray(16'000, 1));
    ASSERT_TRUE(spinUntil([&] { return host_.callsOf("sendAudio").size() == 1; }));
    EXPECT_TRUE(host_.callsOf("sendAudio")[0].args.keys() == (QStringList{"audio", "sessionId"}));
    const qint64 started = clock_->monotonicMs();
    advancing(engine.stop());
    EXPECT_EQ(engine.engineState(), SpeechEngineState::idle);
    EXPECT_FALSE(engine.sessionId());
    EXPECT_EQ(host_.callsOf("finalize").size(), 1u);
    EXPECT_EQ(host_.callsOf("destroySession").size(), 1u);
    // One 45 s window without progress, finalize 15 s and destroy 10 s at most.
    EXPECT_LE(clock_->monotonicMs() - started, (45 + 15 + 10) * 1000 + 500);
    EXPECT_EQ(engine.activeRequestCount(), 0);
}

TEST_F(AppStreamingEngine, LateCreateSessionIsReapedAndStartFails) {
    NemotronEngine engine(QStringLiteral("nemotron"), false, QStringLiteral("en/1120"), hooks());
    host_.setScript([](const QString &method, const QVariantMap &) -> FakeFluidAudio::Reply {
        if (method == "initialize") return {true};
        if (method == "createSession") return {QStringLiteral("late"), {}, 20s};
        return {};
    });
    ASSERT_TRUE(runTask(engine.initialize()));
    EXPECT_THROW(advancing(engine.startTranscription(&audio_, std::nullopt, 1)), TimeoutError);
    clock_->advance(10s);
    ASSERT_TRUE(spinUntil([&] { return host_.callsOf("destroySession").size() == 1; }));
    const auto destroy = host_.callsOf("destroySession")[0];
    EXPECT_EQ(destroy.args.value("sessionId").toString(), QStringLiteral("late"));
    EXPECT_EQ(destroy.args.value("resetReason").toString(), QStringLiteral("late-reaper"));
}

TEST_F(AppStreamingEngine, TenFailedSendsEndTheSession) {
    NemotronEngine engine(QStringLiteral("nemotron"), false, QStringLiteral("en/1120"), hooks());
    host_.setScript([](const QString &method, const QVariantMap &) -> FakeFluidAudio::Reply {
        if (method == "initialize") return {true};
        if (method == "createSession") return {QStringLiteral("s1")};
        if (method == "sendAudio") return {{}, QStringLiteral("SEND")};
        return {};
    });
    ASSERT_TRUE(runTask(engine.initialize()));
    runTask(engine.startTranscription(&audio_, std::nullopt, 1));
    QStringList failures;
    QObject::connect(&engine, &SpeechEngine::transcriptUpdateFailed, &engine, [&](const QString &e) { failures << e; });
    for (int i = 0; i < 12; ++i) emit audio_.pcmFrame(QByteArray(35'840, 1));
    ASSERT_TRUE(spinUntil([&] { return !failures.isEmpty(); }));
    EXPECT_EQ(host_.callsOf("sendAudio").size(), 10u);
    EXPECT_TRUE(engine.errorMessage().startsWith(QStringLiteral("SEND_AUDIO_FAILED: ")));
    EXPECT_EQ(engine.engineState(), SpeechEngineState::shuttingDown);
    EXPECT_TRUE(engine.coverageUntrustReasons().contains(QStringLiteral("terminal_streaming_failure")));
    advancing(engine.stop());
    EXPECT_EQ(engine.engineState(), SpeechEngineState::idle);
}

TEST_F(AppStreamingEngine, InitializeOutcomes) {
    // Multilingual with an unsupported meeting language never reaches the host.
    language_ = QStringLiteral("ca");
    auto multi = NemotronEngine::multilingual(hooks());
    EXPECT_FALSE(runTask(multi->initialize()));
    EXPECT_EQ(multi->initializeFailureReason(), QStringLiteral("unsupported_language"));
    EXPECT_EQ(multi->errorMessage(), QStringLiteral("Unsupported Nemotron language: ca (ca-ES)"));
    EXPECT_TRUE(host_.calls().empty());

    autoDetect_ = true;
    EXPECT_TRUE(runTask(multi->initialize()));
    EXPECT_EQ(host_.callsOf("initialize")[0].args.value("languageCode").toString(), QStringLiteral("auto"));

    host_.setScript([](const QString &method, const QVariantMap &) -> FakeFluidAudio::Reply {
        if (method == "initialize") return {QVariantMap{{"initialized", false}}};
        if (method == "lastInitializeMissingComponent") return {QStringLiteral("asr_missing")};
        return {};
    });
    NemotronEngine english(QStringLiteral("nemotron"), false, QStringLiteral("en/1120"), hooks());
    EXPECT_FALSE(runTask(english.initialize()));
    EXPECT_EQ(english.initializeFailureReason(), QStringLiteral("models_missing"));
    EXPECT_EQ(english.initializeMissingComponent(), QStringLiteral("asr_missing"));

    host_.setScript([](const QString &, const QVariantMap &) -> FakeFluidAudio::Reply { return {{}, QStringLiteral("LOAD")}; });
    EXPECT_FALSE(runTask(english.initialize()));
    EXPECT_EQ(english.initializeFailureReason(), QStringLiteral("load_failed"));
    EXPECT_EQ(english.engineState(), SpeechEngineState::idle);
}

TEST_F(AppStreamingEngine, RouterDeliversByEngineAndBroadcastsInterruptions) {
    NemotronEngine nemotron(QStringLiteral("nemotron"), false, QStringLiteral("en/1120"), hooks());
    ParakeetEngine parakeet(hooks());
    ASSERT_TRUE(runTask(nemotron.initialize()));
    ASSERT_TRUE(runTask(parakeet.initialize()));
    ASSERT_TRUE(spinUntil([&] { return host_.listening(); }));
    int nemotronInterruptions = 0;
    int parakeetInterruptions = 0;
    QObject::connect(&nemotron, &HostStreamingEngine::interrupted, &nemotron, [&](const auto &) { ++nemotronInterruptions; });
    QObject::connect(&parakeet, &HostStreamingEngine::interrupted, &parakeet, [&](const auto &) { ++parakeetInterruptions; });
    host_.pushEvent(QVariantMap{{"type", "interruption"}, {"phase", "began"}});
    host_.pushEvent(QVariantMap{{"type", "interruption"}, {"phase", "ended"}, {"engineId", "nemotron"}});
    host_.pushEvent(QVariantMap{{"type", "transcript_update"}, {"confirmed", "hello"}});
    ASSERT_TRUE(spinUntil([&] { return parakeet.transcriptOutput().startsWith(QStringLiteral("hello")); }));
    EXPECT_TRUE(nemotron.transcriptOutput().isEmpty());
    EXPECT_EQ(nemotronInterruptions, 2);
    EXPECT_EQ(parakeetInterruptions, 1);
    EXPECT_FALSE(nemotron.coverageTrusted());  // the interruption began

    // With Parakeet gone, an event without an engine id is dropped with the registered ids named.
    runTask(parakeet.stop());
    host_.pushEvent(QVariantMap{{"type", "transcript_update"}});
    ASSERT_TRUE(spinUntil([&] {
        return logs_->contains(QStringLiteral("[FluidAudioEventRouter] dropping \"transcript_update\" event: no handler for "
                                              "engineId \"parakeet\" (registered: [nemotron])"));
    }));
}

TEST_F(AppStreamingEngine, SeededTurnsComeFirstAndFreshOnesMoveAfterThem) {
    const TranscriptTurnList seeded{{0, "Speaker 1", "a", 0, 60, false}, {1, "Speaker 2", "b", 60, 120, false}};
    const TranscriptTurnList fresh{{0, "Speaker 1", "c", 5, 6, false}, {1, "Speaker 2", "d", 9, 10, false}};
    const auto joined = HostStreamingEngine::denseLiveLabels(fresh, seeded);
    ASSERT_EQ(joined.size(), 4);
    EXPECT_DOUBLE_EQ(joined[2].startTime, 125.0);
    EXPECT_DOUBLE_EQ(joined[3].startTime, 129.0);
    EXPECT_EQ(joined[2].speakerId, 2);
    EXPECT_EQ(joined[3].speakerId, 3);
    EXPECT_EQ(joined[3].speakerName, QStringLiteral("Speaker 4"));

    NemotronEngine engine(QStringLiteral("nemotron"), false, QStringLiteral("en/1120"), hooks());
    engine.seedResumeTurns({});
    EXPECT_EQ(engine.coverageUntrustReason(), QStringLiteral("resume_seeded_unknown_prefix"));
    EXPECT_TRUE(engine.transcriptOutput().isEmpty());
    for (int i = 0; i < 1500; ++i) engine._markCoverageUntrusted(QStringLiteral("r%1").arg(i % 3));
    EXPECT_EQ(engine.coverageUntrustCount(), 1000);
    EXPECT_EQ(engine.coverageUntrustReason(), QStringLiteral("resume_seeded_unknown_prefix"));
    EXPECT_EQ(engine.coverageUntrustReasons().size(), 4);
    int warnings = 0;
    for (const auto &l : logs_->lines) warnings += l.contains(QStringLiteral("coverage untrusted")) ? 1 : 0;
    EXPECT_LE(warnings, 1);

    const auto snapshot = engine.snapshotCommittedSegmentsForFinalize(false, false, true);
    EXPECT_TRUE(snapshot.committedSegments().isEmpty());
    runTask(engine.clearTranscriptBuffers());
    EXPECT_TRUE(engine.coverageTrusted());
    EXPECT_EQ(snapshot.coverageUntrustCount(), 1000);  // the snapshot does not follow the engine
}

}  // namespace

namespace {

class AppNemotronLoadTelemetry : public ::testing::Test {
protected:
    void SetUp() override {
        NemotronModelLoadTelemetry::deviceInfo = [] { return NemotronModelLoadTelemetry::DeviceInfo{"Mac15,3", "macOS 15.1.0"}; };
        NemotronModelLoadTelemetry::emitRecord = [this](const QString &m, const NemotronModelLoadTelemetry::Attributes &a) {
            records_.push_back({m, a});
        };
    }
    void TearDown() override {
        NemotronModelLoadTelemetry::deviceInfo = {};
        NemotronModelLoadTelemetry::emitRecord = {};
    }
    static std::function<QCoro::Task<QVariant>()> answering(QVariant value) {
        return [value]() -> QCoro::Task<QVariant> { return answer(value); };
    }
    static QCoro::Task<QVariant> answer(QVariant value) { co_return value; }
    static QCoro::Task<QVariant> fail(QVariant details) {
        throw PlatformException(QStringLiteral("LOAD"), QStringLiteral("no model"), details);
        co_return QVariant();
    }
    std::vector<std::pair<QString, NemotronModelLoadTelemetry::Attributes>> records_;
};

TEST_F(AppNemotronLoadTelemetry, RecordsOnlyNemotronLoadsWithTheHostTimingsThatPass) {
    EXPECT_EQ(runTask(NemotronModelLoadTelemetry::measure("whisper", answering(true))), QVariant(true));
    EXPECT_TRUE(records_.empty());

    EXPECT_EQ(runTask(NemotronModelLoadTelemetry::measure("nemotron", answering(true))), QVariant(true));
    ASSERT_EQ(records_.size(), 1u);
    EXPECT_EQ(records_[0].first, QStringLiteral("nemotron.model_load"));
    EXPECT_EQ(records_[0].second.size(), 4u);
    EXPECT_EQ(std::get<QString>(records_[0].second.at("nemotron.hardware_model")), QStringLiteral("Mac15,3"));

    const QVariantMap host{{"initialized", true}, {"asrLoadMs", 0}, {"streamingDiarizerLoadMs", -5},
                           {"lifecycleQueueWaitMs", 3.5}, {"reusedManager", true}, {"encoder", "v2"}};
    runTask(NemotronModelLoadTelemetry::measure("nemotron", answering(host)));
    runTask(NemotronModelLoadTelemetry::measure("nemotron_multilingual", answering(host)));
    const auto &english = records_[1].second;
    EXPECT_EQ(std::get<qint64>(english.at("nemotron.asr_load_ms")), 0);
    EXPECT_FALSE(english.contains("nemotron.streaming_diarizer_load_ms"));
    EXPECT_FALSE(english.contains("nemotron.lifecycle_queue_wait_ms"));
    EXPECT_TRUE(std::get<bool>(english.at("nemotron.reused_manager")));
    EXPECT_FALSE(english.contains("nemotron.encoder"));
    EXPECT_EQ(std::get<QString>(records_[2].second.at("nemotron_multilingual.encoder")), QStringLiteral("v2"));
}

TEST_F(AppNemotronLoadTelemetry, FailedLoadIsRecordedAndRethrown) {
    std::function<QCoro::Task<QVariant>()> load = [] { return fail(QVariantMap{{"asrLoadMs", 1200}}); };
    try {
        runTask(NemotronModelLoadTelemetry::measure("nemotron", load));
        ADD_FAILURE() << "the load's failure must reach the caller";
    } catch (const PlatformException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("LOAD"));
    }
    ASSERT_EQ(records_.size(), 1u);
    EXPECT_EQ(std::get<qint64>(records_[0].second.at("nemotron.asr_load_ms")), 1200);
}

}  // namespace

namespace {

TEST_F(AppStreamingEngine, DownloadsAndInstallChecksNeverFail) {
    NemotronEngine engine(QStringLiteral("nemotron_multilingual"), true, QStringLiteral("multilingual/1120"), hooks());
    host_.setScript([](const QString &method, const QVariantMap &) -> FakeFluidAudio::Reply {
        if (method == "isModelDownloaded") return {{}, QStringLiteral("BROKEN")};
        if (method == "downloadModel") return {{}, QStringLiteral("NETWORK")};
        return {};
    });
    EXPECT_FALSE(runTask(engine.isModelDownloaded()));
    EXPECT_TRUE(logs_->contains(QStringLiteral("[NemotronEngine] isModelDownloaded failed: ")));
    runTask(engine.downloadModel(true));
    EXPECT_FALSE(engine.isDownloading());
    EXPECT_EQ(engine.errorMessage(), QStringLiteral("scripted failure"));
    const auto download = host_.callsOf("downloadModel").at(0).args;
    EXPECT_EQ(download.value("variant").toString(), QStringLiteral("multilingual/1120"));
    EXPECT_EQ(download.value("chunkMs").toInt(), 1120);
    EXPECT_TRUE(download.value("filesOnly").toBool());
    EXPECT_FALSE(download.contains("requestId"));
    EXPECT_THROW(runTask(engine.modelDownloadDirectory()), std::exception);

    // Parakeet asks without arguments; a second download while one runs sends nothing.
    host_.setScript([](const QString &method, const QVariantMap &) -> FakeFluidAudio::Reply {
        if (method == "downloadModel") return {{}, {}, {}, true};
        return {true};
    });
    ParakeetEngine parakeet(hooks());
    EXPECT_TRUE(runTask(parakeet.isModelDownloaded()));
    auto first = parakeet.downloadModel();
    ASSERT_TRUE(spinUntil([&] { return host_.callsOf("downloadModel").size() == 2; }));
    runTask(parakeet.downloadModel());
    EXPECT_EQ(host_.callsOf("downloadModel").size(), 2u);
    EXPECT_TRUE(logs_->contains(QStringLiteral("[ParakeetEngine] downloadModel called while a download is already in flight; ignoring")));
    host_.releaseHangs();
    runTask(std::move(first));
    EXPECT_FALSE(parakeet.isDownloading());
}

}  // namespace

namespace {

struct SpeakerPayloadCase {
    const char *name;
    QVariant value;
    std::optional<int> count;
    const char *log;
};

class AppOfflineSpeakerPayload : public ::testing::TestWithParam<SpeakerPayloadCase> {
protected:
    rozi::test::ScopedLogCapture logs_;
};

TEST_P(AppOfflineSpeakerPayload, RejectedWholeAtTheFirstBadEntry) {
    const auto parsed = HostStreamingEngine::_parseOfflineSpeakerSegments(GetParam().value);
    EXPECT_EQ(parsed.has_value(), GetParam().count.has_value());
    if (parsed) EXPECT_EQ(parsed->size(), *GetParam().count);
    if (GetParam().log) EXPECT_TRUE(logs_->contains(QString::fromUtf8(GetParam().log)));
}

QVariantMap seg(QVariant id, QVariant start, QVariant end) { return {{"speakerId", id}, {"startTime", start}, {"endTime", end}}; }

const SpeakerPayloadCase kSpeakerPayloads[] = {
    {"valid_whole_double_speaker", QVariantList{seg(0, 0.0, 1.0), seg(2.0, 1.0, 1.0)}, 2, nullptr},
    {"fractional_speaker", QVariantList{seg(0, 0.0, 1.0), seg(1.5, 1.0, 2.0)}, std::nullopt,
     "[NemotronTokenFinalize] speaker payload rejected at index 1: speaker id is invalid"},
    {"negative_speaker", QVariantList{seg(-1, 0.0, 1.0)}, std::nullopt, "speaker id is invalid"},
    {"speaker_past_exact_integers", QVariantList{seg(1e19, 0.0, 1.0)}, std::nullopt, "speaker id is invalid"},
    {"largest_exact_speaker", QVariantList{seg(9007199254740991.0, 0.0, 1.0)}, 1, nullptr},
    {"reversed_range", QVariantList{seg(0, 3.0, 2.0)}, std::nullopt, "time range is invalid"},
    {"text_field", QVariantList{seg("0", 0.0, 1.0)}, std::nullopt, "fields have invalid types"},
    {"not_a_map", QVariantList{QVariant(3)}, std::nullopt, "entry is not a map"},
    {"empty_list", QVariantList{}, std::nullopt, nullptr},
};
INSTANTIATE_TEST_SUITE_P(App, AppOfflineSpeakerPayload, ::testing::ValuesIn(kSpeakerPayloads),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AppOfflineSpeakerTurns, AdjacentTurnsOfOneSpeakerJoin) {
    const TranscriptTurnList turns{{2, "Speaker 3", "Hello", 0, 1, false},
                                   {2, "Speaker 3", "world", 1, 2, false},
                                   {2, "Speaker 3", ", again", 2, 3, false},
                                   {-2, "", "gap", 3, 4, true},
                                   {-1, "", "x", 4, 5, false},
                                   {1, "Speaker 2", "Bye", 5, 6, false}};
    const auto merged = HostStreamingEngine::mergeAdjacentNemotronTokenFinalizeTurns(turns);
    ASSERT_EQ(merged.size(), 2);
    EXPECT_EQ(merged[0].text, QStringLiteral("Hello world, again gap x"));
    EXPECT_DOUBLE_EQ(merged[0].endTime, 5.0);
    EXPECT_FALSE(merged[0].isTimingGap);
    // A turn without a speaker at the very start stays on its own.
    EXPECT_EQ(HostStreamingEngine::mergeAdjacentNemotronTokenFinalizeTurns({{-1, "", "a", 0, 1, false}, {0, "", "b", 1, 2, false}}).size(), 2);
}

TEST_F(AppStreamingEngine, OfflineDiarizationAnswersAreCheckedAndRenumbered) {
    NemotronEngine engine(QStringLiteral("nemotron"), false, QStringLiteral("en/1120"), hooks());
    EXPECT_FALSE(runTask(engine.offlineRediarize("/rec.wav", {})));
    EXPECT_TRUE(host_.calls().empty());

    const QVariantList hostTurns{QVariantMap{{"speakerId", 5}, {"speakerName", ""}, {"text", "a"}, {"startTime", 0.0}, {"endTime", 1.0}},
                                 QVariantMap{{"speakerId", 2}, {"speakerName", ""}, {"text", "b"}, {"startTime", 1.0}, {"endTime", 2.0}},
                                 QVariantMap{{"speakerId", 5}, {"speakerName", ""}, {"text", "c"}, {"startTime", 2.0}, {"endTime", 3.0}}};
    host_.setScript([hostTurns](const QString &method, const QVariantMap &) -> FakeFluidAudio::Reply {
        if (method == "nemotronOfflineRediarize") return {QVariantMap{{"turns", hostTurns}}};
        if (method == "offlineDiarize") return {QVariantMap{{"transcript", "t"}}};
        return {};
    });
    const auto result = runTask(engine.offlineRediarize("/rec.wav", {{0, "", "a b c", 0, 3, false}}));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->transcript, QString());
    ASSERT_EQ(result->turns.size(), 3);
    EXPECT_EQ(result->turns[0].speakerId, 0);
    EXPECT_EQ(result->turns[1].speakerId, 1);
    EXPECT_EQ(result->turns[2].speakerName, QStringLiteral("Speaker 1"));
    EXPECT_EQ(host_.callsOf("nemotronOfflineRediarize")[0].args.value("turns").toList().size(), 1);

    ParakeetEngine parakeet(hooks());
    const auto diarized = runTask(parakeet.offlineDiarize("/rec.wav", "en"));
    ASSERT_TRUE(diarized);  // no turns is still an answer for Parakeet
    EXPECT_EQ(diarized->transcript, QStringLiteral("t"));
    EXPECT_TRUE(diarized->turns.isEmpty());
    EXPECT_EQ(host_.callsOf("offlineDiarize")[0].args.keys(), (QStringList{"audioFilePath", "language"}));
}

QVariantMap speakerSpan(qint64 speaker, double start, double end) {
    return {{"speakerId", speaker}, {"startTime", start}, {"endTime", end}};
}

// Two committed segments whose tokens rebuild their texts.
const QList<CommittedSegment> kCommitted{
    {QStringLiteral("Hello there."), 0.0, 2.0, {{" Hello", 0.0, 1.0}, {" there.", 1.0, 2.0}}},
    {QStringLiteral("Yes, I see."), 2.0, 5.0, {{" Yes,", 2.0, 3.0}, {" I", 3.0, 4.0}, {" see.", 4.0, 5.0}}},
};

TEST_F(AppStreamingEngine, RediarizedSegmentsTakeTheHostsSpeakersWordByWord) {
    NemotronEngine engine(QStringLiteral("nemotron"), false, QStringLiteral("en/1120"), hooks());
    EXPECT_FALSE(runTask(engine.rediarizeCommittedSegments("/rec.wav", {})));
    EXPECT_TRUE(host_.calls().empty());

    // Raw speakers 5, 2, 5: dense 0, 1, 0 by first appearance; "I" is uncovered and bracketed
    // between 2 (ends 0 s before it) and 5 (starts 0.5 s after it).
    host_.setScript([](const QString &method, const QVariantMap &) -> FakeFluidAudio::Reply {
        if (method != "nemotronOfflineRediarize") return {};
        return {QVariantMap{{"speakers", QVariantList{speakerSpan(5, 0.0, 2.0), speakerSpan(2, 2.0, 3.0), speakerSpan(5, 4.5, 5.0)}}}};
    });
    QList<HostStreamingEngine::RawSpeakerSegment> raw;
    QHash<qint64, qint64> remap;
    std::optional<HostStreamingEngine::DiarizedTranscript> handed;
    const auto result = runTask(engine.rediarizeCommittedSegments(
        "/rec.wav", kCommitted,
        [&](const QList<HostStreamingEngine::RawSpeakerSegment> &r, const QHash<qint64, qint64> &m,
            const HostStreamingEngine::DiarizedTranscript &d) {
            raw = r;
            remap = m;
            handed = d;
        }));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->turns.size(), 3);
    EXPECT_EQ(result->turns[0].text, QStringLiteral("Hello there."));
    EXPECT_EQ(result->turns[0].speakerName, QStringLiteral("Speaker 1"));
    EXPECT_EQ(result->turns[1].text, QStringLiteral("Yes, I"));
    EXPECT_EQ(result->turns[1].speakerId, 1);
    EXPECT_EQ(result->turns[2].text, QStringLiteral("see."));
    EXPECT_EQ(result->turns[2].speakerId, 0);
    EXPECT_EQ(result->transcript, TranscriptTurnCoalescer::toLabeledText(result->turns));

    // The host was sent one unlabelled turn per committed segment.
    const QVariantList sent = host_.callsOf("nemotronOfflineRediarize")[0].args.value("turns").toList();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[1].toMap().value("speakerId").toInt(), -1);
    EXPECT_EQ(sent[1].toMap().value("text").toString(), QStringLiteral("Yes, I see."));
    EXPECT_DOUBLE_EQ(sent[1].toMap().value("startTime").toDouble(), 2.0);

    // The callback sees the spans as received, the remap and the same result.
    ASSERT_EQ(raw.size(), 3);
    EXPECT_EQ(raw[1], (HostStreamingEngine::RawSpeakerSegment{2.0, 3.0, 2}));
    EXPECT_EQ(remap, (QHash<qint64, qint64>{{5, 0}, {2, 1}}));
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->turns, result->turns);
    EXPECT_EQ(handed->transcript, result->transcript);
}

TEST_F(AppStreamingEngine, ACallbackThatThrowsLeavesTheRediarizedResult) {
    NemotronEngine engine(QStringLiteral("nemotron"), false, QStringLiteral("en/1120"), hooks());
    host_.setScript([](const QString &, const QVariantMap &) -> FakeFluidAudio::Reply {
        return {QVariantMap{{"speakers", QVariantList{speakerSpan(0, 0.0, 5.0)}}}};
    });
    const auto plain = runTask(engine.rediarizeCommittedSegments("/rec.wav", kCommitted));
    const auto thrown = runTask(engine.rediarizeCommittedSegments(
        "/rec.wav", kCommitted,
        [](const auto &, const auto &, const auto &) { throw std::runtime_error("scoring failed"); }));
    ASSERT_TRUE(plain && thrown);
    EXPECT_EQ(thrown->turns, plain->turns);
    EXPECT_EQ(thrown->transcript, plain->transcript);
    EXPECT_TRUE(logs_->contains(QStringLiteral("[SourceEvidence] token callback unavailable (std::runtime_error)")));
}

struct RediarizeFailureCase {
    const char *name;
    FakeFluidAudio::Reply reply;
    const char *log;  // expected in the log, when any
};

class AppRediarizeFailure : public AppStreamingEngine, public ::testing::WithParamInterface<RediarizeFailureCase> {};

TEST_P(AppRediarizeFailure, GivesNoneAndKeepsTheLiveLabels) {
    NemotronEngine engine(QStringLiteral("nemotron"), false, QStringLiteral("en/1120"), hooks());
    const FakeFluidAudio::Reply reply = GetParam().reply;
    host_.setScript([reply](const QString &, const QVariantMap &) { return reply; });
    EXPECT_FALSE(runTask(engine.rediarizeCommittedSegments("/rec.wav", kCommitted)));
    EXPECT_EQ(host_.callsOf("nemotronOfflineRediarize").size(), 1u);
    if (GetParam().log) EXPECT_TRUE(logs_->contains(QString::fromUtf8(GetParam().log)));
}

const RediarizeFailureCase kRediarizeFailures[] = {
    {"no_answer", {}, nullptr},
    {"no_speakers", {QVariantMap{{"transcript", "t"}}}, nullptr},
    {"empty_speakers", {QVariantMap{{"speakers", QVariantList{}}}}, nullptr},
    {"one_bad_span_rejects_all", {QVariantMap{{"speakers", QVariantList{speakerSpan(0, 0, 2), speakerSpan(1, 3, 2)}}}},
     "[NemotronTokenFinalize] speaker payload rejected at index 1: time range is invalid"},
    // Speech before 20 s, the only speaker after 30 s: nothing overlaps or brackets within 10 s.
    {"no_token_gets_a_speaker", {QVariantMap{{"speakers", QVariantList{speakerSpan(0, 30, 40)}}}}, nullptr},
    {"not_a_map", {QVariant(QStringLiteral("busy"))}, "[NemotronEngine] rediarizeCommittedSegments failed"},
    {"host_error", {QVariant(), QStringLiteral("diarizer_failed")}, "[NemotronEngine] rediarizeCommittedSegments failed"},
};
INSTANTIATE_TEST_SUITE_P(App, AppRediarizeFailure, ::testing::ValuesIn(kRediarizeFailures),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

// ---- whole-file transcription ----------------------------------------------------------------------

namespace {

QVariantList hostFileTurns() {
    return {QVariantMap{{"speakerId", 3}, {"speakerName", ""}, {"text", "hello"}, {"startTime", 0.0}, {"endTime", 1.0}},
            QVariantMap{{"speakerId", 1}, {"speakerName", ""}, {"text", "hi"}, {"startTime", 1.0}, {"endTime", 2.0}}};
}

}  // namespace

TEST_F(AppStreamingEngine, AWholeFileIsTranscribedWithProgressMemoryAndRenumberedSpeakers) {
    std::unique_ptr<NemotronEngine> engine = NemotronEngine::multilingual(hooks());
    autoDetect_ = true;
    host_.setScript([](const QString &method, const QVariantMap &) -> FakeFluidAudio::Reply {
        if (method != "nemotronTranscribeFile") return {};
        QVariantMap answer{{"transcript", "hello hi"}, {"turns", hostFileTurns()}, {"detectedLanguage", "de"},
                           {"diarizationOutcome", "ok"}, {"peakPhase", "diarizer"}, {"peakFootprintMb", 1234}, {"minAvailableMb", 777}};
        return {answer, {}, 5s};
    });
    std::vector<std::pair<QString, double>> progress;
    QCoro::Task<std::optional<NemotronEngine::FileTranscript>> task = engine->transcribeFile(
        "/rec/meeting.m4a", [&progress](const QString &phase, double seconds) { progress.push_back({phase, seconds}); }, std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return host_.listening() && host_.callsOf("nemotronTranscribeFile").size() == 1; }));
    EXPECT_TRUE(engine->lastFullFileMemorySummary().isEmpty()) << "nothing while the request runs";
    host_.pushEvent(QVariantMap{{"type", "import_progress"}, {"engineId", "nemotron_multilingual"}, {"memoryOnly", true},
                                {"memoryPhase", "load"}, {"footprintMb", 400}, {"availableMb", 9000}});
    host_.pushEvent(QVariantMap{{"type", "import_progress"}, {"engineId", "nemotron_multilingual"}, {"phase", "asr"}, {"processedSeconds", 12.5}});
    host_.pushEvent(QVariantMap{{"type", "import_progress"}, {"engineId", "nemotron_multilingual"}});
    ASSERT_TRUE(spinUntil([&] { return progress.size() == 2; }));
    const auto result = advancing(std::move(task));

    const auto call = host_.callsOf("nemotronTranscribeFile")[0];
    EXPECT_EQ(call.args, (QVariantMap{{"engineId", "nemotron_multilingual"}, {"audioFilePath", "/rec/meeting.m4a"}, {"languageCode", "auto"}}));
    EXPECT_EQ(progress, (std::vector<std::pair<QString, double>>{{"asr", 12.5}, {"transcribing", 0.0}}));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->transcript, QStringLiteral("hello hi"));
    EXPECT_EQ(result->detectedLanguage, QStringLiteral("de"));
    ASSERT_EQ(result->turns.size(), 2);
    EXPECT_EQ(result->turns[0].speakerId, 0);
    EXPECT_EQ(result->turns[1].speakerId, 1);
    EXPECT_EQ(engine->detectedLanguage(), QStringLiteral("de")) << "published in auto mode";
    const QVariantMap summary = engine->lastFullFileMemorySummary();
    EXPECT_EQ(summary.value("fullFilePeakFootprintMb").toLongLong(), 1230);
    EXPECT_EQ(summary.value("fullFilePeakPhase").toString(), QStringLiteral("diarizer"));
    EXPECT_EQ(summary.value("fullFileMinAvailableMb").toLongLong(), 780);

    // Progress after the request has ended reaches nobody.
    host_.pushEvent(QVariantMap{{"type", "import_progress"}, {"engineId", "nemotron_multilingual"}, {"phase", "late"}});
    QCoreApplication::processEvents();
    EXPECT_EQ(progress.size(), 2u);
}

struct FileLanguageCase {
    const char *name;
    bool multilingual;
    bool autoDetect;
    std::optional<QString> override;
    std::optional<QString> sent;  // the request's languageCode; nullopt = no key
    bool called;
    QString errorMessage;
};

class AppFileLanguage : public AppStreamingEngine, public ::testing::WithParamInterface<FileLanguageCase> {};

TEST_P(AppFileLanguage, TheRequestCarriesTheResolvedLanguageOrIsNotSent) {
    const auto &c = GetParam();
    autoDetect_ = c.autoDetect;
    language_ = QStringLiteral("fr");
    std::unique_ptr<NemotronEngine> engine = c.multilingual ? NemotronEngine::multilingual(hooks())
                                                            : std::make_unique<NemotronEngine>(QStringLiteral("nemotron"), false,
                                                                                               QStringLiteral("en/1120"), hooks());
    host_.setScript([](const QString &method, const QVariantMap &) -> FakeFluidAudio::Reply {
        if (method == "nemotronTranscribeFile") return {QVariantMap{{"turns", QVariantList{}}}};
        return {};
    });
    const auto result = runTask(engine->transcribeFile("/rec/a.wav", {}, c.override));
    const auto calls = host_.callsOf("nemotronTranscribeFile");
    ASSERT_EQ(calls.size(), c.called ? 1u : 0u);
    EXPECT_EQ(bool(result), c.called);
    if (c.called) {
        EXPECT_EQ(calls[0].args.contains("languageCode"), bool(c.sent));
        if (c.sent) EXPECT_EQ(calls[0].args.value("languageCode").toString(), *c.sent);
        EXPECT_EQ(result->transcript, QString()) << "a missing transcript reads as empty";
    }
    EXPECT_EQ(engine->errorMessage(), c.errorMessage);
    if (!c.errorMessage.isEmpty()) EXPECT_TRUE(logs_->contains(QStringLiteral("[NemotronEngine] ") + c.errorMessage));
}

const FileLanguageCase kFileLanguages[] = {
    {"english_ignores_override", false, false, QStringLiteral("de"), std::nullopt, true, {}},
    {"multilingual_override", true, false, QStringLiteral("de"), QStringLiteral("de-DE"), true, {}},
    {"multilingual_meeting_language", true, false, std::nullopt, QStringLiteral("fr-FR"), true, {}},
    {"multilingual_empty_override_auto", true, true, QString(), QStringLiteral("auto"), true, {}},
    {"multilingual_unsupported_override", true, false, QStringLiteral("xx"), std::nullopt, false,
     QStringLiteral("Unsupported Nemotron language: xx (xx)")},
};
INSTANTIATE_TEST_SUITE_P(App, AppFileLanguage, ::testing::ValuesIn(kFileLanguages),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AppStreamingEngine, WholeFileAnswersAreCheckedAndAMissingSpeakerLabelIsReported) {
    std::vector<std::pair<QString, std::map<QString, QString>>> reported;
    auto h = hooks();
    h.appLifecycleState = [] { return QStringLiteral("paused"); };
    h.structuredWarning = [&reported](const QString &message, const std::map<QString, QString> &attributes) {
        reported.push_back({message, attributes});
    };
    NemotronEngine engine(QStringLiteral("nemotron"), false, QStringLiteral("en/1120"), h);
    QVariant answer;
    std::optional<QString> hostError;
    host_.setScript([&](const QString &method, const QVariantMap &) -> FakeFluidAudio::Reply {
        if (method == "nemotronTranscribeFile") return {answer, hostError};
        return {};
    });

    // No speaker labels: one warning and one structured warning, and the text is used all the same.
    answer = QVariantMap{{"transcript", "hello hi"}, {"turns", hostFileTurns()}, {"detectedLanguage", "en"},
                         {"diarizationOutcome", "no_segments"}, {"diarizationSegmentCount", 0}, {"labeledTurnCount", 0}};
    const auto unlabeled = runTask(engine.transcribeFile("/rec/a.wav", {}, std::nullopt));
    ASSERT_TRUE(unlabeled);
    EXPECT_EQ(unlabeled->turns.size(), 2);
    EXPECT_EQ(unlabeled->detectedLanguage, QStringLiteral("en"));
    EXPECT_TRUE(engine.detectedLanguage().isEmpty()) << "published only for an automatic request";
    const QString text = QStringLiteral("[NemotronImport] no speaker labels (outcome=no_segments, segments=0, labeledTurns=0, "
                                        "engine=nemotron, appLifecycleAtReport=paused)");
    EXPECT_TRUE(logs_->contains(text));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].first, text);
    EXPECT_EQ(reported[0].second, (std::map<QString, QString>{{"feature", "import_diarization"},
                                                              {"import_diarization.outcome", "no_segments"},
                                                              {"import_diarization.segments", "0"},
                                                              {"import_diarization.labeled_turns", "0"},
                                                              {"import_diarization.engine", "nemotron"},
                                                              {"import_diarization.app_lifecycle_at_report", "paused"}}));

    // Answers that give none: no turns, a wrong type, a bad turn, a host error. Each is logged; the
    // memory summary still belongs to the request that just ended.
    struct Bad {
        const char *name;
        QVariant answer;
        std::optional<QString> error;
        const char *logged;  // nullptr: no error line
    };
    const Bad bad[] = {
        {"no_turns", QVariantMap{{"transcript", "t"}, {"peakFootprintMb", 100}, {"peakPhase", "asr"}}, {}, nullptr},
        {"transcript_not_text", QVariantMap{{"transcript", 5}, {"turns", hostFileTurns()}}, {}, "transcript is not text"},
        {"turn_not_a_map", QVariantMap{{"turns", QVariantList{42}}}, {}, "a turn is not a map"},
        {"turn_text_lone_surrogate", QVariantMap{{"turns", QVariantList{QVariantMap{{"text", QString(QChar(0xD800))}}}}}, {},
         "a turn is not valid text"},
        {"count_not_integer", QVariantMap{{"turns", hostFileTurns()}, {"diarizationOutcome", "ok"}, {"labeledTurnCount", "two"}}, {},
         "labeledTurnCount is not an integer"},
        {"host_error", {}, QStringLiteral("IMPORT_FAILED"), "scripted failure"},
    };
    for (const Bad &b : bad) {
        answer = b.answer;
        hostError = b.error;
        logs_->breadcrumbs.clear();
        EXPECT_FALSE(runTask(engine.transcribeFile("/rec/a.wav", {}, std::nullopt))) << b.name;
        if (b.logged) EXPECT_TRUE(logs_->contains(QStringLiteral("[NemotronEngine] transcribeFile failed: ") + b.logged)) << b.name;
        else EXPECT_FALSE(logs_->contains(QStringLiteral("transcribeFile failed"))) << b.name;
    }
    EXPECT_EQ(reported.size(), 1u);
    hostError.reset();
    answer = QVariantMap{{"turns", QVariantList{}}, {"peakFootprintMb", 100}, {"peakPhase", "asr"}};
    ASSERT_TRUE(runTask(engine.transcribeFile("/rec/a.wav", {}, std::nullopt)));
    EXPECT_EQ(engine.lastFullFileMemorySummary().value("fullFilePeakFootprintMb").toLongLong(), 100);
}

TEST_F(AppStreamingEngine, CancellingAnImportAsksTheHostAndOnlyWarnsOnFailure) {
    NemotronEngine engine(QStringLiteral("nemotron"), false, QStringLiteral("en/1120"), hooks());
    runTask(engine.cancelImport());
    ASSERT_EQ(host_.callsOf("nemotronCancelImport").size(), 1u);
    host_.setScript([](const QString &, const QVariantMap &) -> FakeFluidAudio::Reply { return {{}, QStringLiteral("BUSY")}; });
    runTask(engine.cancelImport());
    EXPECT_TRUE(logs_->contains(QStringLiteral("[NemotronEngine] cancelImport failed: scripted failure")));

    const std::pair<QVariantMap, bool> overrides[] = {
        {{}, true}, {{{"autoDetectLanguage", true}}, false}, {{{"autoDetectLanguage", "true"}}, true}, {{{"autoDetectLanguage", false}}, true}};
    for (const auto &[config, use] : overrides) EXPECT_EQ(NemotronEngine::shouldUseImportLanguageOverride(config), use) << config.size();
}

// ---- model download under a control ------------------------------------------------------------

namespace {

template <typename E>
bool failsWith(QCoro::Task<void> task, std::function<bool(const E &)> check = {}) {
    try {
        runTask(std::move(task));
    } catch (const E &e) {
        return !check || check(e);
    } catch (...) {
        return false;
    }
    return false;
}

}  // namespace

TEST_F(AppStreamingEngine, APausedDownloadResumesAsANewAttemptAndACancelWhilePausedEndsIt) {
    NemotronEngine engine(QStringLiteral("nemotron"), false, QStringLiteral("en/1120"), hooks());
    int downloads = 0;
    host_.setScript([&downloads](const QString &method, const QVariantMap &) -> FakeFluidAudio::Reply {
        if (method == "downloadModel") return ++downloads == 1 ? FakeFluidAudio::Reply{{}, {}, {}, true} : FakeFluidAudio::Reply{};
        if (method == "isModelDownloaded") return {true};
        return {};
    });
    auto control = SpeechModelDownloadControl::create();
    QCoro::Task<void> download = engine.downloadModel(control, true);
    ASSERT_TRUE(spinUntil([&] { return host_.callsOf("downloadModel").size() == 1; }));
    EXPECT_TRUE(engine.isDownloading());
    const QVariantMap first = host_.callsOf("downloadModel")[0].args;
    const QString firstId = first.value("requestId").toString();
    EXPECT_TRUE(firstId.startsWith("nemotron-"));
    EXPECT_EQ(engine.currentDownloadRequestId(), firstId);
    EXPECT_EQ(first, (QVariantMap{{"engineId", "nemotron"}, {"variant", "en/1120"}, {"chunkMs", 1120}, {"requestId", firstId}, {"filesOnly", true}}));

    // The pause stops the attempt on the host and returns once the host's call came back.
    QCoro::Task<void> pausing = control->pause();
    ASSERT_TRUE(spinUntil([&] {
        clock_->advance(1ms);  // the control stops on a later turn of the loop
        return host_.callsOf("pauseModelDownload").size() == 1;
    }));
    EXPECT_EQ(host_.callsOf("pauseModelDownload")[0].args, (QVariantMap{{"engineId", "nemotron"}, {"requestId", firstId}}));
    host_.releaseHangs();
    advancing(std::move(pausing));
    EXPECT_TRUE(host_.callsOf("isModelDownloaded").empty()) << "a paused attempt is not verified";
    EXPECT_TRUE(engine.isDownloading());

    control->resume();
    runTask(std::move(download));
    const auto attempts = host_.callsOf("downloadModel");
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_NE(attempts[1].args.value("requestId").toString(), firstId);
    EXPECT_EQ(attempts[1].args.value("filesOnly"), QVariant(true));
    EXPECT_EQ(host_.callsOf("isModelDownloaded").size(), 1u);
    EXPECT_FALSE(engine.isDownloading());
    EXPECT_FALSE(engine.currentDownloadRequestId());

    // Another download, paused and then cancelled: the cancel names the last attempt and returns at once.
    downloads = 0;
    auto second = SpeechModelDownloadControl::create();
    QCoro::Task<void> again = engine.downloadModel(second, false);
    ASSERT_TRUE(spinUntil([&] { return downloads == 1; }));
    const QString lastId = host_.callsOf("downloadModel").back().args.value("requestId").toString();
    QCoro::Task<void> pausingAgain = second->pause();
    ASSERT_TRUE(spinUntil([&] {
        clock_->advance(1ms);
        return host_.callsOf("pauseModelDownload").size() == 2;
    }));
    host_.releaseHangs();
    advancing(std::move(pausingAgain));
    advancing(second->cancel());
    EXPECT_EQ(host_.callsOf("cancelModelDownload").back().args, (QVariantMap{{"engineId", "nemotron"}, {"requestId", lastId}}));
    EXPECT_TRUE(failsWith<SpeechModelDownloadCancelled>(std::move(again)));
    EXPECT_TRUE(engine.errorMessage().isEmpty()) << "a cancel writes no error";
    EXPECT_FALSE(engine.isDownloading());
    EXPECT_FALSE(engine.currentDownloadRequestId());
}

struct ControlledFailureCase {
    const char *name;
    std::optional<QString> downloadError;  // the host's refusal code
    bool installed;                        // the install check's answer
    std::optional<DesktopSpeechDownloadReason> reason;  // nullopt: cancelled
};

class AppControlledDownload : public AppStreamingEngine, public ::testing::WithParamInterface<ControlledFailureCase> {};

TEST_P(AppControlledDownload, RefusalsAndFailedChecksEndTheDownloadIdle) {
    const auto &c = GetParam();
    NemotronEngine engine(QStringLiteral("nemotron"), false, QStringLiteral("en/1120"), hooks());
    host_.setScript([&c](const QString &method, const QVariantMap &) -> FakeFluidAudio::Reply {
        if (method == "downloadModel") return {{}, c.downloadError};
        if (method == "isModelDownloaded") return {c.installed};
        return {};
    });
    QCoro::Task<void> download = engine.downloadModel(SpeechModelDownloadControl::create(), false);
    if (c.reason) {
        EXPECT_TRUE(failsWith<SpeechModelDownloadFailure>(std::move(download),
                                                          [&](const SpeechModelDownloadFailure &e) { return e.reason == *c.reason; }));
        EXPECT_EQ(engine.errorMessage(), QStringLiteral("Speech model download failed"));
    } else {
        EXPECT_TRUE(failsWith<SpeechModelDownloadCancelled>(std::move(download)));
        EXPECT_TRUE(engine.errorMessage().isEmpty());
    }
    EXPECT_EQ(host_.callsOf("downloadModel").size(), 1u);
    EXPECT_FALSE(engine.isDownloading());
    EXPECT_FALSE(engine.currentDownloadRequestId());
    EXPECT_TRUE(engine.downloadStatusText().isEmpty());
}

const ControlledFailureCase kControlledFailures[] = {
    {"install_check_false", std::nullopt, false, DesktopSpeechDownloadReason::Verify},
    {"host_verify_failed", QStringLiteral("DOWNLOAD_VERIFY_FAILED"), true, DesktopSpeechDownloadReason::Verify},
    {"host_other_code", QStringLiteral("HTTP_503"), true, DesktopSpeechDownloadReason::Network},
    {"host_cancelled", QStringLiteral("DOWNLOAD_CANCELLED"), true, std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(App, AppControlledDownload, ::testing::ValuesIn(kControlledFailures),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AppStreamingEngine, AControlledDownloadIsRefusedWhileAnotherDownloadOfTheEngineRuns) {
    NemotronEngine engine(QStringLiteral("nemotron"), false, QStringLiteral("en/1120"), hooks());
    host_.setScript([](const QString &method, const QVariantMap &) -> FakeFluidAudio::Reply {
        if (method == "downloadModel") return {{}, {}, {}, true};
        return {};
    });
    QCoro::Task<void> plain = engine.downloadModel(false);
    ASSERT_TRUE(spinUntil([&] { return host_.callsOf("downloadModel").size() == 1; }));
    EXPECT_FALSE(host_.callsOf("downloadModel")[0].args.contains("requestId")) << "an uncontrolled download has no request id";
    EXPECT_TRUE(failsWith<SpeechModelDownloadFailure>(engine.downloadModel(SpeechModelDownloadControl::create(), false),
                                                      [](const SpeechModelDownloadFailure &e) {
                                                          return e.reason == DesktopSpeechDownloadReason::ManagerBusy;
                                                      }));
    EXPECT_EQ(host_.callsOf("downloadModel").size(), 1u);
    EXPECT_TRUE(engine.isDownloading()) << "the running download is untouched";
    host_.releaseHangs();
    runTask(std::move(plain));
    EXPECT_FALSE(engine.isDownloading());
}

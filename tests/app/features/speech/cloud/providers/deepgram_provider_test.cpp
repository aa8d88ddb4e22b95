// The Deepgram client against a loopback TLS WebSocket fake: the request on the wire, audio and
// keep-alive frames, answers turned into events, refused upgrades, reconnects, the watchdog and
// the session time limit.
#include "features/speech/cloud/secure_storage_service.h"
#include "features/speech/cloud/providers/deepgram_provider.h"
#include "features/speech/cloud/stt_provider_manager.h"
#include "features/speech/cloud/stt_provider_registry.h"
#include "features/speech/cloud/secure_web_socket.h"
#include "features/speech/cloud/stt_redaction.h"
#include "app/features/speech/cloud/stt_test_support.h"

#include "fake_stt_batch_server.h"
#include "fake_stt_websocket_server.h"
#include "features/speech/cloud/providers/deepgram_response_parser.h"
#include "support/log_capture.h"
#include "support/nested_json.h"
#include "support/run_task.h"
#include "support/test_certificate.h"

#include "runtime/clock.h"
#include "core/config/deployment_config.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace rozi::test;
using namespace std::chrono_literals;

namespace {

class DeepgramProviderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { cert_ = makeTestCertificate(); }

    void SetUp() override {
        ASSERT_TRUE(cert_) << "openssl is needed for the TLS fake";
        fake_ = std::make_unique<FakeSttWebSocketServer>(cert_->certificate, cert_->key);
        ASSERT_NE(fake_->port(), 0);
        DeploymentConfig config = DeploymentConfig::builtIn();
        config.deepgramApiBase = fake_->baseUrl();
        DeploymentConfig::setCurrent(config);
        SecureWebSocket::setExtraCaCertificates({cert_->certificate});
        DeepgramProvider::setVocabularySource([this] { return vocabulary_; });
    }

    void TearDown() override {
        DeepgramProvider::setVocabularySource(nullptr);
        SecureWebSocket::setExtraCaCertificates({});
        DeploymentConfig::resetToBuiltIn();
    }

    // An initialised and connected provider whose socket the fake has accepted.
    std::unique_ptr<DeepgramProvider> connected(ProviderConfig config = {{"apiKey", "k"}}) {
        auto provider = std::make_unique<DeepgramProvider>(nullptr);
        runTask(provider->initialize(config));
        runTask(provider->connect());
        const int before = fake_->connectionCount();
        spinUntil([&] { return fake_->connectionCount() > before || fake_->upgrades().size() > size_t(before); });
        return provider;
    }

    static std::vector<TranscriptionEvent> events(const QSignalSpy &spy) {
        std::vector<TranscriptionEvent> out;
        for (const auto &args : spy) out.push_back(args[0].value<TranscriptionEvent>());
        return out;
    }

    static int count(const std::vector<TranscriptionEvent> &list, TranscriptionEventType type) {
        return int(std::count_if(list.begin(), list.end(), [&](const auto &e) { return e.type == type; }));
    }

    ScopedVirtualClock clock_;
    SttEnvironment env_;
    std::unique_ptr<FakeSttWebSocketServer> fake_;
    std::optional<QStringList> vocabulary_;
    static inline std::optional<TestCertificate> cert_;
};

}  // namespace

TEST_F(DeepgramProviderTest, SendsTheRequestAndTheAudioExactly) {
    vocabulary_ = QStringList{"  C++  ", "R&D", ""};
    auto provider = connected({{"apiKey", "k"}, {"language", "en"}});
    ASSERT_EQ(fake_->upgrades().size(), 1u);
    const auto &upgrade = fake_->upgrades()[0];
    EXPECT_EQ(upgrade.path, "/v1/listen");
    const QList<QPair<QString, QString>> expected{
        {"encoding", "linear16"}, {"sample_rate", "16000"}, {"channels", "1"},       {"model", "nova-3"},
        {"language", "en"},       {"interim_results", "true"}, {"punctuate", "true"}, {"smart_format", "true"},
        {"endpointing", "250"},   {"keyterm", "C++"},       {"keyterm", "R&D"}};
    EXPECT_EQ(upgrade.queryItems(), expected);
    EXPECT_FALSE(upgrade.query.contains("R&D")) << "a term must be percent-encoded";
    EXPECT_EQ(upgrade.headers.value("authorization"), "Token k");

    PcmAudioStream audio;
    auto *stream = provider->transcribeAudioStream(&audio);
    QSignalSpy received(stream, &TranscriptionEventStream::received);
    spinUntil([&] { return fake_->connectionCount() == 1; });
    const QByteArray a(3200, '\x01'), b("\x02\x03\x04\x05", 4), c(320, '\x7f');
    for (const auto &block : {a, b, c}) audio.push(block);
    spinUntil([&] { return fake_->framesOf(0).size() == 3; });
    const auto frames = fake_->framesOf(0);
    EXPECT_EQ(frames[0].data, a);
    EXPECT_EQ(frames[1].data, b);
    EXPECT_EQ(frames[2].data, c);
    EXPECT_TRUE(frames[0].binary && frames[1].binary && frames[2].binary);

    EXPECT_THROW(provider->transcribeAudioStream(&audio), STTStateError);

    fake_->sendText(0, R"({"type":"Results","is_final":false,"channel":{"alternatives":[{"transcript":""}]}})");
    fake_->sendText(0, R"({"type":"Results","is_final":true,"channel":{"alternatives":[{"transcript":"hello there","confidence":0.9,"words":[{"word":"hello","start":0.1,"end":0.4}]}]},"duration":1.2})");
    fake_->sendText(0, R"({"type":"Results","is_final":true,"channel":{"alternatives":[{"transcript":""}]}})");
    fake_->sendText(0, R"({"type":"Metadata","request_id":"r1"})");
    fake_->sendText(0, R"({"type":"SpeechStarted"})");
    fake_->sendText(0, R"({"type":"Error","err_code":"BAD","err_msg":"see https://example.com/x"})");
    spinUntil([&] { return received.size() == 4; });
    const auto list = events(received);
    EXPECT_EQ(list[0].result, (TranscriptionResult{"hello there", true}));
    EXPECT_EQ(list[1].result, (TranscriptionResult{"", true}));
    EXPECT_EQ(list[2].type, TranscriptionEventType::metadata);
    EXPECT_EQ(list[2].metadata->at("request_id"), "r1");
    ASSERT_TRUE(list[3].error);
    EXPECT_EQ(list[3].error->code, "BAD");
    EXPECT_EQ(list[3].error->message, "see [redacted URI]");
    EXPECT_EQ(list[3].error->type, STTErrorType::processing);
    EXPECT_TRUE(provider->isConnected());
}

TEST_F(DeepgramProviderTest, KeytermsStayWithinTheBudgetAndOnlyWithNova3) {
    QStringList terms;
    for (int i = 0; i < 60; ++i) terms << QStringLiteral("t%1").arg(i, 2, 10, QLatin1Char('0'));  // 5 bytes each
    terms.insert(3, QString(440, QLatin1Char('x')));  // never fits once others are in
    vocabulary_ = terms;
    DeepgramProvider provider(nullptr);
    runTask(provider.initialize({{"apiKey", "k"}}));
    provider.buildStreamingUri();
    EXPECT_EQ(provider.lastKeyterms().size(), 50);
    EXPECT_EQ(provider.lastKeyterms().first(), "t00");
    EXPECT_FALSE(provider.lastKeyterms().contains(QString(440, QLatin1Char('x'))));

    // A long term that would pass 450 is skipped while a later short one still fits.
    vocabulary_ = QStringList{QString(400, 'a'), QString(60, 'b'), "c"};
    provider.buildStreamingUri();
    EXPECT_EQ(provider.lastKeyterms(), (QStringList{QString(400, 'a'), "c"}));

    DeepgramProvider nova2(nullptr);
    runTask(nova2.initialize({{"apiKey", "k"}, {"model", "nova-2"}}));
    EXPECT_FALSE(nova2.buildStreamingUri().query().contains("keyterm"));
    vocabulary_.reset();
    EXPECT_FALSE(provider.buildStreamingUri().query().contains("keyterm"));
    EXPECT_TRUE(provider.buildStreamingUri().query().contains("endpointing=100"));
}

TEST_F(DeepgramProviderTest, RefusedUpgradesAreClassifiedOnce) {
    struct Case {
        int status;
        const char *code;
        STTErrorType type;
        bool retries;
    };
    const std::vector<Case> cases{
        {401, "AUTHENTICATION_ERROR", STTErrorType::authentication, false},
        {429, "RATE_LIMIT_ERROR", STTErrorType::rateLimit, false},
        {404, "CONFIGURATION_ERROR", STTErrorType::configuration, false},
        {503, "WEBSOCKET_ERROR", STTErrorType::connection, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        fake_->queueUpgradeStatus(c.status);
        DeepgramProvider provider(nullptr);
        runTask(provider.initialize({{"apiKey", "k"}}));
        QSignalSpy spy(provider.findChild<TranscriptionEventStream *>(), &TranscriptionEventStream::received);
        const size_t before = fake_->upgrades().size();
        runTask(provider.connect());
        EXPECT_TRUE(provider.isConnected()) << "counts as connected before the handshake";
        spinUntil([&] { return count(events(spy), TranscriptionEventType::disconnected) == 1; });
        const auto list = events(spy);
        ASSERT_EQ(count(list, TranscriptionEventType::error), 1);
        const auto error = std::find_if(list.begin(), list.end(), [](auto &e) { return e.error.has_value(); })->error;
        EXPECT_EQ(error->code, c.code);
        EXPECT_EQ(error->type, c.type);
        EXPECT_TRUE(error->message.contains(QStringLiteral("HTTP status code: %1").arg(c.status)));
        EXPECT_FALSE(provider.isConnected());

        clock_->advance(1999ms);
        QCoreApplication::processEvents();
        EXPECT_EQ(fake_->upgrades().size(), before + 1);
        clock_->advance(1000ms);  // 2 s plus at most 999 ms
        if (c.retries) {
            spinUntil([&] { return fake_->upgrades().size() == before + 2; });
            EXPECT_EQ(provider.reconnectAttempts(), 0) << "the reconnect opened its socket";
        } else {
            clock_->advance(60s);
            QCoreApplication::processEvents();
            EXPECT_EQ(fake_->upgrades().size(), before + 1);
        }
        runTask(provider.dispose());
    }
}

// Audio pushes the watchdog back (at most once a second), so a steady stream never times out and
// the timeout still comes within the limit after the stream stops.
TEST_F(DeepgramProviderTest, SteadyAudioKeepsTheWatchdogBackUntilTheStreamStops) {
    auto provider = connected();
    PcmAudioStream audio;
    auto *stream = provider->transcribeAudioStream(&audio);
    QSignalSpy received(stream, &TranscriptionEventStream::received);
    spinUntil([&] { return fake_->connectionCount() == 1; });
    for (int i = 1; i <= 40; ++i) {  // 20 s of audio, a chunk every 500 ms
        audio.push(QByteArray(320, '\0'));
        spinUntil([&] { return int(fake_->framesOf(0).size()) == i; });
        clock_->advance(500ms);
    }
    EXPECT_TRUE(provider->isConnected());
    EXPECT_EQ(count(events(received), TranscriptionEventType::error), 0);
    clock_->advance(13s);
    EXPECT_TRUE(provider->isConnected());
    clock_->advance(2s);
    EXPECT_EQ(count(events(received), TranscriptionEventType::error), 1);
    runTask(provider->dispose());
}

TEST_F(DeepgramProviderTest, AWatchdogReconnectClosesTheOldSocketWhoseLateEndChangesNothing) {
    auto provider = connected();
    PcmAudioStream audio;
    auto *stream = provider->transcribeAudioStream(&audio);
    QSignalSpy received(stream, &TranscriptionEventStream::received);
    QSignalSpy statuses(provider.get(), &STTProvider::statusChanged);
    spinUntil([&] { return fake_->connectionCount() == 1; });
    audio.push(QByteArray(320, '\0'));
    spinUntil([&] { return fake_->framesOf(0).size() == 1; });

    clock_->advance(14s);
    EXPECT_TRUE(provider->isConnected());
    clock_->advance(1s);  // 15 s without traffic
    auto list = events(received);
    ASSERT_EQ(count(list, TranscriptionEventType::error), 1);
    EXPECT_EQ(list.back().error->code, "WEBSOCKET_ERROR");
    EXPECT_EQ(list.back().error->message, "Connection timeout");

    clock_->advance(3s);  // the reconnect is due
    spinUntil([&] { return fake_->connectionCount() == 2; });
    spinUntil([&] { return fake_->connection(0).ended; });
    EXPECT_EQ(fake_->connection(0).clientCloseCode, 1000);
    EXPECT_TRUE(provider->isConnected());
    EXPECT_EQ(count(events(received), TranscriptionEventType::disconnected), 0)
        << "the old socket's end must not mark the new connection disconnected";
    EXPECT_EQ(statuses.last()[0].value<STTProviderStatus>(), (STTProviderStatus{true, false}));

    // The old socket is gone; the new one carries audio.
    audio.push(QByteArray("\x10\x20", 2));
    spinUntil([&] { return fake_->framesOf(1).size() == 1; });
    EXPECT_EQ(fake_->binaryBytesOf(0).size(), 320);
}

TEST_F(DeepgramProviderTest, AnOversizedMessageIsAnErrorAndTheSessionReconnects) {
    auto provider = connected();
    PcmAudioStream audio;
    auto *stream = provider->transcribeAudioStream(&audio);
    QSignalSpy received(stream, &TranscriptionEventStream::received);
    spinUntil([&] { return fake_->connectionCount() == 1; });
    fake_->sendText(0, QString(17 * 1024 * 1024, QLatin1Char('x')));
    spinUntil([&] { return count(events(received), TranscriptionEventType::disconnected) == 1; });
    const auto list = events(received);
    ASSERT_EQ(count(list, TranscriptionEventType::error), 1);
    const auto error = std::find_if(list.begin(), list.end(), [](const auto &e) { return e.error.has_value(); });
    EXPECT_EQ(error->error->code, "WEBSOCKET_ERROR");
    EXPECT_EQ(error->error->message, "incoming message exceeds 16 MiB");
    EXPECT_FALSE(provider->isConnected());

    clock_->advance(3s);
    spinUntil([&] { return fake_->connectionCount() == 2; });
    EXPECT_TRUE(provider->isConnected());
}

TEST_F(DeepgramProviderTest, KeepAliveGoesOutAfterEightSecondsWithoutAudio) {
    auto provider = connected();
    PcmAudioStream audio;
    provider->transcribeAudioStream(&audio);
    spinUntil([&] { return fake_->connectionCount() == 1; });
    clock_->advance(8s);
    spinUntil([&] { return fake_->textFramesOf(0).size() == 1; });
    EXPECT_EQ(fake_->textFramesOf(0), QStringList{R"({"type":"KeepAlive"})"});

    // Audio at 10 s: the tick at 16 s finds only 6 s of silence, the one at 24 s finds 14.
    clock_->advance(2s);
    audio.push(QByteArray(32, '\0'));
    fake_->sendText(0, R"({"type":"Metadata"})");
    spinUntil([&] { return fake_->framesOf(0).size() == 2; });
    clock_->advance(6s);
    QCoreApplication::processEvents();
    fake_->sendText(0, R"({"type":"Metadata"})");  // keeps the watchdog quiet
    spinUntil([&] { return fake_->framesOf(0).size() == 2; });
    clock_->advance(8s);
    spinUntil([&] { return fake_->textFramesOf(0).size() == 2; });
}

TEST_F(DeepgramProviderTest, SessionLimitEndsTheConnection) {
    auto provider = connected({{"apiKey", "k"}, {"maxDuration", 1}});
    PcmAudioStream audio;
    auto *stream = provider->transcribeAudioStream(&audio);
    QSignalSpy received(stream, &TranscriptionEventStream::received);
    spinUntil([&] { return fake_->connectionCount() == 1; });
    for (int second = 0; second < 59; ++second) {
        clock_->advance(1s);
        fake_->sendText(0, R"({"type":"Metadata"})");
        spinUntil([&] { return received.size() == second + 1; });
    }
    EXPECT_TRUE(provider->isConnected());
    clock_->advance(1s);
    spinUntil([&] { return !provider->isConnected() && fake_->connection(0).ended; });
    const auto list = events(received);
    const auto limit = std::find_if(list.begin(), list.end(), [](auto &e) { return e.error.has_value(); });
    ASSERT_NE(limit, list.end());
    EXPECT_EQ(limit->error->code, "MAX_DURATION");
    EXPECT_EQ(limit->error->message, "Maximum session duration of 1 minutes reached");
    EXPECT_EQ(limit->error->type, STTErrorType::limit);
}

TEST_F(DeepgramProviderTest, UnreadableMessagesAreDroppedWithoutTheirContent) {
    auto provider = connected();
    PcmAudioStream audio;
    auto *stream = provider->transcribeAudioStream(&audio);
    QSignalSpy received(stream, &TranscriptionEventStream::received);
    spinUntil([&] { return fake_->connectionCount() == 1; });
    ScopedLogCapture logs;
    fake_->sendBinary(0, QByteArray("secret-binary"));
    fake_->sendText(0, "not json secret-text");
    fake_->sendText(0, R"({"type":"Results","channel":{"alternatives":[{"transcript":42}]}})");
    fake_->sendText(0, R"({"type":"Results","is_final":true,"channel":{"alternatives":[{"transcript":"ok"}]}})");
    spinUntil([&] { return received.size() == 1; });
    EXPECT_EQ(events(received)[0].result->text, "ok");
    int parseErrors = 0;
    for (const auto &b : logs->breadcrumbs) {
        if (b.message.startsWith("Error parsing Deepgram message: ")) ++parseErrors;
        EXPECT_FALSE(b.message.contains("secret")) << b.message.toStdString();
    }
    EXPECT_EQ(parseErrors, 3);
    EXPECT_TRUE(logs->contains("Raw message: 20 characters"));
    EXPECT_TRUE(provider->isConnected());
}

// A message nested far past the parse limit is refused before anything copies or writes its value
// (a metadata event copies it, an error code is written out as text): two log lines, no event, and
// the connection goes on.
TEST_F(DeepgramProviderTest, DeeplyNestedMessagesAreRefusedWithoutFailingTheSession) {
    auto provider = connected();
    PcmAudioStream audio;
    auto *stream = provider->transcribeAudioStream(&audio);
    QSignalSpy received(stream, &TranscriptionEventStream::received);
    spinUntil([&] { return fake_->connectionCount() == 1; });
    ScopedLogCapture logs;
    const QString deep = QString::fromStdString(nestedJsonArrays(100000));
    fake_->sendText(0, R"({"type":"Metadata","request_id":)" + deep + "}");
    fake_->sendText(0, R"({"type":"Error","err_code":)" + deep + R"(,"err_msg":"bad"})");
    fake_->sendText(0, R"({"type":"Results","is_final":true,"channel":{"alternatives":[{"transcript":"ok"}]}})");
    spinUntil([&] { return received.size() == 1; });
    const auto list = events(received);
    EXPECT_EQ(list[0].result->text, "ok");
    int refusals = 0;
    for (const auto &b : logs->breadcrumbs)
        if (b.message == "Error parsing Deepgram message: JsonVariant::NestingTooDeep") ++refusals;
    EXPECT_EQ(refusals, 2);
    EXPECT_TRUE(logs->contains(QStringLiteral("Raw message: %1 characters").arg(deep.size() + 33)));
    EXPECT_TRUE(provider->isConnected());
}

TEST_F(DeepgramProviderTest, KeysThatWouldChangeTheHandshakeAreRefused) {
    for (const char *key : {"ab cd", "ab\r\nX-Injected: 1", "ab\tcd"}) {
        DeepgramProvider provider(nullptr);
        EXPECT_THROW(runTask(provider.initialize({{"apiKey", key}})), STTConfigurationError) << key;
    }
    DeepgramProvider provider(nullptr);
    try {
        runTask(provider.initialize(ProviderConfig::object()));
        ADD_FAILURE();
    } catch (const STTConfigurationError &e) {
        EXPECT_EQ(e.message, "Deepgram API key is required");
    }
    EXPECT_TRUE(fake_->upgrades().empty());
}

TEST_F(DeepgramProviderTest, ErrorTextsLoseUrisAndWholeWordTerms) {
    vocabulary_ = QStringList{"Rozi", "C++"};
    DeepgramProvider provider(nullptr);
    runTask(provider.initialize({{"apiKey", "k"}}));
    provider.buildStreamingUri();
    EXPECT_EQ(redactConnectionError("failed wss://h/v1/listen?keyterm=rozi and ROZI, Rozification c++!", provider.lastKeyterms()),
              "failed [redacted URI] and [redacted term], Rozification [redacted term]!");
    EXPECT_EQ(redactConnectionError(R"({"u":"https:\/\/h\/x"})", {}), R"({"u":"[redacted URI]"})");
}

namespace {

// A one-second 16 kHz mono WAV of silence.
QString writeWav(const QString &path) {
    QByteArray pcm(32000, '\0');
    QByteArray wav("RIFF");
    auto u32 = [&](quint32 v) { wav.append(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [&](quint16 v) { wav.append(reinterpret_cast<const char *>(&v), 2); };
    u32(36 + pcm.size());
    wav += "WAVEfmt ";
    u32(16); u16(1); u16(1); u32(16000); u32(32000); u16(2); u16(16);
    wav += "data";
    u32(pcm.size());
    wav += pcm;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(wav);
    return path;
}

class DeepgramBatchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { cert_ = makeTestCertificate(); }
    void SetUp() override {
        ASSERT_TRUE(cert_);
        fake_ = std::make_unique<FakeSttBatchServer>(cert_->certificate, cert_->key);
        DeploymentConfig config = DeploymentConfig::builtIn();
        config.deepgramApiBase = fake_->baseUrl();
        DeploymentConfig::setCurrent(config);
        SecureWebSocket::setExtraCaCertificates({cert_->certificate});
        input_ = writeWav(dir_.filePath("input.wav"));
    }
    void TearDown() override {
        SecureWebSocket::setExtraCaCertificates({});
        DeploymentConfig::resetToBuiltIn();
    }
    QStringList transcribe(DeepgramProvider &provider, std::vector<double> *progress = nullptr) {
        auto task = provider.transcribeFileBatch([progress](double p) { if (progress) progress->push_back(p); }, input_,
                                                 dir_.path());
        return runTaskAdvancing(std::move(task), [&] {
            processEventsFor(2ms);  // the upload and FFmpeg run in real time
            clock_->advance(100ms);
        }, 120s);  // tens of megabytes through FFmpeg and TLS on a busy machine
    }
    ScopedVirtualClock clock_;
    SttEnvironment env_;
    QTemporaryDir dir_;
    QString input_;
    std::unique_ptr<FakeSttBatchServer> fake_;
    static inline std::optional<TestCertificate> cert_;
};

const QByteArray kAnswer = R"({"results":{"channels":[{"alternatives":[{"transcript":" whole file "}]}]}})";

}  // namespace

TEST_F(DeepgramBatchTest, RetriesServerTroubleOnceAndSendsTheNormalisedFile) {
    fake_->queue({503, "busy"});
    fake_->queue({200, kAnswer});
    DeepgramProvider provider(nullptr);
    runTask(provider.initialize({{"apiKey", "k"}, {"model", "nova-2"}, {"language", "en"}}));
    ScopedLogCapture logs;
    std::vector<double> progress;
    EXPECT_EQ(transcribe(provider, &progress), QStringList{"whole file"});
    EXPECT_EQ(progress, (std::vector<double>{0.5, 0.9, 1.0}));
    ASSERT_EQ(fake_->requests().size(), 2u);
    const auto &request = fake_->requests()[1];
    EXPECT_EQ(request.path, "/v1/listen");
    EXPECT_EQ(request.query, "model=nova-2&language=en&smart_format=true&punctuate=true");
    EXPECT_EQ(request.headers.value("authorization"), "Token k");
    EXPECT_EQ(request.headers.value("content-type"), "audio/wav");
    EXPECT_TRUE(request.body.startsWith("RIFF") && request.body.mid(8, 4) == "WAVE");
    EXPECT_GE(request.body.size(), 44 + 32000);
    int waits = 0;
    for (const auto &b : logs->breadcrumbs) waits += b.message.contains("retrying in") ? 1 : 0;
    EXPECT_EQ(waits, 1);
    EXPECT_TRUE(logs->contains("[Deepgram] Retryable error 503, retrying in 1000ms (attempt 1/3)"));
}

TEST_F(DeepgramBatchTest, StatusFailuresAreDecidedByTheirStatusAlone) {
    // A 400 whose body mentions a network word still fails at once, with the body redacted.
    fake_->queue({400, R"({"err_msg":"network timeout see https://x.y/z"})"});
    DeepgramProvider provider(nullptr);
    runTask(provider.initialize({{"apiKey", "k"}}));
    try {
        transcribe(provider);
        ADD_FAILURE();
    } catch (const STTStateError &e) {
        EXPECT_EQ(e.message, R"(Deepgram batch request failed (400): {"err_msg":"network timeout see [redacted URI]"})");
    }
    EXPECT_EQ(fake_->requests().size(), 1u);

    for (int i = 0; i < 3; ++i) fake_->queue({503, "busy"});
    EXPECT_THROW(transcribe(provider), STTStateError);
    EXPECT_EQ(fake_->requests().size(), 4u);

    QFile bad(dir_.filePath("bad.wav"));
    bad.open(QIODevice::WriteOnly);
    bad.write("not audio at all");
    bad.close();
    input_ = bad.fileName();
    try {
        transcribe(provider);
        ADD_FAILURE();
    } catch (const STTStateError &e) {
        EXPECT_TRUE(e.message.startsWith("Failed to normalize audio for Deepgram: ")) << e.message.toStdString();
    }
}

TEST_F(DeepgramBatchTest, AnAnswerOverSixteenMebibytesIsAbandonedNotRead) {
    // Readable JSON, padded past the bound: it must not come back as a transcript.
    fake_->queue({200, kAnswer + QByteArray(17 * 1024 * 1024, ' ')});
    DeepgramProvider provider(nullptr);
    runTask(provider.initialize({{"apiKey", "k"}}));
    try {
        const QStringList text = transcribe(provider);
        ADD_FAILURE() << "read as " << text.join('|').toStdString();
    } catch (const STTStateError &e) {
        EXPECT_EQ(e.message, "HTTPS answer exceeds 16 MiB");
    }
    EXPECT_EQ(fake_->requests().size(), 1u) << "not retried";
}

TEST(DeepgramBatchTranscriptTest, ReadsParagraphsOrTheTranscriptAndToleratesOddShapes) {
    struct Case {
        const char *name;
        const char *response;
        const char *expected;
        bool errorReported;
    };
    const std::vector<Case> cases{
        {"paragraph list joined", R"({"results":{"channels":[{"alternatives":[{"transcript":"x","paragraphs":{"transcript":"","paragraphs":[{"transcript":"a"},{"transcript":""},{"transcript":"b"}]}}]}]}})", "a b", false},
        {"whole paragraph text", R"({"results":{"channels":[{"alternatives":[{"paragraphs":{"transcript":" p "}}]}]}})", "p", false},
        {"no results", R"({"metadata":{}})", "", false},
        {"channels not a list", R"({"results":{"channels":{}}})", "", true},
        {"transcript not text", R"({"results":{"channels":[{"alternatives":[{"transcript":5}]}]}})", "", true},
    };
    for (const auto &c : cases) {
        bool reported = false;
        const QString text = extractDeepgramBatchTranscript(nlohmann::json::parse(c.response),
                                                            [&](const QString &) { reported = true; });
        EXPECT_EQ(text, c.expected) << c.name;
        EXPECT_EQ(reported, c.errorReported) << c.name;
    }
    EXPECT_EQ(deepgramLanguageLabel("fa"), "Persian");
    EXPECT_EQ(deepgramLanguageLabel("en"), "English");
    EXPECT_EQ(deepgramLanguageLabel("pt-BR"), "Portuguese (Brazilian)");
    EXPECT_EQ(deepgramLanguageLabel("xx"), "XX");
}

TEST_F(DeepgramProviderTest, ManagerRelaysTheStreamAndItsCancellationReachesTheProvider) {
    STTProviderRegistry::initializeProviders();
    SecureStorageService storage(&env_.keychain);
    STTProviderManager manager(&storage);
    manager.start();
    runTask(manager.waitUntilLoaded());
    runTask(manager.updateProviderConfig("deepgram", {{"apiKey", "k"}, {"model", "nova-2"}}));
    manager.setSelectedProviderId("deepgram");

    // Without a key entry nothing reaches the service.
    runTask(storage.saveProviderApiKey("deepgram", ""));
    EXPECT_THROW(runTask(manager.connectProvider()), STTConfigurationError);
    EXPECT_TRUE(fake_->upgrades().empty());

    runTask(storage.saveProviderApiKey("deepgram", "k"));
    runTask(manager.connectProvider());
    ASSERT_TRUE(manager.isConnected());
    PcmAudioStream audio;
    auto relay = manager.transcribeAudioStream(&audio);
    EXPECT_TRUE(manager.isTranscribing());
    audio.push(QByteArray(64, '\x01'));
    spinUntil([&] { return fake_->connectionCount() == 1 && fake_->framesOf(0).size() == 1; });
    EXPECT_EQ(fake_->upgrades()[0].headers.value("authorization"), "Token k");

    relay.reset();  // the listener goes away
    EXPECT_FALSE(manager.isTranscribing());
    audio.push(QByteArray(64, '\x02'));
    PcmAudioStream next;
    auto again = manager.transcribeAudioStream(&next);  // the provider is free for a new stream
    next.push(QByteArray(64, '\x03'));
    spinUntil([&] { return fake_->framesOf(0).size() == 2; });
    EXPECT_EQ(fake_->framesOf(0)[1].data, QByteArray(64, '\x03'));
    runTask(manager.disconnectProvider());
    EXPECT_FALSE(manager.isConnected());
}

TEST_F(DeepgramProviderTest, AnUntrustedServerIsRefused) {
    SecureWebSocket::setExtraCaCertificates({});  // the fake's certificate is not trusted now
    DeepgramProvider provider(nullptr);
    runTask(provider.initialize({{"apiKey", "k"}}));
    QSignalSpy spy(provider.findChild<TranscriptionEventStream *>(), &TranscriptionEventStream::received);
    runTask(provider.connect());
    spinUntil([&] { return count(events(spy), TranscriptionEventType::disconnected) == 1; });
    const auto list = events(spy);
    ASSERT_EQ(count(list, TranscriptionEventType::error), 1);
    const auto error = std::find_if(list.begin(), list.end(), [](auto &e) { return e.error.has_value(); })->error;
    EXPECT_TRUE(error->message.startsWith("TLS handshake failed")) << error->message.toStdString();
    EXPECT_EQ(fake_->connectionCount(), 0);
    runTask(provider.dispose());
}

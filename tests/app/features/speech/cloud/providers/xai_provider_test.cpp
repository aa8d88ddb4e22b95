// The xAI client against a loopback TLS WebSocket fake: the connect that waits for the server's
// stream, partial and final transcripts, the closing "audio.done" with its 2-second wait, unreadable
// events and the keyterm budget of the request URI.
#include "features/speech/cloud/providers/xai_provider.h"
#include "features/speech/cloud/secure_web_socket.h"
#include "features/speech/cloud/stt_user_context.h"
#include "app/features/speech/cloud/stt_test_support.h"

#include "fake_stt_batch_server.h"
#include "fake_stt_websocket_server.h"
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

// Points the client at the fake through static setters: the deployment configuration, the extra CA
// certificates and the two user-context sources. TearDown resets each one, so another global set
// in SetUp needs its own reset there, or it leaks into the tests that follow.
class XAIProviderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { cert_ = makeTestCertificate(); }

    void SetUp() override {
        // A fatal failure here makes GoogleTest skip the test body but still run TearDown, which
        // therefore must not touch fake_: it would be null.
        ASSERT_TRUE(cert_) << "openssl is needed for the TLS fake";
        fake_ = std::make_unique<FakeSttWebSocketServer>(cert_->certificate, cert_->key);
        // The callback reads greet_ at the moment of each connection, so a test can silence the
        // server halfway through by clearing the flag.
        fake_->setOnConnection([this](int index) {
            if (greet_) fake_->sendText(index, R"({"type":"transcript.created","id":"t1"})");
        });
        // The API base comes from the running fake, so the server has to exist before this
        // configuration is put in place.
        DeploymentConfig config = DeploymentConfig::builtIn();
        config.xaiApiBase = fake_->baseUrl();
        DeploymentConfig::setCurrent(config);
        SecureWebSocket::setExtraCaCertificates({cert_->certificate});
        // Both sources capture the fixture and read its members when called. Tests can thus change
        // vocabulary_ or language_ after SetUp, and TearDown has to drop the sources before the
        // fixture is destroyed.
        stt_user_context::setVocabularySource([this] { return vocabulary_; });
        stt_user_context::setMeetingLanguageSource([this]() -> QCoro::Task<QString> { co_return language_; });
    }

    void TearDown() override {
        stt_user_context::setVocabularySource(nullptr);
        stt_user_context::setMeetingLanguageSource(nullptr);
        SecureWebSocket::setExtraCaCertificates({});
        DeploymentConfig::resetToBuiltIn();
    }

    // Returns a provider whose stream the server has already confirmed, so it needs greet_ to be
    // true. A failed connect throws out of here; tests that expect one make their own provider.
    std::unique_ptr<XAIProvider> connected() {
        auto provider = std::make_unique<XAIProvider>(nullptr);
        runTask(provider->initialize({{"apiKey", "xk"}}));
        runTask(provider->connect());
        return provider;
    }

    // Takes a snapshot of what the spy has recorded so far, from the first argument of each
    // signal. Events that arrive later need another call.
    static std::vector<TranscriptionEvent> events(const QSignalSpy &spy) {
        std::vector<TranscriptionEvent> out;
        for (const auto &args : spy) out.push_back(args[0].value<TranscriptionEvent>());
        return out;
    }

    // Members are destroyed in reverse order, so the clock and the environment outlive the fake
    // server declared after them.
    ScopedVirtualClock clock_;
    SttEnvironment env_;
    std::unique_ptr<FakeSttWebSocketServer> fake_;
    bool greet_ = true;
    std::optional<QStringList> vocabulary_;
    QString language_ = QStringLiteral("pt_BR");
    static inline std::optional<TestCertificate> cert_;
};

}  // namespace

TEST_F(XAIProviderTest, ConnectWaitsForTheServerStreamAndSendsTheRequest) {
    // One term for each rule: " R&D " is trimmed, the 51-character term is dropped and the
    // 50-character one is just short enough to stay.
    vocabulary_ = QStringList{" R&D ", QString(51, 'x'), QString(50, 'y')};
    auto provider = connected();
    EXPECT_TRUE(provider->isConnected());
    ASSERT_EQ(fake_->upgrades().size(), 1u);
    const auto &upgrade = fake_->upgrades()[0];
    EXPECT_EQ(upgrade.path, "/v1/stt");
    EXPECT_EQ(upgrade.headers.value("authorization"), "Bearer xk");
    // Compared as an ordered list, so the order of the parameters counts too. The meeting language
    // "pt_BR" arrives as "pt", and each keyterm is its own repeated parameter, with "R&D" intact
    // after decoding.
    const QList<QPair<QString, QString>> expected{
        {"model", "grok-voice-transcribe-2.0"}, {"sample_rate", "16000"}, {"encoding", "pcm"},
        {"interim_results", "true"},           {"endpointing", "400"},    {"diarize", "false"},
        {"language", "pt"},                    {"keyterm", "R&D"},        {"keyterm", QString(50, 'y')}};
    EXPECT_EQ(upgrade.queryItems(), expected);

    // A server that never confirms the stream fails the connect after 10 s.
    greet_ = false;
    XAIProvider silent(nullptr);
    runTask(silent.initialize({{"apiKey", "xk"}}));
    try {
        // The limit is measured on the virtual clock, which moves 500 ms per pass: the 10 s are
        // over after about twenty passes instead of ten real seconds.
        runTaskAdvancing(silent.connect(), [&] { clock_->advance(500ms); });
        ADD_FAILURE();
    } catch (const STTConnectionError &e) {
        EXPECT_TRUE(e.message.startsWith("Failed to connect to xAI: ")) << e.message.toStdString();
    }
    EXPECT_FALSE(silent.isConnected());
}

TEST_F(XAIProviderTest, AConnectStillOpeningEndsWhenDisconnectOrASecondConnectRuns) {
    // Either call retires the socket before it has opened; the connect waiting on it must fail
    // rather than wait for good.
    for (const bool reconnect : {false, true}) {
        SCOPED_TRACE(reconnect ? "second connect" : "disconnect");
        XAIProvider provider(nullptr);
        runTask(provider.initialize({{"apiKey", "xk"}}));
        // Starts the connect without running it to its end. The assertion after it makes sure the
        // attempt is still opening, since a finished one would leave nothing to supersede.
        auto first = startTask(provider.connect());
        ASSERT_FALSE(first->done());
        if (reconnect) runTask(provider.connect());
        else runTask(provider.disconnect());
        // Goes far past the 10 s connect limit, so a timer left over from the first attempt has
        // its chance to fire. In the reconnect case the second connection must survive that as
        // well.
        clock_->advance(60s);
        ASSERT_TRUE(spinUntil([&] { return first->done(); }));
        try {
            // Taking the result rethrows the exception that ended the task; without this call the
            // failure would go unseen.
            first->result();
            ADD_FAILURE() << "the superseded connect succeeded";
        } catch (const STTConnectionError &e) {
            EXPECT_TRUE(e.message.startsWith("Failed to connect to xAI: ")) << e.message.toStdString();
        }
        // Expects false after the disconnect and true after the second connect, so the flag
        // follows the latest call and not the late failure of the first.
        EXPECT_EQ(provider.isConnected(), reconnect) << "the first attempt's failure must not undo the second";
    }
}

TEST_F(XAIProviderTest, LanguagesAndKeytermsFollowTheirRules) {
    // The region is cut off after either separator, "tl" is renamed to "fil", and a language
    // without a supported code gives no value at all, not an empty string.
    const std::vector<std::pair<QString, std::optional<QString>>> languages{
        {"pt_BR", "pt"}, {"tl", "fil"}, {"en-US", "en"}, {"zh", std::nullopt}, {"", std::nullopt}};
    for (const auto &[input, expected] : languages) EXPECT_EQ(XAIProvider::formatLanguage(input), expected) << input.toStdString();

    // 150 short terms give 100: the count has its own cap, apart from the length limit of the URI
    // tested below.
    QStringList many;
    for (int i = 0; i < 150; ++i) many << QStringLiteral("term%1").arg(i);
    EXPECT_EQ(XAIProvider::keyterms(many).size(), 100);
    // An "e" with a combining accent is two code units but one grapheme. Fifty of them make 100
    // units and still meet the limit of 50, so the term is kept.
    EXPECT_EQ(XAIProvider::keyterms({QStringLiteral("e\u0301").repeated(50)}).size(), 1) << "graphemes, not code units";

    // Terms that percent-encode long: the list stops at the last one that keeps the URI within
    // 8000 characters.
    vocabulary_ = QStringList(100, QString(50, QChar(0x00FC)));
    // The hundred vocabulary entries are all the same term, so this part also relies on duplicates
    // being kept: with only one copy left the URI would stay far below the limit.
    XAIProvider provider(nullptr);
    runTask(provider.initialize({{"apiKey", "xk"}}));
    const QUrl url = runTask(provider.buildStreamingUri());
    const qsizetype length = url.toString(QUrl::FullyEncoded).size();
    // U+00FC is two bytes in UTF-8 and becomes "%C3%BC", six characters. One term thus costs 9 +
    // 50 * 6 = 309 characters, and no more than 25 of them fit into 8000.
    const qsizetype perTerm = QStringLiteral("&keyterm=").size() + 50 * 6;
    EXPECT_LE(length, 8000);
    // One more term would have gone over the limit. Together with the check before it, this shows
    // that the list stops neither too late nor too early.
    EXPECT_GT(length + perTerm, 8000);
    EXPECT_GT(provider.lastKeyterms().size(), 0);
    EXPECT_LT(provider.lastKeyterms().size(), 100);
}

TEST_F(XAIProviderTest, PartialsBecomeFinalAtUtteranceEndsOrAfterTheClosingWait) {
    auto provider = connected();
    PcmAudioStream audio;
    auto *stream = provider->transcribeAudioStream(&audio);
    // The spy is attached before the fake sends its first transcript, so the indexes used below
    // count from the very first result.
    QSignalSpy received(stream, &TranscriptionEventStream::received);
    spinUntil([&] { return fake_->connectionCount() == 1; });
    audio.push(QByteArray("\x01\x02", 2));
    spinUntil([&] { return fake_->framesOf(0).size() == 1; });
    ScopedLogCapture logs;
    // Only "speech_final" ends an utterance. This message has it and becomes final; the next two
    // carry "is_final" without it and stay partial, even though the server calls them final.
    fake_->sendText(0, R"({"type":"transcript.partial","text":"one","is_final":true,"speech_final":true})");
    // The word list holds a plain string among its objects. That entry must not cost the event its
    // text.
    fake_->sendText(0, R"({"type":"transcript.partial","text":"two th","is_final":true,"speech_final":false,"words":[{"text":"two"},"bad"]})");
    fake_->sendText(0, R"({"type":"transcript.partial","text":"two three","is_final":true})");
    spinUntil([&] { return received.size() == 3; });
    auto list = events(received);
    EXPECT_EQ(list[0].result, (TranscriptionResult{"one", true}));
    EXPECT_EQ(list[1].result, (TranscriptionResult{"two th", false}));
    // Two messages are final for their chunk but not for the utterance, yet the notice is logged
    // once and not for each of them.
    int warnings = 0;
    for (const auto &b : logs->breadcrumbs) warnings += b.message.contains("chunk final observed") ? 1 : 0;
    EXPECT_EQ(warnings, 1);

    // The server stays silent after "audio.done": the pending text turns final after 2 s.
    auto disconnecting = provider->disconnect();
    // The disconnect is already under way and waits for the server's answer. The virtual clock
    // stands still meanwhile, so the closing message can be checked before the wait runs out.
    spinUntil([&] { return fake_->textFramesOf(0).size() == 1; });
    EXPECT_EQ(fake_->textFramesOf(0)[0], R"({"type":"audio.done"})");
    // Steps of 250 ms reach the 2 s limit after eight passes.
    runTaskAdvancing(std::move(disconnecting), [&] { clock_->advance(250ms); });
    list = events(received);
    // The search runs from the back because the last event, "disconnected", carries no result. The
    // pending text must be delivered before that event, or a listener that stops there would lose
    // it.
    const auto last = std::find_if(list.rbegin(), list.rend(), [](const auto &e) { return e.result.has_value(); });
    EXPECT_EQ(last->result, (TranscriptionResult{"two three", true}));
    EXPECT_EQ(list.back().type, TranscriptionEventType::disconnected);
    EXPECT_FALSE(provider->isConnected());
}

TEST_F(XAIProviderTest, UnreadableEventsNamingAKnownTypeAreErrors) {
    auto provider = connected();
    PcmAudioStream audio;
    auto *stream = provider->transcribeAudioStream(&audio);
    QSignalSpy received(stream, &TranscriptionEventStream::received);
    spinUntil([&] { return fake_->connectionCount() == 1; });
    ScopedLogCapture logs;
    // Broken JSON that still names the known type "error" is reported as an invalid event. The
    // "garbage" after it names no type, so it is only logged and skipped.
    fake_->sendText(0, R"({"type": "error", "message": oops)");
    fake_->sendText(0, "garbage");
    // The code "401" arrives as text and is still classed as an authentication error. The message
    // after it has no code and falls back to "XAI_ERROR" with the type "processing".
    fake_->sendText(0, R"({"type":"error","code":"401","message":"denied"})");
    fake_->sendText(0, R"({"type":"error","message":"engine at https://x/y failed"})");
    // Four messages give three events, as the skipped one raises none. Waiting for four would run
    // until the spin gives up.
    spinUntil([&] { return received.size() == 3; });
    const auto list = events(received);
    EXPECT_EQ(list[0].error->code, "INVALID_SERVER_EVENT");
    EXPECT_EQ(list[0].error->message, "Invalid xAI server event");
    EXPECT_EQ(list[1].error->code, "401");
    EXPECT_EQ(list[1].error->type, STTErrorType::authentication);
    EXPECT_EQ(list[2].error->code, "XAI_ERROR");
    EXPECT_EQ(list[2].error->type, STTErrorType::processing);
    // The address is cut out of the server's message before it reaches listeners, while the words
    // around it stay.
    EXPECT_EQ(list[2].error->message, "engine at [redacted URI] failed");
    EXPECT_TRUE(logs->contains("Skipping unrecognized server event shape"));
    // None of these errors closes the connection, not even the one classed as authentication.
    EXPECT_TRUE(provider->isConnected());
}

// A server event nested far past the parse limit is refused before its message is written out as
// text: one naming a known type is an invalid server event, as any unreadable one is, and the
// connection goes on.
TEST_F(XAIProviderTest, DeeplyNestedEventsAreRefusedWithoutFailingTheSession) {
    auto provider = connected();
    PcmAudioStream audio;
    auto *stream = provider->transcribeAudioStream(&audio);
    QSignalSpy received(stream, &TranscriptionEventStream::received);
    spinUntil([&] { return fake_->connectionCount() == 1; });
    ScopedLogCapture logs;
    const QString deep = QString::fromStdString(nestedJsonArrays(100000));
    fake_->sendText(0, R"({"type":"error","code":"E1","message":)" + deep + "}");
    // An unknown type with the same depth takes the other path: a log line and no event. That is
    // why three messages give two events below.
    fake_->sendText(0, R"({"type":"rumour","detail":)" + deep + "}");
    // A plain error sent last shows that the connection still reads and delivers messages after
    // refusing both deep ones.
    fake_->sendText(0, R"({"type":"error","message":"after"})");
    spinUntil([&] { return received.size() == 2; });
    const auto list = events(received);
    EXPECT_EQ(list[0].error->code, "INVALID_SERVER_EVENT");
    EXPECT_EQ(list[1].error->message, "after");
    EXPECT_TRUE(logs->contains("[xAI STT] Invalid server event"));
    EXPECT_TRUE(logs->contains("Skipping unrecognized server event shape"));
    EXPECT_TRUE(provider->isConnected());
}

namespace {

// Writes one second of silence as 16 kHz, 16-bit mono: 16000 samples of two bytes are the 32000
// zero bytes. The file is closed when the function returns, so the caller can hand the path on at
// once.
QString writeSilentWav(const QString &path) {
    QByteArray pcm(32000, '\0');
    QByteArray wav("RIFF");
    auto u32 = [&](quint32 v) { wav.append(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [&](quint16 v) { wav.append(reinterpret_cast<const char *>(&v), 2); };
    // The RIFF size counts what follows this field: 4 bytes of "WAVE", 24 of the format chunk and
    // 8 of the data header make 36, plus the samples, 32036 in all.
    u32(36 + pcm.size());
    wav += "WAVEfmt ";
    // In order: chunk size 16, format 1 for PCM, one channel, 16000 samples and 32000 bytes per
    // second, 2 bytes per frame and 16 bits per sample. The rates have to agree with each other
    // and with the samples written below.
    u32(16); u16(1); u16(1); u32(16000); u32(32000); u16(2); u16(16);
    wav += "data";
    u32(pcm.size());
    wav += pcm;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(wav);
    return path;
}

// Covers the whole-file path, which needs initialize but no connect: the input is normalized into
// a work file in dir_, uploaded to the fake and removed again.
class XAIBatchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { cert_ = makeTestCertificate(); }
    void SetUp() override {
        ASSERT_TRUE(cert_);
        fake_ = std::make_unique<FakeSttBatchServer>(cert_->certificate, cert_->key);
        DeploymentConfig config = DeploymentConfig::builtIn();
        config.xaiApiBase = fake_->baseUrl();
        DeploymentConfig::setCurrent(config);
        SecureWebSocket::setExtraCaCertificates({cert_->certificate});
        stt_user_context::setVocabularySource([] { return QStringList{"R&D", "C++"}; });
        stt_user_context::setMeetingLanguageSource([this]() -> QCoro::Task<QString> { co_return language_; });
        input_ = writeSilentWav(dir_.filePath("input.wav"));
        runTask(provider_.initialize({{"apiKey", "xk"}}));
    }
    void TearDown() override {
        // Resets the limit here as well, because a test that ends early would otherwise leave its
        // small limit to the tests after it.
        XAIProvider::setMaxBatchBytesForTesting(std::nullopt);
        stt_user_context::setVocabularySource(nullptr);
        stt_user_context::setMeetingLanguageSource(nullptr);
        SecureWebSocket::setExtraCaCertificates({});
        DeploymentConfig::resetToBuiltIn();
    }
    QStringList transcribe() {
        auto task = provider_.transcribeFileBatch(nullptr, input_, dir_.path());
        // Real and virtual time both have to move: each pass gives the upload and FFmpeg 2 ms of
        // event loop and the virtual clock 100 ms, so waits on either side can end.
        return runTaskAdvancing(std::move(task), [&] {
            processEventsFor(2ms);  // the upload and FFmpeg run in real time
            clock_->advance(100ms);
        }, 120s);  // tens of megabytes through FFmpeg and TLS on a busy machine
    }
    // Also true before the first run, so it says something only after transcribe() has got as far
    // as writing the file.
    bool workFileGone() const { return !QFile::exists(dir_.filePath("xai_batch.wav")); }

    ScopedVirtualClock clock_;
    SttEnvironment env_;
    QTemporaryDir dir_;
    QString input_;
    QString language_ = QStringLiteral("en-US");
    std::unique_ptr<FakeSttBatchServer> fake_;
    // Built before SetUp swaps the configuration, so the tests rely on the API base being read
    // later than the constructor. Declared last, it is also destroyed first, while the server and
    // the directory still exist.
    XAIProvider provider_{nullptr};
    static inline std::optional<TestCertificate> cert_;
};

}  // namespace

TEST_F(XAIBatchTest, SendsThePartsInOrderAndRemovesTheWorkFile) {
    // The 503 is used up by the first attempt and the client tries again, hence two requests for
    // one call. The text of the second answer comes back trimmed.
    fake_->queue({503, "{}"});
    fake_->queue({200, R"({"text":"  hello  "})"});
    EXPECT_EQ(transcribe(), QStringList{"hello"});
    EXPECT_TRUE(workFileGone());
    ASSERT_EQ(fake_->requests().size(), 2u);
    // Looks at the repeated request, so the checks below also show that a retry carries the
    // complete form and not an empty or half-read body.
    const auto &request = fake_->requests()[1];
    EXPECT_EQ(request.path, "/v1/stt");
    EXPECT_EQ(request.headers.value("authorization"), "Bearer xk");
    std::vector<std::pair<QByteArray, QByteArray>> parts;
    for (const auto &p : request.parts) parts.emplace_back(p.name, p.fileName);
    EXPECT_EQ(parts, (std::vector<std::pair<QByteArray, QByteArray>>{
                         {"model", ""}, {"diarize", ""}, {"language", ""}, {"format", ""},
                         {"keyterm", ""}, {"keyterm", ""}, {"file", "xai_batch.wav"}}));
    EXPECT_EQ(request.parts[2].body, "en");
    // Form fields carry the terms as they are; the percent-encoding of the streaming URI has no
    // place here.
    EXPECT_EQ(request.parts[4].body, "R&D");
    EXPECT_EQ(request.parts[5].body, "C++");
    EXPECT_EQ(request.parts[4].contentType, "text/plain; charset=utf-8");
    EXPECT_TRUE(request.parts[6].body.startsWith("RIFF"));

    // An unsupported meeting language sends neither language nor format; no text gives one empty text.
    language_ = QStringLiteral("zh");
    fake_->queue({200, R"({"other":1})"});
    EXPECT_EQ(transcribe(), QStringList{QString()});
    QList<QByteArray> names;
    for (const auto &p : fake_->requests().back().parts) names << p.name;
    EXPECT_FALSE(names.contains("language") || names.contains("format"));
}

// A whole-file answer whose text is nested far past the parse limit is refused before the text is
// written out: the batch fails with the reason, and nothing crashes.
TEST_F(XAIBatchTest, ADeeplyNestedAnswerIsRefused) {
    // The answer is well-formed and has status 200; its depth alone makes the parser refuse it, so
    // the error speaks of the JSON and not of the request.
    fake_->queue({200, QByteArray::fromStdString(R"({"text":)" + nestedJsonArrays(100000) + "}")});
    try {
        transcribe();
        ADD_FAILURE();
    } catch (const STTStateError &e) {
        EXPECT_EQ(e.message, "xAI batch response is not a JSON object");
    }
    EXPECT_TRUE(workFileGone());
}

TEST_F(XAIBatchTest, FailuresLeaveNoWorkFileBehind) {
    fake_->queue({401, "secret body"});
    try {
        transcribe();
        ADD_FAILURE();
    } catch (const STTStateError &e) {
        // An exact match, which also shows that the server's response body stays out of the error
        // message.
        EXPECT_EQ(e.message, "xAI batch request failed (401)");
    }
    EXPECT_TRUE(workFileGone());

    // The work file holds a second of audio, about 32 KB, so a limit of 1000 bytes is surely
    // exceeded. The message below still names 500 MB because its text does not follow the test
    // limit.
    XAIProvider::setMaxBatchBytesForTesting(1000);
    const auto before = fake_->requests().size();
    try {
        transcribe();
        ADD_FAILURE();
    } catch (const STTStateError &e) {
        EXPECT_EQ(e.message, "xAI batch files cannot exceed 500 MB");
    }
    EXPECT_EQ(fake_->requests().size(), before) << "nothing is uploaded";
    EXPECT_TRUE(workFileGone());
    // The normal limit has to be back before the next case, so that its failure can come only from
    // the unreadable audio.
    XAIProvider::setMaxBatchBytesForTesting(std::nullopt);

    QFile bad(dir_.filePath("bad.wav"));
    bad.open(QIODevice::WriteOnly);
    bad.write("no audio here");
    // Closing flushes the text to disk before the provider opens the file by its path.
    bad.close();
    input_ = bad.fileName();
    try {
        transcribe();
        ADD_FAILURE();
    } catch (const STTStateError &e) {
        EXPECT_TRUE(e.message.startsWith("Failed to normalize audio for xAI: "));
    }
    EXPECT_TRUE(workFileGone());
}

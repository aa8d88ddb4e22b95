// The OpenAI realtime client against a loopback TLS WebSocket fake: the session configuration on
// the wire, resampled appends and commits, transcript assembly, a connect that never gets its
// session, bounded reconnects and the 55-minute session rotation.
#include "features/speech/cloud/providers/openai_provider.h"
#include "features/speech/cloud/providers/openai_realtime_messages.h"
#include "features/speech/cloud/providers/xai_provider.h"
#include "features/speech/cloud/secure_web_socket.h"
#include "app/features/speech/cloud/stt_test_support.h"

#include "fake_stt_batch_server.h"
#include "fake_stt_websocket_server.h"
#include "support/log_capture.h"
#include "support/nested_json.h"
#include "support/run_task.h"
#include "support/test_certificate.h"

#include "runtime/clock.h"
#include "core/config/deployment_config.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace rozi::test;
using namespace std::chrono_literals;

namespace {

QByteArray pcm(std::initializer_list<int> samples) {
    QByteArray out(qsizetype(samples.size()) * 2, '\0');
    int i = 0;
    for (int s : samples) qToLittleEndian<qint16>(qint16(s), out.data() + 2 * i++);
    return out;
}

// The inverse of pcm. The i + 1 bound means a trailing odd byte is ignored rather than read past
// the end, and an empty array gives an empty vector.
std::vector<int> samplesOf(const QByteArray &bytes) {
    std::vector<int> out;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(qFromLittleEndian<qint16>(reinterpret_cast<const uchar *>(bytes.constData()) + i));
    return out;
}

// Builds the exact frame text expected for samples already at 24 kHz. Frames are compared as
// strings, so key order and spacing matter as much as the audio itself.
QString appendOf(std::initializer_list<int> samples24) {
    return QStringLiteral(R"({"type":"input_audio_buffer.append","audio":"%1"})")
        .arg(QString::fromLatin1(pcm(samples24).toBase64()));
}

const QString kCommit = QStringLiteral(R"({"type":"input_audio_buffer.commit"})");

// Gives each test its own TLS fake and points the process-wide settings at it: the API base, the
// extra CA certificate and the meeting language source. Those outlive a test unless TearDown
// undoes them. Timers run on the virtual clock while sockets run in real time, so tests wait for
// socket effects with spinUntil and move timers with clock_->advance.
class OpenAIProviderTest : public ::testing::Test {
protected:
    // One certificate serves the whole suite. If it can't be made the optional stays empty, and
    // the assertion in SetUp stops each test before the certificate is dereferenced.
    static void SetUpTestSuite() { cert_ = makeTestCertificate(); }

    void SetUp() override {
        ASSERT_TRUE(cert_) << "openssl is needed for the TLS fake";
        fake_ = std::make_unique<FakeSttWebSocketServer>(cert_->certificate, cert_->key);
        ASSERT_NE(fake_->port(), 0);
        // The flags are read when a connection arrives, not when the callback is set, so a test
        // can change the server's behaviour between connections. With both flags false the socket
        // stays open and silent, which is how a session that never starts is played. greet_ wins
        // if both are set.
        fake_->setOnConnection([this](int index) {
            if (greet_) fake_->sendText(index, QStringLiteral(R"({"type":"session.created","session":{"id":"s%1"}})").arg(index));
            else if (closeAtOnce_) fake_->closeConnection(index);
        });
        DeploymentConfig config = DeploymentConfig::builtIn();
        config.openAiApiBase = fake_->baseUrl();
        DeploymentConfig::setCurrent(config);
        SecureWebSocket::setExtraCaCertificates({cert_->certificate});
        // The lambda reads meetingLanguage_ through this at call time, so a test may change the
        // language after SetUp. It also means the source must be cleared in TearDown, before the
        // fixture it points to is destroyed.
        OpenAIProvider::setMeetingLanguageSource([this]() -> QCoro::Task<QString> { co_return meetingLanguage_; });
    }

    void TearDown() override {
        OpenAIProvider::setMeetingLanguageSource(nullptr);
        SecureWebSocket::setExtraCaCertificates({});
        DeploymentConfig::resetToBuiltIn();
    }

    // Pumps events without moving the virtual clock, so the real-time TLS handshake can take as
    // long as it needs without running into the provider's virtual connect timeout.
    void connect(OpenAIProvider &provider) {
        runTaskAdvancing(provider.connect(), [&] { QCoreApplication::processEvents(); });
    }

    // Initializes before connecting, since the key and model come from the configuration. The
    // default configuration holds just a key, leaving the model and language mode to the
    // provider's defaults.
    std::unique_ptr<OpenAIProvider> connected(ProviderConfig config = {{"apiKey", "k"}}) {
        auto provider = std::make_unique<OpenAIProvider>(nullptr);
        runTask(provider->initialize(config));
        connect(*provider);
        return provider;
    }

    // Copies the first argument of each recorded signal. The result is a snapshot: events that
    // arrive later need another call, which is why tests fetch the list again after waiting.
    static std::vector<TranscriptionEvent> events(const QSignalSpy &spy) {
        std::vector<TranscriptionEvent> out;
        for (const auto &args : spy) out.push_back(args[0].value<TranscriptionEvent>());
        return out;
    }

    // Declared first, so the virtual clock is in place before the environment and the fake exist
    // and is destroyed after them.
    ScopedVirtualClock clock_;
    SttEnvironment env_;
    std::unique_ptr<FakeSttWebSocketServer> fake_;
    bool greet_ = true;
    bool closeAtOnce_ = false;
    QString meetingLanguage_ = QStringLiteral("pt-BR");
    static inline std::optional<TestCertificate> cert_;
};

}  // namespace

// Every 24 kHz sample is the 16 kHz stream at t = j * 2/3 samples, linear between neighbours and
// rounded to the nearest (halves away from zero), whatever sizes the stream arrives in.
TEST(OpenAIResamplerTest, EverySampleIsTheStreamAtItsTimeWhateverTheChunkSizes) {
    std::vector<int> in;
    std::uint32_t seed = 7;
    // A seeded generator with unsigned wrap-around yields the same 4,000 samples on each run. The
    // first three of every 500 are -32768, 32767, -32768, so the interpolation also meets
    // full-scale jumps.
    for (int i = 0; i < 4'000; ++i) {
        seed = seed * 1'664'525u + 1'013'904'223u;
        in.push_back(i % 500 < 3 ? (i % 2 ? 32767 : -32768) : int(seed >> 16) - 32768);
    }
    std::vector<int> expected;
    const long long last = static_cast<long long>(in.size()) - 1;
    // Output j lies at 2j/3 input samples and exists only up to the last input sample. With 4,000
    // inputs the last index is 3,999, so j runs to 5,998 and 5,999 samples are expected.
    for (long long j = 0; 2 * j <= 3 * last; ++j) {
        const long long i = 2 * j / 3, k = 2 * j % 3;  // t = i + k/3
        // Works in whole thirds to keep floating point out of the reference. Between 0 and 100 at
        // k = 2 the value is 200 thirds, and (200 + 1) / 3 gives 67; negatives are mirrored, so
        // -200 thirds gives -67. When k is not 0 the time is short of the last sample, so in[i +
        // 1] is in range.
        const long long thirds = 3LL * in[size_t(i)] + (k ? (in[size_t(i) + 1] - in[size_t(i)]) * k : 0);
        expected.push_back(int(thirds >= 0 ? (thirds + 1) / 3 : -((-thirds + 1) / 3)));
    }
    // The sizes run from one sample at a time to the whole stream at once. 3 and 479 don't divide
    // 4,000, so those runs also end on a short chunk. Each size starts a fresh resampler, since
    // state is carried between calls.
    for (const int chunk : {1, 2, 3, 5, 160, 479, 4'000}) {
        PcmResampler16To24 r;
        std::vector<int> out;
        for (size_t at = 0; at < in.size(); at += size_t(chunk)) {
            QByteArray bytes;
            for (size_t i = at; i < std::min(in.size(), at + size_t(chunk)); ++i) {
                const qint16 v = qint16(in[i]);
                bytes.append(reinterpret_cast<const char *>(&v), 2);
            }
            for (int v : samplesOf(r.resample(bytes))) out.push_back(v);
        }
        EXPECT_EQ(out, expected) << "chunks of " << chunk;
    }
}

TEST(OpenAIResamplerTest, JoinsChunksSeamlesslyAndKeepsStateOnEmptyInput) {
    PcmResampler16To24 r;
    // The outputs lie at 0, 2/3, 4/3, 2 and 8/3. The next would be at 10/3, past the last sample
    // at index 3, so it has to wait for the following chunk.
    EXPECT_EQ(samplesOf(r.resample(pcm({0, 300, 600, 900}))), (std::vector<int>{0, 200, 400, 600, 800}));
    // The position is kept relative to the start of the next chunk: 10/3 - 4 = -2/3. The last
    // sample then counts as index -1, which is why it must be remembered too.
    EXPECT_NEAR(r.position(), -2.0 / 3.0, 1e-9);
    EXPECT_EQ(r.lastSample(), 900);
    // The first output falls a third of the way from the remembered 900 to 1200, giving 1000.
    // Losing either the position or the last sample at the seam would change it.
    EXPECT_EQ(samplesOf(r.resample(pcm({1200, 1500, 1800, 2100}))),
              (std::vector<int>{1000, 1200, 1400, 1600, 1800, 2000}));
    const double position = r.position();
    // Neither an empty array nor a lone byte holds a whole sample, so both return nothing and must
    // leave the position where it was. An advance here would shift all the audio that follows.
    EXPECT_TRUE(r.resample(QByteArray()).isEmpty());
    EXPECT_TRUE(r.resample(QByteArray(1, '\x05')).isEmpty());
    EXPECT_EQ(r.position(), position);

    r.reset();
    // After a reset the stream starts again at time 0 with no earlier sample to blend in: the
    // outputs are 0 and 66.67 rounded to 67.
    EXPECT_EQ(samplesOf(r.resample(pcm({0, 100}))), (std::vector<int>{0, 67}));
    r.reset();
    for (int s : samplesOf(r.resample(pcm({32767, -32768, 32767, -32768})))) EXPECT_TRUE(s >= -32768 && s <= 32767);
    r.reset();
    // 160 samples end at index 159, and j * 2/3 <= 159 allows 239 outputs. The second chunk starts
    // at -2/3 and so fits one more, 240, which is the steady 3:2 ratio.
    EXPECT_EQ(r.resample(QByteArray(320, '\0')).size(), 239 * 2);
    EXPECT_EQ(r.resample(QByteArray(320, '\0')).size(), 240 * 2);
}

TEST_F(OpenAIProviderTest, SessionConfigurationGoesOutExactly) {
    struct Case {
        const char *name;
        ProviderConfig config;
        QString language;
        QString expected;
    };
    // The rows cover how settings turn into the message: pt-BR becomes pt and zh-HK becomes yue,
    // the threshold 0.123456 is rounded to 0.1235, and the language key is a list or a single
    // value depending on the model. A delay is dropped for a model that doesn't take it. Without
    // languageMode no language is sent, even though the meeting has one.
    const std::vector<Case> cases{
        {"realtime model: manual commits and a languages list",
         {{"apiKey", "k"}, {"languageMode", "meeting_language"}, {"vadThreshold", 0.123456}},
         "pt-BR",
         R"({"type":"session.update","session":{"type":"transcription","audio":{"input":{"format":{"type":"audio/pcm","rate":24000},"transcription":{"model":"gpt-live-transcribe","languages":["pt"]},"turn_detection":null}}}})"},
        {"server voice detection with a rounded threshold, one language, no delay",
         {{"apiKey", "k"}, {"model", "gpt-4o-transcribe"}, {"transcriptionDelay", "low"},
          {"languageMode", "meeting_language"}, {"vadThreshold", 0.123456}},
         "zh-HK",
         R"({"type":"session.update","session":{"type":"transcription","audio":{"input":{"format":{"type":"audio/pcm","rate":24000},"transcription":{"model":"gpt-4o-transcribe","language":"yue"},"turn_detection":{"type":"server_vad","threshold":0.1235,"prefix_padding_ms":300,"silence_duration_ms":500}}}}})"},
        {"delay where the model takes one; auto language",
         {{"apiKey", "k"}, {"model", "gpt-realtime-whisper"}, {"transcriptionDelay", "low"}},
         "pt-BR",
         R"({"type":"session.update","session":{"type":"transcription","audio":{"input":{"format":{"type":"audio/pcm","rate":24000},"transcription":{"model":"gpt-realtime-whisper","delay":"low"},"turn_detection":null}}}})"},
        {"empty meeting language falls back to auto-detection",
         {{"apiKey", "k"}, {"model", "whisper-1"}, {"languageMode", "meeting_language"}, {"vadEnabled", false}},
         "",
         R"({"type":"session.update","session":{"type":"transcription","audio":{"input":{"format":{"type":"audio/pcm","rate":24000},"transcription":{"model":"whisper-1"},"turn_detection":null}}}})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Must be set before buildSessionConfig runs, because the language is fetched through the
        // fixture's source while the message is built.
        meetingLanguage_ = c.language;
        OpenAIProvider provider(nullptr);
        runTask(provider.initialize(c.config));
        // Compares the serialized text, so a change in key order fails here too. No connection is
        // needed for this part.
        EXPECT_EQ(QString::fromStdString(runTask(provider.buildSessionConfig()).dump()), c.expected);
    }

    // On the wire: the upgrade, the header and the configuration as the first frame.
    meetingLanguage_ = QStringLiteral("pt-BR");
    auto provider = connected(cases[0].config);
    ASSERT_EQ(fake_->upgrades().size(), 1u);
    EXPECT_EQ(fake_->upgrades()[0].path, "/v1/realtime");
    EXPECT_EQ(fake_->upgrades()[0].query, "intent=transcription");
    EXPECT_EQ(fake_->upgrades()[0].headers.value("authorization"), "Bearer k");
    // The frame crosses a real socket, so the test waits for the fake to have read it before
    // indexing into the list.
    spinUntil([&] { return fake_->textFramesOf(0).size() == 1; });
    EXPECT_EQ(fake_->textFramesOf(0)[0], cases[0].expected);
    EXPECT_TRUE(provider->isConnected());
}

TEST_F(OpenAIProviderTest, AppendsResampledAudioAndCommitsEveryFifteenSeconds) {
    auto provider = connected();
    PcmAudioStream audio;
    auto *stream = provider->transcribeAudioStream(&audio);
    // One provider serves one audio stream at a time. A second call while the first is running is
    // refused and leaves the first working, as the frames below show.
    EXPECT_THROW(provider->transcribeAudioStream(&audio), STTStateError);
    audio.push(pcm({0, 300, 600, 900}));
    audio.push(pcm({1200, 1500, 1800, 2100}));
    // Three frames: the session configuration and one append per chunk. mid(1) skips the
    // configuration. The second append starts at 1000, not 1200, because the resampler carries its
    // state from one chunk to the next.
    spinUntil([&] { return fake_->textFramesOf(0).size() == 3; });
    EXPECT_EQ(fake_->textFramesOf(0).mid(1), (QStringList{appendOf({0, 200, 400, 600, 800}),
                                                           appendOf({1000, 1200, 1400, 1600, 1800, 2000})}));
    clock_->advance(15s);
    spinUntil([&] { return fake_->textFramesOf(0).size() == 4; });
    EXPECT_EQ(fake_->textFramesOf(0).last(), kCommit);
    audio.push(pcm({1, 2}));  // keeps the watchdog quiet
    clock_->advance(15s);
    // Six frames: the four so far, the append for the two samples just pushed, and the second
    // commit.
    spinUntil([&] { return fake_->textFramesOf(0).size() == 6; });
    EXPECT_EQ(fake_->textFramesOf(0).last(), kCommit);

    // Deltas within one tick join; the completed transcript wins over them. A speech event after
    // the deltas marks that they have arrived.
    QSignalSpy received(stream, &TranscriptionEventStream::received);
    // Keeps just the events that carry a result, so the speech events used as markers don't appear
    // among the transcripts.
    auto transcripts = [&] {
        std::vector<TranscriptionResult> out;
        for (const auto &e : events(received))
            if (e.result) out.push_back(*e.result);
        return out;
    };
    // Messages on one connection arrive in order, so once this speech event comes out the deltas
    // sent before it have been handled. The expected count is the running total of all events, not
    // just of markers.
    auto marker = [&](int expected) {
        fake_->sendText(0, R"({"type":"input_audio_buffer.speech_started"})");
        spinUntil([&] { return int(received.size()) == expected; });
    };
    fake_->sendText(0, R"({"type":"conversation.item.input_audio_transcription.delta","delta":"Hel"})");
    fake_->sendText(0, R"({"type":"conversation.item.input_audio_transcription.delta","delta":"lo"})");
    marker(1);
    // Lets the tick pass that publishes the joined deltas. Advancing before the marker came back
    // could publish "Hel" alone.
    clock_->advance(200ms);
    fake_->sendText(0, R"({"type":"conversation.item.input_audio_transcription.delta","delta":" you"})");
    // Three events by now: the first marker, the partial "Hello" released by the tick, and this
    // marker.
    marker(3);
    clock_->advance(200ms);
    fake_->sendText(0, R"({"type":"conversation.item.input_audio_transcription.completed","transcript":"Hello, you."})");
    spinUntil([&] { return transcripts().size() == 3; });
    // Partials are cumulative, so the second is "Hello you" and not just the new piece. The final
    // text replaces them, punctuation included, instead of being added to them.
    EXPECT_EQ(transcripts(), (std::vector<TranscriptionResult>{{"Hello", false}, {"Hello you", false}, {"Hello, you.", true}}));

    // The end of the audio sends one last commit.
    const auto before = fake_->textFramesOf(0).size();
    audio.end();
    spinUntil([&] { return fake_->textFramesOf(0).size() == before + 1; });
    EXPECT_EQ(fake_->textFramesOf(0).last(), kCommit);
    clock_->advance(1s);  // the second left for the last transcript ends with the test
}

TEST_F(OpenAIProviderTest, ConnectWithoutSessionLeavesNothingBehind) {
    // closeAtOnce_ stays false, so the fake accepts the socket and then says nothing; the provider
    // has only its own timeout to end the wait.
    greet_ = false;
    OpenAIProvider provider(nullptr);
    runTask(provider.initialize({{"apiKey", "k"}}));
    // The socket opens in real time; only then does virtual time run out the 10 s.
    auto connecting = provider.connect();
    spinUntil([&] { return fake_->connectionCount() == 1; });
    try {
        // Steps of 500 ms reach the 10 s timeout after about twenty rounds, with the task given a
        // chance to run between them.
        runTaskAdvancing(std::move(connecting), [&] { clock_->advance(500ms); });
        ADD_FAILURE() << "connected without a session";
    } catch (const STTConnectionError &e) {
        EXPECT_TRUE(e.message.endsWith("Timed out waiting for session.created")) << e.message.toStdString();
        EXPECT_TRUE(e.message.startsWith("Failed to connect to OpenAI: ")) << e.message.toStdString();
    }
    EXPECT_FALSE(provider.isConnected());
    // The failed attempt must close the socket it opened, with the normal code 1000. Otherwise an
    // idle connection would remain on the server after connect has thrown.
    spinUntil([&] { return fake_->connectionCount() == 1 && fake_->connection(0).ended; });
    EXPECT_EQ(fake_->connection(0).clientCloseCode, 1000);
    // A failed first connect counts as one attempt. The successful connect at the end of the test
    // sets the count back to 0.
    EXPECT_EQ(provider.reconnectAttempts(), 1);
    clock_->advance(10min);  // no timer of the failed attempt is left running
    QCoreApplication::processEvents();
    EXPECT_EQ(fake_->upgrades().size(), 1u);

    // The same provider object must be usable again after the failure, without another initialize.
    greet_ = true;
    connect(provider);
    EXPECT_TRUE(provider.isConnected());
    EXPECT_EQ(fake_->upgrades().size(), 2u);
    EXPECT_EQ(provider.reconnectAttempts(), 0);
}

TEST_F(OpenAIProviderTest, ASecondConnectWaitsForThePendingSessionAndSharesItsFailure) {
    greet_ = false;
    OpenAIProvider provider(nullptr);
    runTask(provider.initialize({{"apiKey", "k"}}));
    QSignalSpy statuses(&provider, &STTProvider::statusChanged);
    // Started without waiting, so both calls are in flight together. The second is issued only
    // after the socket has reached the fake, when the transport is open but no session exists.
    auto first = startTask(provider.connect());
    spinUntil([&] { return fake_->connectionCount() == 1; });
    auto second = startTask(provider.connect());
    // Gives the second call a chance to finish too early, which it would do if it took an open
    // socket for a ready session.
    QCoreApplication::processEvents();
    EXPECT_FALSE(second->done()) << "reported connected before any session exists";
    spinUntil([&] {
        clock_->advance(500ms);
        return first->done() && second->done();
    });
    // Both callers get the exception. If only the first did, the second would go on as if it had a
    // session.
    EXPECT_THROW(first->result(), STTConnectionError);
    EXPECT_THROW(second->result(), STTConnectionError);
    EXPECT_FALSE(provider.isConnected());
    ASSERT_FALSE(statuses.isEmpty());
    EXPECT_EQ(statuses.last()[0].value<STTProviderStatus>(), (STTProviderStatus{false, false}));
}

TEST_F(OpenAIProviderTest, ADroppedSessionGetsExactlyThreeReconnections) {
    auto provider = connected();
    QSignalSpy statuses(provider.get(), &STTProvider::statusChanged);
    // Both flags have to change before the drop, since they decide the fate of the next
    // connections. The session already open isn't affected by them.
    greet_ = false;
    closeAtOnce_ = true;  // every new socket closes before its session exists
    fake_->drop(0);
    spinUntil([&] { return !provider->isConnected(); });
    // Moves five virtual minutes in one-second steps and pumps events in between, because each
    // retry needs its virtual delay to pass and then real socket work to finish before the next
    // can be scheduled.
    for (int minute = 0; minute < 5; ++minute) {
        for (int step = 0; step < 60; ++step) {
            clock_->advance(1s);
            QCoreApplication::processEvents();
        }
    }
    // Index 3 is the fourth connection: the original session plus three retries. Waiting for its
    // end makes sure the last retry has failed before the count is judged.
    spinUntil([&] { return fake_->connectionCount() == 4 && fake_->connection(3).ended; });
    // Two more minutes give a fourth retry time to show itself if the limit did not hold.
    for (int step = 0; step < 120; ++step) {
        clock_->advance(1s);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(fake_->upgrades().size(), 4u) << "one session and exactly three reconnections";
    EXPECT_FALSE(provider->isConnected());
}

TEST_F(OpenAIProviderTest, AWatchdogReconnectClosesTheOldSocketWhoseLateEndChangesNothing) {
    auto provider = connected();
    PcmAudioStream audio;
    auto *stream = provider->transcribeAudioStream(&audio);
    QSignalSpy received(stream, &TranscriptionEventStream::received);
    // The server has sent nothing since the session was created, so the watchdog gives up within
    // this span. It reports one error event and doesn't announce a disconnection.
    clock_->advance(35s);  // nothing from the server
    auto list = events(received);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.back().error->message, "Connection timeout");

    clock_->advance(3s);  // the reconnect is due
    spinUntil([&] { return fake_->connectionCount() == 2; });
    // Waits for both sides of the swap, the new session being up and the old socket having ended,
    // since the two can finish in either order.
    spinUntil([&] { return provider->isConnected() && fake_->connection(0).ended; });
    EXPECT_EQ(fake_->connection(0).clientCloseCode, 1000);
    QCoreApplication::processEvents();
    list = events(received);
    EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const auto &e) { return e.type == TranscriptionEventType::disconnected; }), 0)
        << "the old socket's end must not mark the new connection disconnected";

    // A disconnect while the next reconnect is pending closes the socket still held.
    spinUntil([&] { return !fake_->textFramesOf(1).isEmpty(); });  // the new session is configured
    // The watchdog fires on the second session as well. The provider now counts as not connected
    // but still holds that socket, with a reconnect waiting on its timer.
    clock_->advance(35s);
    ASSERT_FALSE(provider->isConnected());
    runTask(provider->disconnect());
    spinUntil([&] { return fake_->connection(1).ended; });
    // Runs well past the 3 s reconnect delay used above. disconnect must have cancelled the
    // pending reconnect, so the connection count stays at 2.
    clock_->advance(1min);
    QCoreApplication::processEvents();
    EXPECT_EQ(fake_->connectionCount(), 2);
}

TEST_F(OpenAIProviderTest, AnOversizedMessageIsAnErrorBeforeTheReconnect) {
    auto provider = connected();
    PcmAudioStream audio;
    auto *stream = provider->transcribeAudioStream(&audio);
    QSignalSpy received(stream, &TranscriptionEventStream::received);
    // 17 MiB of one-byte characters, one MiB over the limit named in the expected error.
    fake_->sendText(0, QString(17 * 1024 * 1024, QLatin1Char('x')));
    spinUntil([&] { return !provider->isConnected(); });
    spinUntil([&] { return fake_->connection(0).ended; });
    QCoreApplication::processEvents();
    const auto list = events(received);
    // Searches for the first event with an error instead of assuming a position, as other events
    // may come with the lost connection. The assertion below guards the dereference.
    const auto error = std::find_if(list.begin(), list.end(), [](const auto &e) { return e.error.has_value(); });
    ASSERT_NE(error, list.end()) << "the oversized message went unreported";
    EXPECT_EQ(error->error->code, "WEBSOCKET_ERROR");
    EXPECT_EQ(error->error->message, "incoming message exceeds 16 MiB");

    // An oversized message ends the connection but not the provider: after the usual delay it
    // reconnects, and the fake, still greeting, gives it a new session.
    clock_->advance(3s);
    spinUntil([&] { return fake_->connectionCount() == 2; });
    spinUntil([&] { return provider->isConnected(); });
}

TEST_F(OpenAIProviderTest, RotationReplaysTheGapAudioInOrder) {
    auto provider = connected({{"apiKey", "k"}, {"maxDuration", 240}});
    PcmAudioStream audio;
    auto *stream = provider->transcribeAudioStream(&audio);
    QSignalSpy received(stream, &TranscriptionEventStream::received);
    // 54.5 minutes of steady audio, then the rotation timer fires. A twin resampler follows the
    // stream: the gap audio carries on from the audio before it.
    PcmResampler16To24 twin;
    // Feeds a chunk to both the provider and the twin and returns the append frame it should
    // produce. The twin must see the earlier chunks too, even where the frame is ignored, or its
    // position and last sample would differ when the gap begins.
    auto push = [&](const QByteArray &chunk) {
        audio.push(chunk);
        return QStringLiteral(R"({"type":"input_audio_buffer.append","audio":"%1"})")
            .arg(QString::fromLatin1(twin.resample(chunk).toBase64()));
    };
    // 109 steps of 30 s make 3,270 s, or 54.5 minutes. A chunk in each step keeps the watchdog
    // from reconnecting, which would replace the session before its rotation is due.
    for (int i = 0; i < 109; ++i) {
        push(pcm({i, i}));
        clock_->advance(30s);
    }
    ASSERT_FALSE(provider->isRotating());
    push(pcm({1, 1}));
    // The last 30 s bring the session to 55 minutes, where the rotation starts.
    clock_->advance(30s);
    ASSERT_TRUE(provider->isRotating());
    QStringList expected;
    for (const auto &chunk : {pcm({0, 300, 600, 900}), pcm({1200, 1500, 1800, 2100}), pcm({7, 7, 7, 7})})
        expected << push(chunk);
    // The buffer is counted in chunks. It has to be checked before events are pumped again,
    // because once the new session is ready the held chunks are sent.
    EXPECT_EQ(provider->rotationBufferSize(), 3);
    spinUntil([&] {
        const auto list = events(received);
        return std::any_of(list.begin(), list.end(), [](const auto &e) {
            return e.type == TranscriptionEventType::metadata && e.metadata->value("event", "") == "session_rotated";
        });
    });
    ASSERT_EQ(fake_->connectionCount(), 2);
    // The new connection gets four frames: its configuration and then the three held chunks. The
    // configuration must come first, and the audio must keep the order it was spoken in.
    spinUntil([&] { return fake_->textFramesOf(1).size() == 4; });
    const QStringList frames = fake_->textFramesOf(1);
    EXPECT_TRUE(frames[0].contains("session.update"));
    EXPECT_EQ(frames.mid(1), expected);
    spinUntil([&] { return fake_->connection(0).ended; });
    EXPECT_TRUE(provider->isConnected());
    EXPECT_FALSE(provider->isRotating());
}

TEST_F(OpenAIProviderTest, ServerFailuresAreClassifiedAndUnreadableMessagesDropped) {
    auto provider = connected();
    PcmAudioStream audio;
    auto *stream = provider->transcribeAudioStream(&audio);
    QSignalSpy received(stream, &TranscriptionEventStream::received);
    ScopedLogCapture logs;
    // Text that isn't JSON is dropped without an event. The log gets its length, 15 characters,
    // and never its content, since a message may hold what someone said.
    fake_->sendText(0, "secret not json");
    // This error has no code, so its type in upper case serves as one. The address in the message
    // is redacted before it reaches the event. The next message has a code of its own, which is
    // passed on unchanged.
    fake_->sendText(0, R"({"type":"error","error":{"type":"invalid_request_error","message":"bad at https://x.y/z"}})");
    fake_->sendText(0, R"({"type":"conversation.item.input_audio_transcription.failed","error":{"code":"audio_bad","message":"nope"}})");
    // Only items with the user role become transcripts. This one is skipped, so five messages give
    // three events.
    fake_->sendText(0, R"({"type":"conversation.item.created","item":{"role":"assistant","content":[{"text":"not mine"}]}})");
    fake_->sendText(0, R"({"type":"conversation.item.created","item":{"role":"user","content":[{"text":"mine"}]}})");
    spinUntil([&] { return received.size() == 3; });
    const auto list = events(received);
    EXPECT_EQ(list[0].error->code, "INVALID_REQUEST_ERROR");
    EXPECT_EQ(list[0].error->type, STTErrorType::configuration);
    EXPECT_EQ(list[0].error->message, "bad at [redacted URI]");
    EXPECT_EQ(list[1].error->code, "audio_bad");
    EXPECT_EQ(list[1].error->type, STTErrorType::processing);
    EXPECT_EQ(list[2].result, (TranscriptionResult{"mine", true}));
    EXPECT_TRUE(logs->contains("Raw message: 15 characters"));
    for (const auto &b : logs->breadcrumbs) EXPECT_FALSE(b.message.contains("secret"));
    EXPECT_TRUE(provider->isConnected());

    // Applies to new upgrades, so the first provider's open session is not disturbed.
    fake_->setUpgradeStatus(401);
    OpenAIProvider refused(nullptr);
    runTask(refused.initialize({{"apiKey", "k"}}));
    // The stream is a child of the provider and exists before any audio is attached, so the spy
    // can be in place before connect fails.
    QSignalSpy refusedEvents(refused.findChild<TranscriptionEventStream *>(), &TranscriptionEventStream::received);
    EXPECT_THROW(connect(refused), STTConnectionError);
    spinUntil([&] { return !refusedEvents.isEmpty(); });
    EXPECT_EQ(events(refusedEvents)[0].error->code, "AUTHENTICATION_ERROR");
    clock_->advance(60s);
    QCoreApplication::processEvents();
    // Two upgrades: the first provider's and the single refused one, still so after a virtual
    // minute in which a retry could have run.
    EXPECT_EQ(fake_->upgrades().size(), 2u) << "an authentication failure is not retried";
}

// A session update or a transcription failure nested far past the parse limit is refused before
// anything copies or writes its value: logged as unreadable, nothing emitted, the connection kept.
TEST_F(OpenAIProviderTest, DeeplyNestedMessagesAreRefusedWithoutFailingTheSession) {
    auto provider = connected();
    PcmAudioStream audio;
    auto *stream = provider->transcribeAudioStream(&audio);
    QSignalSpy received(stream, &TranscriptionEventStream::received);
    ScopedLogCapture logs;
    const QString deep = QString::fromStdString(nestedJsonArrays(100000));
    // The braces around the nested value are closed, so depth is the one thing that sets this
    // message apart from an ordinary one.
    fake_->sendText(0, R"({"type":"session.updated","session":{"tools":)" + deep + "}}");
    fake_->sendText(0, R"({"type":"conversation.item.input_audio_transcription.failed","error":{"code":)" + deep + "}}");
    // An ordinary message sent last. Once its transcript arrives the two before it have been
    // handled, and a count of one shows that neither emitted anything.
    fake_->sendText(0, R"({"type":"conversation.item.created","item":{"role":"user","content":[{"text":"mine"}]}})");
    spinUntil([&] { return received.size() == 1; });
    EXPECT_EQ(events(received)[0].result, (TranscriptionResult{"mine", true}));
    int refusals = 0;
    for (const auto &b : logs->breadcrumbs)
        if (b.message == "Error parsing OpenAI message: JsonVariant::NestingTooDeep") ++refusals;
    EXPECT_EQ(refusals, 2);
    EXPECT_TRUE(provider->isConnected());
}

namespace {

// `seconds` of 16 kHz mono silence as a WAV file.
QString writeSilence(const QString &path, int seconds) {
    // 16,000 samples a second at two bytes each make 32,000 bytes a second.
    const quint32 bytes = quint32(seconds) * 32000;
    QByteArray head("RIFF");
    auto u32 = [&](quint32 v) { head.append(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [&](quint16 v) { head.append(reinterpret_cast<const char *>(&v), 2); };
    // The RIFF size leaves out its own 8-byte header: 36 bytes of remaining header plus the data.
    u32(36 + bytes);
    head += "WAVEfmt ";
    // The 16-byte format block: PCM, one channel, 16,000 Hz, 32,000 bytes a second, 2 bytes per
    // frame, 16 bits per sample.
    u32(16); u16(1); u16(1); u32(16000); u32(32000); u16(2); u16(16);
    head += "data";
    u32(bytes);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(head);
    // Written a second at a time, so the large file of about 45 MB is never held in memory.
    const QByteArray second(32000, '\0');
    for (int i = 0; i < seconds; ++i) file.write(second);
    return path;
}

// The counterpart of the realtime fixture for whole-file uploads: an HTTP fake that hands out
// queued answers in order, and a temporary directory for both the input and the provider's working
// files.
class OpenAIBatchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { cert_ = makeTestCertificate(); }
    void SetUp() override {
        ASSERT_TRUE(cert_);
        fake_ = std::make_unique<FakeSttBatchServer>(cert_->certificate, cert_->key);
        DeploymentConfig config = DeploymentConfig::builtIn();
        config.openAiApiBase = fake_->baseUrl();
        DeploymentConfig::setCurrent(config);
        SecureWebSocket::setExtraCaCertificates({cert_->certificate});
        OpenAIProvider::setMeetingLanguageSource([]() -> QCoro::Task<QString> { co_return QStringLiteral("pt-BR"); });
    }
    void TearDown() override {
        OpenAIProvider::setMeetingLanguageSource(nullptr);
        SecureWebSocket::setExtraCaCertificates({});
        DeploymentConfig::resetToBuiltIn();
    }
    // Runs a batch to its end, so the progress pointer needs to live only as long as this call,
    // and null means the values are ignored. Each round spends a little real time on the upload
    // and FFmpeg and also moves the virtual clock, so that waits on timers, such as the one before
    // a retry, can end.
    QStringList transcribe(OpenAIProvider &provider, const QString &input, std::vector<double> *progress = nullptr) {
        auto task = provider.transcribeFileBatch([progress](double p) { if (progress) progress->push_back(p); }, input,
                                                 dir_.path());
        return runTaskAdvancing(std::move(task), [&] {
            processEventsFor(2ms);  // the upload and FFmpeg run in real time
            clock_->advance(100ms);
        }, 120s);  // tens of megabytes through FFmpeg and TLS on a busy machine
    }
    // Collects the plain form fields and leaves out the uploaded file, which is the part with a
    // file name. If a name came twice the last value would stay.
    static QMap<QByteArray, QByteArray> fields(const FakeSttBatchServer::Request &request) {
        QMap<QByteArray, QByteArray> out;
        for (const auto &p : request.parts)
            if (p.fileName.isEmpty()) out.insert(p.name, p.body);
        return out;
    }
    ScopedVirtualClock clock_;
    SttEnvironment env_;
    QTemporaryDir dir_;
    std::unique_ptr<FakeSttBatchServer> fake_;
    static inline std::optional<TestCertificate> cert_;
};

}  // namespace

TEST_F(OpenAIBatchTest, SmallFileGoesWholeWithTheBatchModelAndLanguageField) {
    struct Case {
        const char *model;
        const char *batchModel;
        const char *languageField;
        const char *code;
    };
    // The batch endpoint gets its own model, chosen from the realtime one, while whisper-1 stays
    // as it is. The field name follows the model: languages[] for gpt-transcribe, language for the
    // others.
    const std::vector<Case> cases{{"gpt-live-transcribe", "gpt-transcribe", "languages[]", "pt"},
                                  {"gpt-realtime-whisper", "gpt-4o-transcribe", "language", "pt"},
                                  {"whisper-1", "whisper-1", "language", "pt"}};
    const QString input = writeSilence(dir_.filePath("small.wav"), 2);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.model);
        // The answer has to be queued before the request is made. Its padding checks that the text
        // is trimmed.
        fake_->queue({200, R"({"text":"  said  "})"});
        OpenAIProvider provider(nullptr);
        runTask(provider.initialize({{"apiKey", "ok"}, {"model", c.model}, {"languageMode", "meeting_language"}}));
        EXPECT_EQ(transcribe(provider, input), QStringList{"said"});
        const auto &request = fake_->requests().back();
        EXPECT_EQ(request.path, "/v1/audio/transcriptions");
        EXPECT_EQ(request.headers.value("authorization"), "Bearer ok");
        const auto f = fields(request);
        EXPECT_EQ(f.value("model"), c.batchModel);
        EXPECT_EQ(f.value("response_format"), "json");
        EXPECT_EQ(f.value(c.languageField), c.code);
        ASSERT_FALSE(request.parts.empty());
        // The upload has a fixed name, so the name of the user's file, here small.wav, isn't sent.
        EXPECT_EQ(request.parts.back().fileName, "openai_batch.wav");
        EXPECT_EQ(request.parts.back().contentType, "audio/wav");
    }

    // 503 then 200: one retry; a 401 whose body mentions the network still fails at once, redacted.
    OpenAIProvider provider(nullptr);
    runTask(provider.initialize({{"apiKey", "ok"}}));
    fake_->queue({503, "{}"});
    fake_->queue({200, R"({"text":"again"})"});
    std::vector<double> progress;
    EXPECT_EQ(transcribe(provider, input, &progress), QStringList{"again"});
    // The request went out twice, but the progress never falls back: 0.55 is repeated and the run
    // still ends at 1.0.
    EXPECT_EQ(progress, (std::vector<double>{0.1, 0.55, 0.55, 0.955, 1.0}));
    EXPECT_FALSE(fields(fake_->requests().back()).contains("language"));
    fake_->queue({401, R"({"error":"network says no, see https://x/y"})"});
    const auto before = fake_->requests().size();
    try {
        transcribe(provider, input);
        ADD_FAILURE();
    } catch (const STTStateError &e) {
        // The server's body is kept in the message for diagnosis, and the redaction stops at the
        // closing quote, so the rest of the JSON stays readable.
        EXPECT_EQ(e.message, R"(OpenAI batch request failed (401): {"error":"network says no, see [redacted URI]"})");
    }
    EXPECT_EQ(fake_->requests().size(), before + 1);
}

TEST_F(OpenAIBatchTest, LargeFileIsCutAndAFailingPieceLosesOnlyItsText) {
    // 1,400 s at 32,000 bytes a second are 44.8 million bytes, well over the 24,117,248 allowed
    // for one piece.
    const QString input = writeSilence(dir_.filePath("large.wav"), 1400);  // about 45 MB
    fake_->queue({200, R"({"text":"first"})"});
    // The 400 goes to the second piece and is not retried: there are three requests for three
    // pieces. Its text is left out and the others are joined by a single space.
    fake_->queue({400, R"({"error":"bad piece"})"});
    fake_->queue({200, R"({"text":"third"})"});
    OpenAIProvider provider(nullptr);
    runTask(provider.initialize({{"apiKey", "ok"}, {"languageMode", "meeting_language"}}));
    EXPECT_EQ(transcribe(provider, input), QStringList{"first third"});
    ASSERT_EQ(fake_->requests().size(), 3u);
    for (const auto &request : fake_->requests()) {
        EXPECT_EQ(fields(request).value("model"), "gpt-transcribe");
        EXPECT_EQ(fields(request).value("languages[]"), "pt");
        EXPECT_LE(request.parts.back().body.size(), 24'117'248);
    }
    // The cut pieces are written to the output directory and must be gone afterwards, the one
    // whose request failed included.
    const QStringList left = QDir(dir_.path()).entryList({"openai_chunk_*"}, QDir::Files);
    EXPECT_TRUE(left.isEmpty()) << left.join(", ").toStdString();
}

// Both whole-file answer readers: the text when there is one, "" when there is none, and a
// refusal for a body that is not a JSON object (OpenAI also refuses a "text" that is not text).
TEST(WholeFileAnswerReaders, ReadTheTextOrRefuseTheBody) {
    // An empty optional means the body was refused, while an empty string means it was read and
    // held no text. Callers need to tell a silent recording from a broken answer.
    struct Case {
        const char *body;
        std::optional<QString> openAi;
        std::optional<QString> xai;
    };
    // The readers differ on the number 42: one refuses it, the other returns it as text. A null or
    // absent text is an empty answer for both; an array, a cut-off body and an empty one are
    // refused by both.
    const std::vector<Case> cases{
        {R"({"text": "  hello there \n"})", QStringLiteral("hello there"), QStringLiteral("hello there")},
        {R"({"text": null, "other": 1})", QString(), QString()},
        {R"({})", QString(), QString()},
        {R"({"text": 42})", std::nullopt, QStringLiteral("42")},
        {R"(["text"])", std::nullopt, std::nullopt},
        {R"({"text": "cut)", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        // Fresh for each case, so a message from an earlier refusal can't pass for this one's.
        QString refusal;
        EXPECT_EQ(readOpenAiBatchText(QByteArray(c.body), &refusal), c.openAi);
        // The refusal message is filled in exactly when no text is returned, so a caller may rely
        // on either sign.
        EXPECT_EQ(refusal.isEmpty(), c.openAi.has_value());
        EXPECT_EQ(XAIProvider::readBatchText(QByteArray(c.body)), c.xai);
    }
}

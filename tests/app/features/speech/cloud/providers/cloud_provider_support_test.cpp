// What the three cloud streaming clients share: how each reads a connection failure (its word
// lists and which text it reads differ, the rest is one rule), and the one audio stream they
// transcribe at a time.
#include "features/speech/cloud/providers/cloud_provider_support.h"
#include "features/speech/cloud/providers/deepgram_provider.h"
#include "features/speech/cloud/providers/openai_provider.h"
#include "features/speech/cloud/providers/xai_provider.h"

#include <gtest/gtest.h>

#include <QObject>

#include <memory>

namespace {

using cloud_stt::AudioSubscription;
using cloud_stt::ConnectionFailureRules;

enum class Client { deepgram, openAi, xai };

const ConnectionFailureRules &rulesOf(Client client) {
    switch (client) {
    case Client::deepgram: return DeepgramProvider::connectionFailureRules();
    case Client::openAi: return OpenAIProvider::connectionFailureRules();
    case Client::xai: break;
    }
    return XAIProvider::connectionFailureRules();
}

struct FailureCase {
    const char *name;
    Client client;
    const char *statusText;
    const char *wordText;
    const char *code;
    STTErrorType type;
    bool retry;
    const char *reason;
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

const FailureCase kFailureCases[] = {
    {"deepgram_401", Client::deepgram, "HTTP status code: 401", "", "AUTHENTICATION_ERROR", STTErrorType::authentication,
     false, "Authentication failed (HTTP 401). Not retrying."},
    {"openai_403", Client::openAi, "HTTP status code: 403", "", "AUTHENTICATION_ERROR", STTErrorType::authentication,
     false, "Authentication failed (HTTP 403). Not retrying."},
    {"deepgram_429", Client::deepgram, "HTTP status code: 429", "", "RATE_LIMIT_ERROR", STTErrorType::rateLimit, false,
     "Rate limit exceeded (HTTP 429). Not retrying."},
    {"openai_404", Client::openAi, "HTTP status code: 404", "", "CONFIGURATION_ERROR", STTErrorType::configuration,
     false, "Client error (HTTP 404). Not retrying."},
    // A status decides alone: a 503 naming an authentication word is still retried.
    {"deepgram_503_decides_alone", Client::deepgram, "HTTP status code: 503", "unauthorized", "WEBSOCKET_ERROR",
     STTErrorType::connection, true, ""},
    {"deepgram_invalid_token", Client::deepgram, "x", "Invalid token", "AUTHENTICATION_ERROR",
     STTErrorType::authentication, false, "Authentication error detected in message. Not retrying."},
    {"deepgram_invalid_api_key_is_no_word", Client::deepgram, "x", "invalid api key", "WEBSOCKET_ERROR",
     STTErrorType::connection, true, ""},
    {"openai_invalid_api_key", Client::openAi, "x", "Invalid API key", "AUTHENTICATION_ERROR",
     STTErrorType::authentication, false, "Authentication error detected in message. Not retrying."},
    {"openai_invalid_token_is_no_word", Client::openAi, "x", "invalid token", "WEBSOCKET_ERROR",
     STTErrorType::connection, true, ""},
    {"words_are_read_from_the_word_text", Client::deepgram, "unauthorized", "closed", "WEBSOCKET_ERROR",
     STTErrorType::connection, true, ""},
    // xAI reads no status: a 404 is a plain connection error, a 401 an authentication word.
    {"xai_reads_no_status", Client::xai, "HTTP status code: 404", "HTTP status code: 404", "WEBSOCKET_ERROR",
     STTErrorType::connection, true, ""},
    {"xai_401_word", Client::xai, "HTTP status code: 401", "HTTP status code: 401", "AUTHENTICATION_ERROR",
     STTErrorType::authentication, false, "Authentication error detected in message. Not retrying."},
    {"xai_rate_limit_word", Client::xai, "", "Rate limit reached", "RATE_LIMIT_ERROR", STTErrorType::rateLimit, false,
     "Rate limit detected in message. Not retrying."},
    {"xai_closed", Client::xai, "", "socket closed", "WEBSOCKET_ERROR", STTErrorType::connection, true, ""},
};

class AppServicesSttConnectionFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(AppServicesSttConnectionFailure, ReadsAsTheClientReportsIt) {
    const FailureCase &c = GetParam();
    const cloud_stt::ConnectionFailure failure = cloud_stt::classifyConnectionFailure(
        QString::fromUtf8(c.statusText), QString::fromUtf8(c.wordText), rulesOf(c.client));
    EXPECT_EQ(failure.code, QString::fromUtf8(c.code));
    EXPECT_EQ(failure.type, c.type);
    EXPECT_EQ(failure.retry, c.retry);
    EXPECT_EQ(failure.reason, QString::fromUtf8(c.reason));
}

INSTANTIATE_TEST_SUITE_P(AppServicesStt, AppServicesSttConnectionFailure, ::testing::ValuesIn(kFailureCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- the audio subscription -----------------------------------------------------------------------

class AppServicesSttAudioSubscription : public ::testing::Test {
protected:
    TranscriptionEventStream *begin(PcmAudioStream *audio, AudioSubscription::Handlers handlers = {}) {
        if (!handlers.chunk) handlers.chunk = [this](const QByteArray &chunk) { chunks_ << chunk; };
        return subscription_.begin(&owner_, true, audio, &events_, false, std::move(handlers));
    }

    QObject owner_;
    TranscriptionEventStream events_;
    AudioSubscription subscription_;
    QList<QByteArray> chunks_;
};

TEST_F(AppServicesSttAudioSubscription, RefusesWhileDisconnectedOrBusy) {
    PcmAudioStream audio;
    EXPECT_THROW(subscription_.begin(&owner_, false, &audio, &events_, false, {}), STTStateError);
    begin(&audio);
    EXPECT_THROW(begin(&audio), STTStateError);
    audio.push("a");
    EXPECT_EQ(chunks_, QList<QByteArray>{"a"});
}

TEST_F(AppServicesSttAudioSubscription, EndsWithTheStreamItsCurrentOutputOrTheClient) {
    struct EndCase {
        const char *name;
        std::function<void(PcmAudioStream *&audio, TranscriptionEventStream *output)> act;
        bool ends;
    };
    const EndCase cases[] = {
        {"stream_finished", [](PcmAudioStream *&audio, TranscriptionEventStream *) { audio->end(); }, true},
        {"stream_destroyed",
         [](PcmAudioStream *&audio, TranscriptionEventStream *) {
             delete audio;
             audio = nullptr;
         },
         true},
        {"output_cancelled", [](PcmAudioStream *&, TranscriptionEventStream *output) { output->cancel(); }, true},
        {"client_ends", [this](PcmAudioStream *&, TranscriptionEventStream *) { subscription_.end(); }, true},
        {"nothing", [](PcmAudioStream *&, TranscriptionEventStream *) {}, false},
    };
    for (const EndCase &c : cases) {
        SCOPED_TRACE(c.name);
        subscription_.end();
        chunks_.clear();
        auto *audio = new PcmAudioStream;
        TranscriptionEventStream *output = begin(audio);
        c.act(audio, output);
        EXPECT_EQ(subscription_.isActive(), !c.ends);
        if (audio) {
            audio->push("late");
            EXPECT_EQ(chunks_.isEmpty(), c.ends);
        }
        delete audio;
    }
}

TEST_F(AppServicesSttAudioSubscription, AFinishHandlerKeepsItAndAnEarlierOutputsCancelDoesNotEndIt) {
    PcmAudioStream audio;
    int cancels = 0;
    AudioSubscription::Handlers first;
    first.finished = [] {};  // the client ends it later
    first.cancelled = [&cancels] { ++cancels; };
    TranscriptionEventStream *earlier = begin(&audio, std::move(first));
    audio.end();
    EXPECT_TRUE(subscription_.isActive());
    subscription_.end();

    PcmAudioStream next;
    AudioSubscription::Handlers second;
    second.cancelled = [&cancels] { ++cancels; };
    begin(&next, std::move(second));
    earlier->cancel();  // its hook runs, the subscription of the current output stays
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(subscription_.isActive());
}

}  // namespace

// Streamed answers of the cloud proxy over real HTTP against the loopback fake: server-sent events
// read as they arrive, the ways a stream ends or breaks, error answers, the regional fallback and
// the silence limit on virtual time.
#include <gtest/gtest.h>

#include <firebase/errors.h>

#include "llm_gateway_fixture.h"
#include "runtime/shared_task.h"
#include "core/ai/llm_exception.h"
#include "core/ai/llm_transport_errors.h"

using namespace llm_test;
using firebase::fake::StreamedExchange;
using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// Unlike a whole-answer request, this body sets "stream" to true.
ordered_json chatBody() {
    return ordered_json::parse(R"({"max_tokens":10,"stream":true,"messages":[{"role":"user","content":"hi"}]})");
}

// Both shared pointers are taken by value, so the coroutine frame keeps the stream and the list
// alive across each wait. An empty optional ends the loop normally, while a failure leaves through
// co_await and ends up in the consumer's error(), with the chunks received so far still in the
// list.
QCoro::Task<void> collect(std::shared_ptr<ProxyChunkStream> stream, std::shared_ptr<std::vector<json>> seen) {
    while (std::optional<json> chunk = co_await stream->next()) seen->push_back(*chunk);
}

// As the gateway reads: a chunk decoded already is taken without a wait.
QCoro::Task<void> collectReadyFirst(std::shared_ptr<ProxyChunkStream> stream, std::shared_ptr<std::vector<json>> seen) {
    for (;;) {
        // An empty result here means only that no chunk is decoded yet. The end of the stream is
        // known from next() alone, which is why the loop returns only after the second check.
        std::optional<json> chunk = stream->nextReady();
        if (!chunk) chunk = co_await stream->next();
        if (!chunk) co_return;
        seen->push_back(*chunk);
    }
}

class ProxyStream : public GatewayFixture {
protected:
    // Streams one answer whose fake exchange the test writes; returns the consumer.
    std::unique_ptr<Started<void>> open(std::shared_ptr<std::vector<json>> seen, ordered_json headers = ordered_json::object(),
                                        bool readyFirst = false) {
        // The fixture keeps its own share of the stream so that a test can cancel it or ask for
        // visible content while the consumer reads. A second call of open replaces this share; the
        // earlier consumer holds its own.
        stream_ = FirebaseProxyServiceBase::proxyPortkeyStream(chatBody(), headers);
        // Both readers must give the same result; the flag picks the one that empties decoded
        // chunks before it waits.
        return start(readyFirst ? collectReadyFirst(stream_, seen) : collect(stream_, seen));
    }
    // The index counts the exchanges of the whole test, so 1 is the second request whichever
    // region received it. The check is an EXPECT because an ASSERT returns void and cannot be used
    // in a function that returns a reference.
    StreamedExchange &waitForExchange(std::size_t index = 0) {
        EXPECT_TRUE(rozi::test::spinUntil([&] { return cloud_.streamedExchanges().size() > index; }));
        return *cloud_.streamedExchanges()[index];
    }
    void holdOn(const QString &path) {
        // The handler writes nothing and leaves the exchange open, so the test can write to it
        // later, step by step, from outside.
        cloud_.setStreamRoute(path, [](StreamedExchange &) {});
    }
    std::shared_ptr<ProxyChunkStream> stream_;
};

TEST_F(ProxyStream, EventsArriveAsTheyAreWrittenAndOnlyDataObjectsCount) {
    holdOn(usPath());
    auto seen = std::make_shared<std::vector<json>>();
    auto consumer = open(seen);
    StreamedExchange &exchange = waitForExchange();
    exchange.event(R"({"choices":[{"delta":{"role":"assistant"}}]})");
    ASSERT_TRUE(rozi::test::spinUntil([&] { return seen->size() == 1; })) << "the first event waited for the rest";
    // A delta that names only the role shows the user nothing, so it must not count as visible
    // content although it was delivered as a chunk.
    EXPECT_FALSE(stream_->sawVisibleContent());
    // Lines that must not disturb the stream: a comment, an event name, text that is not JSON and
    // an array, which is JSON but not an object.
    exchange.write(": keep-alive\n\nevent: message\ndata:{\"nospace\":1}\ndata: not json\ndata: [1,2]\r\n");
    // The "Hi" chunk is cut after ten characters and its rest comes with the next write, so the
    // reader has to hold an unfinished line until its line break arrives.
    exchange.write("data: " + deltaChunk("   ") + "\r\ndata: " + deltaChunk("Hi").left(10));
    // A lone carriage return ends the line of the "Hi" chunk. The [DONE] marker then ends the
    // stream although the fake never closes the connection, and the chunk written after it must
    // not be handed out.
    exchange.write(deltaChunk("Hi").mid(10) + "\rdata: [DONE]\n\ndata: " + deltaChunk("after"));
    finish(*consumer);
    EXPECT_FALSE(consumer->error());
    // Exactly three objects get through from all the writes, and the last is the "Hi" that was
    // split between two of them.
    ASSERT_EQ(seen->size(), 3u);
    EXPECT_EQ((*seen)[2]["choices"][0]["delta"]["content"], "Hi");
    EXPECT_TRUE(stream_->sawVisibleContent());
    const auto recorded = exchange.request();
    EXPECT_EQ(recorded.headers.value("accept"), QByteArray("text/event-stream"));
    EXPECT_TRUE(recorded.headers.value("authorization").startsWith("Bearer "));
    const json payload = json::parse(recorded.body.toStdString());
    // The endpoint and the chat body travel inside the proxy's envelope, and the region is added
    // to the body's metadata; chatBody itself contains neither.
    EXPECT_EQ(payload["endpoint"], "/v1/chat/completions");
    EXPECT_EQ(payload["body"]["metadata"]["data_region"], "us");
}

// One way for a stream to end: what the fake writes and what the consumer must then report.
struct EndingCase {
    const char *name;
    std::function<void(StreamedExchange &)> write;
    // Expected answer of sawVisibleContent on the error; it is read only for rows that end in a
    // failure.
    bool saw;
    // Compared as a prefix, because the end of the text may hold details of the underlying
    // failure.
    const char *textStart;  // nullptr: ends normally
};

// Only the [DONE] marker makes a normal end. A clean close after "Hi" is still incomplete, since a
// cut answer would otherwise pass for a whole one. In the malformed row the byte 0xC3 opens a
// two-byte character, but 0x28 cannot continue it; the stream must fail there even though the fake
// keeps the connection open.
const EndingCase kEndings[] = {
    {"done_first", [](StreamedExchange &e) { e.event("[DONE]"); }, false, nullptr},
    {"dropped_after_visible_text", [](StreamedExchange &e) { e.event(deltaChunk("Hi")); e.drop(); }, true,
     "failed to complete streaming request: "},
    {"dropped_after_role_only", [](StreamedExchange &e) { e.event(R"({"choices":[{"delta":{"role":"assistant"}}]})"); e.drop(); },
     false, "failed to complete streaming request: "},
    {"dropped_mid_line", [](StreamedExchange &e) { e.write("data: {\"choi"); e.drop(); }, false, "failed to complete streaming request: "},
    {"clean_end_without_marker", [](StreamedExchange &e) { e.event(deltaChunk("Hi")); e.finish(); }, true,
     "failed to complete streaming request: stream ended without [DONE] marker"},
    {"malformed_utf8", [](StreamedExchange &e) { e.event(deltaChunk("Hi")); e.write("data: \xC3\x28\n"); }, true,
     "failed to complete streaming request: FormatException"},
};

class ProxyStreamEndings : public ProxyStream, public ::testing::WithParamInterface<EndingCase> {
protected:
    // Shared by both reading styles, so each row is checked twice against the same expectations.
    void expectEnding(bool readyFirst) {
        holdOn(usPath());
        auto seen = std::make_shared<std::vector<json>>();
        auto consumer = open(seen, ordered_json::object(), readyFirst);
        // The row writes only after the request has arrived, because holdOn leaves the exchange
        // silent until then.
        GetParam().write(waitForExchange());
        finish(*consumer);
        if (!GetParam().textStart) {
            EXPECT_FALSE(consumer->error());
            // Holds because the one normal row sends [DONE] and nothing else; a normal row with
            // chunks would need an expectation of its own.
            EXPECT_TRUE(seen->empty());
            return;
        }
        try {
            std::rethrow_exception(consumer->error());
        } catch (const ProxyStreamIncomplete &e) {
            // The error itself carries whether text was shown, so the code that catches it needs
            // no access to the stream.
            EXPECT_EQ(e.sawVisibleContent(), GetParam().saw);
            EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QString::fromLatin1(GetParam().textStart))) << e.what();
            return;
        } catch (const std::exception &e) {
            FAIL() << "unexpected failure " << e.what();
        }
    }
};

TEST_P(ProxyStreamEndings, EndInExactlyOneOfTheirWays) { expectEnding(false); }

// A chunk and the failure that follows it may be decoded from the same read. Taking the chunk
// through nextReady must not lose that failure or change its type.
TEST_P(ProxyStreamEndings, EndTheSameWayWhenDecodedChunksAreTakenWithoutAWait) { expectEnding(true); }

// The name field becomes part of the test name, so each must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Llm, ProxyStreamEndings, ::testing::ValuesIn(kEndings), [](const auto &i) { return std::string(i.param.name); });

// The event splitter alone, on bodies cut into reads of every size from one byte to the whole.
struct SseCase {
    const char *name;
    // Raw bytes of the body, including the invalid ones some rows need.
    QByteArray body;
    std::vector<std::string> chunks;  // dumps of the objects handed out
    ProxySseDecoder::Status end;      // NeedMore: the input ran out
};

// The depth counts the outer object too: nested(3) gives {"a":[[]]}, one object and two arrays. It
// must be at least 2, since a depth of 1 leaves "a" without a value and the text is no longer
// JSON.
QByteArray nested(int depth) {
    return QByteArray("{\"a\":") + QByteArray(depth - 1, '[') + QByteArray(depth - 1, ']') + "}";
}

// The rows fix how the decoder treats trouble. A malformed line ends the body, but the chunk
// before it is still handed out and the one after it is not. An object nested 257 deep is merely
// skipped and reading goes on, while 256 is accepted. The non-ASCII row makes small reads cut
// through two-byte characters.
const SseCase kSseCases[] = {
    {"lf_cr_and_crlf_end_lines", "data: {\"a\":1}\rdata: {\"a\":2}\r\ndata: {\"a\":3}\nevent:\tx\n\ndata: [DONE]\n",
     {R"({"a":1})", R"({"a":2})", R"({"a":3})"}, ProxySseDecoder::Status::Done},
    {"long_non_ascii_payload", "data: {\"t\":\"h\xC3\xA9llo w\xC3\xB6rld, \xC3\xBCn\xC3\xAF\"}\n",
     {"{\"t\":\"h\xC3\xA9llo w\xC3\xB6rld, \xC3\xBCn\xC3\xAF\"}"}, ProxySseDecoder::Status::NeedMore},
    {"malformed_line_after_a_chunk", "data: {\"a\":1}\ndata: {\"t\":\"abcdefgh \xFF\"}\ndata: {\"a\":2}\n", {R"({"a":1})"},
     ProxySseDecoder::Status::Malformed},
    {"last_line_without_break", "data: {\"a\":1}", {R"({"a":1})"}, ProxySseDecoder::Status::NeedMore},
    {"depth_at_the_limit_is_read", "data: " + nested(256) + "\n", {nested(256).toStdString()}, ProxySseDecoder::Status::NeedMore},
    {"depth_over_the_limit_is_skipped", "data: " + nested(257) + "\ndata: {\"a\":1}\n", {R"({"a":1})"},
     ProxySseDecoder::Status::NeedMore},
};

class ProxySseSplitting : public ::testing::TestWithParam<SseCase> {};

TEST_P(ProxySseSplitting, GivesTheSameChunksHoweverTheBodyIsCut) {
    const SseCase &c = GetParam();
    // A size of 1 cuts between the two bytes of a character and between CR and LF; the last size
    // gives the whole body at once. For a body of 11 bytes and reads of 4, the pieces are 4, 4 and
    // 3 bytes, as mid() stops at the end.
    for (qsizetype readSize = 1; readSize <= c.body.size(); ++readSize) {
        ProxySseDecoder decoder;
        std::vector<std::string> chunks;
        qsizetype at = 0;
        ProxySseDecoder::Status end = ProxySseDecoder::Status::NeedMore;
        for (bool inputEnded = false;;) {
            json chunk;
            // The decoder is emptied before more bytes are given to it, so one append may yield
            // several chunks in a row.
            const auto status = decoder.next(&chunk);
            if (status == ProxySseDecoder::Status::Chunk) {
                chunks.push_back(chunk.dump());
                continue;
            }
            // Done and Malformed are final at once. NeedMore is final only after the end of the
            // input was announced; before that it just asks for the next read.
            if (status != ProxySseDecoder::Status::NeedMore || inputEnded) {
                end = status;
                break;
            }
            if (at >= c.body.size()) {
                // Announced once, after the last byte, and followed by another round of next(): a
                // last line without a line break can be read only now.
                decoder.endOfInput();
                inputEnded = true;
                continue;
            }
            decoder.append(c.body.mid(at, readSize));
            at += readSize;
        }
        EXPECT_EQ(chunks, c.chunks) << "reads of " << readSize;
        EXPECT_EQ(int(end), int(c.end)) << "reads of " << readSize;
    }
}

INSTANTIATE_TEST_SUITE_P(Llm, ProxySseSplitting, ::testing::ValuesIn(kSseCases), [](const auto &i) { return std::string(i.param.name); });

TEST(ProxySseLines, AnUnfinishedLineLongerThanTheLimitIsMalformed) {
    // The prefix "data: " is six bytes, so the unfinished line is exactly kMaxLineBytes long with
    // extra 0 and one byte longer with extra 1. The first may still be completed; the second must
    // be refused without waiting for a line break, which keeps an endless line from filling
    // memory.
    for (const qsizetype extra : {qsizetype(0), qsizetype(1)}) {
        ProxySseDecoder decoder;
        json chunk;
        // A complete line is read first, which shows that bytes already consumed do not count
        // towards the limit of the next line.
        decoder.append("data: {\"a\":1}\n");
        EXPECT_EQ(decoder.next(&chunk), ProxySseDecoder::Status::Chunk);
        decoder.append("data: " + QByteArray(ProxySseDecoder::kMaxLineBytes - 6 + extra, 'x'));
        EXPECT_EQ(decoder.next(&chunk), extra ? ProxySseDecoder::Status::Malformed : ProxySseDecoder::Status::NeedMore)
            << "extra " << extra;
    }
}

TEST_F(ProxyStream, ErrorAnswersBeforeTheFirstChunk) {
    // A stamped HTML error page: its title, served by the proxy itself.
    cloud_.setStreamRoute(usPath(), [](StreamedExchange &e) {
        // The stamp header marks the answer as the proxy's own, so this 502 is reported and not
        // retried in the other region. The page title becomes the message, with the status added
        // after it.
        e.reply(502, "<html><head><title>502 Bad Gateway</title></head></html>", "text/html", {{"v-iziv-erazo", "1"}});
    });
    auto seen = std::make_shared<std::vector<json>>();
    auto consumer = open(seen);
    finish(*consumer);
    try {
        std::rethrow_exception(consumer->error());
    } catch (const ProxyServedError &e) {
        EXPECT_EQ(e.statusCode(), 502);
        EXPECT_EQ(e.message(), QStringLiteral("502 Bad Gateway (Status: 502)"));
    }
    // A refused prompt: the prompt-too-large error, no chunk.
    cloud_.setStreamRoute(usPath(), [](StreamedExchange &e) {
        // A code in the error details takes precedence over the plain served error: the caller
        // gets an LLMException with the fixed user text, not "too big".
        e.reply(400, R"({"error":{"message":"too big","details":{"code":"prompt_too_large"}}})", "application/json", {{"v-iziv-erazo", "1"}});
    });
    consumer = open(seen);
    finish(*consumer);
    try {
        std::rethrow_exception(consumer->error());
    } catch (const LLMException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("prompt_too_large"));
        EXPECT_EQ(e.message(), QStringLiteral("This request is too large to process."));
    }
    // Both calls shared this list, so an empty list proves that neither error body was handed out
    // as a chunk.
    EXPECT_TRUE(seen->empty());
}

TEST_F(ProxyStream, UnstampedServerErrorFallsBackAndStampedOneIsServed) {
    // No stamp header, so the 503 is taken to come from something in front of the proxy and the
    // other region gets its turn.
    cloud_.setStreamRoute(usPath(), [](StreamedExchange &e) { e.reply(503, "upstream down", "text/plain"); });
    cloud_.setStreamRoute(euPath(), [](StreamedExchange &e) { e.event("[DONE]"); });
    auto seen = std::make_shared<std::vector<json>>();
    auto consumer = open(seen);
    finish(*consumer);
    EXPECT_FALSE(consumer->error());
    ASSERT_EQ(cloud_.streamedExchanges().size(), 2u);
    const auto fallback = cloud_.streamedExchanges()[1]->request();
    EXPECT_EQ(fallback.path, euPath());
    // The second request says which region was given up and why: here "http-503", and "connect"
    // when no connection could be made.
    EXPECT_EQ(fallback.headers.value("d-azor-odovaduv-ovur"), QByteArray("us-central1"));
    EXPECT_EQ(fallback.headers.value("r-adaz-uzudarav-ududuv"), QByteArray("http-503"));

    // Setting the route again replaces the handler of this path. The status is the same 503 as
    // before; only the stamp differs, and it alone stops the fallback.
    cloud_.setStreamRoute(usPath(), [](StreamedExchange &e) { e.reply(503, R"({"error":"quota"})", "application/json", {{"v-iziv-erazo", "1"}}); });
    consumer = open(seen);
    finish(*consumer);
    try {
        std::rethrow_exception(consumer->error());
    } catch (const ProxyServedError &e) {
        EXPECT_EQ(e.statusCode(), 503);
        EXPECT_EQ(e.message(), QStringLiteral("quota (Status: 503)"));
    }
    // Two exchanges from the first half plus one now; a fallback would have made it four.
    EXPECT_EQ(cloud_.streamedExchanges().size(), 3u) << "a stamped answer must not fall back";
}

TEST_F(ProxyStream, RefusedRegionMovesOnAndAnEuUserNeverLeavesTheEu) {
    // The first region refuses the connection, so the fake records no exchange for it and the only
    // one it sees is the fallback.
    setProxyUrls(refusedUrl(), euUrl());
    cloud_.setStreamRoute(euPath(), [](StreamedExchange &e) { e.event("[DONE]"); });
    auto seen = std::make_shared<std::vector<json>>();
    auto consumer = open(seen);
    finish(*consumer);
    EXPECT_FALSE(consumer->error());
    ASSERT_EQ(cloud_.streamedExchanges().size(), 1u);
    EXPECT_EQ(cloud_.streamedExchanges()[0]->request().headers.value("d-azor-odovaduv-ovur"), QByteArray("us-central1"));
    EXPECT_EQ(cloud_.streamedExchanges()[0]->request().headers.value("r-adaz-uzudarav-ududuv"), QByteArray("connect"));

    region_ = DataProtectionRegion::Eu;
    // For the EU user the roles are swapped: the EU address refuses while the US one is reachable
    // and held open. A call that strayed there would therefore be recorded and raise the count
    // from 1 to 2.
    setProxyUrls(usUrl(), refusedUrl());
    holdOn(usPath());
    consumer = open(seen);
    finish(*consumer);
    EXPECT_THROW(std::rethrow_exception(consumer->error()), ProxyUnreachable);
    EXPECT_EQ(cloud_.streamedExchanges().size(), 1u) << "an EU user's call reached the US endpoint";
}

TEST_F(ProxyStream, AProxyUrlThatIsNeitherHttpsNorLoopbackIsRefused) {
    // Both regions get a plain http address on a host that is not loopback, so no fallback can
    // hide the refusal of the first.
    setProxyUrls(QStringLiteral("http://proxy.example.com/proxyPortkeyHttp"), QStringLiteral("http://proxy.example.com/eu"));
    auto seen = std::make_shared<std::vector<json>>();
    auto consumer = open(seen);
    finish(*consumer);
    try {
        std::rethrow_exception(consumer->error());
    } catch (const firebase::FirebaseFunctionsException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("invalid-argument"));
    }
}

TEST_F(ProxyStream, SilenceForTheWholeCallLimitEndsTheStreamAndClosesTheConnection) {
    holdOn(usPath());
    auto seen = std::make_shared<std::vector<json>>();
    auto consumer = open(seen);
    StreamedExchange &exchange = waitForExchange();
    exchange.event(deltaChunk("Hi"));
    // The clock may move only once the chunk was received; otherwise the wait could be measured
    // from an earlier moment than the test assumes.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return seen->size() == 1; }));
    // The limit is 480 seconds of silence. 479 pass, a chunk restarts the count, 479 more pass and
    // one last second ends the stream. By then 959 seconds have gone by in total, so the limit
    // plainly does not run from the start of the call.
    clock_->advance(479s);
    QCoreApplication::processEvents();
    EXPECT_FALSE(consumer->done());
    exchange.event(deltaChunk("!"));  // any byte restarts the limit
    ASSERT_TRUE(rozi::test::spinUntil([&] { return seen->size() == 2; }));
    clock_->advance(479s);
    EXPECT_FALSE(consumer->done());
    clock_->advance(1s);
    finish(*consumer);
    try {
        std::rethrow_exception(consumer->error());
    } catch (const ProxyStreamIncomplete &e) {
        EXPECT_TRUE(e.sawVisibleContent());
        // Text had already arrived, so the timeout is not thrown as such: it becomes the cause of
        // an incomplete stream.
        EXPECT_TRUE(e.cause() && e.cause()->startsWith(QStringLiteral("TimeoutException")));
    }
    EXPECT_TRUE(rozi::test::spinUntil([&] { return exchange.clientClosed(); })) << "the stalled connection was left open";
}

TEST_F(ProxyStream, EachRegionalAttemptGetsTheWholeSilenceLimit) {
    holdOn(usPath());
    holdOn(euPath());
    auto seen = std::make_shared<std::vector<json>>();
    auto consumer = open(seen);
    StreamedExchange &first = waitForExchange(0);
    // Uses up all but one second of the first attempt's limit before its 503 arrives. With a limit
    // shared between the regions, the second attempt would end after one more second; it must last
    // its own 479 + 1.
    clock_->advance(479s);
    first.reply(503, "no healthy upstream", "text/plain");  // unstamped: the fallback region is tried
    StreamedExchange &second = waitForExchange(1);
    clock_->advance(479s);
    QCoreApplication::processEvents();
    EXPECT_FALSE(consumer->done()) << "the fallback attempt was cut short by the first attempt's limit";
    clock_->advance(1s);
    finish(*consumer);
    // The second attempt stayed silent from the start, so the plain timeout comes out, not the
    // incomplete-stream error that follows received text.
    EXPECT_THROW(std::rethrow_exception(consumer->error()), TimeoutError);
    EXPECT_TRUE(rozi::test::spinUntil([&] { return second.clientClosed(); })) << "the silent fallback attempt was left open";
    EXPECT_TRUE(seen->empty());
}

TEST_F(ProxyStream, CancelClosesTheConnectionAndEndsAsCancelled) {
    holdOn(usPath());
    auto seen = std::make_shared<std::vector<json>>();
    auto consumer = open(seen);
    StreamedExchange &exchange = waitForExchange();
    exchange.event(deltaChunk("Hel"));
    // Cancelling after a received chunk makes sure that a stream in full flow is stopped, not a
    // request still on its way.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return seen->size() == 1; }));
    stream_->cancel();
    finish(*consumer);
    // Asks the same resolver that classifies errors for messages, so a cancelled stream is
    // recognised as cancelled and not shown as a failure.
    EXPECT_TRUE(LlmErrorMessageResolver::isCancellation(consumer->error()));
    EXPECT_TRUE(rozi::test::spinUntil([&] { return exchange.clientClosed(); }));
}

}  // namespace

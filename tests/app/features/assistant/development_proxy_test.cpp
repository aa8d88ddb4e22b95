// The development cloud's language-model proxy against the App's own services: its canned
// answers are taken by the recap chain, the streamed topic overview and a whole chat answer, each
// request is recorded with its caller, intent and body, and callers without their ID token or with
// a body the proxy cannot read are refused before anything is recorded. A stream is paced delta by
// delta, and no exchange outlives its connection.
#include "features/assistant/llm_model_requests.h"
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "llm_gateway_fixture.h"
#include "features/meeting_ai/meeting_summary_service.h"
#include "features/topics/topic_overview_service.h"
#include "shell/topic_overview_wiring.h"
#include "support/meeting_summary_neighbours_twin.h"
#include "core/models/custom_session_type_interpretation.h"
#include "core/prompts/prompt_library_defaults_speaker_identification.h"
#include "core/transcript/transcript_cleanup_batches.h"
#include "core/transcript/transcript_cleanup_prompts.h"
#include "features/meeting_ai/speaker_identification_service.h"
#include "features/meeting_types/custom_session_type_interpreter.h"
#include "features/meeting_types/prompt_library.h"
#include "features/topics/session_topic_draft.h"
#include "features/assistant/llm_controller.h"
#include "features/chat/session_chat_system_prompts.h"

using namespace llm_test;
using nlohmann::json;

namespace {

// Each test starts with an empty record, because gtest builds a new fixture for it. The base
// fixture supplies the cloud, the signed-in user and the start, finish and run helpers.
class DevelopmentProxy : public GatewayFixture {
protected:
    void SetUp() override {
        GatewayFixture::SetUp();
        // Each call must hand over one complete JSON document: json::parse throws on an empty or
        // partial line.
        cloud_.installDevelopmentProxy([this](const QByteArray &line) { lines_.push_back(json::parse(line.toStdString())); });
    }
    // Grows by one for each recorded request, in order of arrival. Tests compare it by index and
    // by count, so an extra request in a test shifts what is checked after it.
    std::vector<json> lines_;
};

// The three calls run one after the other, each finished before the next begins, because the table
// at the end matches the recorded lines by position.
TEST_F(DevelopmentProxy, TheAppsRecapOverviewAndChatTakeItsAnswers) {
    // The recap chain: streamed, parsed, with its to-do.
    MeetingSummaryService summaries(assistant::makeLlmModelRequests(), rozi::test::standaloneMeetingSummary());
    MeetingSummaryRequest recap;
    // The second speaker's sentence is looked up again in the recorded body at the end of the
    // test, so the two texts must change together.
    recap.transcript = QStringLiteral("Speaker 1: Let's go through the budget.\nSpeaker 2: I will send it tomorrow.");
    auto summary = start(summaries.generateSummary(recap));
    finish(*summary);
    ASSERT_FALSE(summary->error());
    const MeetingSummaryService::Json result = summary->result();
    // A missing key counts as success here, since value() falls back to false.
    EXPECT_FALSE(result.value("generation_failed", false)) << result.dump();
    EXPECT_EQ(result.value("title", ""), "Development recap");
    EXPECT_NE(result.value("recap", "").find("A canned recap from the development cloud."), std::string::npos) << result.dump();
    // The type is checked before the count because size() of a plain JSON string is 1, which would
    // pass for a list with one to-do.
    ASSERT_TRUE(result["user_todos"].is_array());
    EXPECT_EQ(result["user_todos"].size(), 1u);

    // The topic overview, streamed paragraph by paragraph.
    TopicOverviewService overviews(topicOverviewSources(nullptr, nullptr));
    int updates = 0;
    auto overview = start(overviews.streamOverview(QStringLiteral("business_meetings"), 1, QStringLiteral("ctx"),
                                                   QStringLiteral("Budget"), [&updates](const TopicOverviewStreamUpdate &) { ++updates; }));
    finish(*overview);
    ASSERT_FALSE(overview->error());
    EXPECT_EQ(overview->result().overviewParagraphs,
              (QStringList{QStringLiteral("A canned overview from the development cloud."), QStringLiteral("Its second paragraph.")}));
    // Two paragraphs need at least two updates. More are fine, so the number of deltas the answer
    // is cut into can change.
    EXPECT_GE(updates, 2);

    // A whole answer, for a user whose data lives in the EU.
    region_ = DataProtectionRegion::Eu;
    // The region is switched before this gateway is created. The request is expected under
    // /europe-west3, while the recap and the overview above are expected under /us-central1.
    const auto gateway = run(LLMService::create());
    Request chat;
    chat.maxTokens = 100;
    chat.messages = {{QStringLiteral("user"), QStringLiteral("What was decided?")}};
    auto whole = start(gateway->sendRequestNoStream(QStringLiteral("chat"), chat));
    finish(*whole);
    ASSERT_FALSE(whole->error());
    EXPECT_EQ(whole->result(), QStringLiteral("A canned answer from the development cloud."));

    // One line per request: where it went, whose it was, its intent, and its body as sent.
    ASSERT_EQ(lines_.size(), 3u);
    // The rows follow the order of the calls above. The last column is a text that the App's own
    // input must have put into the messages, such as the topic title "Budget" passed to
    // streamOverview.
    const struct {
        const char *path, *intent;
        bool stream;
        const char *bodyHolds;
    } expected[] = {{"/us-central1/proxyPortkeyHttp", "summary", true, "I will send it tomorrow."},
                    {"/us-central1/proxyPortkeyHttp", "topic_overview", true, "Topic: Budget\n"},
                    {"/europe-west3/proxyPortkeyHttp", "chat", false, "What was decided?"}};
    // The loop runs over the recorded lines but also indexes the expected table, so it relies on
    // the count of three asserted just before.
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        SCOPED_TRACE(expected[i].intent);
        const json &line = lines_[i];
        EXPECT_EQ(line["path"], expected[i].path);
        EXPECT_EQ(line["uid"], uid_.toStdString());
        EXPECT_EQ(line["intent"], expected[i].intent);
        EXPECT_EQ(line["stream"], expected[i].stream);
        std::string text;
        // The contents of all messages are joined, so the check does not depend on which message
        // carries the text. A message without content adds nothing.
        for (const json &message : line["body"]["messages"]) text += message.value("content", "");
        EXPECT_NE(text.find(expected[i].bodyHolds), std::string::npos);
    }
}

// Each request kind the App makes through the proxy, as the App builds it, gets an answer that the
// App's own reader of that kind takes: several kinds share an intent (the custom session type's is
// sent as "chat") or send none (the topic drafted from a session), so the stand-in reads what the
// request asks for.
TEST_F(DevelopmentProxy, EachRequestKindGetsAnAnswerItsOwnReaderTakes) {
    run(PromptLibrary::importPrompts(nullptr));
    // The same built-in types go to the interpreter that builds the request and to the parser that
    // reads the answer, so the list is checked before either uses it.
    ASSERT_FALSE(CustomSessionTypeInterpreter::defaultBuiltInTypes().knownIds.isEmpty());
    // The interpreter only builds the request here. The test sends it through the gateway itself,
    // like the other kinds.
    const CustomSessionTypeInterpreter interpreter({}, CustomSessionTypeInterpreter::kTimeLimit,
                                                   CustomSessionTypeInterpreter::defaultBuiltInTypes());
    Request sessionType;
    {
        const auto built = interpreter.buildRequest(QStringLiteral("Weekly client check-ins with the design agency"),
                                                    QStringLiteral("Decisions first"), QStringLiteral("en"));
        sessionType.maxTokens = built.maxTokens;
        for (const auto &m : built.messages) sessionType.messages.push_back({m.role, m.content});
    }
    Request topicDraft;
    topicDraft.maxTokens = 800;
    topicDraft.messages = {{QStringLiteral("system"), session_topic_draft::systemPrompt()},
                           {QStringLiteral("user"), session_topic_draft::userMessage(QStringLiteral("en"), {}, {},
                                                                                    QStringLiteral("We planned the launch."))}};
    // One prompt serves both speaker requests below. Its transcript has Speaker 1 and Speaker 2,
    // which is why the label reader is later given the set {1, 2}.
    const QString speakerPrompt = speaker_identification_prompts::buildSpeakerIdentificationPrompt(
        {}, QStringLiteral("Business Meeting"), {}, QStringLiteral("Speaker 1: Hi Ann.\nSpeaker 2: Hi Ben."), {}, {},
        QStringLiteral("Ann"), {});
    const Request appUser = SpeakerIdentificationService::appUserQuestionRequest(speakerPrompt, QStringLiteral("Ann"));
    const Request speakers = SpeakerIdentificationService::cloudRequestForPrompt(
        speakerPrompt, speaker_identification_prompts::buildSpeakerAppUserPin({}, QStringLiteral("Ann")));
    TranscriptTurnList turns;
    // The size is read before the turn is appended, so the first value alternates: 0 for the first
    // turn, 1 for the second, 0 for the third.
    for (const char *text : {"so um we ship friday", "ok i will tell the team", "great"})
        turns.push_back(TranscriptTurn{turns.size() % 2 == 0 ? 0 : 1, {}, QString::fromUtf8(text), 0, 0, false});
    const QList<TranscriptCleanupBatch> batches = buildTranscriptCleanupBatches(turns, 4000);
    // Only the first batch is sent and aligned below, so the three turns must all fit into it.
    // With a second batch, the final count of turns could not match.
    ASSERT_EQ(batches.size(), 1);
    Request cleanup;
    cleanup.maxTokens = 4000;
    cleanup.messages = {{QStringLiteral("user"), structuredCleanupInstructions() + QStringLiteral("\nTerminology context: {}\n\n") +
                                                     QString::fromStdString(batches[0].request().dump())}};

    Request sessionChat;
    sessionChat.maxTokens = 1000;
    // The format block is what sets this chat apart from the plain one in the test above, which
    // gets bare text back. With it, the answer must decode into the same sentence plus two
    // follow-ups.
    sessionChat.messages = {{QStringLiteral("system"), QStringLiteral("You are Rozi.") + session_chat_prompt::responseFormatBlock()},
                            {QStringLiteral("user"), QStringLiteral("What was decided?")}};

    // Each row pairs a request with the App's reader for it. The kind only labels failures, and
    // the stream flag picks both the gateway call and the value set in the request.
    const struct {
        const char *kind;
        const char *intent;
        bool stream;
        Request request;
        std::function<void(const QString &)> read;
    } cases[] = {
        {"custom session type", "session_type_setup", true, sessionType,
         [](const QString &answer) {
             const auto read = CustomSessionTypeInterpretation::tryParse(
                 answer, CustomSessionTypeInterpreter::defaultBuiltInTypes().knownIds);
             // An ASSERT inside a reader returns from that lambda only, so the remaining kinds are
             // still tried. It also guards the dereferences that follow.
             ASSERT_TRUE(read) << answer.toStdString();
             // The description sent has seven words. The expected name is its first six, without
             // "agency".
             EXPECT_EQ(read->name, QStringLiteral("Weekly client check-ins with the design")) << "named after the description";
             EXPECT_FALSE(read->notesOutline.isEmpty());
         }},
        {"topic drafted from a session", session_topic_draft::kIntent, false, topicDraft,
         [](const QString &answer) { EXPECT_TRUE(session_topic_draft::parseAnswer(answer)) << answer.toStdString(); }},
        {"the app user's speaker labels", "speaker_app_user", false, appUser,
         [](const QString &answer) {
             // This reader reports an unusable answer by throwing, so not throwing is the whole
             // check.
             EXPECT_NO_THROW(SpeakerIdentificationService::readAppUserLabels(answer, SpeakerLabelSet{1, 2})) << answer.toStdString();
         }},
        {"speaker names", "speaker_identification", false, speakers,
         [](const QString &answer) {
             const auto read = SpeakerIdentificationService::readIdentificationAnswer(answer);
             // The failure is an optional text, set when the answer was not accepted. It is
             // printed together with the raw answer.
             EXPECT_FALSE(read.failure) << read.failure.value_or(QString()).toStdString() << ": " << answer.toStdString();
         }},
        {"transcript clean-up", "transcript_cleanup", true, cleanup,
         [&batches, &turns](const QString &answer) {
             // Alignment is done by the very batch whose request was sent, and must give back one
             // entry for each of the three turns.
             const auto aligned = batches[0].tryAlign(answer);
             ASSERT_TRUE(aligned) << answer.toStdString();
             EXPECT_EQ(aligned->size(), turns.size());
         }},
        {"a session's chat", "chat", true, sessionChat,
         [](const QString &answer) {
             ChatAnswerDecoder decoder;
             EXPECT_EQ(decoder.finish(answer), QStringLiteral("A canned answer from the development cloud.")) << answer.toStdString();
             // The follow-ups are read after finish(), which is given the whole answer at once.
             EXPECT_EQ(decoder.followUps().size(), 2);
         }},
    };
    const auto gateway = run(LLMService::create());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        // The table is const, so each request is copied before its stream flag is set and it is
        // moved into the gateway.
        Request request = c.request;
        request.stream = c.stream;
        QString answer;
        if (c.stream) {
            // A streamed answer arrives in this buffer, not as the call's result, so it is read
            // only after the stream has finished.
            auto buffer = std::make_shared<QString>();
            auto streamed = start(gateway->sendRequest(buffer, [] {}, QString::fromLatin1(c.intent), std::move(request)));
            finish(*streamed);
            ASSERT_FALSE(streamed->error());
            answer = *buffer;
        } else {
            auto whole = start(gateway->sendRequestNoStream(QString::fromLatin1(c.intent), std::move(request)));
            finish(*whole);
            ASSERT_FALSE(whole->error());
            answer = whole->result();
        }
        c.read(answer);
    }
}

// Each refused row has a single thing wrong: bad credentials come with a valid body, and a bad
// body comes with a valid token. The status therefore shows which check refused it.
TEST_F(DevelopmentProxy, RefusesCallersWithoutTheirTokenAndBodiesItCannotRead) {
    const QString token = run(app_->auth().getIdToken());
    const QByteArray valid = R"({"endpoint":"/v1/chat/completions","body":{"stream":false,"messages":[]},"headers":{}})";
    // The 2000 nested arrays are all closed, so this is well-formed JSON and only its depth can be
    // the reason for the 400.
    const QByteArray deep = QByteArray(R"({"body":)") + QByteArray(2000, '[') + QByteArray(2000, ']') + "}";
    // The content string alone is as long as the limit, so the JSON around it takes the body over.
    // It is well formed too, which leaves size as the only reason for the 413.
    const QByteArray huge = QByteArray(R"({"body":{"messages":[{"content":")") +
                            QByteArray(firebase::fake::FakeCloud::kMaxProxyBodyBytes, 'a') + R"("}]}})";
    const struct {
        const char *name;
        QByteArray authorization;
        QByteArray body;
        int status;
    } cases[] = {
        {"no token", {}, valid, 401},
        {"a token this cloud did not sign", "Bearer not-a-token", valid, 401},
        {"a token without its scheme", token.toUtf8(), valid, 401},
        {"not JSON", "Bearer " + token.toUtf8(), "{", 400},
        {"no request body", "Bearer " + token.toUtf8(), R"({"headers":{}})", 400},
        {"nested too deep", "Bearer " + token.toUtf8(), deep, 400},
        {"too large", "Bearer " + token.toUtf8(), huge, 413},
        {"the caller's own", "Bearer " + token.toUtf8(), valid, 200},
    };
    QNetworkAccessManager network;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QNetworkRequest request{QUrl(usUrl())};
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        // With an empty value the header is left out altogether, so the first row sends no
        // Authorization header instead of a blank one.
        if (!c.authorization.isEmpty()) request.setRawHeader("Authorization", c.authorization);
        QNetworkReply *reply = network.post(request, c.body);
        // A refused request finishes as well, and its status is read from the reply in the same
        // way as for an accepted one.
        ASSERT_TRUE(rozi::test::spinUntil([reply] { return reply->isFinished(); }));
        EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), c.status);
        reply->deleteLater();
    }
    // Seven of the eight rows are refused, so a single line must remain, and it must carry the
    // signed-in user's ID.
    ASSERT_EQ(lines_.size(), 1u) << "only the accepted request is recorded";
    EXPECT_EQ(lines_[0]["uid"], uid_.toStdString());
}

}  // namespace

namespace {

// A stream leaves the proxy delta by delta, each its own read for the client with the pause
// between them, so an overview's paragraphs arrive one after the other; the exchanges are not
// kept, whether the client read to the end or went away midway.
TEST_F(DevelopmentProxy, AStreamGoesOutDeltaByDeltaAndLeavesNothingBehind) {
    const QString token = run(app_->auth().getIdToken());
    // The intent travels in the "headers" object inside the JSON body, not as an HTTP header. The
    // body does not mention streaming, and the answer is still expected as a stream.
    const QByteArray overview = R"({"body":{"messages":[]},"headers":{"v-urer-azazad":"topic_overview"}})";
    QNetworkAccessManager network;
    const auto post = [&] {
        QNetworkRequest request{QUrl(usUrl())};
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        return network.post(request, overview);
    };
    // Objects released with deleteLater() stay children of the cloud until their deletion event is
    // delivered, so those events are flushed before counting. Otherwise a released exchange could
    // still be counted.
    const auto exchangesLeft = [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return cloud_.findChildren<firebase::fake::StreamedExchange *>().size();
    };

    // The second round repeats the first on the same cloud, so anything a finished stream left
    // behind would add up before the checks after the loop.
    for (int round = 0; round < 2; ++round) {
        QList<QByteArray> reads;
        QElapsedTimer clock;
        clock.start();
        QNetworkReply *reply = post();
        // Connected before the event loop runs again, so no read is missed. Each signal adds one
        // entry, which lets the number of separate reads be checked later.
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [&reads, reply] { reads << reply->readAll(); });
        ASSERT_TRUE(rozi::test::spinUntil([reply] { return reply->isFinished(); }));
        const qint64 took = clock.elapsed();
        EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        reply->deleteLater();

        // The events in order, and the model's text they carry.
        QList<QByteArray> events;
        // A read may end in the middle of a line, so the reads are joined before splitting. The
        // prefix "data: " is six characters long, hence mid(6), and the blank lines between events
        // are skipped.
        for (const QByteArray &event : reads.join().split('\n'))
            if (event.startsWith("data: ")) events << event.mid(6);
        // The least that can show pacing is two deltas and the closing [DONE].
        ASSERT_GE(events.size(), 3) << reads.join().toStdString();
        EXPECT_EQ(events.last(), "[DONE]");
        std::string text;
        // Index of the event that completes each paragraph, or -1 until it has been seen.
        qsizetype firstEnds = -1, secondEnds = -1;
        // Stops before the last event, because [DONE] is not JSON and parsing it would throw.
        for (qsizetype i = 0; i + 1 < events.size(); ++i) {
            text += json::parse(events[i].toStdString())["choices"][0]["delta"]["content"].get<std::string>();
            // The search runs over the text gathered so far, so a phrase split between two deltas
            // is found at the one that completes it. Later deltas would match again, and the check
            // for a negative index keeps the first hit. The closing quote in the pattern marks the
            // end of the JSON string.
            if (firstEnds < 0 && text.find("development cloud.\"") != std::string::npos) firstEnds = i;
            if (secondEnds < 0 && text.find("second paragraph.\"") != std::string::npos) secondEnds = i;
        }
        // Single deltas are fragments, and only their joined text is a JSON document.
        const json answer = json::parse(text);
        EXPECT_EQ(answer["overviewParagraphs"].size(), 2u);
        EXPECT_LT(firstEnds, secondEnds) << "both paragraphs end in one delta";
        // Paced: more than one read, and no faster than the pauses between the events allow.
        EXPECT_GT(reads.size(), 1);
        // There is one pause fewer than there are events: five events need at least four pauses.
        // Only the lower bound is checked, so a slow machine does not fail the test.
        EXPECT_GE(took, (events.size() - 1) * firebase::fake::FakeCloud::kProxyStreamPauseMs);
    }
    // The cloud's own list must be empty at once, while the exchange objects are given time to go,
    // since their deletion may be deferred.
    EXPECT_TRUE(cloud_.streamedExchanges().empty());
    EXPECT_TRUE(rozi::test::spinUntil([&] { return exchangesLeft() == 0; })) << "a finished stream is still held";

    // A client that goes after the first delta: the rest is not written, and nothing is held.
    QNetworkReply *gone = post();
    // Waits for the first bytes without reading them, so the abort falls after the stream has
    // begun.
    ASSERT_TRUE(rozi::test::spinUntil([gone] { return gone->bytesAvailable() > 0; }));
    gone->abort();
    gone->deleteLater();
    EXPECT_TRUE(rozi::test::spinUntil([&] { return exchangesLeft() == 0; })) << "an abandoned stream is still held";
    // Waits for three more pauses, so that a delta still scheduled for the dropped connection
    // would come due while the test is running.
    rozi::test::processEventsFor(std::chrono::milliseconds(3 * firebase::fake::FakeCloud::kProxyStreamPauseMs));
    // Two full rounds and the abandoned stream make three lines: a request is recorded even when
    // its client does not stay for the answer.
    EXPECT_EQ(lines_.size(), 3u);
}

}  // namespace

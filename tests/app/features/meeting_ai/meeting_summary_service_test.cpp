// The recap of a finished session through the language-model gateway, whose answers come from the
// loopback proxy fake on virtual time: what the request carries (cache key, metadata, context
// blocks), the second attempt after an unusable answer, the thin-recap retry, the prompt-size
// rules with the topic list, and the heading localisation.
#include "features/assistant/llm_model_requests.h"
#include "features/meeting_ai/meeting_summary_service.h"

#include "app/features/assistant/llm_gateway_fixture.h"
#include "core/ai/llm_request.h"
#include "core/models/session_context_snapshot.h"
#include "support/meeting_summary_neighbours_twin.h"
#include "support/artifact_topics_twin.h"
#include "support/calendar_prompt_twin.h"
#include "support/chat_history_twin.h"
#include "support/run_task.h"
#include "support/session_prompt_context_twin.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

using namespace llm_test;
using firebase::fake::StreamedExchange;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// Builds the model's answer as one JSON object and returns it serialised. The defaulted topic is
// written as a JSON null, so the key stays present even when no topic is suggested. An empty recap
// still gives valid JSON, which is how a test scripts an answer that parses but can't be used.
QByteArray answerJson(const QString &recap, const Json &suggestedTopic = nullptr) {
    Json answer = Json::object();
    answer["title"] = "Weekly sync";
    answer["recap_markdown"] = recap.toStdString();
    answer["user_todos"] = Json::parse(R"([{"text":"Send the budget","dueDate":"tomorrow"}])");
    answer["suggested_topic"] = suggestedTopic;
    return QByteArray::fromStdString(answer.dump());
}

// The two recaps differ by their second section. The one with Key Points is accepted as it stands,
// while the one with only an overview counts as thin and can trigger a retry on a long transcript.
const QString kFullRecap = QStringLiteral("## Overview\nBudget review.\n\n## Key Points\n- Budget approved");
const QString kThinRecap = QStringLiteral("## Overview\nBudget review.");

// Drives a real MeetingSummaryService whose neighbours are twins and lambdas over the fixture's
// members. The lambdas read those members when called, so a test can change the signed-in user or
// a twin's content after SetUp, or even while an answer is streaming.
class RecapGeneration : public GatewayFixture {
protected:
    void SetUp() override {
        GatewayFixture::SetUp();
        // The setting lives in a shared instance that outlasts the test, so TearDown switches it
        // off again.
        Settings::instance().setEnablePromptCacheKey(true);
        rozi::test::MeetingSummaryNeighboursTwin::Script env;
        // The service starts with the same user as the gateway fixture; a different id here stands
        // for another person having signed in.
        signedIn = uid_;
        env.signedInUid = [this] { return signedIn; };
        env.userDisplayName = [this] { return displayName; };
        env.topics = topics;
        env.chat = chat;
        env.calendar = calendar;
        env.context = context;
        // Only "de" has a heading table. Another code gives nullopt, and the recap's headings are
        // then expected to stay as the model wrote them.
        env.headingsForLanguage = [this](const QString &code) -> std::optional<QMap<QString, QString>> {
            if (code != QLatin1String("de")) return std::nullopt;
            return german;
        };
        service = std::make_unique<MeetingSummaryService>(assistant::makeLlmModelRequests(), env);
    }
    void TearDown() override {
        // The service goes first because its hooks point into this fixture and its requests run
        // over pieces the base class takes down.
        service.reset();
        Settings::instance().setEnablePromptCacheKey(false);
        GatewayFixture::TearDown();
    }

    // The n-th request gets the n-th answer (the last from then on), in three pieces; an empty
    // answer holds the stream open, sending a blank piece on every step so it never falls silent.
    void modelAnswers(const QList<QByteArray> &answers) {
        // The path is chosen at the time of this call, so a test that changes region_ has to do so
        // before scripting the answers.
        const QString path = region_ == DataProtectionRegion::Eu ? euPath() : usPath();
        // The counter is shared with the route's lambda because it must outlive this function.
        // Each call makes a new one, so a freshly scripted list starts from its first answer even
        // though earlier requests were already served.
        auto answered = std::make_shared<qsizetype>(0);
        cloud_.setStreamRoute(path, [this, answers, answered](StreamedExchange &e) {
            // The index is clamped to the last entry: with two answers, successive requests read
            // 0, 1, 1 and so on. The list must hold at least one answer, since an empty one would
            // give index -1.
            const QByteArray answer = answers.at(std::min<qsizetype>((*answered)++, answers.size() - 1));
            if (answer.isEmpty()) {
                held = &e;
                heldAtMs = clock_->monotonicMs();
                // At the usual 10 ms a wait of 900 seconds would take 90,000 rounds of the loop in
                // generate; at one second it takes about 900.
                step = 1s;  // from here on only the limit is awaited
                return;
            }
            // The cut is made by bytes and the last piece takes the remainder: 100 bytes become
            // 33, 33 and 34. Each piece is decoded on its own, so a multi-byte character lying
            // across a cut would be damaged; scripted answers should stay plain ASCII, as the
            // present ones are.
            const qsizetype third = answer.size() / 3;
            e.event(deltaChunk(QString::fromUtf8(answer.left(third))));
            e.event(deltaChunk(QString::fromUtf8(answer.mid(third, third))));
            e.event(deltaChunk(QString::fromUtf8(answer.mid(2 * third))));
            e.event("[DONE]");
        });
    }

    // A request with a cloud id, a local session id and a built-in meeting type, from which the
    // tests then remove or replace single fields. The default transcript is far too short to
    // trigger the thin-recap retry.
    MeetingSummaryRequest request(const QString &transcript = QStringLiteral("Speaker 1: We approve the budget.")) {
        MeetingSummaryRequest r;
        r.transcript = transcript;
        r.firestoreId = QStringLiteral("fs-1");
        r.sessionId = 7;
        r.meetingTypeId = QStringLiteral("business_meetings");
        // Drafts pile up across several generate calls within a test, so a test that looks at one
        // run's drafts has to clear the list first or look only at the last entry.
        r.onPartial = [this](const QString &text) { partials << text; };
        return r;
    }

    // Runs one summary to its end on virtual time: every round feeds a held stream, moves the
    // clock by the current step and then looks whether the task is done. If it doesn't finish, the
    // expectation fails and a null JSON value is returned.
    Json generate(MeetingSummaryRequest r) {
        auto started = start(service->generateSummary(std::move(r)));
        const bool done = rozi::test::spinUntil([&] {
            // The blank goes out before the clock moves, so a held stream has fresh data in each
            // step. The pointer turns null once the exchange is destroyed, which ends the feeding.
            if (held) held->event(deltaChunk(QStringLiteral(" ")));
            clock_->advance(step);
            return started->done();
        });
        EXPECT_TRUE(done);
        return done ? started->result() : Json();
    }

    // Counts the streamed requests since the start of the test, not since the last call, which is
    // why tests with several runs compare against a running total.
    int requests() const { return int(cloud_.streamedExchanges().size()); }
    // The proxy receives an envelope: the model request sits under "body" and the headers meant
    // for the provider under "headers".
    Json payload(int i) const { return Json::parse(cloud_.streamedExchanges().at(i)->request().body.toStdString()); }
    // Index 2 is the message that holds the context blocks and the transcript, so the prompt
    // checks look there.
    QString thirdMessage(int i) const {
        return QString::fromStdString(payload(i)["body"]["messages"][2]["content"].get<std::string>());
    }

    std::shared_ptr<rozi::test::ArtifactTopicsTwin> topics = std::make_shared<rozi::test::ArtifactTopicsTwin>();
    std::shared_ptr<rozi::test::ChatHistoryTwin> chat = std::make_shared<rozi::test::ChatHistoryTwin>();
    std::shared_ptr<rozi::test::CalendarPromptTwin> calendar = std::make_shared<rozi::test::CalendarPromptTwin>();
    std::shared_ptr<rozi::test::SessionPromptContextTwin> context = std::make_shared<rozi::test::SessionPromptContextTwin>();
    // Keys are the whole heading line in lower case with its marker, while values are the bare
    // translated text. The answer's "## Key Points:" still finds its entry despite the capitals
    // and the colon.
    QMap<QString, QString> german{{QStringLiteral("## overview"), QStringLiteral("Überblick")},
                                  {QStringLiteral("## key points"), QStringLiteral("Kernpunkte")},
                                  {QStringLiteral("## action items"), QStringLiteral("Aufgaben")}};
    QString displayName = QStringLiteral("Ann Example");
    std::optional<QString> signedIn;
    std::unique_ptr<MeetingSummaryService> service;
    // A QPointer, because the exchange belongs to the fake and may be gone before the test looks
    // at it again.
    QPointer<StreamedExchange> held;
    qint64 heldAtMs = 0;
    QStringList partials;
    std::chrono::milliseconds step = 10ms;
};

TEST_F(RecapGeneration, ARequestCarriesTheSessionsCacheKeyMetadataAndContextInOrder) {
    modelAnswers({answerJson(kFullRecap)});
    // The first turn is a system message that must not reach the prompt; the second must. Together
    // they show that the history is filtered, not dropped as a whole.
    chat->history = QStringLiteral("Q: System: welcome\nA: hi\n\nQ: who owns the budget?\nA: Ana.");
    calendar->block = QStringLiteral("\n\n<calendar_context>\nTitle: Weekly sync\n</calendar_context>");
    context->userContext = QStringLiteral("\n\n<user_context>\nI lead finance.\n</user_context>");
    // The company name contains an ampersand and angle brackets so that the prompt check can see
    // them escaped, which keeps a name from being read as one of the prompt's own tags.
    context->company = {QStringLiteral("\n\n<company_documents>\nPolicy\n</company_documents>"), QStringLiteral("Acme & <Co>")};
    context->notes = QStringLiteral("\n\n<user_notes>\nBring numbers\n</user_notes>");
    context->references = QStringLiteral("\n\n<reference_documents>\nQ3 sheet\n</reference_documents>");
    topics->topicContext = QStringLiteral("<topic_context>\nFinance\n</topic_context>");
    topics->fileParentId = QStringLiteral("topic-9");
    topics->reportTeamHistory = true;
    int teamHistory = 0;
    MeetingSummaryRequest r = request();
    r.calendarContextJson = QStringLiteral(R"({"title":"Weekly sync"})");
    r.sessionContextSnapshot = SessionContextSnapshot{QStringLiteral("ctx-2"), QStringLiteral("Finance"), QStringLiteral("I lead finance."), {}}.toJsonMap();
    r.onTeamHistoryUsed = [&] { ++teamHistory; };

    const Json result = generate(r);
    ASSERT_EQ(requests(), 1);
    EXPECT_EQ(result["title"], "Weekly sync");
    EXPECT_EQ(result["recap"], kFullRecap.toStdString());
    ASSERT_EQ(result["user_todos"].size(), 1u);
    EXPECT_EQ(result["user_todos"][0]["dueDate"], "tomorrow");
    EXPECT_EQ(teamHistory, 1);

    const Json body = payload(0)["body"];
    EXPECT_EQ(body["max_tokens"], 4096);
    EXPECT_EQ(body["stream"], true);
    // The key is the SHA-256, in hex, of a fixed prefix, the user id and the session's cloud id
    // joined by bars. A change to any of the three gives a different key, so two users or two
    // sessions don't share one.
    const QByteArray keyText = ("post-session-artifacts-v1|" + uid_ + "|fs-1").toUtf8();
    EXPECT_EQ(body["prompt_cache_key"], QCryptographicHash::hash(keyText, QCryptographicHash::Sha256).toHex().toStdString());
    // The metadata header is itself a string of JSON, hence the second parse.
    const Json metadata = Json::parse(payload(0)["headers"]["x-portkey-metadata"].get<std::string>());
    EXPECT_EQ(metadata["conversation_id"], "fs-1");
    EXPECT_EQ(metadata["session_type"], "business_meetings");
    ASSERT_EQ(body["messages"].size(), 3u);
    EXPECT_EQ(body["messages"][1]["role"], "assistant");

    const QString third = thirdMessage(0);
    EXPECT_TRUE(third.contains(QStringLiteral("\n\nYour user's name is Ann Example.")));
    EXPECT_TRUE(third.contains(QStringLiteral("SESSION TITLE: <calendar_context> carries the invite's Title line.")));
    EXPECT_FALSE(third.contains(QStringLiteral("System: welcome"))) << "the service loads the chat without system messages";
    ASSERT_EQ(chat->reads.size(), 1u);
    EXPECT_EQ(chat->reads[0].cloudId, "fs-1");
    EXPECT_FALSE(chat->reads[0].includeSystemMessages);
    // The entries are listed in the order the prompt must have them. Some carry text beyond the
    // tag, so the same search also proves the escaping and that the history begins with the user's
    // question.
    const QStringList inOrder{QStringLiteral("<user_context>"),       QStringLiteral("<company_context>\nAcme &amp; &lt;Co&gt;"),
                              QStringLiteral("<conversation_history>\nQ: who owns the budget?"), QStringLiteral("<calendar_context>"),
                              QStringLiteral("<topic_context_bundle>"), QStringLiteral("<user_notes>"),
                              QStringLiteral("<reference_documents>"), QStringLiteral("<company_documents>"),
                              QStringLiteral("<transcript>Speaker 1: We approve the budget.</transcript>")};
    qsizetype at = 0;
    for (const QString &block : inOrder) {
        SCOPED_TRACE(block.toStdString());
        // Each search starts where the previous block was found. A block that is missing, or that
        // stands only before that point, gives -1 and fails the next check.
        const qsizetype found = third.indexOf(block, at);
        ASSERT_GE(found, at);
        at = found;
    }
    EXPECT_TRUE(third.endsWith(QStringLiteral(" /no_think")));
    ASSERT_TRUE(context->lastReferenceAsk);
    // The three ids come from different sources: the request's cloud id, the frozen context's id
    // and the topic twin's parent id. Distinct values make a mix-up visible.
    EXPECT_EQ(context->lastReferenceAsk->lookupId, "fs-1");
    EXPECT_EQ(context->lastReferenceAsk->referenceContextId, QStringLiteral("ctx-2"));
    EXPECT_EQ(context->lastReferenceAsk->topicParentId, QStringLiteral("topic-9"));
    EXPECT_EQ(context->lastReferenceAsk->purpose, "recap");
    EXPECT_EQ(context->lastReferenceAsk->budget, 6000);
}

// The reference documents are asked for the saved context the session's frozen context names, in
// the form the session keeps it.
TEST_F(RecapGeneration, TheReferenceDocumentsFollowTheFrozenContextsId) {
    struct Case {
        const char *name;
        // The outer optional separates a request without a snapshot from one whose snapshot is
        // JSON of the wrong kind, here a bare string.
        std::optional<Json> snapshot;
        std::optional<QString> referenceContextId;
    };
    // It has a title and notes but an empty id; the expected ask then carries no id at all, not an
    // empty string.
    const SessionContextSnapshot blank{QString(), QStringLiteral("Untitled"), QStringLiteral("notes"), {}};
    const Case cases[] = {
        {"a context", SessionContextSnapshot{QStringLiteral("ctx-7"), QStringLiteral("Finance"), QString(), {}}.toJsonMap(), QStringLiteral("ctx-7")},
        {"the none snapshot", SessionContextSnapshot::none().toJsonMap(), std::nullopt},
        {"a context without an id", blank.toJsonMap(), std::nullopt},
        {"no snapshot", std::nullopt, std::nullopt},
        {"not a map", Json("ctx-7"), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        modelAnswers({answerJson(kFullRecap)});
        // Without the reset, the ask left by the previous case could satisfy the check when the
        // current run made none.
        context->lastReferenceAsk.reset();
        MeetingSummaryRequest r = request();
        r.sessionContextSnapshot = c.snapshot;
        generate(r);
        ASSERT_TRUE(context->lastReferenceAsk);
        EXPECT_EQ(context->lastReferenceAsk->referenceContextId, c.referenceContextId);
    }
}

TEST_F(RecapGeneration, TheCacheKeyIsLeftOutInTheEuAndWhileSwitchedOff) {
    struct Case {
        const char *name;
        DataProtectionRegion region;
        bool switchedOn;
    };
    int sent = 0;
    // Each case turns off one condition only: the EU one keeps the switch on, and the switched-off
    // one stays in the US. Either alone must be enough to drop the key.
    for (const Case &c : {Case{"eu region", DataProtectionRegion::Eu, true}, Case{"switch off", DataProtectionRegion::Us, false}}) {
        SCOPED_TRACE(c.name);
        region_ = c.region;
        Settings::instance().setEnablePromptCacheKey(c.switchedOn);
        modelAnswers({answerJson(kFullRecap)});
        MeetingSummaryRequest r = request();
        // With no cloud id, the conversation id falls back to the local session id, so session 7
        // becomes "local:7".
        r.firestoreId.reset();
        // The custom type takes precedence over the request's built-in meeting type, and the
        // metadata gets a fixed label in place of the user's own name for it, "Therapy".
        r.customSessionTypeSnapshot = Json::parse(R"({"customSessionTypeId":"c1","name":"Therapy","conversationDescription":"d"})");
        generate(r);
        ASSERT_EQ(requests(), ++sent);
        EXPECT_FALSE(payload(sent - 1)["body"].contains("prompt_cache_key"));
        const Json metadata = Json::parse(payload(sent - 1)["headers"]["x-portkey-metadata"].get<std::string>());
        EXPECT_EQ(metadata["conversation_id"], "local:7");
        EXPECT_EQ(metadata["session_type"], "custom session type");
    }
}

TEST_F(RecapGeneration, AnUnusableAnswerGetsASecondAttemptThenTheFailureClearsTheDraft) {
    // One scripted answer serves both attempts, so the second is as unusable as the first and the
    // run ends in failure.
    modelAnswers({answerJson(QString())});
    const Json result = generate(request());
    EXPECT_EQ(requests(), 2);
    EXPECT_EQ(result["generation_failed"], true);
    EXPECT_EQ(result["error_kind"], "generic");
    EXPECT_FALSE(result.contains("error_code"));
    ASSERT_FALSE(partials.isEmpty());
    EXPECT_EQ(partials.last(), QString()) << "the shown draft is cleared";

    // A usable second answer is the result.
    partials.clear();
    // The new script starts at its first entry, while the request total goes on from 2: the
    // unparsable answer is the third request and the good one the fourth.
    modelAnswers({"not json at all", answerJson(kFullRecap)});
    const Json second = generate(request());
    EXPECT_EQ(requests(), 4);
    EXPECT_EQ(second["recap"], kFullRecap.toStdString());
    EXPECT_GE(partials.size(), 2) << "the recap streamed into the draft";
    EXPECT_EQ(partials.last(), kFullRecap);
}

TEST_F(RecapGeneration, AThinRecapOfALongTranscriptIsRetriedOnceAndKeptWhenTheRetryTimesOut) {
    struct Case {
        const char *name;
        int transcriptLength;
        bool retryAllowed;
        int requests;
    };
    int sent = 0;
    for (const Case &c : {Case{"8,000 characters retry", 8000, true, 2}, Case{"7,999 characters do not", 7999, true, 1},
                          Case{"no retry when not allowed", 8000, false, 1}}) {
        SCOPED_TRACE(c.name);
        // The pointer may still refer to the stream of an earlier case, and the cases without a
        // retry check that no stream was held.
        held.clear();
        // The thin recap answers the first request; the empty entry holds the retry open until the
        // time limit ends it.
        modelAnswers({answerJson(kThinRecap), QByteArray()});
        // A held stream in an earlier case has raised the step to one second.
        step = 10ms;
        // The length limit is inclusive: 8,000 characters qualify for a retry and 7,999 don't.
        MeetingSummaryRequest r = request(QString(c.transcriptLength, QLatin1Char('a')));
        r.retryThinRecap = c.retryAllowed;
        const Json result = generate(r);
        sent += c.requests;
        EXPECT_EQ(requests(), sent);
        EXPECT_EQ(result["recap"], kThinRecap.toStdString()) << "the first answer stands";
        if (c.requests == 2) {
            // Measured from the moment the retry reached the proxy. The clock moves in whole
            // seconds by then, so the bounds leave a second below 900,000 ms and a second and a
            // half above.
            const qint64 waited = clock_->monotonicMs() - heldAtMs;
            EXPECT_GE(waited, 899'000) << "the retry ran into the 900-second limit";
            EXPECT_LT(waited, 901'500);
            EXPECT_EQ(partials.last(), kThinRecap) << "the draft shows the kept answer again";
        } else {
            EXPECT_FALSE(held);
        }
    }
}

TEST_F(RecapGeneration, AnOversizedPromptLosesTheTopicListFirstElseNothingIsSent) {
    const Json candidates = Json::parse(R"([{"handle":"T1","key":"topic-1"}])");
    // The list adds about 300,000 characters, enough to decide whether the second prompt below
    // fits while leaving the first well within the limit.
    topics->segment = QStringLiteral("\n\n<user_topics>\n") + QString(300'000, QLatin1Char('t')) + QStringLiteral("\n</user_topics>");
    // The model names handle T1 in all its answers, including the one to a prompt that had no
    // list. That handle must then be ignored, not resolved from the request's candidates.
    modelAnswers({answerJson(kFullRecap, "T1")});

    // A prompt that fits with its list keeps it, and the handle gives the topic.
    MeetingSummaryRequest small = request();
    small.topicCandidates = candidates;
    EXPECT_EQ(generate(small)["suggested_topic_key"], "topic-1");
    EXPECT_TRUE(thirdMessage(0).contains(QStringLiteral("<user_topics>")));

    // 1.2 M characters with the list, 0.9 M without: sent without it, no topic can be suggested.
    MeetingSummaryRequest large = request(QString(900'000, QLatin1Char('a')));
    large.topicCandidates = candidates;
    const Json sentWithoutList = generate(large);
    ASSERT_EQ(requests(), 2);
    EXPECT_FALSE(thirdMessage(1).contains(QStringLiteral("<user_topics>")));
    EXPECT_TRUE(sentWithoutList["suggested_topic_key"].is_null());
    EXPECT_EQ(sentWithoutList["recap"], kFullRecap.toStdString());

    // Too large even without the list: the failure, nothing sent.
    MeetingSummaryRequest tooLarge = request(QString(1'200'000, QLatin1Char('a')));
    tooLarge.topicCandidates = candidates;
    const Json refused = generate(tooLarge);
    // The total stays at 2, which shows that the size is checked before anything goes out.
    EXPECT_EQ(requests(), 2);
    EXPECT_EQ(refused["generation_failed"], true);
    EXPECT_EQ(refused["error_code"], "prompt_too_large");
}

TEST_F(RecapGeneration, AResultIsDroppedWhenAnotherUserSignedInMeanwhile) {
    modelAnswers({answerJson(kFullRecap)});
    MeetingSummaryRequest r = request();
    // The user changes while the answer is still streaming, so the request starts under one id and
    // its result arrives under another.
    r.onPartial = [this](const QString &) { signedIn = QStringLiteral("someone-else"); };
    const Json result = generate(r);
    EXPECT_EQ(requests(), 1);
    EXPECT_EQ(result["generation_failed"], true);
    // The null kind sets this apart from an unusable answer, which reports "generic"; the single
    // request shows that no second attempt is made either.
    EXPECT_TRUE(result["error_kind"].is_null());
    EXPECT_EQ(result["recap"], "");
}

TEST_F(RecapGeneration, ASessionMovedToAnotherTopicMeanwhileGetsASecondRoundThenTheFailureRecap) {
    modelAnswers({answerJson(kFullRecap)});
    // The session's topic is compared from before a round to after it. Here the first round goes
    // from budget to hiring and is repeated; the second stays on hiring and its recap is kept.
    topics->scopeKeys = {QStringLiteral("budget"), QStringLiteral("hiring")};
    const Json second = generate(request());
    EXPECT_EQ(requests(), 2) << "the recap made under the old topic is made again";
    EXPECT_EQ(second["recap"], kFullRecap.toStdString());

    // The count of asks is set back so that the new list is read from its first key.
    topics->scopeAsks = 0;
    // Read in pairs, both rounds see a move: budget to hiring, then hiring to roadmap. No third
    // round follows, and the finished recap is given up for an empty one.
    topics->scopeKeys = {QStringLiteral("budget"), QStringLiteral("hiring"), QStringLiteral("hiring"), QStringLiteral("roadmap")};
    const Json failed = generate(request());
    EXPECT_EQ(requests(), 4) << "at most two rounds";
    EXPECT_EQ(failed["generation_failed"], true);
    EXPECT_EQ(failed["recap"], "");
}

TEST_F(RecapGeneration, HeadingsAreWrittenInTheUsersLanguageAndUnavailableContextIsLeftOut) {
    // The colon after Key Points tells the two cases apart: the German heading replaces the whole
    // line and loses it, while the untranslated recap keeps it.
    modelAnswers({answerJson(QStringLiteral("## Overview\nText\n\n## Key Points:\n- a\n\n## Action Items\n- b"))});
    context->userContext = QStringLiteral("\n\n<user_context>\nI lead finance.\n</user_context>");
    // Content is set along with the failure, for this source and for the chat below, so the final
    // checks prove that a failed source adds nothing to the prompt while the recap still succeeds.
    context->failUserContext = true;
    chat->history = QStringLiteral("Q: who owns the budget?\nA: Ana.");
    chat->fail = true;
    struct Case {
        const char *code;
        const char *recap;
    };
    for (const Case &c : {Case{"de", "## Überblick\nText\n\n## Kernpunkte\n- a\n\n## Aufgaben\n- b"},
                          Case{"en-GB", "## Overview\nText\n\n## Key Points:\n- a\n\n## Action Items\n- b"}}) {
        SCOPED_TRACE(c.code);
        MeetingSummaryRequest r = request();
        r.languageCode = QString::fromLatin1(c.code);
        const Json result = generate(r);
        EXPECT_EQ(result["recap"], c.recap);
    }
    // Request 0 is the one made for the German case; the failures are the same for both languages.
    EXPECT_FALSE(thirdMessage(0).contains(QStringLiteral("I lead finance.")));
    EXPECT_FALSE(thirdMessage(0).contains(QStringLiteral("who owns the budget?")));
}

// A recap made on request goes into the session's row (a null title leaves the stored one), or into
// its team topic while the session still belongs there; a discarded save reaches the caller.
TEST(ManualRecap, IsStoredInTheRowOrInTheTeamTopic) {
    struct Update {
        qint64 sessionId;
        std::optional<QString> title;
        QString recap;
    };
    // Declared before the hook and the service because the hook writes into it by reference.
    std::vector<Update> updates;
    rozi::test::MeetingSummaryNeighboursTwin::Script env;
    // The arguments are taken by value, so they live in the coroutine's own frame and don't depend
    // on the caller's temporaries.
    env.updateSession = [&](qint64 id, std::optional<QString> title, QString recap) -> QCoro::Task<void> {
        updates.push_back({id, title, recap});
        co_return;
    };
    MeetingSummaryService service(assistant::makeLlmModelRequests(), env);

    // The null third argument is the team scope; without one the recap goes to the session's row.
    rozi::test::runTask(service.saveManualRecap(4, QStringLiteral("## Overview\nNew"), nullptr, QStringLiteral("New title")));
    // With no title given, the hook must receive nullopt and not an empty string, which would read
    // as a new, blank title.
    rozi::test::runTask(service.saveManualRecap(4, QStringLiteral("## Overview\nAgain")));
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].sessionId, 4);
    EXPECT_EQ(updates[0].title, QStringLiteral("New title"));
    EXPECT_EQ(updates[0].recap, QStringLiteral("## Overview\nNew"));
    EXPECT_EQ(updates[1].title, std::nullopt);

    auto team = std::make_shared<rozi::test::TeamArtifactScopeTwin>();
    rozi::test::runTask(service.saveManualRecap(4, QStringLiteral("## Overview\nTeam"), team, QStringLiteral("T")));
    ASSERT_EQ(team->saved.size(), 1u);
    EXPECT_EQ(team->saved[0].recap, QStringLiteral("## Overview\nTeam"));
    EXPECT_EQ(team->saved[0].minutes, std::nullopt);
    EXPECT_EQ(updates.size(), 2u) << "a team topic's recap does not go to the row";
    // From here on the twin reports its save as discarded, and the service must let that exception
    // through so the caller doesn't take the recap for stored.
    team->discard = true;
    EXPECT_THROW(rozi::test::runTask(service.saveManualRecap(4, QStringLiteral("x"), team)), topics::SessionArtifactDiscarded);

    // A failed row write reaches the caller instead of reading as stored.
    rozi::test::MeetingSummaryNeighboursTwin::Script failingEnv;
    failingEnv.updateSession = [](qint64, std::optional<QString>, QString) -> QCoro::Task<void> {
        throw std::runtime_error("disk full");
        // Not reached, but its presence makes the lambda a coroutine. The exception is therefore
        // kept in the task and surfaces when the service awaits it, as a failing database write
        // would.
        co_return;
    };
    MeetingSummaryService failing(assistant::makeLlmModelRequests(), failingEnv);
    EXPECT_THROW(rozi::test::runTask(failing.saveManualRecap(4, QStringLiteral("x"))), std::runtime_error);
}

// The neighbours are required: a recap service made without them is refused.
TEST(MeetingSummaryConstruction, IsRefusedWithoutNeighbours) {
    // An environment with nothing filled in is rejected in the constructor, before a summary can
    // be asked for.
    EXPECT_THROW(MeetingSummaryService(assistant::makeLlmModelRequests(), MeetingSummaryService::Environment{}), std::invalid_argument);
    // The same model requests with a complete environment are accepted, so the refusal above is
    // due to the neighbours alone.
    EXPECT_NO_THROW(MeetingSummaryService(assistant::makeLlmModelRequests(), rozi::test::standaloneMeetingSummary()));
}

}  // namespace


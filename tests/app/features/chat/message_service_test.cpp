// The session chat request and its sending: the system prompt by session type and route, the three
// messages, the size limit, and the one outcome of each request — scripted at the model's door and
// end to end through the gateway on the loopback proxy.
#include "features/chat/message_service.h"
#include "features/chat/session_chat_system_prompts.h"
#include "features/assistant/llm_controller.h"

#include "app/features/assistant/llm_gateway_fixture.h"
#include "support/run_task.h"
#include "support/chat_sender_sources_twin.h"

#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using rozi::test::runTask;
using firebase::fake::StreamedExchange;

namespace {

// What one request reported.
struct Outcome {
    QStringList partials;
    QStringList followUps;
    int completions = 0;
    int cancellations = 0;
    // The message of each error and whether part of the answer had already been shown.
    std::vector<std::pair<QString, bool>> errors;
    // How often the request ended, in whichever way. A correct request gives exactly 1; partial
    // texts and follow-ups do not end it and are not counted.
    int settled() const { return completions + cancellations + int(errors.size()); }
};

// A finished task with `value`, without a coroutine lambda that captures.
template <typename T>
QCoro::Task<T> answer(T value) {
    // The value is a parameter and therefore lives in the coroutine's own frame, whereas the
    // captures of a coroutine lambda die with the lambda.
    co_return value;
}

// The callbacks hold a reference to the outcome, so it must outlive the request. The two numbers
// of a retry notice are ignored here; the retry test records them with callbacks of its own.
SessionChatCallbacks record(Outcome &o) {
    SessionChatCallbacks c;
    c.onCancelled = [&o] { ++o.cancellations; };
    c.onComplete = [&o] { ++o.completions; };
    c.onError = [&o](const QString &message, bool isPartial, std::optional<int>, std::optional<int>) { o.errors.push_back({message, isPartial}); };
    c.onFollowUps = [&o](const QStringList &f) { o.followUps = f; };
    c.onPartial = [&o](const QString &text) { o.partials << text; };
    return c;
}

// The model's door, scripted: each request's callbacks are kept for the test to drive.
class ScriptedChat : public ::testing::Test {
protected:
    // Wires the service to lambdas instead of the app. Those that capture this read route_ and
    // language_ when they are called, so a test may change either after the set-up.
    void SetUp() override {
        ChatSenderTwin env;
        // Reports the sending as done at once and keeps the callbacks. sendMessage can therefore
        // finish while the answer is still open, and the test decides when and in which order the
        // answer's events arrive.
        env.sendToModel = [this](std::vector<Message> messages, ChatCallbacks callbacks) {
            sent_.push_back(messages);
            pending_.push_back(callbacks);
            return llm_test::done();
        };
        env.llmRoute = [this] { return route_; };
        env.effectiveSessionType = [] { return QStringLiteral("business_meetings"); };
        env.userLanguage = [this] { return answer(language_); };
        env.transcriptLanguageName = [] { return answer(std::optional<QString>(QStringLiteral("English"))); };
        env.isSessionActive = [] { return true; };
        env.tooLargeText = [] { return QStringLiteral("too large"); };
        service_ = std::make_unique<MessageService>(scriptedChatSources(std::move(env)));
    }
    // The smallest ordinary request: a question and a one-line transcript, with no history and no
    // session files.
    SessionChatInputs inputs(const QString &prompt = QStringLiteral("What was decided?")) {
        SessionChatInputs in;
        in.prompt = prompt;
        in.transcript = QStringLiteral("Speaker 1: one two three");
        return in;
    }

    ScopedVirtualClock clock_;
    QString route_ = QStringLiteral("portkey");
    QString language_ = QStringLiteral("en");
    // Filled together with pending_, so sent_[i] and pending_[i] belong to the same request. A
    // request rejected before sending adds to neither.
    std::vector<std::vector<Message>> sent_;
    std::vector<ChatCallbacks> pending_;
    std::unique_ptr<MessageService> service_;
};

// Guards the set of base prompts as a whole: a type added, removed or given a copy of another's
// prompt fails here, as does one that loses a part of the common skeleton.
TEST(SessionChatSystemPrompt, EveryTypeHasItsOwnBasePromptOfTheSkeleton) {
    QSet<QString> seen;
    for (const QString &id : session_chat_prompt::chatSessionTypeIds()) {
        SCOPED_TRACE(id.toStdString());
        const QString prompt = session_chat_prompt::basePromptForType(id);
        EXPECT_GE(prompt.size(), 2700);
        EXPECT_LE(prompt.size(), 4900);
        EXPECT_TRUE(prompt.startsWith(QStringLiteral("Your name is Rozi, and you are ")));
        EXPECT_TRUE(prompt.contains(QStringLiteral("<sample_response_format_a>")));
        EXPECT_TRUE(prompt.contains(QStringLiteral("IMPORTANT: Adapt your response style based on what is being asked:")));
        // Checked before the insert; the set would otherwise swallow a repeated prompt and only
        // the final count would show it.
        EXPECT_FALSE(seen.contains(prompt));
        seen.insert(prompt);
    }
    EXPECT_EQ(seen.size(), 13);
    // An id outside the catalogue falls back to the business prompt instead of an empty one.
    EXPECT_EQ(session_chat_prompt::basePromptForType(QStringLiteral("my_custom_type")),
              session_chat_prompt::basePromptForType(QStringLiteral("business_meetings")));
    // Exact lengths, so an edit that changes the size of either block has to be made here as well.
    EXPECT_EQ(session_chat_prompt::responseFormatBlock().size(), 544);
    EXPECT_EQ(session_chat_prompt::voiceBlock().size(), 553);
}

// The response format asks for JSON with an answer and follow-ups. On a route that does not decode
// it, the user would see the raw JSON, so "local" and "off" must leave it out. The voice block and
// the support boundary do not depend on the route.
TEST_F(ScriptedChat, TheResponseFormatIsAskedOnlyOnTheRoutesThatDecodeIt) {
    const std::pair<const char *, bool> routes[] = {{"portkey", true}, {"pcc", true}, {"local", false}, {"off", false}};
    for (const auto &[route, expected] : routes) {
        // Changed between calls on one service, which shows that the route is read for each prompt
        // and not remembered.
        route_ = QString::fromLatin1(route);
        const QString prompt = service_->systemPrompt();
        EXPECT_EQ(prompt.contains(session_chat_prompt::responseFormatBlock()), expected) << route;
        EXPECT_TRUE(prompt.endsWith(session_chat_prompt::voiceBlock())) << route;
        EXPECT_TRUE(prompt.contains(QStringLiteral("ROZI SUPPORT BOUNDARY"))) << route;
    }
}

// The base prompt is chosen by the type's id, and the name is filled in separately. A custom
// snapshot changes the name while the id still decides the base.
TEST_F(ScriptedChat, AnUnknownTypeGetsTheBusinessPromptAndABlankCustomNameTheCatalogueName) {
    const QString unknown = service_->systemPromptForSnapshot(std::nullopt, QStringLiteral("no_such_type"));
    EXPECT_TRUE(unknown.startsWith(session_chat_prompt::basePromptForType(QStringLiteral("business_meetings"))));
    EXPECT_TRUE(unknown.contains(QStringLiteral("the session type the user selected: \"session\"."))) << "the display name of an unknown id";
    CustomSessionTypeSnapshot snapshot;
    // Sixty equal letters make the cut visible: a run of 50 must be found in the prompt and a run
    // of 51 must not.
    snapshot.name = QString(60, QLatin1Char('N'));
    const QString custom = service_->systemPromptForSnapshot(snapshot, QStringLiteral("lecture_class"));
    EXPECT_TRUE(custom.contains(QString(50, QLatin1Char('N'))));
    EXPECT_FALSE(custom.contains(QString(51, QLatin1Char('N')))) << "names are cut to 50";
    EXPECT_TRUE(custom.startsWith(session_chat_prompt::basePromptForType(QStringLiteral("lecture_class"))));
}

// The fixed order is instructions as the user, an acknowledgement as the assistant, then the task
// as the user. Transcript, history and question all sit in the last message, with the question at
// its end.
TEST_F(ScriptedChat, AQuestionBecomesThreeMessagesEndingWithTheTask) {
    auto earlier = std::make_shared<QuestionAnswerModel>(QStringLiteral("Who spoke?"), QStringLiteral("Speaker 1."));
    earlier->isLoading = false;
    auto failed = std::make_shared<QuestionAnswerModel>(QStringLiteral("Broken?"), QStringLiteral("Request timed out."));
    // The failed exchange has an answer text like any other; this state is what keeps it out of
    // the history.
    failed->failureState = ChatAnswerFailureState::terminalError;
    SessionChatInputs in = inputs();
    // Newest first, the order in which the chat holds its items.
    in.history = {failed, earlier};
    language_ = QStringLiteral("de");
    const std::vector<Message> messages = runTask(service_->constructMessages(in));
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].role, QStringLiteral("user"));
    EXPECT_EQ(messages[1].role, QStringLiteral("assistant"));
    EXPECT_EQ(messages[1].content, QStringLiteral("Understood. I will now be speaking directly to you, my user. Please provide the task "
                                                  "I need to help you with and the transcript."));
    EXPECT_EQ(messages[2].role, QStringLiteral("user"));
    EXPECT_TRUE(messages[0].content.contains(QStringLiteral("Your user's preferred language is German")));
    const QString task = messages[2].content;
    EXPECT_TRUE(task.startsWith(QStringLiteral("The following transcript is in English:\n<transcript>Speaker 1: one two three</transcript>")));
    EXPECT_TRUE(task.contains(QStringLiteral("<user_message>Who spoke?</user_message>")));
    EXPECT_FALSE(task.contains(QStringLiteral("Broken?"))) << "a failed exchange is not history";
    // The suffix must come last, after the closing task tag; blocks added to the message later
    // belong before the task.
    EXPECT_TRUE(task.endsWith(QStringLiteral("<task>What was decided?</task> /no_think")));

    // The same inputs again without a transcript: the tags and the sentence that introduces them
    // go together, so the model is not shown an empty pair.
    in.transcript.clear();
    EXPECT_FALSE(runTask(service_->constructMessages(in))[2].content.contains(QStringLiteral("<transcript>")))
        << "an empty transcript drops the whole block";
}

// Measures the messages with an empty question, then fills the rest of the limit with the
// question. This works because the question adds exactly its own length to the total.
TEST_F(ScriptedChat, TheSizeLimitSendsAMillionCharactersAndRejectsOneMore) {
    const std::vector<Message> base = runTask(service_->constructMessages(inputs(QString())));
    const qint64 overhead = LlmPromptSizeGuard::promptCharsForMessages(base);
    const QString fits(int(LlmPromptSizeGuard::kMaxPromptChars - overhead), QLatin1Char('x'));
    Outcome ok;
    runTask(service_->sendMessage(inputs(fits), record(ok)));
    ASSERT_EQ(sent_.size(), 1u);
    // Confirms that the request sits right on the limit and not merely below it; without this the
    // rejection that follows would prove little.
    EXPECT_EQ(LlmPromptSizeGuard::promptCharsForMessages(sent_[0]), LlmPromptSizeGuard::kMaxPromptChars);
    Outcome rejected;
    // One character more, and the request ends with one error that is not partial, using the text
    // supplied by tooLargeText.
    runTask(service_->sendMessage(inputs(fits + QLatin1Char('x')), record(rejected)));
    EXPECT_EQ(sent_.size(), 1u) << "nothing sent";
    EXPECT_EQ(rejected.errors, (std::vector<std::pair<QString, bool>>{{QStringLiteral("too large"), false}}));
}

// The model's side may call back in any order and more than once. The first ending wins, and
// partial texts, errors or completions after it are dropped before they reach the caller.
TEST_F(ScriptedChat, EachRequestEndsOnceAndNothingReachesTheCallerAfterwards) {
    Outcome partialThenTimeout;
    runTask(service_->sendMessage(inputs(), record(partialThenTimeout)));
    pending_[0].onAnswer(QStringLiteral("The bud"));
    // Comes after a partial text, so the flag is true and the caller can keep "The bud" on screen.
    pending_[0].onError(QStringLiteral("Unable to complete the response due to timeout."), true);
    // A completion and a late text after the error; neither may change the outcome.
    pending_[0].onComplete();
    pending_[0].onAnswer(QStringLiteral("late"));
    EXPECT_EQ(partialThenTimeout.partials, QStringList{QStringLiteral("The bud")});
    EXPECT_EQ(partialThenTimeout.errors,
              (std::vector<std::pair<QString, bool>>{{QStringLiteral("Unable to complete the response due to timeout."), true}}));
    EXPECT_EQ(partialThenTimeout.settled(), 1);

    Outcome completedThenError;
    runTask(service_->sendMessage(inputs(), record(completedThenError)));
    // Follow-ups are sent before the completion, since nothing is passed on after it.
    pending_[1].onFollowUps({QStringLiteral("Who owns it?")});
    pending_[1].onComplete();
    pending_[1].onError(QStringLiteral("late"), false);
    pending_[1].onComplete();
    EXPECT_EQ(completedThenError.completions, 1);
    EXPECT_TRUE(completedThenError.errors.empty());
    EXPECT_EQ(completedThenError.followUps, QStringList{QStringLiteral("Who owns it?")});
    // Both requests are forgotten once settled; an entry left behind would be counted here.
    EXPECT_EQ(service_->inFlightCount(), 0u);
}

// A retry comes through the same onError callback as a real failure. The attempt number is what
// tells the two apart, and the request must stay open after it.
TEST_F(ScriptedChat, ARetryNoticeIsPassedOnWithoutEndingTheRequest) {
    struct Notice {
        QString message;
        bool isPartial;
        std::optional<int> attempt;
        std::optional<int> maximum;
    };
    std::vector<Notice> notices;
    int completions = 0;
    SessionChatCallbacks c;
    c.onError = [&](const QString &message, bool isPartial, std::optional<int> attempt, std::optional<int> maximum) {
        notices.push_back({message, isPartial, attempt, maximum});
    };
    c.onComplete = [&] { ++completions; };
    runTask(service_->sendMessage(inputs(), std::move(c)));
    // The arguments are the message, the attempt, whether part of the answer was shown, and the
    // maximum, which the gateway may leave open.
    pending_[0].onRetry(QStringLiteral("Retrying"), 2, false, std::nullopt);
    pending_[0].onRetry(QStringLiteral("Retrying"), 3, true, 4);
    EXPECT_EQ(service_->inFlightCount(), 1u) << "a notice settles nothing";
    pending_[0].onComplete();
    // A notice after the completion is dropped like any other late event, so the list still holds
    // 2.
    pending_[0].onRetry(QStringLiteral("late"), 4, false, std::nullopt);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].attempt, 2);
    EXPECT_EQ(notices[0].maximum, 5) << "five when the gateway names no maximum";
    EXPECT_FALSE(notices[0].isPartial);
    EXPECT_EQ(notices[1].attempt, 3);
    EXPECT_EQ(notices[1].maximum, 4);
    EXPECT_TRUE(notices[1].isPartial);
    EXPECT_EQ(completions, 1);
}

// The sends happen at the same virtual time, so an id taken from the clock alone would be the same
// for both, and the second would replace the first.
TEST_F(ScriptedChat, TwoSendsInTheSameMillisecondAreTrackedApartAndBothSettle) {
    Outcome first;
    Outcome second;
    runTask(service_->sendMessage(inputs(), record(first)));
    runTask(service_->sendMessage(inputs(), record(second)));
    EXPECT_EQ(service_->inFlightCount(), 2u) << "the virtual clock did not move between the sends";
    // The second request is settled first, to show that the end of one neither closes the other
    // nor redirects its text.
    pending_[1].onComplete();
    EXPECT_EQ(service_->inFlightCount(), 1u);
    pending_[0].onAnswer(QStringLiteral("first answer"));
    pending_[0].onComplete();
    EXPECT_EQ(first.partials, QStringList{QStringLiteral("first answer")});
    EXPECT_EQ(first.completions, 1);
    EXPECT_EQ(second.completions, 1);
    EXPECT_EQ(service_->inFlightCount(), 0u);
}

// Two separate checks guard a send: a plain function that says whether the send is still wanted,
// and a list of asynchronous ones for the topic scopes. One negative answer is enough, and the
// result is a cancellation, not an error.
TEST_F(ScriptedChat, ASendNoLongerWantedOrAStaleTopicScopeIsCancelledBeforeSending) {
    struct Case {
        const char *name;
        bool current;
        bool scopeCurrent;
    } cases[] = {{"send no longer current", false, true}, {"topic scope gone", true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SessionChatInputs in = inputs();
        // Both lambdas copy the flag, so they do not depend on the loop's case object.
        in.isSendCurrent = [current = c.current] { return current; };
        in.sessionTopicScopes.push_back([still = c.scopeCurrent] { return answer(still); });
        Outcome o;
        runTask(service_->sendMessage(std::move(in), record(o)));
        EXPECT_EQ(o.cancellations, 1);
        EXPECT_EQ(o.settled(), 1);
    }
    // Covers both cases: the cancellation happens before anything reaches the model.
    EXPECT_TRUE(sent_.empty());
}

// Builds the plain text under which a chat is stored. The input is newest first and the text runs
// oldest first, with a blank line between exchanges.
TEST(LegacyConversationText, KeepsFinishedExchangesAndRevealingSuggestionsOldestFirst) {
    auto make = [](std::optional<QString> q, QString a) {
        auto item = std::make_shared<QuestionAnswerModel>(std::move(q), std::move(a));
        item->isLoading = false;
        return item;
    };
    // A suggestion still being revealed already has its whole answer. It is kept although
    // isLoading is true, and the stored text is the full answer, not the "Ask" on screen.
    auto revealing = make(std::nullopt, QStringLiteral("Ask about the budget."));
    revealing->isSystemMessage = true;
    revealing->isLoading = true;
    revealing->isStreaming = true;
    revealing->revealedText = QStringLiteral("Ask");
    // A blank question on an ordinary item is left out with its answer; the suggestion above has
    // no question either but is a system message, so it stays.
    auto noQuestion = make(QStringLiteral("  "), QStringLiteral("orphan"));
    // While a retry is pending, the answer field holds the notice and not an answer, so the item
    // is skipped.
    auto retrying = make(QStringLiteral("Retry?"), QStringLiteral("Retrying"));
    retrying->retryState = RetryState{2, 5, false};
    // A question without an answer is kept and gives a "Q:" line with no "A:" line.
    auto unanswered = make(QStringLiteral("Open?"), QString());
    const ChatItemList newestFirst{retrying, revealing, noQuestion, unanswered, make(QStringLiteral(" First? "), QStringLiteral("Yes."))};
    EXPECT_EQ(formatConversationHistoryForPersistence(newestFirst), QStringLiteral("Q: First?\nA: Yes.\n\nQ: Open?\n\nQ: \nA: Ask about the budget."));
}

// End to end through the gateway: the streamed JSON answer decoded into its text and chips.
class GatewayChat : public llm_test::GatewayFixture {};

// Runs the real controller and gateway against the loopback server, so it covers what the scripted
// door skips: the streamed chunks, the decoding of the JSON, and the body that is really sent.
TEST_F(GatewayChat, AStreamedJsonAnswerArrivesAsTextAndFollowUps) {
    cloud_.setStreamRoute(usPath(), [](StreamedExchange &e) {
        const QByteArray answer = R"({"answer":"The budget.","followups":["Who owns it?","When is it due?"]})";
        // Pieces of 5 bytes break the JSON inside keys and words, so the decoder has to work on
        // incomplete input. The text is plain ASCII; with other letters such a cut could split a
        // character.
        for (qsizetype i = 0; i < answer.size(); i += 5) e.event(llm_test::deltaChunk(QString::fromUtf8(answer.mid(i, 5))));
        e.event("[DONE]");
    });
    auto *llm = registry().put(std::make_unique<LLMController>());
    // Reports a connection at all times, so the result does not depend on the machine's network.
    llm->setConnectivityProbe([] { return true; });
    ChatSenderTwin env;
    env.sendToModel = [llm](std::vector<Message> messages, ChatCallbacks callbacks) { return llm->sendRequest(std::move(messages), std::move(callbacks)); };
    env.llmRoute = [] { return Settings::instance().llmAPI(); };
    env.isSessionActive = [] { return true; };
    MessageService service(scriptedChatSources(env));
    SessionChatInputs in;
    in.prompt = QStringLiteral("What was decided?");
    in.transcript = QStringLiteral("one two three four five");
    Outcome o;
    auto sending = llm_test::start(service.sendMessage(std::move(in), record(o)));
    finish(*sending, 10ms);
    ASSERT_EQ(o.completions, 1) << (o.errors.empty() ? std::string() : o.errors[0].first.toStdString());
    ASSERT_FALSE(o.partials.isEmpty());
    // Partial texts grow, so the last one holds the whole answer, without the JSON around it.
    EXPECT_EQ(o.partials.last(), QStringLiteral("The budget."));
    EXPECT_EQ(o.followUps, (QStringList{QStringLiteral("Who owns it?"), QStringLiteral("When is it due?")}));
    ASSERT_EQ(cloud_.streamedExchanges().size(), 1u);
    // The proxy's envelope has the model request under its own "body" key, hence the double step
    // below.
    const nlohmann::json body = nlohmann::json::parse(cloud_.streamedExchanges().at(0)->request().body.toStdString());
    const nlohmann::json &messages = body["body"]["messages"];
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[1]["role"], "assistant");
    EXPECT_TRUE(QString::fromStdString(messages[2]["content"].get<std::string>()).endsWith(QStringLiteral("<task>What was decided?</task> /no_think")));
    EXPECT_EQ(body["body"]["max_tokens"], 4096);
}

}  // namespace

// Looks at when the files are asked for, with which ids and purpose, where the block lands, and
// what remains when reading them fails.
TEST(SessionChatReferenceDocuments, TheSessionsFilesJoinTheTaskAndAFailureLosesOnlyThem) {
    struct Asked {
        QString sessionId;
        std::optional<QString> contextId;
        std::optional<QString> topicParentId;
        QString purpose;
        QString question;
    };
    std::vector<Asked> asked;
    bool fail = false;
    ChatSenderTwin env;
    env.userLanguage = [] { return answer(QStringLiteral("en")); };
    // Not a coroutine: it returns the task of another, so its exception is thrown by the call
    // itself and not while the task is awaited. The service has to survive that too.
    env.referenceDocumentsBlock = [&](QString sessionId, std::optional<QString> contextId, std::optional<QString> topicParentId,
                                      QString purpose, QString question) -> QCoro::Task<QString> {
        // Recorded before the throw, so a failing request is counted as well.
        asked.push_back({sessionId, contextId, topicParentId, purpose, question});
        if (fail) throw std::runtime_error("store gone");
        return answer(QStringLiteral("\n\n<reference_documents>\nfile text\n</reference_documents>"));
    };
    MessageService service(scriptedChatSources(std::move(env)));
    SessionChatInputs in;
    in.prompt = QStringLiteral("What does the plan cost?");
    in.transcript = QStringLiteral("Speaker 1: hello");
    EXPECT_FALSE(runTask(service.constructMessages(in))[2].content.contains(QStringLiteral("reference_documents")));
    EXPECT_TRUE(asked.empty()) << "no session, context or topic: nothing to ask";

    in.referenceSessionId = QStringLiteral("s1");
    const QString task = runTask(service.constructMessages(in))[2].content;
    // The files must come before the question, because the task closes the message.
    EXPECT_LT(task.indexOf(QStringLiteral("<reference_documents>")), task.indexOf(QStringLiteral("<task>")));
    in.topicContextIncluded = true;
    EXPECT_EQ(asked.size(), 1u);
    runTask(service.constructMessages(in));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].purpose, QStringLiteral("chat")) << "a topic's context alone does not make it the topic's chat";
    // Removes the second request, so that below asked[0] is the first one and asked[1] the one
    // that fails.
    asked.pop_back();
    // This id is what turns the purpose from "chat" into "topic_chat".
    in.topicFileParentId = QStringLiteral("topic-files");
    fail = true;
    // The failure does not reach the caller: the message is built without the files and still ends
    // with the question.
    EXPECT_TRUE(runTask(service.constructMessages(in))[2].content.endsWith(QStringLiteral("<task>What does the plan cost?</task> /no_think")));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].sessionId, QStringLiteral("s1"));
    EXPECT_EQ(asked[0].purpose, QStringLiteral("chat"));
    EXPECT_EQ(asked[0].question, QStringLiteral("What does the plan cost?"));
    EXPECT_EQ(asked[1].purpose, QStringLiteral("topic_chat"));
    EXPECT_EQ(asked[1].topicParentId, QStringLiteral("topic-files"));
}

// One lookup feeds two messages: the company's own text goes into the instructions, and the
// passages found for the question go into the task.
TEST(SessionChatCompanyContext, TheTextClosesTheUserContextThePassagesFollowTheFilesAndATopicContextLeavesItOut) {
    QStringList asked;
    bool fail = false;
    ChatSenderTwin env;
    env.userLanguage = [] { return answer(QStringLiteral("en")); };
    env.referenceDocumentsBlock = [](QString, std::optional<QString>, std::optional<QString>, QString, QString) {
        return answer(QStringLiteral("\n<reference_documents>own file</reference_documents>"));
    };
    env.vocabularyBlock = [] { return QStringLiteral("\n<vocabulary/>"); };
    env.companyContext = [&](QString question) -> QCoro::Task<attachments::SessionPromptContextSource::CompanyPrompt> {
        asked << question;
        if (fail) throw std::runtime_error("retrieval gone");
        // The first value holds the passages as a finished block, the second the raw text. The
        // text contains a less-than sign, an ampersand and quotation marks, characters that could
        // otherwise break the tags around it.
        return answer(attachments::SessionPromptContextSource::CompanyPrompt{
            QStringLiteral("\n<reference_documents>handbook passage</reference_documents>"), QStringLiteral("Travel < 500 & \"economy\"")});
    };
    MessageService service(scriptedChatSources(std::move(env)));
    SessionChatInputs in;
    in.prompt = QStringLiteral("What may I spend on travel?");
    in.referenceSessionId = QStringLiteral("s1");

    const std::vector<Message> messages = runTask(service.constructMessages(in));
    // Asked once, with the user's question, although the result is used in two places.
    ASSERT_EQ(asked, QStringList{in.prompt});
    const QString &instruction = messages[0].content;
    const qsizetype company = instruction.indexOf(QStringLiteral("<company_context>"));
    // Asserted first, because a missing tag gives -1, which would pass the order check below.
    ASSERT_GE(company, 0) << instruction.toStdString();
    EXPECT_TRUE(instruction.contains(QStringLiteral("Travel &lt; 500 &amp; &quot;economy&quot;"))) << "the admin's text is escaped";
    EXPECT_LT(company, instruction.indexOf(QStringLiteral("<vocabulary/>"))) << "it closes the user context, before the vocabulary";
    const QString &task = messages[2].content;
    // The session's own file comes first, then the company passages, then the question.
    EXPECT_LT(task.indexOf(QStringLiteral("own file")), task.indexOf(QStringLiteral("handbook passage")));
    EXPECT_LT(task.indexOf(QStringLiteral("handbook passage")), task.indexOf(QStringLiteral("<task>")));

    // A topic's context stands in for the company's: nothing is asked.
    in.topicContextIncluded = true;
    const std::vector<Message> withTopic = runTask(service.constructMessages(in));
    // Still 1 from the first build, so the lookup was skipped and not just its result thrown away.
    EXPECT_EQ(asked.size(), 1);
    EXPECT_FALSE(withTopic[0].content.contains(QStringLiteral("company_context")));
    EXPECT_FALSE(withTopic[2].content.contains(QStringLiteral("handbook passage")));

    // A failing lookup loses only the company blocks.
    in.topicContextIncluded = false;
    fail = true;
    const std::vector<Message> failed = runTask(service.constructMessages(in));
    EXPECT_EQ(asked.size(), 2);
    EXPECT_FALSE(failed[0].content.contains(QStringLiteral("company_context")));
    EXPECT_TRUE(failed[2].content.contains(QStringLiteral("own file")));
    EXPECT_TRUE(failed[2].content.endsWith(QStringLiteral("<task>What may I spend on travel?</task> /no_think")));
}

namespace {

// Answers once the event loop has run: the test deletes the service meanwhile.
QCoro::Task<QString> answerLater(QString value) {
    // The wait hands control back to the event loop, which is when the deletion can happen.
    co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    co_return value;
}

}  // namespace

// Suspends the building of the messages at one block per round and deletes the service during the
// wait. A failing block is normally swallowed, so the code after each wait must tell that case
// from the end of the service and stop.
TEST(SessionChatReferenceDocuments, AServiceDeletedWhileABlockIsReadEndsTheRequest) {
    // Each awaited block of the task message; a block's own failure is swallowed, the service's end is not.
    for (const char *block : {"notes", "references", "company"}) {
        SCOPED_TRACE(block);
        int laterReads = 0;
        ChatSenderTwin env;
        if (std::string(block) == "notes") env.notesBlock = [](QString) { return answerLater(QStringLiteral("notes")); };
        else if (std::string(block) == "company")
            env.companyContext = [](QString) -> QCoro::Task<attachments::SessionPromptContextSource::CompanyPrompt> {
                // Waits in the same way as answerLater, which returns text and cannot supply this
                // type.
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
                co_return attachments::SessionPromptContextSource::CompanyPrompt{};
            };
        else
            env.referenceDocumentsBlock = [](QString, std::optional<QString>, std::optional<QString>, QString, QString) {
                return answerLater(QStringLiteral("files"));
            };
        // Counts the calls to a source that does not wait itself; a call here would mean that
        // building went on after the deletion.
        env.calendarSegment = [&laterReads](std::optional<QString>) {
            ++laterReads;
            return QString();
        };
        auto service = std::make_unique<MessageService>(scriptedChatSources(std::move(env)));
        SessionChatInputs in;
        in.prompt = QStringLiteral("What does the plan cost?");
        // Notes and a session id are both set in all rounds, so that the notes and reference
        // blocks are really asked for.
        in.sessionNotesJson = QStringLiteral("{\"notes\":\"x\"}");
        in.referenceSessionId = QStringLiteral("s1");
        // A QCoro task starts running at once, so it is already waiting when the timer below is
        // set.
        QCoro::Task<std::vector<Message>> building = service->constructMessages(in);
        // Fires on the next turn of the event loop, well before the wait of 5 milliseconds is
        // over.
        QTimer::singleShot(0, [&service] { service.reset(); });
        // The task ends with an exception and does not return a half-built list of messages.
        EXPECT_THROW(runTask(std::move(building)), std::runtime_error);
        EXPECT_EQ(laterReads, 0) << "nothing of the deleted service is read after it is gone";
    }
}

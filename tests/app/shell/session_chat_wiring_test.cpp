// The session details chat over the chat subsystem: a question asked about a stored session goes
// into the viewed session's list, its answer streams in, and the exchange ends in the state its
// outcome gives; a question that cannot reach the cloud is shown as failed and never asked.
#include "shell/session_chat_wiring.h"

#include "features/chat/message_service.h"
#include "runtime/account_guard.h"
#include "runtime/clock.h"
#include "runtime/service_registry.h"
#include "support/live_chat_sources_twin.h"
#include "support/run_task.h"
#include "support/chat_sender_sources_twin.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Completes at once, so a hook that returns it never suspends its caller and the scripted exchange
// runs straight through inside runTask.
QCoro::Task<void> done() { co_return; }
// The co_return after the throw is never reached, but it makes this function a coroutine. Without
// it the exception would leave at the call itself; with it the exception is held in the task and
// comes out where the task is awaited, as a real failed cloud write would.
QCoro::Task<void> failing() {
    throw std::runtime_error("The signed-in user changed");
    co_return;
}

// The viewed session's own list, oldest first.
class ViewedChat final : public ChatListPort {
public:
    // Hands out the list itself, not a copy, so what the services write during an exchange is what
    // the test reads from items_ afterwards.
    std::vector<ChatExchange> &items() override { return items_; }
    void refresh() override { ++refreshes; }
    std::vector<ChatExchange> items_;
    int refreshes = 0;
};

// How the scripted model answers one question.
struct Script {
    // Label for SCOPED_TRACE, which names the failing row of a table.
    const char *name;
    QStringList partials;
    // Chooses the closing callbacks sendToModel fires once the partials are out: follow-ups and
    // completion, an error, or a cancellation.
    enum { complete, error, cancel } end;
    // Passed on to onError with the error text. The row that sets it has already streamed "The
    // bud" and is expected to end as terminalPartial with that text kept, while the row with false
    // and no text ends as terminalError.
    bool partialError = false;
    QString errorText;
    // expected
    QString answer;
    // Empty stands for an answer that completed normally. A cancelled answer has a failure state
    // too, although the exchange is then not marked as failed.
    std::optional<ChatAnswerFailureState> failure;
    bool loading = false;
};

// Runs the real history controller and message service over scripted sources. The hooks installed
// in SetUp capture this fixture and read its members when they are called, so a test can set
// script, cloudFails, activeSession or whileAnswering after set-up, or even in the middle of an
// answer.
class SessionChatWiring : public ::testing::Test {
protected:
    void SetUp() override {
        LiveChatTwin chatEnv;
        // Records the question before choosing the outcome, so an attempt that fails is listed in
        // questionsToCloud as well.
        chatEnv.syncUserQuestion = [this](QuestionAnswerModel item, QString sessionId) {
            questionsToCloud.push_back({item.question.value_or(QString()), sessionId});
            return cloudFails ? failing() : done();
        };
        // Looked up at call time. A test that changes activeSession from whileAnswering therefore
        // makes a newer session visible to an answer that is still running.
        chatEnv.activeSessionId = [this]() -> std::optional<QString> { return activeSession; };
        chatEnv.syncCompletedResponse = [this](QuestionAnswerModel item, QString sessionId) {
            answersToCloud.push_back({item.answer, sessionId});
            return done();
        };
        // The registry takes ownership and put gives back a plain pointer, so chat is valid until
        // removeAll in TearDown.
        chat = registry().put(std::make_unique<ConversationHistoryController>(scriptedLiveChatSources(std::move(chatEnv))));
        ChatSenderTwin env;
        // Plays the whole model answer synchronously: retry notice, partials, whileAnswering, then
        // the ending. By the time the task is returned the callbacks have all fired, so the order
        // of these lines is the order of events that the chat sees.
        env.sendToModel = [this](std::vector<Message> messages, ChatCallbacks callbacks) {
            asked.push_back(messages);
            // The 2 is the attempt number that the retry test reads back from the listed exchange
            // as retryAttempt.
            if (retryNotice) callbacks.onRetry(QStringLiteral("Retrying"), 2, false, std::nullopt);
            for (const QString &partial : script.partials) callbacks.onAnswer(partial);
            // Runs when the text is out but the exchange is still open, the moment at which an
            // account or session change matters. An empty function is skipped.
            if (whileAnswering) whileAnswering();
            if (script.end == Script::complete) {
                callbacks.onFollowUps({QStringLiteral("Who owns it?")});
                callbacks.onComplete();
            } else if (script.end == Script::error) {
                callbacks.onError(script.errorText, script.partialError);
                callbacks.onComplete();  // late: changes nothing
            } else {
                callbacks.onCancelled();
            }
            return done();
        };
        auto *messages = registry().put(std::make_unique<MessageService>(scriptedChatSources(std::move(env))));
        // The services are given pointers to the two registered objects and do not own them. They
        // are created without a parent, so TearDown has to delete them.
        services = session_chat_wiring::createSessionChatServices(nullptr, {.liveChat = chat, .messages = messages});
    }
    // The services go first because they point at the controller and the message service, which
    // removeAll destroys.
    void TearDown() override {
        delete services;
        registry().removeAll();
    }
    // A question about the stored session S1. Tests of the live chat reset sessionFirestoreId, and
    // the cloud copies then follow activeSession instead.
    ChatMessageRequest request() {
        ChatMessageRequest r;
        r.question = QStringLiteral("What was decided?");
        r.displayQuestion = QStringLiteral("What was decided?");
        r.transcript = QStringLiteral("one two three four five");
        r.sessionFirestoreId = QStringLiteral("S1");
        return r;
    }

    // Declared first, so it is in place before the other members are built and is removed after
    // they are gone.
    ScopedVirtualClock clock_;
    ConversationHistoryController *chat = nullptr;
    SessionChatServices *services = nullptr;
    Script script;
    bool cloudFails = false;
    // Empty by default, meaning that no live session is running.
    std::optional<QString> activeSession;
    // The gateway reports a second attempt before it answers.
    bool retryNotice = false;
    // What happens elsewhere while the model answers.
    std::function<void()> whileAnswering;
    // One entry per call to the model, holding the messages of that call. An empty list proves
    // that the model was never reached.
    std::vector<std::vector<Message>> asked;
    // Pairs of question text and the session id it was filed under; answersToCloud below has the
    // same shape for answers.
    std::vector<std::pair<QString, QString>> questionsToCloud;
    std::vector<std::pair<QString, QString>> answersToCloud;
};

// Sends the same question once per scripted ending and compares the listed exchange with the row.
// In the time-out without text the error message itself becomes the shown answer, since there is
// nothing else to show; in the partial time-out the streamed text stays and the error text is not
// put in its place.
TEST_F(SessionChatWiring, TheExchangeEndsInTheStateOfItsOutcome) {
    const Script scripts[] = {
        {"completed", {QStringLiteral("The"), QStringLiteral("The budget.")}, Script::complete, false, {}, QStringLiteral("The budget."),
         std::nullopt},
        {"partial then time-out", {QStringLiteral("The bud")}, Script::error, true,
         QStringLiteral("Unable to complete the response due to timeout."), QStringLiteral("The bud"),
         ChatAnswerFailureState::terminalPartial},
        {"time-out without text", {}, Script::error, false, QStringLiteral("Request timed out. Please try again."),
         QStringLiteral("Request timed out. Please try again."), ChatAnswerFailureState::terminalError},
        {"cancelled", {QStringLiteral("Half")}, Script::cancel, false, {}, QStringLiteral("Half"), ChatAnswerFailureState::cancelled},
    };
    for (const Script &s : scripts) {
        SCOPED_TRACE(s.name);
        script = s;
        // A new list per row, so the earlier exchange is at index 0 and the new one at index 1 in
        // each round. The fixture's recorders are not cleared and go on growing over the rows.
        auto port = std::make_shared<ViewedChat>();
        ChatExchange earlier;
        earlier.question = QStringLiteral("Earlier?");
        earlier.answer = QStringLiteral("Earlier answer.");
        earlier.id = QStringLiteral("e1");
        // A chip on the older item, there to be removed: sending a new question has to clear it.
        earlier.followUps = {QStringLiteral("old chip")};
        port->items_.push_back(earlier);
        // The recorder carries over from row to row, so one call per question is checked as a
        // difference and not as a total.
        const std::size_t askedBefore = asked.size();
        const ChatExchange result = rozi::test::runTask(services->sendMessage(request(), port));
        // Fatal on a mismatch, because the lines below index both items.
        ASSERT_EQ(port->items_.size(), 2u);
        EXPECT_TRUE(port->items_[0].followUps.isEmpty()) << "only the newest item keeps chips";
        const ChatExchange &shown = port->items_[1];
        // The exchange returned to the caller and the one left in the list must agree in full, or
        // the two would show different endings.
        EXPECT_EQ(shown, result);
        EXPECT_EQ(shown.question, QStringLiteral("What was decided?"));
        EXPECT_EQ(shown.answer, s.answer);
        EXPECT_FALSE(shown.loading);
        EXPECT_FALSE(shown.streaming);
        // An empty failure compares unequal to both states, so a completed row expects false.
        // Cancelled expects false too: stopping an answer is not a failure.
        EXPECT_EQ(shown.failed, s.failure == ChatAnswerFailureState::terminalError || s.failure == ChatAnswerFailureState::terminalPartial);
        ASSERT_EQ(asked.size(), askedBefore + 1);
        // The earlier question is looked for in the third message of the request, so this line
        // depends on the order in which the service builds its messages.
        EXPECT_TRUE(asked.back()[2].content.contains(QStringLiteral("<user_message>Earlier?</user_message>"))) << "the viewed chat is history";
        // The other endings send no follow-ups and no cloud answer, so back() would there read the
        // first row's entry.
        if (s.end == Script::complete) {
            EXPECT_EQ(shown.followUps, QStringList{QStringLiteral("Who owns it?")});
            EXPECT_EQ(answersToCloud.back(), std::make_pair(QStringLiteral("The budget."), QStringLiteral("S1")));
        }
    }
    EXPECT_EQ(answersToCloud.size(), 1u) << "only a completed answer goes to the cloud";
    // Four rows, four questions: a question is filed before its outcome is known, so the timed-out
    // and cancelled ones count too.
    EXPECT_EQ(questionsToCloud.size(), 4u);
}

// Takes a look at the list while the answer is open and compares it with the finished result. The
// notice must survive the arrival of text and be gone once the answer completes.
TEST_F(SessionChatWiring, ARetryNoticeShowsItsAttemptInTheListUntilTheAnswerCompletes) {
    script = {"retried", {QStringLiteral("The budget.")}, Script::complete, false, {}, QStringLiteral("The budget."), std::nullopt};
    retryNotice = true;
    auto port = std::make_shared<ViewedChat>();
    // Holds a copy. The listed item goes on changing after the hook has run, so a reference would
    // show the final state, where retrying is already false.
    std::optional<ChatExchange> during;
    whileAnswering = [&] { during = port->items_.back(); };
    const ChatExchange result = rozi::test::runTask(services->sendMessage(request(), port));
    // Stops here if the hook never ran; the lines below dereference the optional.
    ASSERT_TRUE(during);
    EXPECT_TRUE(during->retrying);
    EXPECT_EQ(during->retryAttempt, 2);
    EXPECT_EQ(during->maxRetries, 5);
    EXPECT_EQ(during->answer, QStringLiteral("The budget.")) << "text that arrives keeps the notice until the answer ends";
    EXPECT_FALSE(result.retrying);
    EXPECT_EQ(result.answer, QStringLiteral("The budget."));
    EXPECT_FALSE(result.failed);
}

// The sync of the question fails before the model is called. The exception reaches the caller of
// sendMessage, yet the question stays in the list, marked as failed and no longer loading, so the
// user can see what was not sent.
TEST_F(SessionChatWiring, AQuestionThatCannotReachTheCloudFailsAndIsNotAsked) {
    cloudFails = true;
    auto port = std::make_shared<ViewedChat>();
    EXPECT_THROW(rozi::test::runTask(services->sendMessage(request(), port)), std::runtime_error);
    ASSERT_EQ(port->items_.size(), 1u);
    EXPECT_TRUE(port->items_[0].failed);
    EXPECT_FALSE(port->items_[0].loading);
    EXPECT_TRUE(asked.empty());
}

// An answer that finishes after the account switched, or after a newer live session replaced the
// list it was asked in, must not be filed in the cloud under the newer account or session.
TEST_F(SessionChatWiring, AnAnswerFinishingAfterTheAskerMovedOnStaysOutOfTheNewerCloudPlace) {
    // The live flag picks the list the question is asked in, and meanwhile is run by the scripted
    // model between the text and the completion.
    struct Case {
        const char *name;
        bool live;
        std::function<void()> meanwhile;
    };
    // AccountGuard is one object for the whole process and is not put back between the cases. What
    // counts is a bump while an answer is running: the last send of this test comes after two
    // bumps and still reaches the cloud.
    const auto switchAccount = [] { AccountGuard::instance().bump(QStringLiteral("other-user")); };
    const Case cases[] = {
        {"stored session, account switched", false, switchAccount},
        {"live session, account switched", true, switchAccount},
        {"live session, a newer session started", true,
         [this] {
             // Emptying the history takes the asked question out of the live list, and the new id
             // makes S2 the place where a late answer could wrongly land.
             chat->conversationHistory().clear();
             activeSession = QStringLiteral("S2");
         }},
    };
    script = {"completed", {QStringLiteral("The budget.")}, Script::complete, false, {}, QStringLiteral("The budget."), std::nullopt};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        answersToCloud.clear();
        chat->conversationHistory().clear();
        // Set again for each case, because the last case leaves S2 behind.
        activeSession = QStringLiteral("S1");
        whileAnswering = c.meanwhile;
        std::shared_ptr<ChatListPort> port;
        // The live list belongs to the services. The deleter does nothing, so the shared pointer
        // satisfies sendMessage without destroying an object it does not own.
        if (c.live)
            port = std::shared_ptr<ChatListPort>(&services->liveChat(), [](ChatListPort *) { });
        else
            port = std::make_shared<ViewedChat>();
        ChatMessageRequest r = request();
        if (c.live) r.sessionFirestoreId.reset();
        const ChatExchange result = rozi::test::runTask(services->sendMessage(std::move(r), port));
        // The asker still gets the whole answer without a failure; what is withheld is the cloud
        // copy.
        EXPECT_EQ(result.answer, QStringLiteral("The budget."));
        EXPECT_FALSE(result.loading);
        EXPECT_FALSE(result.failed);
        EXPECT_TRUE(answersToCloud.empty()) << answersToCloud.size() << " answer(s) went to the cloud";
    }
    // Nothing moved on: the answer goes to the cloud as usual.
    whileAnswering = nullptr;
    // Cleared so that the count below covers this one send. It is the counter-check to the cases
    // above: with nothing happening meanwhile, the same script does produce a cloud answer.
    answersToCloud.clear();
    activeSession = QStringLiteral("S1");
    rozi::test::runTask(services->sendMessage(request(), std::shared_ptr<ChatListPort>(&services->liveChat(), [](ChatListPort *) { })));
    ASSERT_EQ(answersToCloud.size(), 1u);
    EXPECT_EQ(answersToCloud[0].second, QStringLiteral("S1"));
}

// The chat page bounds an answer built with a topic's history to the sessions that history may
// reach: the active session gets its cloud copy only when it is one of them, or without a bound.
TEST_F(SessionChatWiring, ABoundedLiveAnswerReachesTheActiveSessionOnlyWhenItIsAllowed) {
    struct Case {
        const char *name;
        std::optional<QString> active;
        // An empty optional and an empty list mean opposite things: without a value there is no
        // bound and S2 gets its copy, while an empty list allows no session, so even the active S1
        // gets none.
        std::optional<QStringList> allowed;
        bool synced;
    };
    const Case cases[] = {
        {"no bound", QStringLiteral("S2"), std::nullopt, true},
        {"the active session is allowed", QStringLiteral("S1"), QStringList{QStringLiteral("S0"), QStringLiteral("S1")}, true},
        {"the active session is not allowed", QStringLiteral("S2"), QStringList{QStringLiteral("S0"), QStringLiteral("S1")}, false},
        {"an empty set", QStringLiteral("S1"), QStringList{}, false},
    };
    script = {"completed", {QStringLiteral("The budget.")}, Script::complete, false, {}, QStringLiteral("The budget."), std::nullopt};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        answersToCloud.clear();
        chat->conversationHistory().clear();
        activeSession = c.active;
        ChatMessageRequest r = request();
        // Without a stored session id the cloud place is the active session, which is what the
        // bound is checked against.
        r.sessionFirestoreId.reset();
        r.allowedSessionIds = c.allowed;
        const ChatExchange result =
            rozi::test::runTask(services->sendMessage(std::move(r), std::shared_ptr<ChatListPort>(&services->liveChat(), [](ChatListPort *) { })));
        EXPECT_EQ(result.answer, QStringLiteral("The budget.")) << "the answer is shown either way";
        EXPECT_EQ(answersToCloud.size(), c.synced ? 1u : 0u);
    }
}

// The request carries no session id of its own, so the S1 recorded with both the question and the
// answer can come only from activeSession.
TEST_F(SessionChatWiring, ALiveQuestionGoesToTheActiveSessionsCloudMessagesBeforeItsAnswer) {
    script = {"completed", {QStringLiteral("The budget.")}, Script::complete, false, {}, QStringLiteral("The budget."), std::nullopt};
    activeSession = QStringLiteral("S1");
    ChatMessageRequest r = request();
    r.sessionFirestoreId.reset();
    rozi::test::runTask(services->sendMessage(std::move(r), std::shared_ptr<ChatListPort>(&services->liveChat(), [](ChatListPort *) { })));
    ASSERT_EQ(questionsToCloud.size(), 1u) << "another device sees the question with its answer";
    EXPECT_EQ(questionsToCloud[0], std::make_pair(QStringLiteral("What was decided?"), QStringLiteral("S1")));
    ASSERT_EQ(answersToCloud.size(), 1u);
    EXPECT_EQ(answersToCloud[0].second, QStringLiteral("S1"));
}

// The live list is a projection of QuestionAnswerModel items into ChatExchange values. The test
// checks both directions: changes in the history appear in items(), and an edit of items() goes
// back to the model on refresh().
TEST_F(SessionChatWiring, TheLiveChatShowsTheLiveListOldestFirst) {
    int changes = 0;
    QObject::connect(services, &SessionChatServices::liveChatChanged, [&changes] { ++changes; });
    auto older = std::make_shared<QuestionAnswerModel>(QStringLiteral("Older?"), QStringLiteral("A"));
    older->requestId = QStringLiteral("r1");
    chat->addToHistory(older);
    auto newer = std::make_shared<QuestionAnswerModel>(QStringLiteral("Newer?"), QStringLiteral("B"));
    newer->requestId = QStringLiteral("r2");
    newer->followUps = {QStringLiteral("chip")};
    chat->addToHistory(newer);
    // A lower bound: each addition must announce a change, but further announcements are allowed.
    EXPECT_GE(changes, 2);
    std::vector<ChatExchange> &live = services->liveChat().items();
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live[0].question, QStringLiteral("Older?"));
    EXPECT_EQ(live[1].followUps, QStringList{QStringLiteral("chip")});
    // Clearing the projected chips does not touch the model by itself; refresh() carries the edit
    // over to newer.
    live[1].followUps.clear();
    services->liveChat().refresh();
    EXPECT_TRUE(newer->followUps.isEmpty()) << "a tapped chip clears the live item's chips";

    // An answer being revealed shows only what is revealed so far.
    newer->revealedText = QStringLiteral("B");
    // The model's answer is already longer than its revealed part. Had the list shown answer, it
    // would read "B and more" ahead of the reveal.
    newer->answer = QStringLiteral("B and more");
    // The fields were set directly on the model, so the controller is told to refresh before
    // items() is read again.
    chat->refreshHistory();
    EXPECT_EQ(services->liveChat().items()[1].answer, QStringLiteral("B"));
}

}  // namespace

#include "shell/chat_wiring.h"

namespace {

// Over the App's own chat environment (only the model replaced): a question one character over the
// size limit is refused with the catalogue's too-large text and never reaches the model; one
// that fits exactly is sent.
TEST(SessionChatSizeLimit, OneCharacterOverTheLimitGivesTheAppsTooLargeTextAndSendsNothing) {
    ScopedVirtualClock clock;
    // This test has no fixture, so it empties the registry itself, here and at its end.
    registry().removeAll();
    ChatSenderTwin env;
    std::vector<std::vector<Message>> sent;
    env.sendToModel = [&sent](std::vector<Message> messages, ChatCallbacks callbacks) {
        sent.push_back(messages);
        callbacks.onComplete();
        return done();
    };
    MessageService service(scriptedChatSources(std::move(env), chat_wiring::chatSenderSources({})));
    // Varies the prompt and keeps the transcript fixed, so the size of the request changes by the
    // length of the prompt alone.
    const auto inputs = [](const QString &prompt) {
        SessionChatInputs in;
        in.prompt = prompt;
        in.transcript = QStringLiteral("one two three");
        return in;
    };
    // Measures the request with an empty prompt, then fills the rest of the limit with
    // one-character steps. If the limit were 100 and the fixed part 30, fits would be 70
    // characters long: sent as it is it makes 100, and with one more 101.
    const qint64 overhead = LlmPromptSizeGuard::promptCharsForMessages(rozi::test::runTask(service.constructMessages(inputs(QString()))));
    const QString fits(int(LlmPromptSizeGuard::kMaxPromptChars - overhead), QLatin1Char('x'));
    std::vector<QString> errors;
    int completed = 0;
    SessionChatCallbacks callbacks;
    callbacks.onComplete = [&completed] { ++completed; };
    callbacks.onError = [&errors](const QString &message, bool, std::optional<int>, std::optional<int>) { errors.push_back(message); };

    rozi::test::runTask(service.sendMessage(inputs(fits + QLatin1Char('x')), callbacks));
    EXPECT_TRUE(sent.empty()) << "nothing reaches the model";
    EXPECT_EQ(errors, std::vector<QString>{QStringLiteral("This request is too large to process. Shorten it, or start a new session, and try again.")});
    // A refusal is reported through onError alone; a completion on top would make the refused
    // question look answered.
    EXPECT_EQ(completed, 0);

    // Forgets the refusal, so the check for no errors speaks for the second send.
    errors.clear();
    rozi::test::runTask(service.sendMessage(inputs(fits), callbacks));
    ASSERT_EQ(sent.size(), 1u);
    // Shows that the limit itself is still accepted, and that the overhead measured above matches
    // the messages really sent.
    EXPECT_EQ(LlmPromptSizeGuard::promptCharsForMessages(sent[0]), LlmPromptSizeGuard::kMaxPromptChars);
    EXPECT_TRUE(errors.empty());
    registry().removeAll();
}

}  // namespace

// The live chat of the active session in virtual time: the reveal of automatic suggestions and
// their cloud copy, the welcome message and its deferral, binding per session, the placement of
// system messages, the follow-up rule, the text forms, the Whisper primers and the sign-in debounce.
#include "features/chat/conversation_history_controller.h"
#include "l10n/language_tables.h"
#include "runtime/clock.h"
#include "support/live_chat_sources_twin.h"
#include "support/run_task.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using rozi::test::runTask;

namespace {

// The string is taken by value so the coroutine frame owns its copy, whatever later happens to the
// member a hook passed in.
QCoro::Task<QString> answer(QString value) { co_return value; }
QCoro::Task<void> done() { co_return; }

// One recorded call of the sendCloudMessage hook. SetUp fills it with a braced list, so the order
// of these fields must match the order of the values there.
struct SentMessage {
    bool isUser = false;
    firebase::Map metadata;
    QString sessionId;
    QString text;
};

// Runs a real controller on scripted sources. The hooks read the fixture's members, and outgoing
// calls are collected in sent_, questions_ and wipes_ for the tests to check.
class LiveChat : public ::testing::Test {
protected:
    void SetUp() override {
        LiveChatTwin env;
        // The hooks capture this and read the member each time they are called. A test can
        // therefore change the account, name, language, session or readiness after SetUp simply by
        // assigning the member.
        env.regionalReady = [this] { return regionalReady_; };
        env.signedInUid = [this] { return uid_; };
        env.userDisplayName = [this] { return name_; };
        env.userLanguage = [this] { return answer(language_); };
        env.activeSessionId = [this] { return activeSession_; };
        env.cloudSyncEnabled = [] { return true; };
        // The call is recorded at once and an already finished task is returned, so sent_ grows in
        // the very step in which the controller sends.
        env.sendCloudMessage = [this](bool isUser, firebase::Map metadata, QString sessionId, QString text) {
            sent_.push_back({isUser, std::move(metadata), std::move(sessionId), std::move(text)});
            return done();
        };
        // Only the question text and session are kept. A missing question is recorded as an empty
        // string, so it would still show up as an entry.
        env.syncUserQuestion = [this](QuestionAnswerModel item, QString sessionId) {
            questions_.push_back({item.question.value_or(QString()), sessionId});
            return done();
        };
        env.recordWipe = [this](nlohmann::ordered_json data) { wipes_.push_back(std::move(data)); };
        env.cloudMessages = [this] { return cloud_; };
        chat_ = std::make_unique<ConversationHistoryController>(scriptedLiveChatSources(std::move(env)));
    }
    // Moves virtual time, then pumps the Qt event loop several times, because work run in one pass
    // can queue more work for the next. With 0ms no time passes and the call serves only to run
    // what is already queued.
    void advance(std::chrono::milliseconds by) {
        clock_->advance(by);
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    // This is the controller's own list, not a copy. Tests that push or assign through it bypass
    // addToHistory, and with it the cloud write and the follow-up rule.
    ChatItemList &list() { return chat_->conversationHistory(); }
    // Builds a finished question and answer pair. The text doubles as the request id, so items in
    // one test need different texts to stay distinct.
    static ChatItemPtr question(const QString &text) {
        auto item = std::make_shared<QuestionAnswerModel>(text, QStringLiteral("answer to ") + text);
        item->isLoading = false;
        item->requestId = text;
        return item;
    }

    // Members are destroyed in reverse order, so chat_ must stay last: the controller then goes
    // first, while the clock and the members its hooks refer to still exist.
    ScopedVirtualClock clock_;
    bool regionalReady_ = true;
    QString uid_ = QStringLiteral("u1");
    QString name_ = QStringLiteral("Ada Lovelace");
    QString language_ = QStringLiteral("en");
    // An empty optional means that no session is active.
    std::optional<QString> activeSession_ = QStringLiteral("S1");
    std::vector<SentMessage> sent_;
    std::vector<std::pair<QString, QString>> questions_;
    std::vector<nlohmann::ordered_json> wipes_;
    // No value means there is no list of cloud messages at all, which is a different state from a
    // list that is present but empty.
    std::optional<std::vector<ChatMessage>> cloud_;
    std::unique_ptr<ConversationHistoryController> chat_;
};

// Ten characters at four per tick give 4, 8 and 10 characters at 20, 40 and 60 ms. The tick at 80
// ms finds nothing left and ends the reveal.
TEST_F(LiveChat, ASuggestionIsRevealedFourCharactersEvery20MsThenSentOnce) {
    const QString id = runTask(chat_->addSystemMessageStreaming(QStringLiteral("0123456789"), {QStringLiteral("Why?")}, std::nullopt));
    ASSERT_EQ(list().size(), 1u);
    // The shared pointer keeps pointing at the same item, so each later check sees the changes the
    // reveal makes in place.
    const ChatItemPtr item = list()[0];
    EXPECT_EQ(item->answer, QStringLiteral("0123456789")) << "readers see the whole text from the start";
    EXPECT_EQ(chat_->getConversationHistoryString(), QStringLiteral("Q: \nA: 0123456789")) << "a revealing suggestion counts in full";
    struct Step {
        std::chrono::milliseconds at;
        // No value means that no reveal is running, so the full answer is what counts.
        std::optional<QString> revealed;
        bool streaming;
    };
    const Step steps[] = {{20ms, QStringLiteral("0123"), true},
                          {40ms, QStringLiteral("01234567"), true},
                          {60ms, QStringLiteral("0123456789"), true},
                          {80ms, std::nullopt, false}};
    std::chrono::milliseconds now = 0ms;
    for (const Step &step : steps) {
        // Steps hold absolute times while advance takes a difference, so each round moves by the
        // gap to the previous step, here 20 ms each time.
        advance(step.at - now);
        now = step.at;
        SCOPED_TRACE(now.count());
        EXPECT_EQ(item->revealedText, step.revealed);
        EXPECT_EQ(item->isStreaming, step.streaming);
        EXPECT_EQ(item->loading(), step.streaming);
    }
    EXPECT_TRUE(sent_.empty()) << "the cloud copy waits 50 ms";
    // The reveal ended at 80 ms, so the copy is due at 130 ms, which is exactly where this step
    // lands.
    advance(50ms);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_FALSE(sent_[0].isUser);
    EXPECT_EQ(sent_[0].sessionId, QStringLiteral("S1"));
    EXPECT_EQ(sent_[0].text, QStringLiteral("0123456789"));
    EXPECT_EQ(sent_[0].metadata.find(u"messageType")->toString(), QStringLiteral("automatic_suggestion"));
    EXPECT_EQ(sent_[0].metadata.find(u"source")->toString(), QStringLiteral("vidi_darovude"));
    // The cloud copy carries the id that addSystemMessageStreaming returned, so the local item and
    // its copy can be matched.
    EXPECT_EQ(sent_[0].metadata.find(u"messageId")->toString(), id);
    EXPECT_EQ(chat_->latestCompletedTip(), std::make_pair(id, QStringLiteral("0123456789")));
    // A further second gives a repeated send time to appear; the count must stay at one.
    advance(1s);
    EXPECT_EQ(sent_.size(), 1u);
}

TEST_F(LiveChat, AMessageWaitingForItsCloudCopyIsDroppedWhenAnotherAccountSignsIn) {
    chat_->addSystemMessage(QStringLiteral("Topic notes are ready."));
    // This is shorter than the 50 ms wait, so the account changes while the copy is still pending.
    // The 100 ms that follow go well past the moment it was due.
    advance(20ms);
    uid_ = QStringLiteral("u2");
    advance(100ms);
    EXPECT_TRUE(sent_.empty()) << "the first account's message must not reach the second account's cloud";
    uid_ = QStringLiteral("u1");
    // The same text is used again on purpose. A count of exactly one afterwards shows that the
    // dropped copy did not come back and that its text is not blocked for later.
    chat_->addSystemMessage(QStringLiteral("Topic notes are ready."));
    advance(100ms);
    EXPECT_EQ(sent_.size(), 1u) << "the same account still gets its copy";
}

TEST_F(LiveChat, AnEmptySuggestionFinishesOnTheFirstTickAndIsNotSent) {
    runTask(chat_->addSystemMessageStreaming(QString(), {}, std::nullopt));
    // With no text to show, the first tick is already the one that ends the reveal; ten characters
    // needed four.
    advance(20ms);
    EXPECT_FALSE(list()[0]->isStreaming);
    // Waits well past the 50 ms cloud delay, so an empty list means the copy was skipped and not
    // merely late.
    advance(200ms);
    EXPECT_TRUE(sent_.empty());
}

TEST_F(LiveChat, ARevealRunsOnWhenTheListIsClearedAndStopsOnReset) {
    runTask(chat_->addSystemMessageStreaming(QStringLiteral("abcdefgh"), {}, std::nullopt));
    // Held outside the list, because clearing the list removes the item and the test still has to
    // watch its reveal finish.
    const ChatItemPtr item = list()[0];
    EXPECT_EQ(chat_->latestCompletedTip(), std::nullopt) << "not finished yet";
    runTask(chat_->clearHistory(QStringLiteral("session_start")));
    // Eight characters need two ticks plus the finishing one, so the reveal ends at 60 ms and the
    // copy is due at 110 ms. Both fall inside this step.
    advance(200ms);
    EXPECT_FALSE(item->isStreaming);
    EXPECT_EQ(sent_.size(), 1u) << "the removed suggestion is still completed and written";

    runTask(chat_->addSystemMessageStreaming(QStringLiteral("abcdefgh"), {}, std::nullopt));
    // Called before the first tick of the second reveal. The count of one checked below is still
    // the copy from the first half of the test.
    runTask(chat_->resetUserData());
    EXPECT_TRUE(list().empty());
    advance(500ms);
    EXPECT_EQ(sent_.size(), 1u) << "a reset cancels the reveal";
}

TEST_F(LiveChat, TheWelcomeWaitsForTheRegionalDatabaseAndGreetsByName) {
    // While this is false, clearHistory must neither touch the list nor record a wipe. The request
    // is carried out only after onRegionalServiceReady.
    regionalReady_ = false;
    // Pushed straight into the list, so the row exists without any cloud write and later accounts
    // for the one dropped row in the wipe.
    list().push_back(question(QStringLiteral("kept")));
    runTask(chat_->clearHistory(QStringLiteral("auth_change")));
    ASSERT_EQ(list().size(), 1u) << "nothing changes before the regional database";
    EXPECT_TRUE(wipes_.empty());
    regionalReady_ = true;
    chat_->onRegionalServiceReady();
    // No time has to pass; the postponed clear only needs the event loop to turn.
    advance(0ms);
    ASSERT_EQ(list().size(), 1u);
    const ChatItemPtr welcome = list()[0];
    EXPECT_TRUE(welcome->isWelcomeMessage);
    // The welcome has an empty question, not an absent one: an optional without a value would not
    // equal QString().
    EXPECT_EQ(welcome->question, QString());
    // The expected text is the greeting, a space, the first paragraph, a blank line and the second
    // paragraph. The greeting comes from the same table the app uses, but the rest is spelled out,
    // so a change of that wording must be made here too.
    EXPECT_EQ(welcome->answer, language_tables::greeting(QStringLiteral("en"), QStringLiteral("Ada Lovelace")) + QStringLiteral(" I am excited to help you.\n\nI am now listening to your "
                                                                          "conversation. After a few minutes I will be ready to give "
                                                                          "you advice. Use any of the quick action buttons or type "
                                                                          "your own questions for me."));
    ASSERT_EQ(wipes_.size(), 1u);
    // The wipe names the event that finally carried it out, not the auth_change that first asked
    // for it.
    EXPECT_EQ(wipes_[0]["trigger"], "regional_ready");
    EXPECT_EQ(wipes_[0]["droppedRows"], 1);
    EXPECT_EQ(chat_->getConversationHistoryString(), QString()) << "the welcome message is not part of the text";
}

TEST_F(LiveChat, TheGreetingLeavesOutATestOrEmptyNameAndUnknownLanguagesGetEnglish) {
    // The first two cases cover a name that must not be greeted and a missing name, the second
    // also a language without a table. The third shows that pt-PT has wording of its own: plain pt
    // opens with "Fico feliz em ajudar você." in the primer test below.
    struct Case {
        QString name;
        QString language;
        QString welcomeStart;
    } cases[] = {{QStringLiteral("TEST NAME"), QStringLiteral("en"), QStringLiteral("I am excited to help you.")},
                 {QString(), QStringLiteral("xx"), QStringLiteral("I am excited to help you.")},
                 {QStringLiteral("Ana"), QStringLiteral("pt-PT"), QStringLiteral("Fico alegre em ajudar.")}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.language.toStdString());
        name_ = c.name;
        language_ = c.language;
        // Each clear replaces the welcome of the previous case, so the list holds one item in
        // every round although the controller is shared.
        runTask(chat_->clearHistory(QStringLiteral("auth_change")));
        ASSERT_EQ(list().size(), 1u);
        EXPECT_EQ(list()[0]->answer.contains(QStringLiteral("TEST NAME")), false);
        // The leading space is part of the check: some greeting must still come before the
        // paragraph even when the name is left out.
        EXPECT_TRUE(list()[0]->answer.contains(QLatin1Char(' ') + c.welcomeStart)) << list()[0]->answer.toStdString();
        EXPECT_EQ(list()[0]->answer.contains(QStringLiteral("Ana")), c.name == QLatin1String("Ana"));
    }
}

TEST_F(LiveChat, RemovingTheWelcomeSkipsItOnceOnTheNextClear) {
    runTask(chat_->clearHistory(QStringLiteral("session_start")));
    // Removal also leaves a mark that is used up by the next clear. The first clear below
    // therefore gives an empty list, and the second brings the welcome back.
    chat_->removeWelcomeMessage();
    EXPECT_TRUE(list().empty());
    runTask(chat_->clearHistory(QStringLiteral("session_start")));
    EXPECT_TRUE(list().empty());
    runTask(chat_->clearHistory(QStringLiteral("session_start")));
    ASSERT_EQ(list().size(), 1u);
    EXPECT_TRUE(list()[0]->isWelcomeMessage);
}

TEST_F(LiveChat, BindingKeepsTheFirstListAndDropsTheRowsOfAnEarlierSession) {
    runTask(chat_->clearHistory(QStringLiteral("session_start")));
    chat_->addToHistory(question(QStringLiteral("First?")));
    chat_->bindHistoryToSession(QStringLiteral("S1"));
    // The two rows are the welcome and "First?".
    EXPECT_EQ(list().size(), 2u) << "the first binding adopts what is on screen";
    chat_->bindHistoryToSession(QStringLiteral("S1"));
    EXPECT_EQ(list().size(), 2u);
    // The clear at the start may have recorded a wipe of its own, so the binding is checked
    // against the count before it.
    const std::size_t wipesBefore = wipes_.size();
    auto loading = question(QStringLiteral("Pending?"));
    // Marks the row as in flight, so the wipe has to count it both as a dropped row and as one
    // still waiting for its answer.
    loading->isLoading = true;
    chat_->addToHistory(loading);
    chat_->bindHistoryToSession(QStringLiteral("S2"));
    ASSERT_EQ(list().size(), 1u);
    EXPECT_TRUE(list()[0]->isWelcomeMessage);
    ASSERT_EQ(wipes_.size(), wipesBefore + 1);
    const nlohmann::ordered_json &wipe = wipes_.back();
    EXPECT_EQ(wipe["trigger"], "session_bind");
    // Three rows were on screen, but the welcome is not counted: "First?" and "Pending?" make two,
    // of which only "Pending?" was in flight.
    EXPECT_EQ(wipe["droppedRows"], 2);
    EXPECT_EQ(wipe["droppedInFlight"], 1);
    EXPECT_EQ(wipe["previousSessionId"], "S1");
    EXPECT_EQ(wipe["newSessionId"], "S2");
    EXPECT_EQ(chat_->boundSessionId(), QStringLiteral("S2"));
}

TEST_F(LiveChat, AQuestionIsTheOnlyItemWithFollowUpsAndGoesToTheCloud) {
    auto older = question(QStringLiteral("Older?"));
    // Gives the question a follow-up, to show that a later suggestion leaves it alone while a
    // later question clears it.
    older->followUps = {QStringLiteral("f")};
    chat_->addToHistory(older);
    runTask(chat_->addSystemMessageStreaming(QStringLiteral("tip"), {QStringLiteral("g")}, std::nullopt));
    EXPECT_EQ(older->followUps, QStringList{QStringLiteral("f")}) << "a suggestion clears only older system messages";
    runTask(chat_->addSystemMessageStreaming(QStringLiteral("tip 2"), {QStringLiteral("h")}, std::nullopt));
    EXPECT_TRUE(list()[1]->followUps.isEmpty());
    chat_->addToHistory(question(QStringLiteral("Newest?")));
    // The list runs from newest to oldest, so the new question is at index 0. Everything behind
    // it, suggestions and questions alike, must have lost its follow-ups.
    for (std::size_t i = 1; i < list().size(); ++i) EXPECT_TRUE(list()[i]->followUps.isEmpty()) << i;
    advance(0ms);
    // Questions arrive in the order they were asked, and the two suggestions do not appear because
    // they take the sendCloudMessage path.
    EXPECT_EQ(questions_, (std::vector<std::pair<QString, QString>>{{QStringLiteral("Older?"), QStringLiteral("S1")},
                                                                   {QStringLiteral("Newest?"), QStringLiteral("S1")}}));
    activeSession_.reset();
    chat_->addToHistory(question(QStringLiteral("No session?")));
    advance(0ms);
    EXPECT_EQ(questions_.size(), 2u) << "no active session, no cloud question";
}

TEST_F(LiveChat, ASystemMessageGoesAheadOfTheNewestOrdinaryItem) {
    auto welcome = std::make_shared<QuestionAnswerModel>(QString(), QStringLiteral("Hi"));
    welcome->isWelcomeMessage = true;
    // The welcome does not count as an ordinary item: alone in the list it stays at index 0 and
    // the message goes behind it. With questions present the message goes in front of the newest
    // one.
    struct Case {
        const char *name;
        std::vector<ChatItemPtr> before;
        std::size_t expectedIndex;
    } cases[] = {{"empty", {}, 0},
                 {"only the welcome", {welcome}, 1},
                 {"questions and welcome", {question(QStringLiteral("new")), question(QStringLiteral("old")), welcome}, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The assignment copies the vector, so c.before keeps its size and can serve as the
        // baseline after the insertion. The items themselves are shared.
        list() = c.before;
        chat_->addSystemMessage(QStringLiteral("Preparing the topic"));
        ASSERT_EQ(list().size(), c.before.size() + 1);
        EXPECT_TRUE(list()[c.expectedIndex]->isSystemMessage);
        EXPECT_EQ(list()[c.expectedIndex]->answer, QStringLiteral("Preparing the topic"));
    }
}

TEST_F(LiveChat, TheTextFormsLeaveOutWelcomeLoadingAndFailedItems) {
    auto welcome = std::make_shared<QuestionAnswerModel>(QString(), QStringLiteral("Hi"));
    welcome->isWelcomeMessage = true;
    // The loading and failed items both carry answer text, so they are left out because of their
    // state and not because they have nothing to print.
    auto loading = question(QStringLiteral("Loading?"));
    loading->isLoading = true;
    auto failed = question(QStringLiteral("Failed?"));
    failed->failureState = ChatAnswerFailureState::terminalError;
    list() = {loading, failed, question(QStringLiteral("Done?")), welcome};
    EXPECT_EQ(chat_->getConversationHistoryString(), QStringLiteral("Q: Done?\nA: answer to Done?"));
    const QVariantList structured = chat_->getConversationHistoryStructured();
    ASSERT_EQ(structured.size(), 1);
    EXPECT_EQ(structured[0].toMap().value(QStringLiteral("type")), QStringLiteral("qa"));
}

TEST_F(LiveChat, SignInChangesSettle300MsAfterTheLast) {
    list().push_back(question(QStringLiteral("earlier")));
    // The second change at 100 ms restarts the wait, which moves the deadline from 300 to 400 ms.
    // The steps below stop at 399 ms, where nothing may have changed, and then at 400 ms.
    chat_->onSignedInUserChanged();
    advance(100ms);
    chat_->onSignedInUserChanged();
    advance(299ms);
    EXPECT_EQ(list().size(), 1u);
    EXPECT_FALSE(list()[0]->isWelcomeMessage);
    advance(1ms);
    ASSERT_EQ(list().size(), 1u);
    EXPECT_TRUE(list()[0]->isWelcomeMessage);
    list().push_back(question(QStringLiteral("asked meanwhile")));
    // The uid is the one that already settled, so after the wait both the welcome and the question
    // asked meanwhile must remain.
    chat_->onSignedInUserChanged();
    advance(300ms);
    EXPECT_EQ(list().size(), 2u) << "the same account again changes nothing";
    // An empty uid stands for signed out.
    uid_.clear();
    chat_->onSignedInUserChanged();
    advance(300ms);
    EXPECT_TRUE(list().empty()) << "signed out: an empty list, no welcome";
}

// Builds a cloud message whose metadata marks it as an automatic suggestion. The source can be
// replaced to make a message that differs from a valid tip in that one value. The order serves as
// a time in milliseconds, comparable with a local item's timestamp.
ChatMessage cloudSuggestion(const QString &id, const QString &text, qint64 order, const char *source = "vidi_darovude") {
    ChatMessage m;
    m.id = id;
    m.text = text;
    m.order = order;
    firebase::Map meta;
    meta.set(QStringLiteral("isSystemMessage"), firebase::Value(true));
    meta.set(QStringLiteral("messageType"), firebase::Value("automatic_suggestion"));
    meta.set(QStringLiteral("source"), firebase::Value(source));
    m.metadata = meta;
    return m;
}

TEST_F(LiveChat, TheLatestTipIsTheNewestFinishedSuggestionOfThisDeviceOrTheActiveSessionsCloud) {
    const QString own = runTask(chat_->addSystemMessageStreaming(QStringLiteral("own tip"), {}, std::nullopt));
    advance(100ms);
    // The cases place the cloud tip one millisecond before or after this time, the smallest step
    // that can decide which is newer.
    const qint64 ownTime = *list()[0]->timestamp;
    struct Case {
        const char *name;
        std::vector<ChatMessage> cloud;
        std::optional<QString> boundTo;
        QString expectedText;
    } cases[] = {
        {"an older cloud tip loses", {cloudSuggestion(QStringLiteral("c1"), QStringLiteral("older"), ownTime - 1)}, std::nullopt,
         QStringLiteral("own tip")},
        {"a newer cloud tip wins", {cloudSuggestion(QStringLiteral("c2"), QStringLiteral(" newer "), ownTime + 1)}, std::nullopt,
         QStringLiteral("newer")},
        {"another source is no tip", {cloudSuggestion(QStringLiteral("c3"), QStringLiteral("other"), ownTime + 1, "web")}, std::nullopt,
         QStringLiteral("own tip")},
        {"bound to a session that is no longer active", {cloudSuggestion(QStringLiteral("c4"), QStringLiteral("stale"), ownTime + 1)},
         QStringLiteral("S0"), QStringLiteral("own tip")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cloud_ = c.cloud;
        // The binding lasts for the rest of the test, so this case must come last. As the first
        // binding it keeps the local list, and because S0 is not the active S1 the newer cloud tip
        // is passed over.
        if (c.boundTo) chat_->bindHistoryToSession(*c.boundTo);
        const auto tip = chat_->latestCompletedTip();
        ASSERT_TRUE(tip);
        EXPECT_EQ(tip->second, c.expectedText);
        // The id is compared too, so the right text with the wrong message behind it would not
        // pass.
        if (c.expectedText == QLatin1String("own tip")) EXPECT_EQ(tip->first, own);
    }
}

TEST(LiveChatPrimers, TheWhisperPrimerIsTheFirstParagraphOfTheLanguagesWelcome) {
    // The primer ends at the first blank line of the welcome text. A regional code such as en-GB
    // and an unknown one such as xx both end up with the English paragraph.
    const std::pair<const char *, const char *> cases[] = {{"pt", "Fico feliz em ajudar você."},
                                                           {"en-GB", "I am excited to help you."},
                                                           {"xx", "I am excited to help you."},
                                                           {"de", "Ich freue mich darauf, dir zu helfen."},
                                                           {"ja", "あなたをお手伝いできることを嬉しく思います。"},
                                                           {"sk", "Som nadšený, že vám môžem pomôcť."}};
    for (const auto &[code, primer] : cases)
        EXPECT_EQ(ConversationHistoryController::getWhisperInitialPromptForLanguage(QString::fromUtf8(code)), QString::fromUtf8(primer))
            << code;
    // A language without a text of its own would fall back to English, so differing from English
    // shows that these have one. Exactly one blank line is needed for the primer to be the first
    // of two paragraphs.
    for (const char *code : {"fr", "zh-HK", "my", "ar"}) {
        const QString text = ConversationHistoryController::localWelcomePrompt(QString::fromUtf8(code));
        EXPECT_EQ(text.count(QStringLiteral("\n\n")), 1) << code << ": two paragraphs";
        EXPECT_NE(text, ConversationHistoryController::localWelcomePrompt(QStringLiteral("en"))) << code;
    }
}

}  // namespace

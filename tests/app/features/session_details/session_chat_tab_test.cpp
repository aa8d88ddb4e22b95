// The details overlay's chat: how a delivered stored history is merged with the chat on screen,
// the post-session send with its staleness guard and its shared-session refusal, the conversation
// saves (one after another, only a real failure reported), the prompts sheet's usage keys, and the
// chat tab loaded over the chat twin.
#include "features/session_details/session_chat_view_model.h"
#include "features/meeting_types/built_in_prompt_list_model.h"
#include "features/session_details/session_details_overlay_screen.h"

#include "runtime/clock.h"
#include "support/built_in_prompt_list_twin.h"
#include "support/chat_history_twin.h"
#include "support/qml_driving.h"
#include "support/qml_loader.h"
#include "support/run_task.h"
#include "ui/theme/component_theme.h"
#include "ui/theme/toast_service.h"

#include "scripted_sources.h"

#include <QQmlContext>
#include <QTest>

#include <gtest/gtest.h>

// Readable failures: texts as text.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

using namespace rozi::test;
using Json = nlohmann::ordered_json;

namespace {

// ---- reconciliation

// An exchange written as "id|question|answer" plus flags: s streaming, l loading, f failed,
// c committed (neither), y system message, w welcome; `o`/`t` order and time.
ChatExchange ex(const char *idQuestionAnswer, const char *flags = "c", std::optional<qint64> t = std::nullopt,
                std::optional<qint64> o = std::nullopt) {
    // Empty fields survive the split and value() gives an empty string for a missing one. So
    // "||Suggestion text" yields no id, no question and the answer "Suggestion text", while
    // "n2|N2|" yields an id and a question with an empty answer.
    const QStringList parts = QString::fromUtf8(idQuestionAnswer).split(QLatin1Char('|'));
    ChatExchange e;
    // An empty first field leaves the id unset instead of setting it to an empty string. The cases
    // for local suggestions and welcome messages depend on this, because there the exchange has to
    // count as one without an id.
    if (!parts.value(0).isEmpty()) e.id = parts.value(0);
    e.question = parts.value(1);
    e.answer = parts.value(2);
    // The letters are independent of one another: "cy" is a committed system message. Nothing
    // tests for 'c', so it merely spells out that neither 's', 'l' nor 'f' is given.
    const QString f = QString::fromUtf8(flags);
    e.streaming = f.contains('s');
    e.loading = f.contains('l');
    e.failed = f.contains('f');
    e.isSystemMessage = f.contains('y');
    e.isWelcomeMessage = f.contains('w');
    // Both sort keys stay optional. With neither passed, the exchange has no key at all, which is
    // a different situation from a time or an order of 0.
    e.timestampMs = t;
    e.order = o;
    return e;
}

// Flattens a chat to comparable lines in display order. An unset id and an empty one look alike
// here, and flags, times and order numbers are left out, so the cases built on this check which
// exchanges remain, where they stand and what they say, but not their state.
QStringList described(const std::vector<ChatExchange> &chat) {
    QStringList out;
    for (const ChatExchange &e : chat) out << e.id.value_or(QString()) + "|" + e.question + "|" + e.answer;
    return out;
}

// One row of the merge table: `shown` is the chat on screen, `incoming` the delivered history, and
// `want` the merged result in the "id|question|answer" form that described() produces, in the
// expected order.
struct ReconcileCase {
    const char *name;
    std::vector<ChatExchange> shown;
    std::vector<ChatExchange> incoming;
    QStringList want;
};
// GoogleTest finds this overload by argument-dependent lookup. Without it a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const ReconcileCase &c, std::ostream *os) { *os << c.name; }


// The names double as GoogleTest case names, so they must be unique and made of letters, digits
// and underscores. Spaces or hyphens in a new entry would break the registration of the suite.
std::vector<ReconcileCase> reconcileCases() {
    // How the sort key works can be read from two entries. In the order-against-time case the keys
    // are 7 (order), 50 (time) and 60: the last exchange has time 1 as well, so an order number
    // wins over a time. In the case without keys, n2 stays ahead of n1 although its id sorts
    // later, so unkeyed entries keep their arrival order and the id decides between equal keys.
    return {
        {"streaming_answer_on_screen_stays_at_the_streams_place",
         {ex("b|Q2|Partial", "s", 20)},
         {ex("a|Q1|A1", "c", 10), ex("b|Q2|", "c", 20), ex("c|Q3|A3", "c", 30)},
         {"a|Q1|A1", "b|Q2|Partial", "c|Q3|A3"}},
        {"shorter_cloud_answer_keeps_the_longer_one_on_screen",
         {ex("a|Q1|A long answer", "c", 10)},
         {ex("a|Q1|A long", "c", 10)},
         {"a|Q1|A long answer"}},
        {"longer_cloud_answer_replaces_the_shown_one",
         {ex("a|Q1|Short", "c", 10)},
         {ex("a|Q1|Short and then more", "c", 10)},
         {"a|Q1|Short and then more"}},
        {"two_stream_entries_with_one_id_keep_the_first_place_and_the_longer_texts",
         {},
         {ex("a|Longer question|A", "c", 10), ex("b|Q2|A2", "c", 20), ex("a|Q|Longer answer", "c", 10)},
         {"a|Longer question|Longer answer", "b|Q2|A2"}},
        {"a_failed_exchange_is_never_replaced_by_the_streams_copy",
         {ex("a|Q1|Network error", "f", 10)},
         {ex("a|Q1|The real answer", "c", 10)},
         {"a|Q1|Network error"}},
        {"a_local_suggestion_without_id_equal_to_a_streamed_one_shows_once",
         {ex("||Suggestion text", "cy", 5)},
         {ex("s1||Suggestion text", "cy", 5)},
         {"s1||Suggestion text"}},
        {"a_local_welcome_message_without_id_goes",
         {ex("||Welcome!", "w")},
         {ex("a|Q1|A1", "c", 10)},
         {"a|Q1|A1"}},
        {"a_committed_local_exchange_missing_from_the_stream_stays_an_empty_cancelled_one_goes",
         {ex("x|Q0|Kept", "c", 5), ex("y|Cancelled|", "c", 6)},
         {ex("a|Q1|A1", "c", 10)},
         {"x|Q0|Kept", "y|Cancelled|", "a|Q1|A1"}},
        {"entries_without_order_or_time_come_first_in_their_order",
         {},
         {ex("a|Q1|A1", "c", 10), ex("n2|N2|", "c"), ex("b|Q2|A2", "c", 5), ex("n1|N1|", "c")},
         {"n2|N2|", "n1|N1|", "b|Q2|A2", "a|Q1|A1"}},
        {"an_order_number_sorts_against_a_time",
         {},
         {ex("t|Timed|", "c", 50), ex("o|Ordered|", "c", std::nullopt, 7), ex("p|Both|", "c", 1, 60)},
         {"o|Ordered|", "t|Timed|", "p|Both|"}},
        {"equal_keys_fall_back_to_the_id",
         {},
         {ex("b|Q|A", "c", 10), ex("a|Q|A", "c", 10)},
         {"a|Q|A", "b|Q|A"}},
    };
}

// An empty fixture that just binds the parameter type to the suite name. The cases share no state.
class SessionChatReconcile : public ::testing::TestWithParam<ReconcileCase> {};

TEST_P(SessionChatReconcile, MergesTheDeliveredHistoryWithTheChatOnScreen) {
    // Starts empty for each case, so an incoming copy refused within a case is refused because of
    // the failed exchange in that same call's `shown`, not because of an id remembered from
    // before.
    QSet<QString> failed;
    const std::vector<ChatExchange> result = session_chat_history::reconcile(GetParam().shown, GetParam().incoming, failed);
    EXPECT_EQ(described(result), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(SessionDetails, SessionChatReconcile, ::testing::ValuesIn(reconcileCases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SessionChatReconcileMemory, AFailedIdStaysRefusedAfterTheFailedExchangeLeftTheScreen) {
    QSet<QString> failed;
    // Called for its side effect: the result is dropped, but the id "a" is put into `failed`. The
    // next call has an empty screen, so this set is the one place from which it can learn that "a"
    // had failed.
    session_chat_history::reconcile({ex("a|Q1|Error", "f", 10)}, {}, failed);
    // The screen no longer holds the failed exchange; its id still keeps the stream's copy out.
    const auto result = session_chat_history::reconcile({}, {ex("a|Q1|Answer", "c", 10), ex("b|Q2|A2", "c", 20)}, failed);
    // The expected list holds "b" alone, which also shows that the memory works per id: a failed
    // exchange does not block its neighbours in the same delivery.
    EXPECT_EQ(described(result), QStringList{"b|Q2|A2"});
}

// ---- the view model over the twin

struct Toasts {
    // Routes toasts into an overlay owned by the test, so that they can be read back as text. The
    // service and the current overlay are reached through static calls and outlive a single test,
    // which is why both ends of this object's life reset them.
    ToastOverlay overlay;
    Toasts() {
        // Dismissed before the overlay is installed, so that a toast left over from an earlier
        // test is not counted in this one.
        ToastService::dismissAll();
        ToastOverlay::setCurrent(&overlay);
    }
    ~Toasts() {
        ToastService::dismissAll();
        overlay.clear();
        // The static pointer has to be cleared in the destructor body. The member overlay is
        // destroyed right after it, and a pointer left behind would dangle into the next test.
        ToastOverlay::setCurrent(nullptr);
    }
    QStringList texts() {
        // Lets queued events run first, so that a toast raised through the event loop is already
        // in the overlay when the ids are read. This also matters for the tests that expect an
        // empty list, which would otherwise pass too early.
        QCoreApplication::processEvents();
        QStringList out;
        for (const QString &id : overlay.ids())
            if (const auto *card = overlay.card(id)) out << card->title + " / " + card->description;
        return out;
    }
};

// The base session of nearly every test here. Tests copy it and change single keys, and the
// literals 7 and "fs-7" reappear in their expectations for watches, requests, saves and marks, so
// a change to either id must be carried through to them.
const Json kStored = {{"id", 7}, {"firestore_id", "fs-7"}, {"title", "Weekly sync"}, {"session_type", "business_meetings"},
                      {"transcript", "We agreed on the budget."}, {"user_id", "user-a"}};

// One goal with two prompts, so the positions are goal 0 with prompts 0 and 1. Usage keys such as
// "v11:0:1" and the cached translations address prompts by these positions: swapping the two
// prompts would break those tests. The three texts of a prompt are its row title, the friendly
// question shown in the chat and the long text that is really asked.
MeetingType businessType() {
    MeetingType type;
    type.meetingType = QStringLiteral("business_meetings");
    type.meetingTypeName = QStringLiteral("Business meetings");
    type.goals = {Goal{QStringLiteral("Follow up"),
                       {Prompt{QStringLiteral("Actions"), QStringLiteral("What are the actions?"), QStringLiteral("List every action item.")},
                        Prompt{QStringLiteral("Risks"), QStringLiteral("Which risks came up?"), QStringLiteral("List the risks named.")}}}};
    return type;
}

// Drives a real overlay screen and its chat against scripted sources and the chat twin. A test
// sets the twin's fields first, calls show(), acts through `chat` and then reads what the twin
// recorded.
class SessionChatViewModelTest : public ::testing::Test {
protected:
    // May be called repeatedly in one test, replacing the overlay each time. A failing ASSERT in
    // here returns from this helper alone and not from the test that called it.
    void show(const Json &session) {
        SessionDetailsOverlayInputs inputs;
        inputs.session = session;
        // The session is entered both as a row under its local id and in the list, so the overlay
        // can find it by either route. A session without an id would land under 0.
        sources.rows[session.value("id", qint64(0))] = session;
        sources.list = {session};
        // Assigning the new screen destroys the former one and the chat that belonged to it.
        // `chat` is stale from here until it is read again at the end of this method.
        overlay = std::make_unique<SessionDetailsOverlayScreen>(&sources, inputs);
        // The services go in before start(), and every test with a chat keeps this order. An
        // overlay that gets none shows no chat input, as the last part of the first QML test
        // checks.
        overlay->setChatServices(&twin);
        runTask(overlay->start());
        overlay->updateSessionData(session);
        chat = overlay->chat();
        ASSERT_TRUE(chat);
    }
    void drain() {
        // An event may post a further one while it is handled, so a single pass is not enough to
        // let chained work finish. The fixed count keeps the helper from hanging; waits of unknown
        // length use spinUntil instead.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    // The order of these members matters. They are destroyed in reverse, so the overlay goes
    // first, while the twin and the sources it points to still exist, and the toasts and the clock
    // outlast all three. `chat` is a plain pointer into the overlay and owns nothing.
    ScopedVirtualClock clock;
    Toasts toasts;
    ScriptedSources sources;
    SessionChatTwin twin;
    std::unique_ptr<SessionDetailsOverlayScreen> overlay;
    SessionChatViewModel *chat = nullptr;
};

TEST_F(SessionChatViewModelTest, ATypedQuestionIsAskedAboutTheSessionShownAnsweredAndSaved) {
    twin.types = {businessType()};
    show(kStored);
    ASSERT_FALSE(twin.watches.empty());
    EXPECT_EQ(twin.watches.back()->firestoreId, "fs-7");
    EXPECT_EQ(twin.watches.back()->localId, 7);

    chat->setInputText(QStringLiteral("What did we decide?"));
    runTask(chat->sendMessage());
    // The send's task has ended, but the save and the writing of the overlay's map may still have
    // work queued. The drain lets that finish before the counts below are compared.
    drain();

    ASSERT_EQ(twin.sent.size(), 1u);
    const ChatMessageRequest &request = twin.sent.front();
    EXPECT_EQ(request.question, "What did we decide?");
    EXPECT_EQ(request.displayQuestion, "What did we decide?");
    EXPECT_EQ(request.transcript, "We agreed on the budget.");
    EXPECT_EQ(request.sessionFirestoreId, "fs-7");
    EXPECT_EQ(request.sessionType, "business_meetings");
    ASSERT_TRUE(request.chatScope);
    // The second half of the scope is the local id, matching the 7 in kStored. It ties the request
    // to this session in addition to the cloud id checked above.
    EXPECT_EQ(request.chatScope->second, 7);
    EXPECT_TRUE(request.persistenceRequest.persistLegacyConversation);
    EXPECT_EQ(chat->inputText(), "");

    const QVariantList messages = chat->messages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].toMap()["answer"].toString(), "Answer: What did we decide?");
    ASSERT_EQ(twin.saves.size(), 1u);
    EXPECT_EQ(twin.saves[0].localId, 7);
    // A legacy chat is stored as one text. After the save the overlay's own map holds that text
    // too, in the form "Q: ...\nA: ...", where the twin's answer is the question with "Answer: "
    // in front.
    EXPECT_EQ(overlay->sessionData().value("conversations", std::string()), "Q: What did we decide?\nA: Answer: What did we decide?");
    EXPECT_TRUE(toasts.texts().isEmpty());
}

// What changes while a send waits for its topic context, and whether the question still goes.
struct WaitCase {
    // `meanwhile` runs after the send has begun and before its topic lookup is released. `sent`
    // says whether the question should still reach the twin afterwards.
    const char *name;
    std::function<void(SessionDetailsOverlayScreen &, ScriptedSources &, SessionChatViewModel &)> meanwhile;
    bool sent;
};
void PrintTo(const WaitCase &c, std::ostream *os) { *os << c.name; }


// The first three entries change whom or what the question is about, or close the screen, and the
// send must be dropped. The last two leave the same user on the same session, so the question
// still goes.
std::vector<WaitCase> waitCases() {
    return {
        {"another_session_shown",
         [](SessionDetailsOverlayScreen &overlay, ScriptedSources &, SessionChatViewModel &) {
             Json other = kStored;
             // Both ids change, the local and the cloud one, so this is another session by either
             // measure.
             other["id"] = 8;
             other["firestore_id"] = "fs-8";
             overlay.updateSessionData(other);
         },
         false},
        {"another_user_signed_in", [](SessionDetailsOverlayScreen &, ScriptedSources &sources, SessionChatViewModel &) { sources.uid = "user-b"; },
         false},
        {"overlay_disposed", [](SessionDetailsOverlayScreen &overlay, ScriptedSources &, SessionChatViewModel &) { overlay.dispose(); }, false},
        {"same_session_refreshed",
         [](SessionDetailsOverlayScreen &overlay, ScriptedSources &, SessionChatViewModel &) {
             Json same = kStored;
             // A new title with unchanged ids: the guard must compare identity and not the whole
             // map, or any background refresh would swallow a question that is on its way.
             same["title"] = "Renamed";
             overlay.updateSessionData(same);
         },
         true},
        {"topic_context_switched_off",
         [](SessionDetailsOverlayScreen &, ScriptedSources &, SessionChatViewModel &chat) { chat.setIncludeTopicContext(false); }, true},
    };
}

class SessionChatSendWait : public SessionChatViewModelTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(SessionChatSendWait, TheGuardDecidesWhetherTheQuestionGoes) {
    show(kStored);
    twin.topic = TopicChatContext{QStringLiteral("Budget topic notes"), true, true, 3, QStringLiteral("topic-fs")};
    // The gate holds the topic lookup open, so sendMessage() returns with its task suspended. The
    // change is made in that gap, and opening the gate lets the send continue and meet its guard.
    twin.topicGate = std::make_shared<AsyncEvent>();
    chat->setInputText(QStringLiteral("Half a thought"));
    auto sending = chat->sendMessage();
    GetParam().meanwhile(*overlay, sources, *chat);
    twin.topicGate->set();
    runTask(std::move(sending));
    drain();

    EXPECT_EQ(twin.topicLookups, 1);
    EXPECT_TRUE(toasts.texts().isEmpty());
    // A question dropped by the guard leaves no trace: nothing is sent, shown, saved or toasted,
    // and the typed text stays in the input so that the user does not lose it.
    if (!GetParam().sent) {
        EXPECT_TRUE(twin.sent.empty());
        EXPECT_TRUE(chat->messages().isEmpty());
        EXPECT_EQ(chat->inputText(), "Half a thought");
        EXPECT_TRUE(twin.saves.empty());
        return;
    }
    ASSERT_EQ(twin.sent.size(), 1u);
    // Read after the change, so the case that switched the topic off expects a request without
    // topic text or topic id. The lookup was made once even there, which means the switch is
    // consulted again after the wait and not merely at the start.
    const bool withTopic = chat->includeTopicContext();
    EXPECT_EQ(twin.sent[0].isTopicChat, withTopic);
    EXPECT_EQ(twin.sent[0].topicContext, withTopic ? "Budget topic notes" : "");
    EXPECT_EQ(twin.sent[0].topicFirestoreId, withTopic ? std::optional<QString>("topic-fs") : std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(SessionDetails, SessionChatSendWait, ::testing::ValuesIn(waitCases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SessionChatViewModelTest, ASessionSharedBySomeoneElseRefusesTheSendAndClearsTheInput) {
    Json shared = kStored;
    shared["is_shared"] = true;
    // The owner differs from the user_id "user-a" in kStored, and together with is_shared that
    // puts the chat into "shared" mode, where the input is not offered.
    shared["owner_id"] = "user-b";
    show(shared);
    EXPECT_EQ(chat->chatMode(), "shared");
    EXPECT_FALSE(chat->showsInput());

    chat->setInputText(QStringLiteral("Can I ask?"));
    // Called directly although the input is hidden, because the refusal must hold in the send
    // itself. Unlike a send dropped by the guard, this one clears the input and tells the user
    // why.
    runTask(chat->sendMessage());
    EXPECT_TRUE(twin.sent.empty());
    EXPECT_EQ(chat->inputText(), "");
    EXPECT_EQ(toasts.texts(), QStringList{"Chat Error / Chat messages in shared content are not saved"});
}

TEST_F(SessionChatViewModelTest, TwoQuickPromptsInARowSaveTwiceOneAfterTheOtherWithoutAFalseError) {
    twin.types = {businessType()};
    show(kStored);
    // Holds the first save open, so that the second question can be asked and answered while that
    // save is still running. This is the overlap the test is about.
    twin.saveGate = std::make_shared<AsyncEvent>();
    // A precondition of the two calls below: choosing the prompts at 0 and 1 needs at least two
    // inline prompts.
    ASSERT_GE(chat->resolveInlineQuickPrompts().size(), 2);

    chat->chooseQuickPrompt(0);
    chat->chooseQuickPrompt(1);
    drain();
    ASSERT_EQ(twin.sent.size(), 2u);
    EXPECT_EQ(twin.sent[0].question, "List every action item.");
    EXPECT_EQ(twin.sent[0].displayQuestion, "What are the actions?");
    // Both questions have already gone out, yet one save runs. Sending is not held back by saving;
    // the saves alone form a queue.
    EXPECT_EQ(twin.savesRunning, 1);  // the second save waits for the first
    twin.saveGate->set();
    ASSERT_TRUE(spinUntil([&] { return twin.saves.size() == 2; }));
    drain();

    EXPECT_EQ(twin.maxSavesRunning, 1);
    // The second save carries both exchanges, since a legacy save writes the whole conversation.
    // Were the two to overlap, the older text with one exchange could land last and drop the newer
    // one.
    EXPECT_EQ(twin.saves[1].exchanges, 2u);
    EXPECT_TRUE(toasts.texts().isEmpty());
    EXPECT_EQ(twin.usages, (std::vector<std::pair<QString, QString>>{{"business_meetings", "v11:0:0"}, {"business_meetings", "v11:0:1"}}));
}

// Two failures in a row on one overlay: first the save fails after a good answer, then the send
// itself. Both are reported with the same text.
TEST_F(SessionChatViewModelTest, AReallyFailedSaveOrQuestionSyncIsReported) {
    show(kStored);
    twin.failSave = true;
    runTask(chat->sendMessage(QStringLiteral("Saved?")));
    EXPECT_EQ(toasts.texts(), QStringList{"Chat Error / Could not save your message to the cloud. Please check connection and try again."});
    EXPECT_FALSE(overlay->sessionData().contains("conversations"));

    // The first toast has to go before the second half. Otherwise the comparison below would find
    // two entries, or pass on the strength of the old one.
    ToastService::dismissAll();
    toasts.overlay.clear();
    twin.failSend = true;
    runTask(chat->sendMessage(QStringLiteral("Sent?")));
    EXPECT_EQ(toasts.texts(), QStringList{"Chat Error / Could not save your message to the cloud. Please check connection and try again."});
    // failSave is still on, so this zero covers both sends: the twin does not list a failed save
    // among its saves, and the failed send adds none either.
    EXPECT_EQ(twin.saves.size(), 0u);
}

TEST_F(SessionChatViewModelTest, AModernChatIsMarkedNotRewritten) {
    Json modern = kStored;
    // The flag arrives as text with a capital letter and a trailing blank, and still has to count
    // as set. A strict comparison would treat the session as a legacy chat and rewrite its stored
    // text.
    modern["has_modern_chat"] = "Yes ";
    show(modern);
    runTask(chat->sendMessage(QStringLiteral("Hello")));
    drain();
    ASSERT_EQ(twin.modernMarks.size(), 1u);
    EXPECT_EQ(twin.modernMarks[0], std::make_pair(QString("fs-7"), std::optional<qint64>(7)));
    EXPECT_TRUE(twin.saves.empty());
    EXPECT_FALSE(twin.sent[0].persistenceRequest.persistLegacyConversation);
    // Also proves that the value was replaced in the map: value() with an int default throws a
    // type error if the key still holds the text "Yes ".
    EXPECT_EQ(overlay->sessionData().value("has_modern_chat", 0), 1);
    EXPECT_TRUE(toasts.texts().isEmpty());
}

TEST_F(SessionChatViewModelTest, ThePromptsSheetCountsEachKindOfPromptUnderItsKey) {
    twin.types = {businessType()};
    CustomPrompt mine;
    mine.id = QStringLiteral("p-1");
    mine.prompt = QStringLiteral("Summarise for my manager");
    twin.prompts = std::vector<CustomPrompt>{mine};
    Json typed = kStored;
    typed["custom_session_type_id"] = "cst-9";
    // The snapshot is a JSON document inside a string, not a nested object. Its quickPrompts are
    // addressed by position, so "Votes" is prompt 1 and is counted as "cst:cst-9:1".
    typed["custom_session_type_snapshot"] =
        R"({"customSessionTypeId":"cst-9","name":"Board","conversationDescription":"","notesRequest":"","notesOutline":[],)"
        R"("quickPrompts":[{"label":"Decisions","prompt":"List the board's decisions."},{"label":"Votes","prompt":"Count the votes."}]})";
    show(typed);

    chat->showPromptsSheet();
    chat->chooseBuiltInPrompt(0, 1);
    // Choosing a prompt closes the sheet. The two choices that follow are made on the chat
    // directly and do not need it open.
    EXPECT_FALSE(chat->promptsSheetOpen());
    chat->chooseCustomPrompt(QStringLiteral("p-1"));
    chat->chooseCustomSessionTypePrompt(1);
    ASSERT_TRUE(spinUntil([&] { return twin.sent.size() == 3; }));
    drain();

    // The three kinds have distinct key forms, so they cannot collide under the one session type
    // they are counted for: goal and prompt position, "custom:" with the prompt's id, and "cst:"
    // with the type's id and a position.
    EXPECT_EQ(twin.usages, (std::vector<std::pair<QString, QString>>{
                               {"business_meetings", "v11:0:1"}, {"business_meetings", "custom:p-1"}, {"business_meetings", "cst:cst-9:1"}}));
    // Shown and asked: the friendly text and the long prompt, the custom prompt as it is, the label and its prompt.
    std::vector<std::pair<QString, QString>> asked;
    for (const ChatMessageRequest &r : twin.sent) asked.emplace_back(r.displayQuestion, r.question);
    EXPECT_EQ(asked, (std::vector<std::pair<QString, QString>>{{"Which risks came up?", "List the risks named."},
                                                               {"Summarise for my manager", "Summarise for my manager"},
                                                               {"Votes", "Count the votes."}}));
}

TEST_F(SessionChatViewModelTest, ADeliveredHistoryKeepsTheAnswerStillStreamingHere) {
    show(kStored);
    // Keeps the answer pending, so the history arrives while the exchange is still loading.
    twin.answerGate = std::make_shared<AsyncEvent>();
    auto sending = chat->sendMessage(QStringLiteral("Still thinking?"));
    drain();
    // The second delivered exchange is the cloud's copy of the pending one: same id, same
    // question, no answer yet. The first has time 1 and therefore sorts in front, which is why the
    // pending exchange is looked up at index 1 below.
    twin.deliver({ex("old|Earlier|Earlier answer", "c", 1), ex("ex-1|Still thinking?|", "c", twin.nextTimestampMs - 1)});
    ASSERT_EQ(chat->messages().size(), 2);
    // The copy carries no loading flag. Taking it over would end the loading state early, and the
    // answer released below would have no exchange to fill.
    EXPECT_TRUE(chat->messages()[1].toMap()["loading"].toBool());
    twin.answerGate->set();
    runTask(std::move(sending));
    EXPECT_EQ(chat->messages()[1].toMap()["answer"].toString(), "Answer: Still thinking?");
}

// Sets the overlay up by hand instead of through show(), because the session must already be
// running and marked active when the screen is built for the chat to start in "live" mode.
TEST_F(SessionChatViewModelTest, WhenTheLiveSessionEndsHereTheLiveChatAndTheTypedTextCarryOver) {
    sources.running = true;
    sources.current = kStored;
    SessionDetailsOverlayInputs inputs;
    inputs.session = kStored;
    inputs.isActive = true;
    overlay = std::make_unique<SessionDetailsOverlayScreen>(&sources, inputs);
    overlay->setChatServices(&twin);
    runTask(overlay->start());
    chat = overlay->chat();
    ASSERT_EQ(chat->chatMode(), "live");
    EXPECT_EQ(chat->topPadding(), 8);
    // While the session is live the chat is fed by the live list, so no stored history is watched.
    // The single watch expected further down is opened by the change of mode.
    EXPECT_TRUE(twin.watches.empty());

    runTask(chat->sendLiveChatMessage(QStringLiteral("Live question"), std::nullopt));
    ASSERT_EQ(twin.live.list.size(), 1u);
    EXPECT_FALSE(twin.sent[0].sessionType.has_value());  // the chat's default system prompt
    chat->setInputText(QStringLiteral("Half-typed"));

    // The state changes before the signal, since the handler reads it. The checks follow without
    // running the event loop, so the switch to the stored chat has to happen within the emit.
    sources.running = false;
    emit sources.sessionActiveChanged();
    EXPECT_EQ(chat->chatMode(), "postSession");
    EXPECT_EQ(chat->inputText(), "Half-typed");
    ASSERT_EQ(chat->messages().size(), 1);
    EXPECT_EQ(chat->messages()[0].toMap()["question"].toString(), "Live question");
    ASSERT_EQ(twin.watches.size(), 1u);
    // The stored history then arrives with the same exchange: it is shown once.
    twin.deliver({ex("ex-1|Live question|Answer: Live question", "c", twin.live.list[0].timestampMs)});
    // The delivered copy matches the live exchange by id and time. A count of 2 would mean that
    // the carried-over exchange and its stored copy are not recognised as one.
    EXPECT_EQ(chat->messages().size(), 1);
}

TEST_F(SessionChatViewModelTest, AnotherLanguageShowsTheCachedTranslationsAndAsksTheEnglishPrompt) {
    twin.types = {businessType()};
    twin.language = QStringLiteral("de");
    // A translation is addressed by goal and prompt position, here goal 0 and prompt 1. It holds a
    // short title for the sheet's row and a friendly question for the chat, and no translation of
    // the long prompt.
    twin.translations = QList<PromptTranslation>{{0, 1, QStringLiteral("Risiken"), QStringLiteral("Welche Risiken gab es?")}};
    twin.goals = QList<GoalTranslation>{{0, QStringLiteral("Nachbereitung")}};
    show(kStored);

    EXPECT_EQ(chat->goalTitle(0, "Follow up"), "Nachbereitung");
    EXPECT_EQ(chat->promptRowText(0, 1, "Risks"), "Risiken");
    EXPECT_EQ(chat->promptRowText(0, 0, "Actions"), "Actions");  // no translation cached
    QStringList chips;
    for (const QVariant &chip : chat->quickPromptsVariant()) chips << chip.toMap()["label"].toString();
    // The chips show the translated question, not the short title "Risiken" that the sheet's row
    // uses.
    EXPECT_TRUE(chips.contains("Welche Risiken gab es?")) << chips.join(", ").toStdString();

    chat->chooseBuiltInPrompt(0, 1);
    ASSERT_TRUE(spinUntil([&] { return twin.sent.size() == 1; }));
    EXPECT_EQ(twin.sent[0].displayQuestion, "Welche Risiken gab es?");
    // What is asked stays the English long prompt, whatever language is shown. Display text and
    // question travel in separate fields of the request.
    EXPECT_EQ(twin.sent[0].question, "List the risks named.");

    twin.language = QStringLiteral("en");
    // The cached translations are still there, yet the English title comes back with no signal
    // emitted: the language is looked up on each call and not remembered from the start.
    EXPECT_EQ(chat->promptRowText(0, 1, "Risks"), "Risks");
}

TEST_F(SessionChatViewModelTest, ThePromptsComeFromTheSessionsTypeElseTheDashboardsCurrentOne) {
    // Carries the same goals as the business type and differs in its id alone, so the checks have
    // to go by promptsTypeId().
    MeetingType interviews = businessType();
    interviews.meetingType = QStringLiteral("interviews");
    struct Case {
        const char *name;
        QList<MeetingType> types;  // the dashboard's; its first is the current one
        const char *sessionType;
        const char *want;
    } cases[] = {
        {"the_sessions_own_type", {interviews, businessType()}, "business_meetings", "business_meetings"},
        {"an_unknown_type_takes_the_current_one", {interviews, businessType()}, "cooking", "interviews"},
        {"no_type_takes_the_current_one", {interviews, businessType()}, "", "interviews"},
    };
    // Every round builds a new overlay through show(), so no choice of type can carry over from
    // the case before.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        twin.types = c.types;
        Json session = kStored;
        session["session_type"] = c.sessionType;
        show(session);
        EXPECT_EQ(chat->promptsTypeId(), c.want);
    }
    // A dashboard without types: the built-in library.
    twin.types = {};
    // The built-in library is global to the process. It is kept here and put back at the end, or
    // later tests would run with the two types set below.
    const QList<MeetingType> library = importedPrompts();
    setImportedPrompts({interviews, businessType()});
    show(kStored);
    // The session's own type is found in the library even though "interviews" stands first there,
    // so the rule that the session's type comes before the first one holds for this source as
    // well.
    EXPECT_EQ(chat->promptsTypeId(), "business_meetings");
    setImportedPrompts(library);
}

TEST_F(SessionChatViewModelTest, AnAnswerStillStreamingWhenTheOverlayGoesFinishesQuietly) {
    show(kStored);
    twin.answerGate = std::make_shared<AsyncEvent>();
    auto sending = chat->sendMessage(QStringLiteral("Still there?"));
    drain();
    ASSERT_EQ(twin.sent.size(), 1u);
    // Destroys the screen while the send is suspended inside it. The pointer is cleared next
    // because the chat was the overlay's, and the task, held by the test, must then finish without
    // touching either.
    overlay.reset();
    chat = nullptr;
    twin.answerGate->set();
    runTask(std::move(sending));
    EXPECT_TRUE(twin.saves.empty());
    EXPECT_TRUE(toasts.texts().isEmpty());
}

// Closing the overlay disposes it at once and deletes it later: a save that ends in between
// neither toasts on a closed screen nor writes the closed overlay's map.
TEST_F(SessionChatViewModelTest, ASaveEndingAfterTheOverlayClosedNeitherToastsNorWritesItsMap) {
    // Both outcomes need checking, as they threaten different things: a failed save would raise a
    // toast, a successful one would write "conversations" into the map.
    for (const bool fails : {true, false}) {
        SCOPED_TRACE(fails ? "failed save" : "saved");
        show(kStored);
        twin.failSave = fails;
        // A new gate for each round, because the former one has been set and would let the second
        // save through at once.
        twin.saveGate = std::make_shared<AsyncEvent>();
        auto sending = chat->sendMessage(QStringLiteral("Closing now?"));
        // Waits until the save has really begun. Disposing earlier would test the send's guard
        // instead of the end of a save.
        ASSERT_TRUE(spinUntil([&] { return twin.savesRunning == 1; }));
        // Disposed but not destroyed, so the map can still be read after the save has ended.
        overlay->dispose();
        twin.saveGate->set();
        runTask(std::move(sending));
        EXPECT_TRUE(toasts.texts().isEmpty());
        EXPECT_FALSE(overlay->sessionData().contains("conversations"));
        // The wait above looks for exactly one running save, so the counter has to stand at zero
        // when the next round begins.
        twin.savesRunning = 0;
    }
}

// The three inputs that decide how a conversation is stored, with the two flags expected in the
// request. No entry expects both flags, as one asks for the whole text to be rewritten and the
// other for one entry to be added to it.
struct PersistenceCase {
    const char *name;
    bool modern;
    bool cloudSync;
    bool liveHere;  // this device's live session is the shown one
    bool wantLegacy;
    bool wantAppend;
};
void PrintTo(const PersistenceCase &c, std::ostream *os) { *os << c.name; }


class SessionChatPersistenceRequest : public SessionChatViewModelTest, public ::testing::WithParamInterface<PersistenceCase> {};

TEST_P(SessionChatPersistenceRequest, SaysWhetherTheLegacyTextIsRewrittenOrAppendedTo) {
    Json session = kStored;
    // The flag under its camel-case key, where the test of the modern chat uses "has_modern_chat".
    // Both spellings have to be understood.
    if (GetParam().modern) session["hasModernChat"] = true;
    twin.cloudSync = GetParam().cloudSync;
    // Set before show(), so the overlay already finds this session running on the device when it
    // starts.
    if (GetParam().liveHere) {
        sources.running = true;
        sources.current = session;
    }
    show(session);
    // Built directly, with no question sent, so the table checks the decision on its own and does
    // not depend on the twin's answers or saves.
    const ConversationPersistenceRequest request = chat->buildPersistenceRequest();
    EXPECT_EQ(request.localSessionId, 7);
    EXPECT_EQ(request.persistLegacyConversation, GetParam().wantLegacy);
    EXPECT_EQ(request.appendConversationEntry, GetParam().wantAppend);
}

// Read as a rule: a legacy chat has its text rewritten with or without sync. A modern chat with
// sync needs neither flag; without sync it appends an entry, except when the session is live on
// this device.
INSTANTIATE_TEST_SUITE_P(SessionDetails, SessionChatPersistenceRequest,
                         ::testing::Values(PersistenceCase{"legacy", false, true, false, true, false},
                                           PersistenceCase{"legacy_without_sync", false, false, false, true, false},
                                           PersistenceCase{"modern_with_sync", true, true, false, false, false},
                                           PersistenceCase{"modern_without_sync_appends", true, false, false, false, true},
                                           PersistenceCase{"modern_without_sync_live_here", true, false, true, false, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- the chat tab in QML

class SessionChatTabQml : public ::testing::TestWithParam<bool> {
protected:
    // The parameter is true for dark. The theme is one object for the whole process, so TearDown
    // returns it to light for the tests that follow.
    void SetUp() override { ComponentTheme::instance()->setDark(GetParam()); }
    void TearDown() override { ComponentTheme::instance()->setDark(false); }
    ScopedVirtualClock clock_;
};

// Loads `type` over `overlay` into an offscreen window.
LoadedQml loadOver(const QString &type, SessionDetailsOverlayScreen *overlay) {
    LoadedQml out;
    // The engine travels in the result because the created items need it for as long as they live.
    // The component is a local and may go once the object exists.
    out.engine = std::make_unique<QQmlEngine>();
    out.engine->addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(out.engine.get());
    component.setData(("import QtQuick\nimport Rozi\n" + type + " {}\n").toUtf8(), QUrl("qrc:/test.qml"));
    // The overlay is handed over as an initial property, so the first evaluation of the bindings
    // already sees it. Setting it after creation would let them run once against an unset overlay
    // and could raise warnings that the tests count as failures.
    out.root.reset(component.createWithInitialProperties({{QStringLiteral("overlay"), QVariant::fromValue<QObject *>(overlay)}}));
    // On a failure the result has an error text, no root and no window. Callers therefore assert
    // on the root before they touch the window.
    if (!out.root) {
        out.error = component.errorString();
        return out;
    }
    out.window = std::make_unique<QQuickWindow>();
    out.window->resize(600, 700);
    // The loaded type is an item and not a window, so it is shown by hanging it into the content
    // item and giving it the window's size by hand.
    out.rootItem()->setParentItem(out.window->contentItem());
    out.rootItem()->setSize(QSizeF(600, 700));
    out.window->show();
    return out;
}

TEST_P(SessionChatTabQml, TheTabSendsOneMessageOverTheTwinAndLoadsQuietlyWithoutIt) {
    // Declared outside the inner block and read after it, so warnings raised while the screen and
    // its items are torn down count as well.
    QmlWarningCollector warnings;
    {
        ScriptedSources sources;
        SessionChatTwin twin;
        SessionDetailsOverlayInputs inputs;
        inputs.session = kStored;
        sources.rows[7] = kStored;
        SessionDetailsOverlayScreen overlay(&sources, inputs);
        overlay.setChatServices(&twin);
        runTask(overlay.start());
        overlay.updateSessionData(kStored);

        LoadedQml qml = loadOver(QStringLiteral("SessionChatTab"), &overlay);
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        QQuickWindow *window = qml.window.get();
        settleLayout(window);
        ASSERT_TRUE(typeInto(window, "chatInput", "chatInput", "Who owns the budget?"));
        EXPECT_EQ(overlay.chat()->inputText(), "Who owns the budget?");
        ASSERT_TRUE(clickItem(window, "chatSendButton"));
        // The answer arrives through the event loop and its row is created after that, so the test
        // waits for the item itself and not for the twin's record of the send.
        ASSERT_TRUE(spinUntil([&] { return findItem(window, "chatAnswer_0") != nullptr; }));
        settleLayout(window);
        EXPECT_EQ(findItem(window, "chatQuestion_0")->property("text").toString(), "Who owns the budget?");
        EXPECT_EQ(findItem(window, "chatAnswer_0")->property("text").toString(), "Answer: Who owns the budget?");
        EXPECT_EQ(findItem(window, "chatInput")->property("text").toString(), "");
        ASSERT_EQ(twin.sent.size(), 1u);

        // The prompts sheet opens over the tab; the pane hosts the same chat.
        ASSERT_TRUE(clickItem(window, "chatMoreButton"));
        EXPECT_TRUE(overlay.chat()->promptsSheetOpen());
        // Closed through the chat, because the sheet's state belongs to the view model. The pane
        // loaded next hosts the same chat and would otherwise find the sheet open.
        overlay.chat()->closePromptsSheet();
        LoadedQml pane = loadOver(QStringLiteral("SessionChatPane"), &overlay);
        ASSERT_TRUE(pane.root) << pane.error.toStdString();
        settleLayout(pane.window.get());

        // Without chat services the tab draws no chat and warns about nothing.
        SessionDetailsOverlayScreen bare(&sources, inputs);
        LoadedQml empty = loadOver(QStringLiteral("SessionChatTab"), &bare);
        ASSERT_TRUE(empty.root) << empty.error.toStdString();
        settleLayout(empty.window.get());
        EXPECT_FALSE(itemShown(empty.window.get(), "chatInput"));
        (void)window->grabWindow();
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join("\n").toStdString();
}

// Cached translations are outside text: markup in one shows as its characters, not as formatting.
TEST_P(SessionChatTabQml, ThePromptsSheetShowsTranslatedTextsAsPlainText) {
    QmlWarningCollector warnings;
    BuiltInPromptListTwin::Script prompts;
    prompts.meetingType = [](const QString &) { return businessType(); };
    // These sources are static and shared by every model in the process. They are replaced by an
    // empty set once the inner block has destroyed the overlay and its window.
    BuiltInPromptListModel::setAppSources(prompts);
    {
        ScriptedSources sources;
        SessionChatTwin twin;
        twin.types = {businessType()};
        twin.language = QStringLiteral("de");
        // Tags with nothing between them make the difference measurable: as formatting they leave
        // no visible text and a width of 0, as plain text the seven characters of "<i></i>" take
        // up room.
        twin.goals = QList<GoalTranslation>{{0, QStringLiteral("<i></i>")}};
        twin.translations = QList<PromptTranslation>{{0, 1, QStringLiteral("<b></b>"), QStringLiteral("Risiken?")}};
        SessionDetailsOverlayInputs inputs;
        inputs.session = kStored;
        sources.rows[7] = kStored;
        SessionDetailsOverlayScreen overlay(&sources, inputs);
        overlay.setChatServices(&twin);
        runTask(overlay.start());
        overlay.updateSessionData(kStored);

        LoadedQml qml = loadOver(QStringLiteral("SessionChatTab"), &overlay);
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        QQuickWindow *window = qml.window.get();
        overlay.chat()->showPromptsSheet();
        ASSERT_TRUE(spinUntil([&] { return findItem(window, "promptsSheetGoalTitle-0") && findItem(window, "promptsSheetPrompt-0-1"); }));
        settleLayout(window);
        for (const char *name : {"promptsSheetGoalTitle-0", "promptsSheetPrompt-0-1"}) {
            QQuickItem *text = findItem(window, name);
            EXPECT_GT(text->implicitWidth(), 0) << name << " shows the markup as formatting";
        }
        overlay.chat()->closePromptsSheet();
    }
    BuiltInPromptListModel::setAppSources({});
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join("\n").toStdString();
}

// The open sheet's goal titles and prompt rows follow the chat's promptsChanged: a translation held
// after the sheet was built shows, and so does English again after a change of language.
TEST_P(SessionChatTabQml, ThePromptsSheetRedrawsWhenATranslationArrivesOrTheLanguageChanges) {
    QmlWarningCollector warnings;
    BuiltInPromptListTwin::Script prompts;
    prompts.meetingType = [](const QString &) { return businessType(); };
    BuiltInPromptListModel::setAppSources(prompts);
    {
        ScriptedSources sources;
        SessionChatTwin twin;
        twin.types = {businessType()};
        twin.language = QStringLiteral("de");
        SessionDetailsOverlayInputs inputs;
        inputs.session = kStored;
        sources.rows[7] = kStored;
        SessionDetailsOverlayScreen overlay(&sources, inputs);
        overlay.setChatServices(&twin);
        runTask(overlay.start());
        overlay.updateSessionData(kStored);

        LoadedQml qml = loadOver(QStringLiteral("SessionChatTab"), &overlay);
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        QQuickWindow *window = qml.window.get();
        overlay.chat()->showPromptsSheet();
        ASSERT_TRUE(spinUntil([&] { return findItem(window, "promptsSheetGoalTitle-0") && findItem(window, "promptsSheetPrompt-0-1"); }));
        // Looks the item up anew on each call, since a redraw may replace the row and leave an
        // earlier pointer dangling.
        const auto shown = [&](const char *name) { return findItem(window, name)->property("text").toString(); };
        EXPECT_EQ(shown("promptsSheetGoalTitle-0"), "Follow up");
        EXPECT_EQ(shown("promptsSheetPrompt-0-1"), "Risks");

        twin.goals = QList<GoalTranslation>{{0, QStringLiteral("Nachbereitung")}};
        twin.translations = QList<PromptTranslation>{{0, 1, QStringLiteral("Risiken"), QStringLiteral("Welche Risiken gab es?")}};
        // Changing the twin's fields tells nobody, so the signal is emitted by hand. The texts are
        // compared straight afterwards without running the event loop, so the update must happen
        // within the emit.
        emit twin.promptsChanged();
        EXPECT_EQ(shown("promptsSheetGoalTitle-0"), "Nachbereitung");
        EXPECT_EQ(shown("promptsSheetPrompt-0-1"), "Risiken");

        // The cached translations stay in place. English has to win because of the language, not
        // because the cache has become empty.
        twin.language = QStringLiteral("en");
        emit twin.promptsChanged();
        EXPECT_EQ(shown("promptsSheetGoalTitle-0"), "Follow up");
        EXPECT_EQ(shown("promptsSheetPrompt-0-1"), "Risks");
        overlay.chat()->closePromptsSheet();
    }
    BuiltInPromptListModel::setAppSources({});
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join("\n").toStdString();
}

// Every list of the open prompts sheet is new on a change while the sheet is shown: the built-in
// goals on a prompt hidden or shown, the custom prompts on a sync, the custom type's prompts with the
// session's map. The sheet's column is laid out again after each, and never reads a row freed.
TEST_P(SessionChatTabQml, ThePromptsSheetsRowsReplacedWhileItIsLaidOutAgainAreNeverReadOnceFreed) {
    QmlWarningCollector warnings;
    MeetingType type = businessType();
    type.goals << Goal{QStringLiteral("Decide"), {Prompt{QStringLiteral("Options"), QStringLiteral("Which options are open?"), QStringLiteral("List the options.")}}}
               << Goal{QStringLiteral("Plan"), {Prompt{QStringLiteral("Dates"), QStringLiteral("Which dates were set?"), QStringLiteral("List the dates.")},
                                                Prompt{QStringLiteral("Owners"), QStringLiteral("Who owns what?"), QStringLiteral("List the owners.")}}};
    QStringList hidden;
    BuiltInPromptListTwin::Script prompts;
    prompts.meetingType = [type](const QString &) { return type; };
    // Captures the local list by reference, so assigning to `hidden` changes the answer at once,
    // but the model hears of it through watchVisibility.
    prompts.hiddenPromptsFor = [&hidden](QString) { return hidden; };
    // The id format must match the text put into `hidden` further down,
    // "business_meetings|Options". If the two differed, no prompt would be hidden and the odd
    // rounds would test nothing.
    prompts.stablePromptId = [](QString typeId, QString shortPrompt) { return typeId + "|" + shortPrompt; };
    QObject visibility;  // its name changes when the hidden prompts do
    // The connection has the caller's object as its context, so Qt drops it when that object goes.
    // The returned connection lets the caller end it sooner.
    prompts.watchVisibility = [&visibility](QObject *context, std::function<void()> changed) {
        return QObject::connect(&visibility, &QObject::objectNameChanged, context, [changed] { changed(); });
    };
    BuiltInPromptListModel::setAppSources(prompts);
    {
        ScriptedSources sources;
        SessionChatTwin twin;
        twin.types = {type};
        SessionDetailsOverlayInputs inputs;
        inputs.session = kStored;
        sources.rows[7] = kStored;
        SessionDetailsOverlayScreen overlay(&sources, inputs);
        overlay.setChatServices(&twin);
        runTask(overlay.start());
        // Round `round` of each list: 1 to 3 custom prompts, 1 to 4 prompts of the custom type, and
        // the built-in goals with "Options" (the whole second goal) hidden on odd rounds.
        const auto lists = [&](int round) {
            std::vector<CustomPrompt> mine;
            // The two row counts follow different cycles: round 1 gives 2 custom and 2 typed
            // prompts, round 2 gives 3 and 3, round 3 gives 1 and 4. Lists therefore shrink as
            // well as grow, which is what frees rows.
            for (int i = 0; i < 1 + round % 3; ++i) {
                CustomPrompt p;
                p.id = QStringLiteral("p%1").arg(i);
                p.prompt = QStringLiteral("Custom %1 of round %2").arg(i).arg(round);
                mine.push_back(p);
            }
            twin.prompts = mine;
            Json quick = Json::array();
            for (int i = 0; i < 1 + round % 4; ++i)
                quick.push_back({{"label", QStringLiteral("Typed %1 of round %2").arg(i).arg(round).toStdString()}, {"prompt", "Ask it."}});
            // The custom type's map is returned and not applied here, while the other two lists
            // are changed in place without notice. The caller can so announce the three changes
            // one at a time.
            Json typed = kStored;
            typed["custom_session_type_id"] = "cst-9";
            typed["custom_session_type_snapshot"] =
                Json{{"customSessionTypeId", "cst-9"}, {"name", "Board"}, {"conversationDescription", ""}, {"notesRequest", ""},
                     {"notesOutline", Json::array()}, {"quickPrompts", quick}}.dump();
            hidden = round % 2 ? QStringList{QStringLiteral("business_meetings|Options")} : QStringList{};
            return typed;
        };
        overlay.updateSessionData(lists(0));

        LoadedQml qml = loadOver(QStringLiteral("SessionChatTab"), &overlay);
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        QQuickWindow *window = qml.window.get();
        window->setColor(GetParam() ? QColor("#1E1E1E") : QColor(Qt::white));
        overlay.chat()->showPromptsSheet();
        // Waits for the last goal and the first typed prompt, so the sheet is known to be filled
        // before its lists are replaced.
        ASSERT_TRUE(spinUntil([&] { return itemShown(window, "builtInGoal-2") && itemShown(window, "cst-prompt-0"); }));
        settleLayout(window);
        // Pictures are written when this variable is set; a normal run saves no files.
        const QByteArray pictures = qgetenv("ROZI_SCREENSHOT_DIR");
        const QString theme = GetParam() ? "dark" : "light";
        if (!pictures.isEmpty()) window->grabWindow().save(QString::fromLocal8Bit(pictures) + "/prompts-sheet-loaded-" + theme + ".png");
        QQuickItem *list = findItem(window, "builtInPromptList");
        ASSERT_TRUE(list);
        auto *model = list->property("model").value<BuiltInPromptListModel *>();
        ASSERT_TRUE(model);
        // The sheet itself is flipped: a window's new width reaches it only through the event loop.
        QObject *sheet = qml.root->findChild<QObject *>(QStringLiteral("sessionChatPromptsSheet"));
        ASSERT_TRUE(sheet);
        // Twelve is the least common multiple of 3 and 4, so every pairing of 1 to 3 custom rows
        // with 1 to 4 typed rows comes up once.
        for (int round = 1; round <= 12; ++round) {
            const Json typed = lists(round);
            // Announces the new custom prompts. The layout is then forced straight away, as it is
            // after each later step, and events are not processed until the end of the round, so a
            // row awaiting deletion would still be around to be read by mistake.
            emit twin.promptsChanged();
            layOutAgainNow(sheet, 600, 520);
            overlay.updateSessionData(typed);
            layOutAgainNow(sheet, 600, 520);
            // The round number gives a new name each time. Qt emits objectNameChanged just for a
            // real change, so a repeated name would leave the model unaware of the new hidden
            // list.
            visibility.setObjectName(QString::number(round));
            layOutAgainNow(sheet, 600, 520);
            // True in rounds 3, 7 and 11, which are odd, so "Options" is hidden in each of them
            // and there is something for the model to show dimmed.
            model->setShowHidden(round % 4 == 3);  // the hidden goal shows now and then, dimmed
            layOutAgainNow(sheet, 600, 520);
            QCoreApplication::processEvents();
        }
        // Must stay equal to the loop's upper bound, since every expectation below is worked out
        // from it. For 12 that means one custom row, one typed row and nothing hidden.
        const int last = 12;
        QStringList custom, typedRows;
        for (int i = 0; i < 1 + last % 3; ++i) custom << QStringLiteral("customQuickPrompt-p%1").arg(i);
        for (int i = 0; i < 1 + last % 4; ++i) typedRows << QStringLiteral("cst-prompt-%1").arg(i);
        // The views make the rows past their old height once laid out again, a frame or two later.
        ASSERT_TRUE(spinUntil([&] { return itemShown(window, "builtInPrompt-2-1") && itemShown(window, custom.last()) && itemShown(window, typedRows.last()); }));
        settleLayout(window);
        // All three goals: "Options" is shown on the last (even) round.
        EXPECT_EQ(rowsLaidOutIn(list, {"builtInGoal-0", "builtInGoal-1", "builtInGoal-2"}).toStdString(), "");
        // rowsLaidOutIn() gives an empty text when the rows are in order, so comparing with ""
        // prints its finding on a failure.
        EXPECT_EQ(rowsLaidOutIn(findItem(list, "builtInGoal-2"), {"builtInPrompt-2-0", "builtInPrompt-2-1"}).toStdString(), "");
        EXPECT_EQ(rowsLaidOutIn(findItem(window, "customQuickPromptsCard"), custom).toStdString(), "");
        EXPECT_EQ(rowsLaidOutIn(findItem(window, "customSessionTypePromptSection"), typedRows).toStdString(), "");
        // Looks for the first index past the end: one custom row remains, p0, so p1 must be gone.
        // The same holds for the typed prompts, and a row left from a longer round would be found
        // here.
        EXPECT_EQ(findItem(window, QStringLiteral("customQuickPrompt-p%1").arg(last % 3 + 1)), nullptr);
        EXPECT_EQ(findItem(window, QStringLiteral("cst-prompt-%1").arg(last % 4 + 1)), nullptr);
        // The texts name the round they were made in, so a row that stayed on screen with the
        // content of an earlier round is caught even though its name and place are right.
        for (int i = 0; i < custom.size(); ++i)
            EXPECT_TRUE(showsText(findItem(window, custom[i]), QStringLiteral("Custom %1 of round %2").arg(i).arg(last))) << i;
        for (int i = 0; i < typedRows.size(); ++i)
            EXPECT_TRUE(showsText(findItem(window, typedRows[i]), QStringLiteral("Typed %1 of round %2").arg(i).arg(last))) << i;
        // The sheet's sections one below the other.
        EXPECT_EQ(rowsLaidOutIn(list->parentItem(), {"customSessionTypePromptSection", "customQuickPromptsCard", "builtInPromptList"}).toStdString(), "");
        if (!pictures.isEmpty()) window->grabWindow().save(QString::fromLocal8Bit(pictures) + "/prompts-sheet-replaced-" + theme + ".png");
        overlay.chat()->closePromptsSheet();
    }
    // The sources hold references to `hidden` and `visibility`, which are locals of this test.
    // They have to be cleared here, before those go out of scope, or a later model would call into
    // dead objects.
    BuiltInPromptListModel::setAppSources({});
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join("\n").toStdString();
}

// Runs each of the QML tests twice, once in each theme, with the theme as the case name.
INSTANTIATE_TEST_SUITE_P(SessionDetails, SessionChatTabQml, ::testing::Bool(),
                         [](const auto &info) { return info.param ? std::string("dark") : std::string("light"); });

}  // namespace

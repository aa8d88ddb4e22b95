// The dashboard's chat page: which session a question is about (live here, paused, live on another
// device, or the last completed one) and where its legacy text goes, as a table; the page's sends
// over the chat twin (the live list, the transcript and type of the target, the input rule, a
// changed account meanwhile); and the page in QML, light and dark.
#include "features/session_details/chatting_screen_target.h"
#include "features/session_details/session_chat_view_model.h"

#include "runtime/account_guard.h"
#include "runtime/clock.h"
#include "support/chat_history_twin.h"
#include "support/qml_driving.h"
#include "support/qml_loader.h"
#include "support/run_task.h"
#include "ui/theme/component_theme.h"

#include "scripted_sources.h"

#include <QQmlComponent>
#include <QQuickWindow>

#include <gtest/gtest.h>

inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

using namespace rozi::test;
using Json = nlohmann::ordered_json;
using chatting_screen::TargetCase;

namespace {

// ---- which session

struct TargetRow {
    const char *name;
    chatting_screen::TargetInputs in;
    std::optional<Json> remote;
    TargetCase kind;
    const char *transcript;
    const char *targetCloudId;  // "" for no target session
    std::optional<QString> calendar;
    std::optional<QString> reference;
    std::optional<qint64> legacyId;
    // Where an answer is stored, the session asked about first: "cloud id/local id" each, "-" for none.
    const char *destinations;
};

const Json kCurrent = {{"id", 5}, {"firestore_id", "fs-5"}, {"transcript", Json::array({"we", "met"})},
                       {"tempTranscript", "today"}, {"calendar_context_json", "{\"title\":\"Sync\"}"}};
const Json kLast = {{"id", 3}, {"firestore_id", "fs-3"}, {"transcript", "done words"},
                    {"calendarContext", {{"title", "Review"}}}};
const Json kRemote = {{"id", 9}, {"firestore_id", "fs-r"}, {"transcript", "remote words"}, {"tempTranscript", ""}};
const std::vector<Json> kRows = {{{"id", 9}, {"firestore_id", "fs-r"}}, {{"id", 3}, {"firestore_id", "fs-3"}}};

chatting_screen::TargetInputs inputs(bool active, bool paused, bool following, QString followed, std::optional<QString> remoteId,
                                     std::optional<Json> current, std::optional<Json> last) {
    chatting_screen::TargetInputs in;
    in.active = active;
    in.paused = paused;
    in.following = following;
    in.followedId = followed;
    in.remoteActiveId = remoteId;
    in.currentSession = current;
    in.lastCompletedSession = last;
    in.liveTranscript = QStringLiteral("live engine words");
    return in;
}

const TargetRow kTargetRows[] = {
    {"active_uses_the_live_engine", inputs(true, false, false, "", QStringLiteral("fs-5"), kCurrent, kLast), std::nullopt,
     TargetCase::Active, "live engine words", "", QStringLiteral("{\"title\":\"Sync\"}"), QStringLiteral("fs-5"), 5, "fs-5/5"},
    {"active_here_while_the_account_records_elsewhere", inputs(true, false, false, "", QStringLiteral("fs-r"), kCurrent, kLast), std::nullopt,
     TargetCase::Active, "live engine words", "", QStringLiteral("{\"title\":\"Sync\"}"), QStringLiteral("fs-5"), 5, "fs-5/5 fs-r/-"},
    {"paused_uses_the_stored_text", inputs(false, true, false, "", QStringLiteral("fs-5"), kCurrent, kLast), std::nullopt,
     TargetCase::Paused, "we met today", "fs-5", QStringLiteral("{\"title\":\"Sync\"}"), QStringLiteral("fs-5"), std::nullopt, "fs-5/5"},
    {"paused_without_a_current_session_is_empty", inputs(false, true, false, "", std::nullopt, std::nullopt, kLast), std::nullopt,
     TargetCase::LastCompleted, "", "", QStringLiteral("{\"title\":\"Review\"}"), std::nullopt, 3, ""},
    {"another_devices_session", inputs(false, false, false, "", QStringLiteral("fs-r"), std::nullopt, kLast), kRemote,
     TargetCase::Remote, "remote words", "fs-r", std::nullopt, QStringLiteral("fs-r"), 9, "fs-r/9"},
    {"another_devices_session_beside_the_current_one", inputs(false, false, false, "", QStringLiteral("fs-r"), kCurrent, kLast), kRemote,
     TargetCase::Remote, "remote words", "fs-r", std::nullopt, QStringLiteral("fs-r"), 9, "fs-r/9 fs-5/5"},
    {"followed_session_not_found", inputs(false, false, true, "fs-r", std::nullopt, std::nullopt, kLast), std::nullopt,
     TargetCase::Remote, "", "", std::nullopt, std::nullopt, 9, ""},
    {"following_without_an_id", inputs(false, false, true, "", std::nullopt, std::nullopt, kLast), std::nullopt,
     TargetCase::Remote, "live engine words", "", std::nullopt, std::nullopt, std::nullopt, ""},
    {"nothing_runs_the_last_completed", inputs(false, false, false, "", std::nullopt, std::nullopt, kLast), std::nullopt,
     TargetCase::LastCompleted, "done words", "fs-3", QStringLiteral("{\"title\":\"Review\"}"), QStringLiteral("fs-3"), 3, "fs-3/3"},
    {"no_session_at_all", inputs(false, false, false, "", std::nullopt, std::nullopt, std::nullopt), std::nullopt,
     TargetCase::LastCompleted, "", "", std::nullopt, std::nullopt, std::nullopt, ""},
};

void PrintTo(const TargetRow &row, std::ostream *os) { *os << row.name; }

class ChattingScreenTarget : public ::testing::TestWithParam<TargetRow> {};

TEST_P(ChattingScreenTarget, PicksTheSessionItsTranscriptAndWhereTheLegacyTextGoes) {
    const TargetRow &row = GetParam();
    const chatting_screen::Target t = chatting_screen::resolveTarget(row.in, row.remote);
    EXPECT_EQ(int(t.kind), int(row.kind));
    EXPECT_EQ(t.transcript, QString::fromUtf8(row.transcript));
    EXPECT_EQ(t.session ? QString::fromStdString(t.session->value("firestore_id", std::string())) : QString(),
              QString::fromUtf8(row.targetCloudId));
    EXPECT_EQ(t.calendarContextJson, row.calendar);
    EXPECT_EQ(t.referenceSessionId, row.reference);
    EXPECT_EQ(chatting_screen::legacyConversationSessionId(row.in, toRowList(kRows)), row.legacyId);
    // The question's chat scope is the current session's, as the page takes it.
    const std::optional<qint64> chatScope =
        row.in.currentSession ? std::optional<qint64>(row.in.currentSession->at("id").get<qint64>()) : std::nullopt;
    QStringList destinations;
    for (const topics::SessionIds &ids : chatting_screen::answerDestinations(row.in, t, chatScope))
        destinations << ids.cloudId.value_or("-") + "/" + (ids.localId ? QString::number(*ids.localId) : QStringLiteral("-"));
    EXPECT_EQ(destinations.join(' '), QString::fromUtf8(row.destinations));
}

INSTANTIATE_TEST_SUITE_P(ChatPage, ChattingScreenTarget, ::testing::ValuesIn(kTargetRows),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- sending from the page

MeetingType businessType() {
    MeetingType type;
    type.meetingType = QStringLiteral("business_meetings");
    type.goals = {Goal{QStringLiteral("Follow up"),
                       {Prompt{QStringLiteral("Actions"), QStringLiteral("What are the actions?"), QStringLiteral("List every action item.")},
                        Prompt{QStringLiteral("Risks"), QStringLiteral("Which risks came up?"), QStringLiteral("List the risks named.")}}}};
    return type;
}

const Json kFinished = {{"id", 3}, {"firestore_id", "fs-3"}, {"user_id", "user-a"}, {"transcript", "We agreed on the budget."},
                        {"session_type", "business_meetings"}};

QCoro::Task<void> askAndMark(SessionChatViewModel *page, bool *done) {
    QCoro::Task<void> asking = page->sendLiveChatMessage(QStringLiteral("Status?"), std::nullopt);
    co_await std::move(asking);
    *done = true;
}

class ChattingScreenPage : public ::testing::Test {
protected:
    void SetUp() override { page = std::make_unique<SessionChatViewModel>(&sources, &twin, nullptr); }
    void drain() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    ScopedVirtualClock clock;
    ScriptedSources sources;
    SessionChatTwin twin;
    std::unique_ptr<SessionChatViewModel> page;
};

TEST_F(ChattingScreenPage, AQuestionWhileNothingRunsIsAboutTheLastCompletedSessionAndSavedInItsText) {
    twin.lastFinished = kFinished;
    page->setInputText(QStringLiteral("What was decided?"));
    page->send();
    drain();

    ASSERT_EQ(twin.sent.size(), 1u);
    const ChatMessageRequest &r = twin.sent.front();
    EXPECT_EQ(r.question, "What was decided?");
    EXPECT_EQ(r.transcript, "We agreed on the budget.");
    EXPECT_EQ(r.sessionType, "business_meetings");
    EXPECT_EQ(r.referenceSessionId, "fs-3");
    EXPECT_FALSE(r.chatScope) << "no current session, so no local chat rows";
    EXPECT_EQ(page->chatMode(), "live");
    ASSERT_EQ(twin.live.list.size(), 1u) << "the page asks into the live chat list";
    EXPECT_EQ(page->messages()[0].toMap()["answer"].toString(), "Answer: What was decided?");
    EXPECT_EQ(page->inputText(), "");
    ASSERT_EQ(twin.saves.size(), 1u);
    EXPECT_EQ(twin.saves[0].localId, 3);
}

TEST_F(ChattingScreenPage, AnAnswerFinishingAfterANewerSessionClearedTheLiveListWritesNoText) {
    twin.lastFinished = kFinished;
    twin.answerGate = std::make_shared<AsyncEvent>();
    bool done = false;
    QCoro::Task<void> sending = askAndMark(page.get(), &done);
    drain();
    ASSERT_EQ(twin.live.list.size(), 1u);
    twin.live.list.clear();  // a newer session starts: the live list is emptied
    twin.answerGate->set();
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_TRUE(twin.saves.empty()) << "the earlier session's text is not overwritten with the newer list";
}

TEST_F(ChattingScreenPage, AQuestionDuringTheLiveSessionReadsTheLiveTextAndKeepsItToTheLocalRows) {
    sources.running = true;
    sources.current = Json{{"id", 5}, {"firestore_id", "fs-5"}, {"user_id", "user-a"}};
    sources.live = {QStringLiteral("one two"), QStringLiteral("three")};
    twin.lastFinished = kFinished;
    runTask(page->sendLiveChatMessage(QStringLiteral("Who owns it?"), std::nullopt));
    drain();

    ASSERT_EQ(twin.sent.size(), 1u);
    const ChatMessageRequest &r = twin.sent.front();
    EXPECT_EQ(r.transcript, "one two three");
    EXPECT_FALSE(r.sessionType) << "the live session's own type is used";
    ASSERT_TRUE(r.chatScope);
    EXPECT_EQ(r.chatScope->second, 5);
    EXPECT_TRUE(twin.saves.empty()) << "the local chat rows hold the exchange";
}

TEST_F(ChattingScreenPage, AQuestionCarriesTheTopicMaterialOfTheSessionAskedAboutUnlessTheAccountChangedMeanwhile) {
    sources.running = true;
    sources.current = Json{{"id", 5}, {"firestore_id", "fs-5"}, {"user_id", "user-a"}, {"topic_id", 7}};
    twin.topic.context = QStringLiteral("Topic name: Budget planning");
    twin.topic.isTopicChat = true;
    twin.topic.hasScope = true;
    twin.topic.topicId = 7;
    twin.topic.topicFirestoreId = QStringLiteral("t7");
    twin.current = CurrentTopic{7, QStringLiteral("t7")};
    runTask(page->sendLiveChatMessage(QStringLiteral("Who owns it?"), std::nullopt));
    drain();
    ASSERT_EQ(twin.sent.size(), 1u);
    const ChatMessageRequest &r = twin.sent.front();
    EXPECT_TRUE(r.isTopicChat);
    EXPECT_TRUE(r.hasTopicScope);
    EXPECT_EQ(r.topicContext, QStringLiteral("Topic name: Budget planning"));
    EXPECT_EQ(r.topicId, 7);
    EXPECT_EQ(r.topicFirestoreId, QStringLiteral("t7"));

    // Another account signs in while the topic is looked up: nothing is asked.
    twin.topicGate = std::make_shared<AsyncEvent>();
    bool done = false;
    QCoro::Task<void> sending = askAndMark(page.get(), &done);
    drain();
    sources.uid = QStringLiteral("user-b");
    twin.topicGate->set();
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_EQ(twin.sent.size(), 1u);
}

// The topic material of the session asked about goes with a question only while the live session
// is filed under that same own topic; the scopes bound the question either way.
struct TopicUseRow {
    const char *name;
    std::optional<qint64> currentTopic;  // the live session's own topic
    std::optional<qint64> askedTopic;    // the topic the session asked about is filed under
    bool lookedUp;
    bool included;
};
constexpr TopicUseRow kTopicUseRows[] = {
    {"same_topic", 7, 7, true, true},
    {"another_topic", 8, 7, true, false},
    {"no_current_topic", std::nullopt, 7, false, false},
    {"asked_session_without_a_topic", 7, std::nullopt, true, false},
};

class ChattingScreenTopicUse : public ChattingScreenPage, public ::testing::WithParamInterface<TopicUseRow> {};

TEST_P(ChattingScreenTopicUse, TheTopicMaterialGoesOnlyWithTheLiveSessionsOwnTopic) {
    const TopicUseRow &row = GetParam();
    // Nothing runs here: the question is about the session that finished last.
    twin.lastFinished = kFinished;
    sources.current = Json{{"id", 5}, {"firestore_id", "fs-5"}, {"user_id", "user-a"}};
    if (row.currentTopic) twin.current = CurrentTopic{*row.currentTopic, QStringLiteral("t%1").arg(*row.currentTopic)};
    twin.topic.context = QStringLiteral("Topic name: Budget planning");
    twin.topic.isTopicChat = row.askedTopic.has_value();
    twin.topic.hasScope = row.askedTopic.has_value();
    twin.topic.topicId = row.askedTopic;
    twin.topic.allowedSessionIds = QStringList{QStringLiteral("fs-3"), QStringLiteral("fs-5")};
    runTask(page->sendLiveChatMessage(QStringLiteral("Who owns it?"), std::nullopt));
    drain();
    ASSERT_EQ(twin.sent.size(), 1u);
    const ChatMessageRequest &r = twin.sent.front();
    EXPECT_EQ(twin.topicLookups, row.lookedUp ? 1 : 0);
    EXPECT_EQ(r.isTopicChat, row.included);
    EXPECT_EQ(r.topicContext.isEmpty(), !row.included);
    EXPECT_EQ(r.allowedSessionIds.has_value(), row.included) << "the bound comes only with the material it guards";
    EXPECT_EQ(r.hasTopicScope, row.lookedUp && row.askedTopic.has_value());
    EXPECT_EQ(r.topicId, row.currentTopic);
}

INSTANTIATE_TEST_SUITE_P(ChatPage, ChattingScreenTopicUse, ::testing::ValuesIn(kTopicUseRows),
                         [](const auto &info) { return std::string(info.param.name); });

// While the topic material is read: the live session moves to another topic, so the question goes
// without the material; or the same user signs out and in again, so the question, begun under the
// earlier sign-in, is not asked.
TEST_F(ChattingScreenPage, WhatChangesWhileTheMaterialIsReadDecidesWhetherItIsUsed) {
    struct Case {
        const char *name;
        std::function<void(SessionChatTwin &)> meanwhile;
        bool asked;
    };
    const Case cases[] = {
        {"the live session moved to another topic", [](SessionChatTwin &t) { t.current = CurrentTopic{8, QStringLiteral("t8")}; }, true},
        {"signed in again", [](SessionChatTwin &) { AccountGuard::instance().bump(); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SessionChatTwin chat;
        chat.lastFinished = kFinished;
        chat.current = CurrentTopic{7, QStringLiteral("t7")};
        chat.topic.context = QStringLiteral("Topic name: Budget planning");
        chat.topic.isTopicChat = chat.topic.hasScope = true;
        chat.topic.topicId = 7;
        chat.topicGate = std::make_shared<AsyncEvent>();
        SessionChatViewModel view(&sources, &chat, nullptr);
        bool done = false;
        QCoro::Task<void> sending = askAndMark(&view, &done);
        drain();
        ASSERT_EQ(chat.topicLookups, 1);
        c.meanwhile(chat);
        chat.topicGate->set();
        ASSERT_TRUE(spinUntil([&] { return done; }));
        ASSERT_EQ(chat.sent.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_FALSE(chat.sent.front().isTopicChat);
            EXPECT_TRUE(chat.sent.front().topicContext.isEmpty());
        }
    }
}

// Which sessions an answer built with the topic's history may be synced to (the active session
// gets it only when it is one of them: SessionChatWiring).
using Key = topics::SessionTopicScopeKey;
Key ownHistory(const char *sessionCloudId, qint64 topicId = 7, Key::Reach reach = Key::Reach::full) {
    Key k;
    k.userId = QStringLiteral("user-a");
    k.sessionCloudId = QString::fromLatin1(sessionCloudId);
    k.topicId = topicId;
    k.topicCloudId = QStringLiteral("t%1").arg(topicId);
    k.choice = Key::Choice::history;
    k.reach = reach;
    return k;
}
Key with(Key k, const std::function<void(Key &)> &change) {
    change(k);
    return k;
}

struct AllowedRow {
    const char *name;
    Key first;
    std::vector<Key> others;
    std::optional<QStringList> allowed;
};

const AllowedRow kAllowedRows[] = {
    {"alone", ownHistory("fs-3"), {}, QStringList{"fs-3"}},
    {"with_the_live_session_of_the_topic", ownHistory("fs-3"), {ownHistory("fs-5")}, QStringList{"fs-3", "fs-5"}},
    {"a_destination_without_a_cloud_id_is_left_out", ownHistory("fs-3"), {ownHistory("")}, QStringList{"fs-3"}},
    {"own_only_topic", with(ownHistory("fs-3"), [](Key &k) { k.choice = Key::Choice::own; }), {}, std::nullopt},
    {"may_reach_the_cloud", ownHistory("fs-3", 7, Key::Reach::uploadableOnly), {}, std::nullopt},
    {"a_destination_that_may_reach_the_cloud", ownHistory("fs-3"), {ownHistory("fs-5", 7, Key::Reach::uploadableOnly)}, std::nullopt},
    {"a_destination_under_another_topic", ownHistory("fs-3"), {ownHistory("fs-5", 8)}, std::nullopt},
    {"a_destination_without_a_topic", ownHistory("fs-3"), {Key{}}, std::nullopt},
    {"a_destination_of_another_user", ownHistory("fs-3"), {with(ownHistory("fs-5"), [](Key &k) { k.userId = "user-b"; })}, std::nullopt},
    {"same_local_topic_other_cloud_id", ownHistory("fs-3"), {with(ownHistory("fs-5"), [](Key &k) { k.topicCloudId = "tx"; })}, std::nullopt},
    {"team_topic", with(ownHistory("fs-3"), [](Key &k) { k.topicOrgId = "org"; }), {}, std::nullopt},
    {"unread_scope", with(ownHistory("fs-3"), [](Key &k) { k.unavailable = true; }), {}, std::nullopt},
};

void PrintTo(const AllowedRow &row, std::ostream *os) { *os << row.name; }
class ChattingScreenAllowedSessions : public ::testing::TestWithParam<AllowedRow> {};

TEST_P(ChattingScreenAllowedSessions, AreTheDestinationsWhenAllShareAnOwnTopicWithFullHistory) {
    EXPECT_EQ(chatting_screen::allowedAnswerSessionIds(GetParam().first, GetParam().others), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(ChatPage, ChattingScreenAllowedSessions, ::testing::ValuesIn(kAllowedRows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ChattingScreenPage, ASessionLiveOnAnotherDeviceIsReadFromTheFollowedCopyElseWhole) {
    struct Case {
        const char *name;
        bool following;
        const char *transcript;
        int fullReads;
    };
    for (const Case &c : {Case{"followed_copy", true, "followed words", 0}, Case{"read_whole", false, "stored remote words", 1}}) {
        SCOPED_TRACE(c.name);
        ScriptedSources s;
        SessionChatTwin chat;
        s.list = kRows;
        if (c.following) {
            s.syncMode = true;
            s.followed = Json{{"firestore_id", "fs-r"}, {"transcript", "followed words"}};
        } else {
            s.activeId = QStringLiteral("fs-r");
            s.fullByKey[QStringLiteral("fs-r")] = Json{{"id", 9}, {"firestore_id", "fs-r"}, {"transcript", "stored remote words"}};
        }
        SessionChatViewModel view(&s, &chat, nullptr);
        runTask(view.sendLiveChatMessage(QStringLiteral("Status?"), std::nullopt));
        drain();
        ASSERT_EQ(chat.sent.size(), 1u);
        EXPECT_EQ(chat.sent[0].transcript, QString::fromUtf8(c.transcript));
        EXPECT_EQ(chat.sent[0].referenceSessionId, "fs-r");
        EXPECT_EQ(s.fullReads, c.fullReads);
        ASSERT_EQ(chat.saves.size(), 1u);
        EXPECT_EQ(chat.saves[0].localId, 9) << "the legacy text goes to the followed session's row";
    }
}

TEST_F(ChattingScreenPage, AnotherAccountSigningInWhileTheRemoteSessionIsReadAsksNothing) {
    sources.activeId = QStringLiteral("fs-r");
    sources.fullByKey[QStringLiteral("fs-r")] = kRemote;
    sources.gate = std::make_shared<AsyncEvent>();
    bool done = false;
    QCoro::Task<void> sending = askAndMark(page.get(), &done);
    drain();
    sources.uid = QStringLiteral("user-b");
    sources.gate->set();
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_TRUE(twin.sent.empty());
    EXPECT_TRUE(twin.live.list.empty());
    EXPECT_TRUE(twin.saves.empty());
}

// While another device's session is read, or its topic material, a newer session becomes the
// account's active one: the live list (and its cloud messages) now belong to it, so the question is
// not asked there. When the read session merely ended meanwhile, the question about it is still asked.
TEST_F(ChattingScreenPage, ANewerActiveSessionWhileTheRemoteSessionIsReadAsksNothingInItsChat) {
    struct Case {
        const char *name;
        bool duringTopicLookup;
        std::optional<QString> activeAfterRead;
        bool asked;
    };
    for (const Case &c : {Case{"a newer session is active", false, QStringLiteral("fs-new"), false},
                          Case{"the read session ended", false, std::nullopt, true},
                          Case{"a newer session is active after the topic lookup", true, QStringLiteral("fs-new"), false},
                          Case{"the read session ended during the topic lookup", true, std::nullopt, true}}) {
        SCOPED_TRACE(c.name);
        ScriptedSources s;
        SessionChatTwin chat;
        s.list = kRows;
        s.activeId = QStringLiteral("fs-r");
        s.fullByKey[QStringLiteral("fs-r")] = kRemote;
        std::shared_ptr<AsyncEvent> gate = std::make_shared<AsyncEvent>();
        if (c.duringTopicLookup) {
            chat.current = CurrentTopic{7, QStringLiteral("t7")};
            chat.topic.isTopicChat = chat.topic.hasScope = true;
            chat.topic.topicId = 7;
            chat.topic.context = QStringLiteral("Topic name: Budget planning");
            chat.topicGate = gate;
        } else {
            s.gate = gate;
        }
        SessionChatViewModel view(&s, &chat, nullptr);
        bool done = false;
        QCoro::Task<void> sending = askAndMark(&view, &done);
        drain();
        if (c.duringTopicLookup) ASSERT_EQ(chat.topicLookups, 1);
        s.activeId = c.activeAfterRead;
        gate->set();
        ASSERT_TRUE(spinUntil([&] { return done; }));
        ASSERT_EQ(chat.sent.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(chat.sent[0].transcript, "remote words");
        } else {
            EXPECT_TRUE(chat.live.list.empty());
            EXPECT_TRUE(chat.saves.empty());
        }
    }
}

TEST_F(ChattingScreenPage, APromptFromTheSheetAsksItsLongTextAndLeavesTypedTextInPlace) {
    twin.types = {businessType()};
    twin.lastFinished = kFinished;
    page->setInputText(QStringLiteral("half typed"));
    page->showPromptsSheet();
    page->chooseBuiltInPrompt(0, 1);
    drain();
    EXPECT_FALSE(page->promptsSheetOpen());
    ASSERT_EQ(twin.sent.size(), 1u);
    EXPECT_EQ(twin.sent[0].question, "List the risks named.");
    EXPECT_EQ(twin.sent[0].displayQuestion, "Which risks came up?");
    EXPECT_EQ(page->inputText(), "half typed");
    ASSERT_EQ(twin.usages.size(), 1u);
    EXPECT_EQ(twin.usages[0], std::make_pair(QStringLiteral("business_meetings"), QStringLiteral("v11:0:1")));
}

// The page keeps the files of the session it talks about read in: the session that ended last
// while nothing runs, the live one with its saved context once it runs. A session read in, or one
// whose reading said no, is not read again until the session or its context changes.
TEST_F(ChattingScreenPage, ReadsInTheFilesOfTheSessionItTalksAboutOncePerSessionAndContext) {
    std::vector<std::pair<QString, std::optional<QString>>> asked;
    std::optional<bool> answer = true;
    page->setPageAttachmentPreparerForTesting([&asked, &answer](QString id, std::optional<QString> context) -> QCoro::Task<std::optional<bool>> {
        asked.emplace_back(id, context);
        co_return answer;
    });
    twin.lastFinished = kFinished;
    drain();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], std::make_pair(QStringLiteral("fs-3"), std::optional<QString>()));
    EXPECT_EQ(page->pagePhotoSessionId(), "");
    EXPECT_FALSE(page->pagePhotoEnabled());
    emit sources.currentSessionChanged();
    drain();
    EXPECT_EQ(asked.size(), 1u);

    answer = false;
    sources.running = true;
    sources.current = Json{{"id", 5}, {"firestore_id", "fs-5"},
                           {"sessionContextSnapshot", {{"contextId", "ctx-1"}, {"title", "Sales"}, {"content", "Pipeline"},
                                                       {"snapshottedAt", "2026-01-01T00:00:00.000Z"}}}};
    emit sources.sessionActiveChanged();
    emit sources.currentSessionChanged();
    drain();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1], std::make_pair(QStringLiteral("fs-5"), std::optional<QString>(QStringLiteral("ctx-1"))));
    EXPECT_EQ(page->pagePhotoSessionId(), "fs-5");
    EXPECT_TRUE(page->pagePhotoEnabled());
    emit sources.currentSessionChanged();
    drain();
    EXPECT_EQ(asked.size(), 2u);  // said no: not again for the same session and context

    // The session ends: until its finish records it, the one that ended before is talked about;
    // the record comes without any change of the live state and the page follows it.
    answer = true;
    sources.running = false;
    sources.current.reset();
    emit sources.sessionActiveChanged();
    emit sources.currentSessionChanged();
    drain();
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[2].first, "fs-3");
    twin.lastFinished = Json{{"id", 5}, {"firestore_id", "fs-5"}, {"transcript", "Pipeline review."}};
    emit sources.backgroundProcessingChanged();
    drain();
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[3], std::make_pair(QStringLiteral("fs-5"), std::optional<QString>()));
}

// ---- the page in QML

class ChattingScreenQml : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { ComponentTheme::instance()->setDark(GetParam()); }
    void TearDown() override { ComponentTheme::instance()->setDark(false); }
    // The page in an 800 × 640 window, laid out.
    static LoadedQml showPage(SessionChatViewModel &page) {
        LoadedQml qml;
        qml.engine = std::make_unique<QQmlEngine>();
        qml.engine->addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(qml.engine.get(), QUrl(QStringLiteral("qrc:/Rozi/ChattingScreen.qml")));
        qml.root.reset(component.createWithInitialProperties({{QStringLiteral("chat"), QVariant::fromValue<QObject *>(&page)}}));
        if (!qml.root) {
            qml.error = component.errorString();
            return qml;
        }
        qml.window = std::make_unique<QQuickWindow>();
        qml.window->resize(800, 640);
        qml.rootItem()->setParentItem(qml.window->contentItem());
        qml.rootItem()->setSize(QSizeF(800, 640));
        qml.window->show();
        settleLayout(qml.window.get());
        return qml;
    }
    ScopedVirtualClock clock_;
};

TEST_P(ChattingScreenQml, ShowsTheLiveChatWithASuggestionAndAsksATypedQuestion) {
    QmlWarningCollector warnings;
    {
        ScriptedSources sources;
        sources.running = true;
        SessionChatTwin twin;
        ChatExchange suggestion;
        suggestion.id = QStringLiteral("sug-1");
        suggestion.answer = QStringLiteral("Ask who owns the <b>Q3</b> budget.");
        suggestion.isSystemMessage = true;
        suggestion.timestampMs = 1;
        suggestion.followUps = {QStringLiteral("Who signs off?")};
        twin.live.list.push_back(suggestion);
        SessionChatViewModel page(&sources, &twin, nullptr);

        LoadedQml qml = showPage(page);
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        QQuickWindow *window = qml.window.get();

        ASSERT_TRUE(findItem(window, "chatAnswer_0"));
        EXPECT_EQ(findItem(window, "chatAnswer_0")->property("text").toString(), suggestion.answer);
        EXPECT_TRUE(itemShown(window, "chatHighlightButton"));
        EXPECT_TRUE(itemShown(window, "chatPromptsButton"));
        ASSERT_TRUE(typeInto(window, "chatInput", "chatInput", "What was decided?"));
        ASSERT_TRUE(clickItem(window, "chatSendButton"));
        ASSERT_TRUE(spinUntil([&] { return findItem(window, "chatAnswer_1") != nullptr; }));
        settleLayout(window);
        EXPECT_EQ(findItem(window, "chatQuestion_1")->property("text").toString(), "What was decided?");
        EXPECT_EQ(findItem(window, "chatInput")->property("text").toString(), "");
        // The page's own photo button aims at the session running here; the session details'
        // photo control is not there.
        EXPECT_FALSE(findItem(window, "chatPhotoControl"));
        sources.current = Json{{"id", 5}, {"firestore_id", "fs-live"}};
        emit sources.currentSessionChanged();
        QQuickItem *photo = findItem(window, "chatPageAddPhoto");
        ASSERT_TRUE(photo);
        EXPECT_EQ(photo->property("sessionId").toString(), "fs-live");
        EXPECT_TRUE(photo->property("active").toBool());
        sources.running = false;
        emit sources.sessionActiveChanged();
        EXPECT_FALSE(photo->property("active").toBool());
        (void)window->grabWindow();
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join("\n").toStdString();
}

// While the gateway tries again, the answer keeps its partial text with the attempt under it; the
// line goes once the answer is finished.
TEST_P(ChattingScreenQml, ARetryingAnswerShowsItsAttemptUnderItsPartialText) {
    QmlWarningCollector warnings;
    {
        ScriptedSources sources;
        sources.running = true;
        SessionChatTwin twin;
        ChatExchange retrying;
        retrying.id = QStringLiteral("r1");
        retrying.question = QStringLiteral("What was decided?");
        retrying.answer = QStringLiteral("The bud");
        retrying.loading = true;
        retrying.streaming = true;
        retrying.retrying = true;
        retrying.retryAttempt = 2;
        retrying.maxRetries = 5;
        retrying.timestampMs = 1;
        twin.live.list.push_back(retrying);
        SessionChatViewModel page(&sources, &twin, nullptr);

        LoadedQml qml = showPage(page);
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        QQuickWindow *window = qml.window.get();

        QQuickItem *answer = findItem(window, "chatAnswer_0");
        ASSERT_TRUE(answer);
        QQuickItem *retry = findItem(answer, "chatRetryText");
        ASSERT_TRUE(retry);
        EXPECT_TRUE(retry->isVisible());
        EXPECT_EQ(retry->property("text").toString(), QStringLiteral("Retrying... (2 of 5)"));
        EXPECT_EQ(findItem(answer, "chatAnswerText")->property("text").toString(), QStringLiteral("The bud"));
        // The chat's retry line, 8 pixels below the message.
        QQuickItem *indicator = findItem(window, "chatRetryIndicator_0");
        ASSERT_TRUE(indicator);
        EXPECT_TRUE(indicator->isVisible());
        EXPECT_EQ(indicator->property("attempt").toInt(), 2);
        EXPECT_EQ(indicator->property("maxAttempts").toInt(), 5);
        EXPECT_NEAR(indicator->mapToItem(answer, QPointF(0, 0)).y(), answer->height() + 8, 0.5);

        retrying.answer = QStringLiteral("The budget.");
        retrying.loading = retrying.streaming = retrying.retrying = false;
        twin.live.list.back() = retrying;
        emit twin.liveChatChanged();
        settleLayout(window);
        answer = findItem(window, "chatAnswer_0");
        ASSERT_TRUE(answer);
        EXPECT_FALSE(itemShown(window, "chatRetryText"));
        EXPECT_FALSE(itemShown(window, "chatRetryIndicator_0"));
    }
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join("\n").toStdString();
}

INSTANTIATE_TEST_SUITE_P(ChatPage, ChattingScreenQml, ::testing::Bool(),
                         [](const auto &info) { return info.param ? std::string("dark") : std::string("light"); });

}  // namespace

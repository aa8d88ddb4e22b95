// The topic chat over the App's own services: the topic chat store over the history store's
// database and the fake cloud, the session chat sender (its model scripted), and the session
// chat's topic context from the session's own topic, and a team topic's context as the App's
// recap and detailed notes get it.
#include "features/attachments/session_notes_index.h"
#include "support/shared_topic_controller_twin.h"
#include "support/topic_controller_twin.h"
#include "features/chat/message_service.h"
#include "features/meeting_types/prompt_library.h"
#include "features/topics/shared_topic_controller.h"
#include "features/topics/shared_topic_service.h"
#include "features/topics/topic_controller.h"
#include "features/live_session/session_controller.h"
#include "shell/file_context_wiring.h"
#include "shell/topic_services.h"
#include "shell/highlight_capture_wiring.h"
#include "shell/live_suggestion_wiring.h"
#include "shell/live_topic_context.h"
#include "shell/speaker_identification_wiring.h"
#include "shell/session_chat_wiring.h"
#include "shell/topic_chat_wiring.h"
#include "shell/topic_overview_wiring.h"
#include "shell/topics_wiring.h"

#include "runtime/clock.h"
#include "runtime/secure_storage.h"
#include "runtime/service_registry.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/chat_sender_sources_twin.h"
#include "support/session_notes_twin.h"
#include "support/topic_chat_service_twin.h"

#include "fake_cloud.h"
#include "session_history_fixture.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

using namespace rozi::test;
using Json = nlohmann::ordered_json;

namespace {

QCoro::Task<void> done() { co_return; }

// Spins the event loop until `ready` holds (at most a few real seconds).
bool spinUntil(const std::function<bool()> &ready) {
    QDeadlineTimer deadline(5000);
    while (!ready() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return ready();
}

struct App {
    ScopedLogCapture logs;
    firebase::fake::FakeCloud cloud;
    QTemporaryDir dir;
    InMemorySecureStorage storage;
    std::unique_ptr<firebase::FirebaseApp> app;
    StoreFixture store;
    SessionHistoryController *history = nullptr;
    QString uid;
    std::vector<std::vector<Message>> asked;

    // The topic "Budget planning" (local id 7) is stored under `topicCloudId`.
    explicit App(const std::string &topicCloudId = "t7") {
        ServiceRegistry::instance().removeAll();
        EXPECT_NE(cloud.start(), 0);
        app = std::make_unique<firebase::FirebaseApp>(cloud.clientOptions(dir.filePath("cloud-cache")));
        app->auth().setSecureStorage(&storage);
        firebase::FirebaseApp::setInstance(app.get());
        cloud.createUser("ada@example.com", "secret-pw");
        runTask(app->auth().signInWithEmailAndPassword("ada@example.com", "secret-pw"));
        uid = app->auth().currentUid();
        store.account->uid = uid;
        store.open();
        SQLite::Statement topic(store.store->database(),
                                "INSERT INTO topics(id, user_id, firestore_id, name, description, topic_context, created_at, updated_at) "
                                "VALUES (7, ?, ?, 'Budget planning', 'Numbers for 2027', 'Finance wants it by Friday.', 'x', 'x')");
        topic.bind(1, uid.toStdString());
        topic.bind(2, topicCloudId);
        topic.exec();
        SQLite::Statement earlier(store.store->database(),
                                  "INSERT INTO sessions(user_id, date, title, duration, transcript, topic_id, topic_firestore_id, recap) "
                                  "VALUES (?, '2024-05-02T10:00:00', 'Weekly sync', 5, 'words', 7, ?, 'Budget review.')");
        earlier.bind(1, uid.toStdString());
        earlier.bind(2, topicCloudId);
        earlier.exec();
        history = ServiceRegistry::instance().put<SessionHistoryController>(std::move(store.store));
        runTask(history->loadSessions());

        TopicControllerTwin::Script topics;
        topics.base = appTopicControllerNeighbours({.history = history});
        topics.currentUid = [this] { return uid; };
        topics.cloudSyncEnabled = [] { return false; };
        auto *controller = ServiceRegistry::instance().put<TopicController>(std::make_unique<TopicController>(std::move(topics)));
        topicServices() = TopicServices{.history = history, .topics = controller};
        runTask(controller->loadTopics());

        ChatSenderTwin chat;
        chat.sendToModel = [this](std::vector<Message> messages, ChatCallbacks callbacks) {
            asked.push_back(messages);
            callbacks.onAnswer(QStringLiteral("The budget."));
            callbacks.onFollowUps({QStringLiteral("Who owns it?"), QStringLiteral("When is it due?"), QStringLiteral("Why?"),
                                   QStringLiteral("What next?")});
            callbacks.onComplete();
            return done();
        };
        chat.llmRoute = [] { return QStringLiteral("portkey"); };
        chat.effectiveSessionType = [] { return QStringLiteral("business_meetings"); };
        ServiceRegistry::instance().put<MessageService>(std::make_unique<MessageService>(scriptedChatSources(std::move(chat))));
        // Cloud sync on for the store (no sync controller is registered here).
        TopicChatServiceTwin::Script service;
        service.base = topicChatServiceSources(history, nullptr);
        service.cloudSyncEnabled = [] { return true; };
        ServiceRegistry::instance().put<TopicChatService>(std::make_unique<TopicChatService>(service, topicChatAccount()));
        nameServices();
    }
    // Names what this App registered to the topic chat panes and the details chats, as start-up does.
    void nameServices() const {
        const TopicNotesSources notes{.index = registry().find<SessionNotesIndex>()};
        installTopicChatSources(std::make_shared<TopicChatSources>(TopicChatSources{
            .store = registry().find<TopicChatService>(), .notes = notes, .messages = registry().find<MessageService>()}));
        session_chat_wiring::installSessionChatSources(std::make_shared<session_chat_wiring::SessionChatSources>(
            session_chat_wiring::SessionChatSources{.messages = registry().find<MessageService>(), .store = history,
                                                    .topics = registry().find<TopicController>(), .notes = notes}));
    }
    ~App() {
        ServiceRegistry::instance().removeAll();
        firebase::FirebaseApp::setInstance(nullptr);
    }
    // The live suggestions' services as this App holds them.
    live_suggestion_wiring::SuggestionServices suggestionServices() const {
        return {.store = history, .topics = registry().find<TopicController>(), .teamTopics = registry().find<SharedTopicController>()};
    }
    Topic topic() const {
        for (const Topic &t : registry().find<TopicController>()->topics())
            if (t.id == 7) return t;
        ADD_FAILURE() << "the topic was not listed";
        return {};
    }
    int rows(const char *sender) {
        SQLite::Statement count(history->database(), "SELECT count(*) FROM topic_chat_items WHERE topic_id = 7 AND sender = ?");
        count.bind(1, sender);
        count.executeStep();
        return count.getColumn(0).getInt();
    }
    QStringList cloudItems() { return cloud.documentPaths("(default)", "users/" + uid + "/topics/t7/chat_items/"); }
};

TEST(TopicChatWiring, AQuestionIsAnsweredWithTheTopicsMaterialAndBothItemsReachTheLocalRowsAndTheCloud) {
    App app;
    TopicChatPaneModel pane(topicChatPaneEnvironment());
    pane.setTopic(app.topic(), false);
    std::vector<TopicChatPaneModel::Json> listed;
    pane.setSessionsSource([&app, &listed]() -> const std::vector<TopicChatPaneModel::Json> & { return listed = toJsonList(app.history->sessions()); });
    pane.setInputText(QStringLiteral("What was decided?"));
    runTask(pane.sendMessage(std::nullopt, std::nullopt));

    ASSERT_TRUE(spinUntil([&] { return app.rows("ChatItemSender.ai") == 1 && app.cloudItems().size() == 2; }))
        << app.rows("ChatItemSender.user") << " " << app.rows("ChatItemSender.ai") << " " << app.cloudItems().join(", ").toStdString();
    EXPECT_EQ(app.rows("ChatItemSender.user"), 1);
    for (const QString &path : app.cloudItems()) {
        const std::optional<firebase::Map> doc = app.cloud.document("(default)", path);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->value(u"metadata").map().value(u"bg").toString(), "uploadable") << path.toStdString();
    }

    ASSERT_EQ(app.asked.size(), 1u);
    const QString system = app.asked[0].front().content;
    QString all;
    for (const Message &m : app.asked[0]) all += m.content + u'\n';
    EXPECT_TRUE(all.contains(QStringLiteral("<topic_context_bundle>"))) << "the topic's material is the question's context";
    EXPECT_TRUE(all.contains(QStringLiteral("Budget planning")));
    EXPECT_TRUE(all.contains(QStringLiteral("Finance wants it by Friday.")));
    EXPECT_FALSE(all.contains(QStringLiteral("The following transcript"))) << "a topic question has no transcript";
    EXPECT_TRUE(all.contains(QStringLiteral("What was decided?")));

    ASSERT_GE(pane.messagesView().size(), 2);
    EXPECT_EQ(pane.messagesView().at(0).toMap()[QStringLiteral("answer")].toString(), QStringLiteral("The budget."));
    EXPECT_EQ(pane.shownFollowUps().size(), 4) << "the pane keeps every follow-up; the chips show the first three";
}

TEST(TopicChatWiring, TheSessionChatOfASessionFiledUnderATopicGetsThatTopicsMaterial) {
    App app;
    std::unique_ptr<SessionChatServices> services(session_chat_wiring::createSessionChatServices(nullptr));
    const Json session = toJsonList(app.history->sessions()).at(0);
    const TopicChatContext context = runTask(services->resolveTopicContext(QString(), app.uid, session["id"], std::nullopt, QStringLiteral("Q"), {}));
    EXPECT_TRUE(context.hasScope);
    EXPECT_TRUE(context.isTopicChat);
    EXPECT_EQ(context.topicId, 7);
    EXPECT_EQ(context.topicFirestoreId, QStringLiteral("t7"));
    EXPECT_TRUE(context.context.contains(QStringLiteral("Finance wants it by Friday."))) << context.context.toStdString();
    EXPECT_FALSE(context.context.contains(QStringLiteral("Title: Weekly sync"))) << "an undecided session draws on no session kept here";
    // Kept on this device: the topic's notes as the topic chat reads them, this session among them.
    app.history->database().exec("UPDATE sessions SET cloud_upload_allowed = 0");
    const TopicChatContext kept = runTask(services->resolveTopicContext(QString(), app.uid, session["id"], std::nullopt, QStringLiteral("Q"), {}));
    EXPECT_TRUE(kept.context.contains(QStringLiteral("Title: Weekly sync"))) << kept.context.toStdString();

    // Another account: nothing of the first one's topic.
    const TopicChatContext other = runTask(services->resolveTopicContext(QString(), QStringLiteral("someone-else"), session["id"], std::nullopt,
                                                                        QStringLiteral("Q"), {}));
    EXPECT_FALSE(other.hasScope);
    EXPECT_TRUE(other.context.isEmpty());
}

// Speaker naming and highlight analysis get what the user wrote on the session's topic, and only
// that: never the topic's earlier sessions, never another account's topic.
TEST(TopicChatWiring, SpeakerNamingAndHighlightAnalysisReadWhatTheUserWroteOnTheSessionsTopic) {
    App app;
    app.history->database().exec(("INSERT INTO sessions(user_id, date, title, duration, transcript, topic_id, recap) VALUES ('" +
                                  app.uid.toStdString() + "', '2024-04-02T10:00:00', 'Kick-off', 5, 'words', 7, 'Earlier recap.')")
                                     .c_str());
    const QString id = QString::number(toJsonList(app.history->sessions()).at(0)["id"].get<qint64>());  // "Weekly sync"
    const QString expected = QStringLiteral("Topic name: Budget planning\nTopic description: Numbers for 2027\n\nTopic Context \u2014 "
                                            "long-lived notes supplied by the user.\n<topic_context>\nFinance wants it by Friday.\n"
                                            "</topic_context>");
    AppSpeakerPromptSources naming;
    EXPECT_EQ(runTask(naming.topicContext(std::nullopt, id, std::nullopt, std::nullopt)), expected);
    const auto capture = std::make_shared<const HighlightCaptureServices>(HighlightCaptureServices{.history = app.history});
    const HighlightAnalysisContext highlight = runTask(highlightAnalysisContext(capture, std::nullopt, id));
    EXPECT_EQ(highlight.topicContextBlock, expected);
    EXPECT_TRUE(HighlightAnalysisService::buildPrompt(highlight, QStringLiteral("q"), QStringLiteral("t")).contains(expected + u'\n'));

    // Signed out: the account's topic reaches no prompt.
    runTask(app.app->auth().signOut());
    EXPECT_EQ(runTask(naming.topicContext(std::nullopt, id, std::nullopt, std::nullopt)), QString());
    EXPECT_EQ(runTask(highlightAnalysisContext(capture, std::nullopt, id)).topicContextBlock, QString());
}

// The viewed session's own list, oldest first.
class ViewedChat final : public ChatListPort {
public:
    std::vector<ChatExchange> &items() override { return items_; }
    void refresh() override { }
    std::vector<ChatExchange> items_;
};

// The session is filed elsewhere between the reading of its topic's material and the send: the
// material of the topic it left never goes out with the question.
// The App's topic source reads a team-filed session's context through the registered team topics,
// and tells its caller the team's history was used, which sends the recap down the team's road.
// Registers the member's team topics ("t1" of "acme", listed as `topic`), answering the team's
// context read with `answer`, and files a session "s-team" under it; returns the session's id.
qint64 fileUnderTeamTopic(App &a, firebase::Map topic, std::function<firebase::Map(const firebase::Map &)> answer) {
    using firebase::Map;
    using firebase::Value;
    SharedTopicAccess access;
    access.uid = a.uid;
    access.orgId = QStringLiteral("acme");
    access.role = QStringLiteral("member");
    access.policy = SharedTopicPolicy::MembersChoice;
    access.cloudSyncOn = true;
    auto call = [topic, answer](QString name, Map request) -> QCoro::Task<Map> {
        if (name == QLatin1String("sharedTopicList")) co_return Map{{"topics", Value(firebase::Array{Value(topic)})}, {"nextCursor", Value()}};
        if (name != QLatin1String("sharedTopicGetContext")) throw std::runtime_error("not scripted");
        co_return answer(request);
    };
    PreferencesStore::instance().setBool(SharedTopicService::localBuildNoticeKeyFor(a.uid), true);
    SharedTopicControllerTwin::Script env;
    env.resolveAccess = [access](bool) -> QCoro::Task<SharedTopicAccess> {
        SharedTopicAccess now = access;
        co_return now;
    };
    auto *team = registry().put(std::make_unique<SharedTopicController>(
        std::make_unique<SharedTopicService>(call, [](const QString &) -> firebase::Firestore * { return nullptr; },
                                             [](QString) -> QCoro::Task<bool> { co_return false; }),
        std::move(env)));
    topicServices().teamTopics = team;
    runTask(team->reload());
    a.history->database().exec(("INSERT INTO sessions(user_id, firestore_id, date, title, duration, transcript, topic_firestore_id, topic_org_id) "
                                "VALUES ('" + a.uid.toStdString() + "', 's-team', '2026-03-10T10:00:00', 'Launch sync', 5, 'words', 't1', 'acme')")
                                   .c_str());
    return a.history->database().getLastInsertRowid();
}

firebase::Map launchTopic() {
    return firebase::Map{{"topicId", "t1"}, {"name", "Launch"}, {"createdByUid", "ben"}, {"status", "active"},
                         {"createdAt", "2026-03-01T09:00:00Z"}, {"updatedAt", "2026-03-02T10:30:00Z"}};
}

TEST(TopicChatWiring, ATeamFiledSessionsRecapMaterialComesFromTheRegisteredTeamTopics) {
    using firebase::Map;
    using firebase::Value;
    App a;
    QStringList askedFor;
    const qint64 id = fileUnderTeamTopic(a, launchTopic(), [&askedFor](const Map &request) {
        askedFor << request.value(u"sessionId").toString();
        firebase::Array rows{Value(Map{{"date", "2026-03-01T09:00:00Z"}, {"title", "Kick-off"}, {"recap", "Dates agreed."}, {"meeting_minutes", ""}})};
        return Map{{"status", "ok"}, {"useOtherSessions", true}, {"useOtherSessionsChangedAt", Value()}, {"contextText", "Ship in May."},
                   {"sessions", Value(std::move(rows))}};
    });

    int historyUsed = 0;
    const QString text = runTask(appSessionTopicContext()->sessionTopicContext(QStringLiteral("s-team"), id, topics::SessionContextPurpose::artifact,
                                                                               [&] { ++historyUsed; }));
    EXPECT_EQ(askedFor, QStringList{"s-team"});
    EXPECT_TRUE(text.contains("Ship in May.")) << text.toStdString();
    EXPECT_TRUE(text.contains("Title: Kick-off")) << text.toStdString();
    EXPECT_EQ(historyUsed, 1);
}

// A team topic with nothing written on it and no shared history: the recap still learns the
// topic's name and description, while the session's chat gets no topic text at all.
TEST(TopicChatWiring, ASessionChatOfATeamTopicWithNothingWrittenGetsNoTopicLines) {
    using firebase::Map;
    using firebase::Value;
    struct Case {
        const char *name;
        const char *contextText;
        QString chat;
        QString recap;
    };
    const QString lines = QStringLiteral("Topic name: Launch\nTopic description: Plans");
    const Case cases[] = {
        {"nothing written", "", QString(), lines},
        {"a team note", "Ship in May.", lines + QStringLiteral("\n\n"), lines + QStringLiteral("\n\n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        App a;
        Map topic = launchTopic();
        topic.set("description", "Plans");
        const QString note = QString::fromUtf8(c.contextText);
        const qint64 id = fileUnderTeamTopic(a, topic, [note](const Map &) {
            return Map{{"status", "ok"}, {"useOtherSessions", true}, {"useOtherSessionsChangedAt", Value()}, {"contextText", note},
                       {"sessions", Value(firebase::Array{})}};
        });
        std::unique_ptr<SessionChatServices> services(session_chat_wiring::createSessionChatServices(nullptr));
        const TopicChatContext chat =
            runTask(services->resolveTopicContext(QStringLiteral("s-team"), a.uid, Json(id), std::nullopt, QStringLiteral("Q"), {}));
        const QString recap =
            runTask(appSessionTopicContext()->sessionTopicContext(QStringLiteral("s-team"), id, topics::SessionContextPurpose::artifact, [] {}));
        EXPECT_TRUE(chat.hasScope);
        if (c.chat.isEmpty()) EXPECT_EQ(chat.context, QString());
        else EXPECT_TRUE(chat.context.startsWith(c.chat) && chat.context.contains(QStringLiteral("Ship in May."))) << chat.context.toStdString();
        if (note.isEmpty()) EXPECT_EQ(recap, c.recap);
        else EXPECT_TRUE(recap.startsWith(c.recap) && recap.contains(QStringLiteral("Ship in May."))) << recap.toStdString();
    }
}

// Live suggestions about a session filed under a topic read the topic's own text and its earlier
// sessions; what they made stands only while the session stays under the topic with its choice.
TEST(TopicChatWiring, LiveSuggestionsReadTheSessionsTopicAndAreDroppedOnceItLeavesOrTheChoiceChanges) {
    App a;
    const Json earlier = toJsonList(a.history->sessions()).at(0);
    a.history->database().exec(("INSERT INTO sessions(user_id, firestore_id, date, title, duration, transcript, topic_id, topic_firestore_id) "
                                "VALUES ('" + a.uid.toStdString() + "', 's-live', '2024-05-09T10:00:00', 'Live now', 5, 'words', 7, 't7')")
                                   .c_str());
    const qint64 live = a.history->database().getLastInsertRowid();
    a.history->database().exec("UPDATE sessions SET cloud_upload_allowed = 0");  // kept on this device: every session may feed it
    Json row = Json{{"id", live}, {"firestore_id", "s-live"}, {"topic_id", 7}, {"topic_firestore_id", "t7"}};
    a.history->setCurrentSession(row);
    const std::shared_ptr<LiveSuggestionSources> env = live_suggestion_wiring::liveSuggestionSources(a.suggestionServices());
    const QVariantMap current{{"id", QString::number(live)}, {"firestore_id", "s-live"}};
    const FeedbackTopicScope scope = runTask(env->resolveTopicScope(current));
    EXPECT_EQ(scope.topicName, QStringLiteral("Budget planning"));
    EXPECT_TRUE(scope.usesTopicBackground);
    ASSERT_TRUE(scope.context);
    const QString text = runTask(scope.context());
    EXPECT_TRUE(text.contains("Finance wants it by Friday.")) << text.toStdString();
    EXPECT_TRUE(text.contains("Title: Weekly sync")) << text.toStdString();
    EXPECT_FALSE(text.contains("Title: Live now")) << "the live session itself is left out";
    ASSERT_TRUE(scope.stillCurrent);
    EXPECT_TRUE(scope.stillCurrent());

    // Moved out of the topic: what was made for it is dropped.
    row["topic_id"] = nullptr;
    row["topic_firestore_id"] = nullptr;
    a.history->setCurrentSession(row);
    EXPECT_FALSE(scope.stillCurrent());
    row["topic_id"] = 7;
    a.history->setCurrentSession(row);
    EXPECT_TRUE(scope.stillCurrent());
    // The topic stops building on its sessions: likewise.
    ASSERT_TRUE(runTask(registry().find<TopicController>()->setUseOtherSessions(a.topic(), false)).has_value());
    EXPECT_FALSE(scope.stillCurrent());

    // Filed under a topic the list no longer holds (deleted on another device meanwhile): no topic
    // material, and the suggestions still stand, for this cycle and every later one.
    a.history->database().exec(("UPDATE sessions SET topic_id = 99, topic_firestore_id = 't99' WHERE id = " + std::to_string(live)).c_str());
    row["topic_id"] = 99;
    row["topic_firestore_id"] = "t99";
    a.history->setCurrentSession(row);
    const FeedbackTopicScope gone = runTask(env->resolveTopicScope(current));
    EXPECT_TRUE(gone.topicName.isEmpty());
    EXPECT_FALSE(gone.usesTopicBackground);
    ASSERT_TRUE(gone.stillCurrent);
    EXPECT_TRUE(gone.stillCurrent()) << "a topic that is gone drops nothing";
    if (gone.context) EXPECT_EQ(runTask(gone.context()), QString());

    // A session without a topic gets no topic material.
    const FeedbackTopicScope none = runTask(env->resolveTopicScope(QVariantMap{{"id", QString::number(earlier["id"].get<qint64>() + 100)}}));
    EXPECT_FALSE(none.context);
    EXPECT_TRUE(none.topicName.isEmpty());
}

// A topic's cloud id is any text: one holding the characters a joined key would split on is still
// the own topic it names, with its name and its choice.
TEST(TopicChatWiring, LiveSuggestionsFindTheOwnTopicWhateverItsCloudIdHolds) {
    for (const std::string cloudId : {"t7", "t|7", "t|7|acme|history", "|"}) {
        SCOPED_TRACE(cloudId);
        App a(cloudId);
        SQLite::Statement insert(a.history->database(),
                                 "INSERT INTO sessions(user_id, firestore_id, date, title, duration, transcript, topic_firestore_id) "
                                 "VALUES (?, 's-live', '2024-05-09T10:00:00', 'Live now', 5, 'words', ?)");
        insert.bind(1, a.uid.toStdString());
        insert.bind(2, cloudId);
        insert.exec();
        const qint64 live = a.history->database().getLastInsertRowid();
        a.history->database().exec("UPDATE sessions SET cloud_upload_allowed = 0");  // every session may feed it
        a.history->setCurrentSession(Json{{"id", live}, {"firestore_id", "s-live"}, {"topic_firestore_id", cloudId}});
        const std::shared_ptr<LiveSuggestionSources> env = live_suggestion_wiring::liveSuggestionSources(a.suggestionServices());
        const FeedbackTopicScope scope = runTask(env->resolveTopicScope(QVariantMap{{"id", QString::number(live)}, {"firestore_id", "s-live"}}));
        EXPECT_EQ(scope.topicName, QStringLiteral("Budget planning"));
        EXPECT_TRUE(scope.usesTopicBackground);
        ASSERT_TRUE(scope.stillCurrent);
        EXPECT_TRUE(scope.stillCurrent());
        ASSERT_TRUE(scope.context);
        EXPECT_TRUE(runTask(scope.context()).contains("Title: Weekly sync"));
    }
}

// The live session's topic context is built once for its topic scope and read from then on; a
// change of the topic's choice is a new scope, whose text is built anew.
TEST(TopicChatWiring, TheLiveSessionsTopicContextIsBuiltOnceForItsScopeAndAnewOnceTheChoiceChanges) {
    App a;
    a.history->database().exec(("INSERT INTO sessions(user_id, firestore_id, date, title, duration, transcript, topic_id, topic_firestore_id) "
                                "VALUES ('" + a.uid.toStdString() + "', 's-live', '2024-05-09T10:00:00', 'Live now', 5, 'words', 7, 't7')")
                                   .c_str());
    const qint64 live = a.history->database().getLastInsertRowid();
    a.history->database().exec("UPDATE sessions SET cloud_upload_allowed = 0");
    live_topic_context::cache().drop();
    const auto key = [&] { return runTask(appSessionTopicContext()->sessionTopicScopeKey(QStringLiteral("s-live"), live)); };
    const auto read = [&](const topics::SessionTopicScopeKey &k) { return runTask(live_topic_context::read(QStringLiteral("s-live"), live, k)); };

    const topics::SessionTopicScopeKey first = key();
    ASSERT_FALSE(first.isEmpty());
    const QString text = read(first);
    EXPECT_TRUE(text.contains("Finance wants it by Friday.")) << text.toStdString();
    EXPECT_TRUE(text.contains("=== Session 1 ===\nTitle: Weekly sync")) << text.toStdString();
    EXPECT_TRUE(text.contains("Title: Live now")) << "the live session is part of its own cache";

    // Read again under the same scope: the text built at the start, not a new read of the sessions.
    a.history->database().exec("UPDATE sessions SET recap = 'Rewritten meanwhile.' WHERE title = 'Weekly sync'");
    EXPECT_EQ(read(key()), text);

    // The topic stops building on its sessions: the old text is dropped for the topic's own text.
    ASSERT_TRUE(runTask(registry().find<TopicController>()->setUseOtherSessions(a.topic(), false)).has_value());
    const topics::SessionTopicScopeKey second = key();
    EXPECT_NE(second, first);
    const QString own = read(second);
    EXPECT_TRUE(own.contains("Finance wants it by Friday.")) << own.toStdString();
    EXPECT_FALSE(own.contains("Title: Weekly sync")) << own.toStdString();
    EXPECT_EQ(read(topics::SessionTopicScopeKey{}), QString()) << "a session without topic material has no text";
    live_topic_context::cache().drop();
}

TEST(TopicChatWiring, ASessionChatQuestionIsNotSentWithTheMaterialOfATopicTheSessionLeftMeanwhile) {
    struct Case {
        const char *name;
        const char *move;   // what happens meanwhile; none: nothing
        bool toOther;       // the move is of the other session the answer is also stored with
        bool asked;
    };
    const Case cases[] = {
        {"the session stays in its topic", nullptr, false, true},
        {"the session moves to another topic", "UPDATE sessions SET topic_id = 8, topic_firestore_id = 't8'", false, false},
        {"the session leaves its topic", "UPDATE sessions SET topic_id = NULL, topic_firestore_id = NULL", false, false},
        {"the other session it is stored with stays", nullptr, true, true},
        {"the other session it is stored with moves to another topic", "UPDATE sessions SET topic_id = 8, topic_firestore_id = 't8'", true, false},
        {"the other session it is stored with leaves its topic", "UPDATE sessions SET topic_id = NULL, topic_firestore_id = NULL", true, false},
    };
    constexpr qint64 kOther = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        App app;
        app.history->database().exec(
            ("INSERT INTO topics(id, user_id, firestore_id, name, created_at, updated_at) VALUES (8, '" + app.uid.toStdString() +
             "', 't8', 'Hiring', 'x', 'x')")
                .c_str());
        std::vector<topics::SessionIds> alsoWrittenTo;
        if (c.toOther) {
            app.history->database().exec(("INSERT INTO sessions(id, user_id, date, title, duration, transcript, topic_id, topic_firestore_id) "
                                          "VALUES (" + std::to_string(kOther) + ", '" + app.uid.toStdString() +
                                          "', '2024-05-09T10:00:00', 'Follow-up', 5, 'words', 7, 't7')")
                                             .c_str());
            alsoWrittenTo.push_back(topics::SessionIds{std::nullopt, kOther});
        }
        std::unique_ptr<SessionChatServices> services(session_chat_wiring::createSessionChatServices(nullptr));
        const Json session = toJsonList(app.history->sessions()).at(0);
        const TopicChatContext topic =
            runTask(services->resolveTopicContext(QString(), app.uid, session["id"], std::nullopt, QStringLiteral("Q"), alsoWrittenTo));
        ASSERT_TRUE(topic.hasScope);
        ASSERT_EQ(topic.destinationScopes.size(), alsoWrittenTo.size());
        if (c.move)
            app.history->database().exec(std::string(c.move) + " WHERE id = " +
                                         std::to_string(c.toOther ? kOther : session["id"].get<qint64>()));

        ChatMessageRequest request;
        request.question = request.displayQuestion = QStringLiteral("What was decided?");
        request.isTopicChat = topic.isTopicChat;
        request.topicContext = topic.context;
        request.hasTopicScope = topic.hasScope;
        request.topicScope = topic.scope;
        request.destinationScopes = topic.destinationScopes;
        request.topicId = topic.topicId;
        request.topicFirestoreId = topic.topicFirestoreId;
        request.chatScope = std::make_pair(app.uid, session["id"].get<qint64>());
        auto port = std::make_shared<ViewedChat>();
        const ChatExchange result = runTask(services->sendMessage(std::move(request), port));
        EXPECT_EQ(app.asked.size(), c.asked ? 1u : 0u);
        if (!c.asked) EXPECT_EQ(result.answer, QString()) << "cancelled before it was sent";
    }
}

}  // namespace

// An answer drawing on the topic's history for sessions kept on this device may be synced only to
// those sessions. Whether they share the topic is judged by the topic each resolves to: one filed
// before the topic's upload, with no cloud topic id yet, shares it too.
TEST(TopicChatWiring, TheSessionsAnAnswerWithTheTopicsHistoryMayReachAreThoseOfTheTopic) {
    struct Case {
        const char *name;
        const char *otherTopic;  // SQL of the other session's topic_id, topic_firestore_id
        std::optional<QStringList> allowed;
    };
    const Case cases[] = {
        {"both carry the topic's cloud id", "7, 't7'", QStringList{"s-asked", "s-other"}},
        {"the other was filed before the topic's upload", "7, NULL", QStringList{"s-asked", "s-other"}},
        {"the other is under another topic", "8, 't8'", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        App app;
        auto &db = app.history->database();
        const std::string uid = app.uid.toStdString();
        db.exec(("INSERT INTO topics(id, user_id, firestore_id, name, created_at, updated_at) VALUES (8, '" + uid + "', 't8', 'Hiring', 'x', 'x')").c_str());
        db.exec("UPDATE sessions SET firestore_id = 's-asked', cloud_upload_allowed = 0");
        db.exec(("INSERT INTO sessions(user_id, firestore_id, date, title, duration, transcript, topic_id, topic_firestore_id, cloud_upload_allowed) "
                 "VALUES ('" + uid + "', 's-other', '2024-05-09T10:00:00', 'Follow-up', 5, 'words', " + c.otherTopic + ", 0)").c_str());
        const qint64 other = db.getLastInsertRowid();
        runTask(app.history->loadSessions());
        runTask(registry().find<TopicController>()->loadTopics());
        std::unique_ptr<SessionChatServices> services(session_chat_wiring::createSessionChatServices(nullptr));
        Json asked;
        for (const Json &s : toJsonList(app.history->sessions()))
            if (s["title"] == "Weekly sync") asked = s;
        ASSERT_TRUE(asked.is_object());
        const TopicChatContext topic = runTask(services->resolveTopicContext(QStringLiteral("s-asked"), app.uid, asked["id"], std::nullopt,
                                                                             QStringLiteral("Q"), {topics::SessionIds{std::nullopt, other}}));
        ASSERT_TRUE(topic.hasScope);
        EXPECT_EQ(topic.allowedSessionIds, c.allowed);
    }
}

TEST(TopicChatWiring, AQuestionAboutALargeTopicQuotesTheOlderSessionThatAnswersIt) {
    App app;
    NotesIndexTwin::Script notes;
    notes.database = [&app]() -> SQLite::Database & { return app.history->database(); };
    notes.currentUid = [&app] { return std::optional<QString>(app.uid); };
    ServiceRegistry::instance().put<SessionNotesIndex>(std::make_unique<SessionNotesIndex>(std::move(notes)));
    app.nameServices();
    SessionNotesIndex::ensureTables(app.history->database());  // the fixture's store opens without the App's table steps
    QString routine;
    while (routine.size() < 4000) routine += QStringLiteral("Routine status line about the weekly plan.\n\n");
    for (int i = 0; i < 14; ++i) {
        SQLite::Statement q(app.history->database(),
                            "INSERT INTO sessions(user_id, date, title, duration, transcript, topic_id, topic_firestore_id, meeting_minutes, "
                            "cloud_upload_allowed) VALUES (?, ?, ?, 5, 'words', 7, 't7', ?, 1)");
        q.bind(1, app.uid.toStdString());
        q.bind(2, QStringLiteral("2024-06-%1T10:00:00").arg(i + 1, 2, 10, QLatin1Char('0')).toStdString());
        q.bind(3, QStringLiteral("Plan %1").arg(i).toStdString());
        q.bind(4, (routine + (i == 1 ? QStringLiteral("The zebra crossing was approved by the council.") : QString())).toStdString());
        q.exec();
    }
    runTask(app.history->loadSessions());
    TopicChatPaneModel pane(topicChatPaneEnvironment());
    pane.setTopic(app.topic(), false);
    std::vector<TopicChatPaneModel::Json> listed;
    pane.setSessionsSource([&app, &listed]() -> const std::vector<TopicChatPaneModel::Json> & { return listed = toJsonList(app.history->sessions()); });
    pane.setInputText(QStringLiteral("What happened to the zebra crossing?"));
    runTask(pane.sendMessage(std::nullopt, std::nullopt));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return app.asked.size() == 1; }, std::chrono::milliseconds(10000)));
    QString all;
    for (const Message &m : app.asked[0]) all += m.content + u'\n';
    const qsizetype excerpts = all.indexOf(QStringLiteral("The excerpts below come from older sessions in this topic"));
    ASSERT_GT(excerpts, 0) << "a large topic gets excerpts";
    EXPECT_GT(all.indexOf(QStringLiteral("The zebra crossing was approved by the council."), excerpts), excerpts);
    EXPECT_TRUE(all.contains(QStringLiteral("=== HISTORICAL SESSION 1 ===")));

    // The chat of one of the topic's sessions reads the same index, given when its backend is made.
    std::unique_ptr<SessionChatServices> services(session_chat_wiring::createSessionChatServices(nullptr));
    Json asked;
    for (const Json &session : toJsonList(app.history->sessions()))
        if (session["title"] == "Plan 13") asked = session;
    ASSERT_TRUE(asked.is_object());
    const TopicChatContext context = runTask(services->resolveTopicContext(QString(), app.uid, asked["id"], std::nullopt,
                                                                           QStringLiteral("What happened to the zebra crossing?"), {}));
    ASSERT_TRUE(context.hasScope);
    const qsizetype quoted = context.context.indexOf(QStringLiteral("The excerpts below come from older sessions in this topic"));
    ASSERT_GE(quoted, 0) << context.context.toStdString();
    EXPECT_GT(context.context.indexOf(QStringLiteral("The zebra crossing was approved by the council."), quoted), quoted);
}

// The speech test that the notes upkeep and topic chat's search stand back for: every state in
// which the live session holds the capture engines or is ending counts, not only an active one.
TEST(TopicChatWiring, LiveSpeechWorkIsBusyWhileTheSessionRunsIsPausedIsStartingOrIsStopping) {
    EXPECT_FALSE(sessionNotesSpeechBusy(nullptr)) << "no session controller";
    auto session = std::make_unique<SessionController>();
    struct Case {
        const char *name;
        bool active, paused, initializing, stopping, busy;
    };
    const Case cases[] = {
        {"idle", false, false, false, false, false},        {"active", true, false, false, false, true},
        {"paused", true, true, false, false, true},         {"starting", false, false, true, false, true},
        {"stopping", false, false, false, true, true},
    };
    for (const Case &c : cases) {
        session->setState(c.active, c.paused, 0);
        session->setTransitions(c.initializing, false, c.stopping);
        EXPECT_EQ(sessionNotesSpeechBusy(session.get()), c.busy) << c.name;
    }
}

// The topic material that may reach the cloud (the topic chat's and the topic overview's) chooses
// its sessions as the session topic context does: a session kept on this device never, a cloud
// session without a local row yes (read from the cloud), each read whole.
TEST(TopicChatWiring, TheMaterialThatMayReachTheCloudKeepsACloudOnlySessionAndLeavesOutOneKeptHere) {
    App app;
    app.store.account->database = &app.app->firestore();
    const std::string uid = app.uid.toStdString();
    auto &db = app.history->database();
    db.exec("UPDATE sessions SET firestore_id = 's-sync', cloud_upload_allowed = 1");
    db.exec(("INSERT INTO sessions(user_id, firestore_id, date, title, duration, transcript, topic_id, topic_firestore_id, recap, "
             "cloud_upload_allowed) VALUES ('" + uid + "', 's-kept', '2024-05-01T10:00:00', 'Kept here', 5, 'words', 7, 't7', "
             "'Private numbers.', 0)").c_str());
    const qint64 kept = db.getLastInsertRowid();
    app.cloud.putDocument("(default)", "users/" + app.uid + "/sessions/s-remote",
                          firebase::Map{{"userId", firebase::Value(app.uid)}, {"title", firebase::Value(QStringLiteral("On the laptop"))},
                                        {"topicId", firebase::Value(QStringLiteral("t7"))},
                                        {"recap", firebase::Value(QStringLiteral("Hiring plan agreed."))}});
    runTask(app.history->loadSessions());
    std::vector<Json> candidates;
    for (const Json &s : toJsonList(app.history->sessions()))
        if (s["title"] == "Weekly sync") candidates.push_back(s);
    ASSERT_EQ(candidates.size(), 1u);
    candidates.push_back(Json{{"id", "s-remote"}, {"firestore_id", "s-remote"}, {"title", "On the laptop"}, {"date", "2024-05-03T10:00:00"}});
    candidates.push_back(Json{{"id", kept}, {"firestore_id", "s-kept"}, {"title", "Kept here"}, {"date", "2024-05-01T10:00:00"}});

    const std::vector<Json> loaded = runTask(loadTopicOverviewSessions(candidates, true));
    std::string recaps;
    for (const Json &s : loaded) recaps += s.value("recap", std::string()) + "|";
    EXPECT_EQ(recaps, "Budget review.|Hiring plan agreed.|");

    // Every session may feed a topic kept on this device.
    EXPECT_EQ(runTask(loadTopicOverviewSessions(candidates, false)).size(), 3u);
}

namespace {

// The chips beside the topic chat are the first three quick prompts of the topic's own session
// type (its sessions' dominant type), not those of whatever type the live session would use.
TEST(TopicChatWiring, TheChipsAreTheFirstQuickPromptsOfTheTopicsSessionType) {
    App app;
    runTask(PromptLibrary::importPrompts(nullptr));
    const TopicChatPaneModel::Environment env = topicChatPaneEnvironment();
    struct Case {
        const char *name;
        std::optional<QString> dominant;
        QStringList chips;
    } cases[] = {
        {"a lecture topic", QStringLiteral("lecture_class"),
         {QStringLiteral("Summarize main ideas"), QStringLiteral("Summarize last 2 minutes"), QStringLiteral("Translate what was said")}},
        {"a meeting topic", QStringLiteral("business_meetings"),
         {QStringLiteral("Summarize last 5 minutes"), QStringLiteral("Translate what was said"), QStringLiteral("Explain it like I'm 5")}},
        {"a type that no longer exists and no dashboard to fall back on", QStringLiteral("gone_type"), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Topic topic = app.topic();
        topic.dominantSessionType = c.dominant;
        QStringList shown;
        for (const QuickPromptOption &option : env.sources->quickPrompts(topic, {})) {
            shown << option.shortText;
            EXPECT_EQ(option.meetingTypeId, c.dominant.value_or(QString()));
        }
        EXPECT_EQ(shown, c.chips);
        EXPECT_EQ(env.sources->sessionType(topic, {}), c.chips.isEmpty() ? std::nullopt : c.dominant) << "the chat is asked as that type too";
    }
}

}  // namespace

// The cloud chat messages of a session against the loopback cloud, in virtual time: the message
// format read and written, the 500 ms spacing and device id of one device's sends, the session
// document's count, the upload gate, the retried batch, the listened newest 50 and the writer of
// questions and answers.
#include "features/chat/chat_message.h"
#include "features/chat/chat_repository.h"
#include "features/chat/conversation_sync_service.h"
#include "features/chat/realtime_chat_service.h"

#include "runtime/clock.h"
#include "runtime/secure_storage.h"
#include "support/log_capture.h"
#include "support/realtime_chat_twin.h"
#include "support/run_task.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include "fake_cloud.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace rozi::test;
using namespace std::chrono_literals;
using firebase::Map;
using firebase::Value;
using Json = nlohmann::ordered_json;

namespace {

// Taking the value as a parameter puts it in the coroutine's own frame, so the short lambdas below
// can return the task without keeping anything alive for it.
QCoro::Task<QString> deviceNamed(QString id) { co_return id; }
QCoro::Task<bool> answer(bool allowed) { co_return allowed; }

// A signed-in client, its fake cloud and the chat service under test. The callbacks handed to the
// service read the fields here at each call, so a test steers it by changing mayUpload,
// activeSession or whileAskingUpload. The service is declared last and is destroyed first, while
// everything its callbacks point to still exists.
struct Cloud {
    ScopedVirtualClock clock;
    QTemporaryDir dir;
    firebase::fake::FakeCloud cloud;
    InMemorySecureStorage storage;
    std::unique_ptr<firebase::FirebaseApp> app;
    QString uid;
    bool mayUpload = true;
    std::optional<QString> activeSession = QStringLiteral("s1");
    int failuresShown = 0;
    std::function<void()> whileAskingUpload;
    std::unique_ptr<RealtimeChatService> realtime;

    Cloud() {
        EXPECT_NE(cloud.start(), 0);
        app = std::make_unique<firebase::FirebaseApp>(cloud.clientOptions(dir.filePath("cloud-cache")));
        app->auth().setSecureStorage(&storage);
        uid = cloud.createUser("ada@example.com", "secret-pw");
        runTask(app->auth().signInWithEmailAndPassword("ada@example.com", "secret-pw"));
        // The session document must exist beforehand because each send also updates it in the same
        // batch; without it the whole batch is refused.
        cloud.putDocument("(default)", sessionPath("s1"), Map{{"title", Value("Planning")}});

        CloudChatTwin::Script repo;
        firebase::FirebaseApp *raw = app.get();
        repo.database = [raw] { return &raw->firestore(); };
        repo.mayUpload = [this](QString, QString) {
            // The hook runs before the answer is formed, which lets a test change the account in
            // the middle of a send.
            if (whileAskingUpload) whileAskingUpload();
            return answer(mayUpload);
        };
        // The repository and the service below both ask Firebase for the uid at the time of the
        // call, so a switch during a send is visible to both.
        repo.currentUid = [raw] { return raw->auth().currentUid(); };
        RealtimeChatTwin::Script env;
        env.currentUid = [raw] { return raw->auth().currentUid(); };
        env.activeSessionId = [this] { return activeSession; };
        env.deviceId = [] { return deviceNamed(QStringLiteral("device-a")); };
        env.repository = std::make_shared<FirestoreChatRepository>(std::move(repo));
        env.showSendFailure = [this] { ++failuresShown; };
        // env is passed without a move because its repository is named in the same call; a move
        // could empty it before that argument is read.
        realtime = std::make_unique<RealtimeChatService>(env, env.repository);
    }

    QString sessionPath(const QString &session) const { return "users/" + uid + "/sessions/" + session; }
    QStringList messagePaths(const QString &session = QStringLiteral("s1")) const {
        return cloud.documentPaths("(default)", sessionPath(session) + "/messages/");
    }
    // A missing document reads as an empty map, so a polling condition sees default values until
    // the write has arrived.
    Map messageAt(const QString &path) const { return cloud.document("(default)", path).value_or(Map{}); }
    // Real time for the loopback, then a little virtual time.
    void step() {
        processEventsFor(5ms);
        clock->advance(10ms);
    }
    template <typename T>
    T run(QCoro::Task<T> task) { return runTaskAdvancing(std::move(task), [this] { step(); }); }
    // Lets queued commits reach the loopback without moving virtual time.
    bool settle(const std::function<bool()> &done) { return spinUntil(done, 10s); }
};

// ---- the message format

TEST(ChatMessageFormat, ReadsMissingAndMistypedFieldsAsDefaults) {
    ScopedVirtualClock clock;
    // Virtual time stands still unless advanced, so the time taken here equals the one used later
    // as the default, to the millisecond.
    const QDateTime now = Clock::instance().now();
    struct Case {
        const char *name;
        Map data;
        QString text;
        bool isUser;
        qint64 order;
        bool hasMetadata;
        bool timeIsNow;
    };
    const firebase::Timestamp at = firebase::Timestamp::fromMilliseconds(1'600'000'000'000LL);
    // A wrong type is never converted: the string "12" gives order 0 and "yes" gives false. A
    // fractional number is accepted but cut, so 12.7 becomes 12.
    const std::vector<Case> cases = {
        {"empty document", Map{}, QString(), false, 0, false, true},
        {"wrong types", Map{{"text", Value(5)}, {"isUser", Value("yes")}, {"order", Value("12")}, {"metadata", Value("x")}},
         QString(), false, 0, false, true},
        {"fractional order", Map{{"text", Value("hi")}, {"isUser", Value(true)}, {"order", Value(12.7)}, {"timestamp", Value(at)}},
         "hi", true, 12, false, false},
        {"integer timestamp is not a cloud time", Map{{"timestamp", Value(qint64(5))}, {"metadata", Value(Map{{"requestId", Value("r")}})}},
         QString(), false, 0, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ChatMessage m = ChatMessage::fromFirestoreData("d1", c.data);
        EXPECT_EQ(m.id, "d1");
        EXPECT_EQ(m.text, c.text);
        EXPECT_EQ(m.isUser, c.isUser);
        EXPECT_EQ(m.order, c.order);
        EXPECT_EQ(m.metadata.has_value(), c.hasMetadata);
        EXPECT_EQ(m.timestamp.toMSecsSinceEpoch(), c.timeIsNow ? now.toMSecsSinceEpoch() : 1'600'000'000'000LL);
    }
}

TEST(ChatMessageFormat, PlainMapsTakeIntegerMillisecondsAndOrderByOrderThenTime) {
    ScopedVirtualClock clock;
    // In a plain map the integer 1000 is read as milliseconds, whereas in a cloud document an
    // integer timestamp is ignored and the current time used.
    const ChatMessage fromMap = ChatMessage::fromMap(Json::parse(R"({"id":"m1","text":"Q","isUser":true,"timestamp":1000,"order":3,
        "metadata":{"requestId":"r1","nested":{"n":[1,2.5]}}})"));
    EXPECT_EQ(fromMap.id, "m1");
    EXPECT_EQ(fromMap.timestamp.toMSecsSinceEpoch(), 1000);
    ASSERT_TRUE(fromMap.metadata);
    EXPECT_EQ(fromMap.metadata->value(u"requestId").toString(), "r1");
    // Nested values keep their kind: 2.5 stays a double inside an array, inside a map, inside the
    // metadata.
    EXPECT_TRUE(fromMap.metadata->value(u"nested").map().value(u"n").array().at(1).isDouble());
    // An array instead of an object gives a default message and does not throw.
    EXPECT_EQ(ChatMessage::fromMap(Json::array()).text, QString());
    EXPECT_EQ(ChatMessage::fromMap(Json::parse(R"({"text":"x"})")).id, QString());

    ChatMessage a, b, c;
    a.order = 5;
    b.order = 5;
    // With equal orders the time decides, so b at 10 ms comes before a at 20 ms.
    a.timestamp = QDateTime::fromMSecsSinceEpoch(20);
    b.timestamp = QDateTime::fromMSecsSinceEpoch(10);
    c.order = 0;  // a message without order sorts first
    EXPECT_TRUE(ChatMessage::lessThan(b, a));
    EXPECT_TRUE(ChatMessage::lessThan(c, b));
    // The reverse comparison must be false, since sorting relies on a strict order.
    EXPECT_FALSE(ChatMessage::lessThan(a, b));
}

// ---- sending

TEST(RealtimeChatSend, BackToBackSendsKeepTheirSpacingAndCountOnTheSessionDocument) {
    Cloud c;
    // Nothing was sent before, so the first message does not wait, and its order is expected to be
    // exactly this time.
    const qint64 start = Clock::instance().now().toMSecsSinceEpoch();
    c.run(c.realtime->sendMessage(true, Map{{"requestId", Value("r1")}, {"messageType", Value("user_question")}}, std::nullopt,
                                  QStringLiteral("  What was decided?  ")));
    c.run(c.realtime->sendMessage(false, Map{{"requestId", Value("r1")}, {"messageType", Value("llm_response")}}, std::nullopt,
                                  QStringLiteral("The budget.")));
    // The sends can return before their commits reach the cloud, so both the messages and the
    // count are waited for.
    ASSERT_TRUE(c.settle([&] { return c.messagePaths().size() == 2; }));
    ASSERT_TRUE(c.settle([&] { return c.messageAt(c.sessionPath("s1")).value(u"messageCount").toInteger() == 2; }));

    std::vector<Map> sent;
    for (const QString &path : c.messagePaths()) sent.push_back(c.messageAt(path));
    // The listing follows document paths, not the order of sending, so the messages are sorted by
    // their order field first.
    std::sort(sent.begin(), sent.end(), [](const Map &x, const Map &y) { return x.value(u"order").toInteger() < y.value(u"order").toInteger(); });
    // The service stores the text as given, with its outer spaces.
    EXPECT_EQ(sent[0].value(u"text").toString(), "  What was decided?  ");
    EXPECT_TRUE(sent[0].value(u"isUser").toBool());
    EXPECT_EQ(sent[0].value(u"deviceId").toString(), "device-a");
    EXPECT_EQ(sent[0].value(u"order").toInteger(), start);
    EXPECT_TRUE(sent[0].value(u"timestamp").toTimestamp().has_value());
    // The second send was made at once, so the service itself must have held it back: a first
    // order of T means at least T + 500 here.
    EXPECT_GE(sent[1].value(u"order").toInteger() - sent[0].value(u"order").toInteger(), 500);
    EXPECT_EQ(sent[1].value(u"metadata").map().value(u"messageType").toString(), "llm_response");
    EXPECT_TRUE(c.messageAt(c.sessionPath("s1")).value(u"lastMessageTime").toTimestamp().has_value());
    // The title put there by the fixture survives, so the session document is updated and not
    // replaced.
    EXPECT_EQ(c.messageAt(c.sessionPath("s1")).value(u"title").toString(), "Planning");
}

TEST(RealtimeChatSend, ASessionThatMayNotUploadKeepsItsChatLocal) {
    ScopedLogCapture logs;
    Cloud c;
    c.mayUpload = false;
    c.run(c.realtime->sendMessage(true, Map{}, std::nullopt, QStringLiteral("Hello")));
    // Gives a commit that should not exist the time to show up before its absence is checked.
    processEventsFor(50ms);
    EXPECT_TRUE(c.messagePaths().isEmpty());
    EXPECT_TRUE(logs->contains("ChatRepository: Chat stays local (userId=" + c.uid + ", sessionId=s1)"));
    // Staying local is a normal outcome: the send returns without an exception and nothing is
    // shown to the user.
    EXPECT_EQ(c.failuresShown, 0);
}

TEST(RealtimeChatSend, MissingUserOrSessionFailsAndIsShown) {
    struct Case {
        const char *name;
        bool signOut;
        std::optional<QString> active;
        const char *error;
    };
    // Each case builds a new Cloud and log capture, so a failure count of 1 belongs to that case
    // alone.
    for (const Case &k : {Case{"signed out", true, QStringLiteral("s1"), "No authenticated user"},
                          Case{"no active session", false, std::nullopt, "No active session"}}) {
        SCOPED_TRACE(k.name);
        ScopedLogCapture logs;
        Cloud c;
        if (k.signOut) c.app->auth().signOut();
        c.activeSession = k.active;
        try {
            c.run(c.realtime->sendMessage(true, Map{}, std::nullopt, QStringLiteral("Hello")));
            // Reached when nothing was thrown. It records a failure without throwing, so the
            // handler below is not entered by it.
            ADD_FAILURE() << "the send succeeded";
        } catch (const std::exception &e) {
            // The caller gets the exception and the user is told as well; the service does not
            // swallow the error after showing it.
            EXPECT_STREQ(e.what(), k.error);
        }
        EXPECT_EQ(c.failuresShown, 1);
        EXPECT_TRUE(logs->contains("Error sending message"));
        EXPECT_TRUE(c.messagePaths().isEmpty());
    }
}

TEST(RealtimeChatSend, AnAccountSwitchWhileTheUploadIsAskedWritesNothing) {
    ScopedLogCapture logs;
    Cloud c;
    c.cloud.createUser("bob@example.com", "secret-pw");
    // Signs bob in while the send is waiting for the upload answer. The send began as ada and must
    // fail once the uid no longer matches, even though the answer itself is yes.
    c.whileAskingUpload = [&] { runTask(c.app->auth().signInWithEmailAndPassword("bob@example.com", "secret-pw")); };
    EXPECT_THROW(c.run(c.realtime->sendMessage(true, Map{}, std::nullopt, QStringLiteral("Hello"))), std::runtime_error);
    processEventsFor(50ms);
    EXPECT_TRUE(c.messagePaths().isEmpty());
    // Searches under all users, so a message that landed in bob's tree would be found as well as
    // one in ada's.
    EXPECT_TRUE(c.cloud.documentPaths("(default)", "users/").filter("/messages/").isEmpty());
    EXPECT_EQ(c.failuresShown, 1);
}

TEST(RealtimeChatSend, AFailedBatchIsRetriedAfterOneTwoAndFourSecondsThenLogged) {
    ScopedLogCapture logs;
    Cloud c;
    c.cloud.removeDocument("(default)", c.sessionPath("s1"));  // the session update fails the whole batch
    // Recording starts before the send, so the first attempt is counted as commit 1.
    c.cloud.recordRequests();
    // The send succeeds although its commit will be refused: the message is queued, and the later
    // failure goes to the log instead of the caller.
    c.run(c.realtime->sendMessage(true, Map{}, QStringLiteral("s1"), QStringLiteral("Hello")));
    auto commits = [&] { return c.cloud.requestsTo(":commit").size(); };
    ASSERT_TRUE(c.settle([&] { return commits() == 1; }));
    processEventsFor(50ms);  // the refusal reaches the client before the clock moves
    // Each pair is a pause and the total number of commits once it is over. For the 2 s pause the
    // clock moves 1999 ms and the count must still be 2; one more millisecond brings it to 3.
    for (const auto &[pause, expected] : std::vector<std::pair<std::chrono::milliseconds, std::size_t>>{{1s, 2}, {2s, 3}, {4s, 4}}) {
        c.clock->advance(pause - 1ms);
        processEventsFor(30ms);
        EXPECT_EQ(commits(), expected - 1) << "retried early at pause " << pause.count();
        c.clock->advance(1ms);
        ASSERT_TRUE(c.settle([&] { return commits() == expected; })) << "commits " << commits() << " expected " << expected;
        // The refusal must reach the client before the clock moves again, because the next pause
        // is counted from there.
        processEventsFor(50ms);
    }
    // The fourth refusal, 7 virtual seconds after the first, is the one after which the batch is
    // reported as failed.
    ASSERT_TRUE(c.settle([&] { return logs->contains("ChatRepository: batched message write failed"); }));
    EXPECT_TRUE(c.messagePaths().isEmpty());
    EXPECT_TRUE(logs->contains("ChatRepository: Message queued (sessionId=s1)"));
}

// ---- listening

TEST(RealtimeChatListen, HoldsTheNewestFiftyInAscendingOrderAndFollowsTheActiveSession) {
    Cloud c;
    // Sixty messages have orders 1000 to 1059, so the newest fifty are numbers 10 to 59. The
    // two-digit ids make the names sort the same way as the numbers.
    for (int i = 0; i < 60; ++i) {
        c.cloud.putDocument("(default)", c.sessionPath("s1") + QStringLiteral("/messages/m%1").arg(i, 2, 10, QLatin1Char('0')),
                            Map{{"text", Value(QStringLiteral("message %1").arg(i))},
                                {"isUser", Value(i % 2 == 0)},
                                {"timestamp", Value(firebase::Timestamp::fromMilliseconds(1'700'000'000'000LL + i))},
                                {"order", Value(qint64(1000 + i))}});
    }
    // activeSession is a plain field that announces nothing, so the test reports the change by
    // hand.
    c.realtime->onActiveSessionIdChanged();
    // Loading is already true when the call returns, and turns false with the first set of
    // messages.
    EXPECT_TRUE(c.realtime->isLoading());
    ASSERT_TRUE(c.settle([&] { return c.realtime->messages().size() == 50; }));
    EXPECT_FALSE(c.realtime->isLoading());
    EXPECT_EQ(c.realtime->messages().front().text, "message 10");
    EXPECT_EQ(c.realtime->messages().back().text, "message 59");
    EXPECT_EQ(c.realtime->messages().back().id, "m59");

    c.activeSession.reset();
    c.realtime->onActiveSessionIdChanged();
    // The messages go at once, within the call, so those of a closed session are not left on
    // display.
    EXPECT_TRUE(c.realtime->messages().empty());
    // No longer listened: a new message does not come back.
    c.cloud.putDocument("(default)", c.sessionPath("s1") + "/messages/late", Map{{"text", Value("late")}, {"order", Value(qint64(5000))}});
    processEventsFor(100ms);
    EXPECT_TRUE(c.realtime->messages().empty());
}

TEST(RealtimeChatListen, ResetForgetsTheMessagesAndTheSpacing) {
    Cloud c;
    c.run(c.realtime->sendMessage(true, Map{}, std::nullopt, QStringLiteral("one")));
    // Runs without moving the clock, so the reset must not depend on virtual time passing.
    runTask(c.realtime->resetUserData());
    // Without the last send time the next send does not wait.
    const qint64 before = Clock::instance().now().toMSecsSinceEpoch();
    c.run(c.realtime->sendMessage(true, Map{}, std::nullopt, QStringLiteral("two")));
    ASSERT_TRUE(c.settle([&] { return c.messagePaths().size() == 2; }));
    qint64 newest = 0;
    // Takes the highest order because the path listing does not tell which message was sent last.
    for (const QString &path : c.messagePaths()) newest = std::max(newest, c.messageAt(path).value(u"order").toInteger());
    EXPECT_LT(newest - before, 500);
}

// ---- the writer of exchanges

// The account as a test sets it: who is signed in, whether sync is on, or a sign-in not set up.
struct ScriptedSyncAccount final : ChatSyncAccount {
    QString uid;
    bool syncOn = true;
    bool notSetUp = false;
    QString currentUid() const override {
        // Thrown from the uid lookup itself, so the code under test meets the error at the point
        // where it asks who is signed in.
        if (notSetUp) throw std::runtime_error("not set up");
        return uid;
    }
    bool isCloudSyncEnabled() const override { return syncOn; }
};

// Runs a table of accounts and messages through one service and counts what reaches the cloud
// after each row. The rows that must write nothing come first, so the two documents present at the
// end are those of the last row.
TEST(ConversationSync, WritesQuestionsAndFinishedAnswersOnlyWhenSignedInAndSyncing) {
    ScopedLogCapture logs;
    Cloud c;
    auto account = std::make_shared<ScriptedSyncAccount>();
    account->uid = c.uid;
    // These references point into the account that the service shares, so assigning them in the
    // loop changes what the service sees on its next call.
    bool &syncOn = account->syncOn;
    QString &signedIn = account->uid;
    // The service holds a bare pointer to the chat service, which is owned by c. c is declared
    // earlier and so outlives it.
    ConversationSyncService sync(account, c.realtime.get());

    QuestionAnswerModel item;
    // The outer spaces are deliberate: the question must keep them, while the answer arrives
    // trimmed.
    item.question = QStringLiteral(" Who owns it? ");
    item.answer = QStringLiteral("  Bob.  ");
    item.requestId = QStringLiteral("r9");
    item.smartCompose = QStringLiteral("sc");

    struct Case {
        const char *name;
        std::function<void(QuestionAnswerModel &)> change;
        bool syncing;
        QString user;
        int written;  // messages written by the question and the answer
        const char *log;
    };
    // A null log means that the row expects no particular message. The row without a request id
    // also clears the question, so the answer is the part being tested there.
    const std::vector<Case> cases = {
        {"sync off", [](QuestionAnswerModel &) {}, false, c.uid, 0, "Skipping chat sync: cloud sync disabled."},
        {"signed out", [](QuestionAnswerModel &) {}, true, QString(), 0, "Skipping chat sync: no authenticated user."},
        {"blank answer, empty question", [](QuestionAnswerModel &m) { m.answer = "   "; m.question = QString(""); }, true, c.uid, 0, nullptr},
        {"answer without request id", [](QuestionAnswerModel &m) { m.requestId.reset(); m.question.reset(); }, true, c.uid, 0,
         "Cannot sync LLM response without requestId"},
        {"both", [](QuestionAnswerModel &) {}, true, c.uid, 2, nullptr},
    };
    int before = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        QuestionAnswerModel m = item;
        k.change(m);
        syncOn = k.syncing;
        signedIn = k.user;
        c.run(sync.syncUserQuestion(m));
        // 600 ms is more than the 500 ms spacing, so the next send has no need to wait for the
        // previous one.
        c.clock->advance(600ms);
        c.run(sync.syncCompletedResponse(m));
        c.clock->advance(600ms);
        if (k.written) {
            // Waited for in rows that write something; the others have no event to wait for and
            // rely on the short run of the event loop below.
            ASSERT_TRUE(c.settle([&] { return c.messagePaths().size() == before + k.written; }));
        }
        processEventsFor(30ms);
        // Compared after that extra run, so a surplus message would also be noticed and not just a
        // missing one.
        EXPECT_EQ(c.messagePaths().size(), before + k.written);
        before = c.messagePaths().size();
        if (k.log) {
            EXPECT_TRUE(logs->contains(k.log));
        }
    }
    // Looks the messages up by type because their document ids are not known to the test. One of
    // each type was written, so no entry replaces another.
    std::map<QString, Map> byType;
    for (const QString &path : c.messagePaths()) {
        const Map m = c.messageAt(path);
        byType[m.value(u"metadata").map().value(u"messageType").toString()] = m;
    }
    EXPECT_EQ(byType["user_question"].value(u"text").toString(), " Who owns it? ");
    EXPECT_EQ(byType["llm_response"].value(u"text").toString(), "Bob.");
    // The comparison includes the order of the keys: the message type comes after the request id
    // and smartCompose.
    EXPECT_EQ(byType["llm_response"].value(u"metadata").map().keys(), QStringList({"requestId", "smartCompose", "messageType"}));
    EXPECT_EQ(byType["user_question"].value(u"metadata").map().value(u"requestId").toString(), "r9");
}

TEST(ConversationSync, AnAuthenticationNotSetUpSkipsWithAWarning) {
    ScopedLogCapture logs;
    Cloud c;
    auto account = std::make_shared<ScriptedSyncAccount>();
    account->notSetUp = true;
    ConversationSyncService sync(account, c.realtime.get());
    QuestionAnswerModel item;
    item.question = QStringLiteral("Q");
    // The uid lookup throws inside this call, yet the call must return normally. The cloud itself
    // is signed in and would accept the message, so the skip is due to the account alone.
    c.run(sync.syncUserQuestion(item));
    EXPECT_TRUE(logs->contains("Auth repository not ready; skipping chat sync"));
    EXPECT_TRUE(c.messagePaths().isEmpty());
}

}  // namespace

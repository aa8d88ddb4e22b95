// A topic's chat items: the local row and cloud document readers on odd input (tables), the merge
// of local and cloud items, and the service against the loopback cloud: what goes to the cloud,
// an account switch during the local save, a topic deleted during a save, and what a watch emits
// signed out, with sync off and with sync on.
#include "features/chat/topic_chat_service.h"
#include "support/topic_chat_service_twin.h"

#include "features/history/session_history_cloud_ports.h"
#include "runtime/clock.h"
#include "runtime/secure_storage.h"
#include "support/run_task.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include "fake_cloud.h"

#include <QTemporaryDir>

#include <SQLiteCpp/SQLiteCpp.h>

#include <QTimer>

#include <gtest/gtest.h>

using namespace rozi::test;
using namespace std::chrono_literals;
using firebase::Map;
using firebase::Value;
using Json = nlohmann::ordered_json;

// Lives in the global namespace, the one QString belongs to, so that GoogleTest finds it by
// argument lookup and prints the quoted text in a failed comparison.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// The readable row that the other row tests copy and change. Flags are integers, and metadata is
// JSON text inside a string rather than a nested object. Its sender, source and message are
// asserted below, so a changed value here must be changed in those expectations too.
const Json kRow = {{"local_db_id", 4}, {"id", "item-1"}, {"firestore_db_id", nullptr}, {"topic_id", 2}, {"topic_firestore_id", "t2"},
                   {"sender", "ChatItemSender.ai"}, {"message", "The budget."}, {"timestamp", "2024-05-01T10:00:00.000"},
                   {"source", "ChatItemSource.local"}, {"is_sent", 1}, {"is_loading", 0}, {"metadata", "{\"bg\":\"uploadable\"}"}};

// One odd column and the four readings expected from the whole row. The name becomes the end of
// the test's name, so it must be unique and hold letters, digits and underscores.
struct RowCase {
    const char *name;
    Json change;  // merged into kRow
    ChatItemSender sender;
    ChatItemSource source;
    bool sent;
    bool hasMetadata;
};

// The first case changes nothing and pins the plain reading, so a failure in a later case points
// at its one changed column. For is_sent the row's 1 and a null both read as sent, while 2 reads
// as not sent. "[1,2]" is valid JSON but no object, so it gives no metadata, just as the cut-off
// text does.
const RowCase kRowCases[] = {
    {"as_written", Json::object(), ChatItemSender::ai, ChatItemSource::local, true, true},
    {"unknown_sender_reads_as_user", {{"sender", "ChatItemSender.robot"}}, ChatItemSender::user, ChatItemSource::local, true, true},
    {"unknown_source_reads_as_local", {{"source", "cloud"}}, ChatItemSender::ai, ChatItemSource::local, true, true},
    {"is_sent_null_reads_as_sent", {{"is_sent", nullptr}}, ChatItemSender::ai, ChatItemSource::local, true, true},
    {"is_sent_2_reads_as_not_sent", {{"is_sent", 2}}, ChatItemSender::ai, ChatItemSource::local, false, true},
    {"metadata_not_an_object_reads_as_none", {{"metadata", "[1,2]"}}, ChatItemSender::ai, ChatItemSource::local, true, false},
    {"metadata_not_json_reads_as_none", {{"metadata", "{\"bg\":"}}, ChatItemSender::ai, ChatItemSource::local, true, false},
};

class TopicChatRows : public ::testing::TestWithParam<RowCase> {};

TEST_P(TopicChatRows, ReadOddColumnsAsTheirDefaults) {
    Json row = kRow;
    // Replaces the named keys in the copy and leaves the rest: {"is_sent": 2} overwrites the 1,
    // and an empty object changes nothing.
    row.update(GetParam().change);
    const TopicChatItem item = TopicChatItem::fromMap(row);
    EXPECT_EQ(item.sender, GetParam().sender);
    EXPECT_EQ(item.source, GetParam().source);
    EXPECT_EQ(item.isSent, GetParam().sent);
    EXPECT_EQ(item.metadata.has_value(), GetParam().hasMetadata);
    // Checked in every case, so an odd column may not disturb the reading of its neighbours.
    EXPECT_EQ(item.message, "The budget.");
}

INSTANTIATE_TEST_SUITE_P(TopicChat, TopicChatRows, ::testing::ValuesIn(kRowCases), [](const auto &info) { return std::string(info.param.name); });

TEST(TopicChatItem, ARowAndADocumentReadBackAndBadOnesAreRefused) {
    const TopicChatItem item = TopicChatItem::fromMap(kRow);
    EXPECT_EQ(TopicChatItem::fromMap(item.toMap()), item) << "a written row reads back as the item";
    EXPECT_TRUE(item.isUploadable());
    // A number in these three columns is refused with an exception, unlike the odd sender, source,
    // is_sent and metadata values above, which fall back to a default.
    for (const char *column : {"id", "message", "timestamp"}) {
        Json bad = kRow;
        bad[column] = 7;
        EXPECT_THROW(TopicChatItem::fromMap(bad), std::invalid_argument) << column;
    }
    // A cloud document always reads as from the cloud; without is_sent it reads as sent.
    Map data{{"sender", Value("ChatItemSender.user")}, {"message", Value("Who owns it?")},
             {"timestamp", Value(firebase::Timestamp::fromMilliseconds(1'700'000'000'000LL))}, {"source", Value("ChatItemSource.local")}};
    // The document id is passed beside the fields and comes back as firestoreDbId. The fields name
    // the source as local, yet the item must read as from the cloud. Nothing in them gives a local
    // topic number, so topicId stays empty.
    const TopicChatItem doc = TopicChatItem::fromFirestore(QStringLiteral("d1"), data);
    EXPECT_EQ(doc.source, ChatItemSource::firestore);
    EXPECT_TRUE(doc.isSent);
    EXPECT_EQ(doc.firestoreDbId, "d1");
    EXPECT_FALSE(doc.topicId);
    // The same fields were accepted a moment ago, so the missing timestamp is the one thing that
    // can cause the refusal.
    data.remove(u"timestamp");
    EXPECT_THROW(TopicChatItem::fromFirestore(QStringLiteral("d1"), data), std::invalid_argument);
}

TEST(TopicChatItem, MergingKeepsTheCloudCopyOfAnIdDropsItemsWithoutIdAndIsNewestFirst) {
    // Four items come from one row: local "a", a cloud copy of "a" at the same time with other
    // text, "b" 60 seconds later, and one without an id. The merge must give two: "b", then "a"
    // with the cloud text.
    TopicChatItem older = TopicChatItem::fromMap(kRow);
    older.id = QStringLiteral("a");
    older.message = QStringLiteral("local text");
    TopicChatItem cloudA = older;
    cloudA.message = QStringLiteral("cloud text");
    cloudA.source = ChatItemSource::firestore;
    TopicChatItem newer = older;
    newer.id = QStringLiteral("b");
    // The later time is what must bring "b" to the front, because it is passed behind both copies
    // of "a".
    newer.timestamp = older.timestamp.addSecs(60);
    TopicChatItem noId = older;
    noId.id.clear();
    const std::vector<TopicChatItem> merged = mergeTopicChatHistoryItems({cloudA}, {older, newer, noId});
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].id, "b");
    EXPECT_EQ(merged[1].message, "cloud text");
    EXPECT_EQ(merged[1].source, ChatItemSource::firestore);
}

// ---- the service against the loopback cloud

class TestAccount final : public SessionHistoryAccount {
public:
    // Kept apart from the Firebase sign-in, so a test can empty or replace it while the app's own
    // session stays as it was.
    QString uid;
    firebase::Firestore *database = nullptr;
    QString currentUid() const override { return uid; }
    firebase::Firestore *regionalDatabase() override { return database; }
    // An empty uid is refused even when the account's own uid is empty too, so a signed-out
    // account is not ready although the two strings are equal.
    bool regionalDatabaseReadyFor(const QString &u) const override { return database && !u.isEmpty() && u == uid; }
};

// Holds one signed-in account, a second one to switch to, a local database with topic 2, and the
// service under test. The service's callbacks capture this object, so it must stay where it was
// built. Members are destroyed in reverse order, so the service goes before the database, account,
// app and cloud it works with.
struct Topics {
    ScopedVirtualClock clock;
    QTemporaryDir dir;
    firebase::fake::FakeCloud cloud;
    InMemorySecureStorage storage;
    std::unique_ptr<firebase::FirebaseApp> app;
    std::shared_ptr<TestAccount> account = std::make_shared<TestAccount>();
    std::unique_ptr<SQLite::Database> db;
    bool syncOn = true;
    // Runs at every opening of the database through open(), not just at the first one of a save.
    // Hooks that must act once, or at a certain opening, keep their own count or flag.
    std::function<void()> duringLocalSave;
    std::unique_ptr<TopicChatService> service;
    QString ada, bob;
    // Counts the ids handed out, and also spaces the timestamps that item() gives.
    int ids = 0;

    Topics() {
        EXPECT_NE(cloud.start(), 0);
        app = std::make_unique<firebase::FirebaseApp>(cloud.clientOptions(dir.filePath("cloud-cache")));
        // Set before the first sign-in below, so that sign-in already runs with the in-memory
        // storage.
        app->auth().setSecureStorage(&storage);
        ada = cloud.createUser("ada@example.com", "secret-pw");
        bob = cloud.createUser("bob@example.com", "secret-pw");
        signIn("ada@example.com");
        db = std::make_unique<SQLite::Database>(dir.filePath("s.db").toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db->exec("CREATE TABLE topics (id INTEGER PRIMARY KEY)");
        // The service's items all name topic 2, so this row must exist for a save to find their
        // topic.
        db->exec("INSERT INTO topics (id) VALUES (2)");
        // The unique id is what makes a second row for the same item impossible. SQLite follows
        // the cascade only where foreign keys are switched on for the connection, so the topic
        // deletion test removes the items itself.
        db->exec("CREATE TABLE topic_chat_items (local_db_id INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT UNIQUE NOT NULL, "
                 "firestore_db_id TEXT, topic_id INTEGER NOT NULL, topic_firestore_id TEXT, sender TEXT NOT NULL, message TEXT NOT NULL, "
                 "timestamp TEXT NOT NULL, source TEXT NOT NULL, is_sent INTEGER NOT NULL DEFAULT 1, is_loading INTEGER NOT NULL DEFAULT 0, "
                 "metadata TEXT, FOREIGN KEY (topic_id) REFERENCES topics (id) ON DELETE CASCADE)");
        TopicChatServiceTwin::Script env;
        env.database = [this] { return open(); };
        env.account = account;
        env.cloudSyncEnabled = [this] { return syncOn; };
        // Counts up before use, so the first item saved without an id becomes "new-1" and the next
        // "new-2".
        env.newId = [this] { return QStringLiteral("new-%1").arg(++ids); };
        service = std::make_unique<TopicChatService>(env, env.account);
    }
    // The hook runs first and the handle is read afterwards, so whatever the hook changes in the
    // database is already true for the statement that asked for it. Once db has been reset, this
    // returns null.
    QCoro::Task<SQLite::Database *> open() {
        if (duringLocalSave) duringLocalSave();
        co_return db.get();
    }
    // Switches accounts without a sign-out in between. The uid and database are read after the
    // sign-in has finished, so both belong to the new account. The account switch test calls this
    // from inside a running save.
    void signIn(const char *email) {
        runTask(app->auth().signInWithEmailAndPassword(email, "secret-pw"));
        account->uid = app->auth().currentUid();
        account->database = &app->firestore();
    }
    // Leaves the id empty, so that saving the item draws a fresh one. The time moves on by one
    // second for each id drawn so far: after one such save, ids is 1 and the next item is a second
    // later. Two items built with no save between them share a time.
    TopicChatItem item(ChatItemSender sender, const char *message, std::optional<Json> metadata = std::nullopt) {
        TopicChatItem i;
        i.topicId = 2;
        i.topicFirestoreId = QStringLiteral("t2");
        i.sender = sender;
        i.message = QString::fromUtf8(message);
        i.timestamp = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000LL + ids * 1000);
        i.metadata = std::move(metadata);
        return i;
    }
    // Lists the documents under topic t2 alone, for the given account.
    QStringList cloudItems(const QString &uid) { return cloud.documentPaths("(default)", "users/" + uid + "/topics/t2/chat_items/"); }
    int rows() { return db->execAndGet("SELECT count(*) FROM topic_chat_items").getInt(); }
};

TEST(TopicChatService, QuestionsAndUploadableAnswersReachTheCloudUnmarkedAnswersStayLocal) {
    Topics t;
    // The question carries no metadata mark and must still reach the cloud; the mark matters for
    // answers.
    const TopicChatItem question = runTask(t.service->saveChatItem(t.item(ChatItemSender::user, "Who owns it?")));
    EXPECT_EQ(question.id, "new-1") << "an item without id is saved under a fresh one";
    EXPECT_TRUE(question.localDbId);
    EXPECT_EQ(question.firestoreDbId, "new-1");
    runTask(t.service->saveChatItem(t.item(ChatItemSender::ai, "Finance.", Json{{"bg", "uploadable"}})));
    // Without the "bg" mark this answer gets a local row and no cloud id, which is why three rows
    // stand against two documents below.
    const TopicChatItem local = runTask(t.service->saveChatItem(t.item(ChatItemSender::ai, "Private answer.")));
    EXPECT_FALSE(local.firestoreDbId);
    EXPECT_EQ(t.rows(), 3);
    const QStringList paths = t.cloudItems(t.ada);
    ASSERT_EQ(paths.size(), 2) << paths.join(", ").toStdString();
    // The marked answer was the second item saved, so its document is named "new-2".
    const std::optional<Map> answer = t.cloud.document("(default)", "users/" + t.ada + "/topics/t2/chat_items/new-2");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->value(u"sender").toString(), "ChatItemSender.ai");
    EXPECT_EQ(answer->value(u"metadata").map().value(u"bg").toString(), "uploadable");

    // Saving the same item again keeps one row.
    runTask(t.service->saveChatItem(question));
    EXPECT_EQ(t.rows(), 3);
}

TEST(TopicChatService, AnAccountSwitchDuringTheLocalSaveWritesNothingToTheCloud) {
    Topics t;
    // The service opens the database after the save has begun for the first account, so the switch
    // falls between the start of the save and its cloud write.
    t.duringLocalSave = [&t] { t.signIn("bob@example.com"); };
    try {
        runTask(t.service->saveChatItem(t.item(ChatItemSender::user, "Ada's question")));
        // Reached if the save returns normally. It records a failure, and the checks after the
        // block still run.
        ADD_FAILURE() << "the save reported success";
    } catch (const std::exception &e) {
        EXPECT_STREQ(e.what(), "User changed. Cannot save chat item.");
    }
    EXPECT_TRUE(t.cloudItems(t.bob).isEmpty()) << "one account's topic chat never lands in another's tree";
    EXPECT_TRUE(t.cloudItems(t.ada).isEmpty());
    EXPECT_EQ(t.rows(), 1) << "the local row written before stays";
}

TEST(TopicChatService, ADatabaseClosedDuringTheCloudWriteIsNotWrittenAgain) {
    Topics t;
    // The local save opens the database; it closes while the cloud write is under way.
    bool scheduled = false;
    t.duringLocalSave = [&t, &scheduled] {
        // A later opening must not schedule the closing a second time.
        if (scheduled) return;
        scheduled = true;
        // A zero timer fires on a later turn of the event loop, not inside this hook. The local
        // save therefore still gets a valid handle, and the database goes away once the save waits
        // for the cloud.
        QTimer::singleShot(0, [&t] { t.db.reset(); });
    };
    const TopicChatItem saved = runTask(t.service->saveChatItem(t.item(ChatItemSender::user, "Who owns it?")));
    // The cloud write succeeded, so the save reports its id although that id can no longer be
    // stored in the row.
    EXPECT_EQ(saved.firestoreDbId, "new-1");
    EXPECT_EQ(t.cloudItems(t.ada).size(), 1);
    EXPECT_FALSE(t.db) << "the closed handle was never used";
}

// A topic deleted while one of its items is being saved wins over the save, whether the delete
// comes before the local save or while the cloud write is under way (the delete then removed the
// row and listed the cloud chat before the document landed): no row and no document stay.
TEST(TopicChatService, ATopicDeletedDuringTheSaveKeepsNoneOfTheItem) {
    for (const int deletedAtOpen : {1, 2}) {
        SCOPED_TRACE(deletedAtOpen == 1 ? "before the local save" : "during the cloud write");
        Topics t;
        int opens = 0;
        t.duringLocalSave = [&] {
            // With 1 the delete runs at the first opening, before the row is written. With 2 the
            // first opening passes untouched and the delete runs at the second, when the row
            // exists.
            if (++opens != deletedAtOpen) return;
            t.db->exec("DELETE FROM topic_chat_items WHERE topic_id = 2");
            t.db->exec("DELETE FROM topics WHERE id = 2");
        };
        try {
            runTask(t.service->saveChatItem(t.item(ChatItemSender::user, "Who owns it?")));
            ADD_FAILURE() << "the save reported success";
        } catch (const std::exception &e) {
            EXPECT_STREQ(e.what(), "The chat item's topic was deleted");
        }
        EXPECT_EQ(t.rows(), 0);
        // The hook deletes local rows only, so in the second case it is the save itself that must
        // take its document back.
        EXPECT_TRUE(t.cloudItems(t.ada).isEmpty()) << t.cloudItems(t.ada).join(", ").toStdString();
    }
}

TEST(TopicChatService, AWatchEmitsOnceSignedOutOnceWithSyncOffAndEachCloudSnapshotWithSyncOn) {
    struct Case {
        const char *name;
        bool signedIn;
        bool syncOn;
    };
    for (const Case &c : {Case{"signed_out", false, true}, Case{"sync_off", true, false}}) {
        SCOPED_TRACE(c.name);
        Topics t;
        // Saved while signed in with sync on, so each case starts with one local row; the state
        // under test is set afterwards.
        runTask(t.service->saveChatItem(t.item(ChatItemSender::user, "Local question")));
        if (!c.signedIn) t.account->uid.clear();
        t.syncOn = c.syncOn;
        std::vector<size_t> lists;
        bool ended = false;
        std::unique_ptr<TopicChatWatch> watch = t.service->watchChatHistory(2, QStringLiteral("t2"));
        // Both signals are connected before start(), so no early list can be missed.
        QObject::connect(watch.get(), &TopicChatWatch::listed, [&lists](const std::vector<TopicChatItem> &items) { lists.push_back(items.size()); });
        QObject::connect(watch.get(), &TopicChatWatch::ended, [&ended] { ended = true; });
        watch->start();
        ASSERT_TRUE(spinUntil([&] { return ended; }, 10s));
        ASSERT_EQ(lists.size(), 1u);
        // Signed out, the list is empty although the row is still in the database. With sync off
        // the one local row is listed.
        EXPECT_EQ(lists[0], c.signedIn ? 1u : 0u);
    }
    // Sync on, no local items: nothing before the first snapshot, then the cloud items.
    Topics t;
    // Put straight into the cloud under a topic with no local number, so the item can come from a
    // snapshot and from nowhere else.
    t.cloud.putDocument("(default)", "users/" + t.ada + "/topics/t9/chat_items/c1",
                        Map{{"sender", Value("ChatItemSender.user")}, {"message", Value("From the web")},
                            {"timestamp", Value(firebase::Timestamp::fromMilliseconds(1'700'000'000'000LL))}});
    std::vector<std::vector<TopicChatItem>> lists;
    std::unique_ptr<TopicChatWatch> watch = t.service->watchChatHistory(std::nullopt, QStringLiteral("t9"));
    QObject::connect(watch.get(), &TopicChatWatch::listed, [&lists](const std::vector<TopicChatItem> &items) { lists.push_back(items); });
    watch->start();
    ASSERT_TRUE(spinUntil([&] { return !lists.empty(); }, 10s));
    // The very first list must already hold the item; an empty list sent ahead of the snapshot
    // would fail here.
    ASSERT_EQ(lists[0].size(), 1u);
    EXPECT_EQ(lists[0][0].message, "From the web");
    EXPECT_EQ(lists[0][0].source, ChatItemSource::firestore);
}

TEST(TopicChatService, AWatchEndsWithoutAListOnceAnotherAccountSignedIn) {
    Topics t;
    // Puts a question into the first account's chat; a larger second makes it newer.
    const auto put = [&t](const char *id, const char *text, qint64 second) {
        t.cloud.putDocument("(default)", "users/" + t.ada + "/topics/t9/chat_items/" + id,
                            Map{{"sender", Value("ChatItemSender.user")}, {"message", Value(QString::fromUtf8(text))},
                                {"timestamp", Value(firebase::Timestamp::fromMilliseconds(1'700'000'000'000LL + second * 1000))}});
    };
    put("c1", "Ada's question", 1);
    std::vector<std::vector<TopicChatItem>> lists;
    bool ended = false;
    std::unique_ptr<TopicChatWatch> watch = t.service->watchChatHistory(std::nullopt, QStringLiteral("t9"));
    QObject::connect(watch.get(), &TopicChatWatch::listed, [&lists](const std::vector<TopicChatItem> &items) { lists.push_back(items); });
    QObject::connect(watch.get(), &TopicChatWatch::ended, [&ended] { ended = true; });
    watch->start();
    ASSERT_TRUE(spinUntil([&] { return !lists.empty(); }, 10s));

    // Only the account's uid changes, so the cloud would still answer the earlier account.
    t.account->uid = t.bob;
    put("c2", "Ada's later question", 2);
    ASSERT_TRUE(spinUntil(
        [&] {
            // Each pass moves the virtual clock on, so waits measured on it fall due without real
            // time passing. A second list also stops the loop, so a leak shows at once instead of
            // after the 10 seconds.
            t.clock->advance(1s);
            return ended || lists.size() > 1;
        },
        10s));
    EXPECT_TRUE(ended);
    EXPECT_EQ(lists.size(), 1u) << "nothing of the earlier account's chat reaches the newer one";
    EXPECT_FALSE(watch->isActive());
}

}  // namespace

// The topic record's stored forms and the topic controller's local list and writes, against the
// session store's database and the loopback cloud.
#include "../history/session_history_fixture.h"
#include "support/topic_controller_twin.h"

#include "features/cloud/callable_service.h"
#include "features/topics/shared_topic_list.h"
#include "features/topics/topic_controller.h"
#include "features/topics/topic_overview_service.h"
#include "runtime/clock.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

#include "runtime/secure_storage.h"

#include <algorithm>

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include "fake_cloud.h"
#include "../../../support/scripted_overview_gateway.h"


using namespace rozi::test;
using Json = nlohmann::ordered_json;
using firebase::Map;
using firebase::Value;

namespace {

// Base map of a local row with id, user_id and name, the fields most cases need but do not test.
// An extra with a new key is added and one with a base key replaces it, so row({}) has three keys
// and row({{"use_other_sessions", 0}}) has four.
Json row(std::initializer_list<std::pair<const std::string, Json>> extra) {
    Json map = {{"id", 1}, {"user_id", "ada"}, {"name", "Budget"}};
    for (const auto &[key, value] : extra) map[key] = value;
    return map;
}

// Table test of Topic::fromMap, which accepts the row's spelling (use_other_sessions) as well as
// the cloud's (useOtherSessions). A missing choice and an unreadable one differ: no key reads as
// true, while NULL or text leaves the choice empty. Text fields drop blank values, and the context
// is cut to 20000 characters.
TEST(TopicRecord, ReadsRowsAndDocumentsWithTheirDefaults) {
    struct Case {
        const char *name;
        Json map;
        std::function<void(const Topic &)> check;
    };
    const Case cases[] = {
        {"choice 1 is true", row({{"use_other_sessions", 1}}), [](const Topic &t) { EXPECT_EQ(t.useOtherSessions, true); }},
        {"choice 0 is false", row({{"use_other_sessions", 0}}), [](const Topic &t) { EXPECT_EQ(t.useOtherSessions, false); }},
        {"choice NULL is unreadable", row({{"use_other_sessions", nullptr}}),
         [](const Topic &t) { EXPECT_EQ(t.useOtherSessions, std::nullopt); }},
        {"no choice key is true", row({}), [](const Topic &t) { EXPECT_EQ(t.useOtherSessions, true); }},
        {"cloud choice text is unreadable", row({{"useOtherSessions", "yes"}}),
         [](const Topic &t) { EXPECT_EQ(t.useOtherSessions, std::nullopt); }},
        {"blank cloud id is none", row({{"firestore_id", "  "}}), [](const Topic &t) { EXPECT_EQ(t.firestoreId, std::nullopt); }},
        {"cloud id keeps its spaces", row({{"firestore_id", " t1 "}}),
         [](const Topic &t) { EXPECT_EQ(t.firestoreId, QStringLiteral(" t1 ")); }},
        {"integer cloud id reads as text", row({{"firestore_id", 42}}), [](const Topic &t) { EXPECT_EQ(t.firestoreId, QStringLiteral("42")); }},
        {"a number in a date field is none", row({{"last_session_date", 1714600000}}),
         [](const Topic &t) { EXPECT_EQ(t.lastSessionDate, std::nullopt); }},
        {"is_shared true and 1 share, isShared is ignored", row({{"is_shared", true}, {"use_other_sessions", 0}}),
         [](const Topic &t) {
             // The map also holds use_other_sessions 0, which on its own reads as false. The empty
             // choice below therefore comes from the share flag overruling the stored value, not
             // from a missing key.
             EXPECT_TRUE(t.isShared);
             EXPECT_EQ(t.useOtherSessions, std::nullopt) << "a shared topic carries no choice";
         }},
        {"cloud isShared ignored", row({{"isShared", true}}), [](const Topic &t) { EXPECT_FALSE(t.isShared); }},
        {"blank context is none", row({{"topic_context", "   "}}), [](const Topic &t) { EXPECT_EQ(t.topicContext, std::nullopt); }},
        {"long context is cut", row({{"topic_context", std::string(25000, 'x')}}),
         [](const Topic &t) { EXPECT_EQ(t.topicContext->size(), 20000); }},
        {"unreadable share meta is none", row({{"share_meta", "{not json"}}), [](const Topic &t) { EXPECT_EQ(t.shareMeta, std::nullopt); }},
        {"owner name from share meta", row({{"share_meta", R"({"owner_display_name":"Bo"})"}}),
         [](const Topic &t) { EXPECT_EQ(t.sharedOwnerName(), QStringLiteral("Bo")); }},
        {"cloud starred", row({{"isStarred", true}}), [](const Topic &t) { EXPECT_TRUE(t.isStarred); }},
    };
    // The trace puts the case's name into a failure message, since the lambdas' own assertions do
    // not say which map they were given.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.check(Topic::fromMap(c.map));
    }
    // Optional fields fall back to a default, but these inputs refuse the whole topic: no name, a
    // name that is a number, no user_id, an id given as text, and a fractional session count. The
    // list loaders rely on the throw to skip one bad row or document and keep the others.
    for (const Json &bad : {Json{{"user_id", "ada"}}, Json{{"user_id", "ada"}, {"name", 3}}, Json{{"name", "x"}},
                            Json{{"user_id", "ada"}, {"name", "x"}, {"id", "7"}}, Json{{"user_id", "ada"}, {"name", "x"}, {"session_count", 1.5}}})
        EXPECT_THROW(Topic::fromMap(bad), TopicReadError) << bad.dump();
}

// Checks the two output forms separately. toMap writes the local row, where an untouched choice is
// left out; toFirestore writes the cloud document, whose exact key order is compared and in which
// a cached overview appears only when its own JSON marks it as uploadable.
TEST(TopicRecord, WritesTheRowAndTheCloudDocumentInTheirOrder) {
    Topic topic = Topic::fromMap(row({{"created_at", "2024-05-02T10:00:00.000"}, {"updated_at", "2024-05-02T10:00:00.000"}}));
    const Json plain = topic.toMap();
    EXPECT_FALSE(plain.contains("use_other_sessions")) << "the default choice leaves the column default";
    Topic::Changes off;
    off.useOtherSessions = false;
    // The zone is one hour ahead of UTC, so 12:00 here must be written as 11:00 with a Z. Writing
    // the local time unchanged would make stamps from devices in different zones compare wrongly.
    off.useOtherSessionsChangedAt = QDateTime(QDate(2024, 5, 2), QTime(12, 0), QTimeZone(3600));
    const Json chosen = topic.copyWith(off).toMap();
    EXPECT_EQ(chosen["use_other_sessions"], 0);
    EXPECT_EQ(chosen["use_other_sessions_changed_at"], "2024-05-02T11:00:00.000Z") << "the stamp is stored in UTC";

    Topic::Changes overview;
    // The bg value inside the overview's JSON decides whether it may leave the device. With
    // "local" the key list below has neither cachedOverview nor its time; the same topic with
    // "uploadable" gains cachedOverview.
    overview.cachedOverview = QStringLiteral("{\"bg\":\"local\"}");
    const Map payload = topic.copyWith(overview).toFirestore();
    EXPECT_EQ(payload.keys(), QStringList({"userId", "name", "description", "color", "iconName", "createdAt", "updatedAt", "sessionCount",
                                           "lastSessionDate", "topicContext", "topicContextUpdatedAt", "dominantSessionType", "isStarred"}));
    // An absent description is sent as an explicit null under its key, so the document has the
    // same fields whether or not the user wrote one.
    EXPECT_TRUE(payload.value(u"description").isNull());
    overview.cachedOverview = QStringLiteral("{\"bg\":\"uploadable\"}");
    EXPECT_TRUE(topic.copyWith(overview).toFirestore().contains(u"cachedOverview")) << "an uploadable overview travels";
}

// Fixture that runs a real TopicController over the store's database and the loopback cloud, with
// its other dependencies scripted in make(). Member order matters: destruction runs backwards, so
// the controller goes first, then the app, and only afterwards the secure storage and the cloud
// that the app points to.
struct Topics : StoreFixture {
    ScopedVirtualClock clock;
    firebase::fake::FakeCloud cloud;
    InMemorySecureStorage storage;
    std::unique_ptr<firebase::FirebaseApp> app;
    // The controller asks for this value through a callback each time it needs it, so assigning it
    // imitates an account switch in the middle of an operation. The Firebase sign-in does not
    // change with it, and path() follows the new value at once.
    QString uid;
    // Also read through a callback, so a test can turn sync on or off under a live controller
    // without calling make() again.
    bool sync = false;
    // One pair for each creation reported by the controller: whether the topic had a context, then
    // whether it was synced. A blank context is reported as false.
    std::vector<std::pair<bool, bool>> created;
    // Parents whose attachments the controller asked to delete, recorded in call order. No files
    // are involved; the tests compare the cloud ids that arrive here.
    std::vector<QString> deletedFileParents;
    std::vector<QString> toasts;
    // Counts calls that hand a confirmed cloud id on to the sessions. Tests compare differences,
    // because earlier uploads in the same test have already raised it.
    int propagations = 0;
    // Set before make(): the controller asks the loopback cloud for the shared list.
    bool sharedList = false;
    CallableService callables;
    std::unique_ptr<TopicController> topics;

    // The order follows the dependencies: the cloud runs before its client options are taken, the
    // secure storage is set before the sign-in, the account has its uid and database before
    // open(), and the callable service knows the app before the first controller is made.
    Topics() {
        EXPECT_NE(cloud.start(), 0);
        app = std::make_unique<firebase::FirebaseApp>(cloud.clientOptions(dir.filePath("cloud-cache")));
        app->auth().setSecureStorage(&storage);
        uid = cloud.createUser("ada@example.com", "secret-pw");
        runTask(app->auth().signInWithEmailAndPassword("ada@example.com", "secret-pw"));
        account->uid = uid;
        account->database = &app->firestore();
        open();
        CallableService::setApp(app.get());
        topics = make();
    }
    // The callable service was handed a plain pointer to the app. A destructor body runs before
    // the members are destroyed, so the pointer is cleared while the app still exists and the next
    // test does not inherit it.
    ~Topics() { CallableService::setApp(nullptr); }
    // The shared list's answers, in both regions the client may ask.
    void answerSharedTopics(firebase::fake::FakeCloud::CallableHandler handler) {
        // The same handler is registered for both regions, so a test gets its answer whichever
        // function the client picks. A handler that counts or records requests sees those of both.
        cloud.setCallable(QStringLiteral("us-central1"), QStringLiteral("getSharedTopics"), handler);
        cloud.setCallable(QStringLiteral("europe-west3"), QStringLiteral("getSharedTopicsEU"), handler);
    }
    // Builds a new controller over the fixture's existing database, cloud and preferences. A
    // second one therefore sees what the first has stored but none of its memory, which is how the
    // tests imitate a later start. The callbacks capture this, so a controller must not outlive
    // the fixture.
    std::unique_ptr<TopicController> make() {
        TopicControllerTwin::Script e;
        e.currentUid = [this] { return uid; };
        e.database = [this]() -> QCoro::Task<SQLite::Database *> { co_return &store->database(); };
        e.cloudSyncEnabled = [this] { return sync; };
        e.cloud = [this](QString) -> firebase::Firestore * { return &app->firestore(); };
        e.showError = [this](QString, QString text) { toasts.push_back(text); };
        e.logTopicCreated = [this](bool context, bool synced) { created.emplace_back(context, synced); };
        e.deleteParentAttachments = [this](QString, QString parent) -> QCoro::Task<void> {
            deletedFileParents.push_back(parent);
            co_return;
        };
        // The queue of cloud deletions still to be done lives in the preferences under a key that
        // ends in the user's id, so accounts do not share it. A key that was never written reads
        // as an empty list.
        e.pendingDeletions = [this](QString user) {
            return preferences->getStringList("pending_topic_cloud_deletions_" + user).value_or(QStringList());
        };
        e.setPendingDeletions = [this](QString user, QStringList ids) { preferences->setStringList("pending_topic_cloud_deletions_" + user, ids); };
        e.knownSessionTypes = [] { return QStringList{QStringLiteral("interview"), QStringLiteral("standup")}; };
        // Counts the call and then passes it to the real store, so tests can check both how often
        // the id was handed on and what that did to the session rows and documents.
        e.propagateConfirmedTopicId = [this](firebase::Firestore *cloud, qint64 topicId, QString cloudId, QString user) -> QCoro::Task<void> {
            ++propagations;
            auto propagating = store->propagateConfirmedTopicId(cloud, topicId, std::move(cloudId), std::move(user));
            co_await std::move(propagating);
        };
        // The flag is looked at once, while the controller is being made. Changing sharedList
        // afterwards has no effect until make() is called again and its result replaces topics.
        if (sharedList)
            e.callFunction = [this](QString name, Value data) -> QCoro::Task<Value> {
                auto calling = callables.callValue(std::move(name), std::move(data));
                co_return co_await std::move(calling);
            };
        return std::make_unique<TopicController>(std::move(e));
    }
    SQLite::Database &db() { return store->database(); }
    // Returns a copy of the list entry with this row id, so it stays valid when a later load
    // rebuilds the list. A missing entry is recorded as a failure, and a default Topic lets the
    // test run on to its next assertion.
    Topic listed(qint64 id) const {
        for (const Topic &t : topics->topics())
            if (t.id == id) return t;
        ADD_FAILURE() << "topic " << id << " is not listed";
        return Topic();
    }
    // Reads one column straight from the table, independent of the controller's list. The result
    // keeps three outcomes apart: the text "no row" when the topic is gone, null for SQL NULL, and
    // otherwise an integer or text. The column name is joined into the statement because SQL
    // cannot bind a name, while the id is bound.
    Json topicColumn(qint64 id, const char *column) {
        SQLite::Statement q(db(), std::string("SELECT ") + column + " FROM topics WHERE id = ?");
        q.bind(1, static_cast<int64_t>(id));
        if (!q.executeStep()) return "no row";
        if (q.getColumn(0).isNull()) return nullptr;
        if (q.getColumn(0).isInteger()) return q.getColumn(0).getInt64();
        return q.getColumn(0).getString();
    }
    QString path(const QString &rest) const { return "users/" + uid + "/" + rest; }
    std::optional<Map> cloudTopic(const QString &id) const { return cloud.document("(default)", path("topics/" + id)); }
    // Creates a topic through the controller with fixed colour and icon and with the use of other
    // sessions switched on, the default choice. It runs the task to its end, so with sync on the
    // returned topic already carries its cloud id.
    Topic create(const QString &name, std::optional<QString> context = std::nullopt) {
        std::optional<Topic> made = runTask(topics->createTopic(name, std::nullopt, QStringLiteral("fde68a"), QStringLiteral("57559"), context, true));
        EXPECT_TRUE(made);
        return made.value_or(Topic());
    }
    // Writes the session row directly, so no topic statistics and no cloud document change with
    // it. Without a topicId the column is bound to NULL. An orgId marks the session as filed under
    // a team's topic, which the controller's own deletes must leave alone.
    qint64 insertSession(const QString &cloudId, std::optional<qint64> topicId, const char *orgId = nullptr) {
        SQLite::Statement insert(db(), "INSERT INTO sessions(user_id, firestore_id, date, duration, title, transcript, topic_id, topic_org_id) "
                                       "VALUES (?, ?, '2024-05-01T10:00:00', 20, 'S', 'words', ?, ?)");
        insert.bind(1, uid.toStdString());
        insert.bind(2, cloudId.toStdString());
        if (topicId) insert.bind(3, static_cast<int64_t>(*topicId));
        else insert.bind(3);
        if (orgId) insert.bind(4, orgId);
        else insert.bind(4);
        insert.exec();
        return db().getLastInsertRowid();
    }
    // Adds one chat row to the local table only. A topic without a row id would be stored as -1,
    // under no real topic, instead of stopping the test here.
    void insertChat(const std::optional<qint64> &topicId, const char *id) {
        SQLite::Statement insert(db(), "INSERT INTO topic_chat_items(id, topic_id, sender, message, timestamp, source) "
                                       "VALUES (?, ?, 'user', 'What is open?', '2024-05-01T10:00:00.000', 'topic')");
        insert.bind(1, id);
        insert.bind(2, static_cast<int64_t>(topicId.value_or(-1)));
        insert.exec();
    }
    // Sorted by id so that tests can compare the whole list regardless of the order of insertion.
    QStringList chatIds() {
        QStringList ids;
        SQLite::Statement q(db(), "SELECT id FROM topic_chat_items ORDER BY id");
        while (q.executeStep()) ids << QString::fromStdString(q.getColumn(0).getString());
        return ids;
    }
};

// One damaged row must not empty the list. Both topics are made normally, and then one is spoiled
// behind the controller's back.
TEST(TopicLocalList, AnUnreadableRowIsSkippedAndTheOthersStay) {
    ScopedLogCapture logs;
    Topics f;
    f.create(QStringLiteral("Budget"));
    f.create(QStringLiteral("Hiring"));
    // SQLite keeps text that it cannot turn into a number even in an integer column, so the row
    // holds a count that Topic::fromMap refuses. The reload has to catch that for this row alone
    // and log it.
    f.db().exec("UPDATE topics SET session_count = 'many' WHERE name = 'Hiring'");
    runTask(f.topics->loadTopics());
    ASSERT_EQ(f.topics->topics().size(), 1u);
    EXPECT_EQ(f.topics->topics()[0].name, QStringLiteral("Budget"));
    EXPECT_TRUE(logs->contains(QStringLiteral("Skipped unreadable topic row")));
}

TEST(TopicLocalList, CreateEditAndPinWithSyncOff) {
    Topics f;
    // A context of three spaces goes in, and the checks below follow it to each place where it
    // could leak through: the column is NULL and the creation is reported without a context.
    const Topic budget = f.create(QStringLiteral("Budget"), QStringLiteral("   "));
    ASSERT_TRUE(budget.id);
    EXPECT_EQ(budget.syncDocId, std::nullopt) << "sync off reserves no cloud id";
    EXPECT_EQ(f.topicColumn(*budget.id, "topic_context"), nullptr) << "a blank context is none";
    EXPECT_EQ(f.topicColumn(*budget.id, "use_other_sessions"), 1);
    EXPECT_EQ(f.created, (std::vector<std::pair<bool, bool>>{{false, false}}));
    const Topic roadmap = f.create(QStringLiteral("Roadmap"));
    EXPECT_EQ(f.topics->topics().front().name, QStringLiteral("Roadmap")) << "a new topic shows first";

    // A second create while one runs (here while its document is written) makes nothing.
    f.sync = true;
    // The task starts running when the call is made and returns at its first wait, so the first
    // creation is already under way when the second is asked for. The second must answer with no
    // topic, and the first must still finish normally.
    auto first = f.topics->createTopic(QStringLiteral("One"), std::nullopt, std::nullopt, std::nullopt, std::nullopt, false);
    EXPECT_EQ(runTask(f.topics->createTopic(QStringLiteral("Two"), std::nullopt, std::nullopt, std::nullopt, std::nullopt, true)), std::nullopt);
    const std::optional<Topic> one = runTask(std::move(first));
    ASSERT_TRUE(one);
    f.sync = false;
    // The last argument of this creation was false. Unlike the default, an explicit "no" is stored
    // with a time stamp, because it has to be comparable with a choice made on another device.
    EXPECT_EQ(f.topicColumn(*one->id, "use_other_sessions"), 0);
    EXPECT_NE(f.topicColumn(*one->id, "use_other_sessions_changed_at"), nullptr);

    // A colour alone keeps the last activity; a rename moves it.
    f.clock->advance(std::chrono::minutes(5));
    TopicController::TopicEdit colour;
    colour.color = QStringLiteral("123456");
    EXPECT_TRUE(runTask(f.topics->updateTopic(budget, colour)));
    EXPECT_EQ(f.topicColumn(*budget.id, "updated_at"), topic_forms::rowDate(budget.updatedAt).toStdString());
    TopicController::TopicEdit rename;
    rename.name = QStringLiteral("Budgets");
    rename.newTopicContext = QStringLiteral(" Quarterly budget reviews ");
    // The rename starts from the current list entry, not from the budget made at the top, so the
    // topic handed in already carries the new colour. The edit names only the name and the
    // context, and the context loses its outer spaces on the way to the row.
    EXPECT_TRUE(runTask(f.topics->updateTopic(f.listed(*budget.id), rename)));
    EXPECT_EQ(f.topicColumn(*budget.id, "name"), "Budgets");
    EXPECT_EQ(f.topicColumn(*budget.id, "color"), "123456") << "an edit keeps what it does not name";
    EXPECT_EQ(f.topicColumn(*budget.id, "topic_context"), "Quarterly budget reviews");
    EXPECT_NE(f.topicColumn(*budget.id, "updated_at"), topic_forms::rowDate(budget.updatedAt).toStdString());

    runTask(f.topics->toggleTopicPin(roadmap));
    EXPECT_EQ(f.topicColumn(*roadmap.id, "is_starred"), 1);
    // The enum value is pinned but the text stored in the user's cloud document is "starred". That
    // text is what a later controller must map back, so changing one side alone would lose the
    // saved order.
    runTask(f.topics->setSortType(TopicSortType::pinned));
    EXPECT_EQ(f.topics->topics().front().name, QStringLiteral("Roadmap"));
    EXPECT_EQ(f.cloud.document("(default)", "users/" + f.uid)->value(u"preferredTopicSort"), Value("starred"));
    // The new controller has no order in memory, and it gets the pinned one during its first load.
    std::unique_ptr<TopicController> later = f.make();
    runTask(later->loadTopics());
    EXPECT_EQ(later->sortType(), TopicSortType::pinned) << "the stored order is read back";
}

// The new order shows at once; the choice is stored on the event loop's next turn, and only for
// the account that made it.
TEST(TopicLocalList, ANewOrderShowsAtOnceAndIsStoredAfterwardsOnlyForTheAccountThatChoseIt) {
    // Gives a null Value both when the user has no document and when the document has no sort key,
    // so the test can compare with Value() without looking into a document that may not exist.
    const auto storedSort = [](const Topics &f, const QString &uid) {
        const std::optional<firebase::Map> user = f.cloud.document("(default)", "users/" + uid);
        return user && user->contains(u"preferredTopicSort") ? user->value(u"preferredTopicSort") : Value();
    };
    for (const bool switchAccount : {false, true}) {
        SCOPED_TRACE(switchAccount ? "another account signed in meanwhile" : "the same account");
        Topics f;
        f.create(QStringLiteral("Budget"));
        const QString chooser = f.uid;
        // The task is held, not awaited. The call runs up to its first wait, by which time
        // sortType() must already give the new order while the cloud has nothing yet.
        QCoro::Task<void> choosing = f.topics->setSortType(TopicSortType::nameAZ);
        EXPECT_EQ(f.topics->sortType(), TopicSortType::nameAZ);
        EXPECT_TRUE(storedSort(f, chooser).isNull()) << "nothing is written before the new order is shown";
        // The switch falls between showing the order and storing it. When the task resumes it has
        // to notice that the account differs from the one that chose, and write nothing to the
        // chooser's document.
        if (switchAccount) f.uid = QStringLiteral("someone-else");
        runTask(std::move(choosing));
        EXPECT_EQ(storedSort(f, chooser), switchAccount ? Value() : Value("nameAZ"));
    }
}

// Two sessions point to the same topic, one the user's own and one marked with an organisation.
// Deleting the topic clears the link of the first, whose row stays, and leaves the second pointing
// to the old id.
TEST(TopicLocalList, DeletingUnfilesOwnSessionsAndRemovesTheFiles) {
    Topics f;
    const Topic budget = f.create(QStringLiteral("Budget"));
    const qint64 mine = f.insertSession("s1", budget.id);
    const qint64 team = f.insertSession("s2", budget.id, "org");
    EXPECT_TRUE(runTask(f.topics->deleteTopic(budget)));
    EXPECT_EQ(f.topicColumn(*budget.id, "name"), "no row");
    EXPECT_TRUE(f.db().execAndGet("SELECT topic_id FROM sessions WHERE id = " + std::to_string(mine)).isNull());
    EXPECT_EQ(f.db().execAndGet("SELECT topic_id FROM sessions WHERE id = " + std::to_string(team)).getInt64(), *budget.id)
        << "team sessions are not touched";
    EXPECT_TRUE(f.topics->topics().empty());
}

// The schema's ties from a topic to its chat and its filed sessions are not enforced by the
// connection: each way a topic row goes (deleted here, or gone from the cloud at a load or through
// the listener) takes its chat rows with it and unfiles its sessions, and only its own.
TEST(TopicLocalList, ATopicRowThatGoesTakesItsChatRows) {
    // Each case supplies its own way of making the topic disappear and shares the setup and the
    // checks. The sync flag is part of the case because the two cloud routes need a topic that has
    // a document.
    struct Case {
        const char *name;
        bool sync;
        std::function<void(Topics &, const Topic &)> remove;
    };
    const Case cases[] = {
        {"deleted here", false, [](Topics &f, const Topic &t) { EXPECT_TRUE(runTask(f.topics->deleteTopic(t))); }},
        {"gone from the cloud at a server load", true,
         [](Topics &f, const Topic &t) {
             f.cloud.removeDocument("(default)", f.path("topics/" + *t.firestoreId));
             // The argument asks for a server read. A plain load may be answered from the cache,
             // and a topic missing there is no proof that it was deleted, so the row would stay.
             runTask(f.topics->loadTopics(true));
         }},
        {"gone from the cloud through the listener", true,
         [](Topics &f, const Topic &t) {
             runTask(f.topics->loadTopics());
             // The listener has to be running before the document is removed; otherwise the wait
             // below could not show that the listener, and not a load, deleted the row. One entry
             // then remains, Hiring.
             ASSERT_TRUE(f.topics->isListening());
             f.cloud.removeDocument("(default)", f.path("topics/" + *t.firestoreId));
             f.app->firestore().refreshNow();
             ASSERT_TRUE(spinUntil([&] { return f.topics->topics().size() == 1; }));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Topics f;
        f.sync = c.sync;
        const Topic budget = f.create(QStringLiteral("Budget"));
        const Topic hiring = f.create(QStringLiteral("Hiring"));
        // With sync on both topics must have a cloud id and with sync off none. This also guards
        // the removal steps above, which dereference the id.
        ASSERT_EQ(budget.firestoreId.has_value(), c.sync);
        f.insertChat(budget.id, "b1");
        f.insertChat(budget.id, "b2");
        f.insertChat(hiring.id, "h1");
        const qint64 filed = f.insertSession("s1", budget.id);
        const qint64 elsewhere = f.insertSession("s2", hiring.id);
        c.remove(f, budget);
        EXPECT_EQ(f.topicColumn(*budget.id, "name"), "no row");
        EXPECT_EQ(f.chatIds(), QStringList{"h1"});
        // A session that is gone and a session with no topic both give an empty result. What the
        // check needs is that the filed session no longer points to the deleted topic while the
        // other one still points to Hiring.
        const auto sessionTopic = [&f](qint64 session) {
            SQLite::Statement q(f.db(), "SELECT topic_id FROM sessions WHERE id = ?");
            q.bind(1, static_cast<int64_t>(session));
            return q.executeStep() && !q.getColumn(0).isNull() ? std::optional<qint64>(q.getColumn(0).getInt64()) : std::nullopt;
        };
        EXPECT_EQ(sessionTopic(filed), std::nullopt);
        EXPECT_EQ(sessionTopic(elsewhere), hiring.id);
    }
}

// The delete is the signed-in account's: a topic of the account signed in before (a list entry
// still held when the account changed) keeps its row, its chat and its filed sessions.
TEST(TopicLocalList, ADeleteTouchesOnlyTheSignedInAccountsRows) {
    Topics f;
    const Topic budget = f.create(QStringLiteral("Budget"));
    const qint64 filed = f.insertSession("s1", budget.id);
    f.insertChat(budget.id, "b1");
    // The budget object is still held and still names the first user, as a list entry would after
    // an account change. The delete must compare it with the account signed in now and leave the
    // topic's row, chat and sessions alone.
    f.uid = QStringLiteral("bob");
    runTask(f.topics->deleteTopic(budget));
    EXPECT_EQ(f.topicColumn(*budget.id, "name"), "Budget");
    EXPECT_EQ(f.chatIds(), QStringList{"b1"});
    EXPECT_EQ(f.db().execAndGet("SELECT topic_id FROM sessions WHERE id = " + std::to_string(filed)).getInt64(), *budget.id);
}

// With sync on a creation has two stages: an id is reserved in sync_doc_id, the document is
// written under it, and the same id is then confirmed in firestore_id. Equal columns mean that the
// topic has been through both.
TEST(TopicCloudWrites, ACreateWithSyncOnLandsUnderItsReservedIdAndIsConfirmed) {
    Topics f;
    f.sync = true;
    const Topic roadmap = f.create(QStringLiteral("Roadmap"));
    ASSERT_TRUE(roadmap.firestoreId);
    // The anchors cover the whole text, so the id must be exactly 20 letters or digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\A[A-Za-z0-9]{20}\\z")).match(*roadmap.firestoreId).hasMatch());
    EXPECT_EQ(f.topicColumn(*roadmap.id, "firestore_id"), f.topicColumn(*roadmap.id, "sync_doc_id"));
    const std::optional<Map> document = f.cloudTopic(*roadmap.firestoreId);
    ASSERT_TRUE(document);
    // The key list is compared exactly. A topic with the default choice and no overview must not
    // send either field, since an extra key here could be taken by other devices for a deliberate
    // choice.
    EXPECT_EQ(document->keys(), QStringList({"userId", "name", "description", "color", "iconName", "createdAt", "updatedAt", "sessionCount",
                                             "lastSessionDate", "topicContext", "topicContextUpdatedAt", "dominantSessionType", "isStarred"}));
    EXPECT_EQ(document->value(u"color"), Value("fde68a"));
    EXPECT_EQ(f.created, (std::vector<std::pair<bool, bool>>{{false, true}}));
}

// The three session documents exist only in the cloud, with no local rows, so the result shows
// that the delete finds them by their topicId there. Only the one with this topic and no
// topicOrgId loses its link.
TEST(TopicCloudWrites, ADeleteWithSyncOnUnfilesTheSessionDocumentsOfThatTopicOnly) {
    Topics f;
    f.sync = true;
    const Topic budget = f.create(QStringLiteral("Budget"));
    ASSERT_TRUE(budget.firestoreId);
    f.cloud.putDocument("(default)", f.path("sessions/a"), Map{{"topicId", Value(*budget.firestoreId)}});
    f.cloud.putDocument("(default)", f.path("sessions/team"),
                        Map{{"topicId", Value(*budget.firestoreId)}, {"topicOrgId", Value("org")}});
    f.cloud.putDocument("(default)", f.path("sessions/other"), Map{{"topicId", Value("another")}});
    EXPECT_TRUE(runTask(f.topics->deleteTopic(budget)));
    EXPECT_EQ(f.cloudTopic(*budget.firestoreId), std::nullopt);
    EXPECT_TRUE(f.cloud.document("(default)", f.path("sessions/a"))->value(u"topicId").isNull());
    EXPECT_EQ(f.cloud.document("(default)", f.path("sessions/team"))->value(u"topicId"), Value(*budget.firestoreId));
    EXPECT_EQ(f.cloud.document("(default)", f.path("sessions/other"))->value(u"topicId"), Value("another"));
    EXPECT_EQ(f.deletedFileParents, std::vector<QString>{*budget.firestoreId});
}

// A regenerated overview is cached through the controller's own edit: the cloud topic carries it
// only when it was made from sessions that may go there. A full overview made while sync was off
// stays on the device even when sync is on by the time it is stored.
TEST(TopicCloudWrites, ARegeneratedOverviewReachesTheCloudTopicOnlyWhenItIsUploadable) {
    // A fixed model answer for the scripted gateway. It has to be a complete overview that the
    // service accepts, because a refused answer would leave nothing to cache.
    const QString answer = QStringLiteral(
        R"({"topicName":"Budget","sessionType":"business_meetings","overviewParagraphs":["Budget review."],)"
        R"("insightSections":[],"metadata":{"sessionCount":1,"insightsEnabled":true},"prepNote":null})");
    for (const bool uploadable : {true, false}) {
        SCOPED_TRACE(uploadable ? "uploadable" : "full");
        Topics f;
        f.sync = true;
        const Topic budget = f.create(QStringLiteral("Budget"));
        ASSERT_TRUE(budget.firestoreId);
        ASSERT_TRUE(f.cloudTopic(*budget.firestoreId));

        ScriptedOverviewGateway gateway;
        gateway.answer = answer;
        // The gateway's sync flag describes the conditions under which the overview is made, while
        // f.sync stays on for storing it. Keeping the two apart shows that the marker inside the
        // overview decides the upload and not the current setting.
        gateway.cloudSync = uploadable;
        gateway.contextSessions = {Json{{"id", 1}, {"title", "Weekly sync"}, {"date", "2026-12-20T10:00:00.000"},
                                        {"session_type", "business_meetings"}, {"recap", "## Overview\nBudget review."}}};
        TopicOverviewServiceTwin::Script env = gateway.environment();
        // The service works on the controller's live list and loads, so the topic it finds by
        // cloud id is the one the controller later edits.
        env.topics = [&f] { return f.topics->topics(); };
        env.loadTopics = [&f] { return f.topics->loadTopics(); };
        // As the App stores it: the controller's edit of the cached overview and its time.
        env.storeOverview = [&f](Topic topic, QString json, QDateTime time) -> QCoro::Task<bool> {
            // The edit names only the overview and its time, and updateTopic keeps the fields an
            // edit leaves out. The row receives both in either case; the filter applies to what
            // goes into the cloud document.
            TopicController::TopicEdit edit;
            edit.cachedOverview = std::move(json);
            edit.overviewUpdatedAt = std::move(time);
            return f.topics->updateTopic(std::move(topic), std::move(edit));
        };
        TopicOverviewService service(std::move(env));
        const std::optional<Topic> cached = runTask(service.regenerateAndCache(budget.firestoreId, std::nullopt));
        ASSERT_TRUE(cached);
        ASSERT_TRUE(cached->cachedOverview);
        // The service writes the bg marker as the last field of the JSON. Comparing the result
        // with the loop's flag covers both directions: the marker is there when uploadable and not
        // there when the overview is full.
        EXPECT_EQ(cached->cachedOverview->endsWith(QStringLiteral(R"("bg":"uploadable"})")), uploadable);
        EXPECT_EQ(f.topicColumn(*budget.id, "cached_overview"), cached->cachedOverview->toStdString()) << "the row keeps it either way";

        const std::optional<Map> document = f.cloudTopic(*budget.firestoreId);
        ASSERT_TRUE(document);
        if (uploadable) {
            EXPECT_EQ(document->value(u"cachedOverview"), Value(*cached->cachedOverview));
            EXPECT_TRUE(document->contains(u"overviewUpdatedAt"));
            ASSERT_TRUE(TopicOverviewResponse::tryParse(document->value(u"cachedOverview").toString()));
        } else {
            // The time is held back together with the text. A document with a time but no overview
            // would tell other devices of an overview they cannot read.
            EXPECT_FALSE(document->contains(u"cachedOverview"));
            EXPECT_FALSE(document->contains(u"overviewUpdatedAt"));
        }
    }
}

// Deleting with sync off splits the work. The row and the files go at once, while the cloud id is
// kept in the preferences' pending list until a load with sync on can delete the document.
TEST(TopicCloudWrites, ADeleteWithSyncOffDeletesTheDocumentAtTheNextCloudLoad) {
    Topics f;
    f.sync = true;
    const Topic budget = f.create(QStringLiteral("Budget"));
    ASSERT_TRUE(budget.firestoreId);
    f.sync = false;
    EXPECT_TRUE(runTask(f.topics->deleteTopic(budget)));
    EXPECT_TRUE(f.cloudTopic(*budget.firestoreId)) << "sync off leaves the document for now";
    EXPECT_EQ(f.deletedFileParents, std::vector<QString>{*budget.firestoreId}) << "the files go at once";
    f.sync = true;
    // The load has to work off the pending list before it takes in the cloud's documents. If it
    // merged first, the deleted topic's document would become a new row. Once done, the id has to
    // leave the list, which the last check looks at.
    runTask(f.topics->loadTopics());
    EXPECT_EQ(f.cloudTopic(*budget.firestoreId), std::nullopt);
    EXPECT_TRUE(f.topics->topics().empty()) << "the topic never comes back";
    EXPECT_TRUE(f.preferences->getStringList("pending_topic_cloud_deletions_" + f.uid).value_or(QStringList()).isEmpty());
}

// A deleted topic's chat documents (`chat_items` under the topic) go with it, before the topic
// document, whether the delete reaches the cloud at once or at the next load after sync was off;
// another topic's chat stays.
TEST(TopicCloudWrites, ADeleteTakesTheTopicsCloudChatBeforeItsDocument) {
    // The same expectations run over both routes: the direct delete and the pending one finished
    // by a later load. In Firestore deleting a document does not delete its subcollections, so the
    // chat has to be removed explicitly.
    for (const bool syncOffAtDelete : {false, true}) {
        SCOPED_TRACE(syncOffAtDelete ? "sync off at the delete, on at the next load" : "sync on");
        Topics f;
        f.sync = true;
        const Topic budget = f.create(QStringLiteral("Budget"));
        const Topic hiring = f.create(QStringLiteral("Hiring"));
        ASSERT_TRUE(budget.firestoreId && hiring.firestoreId);
        const QString topicPath = f.path("topics/" + *budget.firestoreId);
        const QStringList chat{topicPath + "/chat_items/c1", topicPath + "/chat_items/c2", topicPath + "/chat_items/c3"};
        for (const QString &item : chat) f.cloud.putDocument("(default)", item, Map{{"sender", Value("user")}, {"message", Value("Hi")}});
        const QString kept = f.path("topics/" + *hiring.firestoreId + "/chat_items/k1");
        f.cloud.putDocument("(default)", kept, Map{{"sender", Value("user")}, {"message", Value("Hi")}});
        QStringList deleted;
        // Records the paths of removed documents in order; a write with an old state and no new
        // one is a removal. Final states alone could not show that the chat went before the topic.
        f.cloud.setWriteObserver([&](const QString &, const QString &path, const std::optional<Map> &before, const std::optional<Map> &after) {
            if (before && !after) deleted << path;
        });

        f.sync = !syncOffAtDelete;
        EXPECT_TRUE(runTask(f.topics->deleteTopic(budget)));
        if (syncOffAtDelete) {
            EXPECT_TRUE(deleted.isEmpty()) << "sync off writes nothing to the cloud";
            f.sync = true;
            runTask(f.topics->loadTopics());
        }
        for (const QString &item : chat) EXPECT_FALSE(f.cloud.document("(default)", item)) << item.toStdString();
        EXPECT_FALSE(f.cloudTopic(*budget.firestoreId));
        EXPECT_TRUE(f.cloud.document("(default)", kept)) << "another topic's chat stays";
        // Three chat documents and the topic make four removals. If the topic went first and the
        // work then stopped, its chat would be left without a parent that leads back to it.
        ASSERT_EQ(deleted.size(), 4);
        EXPECT_EQ(deleted.back(), topicPath) << "the topic document goes last";
        // The observer holds a reference to the deleted list, which is destroyed before the
        // fixture. Taking it off here keeps the cloud from calling into a list that no longer
        // exists while the fixture shuts down.
        f.cloud.setWriteObserver(nullptr);
    }
}

// A topic made offline has no cloud id, so its sessions cannot name it in the cloud. After the
// upload the id has to reach four places: the topic's row, the list, the session's row and the
// session's document.
TEST(TopicUpload, TopicsMadeWithSyncOffReachTheCloudOnceAndTheirSessionsLearnTheId) {
    ScopedLogCapture logs;
    Topics f;
    const Topic budget = f.create(QStringLiteral("Budget"));
    const Topic hiring = f.create(QStringLiteral("Hiring"));
    // The session's firestore_id "s1" ties the local row to the document put into the cloud below,
    // which has no topicId until the upload hands it over.
    const qint64 session = f.insertSession("s1", budget.id);
    f.cloud.putDocument("(default)", f.path("sessions/s1"), Map{{"title", Value("S")}});
    f.sync = true;
    runTask(f.topics->loadTopics());
    ASSERT_TRUE(spinUntil([&] { return f.topicColumn(*hiring.id, "firestore_id") != ""; }));
    for (const Topic &t : {budget, hiring}) {
        const Json cloudId = f.topicColumn(*t.id, "firestore_id");
        ASSERT_TRUE(cloudId.is_string());
        EXPECT_EQ(cloudId, f.topicColumn(*t.id, "sync_doc_id"));
        EXPECT_EQ(cloudId.get<std::string>().size(), 20u);
        EXPECT_TRUE(f.cloudTopic(QString::fromStdString(cloudId.get<std::string>())));
        EXPECT_EQ(f.listed(*t.id).firestoreId, QString::fromStdString(cloudId.get<std::string>())) << "the list learns the id";
    }
    const Json budgetId = f.topicColumn(*budget.id, "firestore_id");
    EXPECT_EQ(f.db().execAndGet("SELECT topic_firestore_id FROM sessions WHERE id = " + std::to_string(session)).getString(),
              budgetId.get<std::string>());
    EXPECT_EQ(f.cloud.document("(default)", f.path("sessions/s1"))->value(u"topicId"), Value(QString::fromStdString(budgetId.get<std::string>())));

    // Racing runs over a reserved row write one document and confirm it once; the run that lost the
    // confirmation still hands the id to the sessions.
    f.sync = false;
    const Topic roadmap = f.create(QStringLiteral("Roadmap"));
    f.sync = true;
    // The two uploads above have already raised the counter, so only the growth from here on
    // belongs to the race.
    const int before = f.propagations;
    // Both runs are started before either is awaited, so they overlap on the same row. They must
    // use the one id in sync_doc_id; if each drew its own id, the topic would end up with two
    // documents.
    auto a = f.topics->syncLocalOnlyTopicCandidate(&f.app->firestore(), *roadmap.id, f.uid);
    auto b = f.topics->syncLocalOnlyTopicCandidate(&f.app->firestore(), *roadmap.id, f.uid);
    runTask(std::move(a));
    runTask(std::move(b));
    EXPECT_TRUE(f.topicColumn(*roadmap.id, "firestore_id").is_string());
    EXPECT_EQ(f.topicColumn(*roadmap.id, "firestore_id"), f.topicColumn(*roadmap.id, "sync_doc_id"));
    ASSERT_TRUE(logs->contains(QStringLiteral("already stamped by another uploader")));
    EXPECT_EQ(f.propagations - before, 3) << "the winner propagates twice, the other run once";
}

// Smallest document that reads as a topic, with one time for both creation and update.
// 1'700'000'000'000 ms is 2023-11-14 at 22:13:20 UTC, and adding 100'000 gives a topic 100 seconds
// newer. The documents lie under the signed-in user's path, whatever the userId field says.
Map topicDocument(const char *name, qint64 updatedMs) {
    return Map{{"userId", Value("u")}, {"name", Value(name)}, {"createdAt", Value(firebase::Timestamp::fromMilliseconds(updatedMs))},
               {"updatedAt", Value(firebase::Timestamp::fromMilliseconds(updatedMs))}, {"sessionCount", Value(qint64(1))}};
}

TEST(TopicCloudLoad, OwnDocumentsBecomeRowsOnceAndOnlyACompleteServerReadPrunes) {
    ScopedLogCapture logs;
    Topics f;
    f.sync = true;
    f.cloud.putDocument("(default)", f.path("topics/doc-a"), topicDocument("Alpha", 1'700'000'000'000));
    f.cloud.putDocument("(default)", f.path("topics/doc-b"), topicDocument("Beta", 1'700'000'100'000));
    // Starts from a good document and replaces only the name with a number, which Topic::fromMap
    // refuses. The load then has to log doc-bad and still list Alpha, Beta and Gamma.
    Map bad = topicDocument("x", 1'700'000'200'000);
    bad.set("name", Value(qint64(3)));
    f.cloud.putDocument("(default)", f.path("topics/doc-bad"), bad);
    f.cloud.putDocument("(default)", f.path("topics/doc-c"), topicDocument("Gamma", 1'700'000'300'000));
    runTask(f.topics->loadTopics());
    ASSERT_EQ(f.topics->topics().size(), 3u) << "a bad document leaves the others";
    EXPECT_TRUE(logs->contains(QStringLiteral("Skipped unreadable topic document doc-bad")));
    for (const Topic &t : f.topics->topics()) {
        EXPECT_EQ(t.firestoreId, t.syncDocId);
        EXPECT_EQ(f.topicColumn(*t.id, "firestore_id"), f.topicColumn(*t.id, "sync_doc_id"));
    }
    runTask(f.topics->loadTopics());
    EXPECT_EQ(f.db().execAndGet("SELECT COUNT(*) FROM topics").getInt(), 3) << "a second load adds no rows";

    // A row whose document is missing from a cache read stays; a complete server read deletes it.
    f.db().exec(("INSERT INTO topics(user_id, firestore_id, sync_doc_id, name, created_at, updated_at) VALUES ('" + f.uid.toStdString() +
                 "', 'gone', 'gone', 'Gone', '2024-01-01T10:00:00', '2024-01-01T10:00:00')"));
    runTask(f.topics->loadTopics());
    EXPECT_TRUE(logs->contains(QStringLiteral("Skipped pruning own topic")));
    EXPECT_EQ(f.db().execAndGet("SELECT COUNT(*) FROM topics WHERE firestore_id = 'gone'").getInt(), 1) << "a cache read deletes nothing";
    EXPECT_TRUE(f.deletedFileParents.empty());
    // Only this load asks for the server's complete answer, so only now does the missing document
    // count as deleted. The row goes, and its attachments are released under the same cloud id.
    runTask(f.topics->loadTopics(true));
    EXPECT_EQ(f.db().execAndGet("SELECT COUNT(*) FROM topics WHERE firestore_id = 'gone'").getInt(), 0);
    EXPECT_EQ(f.deletedFileParents, std::vector<QString>{QStringLiteral("gone")});
    EXPECT_EQ(f.topics->topics().size(), 3u);
}

// An unreachable server together with an empty cache looks like an account without topics. Pruning
// on that evidence would delete the user's confirmed topics, so the load must keep both rows and
// log why.
TEST(TopicCloudLoad, AFailedServerReadWithAnEmptyCacheKeepsConfirmedTopics) {
    ScopedLogCapture logs;
    Topics f;
    f.db().exec(("INSERT INTO topics(user_id, firestore_id, sync_doc_id, name, created_at, updated_at) VALUES ('" + f.uid.toStdString() +
                 "', 'kept', 'kept', 'Kept', '2024-01-01T10:00:00', '2024-01-01T10:00:00')"));
    // Made while sync is still off, so this topic has no cloud id. The test thus covers a
    // confirmed row and an unconfirmed one, two in all.
    f.create(QStringLiteral("Local"));
    f.sync = true;
    firebase::fake::Fault fault;
    // Matches the path of Firestore's query request, so the listing of topics fails while other
    // kinds of request stay untouched.
    fault.pathContains = QStringLiteral(":runQuery");
    fault.times = -1;
    f.cloud.addFault(fault);
    runTask(f.topics->loadTopics());
    EXPECT_TRUE(logs->contains(QStringLiteral("Own topics server fetch failed (offline or timeout)")));
    EXPECT_TRUE(logs->contains(QStringLiteral("Skipped pruning own topic")));
    EXPECT_EQ(f.db().execAndGet("SELECT COUNT(*) FROM topics").getInt(), 2);
    EXPECT_EQ(f.topics->topics().size(), 2u);
}

// Builds one entry of the shared list as the callable returns it. A null ownerId leaves the key
// out altogether, which is different from sending an empty text.
Map sharedEntry(const char *topicId, const char *ownerId, Map data) {
    Map entry{{"topicId", Value(topicId)}, {"data", Value(std::move(data))}, {"shareMeta", Value(Map{{"ownerName", Value("Bob")}})}};
    if (ownerId) entry.set("ownerId", Value(ownerId));
    return entry;
}

TEST(SharedTopicList, ConvertsEntriesAndFlagsAnswersOfTheWrongShape) {
    // The three dates take three forms, and only a positive number of milliseconds counts: 0 and
    // text become null, while 1'714'644'000'000 is 2024-05-02 at 10:00 UTC and is written as a
    // local row date.
    const Map data{{"name", Value("Plans")}, {"createdAt", Value(qint64(0))}, {"updatedAt", Value("2024-05-02T10:00:00")},
                   {"lastSessionDate", Value(qint64(1'714'644'000'000))}, {"sessionCount", Value(qint64(4))}};
    const Value answer(Map{{"partial", Value(true)},
                           {"topics", Value(firebase::Array{Value(sharedEntry("t1", "bob", data)), Value(sharedEntry("t2", nullptr, data)),
                                                            Value(sharedEntry("  ", "bob", data))})}});
    const shared_topic_list::Answer read = shared_topic_list::read(answer);
    EXPECT_TRUE(read.partial);
    EXPECT_EQ(read.failure, std::nullopt);
    ASSERT_EQ(read.entries.size(), 1u) << "entries without an owner or with a blank id are skipped";
    EXPECT_EQ(read.entries[0].first, QStringLiteral("t1"));
    Json map = read.entries[0].second;
    EXPECT_TRUE(map["createdAt"].is_null()) << "0 is no date";
    EXPECT_TRUE(map["updatedAt"].is_null()) << "text is no date in this list";
    EXPECT_EQ(map["lastSessionDate"], topic_forms::rowDate(QDateTime::fromMSecsSinceEpoch(1'714'644'000'000).toLocalTime()).toStdString());
    // The entry comes back without the fields that tie it to a local row. The caller adds the
    // cloud id and the user who is viewing, and without user_id Topic::fromMap would throw. The
    // owner stays separate: user_id is ada while ownerId is bob.
    map["firestore_id"] = "t1";
    map["user_id"] = "ada";
    const Topic topic = Topic::fromMap(map);
    EXPECT_TRUE(topic.isShared);
    EXPECT_EQ(topic.ownerId, QStringLiteral("bob"));
    EXPECT_EQ(topic.sharedOwnerName(), QStringLiteral("Bob"));
    EXPECT_EQ(topic.sessionCount, 4);
    EXPECT_EQ(topic.useOtherSessions, std::nullopt) << "a shared topic carries no choice";

    // Each of these marks the answer as failed: no map at all, topics that is no list, a list with
    // a number in it, and a topicId that is no text. Compare the skipped entries above: a blank id
    // or a missing owner drops one entry without failing the answer.
    const Value wrong[] = {Value("text"), Value(Map{{"topics", Value("nope")}}),
                           Value(Map{{"topics", Value(firebase::Array{Value(sharedEntry("t1", "bob", data)), Value(qint64(3))})}}),
                           Value(Map{{"topics", Value(firebase::Array{Value(Map{{"topicId", Value(qint64(5))}, {"ownerId", Value("bob")},
                                                                                 {"data", Value(data)}})})}})};
    for (const Value &bad : wrong) {
        const shared_topic_list::Answer failed = shared_topic_list::read(bad);
        EXPECT_TRUE(failed.failure);
    }
    // The third answer has a good entry before the number, so one entry survives together with the
    // failure. A caller can still use what it got, but must not treat the list as complete.
    EXPECT_EQ(shared_topic_list::read(wrong[2]).entries.size(), 1u) << "what was read before the fault is kept";
}

TEST(TopicCloudLoad, SharedTopicsJoinTheListAndArePrunedOnlyByACompleteList) {
    ScopedLogCapture logs;
    Topics f;
    f.sharedList = true;
    // The fixture's first controller was made before sharedList was set and has no callable, so it
    // is replaced here.
    f.topics = f.make();
    f.sync = true;
    for (const char *id : {"doc-a", "doc-b", "doc-c"}) f.cloud.putDocument("(default)", f.path(QString("topics/") + id), topicDocument(id, 1'700'000'000'000));
    const Map data{{"name", Value("Plans")}, {"updatedAt", Value(qint64(1'700'000'000'000))}};
    Value answer(Map{{"topics", Value(firebase::Array{Value(sharedEntry("shared-1", "bob", data))})}});
    // The handler below reads answer, failWith and during by reference when a request arrives.
    // Assigning them between loads therefore changes the next reply without registering a new
    // handler.
    std::optional<QString> failWith;
    std::function<void()> during;
    std::vector<Value> asked;
    f.answerSharedTopics([&](const firebase::fake::CallableRequest &request) {
        asked.push_back(request.data);
        if (during) during();
        if (failWith) return firebase::fake::CallableReply::error(*failWith, "down");
        return firebase::fake::CallableReply::ok(answer);
    });
    runTask(f.topics->loadTopics());
    // Three own documents and one shared entry make four.
    ASSERT_EQ(f.topics->topics().size(), 4u);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back(), Value(Map{{"limit", Value(qint64(100))}}));
    auto shared = [&]() -> std::optional<Topic> {
        for (const Topic &t : f.topics->topics())
            if (t.isShared) return t;
        return std::nullopt;
    };
    ASSERT_TRUE(shared());
    // The shared topic's row uses the owner's topic id for both id columns, so the next load finds
    // the row again and the count stays at four.
    EXPECT_EQ(shared()->ownerId, QStringLiteral("bob"));
    EXPECT_EQ(f.topicColumn(*shared()->id, "firestore_id"), "shared-1");
    EXPECT_EQ(f.topicColumn(*shared()->id, "sync_doc_id"), "shared-1");
    runTask(f.topics->loadTopics());
    EXPECT_EQ(f.db().execAndGet("SELECT COUNT(*) FROM topics").getInt(), 4) << "a second load adds no rows";

    // A partial list, a failed call and a list of the wrong shape keep the shared row.
    struct Case {
        const char *name;
        Value answer;
        std::optional<QString> failure;
        const char *log;
    };
    // The partial and the malformed answers contain no usable entry, and the failed call returns
    // no list. Taken at face value, each would say that nothing is shared any more, so the row may
    // go only when the list arrived whole.
    const Case keeps[] = {
        {"partial", Value(Map{{"topics", Value(firebase::Array{})}, {"partial", Value(true)}}), std::nullopt, "Skipped pruning shared topic"},
        {"unavailable", Value(), QStringLiteral("UNAVAILABLE"), "getSharedTopics callable failed: unavailable"},
        {"not a list", Value(Map{{"topics", Value("many")}}), std::nullopt, "getSharedTopics callable failed unexpectedly"},
    };
    for (const Case &c : keeps) {
        SCOPED_TRACE(c.name);
        answer = c.answer;
        failWith = c.failure;
        runTask(f.topics->loadTopics());
        EXPECT_TRUE(logs->contains(QString::fromLatin1(c.log)));
        EXPECT_EQ(f.topics->topics().size(), 4u);
        EXPECT_TRUE(shared());
    }
    failWith.reset();

    // A user switch while the list is asked for publishes nothing.
    answer = Value(Map{{"topics", Value(firebase::Array{})}});
    const QString ada = f.uid;
    // Runs while the request is being answered, so the load starts for one user and resumes for
    // another. The answer is a complete empty list, which would prune the shared row if it were
    // applied; four rows show that it was dropped.
    during = [&] { f.uid = QStringLiteral("someone-else"); };
    runTask(f.topics->loadTopics());
    EXPECT_EQ(f.topics->topics().size(), 4u);
    EXPECT_EQ(f.db().execAndGet("SELECT COUNT(*) FROM topics").getInt(), 4);
    during = nullptr;
    f.uid = ada;

    // A complete list without the entry prunes its row.
    runTask(f.topics->loadTopics());
    EXPECT_FALSE(shared());
    EXPECT_EQ(f.db().execAndGet("SELECT COUNT(*) FROM topics WHERE is_shared = 1").getInt(), 0);
    EXPECT_EQ(f.topics->topics().size(), 3u);
}

// Walks one document through its life with the listener on: added, changed and removed, then an
// account switch. refreshNow only asks for the new state, and the merge happens later on the event
// loop, hence the waits.
TEST(TopicCloudListener, KeepsTheListInStepWithTheDocumentsUntilTheUserChanges) {
    Topics f;
    runTask(f.topics->loadTopics());
    EXPECT_FALSE(f.topics->isListening()) << "sync off runs no listener";
    f.sync = true;
    runTask(f.topics->loadTopics());
    ASSERT_TRUE(f.topics->isListening());
    auto named = [&](const QString &name) -> std::optional<Topic> {
        for (const Topic &t : f.topics->topics())
            if (t.name == name) return t;
        return std::nullopt;
    };
    f.cloud.putDocument("(default)", f.path("topics/doc-n"), topicDocument("News", 1'700'000'000'000));
    f.app->firestore().refreshNow();
    ASSERT_TRUE(spinUntil([&] { return named(QStringLiteral("News")).has_value(); }));
    const Topic news = *named(QStringLiteral("News"));
    EXPECT_EQ(news.firestoreId, QStringLiteral("doc-n"));
    EXPECT_EQ(f.topicColumn(*news.id, "sync_doc_id"), "doc-n");

    f.cloud.putDocument("(default)", f.path("topics/doc-n"), topicDocument("Newsroom", 1'700'000'500'000));
    f.app->firestore().refreshNow();
    ASSERT_TRUE(spinUntil([&] { return named(QStringLiteral("Newsroom")).has_value(); }));
    // The changed document is matched by its cloud id and keeps the local row id. A new row for
    // each change would break the links of the sessions and the chat, which store that id.
    EXPECT_EQ(named(QStringLiteral("Newsroom"))->id, news.id) << "a change updates the same row";
    EXPECT_EQ(f.topicColumn(*news.id, "name"), "Newsroom");
    runTask(f.topics->loadTopics());
    EXPECT_EQ(f.db().execAndGet("SELECT COUNT(*) FROM topics").getInt(), 1) << "the load after the listener adds no row";

    f.cloud.removeDocument("(default)", f.path("topics/doc-n"));
    f.app->firestore().refreshNow();
    ASSERT_TRUE(spinUntil([&] { return f.topics->topics().empty(); }));
    EXPECT_EQ(f.topicColumn(*news.id, "name"), "no row");
    EXPECT_EQ(f.deletedFileParents, std::vector<QString>{QStringLiteral("doc-n")});

    // Another user signed in: the next snapshot ends the listener and merges nothing.
    const QString theirs = f.path("topics/doc-x");
    f.uid = QStringLiteral("someone-else");
    f.cloud.putDocument("(default)", theirs, topicDocument("Theirs", 1'700'000'900'000));
    f.app->firestore().refreshNow();
    ASSERT_TRUE(spinUntil([&] { return !f.topics->isListening(); }));
    EXPECT_TRUE(f.topics->topics().empty());
    EXPECT_EQ(f.db().execAndGet("SELECT COUNT(*) FROM topics").getInt(), 0);
}

// The stamp of a choice decides between devices, so two rules are followed here. A new choice on
// this device gets a stamp later than the previous one even when the clock has not moved, and a
// cloud choice is taken over only if its stamp is strictly later.
TEST(TopicSessionChoice, StampsAreStrictlyLaterAndTheNewerChoiceWinsBetweenDevices) {
    Topics f;
    f.sync = true;
    const Topic budget = f.create(QStringLiteral("Budget"));
    ASSERT_TRUE(budget.firestoreId);
    EXPECT_EQ(f.topicColumn(*budget.id, "use_other_sessions_changed_at"), nullptr) << "the default choice has no stamp";

    // Two saves in one virtual millisecond: stamps 1 ms apart, the second in the cloud.
    const std::optional<Topic> first = runTask(f.topics->setUseOtherSessions(budget, false));
    // This call gets the original budget again, which has no stamp. The difference of 1 ms
    // therefore shows that the controller takes the previous stamp from what it has saved, not
    // from the topic handed in.
    const std::optional<Topic> second = runTask(f.topics->setUseOtherSessions(budget, true));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->useOtherSessionsChangedAt->msecsTo(*second->useOtherSessionsChangedAt), 1);
    EXPECT_EQ(f.topicColumn(*budget.id, "use_other_sessions"), 1);
    EXPECT_EQ(f.listed(*budget.id).useOtherSessionsChangedAt, second->useOtherSessionsChangedAt) << "the list shows the saved choice";
    const Map afterSaves = *f.cloudTopic(*budget.firestoreId);
    EXPECT_EQ(afterSaves.value(u"useOtherSessions"), Value(true));
    EXPECT_EQ(afterSaves.value(u"useOtherSessionsChangedAt").toTimestamp()->toDateTime(), second->useOtherSessionsChangedAt->toUTC());

    // A cloud choice without a stamp is never overwritten; a document with neither key is.
    Map unstamped = afterSaves;
    // Leaves a cloud choice of true whose age is unknown. The local save still succeeds, but the
    // document keeps its value. Once the choice key is removed as well there is nothing to
    // protect, and the same save writes false.
    unstamped.remove(u"useOtherSessionsChangedAt");
    f.cloud.putDocument("(default)", f.path("topics/" + *budget.firestoreId), unstamped);
    ASSERT_TRUE(runTask(f.topics->setUseOtherSessions(f.listed(*budget.id), false)));
    EXPECT_EQ(f.cloudTopic(*budget.firestoreId)->value(u"useOtherSessions"), Value(true));
    unstamped.remove(u"useOtherSessions");
    f.cloud.putDocument("(default)", f.path("topics/" + *budget.firestoreId), unstamped);
    ASSERT_TRUE(runTask(f.topics->setUseOtherSessions(f.listed(*budget.id), false)));
    EXPECT_EQ(f.cloudTopic(*budget.firestoreId)->value(u"useOtherSessions"), Value(false));

    // Another device's later choice reaches the row at the next load; an equal stamp changes nothing.
    const QDateTime later = f.listed(*budget.id).useOtherSessionsChangedAt->addSecs(60);
    Map remote = *f.cloudTopic(*budget.firestoreId);
    remote.set("useOtherSessions", Value(true));
    remote.set("useOtherSessionsChangedAt", Value(firebase::Timestamp::fromDateTime(later)));
    f.cloud.putDocument("(default)", f.path("topics/" + *budget.firestoreId), remote);
    runTask(f.topics->loadTopics(true));
    EXPECT_EQ(f.topicColumn(*budget.id, "use_other_sessions"), 1);
    EXPECT_EQ(f.listed(*budget.id).useOtherSessions, true);
    remote.set("useOtherSessions", Value(false));
    f.cloud.putDocument("(default)", f.path("topics/" + *budget.firestoreId), remote);
    runTask(f.topics->loadTopics(true));
    EXPECT_EQ(f.topicColumn(*budget.id, "use_other_sessions"), 1) << "an equal stamp is not newer";

    // Not an own topic of the signed-in user: nothing is saved.
    Topic theirs = f.listed(*budget.id);
    theirs.userId = QStringLiteral("someone-else");
    EXPECT_FALSE(runTask(f.topics->setUseOtherSessions(theirs, false)));
    Topic shared = f.listed(*budget.id);
    shared.isShared = true;
    EXPECT_FALSE(runTask(f.topics->setUseOtherSessions(shared, false)));
    EXPECT_EQ(f.topicColumn(*budget.id, "use_other_sessions"), 1);
}

TEST(TopicSessionChoice, AChoiceMadeWithSyncOffReachesTheCloudWithTheUpload) {
    Topics f;
    const Topic roadmap = f.create(QStringLiteral("Roadmap"));
    ASSERT_TRUE(runTask(f.topics->setUseOtherSessions(roadmap, false)));
    f.sync = true;
    runTask(f.topics->loadTopics());
    ASSERT_TRUE(spinUntil([&] { return f.topicColumn(*roadmap.id, "firestore_id") != ""; }));
    const QString cloudId = QString::fromStdString(f.topicColumn(*roadmap.id, "firestore_id").get<std::string>());
    // The confirmed id in the local row and the choice in the cloud document are separate writes,
    // so the id alone does not prove that the choice has arrived. The stamp has to travel with it,
    // or other devices could not compare it.
    ASSERT_TRUE(spinUntil([&] {
        const std::optional<Map> document = f.cloudTopic(cloudId);
        return document && document->value(u"useOtherSessions") == Value(false);
    }));
    EXPECT_TRUE(f.cloudTopic(cloudId)->value(u"useOtherSessionsChangedAt").toTimestamp());
}

// On this device: a topic without sessions counts 0 with no last date or type; the overview and the
// last activity stay unless the caller asks to clear the overview, which also moves the activity.
TEST(TopicStats, LocallyAnEmptyTopicCountsNothingAndOnlyAClearedOverviewMovesTheLastActivity) {
    Topics f;
    const Topic budget = f.create(QStringLiteral("Budget"));
    ASSERT_TRUE(budget.id);
    const std::string id = std::to_string(*budget.id);
    // Plants figures that do not fit, four sessions where none exist, together with an overview
    // and an old activity. The reload brings them into the list, so the checks can follow the
    // correction in both the row and the list.
    f.db().exec("UPDATE topics SET cached_overview = 'Kept overview', updated_at = '2024-01-01T09:00:00', session_count = 4, "
                "last_session_date = '2024-01-01T09:00:00', dominant_session_type = 'standup' WHERE id = " + id);
    runTask(f.topics->loadTopics());
    // With false only the figures are recounted. The overview and the literal updated_at text must
    // come through unchanged, so a recount does not move the topic up in the list as if the user
    // had worked on it.
    runTask(f.topics->updateTopicStats(*budget.id, false));
    EXPECT_EQ(f.topicColumn(*budget.id, "session_count"), 0);
    EXPECT_EQ(f.topicColumn(*budget.id, "last_session_date"), nullptr);
    EXPECT_EQ(f.topicColumn(*budget.id, "dominant_session_type"), nullptr);
    EXPECT_EQ(f.topicColumn(*budget.id, "cached_overview"), "Kept overview");
    EXPECT_EQ(f.topicColumn(*budget.id, "updated_at"), "2024-01-01T09:00:00");
    EXPECT_EQ(f.listed(*budget.id).sessionCount, 0);
    EXPECT_EQ(f.listed(*budget.id).cachedOverview, QStringLiteral("Kept overview"));

    f.insertSession("s1", budget.id);
    runTask(f.topics->updateTopicStats(*budget.id, true));
    EXPECT_EQ(f.topicColumn(*budget.id, "session_count"), 1);
    EXPECT_TRUE(f.topicColumn(*budget.id, "last_session_date").is_string());
    // NULL and empty text are both accepted as a cleared overview in the row. The list entry has
    // to show none in either case.
    const Json overview = f.topicColumn(*budget.id, "cached_overview");
    EXPECT_TRUE(overview.is_null() || overview == "") << overview.dump();
    EXPECT_NE(f.topicColumn(*budget.id, "updated_at"), "2024-01-01T09:00:00");
    EXPECT_FALSE(f.listed(*budget.id).cachedOverview);
}

TEST(TopicStats, WithSyncOnTheCloudCountsAndTheRowMirrorsIt) {
    Topics f;
    f.sync = true;
    const Topic budget = f.create(QStringLiteral("Budget"));
    ASSERT_TRUE(budget.firestoreId);
    const Value topicId(*budget.firestoreId);
    auto start = [](qint64 ms) { return Value(firebase::Timestamp::fromMilliseconds(ms)); };
    // The topic has one standup and one interview, a tie of one to one. The interview is 500
    // seconds newer and wins. Document c is the newest of the three but belongs to another topic;
    // if it were counted, there would be three sessions and standup would lead.
    f.cloud.putDocument("(default)", f.path("sessions/a"), Map{{"topicId", topicId}, {"sessionType", Value("standup")}, {"startTime", start(1'700'000'000'000)}});
    f.cloud.putDocument("(default)", f.path("sessions/b"), Map{{"topicId", topicId}, {"sessionType", Value("interview")}, {"startTime", start(1'700'000'500'000)}});
    f.cloud.putDocument("(default)", f.path("sessions/c"), Map{{"topicId", Value("other")}, {"sessionType", Value("standup")}, {"startTime", start(1'700'000'900'000)}});
    runTask(f.topics->updateTopicStats(*budget.id, false));
    const std::optional<Map> document = f.cloudTopic(*budget.firestoreId);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->value(u"sessionCount"), Value(qint64(2)));
    EXPECT_EQ(document->value(u"dominantSessionType"), Value("interview")) << "equal counts: the later newest session wins";
    EXPECT_EQ(f.topicColumn(*budget.id, "session_count"), 2) << "the row mirrors the cloud count";
    EXPECT_EQ(f.listed(*budget.id).sessionCount, 2);

    // With sync off the cloud document is left alone and the local sessions count.
    f.sync = false;
    // This is the only session row in the local table, as a and b exist only in the cloud. The
    // count falling from 2 to 1 shows that the source of the figures changed with sync.
    f.insertSession("s-local", budget.id);
    f.cloud.recordRequests();
    runTask(f.topics->updateTopicStatsByFirestoreId(*budget.firestoreId, false));
    EXPECT_TRUE(f.cloud.requestsTo(*budget.firestoreId).empty()) << "no cloud write with sync off";
    EXPECT_EQ(f.topicColumn(*budget.id, "session_count"), 1);
}

// A topic's own cloud sessions become rows of its list: the document's id as both ids, the start
// as a local date, a duration that is no number 0, texts only as text (the notes from the cloud's
// spelling), the calendar context written out, filed under the local topic; a team topic's session
// is left out, and a start that is no timestamp ends the read with the rows read before it.
TEST(TopicSessionList, TheTopicsCloudSessionsBecomeRowsOfItsList) {
    Topics f;
    f.sync = true;
    const Topic budget = f.create(QStringLiteral("Budget"));
    ASSERT_TRUE(budget.firestoreId);
    const Value topicId(*budget.firestoreId);
    const qint64 startMs = 1'700'000'000'000;
    const Value start(firebase::Timestamp::fromMilliseconds(startMs));
    // The recap is a number, the duration is text and the minutes are missing, so each fallback is
    // used once. The row must still come back complete, with empty texts and a duration of 0.
    f.cloud.putDocument("(default)", f.path("sessions/a"),
                        Map{{"topicId", topicId}, {"startTime", start}, {"userId", Value("ada")}, {"title", Value("Sync")},
                            {"recap", Value(3)}, {"duration", Value("long")}, {"sessionNotes", Value("notes")},
                            {"sessionType", Value("standup")}, {"calendarContext", Value(Map{{"title", Value("Weekly")}})}});
    // One second newer than the own session and filed under the same topic id, so only topicOrgId
    // can be the reason that it is missing from the result.
    f.cloud.putDocument("(default)", f.path("sessions/t"),
                        Map{{"topicId", topicId}, {"startTime", Value(firebase::Timestamp::fromMilliseconds(startMs + 1000))},
                            {"topicOrgId", Value("org-1")}});
    const std::vector<Json> rows = runTask(f.topics->getTopicSessions(budget.firestoreId, budget.id, 10));
    ASSERT_EQ(rows.size(), 1u);
    const Json &row = rows[0];
    EXPECT_EQ(row["id"], "a");
    EXPECT_EQ(row["firestore_id"], "a");
    EXPECT_EQ(row["user_id"], "ada");
    EXPECT_EQ(row["date"], QDateTime::fromMSecsSinceEpoch(startMs).toLocalTime().toString(Qt::ISODateWithMs).toStdString());
    EXPECT_EQ(row["duration"], 0);
    EXPECT_EQ(row["title"], "Sync");
    EXPECT_EQ(row["recap"], "") << "a recap that is no text";
    EXPECT_EQ(row["meeting_minutes"], "");
    EXPECT_EQ(row["session_notes"], "notes");
    EXPECT_EQ(row["conversations"], "");
    // The local row id comes from the call's second argument; the document knows only the cloud
    // id.
    EXPECT_EQ(row["topic_id"], *budget.id);
    EXPECT_EQ(row["session_type"], "standup");
    EXPECT_EQ(Json::parse(row["calendar_context_json"].get<std::string>()), Json({{"title", "Weekly"}}));

    // Adds one document whose start is text and one with a proper start a second before the first.
    // The check looks only for the absence of z, because how many of the other rows are returned
    // depends on where the query's order places it.
    f.cloud.putDocument("(default)", f.path("sessions/z"),
                        Map{{"topicId", topicId}, {"startTime", Value("yesterday")}});
    f.cloud.putDocument("(default)", f.path("sessions/b"),
                        Map{{"topicId", topicId}, {"startTime", Value(firebase::Timestamp::fromMilliseconds(startMs - 1000))}});
    std::vector<QString> ids;
    for (const Json &read : runTask(f.topics->getTopicSessions(budget.firestoreId, budget.id, 10)))
        ids.push_back(QString::fromStdString(read["id"].get<std::string>()));
    EXPECT_FALSE(std::find(ids.begin(), ids.end(), QStringLiteral("z")) != ids.end()) << "a start that is no timestamp is no row";
}

// What happens to a topic while its first upload is on the way: an edit goes up before the row is
// confirmed, and a delete takes the written document back, so no orphan stays in the cloud.
TEST(TopicUpload, AnEditDuringTheWriteGoesUpBeforeTheConfirmationAndADeleteTakesTheDocumentBack) {
    struct Case {
        const char *name;
        const char *during;  // run on this device when the document first lands
        bool documentStays;
    };
    const Case cases[] = {
        {"renamed", "UPDATE topics SET name = 'Budgets', updated_at = '2030-01-01T00:00:00' WHERE id = ", true},
        {"deleted", "DELETE FROM topics WHERE id = ", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Topics f;
        const Topic budget = f.create(QStringLiteral("Budget"));
        ASSERT_TRUE(budget.id);
        QString written;
        // Runs inside the cloud's handling of the write, before the controller has seen the reply.
        // The change to the row thus falls between writing the document and confirming it. The
        // guards let it act once, on the first topic document that is stored, and ignore removals
        // and other paths.
        f.cloud.setWriteObserver([&](const QString &, const QString &path, const std::optional<Map> &, const std::optional<Map> &after) {
            if (!written.isEmpty() || !after || !path.startsWith(f.path("topics/"))) return;
            // The last part of the path is the document's id, drawn by the controller during the
            // upload. The checks below use it because the local row may already be gone.
            written = path.section(QLatin1Char('/'), -1);
            f.db().exec(c.during + std::to_string(*budget.id));
        });
        f.sync = true;
        runTask(f.topics->loadTopics());
        ASSERT_TRUE(spinUntil([&] { return !written.isEmpty(); }));
        if (c.documentStays) {
            // Waits only for the confirmed id and then checks the name at once, without a further
            // wait. If the confirmation came before the renamed content, the document could still
            // say Budget at this point.
            ASSERT_TRUE(spinUntil([&] { return f.topicColumn(*budget.id, "firestore_id") == Json(written.toStdString()); }));
            const std::optional<Map> document = f.cloudTopic(written);
            ASSERT_TRUE(document);
            EXPECT_EQ(document->value(u"name"), Value("Budgets")) << "the rename reached the cloud with the confirmation";
        } else {
            // The upload finds no row to confirm after its write. It has to remove the document
            // itself, since with the row gone nothing on the device would remember the id.
            EXPECT_TRUE(spinUntil([&] { return !f.cloudTopic(written); })) << "the document written for the deleted topic is gone";
        }
    }
}

}  // namespace

// The document database client against the loopback fake: typed round trips, writes and
// transforms, queries, listeners by polling on virtual time, offline writes that survive a
// restart, transactions under contention, malformed answers and the access rule.
#include <QSignalSpy>
#include <QTimer>

#include <functional>

#include <firebase/errors.h>
#include <firebase/functions.h>

#include "cloud_fixture.h"

using namespace firebase;
using firebase::testing::CloudFixture;
using namespace std::chrono_literals;

namespace {

// Lets a test compare an expected failure as a plain string: the code of the FirestoreException
// that fn throws, or "no error" when it returns normally. Any other exception type passes through
// and fails the test that called it.
QString firestoreCode(const std::function<void()> &fn) {
    try {
        fn();
    } catch (const FirestoreException &e) {
        return e.code();
    }
    return QStringLiteral("no error");
}

using FirebaseFirestoreTest = firebase::testing::SignedInCloudFixture;

// Writes one document that holds each kind of value, checks how three of them look in the commit
// request, then reads it back through a second client and compares the whole map.
TEST_F(FirebaseFirestoreTest, EveryValueTypeRoundTripsThroughTheServer) {
    // Several entries are near twins that a careless encoding would merge: integer 3 beside double
    // 3.0, and 1, 1.0 and "1" in one list. The big integer is 2^53 + 1, which a double cannot
    // hold, so a detour through floating point would change it. The byte array states its length
    // of 3 because it starts with a zero byte, which would otherwise end it at once.
    const Map data{{"null", Value()},
                   {"bool", Value(true)},
                   {"int", Value(3)},
                   {"double", Value(3.0)},
                   {"big", Value(qint64(9007199254740993LL))},
                   {"time", Value(Timestamp{1700000000, 123456000})},
                   {"text", Value(QStringLiteral("Grüße 👋"))},
                   {"bytes", Value(Bytes{QByteArray("\0\x01\xfe", 3)})},
                   {"ref", Value(Reference{QStringLiteral("users/%1/topics/t1").arg(uid_)})},
                   {"geo", Value(GeoPoint{48.1, 11.5})},
                   {"list", Value(Array{Value(1), Value(1.0), Value("1")})},
                   {"map", Value(Map{{"inner", Value(Map{{"deep", Value(false)}})}})}};
    run(mine("settings/all").set(data));

    // The round trip alone would not notice an encoding that is wrong in the same way in both
    // directions, so the request text is checked too. Integers travel as JSON strings and doubles
    // as numbers, which keeps 3 and 3.0 apart. The time is 1700000000 s plus 123456000 ns, written
    // with six decimals as 20.123456 seconds.
    const auto commits = cloud_.requestsTo(":commit");
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_TRUE(commits[0].body.contains(R"("int":{"integerValue":"3"})"));
    EXPECT_TRUE(commits[0].body.contains(R"("double":{"doubleValue":3.0})"));
    EXPECT_TRUE(commits[0].body.contains(R"("time":{"timestampValue":"2023-11-14T22:13:20.123456Z"})"));

    // Device "b" has its own empty cache folder, so what it reads can only have come from the
    // server and not from the copy the first client kept when it wrote.
    auto other = client("b");
    rozi::test::runTask(other->auth().signInWithEmailAndPassword("ann@example.com", "secret-pw"));
    const DocumentSnapshot snap = run(other->firestore().doc(minePath("settings/all")).get(Source::Server));
    ASSERT_TRUE(snap.exists());
    EXPECT_TRUE(snap.data() == data);
    EXPECT_TRUE(snap.get("int").isInteger());
    EXPECT_TRUE(snap.get("double").isDouble());
    // 1700000000 s times 1,000,000 plus 123456 µs gives 1700000000123456, so no digit below the
    // second is lost.
    EXPECT_EQ(snap.get("time").toTimestamp()->toMicroseconds(), 1700000000123456LL);
    EXPECT_FALSE(snap.metadata().fromCache);
}

// Takes one document through merge, update, plain set and delete. Each step builds on the state
// the step before it left, so the order matters.
TEST_F(FirebaseFirestoreTest, SetMergeUpdateAndDeleteKeepTheirSemantics) {
    const auto ref = mine("topics/t1");
    run(ref.set(Map{{"title", Value("A")}, {"meta", Value(Map{{"a", Value(1)}, {"b", Value(2)}})}}));
    // A merge goes down into nested maps: meta.b changes from 2 to 20 while meta.a and title,
    // which the new data does not mention, stay. A merge that replaced meta as a whole would lose
    // a.
    run(ref.set(Map{{"meta", Value(Map{{"b", Value(20)}})}, {"color", Value("red")}}, SetOptions::mergeAll()));
    auto stored = cloud_.document("(default)", ref.path()).value();
    EXPECT_TRUE(stored == (Map{{"title", Value("A")}, {"meta", Value(Map{{"a", Value(1)}, {"b", Value(20)}})}, {"color", Value("red")}}));

    // The key "meta.a" is a path, so only the field a inside meta is deleted and b keeps its 20.
    // Without the dotted path, naming meta would replace the whole map.
    run(ref.update(Map{{"meta.a", FieldValue::deleteField()}, {"title", Value("B")}}));
    stored = cloud_.document("(default)", ref.path()).value();
    EXPECT_TRUE(stored == (Map{{"title", Value("B")}, {"meta", Value(Map{{"b", Value(20)}})}, {"color", Value("red")}}));

    // An update needs an existing document. It must fail with "not-found" and must not create the
    // document on the server.
    EXPECT_EQ(firestoreCode([&] { run(mine("topics/missing").update(Map{{"x", Value(1)}})); }), QStringLiteral("not-found"));
    EXPECT_FALSE(cloud_.document("(default)", minePath("topics/missing")).has_value());
    // The rejected update leaves nothing behind in the local view either.
    EXPECT_EQ(run(db_->collection(QStringLiteral("users/%1/topics").arg(uid_)).get(Source::Cache)).size(), 1);

    // A set without merge options replaces the whole document, so meta and color disappear
    // although nothing deletes them by name.
    run(ref.set(Map{{"title", Value("C")}}));
    EXPECT_TRUE(cloud_.document("(default)", ref.path()).value() == (Map{{"title", Value("C")}}));
    run(ref.deleteDocument());
    EXPECT_FALSE(cloud_.document("(default)", ref.path()).has_value());
    EXPECT_FALSE(run(ref.get()).exists());
}

// Create-only writes in their three forms: each writes a missing document, and each fails with
// "already-exists" on an existing one, leaving the stored document and the local view as they were.
TEST_F(FirebaseFirestoreTest, CreateWritesOnlyMissingDocuments) {
    using Create = std::function<QCoro::Task<void>(Firestore *, DocumentReference, Map)>;
    // Each form has the same signature, so one loop can drive all three. The lambdas that are
    // coroutines take their arguments by value and capture nothing: the copies live in the
    // coroutine frame and stay valid after the first suspension.
    const std::pair<const char *, Create> forms[] = {
        {"document", [](Firestore *, DocumentReference ref, Map data) { return ref.create(std::move(data)); }},
        {"batch",
         [](Firestore *db, DocumentReference ref, Map data) -> QCoro::Task<void> {
             WriteBatch batch = db->batch();
             batch.create(ref, data);
             // A second, harmless write shares the batch with the create. When the create is
             // refused, this "-side" document shows whether the batch was applied in part.
             batch.set(ref.parent().doc(ref.id() + QStringLiteral("-side")), Map{{"side", Value(true)}});
             co_await batch.commit();
         }},
        {"transaction",
         [](Firestore *db, DocumentReference ref, Map data) -> QCoro::Task<void> {
             // The transaction body captures ref and data, and captures live in the closure, not
             // in the body's coroutine frame. Keeping the closure in a local variable of the outer
             // coroutine makes it outlive the co_await below.
             std::function<QCoro::Task<void>(Transaction &)> body = [ref, data](Transaction &tx) -> QCoro::Task<void> {
                 tx.create(ref, data);
                 co_return;
             };
             co_await db->runTransaction(body, 1);
         }},
    };
    // Every form works on its own path, such as routes/batch, so the first create finds no
    // document and the second one finds the document the first has written.
    for (const auto &[name, create] : forms) {
        const auto ref = mine(QStringLiteral("routes/%1").arg(QString::fromLatin1(name)));
        run(create(db_, ref, Map{{"region", Value("eu")}}));
        EXPECT_EQ(cloud_.document("(default)", ref.path()).value().value(u"region").toString(), QStringLiteral("eu")) << name;
        // Removes the side document of the successful first batch. If it reappears after the
        // second attempt, it can only come from the batch that should have been refused.
        cloud_.removeDocument("(default)", ref.path() + QStringLiteral("-side"));

        QString code;
        try {
            // The second create offers "us" where "eu" is stored, so the checks below can tell
            // from the value whether the server or the cache took anything from the refused write.
            run(create(db_, ref, Map{{"region", Value("us")}}));
        } catch (const FirestoreException &e) {
            code = e.code();
        }
        EXPECT_EQ(code, QStringLiteral("already-exists")) << name;
        EXPECT_EQ(cloud_.document("(default)", ref.path()).value().value(u"region").toString(), QStringLiteral("eu")) << name;
        EXPECT_FALSE(cloud_.document("(default)", ref.path() + QStringLiteral("-side")).has_value()) << name;
        EXPECT_EQ(run(ref.get(Source::Cache)).get("region").toString(), QStringLiteral("eu")) << name;
    }
    // The first recorded commit belongs to the "document" form. It must carry the condition that
    // the document does not exist, so that the server makes the decision and not a client whose
    // cache may be out of date.
    const auto commits = cloud_.requestsTo(":commit");
    ASSERT_FALSE(commits.empty());
    EXPECT_TRUE(commits.front().body.contains(R"("currentDocument":{"exists":false})"));
}

// Sends increments, array changes and a server time as operations, checks the values the server
// computed from them, and then checks that the cache took over those same values.
TEST_F(FirebaseFirestoreTest, TransformsResolveOnTheServer) {
    const auto ref = mine("stats/s");
    clock_->advance(1234ms);
    run(ref.set(Map{{"n", Value(1)}, {"tags", Value(QStringList{"a", "b"})}, {"at", FieldValue::serverTimestamp()}}));
    // Starting from n = 1 and tags [a, b], the increment gives 1 + 41 = 42 and the union gives [a,
    // b, c], since a is already there and is not added again. The missing nested.count counts as
    // zero and becomes 2.5. The arrayRemove that follows leaves [a, c].
    run(ref.update(Map{{"n", FieldValue::increment(qint64(41))},
                       {"tags", FieldValue::arrayUnion({Value("c"), Value("a")})},
                       {"nested.count", FieldValue::increment(2.5)}}));
    run(ref.update(Map{{"tags", FieldValue::arrayRemove({Value("b")})}}));
    const Map stored = cloud_.document("(default)", ref.path()).value();
    EXPECT_TRUE(stored.value(u"n") == Value(42));
    EXPECT_TRUE(stored.value(u"tags") == Value(QStringList{"a", "c"}));
    EXPECT_TRUE(stored.value(u"nested").map().value(u"count") == Value(2.5));
    // Exact equality is possible because time is virtual and the test does not advance it after
    // the write.
    EXPECT_EQ(stored.value(u"at").toTimestamp()->toMilliseconds(), clock_->now().toMSecsSinceEpoch());
    // The client's cache holds the server's values once acknowledged.
    const DocumentSnapshot cached = run(ref.get(Source::Cache));
    EXPECT_TRUE(cached.data() == stored);
    EXPECT_FALSE(cached.metadata().hasPendingWrites);
    // A field deletion has a meaning only where existing fields are kept. In a plain set, which
    // replaces the document anyway, it is refused as an invalid argument.
    EXPECT_EQ(firestoreCode([&] { run(ref.set(Map{{"x", FieldValue::deleteField()}})); }), QStringLiteral("invalid-argument"));
}

TEST_F(FirebaseFirestoreTest, DotSegmentsNameNoDocumentOrCollection) {
    // A URL would resolve "." and ".." to another path, so they are refused before any request.
    const QString root = QStringLiteral("users/%1/").arg(uid_);
    // The four paths cover ".." and "." as the last segment, ".." in the middle, and an empty
    // segment between two slashes. Building the reference already throws, so no read or write is
    // needed to trigger the error.
    for (const QString &path : {root + "sessions/..", root + "sessions/.", root + "../x", root + "sessions//s"})
        EXPECT_EQ(firestoreCode([&] { db_->doc(path); }), QStringLiteral("invalid-argument")) << path.toStdString();
    for (const QString &id : {QStringLiteral(".."), QStringLiteral(".")})
        EXPECT_EQ(firestoreCode([&] { db_->collection(root + "sessions").doc(id); }), QStringLiteral("invalid-argument"));
    EXPECT_EQ(firestoreCode([&] { db_->collection(root + ".."); }), QStringLiteral("invalid-argument"));
    // Only a segment that is exactly "." or ".." is refused. A name that merely begins with dots,
    // such as "..x", is an ordinary document id.
    EXPECT_EQ(firestoreCode([&] { db_->doc(root + "sessions/..x"); }), QStringLiteral("no error"));
    EXPECT_TRUE(cloud_.requestsTo("sessions").empty());
}

// Checks a refused batch, a successful one, and what a batch object does once it has been
// committed.
TEST_F(FirebaseFirestoreTest, BatchIsAllOrNothing) {
    auto batch = db_->batch();
    batch.set(mine("a/1"), Map{{"v", Value(1)}});
    // The second write goes into another user's tree, which the access rule refuses. That must
    // take the permitted first write down with it, both on the server and in the local view.
    batch.set(db_->doc("users/someone-else/a/1"), Map{{"v", Value(2)}});
    EXPECT_EQ(firestoreCode([&] { run(batch.commit()); }), QStringLiteral("permission-denied"));
    EXPECT_FALSE(cloud_.document("(default)", minePath("a/1")).has_value());
    EXPECT_EQ(run(db_->collection(QStringLiteral("users/%1/a").arg(uid_)).get(Source::Cache)).size(), 0);

    auto good = db_->batch();
    // The calls chain because each returns the batch. Deleting a/3, which was never written, is no
    // error, so the batch succeeds and leaves two documents.
    good.set(mine("a/1"), Map{{"v", Value(1)}}).set(mine("a/2"), Map{{"v", Value(2)}}).deleteDocument(mine("a/3"));
    run(good.commit());
    EXPECT_EQ(cloud_.documentPaths("(default)", minePath("a/")).size(), 2);
    // One commit request for the refused batch and one for the good batch: the writes of a batch
    // travel together and a refusal is not sent again.
    EXPECT_EQ(cloud_.requestsTo(":commit").size(), 2u);

    // A committed batch refuses further writes instead of collecting ones it can never send.
    const std::vector<std::pair<const char *, std::function<void()>>> lateWrites = {
        {"set", [&] { good.set(mine("a/4"), Map{{"v", Value(4)}}); }},
        {"update", [&] { good.update(mine("a/1"), Map{{"v", Value(5)}}); }},
        {"delete", [&] { good.deleteDocument(mine("a/2")); }},
    };
    // Each late write must throw at the call itself. The size stays at 3 afterwards, the two sets
    // and the delete, so a refused write is not collected either.
    for (const auto &[name, write] : lateWrites)
        EXPECT_EQ(firestoreCode(write), QStringLiteral("failed-precondition")) << name;
    EXPECT_EQ(good.size(), 3);
    EXPECT_EQ(firestoreCode([&] { run(good.commit()); }), QStringLiteral("failed-precondition"));
}

class FirebaseQueryTest : public FirebaseFirestoreTest {
protected:
    // Puts six documents straight on the server, so the client's cache knows none of them until a
    // test reads them. startTime runs from 100 to 105, even numbers are calls and odd ones
    // meetings. Only s2 has its score as a double, which lets a query check that the integer 2
    // equals 2.0.
    void SetUp() override {
        FirebaseFirestoreTest::SetUp();
        for (int i = 0; i < 6; ++i)
            cloud_.putDocument("(default)", minePath(QStringLiteral("sessionList/s%1").arg(i)),
                               Map{{"startTime", Value(qint64(100 + i))},
                                   {"kind", Value(i % 2 ? "meeting" : "call")},
                                   {"score", i == 2 ? Value(2.0) : Value(i)}});
    }
    // Keeps the order of the snapshot, so comparing the result with a list checks the sorting as
    // well as the selection.
    QStringList ids(const QuerySnapshot &snap) {
        QStringList out;
        for (const auto &d : snap.docs()) out << d.id();
        return out;
    }
    CollectionReference sessions() { return db_->collection(QStringLiteral("users/%1/sessionList").arg(uid_)); }
};

TEST_F(FirebaseQueryTest, FiltersOrderLimitAndCursorsMatchOnServerAndCache) {
    using Op = Query::Op;
    // Each expected list follows from the six documents. In the last case, for example, the
    // descending order is 105, 104, 103, 102, and so on; starting after 103 with a limit of 2
    // leaves 102 and 101, which are s2 and s1.
    const std::vector<std::pair<Query, QStringList>> cases = {
        {sessions().orderBy("startTime", true).limit(3), {"s5", "s4", "s3"}},
        {sessions().where("kind", Op::Equal, Value("meeting")).orderBy("startTime"), {"s1", "s3", "s5"}},
        {sessions().where("kind", Op::In, Value(QStringList{"call"})), {"s0", "s2", "s4"}},
        {sessions().where("score", Op::Equal, Value(2)), {"s2"}},  // 2 matches the double 2.0
        {sessions().where("startTime", Op::GreaterOrEqual, Value(102)).where("startTime", Op::Less, Value(104)), {"s2", "s3"}},
        {sessions().where(FieldPath::documentId(), Op::Equal, Value("s4")), {"s4"}},
        {sessions().orderBy("startTime", true).startAfter({Value(qint64(103))}).limit(2), {"s2", "s1"}},
    };
    for (const auto &[query, want] : cases) {
        // The server read has to come first: it brings the matching documents into the cache, and
        // the cache read after it must then filter, sort and cut them to the same result on its
        // own.
        EXPECT_EQ(ids(run(query.get(Source::Server))), want) << query.spec().canonicalId().toStdString();
        EXPECT_EQ(ids(run(query.get(Source::Cache))), want) << query.spec().canonicalId().toStdString();
    }
    EXPECT_EQ(run(sessions().where("kind", Op::Equal, Value("call")).count()), 3);
}

// Spreads chat_items collections over different parents, two in the user's own tree and one in
// another user's, and queries them all by collection name.
TEST_F(FirebaseQueryTest, CollectionGroupSpansParentsAndStaysWithinTheRules) {
    cloud_.putDocument("(default)", minePath("topics/t1/chat_items/c1"), Map{{"owner", Value(uid_)}, {"n", Value(1)}});
    cloud_.putDocument("(default)", minePath("sessions/s1/chat_items/c2"), Map{{"owner", Value(uid_)}, {"n", Value(2)}});
    cloud_.putDocument("(default)", "users/bob/topics/t9/chat_items/c3", Map{{"owner", Value("bob")}, {"n", Value(3)}});
    // The filter on owner limits the query to documents the user may read. Without it the query
    // would also cover c3 of the other user, and it is then refused as a whole instead of being
    // cut down to the permitted part.
    const Query mineOnly = db_->collectionGroup("chat_items").where("owner", Query::Op::Equal, Value(uid_)).orderBy("n");
    EXPECT_EQ(ids(run(mineOnly.get(Source::Server))), (QStringList{"c1", "c2"}));
    EXPECT_EQ(ids(run(mineOnly.get(Source::Cache))), (QStringList{"c1", "c2"}));
    EXPECT_EQ(firestoreCode([&] { run(db_->collectionGroup("chat_items").get(Source::Server)); }), QStringLiteral("permission-denied"));
}

// Sorting by kind gives s0, s2, s4 (call) and then s1, s3, s5 (meeting). The first page of four
// ends at s1, in the middle of the meetings. A cursor made from the value "meeting" alone would
// skip s3 and s5; a document cursor also knows the position among equals, so the second page holds
// exactly these two.
TEST_F(FirebaseQueryTest, PagingWithADocumentCursorVisitsEveryDocumentOnce) {
    QStringList seen;
    Query page = sessions().orderBy("kind").limit(4);
    // The bound ends the loop even if the cursor should fail to move on. Normally the second page,
    // with two documents, is shorter than the limit and stops it.
    for (int guard = 0; guard < 5; ++guard) {
        const QuerySnapshot snap = run(page.get(Source::Server));
        seen << ids(snap);
        if (snap.size() < 4) break;
        page = sessions().orderBy("kind").limit(4).startAfterDocument(snap.docs().back());
    }
    EXPECT_EQ(seen, (QStringList{"s0", "s2", "s4", "s1", "s3", "s5"}));
}

TEST_F(FirebaseQueryTest, ServerAnswerDropsDocumentsDeletedElsewhereFromTheCache) {
    run(sessions().get(Source::Server));
    EXPECT_EQ(run(sessions().get(Source::Cache)).size(), 6);
    // Removes the document behind the client's back, so the cache still holds it. Only its absence
    // from the next full answer tells the client to drop it.
    cloud_.removeDocument("(default)", minePath("sessionList/s3"));
    EXPECT_EQ(run(sessions().get(Source::Server)).size(), 5);
    EXPECT_EQ(ids(run(sessions().get(Source::Cache))), (QStringList{"s0", "s1", "s2", "s4", "s5"}));
}

// Follows one collection listener from its first cached snapshot through three changes made by a
// second client, each of which is found by polling.
TEST_F(FirebaseFirestoreTest, ListenerSeesCacheFirstThenServerThenAnotherClientsChanges) {
    const auto ref = mine("topics/t1");
    run(ref.set(Map{{"title", Value("one")}}));
    auto query = db_->collection(QStringLiteral("users/%1/topics").arg(uid_));
    std::vector<QuerySnapshot> snaps;
    // The cached and the server snapshot hold the same document and differ only in fromCache.
    // Metadata changes have to be included for the second one to be delivered at all.
    auto reg = query.addSnapshotListener([&](const QuerySnapshot &s) { snaps.push_back(s); }, {}, MetadataChanges::Include);
    settle([&] { return snaps.size() >= 2; });
    EXPECT_TRUE(snaps[0].metadata().fromCache);
    EXPECT_EQ(snaps[0].size(), 1);
    EXPECT_FALSE(snaps[1].metadata().fromCache);

    auto other = client("b");
    rozi::test::runTask(other->auth().signInWithEmailAndPassword("ann@example.com", "secret-pw"));
    Firestore &db2 = other->firestore();
    struct Step {
        std::function<void()> change;
        DocumentChange::Type kind;
        const char *id;
    };
    // The steps depend on each other: t2 must have been added before it can be removed, and t1
    // exists from the start so that its update counts as a modification.
    const std::vector<Step> steps = {
        {[&] { run(db2.doc(minePath("topics/t2")).set(Map{{"title", Value("two")}})); }, DocumentChange::Type::Added, "t2"},
        {[&] { run(db2.doc(minePath("topics/t1")).update(Map{{"title", Value("uno")}})); }, DocumentChange::Type::Modified, "t1"},
        {[&] { run(db2.doc(minePath("topics/t2")).deleteDocument()); }, DocumentChange::Type::Removed, "t2"},
    };
    for (const auto &step : steps) {
        step.change();
        // The count is taken after the other client's write and before time moves on, so a
        // snapshot beyond it belongs to the poll that the advance below triggers.
        const size_t before = snaps.size();
        clock_->advance(5'000ms);  // one polling interval
        settle([&] { return snaps.size() > before; });
        const QuerySnapshot &last = snaps.back();
        // Asserted, not merely expected, because the lines below index the first change. Exactly
        // one change also shows that unchanged documents are not reported again.
        ASSERT_EQ(last.docChanges().size(), 1u);
        EXPECT_EQ(last.docChanges()[0].type, step.kind);
        EXPECT_EQ(last.docChanges()[0].doc.id(), QString::fromLatin1(step.id));
        EXPECT_FALSE(last.metadata().fromCache);
    }
    reg.remove();
    EXPECT_FALSE(reg.isActive());
}

TEST_F(FirebaseFirestoreTest, DocumentListenerReportsLocalWritesAtOnceAndTheirAcknowledgement) {
    const auto ref = mine("settings/vocabulary");
    std::vector<DocumentSnapshot> snaps;
    auto reg = ref.addSnapshotListener([&](const DocumentSnapshot &s) { snaps.push_back(s); }, {}, MetadataChanges::Include);
    settle([&] { return !snaps.empty(); });
    EXPECT_FALSE(snaps[0].exists());  // nothing cached: the first snapshot is the server's
    EXPECT_FALSE(snaps[0].metadata().fromCache);
    auto write = ref.set(Map{{"words", Value(QStringList{"Rozi"})}});
    // No event loop turn lies between the call to set and this check, so the snapshot with the
    // pending write must have been raised inside the call.
    ASSERT_GE(snaps.size(), 2u);  // raised synchronously with the write
    EXPECT_TRUE(snaps[1].exists());
    EXPECT_TRUE(snaps[1].metadata().hasPendingWrites);
    run(std::move(write));
    // The acknowledgement changes only the metadata and may reach the listener after the write's
    // task has ended, so the test waits for it separately.
    settle([&] { return !snaps.back().metadata().hasPendingWrites; });
    EXPECT_TRUE(snaps.back().get("words") == Value(QStringList{"Rozi"}));
}

// Queues four writes while the server is down, restarts the client, and checks that the queue
// comes back complete and is sent in its original order.
TEST_F(FirebaseFirestoreTest, OfflineWritesSurviveARestartAndReachTheServerInOrder) {
    run(mine("topics/t0").set(Map{{"n", Value(0)}}));
    cloud_.setUnavailable(true);
    auto w1 = mine("topics/t1").set(Map{{"n", Value(1)}});
    auto w2 = mine("topics/t1").update(Map{{"n", FieldValue::increment(qint64(10))}});
    auto w3 = mine("topics/t0").deleteDocument();
    auto w4 = mine("topics/t2").set(Map{{"n", Value(2)}});
    const DocumentSnapshot local = run(mine("topics/t1").get(Source::Cache));
    // The local view lays the queued writes over each other: the set gives n = 1 and the increment
    // then adds 10, all before the server has seen either.
    EXPECT_TRUE(local.get("n") == Value(11));
    EXPECT_TRUE(local.metadata().hasPendingWrites);
    EXPECT_FALSE(run(mine("topics/t0").get()).exists());  // default source falls back to the cache
    EXPECT_EQ(firestoreCode([&] { run(mine("topics/t2").get(Source::Server)); }), QStringLiteral("unavailable"));
    EXPECT_EQ(db_->pendingWriteCount(), 4);
    // The count includes the commit that stored t0 at the start, so two means that the queue has
    // been tried at least once and that the failed attempt dropped nothing.
    settle([&] { return !cloud_.requestsTo(":commit").empty() && cloud_.requestsTo(":commit").size() >= 2; });

    app_.reset();  // the client quits with its writes queued
    // The same device name brings back the same cache folder and secure storage. The session must
    // be restored from that storage, and db_ set anew, since the old pointer went away with the
    // old app.
    app_ = client("a");
    run(app_->auth().restoreSession());
    db_ = &app_->firestore();
    EXPECT_EQ(db_->pendingWriteCount(), 4);
    const QuerySnapshot cachedList = run(db_->collection(QStringLiteral("users/%1/topics").arg(uid_)).get(Source::Cache));
    // t1 and t2 exist only as queued writes and t0 is hidden by its queued delete, which makes two
    // documents.
    EXPECT_EQ(cachedList.size(), 2);
    EXPECT_TRUE(cachedList.metadata().hasPendingWrites);

    // Forgets the earlier attempts, so that the commits counted below are only those sent after
    // the restart.
    cloud_.clearRequests();
    cloud_.setUnavailable(false);
    db_->refreshNow();
    settle([&] { return db_->pendingWriteCount() == 0; });
    const auto commits = cloud_.requestsTo(":commit");
    // Four writes give four commits. The two for t1 are not merged, and the set must arrive before
    // the increment: the other way round the set would overwrite the result and leave 1 instead of
    // 11.
    ASSERT_EQ(commits.size(), 4u);
    EXPECT_TRUE(commits[0].body.contains("topics/t1\"") && !commits[0].body.contains("updateMask"));
    EXPECT_TRUE(commits[1].body.contains("increment"));
    EXPECT_TRUE(commits[2].body.contains("\"delete\""));
    EXPECT_TRUE(commits[3].body.contains("topics/t2"));
    EXPECT_TRUE(cloud_.document("(default)", minePath("topics/t1")).value() == (Map{{"n", Value(11)}}));
    EXPECT_FALSE(cloud_.document("(default)", minePath("topics/t0")).has_value());
    EXPECT_EQ(cloud_.documentPaths("(default)", minePath("topics/")).size(), 2);
    EXPECT_FALSE(run(mine("topics/t1").get(Source::Cache)).metadata().hasPendingWrites);
}

TEST_F(FirebaseFirestoreTest, UnreadableCommitAnswerDoesNotApplyTheWriteTwice) {
    const auto ref = mine("stats/s");
    run(ref.set(Map{{"n", Value(1)}}));
    cloud_.addFault({fake::Fault::Kind::Malformed, "POST", ":commit", 0, "<html>ok</html>", 0, 1});
    // A malformed answer with a success status: the server applied the increment once.
    run(ref.update(Map{{"n", FieldValue::increment(qint64(1))}}));
    // One commit for the set and one for the update. Sending the increment again after the
    // unreadable answer would make three commits and leave n at 3 instead of 2.
    EXPECT_EQ(cloud_.requestsTo(":commit").size(), 2u);
    EXPECT_EQ(db_->pendingWriteCount(), 0);
    EXPECT_TRUE(cloud_.document("(default)", ref.path()).value().value(u"n") == Value(2));
    EXPECT_TRUE(run(ref.get(Source::Cache)).get("n") == Value(2));
}

TEST_F(FirebaseFirestoreTest, RejectedOfflineWriteIsRolledBackAndLaterOnesStillApply) {
    cloud_.setUnavailable(true);
    // The client accepts this write locally and shows it in its cache although it lies in another
    // user's tree; the refusal comes only once the server can be reached.
    auto bad = db_->doc("users/intruder/x/y").set(Map{{"v", Value(1)}});
    auto good = mine("x/y").set(Map{{"v", Value(2)}});
    EXPECT_TRUE(run(db_->doc("users/intruder/x/y").get(Source::Cache)).exists());
    cloud_.setUnavailable(false);
    EXPECT_EQ(firestoreCode([&] { run(std::move(bad)); }), QStringLiteral("permission-denied"));
    run(std::move(good));
    // The refused write is taken out of the local view again, while the write queued behind it
    // goes through.
    EXPECT_EQ(run(db_->collection("users/intruder/x").get(Source::Cache)).size(), 0);
    EXPECT_TRUE(cloud_.document("(default)", minePath("x/y")).has_value());
}

// Two clients of the same account raise one counter by reading it and writing back the value plus
// one. If a commit did not notice that the value had changed since its read, increments would be
// lost.
TEST_F(FirebaseFirestoreTest, TwoClientsIncrementingUnderContentionLoseNothing) {
    auto other = client("b");
    rozi::test::runTask(other->auth().signInWithEmailAndPassword("ann@example.com", "secret-pw"));
    const QString path = minePath("counters/c");
    cloud_.putDocument("(default)", path, Map{{"n", Value(0)}});
    auto increment = [](Firestore *db, QString p) -> QCoro::Task<void> {
        // The body can run more than once, so it reads the counter anew on each run and computes
        // from that value. Remembering the number from an earlier run would write an outdated sum.
        std::function<QCoro::Task<void>(Transaction &)> body = [db, p](Transaction &tx) -> QCoro::Task<void> {
            const DocumentReference ref = db->doc(p);
            const DocumentSnapshot snap = co_await tx.get(ref);
            tx.update(ref, Map{{"n", Value(snap.get("n").toInteger() + 1)}});
        };
        co_await db->runTransaction(body);
    };
    auto round = [](Firestore *a, Firestore *b, QString p, decltype(increment) inc) -> QCoro::Task<void> {
        // Both tasks are created before either is awaited. QCoro tasks start running when they are
        // called, so the two transactions overlap; awaiting the first before creating the second
        // would remove the contention.
        auto first = inc(a, p);
        auto second = inc(b, p);
        co_await first;
        co_await second;
    };
    // Virtual time moves on in small steps while the loopback requests run, so retry back-offs end.
    QTimer ticker;
    // Back-off waits run on virtual time, which stands still unless someone advances it. Since run
    // only turns the event loop, this real timer moves the clock 20 ms every 5 ms, and retries can
    // take place.
    QObject::connect(&ticker, &QTimer::timeout, [&] { clock_->advance(20ms); });
    ticker.start(5);
    // 50 rounds of two increments each must end at exactly 100.
    for (int i = 0; i < 50; ++i) run(round(db_, &other->firestore(), path, increment));
    ticker.stop();
    EXPECT_TRUE(cloud_.document("(default)", path).value().value(u"n") == Value(100));
    // Guards the test itself: without at least one aborted commit the two clients never collided
    // and the sum of 100 would prove nothing.
    EXPECT_GT(cloud_.abortedCommits(), 0);
}

struct BadAnswerCase {
    const char *name;
    fake::Fault::Kind kind;
    QByteArray body;  // "{path}" stands for the read document's path
    const char *code;  // of a server-only read
};

// The read document with a field nested 20,000 maps deep (600 KB).
QByteArray deeplyNestedDocument() {
    QByteArray body = R"({"name":"projects/rozi-dev/databases/(default)/documents/{path}","fields":{"a":)";
    // Each level adds 27 bytes here and three closing braces below, 30 bytes in all, so 20,000
    // levels make the 600,000 bytes. The final two braces close fields and the document, which
    // leaves valid JSON whose only trouble is its depth.
    for (int i = 0; i < 20'000; ++i) body += R"({"mapValue":{"fields":{"a":)";
    body += R"({"nullValue":null})";
    for (int i = 0; i < 20'000; ++i) body += "}}}";
    return body + "}}";
}

// Two outcomes are told apart: a connection that breaks or a server that reports an error gives
// "unavailable", while an answer that arrives but cannot be used as a document gives "internal".
const BadAnswerCase kBadAnswers[] = {
    {"truncated", fake::Fault::Kind::Truncate, {}, "unavailable"},
    {"not_json", fake::Fault::Kind::Malformed, "{\"name\": \"proj", "internal"},
    {"wrong_shape", fake::Fault::Kind::Malformed, R"({"name":"projects/rozi-dev/databases/(default)/documents/x/y","fields":{"a":{"integerValue":"nope"}}})", "internal"},
    {"dropped", fake::Fault::Kind::Drop, {}, "unavailable"},
    {"server_error", fake::Fault::Kind::Status, {}, "unavailable"},
    {"nested_too_deep", fake::Fault::Kind::Malformed, deeplyNestedDocument(), "internal"},
};

// The base fixture is already a GoogleTest Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class FirebaseBadAnswers : public FirebaseFirestoreTest, public ::testing::WithParamInterface<BadAnswerCase> {};

TEST_P(FirebaseBadAnswers, GiveATypedErrorAndLeaveTheCacheIntact) {
    const auto &c = GetParam();
    const auto ref = mine("topics/t1");
    // Both the document and the query result are cached through good answers first, so there is
    // something that a bad answer could damage.
    run(ref.set(Map{{"title", Value("kept")}}));
    auto query = db_->collection(QStringLiteral("users/%1/topics").arg(uid_));
    run(query.get(Source::Server));
    // One fault for the document read and one for the query, since the two reads use different
    // requests and both have to turn the same bad answer into the same code.
    for (const char *route : {"topics/t1", ":runQuery"}) {
        fake::Fault f;
        f.kind = c.kind;
        f.body = c.body;
        // Cases without a body leave it null and are skipped. Where the placeholder occurs, the
        // real path goes in, so the answer names the right document and fails for its content
        // alone.
        if (!f.body.isNull()) f.body.replace("{path}", ref.path().toUtf8());
        f.pathContains = QString::fromLatin1(route);
        f.times = -1;  // the network stack may retry a dropped request once
        cloud_.addFault(f);
    }
    EXPECT_EQ(firestoreCode([&] { run(ref.get(Source::Server)); }), QString::fromLatin1(c.code));
    EXPECT_EQ(firestoreCode([&] { run(query.get(Source::Server)); }), QString::fromLatin1(c.code));
    cloud_.clearFaults();
    EXPECT_TRUE(run(ref.get(Source::Cache)).get("title") == Value("kept"));
    EXPECT_EQ(run(query.get(Source::Cache)).size(), 1);
    // After a restart the persisted cache reads the same.
    app_.reset();
    app_ = client("a");
    run(app_->auth().restoreSession());
    EXPECT_TRUE(run(app_->firestore().doc(ref.path()).get(Source::Cache)).get("title") == Value("kept"));
}

// The case name becomes part of the test name, so it must be unique and may contain only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Firebase, FirebaseBadAnswers, ::testing::ValuesIn(kBadAnswers),
                         [](const auto &info) { return std::string(info.param.name); });

// Goes through the access rule from the view of one signed-in user: another user's data, a shared
// document, organisation data and finally no user at all. The reads name the server as their
// source, so a cached copy cannot stand in for a refusal.
TEST_F(FirebaseFirestoreTest, AccessRuleLimitsEachUserToTheirOwnTreeAndWhatIsShared) {
    const QString bob = cloud_.createUser("bob@example.com", "pw123456");
    cloud_.putDocument("(default)", QStringLiteral("users/%1/private/p").arg(bob), Map{{"v", Value(1)}});
    cloud_.putDocument("(default)", QStringLiteral("routing/%1").arg(bob), Map{{"region", Value("eu")}});
    cloud_.putDocument("(default)", QStringLiteral("shares/s1"), Map{{"v", Value(1)}});
    EXPECT_EQ(firestoreCode([&] { run(db_->doc(QStringLiteral("users/%1/private/p").arg(bob)).get(Source::Server)); }),
              QStringLiteral("permission-denied"));
    EXPECT_EQ(firestoreCode([&] { run(db_->doc(QStringLiteral("routing/%1").arg(bob)).get(Source::Server)); }),
              QStringLiteral("permission-denied"));
    EXPECT_EQ(firestoreCode([&] { run(db_->collection(QStringLiteral("users/%1/private").arg(bob)).get(Source::Server)); }),
              QStringLiteral("permission-denied"));
    run(db_->doc(QStringLiteral("routing/%1").arg(uid_)).set(Map{{"region", Value("us")}}));
    EXPECT_EQ(firestoreCode([&] { run(db_->doc("shares/s1").get(Source::Server)); }), QStringLiteral("permission-denied"));
    // The grant with false covers reading only: the read below succeeds and the set after it is
    // still refused.
    cloud_.grantAccess(uid_, QStringLiteral("shares/s1"), false);
    EXPECT_TRUE(run(db_->doc("shares/s1").get(Source::Server)).exists());
    EXPECT_EQ(firestoreCode([&] { run(db_->doc("shares/s1").set(Map{})); }), QStringLiteral("permission-denied"));

    // Organisation data by claim.
    cloud_.putDocument("(default)", "organizations/o1/topics/t", Map{{"v", Value(1)}});
    EXPECT_EQ(firestoreCode([&] { run(db_->doc("organizations/o1/topics/t").get(Source::Server)); }), QStringLiteral("permission-denied"));
    cloud_.setCustomClaims(uid_, Map{{"orgId", Value("o1")}});
    // Claims travel inside the ID token, so the one in use does not know about orgId yet. Forcing
    // a new token makes the same read succeed that was refused just before.
    run(app_->auth().getIdToken(true));
    EXPECT_TRUE(run(db_->doc("organizations/o1/topics/t").get(Source::Server)).exists());

    // Without a signed-in user nothing is readable or writable.
    run(app_->auth().signOut());
    // mine() still builds the former user's path, because uid_ was stored at set-up. The paths are
    // therefore the user's own, and the refusals come from the missing sign-in alone.
    EXPECT_EQ(firestoreCode([&] { run(mine("topics/any").get(Source::Server)); }), QStringLiteral("permission-denied"));
    EXPECT_EQ(firestoreCode([&] { run(mine("topics/any").set(Map{{"v", Value(1)}})); }), QStringLiteral("permission-denied"));
    // A write begun without a user fails at once and is not queued to wait for a later sign-in.
    EXPECT_EQ(db_->pendingWriteCount(), 0);
}

TEST_F(FirebaseFirestoreTest, ListenerOnAForbiddenPathEndsWithTheError) {
    std::optional<QString> error;
    // The snapshot callback does nothing; the outcome is told by the error callback, after which
    // the registration must have become inactive on its own, without a call to remove.
    auto reg = db_->collection("users/other/topics").addSnapshotListener([](const QuerySnapshot &) {},
                                                                        [&](const FirestoreException &e) { error = e.code(); });
    settle([&] { return error.has_value(); });
    EXPECT_EQ(*error, QStringLiteral("permission-denied"));
    EXPECT_FALSE(reg.isActive());
}

// Writes the same path in a second database and checks that the default one does not see it.
TEST_F(FirebaseFirestoreTest, NamedDatabaseIsSeparateFromTheDefaultOne) {
    Firestore &eu = app_->firestore("rozi-eu");
    run(eu.doc(minePath("settings/s")).set(Map{{"region", Value("eu")}}));
    EXPECT_TRUE(cloud_.document("rozi-eu", minePath("settings/s")).has_value());
    EXPECT_FALSE(cloud_.document("(default)", minePath("settings/s")).has_value());
    EXPECT_FALSE(run(db_->doc(minePath("settings/s")).get(Source::Server)).exists());
    // Asking for the same name again must return the same object. Two objects for one database
    // would each have a queue and listeners of their own.
    EXPECT_EQ(&app_->firestore("rozi-eu"), &eu);
    EXPECT_EQ(cloud_.requestsTo("/databases/rozi-eu/documents:commit").size(), 1u);
}

TEST_F(FirebaseFirestoreTest, ClearedPersistenceForgetsDocumentsAndQueuedWritesAcrossARestart) {
    run(mine("topics/t1").set(Map{{"title", Value("one")}}));
    cloud_.setUnavailable(true);
    auto queued = mine("topics/t2").set(Map{{"title", Value("two")}});
    {
        auto reg = db_->collection(QStringLiteral("users/%1/topics").arg(uid_)).addSnapshotListener([](const QuerySnapshot &) {});
        EXPECT_EQ(firestoreCode([&] { db_->clearPersistence(); }), QStringLiteral("failed-precondition"));
    }
    db_->clearPersistence();
    // The queued write can no longer be sent, so its waiting caller gets "cancelled" instead of
    // staying suspended for good.
    EXPECT_EQ(firestoreCode([&] { run(std::move(queued)); }), QStringLiteral("cancelled"));
    EXPECT_EQ(db_->pendingWriteCount(), 0);
    app_.reset();
    app_ = client("a");
    run(app_->auth().restoreSession());
    // "unavailable" from a cache-only read means that the cache knows nothing of t1, although it
    // was stored and acknowledged before the clearing.
    EXPECT_EQ(firestoreCode([&] { run(app_->firestore().doc(minePath("topics/t1")).get(Source::Cache)); }), QStringLiteral("unavailable"));
    EXPECT_EQ(app_->firestore().pendingWriteCount(), 0);
    cloud_.setUnavailable(false);
    // The server can be reached again, and the forgotten write must not have arrived there.
    EXPECT_FALSE(cloud_.document("(default)", minePath("topics/t2")).has_value());
}

TEST_F(FirebaseFirestoreTest, ListenerStillGetsAFirstSnapshotWhileTheServerIsDownAndCatchesUpLater) {
    cloud_.setUnavailable(true);
    std::vector<QuerySnapshot> snaps;
    auto reg = db_->collection(QStringLiteral("users/%1/topics").arg(uid_))
                   .addSnapshotListener([&](const QuerySnapshot &s) { snaps.push_back(s); }, {}, MetadataChanges::Include);
    // With nothing cached and no server, the listener still has to be told something: an empty
    // snapshot marked as coming from the cache. Otherwise a view would wait for as long as the
    // outage lasts.
    settle([&] { return !snaps.empty(); });
    EXPECT_TRUE(snaps[0].metadata().fromCache);
    EXPECT_TRUE(snaps[0].empty());
    auto write = mine("topics/t1").set(Map{{"title", Value("offline")}});
    // Exactly two, with no event loop turn since the write, so the local change is delivered once
    // and inside the call.
    ASSERT_EQ(snaps.size(), 2u);
    EXPECT_EQ(snaps[1].docChanges().size(), 1u);
    EXPECT_TRUE(snaps[1].metadata().hasPendingWrites);
    cloud_.setUnavailable(false);
    // One polling interval lets the listener ask the server again. The write and the poll finish
    // in no fixed order, so the wait below asks for a snapshot that is both from the server and
    // free of pending writes.
    clock_->advance(5'000ms);
    settle([&] { return !snaps.back().metadata().fromCache && !snaps.back().metadata().hasPendingWrites; });
    EXPECT_EQ(snaps.back().size(), 1);
    EXPECT_TRUE(cloud_.document("(default)", minePath("topics/t1")).has_value());
    run(std::move(write));
}

TEST_F(FirebaseFirestoreTest, ServerMaintainedProjectionReachesTheClient) {
    // The test plays the server side: each session write updates its list projection.
    cloud_.setWriteObserver([this](const QString &db, const QString &path, const std::optional<Map> &, const std::optional<Map> &after) {
        const QString prefix = QStringLiteral("users/%1/sessions/").arg(uid_);
        // Only session documents are projected. The prefix ends in a slash, so a path under
        // sessionList does not match and writing the projection cannot set off another one.
        if (!path.startsWith(prefix)) return;
        const QString listPath = QStringLiteral("users/%1/sessionList/").arg(uid_) + path.mid(prefix.size());
        // An absent new state means that the session was deleted, and its list entry then goes
        // with it. Otherwise only the title is copied.
        if (after)
            cloud_.putDocument(db, listPath, Map{{"title", after->value(u"title")}});
        else
            cloud_.removeDocument(db, listPath);
    });
    run(mine("sessions/s1").set(Map{{"title", Value("Kick-off")}, {"transcript", Value(QStringList{"hello"})}}));
    const QuerySnapshot list = run(db_->collection(QStringLiteral("users/%1/sessionList").arg(uid_)).get(Source::Server));
    ASSERT_EQ(list.size(), 1);
    // The whole map is compared, which shows that the transcript stays out of the list entry.
    EXPECT_TRUE(list.docs()[0].data() == (Map{{"title", Value("Kick-off")}}));
}

// After one failed attempt, reads with the default source go straight to the cache for a time, so
// that each of them does not wait for the same dead server.
TEST_F(FirebaseFirestoreTest, DefaultReadsSkipTheServerForAWhileAfterItWasUnreachable) {
    run(mine("topics/t1").set(Map{{"title", Value("one")}}));
    cloud_.setUnavailable(true);
    EXPECT_TRUE(run(mine("topics/t1").get()).metadata().fromCache);
    // Counted after the first read has tried the server in vain. The second read must leave this
    // number unchanged.
    const size_t asked = cloud_.requestsTo("topics/t1").size();
    EXPECT_TRUE(run(mine("topics/t1").get()).metadata().fromCache);
    EXPECT_EQ(cloud_.requestsTo("topics/t1").size(), asked);  // answered from the cache at once
    // The pause concerns only reads that may fall back. A read that insists on the server reports
    // the failure and does not get a cached copy.
    EXPECT_EQ(firestoreCode([&] { run(mine("topics/t1").get(Source::Server)); }), QStringLiteral("unavailable"));
    cloud_.setUnavailable(false);
    // Once the pause is over, the default read asks the server again, and its snapshot no longer
    // comes from the cache.
    clock_->advance(11'000ms);
    EXPECT_FALSE(run(mine("topics/t1").get()).metadata().fromCache);
}

// Tells an unknown document from one known to be missing. The first cache read has no knowledge
// and fails; after the server has said that the document does not exist, the same read succeeds
// with an empty result.
TEST_F(FirebaseFirestoreTest, CacheOnlyReadOfAnUnknownDocumentFails) {
    EXPECT_EQ(firestoreCode([&] { run(mine("never/seen").get(Source::Cache)); }), QStringLiteral("unavailable"));
    EXPECT_FALSE(run(mine("never/seen").get()).exists());  // the server says it is missing
    EXPECT_FALSE(run(mine("never/seen").get(Source::Cache)).exists());  // and the cache now knows
}

// What a caller resumed inside the app's destruction does next: it calls the app again at once.
// Each of these calls must end with "cancelled" there and then, touching nothing already deleted.
QCoro::Task<QString> codeOf(QCoro::Task<void> call) {
    // Catches the general FirebaseException, because function and token calls pass through here as
    // well as document calls.
    try {
        co_await std::move(call);
    } catch (const FirebaseException &e) {
        co_return e.code();
    }
    co_return QString::fromLatin1("no error");
}

// These wrappers drop the results of their calls, so that all of them fit the Task<void> that
// codeOf takes.
QCoro::Task<void> readFromServer(DocumentReference ref) { co_await ref.get(Source::Server); }
QCoro::Task<void> callFunction(FirebaseApp *app, QString name) { co_await app->functions().httpsCallable(name).call(); }
QCoro::Task<void> refreshToken(FirebaseApp *app) { co_await app->auth().getIdToken(true); }

QCoro::Task<QStringList> writeThenCallAgain(FirebaseApp *app, DocumentReference ref, Map first, Map second) {
    QStringList codes;
    // The task stays suspended at this first write until the app is destroyed. Everything after it
    // then runs from inside the destruction, so each call has to end at once; one that suspended
    // would leave the whole chain unfinished.
    codes << co_await codeOf(ref.set(std::move(first)));
    codes << co_await codeOf(readFromServer(ref));
    codes << co_await codeOf(callFunction(app, QString::fromLatin1("fn")));
    codes << co_await codeOf(refreshToken(app));
    codes << co_await codeOf(ref.set(std::move(second)));
    co_return codes;
}

TEST_F(FirebaseFirestoreTest, ClosingTheAppEndsEveryRequestAndBatchWaitWithCancelled) {
    // Stored before the delays are set, so that this write is answered and the later read has a
    // document to ask for.
    run(mine("topics/slow").set(Map{{"n", Value(0)}}));
    // The delays hold the answers back far longer than the test waits, which keeps the requests
    // open until the app is closed.
    cloud_.addFault({fake::Fault::Kind::Delay, "POST", ":commit", 0, {}, 60'000, -1});
    cloud_.addFault({fake::Fault::Kind::Delay, "GET", "topics/slow", 0, {}, 60'000, -1});
    cloud_.clearRequests();
    auto read = mine("topics/slow").get(Source::Server);
    auto write = mine("topics/t1").set(Map{{"n", Value(1)}});
    auto waitAll = db_->waitForPendingWrites();
    auto chained = writeThenCallAgain(app_.get(), mine("topics/t2"), Map{{"n", Value(1)}}, Map{{"n", Value(2)}});
    // Both commits and the read are on the wire, unanswered.
    settle([&] { return cloud_.requestsTo(":commit").size() >= 1 && cloud_.requestsTo("topics/slow").size() >= 1; });
    ASSERT_FALSE(read.isReady());
    ASSERT_FALSE(write.isReady());
    ASSERT_FALSE(chained.isReady());

    // Cleared first because it points into the app that the next line destroys.
    db_ = nullptr;
    app_.reset();
    // Nothing is left suspended: every task has ended by the time the app is gone.
    EXPECT_TRUE(read.isReady());
    EXPECT_TRUE(write.isReady());
    EXPECT_TRUE(waitAll.isReady());
    ASSERT_TRUE(chained.isReady());
    EXPECT_EQ(firestoreCode([&] { run(std::move(read)); }), QStringLiteral("cancelled"));
    EXPECT_EQ(firestoreCode([&] { run(std::move(write)); }), QStringLiteral("cancelled"));
    // Waiting for the pending writes ends without an exception, unlike the read and the write,
    // which report "cancelled".
    run(std::move(waitAll));
    EXPECT_EQ(run(std::move(chained)).join(u','), QStringLiteral("cancelled,cancelled,cancelled,cancelled,cancelled"));

    // Closing is no answer of the server: the session and the queued writes are kept for the next start.
    app_ = client("a");
    run(app_->auth().restoreSession());
    EXPECT_EQ(app_->auth().currentUid(), uid_);
    db_ = &app_->firestore();
    // The three are t1 and both writes to t2. The second one was made while the app was being
    // destroyed, and although its caller was told "cancelled" it is kept like the others.
    EXPECT_EQ(db_->pendingWriteCount(), 3);
    cloud_.clearFaults();
    db_->refreshNow();
    settle([&] { return db_->pendingWriteCount() == 0; });
    EXPECT_TRUE(cloud_.document("(default)", minePath("topics/t1")).value() == (Map{{"n", Value(1)}}));
    // The later of the two writes to t2 wins, which shows that the kept queue was sent in the
    // order in which it was filled.
    EXPECT_TRUE(cloud_.document("(default)", minePath("topics/t2")).value() == (Map{{"n", Value(2)}}));
}

}  // namespace

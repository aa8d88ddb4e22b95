// The notes cloud fill against the loopback cloud: pages of 100 read from the server only, team
// sessions and blank notes left out, the 24 h throttle, and nothing pruned or written after a
// partial read or an account change.
#include "features/attachments/session_notes_cloud_fill.h"

#include "fake_cloud.h"
#include "features/history/session_notes_flag.h"
#include "features/attachments/session_notes_index.h"
#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "firebase/firestore.h"
#include "runtime/clock.h"
#include "runtime/secure_storage.h"
#include "support/run_task.h"
#include "support/session_notes_twin.h"

#include <QTemporaryDir>

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

using firebase::Map;
using firebase::Value;
using firebase::fake::FakeCloud;
using rozi::test::runTask;

namespace {

// Drives the fill over a single topic with a real signed-in client and an on-disk SQLite database,
// then judges each pass by two things: how many pages were read and which rows stand in
// session_note_sources. The nested CloudSide stands between the fill and the fake server and takes
// its behaviour from fixture members, so a test alters the next read by setting a flag before
// running a pass. SetUp order matters: the user exists before the sign-in, the tables before the
// index, and the index before the fill, which is given a raw pointer to it.
class SessionNotesCloudFillTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(cloud_.start(), 0);
        uid_ = cloud_.createUser("a@rozi.dev", "secret-pw");
        app_ = std::make_unique<firebase::FirebaseApp>(cloud_.clientOptions(home_.filePath("cache")));
        app_->auth().setSecureStorage(&storage_);
        runTask(app_->auth().signInWithEmailAndPassword("a@rozi.dev", "secret-pw"));
        // Kept apart from the client's own auth state. The index and the fill both learn the user
        // from this string, so clearing it acts as a sign-out while the client can still read.
        signedIn_ = uid_;
        db_ = std::make_unique<SQLite::Database>(home_.filePath("rozi_sessions.db").toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db_->exec("CREATE TABLE sessions (id INTEGER PRIMARY KEY AUTOINCREMENT, user_id TEXT, firestore_id TEXT, title TEXT, date TEXT, "
                  "recap TEXT, meeting_minutes TEXT, topic_id INTEGER, topic_firestore_id TEXT, topic_org_id TEXT)");
        session_schema::ensureNotesFlag(*db_);
        SessionNotesIndex::ensureTables(*db_);
        NotesIndexTwin::Script e;
        e.database = [this]() -> SQLite::Database & { return *db_; };
        // An empty string stands for nobody signed in and reaches the index as nullopt, not as an
        // empty user id.
        e.currentUid = [this] { return signedIn_.isEmpty() ? std::nullopt : std::optional<QString>(signedIn_); };
        index_ = std::make_unique<SessionNotesIndex>(std::move(e));
        fill_ = std::make_unique<SessionNotesCloudFill>(index_.get(), cloudSide_);
    }

    // Takes the map by value so the topic can be added to it. Putting the same id again replaces
    // the earlier document.
    void putSession(const QString &id, Map fields) {
        fields.set(QStringLiteral("topicId"), Value(QStringLiteral("t1")));
        cloud_.putDocument("(default)", "users/" + uid_ + "/sessionList/" + id, fields);
    }
    int sources() { return db_->execAndGet("SELECT COUNT(*) FROM session_note_sources").getInt(); }
    bool has(const std::string &key) {
        SQLite::Statement q(*db_, "SELECT COUNT(*) FROM session_note_sources WHERE session_key = ?");
        q.bind(1, key);
        // COUNT yields one row even when nothing matches, so a single step is enough and a missing
        // key reads as 0.
        q.executeStep();
        return q.getColumn(0).getInt() > 0;
    }

    // Members are destroyed in reverse order: the fill goes before the index it points to, the
    // index before the database, and the database closes before its temporary directory is
    // removed.
    FakeCloud cloud_;
    QString uid_;
    QTemporaryDir home_;
    InMemorySecureStorage storage_;
    std::unique_ptr<firebase::FirebaseApp> app_;
    QString signedIn_;
    std::unique_ptr<SQLite::Database> db_;
    std::unique_ptr<SessionNotesIndex> index_;
    int pages_ = 0;
    bool cached_ = false;
    bool signOutOnRead_ = false;
    // The fill's cloud side: the fixture's user and loopback database, its page reads counted,
    // from the cache when asked, and a sign-out after a read when asked.
    struct CloudSide : SessionNotesCloudFill::Cloud {
        SessionNotesCloudFillTest *test;
        explicit CloudSide(SessionNotesCloudFillTest *test) : test(test) {}
        QString currentUid() const override { return test->signedIn_; }
        bool cloudSyncOn() const override { return true; }
        // Compares with the fixed uid_, not signedIn_, so a simulated sign-out does not by itself
        // take the database away from a pass already running for that user.
        firebase::Firestore *firestoreFor(const QString &who) override { return who == test->uid_ ? &test->app_->firestore() : nullptr; }
        QCoro::Task<firebase::QuerySnapshot> readPage(firebase::Query q) override {
            SessionNotesCloudFillTest *t = test;
            // Counted before the read is awaited, so a read that fails still counts.
            ++t->pages_;
            QCoro::Task<firebase::QuerySnapshot> reading = q.get(t->cached_ ? firebase::Source::Cache : firebase::Source::Server);
            firebase::QuerySnapshot page = co_await std::move(reading);
            // The page has arrived in full but the fill has not seen it yet, so the account
            // changes exactly between reading and writing.
            if (t->signOutOnRead_) t->signedIn_.clear();
            co_return page;
        }
    } cloudSide_{this};
    std::unique_ptr<SessionNotesCloudFill> fill_;
};

}  // namespace

TEST_F(SessionNotesCloudFillTest, ReadsEveryPageWritesSessionsWithNotesAndThrottlesForADay) {
    // Ids are zero-padded to three digits, s000 to s098, and start times lie one millisecond
    // apart. With the team session below, the topic holds 99 + 1 = 100 documents.
    for (int i = 0; i < 99; ++i)
        putSession(QStringLiteral("s%1").arg(i, 3, 10, QLatin1Char('0')),
                   Map{{"recap", Value(QStringLiteral("Recap %1").arg(i))}, {"title", Value(QStringLiteral("T%1").arg(i))},
                       {"startTime", Value(firebase::Timestamp::fromMilliseconds(1'700'000'000'000 + i))}});
    putSession("team", Map{{"recap", Value(QStringLiteral("Team notes"))}, {"topicOrgId", Value(QStringLiteral("org"))}});
    runTask(fill_->fillTopic("t1"));
    EXPECT_EQ(pages_, 2);  // exactly 100 documents: a second, empty page before the pass completes
    EXPECT_EQ(sources(), 99);
    EXPECT_FALSE(has("team"));
    ASSERT_TRUE(fill_->lastPass("t1").has_value());

    // Within a day an unforced call reads nothing; a forced one reads and prunes what left.
    cloud_.putDocument("(default)", "users/" + uid_ + "/sessionList/s000",
                       Map{{"topicId", Value(QStringLiteral("t1"))}, {"recap", Value(QStringLiteral("   "))}});
    // Reads nothing although s000 has just changed, because the first pass has completed moments
    // ago.
    runTask(fill_->fillTopic("t1"));
    EXPECT_EQ(pages_, 2);
    runTask(fill_->fillTopic("t1", true));
    EXPECT_EQ(pages_, 4);  // still 100 documents: two pages again
    // The document is still in the topic, but its recap is now only spaces, so the row goes
    // because the notes are blank: 99 - 1 = 98 remain.
    EXPECT_FALSE(has("s000"));
    EXPECT_EQ(sources(), 98);
}

TEST_F(SessionNotesCloudFillTest, TopicChatForcesAPassOnlyOnceTheLastIsOverAnHourOld) {
    // Set up before the first pass so that its time is taken from the virtual clock and the
    // advances below count from it.
    ScopedVirtualClock clock;
    putSession("s1", Map{{"recap", Value(QStringLiteral("Recap"))}, {"title", Value(QStringLiteral("T"))}});
    runTask(fill_->fillTopicForChat("t1"));  // no pass yet: an ordinary one
    // One document does not fill a page of 100, so no second read is needed.
    EXPECT_EQ(pages_, 1);
    clock->advance(std::chrono::minutes(59));
    runTask(fill_->fillTopicForChat("t1"));
    EXPECT_EQ(pages_, 1);
    // 59 + 2 = 61 minutes since the only pass. That is over the hour but far inside the day, so an
    // unforced pass would still read nothing.
    clock->advance(std::chrono::minutes(2));
    runTask(fill_->fillTopicForChat("t1"));
    EXPECT_EQ(pages_, 2);
}

TEST_F(SessionNotesCloudFillTest, ACachedPageABadTitleOrASignOutPrunesNothing) {
    // A start time of the wrong type costs only the date: the session is still written, with NULL
    // in that column.
    putSession("s1", Map{{"recap", Value(QStringLiteral("One"))}, {"startTime", Value(QStringLiteral("not a date"))}});
    runTask(fill_->fillTopic("t1"));
    ASSERT_TRUE(has("s1"));
    EXPECT_TRUE(db_->execAndGet("SELECT date FROM session_note_sources").isNull());

    // From here the server no longer has s1 while the index does, so a completed server pass would
    // prune it.
    cloud_.removeDocument("(default)", "users/" + uid_ + "/sessionList/s1");
    putSession("s2", Map{{"recap", Value(QStringLiteral("Two"))}});
    cached_ = true;  // the cache still has s1 and misses s2
    runTask(fill_->fillTopic("t1", true));
    EXPECT_TRUE(has("s1"));
    cached_ = false;

    // An integer title, unlike the bad start time above, makes the whole page fail.
    putSession("s3", Map{{"recap", Value(QStringLiteral("Three"))}, {"title", Value(qint64(3))}});
    const auto before = fill_->lastPass("t1");
    runTask(fill_->fillTopic("t1", true));
    EXPECT_TRUE(has("s1"));  // the page failed: nothing pruned
    // A failed pass leaves the recorded time alone, so it does not pass for a completed one.
    EXPECT_EQ(fill_->lastPass("t1"), before);

    // With s3 gone the page can be read again, which leaves the sign-out as the only thing
    // stopping this pass.
    cloud_.removeDocument("(default)", "users/" + uid_ + "/sessionList/s3");
    signOutOnRead_ = true;
    runTask(fill_->fillTopic("t1", true));
    EXPECT_TRUE(has("s1"));
    // The server now holds just s2, so a pass that went through would have added s2 and removed
    // s1.
    EXPECT_FALSE(has("s2"));
}

// The persisted cache of a document database when its file cannot be used: a busy or locked
// file keeps its queued writes for a later start; only a damaged file is set aside, with its
// write-ahead log and without touching an earlier set-aside copy.
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <firebase/local_store.h>

using namespace firebase;
using rest::Json;

namespace {

const QString kRoot = QStringLiteral("projects/p/databases/(default)/documents");

const Json kWrite = Json::array({Json{{"delete", "projects/p/databases/(default)/documents/users/u1/topics/t1"}}});

QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

class FirebaseLocalStore : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString file() const { return dir_.filePath("cache.sqlite"); }
    QTemporaryDir dir_;
};

TEST_F(FirebaseLocalStore, ALockedCacheIsLeftAloneWithItsQueuedWrites) {
    { LocalStore(file(), kRoot).addBatch("u1", kWrite, Timestamp{1, 0}); }
    {
        SQLite::Database holder(file().toStdString(), SQLite::OPEN_READWRITE);
        holder.exec("PRAGMA locking_mode=EXCLUSIVE");
        holder.exec("BEGIN EXCLUSIVE");
        holder.exec("DELETE FROM remote_documents");
        LocalStore blocked(file(), kRoot);
        EXPECT_FALSE(blocked.isPersistent());
        EXPECT_GT(blocked.addBatch("u1", kWrite, Timestamp{2, 0}), 0);  // usable for this session
        holder.exec("ROLLBACK");
    }
    EXPECT_FALSE(QFileInfo::exists(file() + ".corrupt"));
    LocalStore reopened(file(), kRoot);
    EXPECT_TRUE(reopened.isPersistent());
    ASSERT_EQ(reopened.batchesFor("u1").size(), 1u);
    EXPECT_EQ(reopened.batchesFor("u1").front()->writes, kWrite);
}

TEST_F(FirebaseLocalStore, ADamagedCacheGoesAsideWithItsLogAndEarlierCopiesStay) {
    const QByteArray garbage(4096, 'x');
    writeFile(file(), garbage);
    writeFile(file() + "-wal", "log of the damaged file");
    writeFile(file() + ".corrupt", "an earlier copy");
    {
        LocalStore store(file(), kRoot);
        EXPECT_TRUE(store.isPersistent());
        store.addBatch("u1", kWrite, Timestamp{1, 0});
    }
    EXPECT_EQ(readAll(file() + ".corrupt"), QByteArray("an earlier copy"));
    EXPECT_EQ(readAll(file() + ".2.corrupt"), garbage);
    EXPECT_EQ(readAll(file() + ".2.corrupt-wal"), QByteArray("log of the damaged file"));
    LocalStore reopened(file(), kRoot);
    EXPECT_EQ(reopened.batchesFor("u1").size(), 1u);
}

// A queued batch read back from the file is kept only when every write in it names a document of
// this database; a damaged row is skipped and stays in the file, and the other batches load.
TEST_F(FirebaseLocalStore, AQueuedBatchWithAnUnreadableWriteIsSkippedAndKeptInTheFile) {
    const struct {
        const char *name;
        const char *writes;
    } cases[] = {
        {"not a list", R"({"delete":"projects/p/databases/(default)/documents/users/u1/topics/t1"})"},
        {"not JSON", R"([{"delete":)"},
        {"a write that is no object", R"([1])"},
        {"a write with neither update nor delete", R"([{"updateMask":{"fieldPaths":[]}}])"},
        {"an update without a name", R"([{"update":{"fields":{}}}])"},
        {"a name that is no text", R"([{"update":{"name":5,"fields":{}}}])"},
        {"a delete that is no text", R"([{"delete":["users/u1/topics/t1"]}])"},
        {"a document of another database", R"([{"delete":"projects/q/databases/(default)/documents/users/u1/topics/t1"}])"},
        {"the database root itself", R"([{"delete":"projects/p/databases/(default)/documents/"}])"},
        {"one bad write after a good one",
         R"([{"delete":"projects/p/databases/(default)/documents/users/u1/topics/t1"},{"update":{"name":null}}])"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *suffix : {"", "-wal", "-shm"}) QFile::remove(file() + suffix);
        { LocalStore(file(), kRoot).addBatch("u1", kWrite, Timestamp{1, 0}); }
        {
            SQLite::Database db(file().toStdString(), SQLite::OPEN_READWRITE);
            SQLite::Statement put(db, "INSERT INTO mutation_batches(uid, local_write_time, writes) VALUES ('u1', '1970-01-01T00:00:02Z', ?)");
            put.bind(1, c.writes);
            put.exec();
        }
        {
            LocalStore reopened(file(), kRoot);
            EXPECT_TRUE(reopened.isPersistent());
            const auto batches = reopened.batchesFor("u1");
            EXPECT_EQ(batches.size(), 1u);
            if (!batches.empty()) EXPECT_EQ(batches.front()->writes, kWrite);
        }
        SQLite::Database db(file().toStdString(), SQLite::OPEN_READONLY);
        EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM mutation_batches").getInt(), 2);
    }
}

}  // namespace

// The newest server state wins, whatever order the answers come in: a document answer older than
// the cached state, or one that cannot be placed in time, stays out; so does a "missing" answer read
// before the cached document was written. Answers without a time of their own still count.
TEST_F(FirebaseLocalStore, AnOlderAnswerNeverReplacesANewerCachedState) {
    const QString path = QStringLiteral("users/u1/topics/t1");
    auto doc = [&](qint64 seconds, int v) {
        return rest::RemoteDocument{path, Map{{"v", Value(v)}}, Timestamp{1, 0}, Timestamp{seconds, 0}};
    };
    using Change = LocalStore::RemoteChange;
    struct Case {
        const char *name;
        Change cached;
        Change answer;
        std::optional<int> want;  // the cached "v", nullopt: known missing
    };
    const Case cases[] = {
        {"newer document", {path, doc(20, 1)}, {path, doc(30, 2)}, 2},
        {"older document", {path, doc(20, 1)}, {path, doc(10, 2)}, 1},
        {"document without updateTime", {path, doc(20, 1)}, {path, doc(0, 2)}, 1},
        {"missing, read after the write", {path, doc(20, 1)}, {path, std::nullopt, Timestamp{25, 0}}, std::nullopt},
        {"missing, read before the write", {path, doc(20, 1)}, {path, std::nullopt, Timestamp{15, 0}}, 1},
        {"missing, no read time", {path, doc(20, 1)}, {path, std::nullopt}, std::nullopt},
        {"document older than a missing read", {path, std::nullopt, Timestamp{25, 0}}, {path, doc(20, 2)}, std::nullopt},
        {"document newer than a missing read", {path, std::nullopt, Timestamp{25, 0}}, {path, doc(30, 2)}, 2},
    };
    for (const Case &c : cases) {
        for (const char *suffix : {"", "-wal", "-shm"}) QFile::remove(file() + suffix);
        {
            LocalStore store(file(), kRoot);
            store.applyRemote({c.cached});
            store.applyRemote({c.answer});
        }
        // What the file keeps after a restart is what the session saw.
        LocalStore reopened(file(), kRoot);
        const LocalStore::Entry *e = reopened.remote(path);
        ASSERT_NE(e, nullptr) << c.name;
        EXPECT_EQ(e->exists, c.want.has_value()) << c.name;
        if (c.want && e->exists) EXPECT_EQ(e->fields->value(u"v").toInteger(), *c.want) << c.name;
    }
}

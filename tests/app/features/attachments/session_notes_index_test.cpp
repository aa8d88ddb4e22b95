// The session notes index over a temporary database: the splitter, session keys, the reconcile
// with the local sessions, keyword search on both paths, and the cloud sources and deletions.
#include "features/history/session_notes_flag.h"
#include "features/attachments/session_notes_index.h"

#include "attachment_store_fixture.h"
#include "features/attachments/embedding_service.h"
#include "features/attachments/session_notes_embedding_queue.h"
#include "core/downloads/model_download_manager.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "runtime/task_helpers.h"
#include "scripted_embedding_runtime.h"

#include "support/embedding_environment.h"
#include "support/run_task.h"
#include "support/session_notes_twin.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <stdexcept>
#include <string>

using rozi::test::runTask;

namespace {

// ---- splitting and keys

struct SplitCase {
    // Becomes the test's name suffix through the generator at the end of this suite, so it has to
    // be unique and made of letters, digits and underscores, as GoogleTest requires.
    const char *name;
    QString text;
    // Expected passage sizes in UTF-16 units, in order; an empty list means the text gives no
    // passage at all.
    std::vector<qsizetype> lengths;
};

// Filler of an exact length, so that the expected sizes below can be worked out by adding up the
// parts.
QString run(QChar c, qsizetype n) { return QString(n, c); }

// The cases fix three rules: short paragraphs are joined up to 1800 units, a longer paragraph is
// cut at the last fitting whitespace past the middle (900), and a cut without such whitespace
// falls at 1800 unless that would split a surrogate pair.
std::vector<SplitCase> splitCases() {
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // one pair
    // Merged paragraphs are joined by exactly two newlines whatever the blank line held: 500 + 2 +
    // 500 + 2 + 500 = 1504. Two of 1000 would need 2002, so they stay apart. The space at 850 lies
    // before 900, so the cut is at 1800 and 851 + 2000 - 1800 = 1051 units remain. The space at
    // 1200 is a valid cut and is itself dropped. A pair at units 1799 and 1800 moves whole into
    // the second passage: 2 + 100 = 102.
    return {
        {"three_short_paragraphs_merge", run(u'a', 500) + "\n\n" + run(u'b', 500) + "\n  \n" + run(u'c', 500), {1504}},
        {"two_long_paragraphs_stay_apart", run(u'a', 1000) + "\n\n" + run(u'b', 1000), {1000, 1000}},
        {"one_paragraph_without_spaces", run(u'a', 4000), {1800, 1800, 400}},
        {"whitespace_before_the_middle_is_ignored", run(u'a', 850) + " " + run(u'b', 2000), {1800, 1051}},
        {"whitespace_past_the_middle_is_the_cut", run(u'a', 1200) + " " + run(u'b', 1000), {1200, 1000}},
        {"a_pair_across_the_cut_moves_it_earlier", run(u'a', 1799) + emoji + run(u'b', 100), {1799, 102}},
        {"only_blank_lines", "\n\n  \n\t\n\n", {}},
    };
}

// Parameterised so that a failing text is reported under its own name and the other texts still
// run.
class SessionNotesSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SessionNotesSplit, CutsIntoPassagesOfAtMost1800Units) {
    const QStringList passages = SessionNotesIndex::splitParagraphs(GetParam().text);
    std::vector<qsizetype> lengths;
    for (const QString &p : passages) {
        lengths.push_back(p.size());
        // back() and front() need a non-empty passage, so the splitter must not return empty ones;
        // the text of blank lines has to give an empty list, not a list with an empty string.
        EXPECT_FALSE(p.back().isHighSurrogate()) << "a passage ends inside a surrogate pair";
        EXPECT_FALSE(p.front().isLowSurrogate()) << "a passage begins inside a surrogate pair";
    }
    // Comparing the whole list checks the number of passages and their order together with the
    // sizes.
    EXPECT_EQ(lengths, GetParam().lengths);
}

INSTANTIATE_TEST_SUITE_P(SessionNotesIndex, SessionNotesSplit, ::testing::ValuesIn(splitCases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SessionNotesKeys, ALocalKeyUntilTheCloudIdAndHashesThatTellTheFieldsApart) {
    EXPECT_EQ(SessionNotesIndex::keyForRow(7, std::nullopt), "local:7");
    // An empty cloud id counts as no cloud id; otherwise sessions not yet uploaded would share one
    // empty key.
    EXPECT_EQ(SessionNotesIndex::keyForRow(7, QString()), "local:7");
    EXPECT_EQ(SessionNotesIndex::keyForRow(7, QStringLiteral("abc")), "abc");
    // The same text as recap or as minutes must hash differently, or moving a note from one field
    // to the other would look like no change and the passages would keep the old field.
    EXPECT_NE(SessionNotesIndex::contentHash(QStringLiteral("a"), std::nullopt), SessionNotesIndex::contentHash(std::nullopt, QStringLiteral("a")));
    // A null and an empty field hash alike, so a column that goes from NULL to an empty string
    // does not cause a rewrite.
    EXPECT_EQ(SessionNotesIndex::contentHash(std::nullopt, std::nullopt), SessionNotesIndex::contentHash(QString(), QString()));
}

// ---- the index over a database

const QString kProfileDigest = QString(64, u'a');

// An index whose keyword-table steps go through `fault` first, which may throw.
class FaultingNotesIndex : public SessionNotesIndex {
public:
    // fault_ is built after the base class, and a virtual call made inside the base constructor
    // would reach the base version, so the hook takes part only once construction has finished.
    FaultingNotesIndex(std::shared_ptr<Neighbours> neighbours, std::function<void(const char *)> fault)
        : SessionNotesIndex(std::move(neighbours)), fault_(std::move(fault)) {}

protected:
    // Called by the index with the name of the step it is about to take. The tests use
    // "fts_create", "fts_write" and "fts_query"; an exception thrown here stands for SQLite
    // failing at that step.
    void fault(const char *step) const override { fault_(step); }

private:
    std::function<void(const char *)> fault_;
};

// One temporary database with an index over it. The index gets its surroundings through callbacks
// that read the fields below at call time, so a test changes the user, the profile or a failure
// between two calls just by assigning a field. The callbacks hold the fixture's address, so it
// must not be moved.
struct NotesFixture {
    // Declared first and so destroyed last: the index goes, then the database closes its file,
    // then the directory is removed.
    QTemporaryDir dir;
    std::unique_ptr<SQLite::Database> db;
    // The signed-in user; nullopt means signed out. Rows are added for "u1" unless a test says
    // otherwise.
    std::optional<QString> uid = QStringLiteral("u1");
    // The embedding model's identity; nullopt means no profile is known, and then no vector can be
    // matched to its passage.
    std::optional<EmbeddingProfile> profile = EmbeddingProfile(kProfileDigest);
    // Runs at each keyword-table step after the step has been counted; empty means that no step
    // fails.
    std::function<void(const char *)> fault;
    // Calls per step name. The count goes up before `fault` runs, so a hook that reads 1 knows it
    // is in the first call.
    std::map<std::string, int> faultCalls;
    std::function<void()> beforeProfile;  // may throw: stands for a failure while a source is written
    // Lives in the fixture and not in the index, so the marks outlast restart() as stored
    // preferences would.
    QStringList pendingErasures;  // what the App keeps in its preferences
    // When false the write callback reports failure and leaves pendingErasures as it was.
    bool preferencesWritable = true;
    std::unique_ptr<SessionNotesIndex> index;

    // Builds the sessions table by hand with just the columns the tests fill, then lets the
    // production code add its own flag and tables to it.
    NotesFixture() {
        db = std::make_unique<SQLite::Database>(dir.filePath("rozi_sessions.db").toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db->exec("CREATE TABLE sessions (id INTEGER PRIMARY KEY AUTOINCREMENT, user_id TEXT, firestore_id TEXT, title TEXT, date TEXT, "
                 "recap TEXT, meeting_minutes TEXT, topic_id INTEGER, topic_firestore_id TEXT, topic_org_id TEXT)");
        session_schema::ensureNotesFlag(*db);
        SessionNotesIndex::ensureTables(*db);
        SessionNotesIndex::ensureTables(*db);  // idempotent
        restart();
    }

    // Replaces the index with a new one over the same database and the same pending erasures,
    // which is what a new start of the App looks like. Whatever the old object held in memory is
    // lost, and a QSignalSpy made on the old index hears nothing from the new one.
    void restart() {
        NotesIndexTwin::Script e;
        e.database = [this]() -> SQLite::Database & { return *db; };
        e.currentUid = [this] { return uid; };
        e.profile = [this] {
            // Runs before the profile is handed out, so an exception here surfaces in the middle
            // of whatever index operation asked for the profile.
            if (beforeProfile) beforeProfile();
            return profile;
        };
        e.readPendingErasures = [this] { return pendingErasures; };
        e.writePendingErasures = [this](const QStringList &uids) {
            if (!preferencesWritable) return false;
            pendingErasures = uids;
            return true;
        };
        index = std::make_unique<FaultingNotesIndex>(std::move(e), [this](const char *step) {
            // Counting first means that a step which then throws is still counted; the test
            // without fts5 relies on this to show a single attempt.
            ++faultCalls[step];
            if (fault) fault(step);
        });
    }

    // Inserts a row as the App would hold it and returns its id. nullopt becomes SQL NULL, which
    // differs from an empty string. Ids start at 1 in each fixture, so the first session added
    // without a cloud id has the key "local:1". The index learns of the row only at the next
    // reconcile.
    qint64 addSession(const QString &title, std::optional<QString> recap, std::optional<QString> minutes, std::optional<qint64> topicId,
                      std::optional<QString> topicCloudId = std::nullopt, std::optional<QString> cloudId = std::nullopt,
                      std::optional<QString> date = std::nullopt, std::optional<QString> orgId = std::nullopt, const QString &user = "u1") {
        SQLite::Statement q(*db,
                            "INSERT INTO sessions (user_id, firestore_id, title, date, recap, meeting_minutes, topic_id, topic_firestore_id, "
                            "topic_org_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
        // A bind call without a value binds NULL. Binding a temporary std::string works because
        // SQLiteCpp has SQLite copy the text before the call returns.
        const auto text = [&q](int i, const std::optional<QString> &v) { v ? q.bind(i, v->toStdString()) : q.bind(i); };
        q.bind(1, user.toStdString());
        text(2, cloudId);
        q.bind(3, title.toStdString());
        text(4, date);
        text(5, recap);
        text(6, minutes);
        topicId ? q.bind(7, static_cast<int64_t>(*topicId)) : q.bind(7);
        text(8, topicCloudId);
        text(9, orgId);
        q.exec();
        return db->getLastInsertRowid();
    }
    void exec(const std::string &sql) { db->exec(sql); }
    // The first column of the first row as an integer. A query that gives no row throws, and so
    // does one on a missing table, so a plain count also shows that the table exists.
    int count(const std::string &sql) { return db->execAndGet(sql).getInt(); }
    // Passages of one key as "field:text" in ordinal order. With ordinals running from 0 without
    // gaps, element n is the passage with ordinal n.
    std::vector<std::string> passages(const std::string &key) {
        std::vector<std::string> out;
        SQLite::Statement q(*db, "SELECT field || ':' || text FROM session_note_passages WHERE session_key = ? ORDER BY ordinal");
        q.bind(1, key);
        while (q.executeStep()) out.push_back(q.getColumn(0).getString());
        return out;
    }
    // Plants a vector row without any embedding. The model tag and the input hash are the real
    // ones for this title and text, so the index takes the row as current; the one-byte vector
    // will do because the tests using it just count rows. The profile must be set.
    void addVector(const std::string &key, int ordinal, const QString &title, const QString &text) {
        SQLite::Statement q(*db,
                            "INSERT INTO session_note_vectors (user_id, session_key, ordinal, model_tag, input_hash, vector, scale) VALUES "
                            "('u1', ?, ?, ?, ?, x'01', 1.0)");
        q.bind(1, key);
        q.bind(2, ordinal);
        q.bind(3, profile->tag().toStdString());
        q.bind(4, profile->inputHash(title, text).toStdString());
        q.exec();
    }
    // Returns the number of passages written. A session whose notes changed counts with all its
    // passages, and one whose topic or date alone changed counts as 0.
    int reconcile(std::optional<QString> f, std::optional<qint64> l) { return runTask(index->reconcileLocalTopic(std::move(f), l)); }
    std::vector<SessionNoteSource> sources(std::optional<QString> f, std::optional<qint64> l) { return runTask(index->sourcesForTopic(std::move(f), l)); }
    // The defaults search topic 1 without a filter. A missing allowed set means no restriction,
    // while an empty one lets nothing through.
    std::vector<ScoredNotePassage> search(const QString &query, std::optional<QSet<QString>> allowed = std::nullopt, QSet<QString> excluded = {},
                                          std::optional<QString> f = std::nullopt, std::optional<qint64> l = 1) {
        return runTask(index->keywordSearch(std::move(allowed), std::move(excluded), query, std::move(f), l));
    }
};

std::vector<QString> keysOf(const std::vector<SessionNoteSource> &sources) {
    std::vector<QString> keys;
    for (const auto &s : sources) keys.push_back(s.sessionKey);
    return keys;
}

// Drops scores, texts and order, since the table and the in-memory path score differently and can
// be compared just by which passages they find.
std::set<std::pair<QString, qint64>> hitsOf(const std::vector<ScoredNotePassage> &results) {
    std::set<std::pair<QString, qint64>> hits;
    for (const auto &[p, score] : results) hits.insert({p.sessionKey, p.ordinal});
    return hits;
}

}  // namespace

// A session belongs to the topic through its local id or its cloud id, must have no organisation,
// and needs notes that are more than blanks. The six rows each change one of these conditions.
TEST(SessionNotesReconcile, WritesMembersWithNotesAndOnlyTheirOwnPassages) {
    NotesFixture f;
    const qint64 a = f.addSession("A", "First recap", std::nullopt, 1, std::nullopt, std::nullopt, "2026-03-02T10:00:00.000");
    f.addSession("B", std::nullopt, "Minutes only", 1, std::nullopt, "cloud-b", "2026-03-05T10:00:00.000");
    // No local topic id here, so this session joins by the topic's cloud id alone. It has both
    // fields and therefore gives two passages.
    f.addSession("Undated", "Some recap", "Some minutes", std::nullopt, "topic-f");
    f.addSession("Team", "Team recap", std::nullopt, 1, std::nullopt, std::nullopt, std::nullopt, "org-1");
    f.addSession("Other topic", "Elsewhere", std::nullopt, 2);
    f.addSession("Blank", "   ", std::nullopt, 1);
    QSignalSpy changes(f.index.get(), &SessionNotesIndex::changes);

    // One passage from A, one from B and two from the undated session make 4.
    EXPECT_EQ(f.reconcile("topic-f", 1), 4);
    // One event for the whole pass, not one per session.
    EXPECT_EQ(changes.count(), 1);
    const QString localA = QStringLiteral("local:") + QString::number(a);
    EXPECT_EQ(f.passages(localA.toStdString()), (std::vector<std::string>{"recap:First recap"}));
    EXPECT_EQ(f.passages("cloud-b"), (std::vector<std::string>{"minutes:Minutes only"}));
    // Newest first, the undated one last; neither the team topic's session nor the blank recap.
    const auto found = f.sources("topic-f", 1);
    // ASSERT, because the lines below index into the list and would read past its end if it were
    // shorter.
    ASSERT_EQ(keysOf(found).size(), 3u);
    EXPECT_EQ(found[0].sessionKey, "cloud-b");
    EXPECT_EQ(found[1].sessionKey, localA);
    EXPECT_FALSE(found[2].date.has_value());
    EXPECT_EQ(found[2].meetingMinutes, "Some minutes");

    // A second reconcile with nothing changed writes nothing and says nothing.
    EXPECT_EQ(f.reconcile("topic-f", 1), 0);
    // The spy counts from its creation, so 1 here means that the second pass added no event.
    EXPECT_EQ(changes.count(), 1);

    // Refused without a user or without a topic.
    f.uid.reset();
    EXPECT_EQ(f.reconcile("topic-f", 1), 0);
    EXPECT_TRUE(f.sources("topic-f", 1).empty());
    f.uid = "u1";
    // A null cloud id together with no local id names no topic, and is refused even with a user
    // signed in.
    EXPECT_TRUE(f.sources(QString(), std::nullopt).empty());
}

TEST(SessionNotesReconcile, ATitleChangeDropsTheVectorsAMoveOnlyUpdatesTheSourceABlankRecapLeaves) {
    NotesFixture f;
    const qint64 id = f.addSession("Title", "One\n\nTwo", std::nullopt, 1);
    const std::string key = "local:" + std::to_string(id);
    ASSERT_EQ(f.reconcile(std::nullopt, 1), 1);
    f.addVector(key, 0, "Title", "One\n\nTwo");
    // Made after the first reconcile, so that pass's own event is not in the count.
    QSignalSpy changes(f.index.get(), &SessionNotesIndex::changes);

    // Moved to topic 2: the source row follows, the passage and its vector stay, no event.
    f.exec("UPDATE sessions SET topic_id = 2, date = '2026-04-01T09:00:00.000'");
    const int rowid = f.count("SELECT rowid FROM session_note_passages");
    // 0 passages written, although the source row did change: the notes and the title are the
    // same, so there is nothing to split or embed again.
    EXPECT_EQ(f.reconcile(std::nullopt, 2), 0);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(f.count("SELECT topic_local_id FROM session_note_sources"), 2);
    EXPECT_EQ(f.db->execAndGet("SELECT date FROM session_note_sources").getString(), "2026-04-01T09:00:00.000");
    EXPECT_EQ(f.count("SELECT rowid FROM session_note_passages"), rowid);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_note_vectors"), 1);

    // The same notes under a new title: passages rewritten, the vector gone (the title is embedded).
    f.exec("UPDATE sessions SET title = 'New title'");
    // The text is unchanged, yet the count is 1, because the input hash is taken over title and
    // text together and the stored vector no longer answers for this passage.
    EXPECT_EQ(f.reconcile(std::nullopt, 2), 1);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_note_vectors"), 0);

    // A recap of blanks is no member: its local source goes.
    f.exec("UPDATE sessions SET recap = '   '");
    EXPECT_EQ(f.reconcile(std::nullopt, 2), 0);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_note_sources"), 0);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_note_passages"), 0);
}

TEST(SessionNotesReconcile, AnUnchangedPassageKeepsItsVectorWhenALaterOneChanges) {
    NotesFixture f;
    // 1000 + 2 + 1000 exceeds 1800, so the two paragraphs become the passages 0 and 1.
    f.addSession("T", run(u'a', 1000) + "\n\n" + run(u'b', 1000), std::nullopt, 1);
    ASSERT_EQ(f.reconcile(std::nullopt, 1), 2);
    f.addVector("local:1", 0, "T", run(u'a', 1000));
    f.addVector("local:1", 1, "T", run(u'b', 1000));
    // Appends to the end of the recap, so just the second paragraph grows, to 1008 units; passage
    // 0 keeps its text and its input hash.
    f.exec("UPDATE sessions SET recap = recap || ' changed'");
    // Both passages are written again although one changed. Vectors are kept per passage, which
    // the next two counts show.
    EXPECT_EQ(f.reconcile(std::nullopt, 1), 2);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_note_vectors WHERE ordinal = 0"), 1);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_note_vectors WHERE ordinal = 1"), 0);
    // Without a profile every vector of a rewritten session goes.
    f.profile.reset();
    f.exec("UPDATE sessions SET recap = recap || ' again'");
    f.reconcile(std::nullopt, 1);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_note_vectors"), 0);
}

// A pass that fails partway leaves the index (passages, sources and keyword table) as it was and no
// transaction open on the shared connection; the next pass does all the work.
TEST(SessionNotesReconcile, APassThatFailsPartwayLeavesTheIndexAsItWasAndTheNextPassWritesItAll) {
    NotesFixture f;
    f.addSession("Kept", "Kept recap", std::nullopt, 1);
    ASSERT_EQ(f.reconcile(std::nullopt, 1), 1);
    // With the keyword table ready, the passes below write to it as well, so that it also has
    // something to roll back.
    ASSERT_TRUE(runTask(f.index->prepareKeywordIndex()));
    f.addSession("First new", "Alpha paragraph", std::nullopt, 1);
    f.addSession("Second new", "Beta paragraph", std::nullopt, 1);
    f.addSession("Third new", "Gamma paragraph", std::nullopt, 1);
    // An edit besides the three new sessions: a rollback has to restore replaced passages, not
    // just remove added ones.
    f.exec("UPDATE sessions SET recap = 'Kept recap, edited' WHERE title = 'Kept'");
    const std::vector<std::string> keptBefore = f.passages("local:1");
    QSignalSpy changes(f.index.get(), &SessionNotesIndex::changes);

    struct Case {
        const char *name;
        bool keywordWriteFails;  // the first source's keyword write fails and drops the table inside the pass
    };
    for (const Case &c : {Case{"the keyword table writes", false}, Case{"the keyword table is dropped mid-pass", true}}) {
        SCOPED_TRACE(c.name);
        // Run for each case, so that both begin with a ready keyword table.
        ASSERT_TRUE(runTask(f.index->prepareKeywordIndex()));
        int written = 0;
        f.beforeProfile = [&written] {
            // The first source gets through and the second fails, so the pass already has finished
            // work that must be undone. Failing at the first source would leave nothing to roll
            // back.
            if (++written == 2) throw std::runtime_error("disk I/O error");
        };
        f.fault = [&c](const char *step) {
            // A failed keyword write alone does not stop a pass: the index drops the table and
            // goes on. Here that drop happens inside a transaction which then fails, so the
            // rollback must bring the table back as well.
            if (c.keywordWriteFails && std::string(step) == "fts_write") throw std::runtime_error("database or disk is full");
        };
        // The error has to reach the caller; swallowing it would make a pass that wrote nothing
        // look like one with nothing to do.
        EXPECT_ANY_THROW(f.reconcile(std::nullopt, 1));
        // sqlite3_get_autocommit gives 0 while a transaction is open. One left open would draw the
        // App's next writes on this shared connection into it.
        EXPECT_NE(sqlite3_get_autocommit(f.db->getHandle()), 0) << "the pass left its transaction open";
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_note_sources"), 1);
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_note_passages"), 1);
        EXPECT_EQ(f.passages("local:1"), keptBefore);
        // Throws if the table is gone, so this also proves that the drop in the second case was
        // undone.
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_note_passages_fts"), 1);
        EXPECT_EQ(changes.count(), 0);
        // Cleared inside the loop because the hook holds a reference to `written`, which ends with
        // this round.
        f.beforeProfile = nullptr;
        f.fault = nullptr;
    }

    // The edited session and the three new ones give one passage each: 4 in all, with nothing
    // counted as done by the failed passes.
    EXPECT_EQ(f.reconcile(std::nullopt, 1), 4);
    EXPECT_EQ(changes.count(), 1);
    ASSERT_TRUE(runTask(f.index->prepareKeywordIndex()));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_note_passages_fts"), f.count("SELECT COUNT(*) FROM session_note_passages"));
    for (const QString &word : {"alpha", "beta", "gamma", "edited"}) EXPECT_EQ(hitsOf(f.search(word)).size(), 1u) << word.toStdString();
}

// ---- keyword search

namespace {

// Four passages for u1 in topic 1: one from "Budget" (two short paragraphs merged), two from
// "Hiring" (recap and minutes) and one from "Café". Three of them contain "budget". The last two
// sessions hold the word too but belong to another topic and another user, so a filter that fails
// shows up as an extra hit.
void seedSearchFixture(NotesFixture &f) {
    f.addSession("Budget", "The quarterly budget review with Müller.\n\nTravel plans were postponed.", std::nullopt, 1);
    f.addSession("Hiring", "Hiring two engineers for the budget team.", "Interview schedule and budget approval.", 1);
    f.addSession("Café", "Coffee supplier for the café was chosen.", std::nullopt, 1, std::nullopt, "cloud-cafe");
    f.addSession("Elsewhere", "The budget of another topic.", std::nullopt, 2);
    f.addSession("Other user", "The budget of someone else.", std::nullopt, 1, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "u2");
    f.reconcile(std::nullopt, 1);
}

}  // namespace

TEST(SessionNotesKeywordSearch, TheTableAndTheInMemoryPathFindTheSamePassages) {
    NotesFixture f;
    seedSearchFixture(f);
    // A new index has not built its table yet, so the next search runs in memory and gives the
    // answer to compare with.
    EXPECT_FALSE(f.index->keywordIndexReady());
    const auto memory = f.search("budget approval");
    ASSERT_TRUE(runTask(f.index->prepareKeywordIndex()));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_note_passages_fts"), f.count("SELECT COUNT(*) FROM session_note_passages"));
    const auto table = f.search("budget approval");
    // Terms are alternatives: three passages contain "budget", but just one of them also contains
    // "approval", and both paths return all three.
    EXPECT_EQ(hitsOf(table), hitsOf(memory));
    EXPECT_EQ(hitsOf(table).size(), 3u);  // the two sessions of this topic and user, three passages
    EXPECT_EQ(table.front().first.title, "Hiring");
    // Each path orders by its own scores: the passage with both words first in both.
    EXPECT_EQ(memory.front().first.text, table.front().first.text);

    // Written after the rebuild: the table follows the passages.
    f.addSession("Late", "A late budget note.", std::nullopt, 1);
    f.reconcile(std::nullopt, 1);
    // The new passage reached the table without another prepareKeywordIndex() call.
    EXPECT_EQ(hitsOf(f.search("late")).size(), 1u);
    EXPECT_TRUE(f.index->keywordIndexReady());
}

TEST(SessionNotesKeywordSearch, FiltersFoldingAndQueriesWithoutTerms) {
    NotesFixture f;
    seedSearchFixture(f);
    // The same expectations on both paths; the in-memory round comes first because the table, once
    // built, answers from then on.
    for (const bool table : {false, true}) {
        SCOPED_TRACE(table ? "fts5" : "in memory");
        if (table) {
            ASSERT_TRUE(runTask(f.index->prepareKeywordIndex()));
        }
        EXPECT_EQ(hitsOf(f.search("muller")).size(), 1u);  // diacritics match plain letters
        EXPECT_EQ(hitsOf(f.search("CAFE")).size(), 1u);
        // An empty set must not be treated like a missing one, or a filter that matched no session
        // would open up the whole topic.
        EXPECT_TRUE(f.search("budget", QSet<QString>{}).empty());  // an empty allowed set
        EXPECT_TRUE(f.search("coffee", QSet<QString>{"cloud-cafe"}, QSet<QString>{"cloud-cafe"}).empty());  // excluded wins
        // Without the filter these two words match all four passages; the allowed set leaves just
        // the one of the café session.
        EXPECT_EQ(hitsOf(f.search("coffee budget", QSet<QString>{"cloud-cafe"})).size(), 1u);
        // Single letters and punctuation are not search terms. With no term left the answer is
        // empty, not everything and not an error.
        EXPECT_TRUE(f.search("a , ; b").empty());
    }
}

// The members' keys reach the table's query as data: cloud ids with quotes, backslashes, brackets
// or accents are found, and another topic's session with the same word is not.
TEST(SessionNotesKeywordSearch, TheTableFindsMembersWhoseKeysHoldQuotesBackslashesAndAccents) {
    NotesFixture f;
    // Each key holds characters that have a meaning in a quoted, bracketed or escaped list, so a
    // list of keys put together without proper escaping would break or match the wrong session.
    const QString keys[] = {"cloud\"quote", "cloud\\slash", "cl\u00f3ud-\u00fc", "cloud'[]{},"};
    for (const QString &key : keys) f.addSession("Member", "A zebra crossing.", std::nullopt, 1, std::nullopt, key);
    f.addSession("Elsewhere", "A zebra elsewhere.", std::nullopt, 2, std::nullopt, "cloud\"quote\"]");
    f.reconcile(std::nullopt, 1);
    ASSERT_TRUE(runTask(f.index->prepareKeywordIndex()));
    std::set<QString> found;
    for (const auto &hit : hitsOf(f.search("zebra"))) found.insert(hit.first);
    EXPECT_EQ(found, std::set<QString>(std::begin(keys), std::end(keys)));
    // The hits alone would not show it: a failed table query falls back to memory and still finds
    // the sessions. The failure does clear the ready flag, so the flag tells which path answered.
    EXPECT_TRUE(f.index->keywordIndexReady()) << "the table's query failed";
}

// A question is words to look for, never query syntax: quotes, operators, column filters and
// prefixes in it neither fail the table's query nor change what it finds.
TEST(SessionNotesKeywordSearch, AQuestionWithQuerySyntaxIsSearchedAsPlainWords) {
    NotesFixture f;
    seedSearchFixture(f);
    // Unbalanced quotes, boolean operators, NEAR, column filters, prefix and anchor signs: FTS5
    // would reject some of these as errors and read others as a different question if they reached
    // it as typed.
    const QString questions[] = {
        "budget\"",       "\"budget",        "budget OR",           "NOT budget",   "budget AND travel",
        "NEAR(budget approval)", "body:budget", "user_id:u2 budget", "budget*",  "^budget -travel",
        "budget) OR (travel", "{body user_id}: budget", "\"\" OR budget", "budget + \"coffee",
    };
    // Collected before the table exists, so these answers come from the in-memory path, which has
    // no query syntax, and serve as the expected result.
    std::vector<std::set<std::pair<QString, qint64>>> inMemory;
    for (const QString &q : questions) inMemory.push_back(hitsOf(f.search(q)));
    ASSERT_TRUE(runTask(f.index->prepareKeywordIndex()));
    for (size_t i = 0; i < std::size(questions); ++i) {
        SCOPED_TRACE(questions[i].toStdString());
        EXPECT_EQ(hitsOf(f.search(questions[i])), inMemory[i]);
        // Keeps the comparison honest: two empty sets would be equal as well.
        EXPECT_FALSE(inMemory[i].empty());
        // ASSERT, because after one failed query the later searches would run in memory and be
        // compared with themselves.
        ASSERT_TRUE(f.index->keywordIndexReady()) << "the table's query failed";
    }
}

TEST(SessionNotesKeywordSearch, WithoutFts5TheRebuildFailsOnceAndIsNeverTriedAgain) {
    NotesFixture f;
    seedSearchFixture(f);
    f.fault = [](const char *step) {
        // The text SQLite gives for a module it was not built with. The index tells this failure
        // from others and remembers it.
        if (std::string(step) == "fts_create") throw std::runtime_error("no such module: fts5");
    };
    EXPECT_FALSE(runTask(f.index->prepareKeywordIndex()));
    EXPECT_FALSE(runTask(f.index->prepareKeywordIndex()));
    // The second prepareKeywordIndex() returned false without reaching the create step.
    EXPECT_EQ(f.faultCalls["fts_create"], 1);
    EXPECT_FALSE(f.index->fts5Available());
    // Search goes on from memory with the same three passages.
    EXPECT_EQ(hitsOf(f.search("budget")).size(), 3u);

    // Another failure leaves the rebuild to be tried again.
    NotesFixture g;
    g.fault = [&g](const char *step) {
        // Fails the first attempt and lets the second through; the fixture has already counted the
        // current call when this runs.
        if (std::string(step) == "fts_create" && g.faultCalls["fts_create"] == 1) throw std::runtime_error("disk I/O error");
    };
    EXPECT_FALSE(runTask(g.index->prepareKeywordIndex()));
    EXPECT_TRUE(g.index->fts5Available());
    // Also shows that building the table over an index without passages counts as success.
    EXPECT_TRUE(runTask(g.index->prepareKeywordIndex()));
}

TEST(SessionNotesKeywordSearch, AFailingTableWriteStillCommitsThePassagesAndAFailingQueryFallsBack) {
    NotesFixture f;
    seedSearchFixture(f);
    ASSERT_TRUE(runTask(f.index->prepareKeywordIndex()));
    f.fault = [](const char *step) {
        if (std::string(step) == "fts_write") throw std::runtime_error("database or disk is full");
    };
    f.addSession("Late", "A late budget note.", std::nullopt, 1);
    // The passage is committed although its keyword row was refused: the table is a copy that can
    // be rebuilt, and the passages must not depend on it.
    EXPECT_EQ(f.reconcile(std::nullopt, 1), 1);
    EXPECT_FALSE(f.index->keywordIndexReady());
    // The table is dropped, not left behind, since one that lacks a row would silently miss that
    // passage in later searches.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'session_note_passages_fts'"), 0);
    EXPECT_EQ(hitsOf(f.search("late")).size(), 1u);

    // Replaces the write failure, so the rebuild below succeeds and just the query fails.
    f.fault = [](const char *step) {
        if (std::string(step) == "fts_query") throw std::runtime_error("fts5: syntax error");
    };
    ASSERT_TRUE(runTask(f.index->prepareKeywordIndex()));
    // The three passages of the seed and the late one. The caller gets the full answer and no sign
    // of the failed query.
    EXPECT_EQ(hitsOf(f.search("budget")).size(), 4u);  // the same call answers from memory
    EXPECT_FALSE(f.index->keywordIndexReady());
}

// The account changes after the search took its members and before its in-memory match ends: the
// former account's hits are not given to whoever is signed in now.
TEST(SessionNotesKeywordSearch, AnAccountChangeDuringTheFallbackGivesNoHits) {
    // The third case ends with the same user and shows that the empty results come from the
    // account change and not from the failure itself.
    const std::pair<const char *, std::optional<QString>> cases[] = {
        {"another account", QStringLiteral("u2")}, {"signed out", std::nullopt}, {"same account", QStringLiteral("u1")}};
    for (const auto &[name, next] : cases) {
        NotesFixture f;
        seedSearchFixture(f);
        ASSERT_TRUE(runTask(f.index->prepareKeywordIndex()));
        // Measured on a working table, as the number the unchanged account must still get from the
        // fallback.
        const size_t found = hitsOf(f.search("budget")).size();
        ASSERT_GT(found, 0u);
        // `next` is captured through an initialiser because it is a structured binding, which
        // C++17 does not let a lambda capture by name.
        f.fault = [&f, next = next](const char *step) {
            if (std::string(step) != "fts_query") return;
            // The account switches at the table query, just before the error sends the search to
            // the in-memory path, so the fallback must compare the user again before it returns.
            f.uid = next;
            throw std::runtime_error("fts5: syntax error");
        };
        EXPECT_EQ(hitsOf(f.search("budget")).size(), next == QStringLiteral("u1") ? found : 0u) << name;
    }
}

// ---- cloud sources and deletions

namespace {

// A source as the cloud listing would give it, with a recap and no minutes. The hash is computed
// from the same fields, as a hash that does not fit the notes would mislead the check for changes.
SessionNoteSource cloudSource(const QString &key, const QString &recap, const QString &title = "Cloud") {
    return SessionNoteSource{key, title, QDateTime::fromString("2026-05-01T08:00:00.000Z", Qt::ISODateWithMs), recap, std::nullopt,
                             SessionNotesIndex::contentHash(recap, std::nullopt)};
}

}  // namespace

TEST(SessionNotesCloudSources, LocalNotesWinDeletionsStickAndOnlyACompleteListPrunes) {
    NotesFixture f;
    // In topic 9, which is never reconciled here, so the index has no source for it; the cloud
    // copy has to be held back by the sessions row itself.
    f.addSession("Local copy", "Local recap", std::nullopt, 9, std::nullopt, "has-local");
    const qint64 abc = f.addSession("Deleted", "Gone", std::nullopt, 1, std::nullopt, "abc");
    ASSERT_EQ(f.reconcile(std::nullopt, 1), 1);
    // Returns whether the list was accepted. `complete` says that the list holds all of the
    // topic's cloud sessions, which is what permits removing the ones it lacks.
    const auto upsert = [&f](std::vector<SessionNoteSource> list, bool complete, QString uid = "u1") {
        return runTask(f.index->upsertCloudSources(QStringLiteral("topic-c"), std::move(list), complete, uid));
    };

    EXPECT_TRUE(upsert({cloudSource("has-local", "Cloud recap"), cloudSource("c1", "Cloud one")}, false));
    // The call returned true all the same: passing over a session that has local notes is no
    // refusal.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_note_sources WHERE session_key = 'has-local'"), 0);
    EXPECT_EQ(f.passages("c1"), (std::vector<std::string>{"recap:Cloud one"}));

    // Runs before the sessions row is deleted, because the key "abc" is found through that row;
    // with the row gone the call would do nothing and leave no record of the deletion.
    runTask(f.index->deleteLocalSessionNotes("u1", abc));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_note_sources WHERE session_key = 'abc'"), 0);
    f.exec("DELETE FROM sessions WHERE firestore_id = 'abc'");
    // No sessions row stands in the way of "abc" any more, so just the recorded deletion can keep
    // it out while the cloud still lists it.
    EXPECT_TRUE(upsert({cloudSource("c1", "Cloud one"), cloudSource("abc", "Still in the cloud")}, false));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_note_sources WHERE session_key = 'abc'"), 0);

    // Incomplete: nothing pruned; complete: the missing cloud source goes.
    EXPECT_TRUE(upsert({}, false));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_note_sources WHERE session_key = 'c1'"), 1);
    // The complete list names c2 alone, so c1 is taken to be gone from the cloud and leaves with
    // its passages.
    EXPECT_TRUE(upsert({cloudSource("c2", "Cloud two")}, true));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_note_sources WHERE session_key = 'c1'"), 0);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_note_passages WHERE session_key = 'c1'"), 0);

    // Refused for another user or without a topic.
    EXPECT_FALSE(upsert({cloudSource("c3", "Other")}, true, "u2"));
    EXPECT_FALSE(runTask(f.index->upsertCloudSources(QString(), {cloudSource("c3", "Other")}, true, "u1")));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_note_sources WHERE session_key = 'c3'"), 0);

    // The cloud source is a member of its topic and reads back from its passages.
    const auto found = f.sources("topic-c", std::nullopt);
    ASSERT_EQ(found.size(), 1u);
    // The sources table gives the session, and the recap text is put together again from the
    // stored passages.
    EXPECT_EQ(found[0].recap, "Cloud two");

    // Erasing the user lets the deleted session back in.
    runTask(f.index->eraseUser("u1"));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_note_sources"), 0);
    EXPECT_TRUE(upsert({cloudSource("abc", "Back")}, false));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_note_sources WHERE session_key = 'abc'"), 1);
}

TEST(SessionNotesCloudSources, DeletingASessionWithoutARowDoesNothingAndTheSweepDropsLeftovers) {
    NotesFixture f;
    const qint64 id = f.addSession("Moving", "Recap", std::nullopt, 1);
    ASSERT_EQ(f.reconcile(std::nullopt, 1), 1);
    // No row with this id, so there is no key to remove; the existing source must not be touched
    // in its place.
    runTask(f.index->deleteLocalSessionNotes("u1", id + 100));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_note_sources"), 1);

    // Filed under a team topic now: the sweep removes its source, passages and keyword rows.
    ASSERT_TRUE(runTask(f.index->prepareKeywordIndex()));
    // A session with an organisation no longer belongs in this index, but no reconcile has run to
    // notice it.
    f.exec("UPDATE sessions SET topic_org_id = 'org'");
    // A vector whose session has no source, which the sweep must find on its own, as no removed
    // source leads to it.
    f.exec("INSERT INTO session_note_vectors (user_id, session_key, ordinal, model_tag, input_hash) VALUES ('u1', 'nowhere', 0, 't', 'h')");
    runTask(f.index->sweepOrphans());
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_note_sources"), 0);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_note_passages"), 0);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_note_passages_fts"), 0);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_note_vectors"), 0);
}

TEST(SessionNotesCloudSources, AnErasureThatFailsStaysMarkedAndTheNextSweepFinishesIt) {
    NotesFixture f;
    f.addSession("Gone", "Recap of the deleted account", std::nullopt, 1, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "u9");
    f.addSession("Mine", "Recap", std::nullopt, 1);
    // reconcile works for the signed-in user alone, so the user is switched to index each
    // account's session in turn.
    f.uid = "u9";
    ASSERT_EQ(f.reconcile(std::nullopt, 1), 1);
    f.uid = "u1";
    ASSERT_EQ(f.reconcile(std::nullopt, 1), 1);
    // RAISE(ABORT) makes each delete of a source row fail, so the erasure breaks partway with a
    // real SQLite error.
    f.exec("CREATE TRIGGER broken BEFORE DELETE ON session_note_sources BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
    EXPECT_THROW(runTask(f.index->eraseUser("u9")), std::exception);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_note_sources WHERE user_id = 'u9'"), 1);
    // The mark must be stored before the deletion starts: written afterwards, it would be missing
    // in just the case it is for.
    EXPECT_EQ(f.pendingErasures, QStringList{"u9"});

    // Still failing: the sweep goes on for the signed-in user and keeps the mark.
    runTask(f.index->sweepOrphans());
    EXPECT_EQ(f.pendingErasures, QStringList{"u9"});
    f.exec("DROP TRIGGER broken");
    // The new index knows of u9 from the stored list alone, although u1 is the one signed in.
    f.restart();  // a later run of the App
    runTask(f.index->sweepOrphans());
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_note_sources WHERE user_id = 'u9'"), 0);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_note_passages WHERE user_id = 'u9'"), 0);
    // Finishing the erasure of u9 leaves the signed-in user's rows alone.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_note_sources WHERE user_id = 'u1'"), 1);
    EXPECT_TRUE(f.pendingErasures.isEmpty());
    // A successful erasure leaves no mark.
    runTask(f.index->eraseUser("u1"));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_note_sources"), 0);
    EXPECT_TRUE(f.pendingErasures.isEmpty());
}

TEST(SessionNotesCloudSources, AnErasureWhoseMarkCannotBeWrittenStillRemovesTheRows) {
    NotesFixture f;
    f.addSession("Gone", "Recap of the deleted account", std::nullopt, 1, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "u9");
    f.uid = "u9";
    ASSERT_EQ(f.reconcile(std::nullopt, 1), 1);
    f.preferencesWritable = false;  // a full disk or a read-only settings file
    // Must not throw: a mark that cannot be stored is no reason to keep the deleted account's
    // notes.
    runTask(f.index->eraseUser("u9"));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_note_sources WHERE user_id = 'u9'"), 0);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_note_passages WHERE user_id = 'u9'"), 0);
    // Empty because the write was refused, so nothing will repeat this erasure; the rows had to go
    // in this one attempt.
    EXPECT_TRUE(f.pendingErasures.isEmpty());
}

// ---- vectors

namespace {

// A vector of the fixture's profile pointing mostly along `axis`.
QuantizedEmbedding along(const EmbeddingProfile &profile, int axis, float lean = 0.0f) {
    // 768 components, each stored as one byte after quantisation, which is why a blob of 768 bytes
    // elsewhere has the right length.
    std::vector<float> v(768, 0.0f);
    v[size_t(axis)] = 1.0f;
    // A small part on the last axis sets how far a vector turns away from one with no lean. With
    // the same main axis, lean 0 gives cosine 1 and lean 0.31 gives about 0.957, so a growing lean
    // means a steadily lower score.
    v[767] = 0.05f + lean;
    return QuantizedEmbedding::fromFloat32(profile, v);
}

// Keeps the order, unlike hitsOf, because the order of the candidates is part of what is tested.
std::vector<std::pair<QString, qint64>> idsOf(const std::vector<NoteVectorCandidate> &candidates) {
    std::vector<std::pair<QString, qint64>> ids;
    for (const auto &c : candidates) ids.emplace_back(c.sessionKey, c.ordinal);
    return ids;
}

// Each paragraph is a label such as "p0 " and 1000 letters, 1003 units or slightly more. One fits
// in a passage and two do not, so n paragraphs give exactly n passages, told apart by their
// labels.
QString paragraphs(int n, qsizetype length = 1000) {
    QStringList out;
    for (int i = 0; i < n; ++i) out << QStringLiteral("p%1 ").arg(i) + run(u'x', length);
    return out.join(QStringLiteral("\n\n"));
}

}  // namespace

TEST(SessionNotesVectors, CandidatesComeNewestFirstAndACommitSettlesOnlyAnUnchangedPassage) {
    NotesFixture f;
    f.addSession("Old", "Old recap", std::nullopt, 1, std::nullopt, "old", "2026-01-01T09:00:00.000");
    // Ordinals run on across the fields: the two recap paragraphs are 0 and 1, the minutes are 2.
    f.addSession("New", paragraphs(2), "New minutes", 1, std::nullopt, "new", "2026-02-01T09:00:00.000");
    ASSERT_EQ(f.reconcile(std::nullopt, 1), 4);
    const EmbeddingProfile profile = *f.profile;
    const auto candidates = f.index->vectorCandidates("u1", profile, {});
    using Ids = std::vector<std::pair<QString, qint64>>;
    EXPECT_EQ(idsOf(candidates), (Ids{{"new", 0}, {"new", 1}, {"new", 2}, {"old", 0}}));
    EXPECT_TRUE(f.index->vectorCandidates("u2", profile, {}).empty());
    EXPECT_EQ(candidates[3].title, "Old");
    EXPECT_EQ(candidates[3].inputHash(), profile.inputHash("Old", "Old recap"));

    // A marker and a vector both settle their passage.
    EXPECT_TRUE(runTask(f.index->commitVector(candidates[0], std::nullopt)));
    EXPECT_TRUE(runTask(f.index->commitVector(candidates[1], along(profile, 1))));
    EXPECT_EQ(idsOf(f.index->vectorCandidates("u1", profile, {})), (Ids{{"new", 2}, {"old", 0}}));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_note_vectors WHERE vector IS NULL AND scale IS NULL"), 1);

    // Refused: another model's vector, another user, a passage rewritten since it was read.
    const EmbeddingProfile other(QString(64, u'b'));
    // The vector carries the profile that made it, and it has to be the candidate's; vectors of
    // two models cannot be compared.
    EXPECT_FALSE(runTask(f.index->commitVector(candidates[2], along(other, 1))));
    f.uid = "u2";
    EXPECT_FALSE(runTask(f.index->commitVector(candidates[2], along(profile, 1))));
    f.uid = "u1";
    f.exec("UPDATE sessions SET recap = 'Rewritten' WHERE firestore_id = 'old'");
    f.reconcile(std::nullopt, 1);
    // candidates[3] was read while the recap was "Old recap". Storing its vector now would attach
    // it to the text "Rewritten".
    EXPECT_FALSE(runTask(f.index->commitVector(candidates[3], along(profile, 1))));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_note_vectors WHERE session_key = 'old'"), 0);

    // A new title brings the marked passage back.
    f.exec("UPDATE sessions SET title = 'Renamed' WHERE firestore_id = 'new'");
    f.reconcile(std::nullopt, 1);
    // The title goes into each input, so the marker and the vector of "new" no longer count, and
    // "old" 0 waits again after its rewrite.
    EXPECT_EQ(idsOf(f.index->vectorCandidates("u1", profile, {})), (Ids{{"new", 0}, {"new", 1}, {"new", 2}, {"old", 0}}));
    // Another model sees every passage as a candidate.
    EXPECT_EQ(f.index->vectorCandidates("u1", other, {}).size(), 4u);
}

TEST(SessionNotesVectors, ASkipSetOfTenStillLeavesFiftyCandidates) {
    NotesFixture f;
    f.addSession("Long", paragraphs(70), std::nullopt, 1);
    ASSERT_EQ(f.reconcile(std::nullopt, 1), 70);
    std::set<std::pair<QString, qint64>> skip;
    for (qint64 i = 0; i < 10; ++i) skip.insert({"local:1", i});
    const auto candidates = f.index->vectorCandidates("u1", *f.profile, skip);
    // The limit of 50 applies after the skip set. If it were applied first, 10 of the first 50
    // would drop out and leave 40; a large enough skip set would leave none while passages still
    // waited.
    ASSERT_EQ(candidates.size(), 50u);
    EXPECT_EQ(candidates.front().ordinal, 10);
    // Ordinals 0 to 9 are skipped, so 50 candidates run from 10 to 59.
    EXPECT_EQ(candidates.back().ordinal, 59);
}

TEST(SessionNotesVectors, RefiningAPassageKeepsTheVectorsBeforeItAndFreesTheOnesAfter) {
    NotesFixture f;
    f.addSession("Five", paragraphs(5), std::nullopt, 1);
    ASSERT_EQ(f.reconcile(std::nullopt, 1), 5);
    const EmbeddingProfile profile = *f.profile;
    const auto candidates = f.index->vectorCandidates("u1", profile, {});
    ASSERT_EQ(candidates.size(), 5u);
    // All five passages get a vector first, so the later checks show exactly which of them the
    // refinement removes.
    for (const auto &c : candidates) ASSERT_TRUE(runTask(f.index->commitVector(c, along(profile, int(c.ordinal)))));

    // Replacing a passage with nothing would lose its text, so an empty list is refused.
    EXPECT_FALSE(runTask(f.index->refinePassage(candidates[2], {})));
    ASSERT_TRUE(runTask(f.index->refinePassage(candidates[2], {"piece a", "piece b", "piece c"})));
    // One of five is replaced by three: 5 - 1 + 3 = 7.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_note_passages"), 7);
    EXPECT_EQ(f.passages("local:1")[3], "recap:piece b");
    // Two more passages before it move the former ordinal 3 to 5.
    EXPECT_EQ(f.passages("local:1")[5], "recap:" + candidates[3].text.toStdString());
    // Vectors are filed by ordinal, so those of the former 3 and 4 would now point at other texts;
    // 0 and 1 come before the change and stay.
    EXPECT_EQ(f.db->execAndGet("SELECT group_concat(ordinal) FROM (SELECT ordinal FROM session_note_vectors ORDER BY ordinal)").getString(), "0,1");
    using Ids = std::vector<std::pair<QString, qint64>>;
    EXPECT_EQ(idsOf(f.index->vectorCandidates("u1", profile, {})), (Ids{{"local:1", 2}, {"local:1", 3}, {"local:1", 4}, {"local:1", 5}, {"local:1", 6}}));
    // The keyword rows follow the new passages; the stale candidate cannot refine again.
    ASSERT_TRUE(runTask(f.index->prepareKeywordIndex()));
    EXPECT_EQ(hitsOf(f.search("piece")), (std::set<std::pair<QString, qint64>>{{"local:1", 2}, {"local:1", 3}, {"local:1", 4}}));
    // Ordinal 2 now holds "piece a", so a candidate read before the refinement must not replace
    // it.
    EXPECT_FALSE(runTask(f.index->refinePassage(candidates[2], {"again"})));
}

TEST(SessionNotesVectors, SearchGivesTheThirtyBestCurrentPassagesAndSkipsWhatCannotBeRead) {
    NotesFixture f;
    const EmbeddingProfile profile = *f.profile;
    // 33 passages, and with the three single ones 36, which is below the candidate limit of 50, so
    // one call lists them all.
    f.addSession("Many", paragraphs(33), std::nullopt, 1, std::nullopt, "many");
    f.addSession("Tie", "Tie recap", std::nullopt, 1, std::nullopt, "aaa");
    f.addSession("Left out", "Excluded recap", std::nullopt, 1, std::nullopt, "zzz");
    f.addSession("Elsewhere", "Other topic", std::nullopt, 2, std::nullopt, "other");
    f.reconcile(std::nullopt, 1);
    f.reconcile(std::nullopt, 2);
    std::vector<NoteVectorCandidate> all = f.index->vectorCandidates("u1", profile, {});
    ASSERT_EQ(all.size(), 36u);
    for (const auto &c : all) {
        // "many" leans less and less towards the query as its ordinal grows; the tie matches its best.
        const float lean = c.sessionKey == "many" ? float(c.ordinal) * 0.01f : 0.0f;
        ASSERT_TRUE(runTask(f.index->commitVector(c, along(profile, 0, lean))));
    }
    // Broken rows: a short blob, all zeros, a marker; and a vector whose title changed since.
    f.exec("UPDATE session_note_vectors SET vector = x'0102' WHERE session_key = 'many' AND ordinal = 1");
    f.exec("UPDATE session_note_vectors SET vector = zeroblob(768) WHERE session_key = 'many' AND ordinal = 2");
    f.exec("UPDATE session_note_vectors SET vector = NULL, scale = NULL WHERE session_key = 'many' AND ordinal = 3");
    // Changed directly and without a reconcile, so the vectors stay in place while their hashes
    // still belong to the title "Many".
    f.exec("UPDATE session_note_sources SET title = 'Renamed' WHERE session_key = 'many'");
    f.exec("UPDATE sessions SET title = 'Renamed' WHERE firestore_id = 'many'");
    const auto query = along(profile, 0);
    for (const auto &[p, cosine] : f.index->vectorSearch(std::nullopt, {}, query, std::nullopt, 1))
        EXPECT_NE(p.sessionKey, "many") << "every vector of a renamed session is stale";

    // With the old title back the same stored vectors count again, since nothing was deleted.
    f.exec("UPDATE session_note_sources SET title = 'Many' WHERE session_key = 'many'");
    f.exec("UPDATE sessions SET title = 'Many' WHERE firestore_id = 'many'");
    const auto found = f.index->vectorSearch(std::nullopt, {"zzz"}, query, std::nullopt, 1);
    // "aaa" and the 30 readable passages of "many" (33 less the three broken ones) make 31, so the
    // limit of 30 cuts off the lowest score, ordinal 32.
    ASSERT_EQ(found.size(), 30u);
    // Equal cosines by key, then ordinal: "aaa" before "many"'s ordinal 0; then the ordinals that can be read.
    EXPECT_EQ(found[0].first.sessionKey, "aaa");
    EXPECT_EQ(found[1].first.sessionKey, "many");
    EXPECT_EQ(found[1].first.ordinal, 0);
    EXPECT_EQ(found[1].first.title, "Many");
    EXPECT_EQ(found[2].first.ordinal, 4);
    // From position 2 on, the ordinal is the position plus 2, as 1 to 3 are missing: position 29
    // holds 31.
    EXPECT_EQ(found[29].first.ordinal, 31);
    for (size_t i = 1; i < found.size(); ++i) EXPECT_GE(found[i - 1].second, found[i].second);

    // The allowed set narrows; a query of another model finds nothing; no topic or no user finds nothing.
    const auto allowed = f.index->vectorSearch(QSet<QString>{"aaa", "zzz"}, {}, query, std::nullopt, 1);
    // "zzz" comes back because this call excludes nothing; the earlier exclusion was not
    // remembered.
    EXPECT_EQ(hitsOf(allowed), (std::set<std::pair<QString, qint64>>{{"aaa", 0}, {"zzz", 0}}));
    EXPECT_TRUE(f.index->vectorSearch(std::nullopt, {}, along(EmbeddingProfile(QString(64, u'b')), 0), std::nullopt, 1).empty());
    EXPECT_TRUE(f.index->vectorSearch(std::nullopt, {}, query, QString(), std::nullopt).empty());
    f.uid.reset();
    EXPECT_TRUE(f.index->vectorSearch(std::nullopt, {}, query, std::nullopt, 1).empty());
}

// ---- the background upkeep

TEST(SessionNotesUpkeep, SixtySecondsAfterTheStartItSweepsAndBuildsTheKeywordTableUnlessSpeechIsBusy) {
    // Comes before the fixture and the queue, so their timers run on the virtual clock and it
    // outlives them.
    ScopedVirtualClock clock;
    NotesFixture f;
    seedSearchFixture(f);
    f.exec("UPDATE sessions SET topic_org_id = 'org' WHERE title = 'Budget'");  // left for the sweep
    bool busy = true;
    // Just the index and the speech state are supplied, since this test covers the upkeep and no
    // embedding service takes part.
    SessionNotesEmbeddingQueue queue(NotesEmbeddingTwin::Script{[&f] { return f.index.get(); }, [&busy] { return busy; }});
    QSignalSpy prepared(&queue, &SessionNotesEmbeddingQueue::prepared);
    queue.start();
    queue.start();  // once per account
    clock->advance(std::chrono::seconds(59));
    // A short real wait that gives an action started too early the time to show itself; a bare
    // check would pass before the event loop had run.
    rozi::test::processEventsFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(f.index->keywordIndexReady());

    // Speech busy at the start: nothing read, the retry comes 300 s later.
    clock->advance(std::chrono::seconds(1));
    rozi::test::processEventsFor(std::chrono::milliseconds(20));
    // Still 3, the session moved to the team topic included: the sweep did not run.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_note_sources"), 3);
    busy = false;
    clock->advance(std::chrono::seconds(299));
    rozi::test::processEventsFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(f.index->keywordIndexReady());
    clock->advance(std::chrono::seconds(1));
    // The upkeep finishes on the event loop after its timer fires, so the test waits for the
    // signal and does not check at once.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return prepared.count() == 1; }));
    EXPECT_TRUE(f.index->keywordIndexReady());
    // The sweep removed "Budget", leaving "Hiring" and "Café".
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_note_sources"), 2);

    // After a reset the armed timers do nothing; the next account starts afresh.
    runTask(queue.resetUserData());
    // Arms a new start-up timer, which the second reset has to cancel.
    queue.start();
    runTask(queue.resetUserData());
    // 400 s is longer than both the 60 s start-up delay and the 300 s retry, so a timer still
    // alive would have fired.
    clock->advance(std::chrono::seconds(400));
    rozi::test::processEventsFor(std::chrono::milliseconds(20));
    EXPECT_EQ(prepared.count(), 1);
}

// ---- the embedding queue over the embedding service on a scripted runtime

namespace {

// Joins the notes database, an EmbeddingService on a scripted runtime and the queue between them.
// The order of the members matters: the queue is destroyed first, then the service it calls, then
// the runtime and the directory.
struct QueueFixture : rozi::test::AttachmentStoreFixture {
    NotesFixture notes;
    QTemporaryDir modelDir;
    // Its path comes from modelDir, so it has to be declared after it.
    PreferencesStore prefs{modelDir.filePath("prefs.json")};
    // Shared with the service, so a test can hold embeds and read counters while the service uses
    // the runtime.
    std::shared_ptr<ScriptedEmbeddingRuntime> runtime = std::make_shared<ScriptedEmbeddingRuntime>();
    std::unique_ptr<EmbeddingService> embeddings;
    bool busy = false;
    std::unique_ptr<SessionNotesEmbeddingQueue> queue;

    QueueFixture() {
        const QByteArray model = QByteArray("GGUF") + QByteArray(60, 'n');
        QFile file(modelDir.filePath("model.gguf"));
        file.open(QIODevice::WriteOnly);
        file.write(model);
        // Closed before anything reads the file, so that the buffered bytes are on disk.
        file.close();
        EmbeddingCatalogEntry entry;
        entry.url = "https://models.example/pinned/model.gguf";
        // Hash and size are taken from the bytes just written, so the catalog entry describes this
        // small file exactly.
        entry.sha256 = QString::fromLatin1(QCryptographicHash::hash(model, QCryptographicHash::Sha256).toHex());
        entry.sizeBytes = model.size();
        EmbeddingNeighboursTwin::Script env = rozi::test::embeddingEnvironment(entry);
        env.store = [this] { return store.get(); };
        embeddings = std::make_unique<EmbeddingService>(std::move(env),
                                                        rozi::test::embeddingPlatform(&prefs, modelDir.path(), [this] { return runtime; }));
        // The index must use the profile of the model the service runs; with another one each
        // commit would be refused as a foreign model's vector.
        notes.profile = entry.profile();
        NotesEmbeddingTwin::Script q;
        q.index = [this] { return notes.index.get(); };
        q.speechBusy = [this] { return busy; };
        q.embeddings = [this] { return embeddings.get(); };
        queue = std::make_unique<SessionNotesEmbeddingQueue>(std::move(q));
    }
    // A failed ASSERT here leaves just this helper, and the calling test goes on.
    void modelReady() { ASSERT_TRUE(runTask(embeddings->downloadModelForDevice("u1"))); }
    // Leaves out markers, which have a row but no vector.
    int vectors() { return notes.count("SELECT COUNT(*) FROM session_note_vectors WHERE vector IS NOT NULL"); }
    // Passages with neither vector nor marker. The candidate list stops at 50, so larger numbers
    // are cut off, but 0 does mean that none is left.
    int waiting() { return int(notes.index->vectorCandidates("u1", *notes.profile, {}).size()); }
};

}  // namespace

TEST(SessionNotesEmbedding, AWakeEmbedsEveryPassageAndAPassageTooLongComesBackAsPiecesInTheNextBatch) {
    QueueFixture f;
    f.modelReady();
    // 1500 bytes of words do not fit the model's 512 tokens: the passage is refined into pieces.
    QString words;
    while (words.size() < 1500) words += QStringLiteral("budget travel hiring ");
    // About 1511 units after trimming, below the splitter's 1800, so it enters the index as one
    // passage and is split just when it meets the token limit.
    f.notes.addSession("Long", words.trimmed(), std::nullopt, 1, std::nullopt, "long", "2026-02-01T09:00:00.000");
    f.notes.addSession("Short", "We talked about the budget.", "And about travel.", 1, std::nullopt, "short", "2026-01-01T09:00:00.000");
    // One passage from "Long" and two from "Short".
    ASSERT_EQ(f.notes.reconcile(std::nullopt, 1), 3);
    runTask(f.queue->wake());
    const int passages = f.notes.count("SELECT COUNT(*) FROM session_note_passages");
    EXPECT_GE(f.notes.count("SELECT COUNT(*) FROM session_note_passages WHERE session_key = 'long'"), 3);
    // Holds only if the pieces made during the run were embedded in the same wake(), and no
    // passage got a marker in place of a vector.
    EXPECT_EQ(f.vectors(), passages);
    EXPECT_EQ(f.waiting(), 0);

    // Found by meaning: "money" shares the axis of "budget".
    const auto query = QuantizedEmbedding::fromFloat32(*f.notes.profile, f.runtime->vectorFor(f.notes.profile->queryInput("money")));
    const auto found = f.notes.index->vectorSearch(std::nullopt, {}, query, std::nullopt, 1);
    ASSERT_FALSE(found.empty());
    // The search sets no lowest score: it ranks the topic's passages and returns them all while
    // they are fewer than its limit of 30.
    EXPECT_EQ(found.size(), size_t(passages));

    // A write to the index wakes a started queue by itself.
    f.queue->start();
    f.notes.exec("UPDATE sessions SET recap = 'A new budget recap.' WHERE firestore_id = 'short'");
    f.notes.reconcile(std::nullopt, 1);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return f.waiting() == 0; }));
    EXPECT_EQ(f.vectors(), f.notes.count("SELECT COUNT(*) FROM session_note_passages"));
}

TEST(SessionNotesEmbedding, BusySpeechTakesNoLeaseAndTheRetryComesAfter300Seconds) {
    ScopedVirtualClock clock;
    QueueFixture f;
    f.modelReady();
    f.notes.addSession("One", "Budget recap.", std::nullopt, 1);
    ASSERT_EQ(f.notes.reconcile(std::nullopt, 1), 1);
    // Taken after the model is ready, as getting it ready may already have used the runtime.
    const int counted = f.runtime->counts;
    f.busy = true;
    // Returns at once without work and leaves a retry timer behind.
    runTask(f.queue->wake());
    EXPECT_EQ(f.runtime->counts, counted) << "nothing was fitted while speech was busy";
    EXPECT_EQ(f.vectors(), 0);

    f.busy = false;
    // One second short of the retry, to show that the end of speech alone does not start the work.
    clock->advance(std::chrono::seconds(299));
    rozi::test::processEventsFor(std::chrono::milliseconds(20));
    EXPECT_EQ(f.vectors(), 0);
    clock->advance(std::chrono::seconds(1));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return f.vectors() == 1; }));
}

TEST(SessionNotesEmbedding, SpeechStartingMidBatchReleasesTheLeaseAndAResetMidRunStoresNothing) {
    ScopedVirtualClock clock;
    QueueFixture f;
    f.modelReady();
    f.notes.addSession("One", "Budget recap.", "Travel minutes.", 1);
    f.notes.addSession("Two", "Hiring recap.", "Weather minutes.", 1);
    ASSERT_EQ(f.notes.reconcile(std::nullopt, 1), 4);

    // Speech starts while the first passage is embedded: that one is stored, the rest wait.
    f.runtime->holdEmbeds = std::make_shared<AsyncEvent>();
    bool done = false;
    // Not runTask, because wake() cannot finish while the embed is held and the test would wait
    // for it forever.
    fireAndForget([&]() -> QCoro::Task<void> { return f.queue->wake(); }, QStringLiteral("wake"));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return f.runtime->embeds == 1; }));
    // Set before the embed is released, so the queue finds speech busy when it looks again before
    // the second passage.
    f.busy = true;
    f.runtime->holdEmbeds->set();
    // Taken away after being set, so that later embeds run without being held.
    f.runtime->holdEmbeds.reset();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return f.vectors() <= 1 && f.runtime->embeds == 1 && (done = true); }));
    // Time for a second embed to begin if the queue wrongly went on.
    rozi::test::processEventsFor(std::chrono::milliseconds(20));
    EXPECT_EQ(f.runtime->embeds, 1);
    EXPECT_LE(f.vectors(), 1);
    // The lease was given back: the idle unload follows 30 s later.
    const int unloads = f.runtime->unloads;
    clock->advance(EmbeddingService::kIdleUnload + std::chrono::seconds(1));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return f.runtime->unloads == unloads + 1; }));

    // A reset while a passage is embedded: its vector is never stored, later timers do nothing.
    f.busy = false;
    const int stored = f.vectors();
    f.runtime->holdEmbeds = std::make_shared<AsyncEvent>();
    const int embeds = f.runtime->embeds;
    fireAndForget([&]() -> QCoro::Task<void> { return f.queue->wake(); }, QStringLiteral("wake"));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return f.runtime->embeds == embeds + 1; }));
    // The reset returns while the embed is still held; the result arriving afterwards belongs to a
    // run that no longer counts.
    runTask(f.queue->resetUserData());
    f.runtime->holdEmbeds->set();
    f.runtime->holdEmbeds.reset();
    clock->advance(std::chrono::seconds(400));
    rozi::test::processEventsFor(std::chrono::milliseconds(50));
    EXPECT_EQ(f.vectors(), stored);
    // The run did not go on to its next passage, and no retry started another.
    EXPECT_EQ(f.runtime->embeds, embeds + 1);
    EXPECT_TRUE(done);

    // The next account starts afresh: its start-up pass a minute later embeds everything.
    f.queue->start();
    clock->advance(std::chrono::seconds(60));
    // All four passages end up with vectors, so neither the interrupted batch nor the reset left
    // one wrongly settled.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return f.vectors() == 4; }));
}

TEST(SessionNotesEmbedding, TheModelRemovedDuringABatchStoresNoVector) {
    QueueFixture f;
    f.modelReady();
    f.notes.addSession("One", "Budget recap.", "Travel minutes.", 1);
    ASSERT_EQ(f.notes.reconcile(std::nullopt, 1), 2);
    f.runtime->holdEmbeds = std::make_shared<AsyncEvent>();
    fireAndForget([&]() -> QCoro::Task<void> { return f.queue->wake(); }, QStringLiteral("wake"));
    ASSERT_TRUE(rozi::test::spinUntil([&] { return f.runtime->embeds == 1; }));
    // Started without waiting, since the embed it competes with is still held; the release below
    // lets both go on.
    fireAndForget([&]() -> QCoro::Task<void> { return f.embeddings->removeModel(); }, QStringLiteral("remove"));
    f.runtime->holdEmbeds->set();
    f.runtime->holdEmbeds.reset();
    ASSERT_TRUE(rozi::test::spinUntil([&] { return !f.embeddings->hasModelFile(); }));
    rozi::test::processEventsFor(std::chrono::milliseconds(50));
    // The embed did finish, but its model was being removed by then, so the result must not be
    // stored.
    EXPECT_EQ(f.vectors(), 0);
}

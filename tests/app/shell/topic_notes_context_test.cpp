// The topic chat's earlier sessions over a real session notes index: the whole history of small,
// shared and team topics, and the newest sessions with excerpts for a large one.
#include "features/history/session_notes_flag.h"
#include "shell/topic_notes_context.h"

#include "features/topics/topic_context_text.h"
#include "support/run_task.h"
#include "support/session_notes_twin.h"

#include <QTemporaryDir>

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

#include <memory>

using rozi::test::runTask;
using namespace topic_notes_context;

namespace {

// The list is taken by value and lives in the coroutine's frame, so the caller gets its own copy
// and nothing it does to the result reaches the fixture's list.
QCoro::Task<std::vector<SessionMap>> give(std::vector<SessionMap> sessions) { co_return sessions; }

// Keeps one topic's history twice, as database rows for the index and as the list the loader
// gives. The two must agree unless a test wants the index to lag, so a test that edits one by hand
// must edit the other. Members are destroyed in reverse order: the index goes before the database
// it refers to, and the database before its directory.
struct TopicFixture {
    QTemporaryDir dir;
    std::unique_ptr<SQLite::Database> db;
    std::unique_ptr<SessionNotesIndex> index;
    std::vector<SessionMap> sessions;  // what the loader gives, newest first
    int loads = 0;
    int bigNotes = 0;
    // Read through a callback at each use, so a test can switch the account while a build is
    // running.
    std::optional<QString> uid = QStringLiteral("u1");
    // Empty by default, which leaves a build with no way to embed the question; a test must set it
    // before calling build(), which copies it.
    std::function<QCoro::Task<std::optional<QuantizedEmbedding>>(QString, std::chrono::milliseconds)> queryVector;

    TopicFixture() {
        db = std::make_unique<SQLite::Database>(dir.filePath("rozi_sessions.db").toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db->exec("CREATE TABLE sessions (id INTEGER PRIMARY KEY AUTOINCREMENT, user_id TEXT, firestore_id TEXT, title TEXT, date TEXT, "
                 "recap TEXT, meeting_minutes TEXT, topic_id INTEGER, topic_firestore_id TEXT, topic_org_id TEXT)");
        session_schema::ensureNotesFlag(*db);
        SessionNotesIndex::ensureTables(*db);
        NotesIndexTwin::Script e;
        e.database = [this]() -> SQLite::Database & { return *db; };
        e.currentUid = [this] { return uid; };
        index = std::make_unique<SessionNotesIndex>(std::move(e));
    }

    // `count` sessions of topic 1, the newest first, each with minutes of about `size` characters;
    // `special` goes into the minutes of session `at` (0 = newest).
    void addSessions(int count, int size, int at = -1, const QString &special = {}) {
        // Dates fall as i rises: with 14 sessions, session 0 is dated 15 January and session 13 is
        // dated 2 January. The list therefore comes out newest first without sorting.
        for (int i = 0; i < count; ++i) {
            const QString date = QDateTime(QDate(2026, 1, 1).addDays(count - i), QTime(9, 0), Qt::UTC).toString(Qt::ISODateWithMs);
            // Whole lines are added until the size is reached, so the minutes may run over by part
            // of a line. Each line carries the length so far (0, then 53), which keeps the lines
            // different from each other.
            QString minutes;
            while (minutes.size() < size) minutes += QStringLiteral("Routine status line number %1 about the weekly plan.\n\n").arg(minutes.size());
            if (i == at) minutes += special;
            const QString title = QStringLiteral("Session %1").arg(i);
            SQLite::Statement q(*db, "INSERT INTO sessions (user_id, title, date, meeting_minutes, topic_id) VALUES ('u1', ?, ?, ?, 1)");
            q.bind(1, title.toStdString());
            q.bind(2, date.toStdString());
            q.bind(3, minutes.toStdString());
            q.exec();
            // The row id is read straight after the insert, on the same connection, so the list
            // entry and its row share one id.
            sessions.push_back(SessionMap{{"id", db->getLastInsertRowid()}, {"firestore_id", nullptr}, {"title", title.toStdString()},
                                          {"date", date.toStdString()}, {"recap", nullptr}, {"meeting_minutes", minutes.toStdString()}});
        }
    }

    // Runs the build to its end before returning, so the raw index pointer and the callbacks that
    // capture the fixture stay valid throughout.
    QString build(QString question, TopicRef topic = TopicRef{1, std::nullopt, std::nullopt, false}, QString overview = {}) {
        Inputs inputs;
        inputs.loadSessions = [this]() {
            ++loads;
            return give(sessions);
        };
        inputs.question = std::move(question);
        inputs.topic = topic;
        inputs.overview = std::move(overview);
        Services services;
        services.index = index.get();
        services.noteBigTopicChat = [this] { ++bigNotes; };
        services.queryVector = queryVector;
        return runTask(topic_notes_context::build(std::move(inputs), std::move(services)));
    }

    // The expected text for a whole history, made from the list as it stands at the call, so later
    // edits to the list count. An empty overview is passed as none.
    QString whole(const QString &overview = {}) {
        return topic_context_text::limitContext(sessions, std::nullopt, overview.isEmpty() ? std::nullopt : std::optional<QString>(overview));
    }
    // Counts the source rows of all topics; it throws once the table has been dropped.
    int sources() { return db->execAndGet("SELECT COUNT(*) FROM session_note_sources").getInt(); }
};

}  // namespace

// The shared and team builds come first because the own topic's build fills the index, and the
// zero count would no longer hold after it.
TEST(TopicNotesContext, SmallSharedAndTeamTopicsGetTheWholeHistory) {
    TopicFixture f;
    f.addSessions(3, 2000);
    EXPECT_EQ(f.build("plan", TopicRef{1, std::nullopt, std::nullopt, true}), f.whole());
    EXPECT_EQ(f.build("plan", TopicRef{1, std::nullopt, QStringLiteral("org"), false}), f.whole());
    EXPECT_EQ(f.sources(), 0);  // the index is left alone for them
    EXPECT_EQ(f.build("plan", TopicRef{1, std::nullopt, std::nullopt, false}, "An overview"), f.whole("An overview"));
    EXPECT_EQ(f.sources(), 3);
    EXPECT_EQ(f.bigNotes, 0);
}

TEST(TopicNotesContext, ALargeTopicQuotesExcerptsOfOlderSessionsForTheQuestion) {
    TopicFixture f;
    // Fourteen sessions of 4,000 characters make about 56,000. Around five fit in 20,000, so
    // session 10, the eleventh newest, can only appear as an excerpt.
    f.addSessions(14, 4000, 10, QStringLiteral("The zebra crossing budget was approved by the council."));
    const QString out = f.build("What happened to the zebra crossing?", TopicRef{1, std::nullopt, std::nullopt, false}, "Overview text");
    EXPECT_EQ(f.bigNotes, 1);
    EXPECT_EQ(f.loads, 1);
    EXPECT_TRUE(out.startsWith("=== Topic Insights ===\nOverview text\n\n=== HISTORICAL SESSION 1 ==="));
    const qsizetype instruction = out.indexOf(kExcerptsInstruction);
    ASSERT_GT(instruction, 0);
    EXPECT_EQ(kExcerptsInstruction.size(), 153);
    // The overview's heading and text take 38 characters before the first session, which the extra
    // 40 covers.
    EXPECT_LE(instruction, 20000 + 40);
    EXPECT_FALSE(out.left(instruction).contains("zebra"));  // session 10 is not among the newest
    const QString excerpts = out.mid(instruction + kExcerptsInstruction.size());
    EXPECT_TRUE(excerpts.startsWith(topic_context_text::earlierSessionHeader("Session 10", f.sessions[10]["date"].get<std::string>().c_str()) + "\n"));
    EXPECT_TRUE(excerpts.contains("The zebra crossing budget was approved by the council."));
    EXPECT_LE(out.size(), kTotalLimit);

    // Without a question nothing is searched: overview and newest sessions only.
    const QString bare = f.build(QString(), TopicRef{1, std::nullopt, std::nullopt, false}, "Overview text");
    EXPECT_FALSE(bare.contains(kExcerptsInstruction));
    // The question only adds text after the newest sessions; what comes before the instruction is
    // the same with or without it.
    EXPECT_EQ(bare, out.left(instruction));
}

QuantizedEmbedding along(const EmbeddingProfile &profile, int axis) {
    std::vector<float> v(768, 0.0f);
    v[size_t(axis)] = 1.0f;
    v[767] = 0.05f;
    return QuantizedEmbedding::fromFloat32(profile, v);
}

QCoro::Task<std::optional<QuantizedEmbedding>> embedded(std::optional<QuantizedEmbedding> e) { co_return e; }

TEST(TopicNotesContext, ALargeTopicAlsoQuotesThePassageNearestInMeaningUnlessTheUserChanged) {
    TopicFixture f;
    f.addSessions(14, 4000, 10, QStringLiteral("The zebra crossing budget was approved by the council."));
    // Passages must be indexed before they can be listed as candidates for vectors.
    runTask(f.index->reconcileLocalTopic(std::nullopt, 1));
    const EmbeddingProfile profile(QString(64, u'c'));
    // The zebra passage goes on axis 0 and all others on axis 1. The question is later embedded on
    // axis 0 under the same profile, so that passage is by far the nearest.
    for (const NoteVectorCandidate &c : f.index->vectorCandidates("u1", profile, {}))
        ASSERT_TRUE(runTask(f.index->commitVector(c, along(profile, c.text.contains("zebra") ? 0 : 1))));
    QStringList asked;
    f.queryVector = [&](QString question, std::chrono::milliseconds allowance) {
        asked << question;
        EXPECT_EQ(allowance, kSearchTimeLimit);
        return embedded(along(profile, 0));
    };
    // No word of the question is in the notes: only the meaning finds the passage.
    const QString out = f.build("Which striped animal?");
    EXPECT_EQ(asked, QStringList{"Which striped animal?"});
    const qsizetype instruction = out.indexOf(kExcerptsInstruction);
    ASSERT_GT(instruction, 0);
    const QString excerpts = out.mid(instruction + kExcerptsInstruction.size());
    EXPECT_TRUE(excerpts.startsWith(topic_context_text::earlierSessionHeader("Session 10", f.sessions[10]["date"].get<std::string>().c_str()) + "\n"));
    EXPECT_TRUE(excerpts.contains("The zebra crossing budget was approved by the council."));
    EXPECT_LE(out.size(), kTotalLimit);

    // An account change while the question was embedded: nothing is searched for the new user.
    f.queryVector = [&](QString, std::chrono::milliseconds) {
        // The switch happens inside the embedding call, before its result is handed back. The
        // question and vector are the same as above, so only the account can explain the missing
        // excerpts.
        f.uid = QStringLiteral("u2");
        return embedded(along(profile, 0));
    };
    EXPECT_FALSE(f.build("Which striped animal?").contains(kExcerptsInstruction));
}

TEST(TopicNotesContext, ALargeTopicWhoseIndexLagsGetsTheWholeHistory) {
    TopicFixture f;
    f.addSessions(14, 4000);
    // A session the loader knows and the database does not: the index cannot hold it yet.
    f.sessions.push_back(SessionMap{{"id", 999}, {"firestore_id", nullptr}, {"title", "Elsewhere"}, {"date", "2025-12-01T09:00:00.000Z"},
                                    {"recap", "Only in memory"}, {"meeting_minutes", nullptr}});
    // The expected text includes the session held only in memory. The topic is still noted as
    // large, although no excerpts are used.
    EXPECT_EQ(f.build("plan"), f.whole());
    EXPECT_EQ(f.bigNotes, 1);
}

TEST(TopicNotesContext, ANewestSessionOverTheLimitIsCutBeforeASurrogatePairNotInsideIt) {
    TopicFixture f;
    f.addSessions(1, 40000);
    // Put an emoji across units 19,999 and 20,000 of the session's block.
    const QString block = topic_context_text::sessionBlock(f.sessions[0], 1, topic_context_text::Level::wholeNotes);
    const QString minutes = QString::fromStdString(f.sessions[0]["meeting_minutes"].get<std::string>());
    // Turns a place in the block into one in the minutes. If the minutes began at unit 100 of the
    // block, this would be 19,899.
    const qsizetype at = 19999 - block.indexOf(minutes);
    // The emoji takes two UTF-16 units and replaces two, so the length and all later positions
    // stay the same.
    const QString edited = minutes.left(at) + QString::fromUtf8("\xF0\x9F\x98\x80") + minutes.mid(at + 2);
    f.sessions[0]["meeting_minutes"] = edited.toStdString();
    // The row gets the same text as the list, so the index sees what the loader gives. There is
    // only one row, and the text has no single quotes to break the statement.
    f.db->exec("UPDATE sessions SET meeting_minutes = '" + edited.toStdString() + "'");
    const QString out = f.build(QString());
    // A cut at 20,000 would keep the first half of the emoji, so the text ends one unit earlier.
    EXPECT_EQ(out.size(), 19999);
    EXPECT_FALSE(out.back().isHighSurrogate());
}

TEST(TopicNotesContext, ABrokenIndexFallsBackToTheWholeHistory) {
    TopicFixture f;
    f.addSessions(3, 2000);
    f.db->exec("DROP TABLE session_note_sources");
    EXPECT_EQ(f.build("plan"), f.whole());
}

namespace {

// The text is only a run of x, so its length tells passages apart; the shared default title and
// date give all sessions the same header.
NotePassage passage(const QString &key, qint64 ordinal, qsizetype length, const QString &title = "T") {
    return NotePassage{key, ordinal, QString(length, u'x'), title, QDateTime(QDate(2026, 2, 3), QTime(10, 0), Qt::UTC)};
}

}  // namespace

TEST(TopicNotesContextExcerpts, PacksGreedilyWithinTheBudgetAndWritesEachSessionInOrdinalOrder) {
    QHash<QPair<QString, qint64>, NotePassage> map;
    for (const NotePassage &p : {passage("a", 3, 50), passage("a", 1, 40), passage("b", 0, 500), passage("c", 0, 10)}) map.insert({p.sessionKey, p.ordinal}, p);
    const QString header = topic_context_text::earlierSessionHeader("T", QDateTime(QDate(2026, 2, 3), QTime(10, 0), Qt::UTC).toString(Qt::ISODateWithMs));
    // Allows each session its header plus 6 and each passage its length plus 2. After a/3, header
    // + 60 is left: b/0 would need header + 508 and is skipped, a/1 takes 42 without a second
    // header, and c/0 takes exactly the remaining header + 18.
    const qsizetype budget = (header.size() + 6) * 2 + 52 + 42 + 12;
    const QString out = foundSection({{"a", 3}, {"b", 0}, {"missing", 0}, {"a", 1}, {"c", 0}}, map, budget);
    // Session a comes first because its passage ranks first, but inside it ordinal 1 (40
    // characters) is written before the higher ranked ordinal 3 (50).
    const QString want = header + "\n" + QString(40, u'x') + "\n\n" + QString(50, u'x') + "\n\n---\n" + header + "\n" + QString(10, u'x') + "\n\n---\n";
    EXPECT_EQ(out, want);
    // When no passage fits, no lone header is written either.
    EXPECT_TRUE(foundSection({{"a", 3}}, map, 0).isEmpty());
}

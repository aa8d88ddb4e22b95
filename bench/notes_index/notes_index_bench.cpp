// Reconcile a topic of 500 sessions (a 3 KB recap and 8 KB minutes each, fixed seed) into an empty
// session notes index whose keyword table is ready, then 50 keyword searches of three words, on a
// temporary SQLite file. Anchor in the same run: the same pre-split passages written by raw
// SQLiteCpp inserts with their FTS5 rows in one transaction, and the same searches as bare FTS5
// MATCH queries. Run with --benchmark_repetitions=5 for medians.
#include "features/attachments/keyword_ranker.h"
#include "features/history/session_notes_flag.h"
#include "features/attachments/session_notes_index.h"

#include "bench_loop.h"
#include "support/session_notes_twin.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "support/bench_pairs.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <memory>
#include <random>

namespace {

// Times SessionNotesIndex against plain SQLite work on the same generated notes. Each Fixture
// builds its own database from fixed seeds, so the index side and the anchor side work on
// identical sessions and queries. Task results come back through await, which blocks the benchmark
// until the coroutine is done. The index benchmarks call prepareKeywordIndex first and
// reconcileLocalTopic second, and search only after both.
constexpr int kSessions = 500;
constexpr int kSearches = 50;

// Built once, on the first call, and shared by reference afterwards. Words have 3 to 10 letters,
// since rng() % 8 gives 0 to 7, and repeated words are not filtered out.
const QStringList &vocabulary() {
    static const QStringList words = [] {
        QStringList w;
        std::mt19937 rng(11);
        const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
        for (int i = 0; i < 4000; ++i) {
            QString word;
            const int length = 3 + int(rng() % 8);
            for (int k = 0; k < length; ++k) word += letters.at(int(rng() % 26));
            w << word;
        }
        return w;
    }();
    return words;
}

// Paragraphs of 40 to 80 words until `size` characters.
QString notesText(std::mt19937 &rng, qsizetype size) {
    QString out;
    while (out.size() < size) {
        const int words = 40 + int(rng() % 40);
        for (int i = 0; i < words; ++i) out += vocabulary().at(int(rng() % vocabulary().size())) + QLatin1Char(' ');
        out += QStringLiteral("\n\n");
    }
    // Whole paragraphs are appended, so the text can overshoot; this cut brings it to exactly size
    // characters, possibly in the middle of a word. A recap grown to 3,250 characters ends at
    // 3,000.
    return out.left(size);
}

struct Fixture {
    // Members are destroyed in reverse order: the index goes before the connection it works
    // through, and the connection closes before the temporary folder is removed.
    QTemporaryDir dir;
    std::unique_ptr<SQLite::Database> db;
    std::unique_ptr<SessionNotesIndex> index;

    Fixture() {
        db = std::make_unique<SQLite::Database>(dir.filePath("rozi_sessions.db").toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db->exec("PRAGMA journal_mode = WAL");
        db->exec("CREATE TABLE sessions (id INTEGER PRIMARY KEY AUTOINCREMENT, user_id TEXT, firestore_id TEXT, title TEXT, date TEXT, "
                 "recap TEXT, meeting_minutes TEXT, topic_id INTEGER, topic_firestore_id TEXT, topic_org_id TEXT)");
        session_schema::ensureNotesFlag(*db);
        SessionNotesIndex::ensureTables(*db);
        std::mt19937 rng(3);
        // One transaction around all the rows saves a commit for each INSERT. The fixed user 'u1'
        // and topic 1 have to agree with currentUid below and with the topic number the benchmarks
        // pass to the index.
        SQLite::Transaction tx(*db);
        SQLite::Statement q(*db, "INSERT INTO sessions (user_id, title, date, recap, meeting_minutes, topic_id) VALUES ('u1', ?, ?, ?, ?, 1)");
        for (int i = 0; i < kSessions; ++i) {
            // SQLite refuses new bindings on a stepped statement until it is reset, so this comes
            // before the binds; on the first pass it changes nothing.
            q.reset();
            q.bind(1, QStringLiteral("Session %1").arg(i).toStdString());
            q.bind(2, QStringLiteral("2026-01-01T09:00:00.000Z").toStdString());
            q.bind(3, notesText(rng, 3000).toStdString());
            q.bind(4, notesText(rng, 8000).toStdString());
            q.exec();
        }
        tx.commit();
        NotesIndexTwin::Script e;
        // Captures this, so the Fixture has to stay at the address where it was built for as long
        // as the index lives.
        e.database = [this]() -> SQLite::Database & { return *db; };
        e.currentUid = [] { return std::optional<QString>("u1"); };
        index = std::make_unique<SessionNotesIndex>(std::move(e));
    }
};

QStringList queries() {
    QStringList out;
    // Seeded anew at each call, so Searches and AnchorBareMatch ask the same queries. The 4000 in
    // the draws must not exceed the number of words vocabulary() makes, as at() needs a valid
    // index.
    std::mt19937 rng(9);
    for (int i = 0; i < kSearches; ++i)
        out << vocabulary().at(int(rng() % 4000)) + " " + vocabulary().at(int(rng() % 4000)) + " " + vocabulary().at(int(rng() % 4000));
    return out;
}

template <typename T>
T await(QCoro::Task<T> task) {
    std::optional<T> value;
    bool done = false;
    // The lambda captures nothing and takes pointers as arguments: arguments are kept in the
    // coroutine's frame, while the closure itself is gone after this statement.
    [](QCoro::Task<T> t, std::optional<T> *v, bool *d) -> QCoro::Task<void> {
        // Filled before done is set, so the wait below cannot see done while value is still empty.
        v->emplace(co_await std::move(t));
        *d = true;
    }(std::move(task), &value, &done);
    bench::spinUntil([&] { return done; }, 600'000);
    return *value;
}

void Reconcile(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        // A new database for each pass, because a second reconcile of the same topic would no
        // longer start from an empty index. Building it and preparing the keyword table happen
        // with the clock paused.
        Fixture f;
        if (!await(f.index->prepareKeywordIndex())) state.SkipWithError("no keyword table");
        state.ResumeTiming();
        benchmark::DoNotOptimize(await(f.index->reconcileLocalTopic(std::nullopt, 1)));
    }
}

void Searches(benchmark::State &state) {
    Fixture f;
    await(f.index->prepareKeywordIndex());
    await(f.index->reconcileLocalTopic(std::nullopt, 1));
    const QStringList asked = queries();
    // One iteration runs the whole list of queries, so the reported time is for the set and not
    // for a single search.
    for (auto _ : state) {
        for (const QString &q : asked) benchmark::DoNotOptimize(await(f.index->keywordSearch(std::nullopt, {}, q, std::nullopt, 1)).size());
    }
}

// The passages as the index would cut them, made before the timing.
std::vector<std::tuple<std::string, int, std::string, std::string>> splitPassages(SQLite::Database &db) {
    std::vector<std::tuple<std::string, int, std::string, std::string>> out;
    SQLite::Statement q(db, "SELECT id, recap, meeting_minutes FROM sessions");
    while (q.executeStep()) {
        const std::string key = "local:" + std::to_string(q.getColumn(0).getInt64());
        // Runs on from the recap into the minutes, so key and ordinal together name one passage:
        // with three recap passages numbered 0 to 2, the first minutes passage gets 3.
        int ordinal = 0;
        for (const QString &p : SessionNotesIndex::splitParagraphs(QString::fromStdString(q.getColumn(1).getString())))
            out.emplace_back(key, ordinal++, "recap", p.toStdString());
        for (const QString &p : SessionNotesIndex::splitParagraphs(QString::fromStdString(q.getColumn(2).getString())))
            out.emplace_back(key, ordinal++, "minutes", p.toStdString());
    }
    return out;
}

void AnchorRawInserts(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        Fixture f;
        const auto passages = splitPassages(*f.db);
        // Folded before the clock starts and kept in step with passages, so folded[i] is the FTS
        // body for passages[i].
        std::vector<std::string> folded;
        for (const auto &p : passages) folded.push_back(KeywordRanker::foldForIndex(QString::fromStdString(std::get<3>(p))).toStdString());
        // Made by hand because this benchmark does not call prepareKeywordIndex. Only body is
        // searchable; the UNINDEXED columns are just stored with the row.
        f.db->exec("CREATE VIRTUAL TABLE session_note_passages_fts USING fts5(body, user_id UNINDEXED, session_key UNINDEXED, ordinal UNINDEXED, "
                   "tokenize='unicode61 remove_diacritics 0')");
        state.ResumeTiming();
        SQLite::Transaction tx(*f.db);
        SQLite::Statement insert(*f.db, "INSERT INTO session_note_passages (user_id, session_key, ordinal, field, text) VALUES ('u1', ?, ?, ?, ?)");
        SQLite::Statement fts(*f.db, "INSERT INTO session_note_passages_fts (rowid, body, user_id, session_key, ordinal) VALUES (?, ?, 'u1', ?, ?)");
        for (std::size_t i = 0; i < passages.size(); ++i) {
            const auto &[key, ordinal, field, text] = passages[i];
            insert.reset();
            insert.bind(1, key);
            insert.bind(2, ordinal);
            insert.bind(3, field);
            insert.bind(4, text);
            insert.exec();
            fts.reset();
            // Has to be read after insert.exec() and before fts.exec(), as the next insert on this
            // connection moves it. The FTS row thus shares its passage's rowid, the link
            // AnchorBareMatch joins on.
            fts.bind(1, static_cast<int64_t>(f.db->getLastInsertRowid()));
            fts.bind(2, folded[i]);
            fts.bind(3, key);
            fts.bind(4, ordinal);
            fts.exec();
        }
        tx.commit();
    }
}

void AnchorBareMatch(benchmark::State &state) {
    Fixture f;
    await(f.index->prepareKeywordIndex());
    await(f.index->reconcileLocalTopic(std::nullopt, 1));
    std::vector<std::string> matches;
    for (const QString &q : queries()) {
        QStringList quoted;
        // Quoting makes each token a plain FTS5 string that cannot be read as query syntax. With
        // OR one matching term is enough: tokens abc and def give "abc" OR "def".
        for (const QString &t : KeywordRanker::indexTokens(q)) quoted << QLatin1Char('"') + t + QLatin1Char('"');
        matches.push_back(quoted.join(QStringLiteral(" OR ")).toStdString());
    }
    for (auto _ : state) {
        for (const std::string &m : matches) {
            // bm25 gives better matches lower numbers, so ascending order puts the best 60 first.
            // The statement is prepared anew for each query, and that counts in the time.
            SQLite::Statement q(*f.db,
                                "SELECT p.session_key, p.ordinal, p.text, bm25(session_note_passages_fts) score FROM session_note_passages_fts "
                                "JOIN session_note_passages p ON p.rowid = session_note_passages_fts.rowid WHERE session_note_passages_fts "
                                "MATCH ? ORDER BY score LIMIT 60");
            q.bind(1, m);
            int rows = 0;
            while (q.executeStep()) ++rows;
            benchmark::DoNotOptimize(rows);
        }
    }
}

}  // namespace

// Iterations(3) adds /iterations:3 to the registered name, so main has to use that longer name for
// this pair and the bare names for the search pair.
BENCHMARK(Reconcile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(AnchorRawInserts)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Searches)->Unit(benchmark::kMillisecond);
BENCHMARK(AnchorBareMatch)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    bench::runPaired({
        {"notes_index_reconcile", {"Reconcile/iterations:3"}, {"AnchorRawInserts/iterations:3"}, 1.5},
        {"notes_index_search", {"Searches"}, {"AnchorBareMatch"}, 1.5},
    });
    return 0;
}

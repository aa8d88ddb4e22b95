// The session history store against raw SQLite: loadSessions (sync off) versus the same list-row
// query into a plain vector, and searchSessions over 20 needles versus the plain LIKE query with
// window scans over the same fields (the transcript among them); needles outside ASCII, which the
// store folds, against the same query unfolded. Fixture: 10,000 sessions of one user, 1,000 of another and 200 twins, fixed-seed
// text of about 20 KB of bodies each, 100 recaps of 150 KB. ROZI_BENCH_SESSIONS scales it down.
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true for medians.
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "features/history/session_history_controller.h"
#include "support/session_history_neighbours_twin.h"
#include "runtime/preferences_store.h"
#include "features/history/session_search_index.h"
#include "support/bench_pairs.h"

namespace {

// Its uid equals the user_id the fixture writes on the measured rows and the one the raw queries
// bind. A null database and a readiness of false leave the store no regional cloud to work with.
class BenchAccount final : public SessionHistoryAccount {
public:
    QString currentUid() const override { return QStringLiteral("bench-user"); }
    firebase::Firestore *regionalDatabase() override { return nullptr; }
    bool regionalDatabaseReadyFor(const QString &) const override { return false; }
};

// Registered yet not enabled, so sync is a settled "off". The preference load finishes at once and
// adds no wait.
class SyncOff final : public SessionHistoryCloudSyncSwitch {
public:
    bool isRegistered() const override { return true; }
    bool isEnabled() const override { return false; }
    bool isConfirmingRememberedOrgPolicy() const override { return false; }
    QCoro::Task<void> loadCloudSyncPreference() override { co_return; }
};

// Drops what it is told to record and reports no pending field, so no kept-back edit can come into
// play during a load.
class NoEdits final : public SessionHistoryKeptBackEdits {
public:
    QCoro::Task<void> record(firebase::Firestore *, QString, QString, SyncOffSessionField, std::optional<QString>) override { co_return; }
    QCoro::Task<void> recordTranscript(QString, QString, bool, std::optional<int>) override { co_return; }
    std::set<SyncOffSessionField> pendingFields(const QString &, const QString &) const override { return {}; }
};

// Unset gives 10,000. Text that is no number reads as 0 and is raised to 100, the floor at which
// the fixture's n / 100 still yields one long recap. A value of 1,000 gives 10 long recaps, 100
// sessions of the other user and 20 twins.
int sessionCount() {
    const char *v = std::getenv("ROZI_BENCH_SESSIONS");
    return v ? std::max(100, std::atoi(v)) : 10'000;
}

// A fixed vocabulary of 4,000 made-up words (fixed seed), so trigrams are spread as in real text.
const std::vector<std::string> &vocabulary() {
    static const std::vector<std::string> words = [] {
        // The standard fixes the output sequence of mt19937, and the plain modulo keeps it; a
        // library distribution could give other words on another platform.
        std::mt19937 rng(7);
        std::vector<std::string> list;
        for (int i = 0; i < 4000; ++i) {
            std::string w;
            // Lengths run from 3 to 10 letters, a to z only, so no generated word holds a digit, a
            // wildcard or a letter outside ASCII.
            const int length = 3 + int(rng() % 8);
            for (int j = 0; j < length; ++j) w += char('a' + rng() % 26);
            list.push_back(std::move(w));
        }
        return list;
    }();
    return words;
}

// Returns exactly the asked number of bytes and advances the caller's generator, so the order of
// calls decides which text each field gets.
std::string words(std::mt19937 &rng, std::size_t bytes) {
    const auto &vocab = vocabulary();
    std::string out;
    // The last round can overshoot by at most 11 bytes (a 10-letter word and two characters, begun
    // one byte short), so 16 spare bytes avoid a reallocation.
    out.reserve(bytes + 16);
    while (out.size() < bytes) {
        out += vocab[rng() % vocab.size()];
        out += (rng() % 9 == 0) ? ". " : " ";
    }
    // Cuts the overshoot, if need be in the middle of a word.
    out.resize(bytes);
    return out;
}

// Bytes the allocator has handed out and not taken back, all arenas and mapped blocks. The
// resident size would not do: the list reloaded into pages the previous list freed adds none.
long long heapInUseBytes() {
    const struct mallinfo2 m = mallinfo2();
    // Large blocks are mapped outside the arenas and missing from uordblks, hence the sum. The
    // signed result lets a difference of two readings go below zero.
    return static_cast<long long>(m.uordblks + m.hblkhd);
}

// Members are destroyed in reverse order: the store goes first, then the preferences, and the
// directory with the database file last. Keep the directory declared first.
struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<PreferencesStore> prefs;
    std::unique_ptr<SessionHistoryController> store;
    qint64 searchedTextBytes = 0;

    Fixture() {
        prefs = std::make_unique<PreferencesStore>(dir.filePath("prefs.json"));
        // Only the raw pointer is registered; the fixture keeps ownership, and being static it
        // lives until the process exits.
        PreferencesStore::setInstance(prefs.get());
        SessionHistoryController::Options options;
        options.cloud = {std::make_shared<BenchAccount>(), std::make_shared<SyncOff>(), std::make_shared<NoEdits>()};
        options.neighbours = SessionHistoryNeighboursTwin::make();
        options.databaseDirectory = dir.filePath("databases");
        store = std::make_unique<SessionHistoryController>(std::move(options));
        // The task must have ended before the database is taken from the store below.
        QCoro::waitFor(store->initDatabase());
        SQLite::Database &db = store->database();
        std::mt19937 rng(20240501);
        const int n = sessionCount();
        // One transaction for all rows, as a commit per insert would make the setup far slower. It
        // also covers the marker update, so the index is filled from the final text.
        SQLite::Transaction tx(db);
        SQLite::Statement insert(db,
                                 "INSERT INTO sessions(user_id, firestore_id, date, duration, title, transcript, recap, "
                                 "meeting_minutes, conversations) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
        // Each text is drawn in its own statement, which fixes the order of draws; as arguments of
        // one call their order would be unspecified and the text could vary by compiler.
        const auto add = [&](const std::string &uid, const std::string &cloudId, int i, std::size_t recapBytes) {
            // SQLite refuses new bindings on a statement that has been stepped and not reset.
            insert.reset();
            insert.bind(1, uid);
            insert.bind(2, cloudId);
            insert.bind(3, "2024-01-01T00:00:00.000Z");
            insert.bind(4, 10 + i % 50);
            const std::string title = "Session " + std::to_string(i) + " " + words(rng, 30);
            const std::string recap = words(rng, recapBytes);
            const std::string minutes = words(rng, 3'000);
            const std::string conversations = words(rng, 2'000);
            const std::string transcript = words(rng, 11'000);
            insert.bind(5, title);
            insert.bind(6, transcript);
            insert.bind(7, recap);
            insert.bind(8, minutes);
            insert.bind(9, conversations);
            insert.exec();
            // Counts the rows a search for the measured user can touch, twins included; the other
            // user's rows are left out.
            if (uid == "bench-user")
                searchedTextBytes += qint64(title.size() + recap.size() + minutes.size() + conversations.size() + transcript.size());
        };
        // The long recaps go to the first rows: with n = 10,000, sessions 0 to 99 get 150,000
        // bytes and the rest 4,000.
        for (int i = 0; i < n; ++i) add("bench-user", "c" + std::to_string(i), i, i < n / 100 ? 150'000 : 4'000);
        for (int i = 0; i < n / 10; ++i) add("other-user", "o" + std::to_string(i), i, 4'000);
        // The twins repeat cloud ids of the first loop (c0, c7, c14 and so on up to c1393 at full
        // size), so the same user has two rows under one firestore_id.
        for (int i = 0; i < n / 50; ++i) add("bench-user", "c" + std::to_string(i * 7), i, 4'000);
        // Deep hits: a marker far into some long recaps.
        db.exec("UPDATE sessions SET recap = substr(recap, 1, 120000) || ' zephyrine ' || substr(recap, 120001) "
                "WHERE user_id = 'bench-user' AND length(recap) > 100000 AND id % 3 = 0");
        tx.commit();
        // The search index complete, as after the background fill.
        session_search_index::ensure(db);
        // The work is in the condition: batches run until the call returns true.
        while (!session_search_index::fillBatch(db, 500)) {
        }
        indexBytes = session_search_index::sizeBytes(db);
    }
    // The initialiser runs before the constructor's body, so the size measured there stays.
    long long indexBytes = -1;
};

// Built on the first call and shared by all benchmarks, which therefore see the list state an
// earlier one left in the store.
Fixture &fixture() {
    static Fixture f;
    return f;
}

// Timed from the caller's side: waitFor spins an event loop until the task ends, and that cost is
// part of the figure.
void BM_StoreLoadSessions(benchmark::State &state) {
    auto &f = fixture();
    for (auto _ : state) {
        QCoro::waitFor(f.store->loadSessions());
        benchmark::DoNotOptimize(f.store->sessions().size());
    }
    state.counters["sessions"] = double(f.store->sessions().size());
}

struct RawRow {
    qint64 id = 0;
    std::string userId, firestoreId, date, title, deviceId, audioPath, cleanedAt, topicFirestoreId, topicOrgId, sessionType,
        iCloudKey, customTypeId;
    qint64 duration = 0, topicId = 0, modernChat = 0, needsUpload = 0;
    bool hasTranscript = false, hasCleaned = false;
};

void BM_RawListQuery(benchmark::State &state) {
    auto &f = fixture();
    SQLite::Database &db = f.store->database();
    qint64 listBytes = 0;
    for (auto _ : state) {
        // Prepared anew in each iteration, so the time includes compiling the SQL as well as
        // stepping through the rows.
        SQLite::Statement q(db,
                            "SELECT id, user_id, firestore_id, date, duration, title, device_id, audio_file_path, cleaned_at, "
                            "topic_id, topic_firestore_id, topic_org_id, suggested_topic_id, session_type, has_modern_chat, "
                            "needs_icloud_upload, icloud_audio_key, custom_session_type_id, "
                            "length(ifnull(transcript, '')) > 0 AS has_transcript, "
                            "length(ifnull(cleaned_transcript, '')) > 0 AS has_cleaned_transcript FROM sessions WHERE user_id = ?");
        q.bind(1, "bench-user");
        std::vector<RawRow> rows;
        // Cleared for each pass, so the counter reports one list and not the sum over the
        // iterations.
        listBytes = 0;
        while (q.executeStep()) {
            RawRow r;
            r.id = q.getColumn(0).getInt64();
            r.userId = q.getColumn(1).getString();
            r.firestoreId = q.getColumn(2).getString();
            r.date = q.getColumn(3).getString();
            r.duration = q.getColumn(4).getInt64();
            r.title = q.getColumn(5).getString();
            // Column indexes start at 0, so the two computed flags, last of the 20 selected
            // columns, are 18 and 19. Inserting a column before them shifts both.
            r.hasTranscript = q.getColumn(18).getInt() != 0;
            r.hasCleaned = q.getColumn(19).getInt() != 0;
            // Payload of the strings plus a flat 40 per row. Session 42 gives 10 + 3 + 24 + 41 =
            // 78 bytes of text, so 118.
            listBytes += qint64(r.userId.size() + r.firestoreId.size() + r.date.size() + r.title.size() + 40);
            rows.push_back(std::move(r));
        }
        benchmark::DoNotOptimize(rows.size());
    }
    state.counters["list_bytes"] = double(listBytes);
}

// The list is dropped before the first reading; otherwise the difference would only show how the
// new list differs from the old one.
void BM_StoreListMemory(benchmark::State &state) {
    auto &f = fixture();
    for (auto _ : state) {
        QCoro::waitFor(f.store->resetUserData());
        const long long before = heapInUseBytes();
        QCoro::waitFor(f.store->loadSessions());
        const long long held = heapInUseBytes() - before;
        if (held <= 0) state.SkipWithError("the loaded list holds no memory");
        state.counters["list_heap_bytes"] = double(held);
    }
}

// Needles of 3+ characters: title hits, deep recap hits, words of the text and misses.
std::vector<std::string> longNeedles() {
    // LIKE ignores ASCII case, so "session 42" also finds "Session 42" and "Session 420". "session
    // 1999" has a title to hit only from 2,000 sessions up. The needles with % and _ test
    // escaping: as wildcards they could match rows that lack the literal text.
    const auto &vocab = vocabulary();
    return {"session 42", "session 1999", "zephyrine", vocab[10], vocab[200] + " " + vocab[201], vocab[3000],
            "nothing-like-this", "absent phrase", "qqqzz", "xyzzyx", "50%", "a_b_c", vocab[77], vocab[1234]};
}
// The generated text has neither % nor _, so the last two match nothing when escaped; unescaped
// they would match every row with text.
const char *kShortNeedles[] = {"re", "a", "de", "qz", "%", "_"};
// Needles outside ASCII take the case fold over the stored text; the raw query runs them unfolded.
const char *kFoldedNeedles[] = {"Übergabe", "москве", "école", "ü"};

enum class Needles { longOnes, shortOnes, folded };

std::vector<std::string> needlesOf(Needles kind) {
    if (kind == Needles::longOnes) return longNeedles();
    if (kind == Needles::shortOnes) return {std::begin(kShortNeedles), std::end(kShortNeedles)};
    return {std::begin(kFoldedNeedles), std::end(kFoldedNeedles)};
}

// One iteration runs the whole needle set, so the time is per set and not per needle. The search
// is called directly on the database, without the controller; kIndex is handed on as its last
// argument.
template <Needles kKind, bool kIndex>
void BM_StoreSearch(benchmark::State &state) {
    auto &f = fixture();
    SQLite::Database &db = f.store->database();
    const std::vector<std::string> needles = needlesOf(kKind);
    for (auto _ : state) {
        for (const std::string &needle : needles) {
            benchmark::DoNotOptimize(session_list_data::searchSessionsForList(db, "bench-user", QString::fromStdString(needle), {}, true, 5, kIndex));
        }
    }
    state.counters["searched_text_bytes"] = double(f.searchedTextBytes);
    state.counters["index_bytes"] = double(f.indexBytes);
}

template <Needles kKind>
void BM_RawLikeSearch(benchmark::State &state) {
    auto &f = fixture();
    SQLite::Database &db = f.store->database();
    const std::vector<std::string> needles = needlesOf(kKind);
    for (auto _ : state) {
        for (const std::string &needle : needles) {
            // Lowered for the window scan, whose instr is case-sensitive and runs on lower() text;
            // the LIKE would not need it for ASCII.
            const std::string n = QString::fromStdString(needle).toLower().toStdString();
            SQLite::Statement q(db,
                                "SELECT id, CASE WHEN ifnull(title,'') LIKE ?1 ESCAPE '\\' THEN 'title' WHEN ifnull(recap,'') LIKE ?1 "
                                "ESCAPE '\\' THEN 'recap' WHEN ifnull(meeting_minutes,'') LIKE ?1 ESCAPE '\\' THEN 'meeting_minutes' "
                                "WHEN ifnull(conversations,'') LIKE ?1 ESCAPE '\\' THEN 'conversations' ELSE 'transcript' END, length(recap) "
                                "FROM sessions WHERE user_id = ?2 AND (ifnull(title,'') LIKE ?1 "
                                "ESCAPE '\\' OR ifnull(recap,'') LIKE ?1 ESCAPE '\\' OR ifnull(meeting_minutes,'') LIKE ?1 ESCAPE '\\' OR "
                                "ifnull(conversations,'') LIKE ?1 ESCAPE '\\' OR ifnull(transcript,'') LIKE ?1 ESCAPE '\\') ORDER BY date DESC LIMIT 5");
            // The backslash is escaped first, or those added for % and _ would be doubled. "50%"
            // becomes "%50\%%", with only the outer signs as wildcards.
            q.bind(1, "%" + QString::fromStdString(n).replace("\\", "\\\\").replace("%", "\\%").replace("_", "\\_").toStdString() + "%");
            q.bind(2, "bench-user");
            while (q.executeStep()) {
                // The CASE names the first matching field, title before recap, so a row that
                // matches in both gets no window scan.
                if (std::string(q.getColumn(1).getString()) != "recap") continue;
                SQLite::Statement w(db, "SELECT instr(lower(substr(ifnull(recap, ''), ?, ?)), ?) FROM sessions WHERE id = ?");
                // Windows start every 65,536 characters and overlap by the needle's length less
                // one, so a match across a border lies whole in one of them. For "zephyrine" the
                // first covers 1 to 65,544 and the second starts at 65,537; the marker word, at
                // 120,002, is found in the second.
                for (qint64 start = 1; start <= q.getColumn(2).getInt64(); start += 65536) {
                    w.reset();
                    w.bind(1, static_cast<int64_t>(start));
                    w.bind(2, static_cast<int64_t>(n.size() + 65535));
                    w.bind(3, n);
                    w.bind(4, q.getColumn(0).getInt64());
                    if (w.executeStep() && w.getColumn(0).getInt() > 0) break;
                }
            }
        }
    }
}

// Same needles as the indexed long search, but through the controller's task, so the gap between
// the two shows what that layer adds. The list is loaded before timing starts.
void BM_StoreSearchThroughController(benchmark::State &state) {
    auto &f = fixture();
    QCoro::waitFor(f.store->loadSessions());
    for (auto _ : state) {
        for (const std::string &needle : longNeedles()) {
            benchmark::DoNotOptimize(QCoro::waitFor(f.store->searchSessions(QString::fromStdString(needle))));
        }
    }
}

BENCHMARK(BM_StoreLoadSessions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawListQuery)->Unit(benchmark::kMillisecond);
// The fixed count makes the library append "/iterations:1" to the reported name, and main looks
// the result up under that full name.
BENCHMARK(BM_StoreListMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
// Name() replaces the template's generated name. The pairs in main refer to these strings, so a
// rename has to be made in both places.
BENCHMARK(BM_StoreSearch<Needles::longOnes, true>)->Name("BM_SearchLongNeedles_Indexed")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreSearch<Needles::longOnes, false>)->Name("BM_SearchLongNeedles_Plain")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawLikeSearch<Needles::longOnes>)->Name("BM_SearchLongNeedles_RawLike")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreSearch<Needles::shortOnes, true>)->Name("BM_SearchShortNeedles_Store")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawLikeSearch<Needles::shortOnes>)->Name("BM_SearchShortNeedles_RawLike")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreSearch<Needles::folded, true>)->Name("BM_SearchFoldedNeedles_Indexed")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreSearch<Needles::folded, false>)->Name("BM_SearchFoldedNeedles_Plain")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawLikeSearch<Needles::folded>)->Name("BM_SearchFoldedNeedles_RawLike")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreSearchThroughController)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    // Must exist before the fixture, whose waitFor calls need an application for their event loop.
    QCoreApplication app(argc, argv);
    // Built here so that the long setup does not fall into the first benchmark's time.
    fixture();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Each entry sets a store benchmark against its raw counterpart; the memory entry names a
    // counter on each side and so compares bytes, not times. The plain searches and the one
    // through the controller are in no pair.
    return bench::runPaired({
        {"session_history_load", {"BM_StoreLoadSessions"}, {"BM_RawListQuery"}, 1.5},
        {"session_history_list_memory", {"BM_StoreListMemory/iterations:1", "list_heap_bytes"}, {"BM_RawListQuery", "list_bytes"}, 3.0,
         bench::Bound::atMost, "bytes"},
        {"session_history_search_long", {"BM_SearchLongNeedles_Indexed"}, {"BM_SearchLongNeedles_RawLike"}, 1.0},
        {"session_history_search_short", {"BM_SearchShortNeedles_Store"}, {"BM_SearchShortNeedles_RawLike"}, 1.0},
        {"session_history_search_folded", {"BM_SearchFoldedNeedles_Indexed"}, {"BM_SearchFoldedNeedles_RawLike"}, 1.0},
    });
}

// A 3-hour meeting as 6,000 final chunks (fixed seed, 1 to 25 words, 3 % repeats) through the
// cloud transcription path of an active session controller: each chunk is taken, joined into the
// transcript, written to the session row on a temporary SQLite file and appended to the cloud
// document of a counting tracker; the event loop is drained after each. The anchor does the same
// join, row write and cloud call from a plain loop. Both report CPU per chunk over all chunks and
// over the last thousand. Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true.
#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "support/bench_pairs.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <memory>
#include <random>
#include <vector>

#include "features/live_session/session_controller.h"
#include "power/sleep_inhibitor.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "support/meeting_summary_twin.h"
#include "support/session_services_twin.h"
#include "support/capture_plugin_twin.h"
#include "support/session_tracker_twin.h"
#include "support/speech_engine_twin.h"
#include "support/stt_providers_twin.h"
#include "features/capture/audio_manager.h"

using namespace std::chrono_literals;

namespace {

// Must stay above 1,000: the last-thousand runs start at kChunks - 1'000, here 5,000, and a
// negative start would index the list out of range.
constexpr int kChunks = 6'000;

// Built once, on the first call, and then shared, so the controller and the anchor take identical
// text. The seed repeats the list from run to run, but the standard leaves the distributions'
// algorithm to the library, so another standard library may give other words.
const std::vector<QString> &chunks() {
    static const std::vector<QString> list = [] {
        std::mt19937 rng(23);
        std::uniform_int_distribution<int> words(1, 25), letters(2, 9), letter(0, 25), percent(0, 99);
        std::vector<QString> out;
        for (int i = 0; i < kChunks; ++i) {
            // The empty check comes first because a repeat copies the previous chunk, which the
            // first one lacks. Draws run from 0 to 99, so the values 0, 1 and 2 give the 3 % of
            // repeats.
            if (!out.empty() && percent(rng) < 3) {
                out.push_back(out.back());
                continue;
            }
            QString text;
            const int n = words(rng);
            for (int w = 0; w < n; ++w) {
                // The space goes before each word but the first, so a chunk has no space at either
                // end. With at least one word of at least two letters, no chunk is empty.
                if (w) text += QLatin1Char(' ');
                const int len = letters(rng);
                for (int c = 0; c < len; ++c) text += QChar('a' + letter(rng));
            }
            out.push_back(text);
        }
        return out;
    }();
    return list;
}

// The session row on a temporary SQLite file.
class SqliteRowStore final : public live_session::SessionStore {
public:
    explicit SqliteRowStore(const QString &path) : db_(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE) {
        // Write-ahead log and normal synchronisation on both sides, so that disk flushes do not
        // drown the CPU figures.
        db_.exec("PRAGMA journal_mode=WAL");
        db_.exec("PRAGMA synchronous=NORMAL");
        db_.exec("CREATE TABLE IF NOT EXISTS sessions(id INTEGER PRIMARY KEY, user_id TEXT, firestore_id TEXT, transcript TEXT, duration INTEGER)");
    }
    // Rewrites the whole transcript, not just the new chunk, so the cost of a call grows with the
    // meeting. An id without a row for user u1 changes nothing and raises no error.
    void write(qint64 id, const QString &transcript) {
        SQLite::Statement q(db_, "UPDATE sessions SET transcript = ? WHERE id = ? AND user_id = 'u1'");
        q.bind(1, transcript.toStdString());
        // qint64 is long long, while int64_t can be plain long; the cast settles which bind
        // overload is taken.
        q.bind(2, static_cast<int64_t>(id));
        q.exec();
    }
    // Returns the new row's id: an INTEGER PRIMARY KEY column is SQLite's rowid, which
    // getLastInsertRowid reports. The user is the one that write() filters on.
    qint64 insert(const QString &cloudId) {
        SQLite::Statement q(db_, "INSERT INTO sessions(user_id, firestore_id, transcript, duration) VALUES('u1', ?, '', 0)");
        q.bind(1, cloudId.toStdString());
        q.exec();
        return db_.getLastInsertRowid();
    }
    std::optional<live_session::SessionRow> currentSession() const override { return current_; }
    void setCurrentSession(live_session::SessionRow row) override { current_ = std::move(row); }
    // Inserts the row and makes it current without ever suspending. The id kept here is what
    // updateCurrentSession later uses to find the row.
    QCoro::Task<void> startNewSession(NewSessionRecord record) override {
        const qint64 id = insert(record.firestoreId);
        current_ = live_session::SessionRow{{"id", id}, {"user_id", "u1"}, {"firestore_id", record.firestoreId.toStdString()}};
        co_return;
    }
    // Writes only when a session is current and the patch carries a transcript; other fields of
    // the patch are ignored. The text goes to the file alone and current_ stays as it was.
    QCoro::Task<void> updateCurrentSession(CurrentSessionPatch update) override {
        if (current_ && update.transcript) write((*current_)["id"].get<qint64>(), *update.transcript);
        co_return;
    }
    QCoro::Task<void> updateSession(qint64, SessionPatch) override { co_return; }
    void markSessionInactive(std::optional<QString>, std::optional<qint64>) override {}
    // Ignores the id and returns the current row, if there is one.
    QCoro::Task<std::optional<live_session::SessionRow>> getSession(qint64) override { co_return current_; }
    QCoro::Task<void> deleteSession(qint64, bool) override { co_return; }

private:
    SQLite::Database db_;
    std::optional<live_session::SessionRow> current_;
};

// Runs a task to its end, moving the virtual clock between turns of the event loop.
void runAdvancing(QCoro::Task<void> task, VirtualClock &clock) {
    // Shared between this function and the driver coroutine, which sets it when the task ends.
    auto done = std::make_shared<bool>(false);
    // The task and the flag are parameters, not captures: the lambda object dies at the end of
    // this statement, while parameters are kept in the coroutine frame across suspensions.
    // Exceptions are swallowed so that the flag is set on failure too, which means callers must
    // check the outcome themselves.
    auto driver = [](QCoro::Task<void> t, std::shared_ptr<bool> flag) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
        }
        *flag = true;
    }(std::move(task), done);
    // Time moves only when a turn of the event loop has not finished the task, 10 ms a turn, so a
    // wait of one virtual second takes about 100 turns and no real waiting. The loop has no limit
    // of its own, so the task has to end.
    while (!*done) {
        QCoreApplication::processEvents();
        if (!*done) clock.advance(10ms);
    }
}

// Takes no system lock and returns a callable that does nothing, which keeps calls to the
// platform's sleep service out of the figures.
struct NoSleepLock : SleepInhibitor::Backend {
    std::function<void()> acquire(const QString &, const QString &) override { return [] {}; }
};

// An active controller on the cloud path, ready to take chunks.
struct LiveSession {
    // Declared first because the preferences and the store take their paths from it. Members are
    // destroyed in reverse order, so the database is closed before the directory is removed.
    QTemporaryDir dir;
    PreferencesStore prefs{dir.filePath("prefs.json")};
    ScopedVirtualClock clock;
    rozi::test::CapturePluginTwin plugin;
    AudioManager audio;
    SqliteRowStore store{dir.filePath("rozi_sessions.db")};
    rozi::test::SessionTrackerTwin tracker;
    rozi::test::SttProvidersTwin stt;
    rozi::test::SpeechEngineTwin engine;
    rozi::test::MeetingSummaryTwin summary;
    std::unique_ptr<SessionController> controller;

    LiveSession() {
        PreferencesStore::setInstance(&prefs);
        plugin.install();
        stt.answerPerSecond = false;
        rozi::test::SessionServicesTwin s;
        // The service callbacks capture this and return addresses of members, so the object must
        // stay where it was built; run() holds it through a unique_ptr.
        s.sessionStore = [this]() -> live_session::SessionStore * { return &store; };
        s.sessionTracker = [this]() -> live_session::SessionTracker * { return &tracker; };
        s.sttProviders = [this]() -> live_session::SttProviders * { return &stt; };
        s.audioManager = &audio;
        s.speechEngine = [this]() -> SpeechEngine * { return &engine; };
        s.currentUid = [] { return QStringLiteral("u1"); };
        s.meetingSummary = [this]() -> live_session::MeetingSummary * { return &summary; };
        controller = std::make_unique<SessionController>(std::move(s));
        runAdvancing(controller->startSession(SessionController::StartRequest{}), *clock);
        // runAdvancing hides exceptions, so a failed start shows only here. take() dereferences
        // the stream without a check of its own.
        if (!controller->isActive() || !stt.stream) std::abort();
    }
    ~LiveSession() {
        // Stops the session and waits for its finalize jobs while the services that the controller
        // points to still exist. Only then is the controller destroyed, ahead of the plugin and
        // the preferences.
        runAdvancing(controller->stopSession(), *clock);
        while (controller->runningFinalizeJobs() > 0) QCoreApplication::processEvents();
        controller.reset();
        plugin.uninstall();
        // The global pointer is cleared before the prefs member it refers to is destroyed.
        PreferencesStore::setInstance(nullptr);
    }
    // Events are processed right after the push, so work queued for the event loop is counted with
    // the chunk that caused it.
    void take(const QString &text) {
        stt.stream->push(rozi::test::SttProvidersTwin::transcript(text, true));
        QCoreApplication::processEvents();
    }
};

// The anchor: the raw append, the same row write and the same cloud call.
struct PlainLoop {
    QTemporaryDir dir;
    SqliteRowStore store{dir.filePath("rozi_sessions.db")};
    rozi::test::SessionTrackerTwin tracker;
    QString permanent;
    // The initialiser calls the store, so this member must stay declared below it.
    qint64 id = store.insert(QStringLiteral("cloud-1"));
    PlainLoop() { tracker.getSessionId(); }
    // The joined text keeps a trailing space and the row gets it trimmed: after "ab" and "cd",
    // permanent is "ab cd " and the row holds "ab cd".
    void take(const QString &chunk) {
        const QString text = chunk.trimmed();
        if (!permanent.isEmpty() && !permanent.endsWith(QLatin1Char(' '))) permanent += QLatin1Char(' ');
        permanent += text + QLatin1Char(' ');
        store.write(id, permanent.trimmed());
        // The returned value is held until the events have been processed.
        auto append = tracker.updateTranscript(text, false);
        QCoreApplication::processEvents();
    }
};

// Session needs a default constructor and take(). The first `from` chunks are fed with the clock
// paused, and so are setup and teardown, so the timed loop covers chunks `from` to the end. Each
// iteration builds a new session and starts from an empty transcript.
template <typename Session>
void run(benchmark::State &state, int from) {
    // Fetched before the timing loop, so that generating the text is not measured.
    const auto &list = chunks();
    for (auto _ : state) {
        state.PauseTiming();
        auto session = std::make_unique<Session>();
        for (int i = 0; i < from; ++i) session->take(list[size_t(i)]);
        state.ResumeTiming();
        for (int i = from; i < kChunks; ++i) session->take(list[size_t(i)]);
        state.PauseTiming();
        session.reset();
        state.ResumeTiming();
    }
    // Counts the timed chunks only: 1,000 per iteration when `from` is 5,000.
    state.SetItemsProcessed(state.iterations() * (kChunks - from));
}

void BM_ControllerAllChunks(benchmark::State &state) { run<LiveSession>(state, 0); }
void BM_AnchorAllChunks(benchmark::State &state) { run<PlainLoop>(state, 0); }
// Starts with a long transcript in place: a chunk averages 13 words of 5.5 letters, about 84
// characters with its spaces, so 5,000 chunks make some 420,000 characters.
void BM_ControllerLastThousand(benchmark::State &state) { run<LiveSession>(state, kChunks - 1'000); }
void BM_AnchorLastThousand(benchmark::State &state) { run<PlainLoop>(state, kChunks - 1'000); }

// One iteration is a whole meeting. Fixing the count also appends "/iterations:1" to the
// benchmark's name, which the pairs in main() spell out.
BENCHMARK(BM_ControllerAllChunks)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AnchorAllChunks)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ControllerLastThousand)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AnchorLastThousand)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    // Installed before any benchmark builds a controller.
    SleepInhibitor::setBackend(std::make_shared<NoSleepLock>());
    benchmark::Initialize(&argc, argv);
    bench::runPaired({
        {"session_controller_all_chunks", {"BM_ControllerAllChunks/iterations:1"}, {"BM_AnchorAllChunks/iterations:1"}, 1.5},
        {"session_controller_last_thousand", {"BM_ControllerLastThousand/iterations:1"}, {"BM_AnchorLastThousand/iterations:1"}, 1.5},
    });
    SleepInhibitor::setBackend(nullptr);
    return 0;
}

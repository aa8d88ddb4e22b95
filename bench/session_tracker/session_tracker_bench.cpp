// One virtual hour of a live session with cloud sync on: 1,200 final chunks (3 % of them repeats
// of an earlier chunk) and two 5-minute pauses, written by the session tracker and, in the same
// process, by an anchor that makes only the writes the session needs (the start set, the marker,
// one array union per chunk, one endTime update per 30 s, one per pause end, the end update and
// the marker clear). Reported from the loopback cloud's request record: write entries and request
// bytes of both, and the CPU time per append (tracker) and per chunk update (anchor).
#include "runtime/clock.h"
#include "runtime/secure_storage.h"
#include "features/live_session/session_tracker.h"
#include "support/session_tracker_environment_twin.h"
#include "runtime/logger.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include "fake_cloud.h"
#include "support/bench_pairs.h"

#include <algorithm>
#include <ctime>

using namespace std::chrono_literals;
using firebase::Map;
using firebase::Value;

namespace {

// ROZI_BENCH_SECONDS shortens the hour (the build's smoke run); the pauses start at 20 minutes.
const int kSeconds = [] {
    const int given = qEnvironmentVariableIntValue("ROZI_BENCH_SECONDS");
    return given > 0 ? std::min(given, 3600) : 3600;
}();
constexpr int kChunks = 1200;

qint64 threadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

template <typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, std::optional<T> *out, bool *done) {
    *out = co_await std::move(task);
    *done = true;
}
QCoro::Task<void> drive(QCoro::Task<void> task, std::optional<bool> *out, bool *done) {
    co_await std::move(task);
    *out = true;
    *done = true;
}

// Runs a task to its end; writes the database client queues for "now" go out as virtual time
// stands still. The thread sleeps until an event comes instead of spinning, so that its CPU time
// is the work of the writes and not the wait for the loopback cloud; a 1 ms timer wakes it to
// flush the virtual clock's due timers.
template <typename T>
T wait(QCoro::Task<T> task) {
    using Held = std::conditional_t<std::is_void_v<T>, bool, T>;
    std::optional<Held> out;
    bool done = false;
    auto driver = drive(std::move(task), &out, &done);
    QTimer wake;
    wake.start(1);
    while (!done) {
        static_cast<VirtualClock &>(Clock::instance()).flush();
        if (done) break;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    if constexpr (!std::is_void_v<T>) return std::move(*out);
}

class Account final : public SessionHistoryAccount {
public:
    firebase::FirebaseApp *app = nullptr;
    QString currentUid() const override { return app->auth().currentUid(); }
    firebase::Firestore *regionalDatabase() override { return &app->firestore(); }
    bool regionalDatabaseReadyFor(const QString &uid) const override { return uid == currentUid(); }
};
class SyncOn final : public SessionHistoryCloudSyncSwitch {
public:
    bool isRegistered() const override { return true; }
    bool isEnabled() const override { return true; }
    bool isConfirmingRememberedOrgPolicy() const override { return false; }
    QCoro::Task<void> loadCloudSyncPreference() override { co_return; }
};
class Device final : public SessionDeviceIdentity {
public:
    QCoro::Task<QString> getDeviceId() override { co_return QStringLiteral("bench-install"); }
    QCoro::Task<QString> getDeviceType() override { co_return QStringLiteral("Bench Mac"); }
    std::optional<QString> cachedDeviceId() const override { return QStringLiteral("bench-install"); }
};

// The chunk said at second `t`, or none; every 33rd chunk repeats an earlier one.
std::optional<QString> chunkAt(int t) {
    const bool paused = (t >= 1200 && t < 1500) || (t >= 2400 && t < 2700);
    if (paused || t % 2 != 0) return std::nullopt;  // 1,500 speaking seconds, one chunk every 2 s…
    const int n = t / 2;
    if (n % 5 == 4) return std::nullopt;  // …minus every fifth slot: 1,200 chunks
    if (n % 33 == 32) return QStringLiteral("Okay.");
    return QStringLiteral("Chunk %1 of what was said in this part of the meeting.").arg(n);
}

struct Totals {
    qint64 writes = 0;
    qint64 bytes = 0;
    qint64 appendCpuNs = 0;
    int appends = 0;
};

struct World {
    VirtualClock clock;
    QTemporaryDir dir;
    firebase::fake::FakeCloud cloud;
    InMemorySecureStorage storage;
    std::unique_ptr<firebase::FirebaseApp> app;
    std::shared_ptr<Account> account = std::make_shared<Account>();
    QString uid;

    World() {
        Clock::setInstance(&clock);
        cloud.start();
        uid = cloud.createUser("bench@example.com", "bench-pw");
        cloud.putDocument("(default)", "users/" + uid, Map{{"email", Value("bench@example.com")}});
        app = std::make_unique<firebase::FirebaseApp>(cloud.clientOptions(dir.filePath("cache")));
        app->auth().setSecureStorage(&storage);
        wait(app->auth().signInWithEmailAndPassword("bench@example.com", "bench-pw"));
        account->app = app.get();
    }
    ~World() { Clock::setInstance(nullptr); }
    void settle() {
        while (app->firestore().pendingWriteCount() > 0) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            clock.flush();
        }
        QCoreApplication::processEvents();
    }
    void tick() {
        settle();
        clock.advance(1s);
        QCoreApplication::processEvents();
    }
    Totals record() const {
        Totals t;
        // Every request to the document database (commits and reads), and the write entries of
        // the commits.
        for (const auto &r : cloud.requestsTo("/documents")) {
            t.bytes += r.body.size() + r.path.toUtf8().size() + r.query.toUtf8().size();
            if (!r.path.endsWith(QLatin1String(":commit"))) continue;
            const auto body = nlohmann::json::parse(r.body.toStdString(), nullptr, false);
            if (body.is_object() && body.contains("writes")) t.writes += qint64(body["writes"].size());
        }
        return t;
    }
};

Totals runTracker(World &w) {
    rozi::test::SessionTrackerEnvironmentTwin::Script env;
    env.account = w.account;
    env.cloudSync = std::make_shared<SyncOn>();
    env.device = std::make_shared<Device>();
    env.appVersion = []() -> QCoro::Task<QString> { co_return QStringLiteral("1.0.0+1"); };
    SessionTracker tracker(env);
    w.cloud.clearRequests();
    w.cloud.recordRequests();
    tracker.prepareSessionId(true);
    wait(tracker.startSession({}));
    qint64 cpu = 0;
    int appends = 0;
    for (int t = 0; t < kSeconds; ++t) {
        if (t == 1200 || t == 2400) tracker.markPaused(Clock::instance().now());
        if (t == 1500 || t == 2700) wait(tracker.setPausedState());
        if (const auto chunk = chunkAt(t)) {
            const qint64 before = threadCpuNs();
            wait(tracker.updateTranscript(*chunk, false));
            cpu += threadCpuNs() - before;
            ++appends;
        }
        w.tick();
    }
    wait(tracker.endSession());
    w.settle();
    Totals totals = w.record();
    totals.appendCpuNs = cpu;
    totals.appends = appends;
    w.cloud.stopRecording();
    return totals;
}

// Only the writes the session needs, straight through the same database client.
Totals runAnchor(World &w) {
    firebase::Firestore &db = w.app->firestore();
    const QString id = db.collection("users/" + w.uid + "/sessions").doc().id();
    const auto session = db.doc("users/" + w.uid + "/sessions/" + id);
    const auto user = db.doc("users/" + w.uid);
    w.cloud.clearRequests();
    w.cloud.recordRequests();
    const QDateTime start = Clock::instance().now();
    wait(session.set(Map{{"userId", Value(w.uid)}, {"deviceId", Value("bench-install")}, {"appVersion", Value("1.0.0+1")},
                         {"appPlatform", Value("macOS")}, {"startTime", Value(firebase::Timestamp::fromDateTime(start))},
                         {"transcript", Value(firebase::Array{})}, {"tempTranscript", Value("")},
                         {"cloudSyncEnabled", Value(true)}},
                     firebase::SetOptions::mergeAll()));
    wait(user.update(Map{{"activeSessionId", Value(id)}, {"activeSessionSetTime", firebase::FieldValue::serverTimestamp()},
                         {"activeSessionDevice", Value(Map{{"deviceId", Value("bench-install")},
                                                           {"deviceType", Value("Bench Mac")},
                                                           {"platform", Value("macOS")}})}}));
    qint64 cpu = 0;
    int appends = 0;
    qint64 pausedMs = 0;
    std::set<QString> sent;
    auto heartbeat = [&](bool paused) {
        const QDateTime now = Clock::instance().now();
        return Map{{"endTime", Value(firebase::Timestamp::fromDateTime(now))},
                   {"duration", Value(qint64((start.secsTo(now) - pausedMs / 1000 + 59) / 60))},
                   {"totalPausedTime", Value(pausedMs)}, {"isPaused", Value(paused)}, {"pausedAt", Value()}};
    };
    bool paused = false;
    for (int t = 0; t < kSeconds; ++t) {
        if (t == 1200 || t == 2400) paused = true;
        if (t == 1500 || t == 2700) {
            paused = false;
            pausedMs += 300'000;
            wait(session.update(Map{{"isPaused", Value(false)}, {"pausedAt", Value()}, {"totalPausedTime", Value(pausedMs)}}));
        }
        if (t > 0 && t % 30 == 0) wait(session.update(heartbeat(paused)));
        if (const auto chunk = chunkAt(t)) {
            QString element = *chunk;
            while (sent.count(element)) element += QLatin1Char(' ');
            sent.insert(element);
            const qint64 before = threadCpuNs();
            wait(session.update(Map{{"transcript", firebase::FieldValue::arrayUnion({Value(element)})},
                                    {"tempTranscript", firebase::FieldValue::deleteField()}}));
            cpu += threadCpuNs() - before;
            ++appends;
        }
        w.tick();
    }
    wait(user.update(Map{{"activeSessionId", Value()}, {"activeSessionDevice", firebase::FieldValue::deleteField()},
                         {"activeSessionSetTime", firebase::FieldValue::deleteField()}}));
    wait(session.update(heartbeat(false)));
    w.settle();
    Totals totals = w.record();
    totals.appendCpuNs = cpu;
    totals.appends = appends;
    w.cloud.stopRecording();
    return totals;
}

void BM_SessionTrackerVirtualHour(benchmark::State &state) {
    World world;
    for (auto _ : state) {
        const Totals tracker = runTracker(world);
        const Totals anchor = runAnchor(world);
        state.counters["tracker_writes"] = double(tracker.writes);
        state.counters["anchor_writes"] = double(anchor.writes);
        state.counters["writes_ratio"] = double(tracker.writes) / double(std::max<qint64>(1, anchor.writes));
        state.counters["tracker_bytes"] = double(tracker.bytes);
        state.counters["anchor_bytes"] = double(anchor.bytes);
        state.counters["bytes_ratio"] = double(tracker.bytes) / double(std::max<qint64>(1, anchor.bytes));
        const double trackerPer = double(tracker.appendCpuNs) / std::max(1, tracker.appends);
        const double anchorPer = double(anchor.appendCpuNs) / std::max(1, anchor.appends);
        state.counters["tracker_cpu_us_per_append"] = trackerPer / 1000.0;
        state.counters["anchor_cpu_us_per_update"] = anchorPer / 1000.0;
        state.counters["cpu_ratio"] = trackerPer / std::max(1.0, anchorPer);
        state.counters["appends"] = tracker.appends;
    }
}
BENCHMARK(BM_SessionTrackerVirtualHour)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(false)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    logger().setPrinter([](const QString &) {});
    benchmark::Initialize(&argc, argv);
    const std::string run = "BM_SessionTrackerVirtualHour/iterations:1/repeats:3";
    return bench::runPaired({
        {"session_tracker_writes", {run, "tracker_writes"}, {run, "anchor_writes"}, 1.5, bench::Bound::atMost, "writes"},
        {"session_tracker_bytes", {run, "tracker_bytes"}, {run, "anchor_bytes"}, 1.5, bench::Bound::atMost, "bytes"},
        {"session_tracker_cpu_per_append", {run, "tracker_cpu_us_per_append"}, {run, "anchor_cpu_us_per_update"}, 1.5,
         bench::Bound::atMost, "us"},
    });
}

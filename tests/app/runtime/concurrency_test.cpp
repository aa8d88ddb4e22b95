#include "runtime/account_guard.h"
#include "runtime/serial_queue.h"
#include "runtime/shared_task.h"
#include "runtime/signal_wait.h"
#include "runtime/task_helpers.h"

#include "support/log_capture.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using rozi::test::runTask;

namespace {

// Records what a test task did and lets a test look at it before the task has finished.
template <typename T>
struct Observed {
    bool done = false;
    std::optional<T> value;
    std::string error;
};

template <typename T>
QCoro::Task<void> observe(QCoro::Task<T> task, std::shared_ptr<Observed<T>> out) {
    try {
        out->value.emplace(co_await task);
    } catch (const std::exception &e) {
        out->error = e.what();
    }
    out->done = true;
}

template <typename T>
std::shared_ptr<Observed<T>> start(QCoro::Task<T> task) {
    auto out = std::make_shared<Observed<T>>();
    observe<T>(std::move(task), out);
    return out;
}

QCoro::Task<int> sleepThen(Clock::Duration d, int value) {
    co_await Clock::instance().sleep(d);
    co_return value;
}

QCoro::Task<int> sleepThenFail(Clock::Duration d, std::string what) {
    co_await Clock::instance().sleep(d);
    throw std::runtime_error(what);
}

void processEvents() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// ---- serial queue ----

TEST(AppUtilsSerialQueue, JobsRunOneAfterAnotherEachOnAFreshTurn) {
    ScopedVirtualClock clock;
    SerialQueue queue;
    std::vector<std::string> log;
    auto job = [&log](std::string name, Clock::Duration d) {
        return [&log, name, d]() -> QCoro::Task<int> {
            log.push_back(name + ":start");
            co_await Clock::instance().sleep(d);
            log.push_back(name + ":end");
            co_return int(name.size());
        };
    };
    auto a = start(queue.run(job("a", 3s)));
    auto bb = start(queue.run(job("bb", 1s)));
    EXPECT_TRUE(log.empty()) << "a job must not start inside run()";
    EXPECT_EQ(queue.pendingCount(), 2);

    processEvents();
    EXPECT_EQ(log, (std::vector<std::string>{"a:start"}));
    clock->advance(2s);
    EXPECT_EQ(log, (std::vector<std::string>{"a:start"})) << "the shorter second job must wait for the first";
    clock->advance(1s);
    processEvents();
    clock->advance(1s);
    EXPECT_EQ(log, (std::vector<std::string>{"a:start", "a:end", "bb:start", "bb:end"}));
    EXPECT_EQ(a->value, 1);
    EXPECT_EQ(bb->value, 2);
    EXPECT_TRUE(queue.isIdle());
}

TEST(AppUtilsSerialQueue, FailedJobReachesItsAwaiterAndTheNextJobStillRuns) {
    ScopedVirtualClock clock;
    SerialQueue queue;
    auto failing = start(queue.run([]() { return sleepThenFail(1s, "disk full"); }));
    auto next = start(queue.run([]() { return sleepThen(1s, 7); }));
    processEvents();
    clock->advance(1s);
    processEvents();
    clock->advance(1s);
    EXPECT_TRUE(failing->done);
    EXPECT_EQ(failing->error, "disk full");
    EXPECT_EQ(next->value, 7);
}

TEST(AppUtilsSerialQueue, CapturesOfARunningJobStayAliveUntilItEnds) {
    ScopedVirtualClock clock;
    SerialQueue queue;
    auto payload = std::make_shared<std::string>("kept");
    std::weak_ptr<std::string> watch = payload;
    std::string seen;
    queue.post([payload = std::move(payload), &seen]() -> QCoro::Task<void> {
        co_await Clock::instance().sleep(1s);
        seen = *payload;
    }, "job failed");
    processEvents();
    EXPECT_FALSE(watch.expired());
    clock->advance(1s);
    EXPECT_EQ(seen, "kept");
    processEvents();
    EXPECT_TRUE(watch.expired());
}

TEST(AppUtilsSerialQueue, DestroyedQueueDropsWaitingJobsAndLetsTheRunningOneFinish) {
    ScopedVirtualClock clock;
    auto queue = std::make_unique<SerialQueue>();
    bool secondRan = false;
    auto first = start(queue->run([]() { return sleepThen(1s, 1); }));
    auto second = start(queue->run([&secondRan]() -> QCoro::Task<int> {
        secondRan = true;
        co_return 2;
    }));
    processEvents();
    queue.reset();
    clock->advance(1s);
    processEvents();
    EXPECT_EQ(first->value, 1);
    EXPECT_FALSE(secondRan);
    EXPECT_EQ(second->error, SerialQueueCancelled().what());
}

TEST(AppUtilsSerialQueue, WhenIdleWaitsForEveryQueuedJob) {
    ScopedVirtualClock clock;
    SerialQueue queue;
    queue.post([]() { return sleepThen(1s, 0); }, "x");
    queue.post([]() { return sleepThen(1s, 0); }, "y");
    bool idle = false;
    auto waiter = [](SerialQueue *q, bool *flag) -> QCoro::Task<void> {
        co_await q->whenIdle();
        *flag = true;
    }(&queue, &idle);
    processEvents();
    clock->advance(1s);
    processEvents();
    EXPECT_FALSE(idle);
    clock->advance(1s);
    EXPECT_TRUE(idle);
}

// ---- a signal or its sender's end ----

class Sender : public QObject {
    Q_OBJECT
signals:
    void named(const QString &name);
    void pinged();
};

QCoro::Task<std::optional<QString>> nextName(Sender *sender) { co_return co_await signalOrDestroyed(sender, &Sender::named); }

QCoro::Task<bool> nextPing(Sender *sender) {
    const auto ping = co_await signalOrDestroyed(sender, &Sender::pinged);
    co_return ping.has_value();
}

TEST(AppUtilsSignalWait, ResumesWithTheSignalsValueOnALaterTurn) {
    Sender sender;
    auto name = start(nextName(&sender));
    auto ping = start(nextPing(&sender));
    emit sender.named(QStringLiteral("first"));
    emit sender.pinged();
    EXPECT_FALSE(name->done);  // never inside the emitter's call
    emit sender.named(QStringLiteral("second"));
    processEvents();
    ASSERT_TRUE(name->done);
    EXPECT_EQ(name->value, std::optional<QString>(QStringLiteral("first")));
    ASSERT_TRUE(ping->done);
    EXPECT_EQ(ping->value, true);
}

TEST(AppUtilsSignalWait, EndsWithNoValueWhenTheSenderGoesFirst) {
    auto sender = std::make_unique<Sender>();
    auto name = start(nextName(sender.get()));
    auto ping = start(nextPing(sender.get()));
    sender.reset();
    ASSERT_TRUE(name->done);
    ASSERT_TRUE(name->value);
    EXPECT_EQ(*name->value, std::nullopt);
    ASSERT_TRUE(ping->done);
    EXPECT_EQ(ping->value, false);
    EXPECT_EQ(runTask(nextName(nullptr)), std::nullopt);
}

TEST(AppUtilsSignalWait, ASignalPendingWhenTheSenderGoesIsDropped) {
    auto sender = std::make_unique<Sender>();
    auto name = start(nextName(sender.get()));
    emit sender->named(QStringLiteral("late"));
    sender.reset();
    processEvents();
    ASSERT_TRUE(name->done);
    ASSERT_TRUE(name->value);
    EXPECT_EQ(*name->value, std::nullopt);
}

QCoro::Task<bool> pauseOf(QObject *owner, Clock::Duration delay) {
    co_await sleepWhileAlive(owner, delay);
    co_return true;
}

TEST(AppUtilsSignalWait, APauseEndsAfterItsDelayOrAtOnceWhenItsOwnerGoes) {
    ScopedVirtualClock clock;
    QObject owner;
    auto paused = start(pauseOf(&owner, 5s));
    clock->advance(4999ms);
    processEvents();
    EXPECT_FALSE(paused->done);
    clock->advance(1ms);
    processEvents();
    EXPECT_TRUE(paused->done);

    auto dying = std::make_unique<QObject>();
    auto cut = start(pauseOf(dying.get(), 1h));
    dying.reset();
    EXPECT_TRUE(cut->done) << "the pause of an object that goes does not outlive it";
}

// ---- time-out, race, shared result ----

TEST(AppUtilsTaskHelpers, TimeoutEndsTheWaitButNotTheWork) {
    ScopedVirtualClock clock;
    bool workFinished = false;
    auto work = [](bool *flag) -> QCoro::Task<int> {
        co_await Clock::instance().sleep(5s);
        *flag = true;
        co_return 1;
    }(&workFinished);
    auto waited = start(withTimeout(std::move(work), 1s));
    clock->advance(999ms);
    EXPECT_FALSE(waited->done);
    clock->advance(1ms);
    EXPECT_TRUE(waited->done);
    EXPECT_FALSE(waited->value);
    EXPECT_EQ(waited->error, TimeoutError().what());
    EXPECT_FALSE(workFinished);
    clock->advance(4s);
    EXPECT_TRUE(workFinished);
}

TEST(AppUtilsTaskHelpers, TimeoutPassesResultOrFailureAndLeavesNoTimer) {
    ScopedVirtualClock clock;
    auto ok = start(withTimeout(sleepThen(1s, 42), 2s));
    auto failed = start(withTimeout(sleepThenFail(1s, "boom"), 2s));
    clock->advance(1s);
    processEvents();
    EXPECT_EQ(ok->value, 42);
    EXPECT_EQ(failed->error, "boom");
    EXPECT_EQ(clock->pendingTimers(), 0);
    EXPECT_EQ(runTask(withTimeout([]() -> QCoro::Task<int> { co_return 5; }(), 1s)), 5);
}

TEST(AppUtilsTaskHelpers, RaceTakesTheFirstToFinishAndLetsTheOthersRun) {
    ScopedVirtualClock clock;
    std::vector<QCoro::Task<int>> tasks;
    tasks.push_back(sleepThen(3s, 30));
    tasks.push_back(sleepThen(1s, 10));
    tasks.push_back(sleepThenFail(2s, "late failure"));
    auto out = std::make_shared<std::optional<Raced<int>>>();
    auto t = [](QCoro::Task<Raced<int>> r, std::shared_ptr<std::optional<Raced<int>>> o) -> QCoro::Task<void> {
        o->emplace(co_await r);
    }(race(std::move(tasks)), out);
    clock->advance(1s);
    ASSERT_TRUE(out->has_value());
    EXPECT_EQ((*out)->index, 1u);
    EXPECT_EQ((*out)->value, 10);
    clock->advance(5s);  // the losers end quietly, the late failure included
    EXPECT_EQ(clock->pendingTimers(), 0);
}

TEST(AppUtilsTaskHelpers, RaceWonByAFailureRethrowsIt) {
    ScopedVirtualClock clock;
    std::vector<QCoro::Task<int>> tasks;
    tasks.push_back(sleepThen(2s, 1));
    tasks.push_back(sleepThenFail(1s, "first"));
    auto raced = start([](std::vector<QCoro::Task<int>> ts) -> QCoro::Task<int> {
        co_return (co_await race(std::move(ts))).value;
    }(std::move(tasks)));
    clock->advance(1s);
    EXPECT_EQ(raced->error, "first");
    EXPECT_THROW(runTask(race(std::vector<QCoro::Task<int>>{})), std::invalid_argument);
    clock->advance(1s);  // lets the loser end before the clock goes
}

TEST(AppUtilsTaskHelpers, SharedResultReachesEveryWaiterEvenLateOnes) {
    ScopedVirtualClock clock;
    int runs = 0;
    SharedTask<int> shared([](int *count) -> QCoro::Task<int> {
        ++*count;
        co_await Clock::instance().sleep(1s);
        co_return 9;
    }(&runs));
    auto w1 = start(shared.get());
    auto w2 = start(shared.get());
    clock->advance(1s);
    EXPECT_EQ(w1->value, 9);
    EXPECT_EQ(w2->value, 9);
    EXPECT_EQ(runTask(shared.get()), 9);
    EXPECT_EQ(runs, 1);

    // A result with its own storage reaches every waiter whole, not only the first.
    SharedTask<QString> text([]() -> QCoro::Task<QString> {
        co_await Clock::instance().sleep(1s);
        co_return QStringLiteral("nine");
    }());
    auto t1 = start(text.get());
    auto t2 = start(text.get());
    clock->advance(1s);
    EXPECT_EQ(t1->value, QStringLiteral("nine"));
    EXPECT_EQ(t2->value, QStringLiteral("nine"));
    EXPECT_EQ(runTask(text.get()), QStringLiteral("nine"));

    SharedTask<int> failing(sleepThenFail(1s, "nope"));
    auto f1 = start(failing.get());
    auto f2 = start(failing.get(500ms));
    clock->advance(500ms);
    EXPECT_EQ(f2->error, TimeoutError().what());
    clock->advance(500ms);
    EXPECT_EQ(f1->error, "nope");
    EXPECT_TRUE(failing.hasFailed());
}

TEST(AppUtilsTaskHelpers, FireAndForgetKeepsTheCallableAliveAndRunsToTheEnd) {
    ScopedVirtualClock clock;
    auto payload = std::make_shared<int>(3);
    std::weak_ptr<int> watch = payload;
    int seen = 0;
    fireAndForget([payload = std::move(payload), &seen]() -> QCoro::Task<void> {
        co_await Clock::instance().sleep(1s);
        seen = *payload;
    }, "[Test] background work failed");
    EXPECT_FALSE(watch.expired());
    clock->advance(1s);
    EXPECT_EQ(seen, 3);
    EXPECT_TRUE(watch.expired());
}

TEST(AppUtilsTaskHelpers, FireAndForgetLogsAFailureWithTheExceptionsTypeAtTheChosenLevel) {
    ScopedVirtualClock clock;
    rozi::test::ScopedLogCapture logs;
    fireAndForget(sleepThenFail(1s, "quota exceeded"), "[Sync] background refresh failed");
    fireAndForget([]() -> QCoro::Task<void> { throw TimeoutError(); }, "[Sync] warm-up failed",
                  FailureLogLevel::Warning);
    clock->advance(1s);
    ASSERT_EQ(logs->reports.size(), 1u) << "only the error-level failure is reported";
    EXPECT_EQ(logs->reports[0].exception.type(), "std::runtime_error");
    EXPECT_EQ(logs->reports[0].exception.text(), "quota exceeded");
    ASSERT_EQ(logs->breadcrumbs.size(), 2u);
    EXPECT_EQ(logs->breadcrumbs[0].message, "[Sync] warm-up failed");
    EXPECT_EQ(logs->breadcrumbs[0].level, CrashLevel::Warning);
    EXPECT_EQ(logs->breadcrumbs[1].message, "[Sync] background refresh failed");
    EXPECT_TRUE(logs->lines.contains("operation timed out"));
}

// ---- account guard ----

struct GuardCase {
    const char *name;
    std::function<void(AccountGuard &)> change;
    bool stillCurrent;
};

void PrintTo(const GuardCase &c, std::ostream *os) { *os << c.name; }

const GuardCase kGuardCases[] = {
    {"nothing_changed", [](AccountGuard &) {}, true},
    {"same_user_set_again", [](AccountGuard &g) { g.setUserId("u1"); }, true},
    {"generation_bumped", [](AccountGuard &g) { g.bump(); }, false},
    {"other_user_signed_in", [](AccountGuard &g) { g.setUserId("u2"); }, false},
    {"signed_out", [](AccountGuard &g) { g.setUserId(QString()); }, false},
    {"switched_away_and_back", [](AccountGuard &g) { g.bump("u2"); g.bump("u1"); }, false},
};

class AppUtilsAccountGuard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(AppUtilsAccountGuard, TicketIsCurrentOnlyWhileGenerationAndUserAreUnchanged) {
    AccountGuard guard;
    guard.bump("u1");
    const auto ticket = guard.capture();
    GetParam().change(guard);
    EXPECT_EQ(ticket.stillCurrent(), GetParam().stillCurrent);
}

INSTANTIATE_TEST_SUITE_P(AppUtils, AppUtilsAccountGuard, ::testing::ValuesIn(kGuardCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AppUtilsAccountGuardLifetime, TicketOfADestroyedGuardIsNeverCurrent) {
    AccountGuard::Ticket ticket;
    EXPECT_FALSE(ticket.stillCurrent());
    {
        AccountGuard guard;
        ticket = guard.capture();
        EXPECT_TRUE(ticket.stillCurrent());
    }
    EXPECT_FALSE(ticket.stillCurrent());
}

}  // namespace

#include "concurrency_test.moc"

#include "runtime/clock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <vector>

using namespace std::chrono_literals;

TEST(AppUtilsClock, TimersFireInDeadlineOrderWithTiesInStartOrder) {
    ScopedVirtualClock clock;
    std::vector<int> fired;
    QObject owner;
    clock->singleShot(300ms, &owner, [&] { fired.push_back(3); });
    clock->singleShot(100ms, &owner, [&] { fired.push_back(1); });
    clock->singleShot(100ms, &owner, [&] { fired.push_back(2); });
    clock->advance(99ms);
    EXPECT_TRUE(fired.empty());
    clock->advance(1ms);
    EXPECT_EQ(fired, (std::vector<int>{1, 2}));
    clock->advance(10s);
    EXPECT_EQ(fired, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(clock->pendingTimers(), 0);
}

TEST(AppUtilsClock, RepeatingTimerSeesTimeAtEachDeadlineAndStops) {
    ScopedVirtualClock clock;
    std::unique_ptr<ClockTimer> timer(clock->createTimer());
    std::vector<qint64> at;
    QObject::connect(timer.get(), &ClockTimer::timeout, [&] {
        at.push_back(clock->monotonicMs());
        if (at.size() == 3) timer->stop();
    });
    timer->start(30s);
    clock->advance(10min);
    EXPECT_EQ(at, (std::vector<qint64>{30'000, 60'000, 90'000}));
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(clock->monotonicMs(), 600'000);
}

TEST(AppUtilsClock, DestroyedOwnerOrTimerNeverFires) {
    ScopedVirtualClock clock;
    bool fired = false;
    {
        QObject owner;
        clock->singleShot(1s, &owner, [&] { fired = true; });
    }
    {
        std::unique_ptr<ClockTimer> timer(clock->createTimer());
        QObject::connect(timer.get(), &ClockTimer::timeout, [&] { fired = true; });
        timer->start(1s);
    }
    clock->advance(5s);
    EXPECT_FALSE(fired);
    EXPECT_EQ(clock->pendingTimers(), 0);
}

TEST(AppUtilsClock, SleepingCoroutineResumesOnlyWhenItsTimeHasCome) {
    ScopedVirtualClock clock;
    bool resumed = false;
    auto task = [](bool *flag) -> QCoro::Task<void> {
        co_await Clock::instance().sleep(2s);
        *flag = true;
    }(&resumed);
    clock->advance(1999ms);
    EXPECT_FALSE(resumed);
    clock->advance(1ms);
    EXPECT_TRUE(resumed);
    EXPECT_EQ(clock->now().toMSecsSinceEpoch(), 1'700'000'002'000);
}

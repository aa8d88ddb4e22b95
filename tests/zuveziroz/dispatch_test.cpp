// The dispatch runtime: ordering, delays, cancellation and timers on virtual time, and the
// thread implementation's ordering and synchronous hops (bounded waits only).
#include "dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace zuv {
namespace {

// Checks the order and timing of queued work, first on a virtual clock and then on real threads.
// Virtual time moves by the steps passed to advance, so those tests can name exact times and
// orders without waiting. The thread test cannot, so it uses sync as a barrier, a condition
// variable for delayed work, and a lower bound on the elapsed time.
TEST(ZuvezirozVirtualDispatch, DelayedWorkRunsInTimeOrderAndCancelled) {
    VirtualDispatcher vd;
    auto q = vd.makeSerialQueue("q");
    std::vector<int> order;
    q->asyncAfter(30 * kTicksPerMs, [&] { order.push_back(3); });
    auto cancelled = q->asyncAfter(20 * kTicksPerMs, [&] { order.push_back(99); });
    vd.mainQueue()->asyncAfter(10 * kTicksPerMs, [&] { order.push_back(1); });
    q->async([&] { order.push_back(0); });
    cancelled->cancel();
    // The cancelled work was due at 20 ms, inside this step, so its absence is due to the cancel.
    // The next step ends exactly at 30 ms, which is enough to run work due then.
    vd.advance(25 * kTicksPerMs);
    EXPECT_EQ(order, (std::vector<int>{0, 1}));
    vd.advance(5 * kTicksPerMs);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 3}));
}

TEST(ZuvezirozVirtualDispatch, WorkSeesItsDueTimeAndCurrentQueue) {
    VirtualDispatcher vd;
    auto q = vd.makeSerialQueue("q");
    Ticks seen = 0;
    bool current = false;
    const Ticks start = vd.now();
    q->asyncAfter(15 * kTicksPerMs, [&] {
        seen = vd.now();
        current = q->isCurrent() && !vd.mainQueue()->isCurrent();
    });
    vd.advance(kTicksPerSecond);
    // Within one long advance the work sees the clock at its own due time, not at the end of the
    // step.
    EXPECT_EQ(seen, start + 15 * kTicksPerMs);
    EXPECT_TRUE(current);
    EXPECT_EQ(vd.now(), start + kTicksPerSecond);
}

TEST(ZuvezirozVirtualDispatch, TimerRepeatsUntilCancelled) {
    VirtualDispatcher vd;
    auto q = vd.makeSerialQueue("q");
    int fires = 0;
    auto timer = vd.makeTimer(q, [&] { ++fires; });
    timer->start(0, 5 * kTicksPerMs);
    vd.advance(100 * kTicksPerMs);
    EXPECT_EQ(fires, 21);  // at 0, 5, ..., 100 ms
    timer->cancel();
    vd.advance(100 * kTicksPerMs);
    EXPECT_EQ(fires, 21);
}

TEST(ZuvezirozThreadDispatch, SerialOrderAndSyncHops) {
    auto d = makeThreadDispatcher();
    auto q = d->makeSerialQueue("q");
    std::vector<int> order;
    for (int i = 0; i < 100; ++i) q->async([&order, i] { order.push_back(i); });
    bool inline_ok = false;
    q->sync([&] {
        q->sync([&] { inline_ok = q->isCurrent(); });  // a hop onto the current queue runs inline
    });
    // The sync above returned after the hundred earlier items had run, so order can be read here
    // without a lock.
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
    EXPECT_TRUE(inline_ok);

    std::mutex m;
    std::condition_variable cv;
    bool fired = false;
    const Ticks start = d->now();
    Ticks at = 0;
    q->asyncAfter(20 * kTicksPerMs, [&] {
        std::lock_guard<std::mutex> g(m);
        fired = true;
        at = d->now();
        cv.notify_all();
    });
    // The predicate covers work that fires before the wait begins, when the notification would
    // otherwise be missed.
    std::unique_lock<std::mutex> g(m);
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(10), [&] { return fired; }));  // guard only
    EXPECT_GE(at - start, 20 * kTicksPerMs);
}

}  // namespace
}  // namespace zuv

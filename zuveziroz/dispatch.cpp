/*
 * Runs posted closures by due time, with ties in posting order, in two interchangeable ways.
 * Threaded queues each own a thread and a task map, and wait on the monotonic clock. Virtual
 * queues share one State holding a single task map and a settable time, so their posted work runs
 * only inside runUntilIdle or advance, on the calling thread. The repeating timer needs just a
 * queue and a clock function, so the same code serves both.
 */
#include "dispatch.h"

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace zuv {

// Dividing nanoseconds by 100 makes a tick 100 ns: 250,000,000 ns past the second adds 2,500,000
// ticks.
Ticks monotonicTicks() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<Ticks>(ts.tv_sec) * kTicksPerSecond + ts.tv_nsec / 100;
}

// ---- Threads ----

namespace {

class ThreadQueue final : public DispatchQueue, public std::enable_shared_from_this<ThreadQueue> {
public:
    explicit ThreadQueue(std::string label) : DispatchQueue(std::move(label)) {
        thread_ = std::thread([this] { loop(); });
    }
    // A task that is already running finishes, but tasks still in the map are dropped without
    // being run, even those already due.
    ~ThreadQueue() override {
        {
            std::lock_guard<std::mutex> g(lock_);
            stop_ = true;
        }
        cv_.notify_all();
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
    void async(std::function<void()> fn) override { post(monotonicTicks(), std::move(fn), nullptr); }
    // Called from this queue's own thread, fn runs inline, because waiting there for a task that
    // only this thread can run would never end. From elsewhere fn takes its turn behind the tasks
    // already due, and the by-reference captures hold because the caller stays here until done is
    // set.
    void sync(const std::function<void()> &fn) override {
        if (isCurrent()) {
            fn();
            return;
        }
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        post(monotonicTicks(), [&] {
            fn();
            // Notifying while m is held keeps the waiter from returning, and so destroying m and
            // cv, until this task has finished with both.
            std::lock_guard<std::mutex> g(m);
            done = true;
            cv.notify_all();
        }, nullptr);
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return done; });
    }
    std::shared_ptr<WorkItem> asyncAfter(Ticks delay, std::function<void()> fn) override {
        auto item = std::make_shared<WorkItem>();
        post(monotonicTicks() + delay, std::move(fn), item);
        return item;
    }
    bool isCurrent() const override { return std::this_thread::get_id() == thread_.get_id(); }

private:
    struct Task {
        std::function<void()> fn;
        std::shared_ptr<WorkItem> item;
    };
    void post(Ticks at, std::function<void()> fn, std::shared_ptr<WorkItem> item) {
        {
            std::lock_guard<std::mutex> g(lock_);
            // The sequence number keeps keys unique, so two tasks due at the same tick both stay
            // in the map and run in posting order.
            tasks_.emplace(std::make_pair(at, seq_++), Task{std::move(fn), std::move(item)});
        }
        cv_.notify_all();
    }
    void loop() {
        std::unique_lock<std::mutex> g(lock_);
        while (!stop_) {
            if (tasks_.empty()) {
                cv_.wait(g);
                continue;
            }
            auto it = tasks_.begin();
            const Ticks now = monotonicTicks();
            if (it->first.first > now) {
                // Ticks become microseconds: 25,000 ticks left wait 2,500 us. After any wake-up
                // the loop reads the front of the map again, since a newly posted task may be due
                // sooner.
                cv_.wait_for(g, std::chrono::microseconds((it->first.first - now) / 10));
                continue;
            }
            Task t = std::move(it->second);
            tasks_.erase(it);
            // The task runs unlocked so that it can post to this same queue, whose mutex is not
            // recursive.
            g.unlock();
            // Cancellation is read just before the run, so cancelling an item whose task has begun
            // does not stop it.
            if (!t.item || !t.item->cancelled()) t.fn();
            g.lock();
        }
    }
    std::mutex lock_;
    std::condition_variable cv_;
    std::map<std::pair<Ticks, uint64_t>, Task> tasks_;
    uint64_t seq_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

class QueueTimer final : public DispatchTimer {
public:
    QueueTimer(std::shared_ptr<DispatchQueue> q, std::function<void()> h, std::function<Ticks()> clock)
        : queue_(std::move(q)), handler_(std::move(h)), clock_(std::move(clock)) {}
    ~QueueTimer() override { cancel(); }
    void start(Ticks first, Ticks interval) override {
        cancel();
        // Each start gets a flag of its own. A fire left over from an earlier start still holds
        // the old flag, now false, and does nothing.
        auto alive = std::make_shared<std::atomic<bool>>(true);
        alive_ = alive;
        interval_ = interval;
        schedule(first, alive);
    }
    // Returns without waiting, so a handler already running on the queue may still be finishing
    // afterwards.
    void cancel() override {
        if (alive_) alive_->store(false);
        alive_.reset();
    }

private:
    void schedule(Ticks delay, std::shared_ptr<std::atomic<bool>> alive) {
        // The handler and the queue are captured by value so that a fire racing cancel() is safe.
        auto handler = handler_;
        // The queued closure holds the queue weakly; a strong pointer would let the queue own a
        // task that owns the queue.
        auto queue = std::weak_ptr<DispatchQueue>(queue_);
        const Ticks interval = interval_;
        auto clock = clock_;
        const Ticks due = clock() + delay;
        struct Rearm {
            static void fire(std::weak_ptr<DispatchQueue> wq, std::function<void()> h, Ticks interval, Ticks due,
                             std::shared_ptr<std::atomic<bool>> alive, std::function<Ticks()> clock) {
                auto q = wq.lock();
                if (!q || !alive->load()) return;
                h();
                // The flag is read again because the handler itself may have cancelled or
                // restarted the timer. An interval of zero or less makes a one-shot.
                if (!alive->load() || interval <= 0) return;
                // The next time is counted from the due time, not from the handler's end, so small
                // delays do not add up. With due 1000 and interval 50, a handler ending at 1020 is
                // followed after 30 ticks, at 1050. One ending at 1200 is followed at once, and
                // counting restarts from 1200 instead of making up each missed fire.
                Ticks next = due + interval;
                const Ticks now = clock();
                if (next < now) next = now;
                q->asyncAfter(next - now, [wq, h, interval, next, alive, clock] { fire(wq, h, interval, next, alive, clock); });
            }
        };
        queue_->asyncAfter(delay, [queue, handler, interval, due, alive, clock] {
            Rearm::fire(queue, handler, interval, due, alive, clock);
        });
    }
    std::shared_ptr<DispatchQueue> queue_;
    std::function<void()> handler_;
    std::function<Ticks()> clock_;
    std::shared_ptr<std::atomic<bool>> alive_;
    Ticks interval_ = 0;
};

class ThreadDispatcher final : public Dispatcher {
public:
    // This main queue is a thread of its own, not the thread that started the process.
    ThreadDispatcher() : main_(std::make_shared<ThreadQueue>("main")) {}
    Ticks now() const override { return monotonicTicks(); }
    std::shared_ptr<DispatchQueue> mainQueue() override { return main_; }
    std::shared_ptr<DispatchQueue> makeSerialQueue(const std::string &label) override {
        return std::make_shared<ThreadQueue>(label);
    }
    std::unique_ptr<DispatchTimer> makeTimer(std::shared_ptr<DispatchQueue> q, std::function<void()> h) override {
        return std::make_unique<QueueTimer>(std::move(q), std::move(h), [] { return monotonicTicks(); });
    }

private:
    std::shared_ptr<DispatchQueue> main_;
};

}  // namespace

std::unique_ptr<Dispatcher> makeThreadDispatcher() { return std::make_unique<ThreadDispatcher>(); }

// ---- Virtual time ----

struct VirtualDispatcher::State {
    struct Task {
        std::function<void()> fn;
        std::shared_ptr<WorkItem> item;
        const DispatchQueue *queue;
    };
    mutable std::recursive_mutex lock;
    Ticks now = 0;
    uint64_t seq = 0;
    std::map<std::pair<Ticks, uint64_t>, Task> tasks;
    const DispatchQueue *current = nullptr;

    void post(Ticks at, Task t) {
        std::lock_guard<std::recursive_mutex> g(lock);
        tasks.emplace(std::make_pair(at, seq++), std::move(t));
    }
    // Runs the first task due at or before `until`; false when none is.
    bool runOne(Ticks until) {
        Task t;
        {
            std::lock_guard<std::recursive_mutex> g(lock);
            if (tasks.empty() || tasks.begin()->first.first > until) return false;
            auto it = tasks.begin();
            // Time jumps straight to the task's due time and never back, so a task sees its own
            // due time as now.
            if (it->first.first > now) now = it->first.first;
            t = std::move(it->second);
            tasks.erase(it);
        }
        // A cancelled task still counts as a step; returning false here would end the caller's
        // loop with due tasks left.
        if (t.item && t.item->cancelled()) return true;
        // Saved and restored because a task may call sync on another queue or run further tasks
        // itself, and isCurrent must be right again afterwards.
        const DispatchQueue *saved = current;
        current = t.queue;
        t.fn();
        current = saved;
        return true;
    }
};

namespace {

class VirtualQueue final : public DispatchQueue {
public:
    VirtualQueue(std::string label, std::weak_ptr<VirtualDispatcher::State> s)
        : DispatchQueue(std::move(label)), state_(std::move(s)) {}
    void async(std::function<void()> fn) override {
        if (auto s = state_.lock()) s->post(s->now, {std::move(fn), nullptr, this});
    }
    // Runs fn at once on the calling thread, ahead of tasks already posted to this queue. Once the
    // State is gone, fn is not run at all.
    void sync(const std::function<void()> &fn) override {
        auto s = state_.lock();
        if (!s) return;
        const DispatchQueue *saved = s->current;
        s->current = this;
        fn();
        s->current = saved;
    }
    std::shared_ptr<WorkItem> asyncAfter(Ticks delay, std::function<void()> fn) override {
        auto item = std::make_shared<WorkItem>();
        if (auto s = state_.lock()) s->post(s->now + (delay > 0 ? delay : 0), {std::move(fn), item, this});
        return item;
    }
    bool isCurrent() const override {
        auto s = state_.lock();
        return s && s->current == this;
    }

private:
    std::weak_ptr<VirtualDispatcher::State> state_;
};

}  // namespace

VirtualDispatcher::VirtualDispatcher(Ticks start) : state_(std::make_shared<State>()) {
    state_->now = start;
    main_ = std::make_shared<VirtualQueue>("main", state_);
}

VirtualDispatcher::~VirtualDispatcher() = default;

Ticks VirtualDispatcher::now() const {
    std::lock_guard<std::recursive_mutex> g(state_->lock);
    return state_->now;
}

std::shared_ptr<DispatchQueue> VirtualDispatcher::mainQueue() { return main_; }

std::shared_ptr<DispatchQueue> VirtualDispatcher::makeSerialQueue(const std::string &label) {
    return std::make_shared<VirtualQueue>(label, state_);
}

std::unique_ptr<DispatchTimer> VirtualDispatcher::makeTimer(std::shared_ptr<DispatchQueue> q, std::function<void()> h) {
    std::weak_ptr<State> ws = state_;
    return std::make_unique<QueueTimer>(std::move(q), std::move(h), [ws] {
        auto s = ws.lock();
        return s ? s->now : Ticks(0);
    });
}

// Leaves time where it is: tasks due later stay queued, while those posted for the current tick
// during the run are included.
void VirtualDispatcher::runUntilIdle() {
    while (state_->runOne(state_->now)) {
    }
}

// The end is fixed first, and work posted along the way runs too if it falls due by then. From
// time 0, a timer with first and interval 50 fires at 50 and 100 within advance(100). Time then
// lands on the end even if no task was due.
void VirtualDispatcher::advance(Ticks by) {
    const Ticks until = state_->now + by;
    while (state_->runOne(until)) {
    }
    std::lock_guard<std::recursive_mutex> g(state_->lock);
    state_->now = until;
}

// Cancelled tasks are counted until their due time is reached, as cancelling does not remove them
// from the map.
size_t VirtualDispatcher::pendingCount() const {
    std::lock_guard<std::recursive_mutex> g(state_->lock);
    return state_->tasks.size();
}

}  // namespace zuv

// A small dispatch runtime: a main queue, serial queues, delayed work and repeating timers,
// with a real implementation on threads and a virtual one whose time moves only when a test
// advances it. Time is host time in 100-ns ticks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zuv {

using Ticks = int64_t;
inline constexpr Ticks kTicksPerMs = 10000;
inline constexpr Ticks kTicksPerSecond = 10000000;

// A cancellable piece of delayed work.
class WorkItem {
public:
    void cancel() { cancelled_.store(true); }
    bool cancelled() const { return cancelled_.load(); }

private:
    std::atomic<bool> cancelled_{false};
};

class DispatchQueue {
public:
    virtual ~DispatchQueue() = default;
    const std::string &label() const { return label_; }
    // Runs fn on this queue later, in order with the queue's other work.
    virtual void async(std::function<void()> fn) = 0;
    // Runs fn on this queue and waits for it. Calling it from this queue runs fn inline.
    virtual void sync(const std::function<void()> &fn) = 0;
    // Runs fn on this queue after `delay` unless the returned item is cancelled first.
    virtual std::shared_ptr<WorkItem> asyncAfter(Ticks delay, std::function<void()> fn) = 0;
    // Whether the calling code runs on this queue.
    virtual bool isCurrent() const = 0;

protected:
    explicit DispatchQueue(std::string label) : label_(std::move(label)) {}

private:
    std::string label_;
};

// A repeating timer on a queue: first fire after `first`, then every `interval`.
class DispatchTimer {
public:
    virtual ~DispatchTimer() = default;
    virtual void start(Ticks first, Ticks interval) = 0;
    virtual void cancel() = 0;
};

class Dispatcher {
public:
    virtual ~Dispatcher() = default;
    // Host time now, ticks.
    virtual Ticks now() const = 0;
    virtual std::shared_ptr<DispatchQueue> mainQueue() = 0;
    virtual std::shared_ptr<DispatchQueue> makeSerialQueue(const std::string &label) = 0;
    virtual std::unique_ptr<DispatchTimer> makeTimer(std::shared_ptr<DispatchQueue> queue, std::function<void()> handler) = 0;
};

// Threads: every queue, the main queue included, runs on a thread of its own.
std::unique_ptr<Dispatcher> makeThreadDispatcher();

// Host time of the monotonic clock, ticks.
Ticks monotonicTicks();

// Virtual time: all queues run on the thread that calls advance() or runUntilIdle().
class VirtualDispatcher : public Dispatcher {
public:
    explicit VirtualDispatcher(Ticks start = 100 * kTicksPerSecond);
    ~VirtualDispatcher() override;
    Ticks now() const override;
    std::shared_ptr<DispatchQueue> mainQueue() override;
    std::shared_ptr<DispatchQueue> makeSerialQueue(const std::string &label) override;
    std::unique_ptr<DispatchTimer> makeTimer(std::shared_ptr<DispatchQueue> queue, std::function<void()> handler) override;

    // Runs everything due now, including work that it queues for now.
    void runUntilIdle();
    // Moves time forward by `by`, running each piece of work at its due time, in time order.
    void advance(Ticks by);
    // Pieces of work waiting (due now or later).
    size_t pendingCount() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::shared_ptr<DispatchQueue> main_;
};

}  // namespace zuv

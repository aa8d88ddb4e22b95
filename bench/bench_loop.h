#pragma once

// What the loopback benchmarks share: spinning the event loop until something holds (bounded),
// driving a task to its end whatever it answers, and the median of the runs.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <algorithm>
#include <functional>
#include <vector>

#include <qcoro/qcorotask.h>

namespace bench {

inline bool spinUntil(const std::function<bool()> &done, int limitMs = 30'000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Runs `task` to its end (a failure counts as an end); false when it did not end in time.
template <typename T>
bool finish(QCoro::Task<T> task, int limitMs = 30'000) {
    bool done = false;
    auto driver = [](QCoro::Task<T> t, bool *flag) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
        }
        *flag = true;
    }(std::move(task), &done);
    return spinUntil([&] { return done; }, limitMs);
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace bench

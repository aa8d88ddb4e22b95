// Narrows the calling thread's affinity mask to the first n CPUs it may use, and puts the mask back
// when it goes out of scope. Only the calling thread is affected, so the rest of the test process
// keeps its CPUs.
#pragma once

#include <sched.h>

#include <stdexcept>

namespace rozi::test {

class NarrowedCpuMask {
public:
    explicit NarrowedCpuMask(int n) {
        if (sched_getaffinity(0, sizeof saved_, &saved_) != 0) throw std::runtime_error("sched_getaffinity");
        cpu_set_t narrowed;
        CPU_ZERO(&narrowed);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < n; ++cpu) {
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &narrowed);
                ++taken;
            }
        }
        if (sched_setaffinity(0, sizeof narrowed, &narrowed) != 0) throw std::runtime_error("sched_setaffinity");
    }
    ~NarrowedCpuMask() { sched_setaffinity(0, sizeof saved_, &saved_); }
    NarrowedCpuMask(const NarrowedCpuMask &) = delete;
    NarrowedCpuMask &operator=(const NarrowedCpuMask &) = delete;

    // CPUs of the mask before narrowing.
    int before() const { return CPU_COUNT(&saved_); }

private:
    cpu_set_t saved_;
};

}  // namespace rozi::test

#include "system/process_memory.h"

#include <atomic>
#include <cstdio>
#include <thread>

#include <malloc.h>
#include <unistd.h>

namespace process_memory {

namespace {

// 0 idle, 1 a trim runs, 2 a trim runs and another was asked for meanwhile.
std::atomic<int> pending{0};

}  // namespace

void boundAllocator() {
#ifdef __GLIBC__
    static const bool bounded = [] {
        mallopt(M_ARENA_MAX, kArenaLimit);
        return true;
    }();
    (void)bounded;
#endif
}

void releaseFreedNow() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

void releaseFreed() {
    if (pending.fetch_add(1) > 0) {
        // One is running: make sure exactly one more follows it.
        pending.store(2);
        return;
    }
    std::thread([] {
        int expected;
        do {
            pending.store(1);
            releaseFreedNow();
            expected = 1;
        } while (!pending.compare_exchange_strong(expected, 0));
    }).detach();
}

std::size_t residentBytes() {
    std::FILE *statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return 0;
    unsigned long size = 0, resident = 0;
    const int read = std::fscanf(statm, "%lu %lu", &size, &resident);
    std::fclose(statm);
    return read == 2 ? std::size_t(resident) * std::size_t(sysconf(_SC_PAGESIZE)) : 0;
}

}  // namespace process_memory

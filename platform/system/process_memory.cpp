#include "system/process_memory.h"

#include <atomic>
#include <cstdio>
#include <system_error>
#include <thread>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace process_memory {

namespace {

// The free space at an arena's top it keeps past a free, once the first release has fixed it.
constexpr int kTrimThreshold = 2 * 1024 * 1024;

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
    // malloc_trim hands back the free pages inside every arena and the main arena's top, but not
    // the top of a thread's arena, which only shrinks on a free into it with the top above the
    // trim threshold; glibc raises that threshold as large blocks come and go (up to 64 MB), so a
    // session's decode and capture threads leave their arena's top resident. The threshold is
    // fixed (which also keeps the large-block size glibc has learnt so far), and a block freed from
    // a fresh thread, each bound to the next arena in turn, shrinks every arena's top.
    static const bool fixed = [] {
        mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
        return true;
    }();
    (void)fixed;
    malloc_trim(0);
    try {
        for (int arena = 0; arena < 2 * kArenaLimit; ++arena)
            std::thread([] {
                // Above the size glibc consolidates and trims at (64 kB), below its smallest mapped one.
                if (void *block = std::malloc(96 * 1024)) {
                    static_cast<volatile char *>(block)[0] = 0;
                    std::free(block);
                }
            }).join();
    } catch (const std::system_error &) {
        // No thread to be had now: the arenas' tops wait for the next release.
    }
#endif
}

void releaseFreed() {
    if (pending.fetch_add(1) > 0) {
        // One is running: make sure exactly one more follows it.
        pending.store(2);
        return;
    }
    try {
        std::thread([] {
            int expected;
            do {
                pending.store(1);
                releaseFreedNow();
                expected = 1;
            } while (!pending.compare_exchange_strong(expected, 0));
        }).detach();
    } catch (const std::system_error &) {
        // No thread to be had now: the free pages wait for the next release.
        pending.store(0);
    }
}

std::size_t releaseFilePages(const std::string &path) {
    if (path.empty()) return 0;
    std::FILE *smaps = std::fopen("/proc/self/smaps", "r");
    if (!smaps) return 0;
    // One mapping of the file: its range, whether it may be released and what it holds so far.
    struct Mapping {
        std::uintptr_t start = 0, end = 0;
        bool candidate = false;
        long residentKb = 0, anonymousKb = -1, swappedKb = -1;
    };
    std::size_t released = 0;
    Mapping current;
    auto finish = [&] {
        // Only pages backed by the file itself: refaulting them gives back exactly what was there.
        // A private copy may also be out in swap (relocated data gone out under pressure), which
        // Anonymous does not count: such a mapping is left alone too.
        if (current.candidate && current.residentKb > 0 && current.anonymousKb == 0 && current.swappedKb == 0 &&
            ::madvise(reinterpret_cast<void *>(current.start), current.end - current.start, MADV_DONTNEED) == 0)
            released += std::size_t(current.residentKb) * 1024;
        current = Mapping{};
    };
    char line[4096];
    while (std::fgets(line, sizeof line, smaps)) {
        unsigned long start = 0, end = 0;
        char perms[8] = {};
        int pathAt = 0;
        if (std::sscanf(line, "%lx-%lx %7s %*s %*s %*s %n", &start, &end, perms, &pathAt) == 3 && pathAt > 0) {
            finish();
            std::string mapped(line + pathAt);
            if (!mapped.empty() && mapped.back() == '\n') mapped.pop_back();
            current.start = start;
            current.end = end;
            current.candidate = mapped == path && perms[1] != 'w' && perms[3] == 'p';
            continue;
        }
        if (!current.candidate) continue;
        long kb = 0;
        if (std::sscanf(line, "Rss: %ld kB", &kb) == 1) current.residentKb = kb;
        else if (std::sscanf(line, "Anonymous: %ld kB", &kb) == 1) current.anonymousKb = kb;
        else if (std::sscanf(line, "Swap: %ld kB", &kb) == 1) current.swappedKb = kb;
        else if (std::sscanf(line, "Locked: %ld kB", &kb) == 1 && kb > 0) current.candidate = false;
    }
    finish();
    std::fclose(smaps);
    return released;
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
